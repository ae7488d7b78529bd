#pragma once
// The mouse: the subsystem "input-mouse". The window's event handler hands it button
// presses and releases (0 left, 1 middle, 2 right, 3 wheel up, 4 wheel down) and pointer
// motion; it turns them into the bindings of the current mouse mode, the status properties
// under /devices/status/mice/mouse, the cursor shape and pointer warps, and the presses,
// drags, releases and hovers of the pickable objects under the pointer.
//
// Modes come from /input/mice/mouse (mode-count, mode[k]: cursor, constrained, pass-through,
// button[0..7], x-axis, y-axis and their -ctrl, -shift, -ctrl-shift variants) and are chosen
// by /devices/status/mice/mouse/mode, followed at the next update. A constrained mode keeps
// the pointer in the middle of the window (the echo of a warp fires nothing); a pass-through
// mode offers presses to pick callbacks and the GUI. Mode 0 refreshes the hover once per
// update after motion and runs "tooltip-timeout" after /sim/mouse/tooltip-delay-msec at
// rest. With /sim/mouse/right-button-mode-cycle-enabled false and at least four modes,
// holding the right button makes mode 3 govern motion (the look drag) and the right button
// fires no binding of its own.
//
// A mode number outside the configured modes is never used as an index: the mouse then only
// keeps its status properties and tells pressed pick callbacks of releases, and the GUI
// keeps its clicks (currentModePassesThrough answers true).
//
// Threads: main thread only; bindings, commands and pick callbacks run inside the calls.

#include "src/Input/button.hpp"

#include "keelson/scene/model/pick_callback.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/timing/timestamp.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace osgGA {
class GUIEventAdapter;
}

class AVMouseInput : public KSSubsystem, public AVCommonInput
{
public:
    static const char* staticSubsystemClassId() { return "input-mouse"; }
    static constexpr int kMaxButtons = 8;

    /// One pick callback under the pointer and where the ray met it.
    struct Pick {
        KSSharedPtr<KSPickCallback> callback;
        KSPickCallback::Info info;
    };
    using PickList = std::vector<Pick>;
    /// The picks at a window position (pixels, origin bottom left), nearest first.
    using Picker = std::function<PickList(double x, double y)>;
    using Clock = KSTimeStamp (*)();

    AVMouseInput();
    ~AVMouseInput() override;

    void init() override;
    void reinit() override;
    void shutdown() override;
    void update(double dt) override;

    void handleClick(int button, int up, int x, int y, const osgGA::GUIEventAdapter* event);
    void handleMotion(int x, int y, const osgGA::GUIEventAdapter* event);

    bool lookDragEnabled() const;
    bool lookDragActive() const;
    /// Whether clicks of the effective mode go to pick callbacks and the GUI as well; true
    /// for a mode outside the configured ones; false before init.
    bool currentModePassesThrough() const;

    int modeCount() const;
    int currentMode() const;

    /// The process-wide mouse (set by init, cleared by shutdown).
    static AVMouseInput* mouse() { return s_mouse; }
    static void mouseClickCallback(int button, int up, int x, int y, bool mainWindow,
                                   const osgGA::GUIEventAdapter* event);
    static void mouseMotionCallback(int x, int y, const osgGA::GUIEventAdapter* event);

    /// Where picks come from (default: the renderer's pick).
    void setPicker(Picker picker);
    /// The clock of motion times and timeouts (default: the system clock); for tests.
    static void setClock(Clock clock);

    /// Knob and slider drags: from /sim/mouse/drag-sensitivity and invert-mouse-wheel.
    static double dragSensitivity();
    static bool invertWheel();

    class AVMouseInputPrivate;

private:
    void applyMotion(int x, int y, const osgGA::GUIEventAdapter* event);

    std::unique_ptr<AVMouseInputPrivate> d;
    Picker _picker;
    static AVMouseInput* s_mouse;
};
