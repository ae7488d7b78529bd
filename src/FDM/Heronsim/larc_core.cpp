/*
 * Integrates the motion of a rigid aircraft over a rotating, curved earth and drives the chosen
 * aircraft model. Everything passes through the shared record generic_: integrate() turns the last
 * accelerations into velocity, attitude and position, larc_aux() derives airspeed, angles and air
 * data from them, larc_model() runs the aircraft's forces, and larc_accel() turns the summed
 * forces into accelerations for the next step. That order must hold, since each stage reads what
 * the one before it wrote. larc_toplevel_init() has to run first, as it stores the step length and
 * selects the model.
 */
#include "src/FDM/Heronsim/larc_core.hpp"

#include "src/FDM/Heronsim/larc_earth.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <strings.h>

namespace heronsim {

namespace {

// std::fmax(-1, std::fmin(1, x)) in line, for the arc sines of every step: a NaN gives 1, as
// fmin's does, and a zero keeps its sign.
inline double clampUnit(double x)
{
    // The operand order matters: x > 1.0 ? 1.0 : x would let a NaN through to the arc sine.
    const double upper = x < 1.0 ? x : 1.0;
    return upper > -1.0 ? upper : -1.0;
}

// The table is a local static so that it exists on first use, even when a maker is registered
// during static initialisation. Entries start out empty, and kind is used as an index unchecked,
// so it must lie in 0 to 4.
LarcModelExtensionMaker& extensionMaker(int kind)
{
    static LarcModelExtensionMaker makers[5] = {};
    return makers[kind];
}

// larc_init_state_names() copies these by index, so the number of entries has to match
// kStateNameCount.
const char* const kStateParameters[LarcCore::kStateNameCount] = {
    "generic_.geodetic_position_v[0]", "generic_.geodetic_position_v[1]", "generic_.geodetic_position_v[2]",
    "generic_.v_local_v[0]",           "generic_.v_local_v[1]",           "generic_.v_local_v[2]",
    "generic_.euler_angles_v[0]",      "generic_.euler_angles_v[1]",      "generic_.euler_angles_v[2]",
    "generic_.omega_body_v[0]",        "generic_.omega_body_v[1]",        "generic_.omega_body_v[2]",
    "generic_.earth_position_angle"};

} // namespace

// A maker has to be registered before larc_init() to be used by it; registering the same kind
// again replaces the earlier maker.
void LarcCore::registerExtension(Model kind, LarcModelExtensionMaker maker) { extensionMaker(kind) = maker; }

LarcCore::LarcCore() = default;
LarcCore::~LarcCore() = default;

// ---- Integrator ---------------------------------------------------------------------------------------

void LarcCore::setDirectionCosines()
{
    // Builds the matrix that takes north-east-down components to body axes; its transpose takes
    // them back. It is a pure rotation only while the quaternion has unit length, which
    // integrate() restores on each step. The quaternion (1, 0, 0, 0) gives the identity matrix.
    GenericRecord& g = generic_;
    const double e0 = _int.e[0], e1 = _int.e[1], e2 = _int.e[2], e3 = _int.e[3];
    g.T_local_to_body_11 = e0 * e0 + e1 * e1 - e2 * e2 - e3 * e3;
    g.T_local_to_body_12 = 2 * (e1 * e2 + e0 * e3);
    g.T_local_to_body_13 = 2 * (e1 * e3 - e0 * e2);
    g.T_local_to_body_21 = 2 * (e1 * e2 - e0 * e3);
    g.T_local_to_body_22 = e0 * e0 - e1 * e1 + e2 * e2 - e3 * e3;
    g.T_local_to_body_23 = 2 * (e2 * e3 + e0 * e1);
    g.T_local_to_body_31 = 2 * (e1 * e3 + e0 * e2);
    g.T_local_to_body_32 = 2 * (e2 * e3 - e0 * e1);
    g.T_local_to_body_33 = e0 * e0 - e1 * e1 - e2 * e2 + e3 * e3;
}

// Works out Psi from the current matrix, but only if a step has changed the attitude since the
// last call, so repeated calls cost nothing. Code that reads Psi within a deferred run must call
// this first. The result is kept from 0 up to a full turn: an arc tangent of -90 degrees becomes
// 270.
void LarcCore::settleHeading()
{
    if (!_headingPending)
        return;
    GenericRecord& g = generic_;
    g.Psi = g.T_local_to_body_11 != 0 ? std::atan2(g.T_local_to_body_12, g.T_local_to_body_11) : 0;
    if (g.Psi < 0)
        g.Psi += kTwoPi;
    _headingPending = false;
}

void LarcCore::larc_step(double dt, int Initialize) { integrate(dt, Initialize, false); }

// Advances the state by dt, using the accelerations left by the last larc_accel(). The first call,
// or a non-zero Initialize, first rebuilds the internal state from geodetic position, Euler angles
// and velocities. With deferHeading set, Psi stays stale until settleHeading() is called.
void LarcCore::integrate(double dt, int Initialize, bool deferHeading)
{
    GenericRecord& g = generic_;
    if (!_int.initialised || Initialize != 0) {
        _int.V_dot_north = _int.V_dot_east = _int.V_dot_down = 0;
        _int.P_dot_body = _int.Q_dot_body = _int.R_dot_body = 0;
        _int.Latitude_dot = _int.Longitude_dot = _int.Radius_dot = 0;
        for (double& d : _int.e_dot)
            d = 0;
        for (TyreGive& give : _tyreGive)
            give = {};

        // These come first because the earth-rotation speed below needs the geocentric latitude
        // and the sea-level radius. With the earth angle at 0, both longitudes start out equal.
        larc_geod_to_geoc(g.Latitude, g.Altitude, &g.Sea_level_radius, &g.Lat_geocentric);
        g.Earth_position_angle = 0;
        g.Lon_geocentric = g.Longitude;
        g.Radius_to_vehicle = larc_geod_radius(g.Latitude, g.Altitude);

        // The east velocity is inertial; add the earth's rotation unless it is in already.
        const double w = std::cos(g.Lat_geocentric) * g.Sea_level_radius * kEarthRotationRate;
        // The test makes repeated initialisation harmless. With w = 1000 and both east velocities
        // 50, the difference 0 is below 800 and V_east becomes 1050; larc_aux() then keeps the two
        // 1000 apart, so a second pass adds nothing.
        if (0.8 * w > std::fabs(g.V_east - g.V_east_rel_ground))
            g.V_east += w;

        // The hook runs before the quaternion is built, so changes it makes to the Euler angles
        // still take effect. The second hook, further down, already has the matrix to work with.
        if (_extension)
            _extension->initStep(*this);

        // Half-angle form for yaw, then pitch, then roll. A pure yaw of 90 degrees gives e0 = e3 =
        // 0.7071 and the others 0, hence T11 = 0 and T12 = 1.
        const double sp = std::sin(0.5 * g.Phi), cp = std::cos(0.5 * g.Phi);
        const double st = std::sin(0.5 * g.Theta), ct = std::cos(0.5 * g.Theta);
        const double ss = std::sin(0.5 * g.Psi), cs = std::cos(0.5 * g.Psi);
        _int.e[0] = cp * ct * cs + sp * st * ss;
        _int.e[1] = sp * ct * cs - cp * st * ss;
        _int.e[2] = cp * st * cs + sp * ct * ss;
        _int.e[3] = cp * ct * ss - sp * st * cs;
        setDirectionCosines();

        if (_extension)
            _extension->initLocalVelocities(*this);

        larc_gravity(g.Radius_to_vehicle, g.Lat_geocentric, &g.Gravity);
        // The model needs airspeed and air data, and larc_accel() needs the model's forces, which
        // fixes this order. Initialize is passed as 0 so that larc_model() does not load the
        // aircraft's constants again.
        larc_aux();
        larc_model(0, 0);
        larc_accel();
        larc_aux();

        g.Alpha_dot = g.Beta_dot = 0;
        _int.initialised = true;
        // With a zero step the code below leaves velocities and positions as they are but stores
        // the current rates as the previous ones. The first real step then has a history: with an
        // unchanged rate d, (3d - d) * dt / 2 is simply d * dt.
        dt = 0;
    }

    // Each rate is kept in a local as it is made and the next sums take it from there: the
    // record's fields and the quaternion's memory are written once, never read back in the
    // same step (a pair of fields stored one by one and read back as one 16-byte load waits
    // for both stores to leave the store buffer).
    const double h = 0.5 * dt;
    Simtime += dt;

    // Second-order Adams-Bashforth: the acceleration at the end of the step is not known yet, so
    // it is extrapolated from the last two. With dt = 0.1, d = 10 and previous = 8 the value grows
    // by (30 - 8) * 0.05 = 1.1.
    auto adams = [h](double& value, double d, double& previous) {
        value += (3.0 * d - previous) * h;
        previous = d;
    };
    adams(g.V_north, g.V_dot_north, _int.V_dot_north);
    adams(g.V_east, g.V_dot_east, _int.V_dot_east);
    adams(g.V_down, g.V_dot_down, _int.V_dot_down);
    const double vNorth = g.V_north, vEast = g.V_east, vDown = g.V_down;
    const double radius = g.Radius_to_vehicle;

    const LatitudeTrig& lat = latitudeTrig(g.Lat_geocentric);
    const double cosLat = lat.cos, tanLat = lat.tan;
    double longitudeDot = g.Longitude_dot;
    // At a pole the division has no result, so the last longitude rate is kept.
    if (cosLat != 0)
        longitudeDot = vEast / (radius * cosLat);
    const double latitudeDot = vNorth / radius;
    const double radiusDot = -vDown;
    g.Longitude_dot = longitudeDot;
    g.Latitude_dot = latitudeDot;
    g.Radius_dot = radiusDot;

    adams(g.P_body, g.P_dot_body, _int.P_dot_body);
    adams(g.Q_body, g.Q_dot_body, _int.Q_dot_body);
    adams(g.R_body, g.R_dot_body, _int.R_dot_body);

    // Turning rates of the local north-east-down frame as the aircraft moves round the earth.
    // Flying north at 500 ft/s at a radius of 20.9 million ft gives qLocal of about -0.000024
    // rad/s.
    const double pLocal = vEast / radius, qLocal = -latitudeDot, rLocal = -tanLat * vEast / radius;
    g.P_local = pLocal;
    g.Q_local = qLocal;
    g.R_local = rLocal;

    // Attitude is relative to the local frame, so that frame's own turning is taken out of the
    // body rates. The matrix used here is still the one from the previous step; it is renewed only
    // after the quaternion has moved.
    const double P = g.P_body - (g.T_local_to_body_11 * pLocal + g.T_local_to_body_12 * qLocal +
                                 g.T_local_to_body_13 * rLocal);
    const double Q = g.Q_body - (g.T_local_to_body_21 * pLocal + g.T_local_to_body_22 * qLocal +
                                 g.T_local_to_body_23 * rLocal);
    const double R = g.R_body - (g.T_local_to_body_31 * pLocal + g.T_local_to_body_32 * qLocal +
                                 g.T_local_to_body_33 * rLocal);
    g.P_total = P;
    g.Q_total = Q;
    g.R_total = R;

    double e0 = _int.e[0], e1 = _int.e[1], e2 = _int.e[2], e3 = _int.e[3];
    const double ed0 = -0.5 * (P * e1 + Q * e2 + R * e3), ed1 = 0.5 * (P * e0 - Q * e3 + R * e2);
    const double ed2 = 0.5 * (P * e3 + Q * e0 - R * e1), ed3 = 0.5 * (Q * e1 - P * e2 + R * e0);
    // Averages the new and previous quaternion rates. Adding them stretches the quaternion: a
    // steady roll of 1 rad/s from (1, 0, 0, 0) with dt = 0.1 gives e1 = 0.05 and a length of
    // 1.00125, so it is scaled back to 1 before the matrix is built.
    e0 += (ed0 + _int.e_dot[0]) * h;
    e1 += (ed1 + _int.e_dot[1]) * h;
    e2 += (ed2 + _int.e_dot[2]) * h;
    e3 += (ed3 + _int.e_dot[3]) * h;
    _int.e_dot[0] = ed0;
    _int.e_dot[1] = ed1;
    _int.e_dot[2] = ed2;
    _int.e_dot[3] = ed3;
    const double norm = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2 + e3 * e3);
    if (norm > 0) {
        e0 /= norm;
        e1 /= norm;
        e2 /= norm;
        e3 /= norm;
    }
    _int.e[0] = e0;
    _int.e[1] = e1;
    _int.e[2] = e2;
    _int.e[3] = e3;

    setDirectionCosines();
    // Rounding can push the matrix element just past 1, where the arc sine would return NaN.
    g.Theta = std::asin(clampUnit(-g.T_local_to_body_13));
    g.Phi = g.T_local_to_body_33 != 0 ? std::atan2(g.T_local_to_body_23, g.T_local_to_body_33) : 0;
    _headingPending = true;
    if (!deferHeading)
        settleHeading();

    // The new velocities are already known here, so positions can use the mean of old and new
    // rate: 8 and 10 over 0.1 s add 0.9.
    auto trapezoid = [h](double& value, double rate, double& previous) {
        value += (rate + previous) * h;
        previous = rate;
    };
    trapezoid(g.Lat_geocentric, latitudeDot, _int.Latitude_dot);
    trapezoid(g.Lon_geocentric, longitudeDot, _int.Longitude_dot);
    trapezoid(g.Radius_to_vehicle, radiusDot, _int.Radius_dot);

    // larc_aux() subtracts this angle from the geocentric longitude, which is what keeps an
    // aircraft parked on the turning ground at a fixed longitude.
    g.Earth_position_angle += dt * kEarthRotationRate;
}

// Sums the aero, engine and gear contributions and turns them into linear and angular
// accelerations. Mass, I_yy and I_xx * I_zz - I_xz * I_xz must not be zero, since they are
// divisors here.
void LarcCore::larc_accel()
{
    GenericRecord& g = generic_;
    g.F_X = g.F_X_aero + g.F_X_engine + g.F_X_gear;
    g.F_Y = g.F_Y_aero + g.F_Y_engine + g.F_Y_gear;
    g.F_Z = g.F_Z_aero + g.F_Z_engine + g.F_Z_gear;
    g.M_l_rp = g.M_l_aero + g.M_l_engine + g.M_l_gear;
    g.M_m_rp = g.M_m_aero + g.M_m_engine + g.M_m_gear;
    g.M_n_rp = g.M_n_aero + g.M_n_engine + g.M_n_gear;

    // Moves the moments from the reference point to the centre of gravity. With Dx_cg = 0.5 and
    // F_Z = -2000, the pitching moment changes by -1000, that is, nose down.
    g.M_l_cg = g.M_l_rp + g.Dz_cg * g.F_Y - g.Dy_cg * g.F_Z;
    g.M_m_cg = g.M_m_rp + g.Dx_cg * g.F_Z - g.Dz_cg * g.F_X;
    g.M_n_cg = g.M_n_rp + g.Dy_cg * g.F_X - g.Dx_cg * g.F_Y;

    g.F_north = g.T_local_to_body_11 * g.F_X + g.T_local_to_body_21 * g.F_Y + g.T_local_to_body_31 * g.F_Z;
    g.F_east = g.T_local_to_body_12 * g.F_X + g.T_local_to_body_22 * g.F_Y + g.T_local_to_body_32 * g.F_Z;
    g.F_down = g.T_local_to_body_13 * g.F_X + g.T_local_to_body_23 * g.F_Y + g.T_local_to_body_33 * g.F_Z;

    const double R = g.Radius_to_vehicle, tanLat = latitudeTrig(g.Lat_geocentric).tan, m = g.Mass;
    // The velocities are inertial, so the terms over R account for the curved path. At 500 ft/s
    // due north they take about 0.012 ft/s2 off gravity.
    g.V_dot_north = (g.V_north * g.V_down - g.V_east * g.V_east * tanLat) / R + g.F_north / m;
    g.V_dot_east = (g.V_east * g.V_north * tanLat + g.V_east * g.V_down) / R + g.F_east / m;
    g.V_dot_down = g.F_down / m + g.Gravity - (g.V_north * g.V_north + g.V_east * g.V_east) / R;

    const double Ixx = g.I_xx, Iyy = g.I_yy, Izz = g.I_zz, Ixz = g.I_xz;
    const double D = 1.0 / (Izz * Ixx - Ixz * Ixz);
    const double P = g.P_body, Q = g.Q_body, Rr = g.R_body;
    const double L = g.M_l_cg, M = g.M_m_cg, N = g.M_n_cg;
    // Roll and yaw are solved together because I_xz couples them. With I_xz = 0 this shrinks to
    // (Iyy - Izz) / Ixx * Rr * Q + L / Ixx.
    g.P_dot_body = (((Iyy - Izz) * Izz - Ixz * Ixz) * D * Rr + (Ixx - Iyy + Izz) * Ixz * D * P) * Q + Izz * D * L +
                   Ixz * D * N;
    g.Q_dot_body = (Rr * Rr - P * P) * Ixz / Iyy + (Izz - Ixx) / Iyy * Rr * P + M / Iyy;
    g.R_dot_body = (((Ixx - Iyy) * Ixx + Ixz * Ixz) * D * P + (Iyy - Izz - Ixx) * Ixz * D * Rr) * Q + Ixz * D * L +
                   Ixx * D * N;

    // Gravity is left out, so these are what an accelerometer would read: in steady level flight
    // N_Z_cg is about -1.
    g.A_X_cg = g.F_X / m;
    g.A_Y_cg = g.F_Y / m;
    g.A_Z_cg = g.F_Z / m;
    const double dx = g.Dx_pilot - g.Dx_cg, dy = g.Dy_pilot - g.Dy_cg, dz = g.Dz_pilot - g.Dz_cg;
    const double Pd = g.P_dot_body, Qd = g.Q_dot_body, Rd = g.R_dot_body;
    // Adds the centripetal and angular-acceleration terms for the pilot's distance from the centre
    // of gravity.
    g.A_X_pilot = g.A_X_cg - (Q * Q + Rr * Rr) * dx + (P * Q - Rd) * dy + (P * Rr + Qd) * dz;
    g.A_Y_pilot = g.A_Y_cg + (P * Q + Rd) * dx - (P * P + Rr * Rr) * dy + (Q * Rr - Pd) * dz;
    g.A_Z_pilot = g.A_Z_cg + (P * Rr - Qd) * dx + (Q * Rr + Pd) * dy - (P * P + Q * Q) * dz;

    g.N_X_cg = g.A_X_cg * kInverseG0;
    g.N_Y_cg = g.A_Y_cg * kInverseG0;
    g.N_Z_cg = g.A_Z_cg * kInverseG0;
    g.N_X_pilot = g.A_X_pilot * kInverseG0;
    g.N_Y_pilot = g.A_Y_pilot * kInverseG0;
    g.N_Z_pilot = g.A_Z_pilot * kInverseG0;

    // Rotates the local acceleration into body axes and removes the effect of the turning axes.
    // larc_aux() reads these for Alpha_dot and Beta_dot, which are therefore based on the step
    // before.
    g.U_dot_body = g.T_local_to_body_11 * g.V_dot_north + g.T_local_to_body_12 * g.V_dot_east +
                   g.T_local_to_body_13 * g.V_dot_down - g.Q_total * g.W_body + g.R_total * g.V_body;
    g.V_dot_body = g.T_local_to_body_21 * g.V_dot_north + g.T_local_to_body_22 * g.V_dot_east +
                   g.T_local_to_body_23 * g.V_dot_down - g.R_total * g.U_body + g.P_total * g.W_body;
    g.W_dot_body = g.T_local_to_body_31 * g.V_dot_north + g.T_local_to_body_32 * g.V_dot_east +
                   g.T_local_to_body_33 * g.V_dot_down - g.P_total * g.V_body + g.Q_total * g.U_body;
}

// Derives position, airspeed, flow angles, air data and runway-relative values from the integrated
// state. It has to follow integrate() and precede larc_model().
void LarcCore::larc_aux()
{
    GenericRecord& g = generic_;
    // Comes first because Altitude and Sea_level_radius are used further down.
    larc_geoc_to_geod(g.Lat_geocentric, g.Radius_to_vehicle, &g.Latitude, &g.Altitude, &g.Sea_level_radius);
    g.Longitude = g.Lon_geocentric - g.Earth_position_angle;

    g.V_north_rel_ground = g.V_north;
    g.V_east_rel_ground = g.V_east - latitudeTrig(g.Lat_geocentric).cos * g.Sea_level_radius * kEarthRotationRate;
    g.V_down_rel_ground = g.V_down;

    g.V_north_rel_airmass = g.V_north_rel_ground - g.V_north_airmass;
    g.V_east_rel_airmass = g.V_east_rel_ground - g.V_east_airmass;
    g.V_down_rel_airmass = g.V_down_rel_ground - g.V_down_airmass;
    const double n = g.V_north_rel_airmass, e = g.V_east_rel_airmass, d = g.V_down_rel_airmass;
    // Wind is removed in local axes, while gusts are added straight in body axes, so a positive
    // U_gust raises the forward airspeed.
    g.U_body = g.T_local_to_body_11 * n + g.T_local_to_body_12 * e + g.T_local_to_body_13 * d + g.U_gust;
    g.V_body = g.T_local_to_body_21 * n + g.T_local_to_body_22 * e + g.T_local_to_body_23 * d + g.V_gust;
    g.W_body = g.T_local_to_body_31 * n + g.T_local_to_body_32 * e + g.T_local_to_body_33 * d + g.W_gust;

    const double U = g.U_body, V = g.V_body, W = g.W_body;
    g.V_rel_wind = std::sqrt(U * U + V * V + W * W);
    // Gives Beta_dot the right sign when the air comes from behind; the test below avoids dividing
    // by zero in still air.
    const double sign = U < 0 ? -1.0 : 1.0;
    const double X = U * U + W * W;
    if (X != 0 && g.V_rel_wind != 0) {
        g.Alpha_dot = (U * g.W_dot_body - W * g.U_dot_body) / X;
        g.Beta_dot = (sign * X * g.V_dot_body - V * (U * g.U_dot_body + W * g.W_dot_body)) /
                     (std::sqrt(X) * g.V_rel_wind * g.V_rel_wind);
    } else {
        g.Alpha_dot = g.Beta_dot = 0;
    }

    g.Alpha = U != 0 ? std::atan2(W, U) : 0;
    g.Beta = g.V_rel_wind != 0 ? std::asin(clampUnit(V / g.V_rel_wind)) : 0;
    g.Cos_alpha = std::cos(g.Alpha);
    g.Sin_alpha = std::sin(g.Alpha);
    g.Cos_beta = std::cos(g.Beta);
    g.Sin_beta = std::sin(g.Beta);

    g.V_true_kts = g.V_rel_wind * kFpsToKts;
    g.V_ground_speed = std::hypot(g.V_north_rel_ground, g.V_east_rel_ground);
    g.V_rel_ground = std::hypot(g.V_ground_speed, g.V_down);
    g.V_inertial = std::hypot(std::hypot(g.V_north, g.V_east), g.V_down);

    // V_down is negated so that a climb is positive: climbing at 50 with a ground speed of 500
    // gives about 5.7 degrees.
    g.Gamma_vert = (g.V_down != 0 || g.V_ground_speed != 0) ? std::atan2(-g.V_down, g.V_ground_speed) : 0;
    if (g.V_east_rel_ground != 0 || g.V_north_rel_ground != 0) {
        g.Gamma_horiz = std::atan2(g.V_east_rel_ground, g.V_north_rel_ground);
        if (g.Gamma_horiz < 0)
            g.Gamma_horiz += kTwoPi;
    } else {
        g.Gamma_horiz = 0;
    }

    larc_gravity(g.Radius_to_vehicle, g.Lat_geocentric, &g.Gravity);
    larc_atmosphere(g.Altitude, &g.Density_ratio, &g.V_sound, &g.Static_temperature, &g.Static_pressure);

    g.Mach_number = g.V_rel_wind / g.V_sound;
    g.Density = g.Density_ratio * kSeaLevelDensity;
    g.V_equiv = g.V_rel_wind * std::sqrt(g.Density_ratio);
    g.V_equiv_kts = g.V_equiv * kFpsToKts;
    // Compressible-flow factor for air. At Mach 0.5, k = 1.05, so the total temperature is 5 per
    // cent and the total pressure about 18.6 per cent above static.
    const double k = 1.0 + 0.2 * g.Mach_number * g.Mach_number;
    g.Total_temperature = g.Static_temperature * k;
    g.Total_pressure = g.Static_pressure * std::pow(k, 3.5);
    g.Impact_pressure = g.Total_pressure - g.Static_pressure;
    g.Dynamic_pressure = 0.5 * g.Density * g.V_rel_wind * g.V_rel_wind;
    g.V_calibrated = std::sqrt(2.0 * g.Dynamic_pressure / kSeaLevelDensity);
    g.V_calibrated_kts = g.V_calibrated * kFpsToKts;

    g.Radius_to_rwy = g.Runway_altitude + g.Sea_level_radius;
    // The runway heading is in degrees, whereas latitudes and longitudes are in radians, so radius
    // times angle gives a distance. X runs along the runway and Y to its right: for heading 90, X
    // is the east offset and Y is minus the north offset.
    const double hdg = g.Runway_heading * kDegToRad, ch = std::cos(hdg), sh = std::sin(hdg);
    g.D_cg_north_of_rwy = g.Radius_to_rwy * (g.Latitude - g.Runway_latitude);
    g.D_cg_east_of_rwy = g.Radius_to_rwy * std::cos(g.Runway_latitude) * (g.Longitude - g.Runway_longitude);
    g.D_cg_above_rwy = g.H_cg_rwy = g.Radius_to_vehicle - g.Radius_to_rwy;
    g.X_cg_rwy = g.D_cg_north_of_rwy * ch + g.D_cg_east_of_rwy * sh;
    g.Y_cg_rwy = g.D_cg_east_of_rwy * ch - g.D_cg_north_of_rwy * sh;
    const double dx = g.Dx_pilot - g.Dx_cg, dy = g.Dy_pilot - g.Dy_cg, dz = g.Dz_pilot - g.Dz_cg;
    g.D_pilot_north_of_rwy =
        g.D_cg_north_of_rwy + g.T_local_to_body_11 * dx + g.T_local_to_body_21 * dy + g.T_local_to_body_31 * dz;
    g.D_pilot_east_of_rwy =
        g.D_cg_east_of_rwy + g.T_local_to_body_12 * dx + g.T_local_to_body_22 * dy + g.T_local_to_body_32 * dz;
    g.D_pilot_above_rwy = g.H_pilot_rwy =
        g.D_cg_above_rwy - g.T_local_to_body_13 * dx - g.T_local_to_body_23 * dy - g.T_local_to_body_33 * dz;
    g.X_pilot_rwy = g.D_pilot_north_of_rwy * ch + g.D_pilot_east_of_rwy * sh;
    g.Y_pilot_rwy = g.D_pilot_east_of_rwy * ch - g.D_pilot_north_of_rwy * sh;

    const double cosTheta = std::cos(g.Theta);
    // Psi_dot is set to 0 when the nose is exactly vertical, where it has no finite value. Phi_dot
    // uses it and so has to follow.
    g.Psi_dot = cosTheta != 0 ? (g.Q_total * std::sin(g.Phi) + g.R_total * std::cos(g.Phi)) / cosTheta : 0;
    g.Phi_dot = g.Psi_dot * std::sin(g.Theta) + g.P_total;
    g.Theta_dot = g.Q_total * std::cos(g.Phi) - g.R_total * std::sin(g.Phi);
}

// ---- Model interface ----------------------------------------------------------------------------------

int LarcCore::larc_toplevel_init(double dt, const char* aircraft)
{
    larc_model_dt = dt;
    KS_LOG(KS_FLIGHT, KS_INFO, "Heronsim legacy flight model");
    larc_init(aircraft);
    return 1;
}

// Selects the aircraft by name, ignoring case, loads its constants and runs the initialising step.
// A null or unknown name falls back to C172 with an alert.
void LarcCore::larc_init(const char* aircraft)
{
    static const struct {
        const char* name;
        Model kind;
        const char* line;
    } kModels[] = {{"c172", C172, "Initializing Heronsim for C172"},
                   {"navion", Navion, "Initializing Heronsim for Navion"},
                   {"cherokee", Cherokee, "Initializing Heronsim for Cherokee"},
                   {"basic", Basic, "Initializing Heronsim for Basic"},
                   {"avocet", Avocet, "Initializing Heronsim for AVOCET models"}};
    Simtime = 0;
    const char* name = aircraft ? aircraft : "";
    larc_current_model = C172;
    bool matched = false;
    for (const auto& m : kModels) {
        if (strcasecmp(name, m.name) != 0)
            continue;
        matched = true;
        // matched is already true here, so the missing maker gives this alert alone and not the
        // unknown-aircraft one as well. The check also guarantees that the maker called further
        // down is present.
        if (m.kind == Avocet && !extensionMaker(m.kind)) {
            KS_LOG(KS_FLIGHT, KS_ALERT, "Heronsim aircraft " << name << " is not in this build; defaulting to C172");
            break;
        }
        KS_LOG(KS_FLIGHT, KS_INFO, m.line);
        larc_current_model = m.kind;
        break;
    }
    if (!matched)
        KS_LOG(KS_FLIGHT, KS_ALERT, "Unknown Heronsim aircraft: " << name << "; defaulting to C172");

    larc_init_state_names();
    // Drops the extension of an earlier initialisation; otherwise it would still get its hooks
    // called under a built-in model.
    _extension.reset();
    _cherokeeApparentMass = {};
    if (larc_current_model == Avocet)
        _extension = extensionMaker(larc_current_model)();

    if (larc_current_model == Basic)
        larc_basic_init();
    else if (larc_current_model == Navion)
        larc_navion_init();
    else if (larc_current_model == Cherokee)
        larc_cherokee_init();
    else if (larc_current_model == C172 || larc_current_model == Avocet)
        larc_c172_init(); // the AVOCET model starts from these until its file sets its own
    // The Navion and the Cherokee take their mass from outside; without it they get their own.
    if (!(generic_.Mass > 0) && larc_current_model == Navion)
        navionMassProperties();
    if (!(generic_.Mass > 0) && larc_current_model == Cherokee)
        cherokeeMassProperties();
    // Runs after the C172 constants are in place, so that the extension can override them, and
    // before the first step uses them.
    if (_extension)
        _extension->init(*this);
    larc_step(0, -1);
}

void LarcCore::larc_init_state_names()
{
    // The list is filled once; later initialisations keep it.
    if (larc_init_state_names_count != 0)
        return;
    for (int i = 0; i < kStateNameCount; ++i)
        larc_init_state_names_list[i] = {"*", kStateParameters[i]};
    larc_init_state_names_count = kStateNameCount;
}

// Runs the given number of steps of larc_model_dt. Each ends with larc_accel(), whose results the
// next step integrates; with 0 iterations only a pending heading is settled.
int LarcCore::larc_update(int iterations)
{
    const double dt = larc_model_dt;
    // Nothing a built-in model does in flight reads the heading (its gear asks for it when a
    // wheel touches), so a step between two others leaves it to the next reader or to the
    // end of the run; an extension's model may read any field, and gets it every step.
    const bool deferHeading = !_extension;
    for (int i = 0; i < iterations; ++i) {
        integrate(dt, 0, deferHeading);
        larc_aux();
        larc_model(dt, 0);
        larc_accel();
    }
    settleHeading();
    return 1;
}

// One full step with the caller's own dt. A non-zero Initialize rebuilds the integrator state, and
// a negative one also makes a built-in model load its constants again.
void LarcCore::larc_loop(double dt, int Initialize)
{
    larc_step(dt, Initialize);
    larc_aux();
    larc_model(dt, Initialize);
    larc_accel();
}

void LarcCore::larc_model(double dt, int Initialize)
{
    switch (larc_current_model) {
    case C172:
        KS_LOG(KS_FLIGHT, KS_BULK, "here we are in C172");
        if (Initialize < 0)
            larc_c172_init();
        larc_c172_aero(dt, Initialize);
        larc_c172_engine(dt, Initialize);
        larc_c172_gear(dt, Initialize);
        break;
    case Basic:
        if (Initialize < 0)
            larc_basic_init();
        KS_LOG(KS_FLIGHT, KS_BULK, "Initialize " << Initialize);
        larc_basic_aero(dt, Initialize);
        larc_basic_engine(dt, Initialize);
        larc_basic_gear(dt, Initialize);
        break;
    case Navion:
        if (Initialize < 0)
            larc_navion_init();
        larc_navion_aero(dt, Initialize);
        larc_navion_engine(dt, Initialize);
        larc_navion_gear(dt, Initialize);
        break;
    case Cherokee:
        if (Initialize < 0)
            larc_cherokee_init();
        larc_cherokee_aero(dt, Initialize);
        larc_cherokee_engine(dt, Initialize);
        larc_cherokee_gear(dt, Initialize);
        break;
    // Avocet arrives here, its extension doing the whole step by itself.
    default:
        if (_extension)
            _extension->step(*this, dt, Initialize);
        break;
    }
}

} // namespace heronsim
