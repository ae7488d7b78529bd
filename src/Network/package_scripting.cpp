#include "src/Network/package_scripting.hpp"

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include <cmath>
#include <functional>

namespace {

using ember::CallContext;
using ember::Ghost;
using pkg::Catalog;
using pkg::Install;
using pkg::Package;
using pkg::Root;

template <typename List>
emRef ghosts(emContext* c, const List& objects)
{
    emRef vector = emNewVector(c);
    for (const auto& object : objects)
        emVec_append(vector, ember::toEmber(c, object));
    return vector;
}

emRef texts(emContext* c, const std::vector<std::string>& values)
{
    emRef vector = emNewVector(c);
    for (const std::string& value : values)
        emVec_append(vector, ember::toEmberString(c, value));
    return vector;
}

emRef search(const CallContext& cc, const std::function<pkg::PackageList(const KSPropertyNode*)>& matching)
{
    const emRef value = cc.requireArg<emRef>(0);
    const KSPropertyNode_ptr filter = avSearchFilterFromHash(ember::fromEmberHash(cc.c_ctx(), value));
    return ghosts(cc.c_ctx(), matching(filter.get()));
}

/// A variant index as scripts give it: a number (or a numeric string) truncated toward
/// zero and taken as an unsigned 32-bit value, so -1 names no variant.
unsigned int variantIndex(emRef value)
{
    const double number = ember::fromEmberDouble(value);
    if (!std::isfinite(number))
        throw ember::bad_ember_cast("Not a number");
    if (std::fabs(number) >= 9.0e18)
        throw ember::bad_ember_cast("Number out of range");
    return static_cast<unsigned int>(static_cast<int64_t>(number));
}

// ---- Script functions as install callbacks ------------------------------------------------

template <typename... Args>
std::function<void(Args...)> scriptFunction(const CallContext& cc, emRef value)
{
    return ember::fromEmber<std::function<void(Args...)>>(cc.c_ctx(), value);
}

Install::Callback installCallback(const CallContext& cc)
{
    auto function = scriptFunction<pkg::InstallRef>(cc, cc.requireArg<emRef>(0));
    if (!function)
        return {}; // runs as an empty callable
    return [function](Install* install) { function(pkg::InstallRef(install)); };
}

Install::ProgressCallback progressCallback(const CallContext& cc)
{
    auto function = scriptFunction<pkg::InstallRef, double, double>(cc, cc.requireArg<emRef>(0));
    if (!function)
        return {};
    return [function](Install* install, uint64_t bytes, uint64_t total) {
        function(pkg::InstallRef(install), double(bytes), double(total));
    };
}

Package::InstallCallback packageCallback(const CallContext& cc)
{
    if (cc.argc == 0)
        return {};
    auto function = scriptFunction<pkg::PackageRef, pkg::InstallRef>(cc, cc.args[0]);
    if (!function)
        return {};
    return [function](Package* package, Install* install) {
        function(pkg::PackageRef(package), pkg::InstallRef(install));
    };
}

// ---- The classes ----------------------------------------------------------------------------

void registerRoot()
{
    Ghost<Root>::init("PackageRoot")
        .member("path", [](Root& r, emContext* c) { return ember::toEmberPath(c, r.path()); })
        .member("version", [](Root& r, emContext*) { return emNum(r.catalogVersion()); })
        .method("refresh",
                [](Root& r, const CallContext& cc) {
                    r.refresh(cc.requireArg<bool>(0));
                    return emNil();
                })
        .method("catalogs", [](Root& r, const CallContext& cc) { return ghosts(cc.c_ctx(), r.catalogs()); })
        .method("packageById",
                [](Root& r, const CallContext& cc) {
                    return ember::toEmber(cc.c_ctx(), r.getPackageById(cc.requireArg<std::string>(0)));
                })
        .method("catalogById",
                [](Root& r, const CallContext& cc) {
                    return ember::toEmber(cc.c_ctx(), r.getCatalogById(cc.requireArg<std::string>(0)));
                })
        .method("search", [](Root& r, const CallContext& cc) {
            return search(cc, [&r](const KSPropertyNode* f) { return r.packagesMatching(f); });
        });
}

void registerCatalog()
{
    Ghost<Catalog>::init("Catalog")
        .member("installRoot", [](Catalog& k, emContext* c) { return ember::toEmberPath(c, k.installRoot()); })
        .member("id", [](Catalog& k, emContext* c) { return ember::toEmberString(c, k.id()); })
        .member("url", [](Catalog& k, emContext* c) { return ember::toEmberString(c, k.url()); })
        .member("description", [](Catalog& k, emContext* c) { return ember::toEmberString(c, k.description()); })
        .method("packages", [](Catalog& k, const CallContext& cc) { return ghosts(cc.c_ctx(), k.packages()); })
        .method("packageById",
                [](Catalog& k, const CallContext& cc) {
                    return ember::toEmber(cc.c_ctx(), k.getPackageById(cc.requireArg<std::string>(0)));
                })
        .method("refresh",
                [](Catalog& k, const CallContext&) {
                    k.refresh();
                    return emNil();
                })
        .method("needingUpdate",
                [](Catalog& k, const CallContext& cc) { return ghosts(cc.c_ctx(), k.packagesNeedingUpdate()); })
        .member("installed", [](Catalog& k, emContext* c) { return ghosts(c, k.installedPackages()); })
        .method("search",
                [](Catalog& k, const CallContext& cc) {
                    return search(cc, [&k](const KSPropertyNode* f) { return k.packagesMatching(f); });
                })
        .member("enabled", [](Catalog& k, emContext*) { return emNum(k.isEnabled() ? 1 : 0); });
}

void registerPackage()
{
    Ghost<Package>::init("Package")
        .member("id", [](Package& p, emContext* c) { return ember::toEmberString(c, p.id()); })
        .member("name", [](Package& p, emContext* c) { return ember::toEmberString(c, p.name()); })
        .member("description", [](Package& p, emContext* c) { return ember::toEmberString(c, p.description()); })
        .member("installed", [](Package& p, emContext*) { return emNum(p.isInstalled() ? 1 : 0); })
        .member("thumbnails", [](Package& p, emContext* c) { return texts(c, p.thumbnails()); })
        .member("variants",
                [](Package& p, emContext* c) {
                    ember::Hash names(c);
                    for (const std::string& id : p.variants())
                        names.set(id, p.nameForVariant(id));
                    return names.ref();
                })
        .member("revision", [](Package& p, emContext*) { return emNum(p.revision()); })
        .member("catalog", [](Package& p, emContext* c) { return ember::toEmber(c, p.catalog()); })
        .method("install", [](Package& p, const CallContext& cc) { return ember::toEmber(cc.c_ctx(), p.install()); })
        .method("uninstall",
                [](Package& p, const CallContext&) {
                    if (pkg::InstallRef install = p.existingInstall())
                        install->uninstall();
                    return emNil();
                })
        .method("existingInstall",
                [](Package& p, const CallContext& cc) {
                    return ember::toEmber(cc.c_ctx(), p.existingInstall(packageCallback(cc)));
                })
        .method("lprop",
                [](Package& p, const CallContext& cc) {
                    const std::string name = cc.requireArg<std::string>(0);
                    const unsigned int index = variantIndex(cc.requireArg<emRef>(1));
                    return ember::toEmberString(cc.c_ctx(), p.getLocalisedProp(name, index));
                })
        .member("fileSize", [](Package& p, emContext*) { return emNum(double(p.fileSizeBytes())); });
}

void registerInstall()
{
    auto chained = [](Install* (Install::*add)(const Install::Callback&)) {
        return [add](Install& i, const CallContext& cc) {
            return ember::toEmber(cc.c_ctx(), pkg::InstallRef((i.*add)(installCallback(cc))));
        };
    };
    Ghost<Install>::init("Install")
        .member("revision", [](Install& i, emContext*) { return emNum(i.revision()); })
        .member("pkg", [](Install& i, emContext* c) { return ember::toEmber(c, i.package()); })
        .member("path", [](Install& i, emContext* c) { return ember::toEmberPath(c, i.path()); })
        .member("hasUpdate", [](Install& i, emContext*) { return emNum(i.hasUpdate() ? 1 : 0); })
        .method("startUpdate",
                [](Install& i, const CallContext&) {
                    i.startUpdate();
                    return emNil();
                })
        .method("uninstall", [](Install& i, const CallContext&) { return emNum(i.uninstall() ? 1 : 0); })
        .method("done", chained(&Install::done))
        .method("fail", chained(&Install::fail))
        .method("always", chained(&Install::always))
        .method("progress", [](Install& i, const CallContext& cc) {
            return ember::toEmber(cc.c_ctx(), pkg::InstallRef(i.progress(progressCallback(cc))));
        });
}

} // namespace

KSPropertyNode_ptr avSearchFilterFromHash(const ember::Hash& hash)
{
    KSPropertyNode_ptr filter(new KSPropertyNode);
    emContext* c = hash.c_ctx();
    for (const ember::Hash::Entry& entry : hash) {
        const std::string key = entry.getKey();
        const emRef value = entry.getValue<emRef>();
        if (key == "name" || key == "description") {
            filter->getChild(key, 0, true)->setStringValue(ember::fromEmberString(c, value));
        } else if (key.starts_with("rating-")) {
            filter->getChild(key, 0, true)->setIntValue(ember::fromEmberInt(value));
        } else if (key == "tags") {
            const std::vector<std::string> tags = ember::fromEmber<std::vector<std::string>>(c, value);
            for (size_t i = 0; i < tags.size(); ++i)
                filter->getChild("tag", static_cast<int>(i), true)->setStringValue(tags[i]);
        } else if (key == "installed") {
            filter->getChild("installed", 0, true)->setBoolValue(ember::fromEmberBool(value));
        } else {
            KS_LOG(KS_GENERAL, KS_WARN, "unknown filter term in hash:" << key);
        }
    }
    return filter;
}

void avInitPackageScripting()
{
    registerRoot();
    registerCatalog();
    registerPackage();
    registerInstall();

    KSSharedPtr<Root> root = theGlobalState ? theGlobalState->getPackageRoot() : nullptr;
    if (!root)
        return;
    AVEmberSys* scripts = AVEmberSys::instance();
    if (!scripts || !scripts->isInitialized()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "the script system does not run: no module pkg");
        return;
    }
    ember::Hash globals(scripts->globals(), scripts->context());
    ember::Hash module = globals.createHash("pkg");
    module.set("root", root);
}
