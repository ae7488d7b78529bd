/*
 * Renders one frame at a time into a pbuffer and, on request, copies its pixels into an image.
 * create() builds a single-threaded viewer whose scene is one drawable; frame() lends that
 * drawable a draw function, runs the viewer once and picks up the image left by the final draw
 * callback. drawPanel() is a frame() whose function places the panel before drawing it. Function
 * and image pass through members of the Impl, so one frame must end before the next begins.
 */
#include "src/Cockpit/panel/panel_offscreen.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/Main/av_props.hpp"
#include "keelson/scene/util/pbuffer_context.hpp"

#include <osg/Drawable>
#include <osg/GL>
#include <osg/Geode>
#include <osg/RenderInfo>
#include <osgViewer/Viewer>

namespace {

/// Calls the frame's drawing function inside the scene's draw traversal.
class CallbackDrawable : public osg::Drawable
{
public:
    CallbackDrawable()
    {
        // A display list would record the first frame's function and replay it in later frames.
        setUseDisplayList(false);
        setUseVertexBufferObjects(false);
        setDataVariance(osg::Object::DYNAMIC);
        setCullingActive(false);
    }
    CallbackDrawable(const CallbackDrawable& other, const osg::CopyOp& op) : osg::Drawable(other, op) {}
    META_Object(vanesim, CallbackDrawable);

    void drawImplementation(osg::RenderInfo& info) const override
    {
        osg::State& state = *info.getState();
        // Done in the first draw, where the context is sure to be current, and before the function
        // can draw text. The flag belongs to the drawable, so each offscreen object loads the
        // fonts once for its own context.
        if (!fontsLoaded) {
            // The texture fonts make their textures in the current context.
            AVFontCache::instance()->loadFonts();
            fontsLoaded = true;
        }
        if (draw)
            draw(state);
    }
    osg::BoundingBox computeBoundingBox() const override
    {
        return osg::BoundingBox(-1e6f, -1e6f, -1, 1e6f, 1e6f, 1);
    }

    AVPanelOffscreen::DrawFunction draw;
    mutable bool fontsLoaded = false;
};

struct ReadPixels : osg::Camera::DrawCallback {
    ReadPixels(int w, int h) : width(w), height(h) {}
    void operator()(osg::RenderInfo&) const override
    {
        if (!enabled)
            return;
        // A new image for each read, so one returned earlier keeps its pixels when the next frame
        // is drawn.
        osg::ref_ptr<osg::Image> read = new osg::Image;
        read->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, read->data());
        image = read;
    }
    int width, height;
    bool enabled = true;
    mutable osg::ref_ptr<osg::Image> image;
};

} // namespace

struct AVPanelOffscreen::Impl {
    int width = 0, height = 0;
    osgViewer::Viewer viewer;
    osg::ref_ptr<CallbackDrawable> drawable = new CallbackDrawable;
    osg::ref_ptr<ReadPixels> reader;

    // Detaches the scene while the drawable and the reader still exist, since members are
    // destroyed after this body.
    ~Impl() { viewer.setSceneData(nullptr); }
};

std::unique_ptr<AVPanelOffscreen> AVPanelOffscreen::create(int width, int height)
{
    // Sides from 1 to 8192 pass; 0 or 8193 gives null before a context is asked for.
    if (width < 1 || height < 1 || width > 8192 || height > 8192)
        return nullptr;
    osg::ref_ptr<osg::GraphicsContext> gc = ksCreatePbufferContext(width, height, 24);
    if (!gc)
        return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->width = width;
    impl->height = height;
    osgViewer::Viewer& viewer = impl->viewer;
    viewer.setUseConfigureAffinity(false);  // the caller's thread keeps the processors it had
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = viewer.getCamera();
    camera->setGraphicsContext(gc.get());
    camera->setViewport(0, 0, width, height);
    camera->setProjectionMatrixAsOrtho(0, width, 0, height, -1, 1);
    camera->setViewMatrix(osg::Matrix::identity());
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setCullingMode(osg::CullSettings::NO_CULLING);
    camera->setDrawBuffer(GL_FRONT);
    camera->setReadBuffer(GL_FRONT);
    viewer.setCameraManipulator(nullptr);
    // A flat picture: what is drawn later lies on top.
    camera->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(impl->drawable.get());
    geode->setCullingActive(false);
    osg::StateSet* ss = geode->getOrCreateStateSet();
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    viewer.setSceneData(geode.get());
    impl->reader = new ReadPixels(width, height);
    camera->setFinalDrawCallback(impl->reader.get());
    viewer.realize();
    if (!viewer.isRealized())
        return nullptr;
    return std::unique_ptr<AVPanelOffscreen>(new AVPanelOffscreen(std::move(impl)));
}

AVPanelOffscreen::AVPanelOffscreen(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

AVPanelOffscreen::~AVPanelOffscreen() = default;

int AVPanelOffscreen::width() const { return _impl->width; }
int AVPanelOffscreen::height() const { return _impl->height; }

osg::ref_ptr<osg::Image> AVPanelOffscreen::frame(const DrawFunction& draw, bool readBack, const osg::Vec4& clear)
{
    _impl->viewer.getCamera()->setClearColor(clear);
    _impl->drawable->draw = draw;
    _impl->reader->enabled = readBack;
    // Reset first, so that a frame without read-back returns null and not the previous picture.
    _impl->reader->image = nullptr;
    _impl->viewer.frame();
    // The function may refer to the caller's locals, as the one in drawPanel() does, so it is not
    // kept past the frame.
    _impl->drawable->draw = nullptr;
    return _impl->reader->image;
}

osg::ref_ptr<osg::Image> AVPanelOffscreen::drawPanel(AVPanel& panel, bool readBack)
{
    // Set before the scale and offsets are asked for, so that a panel that works them out from the
    // window size gets this one.
    avSetInt("/sim/startup/xsize", _impl->width);
    avSetInt("/sim/startup/ysize", _impl->height);
    const double scale = panel.getAspectScale();
    // OSG transforms row vectors, so the left matrix acts first: a point is scaled, then moved by
    // unscaled pixels. With scale 0.5 and x offset 10, x = 100 lands at 60.
    const osg::Matrixd placement =
        osg::Matrixd::scale(scale, scale, 1) * osg::Matrixd::translate(panel.getXOffset(), panel.getYOffset(), 0);
    return frame(
        [&](osg::State& state) {
            osg::ref_ptr<osg::RefMatrixd> modelView = new osg::RefMatrixd(placement * state.getModelViewMatrix());
            state.applyModelViewMatrix(modelView.get());
            panel.draw(state);
        },
        readBack);
}
