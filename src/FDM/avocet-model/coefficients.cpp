// The model's coefficient step: the rate factors, ice, test inputs and autopilot, the
// build-up of the six groups (build_up.cpp), then the beta probes, the nonlinear ice with its
// tactile cue and demonstration, and the surfaces handed back to the pilot's controls.
#include "src/FDM/avocet-model/avocet_model.hpp"
#include "src/FDM/avocet-model/autopilot.hpp"
#include "src/FDM/avocet-model/build_up.hpp"
#include "src/FDM/avocet-model/coefficient_terms.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace avocet {

namespace {

// First code of each group, in the order of the Group enum below; adding a term's index gives back
// its full code, so index 4 of kCm is 10004.
constexpr int32_t kGroupFirst[6] = {8000, 9000, 10000, 11000, 12000, 13000};
enum Group { kCD = 0, kCL, kCm, kCY, kCl, kCn };

// The array must follow the Group enum, and g must lie in 0 to 5, as nothing checks it. The
// reference points into the aircraft, which has to outlive its use.
const CoefficientGroup& groupOf(const AvocetAircraft& ac, int g)
{
    const CoefficientGroup* groups[] = {&ac.CD, &ac.CL, &ac.Cm, &ac.CY, &ac.Cl, &ac.Cn};
    return *groups[g];
}

} // namespace

// Turns the aircraft as read into the state the steps run on: the summing order, the build-up's
// program, the ice factors and the starting values. It has to run before the first step, and again
// after the aircraft's terms change, since the steps go by the decoded order.
void avocet_decode(const AvocetAircraft& ac, AvocetModelState& state)
{
    for (int g = 0; g < 6; ++g) {
        const CoefficientGroup& group = groupOf(ac, g);
        std::vector<std::pair<int, int32_t>> placed;
        for (int i = 0; i < CoefficientGroup::kMaxTerms; ++i)
            if (group.line[static_cast<std::size_t>(i)] >= 0)
                placed.emplace_back(group.line[static_cast<std::size_t>(i)], kGroupFirst[g] + i);
        std::sort(placed.begin(), placed.end());
        auto& order = state.order[static_cast<std::size_t>(g)];
        // Cleared so that decoding a second time doesn't append the terms again.
        order.clear();
        for (const auto& [line, termCode] : placed)
            order.push_back(termCode);
    }
    // Must follow the loop above, as the program is decoded from state.order.
    avocet_decode_build_up(ac, state);
    // Ice factors: "k" + keyword in the ice group, for the terms kept with a clean value.
    const WordList* lists = kWordLists;
    // Entries 6 to 11 of the word lists are taken as the six coefficient groups, in the order of
    // the Group enum.
    for (int g = 0; g < 6; ++g) {
        auto& k = state.kFactor[static_cast<std::size_t>(g)];
        // Terms that find no ice keyword below keep a factor of 0.
        k.fill(0);
        const WordList& list = lists[6 + g];
        for (std::size_t i = 0; i < list.words.size() && i < k.size(); ++i) {
            if (list.words[i].empty() || termKind(list.first + static_cast<int32_t>(i)) != TermKind::ConstantBase)
                continue;
            // For CL_a the word looked up is "kCL_a". The range test that follows accepts only
            // codes inside the ice group, so any other result of the lookup leaves the factor at
            // 0.
            const int32_t iceCode = lookup(ac.maps.ice_map, "k" + std::string(list.words[i]));
            if (iceCode >= AvocetAircraft::Ice::kFirst && iceCode < AvocetAircraft::Ice::kFirst + AvocetAircraft::Ice::kWords)
                k[i] = ac.ice.get(iceCode);
        }
    }
    // A working copy, because each boot cycle may move the start of growth later while the
    // aircraft stays constant.
    state.iceTime = ac.ice.get(code("ice_map", "iceTime"));
    state.ice_on = false;
    state.eta_ice = 0;
    state.boot_index = 0;
    state.demo = {};
    // The autopilot's settings are copied into the state because the icing demonstration may
    // overwrite them during a run.
    Autopilot& ap = state.ap;
    ap.pah_on = ac.ap_pah_on;
    ap.alh_on = ac.ap_alh_on;
    ap.rah_on = ac.ap_rah_on;
    ap.hh_on = ac.ap_hh_on;
    ap.Theta_ref_rad = ac.ap_Theta_ref_rad;
    ap.alt_ref_ft = ac.ap_alt_ref_ft;
    ap.Phi_ref_rad = ac.ap_Phi_ref_rad;
    ap.Psi_ref_rad = ac.ap_Psi_ref_rad;
    state.flapper = {};
    // Handle, command and position start equal, so the gear begins at rest where the aircraft has
    // it. The flapper's angle is set next, after the reset above that would wipe it.
    state.Gear_handle = state.gear_cmd_norm = state.gear_pos_norm = ac.gear_pos_norm;
    state.flapper.phi = ac.flapper_phi_init;
    // One entry for each line whose second word is a known engine; a line with another word adds
    // none, so positions here can differ from line positions.
    state.engines.clear();
    for (const std::string& line : ac.engine_lines.commands()) {
        const std::string word = AvocetParseFile::token(line, 2);
        if (word == "simpleSingle")
            state.engines.push_back(EngineKind::SimpleSingle);
        else if (word == "simpleSingleModel")
            state.engines.push_back(EngineKind::SimpleSingleModel);
        else if (word == "c172")
            state.engines.push_back(EngineKind::C172);
        else if (word == "cherokee")
            state.engines.push_back(EngineKind::Cherokee);
        else if (word == "forcemom")
            state.engines.push_back(EngineKind::ForceMoment);
    }
}

// Advances the linear ice: boots first, then the severity eta_ice as a function of time since
// iceTime. Before iceTime it returns with eta_ice unchanged, which is 0 after decoding or after a
// boot has just fired.
void avocet_ice_step(const AvocetAircraft& ac, AvocetModelState& st, double t, double dt)
{
    // A boot sheds the ice once; the growth starts again from its time.
    if (st.boot_index < 20 && ac.ice.bootTime_set[st.boot_index]) {
        // The window is open and reaches one step to each side: with b = 10 and dt = 0.02, a time
        // between 9.98 and 10.02 fires. Moving boot_index on keeps the next step, possibly still
        // inside the window, from shedding again. Boot times are taken strictly by index, one
        // waited for at a time.
        const double b = ac.ice.bootTime[st.boot_index];
        if (b - dt < t && t < b + dt) {
            st.eta_ice = 0;
            // The maximum keeps a boot that fires before the ice begins from bringing its start
            // forward.
            st.iceTime = std::max(st.iceTime, b);
            ++st.boot_index;
        }
    }
    if (t < st.iceTime)
        return;
    st.ice_on = true;
    const double transient = ac.ice.get(code("ice_map", "transientTime"));
    const double final = ac.ice.get(code("ice_map", "eta_ice_final"));
    // A linear ramp up to the final severity: with final 0.8, transient 40 and start 10, time 20
    // gives 0.8 / 40 * 10 = 0.2. A transient of 0 skips the division and gives the final value at
    // once.
    st.eta_ice = t < st.iceTime + transient && transient > 0 ? final / transient * (t - st.iceTime) : final;
}

// Computes the coefficient changes from the ice severities of left wing, right wing and tail.
// Alpha and elevator come in radians and are turned into degrees, which the polynomials expect; d
// is the mean of the two wing severities. With the three severities at 0 each increment is 0.
IceIncrements avocet_ice_increments(double Alpha, double elevator, double etaL, double etaR, double etaT)
{
    const double a = Alpha * 57.29577951, e = elevator * 57.29577951, d = (etaL + etaR) * 0.5;
    const double a2 = a * a, a3 = a2 * a, a4 = a3 * a, e2 = e * e, e3 = e2 * e, e4 = e3 * e;
    IceIncrements x;
    const double C = a < 16 ? 0.004836 * a + 0.088449 - 0.0005459 * a2 + 4.0859e-5 * a3
                            : 1.6861 * a - 11.838 - 0.076707 * a2 + 0.001142 * a3;
    const double c = C / -0.08;
    // Proportional to severity up to 0.1, then levelling off towards 0.3 * c. The two pieces meet
    // closely: at d = 0.1 the second gives 0.3 - 0.3297 * exp(-0.5), about 0.1000. A change to one
    // constant must keep that joint.
    x.CL = d <= 0.1 ? d * c : (0.3 - 0.3297 * std::exp(-5 * d)) * c;
    const double f = (0.001578 * a - 0.0089 - 0.00046253 * a2 - 4.7511e-5 * a3 + 2.3384e-6 * a4) / -0.08;
    x.CD = f * d;
    const double W = 1.0205e-5 * a2 - (0.0056476 * a + 0.01892) - 4.0692e-5 * a3 + 1.7594e-6 * a4;
    const double T = 0.00039086 * e2 - (0.0037783 * a + 0.014928) - 1.1304e-5 * e3 - 1.8439e-6 * e4;
    // The first part weighs the tail by a quarter and the mean wing by three quarters; the second,
    // which depends on the elevator, counts the tail alone.
    x.Cm = W / 0.08 * (0.25 * etaT + 0.75 * d) + T / 0.2 * etaT;
    const double P = a < 13 ? 1.5911e-5 * a2 - (0.00022705 * a + 0.0012862) + 5.4536e-7 * a3 : 0.0;
    x.Ch = (-0.0011851 - 0.00049924 * e + P) / 0.2 * etaT;
    // Roll and yaw come only from the difference between the wings, so even ice gives 0. With 0.2
    // on the left and none on the right, the factor is 0.2 * 0.125 = 0.025, and swapping the sides
    // turns its sign.
    x.Cl = (etaL - etaR) * c * 0.125;
    x.Cn = (etaL - etaR) * f * 0.125;
    return x;
}

namespace {

/// The nonlinear ice increments added to the step's coefficients: on the wind-axis ones
/// directly, or through wind axes when the aircraft flies on body-axis coefficients.
void applyNonlinearIce(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st, double t)
{
    using Ice = AvocetAircraft::Ice;
    // A severity's time history takes precedence once it is switched on and its start time has
    // come, read at the time elapsed since then. Until that moment, or without a history, the
    // constant value holds.
    const auto severity = [&](int32_t valueCode, int32_t inputCode) {
        const auto& h = ac.ice.history[static_cast<std::size_t>(inputCode - Ice::kFirst)];
        if (h && h->on && t >= h->startTime)
            return h->table.lookup(t - h->startTime);
        return ac.ice.get(valueCode);
    };
    st.eta_wing_left = severity(code("ice_map", "eta_wing_left"), code("ice_map", "eta_wing_left_input"));
    st.eta_wing_right = severity(code("ice_map", "eta_wing_right"), code("ice_map", "eta_wing_right_input"));
    st.eta_tail = severity(code("ice_map", "eta_tail"), code("ice_map", "eta_tail_input"));
    st.delta = avocet_ice_increments(g.Alpha, st.s.elevator, st.eta_wing_left, st.eta_wing_right, st.eta_tail);
    Coefficients& c = st.c;
    const IceIncrements& d = st.delta;
    // Both CX and CZ differing from 0 marks an aircraft on body-axis coefficients. Those are
    // rotated to wind axes, get the lift and drag increments there, and are rotated back. At zero
    // Alpha and Beta this comes to CD = -CX + d.CD, then CX = -CD.
    if (c.CX != 0 && c.CZ != 0) {
        const double ca = g.Cos_alpha, sa = g.Sin_alpha, cb = g.Cos_beta, sb = g.Sin_beta;
        // The three wind-axis values must be finished before the first write to c below, since
        // each is computed from the old body-axis ones. CC gets no increment, but is needed for
        // the way back.
        const double CD = -c.CX * ca * cb - c.CY * sb - c.CZ * sa * cb + d.CD;
        const double CC = c.CY * cb - c.CX * ca * sb - c.CZ * sa * sb;
        const double CL = c.CX * sa - c.CZ * ca + d.CL;
        c.CX = CL * sa - CC * ca * sb - CD * ca * cb;
        c.CY = CC * cb - CD * sb;
        c.CZ = -CD * sa * cb - CC * sa * sb - CL * ca;
        c.CD = CD;
        c.CL = CL;
    } else {
        c.CD += d.CD;
        c.CL += d.CL;
    }
    // The moments take their increments directly in both cases. The hinge increment Ch isn't added
    // here; it stays available in st.delta.
    c.Cm += d.Cm;
    c.Cl += d.Cl;
    c.Cn += d.Cn;
}

// A macro and not a function parameter, so that each use is a constant expression and can serve as
// a case label.
#define K(map, word) code(map, word)
/// The wing and tail shares of the iced CX, CL and CZ terms: each term computed with its
/// clean and with its iced value, with the wing's or the tail's chord where a rate enters.
void splitSums(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st, const double* in)
{
    // The sums are added to and not cleared here; the caller resets st.probe beforehand.
    BetaProbe& p = st.probe;
    // The CL group has to come first: the CXK term of the CD group squares the lift share, which
    // must be complete by then.
    for (int group : {kCL, kCD}) {
        const CoefficientGroup& terms = groupOf(ac, group);
        const auto& kFactor = st.kFactor[static_cast<std::size_t>(group)];
        for (int32_t k : st.order[static_cast<std::size_t>(group)]) {
            // Only these terms have a clean value and an ice factor, so tables and plain constants
            // stay out of the shares.
            if (termKind(k) != TermKind::ConstantBase)
                continue;
            const auto i = static_cast<std::size_t>(k % 1000);
            const double clean = terms.base[i];
            for (int iced = 0; iced < 2; ++iced) {
                // Index 0 holds the clean value, index 1 the same value scaled by the term's ice
                // factor at the present eta_ice.
                const double v = iced ? avocet_ice_scale(clean, kFactor[i], st.eta_ice) : clean;
                for (int part = 0; part < 2; ++part) {
                    const double rate = part == BetaProbe::kWing ? st.cbar_2U : st.ch_2U;
                    // Formed anew for each part, since the inputs' kInQhat is built on the wing
                    // chord only. Terms without a rate add the same amount to wing and tail: a
                    // CL_a of 5 at Alpha 0.1 adds 0.5 to both.
                    const double qhat = g.Q_body * rate;
                    const double a = in[kInAlpha], e = in[kInElevator], f = in[kInFlap];
                    const double Alpha_dot = g.Alpha_dot, Theta_dot = g.Theta_dot, Beta = g.Beta;
                    double* CL = &p.CL[iced][part];
                    double* CZ = &p.CZ[iced][part];
                    double* CX = &p.CX[iced][part];
                    switch (k) {
                    case K("CL_map", "CLo"): *CL += v; break;
                    case K("CL_map", "CL_a"): *CL += v * a; break;
                    case K("CL_map", "CL_adot"): *CL += v * Alpha_dot * rate; break;
                    case K("CL_map", "CL_q"): *CL += v * Theta_dot * rate; break;
                    case K("CL_map", "CL_de"): *CL += v * e; break;
                    case K("CL_map", "CZo"): *CZ += v; break;
                    case K("CL_map", "CZ_a"): *CZ += v * a; break;
                    case K("CL_map", "CZ_a2"): *CZ += v * a * a; break;
                    case K("CL_map", "CZ_a3"): *CZ += v * a * a * a; break;
                    case K("CL_map", "CZ_adot"): *CZ += v * Alpha_dot * rate; break;
                    case K("CL_map", "CZ_q"): *CZ += v * qhat; break;
                    case K("CL_map", "CZ_de"): *CZ += v * e; break;
                    case K("CL_map", "CZ_deb2"): *CZ += v * e * Beta * Beta; break;
                    case K("CL_map", "CZ_df"): *CZ += v * f; break;
                    case K("CL_map", "CZ_adf"): *CZ += v * a * f; break;
                    case K("CD_map", "CXo"): *CX += v; break;
                    // Uses the lift share with the same ice state and part, so iced drag goes with
                    // iced lift.
                    case K("CD_map", "CXK"): *CX += v * *CL * *CL; break;
                    case K("CD_map", "CX_a"): *CX += v * a; break;
                    case K("CD_map", "CX_a2"): *CX += v * a * a; break;
                    case K("CD_map", "CX_a3"): *CX += v * a * a * a; break;
                    case K("CD_map", "CX_adot"): *CX += v * Alpha_dot * rate; break;
                    case K("CD_map", "CX_q"): *CX += v * qhat; break;
                    case K("CD_map", "CX_de"): *CX += v * e; break;
                    case K("CD_map", "CX_dr"): *CX += v * in[kInRudder]; break;
                    case K("CD_map", "CX_df"): *CX += v * f; break;
                    case K("CD_map", "CX_adf"): *CX += v * a * f; break;
                    default: break; // the drag terms have no wing and tail shares
                    }
                }
            }
        }
    }
}
#undef K

/// The stick shaker's cue: from its table once the tail carries its design ice, else from the
/// demonstration's history.
void tactileCue(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st, double t)
{
    using Ice = AvocetAircraft::Ice;
    double& cue = st.demo.tactilefadefI;
    // Reset in each call, so that a cue from an earlier step doesn't linger when neither source
    // below applies.
    cue = 0;
    // The table needs a tail severity of at least 0.2, a nonzero tactile_pitch, its flag and the
    // table itself. The return then keeps the demonstration's history from overwriting its value.
    if (st.eta_tail >= 0.2 && ac.ice.tactile_pitch != 0 && ac.ice.tactilefadef && ac.ice.tactilefadef_table) {
        cue = avocet_lookup3D(ac.ice.tactilefadef_table.get(), st.s.flap_pos, g.Alpha, st.s.elevator);
        return;
    }
    const auto& h = ac.ice.history[static_cast<std::size_t>(code("ice_map", "demo_tactile") - Ice::kFirst)];
    if (h && h->on)
        cue = h->table.lookup(t - h->startTime);
}

} // namespace

#define K(map, word) code(map, word)
// Lets the demonstration's time histories drive the warning margins, boot and ice indications and
// the autopilot. It runs after the autopilot within a step, so modes and references set here first
// take effect in the next one.
void avocet_ice_demo_step(const AvocetAircraft& ac, AvocetModelState& st, double t)
{
    using Ice = AvocetAircraft::Ice;
    const auto slot = [](int32_t c) { return static_cast<std::size_t>(c - Ice::kFirst); };
    // The target is written only when its history exists and is on; otherwise it keeps its value,
    // which is how the aircraft's own autopilot settings survive a demonstration that doesn't
    // touch them.
    const auto linear = [&](int32_t c, double& target) {
        if (const auto& h = ac.ice.history[slot(c)]; h && h->on)
            target = h->table.lookup(t - h->startTime);
    };
    // The integer counterpart for switches and indications, reading ac.ice.schedule and not
    // ac.ice.history, with the same rule for absent entries.
    const auto nearest = [&](int32_t c, int& target) {
        if (const auto& h = ac.ice.schedule[slot(c)]; h && h->on)
            target = h->table.lookup(t - h->startTime);
    };
    IceDemo& d = st.demo;
    linear(K("ice_map", "demo_eps_alpha_max"), d.eps_alpha_max);
    linear(K("ice_map", "demo_eps_pitch_max"), d.eps_pitch_max);
    linear(K("ice_map", "demo_eps_pitch_min"), d.eps_pitch_min);
    linear(K("ice_map", "demo_eps_roll_max"), d.eps_roll_max);
    linear(K("ice_map", "demo_eps_thrust_min"), d.eps_thrust_min);
    linear(K("ice_map", "demo_eps_airspeed_max"), d.eps_airspeed_max);
    linear(K("ice_map", "demo_eps_airspeed_min"), d.eps_airspeed_min);
    linear(K("ice_map", "demo_eps_flap_max"), d.eps_flap_max);
    nearest(K("ice_map", "demo_eps_pitch_input"), d.eps_pitch_input);
    nearest(K("ice_map", "demo_boot_cycle_tail"), d.boot_cycle_tail);
    nearest(K("ice_map", "demo_boot_cycle_wing_left"), d.boot_cycle_wing_left);
    nearest(K("ice_map", "demo_boot_cycle_wing_right"), d.boot_cycle_wing_right);
    nearest(K("ice_map", "demo_ice_tail"), d.ice_tail);
    nearest(K("ice_map", "demo_ice_left"), d.ice_left);
    nearest(K("ice_map", "demo_ice_right"), d.ice_right);
    Autopilot& ap = st.ap;
    nearest(K("ice_map", "demo_ap_pah_on"), ap.pah_on);
    nearest(K("ice_map", "demo_ap_alh_on"), ap.alh_on);
    nearest(K("ice_map", "demo_ap_rah_on"), ap.rah_on);
    nearest(K("ice_map", "demo_ap_hh_on"), ap.hh_on);
    linear(K("ice_map", "demo_ap_Theta_ref_"), ap.Theta_ref_rad);
    linear(K("ice_map", "demo_ap_alt_ref_"), ap.alt_ref_ft);
    linear(K("ice_map", "demo_ap_Phi_ref_"), ap.Phi_ref_rad);
    linear(K("ice_map", "demo_ap_Psi_ref_"), ap.Psi_ref_rad);
}
#undef K

// Estimates the flow angle at a probe near wing and tail, clean and iced: lift share to lift per
// unit span, to circulation, to the velocity a line vortex induces at the probe's distance, to the
// angle that velocity adds to the wind. The shares in st.probe must be summed before.
void avocet_flow_angle_probe(const AvocetAircraft& ac, const heronsim::GenericRecord& g, AvocetModelState& st)
{
    constexpr double kPi = 3.14159265358979323846;
    BetaProbe& p = st.probe;
    const double sa = std::sin(g.Alpha), ca = std::cos(g.Alpha);
    // On body-axis coefficients the lift shares are derived from the CX and CZ shares; at zero
    // Alpha this is simply -CZ. Otherwise the CL shares stand as summed.
    if (st.c.CX != 0 && st.c.CZ != 0)
        for (int i = 0; i < 2; ++i)
            for (int part = 0; part < 2; ++part)
                p.CL[i][part] = sa * p.CX[i][part] - ca * p.CZ[i][part];
    const double q = g.Dynamic_pressure, V = g.V_rel_wind, rhoV = g.Density * V;
    // Area over span, so the lift below is per unit span. A span of 0 gives 0, and with it no lift
    // and no induced velocity, instead of a division by zero.
    const double perSpan[2] = {ac.bw != 0 ? ac.Sw / ac.bw : 0.0, ac.bh != 0 ? ac.Sh / ac.bh : 0.0};
    const double distance[2] = {ac.ice.get(code("ice_map", "beta_probe_wing")),
                                ac.ice.get(code("ice_map", "beta_probe_tail"))};
    // The induced velocity is taken at Alpha plus 90 degrees, so cosUp equals -sin(Alpha) and
    // sinUp equals cos(Alpha).
    const double cosUp = std::cos(g.Alpha + kPi / 2), sinUp = std::sin(g.Alpha + kPi / 2);
    for (int i = 0; i < 2; ++i)
        for (int part = 0; part < 2; ++part) {
            p.Lift[i][part] = q * p.CL[i][part] * perSpan[part];
            // Circulation is lift per span over density times speed, and the vortex velocity is
            // Gamma / (2 * pi * r). A lift of 40 with rhoV 0.2 gives 200, and at distance 5 about
            // 6.37. Still air or a distance of 0 gives 0.
            p.Gamma[i][part] = rhoV > 0 ? p.Lift[i][part] / rhoV : 0.0;
            p.w[i][part] = distance[part] != 0 ? p.Gamma[i][part] / (2 * kPi * distance[part]) : 0.0;
            const double w = p.w[i][part];
            // Law of cosines for the resulting speed; the maximum keeps rounding from putting a
            // negative number under the root. With V = 100, w = 10 and Alpha 0 it gives about
            // 100.5, and the sine rule below an angle of about 0.0997 rad. The clamp holds
            // rounding inside the domain of asin.
            const double Vt = std::sqrt(std::max(0.0, w * w + V * V - 2 * w * V * cosUp));
            p.V_total[i][part] = Vt;
            p.beta_flow[i][part] = Vt > 0 ? std::asin(std::clamp(sinUp * w / Vt, -1.0, 1.0)) : 0.0;
        }
    for (int part = 0; part < 2; ++part) {
        const double clean = p.beta_flow[BetaProbe::kClean][part], iced = p.beta_flow[BetaProbe::kIced][part];
        // With a clean angle of 0.10 and an iced one of 0.08, the difference is 0.02 and the ratio
        // 0.8; the ratio is a fraction, not a percentage, and 0 when the clean angle is 0.
        p.Dbeta_flow[part] = std::fabs(clean - iced);
        p.pct_beta_flow[part] = clean != 0 ? iced / clean : 0.0;
    }
}

// Sets the factors, length over twice the speed, that make the angular rates dimensionless. Low
// speeds get special handling because the factors would grow without bound as the speed nears 0.
void avocet_rate_factors(const AvocetAircraft& ac, heronsim::GenericRecord& g, AvocetModelState& st)
{
    double V = g.U_body;
    // The relative wind has precedence over the absolute body speed. With neither option U_body
    // keeps its sign, so backward flight falls into the low-speed branch.
    if (ac.use_V_rel_wind_2U || ac.nondim_rate_V_rel_wind)
        V = g.V_rel_wind;
    else if (ac.use_abs_U_body_2U)
        V = std::fabs(V);
    if (V > ac.dyn_on_speed) {
        st.cbar_2U = ac.cbar / (2 * V);
        st.b_2U = ac.bw / (2 * V);
        st.ch_2U = ac.chord_h / (2 * V);
        return;
    }
    // Below the threshold Alpha_dot is dropped from the record itself, with or without the curve.
    g.Alpha_dot = 0;
    // The curve replaces 2 * V by a line that meets it at the threshold, so the factors don't jump
    // there. With dyn_on_speed 30 and dyn_on_speed_zero 10, speed 15 gives D = 2 * (20 * 15 / 30 +
    // 10) = 40, speed 30 gives 60 and speed 0 gives 20.
    if (ac.use_dyn_on_speed_curve1) {
        double D = 2 * ((ac.dyn_on_speed - ac.dyn_on_speed_zero) * V / ac.dyn_on_speed + ac.dyn_on_speed_zero);
        // Flying backwards faster than the curve's reach would bring D to zero and below: hold
        // it at the value for zero speed's half, never less than 1 ft/s.
        const double floor = std::max(1.0, std::fabs(ac.dyn_on_speed_zero));
        // Written as a negation so that a NaN is replaced too. With the threshold 30 and zero
        // value 10, a speed of -30 gives D = -20, which becomes 10.
        if (!(D >= floor))
            D = floor;
        st.cbar_2U = ac.cbar / D;
        st.b_2U = ac.bw / D;
        st.ch_2U = ac.chord_h / D;
        return;
    }
    // Without the curve the factors are 0, and the rate terms built on them vanish.
    st.cbar_2U = st.b_2U = st.ch_2U = 0;
}

// Runs one coefficient step. The order matters: rate factors, ice and surface commands must be
// settled before the inputs are gathered, the build-up must precede the probe and the nonlinear
// ice, and the controls are handed back last.
void avocet_coefficients(const AvocetAircraft& ac, heronsim::GenericRecord& g, heronsim::ControlsRecord& controls,
                         AvocetModelState& st, double Simtime, double dt)
{
    // Initial angles are imposed only at time zero, ahead of everything that reads Alpha and Beta.
    if (Simtime == 0) {
        if (ac.Alpha_init.set)
            g.Alpha = ac.Alpha_init.value;
        if (ac.Beta_init.set)
            g.Beta = ac.Beta_init.value;
    }
    avocet_rate_factors(ac, g, st);
    // A second cut-off with its own threshold, measured on the relative wind; it has to come
    // before the Alpha_dot input is formed below.
    if (ac.use_Alpha_dot_on_speed && g.V_rel_wind < ac.Alpha_dot_on_speed)
        g.Alpha_dot = 0;
    if (ac.ice.ice_model)
        avocet_ice_step(ac, st, Simtime, dt);
    // Override flags are renewed in each step so that a finished test input releases its surface.
    // Under outside control they are left as they are.
    if (!ac.outside_control)
        st.s.elevator_override = st.s.aileron_override = st.s.rudder_override = false;
    avocet_test_inputs(ac, st, Simtime);
    if (st.ap.any())
        avocet_autopilot_step(ac, g, st, Simtime, dt);

    // Not initialised: the slots up to kInBeta3 are filled here, and those from kInCL on by the
    // build-up's walk. A new input slot before kInCL needs its line here.
    double inputs[kInSlots];
    inputs[kInOne] = 1;
    inputs[kInAlpha] = g.Alpha;
    inputs[kInBeta] = g.Beta;
    inputs[kInAlphaDotC] = g.Alpha_dot * st.cbar_2U;
    inputs[kInThetaDotC] = g.Theta_dot * st.cbar_2U;
    inputs[kInIh] = ac.ih;
    inputs[kInElevator] = st.s.elevator;
    inputs[kInAileron] = st.s.aileron;
    inputs[kInRudder] = st.s.rudder;
    inputs[kInFlap] = st.s.flap_pos;
    inputs[kInSpoiler] = st.s.spoiler_pos;
    inputs[kInGear] = st.gear_pos_norm;
    // Pitch rates are scaled by the chord, roll, yaw and sideslip rates by the span. A chord of 5
    // at speed 100 gives a factor of 0.025, so a pitch rate of 0.2 rad/s becomes 0.005.
    inputs[kInQhat] = g.Q_body * st.cbar_2U;
    inputs[kInPhat] = g.P_body * st.b_2U;
    inputs[kInRhat] = g.R_body * st.b_2U;
    inputs[kInBetaDotB] = g.Beta_dot * st.b_2U;
    inputs[kInAlpha2] = g.Alpha * g.Alpha;
    inputs[kInAlpha3] = g.Alpha * g.Alpha * g.Alpha;
    inputs[kInBeta2] = g.Beta * g.Beta;
    inputs[kInBeta3] = g.Beta * g.Beta * g.Beta;
    avocet_build_up(ac, g, st, inputs);

    if (ac.ice.beta_model) {
        // Cleared in each step because splitSums adds to it. Until ice is on the shares stay 0,
        // and so do the lifts and flow angles. The probe comes before the nonlinear ice, so it
        // sees st.c without those increments.
        st.probe = {};
        if (st.ice_on)
            splitSums(ac, g, st, inputs);
        avocet_flow_angle_probe(ac, g, st);
    }

    // Leaves zero increments in the state for a step without nonlinear ice.
    st.delta = {};
    if (ac.ice.nonlin_ice_case != 0) {
        applyNonlinearIce(ac, g, st, Simtime);
        // Must follow applyNonlinearIce, which sets the tail severity the cue is tested on.
        tactileCue(ac, g, st, Simtime);
        if (ac.icing_demo)
            avocet_ice_demo_step(ac, st, Simtime);
    }

    // The surfaces a test input or the autopilot moved go back to the pilot's controls.
    constexpr double kRadToDeg = 57.29577951;
    // Turns a surface angle in radians into a fraction of its limit in degrees, choosing the limit
    // by the angle's sign: 0.1 rad against 20 degrees gives about 0.286. A limit of 0 gives 0
    // instead of a division by zero.
    const auto inverse = [](double angle, double negativeLimit, double positiveLimit) {
        const double limit = angle <= 0 ? negativeLimit : positiveLimit;
        return limit != 0 ? angle / limit * kRadToDeg : 0.0;
    };
    // Aileron and rudder go back with their sign reversed, the elevator does not.
    if (st.s.aileron_override)
        controls.Lat_control = float(-inverse(st.s.aileron, ac.da_limit_1, ac.da_limit_2));
    if (st.s.elevator_override && !ac.outside_control) {
        // The elevator angle contains the trim, so trim and stick are handed back apart: an
        // elevator of 0.15 with a trim of 0.05 leaves 0.10 for the stick. Without the subtraction
        // the trim would count twice.
        const double h = ac.Long_trim_setting;
        controls.Long_trim = float(inverse(h, ac.de_limit_1, ac.de_limit_2));
        controls.Long_control = float(inverse(st.s.elevator - h, ac.de_limit_1, ac.de_limit_2));
    }
    if (st.s.rudder_override)
        controls.Rudder_pedal = float(-inverse(st.s.rudder, ac.dr_limit_1, ac.dr_limit_2));
}

} // namespace avocet
