#include "src/Network/http/pkg_uri_handler.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/props/props.hpp"

#include <cjson/cJSON.h>

#include <memory>

namespace aerovane::http {

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

cJSON* packageListAsJson(const pkg::PackageList& packages)
{
    cJSON* list = cJSON_CreateArray();
    for (const pkg::PackageRef& package : packages)
        cJSON_AddItemToArray(list, pkgjson::packageAsJson(package));
    return list;
}

// The installed packages whose install is behind the catalogue's revision. Asking the
// catalogue would queue those updates; a read must not start downloads.
pkg::PackageList packagesNeedingUpdate(const pkg::Catalog& catalog)
{
    pkg::PackageList result;
    for (const pkg::PackageRef& package : catalog.installedPackages())
        if (pkg::InstallRef install = package->existingInstall(); install && install->hasUpdate())
            result.push_back(package);
    return result;
}

std::string printed(cJSON* json)
{
    JsonPtr owned(json, cJSON_Delete);
    char* text = cJSON_PrintUnformatted(json);
    std::string answer = text ? text : "";
    cJSON_free(text);
    return answer;
}

cJSON* objectWith(const char* key, cJSON* value)
{
    cJSON* object = cJSON_CreateObject();
    cJSON_AddItemToObject(object, key, value);
    return object;
}

} // namespace

namespace pkgjson {

std::pair<std::string, std::string> splitCommand(const std::string& text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

bool commandNeedsPost(const std::string& command) { return command == "install" || command == "refresh"; }

cJSON* stringListAsJson(const std::vector<std::string>& texts)
{
    cJSON* list = cJSON_CreateArray();
    for (const std::string& text : texts)
        cJSON_AddItemToArray(list, cJSON_CreateString(text.c_str()));
    return list;
}

cJSON* packageAsJson(const pkg::PackageRef& package)
{
    cJSON* json = cJSON_CreateObject();
    if (!package)
        return json;
    cJSON_AddStringToObject(json, "id", package->id().c_str());
    cJSON_AddStringToObject(json, "name", package->name().c_str());
    cJSON_AddStringToObject(json, "description", package->description().c_str());
    cJSON_AddBoolToObject(json, "installed", package->isInstalled());
    cJSON_AddItemToObject(json, "thumbnails", stringListAsJson(package->thumbnails()));
    cJSON_AddItemToObject(json, "variants", stringListAsJson(package->variants()));
    cJSON_AddNumberToObject(json, "revision", package->revision());
    cJSON_AddNumberToObject(json, "fileSize", static_cast<double>(package->fileSizeBytes()));
    // Ratings go out as the catalogue's texts.
    static const std::pair<const char*, const char*> texts[] = {{"author", "author"},
                                                                {"ratingFdm", "rating/FDM"},
                                                                {"ratingCockpit", "rating/cockpit"},
                                                                {"ratingModel", "rating/model"},
                                                                {"ratingSystems", "rating/systems"}};
    for (const auto& [key, property] : texts)
        cJSON_AddStringToObject(json, key, package->getLocalisedProp(property, 0).c_str());
    return json;
}

cJSON* catalogAsJson(const pkg::CatalogRef& catalog)
{
    cJSON* json = cJSON_CreateObject();
    if (!catalog)
        return json;
    cJSON_AddStringToObject(json, "id", catalog->id().c_str());
    cJSON_AddStringToObject(json, "installRoot", catalog->installRoot().utf8Str().c_str());
    cJSON_AddStringToObject(json, "url", catalog->url().c_str());
    cJSON_AddStringToObject(json, "description", catalog->description().c_str());
    cJSON_AddItemToObject(json, "packages", packageListAsJson(catalog->packages()));
    cJSON_AddItemToObject(json, "needingUpdate", packageListAsJson(packagesNeedingUpdate(*catalog)));
    cJSON_AddItemToObject(json, "installed", packageListAsJson(catalog->installedPackages()));
    return json;
}

std::string runPackageCommand(pkg::Root& root, const std::string& command, const std::string& argument)
{
    if (command == "path")
        return printed(objectWith("path", cJSON_CreateString(root.path().utf8Str().c_str())));
    if (command == "version")
        return printed(objectWith("version", cJSON_CreateString(root.applicationVersion().c_str())));
    if (command == "refresh") {
        root.refresh(true);
        return printed(objectWith("refresh", cJSON_CreateString("OK")));
    }
    if (command == "catalogs") {
        cJSON* list = cJSON_CreateArray();
        for (const pkg::CatalogRef& catalog : root.catalogs())
            cJSON_AddItemToArray(list, catalogAsJson(catalog));
        return printed(objectWith("catalogs", list));
    }
    if (command == "packageById")
        return printed(objectWith("package", packageAsJson(root.getPackageById(argument))));
    if (command == "catalogById")
        return printed(objectWith("catalog", catalogAsJson(root.getCatalogById(argument))));
    if (command == "search") {
        KSPropertyNode_ptr everything(new KSPropertyNode);
        return printed(objectWith("packages", packageListAsJson(root.packagesMatching(everything.get()))));
    }
    if (command == "install") {
        pkg::PackageRef package = root.getPackageById(argument);
        if (!package) {
            KS_LOG(KS_NETWORK, KS_WARN, "Can't install package '" << argument << "', package not found");
            return {};
        }
        package->install();
        return "{}";
    }
    KS_LOG(KS_NETWORK, KS_WARN, "Unhandled pkg command : '" << command << "'");
    return {};
}

} // namespace pkgjson

bool PkgUriHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection&)
{
    response.headers["Content-Type"] = "application/json; charset=UTF-8";
    allowCrossOrigin(response);
    if (request.method == "OPTIONS")
        return true;
    auto answer = [&response](int status, const std::string& body) {
        response.statusCode = status;
        response.content = body;
        return true;
    };

    KSSharedPtr<pkg::Root> root = theGlobalState ? theGlobalState->getPackageRoot() : KSSharedPtr<pkg::Root>();
    if (!root) {
        KS_LOG(KS_NETWORK, KS_WARN, "NO PackageRoot");
        return answer(500, "{}");
    }
    const std::string rest = request.uri.size() > getUri().size() ? request.uri.substr(getUri().size()) : "";
    const auto [command, argument] = pkgjson::splitCommand(rest);
    KS_LOG(KS_NETWORK, KS_INFO, "Request is for command '" << command << "' with arg='" << argument << "'");

    const bool needsPost = pkgjson::commandNeedsPost(command);
    if (request.method != "POST" && (needsPost || request.method != "GET")) {
        KS_LOG(KS_NETWORK, KS_INFO, "PkgUriHandler: invalid request method '" << request.method << "'");
        response.headers["Allow"] = needsPost ? "OPTIONS, POST" : "OPTIONS, GET, POST";
        return answer(405, "{}");
    }

    std::string body;
    try {
        body = pkgjson::runPackageCommand(*root, command, argument);
    } catch (const ks_exception& e) {
        // A dependency the catalogues cannot satisfy, or a cycle of them.
        KS_LOG(KS_NETWORK, KS_WARN, "PkgUriHandler: " << command << " '" << argument << "' failed: " << e.getMessage());
        JsonPtr error(cJSON_CreateObject(), cJSON_Delete);
        cJSON_AddStringToObject(error.get(), "error", e.getMessage());
        char* text = cJSON_PrintUnformatted(error.get());
        body = text ? text : "{}";
        cJSON_free(text);
        return answer(409, body);
    }
    if (body.empty())
        return answer(404, "{}");
    return answer(200, body);
}

} // namespace aerovane::http
