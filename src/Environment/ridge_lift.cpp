/*
 * Turns ground slopes along the wind into a smoothed vertical wind, working at two rates. update()
 * counts _timer down by dt and calls probe() when it runs out; probe() leaves elevations, slopes
 * and _liftFactor in members that the updates in between reuse. update() then derives a target
 * from that factor, the wind speed and the height, and moves _strength towards it. init() has to
 * fetch the property nodes first, since update() does nothing while _ridgeLiftFps is null.
 */
#include "src/Environment/ridge_lift.hpp"

#include "src/Environment/elevation_query.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
// Distances of the probes from the aircraft along the wind-from direction (metres).
constexpr double kProbeDistanceM[5] = {0, 250, 750, 2000, -100};
constexpr double kFtToM = 0.3048;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kDegToRadFloat = 0.01745329238474369;
constexpr double kRadToDeg = 57.29577951308232;

// The sign is put back at the end because pow() of a negative number to 1.7 is NaN. sin(atan())
// keeps the result within -1 and 1 however steep the slope: 0.2 gives 5 * 0.065 = 0.32, and so
// about 0.31.
double shapedSlope(double slope)
{
    const double a = std::sin(std::atan(5.0 * std::pow(std::fabs(slope), 1.7)));
    return slope < 0 ? -a : a;
}
} // namespace

AVRidgeLift::AVRidgeLift() = default;

AVRidgeLift::~AVRidgeLift()
{
    _tiedProperties.Untie();
}

void AVRidgeLift::init()
{
    // Not created when missing, so this may stay null; update() then treats the lift as enabled.
    _enabledNode = avGetNode("/environment/ridge-lift/enabled", false);
    _ridgeLiftFps = avGetNode("/environment/ridge-lift-fps", true);
    _surfaceWindFromDeg = avGetNode("/environment/config/boundary/entry[0]/wind-from-heading-deg", true);
    _surfaceWindSpeedKt = avGetNode("/environment/config/boundary/entry[0]/wind-speed-kt", true);
    _userAltitudeAglFt = avGetNode("/position/altitude-agl-ft", true);
    _userLongitudeDeg = avGetNode("/position/longitude-deg", true);
    _userLatitudeDeg = avGetNode("/position/latitude-deg", true);
    _groundElevFt = avGetNode("/position/ground-elev-ft", true);
}

void AVRidgeLift::bind()
{
    _tiedProperties.setRoot(avGetNode("/environment/ridge-lift", true));
    using R = AVRidgeLift;
    for (int i = 0; i < 5; ++i) {
        _tiedProperties.Tie("probe-elev-m[" + std::to_string(i) + "]", this, i, &R::getProbeElevM,
                            static_cast<void (R::*)(int, double)>(nullptr), false);
        _tiedProperties.Tie("probe-lat-deg[" + std::to_string(i) + "]", this, i, &R::getProbeLatDeg,
                            static_cast<void (R::*)(int, double)>(nullptr), false);
        _tiedProperties.Tie("probe-lon-deg[" + std::to_string(i) + "]", this, i, &R::getProbeLonDeg,
                            static_cast<void (R::*)(int, double)>(nullptr), false);
    }
    for (int i = 0; i < 4; ++i)
        _tiedProperties.Tie("slope[" + std::to_string(i) + "]", this, i, &R::getSlope,
                            static_cast<void (R::*)(int, double)>(nullptr), false);
}

void AVRidgeLift::unbind()
{
    _tiedProperties.Untie();
}

void AVRidgeLift::probe()
{
    _probeLatDeg[0] = _userLatitudeDeg->getDoubleValue();
    _probeLonDeg[0] = _userLongitudeDeg->getDoubleValue();
    _probeElevM[0] = _groundElevFt->getDoubleValue() * kFtToM;

    const KSGeod above = KSGeod::fromDegM(_probeLonDeg[0], _probeLatDeg[0], 20000.0);
    const KSGeoc start = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(above));
    const double course = _surfaceWindFromDeg->getDoubleValue() * kDegToRadFloat;
    for (int i = 1; i < 5; ++i) {
        const KSGeoc moved = KSGeodesy::advanceRad(start, course, kProbeDistanceM[i]);
        const KSGeod point = KSGeodesy::cartToGeod(KSGeodesy::geocToCart(moved));
        _probeLatDeg[i] = point.getLatitudeRad() * kRadToDeg;
        _probeLonDeg[i] = point.getLongitudeRad() * kRadToDeg;
        double elevation = 0;
        // When probe 2 finds no ground it takes probe 1's elevation, so _slope[1] becomes 0
        // instead of a false cliff.
        _probeElevM[i] = avEnvironmentElevation(point, elevation) ? elevation : _probeElevM[i - 1];
    }

    // Each difference over the distance of the farther probe from the aircraft.
    _slope[0] = (_probeElevM[0] - _probeElevM[1]) / 250.0;
    _slope[1] = (_probeElevM[1] - _probeElevM[2]) / 750.0;
    _slope[2] = (_probeElevM[2] - _probeElevM[3]) / 2000.0;
    _slope[3] = (_probeElevM[4] - _probeElevM[0]) / 100.0;

    // All four slopes are positive where the ground rises in the direction the wind blows.
    double a[4];
    for (int i = 0; i < 4; ++i)
        a[i] = shapedSlope(_slope[i]);
    a[0] *= 0.2;
    a[1] *= 0.2;
    a[2] = a[2] < 0 ? a[2] * 0.5 : 0.0;
    // A drop just downwind counts only if the near upwind slope is negative too: a[0] = 0.06 with
    // a[3] = -0.3 adds 0 here.
    a[3] = (a[0] >= 0 && a[3] < 0) ? 0.0 : a[3] * 0.2;
    _liftFactor = a[1] + a[0] + a[2] + a[3];
    _timer = 1.0;
}

void AVRidgeLift::update(double dt)
{
    // Written as a negation so that a NaN dt is turned away along with zero and negative ones.
    if (!(dt > DBL_MIN) || !_ridgeLiftFps)
        return;

    if (_enabledNode && !_enabledNode->getBoolValue()) {
        if (_strength == 0)
            return;
        // Lift fades out through the filter, while anything at or below 0.1, sink included, goes
        // to zero in one step.
        _strength = _strength > 0.1 ? avGetLowPass(_strength, 0.0, dt) : 0.0;
        _ridgeLiftFps->setDoubleValue(_strength);
        return;
    }

    _timer -= dt;
    if (_timer <= 0)
        probe();

    const double agl = _userAltitudeAglFt->getDoubleValue() * kFtToM;
    double boundary = 130.0;
    // In sink the full effect reaches up to the height of the highest upwind probe above the
    // ground here.
    if (_liftFactor < 0)
        boundary = std::max(std::max(_probeElevM[1], _probeElevM[2]), _probeElevM[3]) - _probeElevM[0];

    // Rises from 0.5 on the ground to 1 at 40 m (0.75 at 20 m), then decays above the boundary.
    // The floor of 200 keeps the divisor positive at or below sea level.
    double heightFactor;
    if (agl < 40.0)
        heightFactor = agl * 0.5 / 40.0 + 0.5;
    else if (agl < boundary)
        heightFactor = 1.0;
    else
        heightFactor = std::exp(-((_probeElevM[0] / 2000.0 + 2.0) * (agl - boundary) / std::max(_probeElevM[0], 200.0)));

    // Knots to m/s, then to ft/s: 20 kt with a lift factor of 0.1 and a height factor of 1 gives
    // 1.03 m/s, or 3.4 ft/s.
    const double target =
        _surfaceWindSpeedKt->getDoubleValue() * 1852.0 / 3600.0 * _liftFactor * heightFactor * kMToFt;
    _strength = avGetLowPass(_strength, target, dt);
    _ridgeLiftFps->setDoubleValue(_strength);
}
