// The AVOCET model's step and its place in the legacy core: reading the aircraft at
// selection, the initial values at every restart, and aerodynamics, engine and gear in every
// step.
#include "src/FDM/avocet-model/avocet_model.hpp"

#include "src/FDM/avocet-model/aircraft_file.hpp"
#include "src/FDM/avocet-model/recorder.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

namespace avocet {

namespace {

// NaN and infinity fail here as well as zero and negative values.
bool positive(double v) { return std::isfinite(v) && v > 0; }

// Turns the fog schedule into unit steps: fog_direction becomes 1, -1 or 0 when a step is due. At
// least two points are needed, and fog_value must have an entry for each fog_time. An index past
// the last point means the schedule is finished.
void fogStep(const AvocetAircraft& ac, AvocetModelState& st, double t)
{
    const int last = static_cast<int>(ac.fog_time.size()) - 1;
    if (last < 1 || st.fog_index < 0 || st.fog_index > last || t < st.fog_next_time)
        return;
    const int i = st.fog_index;
    const int b = ac.fog_value[static_cast<std::size_t>(i)];
    // The first point has no predecessor, so it is compared with itself and gives no direction.
    const int c = i > 0 ? ac.fog_value[static_cast<std::size_t>(i - 1)] : b;
    st.fog_direction = b > c ? 1 : b < c ? -1 : 0;
    if (t > ac.fog_time[static_cast<std::size_t>(i)]) {
        if (i == last) {
            st.fog_index = last + 1; // done
            // The direction was already set above for the last segment. Clearing it keeps the end
            // of the schedule from adding one more step.
            st.fog_direction = 0;
            return;
        }
        ++st.fog_index;
    }
    const int j = st.fog_index;
    const int bj = ac.fog_value[static_cast<std::size_t>(j)];
    const int cj = j > 0 ? ac.fog_value[static_cast<std::size_t>(j - 1)] : bj;
    // A level segment has nothing to count, so the next look is at its end point. Otherwise the
    // segment's time is shared among its unit steps: going from 2 to 6 in 10 s puts them 10 / 4 =
    // 2.5 s apart. Unequal values imply j > 0, so j - 1 is a valid index.
    if (bj == cj)
        st.fog_next_time = ac.fog_time[static_cast<std::size_t>(j)];
    else
        st.fog_next_time +=
            (ac.fog_time[static_cast<std::size_t>(j)] - ac.fog_time[static_cast<std::size_t>(j - 1)]) /
            std::abs(bj - cj);
}

} // namespace

// Returns an empty string when the aircraft can fly. Otherwise the complaints are gathered into
// one text, so that a user sees several faults at once.
std::string avocet_check_aircraft(const AvocetAircraft& ac, const heronsim::GenericRecord& g)
{
    std::ostringstream out;
    if (!positive(ac.bw) || !positive(ac.cbar) || !positive(ac.Sw))
        out << "The wing span bw, chord cbar and area Sw must be given and above zero (bw " << ac.bw << ", cbar "
            << ac.cbar << ", Sw " << ac.Sw << "). ";
    // I_xz only has to be finite, since a product of inertia may be zero or negative.
    if (!positive(g.Mass) || !positive(g.I_xx) || !positive(g.I_yy) || !positive(g.I_zz) || !std::isfinite(g.I_xz))
        out << "The mass and the moments of inertia must be above zero (Mass " << g.Mass << ", I_xx " << g.I_xx
            << ", I_yy " << g.I_yy << ", I_zz " << g.I_zz << "). ";
    if (ac.dyn_on_speed == 0 || !std::isfinite(ac.dyn_on_speed))
        out << "AVOCET ERROR 5: Must use dyn_on_speed not equal to zero. ";
    for (const CoefficientGroup* group : {&ac.CD, &ac.CL, &ac.Cm, &ac.CY, &ac.Cl, &ac.Cn})
        for (double v : group->value)
            if (!std::isfinite(v)) {
                out << "A coefficient is not a finite number. ";
                // One bad coefficient is enough, and returning here avoids repeating the sentence
                // for each further one.
                return out.str();
            }
    return out.str();
}

// Needs flapper_data to be set, which the caller checks. The throttle sets the flapping frequency,
// the frequency advances the phase, and the data lookup gives forces that are then turned into
// body axes.
void avocet_flapper_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                         const heronsim::ControlsRecord& controls, AvocetModelState& st, double Simtime, double dt)
{
    constexpr double kTwoPi = 6.283185307179586;
    FlapperState& f = st.flapper;
    // Half throttle gives 0.5 * 0.45 + 0.8 = 1.025 flaps per second.
    f.freq = controls.Throttle_pct * 0.45 + 0.8;
    if (Simtime != 0)
        f.phi += f.freq * kTwoPi * dt;
    else
        f.phi = ac.flapper_phi_init;
    // One subtraction is enough while a step advances the phase by less than a full turn. At 1.25
    // flaps per second and dt = 0.01 s the advance is about 0.079 rad.
    if (f.phi >= kTwoPi)
        f.phi -= kTwoPi;
    const double alpha = g.Alpha;
    const FlapForces forces = ac.flapper_data->lookup(alpha * 180 / 3.14159265358979323846, g.V_rel_wind, f.freq, f.phi);
    f.Lift = forces.lift;
    f.Thrust = forces.thrust;
    f.Moment = forces.moment;
    f.Inertia = forces.inertia;
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    // Lift and thrust are rotated by the angle of attack. The inertia force is applied straight
    // along body Z, so it has no part in F_X.
    f.F_X = ca * f.Thrust - sa * f.Lift;
    f.F_Z = -ca * f.Lift - sa * f.Thrust - f.Inertia;
}

// The surfaces are stepped before the coefficients, and the coefficients before the forces made
// from them. Corrections for apparent mass, gyroscopic moments and flapping are then added to
// those totals, so they must follow the plain assignments.
void avocet_force_moment_step(const AvocetAircraft& ac, heronsim::GenericRecord& g,
                              heronsim::ControlsRecord& controls, AvocetModelState& st, double Simtime, double dt)
{
    avocet_surface_step(ac, g, controls, st, dt);
    avocet_coefficients(ac, g, controls, st, Simtime, dt);
    const Coefficients& c = st.c;
    const double qS = g.Dynamic_pressure * ac.Sw, qSb = qS * ac.bw, qSc = qS * ac.cbar;
    // Body-axis coefficients are used only when both CX and CZ are nonzero. Otherwise drag, side
    // force and lift are rotated from wind to body axes. With alpha and beta at 0 that gives F_X =
    // -qS * CD and F_Z = -qS * CL. The wind-axis forces in the state are written only in this
    // second case.
    if (c.CX != 0 && c.CZ != 0) {
        g.F_X_aero = qS * c.CX;
        g.F_Y_aero = qS * c.CY;
        g.F_Z_aero = qS * c.CZ;
    } else {
        const double cb2 = g.Cos_beta * g.Cos_beta;
        const double X = -qS * c.CD * cb2, Y = qS * c.CY, Z = -qS * c.CL * cb2;
        st.F_X_wind = X;
        st.F_Y_wind = Y;
        st.F_Z_wind = Z;
        g.F_X_aero = X * g.Cos_alpha * g.Cos_beta - Y * g.Cos_alpha * g.Sin_beta - Z * g.Sin_alpha;
        g.F_Y_aero = X * g.Sin_beta + Y * g.Cos_beta;
        g.F_Z_aero = X * g.Sin_alpha * g.Cos_beta - Y * g.Sin_alpha * g.Sin_beta + Z * g.Cos_alpha;
    }
    g.M_l_aero = qSb * c.Cl;
    g.M_m_aero = qSc * c.Cm * g.Cos_beta * g.Cos_beta;
    g.M_n_aero = qSb * c.Cn;

    // The ratio forms scale the aircraft's own mass or inertia, while the plain forms further down
    // are used as given. Both may be set, and then both are subtracted.
    if (ac.Mass_appMass_ratio != 0)
        g.F_Z_aero -= ac.Mass_appMass_ratio * g.Mass * g.W_dot_body;
    if (ac.I_xx_appMass_ratio != 0)
        g.M_l_aero -= ac.I_xx_appMass_ratio * g.I_xx * g.P_dot_body;
    if (ac.I_yy_appMass_ratio != 0)
        g.M_m_aero -= ac.I_yy_appMass_ratio * g.I_yy * g.Q_dot_body;
    if (ac.I_zz_appMass_ratio != 0)
        g.M_n_aero -= ac.I_zz_appMass_ratio * g.I_zz * g.R_dot_body;
    if (ac.Mass_appMass != 0)
        g.F_Z_aero -= ac.Mass_appMass * g.W_dot_body;
    if (ac.I_xx_appMass != 0)
        g.M_l_aero -= ac.I_xx_appMass * g.P_dot_body;
    if (ac.I_yy_appMass != 0)
        g.M_m_aero -= ac.I_yy_appMass * g.Q_dot_body;
    if (ac.I_zz_appMass != 0)
        g.M_n_aero -= ac.I_zz_appMass * g.R_dot_body;

    if (ac.gyroForce_Q_body)
        g.M_n_aero += ac.polarInertia * st.omega * g.Q_body;
    if (ac.gyroForce_R_body)
        g.M_m_aero -= ac.polarInertia * st.omega * g.R_body;

    if (ac.flapper_data) {
        avocet_flapper_step(ac, g, controls, st, Simtime, dt);
        g.F_X_aero += st.flapper.F_X;
        g.F_Z_aero += st.flapper.F_Z;
        g.M_m_aero += st.flapper.Moment;
    }

    // Cleared first because fogStep returns early between steps without writing it. Without this
    // an old direction would be added to fog_pending again on every step.
    st.fog_direction = 0;
    if (ac.fog_on)
        fogStep(ac, st, Simtime);
    st.fog_pending += st.fog_direction;
}

// Values that the file did not set leave the record's fields as they are.
void avocet_apply_initial_state(const AvocetAircraft& ac, heronsim::GenericRecord& g)
{
    const std::pair<const InitialValue*, double*> values[] = {
        {&ac.P_body_init, &g.P_body}, {&ac.Q_body_init, &g.Q_body}, {&ac.R_body_init, &g.R_body},
        {&ac.Phi_init, &g.Phi},       {&ac.Theta_init, &g.Theta},   {&ac.Psi_init, &g.Psi},
        {&ac.U_body_init, &g.U_body}, {&ac.V_body_init, &g.V_body}, {&ac.W_body_init, &g.W_body}};
    for (const auto& [init, field] : values)
        if (init->set)
            *field = init->value;
}

// Finds the local velocity whose rotation into body axes gives the file's U, V and W, by solving
// the 3 by 3 system with Cramer's rule. It needs all three values, and the rotation matrix in the
// record must already match the attitude.
void avocet_init_local_velocities(const AvocetAircraft& ac, heronsim::GenericRecord& g)
{
    if (!ac.U_body_init.set || !ac.V_body_init.set || !ac.W_body_init.set)
        return;
    const double a[3][3] = {{g.T_local_to_body_11, g.T_local_to_body_12, g.T_local_to_body_13},
                            {g.T_local_to_body_21, g.T_local_to_body_22, g.T_local_to_body_23},
                            {g.T_local_to_body_31, g.T_local_to_body_32, g.T_local_to_body_33}};
    const double b[3] = {ac.U_body_init.value, ac.V_body_init.value, ac.W_body_init.value};
    const auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const double D = det(a);
    // A matrix that cannot be inverted leaves the velocities unchanged.
    if (D == 0 || !std::isfinite(D))
        return;
    double x[3];
    for (int col = 0; col < 3; ++col) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[i][j] = j == col ? b[i] : a[i][j];
        // Each unknown is the determinant with its column replaced by the body velocity, divided
        // by D. The order is north, east, down.
        x[col] = det(m) / D;
    }
    g.V_north = x[0];
    g.V_down = x[2];
    g.V_east_rel_ground = x[1];
    // V_east also includes the speed of the turning Earth at this latitude, whereas
    // V_east_rel_ground does not.
    g.V_east = x[1] + std::cos(g.Lat_geocentric) * g.Sea_level_radius * heronsim::kEarthRotationRate;
}

// ---- The core's "avocet" kind -----------------------------------------------------------------

AvocetModel::AvocetModel() : _aircraft(std::make_unique<AvocetAircraft>()), _recorder(std::make_unique<Recorder>()) {}
AvocetModel::~AvocetModel() = default;

// The aircraft is read, checked and decoded on the first successful call only. Later calls just
// put the initial values back.
void AvocetModel::init(heronsim::LarcCore& core)
{
    heronsim::GenericRecord& g = core.generic_;
    if (!_read) {
        g.Dx_cg = g.Dy_cg = g.Dz_cg = 0;
        ReadOptions options;
        options.recordFile = core.record_path;
        const LoadResult result =
            avocet_load_aircraft_file(core.aircraft_dir, *_aircraft, {core.generic_, core.controls_}, options);
        if (!result.ok)
            throw ks_exception("The AVOCET aircraft in \"" + core.aircraft_dir + "\" cannot be read: " + result.report);
        const std::string fault = avocet_check_aircraft(*_aircraft, g);
        if (!fault.empty())
            throw ks_exception("The AVOCET aircraft in \"" + core.aircraft_dir + "\" cannot fly: " + fault);
        avocet_decode(*_aircraft, _state);
        avocet_recorder_decode(*_aircraft, *_recorder);
        if (!_recorder->columns.empty()) {
            // The recorder receives a plain pointer and the aircraft record keeps ownership of the
            // stream. A file that did not open costs only the recording, not the flight.
            if (_aircraft->record_file && _aircraft->record_file->is_open())
                _recorder->out = _aircraft->record_file.get();
            else
                KS_LOG(KS_FLIGHT, KS_ALERT,
                       "The AVOCET record file \"" << core.record_path << "\" cannot be written; nothing is recorded");
        }
        // Set last, so that a call that threw leaves it false and the next init reads the aircraft
        // again.
        _read = true;
    }
    avocet_apply_initial_state(*_aircraft, g);
}

void AvocetModel::initLocalVelocities(heronsim::LarcCore& core)
{
    avocet_init_local_velocities(*_aircraft, core.generic_);
}

// Forces, engine and gear run before the recorder, so a recorded row follows this step's work. The
// surface angles are handed to the core at the end.
void AvocetModel::step(heronsim::LarcCore& core, double dt, int Initialize)
{
    heronsim::GenericRecord& g = core.generic_;
    if (Initialize != 0) {
        // Applied before the forces, so that they are worked out from the initial state.
        avocet_apply_initial_state(*_aircraft, g);
        _state.tyreGive = {};
    }
    avocet_force_moment_step(*_aircraft, g, core.controls_, _state, core.Simtime, dt);
    avocet_engine_step(*_aircraft, g, core.controls_, _state, core.Simtime);
    avocet_gear_step(*_aircraft, g, core.controls_, _state, dt);
    avocet_record_step(*_aircraft, g, core.controls_, _state, *_recorder, core.Simtime, dt);
    core.elevator = _state.s.elevator;
    core.aileron = _state.s.aileron;
    core.rudder = _state.s.rudder;
}

void AvocetModel::moveGear(bool down, double dt)
{
    AvocetModelState& st = _state;
    st.Gear_handle = down ? 1 : 0;
    st.gear_cmd_norm = st.Gear_handle;
    const double step = _aircraft->gear_rate * dt;
    // The travel allowed per call is the size of gear_rate * dt: a rate of 0.2 and dt = 0.1 s give
    // 0.02. A rate that is not finite gives 0.
    st.gear_pos_norm = avocet_rate_limit(st.gear_cmd_norm, std::isfinite(step) ? std::fabs(step) : 0.0,
                                         st.gear_pos_norm);
}

// Registers a factory that makes a new model on each call, so each has its own aircraft, state and
// recorder.
void avocet_register_model()
{
    heronsim::LarcCore::registerExtension(heronsim::LarcCore::Avocet,
                                          []() -> std::unique_ptr<heronsim::LarcModelExtension> {
                                              return std::make_unique<AvocetModel>();
                                          });
}

} // namespace avocet
