/*
 * Lets a point mass fall in fixed steps and hands its motion to the flight interface. init seeds
 * the simulator from the interface position and the presets; each update passes in throttle and
 * ground height, runs the due steps and copies the result out. The simulator keeps its own
 * position between updates, so moving the aircraft through the interface after init does not move
 * the balloon.
 */
#include "src/FDM/SP/balloon.hpp"

#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>

void BalloonPhysics::step()
{
    const float h = _step;
    // Taken before the velocity changes, which makes it exact for constant gravity: from rest, a
    // step of 0.1 s falls 0.049 m and leaves -0.981 m/s.
    const KSVec3<float> d = _velocity * h + _gravity * (0.5f * h * h);
    _velocity += _gravity * h;
    // The displacement is in metres: turn its horizontal part into latitude and longitude
    // on the ellipsoid's local radius, so a metre moves the balloon a metre.
    const double lat = _position[0];
    const double radius = KSGeodesy::seaLevelRadius(KSGeod::fromRadM(_position[1], lat, 0)) + _position[2];
    // Keeps the longitude step from dividing by zero at a pole.
    const double cosLat = std::max(std::cos(lat), 1e-9);
    _position[0] = float(lat + d[0] / radius);
    _position[1] = float(_position[1] + d[1] / (radius * cosLat));
    // It rests on the ground instead of sinking through it.
    _position[2] = std::max(_position[2] + d[2], _groundLevel);
    if (_position[2] <= _groundLevel && _velocity[2] < 0)
        _velocity[2] = 0;
}

// The base class and the simulator get the same step length, since update counts steps with one
// and runs them with the other.
AVBalloonSim::AVBalloonSim(double dt) : AVInterface(dt), _balloon(float(dt)) {}

AVBalloonSim::~AVBalloonSim() = default;

void AVBalloonSim::init()
{
    common_init();
    KS_LOG(KS_FLIGHT, KS_INFO, "Starting initializing BalloonSim");
    KS_LOG(KS_FLIGHT, KS_INFO, "  created a balloon");
    _balloon.setPosition(
        KSVec3<float>(float(get_Latitude()), float(get_Longitude()), float(geodetic_position_v.getElevationM())));
    _balloon.setAttitude(KSVec3<float>(euler_angles_v));
    _balloon.setVelocity(KSVec3<float>(float(avGetDouble("/sim/presets/uBody-fps")),
                                       float(avGetDouble("/sim/presets/vBody-fps")),
                                       float(avGetDouble("/sim/presets/wBody-fps"))));
    KS_LOG(KS_FLIGHT, KS_INFO, "Finished initializing BalloonSim");
}

void AVBalloonSim::update(double dt)
{
    if (is_suspended())
        return;
    const int n = calc_iterations(dt);
    double savedAltitude = 0;
    const bool keepAltitude = get_Altitude() < -9000;
    if (keepAltitude) {
        savedAltitude = get_Altitude();
        set_Altitude(0);
    }
    _balloon.setBurner(float(avControls().get_throttle(0)));
    // Must precede the steps: step lifts the balloon to this level whenever it is lower, and the
    // initial level is 3400 m.
    _balloon.setGroundLevel(float(runway_altitude * kFtToM));
    for (int i = 0; i < n; ++i)
        _balloon.step();

    v_local_v = KSVec3<double>(_balloon.getVelocity());
    v_equiv_kts = _balloon.getVelocity().length();
    omega_body_v = {};
    const KSVec3<float>& p = _balloon.getPosition();
    update_position_geocentric(p[0], p[1], p[2] * kMToFt);
    const KSVec3<float>& a = _balloon.getAttitude();
    set_Euler_Angles(a[0], a[1], a[2]);
    if (keepAltitude)
        set_Altitude(savedAltitude);
}
