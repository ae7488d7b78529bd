// The "init", "geometry", "mass" and "gear" groups: initial state, options of the
// coefficient computation and recording, reference lengths and areas, mass and inertias, and
// the ground-contact points.
#include "src/FDM/avocet-model/reader_support.hpp"

#include "src/FDM/avocet-model/avocet_error.hpp"

namespace avocet::detail {

namespace {

// Steps of the model a second: recordRate n records every 120 / n steps.
constexpr int kStepsPerSecond = 120;

// Points at the value and its set flag together, inside ac. Null means that the word is no initial
// value of this kind, and the caller tries the next lookup.
InitialValue* initialValue(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case code("init_map", "P_body"):
        return &ac.P_body_init;
    case code("init_map", "Q_body"):
        return &ac.Q_body_init;
    case code("init_map", "R_body"):
        return &ac.R_body_init;
    case code("init_map", "Phi"):
        return &ac.Phi_init;
    case code("init_map", "Theta"):
        return &ac.Theta_init;
    case code("init_map", "Psi"):
        return &ac.Psi_init;
    case code("init_map", "Alpha"):
        return &ac.Alpha_init;
    case code("init_map", "Beta"):
        return &ac.Beta_init;
    case code("init_map", "U_body"):
        return &ac.U_body_init;
    case code("init_map", "V_body"):
        return &ac.V_body_init;
    case code("init_map", "W_body"):
        return &ac.W_body_init;
    default:
        return nullptr;
    }
}

// The state-record fields that init keywords set directly.
double* genericField(heronsim::GenericRecord& g, int32_t c)
{
    // These fields belong to the shared state record, not to the aircraft, and carry no flag: once
    // written, a given 0 looks the same as a field that already held 0.
    switch (c) {
    case code("init_map", "Dx_pilot"):
        return &g.Dx_pilot;
    case code("init_map", "Dy_pilot"):
        return &g.Dy_pilot;
    case code("init_map", "Dz_pilot"):
        return &g.Dz_pilot;
    case code("init_map", "Dx_cg"):
        return &g.Dx_cg;
    case code("init_map", "Dy_cg"):
        return &g.Dy_cg;
    case code("init_map", "Dz_cg"):
        return &g.Dz_cg;
    case code("init_map", "Altitude"):
        return &g.Altitude;
    case code("init_map", "V_north"):
        return &g.V_north;
    case code("init_map", "V_east"):
        return &g.V_east;
    case code("init_map", "V_down"):
        return &g.V_down;
    default:
        return nullptr;
    }
}

// The presence of the word is enough: the caller stores true and reads no value, so a line cannot
// switch one of these flags off again.
bool* initFlag(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case code("init_map", "use_V_rel_wind_2U"):
        return &ac.use_V_rel_wind_2U;
    case code("init_map", "nondim_rate_V_rel_wind"):
        return &ac.nondim_rate_V_rel_wind;
    case code("init_map", "use_abs_U_body_2U"):
        return &ac.use_abs_U_body_2U;
    case code("init_map", "use_dyn_on_speed_curve1"):
        return &ac.use_dyn_on_speed_curve1;
    case code("init_map", "ignore_unknown_keywords"):
        return &ac.ignore_unknown_keywords;
    case code("init_map", "trim_case_2"):
        return &ac.trim_case_2;
    case code("init_map", "icing_demo"):
        return &ac.icing_demo;
    case code("init_map", "outside_control"):
        return &ac.outside_control;
    default:
        return nullptr;
    }
}

} // namespace

// Tries three lookups before the switch, each covering words that are stored in one uniform way. A
// word belongs to one lookup or to one case, so their order does not affect the result. A new word
// of an existing kind needs only a case in its lookup; one with a side effect belongs in the
// switch.
void avocet_read_init(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    const int32_t c = line.code;
    if (double* field = genericField(ctx.legacy.generic_, c)) {
        *field = value(line, 3);
        return;
    }
    if (InitialValue* initial = initialValue(ac, c)) {
        initial->value = value(line, 3);
        // Marks the value as given, so that an explicit 0 can be told from a missing line.
        initial->set = true;
        return;
    }
    if (bool* flag = initFlag(ac, c)) {
        *flag = true;
        return;
    }
    switch (c) {
    case code("init_map", "Long_trim"):
        // The control field is a float, so the double read from the file is narrowed here.
        ctx.legacy.controls_.Long_trim = static_cast<float>(value(line, 3));
        break;
    case code("init_map", "recordRate"): {
        // Records a second; 0 would divide by zero and more than the step rate gives no step.
        const int n = integer(line, 3);
        if (n < 1 || n > kStepsPerSecond)
            outOfRange(line, "recordRate (records a second) must lie in 1 to 120.");
        // Holds steps between records, not the rate in the file. The division drops the remainder:
        // 20 gives 6 steps, 50 gives 2 and 120 gives 1.
        ac.recordRate = kStepsPerSecond / n;
        break;
    }
    case code("init_map", "recordStartTime"):
        ac.recordStartTime = value(line, 3);
        break;
    case code("init_map", "dyn_on_speed"):
        ac.dyn_on_speed = value(line, 3);
        break;
    case code("init_map", "dyn_on_speed_zero"):
        ac.dyn_on_speed_zero = value(line, 3);
        break;
    case code("init_map", "use_Alpha_dot_on_speed"):
        // The speed matters only together with its flag, so one keyword sets both;
        // use_gamma_horiz_on_speed works the same way.
        ac.use_Alpha_dot_on_speed = true;
        ac.Alpha_dot_on_speed = value(line, 3);
        break;
    case code("init_map", "use_gamma_horiz_on_speed"):
        ac.use_gamma_horiz_on_speed = true;
        ac.gamma_horiz_on_speed = value(line, 3);
        break;
    case code("init_map", "downwashMode"):
        ac.use_downwash = true;
        ac.downwashMode = integer(line, 3);
        // 100 is the one mode accepted; another number is reported as error 4.
        if (ac.downwashMode != 100)
            avocet_report_error(4, line.text);
        break;
    case code("init_map", "downwashCoef"):
        ac.downwashCoef = value(line, 3);
        break;
    case code("init_map", "use_avocet_network"):
        ac.use_avocet_network = true;
        // Word 3 is the server name, kept in a string of the aircraft's own, and word 4 is the
        // port.
        ac.network_server = std::string(line.word[3]);
        ac.network_port = integer(line, 4);
        break;
    default:
        unknownKeyword(ctx, line);
    }
}

void avocet_read_geometry(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    // The order must be that of kGeometryWords, because a word's position picks its pointer. "ih"
    // has code 3003, so index 3 leads to ac.ih. A new word goes into both lists at the same
    // position.
    double* fields[] = {&ac.bw, &ac.cbar, &ac.Sw, &ac.ih, &ac.bh, &ac.chord_h, &ac.Sh};
    const int32_t index = line.code - code("geometry_map", "bw");
    // A word of another group gives an index below 0 or past the array and is refused before the
    // array is used.
    if (line.code == 0 || index < 0 || index >= static_cast<int32_t>(std::size(fields))) {
        unknownKeyword(ctx, line);
        return;
    }
    *fields[index] = value(line, 3);
}

// Most words only choose a target, and one statement at the end reads the value into it. Weight
// returns early because it fills two fields.
void avocet_read_mass(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    heronsim::GenericRecord& g = ctx.legacy.generic_;
    // Stays null only on paths that return before the final store; a new case must set it or
    // return.
    double* field = nullptr;
    switch (line.code) {
    case code("mass_map", "Weight"):
        ac.Weight = value(line, 3);
        // Weight and Mass both write g.Mass, so the later line decides it. Mass leaves ac.Weight
        // alone.
        g.Mass = ac.Weight * heronsim::kInverseG0; // pounds to slugs
        return;
    case code("mass_map", "Mass"): field = &g.Mass; break;
    case code("mass_map", "I_xx"): field = &g.I_xx; break;
    case code("mass_map", "I_yy"): field = &g.I_yy; break;
    case code("mass_map", "I_zz"): field = &g.I_zz; break;
    case code("mass_map", "I_xz"): field = &g.I_xz; break;
    case code("mass_map", "Mass_appMass_ratio"): field = &ac.Mass_appMass_ratio; break;
    case code("mass_map", "I_xx_appMass_ratio"): field = &ac.I_xx_appMass_ratio; break;
    case code("mass_map", "I_yy_appMass_ratio"): field = &ac.I_yy_appMass_ratio; break;
    case code("mass_map", "I_zz_appMass_ratio"): field = &ac.I_zz_appMass_ratio; break;
    case code("mass_map", "Mass_appMass"): field = &ac.Mass_appMass; break;
    case code("mass_map", "I_xx_appMass"): field = &ac.I_xx_appMass; break;
    case code("mass_map", "I_yy_appMass"): field = &ac.I_yy_appMass; break;
    case code("mass_map", "I_zz_appMass"): field = &ac.I_zz_appMass; break;
    default:
        unknownKeyword(ctx, line);
        return;
    }
    *field = value(line, 3);
}

// Handles two forms of line: gear_max and gear_rate carry a single value for the whole gear, while
// the other words carry a point index in word 3 and the value in word 4.
void avocet_read_gear(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    const int32_t c = line.code;
    if (c == code("gear_map", "gear_max") || c == code("gear_map", "gear_rate")) {
        (c == code("gear_map", "gear_max") ? ac.gear_max : ac.gear_rate) = value(line, 3);
        // Either of the two words is enough to switch the gear on.
        ac.use_gear = true;
        return;
    }
    // Exactly one of component and array is set when the switch is passed. The store below tests
    // component first, so the null array is not touched for a position word.
    int component = -1;     // of D_gear, for the three positions
    double* array = nullptr; // else the array of the same name
    switch (c) {
    case code("gear_map", "Dx_gear"): component = 0; break;
    case code("gear_map", "Dy_gear"): component = 1; break;
    case code("gear_map", "Dz_gear"): component = 2; break;
    case code("gear_map", "cgear"): array = ac.cgear; break;
    case code("gear_map", "kgear"): array = ac.kgear; break;
    case code("gear_map", "muGear"): array = ac.muGear; break;
    case code("gear_map", "strutLength"): array = ac.strutLength; break;
    default:
        unknownKeyword(ctx, line);
        return;
    }
    // The bound is tested before the index reaches an array. Dz_gear with 2 and 5.5 then sets
    // D_gear[2][2] = 5.5 and marks point 2.
    const int i = integer(line, 3);
    if (i < 0 || i >= AvocetAircraft::kGearPoints)
        outOfRange(line, "The gear index (word 3) must lie in 0 to 15.");
    const double v = value(line, 4);
    (component >= 0 ? ac.D_gear[i][component] : array[i]) = v;
    // One word is enough to mark the point as defined, whichever of the seven it is.
    ac.gear_defined[i] = true;
}

} // namespace avocet::detail
