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

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

namespace aerovane {

/// "vanesim-screen-<n>.png" with the first n for which `folder` has no such file.
std::string nextCaptureName(const KSPath& folder);

/// Queues the dump of the first window of `viewer` into /sim/paths/screenshot-dir (the Export
/// folder of the global state's home when empty; a folder the write whitelist refuses gets a
/// pop-up and no file); the full path of the file that will be written, or empty when
/// nothing was queued (also while the last capture has not finished: one at a time). The
/// file's name is claimed by creating it. Until the capture is written the simulation is
/// paused and the pointer hidden; the "SnapShotTimer" task of the event manager (every 0.1 s
/// of real time) then sets /sim/paths/screenshot-last and /sim/signals/screenshot (whether
/// the file was written) and puts the pause and the pointer back.
std::string avQueueScreenCapture(osgViewer::Viewer* viewer);
/// What the "SnapShotTimer" task runs: finishes the capture when it was written.
void avPollScreenCapture();
/// Drops a capture in progress (at the end of the run).
void avReleasePendingScreenshot();

/// The high-resolution screenshot: the view of the first window of `viewer`, drawn again as
/// a grid of window-sized tiles making a picture /sim/startup/hires-multiplier (3) times the
/// window's width and height, written as a binary PPM file (top row first) to the Export
/// folder, "vanesim-screen-<nnn>.ppm" with the first free number from 001 on. Blocks until
/// the file is written. The simulation is paused and the pointer and menu bar hidden while
/// the tiles are drawn, and put back after; a threaded viewer draws single-threaded for the
/// time. The full path of the file written, or empty (with a message) when nothing was.
std::string avTiledScreenshot(osgViewer::Viewer* viewer);

/// The file of a tiled screenshot: a binary PPM, top row first, whose rows come a band (a
/// row of tiles) at a time, each band as its tiles were read: side by side, `tileBytes`
/// apart, each packed at its own width, bottom row first. Each tile's rows are turned over as
/// they are copied into a band of the file's rows, so that a band goes out in one write
/// rather than one write a pixel row. avTiledScreenshot writes through it, a band on a thread
/// of its own while the next band is drawn; one thread at a time uses it.
class TiledScreenshotFile
{
public:
    /// A picture of `width` x `height` pixels from tiles `tileWidth` x `tileHeight` pixels
    /// (the last of a band may be narrower, the last band lower) held `tileBytes` apart.
    /// Throws std::bad_alloc when its band of file rows cannot be had.
    TiledScreenshotFile(size_t width, size_t height, size_t tileWidth, size_t tileHeight, size_t tileBytes);
    /// Creates or empties the file and writes the header; false when it cannot be opened.
    bool open(const std::string& path);
    /// Writes the rows of a band of `count` tiles `tileHeight` rows high, the last of them
    /// `lastWidth` pixels wide; false when a write failed (now or before).
    bool writeBand(const unsigned char* tiles, int count, size_t lastWidth, int tileHeight);
    /// Closes the file; false when it was not open or a write failed.
    bool close();

private:
    size_t _width, _height, _tileWidth, _tileBytes;
    std::unique_ptr<unsigned char[]> _rows; // a band in the file's order
    std::ofstream _file;
};

} // namespace aerovane
