// Mode 1 (excessive descent rate: sink rate, then pull up) and mode 2 (excessive terrain
// closure rate: a "terrain, terrain" preface, then pull up, and the altitude-gain phase after
// a 2A warning). Both only raise and clear alert bits; the alert handler speaks them.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The two pull up lines of an envelope meet at the altitude where the code changes from one to the
// other. The light pair meets near 346 ft at a rate of about -1765, the heavy pair near 284 ft at
// about -1710.
double pullUp1Light(double vs) { return -1625.47 - 1.1167 * vs; }
double pullUp2Light(double vs) { return -0.1958 * vs; }
double pullUp1Heavy(double vs) { return -1620 - 1.1133 * vs; }
double pullUp2Heavy(double vs) { return -400 - 0.4 * vs; }

const MK_VIII::Mode1Handler::EnvelopesConfiguration kMode1Light{true, 50, pullUp1Light, 346, pullUp2Light, 1958};
const MK_VIII::Mode1Handler::EnvelopesConfiguration kMode1Heavy{false, 10, pullUp1Heavy, 284, pullUp2Heavy, 2450};
const MK_VIII::Mode2Handler::Configuration kMode2Light{220, 310};
const MK_VIII::Mode2Handler::Configuration kMode2Heavy{190, 280};

bool lightType(int type) { return type >= 0 && type <= 4; }
bool heavyType(int type) { return type == 254 || type == 255; }

} // namespace

// ---- mode 1 ----------------------------------------------------------------------------------

const MK_VIII::Mode1Handler::EnvelopesConfiguration* MK_VIII::Mode1Handler::configuration_for(int type)
{
    return lightType(type) ? &kMode1Light : heavyType(type) ? &kMode1Heavy : nullptr;
}

// Tests conf first, so the bias methods and both envelope checks may use it without a test of
// their own. An unusable envelope reads as "no alert", which makes the update methods stop their
// timers and clear their bits.
bool MK_VIII::Mode1Handler::envelopes_usable() const
{
    const IOHandler& io = mk->io_handler;
    return conf && !io.gpws_inhibit() && !mk->state_handler.ground && io.data.radio_altitude.valid() &&
           io.data.barometric_altitude_rate.valid();
}

// The bias is added to a rate that is negative in descent, so a positive bias makes the descent
// look slower and the alert come later. Steep approach is tested first and wins when flap override
// is on too.
double MK_VIII::Mode1Handler::get_pull_up_bias() const
{
    const IOHandler& io = mk->io_handler;
    if (io.steep_approach())
        return 200;
    if (conf->flap_override_bias && io.flap_override())
        return 300;
    return 0;
}

// The altitude picks the line, then the biased rate gives the altitude below which the alert is
// due. For the light envelope at -3000 with no bias, the second line gives 0.1958 * 3000 = 587 ft,
// so 500 ft is inside and 600 ft is outside.
bool MK_VIII::Mode1Handler::is_pull_up() const
{
    if (!envelopes_usable())
        return false;
    const IOHandler::Data& d = mk->io_handler.data;
    const double ra = d.radio_altitude.value;
    const double rate = d.barometric_altitude_rate.value + get_pull_up_bias();
    if (ra <= conf->min_agl)
        return false;
    if (ra < conf->pull_up_max_agl1)
        return ra < conf->pull_up_min_agl1(rate);
    if (ra < conf->pull_up_max_agl2)
        return ra < conf->pull_up_min_agl2(rate);
    return false;
}

double MK_VIII::Mode1Handler::get_sink_rate_bias() const
{
    const IOHandler& io = mk->io_handler;
    if (io.steep_approach())
        return 500;
    if (conf->flap_override_bias && io.flap_override())
        return 300;
    const Value& gs = io.data.glideslope_deviation_dots;
    if (!gs.valid())
        return 0;
    // A negative deviation eases the limit by 150 per dot, up to 300 at two dots: -1 gives 150.
    // Zero or a positive deviation gives no bias.
    double bias = gs.value <= -2 ? 300 : gs.value < 0 ? -150 * gs.value : 0;
    // Below 100 ft the glideslope bias fades out with altitude, so 300 becomes 150 at 50 ft. The
    // fixed biases returned above are not scaled.
    if (io.data.radio_altitude.value < 100)
        bias *= io.data.radio_altitude.value * 0.01;
    return bias;
}

bool MK_VIII::Mode1Handler::is_sink_rate() const
{
    if (!envelopes_usable())
        return false;
    const IOHandler::Data& d = mk->io_handler.data;
    const double ra = d.radio_altitude.value;
    // At a rate of -2000 with no bias the limit is -572 + 1207 = 635 ft. A bias of 300 brings it
    // down to about 454 ft.
    return ra > conf->min_agl && ra < 2450 &&
           ra < -572 - 0.6035 * (d.barometric_altitude_rate.value + get_sink_rate_bias());
}

// The result is in minutes if the rate is in feet per minute; only ratios of it are used. It is
// called while is_sink_rate holds, which needs a rate well below zero, so the division is not by
// zero.
double MK_VIII::Mode1Handler::get_sink_rate_tti() const
{
    const IOHandler::Data& d = mk->io_handler.data;
    return d.radio_altitude.value / std::fabs(d.barometric_altitude_rate.value);
}

// The condition has to hold without a break for 0.2 seconds, as one update outside the envelope
// stops the timer. Once the bit is set, it stays until the envelope is left.
void MK_VIII::Mode1Handler::update_pull_up()
{
    AlertHandler& alerts = mk->alert_handler;
    if (!is_pull_up()) {
        pull_up_timer.stop();
        alerts.unset_alerts(ALERT_M1_PULL_UP);
        return;
    }
    if (alerts.has_alerts(ALERT_M1_PULL_UP))
        return;
    // Right after the sink rate's first words the pull up follows without its delay.
    if (mk->voice_player.voice == mk->voice_player.voices.sink_rate_pause_sink_rate) {
        alerts.set_alerts(ALERT_M1_PULL_UP);
        return;
    }
    if (!pull_up_timer.running)
        pull_up_timer.start();
    if (pull_up_timer.elapsed() >= 0.2)
        alerts.set_alerts(ALERT_M1_PULL_UP);
}

// The first alert needs 0.8 seconds inside the envelope. From then on the stored time to impact
// decides when to repeat, and leaving the envelope starts the whole sequence over.
void MK_VIII::Mode1Handler::update_sink_rate()
{
    AlertHandler& alerts = mk->alert_handler;
    if (!is_sink_rate()) {
        sink_rate_timer.stop();
        alerts.unset_alerts(ALERT_M1_SINK_RATE);
        return;
    }
    if (!alerts.has_alerts(ALERT_M1_SINK_RATE)) {
        if (!sink_rate_timer.running)
            sink_rate_timer.start();
        if (sink_rate_timer.elapsed() >= 0.8) {
            alerts.set_alerts(ALERT_M1_SINK_RATE);
            sink_rate_tti = get_sink_rate_tti();
        }
        return;
    }
    // Said again each time the time to impact has shrunk by a fifth.
    const double tti = get_sink_rate_tti();
    // The stored value moves down with each repeat, so the steps are relative to the last one.
    // From 1000 ft at -2500 the time is 0.4, and the next repeats come at or below 0.32 and then,
    // from 0.32, at 0.256.
    if (tti <= 0.8 * sink_rate_tti) {
        sink_rate_tti = tti;
        alerts.set_alerts(ALERT_M1_SINK_RATE, ALERT_FLAG_REPEAT);
    }
}

void MK_VIII::Mode1Handler::update()
{
    update_pull_up();
    update_sink_rate();
}

// ---- mode 2 closure rate -------------------------------------------------------------------------

const MK_VIII::Mode2Handler::Configuration* MK_VIII::Mode2Handler::configuration_for(int type)
{
    return lightType(type) ? &kMode2Light : heavyType(type) ? &kMode2Heavy : nullptr;
}

// Clearing started makes the next update() only note the time, so a stale last_update cannot enter
// a rate. The filters are emptied along with the output so that no earlier closure rate carries
// over.
void MK_VIII::Mode2Handler::ClosureRateFilter::init()
{
    const IOHandler& io = mk->io_handler;
    started = false;
    last_ra = io.data.radio_altitude;
    last_ba = io.arinc_inputs[IOHandler::AI_UNCORRECTED_BAROMETRIC_ALTITUDE];
    ra_filter.reset();
    ba_filter.reset();
    output.unset();
}

// The more signs of a landing there are, among glideslope, gear and flaps, the lower the permitted
// range. With none of them the rate passes unlimited. With gear and flaps alone, 4500 is cut to
// 4000 and -200 is raised to 0.
void MK_VIII::Mode2Handler::ClosureRateFilter::limit_radio_altitude_rate(double& r) const
{
    const IOHandler& io = mk->io_handler;
    const Value& gs = io.data.glideslope_deviation_dots;
    const bool on_glideslope = gs.valid() && std::fabs(gs.value) <= 2;
    const bool gear = io.discrete_inputs[IOHandler::DI_LANDING_GEAR];
    const bool flaps = io.flaps_down();
    double lo = 1000, hi = 5000;
    if (on_glideslope && gear && flaps) {
        lo = -1000;
        hi = 3000;
    } else if ((on_glideslope && gear) || (on_glideslope && flaps) || (gear && flaps)) {
        lo = 0;
        hi = 4000;
    } else if (!on_glideslope && !gear && !flaps) {
        return;
    }
    r = std::clamp(r, lo, hi);
}

// Samples are taken at least a second apart, and calls in between leave output as it was. A rate
// needs two valid samples in a row, for both altitudes.
void MK_VIII::Mode2Handler::ClosureRateFilter::update()
{
    const double t = now();
    if (!started) {
        started = true;
        last_update = t;
        return;
    }
    const double dt = t - last_update;
    if (dt < 1)
        return;
    const IOHandler& io = mk->io_handler;
    const Value& ra = io.data.radio_altitude;
    const Value& ba = io.arinc_inputs[IOHandler::AI_UNCORRECTED_BAROMETRIC_ALTITUDE];
    if (!ra.valid() || !ba.valid()) {
        ra_filter.reset();
        ba_filter.reset();
        output.unset();
    } else if (!last_ra.valid() || !last_ba.valid()) {
        output.unset();
    } else {
        // The factor -60 turns a fall in feet per second into a positive closure rate per minute.
        // A drop from 2000 to 1950 ft in one second gives 3000.
        double r = (ra.value - last_ra.value) / dt * -60;
        // The limit comes before the filter, so a jump in radio altitude is cut down before it can
        // enter the filter's state.
        limit_radio_altitude_rate(r);
        const double b = (ba.value - last_ba.value) / dt * -60;
        output.set(ra_filter.filter(r) + ba_filter.filter(b));
    }
    // The sample is stored even when invalid. That is how the next pass knows it has nothing to
    // subtract from and leaves the output unset.
    last_update = t;
    last_ra = ra;
    last_ba = ba;
}

// ---- mode 2 envelopes ------------------------------------------------------------------------------

void MK_VIII::Mode2Handler::start_takeoff_window()
{
    takeoff = true;
    takeoff_start = now();
}

// Chooses between the two envelopes: is_a() needs this to be false and is_b() needs it to be true,
// so they cannot both hold under the same inputs.
bool MK_VIII::Mode2Handler::b_conditions() const
{
    const IOHandler& io = mk->io_handler;
    const Value& gs = io.data.glideslope_deviation_dots;
    return io.flap_override() || io.flaps_down_without_override() || (gs.valid() && std::fabs(gs.value) < 2) ||
           takeoff;
}

bool MK_VIII::Mode2Handler::is_a() const
{
    const IOHandler& io = mk->io_handler;
    const Value& ra = io.data.radio_altitude;
    const Value& airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED];
    const Value& closure = closure_rate_filter.output;
    if (!conf || io.gpws_inhibit() || mk->state_handler.ground || !ra.valid() || !airspeed.valid() ||
        !closure.valid() || b_conditions())
        return false;
    // The two closure lines meet near 1220 ft, at a closure rate of about 3545. Below that
    // altitude a closure rate of 3000 warns under 789.5 ft.
    if (ra.value < 1220)
        return ra.value < 0.7895 * closure.value - 1579;
    // The ceiling rises with airspeed, by 8.9 ft per unit between the two configured speeds. For
    // the light types 265 gives 1650 + 45 * 8.9 = 2050.5 ft, and the 90 units between the speeds
    // bring it to about 2450.
    double upper;
    if (airspeed.value <= conf->airspeed1)
        upper = 1650;
    else if (airspeed.value >= conf->airspeed2)
        upper = 2450;
    else
        upper = 1650 + (airspeed.value - conf->airspeed1) * 8.9;
    return ra.value < upper && ra.value < 0.1968 * closure.value + 522;
}

bool MK_VIII::Mode2Handler::is_b() const
{
    const IOHandler& io = mk->io_handler;
    const Value& ra = io.data.radio_altitude;
    const Value& rate = io.data.barometric_altitude_rate;
    const Value& closure = closure_rate_filter.output;
    if (io.gpws_inhibit() || mk->state_handler.ground || !ra.valid() || !rate.valid() || !closure.valid() ||
        !b_conditions() || ra.value >= 789)
        return false;
    // The floor keeps the warning away from the lowest altitudes. With flaps down it rises with
    // the descent rate, from 200 ft at -400 to 600 ft at -1000, with about 400 ft at -700.
    double lower = 30;
    if (io.flaps_down()) {
        if (rate.value > -400)
            lower = 200;
        else if (rate.value < -1000)
            lower = 600;
        else
            lower = -66.777 - 0.667 * rate.value;
    }
    return ra.value > lower && ra.value < 0.7895 * closure.value - 1579;
}

/// The preface is said first; once the player has fallen silent, the pull up follows a
/// second later.
void MK_VIII::Mode2Handler::check_pull_up(unsigned int preface_alert, unsigned int alert)
{
    AlertHandler& alerts = mk->alert_handler;
    if (pull_up_timer_started) {
        if (now() - pull_up_start >= 1) {
            alerts.unset_alerts(preface_alert);
            alerts.set_alerts(alert);
        }
    } else if (!mk->voice_player.voice) {
        pull_up_timer_started = true;
        pull_up_start = now();
    }
}

// Inside the envelope the preface gives way to the pull up, which then stays. Outside it, the
// warning either ends or turns into the altitude-gain phase. A new entry drops that phase before
// raising the preface again.
void MK_VIII::Mode2Handler::update_a()
{
    AlertHandler& alerts = mk->alert_handler;
    const IOHandler& io = mk->io_handler;
    if (is_a()) {
        if (alerts.has_alerts(ALERT_M2A_PREFACE)) {
            check_pull_up(ALERT_M2A_PREFACE, ALERT_M2A_PULL_UP);
        } else if (!alerts.has_alerts(ALERT_M2A_PULL_UP)) {
            alerts.unset_alerts(ALERT_M2A_ALTITUDE_GAIN | ALERT_M2A_ALTITUDE_GAIN_TERRAIN);
            alerts.set_alerts(ALERT_M2A_PREFACE);
            a_start_time = now();
            pull_up_timer_started = false;
        }
        return;
    }
    const Value& ra = io.data.radio_altitude;
    const Value& ba = io.arinc_inputs[IOHandler::AI_UNCORRECTED_BAROMETRIC_ALTITUDE];
    const bool inhibited = io.gpws_inhibit() || mk->state_handler.ground;
    if (alerts.has_alerts(ALERT_M2A_ALTITUDE_GAIN)) {
        // The phase ends after 45 seconds, after a climb of 300 ft from the altitude stored at its
        // start, with flaps down, when inhibited or on the ground, or when either altitude is
        // lost.
        if (inhibited || now() - a_altitude_gain_start >= 45 || !ra.valid() || !ba.valid() ||
            ba.value - a_altitude_gain_alt >= 300 || io.flaps_down())
            alerts.unset_alerts(ALERT_M2A_ALTITUDE_GAIN | ALERT_M2A_ALTITUDE_GAIN_TERRAIN);
        else if (closure_rate_filter.output.value < 0)
            alerts.unset_alerts(ALERT_M2A_ALTITUDE_GAIN_TERRAIN);
    } else if (alerts.has_alerts(ALERT_M2A_PREFACE | ALERT_M2A_PULL_UP)) {
        alerts.unset_alerts(ALERT_M2A_PREFACE | ALERT_M2A_PULL_UP);
        // The phase follows only if more than 3 seconds have passed since the preface was raised.
        // A shorter warning just clears its bits.
        if (!inhibited && now() - a_start_time > 3 && !io.flaps_down() && ra.valid() && ba.valid()) {
            a_altitude_gain_start = now();
            a_altitude_gain_alt = ba.value;
            unsigned int bits = ALERT_M2A_ALTITUDE_GAIN;
            if (closure_rate_filter.output.value > 0)
                bits |= ALERT_M2A_ALTITUDE_GAIN_TERRAIN;
            alerts.set_alerts(bits);
        }
    }
}

// With gear and flaps down the landing alert takes the place of the preface and pull up. Lowering
// them during a warning therefore clears both bits in the same update, and raising one again
// starts from the preface.
void MK_VIII::Mode2Handler::update_b()
{
    AlertHandler& alerts = mk->alert_handler;
    const IOHandler& io = mk->io_handler;
    const bool b = is_b();
    const bool landing = io.discrete_inputs[IOHandler::DI_LANDING_GEAR] && io.flaps_down();
    if (b && !landing) {
        if (alerts.has_alerts(ALERT_M2B_PREFACE)) {
            check_pull_up(ALERT_M2B_PREFACE, ALERT_M2B_PULL_UP);
        } else if (!alerts.has_alerts(ALERT_M2B_PULL_UP)) {
            alerts.set_alerts(ALERT_M2B_PREFACE);
            pull_up_timer_started = false;
        }
    } else {
        alerts.unset_alerts(ALERT_M2B_PREFACE | ALERT_M2B_PULL_UP);
    }
    if (b && landing)
        alerts.set_alerts(ALERT_M2B_LANDING);
    else
        alerts.unset_alerts(ALERT_M2B_LANDING);
}

void MK_VIII::Mode2Handler::update()
{
    if (!mk->conf_ok())
        return;
    // The closure rate and the takeoff window are brought up to date first because both envelope
    // checks read them. The window lasts 60 seconds from start_takeoff_window().
    closure_rate_filter.update();
    if (takeoff && now() - takeoff_start >= 60)
        takeoff = false;
    update_a();
    update_b();
}
