/*
 * Two kinematic flight models that move the aircraft along its heading without computing forces.
 * One takes attitude, altitude, speed and accelerations from the /fdm/acms properties, the other
 * steers from the throttle, brakes, aileron and elevator. Each update does nothing while
 * suspended; otherwise it moves the geodetic position first, then derives the geocentric position,
 * ground elevation and sea level radius from the result.
 */
#include "src/FDM/SP/acms.hpp"

#include "src/Aircraft/controls.hpp"

#include "src/FDM/ufo.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"

#include <cmath>

AVACMS::AVACMS()
    : _alt(avGetNode("/fdm/acms/position/altitude-ft", true)),
      _speed(avGetNode("/fdm/acms/velocities/airspeed-kt", true)),
      _climb_rate(avGetNode("/fdm/acms/velocities/vertical-speed-fps", true)),
      _pitch(avGetNode("/fdm/acms/orientation/pitch-rad", true)),
      _roll(avGetNode("/fdm/acms/orientation/roll-rad", true)),
      _heading(avGetNode("/fdm/acms/orientation/heading-rad", true)),
      _acc_lat(avGetNode("/fdm/acms/accelerations/ned/east-accel-fps_sec", true)),
      _acc_lon(avGetNode("/fdm/acms/accelerations/ned/north-accel-fps_sec", true)),
      _acc_down(avGetNode("/fdm/acms/accelerations/ned/down-accel-fps_sec", true)),
      _temp(avGetNode("/fdm/acms/environment/temperature-degc", true)),
      _wow(avGetNode("/fdm/acms/gear/wow", true))
{
}

AVACMS::~AVACMS() = default;

void AVACMS::update(double dt)
{
    if (is_suspended())
        return;
    const double pitch = _pitch->getDoubleValue(), roll = _roll->getDoubleValue(), heading = _heading->getDoubleValue();
    set_Theta(pitch);
    set_Phi(roll);
    set_Psi(heading);
    set_Altitude(_alt->getDoubleValue());

    climb_rate = _climb_rate->getDoubleValue();
    v_dot_local_v = {_acc_lon->getDoubleValue(), _acc_lat->getDoubleValue(), _acc_down->getDoubleValue()};

    // Metres per second: the airspeed converted from knots, plus one step's worth of the
    // acceleration's magnitude.
    const double speed = _speed->getDoubleValue() * 0.5144444444444445 + v_dot_local_v.length() * kFtToM * dt;
    const double knots = speed * 1.9438444924406046;
    v_equiv_kts = v_calibrated_kts = knots;
    // Knots to feet per second: 100 kt gives about 168.8.
    v_ground_speed = knots / 0.5924838012958963;

    KSGeod moved;
    // Only the horizontal share, cos(pitch), moves the aircraft over the ground; height comes from
    // the altitude property. If the move fails, the position stays as it was.
    if (avMoveAlong(geodetic_position_v, heading * kRadToDeg, std::cos(pitch) * speed * dt, moved))
        update_geodetic_position(moved.getLatitudeRad(), moved.getLongitudeRad(), get_Altitude());

    euler_angles_v = {roll, pitch, heading};
    euler_rates_v = {};
    double geocLat = 0, R = 0;
    avGeocentricLatitude(get_Latitude(), geodetic_position_v.getElevationM(), geocLat, R);
    geocentric_position_v = KSGeoc::fromRadM(get_Longitude(), geocLat, R + geodetic_position_v.getElevationM());
    update_ground_elevation();
    sea_level_radius = R * kMToFt;
}

AVMagicCarpet::~AVMagicCarpet() = default;

void AVMagicCarpet::update(double dt)
{
    if (is_suspended())
        return;
    const AVControls& c = avControls();
    // Metres per second, so throttle 1 gives 2000 m/s, about 3888 kt. Either brake reverses the
    // direction of travel.
    double speed = c.get_throttle(0) * 2000;
    if (c.get_brake_left() > 0 || c.get_brake_right() > 0)
        speed = -speed;
    const double knots = speed * 0.0005399568034557235 * 3600;
    v_equiv_kts = v_calibrated_kts = knots;
    v_ground_speed = knots / 0.5924838012958963;

    // An aileron of 1 turns the heading by pi/4 radians, 45 degrees, per second.
    const double psi = avWrapHeading(get_Psi() + c.get_aileron() * 0.7853981633974483 * dt);
    euler_rates_v = {};
    euler_angles_v[2] = psi;

    if (std::fabs(speed) > 1e-7) {
        KSGeod moved;
        if (avMoveAlong(geodetic_position_v, psi * kRadToDeg, speed * dt, moved))
            update_geodetic_position(moved.getLatitudeRad(), moved.getLongitudeRad(), get_Altitude());
    }
    double geocLat = 0, R = 0;
    avGeocentricLatitude(get_Latitude(), geodetic_position_v.getElevationM(), geocLat, R);

    const double elevator = c.get_elevator();
    climb_rate = elevator * -5000 / 500;
    // Negative elevator climbs: -0.1 over a 0.02 s step adds 10 ft.
    const double climbFt = elevator * -5000 * dt;
    // The climb is added by hand because the geodetic elevation is raised only further down;
    // raising it earlier would count the climb twice.
    geocentric_position_v =
        KSGeoc::fromRadM(get_Longitude(), geocLat, R + (get_Altitude() + climbFt) * kFtToM);
    update_ground_elevation();
    sea_level_radius = R * kMToFt;
    geodetic_position_v.setElevationM((get_Altitude() + climbFt) * kFtToM);
    // Comes last so that the height above ground includes this step's climb.
    altitude_agl = get_Altitude() - runway_altitude;
}
