// Mode 4: unsafe terrain clearance. 4A and 4B work outside the takeoff phase on an envelope
// of radio altitude against airspeed chosen by the gear and flaps (too low gear, too low
// flaps, too low terrain); 4C works during takeoff against the filtered terrain clearance.
// Each alert repeats as the aircraft sinks another fifth of its limit below it.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include <algorithm>

const MK_VIII::Mode4Handler::EnvelopeRecord* MK_VIII::Mode4Handler::get_ab_envelope() const
{
    const IOHandler& io = mk->io_handler;
    if (io.discrete_inputs[IOHandler::DI_LANDING_GEAR] || io.flap_override() || io.flaps_down_without_override())
        return conf->envelope_down;
    return conf->envelope_up;
}

double MK_VIII::Mode4Handler::get_bias(double initial_bias, double min_agl) const
{
    const double agl = mk->io_handler.data.radio_altitude.value;
    if (!(agl > 30))
        return initial_bias;
    double b = std::max(0.0, initial_bias);
    while (agl < min_agl - b * min_agl && b < 1)
        b += 0.2;
    return b;
}

void MK_VIII::Mode4Handler::handle_alert(unsigned int alert, double min_agl, double* bias)
{
    AlertHandler& alerts = mk->alert_handler;
    if (alerts.has_alerts(alert)) {
        const double b = get_bias(*bias, min_agl);
        if (b > *bias) {
            *bias = b;
            alerts.set_alerts(alert, ALERT_FLAG_REPEAT);
        }
    } else {
        *bias = get_bias(0.2, min_agl);
        alerts.set_alerts(alert);
    }
}

bool MK_VIII::Mode4Handler::ab_usable() const
{
    const IOHandler& io = mk->io_handler;
    const Value& ra = io.data.radio_altitude;
    return !io.gpws_inhibit() && !mk->state_handler.ground && !mk->state_handler.takeoff && ra.valid() &&
           io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED].valid() && ra.value > 30;
}

void MK_VIII::Mode4Handler::update_a()
{
    const IOHandler& io = mk->io_handler;
    const EnvelopeRecord* env = get_ab_envelope();
    const double airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED].value;
    const double agl = io.data.radio_altitude.value;
    if (ab_usable() && airspeed < env->airspeed1) {
        const bool gear = io.discrete_inputs[IOHandler::DI_LANDING_GEAR];
        if (gear && !io.flaps_down() && agl < env->min_agl1) {
            handle_alert(ALERT_M4_TOO_LOW_FLAPS, env->min_agl1, &ab_bias);
            return;
        }
        if (!gear && agl < env->min_agl1) {
            handle_alert(ALERT_M4_TOO_LOW_GEAR, env->min_agl1, &ab_bias);
            return;
        }
    }
    mk->alert_handler.unset_alerts(ALERT_M4_TOO_LOW_FLAPS | ALERT_M4_TOO_LOW_GEAR);
    ab_bias = 0;
}

void MK_VIII::Mode4Handler::update_b()
{
    const IOHandler& io = mk->io_handler;
    const EnvelopeRecord* env = get_ab_envelope();
    const double airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED].value;
    if (ab_usable() && airspeed >= env->airspeed1) {
        const double min_agl = airspeed >= env->airspeed2 ? env->min_agl3 : env->min_agl2(airspeed);
        if (io.data.radio_altitude.value < min_agl) {
            handle_alert(ALERT_M4AB_TOO_LOW_TERRAIN, min_agl, &ab_expanded_bias);
            return;
        }
    }
    mk->alert_handler.unset_alerts(ALERT_M4AB_TOO_LOW_TERRAIN);
    ab_expanded_bias = 0;
}

void MK_VIII::Mode4Handler::update_c()
{
    const IOHandler& io = mk->io_handler;
    const Value& ra = io.data.radio_altitude;
    const Value& clearance = io.data.terrain_clearance;
    const Value& airspeed = io.arinc_inputs[IOHandler::AI_COMPUTED_AIRSPEED];
    // Without a computed airspeed there is no envelope to test: nothing is raised, and the
    // input fault reports the airspeed.
    if (!io.gpws_inhibit() && !mk->state_handler.ground && mk->state_handler.takeoff && ra.valid() &&
        clearance.valid() && airspeed.valid() && ra.value > 30 &&
        !(io.discrete_inputs[IOHandler::DI_LANDING_GEAR] && io.flaps_down())) {
        const double min_agl = get_upper_agl(conf->envelope_up, airspeed.value);
        if (ra.value < min_agl && ra.value < clearance.value) {
            handle_alert(ALERT_M4C_TOO_LOW_TERRAIN, clearance.value, &c_bias);
            return;
        }
    }
    mk->alert_handler.unset_alerts(ALERT_M4C_TOO_LOW_TERRAIN);
    c_bias = 0;
}

void MK_VIII::Mode4Handler::update()
{
    if (!mk->conf_ok() || !conf)
        return;
    update_a();
    update_b();
    update_c();
}
