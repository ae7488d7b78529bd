#include "src/Viewer/screen_capture.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/tile_render.hpp"

#include <osg/GraphicsThread>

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

} // namespace aerovane
