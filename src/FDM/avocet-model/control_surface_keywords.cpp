// The "controlSurface" group: deflection limits, trim, scripted elevator inputs, time
// histories, pilot cut-outs, flap and spoiler actuators, stability augmentation and the
// autopilot modes. Angles given in degrees are stored in radians; the deflection limits stay
// in degrees, as the control step takes them.
#include "src/FDM/avocet-model/reader_support.hpp"

namespace avocet::detail {

namespace {

// Expands to constants used as case labels, so two words of one switch that shared a code would
// stop the build instead of shadowing each other.
#define CS(word) code("controlSurface_map", word)

// Returns null for any code that is not a bare switch. The reader relies on that null to move on
// to its next table, as it does with the other lookups below.
bool* plainFlag(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case CS("zero_Long_trim"): return &ac.zero_Long_trim;
    case CS("pilot_elev_no"): return &ac.pilot_elev_no;
    case CS("pilot_ail_no"): return &ac.pilot_ail_no;
    case CS("pilot_rud_no"): return &ac.pilot_rud_no;
    case CS("use_elevator_sas_type1"): return &ac.use_elevator_sas_type1;
    case CS("use_aileron_sas_type1"): return &ac.use_aileron_sas_type1;
    case CS("use_rudder_sas_type1"): return &ac.use_rudder_sas_type1;
    default: return nullptr;
    }
}

// A value with the flag that says it was given (flags may be shared: flaps, spoilers).
struct FlaggedValue {
    // Null means the keyword is not in this table.
    double* value;
    // Null when there is no switch to raise, as for the damper gains; the value is still stored.
    bool* flag;
};

// The angles here are stored as given, in degrees: avocet_surface_step multiplies the limits and
// rates by the degree factor itself, so converting them here would scale them twice. As flap_max
// and flap_rate share a switch, either one alone turns the flaps on; if the rate is 0, the flaps
// then hold their position.
FlaggedValue flaggedValue(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case CS("flap_max"): return {&ac.flap_max, &ac.use_flaps};
    case CS("flap_rate"): return {&ac.flap_rate, &ac.use_flaps};
    case CS("spoiler_max"): return {&ac.spoiler_max, &ac.use_spoilers};
    case CS("spoiler_rate"): return {&ac.spoiler_rate, &ac.use_spoilers};
    case CS("elevator_sas_KQ"): return {&ac.elevator_sas_KQ, nullptr};
    case CS("aileron_sas_KP"): return {&ac.aileron_sas_KP, nullptr};
    case CS("rudder_sas_KR"): return {&ac.rudder_sas_KR, nullptr};
    case CS("elevator_sas_max"): return {&ac.elevator_sas_max, &ac.use_elevator_sas_max};
    case CS("elevator_sas_min"): return {&ac.elevator_sas_min, &ac.use_elevator_sas_min};
    case CS("elevator_stick_gain"): return {&ac.elevator_stick_gain, &ac.use_elevator_stick_gain};
    case CS("aileron_sas_max"): return {&ac.aileron_sas_max, &ac.use_aileron_sas_max};
    case CS("aileron_stick_gain"): return {&ac.aileron_stick_gain, &ac.use_aileron_stick_gain};
    case CS("rudder_sas_max"): return {&ac.rudder_sas_max, &ac.use_rudder_sas_max};
    case CS("rudder_stick_gain"): return {&ac.rudder_stick_gain, &ac.use_rudder_stick_gain};
    case CS("ap_alt_ref"): return {&ac.ap_alt_ref_ft, nullptr};
    default: return {nullptr, nullptr};
    }
}

TimeHistory* history(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case CS("elevator_input"): return &ac.elevator_input;
    case CS("aileron_input"): return &ac.aileron_input;
    case CS("rudder_input"): return &ac.rudder_input;
    case CS("flap_pos_input"): return &ac.flap_pos_input;
    default: return nullptr;
    }
}

// The autopilot modes: start time and switch.
struct Mode {
    double* startTime;
    int* on;
};

// The reader tests the switch pointer, so an unmatched code must leave it null.
Mode mode(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case CS("ap_pah"): return {&ac.ap_pah_startTime, &ac.ap_pah_on};
    case CS("ap_alh"): return {&ac.ap_alh_startTime, &ac.ap_alh_on};
    case CS("ap_rah"): return {&ac.ap_rah_startTime, &ac.ap_rah_on};
    case CS("ap_hh"): return {&ac.ap_hh_startTime, &ac.ap_hh_on};
    default: return {nullptr, nullptr};
    }
}

// An elevator test input: flag, angle (degrees, stored in radians), start time, duration.
struct ElevatorInput {
    bool* flag;
    double *angle, *startTime, *duration;
};

// A step has no end, so its duration is null and the reader leaves field 5 of that line alone. The
// angle goes straight onto the elevator in avocet_test_inputs, which works in radians.
ElevatorInput elevatorInput(AvocetAircraft& ac, int32_t c)
{
    switch (c) {
    case CS("elevator_step"):
        return {&ac.elevator_step, &ac.elevator_step_angle, &ac.elevator_step_startTime, nullptr};
    case CS("elevator_singlet"):
        return {&ac.elevator_singlet, &ac.elevator_singlet_angle, &ac.elevator_singlet_startTime,
                &ac.elevator_singlet_duration};
    case CS("elevator_doublet"):
        return {&ac.elevator_doublet, &ac.elevator_doublet_angle, &ac.elevator_doublet_startTime,
                &ac.elevator_doublet_duration};
    default: return {nullptr, nullptr, nullptr, nullptr};
    }
}

} // namespace

// Asks each lookup table in turn and returns at the first match; what is left goes to the switch.
// A keyword listed in two tables would only reach the earlier one, so give a new keyword one
// place.
void avocet_read_control_surface(ReaderContext& ctx, const KeywordLine& line)
{
    AvocetAircraft& ac = ctx.aircraft;
    const int32_t c = line.code;
    if (bool* flag = plainFlag(ac, c)) {
        *flag = true;
        return;
    }
    // Tests the value pointer and not the flag, because a matched keyword may have no flag.
    if (const FlaggedValue f = flaggedValue(ac, c); f.value) {
        *f.value = value(line, 3);
        if (f.flag)
            *f.flag = true;
        return;
    }
    if (TimeHistory* h = history(ac, c)) {
        readHistory(ctx, line, *h);
        return;
    }
    if (const Mode m = mode(ac, c); m.on) {
        *m.startTime = value(line, 3);
        *m.on = 1;
        return;
    }
    // The angle is converted on reading: 5 on the line is stored as about 0.0873.
    if (const ElevatorInput e = elevatorInput(ac, c); e.flag) {
        *e.angle = value(line, 3) * kDegToRad;
        *e.startTime = value(line, 4);
        if (e.duration)
            *e.duration = value(line, 5);
        *e.flag = true;
        return;
    }
    switch (c) {
    // Both limits are entered as positive sizes. The first bounds negative elevator and the second
    // positive: with 20 and 10 the travel runs from -20 to +10 degrees.
    case CS("de"):
        ac.de_limit_1 = value(line, 3);
        ac.de_limit_2 = value(line, 4);
        break;
    // The first limit applies to positive lateral stick and the second to the rest. The roll
    // damper clamps to the first limit on both sides.
    case CS("da"):
        ac.da_limit_1 = value(line, 3);
        ac.da_limit_2 = value(line, 4);
        break;
    case CS("dr"):
        ac.dr_limit_1 = value(line, 3);
        ac.dr_limit_2 = value(line, 4);
        break;
    // This and the next keyword fill the same field, so the later line wins. Here the number is
    // stored unconverted, and avocet_test_inputs uses it directly as an elevator angle in radians.
    case CS("set_Long_trim"):
        ac.Long_trim_setting = value(line, 3);
        ac.set_Long_trim = true;
        break;
    case CS("set_Long_trim_deg"):
        ac.Long_trim_setting = value(line, 3) * kDegToRad;
        ac.set_Long_trim = true;
        break;
    // The reference is multiplied by the factor that field 4 gives. That factor also stays behind
    // in ac.convert.y, replacing what an earlier keyword left there.
    case CS("ap_Theta_ref"):
    case CS("ap_Phi_ref"):
    case CS("ap_Psi_ref"): {
        const double v = value(line, 3);
        ac.convert.y = factor(line, 4);
        (c == CS("ap_Theta_ref") ? ac.ap_Theta_ref_rad : c == CS("ap_Phi_ref") ? ac.ap_Phi_ref_rad : ac.ap_Psi_ref_rad) =
            v * ac.convert.y;
        break;
    }
    default:
        unknownKeyword(ctx, line);
    }
}

#undef CS

} // namespace avocet::detail
