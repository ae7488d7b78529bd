// The unit: construction from its element, binding, the per-frame order, and the power and
// system handlers that decide whether the computer runs at all.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"

#include <cctype>
#include <string>

// ---- timer -----------------------------------------------------------------------------------

double MK_VIII::now() { return theGlobalState ? theGlobalState->getElapsedSimSeconds() : 0.0; }

// Calling this on a running timer restarts the count from the current simulation time.
void MK_VIII::Timer::start()
{
    start_time = now();
    running = true;
}

// Ignores `running`: after stop() it still measures from the last start, so callers must know from
// their own state that the timer was started.
double MK_VIII::Timer::elapsed() const { return now() - start_time; }

bool MK_VIII::Timer::sustained(bool condition, double duration)
{
    // One false frame discards the time gathered so far, so separate short spells don't add up.
    if (!condition) {
        stop();
        return false;
    }
    if (!running) {
        start();
        return false;
    }
    return elapsed() >= duration;
}

// ---- external properties ---------------------------------------------------------------------

void MK_VIII::PropertiesHandler::init()
{
    auto& e = external_properties;
    e.ai_caged = avGetNode("/instrumentation/attitude-indicator/caged-flag", true);
    e.ai_roll = avGetNode("/instrumentation/attitude-indicator/indicated-roll-deg", true);
    e.ai_serviceable = avGetNode("/instrumentation/attitude-indicator/serviceable", true);
    e.altimeter_altitude = avGetNode("/instrumentation/altimeter/indicated-altitude-ft", true);
    e.altimeter_serviceable = avGetNode("/instrumentation/altimeter/serviceable", true);
    e.altitude = avGetNode("/position/altitude-ft", true);
    e.altitude_agl = avGetNode("/position/altitude-agl-ft", true);
    e.altitude_gear_agl = avGetNode("/position/gear-agl-ft", true);
    e.altitude_radar_agl = avGetNode("/instrumentation/radar-altimeter/radar-altitude-ft", true);
    e.orientation_roll = avGetNode("/orientation/roll-deg", true);
    e.asi_serviceable = avGetNode("/instrumentation/airspeed-indicator/serviceable", true);
    e.asi_speed = avGetNode("/instrumentation/airspeed-indicator/indicated-speed-kt", true);
    e.autopilot_heading_lock = avGetNode("/autopilot/locks/heading", true);
    e.flaps = avGetNode("/controls/flight/flaps", true);
    e.gear_down = avGetNode("/controls/gear/gear-down", true);
    e.throttle = avGetNode("/controls/engines/engine/throttle", true);
    e.latitude = avGetNode("/position/latitude-deg", true);
    e.longitude = avGetNode("/position/longitude-deg", true);
    e.nav0_cdi_serviceable = avGetNode("/instrumentation/nav/cdi/serviceable", true);
    e.nav0_gs_distance = avGetNode("/instrumentation/nav/gs-distance", true);
    e.nav0_gs_needle_deflection = avGetNode("/instrumentation/nav/gs-needle-deflection-deg", true);
    e.nav0_gs_serviceable = avGetNode("/instrumentation/nav/gs/serviceable", true);
    e.nav0_has_gs = avGetNode("/instrumentation/nav/has-gs", true);
    e.nav0_heading_needle_deflection = avGetNode("/instrumentation/nav/heading-needle-deflection", true);
    e.nav0_in_range = avGetNode("/instrumentation/nav/in-range", true);
    e.nav0_nav_loc = avGetNode("/instrumentation/nav/nav-loc", true);
    e.nav0_serviceable = avGetNode("/instrumentation/nav/serviceable", true);
    // The supply is looked up by the unit's name and number, both settled in the constructor, so
    // each unit can have its own electrical output.
    e.power = avGetNode("/systems/electrical/outputs/" + mk->name, mk->num, true);
    e.replay_state = avGetNode("/sim/freeze/replay-state", true);
    e.vs = avGetNode("/velocities/vertical-speed-fps", true);
}

// ---- power -------------------------------------------------------------------------------------

void MK_VIII::PowerHandler::bind(KSPropertyNode* unit)
{
    // The property writes straight into the member, which starts false; until it becomes true the
    // unit gets no power, whatever the voltage.
    mk->properties_handler.Tie(unit->getNode("serviceable", true), KSRawValuePointer<bool>(&serviceable));
}

bool MK_VIII::PowerHandler::handle_abnormal_voltage(bool abnormal, Timer* timer, double max_duration)
{
    return timer->sustained(abnormal, max_duration);
}

// Worked case: a powered unit dropping to 18 V trips the low surge after 0.03 s, then the 0.2 s
// loss delay runs, so it goes off after about 0.23 s. At 21 V only the 300 s limit applies.
void MK_VIII::PowerHandler::update()
{
    const double voltage = mk->properties_handler.external_properties.power->getDoubleValue();
    // Each condition keeps its own timer, so all four are evaluated every frame.
    const bool low_surge = handle_abnormal_voltage(voltage < 20.5, &low_surge_timer, 0.03);
    // Both sides share one timer, so a swing from 21 V directly to 31 V goes on counting towards
    // the same 300 s.
    const bool abnormal = handle_abnormal_voltage(voltage < 22 || voltage > 30.3, &abnormal_timer, 300);
    const bool high_surge = handle_abnormal_voltage(voltage > 32.2, &high_surge_timer, 1);
    // The limits overlap on purpose of speed: 40 V also counts as a high surge, but trips here
    // after 0.1 s instead of 1 s.
    const bool very_high_surge = handle_abnormal_voltage(voltage > 37.8, &very_high_surge_timer, 0.1);
    // NaN fails both range tests: no power.
    const bool good = serviceable && voltage >= 15 && voltage <= 46.3 && !low_surge && !abnormal && !high_surge &&
                      !very_high_surge;

    // Switching on is immediate, switching off needs 0.2 s without good power, so a brief dip
    // doesn't force a reboot.
    if (powered) {
        if (good)
            power_loss_timer.stop();
        else if (power_loss_timer.sustained(true, 0.2))
            power_off();
    } else if (good) {
        power_on();
    }
}

void MK_VIII::PowerHandler::power_on()
{
    powered = true;
    mk->system_handler.state = SystemHandler::SYSTEM_BOOTING;
    // A draw of 0.5 gives a delay of 4 s.
    mk->system_handler.boot_delay = 3 + 2 * ksRandom();
    mk->system_handler.boot_timer.start();
}

void MK_VIII::PowerHandler::power_off()
{
    powered = false;
    // Left running, this timer would make the first bad frame after the next power-on count as a
    // full 0.2 s loss.
    power_loss_timer.stop();
    mk->system_handler.state = SystemHandler::SYSTEM_OFF;
    mk->system_handler.boot_timer.stop();
    // The voice player isn't updated while the system is off, so a voice in progress has to be cut
    // here.
    mk->voice_player.stop(AVVoicePlayer::STOP_NOW);
    mk->self_test_handler.end();
    mk->io_handler.power_off();
    mk->mode2_handler.close_takeoff_window();
    mk->mode6_handler.power_off();
}

// ---- system ------------------------------------------------------------------------------------

void MK_VIII::SystemHandler::update()
{
    if (state == SYSTEM_BOOTING) {
        if (boot_timer.elapsed() >= boot_delay) {
            // Taken at boot so that a replay change made while off or booting isn't mistaken for a
            // reposition afterwards.
            last_replay_state = mk->properties_handler.external_properties.replay_state->getIntValue();
            // Comes first because the configuration state it sets decides, through conf_ok(), what
            // runs from here on.
            mk->configuration_module.boot();
            mk->io_handler.boot();
            mk->fault_handler.clear_all();
            mk->alert_handler.boot();
            mk->io_handler.refresh_inputs();
            mk->mode2_handler.boot();
            mk->mode6_handler.boot();
            // Set before post_boot(), which therefore runs with system_on() true. The unit's
            // update() tests the state afterwards, so normal work begins in this same frame.
            state = SYSTEM_ON;
            mk->io_handler.post_boot();
        }
    } else if (state != SYSTEM_OFF && mk->conf_ok()) {
        const int replay_state = mk->properties_handler.external_properties.replay_state->getIntValue();
        // Any change counts, entering or leaving replay, and another one during the wait starts
        // the 3 s again.
        if (replay_state != last_replay_state) {
            mk->alert_handler.reposition();
            mk->io_handler.reset_terrain_clearance();
            last_replay_state = replay_state;
            state = SYSTEM_REPOSITION_WAIT;
            reposition_timer.start();
        }
        // On the frame of the change the elapsed time is 0, so the wait lasts at least until a
        // later frame.
        if (state == SYSTEM_REPOSITION_WAIT && reposition_timer.elapsed() >= 3) {
            // Inputs aren't refreshed during the wait, so they are read anew before the flight
            // phase is resynced from them.
            mk->io_handler.refresh_inputs();
            mk->state_handler.resync_after_reposition();
            state = SYSTEM_ON;
        }
    }
}

// ---- the unit ----------------------------------------------------------------------------------

namespace {

/// A unit name becomes a property path and a supply path: one plain name only.
bool acceptableName(const std::string& text)
{
    // "mk-viii" and "_unit.2" pass; "2nd", "a..b", "a/b" and an empty text fail. The cast is
    // needed because the character tests are undefined for negative char values.
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') ||
        text.find("..") != std::string::npos)
        return false;
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

// The handlers receive `this` while the unit is still being built, so their constructors can't
// rely on members declared later; properties_handler even precedes `name` and `num`.
MK_VIII::MK_VIII(KSPropertyNode* element)
    : properties_handler(this), power_handler(this), system_handler(this), configuration_module(this),
      fault_handler(this), io_handler(this), voice_player(this), self_test_handler(this), alert_handler(this),
      state_handler(this), mode1_handler(this), mode2_handler(this), mode3_handler(this), mode4_handler(this),
      mode5_handler(this), mode6_handler(this), tcf_handler(this)
{
    // A null element skips the loop and leaves the defaults, "mk-viii" and 0. If a child is
    // repeated, the last accepted value wins.
    for (int i = 0; element && i < element->nChildren(); ++i) {
        const KSPropertyNode* child = element->getChild(i);
        const std::string cname = child->getNameString();
        if (cname == "name") {
            const std::string text = child->getStringValue();
            if (acceptableName(text))
                name = text;
            else
                KS_LOG(KS_INSTRUMENTS, KS_WARN,
                       "mk-viii: the unit name \"" << text << "\" is not a plain name; the unit binds as \"mk-viii\"");
        } else if (cname == "number") {
            num = child->getIntValue();
        } else {
            // An unknown child is only reported and reading goes on. The name logged is the one
            // known so far, still the default if the name child comes later.
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "Error in mk-viii config logic");
            if (!name.empty())
                KS_LOG(KS_INSTRUMENTS, KS_WARN, "Section = " << name);
        }
    }
}

MK_VIII::~MK_VIII()
{
    properties_handler.external_properties = {};
}

void MK_VIII::init()
{
    // Must run before the first update(), since the power handler reads the supply node without a
    // null test.
    properties_handler.init();
    voice_player.init();
}

void MK_VIII::bind()
{
    node = avGetNode("/instrumentation/" + name, num, true);
    // The root is set before the handlers bind, as they tie their properties through
    // properties_handler.
    properties_handler.setRoot(node.get());
    configuration_module.bind(node.get());
    power_handler.bind(node.get());
    io_handler.bind(node.get());
    voice_player.bind(node.get(), "Sounds/mk-viii/");
}

// Tied properties point into this object's members, so they must be released before it is
// destroyed.
void MK_VIII::unbind() { properties_handler.Untie(); }

// The time step is unused: the timers read the global simulation time instead.
void MK_VIII::update(double)
{
    // Power goes first so that a loss stops the rest of this very frame.
    power_handler.update();
    system_handler.update();
    // Booting and the wait after a reposition return here too, which keeps the unit mute during
    // both.
    if (system_handler.state != SystemHandler::SYSTEM_ON)
        return;

    io_handler.refresh_inputs();
    io_handler.refresh_input_faults();
    voice_player.update();
    if (conf_ok()) {
        state_handler.update_ground();
        state_handler.update_takeoff();
    }
    // When the self-test takes the frame, the modes, the alert handler and write_outputs() are all
    // skipped.
    if (self_test_handler.update())
        return;

    io_handler.release_latched_outputs();
    io_handler.flash_lamps();
    if (conf_ok())
        mode1_handler.update();
    // Modes 2, 3, 5 and 6 and the clearance floor are called even with a failed configuration,
    // unlike modes 1 and 4.
    mode2_handler.update();
    mode3_handler.update();
    if (conf_ok())
        mode4_handler.update();
    mode5_handler.update();
    mode6_handler.update();
    tcf_handler.update();
    // Runs after all the modes so that it sees the frame's complete set of alerts; the output
    // words come last and can reflect its result.
    alert_handler.update();
    io_handler.write_outputs();
}

namespace {

// Not used by name anywhere here: constructing it during static initialisation ties the kind name
// to this class.
const AVInstrumentKindRegistrant<MK_VIII> registrant("mk-viii");

} // namespace

// Named by the library's link options, so that the kind above is linked in.
extern "C" void av_link_mk_viii() {}
