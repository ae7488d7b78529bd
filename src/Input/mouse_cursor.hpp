#pragma once
// The mouse cursor: one table from cursor names to codes, and the calls that show a shape in
// the viewer's windows, hide it until the pointer moves, and show it again.
//
// Codes: 0 "inherit" (the window's default), 1 "hand", 2 "closed-hand", 3 "crosshair",
// 4 "text", 5 "left-right", 6 "drag-horizontal", 7 "drag-vertical", and HIDDEN, which no name
// gives. Any other name is logged ("unknown cursor:") and gives 0.
//
// The pointer shows unless it is hidden until it moves or made invisible (setVisible); a
// movement ends only the first. The command "set-cursor" (registered with the first
// instance() and by the mouse input's start) moves the pointer to its `x` and `y` (a missing
// one kept from /devices/status/mice/mouse) and sets its `cursor` name.
//
// Threads: main thread only.

#include <string>

class AVMouseCursor
{
public:
    enum Code {
        INHERIT = 0,
        HAND = 1,
        CLOSED_HAND = 2,
        CROSSHAIR = 3,
        TEXT = 4,
        LEFT_RIGHT = 5,
        DRAG_HORIZONTAL = 6,
        DRAG_VERTICAL = 7,
        HIDDEN = 8,
    };

    /// The process-wide cursor, made on first use.
    static AVMouseCursor* instance();

    static int cursorFromString(const std::string& name);
    /// The window system's cursor shape for a code (the default shape for an unknown code).
    static int windowCursorFor(int code);

    /// Shows the shape in every window of the viewer (when there is one) and remembers it.
    void setCursor(int code);
    /// Hides the cursor until mouseMoved().
    void hideCursorUntilMouseMove();
    /// Shows the last shape again when the cursor was hidden by hideCursorUntilMouseMove().
    void mouseMoved();
    /// Shows or hides the pointer whatever it does; a movement does not show it again.
    void setVisible(bool visible);
    bool visible() const { return _visible; }
    /// The pointer's hiding delay a script asked for (10000 ms at start); the mouse input
    /// hides it after its own delay.
    void setAutoHideDelay(int milliseconds) { _autoHideDelayMs = milliseconds; }
    int autoHideDelay() const { return _autoHideDelayMs; }

    /// Registers "set-cursor" unless the command manager has it.
    static void registerCommand();

    /// The code shown now (HIDDEN while hidden).
    int shown() const { return _hidden || !_visible ? HIDDEN : _cursor; }
    /// The last code set with setCursor().
    int cursor() const { return _cursor; }
    bool hidden() const { return _hidden; }

private:
    void apply(int code);
    int _cursor = INHERIT;
    bool _hidden = false;
    bool _visible = true;
    bool _applied = false;
    int _autoHideDelayMs = 10000;
};
