#include "src/Viewer/pui_camera.hpp"

#include "src/Viewer/av_event_handler.hpp"
#include "src/Viewer/camera_group.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Scissor>
#include <osg/GL>
#include <osg/State>
#include <osgViewer/Viewer>

#define PU_USE_NONE
#include <plib/pu.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace aerovane {

namespace {

constexpr unsigned kGuiMask = 0x10;

double pixelRatio = 1.0;
std::function<bool()> clickPassThrough;
// PUI is started once, with a GL context current; until then no event is offered to it.
std::atomic<bool> puiStartedFlag{false};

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
        if (!puiStartedFlag)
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

/// Adds a box placed at (dx, dy) to the area.
void extendArea(const puBox* box, int dx, int dy, bool& any, int& x0, int& y0, int& x1, int& y1)
{
    if (box->max[0] < box->min[0] || box->max[1] < box->min[1])
        return;
    x0 = any ? std::min(x0, box->min[0] + dx) : box->min[0] + dx;
    y0 = any ? std::min(y0, box->min[1] + dy) : box->min[1] + dy;
    x1 = any ? std::max(x1, box->max[0] + dx) : box->max[0] + dx;
    y1 = any ? std::max(y1, box->max[1] + dy) : box->max[1] + dy;
    any = true;
}

/// Pop-ups open inside a group (a menu bar's menus, a combo box's list) reach past the
/// group's box: adds the visible ones below the group whose children start at (dx, dy).
void extendByPopups(puGroup* group, int dx, int dy, bool& any, int& x0, int& y0, int& x1, int& y1)
{
    for (puObject* child = group->getFirstChild(); child; child = child->getNextObject()) {
        if (!child->isVisible())
            continue;
        if (child->getType() & PUCLASS_POPUP)
            extendArea(child->getBBox(), dx, dy, any, x0, y0, x1, y1);
        if (child->getType() & PUCLASS_GROUP) {
            const puBox* box = child->getABox();
            extendByPopups(static_cast<puGroup*>(child), dx + box->min[0], dy + box->min[1], any, x0, y0, x1, y1);
        }
    }
}

/// The window area PUI's visible widgets cover, in PUI units (labels and borders included);
/// false when nothing is shown.
bool visibleWidgetArea(int& x0, int& y0, int& x1, int& y1)
{
    // Bevels and shadows reach a few units past a widget's box.
    constexpr int kMargin = 8;
    puInterface* base = puiStartedFlag ? puGetBaseLiveInterface() : nullptr;
    if (!base)
        return false;
    bool any = false;
    for (puObject* object = base->getFirstChild(); object; object = object->getNextObject()) {
        if (!object->isVisible())
            continue;
        extendArea(object->getBBox(), 0, 0, any, x0, y0, x1, y1);
        if (object->getType() & PUCLASS_GROUP) {
            const puBox* box = object->getABox();
            extendByPopups(static_cast<puGroup*>(object), box->min[0], box->min[1], any, x0, y0, x1, y1);
        }
    }
    x0 -= kMargin;
    y0 -= kMargin;
    x1 += kMargin;
    y1 += kMargin;
    return any;
}

/// Folds a value into a running hash.
void mix(std::size_t& hash, std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2); }

void mixText(std::size_t& hash, const char* text)
{
    mix(hash, text ? std::hash<std::string_view>{}(text) : std::size_t(0x5bd1e995));
}

void mixFont(std::size_t& hash, const puFont& font)
{
    // A font is a handle and two sizes; its bytes say which font draws and how large.
    unsigned char bytes[sizeof(puFont)];
    std::memcpy(bytes, &font, sizeof bytes);
    mix(hash, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)));
}

/// Folds what PUI's draw of a visible object and its visible children reads into `hash`;
/// false (and the walk ends) on an open pop-up (a menu or a list), which is drawn every frame.
bool mixShownObject(puObject* object, std::size_t& hash)
{
    const int type = object->getType();
    mix(hash, reinterpret_cast<std::uintptr_t>(object));
    mix(hash, std::size_t(unsigned(type)));
    for (const puBox* box : {object->getBBox(), object->getABox()})
        for (int v : {box->min[0], box->min[1], box->max[0], box->max[1]})
            mix(hash, std::size_t(unsigned(v)));
    for (int v : {object->isActive(), object->isHighlighted(), object->getStyle(), object->getBorderThickness(),
                  object->getLegendPlace(), object->getLabelPlace(), object->getIntegerValue()})
        mix(hash, std::size_t(unsigned(v)));
    mixText(hash, object->getLegend());
    mixText(hash, object->getLabel());
    mixText(hash, object->getStringValue());
    mixFont(hash, object->getLegendFont());
    mixFont(hash, object->getLabelFont());
    for (int which = 0; which < PUCOL_MAX; ++which) {
        float rgba[4] = {0, 0, 0, 0};
        object->getColour(which, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
        for (float c : rgba) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &c, sizeof bits);
            mix(hash, bits);
        }
    }
    if (type & PUCLASS_POPUP)
        return false;
    if (type & PUCLASS_GROUP)
        for (puObject* child = static_cast<puGroup*>(object)->getFirstChild(); child; child = child->getNextObject())
            if (child->isVisible() && !mixShownObject(child, hash))
                return false;
    return true;
}

/// The state of everything PUI shows, as a hash; false when the texture must be drawn every
/// frame because something shown may change with no sign in that state: a dialog (its live
/// texts and bound values follow properties), an open menu, or an interface stack this
/// walk does not cover.
bool shownState(std::size_t& hash)
{
    hash = 0;
    puInterface* base = puGetBaseLiveInterface();
    if (!base || base != puGetUltimateLiveInterface())
        return false;
    mix(hash, reinterpret_cast<std::uintptr_t>(puActiveWidget()));
    mix(hash, std::size_t(unsigned(puGetWindowWidth())));
    mix(hash, std::size_t(unsigned(puGetWindowHeight())));
    for (puObject* object = base->getFirstChild(); object; object = object->getNextObject()) {
        if (!object->isVisible())
            continue;
        if (!(object->getType() & PUCLASS_MENUBAR) || !mixShownObject(object, hash))
            return false;
    }
    return true;
}

/// Each update: the PUI pass and its composite cover only what PUI shows (nothing when no
/// widget is visible), so open dialogs cost their own area and closed ones nothing.
class PUIAreaCallback : public osg::NodeCallback
{
public:
    explicit PUIAreaCallback(PUICamera* camera) : _camera(camera) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        _camera->updateVisibleArea();
        traverse(node, nv);
    }

private:
    PUICamera* _camera;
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

osg::ref_ptr<osg::Drawable> createPUIDrawable() { return new PUIDrawable; }

double puiPixelRatio() { return pixelRatio; }

bool puiStarted() { return puiStartedFlag; }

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
    if (puiStartedFlag.exchange(true))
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
    drawableGeode->addDrawable(createPUIDrawable().get());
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
    // The texture holds PUI's colours as drawn: the quad is not lit (lit by the view's light,
    // as the GUI camera's state would have it, every dialog and menu came out a tenth darker).
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> quadGeode = new osg::Geode;
    quadGeode->setName("PUI fullscreen Geode");
    quadGeode->setNodeMask(kGuiMask);
    quadGeode->addDrawable(_quad.get());
    _scissor = new osg::Scissor;
    getOrCreateStateSet()->setAttributeAndModes(_scissor.get(), osg::StateAttribute::ON);
    // The area follows PUI in the update traversal; the GUI camera gets one when the viewer
    // updates its own subgraph.
    quadGeode->setUpdateCallback(new PUIAreaCallback(this));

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
    _windowWidth = width;
    _windowHeight = height;
    setViewport(0, 0, w, h);
    resizeAttachments(w, h);
    _texture->setTextureSize(w, h);
    _texture->dirtyTextureObject();
    setArea(0, 0, w, h);
    _changed = true;
}

void PUICamera::setArea(int x0, int y0, int x1, int y1)
{
    const osg::Viewport* viewport = getViewport();
    const int w = viewport ? int(viewport->width()) : 0, h = viewport ? int(viewport->height()) : 0;
    x0 = std::clamp(x0, 0, w);
    x1 = std::clamp(x1, 0, w);
    y0 = std::clamp(y0, 0, h);
    y1 = std::clamp(y1, 0, h);
    // The same area over the same window leaves the quad as it is: its arrays, sent again,
    // would be copied to the driver in every frame a still dialog or menu bar is shown.
    const std::array<int, 8> area = {x0, y0, x1, y1, w, h, _windowWidth, _windowHeight};
    if (area == _laidArea)
        return;
    _laidArea = area;
    if (_scissor)
        _scissor->setScissor(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
    // The quad over that area in window pixels, sampling the same texels.
    const float sx = w > 0 ? float(_windowWidth) / float(w) : 0, sy = h > 0 ? float(_windowHeight) / float(h) : 0;
    auto* vertices = static_cast<osg::Vec3Array*>(_quad->getVertexArray());
    (*vertices)[0].set(float(x0) * sx, float(y1) * sy, 1);
    (*vertices)[1].set(float(x0) * sx, float(y0) * sy, 1);
    (*vertices)[2].set(float(x1) * sx, float(y0) * sy, 1);
    (*vertices)[3].set(float(x1) * sx, float(y1) * sy, 1);
    vertices->dirty();
    auto* texCoords = static_cast<osg::Vec2Array*>(_quad->getTexCoordArray(0));
    const float tw = w > 0 ? 1.0f / float(w) : 0, th = h > 0 ? 1.0f / float(h) : 0;
    (*texCoords)[0].set(float(x0) * tw, float(y1) * th);
    (*texCoords)[1].set(float(x0) * tw, float(y0) * th);
    (*texCoords)[2].set(float(x1) * tw, float(y0) * th);
    (*texCoords)[3].set(float(x1) * tw, float(y1) * th);
    texCoords->dirty();
    _quad->dirtyBound();
}

void PUICamera::updateVisibleArea()
{
    // Until PUI has started (at its first draw) the pass runs whole.
    if (!puiStartedFlag)
        return;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const bool shown = visibleWidgetArea(x0, y0, x1, y1);
    // The quad's geode keeps its mask: it holds this callback. With nothing shown neither the
    // pass nor the quad is drawn (an empty quad still cost its state, texture and draw call
    // in every frame), and what is shown next is drawn afresh.
    if (!shown) {
        setNodeMask(0u);
        _quad->setNodeMask(0u);
        _changed = true;
        return;
    }
    _quad->setNodeMask(~0u);
    std::size_t state = 0;
    const bool still = shownState(state);
    mix(state, std::size_t(unsigned(x0)));
    mix(state, std::size_t(unsigned(y0)));
    mix(state, std::size_t(unsigned(x1)));
    mix(state, std::size_t(unsigned(y1)));
    // Left out, the pass keeps the texture as drawn last, which the quad lays over the
    // same area.
    const bool redraw = _changed || !still || state != _drawnState;
    _changed = false;
    _drawnState = state;
    if (redraw)
        ++_redraws;
    setNodeMask(redraw ? kGuiMask : 0u);
    setArea(x0, y0, x1, y1);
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
    if (!puiStartedFlag)
        return false;
    switch (event.getEventType()) {
    case GEA::PUSH:
    case GEA::RELEASE:
    case GEA::DRAG:
    case GEA::MOVE:
    case GEA::KEYDOWN:
    case GEA::KEYUP:
    case GEA::SCROLL:
        // Whatever PUI does with it (a highlight, a menu opened, a key typed), the texture
        // is drawn again.
        _camera->invalidate();
        break;
    default: break;
    }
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
