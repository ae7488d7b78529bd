/*
 * Shows the children of a switch one at a time, each for a span taken from the model's
 * configuration. The update callback's constructor turns the configuration into one (min, max)
 * pair per branch. Each update then adds the simulation time since the last one to an accumulator
 * and steps through the children while it exceeds the current child's span, carrying the remainder
 * over. Index and accumulator live in the callback, so every group that createAnimationGroup makes
 * keeps its own rhythm.
 */
#include "keelson/scene/model/timed_animation.hpp"

#include "keelson/math/random.hpp"
#include "keelson/scene/model/animation_support.hpp"

#include <osg/Switch>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kShortest = 0.01;

double atLeastShortest(double d) { return std::max(d, kShortest); }

// A span as the switch uses it; one of 0 s or less is reported, and counts as the shortest.
double span(double d, const std::string& path)
{
    // Spans above 0 but below 0.01 are raised without a message.
    if (d <= 0)
        KS_LOG(KS_IO, KS_DEV_ALERT, "A timed animation span of " << d << " s counts as 0.01 s in file: " << path);
    return atLeastShortest(d);
}

} // namespace

KSTimedAnimation::UpdateCallback::UpdateCallback(const KSPropertyNode& config, const std::string& path)
    : _path(path)
{
    setName("KSTimedAnimation::UpdateCallback");
    _defaultDuration = ksReadFiniteDouble(config, "duration-sec", 1, path);
    _personality = config.getBoolValue("use-personality", false);
    const double d = span(_defaultDuration, path);
    for (const auto& branch : config.getChildren("branch-duration-sec")) {
        // A negative index is raised to 0 before the cast, which would otherwise turn it into a
        // huge one.
        const size_t index = static_cast<size_t>(std::max(branch->getIndex(), 0));
        // Gaps take the default: with indices 0 and 3 given, entries 1 and 2 stay {d, d}.
        if (_durations.size() < index + 1)
            _durations.resize(index + 1, {d, d});
        if (const KSPropertyNode* random = branch->getChild("random")) {
            _durations[index] = {atLeastShortest(ksReadFiniteDouble(*random, "min", 0, path)),
                                 atLeastShortest(ksReadFiniteDouble(*random, "max", 1, path))};
        } else {
            double v = branch->getDoubleValue();
            // std::max lets a NaN through, and no accumulated time is greater than a NaN, so the
            // switch would stick at this child.
            if (!std::isfinite(v)) {
                KS_LOG(KS_IO, KS_DEV_ALERT,
                       "Ignoring a branch-duration-sec that is not a finite number in file: " << path);
                v = d;
            }
            v = span(v, path);
            _durations[index] = {v, v};
        }
    }
}

double KSTimedAnimation::UpdateCallback::drawDuration(unsigned index) const
{
    // With the pair (0.8, 1.2) and a draw of 0.25 the span is 0.9 s; a fixed span has lo equal to
    // hi.
    const auto& [lo, hi] = _durations[index];
    return lo + ksRandom() * (hi - lo);
}

void KSTimedAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    osg::Switch* sw = node->asSwitch();
    const unsigned n = sw ? sw->getNumChildren() : 0;
    if (n == 0) {
        if (!_reportedEmpty)
            KS_LOG(KS_IO, KS_DEV_ALERT, "A timed animation has no objects to switch in file: " << _path);
        _reportedEmpty = true;
        traverse(node, nv);
        return;
    }
    const double d = atLeastShortest(_defaultDuration);
    if (_durations.size() < n)
        _durations.resize(n, {d, d});
    // The switch may have lost children since the last update, so the index is brought back into
    // range; n is not 0 here.
    _currentIndex %= n;
    const osg::FrameStamp* stamp = nv ? nv->getFrameStamp() : nullptr;
    // NAN sends a missing stamp down the same path as a bad time. _lastTime stays as it was, so
    // the next good time counts the whole gap.
    const double t = stamp ? stamp->getSimulationTime() : NAN;
    if (!std::isfinite(t)) {
        traverse(node, nv);
        return;
    }
    if (_lastTime != std::numeric_limits<double>::max()) {
        double dt = t - _lastTime;
        if (_personality)
            dt *= 1 + 0.2 * (0.5 - ksRandom());
        _accumulatedTime += dt;
    }
    _lastTime = t;

    // A jump over more than a whole round (a long pause, a time warp) skips the whole rounds
    // at once rather than child by child.
    double round = 0;
    for (unsigned i = 0; i < n; ++i)
        round += 0.5 * (_durations[i].first + _durations[i].second);
    // With two children of 1 s each, 7.5 s becomes 1.5 s, and the loop below then takes a single
    // step and leaves 0.5 s.
    if (_accumulatedTime > round)
        _accumulatedTime = std::fmod(_accumulatedTime, round);

    double duration = drawDuration(_currentIndex);
    while (_accumulatedTime > duration) {
        _currentIndex = (_currentIndex + 1) % n;
        _accumulatedTime -= duration;
        duration = drawDuration(_currentIndex);
    }
    sw->setSingleChildOn(_currentIndex);
    traverse(node, nv);
}

osg::Group* KSTimedAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    sw->setName("timed animation node");
    sw->setUpdateCallback(new UpdateCallback(*configNode(), _context.path));
    // The parent's reference keeps the switch alive once the local ref_ptr is gone, so the raw
    // pointer returned stays valid.
    parent.addChild(sw.get());
    return sw.get();
}

namespace {

struct Registration {
    Registration()
    {
        KSAnimation::registerType("timed", [](KSModelLoadContext& c) { return new KSTimedAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_timed_animation() {}
