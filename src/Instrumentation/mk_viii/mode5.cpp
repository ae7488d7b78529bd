// Mode 5: descent below the glideslope. With the gear down on an approach, a soft alert
// ("glideslope", quietly) once the aircraft is 1.3 dots below the beam for 0.8 s, repeated as
// the deviation grows by another 1.3 x 0.2 dots, and a hard alert (spoken twice, looped) more
// than 2 dots below it under 300 ft.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include <algorithm>
#include <cmath>

// Below 150 ft the deviation must be larger the lower the aircraft is: at 2.5 dots the floor is
// 293 - 178.6 = 114.4 ft, so 120 ft alerts and 100 ft does not.
bool MK_VIII::Mode5Handler::is_hard() const
{
    const IOHandler::Data& d = mk->io_handler.data;
    const double h = d.radio_altitude.value;
    const double dots = d.glideslope_deviation_dots.value;
    return h > 30 && h < 300 && dots > 2 && (h >= 150 || h > 293 - 71.43 * dots);
}

bool MK_VIII::Mode5Handler::is_soft(double bias) const
{
    const IOHandler::Data& d = mk->io_handler.data;
    const double h = d.radio_altitude.value;
    const double dots = d.glideslope_deviation_dots.value;
    const double x = 1.3 * bias;
    if (!(h > 30 && dots > x + 1.3))
        return false;
    if (h < 150)
        return h > 243 - (dots - x) * 71.43;
    const Value& rate = d.barometric_altitude_rate;
    // The ceiling is 500 ft when level or climbing and rises with the sink rate to 1000 ft, so a
    // rate of -300 gives 800 ft. Without a rate the higher ceiling applies.
    const double upper = rate.ncd ? 1000 : rate.value >= 0 ? 500 : rate.value < -500 ? 1000 : 500 - rate.value;
    return h < upper;
}

// Finds the first step at which the present deviation no longer counts. Level at 400 ft and 2
// dots, 0.2 (1.56) and 0.4 (1.82) still count and 0.6 (2.08) does not, so the next repeat needs
// more than 2.08 dots.
double MK_VIII::Mode5Handler::get_soft_bias(double initial_bias) const
{
    double b = std::max(0.0, initial_bias);
    while (is_soft(b) && b < 1)
        b += 0.2;
    return b;
}

void MK_VIII::Mode5Handler::update_hard(bool is)
{
    AlertHandler& alerts = mk->alert_handler;
    if (!is) {
        hard_timer.stop();
        alerts.unset_alerts(ALERT_M5_HARD);
        return;
    }
    if (alerts.has_alerts(ALERT_M5_HARD))
        return;
    if (!hard_timer.running)
        hard_timer.start();
    if (hard_timer.elapsed() >= 0.8)
        alerts.set_alerts(ALERT_M5_HARD);
}

void MK_VIII::Mode5Handler::update_soft(bool is)
{
    AlertHandler& alerts = mk->alert_handler;
    if (!is) {
        soft_timer.stop();
        alerts.unset_alerts(ALERT_M5_SOFT);
        return;
    }
    if (alerts.has_alerts(ALERT_M5_SOFT)) {
        const double b = get_soft_bias(soft_bias);
        if (b > soft_bias) {
            soft_bias = b;
            alerts.set_alerts(ALERT_M5_SOFT, ALERT_FLAG_REPEAT);
        }
        return;
    }
    if (!soft_timer.running)
        soft_timer.start();
    if (soft_timer.elapsed() >= 0.8) {
        soft_bias = get_soft_bias(0.2);
        alerts.set_alerts(ALERT_M5_SOFT);
    }
}

void MK_VIII::Mode5Handler::update()
{
    if (!mk->conf_ok())
        return;
    const IOHandler& io = mk->io_handler;
    const IOHandler::Data& d = io.data;
    const bool localizer_off = io.conf.localizer_enabled && d.localizer_deviation_dots.valid() &&
                               d.radio_altitude.value >= 500 && std::fabs(d.localizer_deviation_dots.value) >= 2;
    if (io.gpws_inhibit() || mk->state_handler.ground || io.discrete_inputs[IOHandler::DI_GLIDESLOPE_INHIBIT] ||
        d.radio_altitude.ncd || d.glideslope_deviation_dots.ncd || localizer_off ||
        (mk->state_handler.takeoff && !io.flaps_down()) || !io.discrete_inputs[IOHandler::DI_LANDING_GEAR] ||
        io.discrete_outputs[IOHandler::DO_GLIDESLOPE_CANCEL]) {
        // Passing false, rather than just returning, stops both timers and clears both alerts.
        update_hard(false);
        update_soft(false);
        return;
    }
    update_hard(is_hard());
    // Bias 0 keeps the soft alert set as long as the basic envelope holds; soft_bias only decides
    // the repeats.
    update_soft(is_soft(0));
}
