/*
 * Turns polled joystick readings into fired bindings and published status values. init() opens the
 * devices and places a configuration node for each working one, and postinit() builds the axis and
 * button tables from those nodes, so the two must run in that order. update() then polls the
 * sixteen slots: a poll reads the device, publishes changed values, and runs the axes and
 * afterwards the buttons through their timers. The joystick slots hold the state shared by these
 * steps, including bit masks that let resting axes and buttons be skipped. reinit() clears the
 * slots and goes through both set-up steps again.
 */
#include "src/Input/joystick_input.hpp"

#include "src/Input/device_configuration_map.hpp"
#include "src/Input/input_modifiers.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The key under `number` that names an axis or button on this platform.
#if defined(_WIN32)
constexpr const char* kPlatformKey = "number/windows";
#elif defined(__APPLE__)
constexpr const char* kPlatformKey = "number/mac";
#else
constexpr const char* kPlatformKey = "number/unix";
#endif

float floatOf(const KSPropertyNode* node, const char* key, float def) { return float(node->getDoubleValue(key, def)); }

// The timer after a button update: what is left over towards the next repeat. Without a
// delay nothing is carried over; otherwise the time held would count towards the release
// delay, and a button held long would be released at once.
double nextElapsed(double elapsed, double delay) { return delay > 0 ? elapsed - delay : 0.0; }

} // namespace

AVJoystickInput::AVJoystickInput() = default;

AVJoystickInput::~AVJoystickInput()
{
    if (theGlobalState)
        clearJoysticks(true);
    _status.reset();
}

void AVJoystickInput::init()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Initializing joystick bindings");
    KSPropertyNode* config = avGetNode("/input/joysticks", true);
    _status = avGetNode("/devices/status/joysticks", true);
    const AVDeviceConfigurationMap map("Input/Joysticks", config, "js-named");

    for (int i = 0; i < kMaxJoysticks; ++i) {
        joystick& js = _joysticks[size_t(i)];
        js.device = avOpenJoystick(i);
        js.initializing = true;
        if (!js.device || js.device->notWorking()) {
            KS_LOG(KS_INPUT, KS_DEBUG, "Joystick " << i << " not found");
            continue;
        }
        const std::string name = js.device->name();
        // An existing js[i] node wins over the map and leaves predefined as it is, which decides
        // whether reinit() removes the node.
        if (config->getChild("js", i)) {
            KS_LOG(KS_INPUT, KS_INFO, "Using existing bindings for joystick " << i);
            continue;
        }
        js.predefined = false;
        KS_LOG(KS_INPUT, KS_INFO, "Looking for bindings for joystick \"" << name << '"');
        KSPropertyNode_ptr chosen;
        // The most specific name wins: a second "Stick" looks for "Stick_1", then "Stick", and
        // finally "default".
        const std::string indexed = indexedDeviceName(name, i);
        if (map.hasConfigurationFor(indexed))
            chosen = map.configurationFor(indexed);
        else if (map.hasConfigurationFor(name))
            chosen = map.configurationFor(name);
        if (chosen) {
            KS_LOG(KS_INPUT, KS_INFO, "... found joystick: " << chosen->getStringValue("source", "user defined"));
        } else if ((chosen = map.configurationFor("default"))) {
            KS_LOG(KS_INPUT, KS_INFO, "No config found for joystick \"" << name << "\"\nUsing default: \""
                                          << chosen->getStringValue("source", "user defined") << '"');
        } else {
            KS_LOG(KS_INPUT, KS_WARN, "No joystick configuration file with <name>" << name << "</name> entry found!");
        }
        // The node is made even when no configuration was found, because postinit() skips a slot
        // without one. Copying gives two devices that share a configuration separate nodes.
        KSPropertyNode* node = config->getChild("js", i, true);
        if (chosen)
            copyProperties(chosen.get(), node);
        node->setStringValue("id", name);
    }
}

// Counts the lower slots with the same name, which works during init() because slots are opened in
// ascending order. With "Stick" in slots 0 and 2 and another device in slot 1, slot 0 becomes
// "Stick_0" and slot 2 "Stick_1".
std::string AVJoystickInput::indexedDeviceName(const std::string& name, int index) const
{
    int same = 0;
    for (int i = 0; i < index && i < kMaxJoysticks; ++i) {
        const joystick& js = _joysticks[size_t(i)];
        if (js.device && js.device->name() == name)
            ++same;
    }
    return name + "_" + std::to_string(same);
}

void AVJoystickInput::postinit()
{
    auto* scripts = theGlobalState ? dynamic_cast<AVScriptCommandHandler*>(theGlobalState->getSubsystem("ember"))
                                   : nullptr;
    KSPropertyNode* config = avGetNode("/input/joysticks", true);

    for (int i = 0; i < kMaxJoysticks; ++i) {
        joystick& js = _joysticks[size_t(i)];
        KSPropertyNode* node = config->getChild("js", i);
        if (!node || !js.device || js.device->notWorking())
            continue;
        // Clamping keeps the counts within the fixed arrays and the 32-bit masks; a negative count
        // becomes 0.
        js.buttonCount = std::clamp(js.device->numButtons(), 0, kMaxButtons);
        js.axisCount = std::clamp(js.device->numAxes(), 0, kMaxAxes);
        KS_LOG(KS_INPUT, KS_DEBUG, "Initializing joystick " << i);

        // The device takes whole arrays, so its current ranges are read first, initAxis()
        // overwrites single entries, and the result is written back after the loops. Axes without
        // a configuration keep the device's values.
        float minRange[kMaxAxes] = {}, maxRange[kMaxAxes] = {}, center[kMaxAxes] = {};
        js.device->getMinRange(minRange);
        js.device->getMaxRange(maxRange);
        js.device->getCenter(center);

        js.axes.reset(new axis[size_t(js.axisCount)]);
        js.buttons.reset(new AVButton[size_t(js.buttonCount)]);
        // New axes and buttons have not been processed yet, so none may count as resting.
        js.quietAxes = 0;
        js.quietButtons = 0;

        // Each joystick has its own module name; js[2] uses "__js2" for its script blocks and its
        // bindings alike. The blocks are handed over before the bindings are read.
        const std::string module = "__js" + std::to_string(i);
        for (KSPropertyNode_ptr& block : node->getChildren("ember")) {
            block->setStringValue("module", module);
            if (scripts)
                scripts->handleCommand(block.get(), nullptr);
        }

        for (KSPropertyNode_ptr& child : node->getChildren("axis")) {
            // Without a number child the node's index counts, so axis[3] is axis 3. With one, a
            // missing entry for this platform gives -1 and the axis is skipped.
            const int n = child->getChild("number") ? child->getIntValue(kPlatformKey, -1) : child->getIndex();
            if (n < 0)
                continue;
            if (n >= js.axisCount) {
                KS_LOG(KS_INPUT, KS_DEBUG, "Dropping bindings for axis " << n);
                continue;
            }
            initAxis(js, child.get(), n, module, minRange, maxRange, center);
        }

        for (KSPropertyNode_ptr& child : node->getChildren("button")) {
            // Here a number child without an entry for this platform falls back to the node's
            // index, unlike for axes.
            const int n = child->getChild("number") ? child->getIntValue(kPlatformKey, child->getIndex())
                                                    : child->getIndex();
            if (n < 0 || n >= js.buttonCount) {
                KS_LOG(KS_INPUT, KS_DEBUG, "Dropping bindings for button " << n);
                continue;
            }
            const std::string name = std::to_string(n);
            KS_LOG(KS_INPUT, KS_DEBUG, "Initializing button " << name);
            AVButton& b = js.buttons[size_t(n)];
            b.init(child.get(), name, module);
            b.intervalSec = floatOf(child.get(), "interval-sec", 0);
            b.delaySec = floatOf(child.get(), "delay-sec", 0);
            b.releaseDelaySec = floatOf(child.get(), "release-delay-sec", 0);
            b.elapsed = 0;
        }

        js.device->setMinRange(minRange);
        js.device->setMaxRange(maxRange);
        js.device->setCenter(center);
    }
}

void AVJoystickInput::initAxis(joystick& js, KSPropertyNode* config, int n, const std::string& module,
                               float* minRange, float* maxRange, float* center)
{
    axis& a = js.axes[size_t(n)];
    js.device->setDeadBand(n, floatOf(config, "dead-band", 0));
    a.tolerance = floatOf(config, "tolerance", 0.002f);
    minRange[n] = floatOf(config, "min-range", minRange[n]);
    maxRange[n] = floatOf(config, "max-range", maxRange[n]);
    center[n] = floatOf(config, "center", center[n]);
    readBindings(config, a.bindings, 0, module);
    a.low.init(config->getChild("low"), "low", module);
    a.lowThreshold = floatOf(config, "low-threshold", -0.9f);
    a.high.init(config->getChild("high"), "high", module);
    a.highThreshold = floatOf(config, "high-threshold", 0.9f);
    a.intervalSec = floatOf(config, "interval-sec", 0);
    a.delaySec = floatOf(config, "delay-sec", 0);
    a.releaseDelaySec = floatOf(config, "release-delay-sec", 0);
    a.elapsed = 0;
}

void AVJoystickInput::reinit()
{
    KS_LOG(KS_INPUT, KS_DEBUG, "Re-Initializing joystick bindings");
    // Nodes that init() made must go before it runs again, or it would take them for existing
    // bindings and not look at the map.
    clearJoysticks(false);
    init();
    postinit();
}

void AVJoystickInput::clearJoysticks(bool all)
{
    KSPropertyNode* config = avGetNode("/input/joysticks", true);
    for (int i = 0; i < kMaxJoysticks; ++i) {
        joystick& js = _joysticks[size_t(i)];
        if (all || !js.predefined)
            config->removeChild("js", i);
        js.device.reset();
        js.axes.reset();
        js.buttons.reset();
        js.axisCount = 0;
        js.buttonCount = 0;
        js.quietAxes = 0;
        js.quietButtons = 0;
    }
}

void AVJoystickInput::update(double dt)
{
    for (int i = 0; i < kMaxJoysticks; ++i)
        pollJoystick(i, dt);
}

KSPropertyNode* AVJoystickInput::statusNode(joystick& js, int index, bool axisNode, int n)
{
    KSPropertyNode_ptr& slot = axisNode ? js.statusAxes[n] : js.statusButtons[n];
    if (!slot && _status)
        slot = _status->getChild("joystick", index, true)->getChild(axisNode ? "axis" : "button", n, true);
    return slot.get();
}

void AVJoystickInput::pollJoystick(int index, double dt)
{
    joystick& js = _joysticks[size_t(index)];
    if (!js.device || js.device->notWorking()) {
        js.initializing = true;
        if (js.device) {
            // The timer adds up frame times: from 0 and at 0.25 s a frame, the fourth failing poll
            // reopens the device. Only the device is replaced, so the slot's axes, buttons and
            // bindings stay.
            js.retryTimer += dt;
            if (js.retryTimer >= 1.0) {
                js.device = avOpenJoystick(index);
                js.retryTimer = 0;
            }
        }
        return;
    }

    int buttons = 0;
    float values[kMaxAxes] = {};
    js.device->read(buttons, values);
    // The read itself can reveal a failure; its values are then dropped before anything is
    // published or fired.
    if (js.device->notWorking()) {
        js.initializing = true;
        return;
    }

    bool axesCount = true;
    if (js.initializing) {
        // The baseline is a second read in the same poll and is taken once per slot. The values
        // came from the read before it, so a stick already in motion can differ at once and
        // release the axes.
        if (!js.baselineTaken) {
            int ignored = 0;
            js.device->read(ignored, js.baseline);
            js.baselineTaken = true;
        }
        axesCount = false;
        for (int j = 0; j < js.axisCount; ++j) {
            if (!(values[j] == js.baseline[j])) {  // NaN counts as a move
                js.initializing = false;
                axesCount = true;
                break;
            }
        }
    }

    if (_status) {
        if (axesCount) {
            for (int j = 0; j < kMaxAxes; ++j) {
                if (!js.axesPublished || !(values[j] == js.publishedAxes[j])) {
                    statusNode(js, index, true, j)->setFloatValue(values[j]);
                    js.publishedAxes[j] = values[j];
                }
            }
            js.axesPublished = true;
        }
        const unsigned bits = unsigned(buttons);
        if (!js.buttonsPublished || bits != js.publishedButtons) {
            for (int k = 0; k < kMaxButtons; ++k)
                statusNode(js, index, false, k)->setBoolValue(((bits >> k) & 1u) != 0);
            js.publishedButtons = bits;
            js.buttonsPublished = true;
        }
    }

    // The modifier state is asked for only when a button is updated.
    int modifiers = 0;
    bool modifiersRead = false;
    const auto currentModifiers = [&] {
        // One query serves the whole poll, so its axes and buttons see the same modifiers.
        if (!modifiersRead) {
            modifiers = avInputModifiers();
            modifiersRead = true;
        }
        return modifiers;
    };
    if (axesCount) {
        for (int j = 0; j < js.axisCount; ++j) {
            const float v = values[j];
            const unsigned bit = 1u << j;
            if ((js.quietAxes & bit) && v == js.processedAxes[j])
                continue;  // NaN never compares equal: it is always processed
            axis& a = js.axes[size_t(j)];
            const bool bound = !a.bindings[0].empty();
            // lastValue starts far out of range, so the first processed reading of a bound axis
            // fires. It moves only on firing, so slow drift adds up: with tolerance 0.002 after
            // 0.5, a reading of 0.5015 is silent and 0.503 fires.
            if (std::fabs(v - a.lastValue) > a.tolerance && bound) {
                a.lastValue = v;
                for (const KSBinding_ptr& b : a.bindings[0])
                    b->fire(double(v));
            }
            const bool held = a.low.lastState != 0 || a.high.lastState != 0;
            double delay;
            // Beyond a threshold the wait is delaySec for the first press and intervalSec for
            // repeats; back between them it is releaseDelaySec, timed only while a side is held.
            if (v < a.lowThreshold || v > a.highThreshold) {
                delay = held ? a.intervalSec : a.delaySec;
                a.elapsed += dt;
            } else {
                delay = a.releaseDelaySec;
                if (held)
                    a.elapsed += dt;
                else
                    a.elapsed = 0;
            }
            if (a.elapsed >= delay) {
                const int mods = currentModifiers();
                const size_t m = size_t(mods & (kModifierCombinations - 1));
                // An update of a released button that stays released does nothing.
                const bool low = v < a.lowThreshold, high = v > a.highThreshold;
                if ((low || a.low.lastState != 0) && !a.low.bindings[m].empty())
                    a.low.update(mods, low, -1, -1);
                if ((high || a.high.lastState != 0) && !a.high.bindings[m].empty())
                    a.high.update(mods, high, -1, -1);
                a.elapsed = nextElapsed(a.elapsed, delay);
            }
            // Repeats the firing test with the updated lastValue; an unbound axis is not kept busy
            // by it. Time left in elapsed also prevents resting, as the timer must go on.
            const bool quiet = !(std::fabs(v - a.lastValue) > a.tolerance && bound) && a.low.lastState == 0 &&
                               a.high.lastState == 0 && a.elapsed == 0 && !(v < a.lowThreshold) &&
                               !(v > a.highThreshold);
            js.processedAxes[j] = v;
            js.quietAxes = quiet ? js.quietAxes | bit : js.quietAxes & ~bit;
        }
    }

    // Shifting a 32-bit value by 32 is undefined, hence the separate case; 10 buttons give 0x3ff.
    const unsigned all = js.buttonCount >= 32 ? ~0u : (1u << js.buttonCount) - 1u;
    // Visits the buttons that are down or not at rest, lowest bit first; due & (due - 1) clears
    // the bit just handled. With 4 buttons, buttons 0b0100 and quietButtons 0b1011, only button 2
    // is visited.
    for (unsigned due = (unsigned(buttons) | ~js.quietButtons) & all; due != 0; due &= due - 1) {
        const int k = std::countr_zero(due);
        const unsigned bit = 1u << k;
        AVButton& b = js.buttons[size_t(k)];
        const bool pressed = (unsigned(buttons) & bit) != 0;
        const float delay = pressed ? (b.lastState == 1 ? b.intervalSec : b.delaySec) : b.releaseDelaySec;
        // An idle button keeps its timer at 0, so delaySec counts from the press.
        if (!pressed && b.lastState == 0)
            b.elapsed = 0;
        else
            b.elapsed += float(dt);
        if (b.elapsed >= delay) {
            if (pressed || b.lastState != 0)
                b.update(currentModifiers(), pressed, -1, -1);
            // With a delay of 0.2 and 0.25 elapsed, 0.05 counts towards the next repeat.
            b.elapsed = float(nextElapsed(b.elapsed, delay));
        }
        const bool quiet = !pressed && b.lastState == 0 && b.elapsed == 0;
        js.quietButtons = quiet ? js.quietButtons | bit : js.quietButtons & ~bit;
    }
}
