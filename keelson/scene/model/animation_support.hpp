#pragma once
// What the animation types share beyond their base: reading numbers that must be finite (a
// bad one is reported with the model's path and the default kept), the condition test of
// an update callback, and an update callback made of a function.
//
// Threads: readers on the loading thread; the callbacks in the update traversal.

#include "keelson/debug/logstream.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/interp_table.hpp"

#include <osg/NodeCallback>

#include <cmath>
#include <string>

/// A missing condition holds.
inline bool ksConditionHolds(const KSCondition* condition) { return !condition || condition->test(); }

/// The number under `key`, or `def` when it is absent or not finite (then reported).
inline double ksReadFiniteDouble(const KSPropertyNode& element, const std::string& key, double def,
                                 const std::string& path)
{
    const double value = element.getDoubleValue(key, def);
    if (std::isfinite(value))
        return value;
    KS_LOG(KS_IO, KS_DEV_ALERT, "Ignoring the value of '" << key << "' that is not a finite number in file: " << path);
    return def;
}

/// As ksReadFiniteDouble, in single precision.
inline float ksReadFiniteFloat(const KSPropertyNode& element, const std::string& key, float def,
                               const std::string& path)
{
    const float value = element.getFloatValue(key, def);
    if (std::isfinite(value))
        return value;
    KS_LOG(KS_IO, KS_DEV_ALERT, "Ignoring the value of '" << key << "' that is not a finite number in file: " << path);
    return def;
}

/// The table of the element's "interpolation" child; none when there is no such child, and
/// none (reported) when it has no entries, so the element is read as if it had no table.
inline KSSharedPtr<KSInterpTable> ksReadInterpolation(const KSPropertyNode& element, const std::string& path)
{
    const KSPropertyNode* interpolation = element.getChild("interpolation");
    if (!interpolation)
        return nullptr;
    if (interpolation->getChildren("entry").empty()) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "Ignoring an interpolation table without entries in file: " << path);
        return nullptr;
    }
    return new KSInterpTable(interpolation);
}

/// Runs `f(node)` and then the node's traversal.
template <typename F>
class KSUpdateWith : public osg::NodeCallback
{
public:
    explicit KSUpdateWith(F f) : _f(std::move(f)) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        _f(node, nv);
        traverse(node, nv);
    }

private:
    F _f;
};
