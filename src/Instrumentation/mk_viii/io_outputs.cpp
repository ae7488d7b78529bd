// The output side of the I/O handler and the fault handler: the faults raised by stuck or
// missing inputs, the latched pilot selections, the lamps with their flashing, and the output
// words that summarise alerts, voices and faults for other equipment.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

// Indexed by the FAULT_ constants, which also serve as bit positions in the fault mask. A new
// fault needs its name at the same place, and the report prints these texts as they are.
const char* const MK_VIII::FaultHandler::names[N_FAULTS] = {
    "ALL MODES INHIBIT",
    "GEAR SWITCH",
    "FLAPS SWITCH",
    "MOMENTARY FLAP OVERRIDE INVALID",
    "SELF TEST INVALID",
    "GLIDESLOPE CANCEL INVALID",
    "STEEP APPROACH INVALID",
    "GPWS INHIBIT",
    "TA & TCF INHIBIT",
    "MODES 1-4 INPUTS INVALID",
    "MODE 5 INPUTS INVALID",
    "MODE 6 INPUTS INVALID",
    "BANK ANGLE INPUTS INVALID",
    "TCF INPUTS INVALID",
};

namespace {

// Which faults make the warning side (GPWS) or the terrain side (TAD) inoperative.
constexpr uint32_t bit(int i) { return 1u << i; }
using FH = MK_VIII::FaultHandler;
// Mode 6 and bank angle input faults appear in neither mask: they are recorded and reported but
// light no inoperative output.
constexpr uint32_t kGpwsInopFaults = bit(FH::FAULT_ALL_MODES_INHIBIT) | bit(FH::FAULT_GEAR_SWITCH) |
                                     bit(FH::FAULT_FLAPS_SWITCH) | bit(FH::FAULT_MOMENTARY_FLAP_OVERRIDE_INVALID) |
                                     bit(FH::FAULT_SELF_TEST_INVALID) | bit(FH::FAULT_GLIDESLOPE_CANCEL_INVALID) |
                                     bit(FH::FAULT_STEEP_APPROACH_INVALID) | bit(FH::FAULT_GPWS_INHIBIT) |
                                     bit(FH::FAULT_MODES14_INPUTS_INVALID) | bit(FH::FAULT_MODE5_INPUTS_INVALID);
// The all-modes inhibit and the invalid self-test stand in both masks, so either one takes down
// both sides at once.
constexpr uint32_t kTadInopFaults = bit(FH::FAULT_ALL_MODES_INHIBIT) | bit(FH::FAULT_SELF_TEST_INVALID) |
                                    bit(FH::FAULT_TA_TCF_INHIBIT) | bit(FH::FAULT_TCF_INPUTS_INVALID);

} // namespace

// ---- faults ------------------------------------------------------------------------------------

bool MK_VIII::FaultHandler::has_faults(bool gpws_inop_effect) const
{
    // True asks whether any fault disables the warning side, false whether any disables the
    // terrain side.
    return (faults & (gpws_inop_effect ? kGpwsInopFaults : kTadInopFaults)) != 0;
}

void MK_VIII::FaultHandler::set_fault(int fault)
{
    // Everything below happens once, when the fault first appears. Callers may therefore repeat
    // the call on each pass without ending a later self-test again.
    if (has_fault(fault))
        return;
    faults |= bit(fault);
    mk->self_test_handler.end();
    AlertHandler& alerts = mk->alert_handler;
    // Keeps only the terrain clearance floor alert, which belongs to the other side, and drops the
    // rest together with their repeats and the pending altitude callout.
    if (kGpwsInopFaults & bit(fault)) {
        alerts.alerts &= ALERT_TCF_TOO_LOW_TERRAIN;
        alerts.repeated_alerts &= ALERT_TCF_TOO_LOW_TERRAIN;
        alerts.altitude_callout_voice = nullptr;
        mk->io_handler.discrete_outputs[IOHandler::DO_GPWS_INOP] = true;
    }
    // The reverse case: only the terrain clearance floor alert is removed. For a fault in both
    // masks, the two steps together leave no alerts.
    if (kTadInopFaults & bit(fault)) {
        alerts.alerts &= ~unsigned(ALERT_TCF_TOO_LOW_TERRAIN);
        alerts.repeated_alerts &= ~unsigned(ALERT_TCF_TOO_LOW_TERRAIN);
        mk->io_handler.discrete_outputs[IOHandler::DO_TAD_INOP] = true;
    }
}

void MK_VIII::FaultHandler::clear_fault(int fault)
{
    if (!has_fault(fault))
        return;
    faults &= ~bit(fault);
    // Several faults can hold the same output, so it goes out only when the last one in its mask
    // is gone. If the gear and flaps faults are both set, clearing the gear fault leaves the
    // output lit.
    if (!has_faults(true))
        mk->io_handler.discrete_outputs[IOHandler::DO_GPWS_INOP] = false;
    if (!has_faults(false))
        mk->io_handler.discrete_outputs[IOHandler::DO_TAD_INOP] = false;
}

// ---- input faults --------------------------------------------------------------------------------

void MK_VIII::IOHandler::check_timed_fault(bool condition, Timer* timer, double delay, int fault)
{
    FaultHandler& f = mk->fault_handler;
    // The fault clears the moment the condition ends, and stopping the timer makes the next spell
    // count from zero. A switch held for 50 s, released and held again for 50 s does not reach a
    // 60 s limit.
    if (!condition) {
        f.clear_fault(fault);
        timer->stop();
        return;
    }
    if (f.has_fault(fault))
        return;
    // Started only at the beginning of a spell; a start on each pass would keep setting the count
    // back, and the delay would not run out.
    if (!timer->running)
        timer->start();
    if (timer->elapsed() >= delay)
        f.set_fault(fault);
}

void MK_VIII::IOHandler::refresh_input_faults()
{
    if (!mk->conf_ok())
        return;
    using F = FaultHandler;
    FaultHandler& f = mk->fault_handler;
    const Value& airspeed = arinc_inputs[AI_COMPUTED_AIRSPEED];
    const bool* di = discrete_inputs;

    // Each check owns one timer by its index. Two checks sharing one would stop each other's
    // count.
    check_timed_fault(di[DI_AUDIO_INHIBIT], &input_fault_timers[0], 60, F::FAULT_ALL_MODES_INHIBIT);
    // Gear down at 300 with a limit of 290 becomes a fault after 60 s without a break. Losing the
    // airspeed word makes the condition false and clears the fault.
    check_timed_fault(di[DI_LANDING_GEAR] && airspeed.valid() && airspeed.value > conf.max_gear_down_airspeed,
                      &input_fault_timers[1], 60, F::FAULT_GEAR_SWITCH);
    // Uses flaps_down, so flaps that count as down through the override are held to the speed
    // limit as well.
    check_timed_fault(flaps_down() && airspeed.valid() && airspeed.value > conf.max_flaps_down_airspeed,
                      &input_fault_timers[2], 60, F::FAULT_FLAPS_SWITCH);
    // A momentary button should not stay pressed: 15 s is taken as a stuck switch. The check runs
    // only where the configuration uses the button.
    if (conf.momentary_flap_override_enabled)
        check_timed_fault(di[DI_MOMENTARY_FLAP_OVERRIDE], &input_fault_timers[3], 15,
                          F::FAULT_MOMENTARY_FLAP_OVERRIDE_INVALID);
    check_timed_fault(di[DI_SELF_TEST], &input_fault_timers[4], 60, F::FAULT_SELF_TEST_INVALID);
    check_timed_fault(di[DI_GLIDESLOPE_CANCEL], &input_fault_timers[5], 15, F::FAULT_GLIDESLOPE_CANCEL_INVALID);
    // Only the latched setup expects a short press. With alternate_steep_approach the input may
    // rightly stay on for a whole approach.
    if (conf.steep_approach_enabled && !conf.alternate_steep_approach)
        check_timed_fault(di[DI_STEEP_APPROACH], &input_fault_timers[6], 15, F::FAULT_STEEP_APPROACH_INVALID);
    if (conf.gpws_inhibit_enabled)
        check_timed_fault(di[DI_GPWS_INHIBIT], &input_fault_timers[7], 5, F::FAULT_GPWS_INHIBIT);
    check_timed_fault(di[DI_TA_TCF_INHIBIT], &input_fault_timers[8], 5, F::FAULT_TA_TCF_INHIBIT);

    // Missing data sets its fault at once and its return clears it at once, with no timer between.
    auto set = [&f](bool condition, int fault) {
        if (condition)
            f.set_fault(fault);
        else
            f.clear_fault(fault);
    };
    set(data.radio_altitude.ncd || arinc_inputs[AI_UNCORRECTED_BAROMETRIC_ALTITUDE].ncd ||
            data.barometric_altitude_rate.ncd || airspeed.ncd || data.terrain_clearance.ncd,
        F::FAULT_MODES14_INPUTS_INVALID);
    if (!di[DI_GLIDESLOPE_INHIBIT])
        set(data.radio_altitude.ncd, F::FAULT_MODE5_INPUTS_INVALID);
    // What mode 6 needs depends on its options: the above-field voice works from position and
    // geometric altitude, the other callouts from radio altitude.
    const Mode6Handler& m6 = mk->mode6_handler;
    if (m6.has_callouts()) {
        if (m6.conf.above_field_voice)
            set(data.gps_latitude.ncd || data.gps_longitude.ncd || data.geometric_altitude.ncd,
                F::FAULT_MODE6_INPUTS_INVALID);
        else
            set(data.radio_altitude.ncd, F::FAULT_MODE6_INPUTS_INVALID);
    }
    if (m6.conf.bank_angle_enabled)
        set(data.roll_angle.ncd, F::FAULT_BANK_ANGLE_INPUTS_INVALID);
    // The figure of merit is required besides position and heights, since the runway comparison
    // depends on how good the GPS altitude is.
    if (mk->tcf_handler.enabled)
        set(data.radio_altitude.ncd || data.geometric_altitude.ncd || data.gps_latitude.ncd || data.gps_longitude.ncd ||
                data.gps_vertical_figure_of_merit.ncd,
            F::FAULT_TCF_INPUTS_INVALID);
}

// ---- latches and lamps -----------------------------------------------------------------------------

void MK_VIII::IOHandler::release_latched_outputs()
{
    if (!mk->conf_ok())
        return;
    // Flap override and steep approach are held through takeoff, when low height and the gear
    // coming up are normal.
    const bool takeoff = mk->state_handler.takeoff;
    const Value& ra = data.radio_altitude;
    // Missing radio altitude releases the override just as a height of 50 or less does. The ncd
    // flag is tested first, so the value is used only when it holds data.
    if (conf.momentary_flap_override_enabled && discrete_outputs[DO_FLAP_OVERRIDE] && !takeoff &&
        (ra.ncd || ra.value <= 50))
        discrete_outputs[DO_FLAP_OVERRIDE] = false;
    if (conf.steep_approach_enabled && !conf.alternate_steep_approach) {
        // Raising the gear or flaps after they were down ends the steep approach. Gear that was up
        // all along does not, which lets the pilot select the mode before lowering it.
        if (discrete_outputs[DO_STEEP_APPROACH] && !takeoff &&
            ((steep_approach_gear_latch && !discrete_inputs[DI_LANDING_GEAR]) ||
             (steep_approach_flaps_latch && !flaps_down_without_override())))
            discrete_outputs[DO_STEEP_APPROACH] = false;
        // Updated after the comparison, so the next pass sees the change since this one. Storing
        // earlier would make the two sides equal and the release would not happen.
        steep_approach_gear_latch = discrete_inputs[DI_LANDING_GEAR];
        steep_approach_flaps_latch = flaps_down_without_override();
    }
    // Leaving the band from 30 to 2000, or losing either signal, re-arms the glideslope warning.
    if (discrete_outputs[DO_GLIDESLOPE_CANCEL] &&
        (data.glideslope_deviation_dots.ncd || ra.ncd || ra.value > 2000 || ra.value < 30))
        discrete_outputs[DO_GLIDESLOPE_CANCEL] = false;
}

// Picks the output that shows a lamp state and returns it by reference, so that set_lamp can light
// it and flash_lamps can invert it. LAMP_OFF would map to the warning output, which is why both
// callers rule it out first.
bool& MK_VIII::IOHandler::lamp_output(int state)
{
    if (state == LAMP_GLIDESLOPE || (state == LAMP_CAUTION && conf.alternate_lamp))
        return discrete_outputs[DO_GPWS_ALERT];
    return discrete_outputs[DO_GPWS_WARNING];
}

void MK_VIII::IOHandler::set_lamp(int state)
{
    // Without this, repeating the same state on each pass would restart the timer and keep the
    // lamp from flashing.
    if (state == lamp)
        return;
    lamp = state;
    // Both outputs are cleared first, so at most one is lit, and a lamp caught in its dark phase
    // starts the new state lit.
    discrete_outputs[DO_GPWS_WARNING] = discrete_outputs[DO_GPWS_ALERT] = false;
    if (state != LAMP_OFF) {
        lamp_output(state) = true;
        lamp_timer.start();
    }
}

void MK_VIII::IOHandler::flash_lamps()
{
    if (!mk->conf_ok() || lamp == LAMP_OFF || !conf.flashing_lamps)
        return;
    // The lamp inverts every 3/7 s, about 0.43 s. A full cycle takes 6/7 s, which makes 70 flashes
    // per minute.
    if (lamp_timer.elapsed() >= 3.0 / 7.0) {
        bool& output = lamp_output(lamp);
        output = !output;
        lamp_timer.start();
    }
}

// ---- output words --------------------------------------------------------------------------------------

uint32_t MK_VIII::IOHandler::voice_bits(int word) const
{
    const VoicePlayer& p = mk->voice_player;
    const auto& v = p.voices;
    const AVVoicePlayer::Voice* playing = p.voice;
    // With no voice playing, no bit is set. Otherwise the comparison is by pointer, so the playing
    // voice must be the same object as the entry in voices.
    if (!playing)
        return 0;
    auto is = [playing](const AVVoicePlayer::Voice* candidate) { return candidate && playing == candidate; };
    switch (word) {
    case OW_EGPWS_ALERT_DISCRETE_1:
        // One voice plays at a time, so at most one bit comes back, and a voice that belongs to
        // another word yields 0 here.
        if (is(v.sink_rate_pause_sink_rate)) return bit(11);
        if (is(v.pull_up)) return bit(12);
        if (is(v.terrain) || is(v.terrain_pause_terrain)) return bit(13);
        if (is(v.dont_sink_pause_dont_sink)) return bit(14);
        if (is(v.too_low_gear)) return bit(15);
        if (is(v.too_low_flaps)) return bit(16);
        if (is(v.too_low_terrain)) return bit(17);
        if (is(v.soft_glideslope) || is(v.hard_glideslope)) return bit(18);
        if (is(v.minimums_minimums)) return bit(19);
        return 0;
    case OW_MODE6_CALLOUTS_DISCRETE_1: {
        // The minimums voice is reported in two words: here as bit 11 and in the first alert word
        // as bit 19.
        if (is(v.minimums_minimums)) return bit(11);
        // 10, 20, 30, 40, 50, 100, 200, 300 ft: entries 11 down to 4
        static const int bits[VoicePlayer::N_ALTITUDE_CALLOUTS] = {-1, -1, -1, -1, 25, 24, 23, 20, 19, 18, 17, 16};
        // The -1 entries are the four highest callouts, which go into the second callout word
        // instead. For the 50 ft callout, entry 7 matches and gives bit 20.
        for (int i = 0; i < VoicePlayer::N_ALTITUDE_CALLOUTS; ++i)
            if (bits[i] >= 0 && is(v.altitude_callouts[i]))
                return bit(bits[i]);
        return 0;
    }
    case OW_MODE6_CALLOUTS_DISCRETE_2: {
        // Covers just entries 0 to 3, those marked -1 in the table above; 1000 ft is entry 1 and
        // gives bit 13.
        static const int bits[4] = {14, 13, 12, 11};  // 2500, 1000, 500, 400 ft
        for (int i = 0; i < 4; ++i)
            if (is(v.altitude_callouts[i]))
                return bit(bits[i]);
        if (is(v.bank_angle_pause_bank_angle) || is(v.bank_angle_pause_bank_angle_3)) return bit(18);
        if (is(v.five_hundred_above)) return bit(23);
        return 0;
    }
    default:
        return 0;
    }
}

void MK_VIII::IOHandler::write_outputs()
{
    if (!mk->conf_ok())
        return;
    const VoicePlayer& player = mk->voice_player;
    // Worked out before the output words, because bit 16 of the second alert word repeats it.
    // Audio counts as on only for a voice whose present element is not a silence, so it drops in
    // the pauses between spoken parts.
    discrete_outputs[DO_AUDIO_ON] = !discrete_inputs[DI_AUDIO_INHIBIT] && player.voice && player.voice->element &&
                                    !player.voice->element->silence;

    output_words[OW_EGPWS_ALERT_DISCRETE_1] = voice_bits(OW_EGPWS_ALERT_DISCRETE_1);

    const AlertHandler& a = mk->alert_handler;
    uint32_t logic = 0;
    // These bits tell which alerts are active, whether or not their voices are playing at the
    // moment; voice_bits reports only what is being played.
    if (a.has_alerts(ALERT_TCF_TOO_LOW_TERRAIN)) logic |= bit(13);
    if (mk->state_handler.takeoff) logic |= bit(18);
    if (a.has_alerts(ALERT_M1_SINK_RATE)) logic |= bit(19);
    if (a.has_alerts(ALERT_M1_PULL_UP)) logic |= bit(20);
    // Several alerts of one mode share a bit, so a receiver learns that mode 2 is active but not
    // which variant.
    if (a.has_alerts(ALERT_M2A_PREFACE | ALERT_M2B_PREFACE | ALERT_M2B_LANDING | ALERT_M2A_ALTITUDE_GAIN_TERRAIN))
        logic |= bit(21);
    if (a.has_alerts(ALERT_M2A_PULL_UP | ALERT_M2B_PULL_UP)) logic |= bit(22);
    if (a.has_alerts(ALERT_M3_DONT_SINK)) logic |= bit(23);
    if (a.has_alerts(ALERT_M4_TOO_LOW_FLAPS | ALERT_M4_TOO_LOW_GEAR | ALERT_M4AB_TOO_LOW_TERRAIN | ALERT_M4C_TOO_LOW_TERRAIN))
        logic |= bit(24);
    if (a.has_alerts(ALERT_M5_SOFT | ALERT_M5_HARD)) logic |= bit(25);
    output_words[OW_EGPWC_LOGIC_DISCRETES] = logic;

    output_words[OW_MODE6_CALLOUTS_DISCRETE_1] = voice_bits(OW_MODE6_CALLOUTS_DISCRETE_1);
    output_words[OW_MODE6_CALLOUTS_DISCRETE_2] = voice_bits(OW_MODE6_CALLOUTS_DISCRETE_2);

    const bool* o = discrete_outputs;
    // Bit 27 is set in every word written here. The lamp bits copy the outputs as they are now, so
    // with flashing lamps they go on and off too.
    uint32_t d2 = bit(27);
    if (o[DO_GLIDESLOPE_CANCEL]) d2 |= bit(11);
    if (o[DO_GPWS_ALERT]) d2 |= bit(12);
    if (o[DO_GPWS_WARNING]) d2 |= bit(13);
    if (o[DO_GPWS_INOP]) d2 |= bit(14);
    if (o[DO_AUDIO_ON]) d2 |= bit(16);
    if (o[DO_TAD_INOP]) d2 |= bit(24);
    // Set for any fault, including mode 6 and bank angle ones that leave both inoperative bits at
    // 0.
    if (mk->fault_handler.has_faults()) d2 |= bit(25);
    output_words[OW_EGPWS_ALERT_DISCRETE_2] = d2;

    const FaultHandler& f = mk->fault_handler;
    // Bits 17 and 18 are set whatever the faults; the bits added below carry the state.
    uint32_t d3 = bit(17) | bit(18);
    if (f.has_fault(FaultHandler::FAULT_MODES14_INPUTS_INVALID)) d3 |= bit(11);
    if (f.has_fault(FaultHandler::FAULT_MODE5_INPUTS_INVALID)) d3 |= bit(12);
    if (f.has_fault(FaultHandler::FAULT_MODE6_INPUTS_INVALID)) d3 |= bit(13);
    if (f.has_fault(FaultHandler::FAULT_BANK_ANGLE_INPUTS_INVALID)) d3 |= bit(14);
    // Follows the output, not the TCF input fault alone, so an all-modes inhibit or a stuck
    // self-test switch also sets it.
    if (o[DO_TAD_INOP]) d3 |= bit(16);
    output_words[OW_EGPWC_ALERT_DISCRETE_3] = d3;
}
