#pragma once
// The "tides" subsystem: a tide level in [-1, 1] from the sub-point longitudes of the moon
// and the sun (read from the lighting subsystem) and the viewer's position, written to
// /sim/time/tide-level-norm and, as 0.5 - level / 2, /environment/sea/surface/delta-T-tide.
// It is recomputed only when the moon term moved by more than half a degree.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

class AVTide : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "tides"; }

    void reinit() override { _prev_moon_difference = -9999.0; }
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    double getLevel() const { return _tide_level; }

private:
    double _prev_moon_difference = -9999.0;
    double _tide_level = 0.0;
    KSPropertyNode_ptr _viewLon, _viewLat, _tideLevelNorm, _tideAnimation;
};
