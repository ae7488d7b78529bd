/*
 * Gives callers the flight state as numbers read from and written to a property tree, changing
 * units on the way where the caller's unit differs from the stored one. The named accessors pair
 * fixed paths with scale factors and go through get() or set(), which hold the null checks on the
 * root. Nothing here links one property to another: writing an altitude, a speed or an angle
 * leaves related values as they were, so a caller must write each value it wants consistent.
 */
#include "src/FDM/flight_properties.hpp"

#include "src/Main/globals.hpp"

#include "keelson/props/props.hpp"

namespace {
// The single-precision value of pi/180 held in a double, about 1.35e-10 below kDegToRad. At 180
// degrees the gap is 2.4e-8 radians, some 15 cm along the equator.
constexpr double kDegToRadF = 0.01745329238474369;
// Not the exact inverse of kDegToRadF: an alpha or latitude set in radians and read back in
// radians shrinks by about 6 parts in 1e8.
constexpr double kRadToDegF = 57.2957763671875;
constexpr double kDegToRad = 0.017453292519943295;
} // namespace

// The root is chosen once, here. If neither a root nor the global state exists yet, the object
// stays without one for good. The pointer is not owned, so the tree must outlive this object.
FlightStateProperties::FlightStateProperties(KSPropertyNode* root)
    : _root(root ? root : (theGlobalState ? theGlobalState->getPropRoot() : nullptr))
{
}

// Without a root this gives 0.0, the same number as the default passed for the path, so callers
// cannot tell a missing value from a real zero.
double FlightStateProperties::get(const char* path) const { return _root ? _root->getDoubleValue(path, 0.0) : 0.0; }

void FlightStateProperties::set(const char* path, double value)
{
    // Without a root the write is dropped silently.
    if (_root)
        _root->setDoubleValue(path, value);
}

KSGeod FlightStateProperties::getPosition() const
{
    // Longitude goes first, and altitude is turned from feet to metres: 1000 ft becomes 304.8 m.
    return KSGeod::fromRadM(get("position/longitude-deg") * kDegToRad, get("position/latitude-deg") * kDegToRad,
                            get("position/altitude-ft") * 0.3048);
}

double FlightStateProperties::get_A_X_pilot() const { return get("accelerations/pilot/x-accel-fps_sec"); }
double FlightStateProperties::get_A_Y_pilot() const { return get("accelerations/pilot/y-accel-fps_sec"); }
double FlightStateProperties::get_A_Z_pilot() const { return get("accelerations/pilot/z-accel-fps_sec"); }
// Alpha is stored in degrees but handed out in radians, while side-slip is stored in radians and
// needs no factor.
double FlightStateProperties::get_Alpha() const { return get("orientation/alpha-deg") * kDegToRadF; }
double FlightStateProperties::get_Altitude() const { return get("position/altitude-ft"); }
double FlightStateProperties::get_Altitude_AGL() const { return get("position/altitude-agl-ft"); }
// The side-slip that the flight model publishes (and set_Beta writes), in radians.
double FlightStateProperties::get_Beta() const { return get("orientation/side-slip-rad"); }
double FlightStateProperties::get_Climb_Rate() const { return get("velocities/vertical-speed-fps"); }
// Differs in the last digits from the latitude inside getPosition(), which uses the
// double-precision factor.
double FlightStateProperties::get_Latitude() const { return get("position/latitude-deg") * kDegToRadF; }
double FlightStateProperties::get_Latitude_deg() const { return get("position/latitude-deg"); }
double FlightStateProperties::get_Longitude() const { return get("position/longitude-deg") * kDegToRadF; }
double FlightStateProperties::get_Longitude_deg() const { return get("position/longitude-deg"); }
// The body rates pass through unscaled, unlike the Euler rates below, which are stored in degrees
// per second.
double FlightStateProperties::get_P_body() const { return get("orientation/p-body"); }
double FlightStateProperties::get_Q_body() const { return get("orientation/q-body"); }
double FlightStateProperties::get_R_body() const { return get("orientation/r-body"); }
double FlightStateProperties::get_Phi_deg() const { return get("orientation/roll-deg"); }
double FlightStateProperties::get_Theta_deg() const { return get("orientation/pitch-deg"); }
double FlightStateProperties::get_Psi_deg() const { return get("orientation/heading-deg"); }
double FlightStateProperties::get_Phi_dot() const { return get("orientation/roll-rate-degps") * kDegToRadF; }
double FlightStateProperties::get_Phi_dot_degps() const { return get("orientation/roll-rate-degps"); }
double FlightStateProperties::get_Theta_dot() const { return get("orientation/pitch-rate-degps") * kDegToRadF; }
double FlightStateProperties::get_Theta_dot_degps() const { return get("orientation/pitch-rate-degps"); }
double FlightStateProperties::get_Psi_dot() const { return get("orientation/yaw-rate-degps") * kDegToRadF; }
double FlightStateProperties::get_Psi_dot_degps() const { return get("orientation/yaw-rate-degps"); }
// In metres, whereas the altitudes above are in feet.
double FlightStateProperties::get_Runway_altitude_m() const { return get("environment/ground-elevation-m"); }
double FlightStateProperties::get_Track() const { return get("orientation/track-deg"); }
double FlightStateProperties::get_V_calibrated_kts() const { return get("velocities/airspeed-kt"); }
double FlightStateProperties::get_V_equiv_kts() const { return get("velocities/equivalent-kt"); }
// Knots to feet per second: 100 kt gives about 168.78. The airspeed getters above stay in knots.
double FlightStateProperties::get_V_ground_speed() const { return get("velocities/groundspeed-kt") * 1.6878098571011957; }
double FlightStateProperties::get_V_north() const { return get("velocities/speed-north-fps"); }
double FlightStateProperties::get_V_east() const { return get("velocities/speed-east-fps"); }
double FlightStateProperties::get_V_down() const { return get("velocities/speed-down-fps"); }
double FlightStateProperties::get_uBody() const { return get("velocities/uBody-fps"); }
double FlightStateProperties::get_vBody() const { return get("velocities/vBody-fps"); }
double FlightStateProperties::get_wBody() const { return get("velocities/wBody-fps"); }

void FlightStateProperties::set_Accels_Pilot_Body(double x, double y, double z)
{
    set("accelerations/pilot/x-accel-fps_sec", x);
    set("accelerations/pilot/y-accel-fps_sec", y);
    set("accelerations/pilot/z-accel-fps_sec", z);
}
void FlightStateProperties::set_Alpha(double rad) { set("orientation/alpha-deg", rad * kRadToDegF); }
void FlightStateProperties::set_Altitude(double ft) { set("position/altitude-ft", ft); }
void FlightStateProperties::set_AltitudeAGL(double ft) { set("position/altitude-agl-ft", ft); }
void FlightStateProperties::set_Beta(double rad) { set("orientation/side-slip-rad", rad); }
void FlightStateProperties::set_Climb_Rate(double fps) { set("velocities/vertical-speed-fps", fps); }
// Takes radians and stores degrees without wrapping: a psi of -0.1 is stored as a heading of about
// -5.73.
void FlightStateProperties::set_Euler_Angles(double phi, double theta, double psi)
{
    set("orientation/roll-deg", phi * kRadToDegF);
    set("orientation/pitch-deg", theta * kRadToDegF);
    set("orientation/heading-deg", psi * kRadToDegF);
}
void FlightStateProperties::set_Euler_Rates(double phi, double theta, double psi)
{
    set("orientation/roll-rate-degps", phi * kRadToDegF);
    set("orientation/pitch-rate-degps", theta * kRadToDegF);
    set("orientation/yaw-rate-degps", psi * kRadToDegF);
}
void FlightStateProperties::set_Latitude(double rad) { set("position/latitude-deg", rad * kRadToDegF); }
void FlightStateProperties::set_Longitude(double rad) { set("position/longitude-deg", rad * kRadToDegF); }
void FlightStateProperties::set_V_calibrated_kts(double kts) { set("velocities/airspeed-kt", kts); }
void FlightStateProperties::set_Velocities_Body(double u, double v, double w)
{
    set("velocities/uBody-fps", u);
    set("velocities/vBody-fps", v);
    set("velocities/wBody-fps", w);
}
// Independent of the body velocities and of the climb rate, which keep their old values.
void FlightStateProperties::set_Velocities_Local(double north, double east, double down)
{
    set("velocities/speed-north-fps", north);
    set("velocities/speed-east-fps", east);
    set("velocities/speed-down-fps", down);
}
