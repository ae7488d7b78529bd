#pragma once
// The registry of the add-ons of one run. Registering a folder reads its record, checks the
// simulator versions it accepts, lays its "addon-config.xml" over the property tree (the
// security settings excepted), adds the folder to the aircraft paths and the read
// whitelist and its "AVData" folder after the base data folder, and publishes the add-on
// under "/addons". One manager per process: made by createInstance after the launcher, torn
// down by reset and made again on a full reset of the simulator.
//
// A refused add-on leaves nothing behind: the registry, the registration order, the load
// sequence numbers and "/addons" are only changed once every check has passed.
//
// Threads: main thread only. The registry changes while the options are processed and is
// only read afterwards.

#include "src/Addons/addon.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace aerovane::addons {

/// The simulator version add-ons name in their minimum and maximum: the version of the
/// add-on interface this build offers (the release numbering of the program is its own).
inline constexpr const char* simulatorVersion = "2024.1.0";

/// The properties an add-on's configuration file may not set: what decides what scripts,
/// files and network peers may do.
bool isProtectedConfigPath(const std::string& absolutePath);

class AddonManager
{
public:
    static constexpr const char* configFileName = "addon-config.xml";
    static constexpr const char* dataFolderName = "AVData";

    /// Replaces the process-wide manager with an empty one.
    static const std::unique_ptr<AddonManager>& createInstance();
    /// The process-wide manager; empty before createInstance and after reset.
    static const std::unique_ptr<AddonManager>& instance();
    static void reset();

    /// Registers the add-on in `folder` and returns its id; throws the errors of the
    /// add-on's files, of its versions and of a second registration of its id.
    std::string registerAddon(const KSPath& folder);

    /// Throws ks_exception "tried to get add-on ..." for an id that is not registered.
    AddonRef getAddon(const std::string& id) const;
    /// Null for an id that is not registered.
    AddonRef findAddon(const std::string& id) const;
    bool isAddonRegistered(const std::string& id) const;
    bool isAddonLoaded(const std::string& id) const;
    /// In registration order.
    std::vector<AddonRef> registeredAddons() const { return _registeredAddons; }
    /// The loaded ones, in id order.
    std::vector<AddonRef> loadedAddons() const;
    KSPath addonBasePath(const std::string& id) const;
    KSPropertyNode_ptr addonNode(const std::string& id) const;
    AddonVersionRef addonVersion(const std::string& id) const;

    /// Every add-on's menus onto the default menu bar, in registration order.
    void addAddonMenusToMenubar() const;

private:
    AddonManager();
    /// Reads and checks the record of the (canonical) folder and enters it in the map.
    AddonRef registerAddonMetadata(const KSPath& folder);
    void loadConfigFileIfExists(const KSPath& file) const;

    std::map<std::string, AddonRef> _idMap;
    std::vector<AddonRef> _registeredAddons;
    int32_t _loadSequenceNumber = 0;
};

} // namespace aerovane::addons
