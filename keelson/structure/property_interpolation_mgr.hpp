#pragma once
// Animation of property values: move this property to 5 over 2 seconds along an ease-out
// curve, or run a sequence (possibly a loop) of such moves. Interpolator kinds are made by
// named factories ("numeric" here; the simulator adds "color"), easing curves are looked
// up by name (easing_functions.hpp). KSPropertyNode::interpolate reaches the one
// manager the simulator registers with KSPropertyNode::setInterpolationMgr.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/structure/easing_functions.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

class PropertyInterpolator : public KSReferenced
{
public:
    using easing_func_t = keelson::easing::EasingFunc;

    virtual ~PropertyInterpolator() = default;

    /// Starts over towards the target node's value.
    void restart(const KSPropertyNode& target);
    /// The curve; null means linear.
    void setEasing(easing_func_t easing);

    /// Advances by dt seconds and writes the eased value. Answers a negative value while
    /// running; once the end is reached, the seconds left over (0 or more), with which the
    /// next interpolator of a chain continues. A zero duration ends at once and leaves the
    /// whole step over.
    double update(KSPropertyNode& prop, double dt);

    const std::string& getType() const { return _type; }
    double duration() const { return _duration; }
    double position() const { return _cur_t; }
    PropertyInterpolator* next() const { return _next.get(); }
    void setNext(PropertyInterpolator* next) { _next = next; }

protected:
    friend class PropertyInterpolationMgr;

    virtual void captureTarget(const KSPropertyNode& target) = 0;
    /// Called when a run starts, to take the start value.
    virtual void captureStart(const KSPropertyNode& prop) = 0;
    /// Writes the value at eased position `e`.
    virtual void apply(KSPropertyNode& prop, double e) = 0;

    std::string _type;
    easing_func_t _easing = keelson::easing::linear;
    KSSharedPtr<PropertyInterpolator> _next;
    double _duration = 1.0;
    double _cur_t = 0;
};

using PropertyInterpolatorRef = KSSharedPtr<PropertyInterpolator>;

/// Moves a number; int and long properties get rounded values.
class NumericInterpolator : public PropertyInterpolator
{
protected:
    void captureTarget(const KSPropertyNode& target) override;
    void captureStart(const KSPropertyNode& prop) override;
    void apply(KSPropertyNode& prop, double e) override;

    double _target = 0;
    double _difference = 0;
};

class PropertyInterpolationMgr : public KSSubsystem, public KSPropertyInterpolationHook
{
public:
    using InterpolatorFactory = std::function<PropertyInterpolatorRef()>;

    static const char* staticSubsystemClassId() { return "prop-interpolator"; }

    /// Registers "numeric" and every easing curve.
    PropertyInterpolationMgr();
    ~PropertyInterpolationMgr() override;

    /// Advances every running interpolation once (by the time-step property when set).
    void update(double dt) override;

    /// A new interpolator, or null (with a warning) for an unknown type or easing.
    PropertyInterpolatorRef makeInterpolator(const std::string& type, const KSPropertyNode& target,
                                               double duration, const std::string& easing);

    /// Starts (or with null stops) the interpolation of `prop`, replacing a running one.
    bool interpolate(KSPropertyNode* prop, PropertyInterpolatorRef interp);
    bool interpolate(KSPropertyNode* prop, const std::string& type, const KSPropertyNode& target,
                     double duration, const std::string& easing) override;
    /// A chain, one interpolator per (target, duration) pair.
    bool interpolate(KSPropertyNode* prop, const std::string& type, const PropertyList& targets,
                     const std::vector<double>& durations, const std::string& easing) override;

    void addInterpolatorFactory(const std::string& type, InterpolatorFactory factory);
    template <class T>
    void addInterpolatorFactory(const std::string& type)
    {
        addInterpolatorFactory(type, [] { return PropertyInterpolatorRef(new T); });
    }
    void addEasingFunction(const std::string& name, PropertyInterpolator::easing_func_t func);

    /// When set, update() takes its step from this node and ignores its argument.
    void useTimeStepProperty(KSPropertyNode* prop) { _timeStepProp = prop; }

    /// The property is being interpolated.
    bool isInterpolating(const KSPropertyNode* prop) const;

    /// Hops from one interpolator of a chain to the next allowed in one update of one
    /// property; a chain that needs more (only a loop of near-zero segments could) goes on
    /// in the next update.
    static constexpr int MAX_HOPS_PER_UPDATE = 10000;

private:
    struct Entry
    {
        KSSharedPtr<KSPropertyNode> prop;
        PropertyInterpolatorRef interp;
        bool removed = false;
    };
    void advance(Entry& entry, double dt);
    std::list<Entry>::iterator find(const KSPropertyNode* prop);

    std::map<std::string, InterpolatorFactory> _factories;
    std::map<std::string, PropertyInterpolator::easing_func_t> _easingFunctions;
    std::list<Entry> _interpolations;
    KSSharedPtr<KSPropertyNode> _timeStepProp;
    int _updating = 0;
};
