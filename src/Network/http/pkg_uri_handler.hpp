#pragma once
// The aircraft package system for web front ends: <prefix><command>[/<argument>] answers a
// JSON document about the package root, its catalogues and their packages, or runs a
// command on them.
//   path, version                 the root's folder and the application version
//   catalogs                      every enabled catalogue with its packages
//   catalogById/<id>              one catalogue ({} inside when unknown)
//   packageById/<id>              one package ({} inside when unknown)
//   search                        every package of every enabled catalogue
//   install/<id>                  installs or updates the package (POST)
//   refresh                       downloads every catalogue again (POST)
// An unknown command, or an install of an unknown package, gets 404 with "{}".
//
// Installing and refreshing download aircraft, which carry scripts, so they need a POST:
// the server refuses writes from other web origins, and a link, image or page load (a GET)
// never starts a download. Reading never starts one either: the packages needing an update
// are found without queueing that update.
//
// Threads: main thread only, inside the server's update; the downloads run later through
// the package root's HTTP client and the answer does not wait for them.

#include "src/Network/http/uri_handler.hpp"

#include "keelson/package/package_types.hpp"

#include <string>
#include <utility>
#include <vector>

struct cJSON;

namespace aerovane::http {

class PkgUriHandler : public URIHandler
{
public:
    explicit PkgUriHandler(const std::string& uri) : URIHandler(uri) {}

    bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;
};

// The pieces of the handler, for it and its tests.
namespace pkgjson {
/// The command (the text before the first slash, or all of it) and the argument (the text
/// after the first slash, or the empty text).
std::pair<std::string, std::string> splitCommand(const std::string& text);
/// Whether the command changes something and so needs a POST.
bool commandNeedsPost(const std::string& command);
/// The compact answer; the empty text when the command is unknown or its package not found.
/// A command the root refuses throws ks_exception.
std::string runPackageCommand(pkg::Root& root, const std::string& command, const std::string& argument);
/// New objects the caller owns (cJSON_Delete); an empty object for none.
cJSON* catalogAsJson(const pkg::CatalogRef& catalog);
cJSON* packageAsJson(const pkg::PackageRef& package);
cJSON* stringListAsJson(const std::vector<std::string>& texts);
} // namespace pkgjson

} // namespace aerovane::http
