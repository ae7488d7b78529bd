#pragma once
// The system's message box on this desktop: a modal Qt box (caption as its title, an OK
// button that Return and Esc press) shown only when an X display can be reached, and the one
// Qt application object of the process, made before the Qt window system would make a plain
// one, with Qt's messages written to the log (class gui).
//
// Threads: main thread only (the box runs Qt's event loop while it is open).

#include <string>

/// Makes the Qt application once, when a display can be reached (DISPLAY names one that
/// answers): the installed initialiser's (the launcher's) when there is one, else a plain one
/// with the message handler. Later calls do nothing.
void avInitQtApp(int argc, const char* const* argv, bool flag);
/// Shows the box and blocks until it is closed; false (nothing shown) without a display or
/// when another part made a Qt application without widgets. Without the process's Qt
/// application the box makes one for its own time.
bool avShowSystemMessageBox(const std::string& caption, const std::string& text);
/// Installs the box above as the simulator's system box (the launcher installs the
/// application initialiser).
void avInstallMessageBoxes();
