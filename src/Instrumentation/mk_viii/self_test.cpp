// The flight phase (on the ground, in the takeoff phase) and the pilot's self-test: a
// scripted run of output pulses and voices on the ground, extended to every voice while the
// button is held.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include <cmath>

// ---- flight phase ------------------------------------------------------------------------------

bool MK_VIII::StateHandler::airborne_conditions() const
{
    const IOHandler& io = mk->io_handler;
    const Value& airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED];
    const Value& ra = io.data.radio_altitude;
    return airspeed.valid() && airspeed.value > 60 && ra.valid() && ra.value > 30;
}

// The two directions use different limits: above 60 in airspeed and 30 ft to leave the ground,
// below 40 and 30 ft to return. At 50 the state stays as it is, so it does not flip back and
// forth, and invalid inputs do not change it either.
void MK_VIII::StateHandler::update_ground()
{
    if (ground) {
        if (airborne_conditions()) {
            // The conditions must hold for more than a second without a break, so a short bounce
            // or a single bad reading does not count as a takeoff.
            if (!airborne_check_timer.running)
                airborne_check_timer.start();
            else if (airborne_check_timer.elapsed() > 1)
                set_airborne();
        } else {
            airborne_check_timer.stop();
        }
    } else {
        const IOHandler& io = mk->io_handler;
        const Value& airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED];
        const Value& ra = io.data.radio_altitude;
        if (airspeed.valid() && airspeed.value < 40 && ra.valid() && ra.value < 30)
            set_on_ground();
    }
}

// The phase ends on the climb envelope and starts again on the approach one. For type 0 at 190 it
// ends above 11.36 * 190 - 1523 = 635 ft of terrain clearance. It starts again below 170 ft of
// radio altitude with gear and flaps down.
void MK_VIII::StateHandler::update_takeoff()
{
    const IOHandler& io = mk->io_handler;
    const Mode4Handler::Configuration* m4 = mk->mode4_handler.conf;
    if (!m4)
        return;
    if (takeoff) {
        const Value& airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED];
        if (io.data.terrain_clearance.ncd || airspeed.ncd)
            return;
        if (io.data.terrain_clearance.value > Mode4Handler::get_upper_agl(m4->envelope_up, airspeed.value))
            end_takeoff_phase();
    } else {
        const Value& ra = io.data.radio_altitude;
        if (ra.ncd)
            return;
        if (ra.value < m4->envelope_down->min_agl1 && io.flaps_down() && io.discrete_inputs[IOHandler::DI_LANDING_GEAR])
            start_takeoff_phase();
    }
}

// The takeoff phase is left as it is: being airborne and being past the takeoff phase are separate
// states, and update_takeoff() ends the second.
void MK_VIII::StateHandler::set_airborne()
{
    ground = false;
    airborne_check_timer.stop();
    mk->mode2_handler.start_takeoff_window();
}

void MK_VIII::StateHandler::set_on_ground()
{
    ground = true;
    mk->io_handler.reset_terrain_clearance();
    if (mk->io_handler.conf.momentary_flap_override_enabled)
        mk->io_handler.discrete_outputs[IOHandler::DO_FLAP_OVERRIDE] = false;
    // A landing may come with the takeoff phase already begun on approach by update_takeoff(). The
    // test keeps the mode 3 and mode 6 state from being reset a second time.
    if (!takeoff)
        start_takeoff_phase();
}

// Gives the modes a fresh start for the next flight: mode 2 gets a new 60 second window, mode 3 is
// disarmed and mode 6 may issue its callouts again.
void MK_VIII::StateHandler::start_takeoff_phase()
{
    takeoff = true;
    IOHandler& io = mk->io_handler;
    io.reset_terrain_clearance();
    if (io.conf.steep_approach_enabled && !io.conf.alternate_steep_approach)
        io.discrete_outputs[IOHandler::DO_STEEP_APPROACH] = false;
    mk->mode2_handler.start_takeoff_window();
    mk->mode3_handler.armed = mk->mode3_handler.alerted = false;
    mk->mode6_handler.reset();
}

void MK_VIII::StateHandler::end_takeoff_phase()
{
    takeoff = false;
    mk->mode6_handler.reset();
}

// Settles both states at once, without the one second wait of update_ground(). What does not meet
// the airborne conditions counts as ground here, including invalid inputs and speeds between 40
// and 60.
void MK_VIII::StateHandler::resync_after_reposition()
{
    const bool on_ground = !airborne_conditions();
    if (ground && !on_ground) {
        ground = false;
        mk->mode2_handler.start_takeoff_window();
    } else if (!ground && on_ground) {
        // This also starts the takeoff phase if it was off, so the second pair of tests then finds
        // nothing left to do.
        set_on_ground();
    }
    if (takeoff && !on_ground) {
        takeoff = false;
        mk->mode6_handler.reset();
    } else if (!takeoff && on_ground) {
        start_takeoff_phase();
    }
}

// ---- self-test ---------------------------------------------------------------------------------

void MK_VIII::SelfTestHandler::on_button(bool pressed)
{
    switch (state) {
    case TEST_IDLE:
        if (pressed)
            state = TEST_REQUESTED;
        break;
    case TEST_REQUESTED:
        if (pressed)
            state = TEST_IDLE;
        break;
    case TEST_RUNNING:
        if (cancel != CANCEL_NONE)
            break;
        if (pressed) {
            button_pressed = true;
            button_press_time = now();
        } else if (button_pressed) {
            cancel = now() - button_press_time < 2 ? CANCEL_SHORT_PRESS : CANCEL_LONG_PRESS;
        }
        break;
    }
}

// The outputs and words are saved before they are cleared, since end() writes them back. The
// voices play at 10^-0.3, about half of the configured volume.
void MK_VIII::SelfTestHandler::begin()
{
    IOHandler& io = mk->io_handler;
    for (int i = 0; i < IOHandler::N_DISCRETE_OUTPUTS; ++i) {
        saved_outputs[i] = io.discrete_outputs[i];
        io.discrete_outputs[i] = false;
    }
    for (int i = 0; i < IOHandler::N_OUTPUT_WORDS; ++i) {
        saved_words[i] = io.output_words[i];
        io.output_words[i] = 0;
    }
    mk->voice_player.setVolume(mk->voice_player.conf_volume * float(std::pow(10.0, -0.3)));
    if (io.discrete_inputs[IOHandler::DI_MODE6_LOW_VOLUME])
        mk->mode6_handler.set_volume(1.0f);
    state = TEST_RUNNING;
    cancel = CANCEL_NONE;
    action = {};
    step = 0;
}

// Can be called in any state. A request that has not begun has saved nothing, so only a running
// test restores outputs, words and volumes. cancel is left alone, so the way the test ended can
// still be read until the next begin().
void MK_VIII::SelfTestHandler::end()
{
    if (state == TEST_IDLE)
        return;
    if (state == TEST_RUNNING) {
        IOHandler& io = mk->io_handler;
        mk->voice_player.stop(AVVoicePlayer::STOP_NOW);
        mk->voice_player.setVolume(io.discrete_inputs[IOHandler::DI_AUDIO_INHIBIT] ? 0.0f : mk->voice_player.conf_volume);
        if (io.discrete_inputs[IOHandler::DI_MODE6_LOW_VOLUME])
            mk->mode6_handler.set_volume(float(std::pow(10.0, -0.3)));
        for (int i = 0; i < IOHandler::N_DISCRETE_OUTPUTS; ++i)
            io.discrete_outputs[i] = saved_outputs[i];
        for (int i = 0; i < IOHandler::N_OUTPUT_WORDS; ++i)
            io.output_words[i] = saved_words[i];
    }
    button_pressed = false;
    state = TEST_IDLE;
    step = 0;
}

// Returns true while the test is in progress. A request is dropped when the aircraft is not on the
// ground or is in a steep approach.
bool MK_VIII::SelfTestHandler::update()
{
    if (state == TEST_IDLE)
        return false;
    if (state == TEST_REQUESTED) {
        if (!mk->state_handler.ground || mk->io_handler.steep_approach()) {
            state = TEST_IDLE;
            return false;
        }
        begin();
    } else if (button_pressed && cancel == CANCEL_NONE && now() - button_press_time >= 2) {
        // A press held for 2 seconds cancels while still down, without waiting for the release.
        cancel = CANCEL_LONG_PRESS;
    }

    // Runs one action at a time: wait for its time or voice, end its pulse, then fetch the next.
    // begin() leaves an empty action, so the first fetch happens at once. Leaving the ground or a
    // cancel skips to end().
    if (mk->state_handler.ground && cancel == CANCEL_NONE) {
        if ((action.flags & ACTION_WAIT) && now() - wait_start_time < action.value)
            return true;
        if ((action.flags & ACTION_WAIT_VOICE) && mk->voice_player.voice)
            return true;
        // The pulse ends before the next step is fetched, so that a step which turns the same
        // output on is not undone.
        if ((action.flags & ACTION_PULSE_DISCRETE) && action.discrete >= 0)
            mk->io_handler.discrete_outputs[action.discrete] = false;
        // The step has already set its outputs or started its voice when it returns; the action
        // only says what to wait for and what to switch off afterwards.
        action = next_action();
        if (action.flags & ACTION_WAIT)
            wait_start_time = now();
        if (!(action.flags & ACTION_FINISHED))
            return true;
    }
    end();
    return false;
}

MK_VIII::SelfTestHandler::Action MK_VIII::SelfTestHandler::sleep(double duration) { return {ACTION_WAIT, duration, -1}; }

MK_VIII::SelfTestHandler::Action MK_VIII::SelfTestHandler::play(AVVoicePlayer::Voice* voice)
{
    mk->voice_player.play(voice);
    return {ACTION_WAIT_VOICE, 0, -1};
}

// The output is turned on here but turned off by update() once the wait is over, through the
// action's discrete. Actions without a pulse carry -1.
MK_VIII::SelfTestHandler::Action MK_VIII::SelfTestHandler::discrete_on(int output, double duration)
{
    mk->io_handler.discrete_outputs[output] = true;
    return {ACTION_WAIT | ACTION_PULSE_DISCRETE, duration, output};
}

// Here the pulse lasts as long as the voice does, with no fixed time.
MK_VIII::SelfTestHandler::Action MK_VIII::SelfTestHandler::discrete_on_off(int output, AVVoicePlayer::Voice* voice)
{
    mk->io_handler.discrete_outputs[output] = true;
    mk->voice_player.play(voice);
    return {ACTION_WAIT_VOICE | ACTION_PULSE_DISCRETE, 0, output};
}

MK_VIII::SelfTestHandler::Action MK_VIII::SelfTestHandler::done() { return {ACTION_FINISHED, 0, -1}; }

// step holds the last step taken and survives between calls, so the tests have to stay in rising
// order. Setting it higher than the current step skips the ones in between.
MK_VIII::SelfTestHandler::Action MK_VIII::SelfTestHandler::next_action()
{
    IOHandler& io = mk->io_handler;
    bool* out = io.discrete_outputs;
    auto& v = mk->voice_player.voices;
    const FaultHandler& faults = mk->fault_handler;
    const Mode6Handler& m6 = mk->mode6_handler;
    using IO = IOHandler;
    using F = FaultHandler;

    // Each step, once taken, is not taken again; a step whose condition fails falls through.
    if (!mk->conf_ok()) {
        if (step < 1) {
            step = 1;
            const int conf_state = mk->configuration_module.state;
            return play(conf_state == ConfigurationModule::CONF_DATABASE_FAILED ? v.application_data_base_failed
                                                                                : v.configuration_type_invalid);
        }
        return done();
    }
    // These steps set the outputs directly, with no pulse, so the two lights overlap. With waits
    // of 0.7 seconds, the first is on from 0 to about 2.1 seconds and the second from 1.4 to 2.8.
    if (step < 2) {
        step = 2;
        out[IO::DO_GPWS_INOP] = true;
        return sleep(0.7);
    }
    if (step < 3) {
        step = 3;
        return sleep(0.7);
    }
    if (step < 4) {
        step = 4;
        out[IO::DO_TAD_INOP] = true;
        return sleep(0.7);
    }
    if (step < 5) {
        step = 5;
        out[IO::DO_GPWS_INOP] = false;
        return sleep(0.7);
    }
    if (step < 6) {
        step = 6;
        out[IO::DO_TAD_INOP] = false;
        if (io.conf.momentary_flap_override_enabled)
            return discrete_on(IO::DO_FLAP_OVERRIDE, 1.0);
    }
    if (step < 7) {
        step = 7;
        return discrete_on(IO::DO_AUDIO_ON, 1.0);
    }
    if (step < 8) {
        step = 8;
        if (io.conf.steep_approach_enabled && !io.conf.alternate_steep_approach)
            return discrete_on(IO::DO_STEEP_APPROACH, 1.0);
    }
    if (step < 9) {
        step = 9;
        if (io.discrete_inputs[IO::DI_GLIDESLOPE_INHIBIT]) {
            // Jumping to 11 leaves out both the glideslope alert and its cancel pulse. An
            // inhibited glideslope is passed over in silence, while invalid inputs are announced.
            step = 11;
        } else if (faults.has_fault(F::FAULT_MODE5_INPUTS_INVALID)) {
            step = 11;
            return play(v.glideslope_inop);
        }
    }
    if (step < 10) {
        step = 10;
        return discrete_on_off(IO::DO_GPWS_ALERT, v.glideslope);
    }
    if (step < 11) {
        step = 11;
        return discrete_on(IO::DO_GLIDESLOPE_CANCEL, 0.7);
    }
    if (step < 12) {
        step = 12;
        if (faults.has_fault(F::FAULT_MODES14_INPUTS_INVALID)) {
            // The inoperative voice takes the place of the pull up pulse, which would be step 13.
            step = 13;
            return play(v.gpws_inop);
        }
    }
    if (step < 13) {
        step = 13;
        return discrete_on_off(IO::DO_GPWS_WARNING, v.pull_up);
    }
    if (step < 14) {
        step = 14;
        if (io.discrete_inputs[IO::DI_SELF_TEST])
            step = 17;  // the button is held: the extended test
    }
    if (step < 15) {
        step = 15;
        if (m6.conf.bank_angle_enabled && faults.has_fault(F::FAULT_BANK_ANGLE_INPUTS_INVALID))
            return play(v.bank_angle_inop);
    }
    if (step < 16) {
        step = 16;
        if (m6.has_callouts() && faults.has_fault(F::FAULT_MODE6_INPUTS_INVALID))
            return play(v.callouts_inop);
    }
    // Reached with step 16 when the button was not held; the inoperative voices above have had
    // their turn by then.
    if (step < 17)
        return done();

    // The extended test: every voice the configuration can give.
    if (step < 18) {
        step = 18;
        // No later step turns these two off. They stay on through the extended test until end()
        // restores the saved outputs.
        out[IO::DO_GPWS_INOP] = true;
        out[IO::DO_TAD_INOP] = true;
        return play(v.sink_rate);
    }
    AVVoicePlayer::Voice* const demonstration[] = {v.pull_up,         v.terrain,       v.pull_up,
                                                   v.dont_sink,       v.too_low_terrain, mk->alert_handler.too_low_gear_voice,
                                                   v.too_low_flaps,   v.too_low_terrain, v.glideslope};
    constexpr int kDemonstrationSteps = int(sizeof(demonstration) / sizeof(demonstration[0]));
    // Steps 100 + i are the demonstration's voices, 200 on the mode 6 part.
    if (step < 99)
        step = 99;
    if (step < 99 + kDemonstrationSteps) {
        // The step goes up before it is used, so 99 becomes 100 and plays entry 0. With nine
        // entries the last one plays at step 108.
        const int i = ++step - 100;
        return play(demonstration[i]);
    }
    if (step < 200) {
        step = 200;
        if (m6.conf.bank_angle_enabled)
            return play(v.bank_angle);
    }
    if (step < 201) {
        step = 201;
        if (!m6.has_callouts()) {
            // With no callouts configured one voice stands for the mode 6 part, and the jump to
            // 300 passes over the separate callouts.
            step = 300;
            return play(v.minimums_minimums);
        }
    }
    if (step < 202) {
        step = 202;
        if (m6.conf.minimums_above_100_enabled)
            return play(v.one_hundred_above);
    }
    if (step < 203) {
        step = 203;
        if (m6.conf.minimums_enabled)
            return play(v.minimums);
    }
    if (step < 204) {
        step = 204;
        if (m6.conf.above_field_voice)
            return play(m6.conf.above_field_voice);
    }
    // Altitude callouts from 2500 ft down: steps 205 + i.
    while (step < 205 + VoicePlayer::N_ALTITUDE_CALLOUTS) {
        const int i = step < 205 ? 0 : step - 205 + 1;
        step = 205 + i;
        // After the last callout has played, the next call comes in with i equal to the count. The
        // bound is tested first to keep that value out of the shift and the voice array.
        if (i < VoicePlayer::N_ALTITUDE_CALLOUTS && (m6.conf.altitude_callouts_enabled & (1u << i)))
            return play(v.altitude_callouts[i]);
        if (i >= VoicePlayer::N_ALTITUDE_CALLOUTS - 1)
            break;
    }
    if (step < 250) {
        step = 250;
        if (m6.conf.smart_500_enabled)
            return play(v.altitude_callouts[2]);
    }
    if (step < 300)
        step = 300;
    if (step < 301) {
        step = 301;
        if (mk->tcf_handler.enabled)
            return play(v.too_low_terrain);
    }
    return done();
}
