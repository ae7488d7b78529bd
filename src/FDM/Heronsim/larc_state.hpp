#pragma once
// The legacy core's two records: `generic_`, the whole rigid-body state of the aircraft
// (written by the integrator and the aircraft models, read and written by the adapter), and
// `controls_`, the pilot's inputs. Plain aggregates of doubles (floats for the controls), zero
// when value-initialised.
//
// Units: feet, slugs, seconds, pounds-force, foot-pounds and radians, except where a name
// ends in _deg or _kts, or the comment says otherwise. The local frame is north, east, down
// with its origin at the vehicle; body axes are x forward, y right, z down.

namespace heronsim {

struct GenericRecord {
    // Mass properties: slugs; slug ft^2.
    double Mass, I_xx, I_yy, I_zz, I_xz;
    // Pilot station and centre of gravity relative to the reference point, body axes.
    double Dx_pilot, Dy_pilot, Dz_pilot;
    double Dx_cg, Dy_cg, Dz_cg;
    // Forces: totals (body and local) and the shares of the aerodynamics, engine and gear.
    double F_X, F_Y, F_Z;
    double F_north, F_east, F_down;
    double F_X_aero, F_Y_aero, F_Z_aero;
    double F_X_engine, F_Y_engine, F_Z_engine;
    int Use_external_engine; // nonzero: the C172 engine leaves F_X_engine as set from outside
    double F_X_gear, F_Y_gear, F_Z_gear;
    // Moments: totals about the reference point and the cg, and the shares.
    double M_l_rp, M_m_rp, M_n_rp;
    double M_l_cg, M_m_cg, M_n_cg;
    double M_l_aero, M_m_aero, M_n_aero;
    double M_l_engine, M_m_engine, M_n_engine;
    double M_l_gear, M_m_gear, M_n_gear;
    // Accelerations.
    double V_dot_north, V_dot_east, V_dot_down;
    double U_dot_body, V_dot_body, W_dot_body;
    double A_X_cg, A_Y_cg, A_Z_cg;
    double A_X_pilot, A_Y_pilot, A_Z_pilot;
    double N_X_cg, N_Y_cg, N_Z_cg;
    double N_X_pilot, N_Y_pilot, N_Z_pilot;
    double P_dot_body, Q_dot_body, R_dot_body;
    // Velocities: inertial (with the earth's rotation), over the ground, of the air mass
    // (steady wind, set from outside), through the air mass; gusts and body velocities.
    double V_north, V_east, V_down;
    double V_north_rel_ground, V_east_rel_ground, V_down_rel_ground;
    double V_north_airmass, V_east_airmass, V_down_airmass;
    double V_north_rel_airmass, V_east_rel_airmass, V_down_rel_airmass;
    double U_gust, V_gust, W_gust;
    double U_body, V_body, W_body;
    double V_rel_wind, V_true_kts, V_rel_ground, V_inertial, V_ground_speed, V_equiv, V_equiv_kts, V_calibrated,
        V_calibrated_kts;
    // Rates.
    double P_body, Q_body, R_body;
    double P_local, Q_local, R_local;
    double P_total, Q_total, R_total;
    double Phi_dot, Theta_dot, Psi_dot;
    double Latitude_dot, Longitude_dot, Radius_dot;
    // Position and attitude.
    double Lat_geocentric, Lon_geocentric, Radius_to_vehicle;
    double Latitude, Longitude, Altitude;
    double Phi, Theta, Psi;
    double T_local_to_body_11, T_local_to_body_12, T_local_to_body_13;
    double T_local_to_body_21, T_local_to_body_22, T_local_to_body_23;
    double T_local_to_body_31, T_local_to_body_32, T_local_to_body_33;
    double Gravity;
    // Air angles and flight path.
    double Alpha, Beta, Alpha_dot, Beta_dot, Cos_alpha, Sin_alpha, Cos_beta, Sin_beta;
    double Gamma_vert, Gamma_horiz;
    // Air data: slug/ft^3, ft/s, lbf/ft^2, degrees Rankine.
    double Density_ratio, Density, V_sound, Mach_number, Static_pressure, Total_pressure, Impact_pressure,
        Dynamic_pressure, Static_temperature, Total_temperature;
    // Earth: sea-level radius below the vehicle; the angle the earth has turned since the
    // integrator was initialised.
    double Sea_level_radius, Earth_position_angle;
    // The runway (set from outside; heading in degrees) and the position relative to it.
    double Runway_altitude, Runway_latitude, Runway_longitude, Runway_heading;
    double Radius_to_rwy;
    double D_cg_north_of_rwy, D_cg_east_of_rwy, D_cg_above_rwy, X_cg_rwy, Y_cg_rwy, H_cg_rwy;
    double D_pilot_north_of_rwy, D_pilot_east_of_rwy, D_pilot_above_rwy, X_pilot_rwy, Y_pilot_rwy, H_pilot_rwy;
};

struct ControlsRecord {
    float Long_control; // pitch, -1..1
    float Lat_control;  // roll
    float Rudder_pedal; // yaw
    float Flap_handle;  // flap setting, degrees
    float Long_trim;
    float Throttle[4]; // the built-in engines use element 3
    float Throttle_pct; // 0..1
    float Right_brake, Left_brake; // 0..1
};

// The core's constants.
inline constexpr double kEarthRotationRate = 7.272205217e-5; // rad/s
inline constexpr double kInverseG0 = 0.031080997;             // 1 / (ft/s^2)
// Feet per second to knots, and back: 3600 / 6076.11549 exactly (international nautical mile).
inline constexpr double kFpsToKts = 0.5924838012958963;
inline constexpr double kKtsToFps = 1.6878098571011957;
inline constexpr double kSeaLevelDensity = 0.002376888; // slug/ft^3
inline constexpr double kDegToRad = 0.017453292;
inline constexpr double kTwoPi = 6.283185307179586;

} // namespace heronsim
