// Mode 3: altitude loss after takeoff or a go-around. Each descent takes the barometric
// altitude at its start as the reference; in the takeoff phase a loss beyond the envelope's
// allowance raises "don't sink", repeated each time the loss grows by another fifth of the
// radio altitude.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include <algorithm>

namespace {

using Conf = MK_VIII::Mode3Handler::Configuration;

int maxAglLight(bool flapOverride) { return flapOverride ? 815 : 925; }
// Allowed loss in feet at a radio altitude. At 500 ft it is 0.092 x 500 + 5.4 = 51.4 ft, or 101 ft
// with the flap override; above 700 ft both gain 5 ft.
double maxLossLight(bool flapOverride, double agl)
{
    const double step = agl > 700 ? 5 : 0;
    return flapOverride ? 0.184 * agl + 9 + step : 0.092 * agl + 5.4 + step;
}
int maxAglHeavy(bool) { return 1500; }
double maxLossHeavy(bool, double agl) { return 0.092 * agl + 5.4; }

const Conf kLight{50, maxAglLight, maxLossLight};
const Conf kHeavy{30, maxAglHeavy, maxLossHeavy};

} // namespace

// Types outside both groups get null, on which update() returns before is() or get_bias() can
// dereference conf.
const MK_VIII::Mode3Handler::Configuration* MK_VIII::Mode3Handler::configuration_for(int type)
{
    if (type >= 0 && type <= 4)
        return &kLight;
    if (type == 254 || type == 255)
        return &kHeavy;
    return nullptr;
}

double MK_VIII::Mode3Handler::get_bias(double initial_bias, double loss) const
{
    const IOHandler& io = mk->io_handler;
    const double agl = io.data.radio_altitude.value;
    if (!(agl > 30))
        return initial_bias;
    const double allowed = conf->max_alt_loss(io.flap_override(), agl);
    double b = std::max(0.0, initial_bias);
    while (loss > allowed + agl * b && b < 1)
        b += 0.2;
    return b;
}

bool MK_VIII::Mode3Handler::is(double* loss)
{
    const IOHandler& io = mk->io_handler;
    const Value& baro = io.arinc_inputs[IOHandler::AI_UNCORRECTED_BAROMETRIC_ALTITUDE];
    const Value& rate = io.data.barometric_altitude_rate;
    const Value& ra = io.data.radio_altitude;
    // The pass that detects a descent only records the reference; the loss is measured from the
    // next pass on.
    if (!armed) {
        if (rate.valid() && baro.valid() && rate.value < 0) {
            armed = true;
            reference = baro.value;
        }
        return false;
    }

    const int max_agl = conf->max_agl(io.flap_override());
    // A level-off does not drop the reference, so the losses of a descent made in steps add up
    // until the aircraft climbs above it.
    if (baro.ncd || baro.value > reference || ra.ncd || ra.value > max_agl) {
        armed = alerted = false;
        return false;
    }
    if (io.gpws_inhibit() || mk->state_handler.ground || (io.discrete_inputs[IOHandler::DI_LANDING_GEAR] && io.flaps_down()) ||
        rate.ncd || !(rate.value < 0))
        return false;

    *loss = reference - baro.value;
    // Once alerted, the envelope is no longer tested, so the alert does not flicker when the
    // allowance changes with height during the same descent.
    if (!alerted &&
        !(ra.value > conf->min_agl && ra.value < max_agl && *loss > conf->max_alt_loss(io.flap_override(), ra.value)))
        return false;
    return true;
}

void MK_VIII::Mode3Handler::update()
{
    if (!mk->conf_ok() || !conf)
        return;
    AlertHandler& alerts = mk->alert_handler;
    double loss = 0;
    if (!mk->state_handler.takeoff || mk->state_handler.ground || !is(&loss)) {
        alerts.unset_alerts(ALERT_M3_DONT_SINK);
    } else if (alerts.has_alerts(ALERT_M3_DONT_SINK)) {
        const double b = get_bias(bias, loss);
        if (b > bias) {
            bias = b;
            alerts.set_alerts(ALERT_M3_DONT_SINK, ALERT_FLAG_REPEAT);
        }
    } else {
        alerted = true;
        bias = get_bias(0.2, loss);
        alerts.set_alerts(ALERT_M3_DONT_SINK);
    }
}
