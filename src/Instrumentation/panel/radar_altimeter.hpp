#pragma once
// The radar altimeter: from an antenna on the aircraft it casts a fan of rays into the ground
// and publishes the shortest slant range within its range limits, in feet, and a three-way
// alarm against a set (decision) height. It sweeps once per "update-interval-sec" (element,
// default 1 s) of simulated time, and only once "/sim/sceneryloaded" is true. With the default
// fan, nine rays: azimuths −15, 0, 15 and elevations 15, 0, −15 about a centre ray 85° below
// the nose. With no ground in range it reads the largest range, 1500 m by default.
//
// The ground is asked through a GroundQuery (a ray from an earth-centred start along a
// direction, answering the first hit); by default the scenery's ground along the ray, its
// loaded terrain. Tools and tests give it other ground.
//
// Fan steps of zero or less never end the sweep: such a step is refused with a warning and the
// default of 15° used. A fan of more than 4096 rays casts its first 4096 (with a warning).
//
// Threads: main thread only, inside the instruments' update; the query runs there too.

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <string>
#include <vector>

class RadarAltimeter : public KSSubsystem
{
public:
    using GroundQuery = std::function<bool(const KSVec3<double>& start, const KSVec3<double>& direction, KSVec3<double>& hit)>;

    explicit RadarAltimeter(const KSPropertyNode* config);
    void init() override;
    void update(double dt) override;

    void setGroundQuery(GroundQuery query) { _ground = std::move(query); }

    /// Ground that is the plane tangent to the ellipsoid at `where`, at its elevation.
    static GroundQuery planeGround(const KSGeod& where);

    /// Earth-centred antenna position and the unit direction of the ray at an azimuth and
    /// elevation of the fan (degrees), for the aircraft's present position and attitude.
    KSVec3<double> antennaPosition() const;
    KSVec3<double> rayDirection(double azimuthDeg, double elevationDeg) const;

private:
    void sweepGround();
    void updateHeightAlarm();
    /// L ⊗ H: earth-centred frame to body axes at the aircraft's position and attitude.
    KSQuat<double> bodyFrame() const;
    double fanStep(int setting);

    std::string _name;
    int _number;
    double _interval;
    double _elapsed = 0;
    double _minSlantRange = 1500;
    KSVec3<double> _antennaOffset;
    GroundQuery _ground;
    bool _warnedStep = false, _warnedRays = false;
    static constexpr size_t kMaxRays = 4096;
    /// The fan's settings its rays were made for, and the rays' body-axis unit directions.
    struct FanKey {
        double elevLimit, elevStep, azLimit, azStep, tilt;
        bool operator==(const FanKey&) const = default;
    };
    FanKey _fanKey{};
    bool _fanBuilt = false;
    std::vector<KSVec3<double>> _fanRays;
    KSPropertyNode_ptr _node, _serviceable, _sceneryLoaded, _alarm, _tilt, _status, _altitude;
    static constexpr int kSettings = 8;
    KSPropertyNode_ptr _settings[kSettings];
};
