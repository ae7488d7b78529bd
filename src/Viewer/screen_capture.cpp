#include "src/Viewer/screen_capture.hpp"

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/tile_render.hpp"

#include <osg/GraphicsThread>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

namespace aerovane {

namespace {

class ScreenCaptureOperation : public osg::GraphicsOperation
{
public:
    explicit ScreenCaptureOperation(std::string path) : osg::GraphicsOperation("screen capture", false), _path(path) {}

    void operator()(osg::GraphicsContext* gc) override
    {
        const osg::GraphicsContext::Traits* traits = gc->getTraits();
        const bool written = traits && ksDumpScreen(_path, traits->width, traits->height);
        KS_LOG(KS_GENERAL, written ? KS_INFO : KS_ALERT,
               (written ? "screen captured to " : "could not write the screen capture ") << _path);
    }

private:
    std::string _path;
};

struct TileRenderDeleter {
    void operator()(TileRenderContext* tr) const { tileRenderDelete(tr); }
};

/// What the tiled screenshot shares with the reads on the graphics thread; held by both, so
/// a read left queued when the window went away still has what it writes into.
struct TiledCapture : osg::Referenced {
    std::unique_ptr<TileRenderContext, TileRenderDeleter> tr;
    std::vector<unsigned char> tile;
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
    osgViewer::ViewerBase::Contexts contexts;
    if (viewer)
        viewer->getContexts(contexts, true);
    if (contexts.empty() || !theGlobalState) {
        KS_LOG(KS_GENERAL, KS_ALERT, "screen capture: no window to capture");
        return {};
    }
    const KSPath folder = theGlobalState->getHomeDir() / "Export";
    const KSPath target = avValidatePath(folder / nextCaptureName(folder), true);
    if (target.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "screen capture: writing to " << folder << " is not allowed");
        return {};
    }
    contexts.front()->add(new ScreenCaptureOperation(target.utf8Str()));
    return target.utf8Str();
}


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
    std::vector<unsigned char> rows;
    try {
        capture->tile.resize(size_t(width) * size_t(height) * 3);
    } catch (const std::bad_alloc&) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Malloc of tile buffer failed!");
        return {};
    }
    try {
        rows.resize(imageWidth * size_t(height) * 3);
    } catch (const std::bad_alloc&) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Malloc of tile row buffer failed!");
        return {};
    }
    capture->tr.reset(tileRenderCreate());
    TileRenderContext* tr = capture->tr.get();
    if (!tr) {
        KS_LOG(KS_GENERAL, KS_ALERT, "tiled screenshot: out of memory");
        return {};
    }
    tileRenderTileSize(tr, width, height, 0);
    tileRenderTileBuffer(tr, GL_RGB, GL_UNSIGNED_BYTE, capture->tile.data());
    tileRenderImageSize(tr, int(imageWidth), int(imageHeight));
    tileRenderRowOrder(tr, kTileRenderTopToBottom);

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
    std::ofstream file(target.local8BitStr(), std::ios::binary | std::ios::trunc);
    if (!file) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Couldn't open image file: " << target.utf8Str());
        return {};
    }
    file << "P6\n# ppm-file created by vanesim\n" << imageWidth << " " << imageHeight << "\n255\n";

    CameraGroup* group = CameraGroup::getDefault();
    bool drawn = true;
    {
        SingleThreadedDrawing singleThreaded(viewer);
        const size_t tileRow = size_t(width) * 3, imageRow = imageWidth * 3;
        do {
            tileRenderPlaceTile(tr);
            const int column = tileRenderGet(tr, kTileRenderCurrentColumn);
            const int tileWidth = tileRenderGet(tr, kTileRenderCurrentTileWidth);
            const int tileHeight = tileRenderGet(tr, kTileRenderCurrentTileHeight);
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
            for (int y = 0; y < tileHeight; ++y)
                std::copy_n(capture->tile.data() + size_t(y) * tileRow, size_t(tileWidth) * 3,
                            rows.data() + size_t(y) * imageRow + size_t(column) * tileRow);
            // A row of tiles is done: its rows go out top first (the tiles are read bottom first).
            if (column == tileRenderGet(tr, kTileRenderColumns) - 1)
                for (int y = tileHeight - 1; y >= 0; --y)
                    file.write(reinterpret_cast<const char*>(rows.data() + size_t(y) * imageRow),
                               std::streamsize(imageRow));
        } while (capture->more);
        if (group)
            group->setTileProjection(osg::Matrixd::identity());
    }
    file.close();
    if (!drawn || !file) {
        keelson::platform::removeFile(target.utf8Str());
        KS_LOG(KS_GENERAL, KS_ALERT,
               "tiled screenshot: " << (drawn ? "could not write " : "the window drew no tile (closed?) for ")
                                    << target.utf8Str());
        return {};
    }
    KS_LOG(KS_GENERAL, KS_POPUP, "Snapshot saved to \"" << target.utf8Str() << "\".");
    return target.utf8Str();
}

} // namespace aerovane
