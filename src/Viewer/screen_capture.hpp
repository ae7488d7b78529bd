#pragma once
// The screen-capture command: the window's next frame saved as a PNG file in the user's
// Export folder ($AV_HOME/Export/vanesim-screen-<n>.png, the first free number), written on
// the graphics thread right after the frame is drawn. The file passes the write whitelist
// first; a refused name or a window that is not open is reported and nothing is written.
//
// Threads: avQueueScreenCapture on the main thread; the dump runs on the window's graphics
// thread with its context current.

#include "keelson/misc/path.hpp"

#include <osgViewer/Viewer>

#include <string>

namespace aerovane {

/// "vanesim-screen-<n>.png" with the first n for which `folder` has no such file.
std::string nextCaptureName(const KSPath& folder);

/// Queues the dump of the first window of `viewer` into the Export folder of the global
/// state's home; the full path of the file that will be written, or empty when nothing was
/// queued.
std::string avQueueScreenCapture(osgViewer::Viewer* viewer);

} // namespace aerovane
