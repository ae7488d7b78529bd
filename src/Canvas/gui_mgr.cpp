/*
 * Puts canvas windows on the screen and routes the viewer's mouse and keyboard events to them.
 * GUIMgr::init builds the desktop, places an event handler in front of the viewer's others and
 * registers the "window" placement factory; shutdown undoes this. A mouse event passes through
 * fixed stages in handleMouse: a running resize, a running drag, the choice of a target, its
 * border, then delivery. What these stages remember of windows between events is held in weak
 * pointers, so a window destroyed midway drops out of the resize, drag, grab or focus by itself.
 */
#include "src/Canvas/gui_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/debug/logstream.hpp"

#include <osg/BlendFunc>
#include <osgViewer/Viewer>

#include <algorithm>
#include <cmath>

using keelson::canvas::Event;
using keelson::canvas::EventPtr;
using keelson::canvas::KeyboardEvent;
using keelson::canvas::MouseEvent;
using keelson::canvas::MouseEventPtr;
using keelson::canvas::Window;
using GEA = osgGA::GUIEventAdapter;

namespace {

// The cursor over a border, by resize mode (0: none, the event passes on).
constexpr int kResizeCursors[] = {0, 7, 8, 0, 5, 9, 10, 0, 6, 11, 12};

constexpr float kResizeMargin = 12;  // a resizable window catches the pointer this far outside
constexpr float kBorderBand = 2;     // the border reaches this far into the window
constexpr float kCornerZone = 20;    // corners reach this far along each edge

// Null as soon as one link of the chain is missing; init and shutdown then leave the handler list
// alone.
osgViewer::Viewer* viewer()
{
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    AVViewer* holder = renderer ? renderer->getViewer() : nullptr;
    return holder ? holder->getViewer() : nullptr;
}

} // namespace

// --- event handler ---------------------------------------------------------------------------

bool GUIEventHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&, osg::Object*,
                             osg::NodeVisitor*)
{
    if (ea.getHandled())
        return false;
    // The lock keeps the desktop alive until the event is dealt with, even if a listener shuts the
    // GUI down meanwhile.
    DesktopPtr desktop = _desktop.lock();
    return desktop && desktop->handleEvent(ea);
}

// --- desktop ---------------------------------------------------------------------------------

DesktopGroup::DesktopGroup()
    : keelson::canvas::Group(keelson::canvas::CanvasWeakPtr(), avGetNode("/sim/gui/canvas", true))
{
    // The node is not created here. Without it there is no listener, and _handle_events keeps its
    // initial true.
    if (KSPropertyNode* mode = avGetNode("/devices/status/mice/mouse[0]/mode", false))
        _cb_mouse_mode = std::make_unique<KSPropertyChangeCallback<DesktopGroup>>(this, &DesktopGroup::handleMouseMode, mode);
    _width = _node->getNode("size", 0, true);
    _height = _node->getNode("size", 1, true);

    // Held by a counted reference until the camera or _detached takes the node as a child.
    osg::ref_ptr<osg::MatrixTransform> node = releaseSceneNode();
    osg::Camera* camera = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
    if (!camera) {
        KS_LOG(KS_GUI, KS_WARN, "DesktopGroup: failed to get GUI camera.");
        // Kept off the scene, so that windows still take input (headless, tests).
        _detached = new osg::Group;
        _detached->addChild(node.get());
        return;
    }
    camera->addChild(node.get());
    osg::StateSet* state = node->getOrCreateStateSet();
    // Bins are drawn in ascending order, so 1000 puts the desktop after the lower-numbered bins of
    // the same camera.
    state->setRenderBinDetails(1000, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    // The matrix set in handleResize mirrors y, which reverses the winding of faces; with culling
    // on, the windows could vanish.
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);
    // Without a depth test the draw order decides what covers what: a later child lies over an
    // earlier one. getWindowAt relies on the same order.
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    // The property tree may already hold a size. With -1 in both, the first handleResize sees a
    // change and sets the matrix instead of returning early.
    _height->setIntValue(-1);
    _width->setIntValue(-1);
}

DesktopGroup::~DesktopGroup() = default;

keelson::canvas::ChildFactory DesktopGroup::getChildFactory(const std::string& type) const
{
    if (type == Window::TYPE_NAME)
        return &Window::create;
    return keelson::canvas::Group::getChildFactory(type);
}

int DesktopGroup::width() const { return _width->getIntValue(); }
int DesktopGroup::height() const { return _height->getIntValue(); }

void DesktopGroup::handleResize(int, int, int width, int height)
{
    if (width == this->width() && height == this->height())
        return;
    _width->setIntValue(width);
    _height->setIntValue(height);
    // Maps y to height - y: at a height of 600, desktop y 0 lands at 600, the top edge in OpenGL's
    // upward y, and 600 lands at 0.
    if (osg::MatrixTransform* node = getSceneNode())
        node->setMatrix(osg::Matrix(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, height, 0, 1));
}

// The value of the node is the index of a "mode" child of the mouse's configuration. If the mouse,
// that child or its "pass-through" entry is missing, the desktop stops taking input.
void DesktopGroup::handleMouseMode(KSPropertyNode* node)
{
    KSPropertyNode* mode = avGetNode("/input/mice/mouse[0]", false);
    mode = mode ? mode->getChild("mode", node->getIntValue(), false) : nullptr;
    _handle_events = mode && mode->getBoolValue("pass-through", false);
}

// The grab is tested for validity whenever it is asked for, so callers use this method and not the
// weak pointer. A destroyed window counts as no holder as well.
WindowPtr DesktopGroup::pointerGrabHolder()
{
    // A hidden window gives the grab up: it cannot keep the pointer from everyone else.
    WindowPtr holder = _pointer_grab_window.lock();
    if (holder && !holder->isVisible()) {
        _pointer_grab_window.reset();
        holder = {};
    }
    return holder;
}

bool DesktopGroup::grabPointer(const WindowPtr& window)
{
    // The window being resized may still take the grab itself.
    WindowPtr resizing = _resize_window.lock();
    if (resizing && resizing != window)
        return false;
    // Refused for the present holder too, so grabs do not nest and one ungrabPointer is enough to
    // end one.
    if (pointerGrabHolder())
        return false;
    _pointer_grab_window = window;
    return true;
}

void DesktopGroup::ungrabPointer(const WindowPtr& window)
{
    // A holder that has been hidden loses the grab in this call, so its own ungrab then ends in
    // the "no active grab" warning.
    WindowPtr holder = pointerGrabHolder();
    if (!holder) {
        KS_LOG(KS_GUI, KS_WARN, "ungrabPointer: no active grab.");
        return;
    }
    if (holder != window) {
        KS_LOG(KS_GUI, KS_WARN, "ungrabPointer: window is not owner of the grab.");
        return;
    }
    _pointer_grab_window.reset();
}

osg::Vec2f DesktopGroup::getMousePosition(const osgGA::GUIEventAdapter& ea) const
{
    // The normalised y grows upwards whichever way the event's own y runs (the adapter
    // turns it round): the desktop's y is always the height minus it.
    const double w = width(), h = height();
    // Normalised coordinates run from -1 to 1 and are rounded to whole pixels. At 800 by 600, x 0
    // gives 400; y 1, the top edge, gives 600 here and 0 after the subtraction below.
    const float x = std::floor(static_cast<float>((ea.getXnormalized() + 1.0) * 0.5 * w) + 0.5f);
    const float y = std::floor(static_cast<float>((ea.getYnormalized() + 1.0) * 0.5 * h) + 0.5f);
    return {x, static_cast<float>(h) - y};
}

WindowPtr DesktopGroup::getWindowAt(const osg::Vec2f& pos) const
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return {};
    // Runs from the last child to the first, so the window drawn on top is found before those it
    // covers. The decrement inside the condition lets the unsigned index stop cleanly at 0.
    for (unsigned i = node->getNumChildren(); i-- > 0;) {
        // The element behind a scene node is reached through its user data; children without it,
        // or which are not windows, are passed over.
        auto* data = dynamic_cast<Element::OSGUserData*>(node->getChild(i)->getUserData());
        auto* window = data ? dynamic_cast<Window*>(data->element.get()) : nullptr;
        if (!window || !window->isCapturingEvents() || !window->isVisible())
            continue;
        // A resizable window whose left edge is at 100 is hit from x = 88, others from 100. The
        // bounds themselves count as hits.
        const float m = window->isResizable() ? kResizeMargin : 0;
        const auto region = window->getScreenRegion();
        if (region.left - m <= pos.x() && pos.x() <= region.right + m && region.top - m <= pos.y()
            && pos.y() <= region.bottom + m)
            return WindowPtr(window);
    }
    return {};
}

bool DesktopGroup::canHandleInput() const
{
    const osg::MatrixTransform* node = getSceneNode();
    return _handle_events && node && node->getNumChildren() > 0;
}

bool DesktopGroup::handleEvent(const osgGA::GUIEventAdapter& ea)
{
    switch (ea.getEventType()) {
    case GEA::PUSH:
    case GEA::RELEASE:
    case GEA::DRAG:
    case GEA::MOVE:
    case GEA::SCROLL:
        return handleMouse(ea);
    case GEA::KEYDOWN:
    case GEA::KEYUP:
        return handleKeyboard(ea);
    // Handled without asking canHandleInput, so the size stays right while there are no windows or
    // input is off; false lets the other handlers see the resize.
    case GEA::RESIZE:
        handleResize(ea.getWindowX(), ea.getWindowY(), ea.getWindowWidth(), ea.getWindowHeight());
        return false;
    default:
        return false;  // double clicks and the rest pass on
    }
}

// The order of the stages matters: a running resize or drag must get its events before a new
// target is looked for, or a fast pointer that leaves the window would end up steering another
// one.
bool DesktopGroup::handleMouse(const osgGA::GUIEventAdapter& ea)
{
    if (!canHandleInput())
        return false;
    const osg::Vec2f pos = getMousePosition(ea);
    // Tested before the position is stored, since a NaN kept in _last_mouse_pos would spoil the
    // next delta too.
    if (!std::isfinite(pos.x()) || !std::isfinite(pos.y()))
        return false;
    const osg::Vec2f delta = pos - _last_mouse_pos;
    _last_mouse_pos = pos;

    // While a resize runs, events other than the release are used up here, so _resize and
    // _resize_start keep the values of the push. The release ends the resize and then goes on
    // through the later stages.
    if (WindowPtr resizing = _resize_window.lock()) {
        switch (ea.getEventType()) {
        case GEA::RELEASE:
            resizing->handleResize(Window::RESIZE_NONE);
            _resize_window.reset();
            break;
        case GEA::DRAG:
            // The offset is the total since the push, not the step since the last event: from
            // (300, 200) to (310, 205) it is (10, 5), however many events lie between.
            resizing->handleResize(_resize, pos - _resize_start);
            return true;
        default:
            return true;
        }
    }

    MouseEventPtr event(new MouseEvent(ea));
    event->screen_pos = pos;
    event->delta = delta;

    // _drag_finished is cleared by a push and set by endDrag. After Escape has ended a drag,
    // further DRAG events of the held button therefore go on as plain moves until the next push.
    if (!_drag_finished && ea.getEventType() == GEA::DRAG)
        return handleDrag(event);

    if (WindowPtr dragging = _drag_window.lock()) {
        // A release first sends DRAG_END and then continues, so the window under the pointer still
        // gets its MOUSE_UP.
        if (ea.getEventType() != GEA::RELEASE)
            return true;
        endDrag(dragging, event);
    }

    // The grab comes before the position: its holder is the target even when the pointer is over
    // another window.
    WindowPtr target = pointerGrabHolder();
    if (!target)
        target = getWindowAt(pos);

    if (target && target->isResizable()) {
        const auto r = target->getScreenRegion();
        // With a left edge at 100, x = 101 still belongs to the border and x = 102 is inside.
        // Points in the outer margin that getWindowAt accepts are not inside either.
        const bool inside = r.left + kBorderBand <= pos.x() && pos.x() <= r.right - kBorderBand
                            && r.top + kBorderBand <= pos.y() && pos.y() <= r.bottom - kBorderBand;
        if (!inside) {
            // Saved once on entering the border; a second save would store the resize cursor in
            // place of the one to restore.
            if (!_last_cursor)
                _last_cursor = avGetMouseCursor();
            uint8_t mode = 0;
            // Both axes are tested, so corners combine two flags. For a region from (100, 50) to
            // (500, 350), the point (95, 200) gives left, and (95, 60) gives left and top, since
            // 60 is within 50 + 20. In a window narrower than 40 the left side wins over the
            // right.
            if (pos.x() <= r.left + kCornerZone)
                mode = Window::RESIZE_LEFT;
            else if (pos.x() >= r.right - kCornerZone)
                mode = Window::RESIZE_RIGHT;
            if (pos.y() <= r.top + kCornerZone)
                mode |= Window::RESIZE_TOP;
            else if (pos.y() >= r.bottom - kCornerZone)
                mode |= Window::RESIZE_BOTTOM;
            _resize = mode;
            // The combined flags index the table; a value beyond its end or an entry of 0 means no
            // cursor, and the event passes on.
            const int cursor = mode < std::size(kResizeCursors) ? kResizeCursors[mode] : 0;
            if (!cursor)
                return false;
            avSetMouseCursor(cursor);
            // Hovering changes the cursor alone; it takes a push to start. RESIZE_INIT marks this
            // first call, the drags that follow pass _resize without it, and the release passes
            // RESIZE_NONE.
            if (ea.getEventType() == GEA::PUSH) {
                _resize_window = target;
                _resize_start = pos;
                target->raise();
                target->handleResize(static_cast<uint8_t>(_resize | Window::RESIZE_INIT));
            }
            return true;
        }
    }

    // The first event off the border puts the saved cursor back and ends here. 0 stands for
    // nothing saved.
    if (_last_cursor) {
        avSetMouseCursor(_last_cursor);
        _last_cursor = 0;
        return true;
    }

    switch (ea.getEventType()) {
    case GEA::PUSH:
        // Also stores an empty target: after a push on the bare desktop handleDrag finds no window
        // and returns false, so the drag is left to the rest of the simulator.
        _last_push = target;
        _drag_finished = false;
        event->type = Event::MOUSE_DOWN;
        break;
    case GEA::RELEASE: {
        // Button pressed in one window and released elsewhere: the first gets MOUSE_LEAVE, the one
        // now under the pointer gets MOUSE_UP.
        WindowPtr pushed = _last_push.lock();
        if (pushed && pushed != target)
            pushed->handleEvent(event->clone(Event::MOUSE_LEAVE));
        _last_push.reset();
        event->type = Event::MOUSE_UP;
        break;
    }
    case GEA::DRAG:
    case GEA::MOVE: {
        // An empty target differs from the old window too, so moving out onto the bare desktop
        // also sends MOUSE_LEAVE.
        WindowPtr over = _mouse_over_window.lock();
        if (over && over != target)
            over->handleEvent(event->clone(Event::MOUSE_LEAVE));
        _mouse_over_window = target;
        event->type = Event::MOUSE_MOVE;
        break;
    }
    case GEA::SCROLL:
        switch (ea.getScrollingMotion()) {
        // The wheel step replaces the pointer's movement in delta.y; other scrolling motions are
        // not taken.
        case GEA::SCROLL_UP: event->delta.y() = 1.f; break;
        case GEA::SCROLL_DOWN: event->delta.y() = -1.f; break;
        default: return false;
        }
        // Steps are told apart by their time stamp. A repeated one is not delivered again, but it
        // is still reported as taken if a window is there, so that it does not reach the
        // simulator.
        if (ea.getTime() == _last_scroll_time)
            return static_cast<bool>(target);  // the same wheel step again
        _last_scroll_time = ea.getTime();
        event->type = Event::WHEEL;
        break;
    default:
        return false;
    }
    return propagateEvent(event, target);
}

// The first DRAG after a push picks the window that was pushed and sends it DRAG_START before the
// DRAG itself. Later ones go to the same window wherever the pointer is.
bool DesktopGroup::handleDrag(const MouseEventPtr& event)
{
    event->type = Event::DRAG;
    if (WindowPtr dragging = _drag_window.lock())
        return dragging->handleEvent(event);
    _drag_window = _last_push;
    WindowPtr dragging = _drag_window.lock();
    if (!dragging)
        return false;
    dragging->handleEvent(event->clone(Event::DRAG_START));
    return dragging->handleEvent(event);
}

// Takes the general event type because a drag ends either by a mouse release or by the Escape key.
void DesktopGroup::endDrag(const WindowPtr& window, const EventPtr& event)
{
    window->handleEvent(event->clone(Event::DRAG_END));
    _drag_window.reset();
    _drag_finished = true;
}

bool DesktopGroup::handleKeyboard(const osgGA::GUIEventAdapter& ea)
{
    if (!canHandleInput())
        return false;
    KSSharedPtr<KeyboardEvent> event(new KeyboardEvent(ea));

    // Keys do not reach the focused window during a drag; they are used up, and Escape ends the
    // drag.
    if (WindowPtr dragging = _drag_window.lock()) {
        if (ea.getKey() == GEA::KEY_Escape)
            endDrag(dragging, event);
        return true;
    }

    // A second KEY_DOWN of the same key without its KEY_UP between is a repeat: down, down marks
    // the second, while down, up, down marks none. Modifiers are left out, so pressing one does
    // not make the desktop forget the held key.
    if (!event->isModifier()) {
        const int code = static_cast<int>(event->keyCode());
        if (event->getType() == Event::KEY_DOWN) {
            if (code == _last_key_down)
                event->setRepeat(true);
            _last_key_down = code;
        } else if (event->getType() == Event::KEY_UP && code == _last_key_down) {
            _last_key_down = -1;
        }
    }

    WindowPtr focus = _focus_window.lock();
    bool handled = propagateEvent(event, focus);
    // KEY_PRESS follows KEY_DOWN and is dropped if a listener prevented the default. The |= keeps
    // a true answer from the first event even if the second is not taken.
    if (event->getType() == Event::KEY_DOWN && !event->defaultPrevented() && event->isPrintable())
        handled |= propagateEvent(event->clone(Event::KEY_PRESS), focus);
    return handled;
}

bool DesktopGroup::propagateEvent(const EventPtr& event, const WindowPtr& window)
{
    return window ? window->handleEvent(event) : propagateRootEvent(event);
}

// The result of the element's own handling is not used: a root listener that merely looks on
// leaves the event to the simulator, and one that stops propagation claims it.
bool DesktopGroup::propagateRootEvent(const EventPtr& event)
{
    Element::handleEvent(event);
    return event->propagationStopped();
}

// --- window placement ------------------------------------------------------------------------

WindowPlacement::WindowPlacement(KSPropertyNode* node, const WindowPtr& window, const keelson::canvas::CanvasPtr& canvas)
    : Placement(node), _window(window), _canvas(canvas)
{
}

// Either side may be gone before the placement; then there is nothing to give back.
WindowPlacement::~WindowPlacement()
{
    WindowPtr window = _window.lock();
    keelson::canvas::CanvasPtr canvas = _canvas.lock();
    if (window && canvas && window->getCanvasContent().lock() == canvas)
        window->setCanvasContent({});
}

// --- subsystem -------------------------------------------------------------------------------

GUIMgr::GUIMgr() = default;

// Asks first, so that destruction after a regular shutdown does not log the "not running" warning.
GUIMgr::~GUIMgr()
{
    if (_desktop || _event_handler)
        shutdown();
}

void GUIMgr::init()
{
    if (_desktop && _event_handler) {
        KS_LOG(KS_GUI, KS_WARN, "GUIMgr::init() already initialized.");
        return;
    }
    DesktopPtr desktop(new DesktopGroup);
    // The start-up size gives the desktop usable dimensions before the first RESIZE event arrives.
    desktop->handleResize(0, 0, avGetInt("/sim/startup/xsize", 0), avGetInt("/sim/startup/ysize", 0));
    _desktop = desktop;

    _event_handler = new GUIEventHandler(DesktopWeakPtr(desktop));
    if (osgViewer::Viewer* v = viewer()) {
        auto& handlers = v->getEventHandlers();
        handlers.insert(handlers.begin(), _event_handler);
    }
    // The factory captures this, so it must be removed before the manager goes; shutdown does it,
    // and the destructor calls shutdown if something is still set up.
    keelson::canvas::Canvas::addPlacementFactory(
        "window", [this](KSPropertyNode* node, keelson::canvas::CanvasPtr canvas) { return addWindowPlacement(node, canvas); });
    // Windows described before the desktop existed are made now.
    desktop->getProps()->fireCreatedRecursive(false);
}

void GUIMgr::shutdown()
{
    if (!_desktop && !_event_handler) {
        KS_LOG(KS_GUI, KS_WARN, "GUIMgr::shutdown() not running.");
        return;
    }
    // Removed first, so that no new window placement can be made while the desktop is taken down.
    keelson::canvas::Canvas::removePlacementFactory("window");
    if (_desktop) {
        // The windows go with their nodes, then the desktop leaves the scene.
        _desktop->getProps()->fireChildrenRemovedRecursive();
        _desktop->removeNodeFromParent();
        _desktop->onDestroy();
        _desktop.reset();
    }
    if (_event_handler) {
        if (osgViewer::Viewer* v = viewer()) {
            auto& handlers = v->getEventHandlers();
            // The handler has to leave the viewer's list as well, since that list holds its own
            // reference and would go on calling it.
            handlers.erase(std::remove(handlers.begin(), handlers.end(), _event_handler), handlers.end());
        }
        _event_handler = nullptr;
    }
}

void GUIMgr::update(double dt)
{
    if (_desktop)
        _desktop->update(dt);
}

WindowPtr GUIMgr::createWindow(const std::string& id)
{
    if (!_desktop)
        return {};
    auto window = KSSharedPtr<Window>(dynamic_cast<Window*>(_desktop->createChild(Window::TYPE_NAME, id).get()));
    // The index serves as a name by which a placement can find the window: one made at index 2
    // gets the id "2".
    if (window && id.empty())
        window->getProps()->setStringValue("id", std::to_string(window->getProps()->getIndex()));
    return window;
}

bool GUIMgr::grabPointer(const WindowPtr& window) { return _desktop && _desktop->grabPointer(window); }

void GUIMgr::ungrabPointer(const WindowPtr& window)
{
    if (_desktop)
        _desktop->ungrabPointer(window);
}

void GUIMgr::setInputFocus(const WindowPtr& window)
{
    if (_desktop)
        _desktop->setFocusWindow(window);
}

keelson::canvas::Placements GUIMgr::addWindowPlacement(KSPropertyNode* placement, const keelson::canvas::CanvasPtr& canvas)
{
    if (!_desktop || !canvas)
        return {};
    const std::string id = placement->getStringValue("id", "");
    // The cast turns down a child that has this id but is not a window, as the desktop can hold
    // other elements too.
    auto window = KSSharedPtr<Window>(dynamic_cast<Window*>(_desktop->getChild(id).get()));
    if (!window)
        return {};
    // Replaces whatever canvas the window showed; the placement returned below clears the content
    // again in its destructor.
    window->setCanvasContent(canvas);
    return {std::make_shared<WindowPlacement>(placement, window, canvas)};
}
