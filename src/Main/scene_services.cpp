/*
 * Supplies the standard behaviour behind the scene commands and holds the two things other parts
 * can replace: the services object and the GUI hook. Dialog calls go to the hook first and are
 * recorded when it gives no answer, while reset, reposition and position requests go straight to
 * the start-up code. Material reloads build a complete new library before it replaces the current
 * one.
 */
#include "src/Main/scene_services.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/initial_position.hpp"
#include "src/Main/reset.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/startup_state.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/shader_program.hpp"
#include "keelson/scene/material/texture_builder.hpp"

namespace {
// Built on first use, so it is ready even for callers that run during static initialisation. The
// reference to the pointer is what lets avSetSceneServices swap the object.
std::unique_ptr<AVSceneServices>& installed()
{
    static std::unique_ptr<AVSceneServices> services = std::make_unique<AVSceneServices>();
    return services;
}
} // namespace

namespace {
// A plain pointer without ownership: whoever installed the hook must set null before destroying
// it.
AVGuiHook* installedGuiHook = nullptr;
} // namespace

AVGuiHook* avGuiHook() { return installedGuiHook; }
void avSetGuiHook(AVGuiHook* hook) { installedGuiHook = hook; }

// The result says whether a launcher ran and `accepted` what it returned. It is cleared first, so
// the caller reads false when no launcher is installed.
bool AVSceneServices::runInAppLauncher(bool& accepted)
{
    accepted = false;
    if (const auto& run = avStartupServices().runInAppLauncher) {
        accepted = run();
        return true;
    }
    return record("open-launcher");
}

// The condition tests whether there is an answer, not whether it is true. A hook that returns
// false therefore settles the call, and only nullopt leads to a record. The other hook calls below
// work the same way.
bool AVSceneServices::newDialog(const KSPropertyNode* definition)
{
    if (installedGuiHook)
        if (std::optional<bool> done = installedGuiHook->newDialog(definition))
            return *done;
    return record(std::string("dialog-new name=") + (definition ? definition->getStringValue("name", "") : ""));
}

bool AVSceneServices::showDialog(const std::string& name)
{
    if (installedGuiHook)
        if (std::optional<bool> done = installedGuiHook->showDialog(name))
            return *done;
    return record("dialog-show dialog-name=" + name);
}

bool AVSceneServices::closeDialog(const std::string& name)
{
    if (installedGuiHook)
        if (std::optional<bool> done = installedGuiHook->closeDialog(name))
            return *done;
    return record("dialog-close dialog-name=" + name);
}

bool AVSceneServices::updateDialog(const std::string& name, const std::string& object, bool apply)
{
    if (installedGuiHook)
        if (std::optional<bool> done = installedGuiHook->updateDialog(name, object, apply))
            return *done;
    return record(std::string(apply ? "dialog-apply" : "dialog-update") + " dialog-name=" + name
                  + " object-name=" + object);
}

bool AVSceneServices::redrawGui()
{
    if (installedGuiHook)
        if (std::optional<bool> done = installedGuiHook->redrawGui())
            return *done;
    return record("gui-redraw");
}

bool AVSceneServices::syncPauseMessage()
{
    if (installedGuiHook)
        if (std::optional<bool> done = installedGuiHook->syncPauseMessage())
            return *done;
    return record("sync-pause-message");
}

bool AVSceneServices::resetIdleState()
{
    avResetIdleState();
    return true;
}

bool AVSceneServices::startReposition()
{
    avStartReposition();
    return true;
}

// The leading :: selects the start-up function; without it the method would call itself without
// end.
bool AVSceneServices::initPosition()
{
    ::initPosition();
    return true;
}

// The reference is valid only until the next avSetSceneServices, which destroys the object, so
// fetch it anew for each use.
AVSceneServices& avSceneServices() { return *installed(); }

void avSetSceneServices(std::unique_ptr<AVSceneServices> services)
{
    installed() = services ? std::move(services) : std::make_unique<AVSceneServices>();
}

bool AVSceneServices::reloadMaterials(const KSPath& dataRoot, const KSPath& file)
{
    // The old library stays until the new one has loaded.
    KSSharedPtr<KSMaterialLib> library = new KSMaterialLib;
    // Rejects a missing file or a folder before the texture cache is cleared, so a mistyped name
    // costs nothing.
    if (!file.exists() || file.isDir())
        return false;
    // A reload looks for the textures again: files may have moved or gone since.
    keelson::clearTextureFileCache();
    // Loading can fail by returning false or by throwing. Both ways leave before the library is
    // handed over, and the shared pointer then frees the half-filled one.
    try {
        if (!library->load(dataRoot, file, theGlobalState->getPropRoot()))
            return false;
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Materials file " << file << ": " << e.getFormattedMessage());
        return false;
    }
    theGlobalState->setMaterialLibrary(library);
    return true;
}

bool AVSceneServices::reloadShaderPrograms()
{
    keelson::reloadShaders();
    return true;
}
