// The input side of the I/O handler: discrete and ARINC 429 style inputs, the feeders that
// fill them from simulator properties, the derived data the modes read, and the pilot buttons.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

// Indexed by the DI_ constants and used as property names under inputs/discretes and
// input-feeders/discretes. The order must match the constants, or a property would drive the wrong
// input.
const char* const MK_VIII::IOHandler::discrete_input_names[N_DISCRETE_INPUTS] = {
    "landing-gear",    "landing-flaps",     "momentary-flap-override", "self-test",      "glideslope-inhibit",
    "glideslope-cancel", "decision-height", "mode6-low-volume",        "audio-inhibit",  "ta-tcf-inhibit",
    "autopilot-engaged", "steep-approach",  "gpws-inhibit",
};

// Indexed by the AI_ constants. bind also appends "-ncd" to each name for the flag that marks a
// word as holding no computed data, and log_not_a_number prints the name in its warning.
const char* const MK_VIII::IOHandler::arinc_input_names[N_ARINC_INPUTS] = {
    "uncorrected-barometric-altitude", "barometric-altitude-rate", "gps-altitude",    "gps-latitude",
    "gps-longitude",                   "gps-vertical-figure-of-merit", "radio-altitude", "glideslope-deviation",
    "roll-angle",                      "localizer-deviation",      "computed-airspeed", "decision-height",
};

// Indexed by the DO_ constants; bind publishes each under outputs/discretes as a read-only
// property.
const char* const MK_VIII::IOHandler::discrete_output_names[N_DISCRETE_OUTPUTS] = {
    "gpws-warning", "gpws-alert", "audio-on", "gpws-inop", "tad-inop", "flap-override", "glideslope-cancel", "steep-approach",
};

// Indexed by the OW_ constants, in the order in which bind publishes the words that write_outputs
// fills.
const char* const MK_VIII::IOHandler::output_word_names[N_OUTPUT_WORDS] = {
    "egpws-alert-discrete-1", "egpwc-logic-discretes",  "mode6-callouts-discrete-1",
    "mode6-callouts-discrete-2", "egpws-alert-discrete-2", "egpwc-alert-discrete-3",
};

namespace {

// These undo the scaling applied in feed_inputs and give dots. An input of 0.0875 on the
// glideslope, or 0.0775 on the localizer, comes out as one dot.
constexpr double kGlideslopeDotsPerInput = 11.428571428571429;  // 1 / 0.0875
constexpr double kLocalizerDotsPerInput = 12.903225806451614;   // 1 / 0.0775

} // namespace

MK_VIII::IOHandler::IOHandler(MK_VIII* device) : mk(device)
{
    for (int i = 0; i < N_DISCRETE_INPUTS; ++i)
        discrete_feeders[i] = has_feeder(i);
    // Each ARINC feeder starts on except the one for decision height, for which feed_inputs has no
    // source; that word is left to whoever writes the property.
    for (int i = 0; i < N_ARINC_INPUTS; ++i)
        arinc_feeders[i] = i != AI_DECISION_HEIGHT;
    // Both inoperative outputs are lit from the start and stay so until boot runs with a good
    // configuration.
    discrete_outputs[DO_GPWS_INOP] = discrete_outputs[DO_TAD_INOP] = true;
}

// Lists the discretes that can be computed from the simulator: four in feed_inputs and decision
// height at the end of refresh_inputs. The constructor turns on the feeders for just these, and
// bind publishes switches for no others. An input added to the feeding code must be added here
// too.
bool MK_VIII::IOHandler::has_feeder(int input)
{
    return input == DI_LANDING_GEAR || input == DI_LANDING_FLAPS || input == DI_GLIDESLOPE_INHIBIT ||
           input == DI_DECISION_HEIGHT || input == DI_AUTOPILOT_ENGAGED;
}

void MK_VIII::IOHandler::bind(KSPropertyNode* unit)
{
    PropertiesHandler& p = mk->properties_handler;
    // This node acts as a button: writing true prints the configuration report through
    // set_present_status.
    p.Tie(unit->getNode("inputs/rs-232/present-status", true),
          KSRawValueMethods<IOHandler, bool>(*this, &IOHandler::get_present_status, &IOHandler::set_present_status));
    for (int i = 0; i < N_DISCRETE_INPUTS; ++i) {
        const std::string n = discrete_input_names[i];
        // Discretes go through a setter instead of a bare pointer, because a change can press a
        // button or alter the volume.
        p.Tie(unit->getNode("inputs/discretes/" + n, true),
              KSRawValueMethodsIndexed<IOHandler, bool>(*this, i, &IOHandler::get_discrete_input,
                                                        &IOHandler::set_discrete_input));
        // Turning a feeder off stops the simulator from overwriting the input, so another source
        // can drive the property.
        if (has_feeder(i))
            p.Tie(unit->getNode("input-feeders/discretes/" + n, true), KSRawValuePointer<bool>(&discrete_feeders[i]));
    }
    for (int i = 0; i < N_ARINC_INPUTS; ++i) {
        const std::string n = arinc_input_names[i];
        p.Tie(unit->getNode("inputs/arinc429/" + n, true), KSRawValuePointer<double>(&arinc_inputs[i].value));
        p.Tie(unit->getNode("inputs/arinc429/" + n + "-ncd", true), KSRawValuePointer<bool>(&arinc_inputs[i].ncd));
        // feed_inputs does not fill the four GPS words, so no feeder switch is offered for them.
        if (i != AI_GPS_ALTITUDE && i != AI_GPS_LATITUDE && i != AI_GPS_LONGITUDE && i != AI_GPS_VERTICAL_FIGURE_OF_MERIT)
            p.Tie(unit->getNode("input-feeders/arinc429/" + n, true), KSRawValuePointer<bool>(&arinc_feeders[i]));
    }
    for (int i = 0; i < N_DISCRETE_OUTPUTS; ++i) {
        KSPropertyNode* out = unit->getNode(std::string("outputs/discretes/") + discrete_output_names[i], true);
        p.Tie(out, KSRawValueMethodsIndexed<IOHandler, bool>(*this, i, &IOHandler::get_discrete_output));
        // Outputs have a getter only, and the node is closed to writing as well.
        out->setAttribute(KSPropertyNode::WRITE, false);
    }
    for (int i = 0; i < N_OUTPUT_WORDS; ++i) {
        KSPropertyNode* out = unit->getNode(std::string("outputs/arinc429/") + output_word_names[i], true);
        p.Tie(out, KSRawValueMethodsIndexed<IOHandler, int>(*this, i, &IOHandler::get_output_word));
        out->setAttribute(KSPropertyNode::WRITE, false);
    }
}

// ---- boot and power ------------------------------------------------------------------------

void MK_VIII::IOHandler::boot()
{
    // After a failed configuration the inoperative outputs must stay lit, so nothing below may
    // run.
    if (!mk->conf_ok())
        return;
    discrete_outputs[DO_GPWS_INOP] = discrete_outputs[DO_TAD_INOP] = false;
    // power_off cleared this output with the rest; the saved copy carries the pilot's glideslope
    // cancel over a power cycle.
    discrete_outputs[DO_GLIDESLOPE_CANCEL] = saved_glideslope_cancel;
    altitude_samples.clear();
    // The filter value only grows, so a height from before the boot would otherwise live on in the
    // new run. The filter is emptied and then given the present radio altitude, if there is one.
    reset_terrain_clearance();
}

void MK_VIII::IOHandler::post_boot()
{
    // release_latched_outputs looks for gear or flaps going from down to up since its last pass.
    // Starting from the present positions keeps an old latch from being taken for such a change.
    if (conf.steep_approach_enabled && !conf.alternate_steep_approach) {
        steep_approach_gear_latch = discrete_inputs[DI_LANDING_GEAR];
        steep_approach_flaps_latch = flaps_down_without_override();
    }
    // Button changes reach the volumes only while the system is on, so switches moved while it was
    // off are applied here.
    apply_audio_inputs(DI_MODE6_LOW_VOLUME);
    apply_audio_inputs(DI_AUDIO_INHIBIT);
}

void MK_VIII::IOHandler::power_off()
{
    // Must come before the loop below, which clears this output along with the others.
    saved_glideslope_cancel = discrete_outputs[DO_GLIDESLOPE_CANCEL];
    for (bool& output : discrete_outputs)
        output = false;
    for (uint32_t& word : output_words)
        word = 0;
    // A switch stuck across a power cycle has to serve its full delay again before it counts as a
    // fault.
    for (Timer& timer : input_fault_timers)
        timer.stop();
    lamp = LAMP_OFF;
    // Set after the loop that clears the outputs: a unit without power shows as inoperative.
    discrete_outputs[DO_GPWS_INOP] = discrete_outputs[DO_TAD_INOP] = true;
}

// ---- inputs ----------------------------------------------------------------------------------

void MK_VIII::IOHandler::feed_inputs()
{
    // Discretes are written directly into the array, bypassing set_discrete_input. That is enough
    // because none of the fed inputs is a button or an audio switch.
    const auto& e = mk->properties_handler.external_properties;
    if (discrete_feeders[DI_LANDING_GEAR])
        discrete_inputs[DI_LANDING_GEAR] = e.gear_down->getBoolValue();
    // The input is true while the flaps are short of full travel. At 0.5 it is true and at 1.0
    // false, and flaps_down_without_override inverts it when flap reversal is off.
    if (discrete_feeders[DI_LANDING_FLAPS])
        discrete_inputs[DI_LANDING_FLAPS] = e.flaps->getDoubleValue() < 1;
    if (discrete_feeders[DI_GLIDESLOPE_INHIBIT])
        discrete_inputs[DI_GLIDESLOPE_INHIBIT] = e.nav0_gs_distance->getDoubleValue() < 0;
    if (discrete_feeders[DI_AUTOPILOT_ENGAGED])
        discrete_inputs[DI_AUTOPILOT_ENGAGED] = *e.autopilot_heading_lock->getStringValue() != '\0';

    // Stores a word, or marks it as no computed data when its source is invalid or the value is
    // NaN. NaN must be stopped here because comparisons with it are false and would slip past
    // later limits.
    auto feed = [this](int input, bool valid, double value) {
        // With the feeder off the word is left alone, so a value written from outside survives the
        // pass.
        if (!arinc_feeders[input])
            return;
        if (valid && std::isnan(value))
            log_not_a_number(input);
        if (valid && !std::isnan(value)) {
            arinc_inputs[input].set(value);
            // A good number ends the bad spell, so the next NaN is logged again.
            nan_logged[input] = false;
        } else {
            arinc_inputs[input].unset();
        }
    };
    feed(AI_UNCORRECTED_BAROMETRIC_ALTITUDE, e.altimeter_serviceable->getBoolValue(), e.altimeter_altitude->getDoubleValue());
    // Turns a rate per second into one per minute, the unit that update_barometric_altitude_rate
    // also produces: 10 becomes 600.
    feed(AI_BAROMETRIC_ALTITUDE_RATE, true, e.vs->getDoubleValue() * 60);
    if (arinc_feeders[AI_RADIO_ALTITUDE]) {
        const KSPropertyNode* source = conf.altitude_source == 3   ? e.altitude_gear_agl.get()
                                       : conf.altitude_source == 4 ? e.altitude_radar_agl.get()
                                                                   : e.altitude_agl.get();
        // A small negative height, say -2, becomes 0; as it stands, it would be dropped by the
        // range check in refresh_inputs. NaN fails the comparison and passes on to feed, which
        // handles it.
        const double agl = source->getDoubleValue();
        feed(AI_RADIO_ALTITUDE, true, agl < 0 ? 0 : agl);
    }
    if (arinc_feeders[AI_GLIDESLOPE_DEVIATION]) {
        // The needle counts only when the receiver and its glideslope part work, a station is in
        // range and it has a glideslope. Otherwise the deflection is not read and the word is
        // unset.
        const bool receiving = e.nav0_serviceable->getBoolValue() && e.nav0_gs_serviceable->getBoolValue() &&
                               e.nav0_in_range->getBoolValue() && e.nav0_has_gs->getBoolValue();
        // A deflection of 0.32 gives 0.0875, which refresh_inputs turns into one dot; 0.64 gives
        // two.
        feed(AI_GLIDESLOPE_DEVIATION, receiving,
             receiving ? e.nav0_gs_needle_deflection->getDoubleValue() / 0.32 * 0.0875 : 0);
    }
    if (arinc_feeders[AI_ROLL_ANGLE]) {
        // A failed or caged indicator gives no roll at all, rather than a frozen or false one.
        if (conf.use_attitude_indicator)
            feed(AI_ROLL_ANGLE, e.ai_serviceable->getBoolValue() && !e.ai_caged->getBoolValue(), e.ai_roll->getDoubleValue());
        else
            feed(AI_ROLL_ANGLE, true, e.orientation_roll->getDoubleValue());
    }
    if (arinc_feeders[AI_LOCALIZER_DEVIATION]) {
        const bool receiving = e.nav0_serviceable->getBoolValue() && e.nav0_cdi_serviceable->getBoolValue() &&
                               e.nav0_in_range->getBoolValue() && e.nav0_nav_loc->getBoolValue();
        // A deflection of 2 gives 0.0775, or one dot after refresh_inputs; 10 gives five dots.
        feed(AI_LOCALIZER_DEVIATION, receiving,
             receiving ? e.nav0_heading_needle_deflection->getDoubleValue() * 0.5 * 0.0775 : 0);
    }
    feed(AI_COMPUTED_AIRSPEED, e.asi_serviceable->getBoolValue(), e.asi_speed->getDoubleValue());
}

void MK_VIII::IOHandler::log_not_a_number(int input)
{
    // One warning per input for each bad spell. Without the flag, a lasting NaN would fill the log
    // on every pass.
    if (nan_logged[input])
        return;
    nan_logged[input] = true;
    KS_LOG(KS_INSTRUMENTS, KS_WARN,
           "MK VIII EGPWS input " << arinc_input_names[input] << ": not a number, taken as no computed data");
}

void MK_VIII::IOHandler::check_arinc_inputs()
{
    for (int i = 0; i < N_ARINC_INPUTS; ++i) {
        Value& input = arinc_inputs[i];
        // A word that feed has just unset for NaN is skipped, so its logged flag stays up and the
        // warning is not repeated.
        if (!input.valid())
            continue;
        if (std::isnan(input.value)) {
            log_not_a_number(i);
            input.unset();
        } else {
            nan_logged[i] = false;
        }
    }
}

void MK_VIII::IOHandler::update_barometric_altitude_rate()
{
    const Value& baro = arinc_inputs[AI_UNCORRECTED_BAROMETRIC_ALTITUDE];
    const Value& rate = arinc_inputs[AI_BAROMETRIC_ALTITUDE_RATE];
    const double t = now();
    // A supplied rate wins. Only without one is the rate worked out from the stored altitude
    // samples, which are recorded on each call either way so that they are ready when the supplied
    // rate drops out.
    if (rate.valid() && !std::isnan(rate.value)) {
        data.barometric_altitude_rate.set(rate.value);
    } else if (baro.ncd || altitude_samples.empty() || altitude_samples.front().ncd) {
        data.barometric_altitude_rate.unset();
    } else {
        // Example: 1000 at the front sample and 1010 now, 1 s later, give 10 / 1 * 60 = 600 per
        // minute. With less than 1 s of history the rate is unset, as so short a span would
        // magnify noise.
        const double dt = t - altitude_samples.front().time;
        if (dt >= 1)
            data.barometric_altitude_rate.set((baro.value - altitude_samples.front().altitude) / dt * 60);
        else
            data.barometric_altitude_rate.unset();
    }
    // Samples without data are stored too, with their flag; once one reaches the front, the rate
    // is unset rather than computed from its altitude.
    altitude_samples.push_back({t, baro.value, baro.ncd});
    // Keep the newest sample that is at least 1 s old at the front.
    while (altitude_samples.size() >= 2 && t - altitude_samples[1].time >= 1)
        altitude_samples.pop_front();
}

// Gives a floor that follows 75 % of the average height over the last 15 s and does not sink again
// until reset. Heights of 1000, 2000 and 0, taken 0.2 s or more apart, give 750, then 0.75 * 1500
// = 1125, then still 1125, since 0.75 * 1000 is lower.
double MK_VIII::IOHandler::TerrainClearanceFilter::update(double agl)
{
    const double t = now();
    // Takes at most one sample every 0.2 s, so the average does not lean on the frame rate and the
    // list stays short. A negative last_update means that no sample has been taken since the
    // reset.
    if (last_update >= 0 && t - last_update < 0.2)
        return value;
    last_update = t;
    while (!samples.empty() && t - samples.front().first >= 15)
        samples.pop_front();
    samples.emplace_back(t, agl);
    double sum = 0;
    for (const auto& sample : samples)
        sum += sample.second;
    // The new sample was added just above, so the division cannot be by zero.
    value = std::max(value, 0.75 * sum / double(samples.size()));
    return value;
}

void MK_VIII::IOHandler::TerrainClearanceFilter::reset()
{
    samples.clear();
    value = 0;
    last_update = -1;
}

void MK_VIII::IOHandler::update_terrain_clearance()
{
    if (data.radio_altitude.valid())
        data.terrain_clearance.set(terrain_clearance_filter.update(data.radio_altitude.value));
    else
        data.terrain_clearance.unset();
}

void MK_VIII::IOHandler::reset_terrain_clearance()
{
    terrain_clearance_filter.reset();
    update_terrain_clearance();
}

void MK_VIII::IOHandler::refresh_inputs()
{
    if (!mk->conf_ok())
        return;
    // The order from here on matters: words are filled, cleared of NaN, copied to the derived
    // data, scaled, and only then checked against their ranges.
    feed_inputs();
    // A word that is no number is no computed data, whoever wrote it.
    check_arinc_inputs();

    auto copy = [](Value& out, const Value& in) {
        if (in.valid() && !std::isnan(in.value))
            out.set(in.value);
        else
            out.unset();
    };
    copy(data.decision_height, arinc_inputs[AI_DECISION_HEIGHT]);
    copy(data.radio_altitude, arinc_inputs[AI_RADIO_ALTITUDE]);
    copy(data.roll_angle, arinc_inputs[AI_ROLL_ANGLE]);
    update_barometric_altitude_rate();

    const auto& e = mk->properties_handler.external_properties;
    // The simulator's position is taken as exact, hence a figure of merit of 0. These values do
    // not pass through check_arinc_inputs, so the tests below must deal with NaN themselves.
    if (conf.use_internal_gps) {
        data.gps_altitude.set(e.altitude->getDoubleValue());
        data.gps_latitude.set(e.latitude->getDoubleValue());
        data.gps_longitude.set(e.longitude->getDoubleValue());
        data.gps_vertical_figure_of_merit.set(0);
    } else {
        copy(data.gps_altitude, arinc_inputs[AI_GPS_ALTITUDE]);
        copy(data.gps_latitude, arinc_inputs[AI_GPS_LATITUDE]);
        copy(data.gps_longitude, arinc_inputs[AI_GPS_LONGITUDE]);
        copy(data.gps_vertical_figure_of_merit, arinc_inputs[AI_GPS_VERTICAL_FIGURE_OF_MERIT]);
    }

    copy(data.glideslope_deviation_dots, arinc_inputs[AI_GLIDESLOPE_DEVIATION]);
    data.glideslope_deviation_dots.value *= kGlideslopeDotsPerInput;
    copy(data.localizer_deviation_dots, arinc_inputs[AI_LOCALIZER_DEVIATION]);
    data.localizer_deviation_dots.value *= kLocalizerDotsPerInput;

    // GPS altitude is preferred; without it the uncorrected barometric altitude stands in, and
    // without both the result is unset.
    if (data.gps_altitude.valid() && !std::isnan(data.gps_altitude.value))
        data.geometric_altitude.set(data.gps_altitude.value);
    else
        copy(data.geometric_altitude, arinc_inputs[AI_UNCORRECTED_BAROMETRIC_ALTITUDE]);

    update_terrain_clearance();

    // Written as "not within" rather than "outside", so that NaN, for which both comparisons are
    // false, is unset as well.
    auto check = [](Value& v, double lo, double hi) {
        if (v.valid() && !(v.value >= lo && v.value <= hi))
            v.unset();
    };
    check(data.radio_altitude, 0, INFINITY);
    check(data.decision_height, 0, INFINITY);
    check(data.gps_latitude, -90, 90);
    check(data.gps_longitude, -180, 180);
    check(data.roll_angle, -180, 180);

    // Runs after the range check, so a negative height or decision height counts as missing and
    // leaves both flags false.
    if (discrete_feeders[DI_DECISION_HEIGHT]) {
        const bool both = data.radio_altitude.valid() && data.decision_height.valid();
        // With a decision height of 200, this flag comes on at 300 and the discrete input at 200.
        decision_height_plus_100 = both && data.radio_altitude.value <= data.decision_height.value + 100;
        discrete_inputs[DI_DECISION_HEIGHT] = both && data.decision_height.value >= data.radio_altitude.value;
    }
}

// ---- buttons -----------------------------------------------------------------------------------

void MK_VIII::IOHandler::set_present_status(bool value)
{
    if (value)
        mk->configuration_module.print_configuration_report();
}

void MK_VIII::IOHandler::set_discrete_input(int input, bool value)
{
    // Only a change gets past this line. A button held down therefore acts once, and a toggle
    // needs a release before it can act again.
    if (input < 0 || input >= N_DISCRETE_INPUTS || discrete_inputs[input] == value)
        return;
    const bool on = mk->system_on();
    if (on) {
        // Buttons other than self-test are ignored under a bad configuration or during a
        // self-test, though their state is still stored below.
        const bool usable = mk->conf_ok() && !mk->self_test_handler.active();
        switch (input) {
        case DI_MOMENTARY_FLAP_OVERRIDE:
            if (value && usable && conf.momentary_flap_override_enabled)
                discrete_outputs[DO_FLAP_OVERRIDE] = !discrete_outputs[DO_FLAP_OVERRIDE];
            break;
        case DI_SELF_TEST:
            // Both press and release are passed on, before discrete_inputs holds the new state.
            mk->self_test_handler.on_button(value);
            break;
        case DI_GLIDESLOPE_CANCEL:
            // The button only sets the cancel; pressing it again does not undo it. The 30 to 2000
            // limits match those in release_latched_outputs, which would otherwise drop the cancel
            // on its next pass.
            if (value && usable && !discrete_outputs[DO_GLIDESLOPE_CANCEL] && data.glideslope_deviation_dots.valid() &&
                data.radio_altitude.valid() && data.radio_altitude.value >= 30 && data.radio_altitude.value <= 2000)
                discrete_outputs[DO_GLIDESLOPE_CANCEL] = true;
            break;
        case DI_STEEP_APPROACH:
            // The button toggles an output only in the latched setup. With
            // alternate_steep_approach, steep_approach reads the input itself.
            if (value && usable && conf.steep_approach_enabled && !conf.alternate_steep_approach)
                discrete_outputs[DO_STEEP_APPROACH] = !discrete_outputs[DO_STEEP_APPROACH];
            break;
        default:
            break;
        }
    }
    discrete_inputs[input] = value;
    // Must follow the store above, because the volumes are computed from discrete_inputs.
    if (on)
        apply_audio_inputs(input);
}

void MK_VIII::IOHandler::apply_audio_inputs(int input)
{
    if (!mk->conf_ok() || mk->self_test_handler.active())
        return;
    // Low volume is 10^-0.3, about half the amplitude or 6 dB down. Audio inhibit mutes the whole
    // player, and its release returns to the volume chosen in category 14.
    if (input == DI_MODE6_LOW_VOLUME)
        mk->mode6_handler.set_volume(discrete_inputs[DI_MODE6_LOW_VOLUME] ? float(std::pow(10.0, -0.3)) : 1.0f);
    else if (input == DI_AUDIO_INHIBIT)
        mk->voice_player.setVolume(discrete_inputs[DI_AUDIO_INHIBIT] ? 0.0f : mk->voice_player.conf_volume);
}

// ---- queries -----------------------------------------------------------------------------------

bool MK_VIII::IOHandler::flaps_down_without_override() const
{
    // Without reversal, a false input means that the flaps are down; with it, a true input does.
    return conf.flap_reversal ? discrete_inputs[DI_LANDING_FLAPS] : !discrete_inputs[DI_LANDING_FLAPS];
}

// An active override makes the flaps count as down for the modes and also for the flap overspeed
// check.
bool MK_VIII::IOHandler::flaps_down() const { return flap_override() || flaps_down_without_override(); }

bool MK_VIII::IOHandler::flap_override() const
{
    return conf.momentary_flap_override_enabled && discrete_outputs[DO_FLAP_OVERRIDE];
}

bool MK_VIII::IOHandler::gpws_inhibit() const { return conf.gpws_inhibit_enabled && discrete_inputs[DI_GPWS_INHIBIT]; }

bool MK_VIII::IOHandler::steep_approach() const
{
    if (!conf.steep_approach_enabled)
        return false;
    // The setup decides who holds the state: the switch itself, or an output toggled by the button
    // and dropped by release_latched_outputs.
    return conf.alternate_steep_approach ? discrete_inputs[DI_STEEP_APPROACH] : discrete_outputs[DO_STEEP_APPROACH];
}
