#pragma once
// AVInterpolator, the "prop-interpolator" subsystem: the simulator's property interpolation
// manager. Interpolations advance by the real time of each frame, read from
// /sim/time/delta-realtime-sec, whatever simulation step the manager is given, so they
// go on while the simulation is paused and do not speed up with time acceleration. Besides
// numbers it moves colours ("color"). While it lives, every KSPropertyNode::interpolate in
// the process runs on it.
//
// Threads: main thread only.

#include "keelson/structure/property_interpolation_mgr.hpp"

#include <array>
#include <optional>
#include <string>

class AVInterpolator : public PropertyInterpolationMgr
{
public:
    AVInterpolator();
    /// Leaves property nodes without a manager when it is the installed one.
    ~AVInterpolator() override;
};

/// Moves a colour text to another: "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r,g,b)" and
/// "rgba(r,g,b,a)" (components 0 to 255, alpha 0 to 1) are read; the value is written as
/// "#rrggbb", or as "rgba(r,g,b,a)" while it is not opaque. A text that is no colour is
/// taken as opaque black.
class AVColorInterpolator : public PropertyInterpolator
{
public:
    using Rgba = std::array<double, 4>; // red, green, blue in 0..1, alpha in 0..1

    static std::optional<Rgba> parseColor(const std::string& text);
    static std::string formatColor(const Rgba& color);

protected:
    void captureTarget(const KSPropertyNode& target) override;
    void captureStart(const KSPropertyNode& prop) override;
    void apply(KSPropertyNode& prop, double e) override;

private:
    Rgba _start{0, 0, 0, 1};
    Rgba _target{0, 0, 0, 1};
};
