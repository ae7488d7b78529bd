#pragma once
// Notices for the user that the GUI shows in the window: message pop-ups and error reports.
// The GUI answers through the scene services' GUI hook; without a GUI that draws pop-ups a
// text is dropped (an error report is still logged).
//
// Threads: main thread only.

#include <string>

/// Shows the text in a message pop-up (at most five at a time, no two with the same text).
/// True when a GUI took the text (also when it dropped it as a duplicate or for want of
/// room), false when none could show it.
bool mkDialog(const std::string& text);
/// Reports an error to the user: logged as an alert, then shown in a pop-up.
void guiErrorMessage(const std::string& text);

/// Installs what lets go of a screenshot still in progress at the end of the run (the
/// viewer's); without one the release is recorded as a stand-in call.
void avSetScreenshotRelease(void (*release)());
