#pragma once
// What the built-in commands ask of the parts that draw and present the simulation and of
// the start-up machinery: the main loop, the renderer and window, the GUI and its dialogs,
// the material library, the launcher. Those parts install their own implementation with
// avSetSceneServices(); until they do, this base class answers every request it cannot
// carry out by recording it (operation and checked arguments, one line each) and
// reporting it as not done, so bindings fired early fail visibly instead of pretending.
// Reset, reposition and the position presets go to the start-up code, which exists.
//
// Threads: main thread only.

#include "keelson/misc/path.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KSPropertyNode;

/// The GUI's answers to the dialog calls below, installed by the GUI library. Each call gives
/// no answer (nullopt) when there is no GUI manager to ask; the services then record it.
class AVGuiHook
{
public:
    virtual ~AVGuiHook() = default;
    virtual std::optional<bool> newDialog(const KSPropertyNode* definition) = 0;
    virtual std::optional<bool> showDialog(const std::string& name) = 0;
    virtual std::optional<bool> closeDialog(const std::string& name) = 0;
    virtual std::optional<bool> updateDialog(const std::string& name, const std::string& object, bool apply) = 0;
    virtual std::optional<bool> redrawGui() = 0;
    virtual std::optional<bool> syncPauseMessage() = 0;
    /// Shows a short text in a message pop-up; no answer when the GUI cannot show one.
    virtual std::optional<bool> popupMessage(const std::string& text)
    {
        (void)text;
        return std::nullopt;
    }
};

/// The installed hook, or null.
AVGuiHook* avGuiHook();
/// Installs the hook (not owned; null removes it).
void avSetGuiHook(AVGuiHook* hook);

class AVSceneServices
{
public:
    virtual ~AVSceneServices() = default;

    // Start-up and main loop.
    virtual bool exitMainLoop(int status) { return record("exit status=" + std::to_string(status)); }
    virtual bool resetIdleState();
    virtual bool startReposition();
    virtual bool initPosition();

    // Window and renderer.
    virtual bool toggleFullScreen() { return record("toggle-fullscreen"); }
    virtual bool queueScreenCapture() { return record("screen-capture"); }
    virtual bool tiledScreenshot() { return record("hires-screen-capture"); }
    /// Writes the scene (the terrain branch) to the file; an empty name picks the next free
    /// numbered file. Where the file may go is the service's to check.
    virtual bool dumpSceneGraph(const std::string& file) { return record("dump-scenegraph" + fileArg(file)); }
    virtual bool dumpTerrainGraph(const std::string& file) { return record("dump-terrainbranch" + fileArg(file)); }
    virtual bool logVisibleScene() { return record("print-visible-scene"); }
    /// Reads every cached shader's source again; always done.
    virtual bool reloadShaderPrograms();
    /// Loads a new material library from the file and hands it to the global state and the
    /// scenery; false keeps the old one.
    virtual bool reloadMaterials(const KSPath& dataRoot, const KSPath& file);
    /// Shows or clears the pause message after the freeze flags changed.
    virtual bool syncPauseMessage();

    // GUI (answered through the GUI hook when one is installed). An empty dialog name means
    // the active dialog.
    virtual bool newDialog(const KSPropertyNode* definition);
    virtual bool showDialog(const std::string& name);
    virtual bool closeDialog(const std::string& name);
    virtual bool updateDialog(const std::string& name, const std::string& object, bool apply);
    virtual bool redrawGui();

    // Launcher: false when it could not be shown; `accepted` is the window's result.
    virtual bool runInAppLauncher(bool& accepted);

    static constexpr size_t kMaxRequests = 64;
    /// What was asked of the recording base, oldest first (the latest kMaxRequests).
    const std::vector<std::string>& requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }

protected:
    static std::string fileArg(const std::string& file) { return file.empty() ? std::string() : " filename=" + file; }
    bool record(const std::string& request)
    {
        // A simulator without a GUI may run for days; keep only the latest requests.
        if (_requests.size() >= kMaxRequests)
            _requests.erase(_requests.begin());
        _requests.push_back(request);
        return false;
    }

private:
    std::vector<std::string> _requests;
};

/// The installed services (the recording base until a part installs its own).
AVSceneServices& avSceneServices();
/// Installs `services`; null puts the recording base back.
void avSetSceneServices(std::unique_ptr<AVSceneServices> services);
