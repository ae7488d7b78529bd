// Hands the add-on manager to the start-up and the reset, the "[addon=<id>]" resource
// names to each new global state and the module "addons" to the script system.

#include "src/Addons/addon_manager.hpp"
#include "src/Addons/resource_provider.hpp"
#include "src/Addons/script_types.hpp"

#include "src/Main/startup_services.hpp"
#include "src/Scripting/ember_bindings.hpp"

namespace {

struct Registration {
    Registration()
    {
        using aerovane::addons::AddonManager;
        AVStartupServices& services = avStartupServices();
        services.createAddonManager = [] { AddonManager::createInstance(); };
        services.resetAddonManager = [] { AddonManager::reset(); };
        services.registerAddon = [](const KSPath& folder) {
            if (!AddonManager::instance())
                AddonManager::createInstance();
            AddonManager::instance()->registerAddon(folder);
        };
        services.addAddonMenusToMenubar = [] {
            if (const auto& manager = AddonManager::instance())
                manager->addAddonMenusToMenubar();
        };
        services.makeAddonResourceProvider = []() -> std::unique_ptr<keelson::ResourceProvider> {
            return std::make_unique<aerovane::addons::ResourceProvider>();
        };
        avEmberBindingHooks().addons = [](emRef globals, emContext* c) { aerovane::addons::initEmberAddons(globals, c); };
    }
};
const Registration registration;

} // namespace

extern "C" void av_link_addons_registrations() {}
