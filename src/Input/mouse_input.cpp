/*
 * Turns window clicks and motion into mode bindings, status properties, cursor changes and pick
 * callback calls. The static callbacks forward to the object in s_mouse. Button state is written
 * as a property first, because the look drag reads it back; motion then either goes to the held
 * callbacks, during a left-button drag, or fires axis bindings with the pixel delta. Mode changes,
 * timeouts and the hover after motion wait for update(). init() must run before events have an
 * effect, since modes, held callbacks and timers live in the private object that shutdown() drops.
 */
#include "src/Input/mouse_input.hpp"

#include "src/Input/input_modifiers.hpp"
#include "src/Input/mouse_cursor.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/renderer_compositor.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/model/knob_animation.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osgGA/GUIEventAdapter>

#include <array>
#include <map>
#include <set>

AVMouseInput* AVMouseInput::s_mouse = nullptr;

namespace {

constexpr const char* kStatus = "/devices/status/mice/mouse";

AVMouseInput::Clock s_mouseClock = &KSTimeStamp::now;
double s_dragSensitivity = 0;
bool s_invertWheel = false;

KSTimeStamp now() { return s_mouseClock(); }
int64_t msecSince(const KSTimeStamp& then) { return (now() - then).toMSecs(); }

// The hover and tooltip commands belong to whichever script shows tooltips: without one
// registered there is nobody to tell, and nothing is logged each frame.
void runCommand(const char* name, const char* reason = nullptr)
{
    if (!KSCommandMgr::instance()->getCommand(name))
        return;
    KSPropertyNode_ptr arg = new KSPropertyNode;
    if (reason)
        arg->setStringValue("reason", reason);
    KSCommandMgr::instance()->execute(name, arg.get(), nullptr);
}

// Settings of one configured mode, filled by init(). The axis tables are indexed by modifier bits,
// the button array by button number.
struct AVMouseMode {
    int cursor = AVMouseCursor::INHERIT;
    bool constrained = false;
    bool passThrough = false;
    std::array<AVButton, AVMouseInput::kMaxButtons> buttons;
    AVCommonInput::BindingTable xAxisBindings;
    AVCommonInput::BindingTable yAxisBindings;
};

// What the mouse remembers between events. x and y are the position the next motion delta is
// measured from. currentMode is the mode last followed from modeNode, so it can lag the property
// until update() runs and may lie outside the modes vector.
struct AVMouseState {
    int x = -1, y = -1;
    KSPropertyNode_ptr modeNode;
    std::array<KSPropertyNode_ptr, AVMouseInput::kMaxButtons> buttonNodes;
    int modeCount = 1;
    int currentMode = 0;
    KSTimeStamp lastMotion;
    std::vector<std::unique_ptr<AVMouseMode>> modes;

    bool validMode(int m) const { return m >= 0 && m < int(modes.size()); }
    bool buttonDown(int b) const { return buttonNodes[size_t(b)] && buttonNodes[size_t(b)]->getBoolValue(); }
};

// Matches by callback identity. The result points into picks, so it is valid only while that list
// is unchanged; null means the callback is not among these picks.
const AVMouseInput::Pick* findPick(const AVMouseInput::PickList& picks, const KSPickCallback* callback)
{
    for (const AVMouseInput::Pick& pick : picks)
        if (pick.callback.get() == callback)
            return &pick;
    return nullptr;
}

} // namespace

class AVMouseInput::AVMouseInputPrivate : public KSPropertyChangeListener
{
public:
    explicit AVMouseInputPrivate(const Picker& picker) : _picker(picker)
    {
        xSizeNode = avGetNode("/sim/startup/xsize", false);
        ySizeNode = avGetNode("/sim/startup/ysize", false);
        KSPropertyNode* status = avGetNode(kStatus, true);
        accelXNode = status->getNode("accel-x", true);
        accelYNode = status->getNode("accel-y", true);
        xNode = status->getNode("x", true);
        yNode = status->getNode("y", true);
        for (const char* name : {"drag-sensitivity", "invert-mouse-wheel", "hide-cursor", "cursor-timeout-sec",
                                 "right-button-mode-cycle-enabled", "tooltip-delay-msec", "click-shows-tooltip",
                                 "tooltips-enabled"})
            avGetNode(std::string("/sim/mouse/") + name, true)->addChangeListener(this, true);
    }

    // One listener serves eight settings, told apart by node name alone. A new setting needs both
    // an entry in the constructor's list and a branch here.
    void valueChanged(KSPropertyNode* node) override
    {
        const std::string name = node->getNameString();
        if (name == "drag-sensitivity") {
            s_dragSensitivity = node->getDoubleValue();
            if (node->hasValue())
                KSKnobAnimation::setDragSensitivity(s_dragSensitivity);
        } else if (name == "invert-mouse-wheel") {
            s_invertWheel = node->getBoolValue();
            KSKnobAnimation::setAlternateMouseWheelDirection(s_invertWheel);
        }
        else if (name == "hide-cursor")
            hideCursor = node->getBoolValue();
        else if (name == "cursor-timeout-sec")
            cursorTimeoutMsec = int(node->getDoubleValue() * 1000);
        else if (name == "tooltip-delay-msec")
            tooltipDelayMsec = node->getIntValue();
        else if (name == "right-button-mode-cycle-enabled")
            rightButtonModeCycleEnabled = node->getBoolValue();
        else if (name == "click-shows-tooltip")
            clickShowsTooltip = node->getBoolValue();
        else if (name == "tooltips-enabled")
            tooltipsEnabled = node->getBoolValue();
    }

    int width() const { return xSizeNode ? xSizeNode->getIntValue() : 800; }
    int height() const { return ySizeNode ? ySizeNode->getIntValue() : 600; }

    PickList pick(double x, double y) const { return _picker ? _picker(x, y) : PickList{}; }

    // Stores the centre as the last position and raises pointerWarped, so the motion event the
    // warp produces fires no axis bindings. An 800 by 600 window gives (400, 300).
    void warpToCentre()
    {
        mouse.x = width() / 2;
        mouse.y = height() / 2;
        avWarpMouse(mouse.x, mouse.y);
        pointerWarped = true;
    }

    // Recentres each axis on its own once it reaches or passes a quarter line of the window. At
    // 800 by 600, (150, 300) has x at or below 200 and is warped to (400, 300), while (201, 300)
    // stays put.
    void keepPointerInside(int x, int y)
    {
        const double w = width(), h = height();
        int nx = x, ny = y;
        if (x <= 0.25 * w || x >= 0.75 * w)
            nx = int(0.5 * w);
        if (y <= 0.25 * h || y >= 0.75 * h)
            ny = int(0.5 * h);
        if (nx != x || ny != y) {
            avWarpMouse(nx, ny);
            pointerWarped = true;
        }
    }

    // Offers the press in pick order and stops at the first callback that accepts. Only that one
    // is stored under the button, to get the later update and release calls. The caller has
    // already checked that the event gives window coordinates.
    void offerPress(int button, const osgGA::GUIEventAdapter& event)
    {
        double x = 0, y = 0;
        aerovane::eventToWindowCoords(event, x, y);
        for (const Pick& pick : pick(x, y)) {
            KSSharedPtr<KSPickCallback> callback = pick.callback;
            if (callback->buttonPressed(button, event, pick.info)) {
                pressedCallbacks[button].push_back(callback);
                return;
            }
        }
    }

    // Tells each held callback of the release even when the pointer has left its object; it then
    // gets null instead of pick information.
    void releasePressed(int button, const osgGA::GUIEventAdapter& event, const PickList& picks)
    {
        auto found = pressedCallbacks.find(button);
        if (found == pressedCallbacks.end())
            return;
        // Taken out first: a callback may press or release again while it is told.
        std::vector<KSSharedPtr<KSPickCallback>> pressed;
        // The swap leaves an empty vector under the key instead of erasing the entry, so a loop
        // over pressedCallbacks further up the stack keeps its iterator. This is also why
        // dragging() tests for emptiness.
        pressed.swap(found->second);
        for (const KSSharedPtr<KSPickCallback>& callback : pressed) {
            const Pick* record = findPick(picks, callback.get());
            callback->buttonReleased(event.getModKeyMask(), event, record ? &record->info : nullptr);
        }
    }

    bool dragging() const
    {
        // Only button 0 counts as a drag; holding another button leaves motion to the axis
        // bindings.
        auto found = pressedCallbacks.find(0);
        return found != pressedCallbacks.end() && !found->second.empty();
    }

    void doMouseMoveWithCallbacks(const osgGA::GUIEventAdapter& event)
    {
        double x = 0, y = 0;
        if (!aerovane::eventToWindowCoords(event, x, y)) {
            KS_LOG(KS_GUI, KS_WARN, "doMouseMoveWithCallbacks: ignoring mouse move with missing context/traits");
            return;
        }
        const PickList picks = pick(x, y);
        // With nothing under the pointer, the held callbacks are not told of the move and the
        // cursor stays as it was.
        if (picks.empty())
            return;
        // The closed hand is the default while dragging; the last held callback that names a
        // cursor overrides it.
        int cursor = AVMouseCursor::CLOSED_HAND;
        for (auto& [button, callbacks] : pressedCallbacks) {
            // Iterating a copy lets a callback change the held list from mouseMoved() without
            // invalidating this loop.
            const std::vector<KSSharedPtr<KSPickCallback>> held = callbacks;
            for (const KSSharedPtr<KSPickCallback>& callback : held) {
                const Pick* record = findPick(picks, callback.get());
                callback->mouseMoved(event, record ? &record->info : nullptr);
                const std::string name = callback->getCursor();
                if (!name.empty())
                    cursor = AVMouseCursor::cursorFromString(name);
            }
        }
        AVMouseCursor::instance()->setCursor(cursor);
    }

    // Asks the picks in order until one takes the hover, then sends mouseLeave to callbacks that
    // were in the previous pick list but are absent from this one. The previous list is replaced
    // only after that, since the comparison needs both.
    void refreshHover(double x, double y)
    {
        const osg::Vec2d position(x, y);
        PickList picks = pick(x, y);
        int cursor = AVMouseCursor::INHERIT;
        bool named = false, taken = false;
        int lowest = 3;
        for (const Pick& record : picks) {
            KSSharedPtr<KSPickCallback> callback = record.callback;
            const bool took = callback->hover(position, record.info);
            const std::string name = callback->getCursor();
            if (!name.empty()) {
                // Each later name replaces an earlier one, so the last callback with a name
                // decides. Naming "inherit" still counts as named and rules out the hand below.
                cursor = AVMouseCursor::cursorFromString(name);
                named = true;
            }
            lowest = std::min(lowest, callback->getPriority());
            if (took) {
                taken = true;
                break;
            }
        }
        for (const Pick& old : lastHoverPicks)
            if (!findPick(picks, old.callback.get()))
                old.callback->mouseLeave(position);
        lastHoverPicks = std::move(picks);
        // Without a name, a priority of 1 among the picks asked gives the hand. Priorities 2 and 1
        // make lowest 1; a lone 2, or no pick at all, keeps INHERIT.
        if (!named && lowest == 1)
            cursor = AVMouseCursor::HAND;
        AVMouseCursor::instance()->setCursor(cursor);
        if (!taken)
            runCommand("update-hover");
    }

    void updatePressedCallbacks(double dt, int modifiers)
    {
        for (auto& [button, callbacks] : pressedCallbacks) {
            const std::vector<KSSharedPtr<KSPickCallback>> held = callbacks;
            for (const KSSharedPtr<KSPickCallback>& callback : held)
                callback->update(dt, modifiers);
        }
    }

    std::map<int, std::vector<KSSharedPtr<KSPickCallback>>> pressedCallbacks;
    PickList lastHoverPicks;
    AVMouseState mouse;
    bool hideCursor = false;
    // Raised by both warps and consumed by the next motion that reaches the axis bindings.
    bool pointerWarped = false;
    // True once the tooltip timeout has run for the current rest; motion in mode 0 clears it.
    bool tooltipTimeoutDone = false;
    bool clickShowsTooltip = false;
    int tooltipDelayMsec = 0;
    int cursorTimeoutMsec = 0;
    bool rightButtonModeCycleEnabled = false;
    bool tooltipsEnabled = false;
    KSPropertyNode_ptr xSizeNode, ySizeNode;
    KSPropertyNode_ptr accelXNode, accelYNode, xNode, yNode;
    // The latest motion position waits here for update(), so many motions in one frame cost one
    // pick.
    bool hoverPending = false;
    double hoverX = 0, hoverY = 0;
    // Out-of-range buttons already reported, so that a stuck button does not flood the log.
    std::set<int> reportedButtons;

private:
    // Refers to the owner's picker rather than a copy, so setPicker() after init() takes effect at
    // the next pick.
    const Picker& _picker;
};

namespace {

AVMouseInput::PickList rendererPick(double x, double y)
{
    AVMouseInput::PickList picks;
    // A missing global state, a missing renderer and a renderer of another type all end in the
    // same null pointer, and so in an empty list.
    auto* renderer = dynamic_cast<aerovane::RendererCompositor*>(theGlobalState ? theGlobalState->getRenderer() : nullptr);
    if (!renderer)
        return picks;
    for (aerovane::KSPickResult& result : renderer->pick(float(x), float(y)))
        picks.push_back({std::move(result.callback), result.info});
    return picks;
}

void readAxis(KSPropertyNode* mode, const char* name, AVCommonInput::BindingTable& table, int modifiers, bool create)
{
    if (KSPropertyNode* node = mode->getNode(name, create))
        AVCommonInput::readBindings(node, table, modifiers, "");
}

} // namespace

AVMouseInput::AVMouseInput() : _picker(&rendererPick) {}

AVMouseInput::~AVMouseInput()
{
    if (s_mouse == this)
        s_mouse = nullptr;
}

void AVMouseInput::setPicker(Picker picker) { _picker = std::move(picker); }
void AVMouseInput::setClock(Clock clock) { s_mouseClock = clock ? clock : &KSTimeStamp::now; }
double AVMouseInput::dragSensitivity() { return s_dragSensitivity; }
bool AVMouseInput::invertWheel() { return s_invertWheel; }

void AVMouseInput::init()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Initializing mouse bindings");
    AVMouseCursor::registerCommand();
    d = std::make_unique<AVMouseInputPrivate>(_picker);

    KSPropertyNode* mice = avGetNode("/input/mice", false);
    if (!mice) {
        KS_LOG(KS_INPUT, KS_WARN, "No mouse bindings (/input/mice)!!");
        mice = avGetNode("/input/mice", true);
    }

    AVMouseState& m = d->mouse;
    KSPropertyNode* config = mice->getChild("mouse", 0, true);
    KSPropertyNode* status = avGetNode(kStatus, true);
    // Only a missing mode node is set to 0; an existing value survives. As currentMode starts at
    // 0, a kept value such as 2 looks like a change to the first update(), which then applies that
    // mode's cursor and warp.
    m.modeNode = status->getNode("mode", false);
    if (!m.modeNode) {
        m.modeNode = status->getNode("mode", true);
        m.modeNode->setIntValue(0);
    }
    for (int b = 0; b < kMaxButtons; ++b) {
        m.buttonNodes[size_t(b)] = status->getChild("button", b, true);
        m.buttonNodes[size_t(b)]->setBoolValue(false);
    }
    // A count of zero or less builds no modes, after which validMode() refuses every number.
    m.modeCount = config->getIntValue("mode-count", 1);
    for (int k = 0; k < m.modeCount; ++k) {
        auto mode = std::make_unique<AVMouseMode>();
        KSPropertyNode* node = config->getChild("mode", k, true);
        mode->cursor = AVMouseCursor::cursorFromString(node->getStringValue("cursor", "inherit"));
        mode->constrained = node->getBoolValue("constrained", false);
        mode->passThrough = node->getBoolValue("pass-through", false);
        for (int b = 0; b < kMaxButtons; ++b)
            mode->buttons[size_t(b)].init(node->getChild("button", b, false), "mouse button " + std::to_string(b), "");
        // The plain axis nodes are created when absent, while the modifier variants are read only
        // if configured. A variant adds to the list of its modifier bits, beside what modifier
        // blocks inside the plain axis put there.
        readAxis(node, "x-axis", mode->xAxisBindings, 0, true);
        readAxis(node, "y-axis", mode->yAxisBindings, 0, true);
        readAxis(node, "x-axis-ctrl", mode->xAxisBindings, KEYMOD_CTRL, false);
        readAxis(node, "x-axis-shift", mode->xAxisBindings, KEYMOD_SHIFT, false);
        readAxis(node, "x-axis-ctrl-shift", mode->xAxisBindings, KEYMOD_CTRL | KEYMOD_SHIFT, false);
        readAxis(node, "y-axis-ctrl", mode->yAxisBindings, KEYMOD_CTRL, false);
        readAxis(node, "y-axis-shift", mode->yAxisBindings, KEYMOD_SHIFT, false);
        readAxis(node, "y-axis-ctrl-shift", mode->yAxisBindings, KEYMOD_CTRL | KEYMOD_SHIFT, false);
        m.modes.push_back(std::move(mode));
    }

    avRegisterMouseClickHandler(&mouseClickCallback);
    avRegisterMouseMotionHandler(&mouseMotionCallback);
    s_mouse = this;
}

void AVMouseInput::shutdown()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Shutting down mouse bindings");
    // The registered handlers are static and look here, so clearing the pointer makes them ignore
    // later events. The test keeps this object from unhooking another one initialised since.
    if (s_mouse == this)
        s_mouse = nullptr;
    d.reset();
}

void AVMouseInput::reinit()
{
    shutdown();
    init();
}

int AVMouseInput::modeCount() const { return d ? int(d->mouse.modes.size()) : 0; }
int AVMouseInput::currentMode() const { return d ? d->mouse.currentMode : 0; }

bool AVMouseInput::lookDragEnabled() const { return d && !d->rightButtonModeCycleEnabled; }

bool AVMouseInput::lookDragActive() const
{
    // Four modes are required because applyMotion() then uses index 3 unchecked. The button state
    // comes from the status property, not from the event.
    return lookDragEnabled() && d->mouse.modes.size() >= 4 && d->mouse.buttonDown(2);
}

bool AVMouseInput::currentModePassesThrough() const
{
    if (!d)
        return false;
    const int mode = lookDragActive() ? 3 : d->mouse.currentMode;
    if (!d->mouse.validMode(mode))
        return true;
    return d->mouse.modes[size_t(mode)]->passThrough;
}

void AVMouseInput::update(double dt)
{
    if (!d) {
        KS_LOG(KS_INPUT, KS_WARN, "update of mouse before init");
        return;
    }
    AVMouseState& m = d->mouse;
    const int mode = m.modeNode->getIntValue();
    if (mode != m.currentMode) {
        // Recorded before the range check, so an invalid mode is logged once and not at every
        // update.
        m.currentMode = mode;
        m.lastMotion = now();
        if (m.validMode(mode)) {
            AVMouseCursor::instance()->setCursor(m.modes[size_t(mode)]->cursor);
            d->warpToCentre();
        } else {
            KS_LOG(KS_INPUT, KS_WARN, "Mouse mode " << mode << " out of range");
            AVMouseCursor::instance()->setCursor(AVMouseCursor::INHERIT);
        }
    }
    if (mode == 0 && d->hoverPending) {
        d->hoverPending = false;
        d->refreshHover(d->hoverX, d->hoverY);
    }
    // Runs once per rest, at the first update past the delay: with 1000 ms, exactly 1000 is still
    // too early and 1001 fires.
    if (!d->tooltipTimeoutDone && d->tooltipsEnabled && msecSince(m.lastMotion) > d->tooltipDelayMsec) {
        d->tooltipTimeoutDone = true;
        runCommand("tooltip-timeout");
    }
    if (d->hideCursor && msecSince(m.lastMotion) > d->cursorTimeoutMsec) {
        AVMouseCursor::instance()->hideCursorUntilMouseMove();
        // Restarting the rest time spaces the hide requests one timeout apart instead of one per
        // update.
        m.lastMotion = now();
    }
    d->updatePressedCallbacks(dt, avInputModifiers());
}

void AVMouseInput::handleClick(int b, int up, int x, int y, const osgGA::GUIEventAdapter* event)
{
    if (!d)
        return;
    const int modifiers = avInputModifiers();
    AVMouseState& m = d->mouse;
    if (b >= 0 && b < kMaxButtons)
        m.buttonNodes[size_t(b)]->setBoolValue(up == 0);
    // With the look drag enabled the right button ends here, but only after its property was
    // written, because lookDragActive() reads that property.
    if (!d->rightButtonModeCycleEnabled && b == 2)
        return;
    double wx = 0, wy = 0;
    if (!event || !aerovane::eventToWindowCoords(*event, wx, wy)) {
        KS_LOG(KS_GUI, KS_WARN, "Ignoring mouse click with null context/traits");
        return;
    }
    // Releases are delivered before the mode is checked, so a callback pressed in one mode hears
    // its release even if the mode has since changed or become invalid.
    if (up) {
        d->releasePressed(b, *event, d->pressedCallbacks.count(b) ? d->pick(wx, wy) : PickList{});
        // A handled release stops here and reaches neither the hover refresh nor the mode's
        // bindings.
        if (event->getHandled())
            return;
    }
    if (!d || !m.validMode(m.currentMode))
        return;
    AVMouseMode& mode = *m.modes[size_t(m.currentMode)];
    if (mode.passThrough) {
        if (!up) {
            d->offerPress(b, *event);
            if (d->clickShowsTooltip) {
                runCommand("tooltip-timeout", "click");
                // Keeps the rest timeout from running the command again after this click; motion
                // in mode 0 arms it again.
                d->tooltipTimeoutDone = true;
            }
        } else {
            d->refreshHover(wx, wy);
        }
    }
    // Checked only now, so an out-of-range button is still offered to pick callbacks but never
    // indexes the button array.
    if (b < 0 || b >= kMaxButtons) {
        if (d->reportedButtons.insert(b).second)
            KS_LOG(KS_INPUT, KS_ALERT, "Mouse button " << b << " where only " << kMaxButtons << " expected");
        return;
    }
    mode.buttons[size_t(b)].update(modifiers, up == 0, x, y);
}

void AVMouseInput::handleMotion(int x, int y, const osgGA::GUIEventAdapter* event)
{
    if (!d)
        return;
    AVMouseState& m = d->mouse;
    if (!m.validMode(m.currentMode)) {
        m.x = x;
        m.y = y;
        return;
    }
    m.lastMotion = now();
    AVMouseCursor::instance()->mouseMoved();
    // An event already handled fires nothing, but the position below still advances, so the next
    // delta does not include the skipped movement.
    if (!event || !event->getHandled())
        applyMotion(x, y, event);
    m.x = x;
    m.y = y;
    d->xNode->setIntValue(x);
    d->yNode->setIntValue(y);
}

// Requires d and a valid currentMode, as handleMotion() ensures, because the mode is indexed
// without a check. A left-button drag takes all motion; otherwise the look drag's mode 3 or the
// current mode governs.
void AVMouseInput::applyMotion(int x, int y, const osgGA::GUIEventAdapter* event)
{
    AVMouseState& m = d->mouse;
    if (d->dragging()) {
        if (event)
            d->doMouseMoveWithCallbacks(*event);
        return;
    }
    const bool look = lookDragActive();
    const int effective = look ? 3 : m.currentMode;
    if (m.currentMode == 0 && !look) {
        double wx = 0, wy = 0;
        if (event && aerovane::eventToWindowCoords(*event, wx, wy)) {
            d->hoverPending = true;
            d->hoverX = wx;
            d->hoverY = wy;
        }
        d->tooltipTimeoutDone = false;
    }
    const AVMouseMode& mode = *m.modes[size_t(effective)];
    // The event caused by a warp would otherwise read as a jump and fire the axis bindings: after
    // recentring x from 150 to 400, the delta would be 250 pixels.
    if (d->pointerWarped) {
        d->pointerWarped = false;
    } else {
        const int modifiers = avInputModifiers() & (kModifierCombinations - 1);
        if (x != m.x) {
            const int dx = x - m.x;
            d->accelXNode->setIntValue(dx);
            fireBindingList(mode.xAxisBindings[size_t(modifiers)], dx, d->width());
        }
        if (y != m.y) {
            const int dy = y - m.y;
            // The property has the opposite sign to the value the bindings get: y going from 300
            // to 290 writes 10 here and fires with -10.
            d->accelYNode->setIntValue(-dy);
            fireBindingList(mode.yAxisBindings[size_t(modifiers)], dy, d->height());
        }
    }
    // Comes last, so the bindings see the real movement before the pointer is pulled back.
    if (mode.constrained)
        d->keepPointerInside(x, y);
}

void AVMouseInput::mouseClickCallback(int button, int up, int x, int y, bool, const osgGA::GUIEventAdapter* event)
{
    if (s_mouse)
        s_mouse->handleClick(button, up, x, y, event);
}

void AVMouseInput::mouseMotionCallback(int x, int y, const osgGA::GUIEventAdapter* event)
{
    if (s_mouse)
        s_mouse->handleMotion(x, y, event);
}
