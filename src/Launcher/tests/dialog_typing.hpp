#pragma once
// Typing into a field of Qt's file dialog as a user does, without racing the dialog: keys sent
// before the dialog takes the keyboard are lost, and while its folder list and completion
// popup load the field may lose what was typed. So the field is read back (selected and
// copied, then the clipboard read with xclip) and typed again until it shows exactly the
// text, and only then is the final key pressed; a final key that was lost is pressed again. The pointer is moved off the dialog first, so
// that no completion row lies under it when Return comes (a row under the pointer would be
// taken instead of the text).

#include "src/Viewer/tests/window_fixture.hpp"

#include <string>

namespace avtest {

/// What the focused field of `window` holds ("" when the clipboard did not answer).
inline std::string focusedFieldText(const std::string& window)
{
    runTool({"xdotool", "windowfocus", "--sync", window, "key", "ctrl+a", "ctrl+c"});
    std::string text;
    runTool({"timeout", "2", "xclip", "-o", "-selection", "clipboard"}, &text);
    return text;
}

/// Replaces what the focused field of the dialog `window` (titled `title`) holds by `text`,
/// waits until the field shows it, then presses `key`, all again until the dialog is gone
/// (a key the dialog was not ready for is lost). True once the dialog is gone.
inline bool enterInField(const std::string& window, const std::string& title, const std::string& text,
                         const std::string& key = "Return")
{
    runTool({"xdotool", "mousemove", "0", "0"});
    for (int attempt = 0; attempt < 50 && windowShown(title); ++attempt) {
        runTool({"xdotool", "windowfocus", "--sync", window, "key", "ctrl+a"});
        runTool({"xdotool", "type", "--delay", "0", text});
        // The copy may be read before the program handled it: read again a few times.
        bool showsText = false;
        for (int read = 0; read < 10 && !showsText && windowShown(title); ++read)
            showsText = focusedFieldText(window) == text;
        if (!showsText)
            continue;
        runTool({"xdotool", "windowfocus", "--sync", window, "key", key});
        for (int wait = 0; wait < 50 && windowShown(title); ++wait) {
        }
    }
    return !windowShown(title);
}

} // namespace avtest
