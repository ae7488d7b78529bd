#include "src/Viewer/screen_capture.hpp"

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/notices.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/stdio_file.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/scene/util/tile_render.hpp"

#include <osg/GraphicsThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace aerovane {

namespace {

/// One screenshot from request to result: pauses the simulation and hides the pointer when
/// made; the graphics thread writes the file and marks it finished; the main thread's
/// "SnapShotTimer" (every 0.1 s of real time) publishes the result and puts both back.
class ScreenCaptureOperation : public osg::GraphicsOperation
{
public:
    explicit ScreenCaptureOperation(std::string path)
        : osg::GraphicsOperation("GUI snap shot", false),
          _freeze(theGlobalState->getPropRoot()->getNode("/sim/freeze/master", true)),
          _wasFrozen(_freeze->getBoolValue()), _cursor(avGetMouseCursor()), _path(std::move(path))
    {
        if (!_wasFrozen)
            _freeze->setBoolValue(true);
        avSetMouseCursor(0);
    }

    void operator()(osg::GraphicsContext* gc) override
    {
        const osg::GraphicsContext::Traits* traits = gc->getTraits();
        const bool written = traits && ksDumpScreen(_path, traits->width, traits->height);
        KS_LOG(KS_GENERAL, written ? KS_INFO : KS_ALERT,
               (written ? "screen captured to " : "could not write the screen capture ") << _path);
        _written = written;
        _finished.store(true, std::memory_order_release);
    }

    bool finished() const { return _finished.load(std::memory_order_acquire); }

    /// Publishes the result and puts the pause and the pointer back.
    void publish()
    {
        KSPropertyNode* root = theGlobalState->getPropRoot();
        root->setStringValue("/sim/paths/screenshot-last", _path);
        root->setBoolValue("/sim/signals/screenshot", _written);
        restore();
    }
    /// Puts the pause and the pointer back.
    void restore()
    {
        avSetMouseCursor(_cursor);
        if (!_wasFrozen)
            _freeze->setBoolValue(false);
    }

private:
    KSPropertyNode_ptr _freeze;
    bool _wasFrozen;
    int _cursor;
    std::string _path;
    bool _written = false;
    std::atomic<bool> _finished{false};
};

/// The screenshot in progress; one at a time.
osg::ref_ptr<ScreenCaptureOperation> currentCapture;

void pollCapture()
{
    if (!currentCapture || !currentCapture->finished())
        return;
    if (KSEventMgr* events = theGlobalState ? theGlobalState->getEventManager() : nullptr)
        events->removeTask("SnapShotTimer");
    osg::ref_ptr<ScreenCaptureOperation> done = currentCapture;
    currentCapture = nullptr;
    done->publish();
}

/// The folder the screenshots go to: /sim/paths/screenshot-dir, or the Export folder of the
/// user's home when that is empty.
KSPath captureFolder()
{
    const std::string chosen = theGlobalState->getPropRoot()->getStringValue("/sim/paths/screenshot-dir", "");
    return chosen.empty() ? theGlobalState->getHomeDir() / "Export" : KSPath::fromUtf8(chosen);
}

struct TileRenderDeleter {
    void operator()(TileRenderContext* tr) const { tileRenderDelete(tr); }
};

/// What the tiled screenshot shares with the reads on the graphics thread; held by both, so
/// a read left queued when the window went away still has what it writes into.
struct TiledCapture : osg::Referenced {
    std::unique_ptr<TileRenderContext, TileRenderDeleter> tr;
    /// Two bands of a row of tiles, each tile read whole into its column's place (bottom row
    /// first): one band is read into while the other is turned into the file's rows.
    std::unique_ptr<unsigned char[]> bands[2];
    bool read = false;
    bool more = false;
};

/// Reads the tile just drawn (after the frame's cameras, before the buffers are swapped).
class TileReadOperation : public osg::GraphicsOperation
{
public:
    explicit TileReadOperation(TiledCapture* capture)
        : osg::GraphicsOperation("tiled screenshot", false), _capture(capture)
    {
    }
    void operator()(osg::GraphicsContext*) override
    {
        // Rows of three bytes a pixel, packed without padding whatever the width.
        GLint alignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        _capture->more = tileRenderEndTile(_capture->tr.get()) != 0;
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        _capture->read = true;
    }

private:
    osg::ref_ptr<TiledCapture> _capture;
};

/// Pauses the simulation and hides the pointer and the menu bar for its life; puts back
/// what it changed.
class CaptureState
{
public:
    CaptureState()
        : _freeze(theGlobalState->getPropRoot()->getNode("/sim/freeze/master", true)),
          _menubar(theGlobalState->getPropRoot()->getNode("/sim/menubar/visibility", true)),
          _wasFrozen(_freeze->getBoolValue()), _menubarShown(_menubar->getBoolValue()), _cursor(avGetMouseCursor())
    {
        if (!_wasFrozen)
            _freeze->setBoolValue(true);
        _menubar->setBoolValue(false);
        avSetMouseCursor(0);
    }
    ~CaptureState()
    {
        avSetMouseCursor(_cursor);
        _menubar->setBoolValue(_menubarShown);
        if (!_wasFrozen)
            _freeze->setBoolValue(false);
    }
    CaptureState(const CaptureState&) = delete;
    CaptureState& operator=(const CaptureState&) = delete;

private:
    KSPropertyNode_ptr _freeze, _menubar;
    bool _wasFrozen, _menubarShown;
    int _cursor;
};

/// Draws the viewer single-threaded for its life (the tiles are read on the main thread
/// right after each frame).
class SingleThreadedDrawing
{
public:
    explicit SingleThreadedDrawing(osgViewer::Viewer* viewer) : _viewer(viewer), _model(viewer->getThreadingModel())
    {
        if (_model != osgViewer::ViewerBase::SingleThreaded)
            _viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    }
    ~SingleThreadedDrawing()
    {
        if (_model != osgViewer::ViewerBase::SingleThreaded)
            _viewer->setThreadingModel(_model);
    }
    SingleThreadedDrawing(const SingleThreadedDrawing&) = delete;
    SingleThreadedDrawing& operator=(const SingleThreadedDrawing&) = delete;

private:
    osgViewer::Viewer* _viewer;
    osgViewer::ViewerBase::ThreadingModel _model;
};

/// The next tiled screenshot's number: numbers only grow during a run.
int nextTiledNumber = 1;

/// The first free "vanesim-screen-<nnn>.ppm" of the folder from the next number on; empty
/// once 999 is passed.
std::string nextTiledName(const KSPath& folder)
{
    while (nextTiledNumber < 1000) {
        char name[32];
        std::snprintf(name, sizeof name, "vanesim-screen-%03d.ppm", nextTiledNumber++);
        if (!(folder / name).exists())
            return name;
    }
    return {};
}

} // namespace

std::string nextCaptureName(const KSPath& folder)
{
    for (int n = 0;; ++n) {
        const std::string name = "vanesim-screen-" + std::to_string(n) + ".png";
        if (!(folder / name).exists())
            return name;
    }
}

std::string avQueueScreenCapture(osgViewer::Viewer* viewer)
{
    if (currentCapture) {
        KS_LOG(KS_GENERAL, KS_ALERT, "screen capture: the last one has not finished");
        return {};
    }
    osgViewer::ViewerBase::Contexts contexts;
    if (viewer)
        viewer->getContexts(contexts, true);
    if (contexts.empty() || !theGlobalState) {
        KS_LOG(KS_GENERAL, KS_ALERT, "screen capture: no window to capture");
        return {};
    }
    // The folder a property names is used only where the write whitelist allows writing.
    const KSPath folder = captureFolder();
    if (avValidatePath(folder / "vanesim-screen-0.png", true).isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "screen capture: writing to " << folder << " is not allowed");
        mkDialog("Screenshots cannot be saved to \"" + folder.utf8Str() + "\".");
        return {};
    }
    if (!folder.exists() && !keelson::Dir(folder).create(0755)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot create screenshot directory '" << folder << "'.");
        mkDialog("Cannot create screenshot folder \"" + folder.utf8Str() + "\".");
        return {};
    }
    // The name is claimed by creating the file, so no two captures (nor another program)
    // share one; the image writer fills it in.
    KSPath target;
    for (int attempt = 0; attempt < 100 && target.isNull(); ++attempt) {
        const KSPath candidate = avValidatePath(folder / nextCaptureName(folder), true);
        if (candidate.isNull())
            break;
        int error = 0;
        if (keelson::platform::StdioFile* claimed = keelson::platform::openStdioFile(candidate.utf8Str(), "wbx", error)) {
            keelson::platform::closeStdioFile(claimed);
            target = candidate;
        }
    }
    if (target.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "screen capture: no file could be made in " << folder);
        return {};
    }
    currentCapture = new ScreenCaptureOperation(target.utf8Str());
    contexts.front()->add(currentCapture.get());
    if (KSEventMgr* events = theGlobalState->getEventManager())
        events->addTask("SnapShotTimer", pollCapture, 0.1, 0.0, false);
    return target.utf8Str();
}

void avReleasePendingScreenshot()
{
    if (KSEventMgr* events = theGlobalState ? theGlobalState->getEventManager() : nullptr; events && currentCapture)
        events->removeTask("SnapShotTimer");
    currentCapture = nullptr;
}

void avPollScreenCapture() { pollCapture(); }

std::string avTiledScreenshot(osgViewer::Viewer* viewer)
{
    osgViewer::ViewerBase::Contexts contexts;
    if (viewer && viewer->isRealized())
        viewer->getContexts(contexts, true);
    if (contexts.empty() || !theGlobalState || !contexts.front()->getTraits()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "tiled screenshot: no window to capture");
        return {};
    }
    osg::GraphicsContext* gc = contexts.front();
    const int width = gc->getTraits()->width, height = gc->getTraits()->height;
    const int multiplier = theGlobalState->getPropRoot()->getIntValue("/sim/startup/hires-multiplier", 3);
    if (width <= 0 || height <= 0 || multiplier < 1) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "tiled screenshot: /sim/startup/hires-multiplier " << multiplier << " refused (1 or more)");
        return {};
    }
    const size_t imageWidth = size_t(width) * size_t(multiplier), imageHeight = size_t(height) * size_t(multiplier);
    if (imageWidth > size_t(1) << 30 || imageHeight > size_t(1) << 30) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "tiled screenshot: a picture of " << imageWidth << " x " << imageHeight << " pixels is too large");
        return {};
    }

    CaptureState paused;
    osg::ref_ptr<TiledCapture> capture = new TiledCapture;
    capture->tr.reset(tileRenderCreate());
    TileRenderContext* tr = capture->tr.get();
    if (!tr) {
        KS_LOG(KS_GENERAL, KS_ALERT, "tiled screenshot: out of memory");
        return {};
    }
    tileRenderTileSize(tr, width, height, 0);
    tileRenderImageSize(tr, int(imageWidth), int(imageHeight));
    tileRenderRowOrder(tr, kTileRenderTopToBottom);
    // Every byte of a band is read from a tile before it is used, so none is cleared.
    const size_t tileBytes = size_t(width) * size_t(height) * 3;
    const size_t columns = size_t(std::max(1, tileRenderGet(tr, kTileRenderColumns)));
    try {
        capture->bands[0] = std::make_unique_for_overwrite<unsigned char[]>(columns * tileBytes);
        capture->bands[1] = std::make_unique_for_overwrite<unsigned char[]>(columns * tileBytes);
    } catch (const std::bad_alloc&) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Malloc of tile buffer failed!");
        return {};
    }
    std::unique_ptr<TiledScreenshotFile> file;
    try {
        file = std::make_unique<TiledScreenshotFile>(imageWidth, imageHeight, size_t(width), size_t(height), tileBytes);
    } catch (const std::bad_alloc&) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Malloc of tile row buffer failed!");
        return {};
    }

    const KSPath folder = theGlobalState->getHomeDir() / "Export";
    if (!keelson::Dir(folder).exists())
        keelson::Dir(folder).create(0755);
    const std::string name = nextTiledName(folder);
    const KSPath target = name.empty() ? KSPath() : avValidatePath(folder / name, true);
    if (target.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "tiled screenshot: " << (name.empty() ? "no free file name in " : "writing is not allowed to ") << folder);
        return {};
    }
    if (!file->open(target.local8BitStr())) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Couldn't open image file: " << target.utf8Str());
        return {};
    }

    CameraGroup* group = CameraGroup::getDefault();
    bool drawn = true, written = true;
    {
        SingleThreadedDrawing singleThreaded(viewer);
        // A finished band is turned into the file's rows and written on a thread of its own
        // while the next band's tiles are drawn and read: the picture is ready sooner by all
        // but the last band's work, and the drawing thread copies nothing. One band is written
        // at a time, in order, and the file is touched by one thread at a time.
        const auto writeBand = [&file](const unsigned char* tiles, int count, int lastWidth, int tileHeight) {
            return file->writeBand(tiles, count, size_t(lastWidth), tileHeight);
        };
        // Made after what the writing thread uses, so that it is waited for before those go.
        std::future<bool> writing;
        int band = 0;
        const auto finishWrite = [&] {
            if (writing.valid())
                written = writing.get() && written;
        };
        do {
            tileRenderPlaceTile(tr);
            const int column = tileRenderGet(tr, kTileRenderCurrentColumn);
            const int tileWidth = tileRenderGet(tr, kTileRenderCurrentTileWidth);
            const int tileHeight = tileRenderGet(tr, kTileRenderCurrentTileHeight);
            const int count = tileRenderGet(tr, kTileRenderColumns);
            tileRenderTileBuffer(tr, GL_RGB, GL_UNSIGNED_BYTE, capture->bands[band].get() + size_t(column) * tileBytes);
            if (group)
                group->setTileProjection(tileRenderTileProjection(tr));
            capture->read = false;
            osg::ref_ptr<TileReadOperation> read = new TileReadOperation(capture.get());
            gc->add(read.get());
            if (!avOSDrawFrame() || !capture->read) {
                gc->remove(read.get());
                drawn = false;
                break;
            }
            if (column == count - 1) {
                finishWrite(); // the band before, whose tiles the next band is read over
                const unsigned char* tiles = capture->bands[band].get();
                const auto job = [&writeBand, tiles, count, tileWidth, tileHeight] {
                    return writeBand(tiles, count, tileWidth, tileHeight);
                };
                try {
                    writing = std::async(std::launch::async, job);
                } catch (const std::system_error&) { // no thread to be had: written here
                    written = job() && written;
                }
                band ^= 1;
            }
        } while (capture->more);
        finishWrite();
        if (group)
            group->setTileProjection(osg::Matrixd::identity());
    }
    written = file->close() && written;
    if (!drawn || !written) {
        keelson::platform::removeFile(target.utf8Str());
        KS_LOG(KS_GENERAL, KS_ALERT,
               "tiled screenshot: " << (drawn ? "could not write " : "the window drew no tile (closed?) for ")
                                    << target.utf8Str());
        return {};
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Snapshot saved to \"" << target.utf8Str() << "\".");
    mkDialog("Snapshot saved to \"" + target.utf8Str() + "\".");
    return target.utf8Str();
}

TiledScreenshotFile::TiledScreenshotFile(size_t width, size_t height, size_t tileWidth, size_t tileHeight,
                                         size_t tileBytes)
    : _width(width), _height(height), _tileWidth(tileWidth), _tileBytes(tileBytes),
      _rows(std::make_unique_for_overwrite<unsigned char[]>(width * tileHeight * 3))
{
}

bool TiledScreenshotFile::open(const std::string& path)
{
    _file.open(path, std::ios::binary | std::ios::trunc);
    if (!_file)
        return false;
    _file << "P6\n# ppm-file created by vanesim\n" << _width << " " << _height << "\n255\n";
    return bool(_file);
}

bool TiledScreenshotFile::writeBand(const unsigned char* tiles, int count, size_t lastWidth, int tileHeight)
{
    const size_t tileRow = _tileWidth * 3, imageRow = _width * 3;
    unsigned char* rows = _rows.get();
    for (int c = 0; c < count; ++c) {
        // Each tile was read packed at its own width; only the last may be narrower.
        const size_t tileWidthBytes = c == count - 1 ? lastWidth * 3 : tileRow;
        const unsigned char* tile = tiles + size_t(c) * _tileBytes;
        for (int y = 0; y < tileHeight; ++y)
            std::copy_n(tile + size_t(y) * tileWidthBytes, tileWidthBytes,
                        rows + size_t(tileHeight - 1 - y) * imageRow + size_t(c) * tileRow);
    }
    _file.write(reinterpret_cast<const char*>(rows), std::streamsize(size_t(tileHeight) * imageRow));
    return bool(_file);
}

bool TiledScreenshotFile::close()
{
    if (!_file.is_open())
        return false;
    _file.close();
    return bool(_file);
}

} // namespace aerovane
