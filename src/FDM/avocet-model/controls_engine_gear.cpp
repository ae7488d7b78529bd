// Surfaces from the pilot's controls, the scripted test inputs, the engine models and the
// landing gear of the AVOCET model.
#include "src/FDM/avocet-model/avocet_model.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

namespace avocet {

namespace {

// Turns the limits, rates and handle positions, kept in degrees, into radians. The elevator test
// angles are already converted and must not be multiplied by it again.
constexpr double r = kDegToRad;
constexpr double kPi = 3.14159265358979323846;

// Table times count from startTime, and entry n is read as the last one. With a start of 10 and a
// last entry of 5, the history acts from 10 to 15, both ends included. The n > 0 test comes first,
// so an empty table's entries are not read.
bool inWindow(const TimeHistory& h, double t)
{
    return h.on && h.table.n > 0 && t >= h.startTime && t <= h.startTime + h.table.x[static_cast<std::size_t>(h.table.n)];
}

// Callers check inWindow first, so the table is not asked for times outside its range.
double lookupAt(const TimeHistory& h, double t) { return h.table.lookup(t - h.startTime); }

} // namespace

// Moves towards the command by at most one step and never past it: from 4 towards 10 with a step
// of 2 gives 6, while from 9 it gives 10. The step must not be negative, or the position would
// move away from the command.
double avocet_rate_limit(double command, double step, double position)
{
    if (command > position)
        return std::min(command, position + step);
    if (command < position)
        return std::max(command, position - step);
    return position;
}

// Elevator, aileron and rudder are assigned afresh from the controls on each call, then scaled by
// the stick gains and corrected by the dampers. avocet_test_inputs adds to these results, so it
// has to run afterwards or its additions are overwritten. Flap and spoiler positions carry over
// between calls because they are rate limited.
void avocet_surface_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                         heronsim::ControlsRecord& controls, AvocetModelState& st, double dt)
{
    Surfaces& s = st.s;
    if (ac.use_avocet_network) {
        OutsideControls& o = st.outside;
        // The trim moves by 0.001 per call whatever dt is, so going from 0 to 1 takes 1000 calls.
        if (o.trim_up)
            o.trim += 0.001;
        if (o.trim_down)
            o.trim -= 0.001;
        o.trim = std::clamp(o.trim, -1.0, 1.0);
        // The handle is in degrees: a command of 0.5 with flap_max 30 gives 15.
        controls.Flap_handle = float(o.flap_command * ac.flap_max);
        if (ac.outside_control) {
            // The outside cockpit flies: what the model holds goes back to the simulator's
            // controls, and its flaps stay where they are.
            s.elevator_override = s.aileron_override = s.rudder_override = s.throttle_override = true;
            controls.Long_trim = float(o.trim);
        }
    }
    // Placed after the network block so that it also cancels a trim sent from outside.
    if (ac.zero_Long_trim)
        controls.Long_trim = 0;
    const double lat = controls.Lat_control, pedal = controls.Rudder_pedal;
    const double de1 = ac.de_limit_1, de2 = ac.de_limit_2;
    // Positive stick gives negative aileron: 0.5 with a first limit of 20 gives -10 degrees. The
    // rudder follows the same pattern.
    s.aileron = -lat * (lat <= 0 ? ac.da_limit_2 : ac.da_limit_1) * r;

    const double t = controls.Long_trim, c = controls.Long_control;
    // Without trim_case_2, stick and trim are summed and the sign of the sum picks the limit. With
    // it, trim sets the neutral point and the stick is scaled to the travel left on each side, so
    // full stick ends exactly on the limit. With limits 20 and 10 and trim -0.5, neutral is -10
    // degrees, full negative stick gives -10 - 10 = -20 and full positive gives -10 + 20 = 10.
    if (!ac.trim_case_2) {
        s.elevator = (c + t) * (c + t <= 0 ? de1 : de2) * r;
    } else if (t <= 0) {
        s.elevator = t * de1 * r + (c <= 0 ? (t * de1 + de1) * c * r : c * (de2 - t * de1) * r);
    } else {
        s.elevator = t * de2 * r + (c >= 0 ? (de2 - t * de2) * c * r : c * (t * de2 + de1) * r);
    }
    s.rudder = -pedal * (pedal <= 0 ? ac.dr_limit_2 : ac.dr_limit_1) * r;

    // Applied before the damper, so the gain scales stick and trim but not the damper's share.
    if (ac.use_elevator_stick_gain)
        s.elevator *= ac.elevator_stick_gain;
    if (ac.use_elevator_sas_type1) {
        const double sas = ac.elevator_sas_KQ * g.Q_body;
        // Records the damper output before its limits, so it can be larger than what reaches the
        // surface.
        s.elevator_sas = sas;
        if (ac.use_elevator_sas_max && sas > ac.elevator_sas_max * r)
            s.elevator += ac.elevator_sas_max * r;
        else if (ac.use_elevator_sas_min && sas < ac.elevator_sas_min * r)
            s.elevator += ac.elevator_sas_min * r;
        else
            s.elevator += sas;
        // The same limits as the stick's: full nose-down stick stays at -de1.
        s.elevator = std::clamp(s.elevator, -de1 * r, de2 * r);
    }
    if (ac.use_aileron_stick_gain)
        s.aileron *= ac.aileron_stick_gain;
    // Roll and yaw dampers: the rate times the gain, limited when a limit was given, then the
    // surface within its first limit.
    const auto damper = [](double& surface, double& output, double sas, bool limited, double max, double limit) {
        output = sas;
        // The sign of the output survives the limit: with a maximum of 5 degrees, -8 becomes -5.
        surface += limited && std::fabs(sas) > max * r ? std::copysign(max * r, sas) : sas;
        surface = std::clamp(surface, -limit * r, limit * r);
    };
    if (ac.use_aileron_sas_type1)
        damper(s.aileron, s.aileron_sas, ac.aileron_sas_KP * g.P_body, ac.use_aileron_sas_max, ac.aileron_sas_max,
               ac.da_limit_1);
    if (ac.use_rudder_stick_gain)
        s.rudder *= ac.rudder_stick_gain;
    if (ac.use_rudder_sas_type1)
        damper(s.rudder, s.rudder_sas, ac.rudder_sas_KR * g.R_body, ac.use_rudder_sas_max, ac.rudder_sas_max,
               ac.dr_limit_1);
    // Rate limiting works in radians: at 10 degrees per second and a dt of 0.02, the flaps move at
    // most 0.2 degrees per call. A flap_max of 0 gives a normalised position of 0 instead of a
    // division by zero.
    if (ac.use_flaps && !ac.outside_control) {
        s.flap_cmd = controls.Flap_handle * r;
        s.flap_pos = avocet_rate_limit(s.flap_cmd, dt * ac.flap_rate * r, s.flap_pos);
        s.flap_pos_norm = ac.flap_max != 0 ? s.flap_pos / (ac.flap_max * r) : 0;
    }
    // Unlike the flaps, the handle comes from the model state, and the spoilers keep moving under
    // outside control.
    if (ac.use_spoilers) {
        s.spoiler_cmd = s.spoiler_handle * r;
        s.spoiler_pos = avocet_rate_limit(s.spoiler_cmd, dt * ac.spoiler_rate * r, s.spoiler_pos);
        s.spoiler_pos_norm = ac.spoiler_max != 0 ? s.spoiler_pos / (ac.spoiler_max * r) : 0;
    }
}

// Adds the scripted inputs to the surfaces already computed for this step. The step, singlet and
// doublet can overlap and then sum.
void avocet_test_inputs(const AvocetAircraft& ac, AvocetModelState& st, double t)
{
    Surfaces& s = st.s;
    if (ac.elevator_step && t >= ac.elevator_step_startTime)
        s.elevator += ac.elevator_step_angle;
    if (ac.elevator_singlet && t >= ac.elevator_singlet_startTime &&
        t <= ac.elevator_singlet_startTime + ac.elevator_singlet_duration)
        s.elevator += ac.elevator_singlet_angle;
    if (ac.elevator_doublet) {
        // The duration covers both halves: a start of 2 and a duration of 4 add the angle from 2
        // to 4 and subtract it until 6. At exactly 4 the first branch wins, so the two never act
        // together.
        const double start = ac.elevator_doublet_startTime, half = ac.elevator_doublet_duration / 2;
        if (t >= start && t <= start + half)
            s.elevator += ac.elevator_doublet_angle;
        else if (t >= start + half && t <= start + 2 * half)
            s.elevator -= ac.elevator_doublet_angle;
    }
    if (inWindow(ac.elevator_input, t)) {
        // Cutting the pilot out replaces the whole elevator angle, including any step, singlet or
        // doublet added above, with the trim setting. The history is then added to that.
        if (ac.pilot_elev_no) {
            s.elevator = ac.Long_trim_setting;
            s.elevator_override = true;
        }
        s.elevator += lookupAt(ac.elevator_input, t);
    }
    if (inWindow(ac.aileron_input, t)) {
        if (ac.pilot_ail_no) {
            s.aileron = 0;
            s.aileron_override = t != 0;
        }
        s.aileron += lookupAt(ac.aileron_input, t);
    }
    if (inWindow(ac.rudder_input, t)) {
        if (ac.pilot_rud_no) {
            s.rudder = 0;
            s.rudder_override = true;
        }
        s.rudder += lookupAt(ac.rudder_input, t);
    }
    // Replaces the position instead of adding to it, so it bypasses the flap rate limit. When the
    // window ends, the rate limiter carries on from the last position set here.
    if (inWindow(ac.flap_pos_input, t))
        s.flap_pos = lookupAt(ac.flap_pos_input, t);
}

void avocet_engine_step(const AvocetAircraft& ac, heronsim::GenericRecord& g, heronsim::ControlsRecord& controls,
                        AvocetModelState& st, double t)
{
    // Lowered on each call so that the override lasts only while the throttle history is in its
    // window. Under outside control it stays as avocet_surface_step set it.
    if (!ac.outside_control)
        st.s.throttle_override = false;
    if (inWindow(ac.Throttle_pct_input, t)) {
        controls.Throttle_pct = float(lookupAt(ac.Throttle_pct_input, t));
        st.s.throttle_override = true;
    }
    st.Throttle_3 = controls.Throttle_pct;
    controls.Throttle[3] = controls.Throttle_pct;
    const double V = g.V_rel_wind, T3 = st.Throttle_3;
    // The models assign their forces and do not add them, so with several kinds listed a later one
    // replaces the components it writes. The order of st.engines therefore matters, for instance
    // when ForceMoment is to override part of another model.
    for (EngineKind kind : st.engines) {
        switch (kind) {
        case EngineKind::SimpleSingle:
            g.F_X_engine = T3 * ac.simpleSingle_maxThrust;
            g.F_Y_engine = g.F_Z_engine = g.M_l_engine = g.M_m_engine = g.M_n_engine = 0;
            break;
        case EngineKind::SimpleSingleModel: {
            const double V0 = ac.simpleSingleModel_speed, n = ac.simpleSingleModel_exponent;
            // Thrust fades with speed: at half of V0 with an exponent of 2 the ratio is 0.25,
            // leaving 75 percent. It reaches zero at V0 and turns negative beyond. A V0 of 0 drops
            // the speed effect.
            const double ratio = V0 != 0 ? std::pow(std::fabs(V / V0), n) : 0.0;
            g.F_X_engine = (1 - ratio) * T3 * ac.simpleSingleModel_thrust;
            g.F_Y_engine = g.F_Z_engine = g.M_l_engine = g.M_m_engine = g.M_n_engine = 0;
            if (ac.slipstream_effects) {
                // Dynamic pressure times propeller disc area, the divisor that makes the thrust
                // coefficient. It is 0 at rest, hence the test below.
                const double disc = g.Dynamic_pressure * kPi * ac.propDia * ac.propDia * 0.25;
                if (disc > 0 && V > 0) {
                    const double CT = g.F_X_engine / disc;
                    // The guard keeps the square root real under strong negative thrust. A CT of 3
                    // gives an induced speed of V / 2, so u is 2V and eta_q is 4 at zero alpha and
                    // beta.
                    st.w_induced = CT > -1 ? (std::sqrt(CT + 1) - 1) * V * 0.5 : 0;
                    const double ca = std::cos(g.Alpha), cb = std::cos(g.Beta), u = 2 * st.w_induced + V;
                    st.eta_q = ca * ca * cb * cb * u * u / (V * V);
                } else {
                    st.w_induced = st.eta_q = 0;
                    // Logged once per model state, since this branch can be taken on every step
                    // while the aircraft stands.
                    if (!st.warnedSlipstream) {
                        st.warnedSlipstream = true;
                        KS_LOG(KS_FLIGHT, KS_WARN, "AVOCET slipstream at rest: no airspeed, its factor is 0");
                    }
                }
            }
            st.omega = ac.omega_min + (ac.omega_max - ac.omega_min) * T3;
            break;
        }
        case EngineKind::C172:
            // Reaches 350 at a throttle of 0.83. The pitching moment below is built from this
            // force, so the force must be set first.
            g.F_X_engine = T3 * 350 / 0.83;
            g.F_Z_engine = T3 * 4.9 / 0.83;
            g.M_m_engine = g.F_X_engine * 0.734 * ac.cbar;
            break;
        case EngineKind::Cherokee: {
            // Works in metric units, with power in watts and speed in metres per second, and
            // converts the force to pounds at the end. The casts to float round the intermediate
            // results, so removing them changes the output slightly.
            const float P = float(std::fabs(T3) * 180 * 745.7);
            const float n = float(double(5.8333335f / 46979.1f) * (double(P) - 87246.9) + 39.166666666666664);
            // The floor keeps s above zero at rest; the thrust below is power divided by s.
            const float s = V < 10 ? 10.0f : float(V * 0.3048);
            const float J = s / n / 1.8806159f;
            float eta;
            // Propeller efficiency against advance ratio: it climbs to 0.8 at J = 0.7, stays flat
            // to 0.85, then falls, giving 0.6 at J = 1. The pieces meet at both joints.
            if (J < 0.7f)
                eta = float((double(J) - 0.3) * 0.625 + 0.55);
            else if (J > 0.85f)
                eta = float(0.8 - (double(J) - 0.85) * 1.3333333333333335);
            else
                eta = 0.8f;
            const float h = float(g.Altitude * 0.3048);
            // Power falls linearly with altitude in metres, to about 32 percent at 7620.
            const float A = float((double(-90975.4f / 7620.0f) * double(h) + 134226) / 134226 * double(P));
            g.F_X_engine = double(float(double(eta) * double(A) / double(s))) * 0.2248;
            g.F_Y_engine = g.F_Z_engine = 0;
            break;
        }
        case EngineKind::ForceMoment:
            // Each component has its own window. Outside it the component is not written, so it
            // keeps the value it already had.
            if (inWindow(ac.Xp_input, t))
                g.F_X_engine = lookupAt(ac.Xp_input, t);
            if (inWindow(ac.Zp_input, t))
                g.F_Z_engine = lookupAt(ac.Zp_input, t);
            if (inWindow(ac.Mp_input, t))
                g.M_m_engine = lookupAt(ac.Mp_input, t);
            break;
        }
    }
}

// For each defined gear point, finds its height and velocity over the runway, turns these into a
// spring and damper load plus friction, and sums forces and moments in body axes. It keeps tyre
// give between calls, so it must run once per time step with that step's dt.
void avocet_gear_step(const AvocetAircraft& ac, heronsim::GenericRecord& g, const heronsim::ControlsRecord& controls,
                      AvocetModelState& st, double dt)
{
    g.F_X_gear = g.F_Y_gear = g.F_Z_gear = 0;
    g.M_l_gear = g.M_m_gear = g.M_n_gear = 0;
    st.wow.fill(false);
    // Steering angle in radians for the first gear point, shrinking with speed: full pedal gives
    // 0.05 at standstill and 0.01 at 130 knots.
    const double steer = ((1 - g.V_calibrated_kts / 130) * 0.04 + 0.01) * controls.Rudder_pedal;
    const double T11 = g.T_local_to_body_11, T12 = g.T_local_to_body_12, T13 = g.T_local_to_body_13;
    const double T21 = g.T_local_to_body_21, T22 = g.T_local_to_body_22, T23 = g.T_local_to_body_23;
    const double T31 = g.T_local_to_body_31, T32 = g.T_local_to_body_32, T33 = g.T_local_to_body_33;
    const double P = g.P_body, Q = g.Q_body, R = g.R_body;
    for (int i = 0; i < AvocetAircraft::kGearPoints; ++i) {
        if (!ac.gear_defined[i])
            continue;
        const double rx = ac.D_gear[i][0] - g.Dx_cg, ry = ac.D_gear[i][1] - g.Dy_cg, rz = ac.D_gear[i][2] - g.Dz_cg;
        // Height of the contact point above the runway: the height of the centre of gravity less
        // the arm's downward part. At 5 ft with the point 5.2 ft below, h is -0.2, meaning ground
        // contact.
        const double h = g.D_cg_above_rwy - (T13 * rx + T23 * ry + T33 * rz);
        heronsim::TyreGive& give = st.tyreGive[static_cast<std::size_t>(i)];
        // Clearing the give in the air makes the next touchdown start from an unstrained tyre.
        // Written as a negation, the test also skips a point whose height is not a number.
        if (!(h < 0)) {
            give = {};
            continue;
        }
        // Velocity of the contact point: body rate times arm, to local axes, plus the ground speed.
        const double wx = Q * rz - R * ry, wy = R * rx - P * rz, wz = P * ry - Q * rx;
        // Reads the matrix by columns, its transpose, because this goes from body to local axes;
        // the forces further down use the rows to come back.
        const double vn = T11 * wx + T21 * wy + T31 * wz + g.V_north_rel_ground;
        const double ve = T12 * wx + T22 * wy + T32 * wz + g.V_east_rel_ground;
        const double vd = T13 * wx + T23 * wy + T33 * wz + g.V_down_rel_ground;
        const double psi = g.Psi + (i == 0 ? steer : 0.0), cpsi = std::cos(psi), spsi = std::sin(psi);
        const double u = vn * cpsi + ve * spsi, s = ve * cpsi - vn * spsi;
        // Down is positive, so the supporting load is negative. With a spring of 1000, h = -0.2,
        // damping 50 and a sink rate of 2, it is -200 - 100 = -300. The cap at 0 stops the damper
        // from pulling a quickly rising wheel down.
        const double N = std::min(0.0, ac.kgear[i] * h - ac.cgear[i] * vd);
        // Friction opposes the motion and fades out below 0.1 ft/s: at rest it pushes nothing.
        const auto opposing = [](double v) { return std::clamp(v / 0.1, -1.0, 1.0); };
        double Fu, Fs;
        if (i <= 2) {
            // A wheel: standing, its tyre's give holds it (tyre_give.hpp), along the wheel and
            // below the sideways ramp's start; the fade alone let it creep under the idling
            // engine or a small side force.
            give.step(N != 0, u, s, dt);
            const double brake = i == 1 ? controls.Left_brake : i == 2 ? controls.Right_brake : 0.0;
            const double braking = i == 0 ? 0.0 : 0.6;
            // Blends from rolling friction to 0.6 with the brake: a muGear of 0.02 at half brake
            // gives 0.31. The first gear point has no brake, so it keeps its rolling value.
            const double mux = ac.muGear[i] + (braking - ac.muGear[i]) * brake;
            const double as = std::fabs(s);
            Fu = mux * N * heronsim::tyreHeld(give.along, u);
            // From 0.1 ft/s the side coefficient rises with slip, reaching 0.4 at 0.55 and nearly
            // 0.8 just below 1, then is 0.5 from 1 upwards. N is negative, so multiplying by the
            // sign of the slip gives a force against it.
            Fs = as < 0.1 ? heronsim::standingSideGrip(0.5, s, 0.1) * N * heronsim::tyreHeld(give.side, s)
                          : (as < 1 ? (as - 0.1) * 0.8 / 0.9 : 0.5) * N * opposing(s);
        } else {
            // Points after the first three are not wheels: they scrape with the same 0.3
            // coefficient in both directions and have no brake or tyre give.
            Fu = 0.3 * N * opposing(u);
            Fs = 0.3 * N * opposing(s);
        }
        // Turns the friction from the wheel's heading back to north and east; the rows below then
        // take it to body axes.
        const double Fn = Fu * cpsi - Fs * spsi, Fe = Fu * spsi + Fs * cpsi, Fd = N;
        const double Fx = T11 * Fn + T12 * Fe + T13 * Fd;
        const double Fy = T21 * Fn + T22 * Fe + T23 * Fd;
        const double Fz = T31 * Fn + T32 * Fe + T33 * Fd;
        // Contact is judged by force, not height: a point below the surface whose load was capped
        // to 0 counts as off the ground.
        st.wow[static_cast<std::size_t>(i)] = Fx != 0 || Fy != 0 || Fz != 0;
        g.F_X_gear += Fx;
        g.F_Y_gear += Fy;
        g.F_Z_gear += Fz;
        // Cross product of the arm from the centre of gravity and the force, so the moments are
        // about the centre of gravity.
        g.M_l_gear += ry * Fz - rz * Fy;
        g.M_m_gear += rz * Fx - rx * Fz;
        g.M_n_gear += rx * Fy - ry * Fx;
    }
}

} // namespace avocet
