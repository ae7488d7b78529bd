/*
 * Moves a craft by kinematics alone: control positions set attitude and speed directly, and no
 * forces are computed. Each update smooths the controls, turns them into signed speed, pitch and
 * roll, moves the position along the heading from the previous frame, then derives the new
 * heading, altitude and velocities. The dampers carry state between frames, so the result depends
 * on earlier inputs as well as the current ones. The free functions handle the geodesy and the
 * heading range.
 */
#include "src/FDM/ufo.hpp"

#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
} // namespace

double AVDamper::update(double value, double dt)
{
    // The first sample passes through unchanged, so the output does not ramp up from zero.
    if (!_initialized) {
        _initialized = true;
        _previous = value;
        return value;
    }
    // With a rate of 0.1 and dt of 0.1, x is 0.5 and the output goes halfway to the new value; a
    // larger rate responds more slowly.
    const double x = dt / (dt + _rate);
    _previous = (1 - x) * _previous + x * value;
    return _previous;
}

bool avMoveAlong(const KSGeod& from, double courseDeg, double distance, KSGeod& to)
{
    KSGeod end;
    double reverse = 0;
    if (!KSGeodesy::direct(from, courseDeg, distance, end, reverse) || !end.isValid())
        return false;
    to = end;
    return true;
}

void avGeocentricLatitude(double lat, double elevM, double& geocLat, double& seaLevelRadiusM)
{
    // Longitude 0 will do, since the ellipsoid is symmetric about its axis.
    const KSGeod g = KSGeod::fromRadM(0, lat, elevM);
    geocLat = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(g)).getLatitudeRad();
    seaLevelRadiusM = KSGeodesy::seaLevelRadius(g);
}

double avWrapHeading(double psi)
{
    // Rounding down also handles negative angles: -pi/2 gives floor(-0.25) = -1 and becomes 3
    // pi/2.
    psi -= kTwoPi * std::floor(psi / kTwoPi);
    // A tiny negative angle can round to exactly 2 pi above, and NaN fails both comparisons; both
    // return 0.
    return psi > 0 && psi < kTwoPi ? psi : 0.0;
}

AVUFO::AVUFO()
    : _throttle(avGetDouble("/controls/damping/throttle", 0.1)),
      _aileron(avGetDouble("/controls/damping/aileron", 0.65)),
      _elevator(avGetDouble("/controls/damping/elevator", 0.65)),
      _rudder(avGetDouble("/controls/damping/rudder", 0.05)),
      _aileronTrim(avGetDouble("/controls/damping/aileron-trim", 0.65)),
      _elevatorTrim(avGetDouble("/controls/damping/elevator-trim", 0.65)),
      _rudderTrim(avGetDouble("/controls/damping/rudder-trim", 0.05)),
      _speedMax(avGetNode("/engines/engine/speed-max-mps", true))
{
}

AVUFO::~AVUFO() = default;

void AVUFO::init()
{
    common_init();
    // A node still at zero gets the default, while a speed configured before init is kept.
    if (_speedMax && _speedMax->getDoubleValue() < 0.01)
        _speedMax->setDoubleValue(2000.0);
}

void AVUFO::update(double dt)
{
    if (is_suspended())
        return;
    const AVControls& c = avControls();
    double throttle = c.get_throttle(0);
    // Negated before the damper, so braking slides the speed through zero instead of flipping it
    // in one frame.
    if (c.get_brake_left() > 0.5 || c.get_brake_right() > 0.5)
        throttle = -throttle;
    throttle = _throttle.update(throttle, dt);
    const double speed = (_speedMax ? _speedMax->getDoubleValue() : 0.0) * throttle;
    const double aileron = _aileron.update(c.get_aileron(), dt);
    const double elevator = _elevator.update(c.get_elevator(), dt);
    const double rudder = _rudder.update(c.get_rudder(), dt);
    const double aileronTrim = _aileronTrim.update(c.get_aileron_trim(), dt);
    const double elevatorTrim = _elevatorTrim.update(c.get_elevator_trim(), dt);
    const double rudderTrim = _rudderTrim.update(c.get_rudder_trim(), dt);

    // Pitch and roll move toward their targets at 45 degrees per second.
    auto approach = [dt](double current, double target) {
        const double rate = current > target ? -kPi / 4 : kPi / 4;
        const double next = current + rate * dt;
        // The clamp prevents overshoot: at dt 0.1 a step is 4.5 degrees, so a target 2 degrees
        // away is met exactly.
        return rate > 0 ? std::min(target, next) : std::max(target, next);
    };
    const double pitch = approach(get_Theta(), (elevator + elevatorTrim) * (-kPi / 2));
    const double roll = approach(get_Phi(), (aileron + aileronTrim) * (kPi / 2));
    climb_rate = (elevator + elevatorTrim) * -10.0;

    const double vertical = std::sin(pitch) * speed * kMToFt;
    const double climbFt = vertical * dt;
    const double knots = speed * 0.0005399568034557235 * 3600;
    v_equiv_kts = v_calibrated_kts = knots;
    v_ground_speed = knots / 0.5924838012958963;
    const double distance = std::cos(pitch) * speed * dt;

    // The turn rate depends on bank alone, not speed: 30 degrees of roll gives 22.5 degrees per
    // second.
    const double bankTurn = std::sin(roll) * kPi / 4 * dt;
    const double r = rudder + rudderTrim;
    const double rudderTurn = std::fabs(r) < 0.05 ? 0.0 : (std::fabs(r) - 0.05) * r / 10;

    if (std::fabs(std::cos(pitch) * speed) > 1e-7) {
        KSGeod moved;
        if (avMoveAlong(geodetic_position_v, get_Psi() * kRadToDeg, distance, moved))
            update_geodetic_position(moved.getLatitudeRad(), moved.getLongitudeRad(), get_Altitude());
    }
    double geocLat = 0, R = 0;
    avGeocentricLatitude(get_Latitude(), geodetic_position_v.getElevationM(), geocLat, R);

    const double psi = avWrapHeading(get_Psi() + bankTurn + rudderTurn);
    euler_angles_v = {roll, pitch, psi};
    euler_rates_v = {};
    // The elevation has not climbed yet, so this frame's climb is added here; raising the geodetic
    // elevation first would count it twice.
    geocentric_position_v = KSGeoc::fromRadM(get_Longitude(), geocLat, R + geodetic_position_v.getElevationM() + climbFt * kFtToM);

    update_ground_elevation();
    sea_level_radius = R * kMToFt;
    geodetic_position_v.setElevationM(geodetic_position_v.getElevationM() + climbFt * kFtToM);
    altitude_agl = get_Altitude() - runway_altitude;

    // North, east and down in turn, so a climb makes the third component negative.
    set_Velocities_Local(std::cos(psi) * speed * kMToFt, v_local_v[1], v_local_v[2]);
    set_Velocities_Local(v_local_v[0], std::sin(psi) * speed * kMToFt, v_local_v[2]);
    set_Velocities_Local(v_local_v[0], v_local_v[1], -vertical);
    v_body_v = {speed * kMToFt, 0, 0};
}
