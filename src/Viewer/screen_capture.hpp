#pragma once
// The screen-capture command: the window's next frame saved as a PNG file in the user's
// Export folder ($AV_HOME/Export/vanesim-screen-<n>.png, the first free number), written on
// the graphics thread right after the frame is drawn. The file passes the write whitelist
// first; a refused name or a window that is not open is reported and nothing is written.
//
// Threads: avQueueScreenCapture and avTiledScreenshot on the main thread; the dumps and the
// tiles' reads run on the window's graphics thread with its context current (the main
// thread itself while the tiles are drawn).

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

/// The high-resolution screenshot: the view of the first window of `viewer`, drawn again as
/// a grid of window-sized tiles making a picture /sim/startup/hires-multiplier (3) times the
/// window's width and height, written as a binary PPM file (top row first) to the Export
/// folder, "vanesim-screen-<nnn>.ppm" with the first free number from 001 on. Blocks until
/// the file is written. The simulation is paused and the pointer and menu bar hidden while
/// the tiles are drawn, and put back after; a threaded viewer draws single-threaded for the
/// time. The full path of the file written, or empty (with a message) when nothing was.
std::string avTiledScreenshot(osgViewer::Viewer* viewer);

} // namespace aerovane
