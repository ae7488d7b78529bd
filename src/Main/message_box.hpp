#pragma once
// The message boxes of start-up and of errors the simulator window cannot show. Headless
// (--disable-gui) every box is written to the log. Otherwise a modal box goes to the data
// folder's "canvas-message-box" command when a script registered one, else to the system's
// box the GUI installs; a fatal box always to the system's box. Without a system box (no
// display, or a program without the GUI) the box is logged. A fatal box first records the
// error in the local crash reports.
//
// Threads: main thread.

#include <string>

/// Records the fatal error and logs the lines "Fatal Error: "<caption>"", "Error Message:
/// "<message>"" and, when there is more text, a tab and "More text: "<more>"" (class headless
/// when headless); then, unless headless, shows the system box. Returns once it is closed.
void fatalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText = "");
/// A box the user closes before the program goes on. Headless: the lines "ModalMessageBox
/// Caption: "<caption>"", "ModalMessageBox Message: "<message>"" and, when there is more
/// text, "ModalMessageBox More text: "<more>"". Without a system box: "<caption>: <message>"
/// (and the more text on a line of its own).
void modalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText = "");

/// The system's box: shows the caption as its title and the text, and blocks until the user
/// closes it; false when it cannot be shown (no display), and the caller logs the box.
using AVSystemMessageBox = bool (*)(const std::string& caption, const std::string& text);
void avSetSystemMessageBox(AVSystemMessageBox box);
/// The installed system box, or null.
AVSystemMessageBox avSystemMessageBox();
