#pragma once
// The "timed" animation: its objects are shown one at a time, each for its own span of
// simulation time, round and round:
//
//   <animation> <type>timed</type> <object-name>strobe-on</object-name>
//     <object-name>strobe-off</object-name> <duration-sec>1</duration-sec>
//     <branch-duration-sec>0.05</branch-duration-sec>
//     <branch-duration-sec><random><min>0.8</min><max>1.2</max></random></branch-duration-sec>
//   </animation>
//
// The objects become the children of an osg::Switch "timed animation node", in the reverse
// of their order in the model (the base's rule); the n-th "branch-duration-sec" is the span
// of child n, every other child has "duration-sec". No span is shorter than 0.01 s. A random
// span is drawn anew at every update for the child that is on. "use-personality" varies each
// time step by up to 10 %. The first update only notes the time.
//
// Threads: the update callback runs in the update traversal on the main thread.

#include "keelson/scene/model/animation.hpp"

#include <osg/NodeCallback>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

class KSTimedAnimation : public KSAnimation
{
public:
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        /// From the "animation" element; `path` names the model in messages.
        UpdateCallback(const KSPropertyNode& config, const std::string& path = std::string());
        /// Turns on the child whose span the time has reached. A switch without children, a
        /// visitor without a frame stamp and a time that is not a finite number do nothing.
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

        uint32_t getCurrentIndex() const { return _currentIndex; }

    private:
        double drawDuration(unsigned index) const;

        std::vector<std::pair<double, double>> _durations; // (min, max) per child
        uint32_t _currentIndex = 0;
        double _accumulatedTime = 0;
        double _defaultDuration = 1;
        double _lastTime = std::numeric_limits<double>::max();
        bool _personality = false;
        bool _reportedEmpty = false;
        std::string _path;
    };

    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};
