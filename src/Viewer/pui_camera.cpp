#include "src/Viewer/pui_camera.hpp"

#include "src/Viewer/av_event_handler.hpp"
#include "src/Viewer/camera_group.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/GL>
#include <osg/State>
#include <osgViewer/Viewer>

#define PU_USE_NONE
#include <plib/pu.h>

#include <algorithm>
#include <atomic>

namespace aerovane {

namespace {

constexpr unsigned kGuiMask = 0x10;

double pixelRatio = 1.0;
std::function<bool()> clickPassThrough;
// PUI is started once, with a GL context current; until then no event is offered to it.
std::atomic<bool> puiStarted{false};

int puiWindow() { return 1; }
void puiSetWindow(int) {}
void puiWindowSize(int* width, int* height)
{
    osg::Camera* gui = getGUICamera(CameraGroup::getDefault());
    if (!gui || !gui->getViewport()) {
        *width = *height = 0;
        return;
    }
    *width = int(gui->getViewport()->width() / pixelRatio);
    *height = int(gui->getViewport()->height() / pixelRatio);
}
void puiSetWindowSize(int, int) {}

/// Runs PUI's display with the GL state it expects, and leaves the scene graph's state as it
/// found it.
class PUIDrawable : public osg::Drawable
{
public:
    PUIDrawable()
    {
        setUseDisplayList(false);
        setDataVariance(osg::Object::DYNAMIC);
    }
    PUIDrawable(const PUIDrawable& other, const osg::CopyOp& op) : osg::Drawable(other, op) {}
    META_Object(aerovane, PUIDrawable)

    void drawImplementation(osg::RenderInfo& renderInfo) const override
    {
        // Started here when nothing started it earlier: the draw has the context current.
        if (!puiStarted)
            PUICamera::initPUI();
        osg::State& state = *renderInfo.getState();
        state.setActiveTextureUnit(0);
        state.setClientActiveTextureUnit(0);
        state.disableAllVertexArrays();
        state.applyMode(GL_FOG, false);
        state.applyMode(GL_DEPTH_TEST, false);
        state.applyMode(GL_LIGHTING, false);

        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(~0u);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        puDisplay();
        glPopClientAttrib();
        glPopAttrib();
    }
};

int puiButton(int osgButton)
{
    switch (osgButton) {
    case osgGA::GUIEventAdapter::LEFT_MOUSE_BUTTON: return PU_LEFT_BUTTON;
    case osgGA::GUIEventAdapter::MIDDLE_MOUSE_BUTTON: return PU_MIDDLE_BUTTON;
    case osgGA::GUIEventAdapter::RIGHT_MOUSE_BUTTON: return PU_RIGHT_BUTTON;
    default: return PU_LEFT_BUTTON;
    }
}

} // namespace

double puiPixelRatio() { return pixelRatio; }

void setPuiClickPassThrough(std::function<bool()> passesClicks) { clickPassThrough = std::move(passesClicks); }

PUICamera::PUICamera() = default;

PUICamera::~PUICamera()
{
    KS_LOG(KS_OPENGL, KS_INFO, "Deleting PUI camera");
    osg::ref_ptr<osgViewer::View> viewer;
    if (_eventHandler && _viewer.lock(viewer)) {
        auto& handlers = viewer->getEventHandlers();
        handlers.erase(std::remove(handlers.begin(), handlers.end(), _eventHandler), handlers.end());
    }
}

void PUICamera::initPUI()
{
    if (puiStarted.exchange(true))
        return;
    puSetWindowFuncs(puiWindow, puiSetWindow, puiWindowSize, puiSetWindowSize);
    puRealInit();
}

void PUICamera::init(osg::Group* guiCamera, osgViewer::View* viewer)
{
    setName("PUI FBO camera");
    _texture = new osg::Texture2D;
    _texture->setInternalFormat(GL_RGBA);
    _texture->setResizeNonPowerOfTwoHint(false);
    _texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    _texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);

    setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    setViewMatrix(osg::Matrix::identity());
    setClearMask(GL_COLOR_BUFFER_BIT);
    setClearColor(osg::Vec4(0, 0, 0, 0));
    setAllowEventFocus(false);
    setCullingActive(false);
    setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
    setRenderOrder(osg::Camera::PRE_RENDER, 0);
    attach(osg::Camera::COLOR_BUFFER, _texture.get(), 0, 0, false, 0, 0);
    setNodeMask(kGuiMask);

    osg::ref_ptr<osg::Geode> drawableGeode = new osg::Geode;
    drawableGeode->setName("PUIDrawableGeode");
    drawableGeode->addDrawable(new PUIDrawable);
    addChild(drawableGeode.get());

    _quad = osg::createTexturedQuadGeometry(osg::Vec3(), osg::Vec3(200, 0, 0), osg::Vec3(0, 200, 0));
    _quad->setName("PUI fullscreen quad");
    _quad->setSupportsDisplayList(false);
    osg::StateSet* state = _quad->getOrCreateStateSet();
    state->setRenderBinDetails(1001, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    state->setTextureAttributeAndModes(0, _texture.get(), osg::StateAttribute::ON);
    state->setAttribute(new osg::BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> quadGeode = new osg::Geode;
    quadGeode->setName("PUI fullscreen Geode");
    quadGeode->setNodeMask(kGuiMask);
    quadGeode->addDrawable(_quad.get());

    guiCamera->addChild(this);
    guiCamera->addChild(quadGeode.get());

    if (osg::Camera* gui = getGUICamera(CameraGroup::getDefault()); gui && gui->getViewport())
        resize(int(gui->getViewport()->width()), int(gui->getViewport()->height()));

    _eventHandler = new PUIEventHandler(this);
    _viewer = viewer;
    if (viewer) {
        auto& handlers = viewer->getEventHandlers();
        handlers.insert(handlers.begin(), _eventHandler);
    }
}

void PUICamera::resize(int width, int height)
{
    pixelRatio = avGetDouble("/sim/rendering/gui-pixel-ratio", 1.0);
    if (!(pixelRatio > 0))
        pixelRatio = 1.0;
    const int w = int(width / pixelRatio), h = int(height / pixelRatio);
    setViewport(0, 0, w, h);
    resizeAttachments(w, h);
    _texture->setTextureSize(w, h);
    _texture->dirtyTextureObject();

    auto* vertices = static_cast<osg::Vec3Array*>(_quad->getVertexArray());
    (*vertices)[0].set(0, float(height), 1);
    (*vertices)[1].set(0, 0, 1);
    (*vertices)[2].set(float(width), 0, 1);
    (*vertices)[3].set(float(width), float(height), 1);
    vertices->dirty();
    _quad->dirtyBound();
}

bool PUIEventHandler::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&)
{
    using GEA = osgGA::GUIEventAdapter;
    if (event.getHandled())
        return false;
    if (event.getEventType() == GEA::RESIZE) {
        _camera->resize(event.getWindowWidth(), event.getWindowHeight());
        return false;
    }
    if (!puiStarted)
        return false;
    int y = event.getMouseYOrientation() == GEA::Y_INCREASING_UPWARDS ? int(event.getWindowHeight() - event.getY())
                                                                      : int(event.getY());
    const double ratio = puiPixelRatio();
    const int x = int(int(event.getX()) / ratio);
    y = int(y / ratio);

    switch (event.getEventType()) {
    case GEA::PUSH:
    case GEA::RELEASE: {
        if (clickPassThrough && !clickPassThrough())
            return false;
        const bool down = event.getEventType() == GEA::PUSH;
        const bool taken = puMouse(puiButton(event.getButton()), down ? PU_DOWN : PU_UP, x, y) != 0;
        if (down && taken)
            _dragging = true;
        else if (!down && event.getButtonMask() == 0)
            _dragging = false;
        return taken;
    }
    case GEA::DRAG:
        return _dragging && puMouse(x, y) != 0;
    case GEA::MOVE:
        return puMouse(x, y) != 0;
    case GEA::KEYDOWN:
    case GEA::KEYUP:
        return puKeyboard(AVEventHandler::translateKey(event), event.getEventType() == GEA::KEYUP ? PU_UP : PU_DOWN) !=
               0;
    case GEA::SCROLL: {
        int button = 4;
        if (event.getScrollingMotion() == GEA::SCROLL_2D) {
            if (event.getScrollingDeltaY() == 0)
                return false;
            button = event.getScrollingDeltaY() > 0 ? 3 : 4;
        } else if (event.getScrollingMotion() == GEA::SCROLL_UP) {
            button = 3;
        }
        const bool pressed = puMouse(button, PU_DOWN, x, y) != 0;
        const bool released = puMouse(button, PU_UP, x, y) != 0;
        return pressed || released;
    }
    default: return false;
    }
}

} // namespace aerovane
