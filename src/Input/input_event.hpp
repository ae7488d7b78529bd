#pragma once
// Input events: one named thing an event-driven device reports (Part of the event input,
// event_input.hpp). Each `event` child of a device's configuration becomes one event; its
// name's prefix picks its kind:
//
//   "button-"  AVButtonEvent   press and release lists, auto-repeat while held (`repeatable`)
//   "abs-"     AVAbsAxisEvent  bindings get the processed value as their `setting`
//   "rel-"     AVRelAxisEvent  bindings get the processed value as their `offset`
//   otherwise  AVInputEvent    bindings fire with only what they are written with
//
// An axis processes a raw value by change tolerance (relative axes: none), range
// normalisation (`min-range` to -1, `max-range` to +1, not clamped), dead band and an
// optional response curve (`interpolater`, `mirrored` for negative values). Every kind may
// fire at most once per `interval-sec`, counted with the time steps the records carry;
// after a long gap at most one interval of surplus carries over, so a burst of records
// does not fire a burst of bindings.
//
// Output settings (`setting` children: a `value` or a `property`, an optional
// `condition`) send their value to the device under the event's name whenever it differs
// from what that setting sent last; each setting remembers its own last value.
//
// Threads: main thread only; bindings run synchronously inside fire and update.

#include "src/Input/button.hpp"

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/interp_table.hpp"
#include "keelson/threads/referenced.hpp"

#include <limits>
#include <memory>
#include <string>
#include <vector>

class AVInputDevice;

/// The record a device hands to its events.
struct AVEventData {
    AVEventData() = default;
    AVEventData(int mods, double v, double step) : modifiers(mods), value(v), dt(step) {}
    virtual ~AVEventData() = default;
    AVEventData(const AVEventData&) = default;
    AVEventData& operator=(const AVEventData&) = default;

    int modifiers = 0;  // 0..127: 1 released, 2 shift, 4 ctrl, 8 alt, 16 meta, 32 super, 64 hyper
    double value = 0;
    double dt = 0;      // the time step the record accounts for, in seconds
};

/// One output setting of an event.
class AVEventSetting : public KSReferenced
{
public:
    explicit AVEventSetting(KSPropertyNode* node);

    /// The source property's value, or the constant.
    double currentValue() const;
    /// True without a condition, else the condition's test.
    bool isActive() const;

    /// What this setting sent last; NaN before its first send.
    double lastSent = std::numeric_limits<double>::quiet_NaN();

private:
    double _value = 0;
    KSPropertyNode_ptr _property;
    KSSharedPtr<KSCondition> _condition;
};

class AVInputEvent : public KSReferenced, public AVCommonInput
{
public:
    /// The event of the node's kind (by its `name`), reading its bindings into the device's
    /// script module.
    static KSSharedPtr<AVInputEvent> create(AVInputDevice* device, KSPropertyNode* node);

    AVInputEvent(AVInputDevice* device, KSPropertyNode* node);
    virtual ~AVInputEvent();

    /// Fires one binding for the record (plainly, in the base).
    virtual void fire(KSBinding* binding, AVEventData& data);
    /// Handles one incoming record (the interval logic, in the base).
    virtual void fire(AVEventData& data);
    /// Once per frame: sends the output settings.
    virtual void update(double dt);

    const std::string& getName() const { return _name; }
    const std::string& getDescription() const { return _desc; }
    double interval() const { return _interval; }

protected:
    /// Fires the record's modifier list when the interval has passed.
    void fireWithInterval(AVEventData& data);

    AVInputDevice* _device;  // owns the event
    std::string _desc;
    std::string _name;
    BindingTable _bindings;
    std::vector<KSSharedPtr<AVEventSetting>> _settings;
    double _timeAccumulator = 0;
    double _interval = 0;
};

class AVButtonEvent : public AVInputEvent
{
public:
    AVButtonEvent(AVInputDevice* device, KSPropertyNode* node);
    void fire(AVEventData& data) override;
    /// Repeats the press list while a repeatable button is held; sends no output settings.
    void update(double dt) override;
    using AVInputEvent::fire;

    bool repeatable = false;
    bool lastState = false;
};

class AVAxisEvent : public AVInputEvent
{
public:
    AVAxisEvent(AVInputDevice* device, KSPropertyNode* node);
    ~AVAxisEvent() override;
    void fire(AVEventData& data) override;
    using AVInputEvent::fire;

    double tolerance = 0.002;
    double minRange = 0;
    double maxRange = 0;
    double center = 0;
    double deadBand = 0;
    double lowThreshold = -0.9;
    double highThreshold = 0.9;
    double lastValue = 9999999.0;

protected:
    std::unique_ptr<KSInterpTable> _curve;
    bool _mirrored = false;
};

class AVAbsAxisEvent : public AVAxisEvent
{
public:
    using AVAxisEvent::AVAxisEvent;
    using AVAxisEvent::fire;
    void fire(KSBinding* binding, AVEventData& data) override;
};

class AVRelAxisEvent : public AVAxisEvent
{
public:
    AVRelAxisEvent(AVInputDevice* device, KSPropertyNode* node);
    using AVAxisEvent::fire;
    void fire(KSBinding* binding, AVEventData& data) override;
};
