// The AVOCET recorder: the quantities the aircraft file's "record" lines name, written every
// recordRate-th model step from recordStartTime on. Each record is a newline (ending the
// previous value line), a header "# name  name  " and the values, each followed by a blank.
// The keywords are resolved once (avocet_recorder_decode); a step only formats numbers.
#include "src/FDM/avocet-model/recorder.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace avocet {

namespace {

constexpr double kRadToDeg = 57.29577951;

using Field = double heronsim::GenericRecord::*;
struct StateField {
    std::string_view name;
    Field field;
};
#define F(name) StateField{#name, &heronsim::GenericRecord::name}
const StateField kStateFields[] = {
    F(Mass), F(I_xx), F(I_yy), F(I_zz), F(I_xz), F(Dx_pilot), F(Dy_pilot), F(Dz_pilot), F(Dx_cg), F(Dy_cg),
    F(Dz_cg), F(Lat_geocentric), F(Lon_geocentric), F(Radius_to_vehicle), F(Latitude), F(Longitude), F(Altitude),
    F(Phi), F(Theta), F(Psi), F(V_dot_north), F(V_dot_east), F(V_dot_down), F(U_dot_body), F(V_dot_body),
    F(W_dot_body), F(A_X_pilot), F(A_Y_pilot), F(A_Z_pilot), F(A_X_cg), F(A_Y_cg), F(A_Z_cg), F(N_X_pilot),
    F(N_Y_pilot), F(N_Z_pilot), F(N_X_cg), F(N_Y_cg), F(N_Z_cg), F(P_dot_body), F(Q_dot_body), F(R_dot_body),
    F(V_north), F(V_east), F(V_down), F(V_north_rel_ground), F(V_east_rel_ground), F(V_down_rel_ground),
    F(V_north_airmass), F(V_east_airmass), F(V_down_airmass), F(V_north_rel_airmass), F(V_east_rel_airmass),
    F(V_down_rel_airmass), F(U_gust), F(V_gust), F(W_gust), F(U_body), F(V_body), F(W_body), F(V_rel_wind),
    F(V_true_kts), F(V_rel_ground), F(V_inertial), F(V_ground_speed), F(V_equiv), F(V_equiv_kts), F(V_calibrated),
    F(V_calibrated_kts), F(P_local), F(Q_local), F(R_local), F(P_body), F(Q_body), F(R_body), F(P_total),
    F(Q_total), F(R_total), F(Phi_dot), F(Theta_dot), F(Psi_dot), F(Latitude_dot), F(Longitude_dot), F(Radius_dot),
    F(Alpha), F(Alpha_dot), F(Beta), F(Beta_dot), F(Gamma_vert), F(Gamma_horiz), F(Density), F(V_sound),
    F(Mach_number), F(Static_pressure), F(Total_pressure), F(Impact_pressure), F(Dynamic_pressure),
    F(Static_temperature), F(Total_temperature), F(Gravity), F(Sea_level_radius), F(Earth_position_angle),
    F(Runway_altitude), F(Runway_latitude), F(Runway_longitude), F(Runway_heading), F(Radius_to_rwy),
    F(D_pilot_north_of_rwy), F(D_pilot_east_of_rwy), F(D_pilot_above_rwy), F(X_pilot_rwy), F(Y_pilot_rwy),
    F(H_pilot_rwy), F(D_cg_north_of_rwy), F(D_cg_east_of_rwy), F(D_cg_above_rwy), F(X_cg_rwy), F(Y_cg_rwy),
    F(H_cg_rwy), F(F_X_aero), F(F_Y_aero), F(F_Z_aero), F(F_X_engine), F(F_Y_engine), F(F_Z_engine), F(F_X_gear),
    F(F_Y_gear), F(F_Z_gear), F(F_X), F(F_Y), F(F_Z), F(F_north), F(F_east), F(F_down), F(M_l_aero), F(M_m_aero),
    F(M_n_aero), F(M_l_engine), F(M_m_engine), F(M_n_engine), F(M_l_gear), F(M_m_gear), F(M_n_gear), F(M_l_rp),
    F(M_m_rp), F(M_n_rp), F(M_l_cg), F(M_m_cg), F(M_n_cg), F(T_local_to_body_11), F(T_local_to_body_12),
    F(T_local_to_body_13), F(T_local_to_body_21), F(T_local_to_body_22), F(T_local_to_body_23),
    F(T_local_to_body_31), F(T_local_to_body_32), F(T_local_to_body_33),
};
#undef F

const StateField* stateField(std::string_view name)
{
    for (const StateField& f : kStateFields)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::string_view withoutSuffix(std::string_view word, std::string_view suffix)
{
    if (word.size() > suffix.size() && word.substr(word.size() - suffix.size()) == suffix)
        return word.substr(0, word.size() - suffix.size());
    return {};
}

/// A coefficient term's code from its record name ("CL_a_save", "CDfaI"), or 0.
int32_t termCode(const KeywordMaps& maps, std::string_view word)
{
    std::string_view base = withoutSuffix(word, "_save");
    if (base.empty())
        base = withoutSuffix(word, "I");
    if (base.empty())
        return 0;
    for (const KeywordMap* map : {&maps.CD_map, &maps.CL_map, &maps.Cm_map, &maps.CY_map, &maps.Cl_map, &maps.Cn_map})
        if (const int32_t c = lookup(*map, base); c != 0)
            return c;
    return 0;
}

} // namespace

void avocet_recorder_decode(const AvocetAircraft& ac, Recorder& recorder)
{
    recorder.columns.clear();
    recorder.header = "# ";
    recorder.calls = 0;
    for (const std::string& line : ac.record_lines.commands()) {
        const std::string word = AvocetParseFile::token(line, 2);
        Recorder::Column c;
        c.name = word;
        using K = Recorder::Kind;
        const std::string_view deg = withoutSuffix(word, "_deg");
        if (word == "Simtime") {
            c.kind = K::Simtime;
        } else if (word == "dt") {
            c.kind = K::Dt;
        } else if (const StateField* f = stateField(word)) {
            c.kind = K::State;
            c.field = f->field;
        } else if (const StateField* fd = deg.empty() ? nullptr : stateField(deg)) {
            c.kind = K::StateDeg;
            c.field = fd->field;
        } else if (word == "Throttle_3" || word == "Throttle_pct" || word == "Long_control" || word == "Long_trim" ||
                   word == "Lat_control" || word == "Rudder_pedal" || word == "Flap_handle") {
            c.kind = K::Control;
        } else if (word == "Long_trim_deg") {
            c.kind = K::Control;
        } else if (word == "V_down_fpm" || word == "debug1" || word == "gload" || word == "debug2" || word == "LD" ||
                   word == "rpm" || word == "gyroMomentQ" || word == "gyroMomentR") {
            c.kind = K::Derived;
        } else if (word == "debug4" || word == "debug5" || word == "debug6") {
            c.kind = K::Nothing;
        } else if (const int32_t t = termCode(ac.maps, word); t != 0) {
            c.kind = K::Term;
            c.code = t;
        } else if (lookup(ac.maps.record_map, word) != 0) {
            c.kind = K::Model; // read by name at each record
        } else {
            if (ac.ignore_unknown_keywords)
                continue;
            avocet_report_error(2, line);
        }
        recorder.header += word + "  ";
        recorder.columns.push_back(std::move(c));
    }
    recorder.header += "\n";
}

namespace {

double modelValue(const std::string& w, const AvocetAircraft& ac, const AvocetModelState& st)
{
    const Coefficients& c = st.c;
    const Surfaces& s = st.s;
    const std::string_view deg = withoutSuffix(w, "_deg");
    const std::string_view name = deg.empty() ? std::string_view(w) : deg;
    const double scale = deg.empty() ? 1.0 : kRadToDeg;
    const std::pair<std::string_view, double> values[] = {
        {"Weight", ac.Weight}, {"elevator", s.elevator}, {"aileron", s.aileron}, {"rudder", s.rudder},
        {"flap_cmd", s.flap_cmd}, {"flap_pos", s.flap_pos}, {"flap_pos_norm", s.flap_pos_norm},
        {"Spoiler_handle", s.spoiler_handle}, {"spoiler_pos_norm", s.spoiler_pos_norm},
        {"spoiler_pos", s.spoiler_pos}, {"spoiler_cmd", s.spoiler_cmd}, {"CD", c.CD}, {"CX", c.CX}, {"CL", c.CL},
        {"CZ", c.CZ}, {"Cm", c.Cm}, {"CY", c.CY}, {"Cl", c.Cl}, {"Cn", c.Cn}, {"F_X_wind", st.F_X_wind},
        {"F_Y_wind", st.F_Y_wind}, {"F_Z_wind", st.F_Z_wind}, {"eta_q", st.eta_q}, {"w_induced", st.w_induced},
        {"gammaWing", st.gammaWing}, {"gear_pos_norm", ac.gear_pos_norm}, {"elevator_sas", s.elevator_sas},
        {"aileron_sas", s.aileron_sas}, {"rudder_sas", s.rudder_sas}, {"downwashAngle", st.downwashAngle},
        {"alphaTail", st.alphaTail}, {"ap_Theta_ref_rad", st.ap.Theta_ref_rad}, {"ap_Phi_ref_rad", st.ap.Phi_ref_rad},
        {"ap_Psi_ref_rad", st.ap.Psi_ref_rad}, {"ap_Theta_ref", st.ap.Theta_ref_rad},
        {"ap_Phi_ref", st.ap.Phi_ref_rad}, {"ap_Psi_ref", st.ap.Psi_ref_rad}, {"ap_alt_ref_ft", st.ap.alt_ref_ft},
        {"ap_pah_on", double(st.ap.pah_on)}, {"ap_alh_on", double(st.ap.alh_on)}, {"ap_rah_on", double(st.ap.rah_on)},
        {"ap_hh_on", double(st.ap.hh_on)}, {"eta_ice", st.eta_ice}, {"eta_wing_left", st.eta_wing_left},
        {"eta_wing_right", st.eta_wing_right}, {"eta_tail", st.eta_tail}, {"delta_CL", st.delta.CL},
        {"delta_CD", st.delta.CD}, {"delta_Cm", st.delta.Cm}, {"delta_Cl", st.delta.Cl}, {"delta_Cn", st.delta.Cn},
        {"eps_alpha_max", st.demo.eps_alpha_max}, {"eps_pitch_max", st.demo.eps_pitch_max},
        {"eps_pitch_min", st.demo.eps_pitch_min}, {"eps_roll_max", st.demo.eps_roll_max},
        {"eps_thrust_min", st.demo.eps_thrust_min}, {"eps_flap_max", st.demo.eps_flap_max},
        {"eps_airspeed_max", st.demo.eps_airspeed_max}, {"eps_airspeed_min", st.demo.eps_airspeed_min},
        {"eps_pitch_input", double(st.demo.eps_pitch_input)}, {"boot_cycle_tail", double(st.demo.boot_cycle_tail)},
        {"boot_cycle_wing_left", double(st.demo.boot_cycle_wing_left)},
        {"boot_cycle_wing_right", double(st.demo.boot_cycle_wing_right)}, {"tactilefadefI", st.demo.tactilefadefI}, {"flapper_freq", st.flapper.freq}, {"flapper_phi", st.flapper.phi},
        {"flapper_Lift", st.flapper.Lift}, {"flapper_Thrust", st.flapper.Thrust},
        {"flapper_Inertia", st.flapper.Inertia}, {"flapper_Moment", st.flapper.Moment},
        {"debug3", std::sin(st.flapper.phi - 4.71238898038469)},
        // The beta probes.
        {"CLclean_wing", st.probe.CL[0][0]}, {"Lift_clean_wing", st.probe.Lift[0][0]},
        {"Gamma_clean_wing", st.probe.Gamma[0][0]}, {"w_clean_wing", st.probe.w[0][0]},
        {"V_total_clean_wing", st.probe.V_total[0][0]}, {"beta_flow_clean_wing", st.probe.beta_flow[0][0]},
        {"CLiced_wing", st.probe.CL[1][0]}, {"Lift_iced_wing", st.probe.Lift[1][0]},
        {"Gamma_iced_wing", st.probe.Gamma[1][0]}, {"w_iced_wing", st.probe.w[1][0]},
        {"V_total_iced_wing", st.probe.V_total[1][0]}, {"beta_flow_iced_wing", st.probe.beta_flow[1][0]},
        {"Dbeta_flow_wing", st.probe.Dbeta_flow[0]}, {"pct_beta_flow_wing", st.probe.pct_beta_flow[0]},
        {"CLclean_tail", st.probe.CL[0][1]}, {"Lift_clean_tail", st.probe.Lift[0][1]},
        {"Gamma_clean_tail", st.probe.Gamma[0][1]}, {"w_clean_tail", st.probe.w[0][1]},
        {"V_total_clean_tail", st.probe.V_total[0][1]}, {"beta_flow_clean_tail", st.probe.beta_flow[0][1]},
        {"CLiced_tail", st.probe.CL[1][1]}, {"Lift_iced_tail", st.probe.Lift[1][1]},
        {"Gamma_iced_tail", st.probe.Gamma[1][1]}, {"w_iced_tail", st.probe.w[1][1]},
        {"V_total_iced_tail", st.probe.V_total[1][1]}, {"beta_flow_iced_tail", st.probe.beta_flow[1][1]},
        {"Dbeta_flow_tail", st.probe.Dbeta_flow[1]}, {"pct_beta_flow_tail", st.probe.pct_beta_flow[1]}};
    for (const auto& [n, v] : values)
        if (n == name)
            return v * scale;
    return 0; // a quantity of a part of the model this aircraft does not fly (ice, flapper)
}

} // namespace

void avocet_record_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                        const heronsim::ControlsRecord& controls, const AvocetModelState& st, Recorder& recorder,
                        double Simtime, double dt)
{
    if (recorder.columns.empty() || !recorder.out || Simtime < ac.recordStartTime)
        return;
    const int rate = ac.recordRate > 0 ? ac.recordRate : 1;
    if (recorder.calls++ % rate != 0)
        return;
    std::ostream& out = *recorder.out;
    out << '\n' << recorder.header;
    char text[40];
    const auto put = [&](double v) {
        std::snprintf(text, sizeof text, "%g ", v);
        out << text;
    };
    using K = Recorder::Kind;
    for (const Recorder::Column& c : recorder.columns) {
        switch (c.kind) {
        case K::Simtime: put(Simtime); break;
        case K::Dt: put(dt); break;
        case K::State: put(g.*c.field); break;
        case K::StateDeg: put(g.*c.field * kRadToDeg); break;
        case K::Control: {
            const std::string& w = c.name;
            const float v = w == "Throttle_3"     ? controls.Throttle[3]
                            : w == "Throttle_pct" ? controls.Throttle_pct
                            : w == "Long_control" ? controls.Long_control
                            : w == "Lat_control"  ? controls.Lat_control
                            : w == "Rudder_pedal" ? controls.Rudder_pedal
                            : w == "Flap_handle"  ? controls.Flap_handle
                                                  : controls.Long_trim;
            put(w == "Long_trim_deg" ? double(v) * kRadToDeg : double(v));
            break;
        }
        case K::Derived: {
            const std::string& w = c.name;
            double v = 0;
            if (w == "V_down_fpm" || w == "debug1")
                v = g.V_down * 60;
            else if (w == "gload" || w == "debug2")
                v = g.A_Z_cg / -32.174;
            else if (w == "LD")
                v = g.V_ground_speed / g.V_down_rel_ground;
            else if (w == "rpm")
                v = st.omega * 60 / 6.283185307179586;
            else if (w == "gyroMomentQ")
                v = ac.polarInertia * st.omega * g.Q_body;
            else
                v = -(ac.polarInertia * st.omega * g.R_body);
            put(v);
            break;
        }
        case K::Term: put(st.save_of(c.code)); break;
        case K::Model: put(modelValue(c.name, ac, st)); break;
        case K::Nothing: break;
        }
    }
}

} // namespace avocet
