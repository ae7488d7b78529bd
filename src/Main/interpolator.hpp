#pragma once
// AVInterpolator, the "prop-interpolator" subsystem: the simulator's property interpolation
// manager. Interpolations advance by the real time of each frame, read from
// /sim/time/delta-realtime-sec, whatever simulation step the manager is given, so they
// go on while the simulation is paused and do not speed up with time acceleration. Besides
// numbers it moves colour texts ("color", keelson::ColorInterpolator). While it lives, every
// KSPropertyNode::interpolate in the process runs on it.
//
// Threads: main thread only.

#include "keelson/structure/property_interpolation_mgr.hpp"


class AVInterpolator : public PropertyInterpolationMgr
{
public:
    AVInterpolator();
    /// Leaves property nodes without a manager when it is the installed one.
    ~AVInterpolator() override;
};
