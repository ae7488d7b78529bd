/*
 * Carries device records to bindings, and setting values back to the device. A record enters
 * through fire(data), where buttons and axes filter or reshape it, then passes to
 * fireWithInterval, which picks the binding list by modifiers and calls the per-binding fire
 * overload; the axis kinds override that one to pass the value along. The interval timer is shared
 * by everything that fires an event, including the repeats a held button makes from update.
 */
#include "src/Input/input_event.hpp"

#include "src/Input/event_input.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

// ---- Output settings -------------------------------------------------------------------

AVEventSetting::AVEventSetting(KSPropertyNode* node)
{
    // A constant wins when both children are present. With neither, the setting stays the constant
    // 0.
    if (node->getChild("value")) {
        _value = node->getDoubleValue("value", 0.0);
    } else if (KSPropertyNode* path = node->getChild("property")) {
        _property = avGetNode(path->getStringValue(), true);
    } else {
        KS_LOG(KS_INPUT, KS_WARN, "Neither <value> nor <property> defined for event setting.");
    }
    if (KSPropertyNode* condition = node->getChild("condition"))
        _condition = ksReadCondition(node, condition);
    else
        KS_LOG(KS_INPUT, KS_ALERT, "No condition for event setting.");
}

double AVEventSetting::currentValue() const { return _property ? _property->getDoubleValue() : _value; }

bool AVEventSetting::isActive() const { return !_condition || _condition->test(); }

// ---- Events ----------------------------------------------------------------------------

KSSharedPtr<AVInputEvent> AVInputEvent::create(AVInputDevice* device, KSPropertyNode* node)
{
    const std::string_view name = node->getStringValue("name", "");
    if (startsWith(name, "button-"))
        return new AVButtonEvent(device, node);
    if (startsWith(name, "rel-"))
        return new AVRelAxisEvent(device, node);
    if (startsWith(name, "abs-"))
        return new AVAbsAxisEvent(device, node);
    // Prefixes are case-sensitive, so "Button-1" ends up here, as does an empty name.
    return new AVInputEvent(device, node);
}

// A null device is accepted: bindings are then read with an empty module name, and the base update
// sends nothing.
AVInputEvent::AVInputEvent(AVInputDevice* device, KSPropertyNode* node) : _device(device)
{
    _name = node->getStringValue("name", "");
    _desc = node->getStringValue("desc", "");
    _interval = node->getDoubleValue("interval-sec", 0.0);
    readBindings(node, _bindings, 0, device ? device->getScriptModuleName() : std::string());
    for (KSPropertyNode_ptr& setting : node->getChildren("setting"))
        _settings.push_back(new AVEventSetting(setting.get()));
}

AVInputEvent::~AVInputEvent() = default;

void AVInputEvent::fire(KSBinding* binding, AVEventData&) { binding->fire(); }

void AVInputEvent::fire(AVEventData& data) { fireWithInterval(data); }

// Time builds up from the records' own dt. With an interval of 0.1 and steps of 0.04, the third
// record fires (0.12) and 0.02 carries over. An interval of 0 lets every record with a
// non-negative dt through. The modifier mask keeps the index below kModifierCombinations.
void AVInputEvent::fireWithInterval(AVEventData& data)
{
    _timeAccumulator += data.dt;
    if (_timeAccumulator < _interval)
        return;
    // A copy: a binding may change what the list holds.
    const BindingList list = _bindings[size_t(data.modifiers & (kModifierCombinations - 1))];
    for (const KSBinding_ptr& binding : list)
        fire(binding.get(), data);
    _timeAccumulator -= _interval;
    // After a long gap one interval of surplus is kept, not the whole gap.
    _timeAccumulator = std::min(_timeAccumulator, _interval);
}

void AVInputEvent::update(double)
{
    if (!_device)
        return;
    // An inactive setting keeps its lastSent, so becoming active again with an unchanged value
    // sends nothing.
    for (const KSSharedPtr<AVEventSetting>& setting : _settings) {
        if (!setting->isActive())
            continue;
        const double value = setting->currentValue();
        if (value != setting->lastSent) {  // NaN before the first send
            _device->Send(_name.c_str(), value);
            setting->lastSent = value;
        }
    }
}

// ---- Buttons ---------------------------------------------------------------------------

AVButtonEvent::AVButtonEvent(AVInputDevice* device, KSPropertyNode* node) : AVInputEvent(device, node)
{
    repeatable = node->getBoolValue("repeatable", repeatable);
}

// Zero and negative values count as released. A release without a preceding press is dropped, and
// a repeated press passes only when repeatable.
void AVButtonEvent::fire(AVEventData& data)
{
    const bool pressed = data.value > 0;
    if (pressed) {
        if (lastState && !repeatable)
            return;
        KS_LOG(KS_INPUT, KS_DEBUG, "Button has been pressed");
        fireWithInterval(data);
    } else {
        if (!lastState)
            return;
        KS_LOG(KS_INPUT, KS_DEBUG, "Button has been released");
        // Selects the release list for the same modifiers: shift (2) becomes 3. The flag is set in
        // the caller's record and stays there.
        data.modifiers |= KEYMOD_RELEASED;
        fireWithInterval(data);
    }
    lastState = pressed;
}

void AVButtonEvent::update(double dt)
{
    if (repeatable && lastState) {
        // The made-up record has no modifiers, so repeats come from the plain press list whatever
        // the original press carried.
        AVEventData held(0, 1.0, dt);
        fireWithInterval(held);
    }
}

// ---- Axes ------------------------------------------------------------------------------

AVAxisEvent::AVAxisEvent(AVInputDevice* device, KSPropertyNode* node) : AVInputEvent(device, node)
{
    // Passing each member as its own default keeps the class's initial value when the child is
    // absent.
    tolerance = node->getDoubleValue("tolerance", tolerance);
    minRange = node->getDoubleValue("min-range", minRange);
    maxRange = node->getDoubleValue("max-range", maxRange);
    center = node->getDoubleValue("center", center);
    deadBand = node->getDoubleValue("dead-band", deadBand);
    lowThreshold = node->getDoubleValue("low-threshold", lowThreshold);
    highThreshold = node->getDoubleValue("high-threshold", highThreshold);
    if (KSPropertyNode* curve = node->getChild("interpolater")) {
        _curve = std::make_unique<KSInterpTable>(curve);
        _mirrored = curve->getBoolValue("mirrored", false);
    }
}

AVAxisEvent::~AVAxisEvent() = default;

void AVAxisEvent::fire(AVEventData& data)
{
    const double raw = data.value;
    // Compares raw values, before normalisation, with the last accepted one, so slow drift still
    // gets through: at tolerance 0.002, after 0.500 a 0.501 is dropped but 0.503 passes. The huge
    // initial lastValue lets the first ordinary reading in.
    if (tolerance > std::fabs(raw - lastValue))
        return;
    lastValue = raw;
    // Work on a copy, so the caller's record keeps the raw value.
    AVEventData processed = data;
    double& v = processed.value;
    // Equal bounds, the default, mean no normalisation and would divide by zero here. With a range
    // of 0 to 255, raw 51 becomes -0.6.
    if (minRange != maxRange)
        v = 2.0 * (raw - minRange) / (maxRange - minRange) - 1.0;
    // Measured after normalisation; values outside the band are not rescaled.
    if (deadBand > std::fabs(v))
        v = 0;
    // When mirrored, -0.6 is looked up as 0.6 and the result negated, so the table needs only its
    // positive half.
    if (_curve)
        v = v < 0 && _mirrored ? -_curve->interpolate(-v) : _curve->interpolate(v);
    fireWithInterval(processed);
}

void AVAbsAxisEvent::fire(KSBinding* binding, AVEventData& data) { binding->fire(data.value); }

AVRelAxisEvent::AVRelAxisEvent(AVInputDevice* device, KSPropertyNode* node) : AVAxisEvent(device, node)
{
    // Set after the base constructor has read the node, so a configured tolerance has no effect.
    // Two equal steps in a row are separate movements, and both must pass.
    tolerance = 0;
}

void AVRelAxisEvent::fire(KSBinding* binding, AVEventData& data) { binding->fire(data.value, 1.0); }
