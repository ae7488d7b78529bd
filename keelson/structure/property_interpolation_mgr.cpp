#include "keelson/structure/property_interpolation_mgr.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

// --- interpolators ---------------------------------------------------------------------------

void PropertyInterpolator::restart(const KSPropertyNode& target)
{
    _cur_t = 0;
    captureTarget(target);
}

void PropertyInterpolator::setEasing(easing_func_t easing)
{
    _easing = easing ? easing : keelson::easing::linear;
}

double PropertyInterpolator::update(KSPropertyNode& prop, double dt)
{
    if (_cur_t == 0)
        captureStart(prop);

    double leftover;
    if (_duration > 0) {
        _cur_t += dt / _duration;
        // In seconds, so that the next interpolator of a chain continues with the time that
        // really remains, whatever the two durations.
        leftover = (_cur_t - 1) * _duration;
        if (_cur_t > 1)
            _cur_t = 1;
    } else {
        // No length: the end at once, and the whole step is left for what follows.
        _cur_t = 1;
        leftover = std::max(dt, 0.0);
    }
    apply(prop, _easing(_cur_t));
    if (_cur_t == 1) {
        _cur_t = 0; // ready to run again, as in a looping chain
        return std::max(leftover, 0.0);
    }
    return std::min(leftover, -std::numeric_limits<double>::denorm_min());
}

void NumericInterpolator::captureTarget(const KSPropertyNode& target)
{
    _target = target.getDoubleValue();
}

void NumericInterpolator::captureStart(const KSPropertyNode& prop)
{
    const double start = prop.hasValue() ? prop.getDoubleValue() : _target;
    _difference = _target - start;
}

void NumericInterpolator::apply(KSPropertyNode& prop, double e)
{
    const double v = _target - (1 - e) * _difference;
    const KSPropertyNode::Type type = prop.getType();
    if (type == KSPropertyNode::INT || type == KSPropertyNode::LONG)
        prop.setLongValue(static_cast<int64_t>(std::floor(v + 0.5)));
    else
        prop.setDoubleValue(v);
}

// --- manager ---------------------------------------------------------------------------------

namespace {
// Cuts every link of a chain. A looping chain holds itself alive; once the manager lets go
// of it, nobody else would.
void releaseChain(PropertyInterpolatorRef interp, const PropertyInterpolator* keep = nullptr)
{
    while (interp && interp.get() != keep) {
        PropertyInterpolatorRef next = interp->next();
        interp->setNext(nullptr);
        interp = next;
    }
}
} // namespace

PropertyInterpolationMgr::PropertyInterpolationMgr()
{
    addInterpolatorFactory<NumericInterpolator>("numeric");
    for (const auto& easing : keelson::easing::easingFunctions)
        addEasingFunction(easing.name, easing.func);
}

PropertyInterpolationMgr::~PropertyInterpolationMgr()
{
    if (KSPropertyNode::getInterpolationMgr() == this)
        KSPropertyNode::setInterpolationMgr(nullptr);
    for (auto& entry : _interpolations)
        releaseChain(std::move(entry.interp));
}

void PropertyInterpolationMgr::addInterpolatorFactory(const std::string& type, InterpolatorFactory factory)
{
    if (_factories.count(type))
        KS_LOG(KS_GENERAL, KS_WARN, "PropertyInterpolationMgr: replace existing factor for type " << type);
    _factories[type] = std::move(factory);
}

void PropertyInterpolationMgr::addEasingFunction(const std::string& name,
                                                 PropertyInterpolator::easing_func_t func)
{
    if (_easingFunctions.count(name))
        KS_LOG(KS_GENERAL, KS_WARN, "PropertyInterpolationMgr: replace existing easing function " << name);
    _easingFunctions[name] = func;
}

PropertyInterpolatorRef PropertyInterpolationMgr::makeInterpolator(const std::string& type,
                                                                   const KSPropertyNode& target,
                                                                   double duration, const std::string& easing)
{
    auto factory = _factories.find(type);
    if (factory == _factories.end() || !factory->second) {
        KS_LOG(KS_GENERAL, KS_WARN, "PropertyInterpolationMgr: no factory found for type '" << type << "'");
        return {};
    }
    auto curve = _easingFunctions.find(easing);
    if (curve == _easingFunctions.end()) {
        KS_LOG(KS_GENERAL, KS_WARN, "PropertyInterpolationMgr: no such easing '" << easing << "'");
        return {};
    }
    PropertyInterpolatorRef interp = factory->second();
    if (!interp)
        return {};
    interp->restart(target);
    interp->_type = type;
    interp->_duration = duration;
    interp->setEasing(curve->second);
    return interp;
}

std::list<PropertyInterpolationMgr::Entry>::iterator PropertyInterpolationMgr::find(const KSPropertyNode* prop)
{
    return std::find_if(_interpolations.begin(), _interpolations.end(),
                        [prop](const Entry& e) { return !e.removed && e.prop.get() == prop; });
}

bool PropertyInterpolationMgr::isInterpolating(const KSPropertyNode* prop) const
{
    return std::any_of(_interpolations.begin(), _interpolations.end(),
                       [prop](const Entry& e) { return !e.removed && e.prop.get() == prop; });
}

bool PropertyInterpolationMgr::interpolate(KSPropertyNode* prop, PropertyInterpolatorRef interp)
{
    if (!prop)
        return false;
    auto it = find(prop);
    if (!interp) {
        if (it != _interpolations.end()) {
            releaseChain(std::move(it->interp));
            if (_updating)
                it->removed = true;
            else
                _interpolations.erase(it);
        }
        return true;
    }
    if (it != _interpolations.end()) {
        PropertyInterpolatorRef old = std::move(it->interp);
        it->interp = interp;
        releaseChain(std::move(old), interp.get()); // up to the new one, should it be part of it
    } else {
        _interpolations.push_front({prop, interp, false});
    }
    return true;
}

bool PropertyInterpolationMgr::interpolate(KSPropertyNode* prop, const std::string& type,
                                           const KSPropertyNode& target, double duration,
                                           const std::string& easing)
{
    return interpolate(prop, makeInterpolator(type, target, duration, easing));
}

bool PropertyInterpolationMgr::interpolate(KSPropertyNode* prop, const std::string& type,
                                           const PropertyList& targets, const std::vector<double>& durations,
                                           const std::string& easing)
{
    if (targets.size() != durations.size())
        KS_LOG(KS_GENERAL, KS_WARN, "interpolate: sizes do not match");
    const size_t n = std::min(targets.size(), durations.size());
    PropertyInterpolatorRef first, last;
    for (size_t i = 0; i < n; ++i) {
        if (!targets[i])
            break;
        PropertyInterpolatorRef interp = makeInterpolator(type, *targets[i], durations[i], easing);
        if (!interp)
            break;
        if (last)
            last->_next = interp;
        else
            first = interp;
        last = interp;
    }
    return interpolate(prop, first);
}

void PropertyInterpolationMgr::advance(Entry& entry, double dt)
{
    // A chain may loop. The loop is found with Brent's method: a marker is left at the
    // interpolators reached after 1, 2, 4, ... hops; reaching the marker again closes a
    // cycle, whose whole turns are then skipped at once. So a long frame costs at most a
    // few turns of the loop, and a loop of zero-length segments waits for the next update.
    double time = dt;
    const PropertyInterpolator* marker = nullptr;
    double markerTime = 0;
    int power = 1, sinceMarker = 0;
    for (int hops = 0;; ++hops) {
        PropertyInterpolatorRef current = entry.interp;
        const double leftover = current->update(*entry.prop, time);
        if (entry.removed || entry.interp != current)
            return; // stopped or replaced while its value was written
        if (leftover < 0)
            return; // still running
        PropertyInterpolatorRef next = current->_next;
        if (!next) {
            entry.removed = true;
            entry.interp.reset();
            return;
        }
        entry.interp = next;
        time = leftover;
        if (hops >= MAX_HOPS_PER_UPDATE)
            return;
        if (next.get() == marker) {
            const double turn = markerTime - time;
            if (!(turn > 0))
                return;
            time = std::fmod(time, turn);
            markerTime = time;
            continue;
        }
        if (++sinceMarker == power) {
            marker = next.get();
            markerTime = time;
            power *= 2;
            sinceMarker = 0;
        }
    }
}

void PropertyInterpolationMgr::update(double dt)
{
    if (_timeStepProp)
        dt = _timeStepProp->getDoubleValue();
    if (!std::isfinite(dt))
        return; // an unusable step would leave every value at NaN
    ++_updating;
    // Entries added during the walk go to the front and wait for the next update; removed
    // ones are only marked until the walk is over.
    for (auto it = _interpolations.begin(); it != _interpolations.end(); ++it)
        if (!it->removed && it->interp)
            advance(*it, dt);
    if (--_updating == 0)
        _interpolations.remove_if([](const Entry& e) { return e.removed; });
}
