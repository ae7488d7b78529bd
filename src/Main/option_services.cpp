#include "src/Main/option_services.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/config.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props_io.hpp"

#include <osg/Version>
#include <plib/ul.h>

#include <cmath>
#include <memory>

const char* avReleaseVersion() { return VANESIM_VERSION; }
const char* avBuildRevision() { return "none"; }
int avBuildNumber() { return 0; }
const char* avBuildType() { return "Release"; }
const char* avSceneGraphVersion() { return osgGetVersion(); }
bool avSceneGraphThreadSafeRefCounting() { return true; }
int avPlibVersion() { return PLIB_VERSION; }

int SetupRootDialog::restoreUserSelectedRoot(KSPath&) { return 3; }

bool SetupRootDialog::runDialog(bool usingDefaultRoot)
{
    const KSPath folder = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    const std::string root = folder.utf8Str();
    const KSPath versionFile = folder / "version";
    std::string message;
    if (!versionFile.exists()) {
        message = "The data folder '" + root + "' has no version file: '" + versionFile.utf8Str()
                  + "' is missing, so it is not the data folder of Vanesim " + avReleaseVersion() + ".";
    } else {
        const std::string found = readDataVersion(folder);
        message = "The data files at '" + root + "' are of version " + (found.empty() ? "(unreadable)" : found)
                  + " and do not match version " + avReleaseVersion() + ".";
    }
    modalMessageBox("Aerovane", message,
                    usingDefaultRoot ? "Use --av-root or AV_ROOT to name matching data files."
                                     : "Install data files of this version there.");
    return false;
}

void initApp(int, const char* const*, bool) {}

AVWeatherPresets& avWeatherPresets()
{
    static AVWeatherPresets presets;
    return presets;
}

AVTapeLoader& avTapeLoader()
{
    static AVTapeLoader loader = nullptr;
    return loader;
}

KSPropertyNode_ptr avLoadScenarioFile(const KSPath& path)
{
    KSPropertyNode_ptr node = new KSPropertyNode();
    try {
        readProperties(path, node.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN, "failed to read scenario file " << path << ": " << e.getFormattedMessage());
        return {};
    }
    return node;
}

AddonManager* AddonManager::instance()
{
    static AddonManager manager;
    return &manager;
}

std::string AddonManager::registerAddon(const KSPath& folder)
{
    if (!(folder / "addon-metadata.xml").isFile())
        throw ks_exception("no add-on metadata file in '" + folder.utf8Str() + "'", "AddonManager");
    const KSPath menus = folder / "addon-menubar-items.xml";
    _addons.emplace_back(folder, menus.isFile() ? addons::Addon::readMenubarItems(menus) : std::vector<KSPropertyNode_ptr>{});
    return folder.file();
}

void AddonManager::addAddonMenusToMenubar() const
{
    for (const addons::Addon& addon : _addons)
        addon.addToMenubar();
}

std::vector<KSPropertyNode_ptr> addons::Addon::readMenubarItems(const KSPath& file)
{
    const std::string where = "add-on menu bar items file '" + file.utf8Str() + "'";
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(file, root.get());
    } catch (const ks_throwable& e) {
        throw ks_exception("unable to load add-on menu bar items from file '" + file.utf8Str() + "': " + e.getFormattedMessage(), "AddonManager");
    }
    const KSPropertyNode* meta = root->getChild("meta");
    if (!meta)
        throw ks_exception("no /meta node found in " + where, "AddonManager");
    const KSPropertyNode* type = meta->getChild("file-type");
    if (!type)
        throw ks_exception("no /meta/file-type node found in " + where, "AddonManager");
    const std::string typeText = type->getStringValue();
    if (typeText != "Aerovane add-on menu bar items")
        throw ks_exception("Invalid /meta/file-type value for " + where + ": '" + typeText +
                               "' (expected 'Aerovane add-on menu bar items')",
                           "AddonManager");
    const KSPropertyNode* version = meta->getChild("format-version");
    if (!version)
        throw ks_exception("no /meta/format-version node found in " + where, "AddonManager");
    if (version->getIntValue() != 1)
        throw ks_exception("unknown format version in " + where + ": " + std::to_string(version->getIntValue()), "AddonManager");
    KS_LOG(KS_GENERAL, KS_DEBUG, "Loaded add-on menu bar items from '" << file.utf8Str() << "'");
    const KSPropertyNode* items = root->getChild("menubar-items");
    return items ? items->getChildren("menu") : std::vector<KSPropertyNode_ptr>{};
}

void addons::Addon::addToMenubar() const
{
    KSPropertyNode* bar = avGetNode("/sim/menubar/default", true);
    for (const KSPropertyNode_ptr& menu : std::vector<KSPropertyNode_ptr>(_menubarNodes))
        copyProperties(menu.get(), bar->addChild("menu"));
}


