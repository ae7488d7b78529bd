#pragma once
// The system's message box on this desktop: a modal Qt box (caption as its title, an OK
// button that Return and Esc press) shown only when an X display can be reached. The process's
// Qt application is the launcher's (initApp); without one the box brings its own.
//
// Threads: main thread only (the box runs Qt's event loop while it is open).

#include <string>

/// Shows the box and blocks until it is closed; false (nothing shown) without a display or
/// when another part made a Qt application without widgets. Without the process's Qt
/// application the box makes one for its own time.
bool avShowSystemMessageBox(const std::string& caption, const std::string& text);
/// Installs the box above as the simulator's system box.
void avInstallMessageBoxes();
