#pragma once
// The message boxes start-up shows. There is no window system yet, so every box is written
// to the log (alert priority, class general) in the form the headless mode uses; the GUI
// replaces the bodies when it arrives. A fatal box first records the error in the local
// crash reports.
//
// Threads: main thread.

#include <string>

/// Records the fatal error, then logs the lines "Fatal Error: "<caption>"", "Error Message:
/// "<message>"" and, when there is more text, a tab and "More text: "<more>"". Returns.
void fatalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText = "");
/// A box the user closes before the program goes on; logged here.
void modalMessageBox(const std::string& caption, const std::string& message, const std::string& moreText = "");
