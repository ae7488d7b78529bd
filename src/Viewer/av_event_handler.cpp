/*
 * Turns window-system events into calls to the installed mouse, motion, key and resize handlers.
 * AVEventHandler::handle takes each event and picks the path: pointer positions pass through
 * eventToViewport, which maps them into the GUI camera's viewport, while keys pass through
 * translation and a table that pairs releases with presses. The frame event clears the mouse-warp
 * flag and lets handleStats bring the statistics display in line with two properties. reset()
 * fetches those properties and clear() lets go of them, so statistics requests have an effect only
 * between the two.
 */
#include "src/Viewer/av_event_handler.hpp"

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"

#include <map>

namespace aerovane {

namespace {

using Key = osgGA::GUIEventAdapter::KeySymbol;

// Special keys and their codes (below 128, or the numbering 256 and up).
const std::map<int, int>& specialKeys()
{
    // Built once, on first use. Return gives 10 but keypad Enter 13, so bindings can tell them
    // apart.
    static const std::map<int, int> table = {
        {Key::KEY_BackSpace, 8},    {Key::KEY_Tab, 9},           {Key::KEY_Return, 10},
        {Key::KEY_Escape, 27},      {Key::KEY_Delete, 127},      {Key::KEY_KP_Enter, 13},
        {Key::KEY_KP_Multiply, 42}, {Key::KEY_KP_Add, 43},       {Key::KEY_KP_Subtract, 45},
        {Key::KEY_KP_Divide, 47},   {Key::KEY_Left, 356},        {Key::KEY_Up, 357},
        {Key::KEY_Right, 358},      {Key::KEY_Down, 359},        {Key::KEY_Page_Up, 360},
        {Key::KEY_Page_Down, 361},  {Key::KEY_Home, 362},        {Key::KEY_End, 363},
        {Key::KEY_Insert, 364},     {Key::KEY_F1, 257},          {Key::KEY_F2, 258},
        {Key::KEY_F3, 259},         {Key::KEY_F4, 260},          {Key::KEY_F5, 261},
        {Key::KEY_F6, 262},         {Key::KEY_F7, 263},          {Key::KEY_F8, 264},
        {Key::KEY_F9, 265},         {Key::KEY_F10, 266},         {Key::KEY_F11, 267},
        {Key::KEY_F12, 268},
    };
    return table;
}

// The keypad with and without Num Lock.
struct KeypadTables {
    // Both maps go from key symbol to code. The navigation codes equal those of the dedicated
    // keys: keypad End without Num Lock gives 363, just as End does.
    std::map<int, int> numLock, navigation;
    KeypadTables()
    {
        const struct {
            int key, withNumLock, without;
        } rows[] = {
            {Key::KEY_KP_Insert, '0', 364}, {Key::KEY_KP_End, '1', 363},       {Key::KEY_KP_Down, '2', 359},
            {Key::KEY_KP_Page_Down, '3', 361}, {Key::KEY_KP_Left, '4', 356},   {Key::KEY_KP_Begin, '5', '5'},
            {Key::KEY_KP_Right, '6', 358},  {Key::KEY_KP_Home, '7', 362},      {Key::KEY_KP_Up, '8', 357},
            {Key::KEY_KP_Page_Up, '9', 360}, {Key::KEY_KP_Delete, '.', 127},
        };
        // Key 5 has no navigation meaning and gives '5' in both tables.
        for (const auto& r : rows) {
            numLock[r.key] = r.withNumLock;
            navigation[r.key] = r.without;
        }
        // Some systems send the keypad digits as symbols of their own, which are consecutive;
        // these are entered for Num Lock only.
        for (int i = 0; i <= 9; ++i)
            numLock[Key::KEY_KP_0 + i] = '0' + i;
        numLock[Key::KEY_KP_Decimal] = '.';
    }
};

// Finds the window traits and the GUI camera's viewport for an event. Any of context, traits,
// camera group, GUI camera or viewport may be missing; the result is then false, and the outputs
// must not be used, as either can be null.
bool guiViewport(const osgGA::GUIEventAdapter& ea, const osg::GraphicsContext::Traits*& traits, const osg::Viewport*& vp)
{
    const osg::GraphicsContext* gc = ea.getGraphicsContext();
    traits = gc ? gc->getTraits() : nullptr;
    if (!traits)
        return false;
    CameraGroup* group = CameraGroup::getDefault();
    const osg::Camera* gui = group ? getGUICamera(group) : nullptr;
    vp = gui ? gui->getViewport() : nullptr;
    return vp != nullptr;
}

} // namespace

AVStatsHandler::AVStatsHandler()
{
    _font = "Fonts/helvetica_medium.txf";
    _characterSize = 12.0f;
}

// The statistics handler listens for keys, so it gets two private codes, 1 to step the display and
// 2 to print, and a reusable key-down event that handleStats sends to it.
AVEventHandler::AVEventHandler()
    : _statsHandler(new AVStatsHandler), _statsEvent(new osgGA::GUIEventAdapter)
{
    _statsEvent->setEventType(osgGA::GUIEventAdapter::KEYDOWN);
    _statsHandler->setKeyEventTogglesOnScreenStats(1);
    _statsHandler->setKeyEventPrintsOutStats(2);
    // Starts with each code releasing as itself, so a release whose press was never seen still
    // gives a sensible code.
    for (int i = 0; i < 128; ++i)
        _release[i] = i;
    reset();
}

// Looks in the special keys first, then in the keypad table that Num Lock selects. Codes from the
// first table are far below the keypad symbols, so the second lookup leaves them alone. A key in
// neither table comes back unchanged.
int AVEventHandler::translateKey(const osgGA::GUIEventAdapter& ea)
{
    static const KeypadTables keypad;
    int key = ea.getKey();
    if (auto it = specialKeys().find(key); it != specialKeys().end())
        key = it->second;
    const auto& table =
        (ea.getModKeyMask() & osgGA::GUIEventAdapter::MODKEY_NUM_LOCK) ? keypad.numLock : keypad.navigation;
    if (auto it = table.find(key); it != table.end())
        key = it->second;
    return key;
}

// The masks cover the left and the right key together, so either one sets the bit. Lock keys are
// not passed on.
int AVEventHandler::modifierBits(int mask)
{
    using E = osgGA::GUIEventAdapter;
    int bits = 0;
    if (mask & E::MODKEY_SHIFT)
        bits |= KEYMOD_SHIFT;
    if (mask & E::MODKEY_CTRL)
        bits |= KEYMOD_CTRL;
    if (mask & E::MODKEY_ALT)
        bits |= KEYMOD_ALT;
    if (mask & E::MODKEY_META)
        bits |= KEYMOD_META;
    if (mask & E::MODKEY_SUPER)
        bits |= KEYMOD_SUPER;
    if (mask & E::MODKEY_HYPER)
        bits |= KEYMOD_HYPER;
    return bits;
}

// Gives the code and modifiers for the key handler and keeps releases paired with presses. If 'A'
// is pressed and Shift let go first, the release arrives as 'a' (97); the table turns it back into
// 65, so the binding that saw the press also sees the release.
void AVEventHandler::handleKey(const osgGA::GUIEventAdapter& ea, int& key, int& modifiers)
{
    key = translateKey(ea);
    modifiers = modifierBits(ea.getModKeyMask());
    // Stored before the release bit is added, so the remembered state holds real modifier keys
    // alone.
    _currentModifiers = modifiers;
    const bool released = ea.getEventType() == osgGA::GUIEventAdapter::KEYUP;
    if (released)
        modifiers |= KEYMOD_RELEASED;
    // The release table has 128 entries. Arrow, function and other codes above it do not change
    // with Shift or Ctrl and go through as they are.
    if (key < 0 || key > 127)
        return;
    if (released) {
        key = _release[key];
        return;
    }
    // Every form of the letter releases as the code of this press.
    _release[key] = key;
    // Control codes, capitals and small letters lie 64 and 32 apart: Ctrl-A is 1, 'A' 65 and 'a'
    // 97. A later press of any form overwrites all three entries.
    if (key >= 1 && key <= 26) {
        _release[key + 64] = key;
        _release[key + 96] = key;
    } else if (key >= 'A' && key <= 'Z') {
        _release[key - 64] = key;
        _release[key + 32] = key;
    } else if (key >= 'a' && key <= 'z') {
        _release[key - 96] = key;
        _release[key - 32] = key;
    }
}

// Returns true when the event counts as consumed, even if no handler is installed for it.
bool AVEventHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa)
{
    using E = osgGA::GUIEventAdapter;
    const E::EventType type = ea.getEventType();
    // Motion and button releases are processed even after someone else has handled them, so that
    // the pointer position stays current and a pressed button is not left hanging.
    if (ea.getHandled() && type != E::DRAG && type != E::MOVE && type != E::RELEASE)
        return false;
    int x = -1, y = -1;
    switch (type) {
    case E::PUSH:
    case E::RELEASE: {
        // A click outside the viewport is still passed on, with inside false and both coordinates
        // -1; the handler has to check the flag.
        const bool inside = eventToViewport(ea, x, y);
        // The left button and any not named here count as 0.
        int button = 0;
        if (ea.getButton() == E::MIDDLE_MOUSE_BUTTON)
            button = 1;
        else if (ea.getButton() == E::RIGHT_MOUSE_BUTTON)
            button = 2;
        if (_mouseClickHandler)
            _mouseClickHandler(button, type == E::RELEASE ? 1 : 0, x, y, inside, &ea);
        return true;
    }
    case E::DOUBLECLICK: return false;
    case E::DRAG:
    case E::MOVE:
        // After a warp, motion is swallowed until the next frame event clears the flag, so the
        // jump is not taken for a movement by the user.
        if (_mouseWarped || !eventToViewport(ea, x, y))
            return true;
        if (_mouseMotionHandler)
            _mouseMotionHandler(x, y, &ea);
        return true;
    case E::KEYDOWN:
    case E::KEYUP: {
        int key = 0, modifiers = 0;
        handleKey(ea, key, modifiers);
        // The result is ignored on purpose: keys work with the pointer outside the viewport too,
        // and then carry -1, -1.
        eventToViewport(ea, x, y);
        if (_keyHandler)
            _keyHandler(key, modifiers, x, y);
        return true;
    }
    case E::FRAME:
        _mouseWarped = false;
        handleStats(aa);
        return true;
    case E::RESIZE:
        KS_LOG(KS_VIEW, KS_DEBUG,
               "AVEventHandler::handle: RESIZE event " << ea.getWindowHeight() << " x " << ea.getWindowWidth()
                                                       << ", resizable: " << (_resizable ? 1 : 0));
        // The camera group adapts first, then the renderer if the window may be resized; the
        // statistics handler also needs the event to fit its display to the new size.
        if (CameraGroup* group = CameraGroup::getDefault())
            group->resized();
        if (_resizable && _rendererResize)
            _rendererResize(ea.getWindowWidth(), ea.getWindowHeight());
        _statsHandler->handle(ea, aa);
        return true;
    case E::SCROLL: {
        const bool inside = eventToViewport(ea, x, y);
        // The wheel is reported as buttons 3 (up) and 4; -1 stands for no click, as with a
        // two-dimensional scroll that has no vertical part.
        int button = -1;
        switch (ea.getScrollingMotion()) {
        case E::SCROLL_UP: button = 3; break;
        case E::SCROLL_2D:
            if (ea.getScrollingDeltaY() > 0)
                button = 3;
            else if (ea.getScrollingDeltaY() < 0)
                button = 4;
            break;
        default: button = 4; break;
        }
        // A wheel step has no release of its own, so press and release are sent together.
        if (button >= 0 && _mouseClickHandler) {
            _mouseClickHandler(button, 0, x, y, inside, &ea);
            _mouseClickHandler(button, 1, x, y, inside, &ea);
        }
        return true;
    }
    case E::CLOSE_WINDOW:
    case E::QUIT_APPLICATION: avOSExit(0); return true;
    default: return false;
    }
}

// Brings the statistics handler to the requested state and serves print requests. In C++ the
// remainder keeps the sign, hence the second addition: a request of -1 selects the last state.
void AVEventHandler::handleStats(osgGA::GUIActionAdapter& aa)
{
    if (_display) {
        // A negative request selects the state it stands for modulo the number of states.
        const int wanted = ((_display->getIntValue() % kStatsStates) + kStatsStates) % kStatsStates;
        // The handler can only be stepped forward, so the loop sends the toggle key until the
        // states agree; going back by one means stepping round through all the others. _statsType
        // counts along and must match the handler's own state.
        if (wanted != _statsType) {
            _statsEvent->setKey(1);
            while (wanted != _statsType) {
                _statsType = (_statsType + 1) % kStatsStates;
                _statsHandler->handle(*_statsEvent, aa);
                // Done once, as soon as the handler has a camera: the high order number draws the
                // statistics after the other cameras.
                if (_changeStatsCameraRenderOrder && _statsHandler->getCamera()) {
                    _statsHandler->getCamera()->setRenderOrder(osg::Camera::POST_RENDER, 99999);
                    _changeStatsCameraRenderOrder = false;
                }
            }
        }
        // Writes the normalised value back, so the property shows the state in use and not, say,
        // -1.
        if (_display->getIntValue() != _statsType)
            _display->setIntValue(_statsType);
    }
    if (_print && _print->getBoolValue()) {
        _statsEvent->setKey(2);
        _statsHandler->handle(*_statsEvent, aa);
        // Cleared after printing, so one request prints once.
        _print->setBoolValue(false);
    }
}

// Creates the two properties when they are missing. Without global state the handles stay as they
// are, so a handler constructed that early needs another call later.
void AVEventHandler::reset()
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (root) {
        _display = root->getNode("/sim/rendering/on-screen-statistics", true);
        _print = root->getNode("/sim/rendering/print-statistics", true);
    }
    _statsHandler->reset();
}

void AVEventHandler::clear()
{
    _display.reset();
    _print.reset();
}

// Maps the event position to pixels of the GUI viewport with y counted from the top. Outside the
// viewport, or without one, it returns false and leaves both at -1.
bool eventToViewport(const osgGA::GUIEventAdapter& ea, int& x, int& y)
{
    x = y = -1;
    const osg::GraphicsContext::Traits* traits = nullptr;
    const osg::Viewport* vp = nullptr;
    if (!guiViewport(ea, traits, vp))
        return false;
    // Scales from the event's own range to window pixels: with a range of -1 to 1 and a width of
    // 800, x = 0 becomes 400.
    const float fx = (ea.getX() - ea.getXmin()) / (ea.getXmax() - ea.getXmin()) * float(traits->width);
    const float fy = (ea.getY() - ea.getYmin()) / (ea.getYmax() - ea.getYmin()) * float(traits->height);
    // The negated test also refuses NaN, which an empty event range can produce. Both edges count
    // as inside, so x may equal the width.
    if (!(fx >= float(vp->x()) && fx <= float(vp->x() + vp->width()) && fy >= float(vp->y())
          && fy <= float(vp->y() + vp->height())))
        return false;
    x = int(fx - float(vp->x()));
    // Turns the vertical axis over: in a viewport 600 high starting at 0, fy = 600 becomes 0 and
    // fy = 0 becomes 600.
    y = int(float(vp->height()) - (fy - float(vp->y())));
    return true;
}

// Gives window coordinates with y growing upwards. It needs no GUI camera and does not limit the
// position to a viewport; without traits it returns false and leaves x and y untouched.
bool eventToWindowCoords(const osgGA::GUIEventAdapter& ea, double& x, double& y)
{
    const osg::GraphicsContext* gc = ea.getGraphicsContext();
    const osg::GraphicsContext::Traits* traits = gc ? gc->getTraits() : nullptr;
    if (!traits)
        return false;
    x = (ea.getX() - ea.getXmin()) / (ea.getXmax() - ea.getXmin()) * traits->width;
    y = (ea.getY() - ea.getYmin()) / (ea.getYmax() - ea.getYmin()) * traits->height;
    // Events that count downwards are turned over: 100 in a window 600 high becomes 500.
    if (ea.getMouseYOrientation() == osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS)
        y = traits->height - y;
    return true;
}

} // namespace aerovane
