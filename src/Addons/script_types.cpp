/*
 * Binds the add-on records and their registry to the script language. initEmberAddons fills the
 * module with native functions and has the add-on, contact and version classes set up their ghost
 * types. When a script calls a registry function, it fetches the current manager, asks it, and
 * turns the answer into a script value with the small helpers at the top. The version constructor
 * needs no registry: it checks its arguments itself and builds a new version.
 */
#include "src/Addons/script_types.hpp"

#include "src/Addons/addon.hpp"
#include "src/Addons/addon_manager.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"

#include <cmath>
#include <vector>

namespace aerovane::addons {

namespace {

// Makes a script vector of ghosts, one for each pointer and in the same order; an empty input
// gives an empty vector.
template <typename T>
emRef ghostVector(emContext* c, const std::vector<KSSharedPtr<T>>& values)
{
    std::vector<emRef> out;
    out.reserve(values.size());
    for (const KSSharedPtr<T>& value : values)
        out.push_back(ember::toEmber(c, value));
    return ember::toEmber(c, out);
}

// Works as ghostVector does, but plain strings need the conversion to a script string.
emRef stringVector(emContext* c, const std::vector<std::string>& values)
{
    std::vector<emRef> out;
    out.reserve(values.size());
    for (const std::string& value : values)
        out.push_back(ember::toEmberString(c, value));
    return ember::toEmber(c, out);
}

// Argument n as text: nil gives an empty text, a number its formatted text; any other
// value is refused (it has no text of its own).
std::string textArg(const ember::CallContext& cc, size_t n)
{
    // A missing argument passes this test and is left to requireArg, as nil is. Without the test a
    // vector or a hash would get that far too.
    if (n < cc.argc && !emIsNil(cc.args[n]) && !emIsNum(cc.args[n]) && !emIsString(cc.args[n]))
        throw ember::bad_ember_cast("Not convertible to string");
    return cc.requireArg<std::string>(n);
}

// The registry is looked up again at each call because it can be reset and created anew, so the
// reference must not be kept past the call. With no registry the script gets an exception instead
// of a null access.
AddonManager& manager()
{
    const std::unique_ptr<AddonManager>& m = AddonManager::instance();
    if (!m)
        throw ks_exception("trying to access the AddonManager from Ember, however it is not initialized", "");
    return *m;
}

// Builds a version from one string or from one to four positional values; a lone argument's type
// decides which form is meant. The steps after an emRuntimeError count on it not returning: they
// read the arguments and use the version without testing again.
emRef addonVersionNew(const ember::CallContext& cc)
{
    static const char* usage = "AddonVersion.new(versionString) or AddonVersion.new(major[, minor[, patchLevel[, suffix]]])";
    emContext* c = cc.c_ctx();
    const size_t n = cc.argc;
    if (n == 0 || n > 4)
        emRuntimeError(c, "%s", usage);
    AddonVersionRef version;
    if (n == 1 && emIsString(cc.args[0])) {
        // The whole text goes to the version parser, so new("1.2.3a1") needs no splitting here.
        version = new AddonVersion(ember::fromEmberString(c, cc.args[0]));
    } else if (n == 1 && !emIsNum(cc.args[0])) {
        emRuntimeError(c, "%s", usage);
    } else {
        static const char* numberNames[] = {"major number", "minor number", "patch level"};
        // Numbers left out stay 0: new(1, 2) gives 1.2.0.
        int32_t numbers[3] = {0, 0, 0};
        for (size_t i = 0; i < n && i < 3; ++i) {
            if (!emIsNum(cc.args[i]))
                emRuntimeError(c, "addons.AddonVersion.new() requires %s as an integer", numberNames[i]);
            // Fractions are cut toward zero before the range test, so 2.9 counts as 2 and
            // 2147483647.5 still fits.
            const double value = std::trunc(cc.args[i].u.num);
            // The range is tested in negated form so that NaN, for which both comparisons are
            // false, is refused too. The test must precede the cast, since converting a double
            // that does not fit int32_t is undefined.
            if (!(value >= -2147483648.0 && value <= 2147483647.0))
                emRuntimeError(c, "addons.AddonVersion.new(): the %s is out of range", numberNames[i]);
            numbers[i] = int32_t(value);
        }
        std::string suffix;
        if (n == 4) {
            if (!emIsString(cc.args[3]))
                emRuntimeError(c, "addons.AddonVersion.new() requires suffix as a string");
            suffix = ember::fromEmberString(c, cc.args[3]);
        }
        version = new AddonVersion(numbers[0], numbers[1], numbers[2], AddonVersionSuffix(suffix));
    }
    return ember::toEmber(c, version);
}

} // namespace

void Addon::setupGhost(ember::Hash&)
{
    using G = ember::Ghost<Addon>;
    auto text = [](std::string (Addon::*get)() const) {
        // The member pointer is captured by value because the getter is kept by the ghost type
        // after this function has returned.
        return G::Getter([get](Addon& a, emContext* c) { return ember::toEmberString(c, (a.*get)()); });
    };
    auto path = [](KSPath (Addon::*get)() const) {
        return G::Getter([get](Addon& a, emContext* c) { return ember::toEmberPath(c, (a.*get)()); });
    };
    G::init("addons.Addon")
        .member("id", text(&Addon::getId))
        .member("name", text(&Addon::getName))
        .member("version", G::Getter([](Addon& a, emContext* c) { return ember::toEmber(c, a.getVersion()); }))
        .member("authors", G::Getter([](Addon& a, emContext* c) { return ghostVector(c, a.getAuthors()); }))
        .member("maintainers", G::Getter([](Addon& a, emContext* c) { return ghostVector(c, a.getMaintainers()); }))
        .member("shortDescription", text(&Addon::getShortDescription))
        .member("longDescription", text(&Addon::getLongDescription))
        .member("licenseDesignation", text(&Addon::getLicenseDesignation))
        .member("licenseFile", path(&Addon::getLicenseFile))
        .member("licenseUrl", text(&Addon::getLicenseUrl))
        .member("tags", G::Getter([](Addon& a, emContext* c) { return stringVector(c, a.getTags()); }))
        .member("basePath", path(&Addon::getBasePath))
        .member("storagePath", path(&Addon::getStoragePath))
        .method("createStorageDir", G::Method([](Addon& a, const ember::CallContext& cc) {
                    return ember::toEmberPath(cc.c_ctx(), a.createStorageDir());
                }))
        .method("resourcePath", G::Method([](Addon& a, const ember::CallContext& cc) {
                    return ember::toEmberString(cc.c_ctx(), a.resourcePath(textArg(cc, 0)));
                }))
        .member("minAVVersionRequired", text(&Addon::getMinAVVersionRequired))
        .member("maxAVVersionRequired", text(&Addon::getMaxAVVersionRequired))
        .member("homePage", text(&Addon::getHomePage))
        .member("downloadUrl", text(&Addon::getDownloadUrl))
        .member("supportUrl", text(&Addon::getSupportUrl))
        .member("codeRepositoryUrl", text(&Addon::getCodeRepositoryUrl))
        .member("triggerProperty", text(&Addon::getTriggerProperty))
        .member("node", G::Getter([](Addon& a, emContext* c) { return a.getAddonPropsNode(c); }))
        .member("loadSequenceNumber", G::Getter([](Addon& a, emContext*) { return emNum(a.getLoadSequenceNumber()); }));
}

// The script system does the wrapping of property nodes, so without one the member "node" reads as
// nil.
emRef Addon::getAddonPropsNode(emContext*) const
{
    AVEmberSys* ember = AVEmberSys::instance();
    return ember ? ember->wrappedPropsNode(_addonNode.get()) : emNil();
}

void initEmberAddons(emRef globals, emContext* c)
{
    ember::Hash module = ember::Hash(globals, c).createHash("addons");
    module.set("registeredAddons", ember::NativeCallable([](const ember::CallContext& cc) {
                   AddonManager& m = manager();
                   return ghostVector(cc.c_ctx(), m.registeredAddons());
               }));
    module.set("isAddonRegistered", ember::NativeCallable([](const ember::CallContext& cc) {
                   // The manager is fetched before the argument is read, so a missing registry is
                   // reported whatever was passed.
                   AddonManager& m = manager();
                   return ember::toEmberBool(m.isAddonRegistered(textArg(cc, 0)));
               }));
    module.set("loadedAddons", ember::NativeCallable([](const ember::CallContext& cc) {
                   AddonManager& m = manager();
                   return ghostVector(cc.c_ctx(), m.loadedAddons());
               }));
    module.set("isAddonLoaded", ember::NativeCallable([](const ember::CallContext& cc) {
                   AddonManager& m = manager();
                   return ember::toEmberBool(m.isAddonLoaded(textArg(cc, 0)));
               }));
    // An id that is not registered gives nil: scripts ask for add-ons that may be absent.
    module.set("getAddon", ember::NativeCallable([](const ember::CallContext& cc) {
                   AddonManager& m = manager();
                   return ember::toEmber(cc.c_ctx(), m.findAddon(textArg(cc, 0)));
               }));

    // The functions above hand out ghosts of these classes, so the classes must be set up before a
    // script calls one.
    Addon::setupGhost(module);
    setupContactGhosts();
    AddonVersion::setupGhost();
    // The constructor sits in a hash of its own, which makes it addons.AddonVersion.new, the name
    // its error texts use.
    module.createHash("AddonVersion").set("new", ember::NativeCallable(addonVersionNew));
}

} // namespace aerovane::addons
