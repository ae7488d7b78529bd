#include "src/Addons/addon_manager.hpp"

#include "src/Addons/errors.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/props/props_io.hpp"

#include <string_view>

namespace aerovane::addons {

namespace {

std::unique_ptr<AddonManager>& slot()
{
    static std::unique_ptr<AddonManager> manager;
    return manager;
}

// The folder with every link resolved; the lexical absolute form when a link loop stops
// the resolution (the metadata reader then reports the folder).
KSPath canonicalFolder(const KSPath& folder)
{
    if (const auto resolved = keelson::platform::resolvePath(folder.utf8Str()))
        return KSPath::fromUtf8(*resolved);
    return folder.realpath();
}

// The id names the add-on's node under /addons/by-id and its storage folder: it must be one
// property name (and so one plain folder name, never "..", never holding a '/').
bool isPlainId(const std::string& id)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (id.empty() || !letter(id[0]))
        return false;
    for (char c : id)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

bool isProtectedConfigPath(const std::string& absolutePath)
{
    // Script permissions, the folders the file whitelists are built from, the I/O channels
    // and the servers' options (ports, addresses, who may connect).
    static constexpr std::string_view protectedTrees[] = {
        "/sim/secure-flag", "/sim/paths", "/io", "/sim/http", "/sim/telnet", "/sim/multiplay",
    };
    for (std::string_view tree : protectedTrees) {
        if (absolutePath.compare(0, tree.size(), tree) == 0
            && (absolutePath.size() == tree.size() || absolutePath[tree.size()] == '/'
                || absolutePath[tree.size()] == '['))
            return true;
    }
    return false;
}

AddonManager::AddonManager() = default;

const std::unique_ptr<AddonManager>& AddonManager::createInstance()
{
    KS_LOG(KS_GENERAL, KS_DEBUG, "Initializing the AddonManager");
    slot().reset(new AddonManager());
    return slot();
}

const std::unique_ptr<AddonManager>& AddonManager::instance() { return slot(); }

void AddonManager::reset()
{
    KS_LOG(KS_GENERAL, KS_DEBUG, "Resetting the AddonManager");
    slot().reset();
}

AddonRef AddonManager::registerAddonMetadata(const KSPath& folder)
{
    AddonRef addon = Addon::makeShared(Addon::fromAddonDir(folder));
    const std::string id = addon->getId();
    if (!isPlainId(id))
        throw errors::error_loading_metadata_file("in add-on metadata file '" + addon->getMetadataFile().utf8Str()
                                                  + "': the identifier '" + id
                                                  + "' must begin with a letter or '_' and hold only letters, digits, "
                                                    "'.', '-' and '_'");
    const std::string ours = simulatorVersion;

    const std::string minimum = addon->getMinAVVersionRequired();
    if (keelson::strutils::compareVersions(ours, minimum) < 0)
        throw errors::av_version_too_old("add-on '" + id + "' requires Aerovane " + minimum
                                         + " or later, however this is Aerovane " + ours);
    const std::string maximum = addon->getMaxAVVersionRequired();
    if (maximum != "none" && keelson::strutils::compareVersions(ours, maximum) > 0)
        throw errors::av_version_too_recent("add-on '" + id + "' requires Aerovane " + maximum
                                            + " or earlier, however this is Aerovane " + ours);

    if (const auto it = _idMap.find(id); it != _idMap.end())
        throw errors::duplicate_registration_attempt("attempt to register add-on '" + id + "' with base path '"
                                                     + folder.utf8Str()
                                                     + "', however it is already registered with base path '"
                                                     + it->second->getBasePath().utf8Str() + "'");
    return addon;
}

std::string AddonManager::registerAddon(const KSPath& folder)
{
    if (!theGlobalState)
        throw ks_exception("add-on '" + folder.utf8Str() + "' cannot be registered before the simulator's state exists", "");
    const KSPath real = canonicalFolder(folder);
    const AddonRef addon = registerAddonMetadata(real);
    const std::string id = addon->getId();

    // The last check: a configuration file that cannot be read refuses the add-on before
    // anything of it is published.
    loadConfigFileIfExists(real / configFileName);

    KSPropertyNode* byId = avGetNode("/addons", true)->getChild("by-id", 0, true);
    addon->setAddonNode(byId->getChild(id, 0, true));
    addon->setLoadSequenceNumber(_loadSequenceNumber++);
    _idMap.emplace(id, addon);

    theGlobalState->appendAircraftPath(real);

    addon->getLoadedFlagNode()->setBoolValue(false);
    const KSPropertyNode_ptr node = addon->getAddonNode();
    node->getChild("id", 0, true)->setStringValue(id);
    node->getChild("name", 0, true)->setStringValue(addon->getName());
    node->getChild("version", 0, true)->setStringValue(addon->getVersion()->str());
    node->getChild("path", 0, true)->setStringValue(real.utf8Str());
    node->getChild("load-seq-num", 0, true)->setIntValue(addon->getLoadSequenceNumber());

    avGetNode("/addons", true)->addChild("addon")->setStringValue("path", real.utf8Str());

    const std::string message = "Registered add-on '" + addon->getName() + "' (" + id + ") version "
                                + addon->getVersion()->str() + "; base path is '" + real.utf8Str() + "'";

    const KSPath data = real / dataFolderName;
    if (data.exists()) {
        KS_LOG(KS_GENERAL, KS_INFO, "Registering data path for add-on: " << addon->getName());
        theGlobalState->appendDataPath(data, true);
    }

    _registeredAddons.push_back(addon);
    KS_LOG(KS_GENERAL, KS_INFO, message);
    return id;
}

void AddonManager::loadConfigFileIfExists(const KSPath& file) const
{
    if (!file.exists())
        return;
    KSPropertyNode_ptr fresh(new KSPropertyNode);
    try {
        readProperties(file, fresh.get());
    } catch (const ks_exception& e) {
        throw errors::error_loading_config_file("unable to load add-on config file '" + file.utf8Str()
                                                + "': " + e.getFormattedMessage());
    }
    KSPropertyNode* root = theGlobalState->getPropRoot();
    copyPropertiesIf(fresh.get(), root, [root, &file](const KSPropertyNode* node) {
        const std::string path = node->getPath(true);
        if (isProtectedConfigPath(path)) {
            KS_LOG(KS_GENERAL, KS_WARN, "add-on config file '" << file.utf8Str() << "' may not set " << path
                                                                << ": left as it is");
            return false;
        }
        if (node->nChildren() > 0)
            return true;
        const KSPropertyNode* global = root->getNode(path, false);
        return !global || !global->getAttribute(KSPropertyNode::ARCHIVE);
    });
    KS_LOG(KS_GENERAL, KS_INFO, "Loaded add-on config file: '" << file.utf8Str() << "'");
}

AddonRef AddonManager::findAddon(const std::string& id) const
{
    const auto it = _idMap.find(id);
    return it == _idMap.end() ? AddonRef() : it->second;
}

AddonRef AddonManager::getAddon(const std::string& id) const
{
    AddonRef addon = findAddon(id);
    if (!addon)
        throw ks_exception("tried to get add-on '" + id + "', however no such add-on has been registered.", "");
    return addon;
}

bool AddonManager::isAddonRegistered(const std::string& id) const { return _idMap.count(id) != 0; }

bool AddonManager::isAddonLoaded(const std::string& id) const
{
    const AddonRef addon = findAddon(id);
    return addon && addon->getLoadedFlagNode()->getBoolValue();
}

std::vector<AddonRef> AddonManager::loadedAddons() const
{
    std::vector<AddonRef> loaded;
    for (const auto& [id, addon] : _idMap)
        if (addon->getLoadedFlagNode()->getBoolValue())
            loaded.push_back(addon);
    return loaded;
}

KSPath AddonManager::addonBasePath(const std::string& id) const { return getAddon(id)->getBasePath(); }

KSPropertyNode_ptr AddonManager::addonNode(const std::string& id) const { return getAddon(id)->getAddonNode(); }

AddonVersionRef AddonManager::addonVersion(const std::string& id) const { return getAddon(id)->getVersion(); }

void AddonManager::addAddonMenusToMenubar() const
{
    for (const AddonRef& addon : _registeredAddons)
        addon->addToMenubar();
}

} // namespace aerovane::addons
