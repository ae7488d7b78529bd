// The AVOCET recorder: the quantities the aircraft file's "record" lines name, written every
// recordRate-th model step from recordStartTime on. Each record is a newline (ending the
// previous value line), a header "# name  name  " and the values, each followed by a blank.
// The keywords are resolved once (avocet_recorder_decode); a step only formats numbers.
#include "src/FDM/avocet-model/recorder.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string_view>

namespace avocet {

namespace {

// Ten digits are enough here, as a record shows six.
constexpr double kRadToDeg = 57.29577951;

using Field = double heronsim::GenericRecord::*;
// Ties a record name to a pointer to member. That says which field to read without naming an
// object, so decoding needs no GenericRecord and a step applies the pointer to the one it is
// given.
struct StateField {
    std::string_view name;
    Field field;
};
// The macro makes the text from the member's own name, so the word in the aircraft file must match
// the member's spelling, case included.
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

// A linear search, run only while decoding. The result points into the static table, or is null
// when no field has that name.
const StateField* stateField(std::string_view name)
{
    for (const StateField& f : kStateFields)
        if (f.name == name)
            return &f;
    return nullptr;
}

// The word must be longer than the suffix, so "_deg" alone gives an empty result, just as a word
// without the suffix does. The result is a view into `word` and must not outlive the text behind
// it.
std::string_view withoutSuffix(std::string_view word, std::string_view suffix)
{
    if (word.size() > suffix.size() && word.substr(word.size() - suffix.size()) == suffix)
        return word.substr(0, word.size() - suffix.size());
    return {};
}

/// A coefficient term's code from its record name ("CL_a_save", "CDfaI"), or 0.
int32_t termCode(const KeywordMaps& maps, std::string_view word)
{
    // "_save" is tried before "I": "CL_a_save" gives "CL_a" and "CDfaI" gives "CDfa". A word with
    // neither ending is not taken as a term, even if a coefficient map knows it.
    std::string_view base = withoutSuffix(word, "_save");
    if (base.empty())
        base = withoutSuffix(word, "I");
    if (base.empty())
        return 0;
    // The first map that knows the base decides. Zero can serve as "not found" because lookup()
    // returns it for unknown words.
    for (const KeywordMap* map : {&maps.CD_map, &maps.CL_map, &maps.Cm_map, &maps.CY_map, &maps.Cl_map, &maps.Cn_map})
        if (const int32_t c = lookup(*map, base); c != 0)
            return c;
    return 0;
}

/// What a column reads that is neither a state field nor a term: a value of the model or of
/// the pilot's controls, or one derived from them.
using Reading = RecorderReading;
using Getter = RecorderGetter;
// Pairs a record name with the function that reads its value. The lambdas made by V capture
// nothing, so whatever they read has to come in through the Reading.
struct NamedGetter {
    std::string_view name;
    Getter get;
};

// Builds one table entry. The lambda first binds the short names ac, st, c, s, g and controls, so
// that `expr` can be written with them; an expression uses only some, hence maybe_unused. The
// closing double() lets integer or flag members share the one return type.
#define V(name, expr)                                                                                            \
    NamedGetter                                                                                                  \
    {                                                                                                            \
        name, [](const Reading& r) -> double {                                                                   \
            [[maybe_unused]] const AvocetAircraft& ac = r.ac;                                                    \
            [[maybe_unused]] const AvocetModelState& st = r.st;                                                  \
            [[maybe_unused]] const Coefficients& c = r.st.c;                                                     \
            [[maybe_unused]] const Surfaces& s = r.st.s;                                                         \
            [[maybe_unused]] const heronsim::GenericRecord& g = r.g;                                             \
            [[maybe_unused]] const heronsim::ControlsRecord& controls = r.controls;                              \
            return double(expr);                                                                                 \
        }                                                                                                        \
    }

// The model's own values; a name with "_deg" reads the same value in degrees.
const NamedGetter kModelValues[] = {
    V("Weight", ac.Weight),
    V("elevator", s.elevator),
    V("aileron", s.aileron),
    V("rudder", s.rudder),
    V("flap_cmd", s.flap_cmd),
    V("flap_pos", s.flap_pos),
    V("flap_pos_norm", s.flap_pos_norm),
    V("Spoiler_handle", s.spoiler_handle),
    V("spoiler_pos_norm", s.spoiler_pos_norm),
    V("spoiler_pos", s.spoiler_pos),
    V("spoiler_cmd", s.spoiler_cmd),
    V("CD", c.CD),
    V("CX", c.CX),
    V("CL", c.CL),
    V("CZ", c.CZ),
    V("Cm", c.Cm),
    V("CY", c.CY),
    V("Cl", c.Cl),
    V("Cn", c.Cn),
    V("F_X_wind", st.F_X_wind),
    V("F_Y_wind", st.F_Y_wind),
    V("F_Z_wind", st.F_Z_wind),
    V("eta_q", st.eta_q),
    V("w_induced", st.w_induced),
    V("gammaWing", st.gammaWing),
    V("gear_pos_norm", st.gear_pos_norm),
    V("Gear_handle", st.Gear_handle),
    V("gear_cmd_norm", st.gear_cmd_norm),
    V("elevator_sas", s.elevator_sas),
    V("aileron_sas", s.aileron_sas),
    V("rudder_sas", s.rudder_sas),
    V("downwashAngle", st.downwashAngle),
    V("alphaTail", st.alphaTail),
    V("ap_Theta_ref_rad", st.ap.Theta_ref_rad),
    V("ap_Phi_ref_rad", st.ap.Phi_ref_rad),
    V("ap_Psi_ref_rad", st.ap.Psi_ref_rad),
    V("ap_Theta_ref", st.ap.Theta_ref_rad),
    V("ap_Phi_ref", st.ap.Phi_ref_rad),
    V("ap_Psi_ref", st.ap.Psi_ref_rad),
    V("ap_alt_ref_ft", st.ap.alt_ref_ft),
    V("ap_pah_on", double(st.ap.pah_on)),
    V("ap_alh_on", double(st.ap.alh_on)),
    V("ap_rah_on", double(st.ap.rah_on)),
    V("ap_hh_on", double(st.ap.hh_on)),
    V("eta_ice", st.eta_ice),
    V("eta_wing_left", st.eta_wing_left),
    V("eta_wing_right", st.eta_wing_right),
    V("eta_tail", st.eta_tail),
    V("delta_CL", st.delta.CL),
    V("delta_CD", st.delta.CD),
    V("delta_Cm", st.delta.Cm),
    V("delta_Cl", st.delta.Cl),
    V("delta_Cn", st.delta.Cn),
    V("eps_alpha_max", st.demo.eps_alpha_max),
    V("eps_pitch_max", st.demo.eps_pitch_max),
    V("eps_pitch_min", st.demo.eps_pitch_min),
    V("eps_roll_max", st.demo.eps_roll_max),
    V("eps_thrust_min", st.demo.eps_thrust_min),
    V("eps_flap_max", st.demo.eps_flap_max),
    V("eps_airspeed_max", st.demo.eps_airspeed_max),
    V("eps_airspeed_min", st.demo.eps_airspeed_min),
    V("eps_pitch_input", double(st.demo.eps_pitch_input)),
    V("boot_cycle_tail", double(st.demo.boot_cycle_tail)),
    V("boot_cycle_wing_left", double(st.demo.boot_cycle_wing_left)),
    V("boot_cycle_wing_right", double(st.demo.boot_cycle_wing_right)),
    V("tactilefadefI", st.demo.tactilefadefI),
    V("flapper_freq", st.flapper.freq),
    V("flapper_phi", st.flapper.phi),
    V("flapper_Lift", st.flapper.Lift),
    V("flapper_Thrust", st.flapper.Thrust),
    V("flapper_Inertia", st.flapper.Inertia),
    V("flapper_Moment", st.flapper.Moment),
    V("debug3", std::sin(st.flapper.phi - 4.71238898038469)),
    V("CLclean_wing", st.probe.CL[0][0]),
    V("Lift_clean_wing", st.probe.Lift[0][0]),
    V("Gamma_clean_wing", st.probe.Gamma[0][0]),
    V("w_clean_wing", st.probe.w[0][0]),
    V("V_total_clean_wing", st.probe.V_total[0][0]),
    V("beta_flow_clean_wing", st.probe.beta_flow[0][0]),
    V("CLiced_wing", st.probe.CL[1][0]),
    V("Lift_iced_wing", st.probe.Lift[1][0]),
    V("Gamma_iced_wing", st.probe.Gamma[1][0]),
    V("w_iced_wing", st.probe.w[1][0]),
    V("V_total_iced_wing", st.probe.V_total[1][0]),
    V("beta_flow_iced_wing", st.probe.beta_flow[1][0]),
    V("Dbeta_flow_wing", st.probe.Dbeta_flow[0]),
    V("pct_beta_flow_wing", st.probe.pct_beta_flow[0]),
    V("CLclean_tail", st.probe.CL[0][1]),
    V("Lift_clean_tail", st.probe.Lift[0][1]),
    V("Gamma_clean_tail", st.probe.Gamma[0][1]),
    V("w_clean_tail", st.probe.w[0][1]),
    V("V_total_clean_tail", st.probe.V_total[0][1]),
    V("beta_flow_clean_tail", st.probe.beta_flow[0][1]),
    V("CLiced_tail", st.probe.CL[1][1]),
    V("Lift_iced_tail", st.probe.Lift[1][1]),
    V("Gamma_iced_tail", st.probe.Gamma[1][1]),
    V("w_iced_tail", st.probe.w[1][1]),
    V("V_total_iced_tail", st.probe.V_total[1][1]),
    V("beta_flow_iced_tail", st.probe.beta_flow[1][1]),
    V("Dbeta_flow_tail", st.probe.Dbeta_flow[1]),
    V("pct_beta_flow_tail", st.probe.pct_beta_flow[1]),
};

// The pilot's controls and the values derived from the state.
const NamedGetter kDerivedValues[] = {
    V("Throttle_3", controls.Throttle[3]),
    V("Throttle_pct", controls.Throttle_pct),
    V("Long_control", controls.Long_control),
    V("Lat_control", controls.Lat_control),
    V("Rudder_pedal", controls.Rudder_pedal),
    V("Flap_handle", controls.Flap_handle),
    V("Long_trim", controls.Long_trim),
    V("Long_trim_deg", double(controls.Long_trim) * kRadToDeg),
    V("V_down_fpm", g.V_down * 60),
    V("debug1", g.V_down * 60),
    V("gload", g.A_Z_cg / -32.174),
    V("debug2", g.A_Z_cg / -32.174),
    V("LD", g.V_down_rel_ground != 0 ? g.V_ground_speed / g.V_down_rel_ground : 0.0),
    V("rpm", st.omega * 60 / 6.283185307179586),
    V("gyroMomentQ", ac.polarInertia * st.omega * g.Q_body),
    V("gyroMomentR", -(ac.polarInertia * st.omega * g.R_body)),
};
#undef V

// Takes the table as pointer and length so that one function serves both getter tables, which
// differ in size. An unknown name gives a null getter, which the decoder tests before going on.
Getter findGetter(const NamedGetter* table, std::size_t n, std::string_view name)
{
    for (std::size_t i = 0; i < n; ++i)
        if (table[i].name == name)
            return table[i].get;
    return nullptr;
}

// Stands in where a known record keyword has no getter, so that a column of kind Get can be called
// without a null check. It writes a 0, whereas the kind Nothing writes no value.
double nothing(const Reading&) { return 0; }

} // namespace

// Turns the record lines into columns and the header text. It needs the aircraft's keyword maps
// filled and its record lines read, and it must run before the first avocet_record_step. It may be
// run again: columns, header and call count start afresh.
void avocet_recorder_decode(const AvocetAircraft& ac, Recorder& recorder)
{
    recorder.columns.clear();
    recorder.header = "# ";
    // With the count at 0, the first step that passes the start conditions is written.
    recorder.calls = 0;
    for (const std::string& line : ac.record_lines.commands()) {
        // Word 2 names the quantity. If it is missing, token() gives "", which no table holds and
        // fill() never stores, so the line ends in the unknown-keyword branch.
        const std::string word = AvocetParseFile::token(line, 2);
        Recorder::Column c;
        c.name = word;
        using K = Recorder::Kind;
        // A view into `word`, valid for this pass of the loop only; it is empty when the word does
        // not end in "_deg".
        const std::string_view deg = withoutSuffix(word, "_deg");
        // The first test that fits decides, so the order matters: a state field wins over a getter
        // or a term of the same name. Only the last lookup asks record_map; names found earlier
        // are accepted whether or not that map lists them.
        if (word == "Simtime") {
            c.kind = K::Simtime;
        } else if (word == "dt") {
            c.kind = K::Dt;
        } else if (const StateField* f = stateField(word)) {
            c.kind = K::State;
            c.field = f->field;
        } else if (const StateField* fd = deg.empty() ? nullptr : stateField(deg)) {
            // "Alpha_deg" is no field itself, but "Alpha" is, so the column reads Alpha and
            // multiplies by 57.29577951. The full name is tried first, so a field that itself
            // ended in "_deg" would be read unscaled.
            c.kind = K::State;
            c.field = fd->field;
            c.scale = kRadToDeg;
        } else if (Getter d = findGetter(kDerivedValues, std::size(kDerivedValues), word)) {
            // These expressions do their own conversion, so the scale keeps its default.
            // "Long_trim_deg" lands here because Long_trim is not a state field, and "V_down_fpm"
            // turns a V_down of 10 into 600. "LD" gives 0 when the vertical speed is 0, which
            // avoids the division.
            c.kind = K::Get;
            c.get = d;
        } else if (word == "debug4" || word == "debug5" || word == "debug6") {
            // The name still goes into the header but no value is written for it, so the values
            // that follow stand one place further left than their names.
            c.kind = K::Nothing;
        } else if (const int32_t t = termCode(ac.maps, word); t != 0) {
            // The code comes from one of the coefficient maps; at each record it selects the saved
            // value through save_of().
            c.kind = K::Term;
            c.code = t;
        } else if (lookup(ac.maps.record_map, word) != 0) {
            // A value of the model (in degrees with "_deg"), or 0 for one of a part of the
            // model this aircraft file does not describe.
            c.kind = K::Get;
            Getter m = findGetter(kModelValues, std::size(kModelValues), word);
            if (!m && !deg.empty()) {
                m = findGetter(kModelValues, std::size(kModelValues), deg);
                c.scale = kRadToDeg;
            }
            c.get = m ? m : &nothing;
        } else {
            // Skipping here leaves out both the header name and the column, so an ignored keyword
            // leaves no gap in the records.
            if (ac.ignore_unknown_keywords)
                continue;
            // Error 2 is the one for an unknown keyword, given with the whole stored line.
            avocet_report_error(2, line);
        }
        // Name and column are added together, in the order of the record lines; a quantity named
        // twice is written twice. The lines for Alpha and dt give the header "# Alpha  dt  ".
        recorder.header += word + "  ";
        recorder.columns.push_back(std::move(c));
    }
    recorder.header += "\n";
    // Room for a whole record, so that steps need not grow the buffer: the longest number in this
    // format, such as -1.23457e-308, has 13 characters and its blank makes 14, within the 16
    // allowed for a column.
    recorder.line.reserve(recorder.header.size() + 16 * recorder.columns.size() + 2);
}

// Called once per model step; it writes one record or nothing. It relies on the columns and header
// from avocet_recorder_decode and changes only the recorder's count and buffer, besides the output
// stream.
void avocet_record_step(const AvocetAircraft& ac, const heronsim::GenericRecord& g,
                        const heronsim::ControlsRecord& controls, const AvocetModelState& st, Recorder& recorder,
                        double Simtime, double dt)
{
    // A call that returns here is not counted, so the rate is measured from the first step at or
    // after the start time and not from the start of the run.
    if (recorder.columns.empty() || !recorder.out || Simtime < ac.recordStartTime)
        return;
    // A rate of zero or less means every step; it also keeps the remainder below from dividing by
    // zero.
    const int rate = ac.recordRate > 0 ? ac.recordRate : 1;
    // The count goes up on skipped steps too. With a rate of 3, calls 0, 3 and 6 are written and
    // those between are not.
    if (recorder.calls++ % rate != 0)
        return;
    // The record is built in one buffer and written at once; numbers as "%g" writes them.
    std::string& line = recorder.line;
    line.clear();
    // The values get no newline of their own, so this one closes the previous record, and the last
    // record's value line stays open.
    line += '\n';
    line += recorder.header;
    char text[32];
    const auto put = [&](double v) {
        // One place of the buffer is held back for the blank. Six significant digits give
        // 1.23457e+06 for 1234567, and to_chars writes a decimal point whatever the locale.
        const auto [end, ec] = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::general, 6);
        // If the number could not be formatted, the text is dropped and only the blank is written.
        char* stop = ec == std::errc() ? end : text;
        *stop++ = ' ';
        line.append(text, static_cast<std::size_t>(stop - text));
    };
    // Built once per record and handed to each getter. The initialisers go by position, so they
    // must follow the member order of RecorderReading.
    const Reading reading{g, controls, ac, st};
    using K = Recorder::Kind;
    for (const Recorder::Column& c : recorder.columns) {
        switch (c.kind) {
        case K::Simtime: put(Simtime); break;
        case K::Dt: put(dt); break;
        // Applies the member pointer to this step's record. An Alpha of 0.1 with the degree scale
        // is written as 5.72958.
        case K::State: put(g.*c.field * c.scale); break;
        // Terms are written as saved, without a scale, since termCode() accepts no "_deg" form.
        case K::Term: put(st.save_of(c.code)); break;
        case K::Get: put(c.get(reading) * c.scale); break;
        // Not even a blank is written.
        case K::Nothing: break;
        }
    }
    // The record reaches the stream in a single call; nothing is flushed here.
    recorder.out->write(line.data(), static_cast<std::streamsize>(line.size()));
}

} // namespace avocet
