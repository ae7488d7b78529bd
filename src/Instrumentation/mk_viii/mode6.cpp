// Mode 6: the advisory callouts of an approach and the bank-angle alerts. Altitude callouts
// are said once each while descending through their height (none near the decision height,
// none passed too fast to be of use), "minimums" at the decision height and "one hundred
// above" 100 ft before it, "retard" below 25 ft while the throttle is open, and a callout
// 500 ft above the nearest airport. Everything is available again after a climb above
// 1000 ft. The bank-angle alerts grade the roll against an envelope by height in three
// levels.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

constexpr double kFtPerM = 3.2808398950131235;
constexpr int kCallouts = MK_VIII::VoicePlayer::N_ALTITUDE_CALLOUTS;

// The roll limit grows with height, from 15 degrees at 10 ft to 50 degrees at 210 ft, where it
// meets the fixed limit bankAngleLight() uses without the autopilot.
bool lowerLine(double h, double roll) { return h > 10 && h < 5.7142857 * roll - 75.714286; }

bool bankAngleLight(const MK_VIII::Value& ra, double roll, bool autopilot)
{
    // Above this height, or with no radio altitude, the limit no longer depends on height.
    const double top = autopilot ? 156 : 210;
    if (ra.ncd || ra.value > top)
        return roll > (autopilot ? 33 : 50);
    return lowerLine(ra.value, roll);
}

// The limit is 10 degrees between 5 and 30 ft, then widens by one degree for each 4 ft, reaching
// 40 degrees at 150 ft. At 5 ft or less nothing alerts.
bool lowerHeavy(double h, double roll)
{
    if (h > 30)
        return h < 4 * roll - 10;
    if (h > 5)
        return roll > 10;
    return false;
}

// The segments join without a jump: the low line gives 33 degrees at 122 ft for the autopilot
// limit and 40 degrees at 150 ft, where the upper line starts, and that line reaches 55 degrees at
// 2450 ft.
bool bankAngleHeavy(const MK_VIII::Value& ra, double roll, bool autopilot)
{
    if (autopilot) {
        if (ra.ncd || ra.value > 122)
            return roll > 33;
        return lowerHeavy(ra.value, roll);
    }
    if (ra.ncd || ra.value > 2450)
        return roll > 55;
    if (ra.value > 150)
        return ra.value < 153.33333 * roll - 5983.3333;
    return lowerHeavy(ra.value, roll);
}

} // namespace

// Null for other types is a valid result: get_bank_angle_alerts() then reports no level.
MK_VIII::Mode6Handler::BankAngleEnvelope MK_VIII::Mode6Handler::bank_angle_envelope_for(int type)
{
    if (type >= 0 && type <= 4)
        return bankAngleLight;
    if (type == 254 || type == 255)
        return bankAngleHeavy;
    return nullptr;
}

// Lets the airport search call back into test_airport(). It borrows the handler and must not
// outlive it; search_airport() keeps it on the stack for one search.
class MK_VIII::Mode6Handler::AirportFilter : public AVAirport::AirportFilter
{
public:
    explicit AirportFilter(const Mode6Handler* handler) : m6(handler) {}
    bool passAirport(AVAirport* airport) const override { return m6->test_airport(airport); }

private:
    const Mode6Handler* m6;
};

// ---- queries -----------------------------------------------------------------------------------

bool MK_VIII::Mode6Handler::voice_playing(AVVoicePlayer::Voice* voice) const
{
    const VoicePlayer& p = mk->voice_player;
    // A voice waiting to be spoken counts as playing. The null test keeps an unconfigured voice
    // from matching a null slot in the player.
    return voice && (p.voice == voice || p.next_voice == voice);
}

bool MK_VIII::Mode6Handler::altitude_callout_playing() const
{
    for (AVVoicePlayer::Voice* v : mk->voice_player.voices.altitude_callouts)
        if (voice_playing(v))
            return true;
    return false;
}

// Used to silence the smart 500 ft callout. A usable glideslope is required first; then an enabled
// and valid localizer alone decides, and otherwise the glideslope deviation does, each within 2
// dots.
bool MK_VIII::Mode6Handler::is_on_approach_beam() const
{
    const IOHandler& io = mk->io_handler;
    const IOHandler::Data& d = io.data;
    if (d.glideslope_deviation_dots.ncd || io.discrete_inputs[IOHandler::DI_GLIDESLOPE_INHIBIT] ||
        io.discrete_outputs[IOHandler::DO_GLIDESLOPE_CANCEL])
        return false;
    if (io.conf.localizer_enabled && d.localizer_deviation_dots.valid())
        return std::fabs(d.localizer_deviation_dots.value) <= 2;
    return std::fabs(d.glideslope_deviation_dots.value) <= 2;
}

bool MK_VIII::Mode6Handler::test_runway(const AVRunway* runway) const
{
    if (runway->lengthFt() < mk->tcf_handler.runway_min_length)
        return false;
    const IOHandler::Data& d = mk->io_handler.data;
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(KSGeod::fromDeg(d.gps_longitude.value, d.gps_latitude.value), runway->thresholdPosition(),
                            course, reverse, distance))
        return false;
    // The factor is 1/1852, metres to nautical miles, so the threshold must lie within 5 nautical
    // miles.
    return distance * 0.0005399568034557235 <= 5;
}

// One runway that is long enough and near enough qualifies the airport; null runway entries are
// skipped.
bool MK_VIII::Mode6Handler::test_airport(const AVAirport* airport) const
{
    for (unsigned int i = 0; i < airport->numRunways(); ++i) {
        AVRunwayRef r = airport->getRunwayByIndex(i);
        if (r && test_runway(r.get()))
            return true;
    }
    return false;
}

void MK_VIII::Mode6Handler::search_airport()
{
    const IOHandler::Data& d = mk->io_handler.data;
    // A missing position is kept apart from a search that finds nothing: airport_ncd means
    // unknown, while has_airport false means none near, which lets update_above_field_callout()
    // rearm its callout.
    if (d.gps_latitude.ncd || d.gps_longitude.ncd) {
        airport_ncd = true;
        return;
    }
    KSSharedPtr<AVAirport> airport;
    if (NavDataCache::instance()) {
        try {
            AirportFilter filter(this);
            airport = AVAirport::findClosest(KSGeod::fromDeg(d.gps_longitude.value, d.gps_latitude.value), 30, &filter);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "MK VIII EGPWS airport search failed: " << e.getFormattedMessage());
        }
    }
    if (airport)
        airport_elevation = airport->elevationM() * kFtPerM;
    airport_ncd = false;
    has_airport = bool(airport);
}

// The result stays unset unless both an airport and a geometric altitude are known, so callers
// must test it before reading the value.
MK_VIII::Value MK_VIII::Mode6Handler::altitude_above_field() const
{
    const Value& geometric = mk->io_handler.data.geometric_altitude;
    Value x;
    if (!airport_ncd && has_airport && geometric.valid())
        x.set(geometric.value - airport_elevation);
    return x;
}

// ---- boot --------------------------------------------------------------------------------------

void MK_VIII::Mode6Handler::boot()
{
    if (!mk->conf_ok())
        return;
    const IOHandler& io = mk->io_handler;
    const Value& ra = io.data.radio_altitude;
    last_decision_height = io.discrete_inputs[IOHandler::DI_DECISION_HEIGHT];
    last_radio_altitude = ra;
    // Heights at or above the present one count as already said, so starting at 300 ft does not
    // bring out the 500 ft callout.
    for (int i = 0; i < kCallouts; ++i)
        altitude_callouts_issued[i] = ra.valid() && VoicePlayer::altitude_callout_definitions[i] >= ra.value;
    minimums_issued = io.discrete_inputs[IOHandler::DI_DECISION_HEIGHT];
    if (conf.above_field_voice) {
        // The search must come first, since altitude_above_field() reads the airport it stores. A
        // start below 550 ft above the field counts the callout as given.
        search_airport();
        last_altitude_above_field = altitude_above_field();
        above_field_issued = last_altitude_above_field.valid() && last_altitude_above_field.value < 550;
    }
}

// ---- callouts ----------------------------------------------------------------------------------

void MK_VIII::Mode6Handler::update_minimums()
{
    IOHandler& io = mk->io_handler;
    AlertHandler& alerts = mk->alert_handler;
    const bool inhibited = io.gpws_inhibit();
    const bool dh = io.discrete_inputs[IOHandler::DI_DECISION_HEIGHT];
    // While "minimums" is being spoken the alerts are left alone, so that minimums_issued, already
    // set, does not clear the alert in mid-speech. An inhibit clears them regardless.
    if (inhibited || !voice_playing(mk->voice_player.voices.minimums_minimums)) {
        // Minimums need a radio altitude, whoever sets the decision-height discrete.
        if (inhibited || mk->state_handler.ground || !conf.minimums_enabled || minimums_issued ||
            !io.discrete_inputs[IOHandler::DI_LANDING_GEAR] || last_decision_height || io.data.radio_altitude.ncd) {
            // This branch is also taken once minimums has been issued, so "one hundred above"
            // cannot follow it.
            alerts.unset_alerts(ALERT_M6_MINIMUMS | ALERT_M6_100_ABOVE);
        } else if (dh) {
            minimums_issued = true;
            if (altitude_callout_playing())
                mk->voice_player.stop(AVVoicePlayer::STOP_NOW);
            alerts.unset_alerts(ALERT_M6_100_ABOVE);
            alerts.set_alerts(ALERT_M6_MINIMUMS);
        } else if (conf.minimums_above_100_enabled && !minimums_above_100_issued && io.decision_height_plus_100) {
            minimums_above_100_issued = true;
            if (altitude_callout_playing())
                mk->voice_player.stop(AVVoicePlayer::STOP_NOW);
            alerts.unset_alerts(ALERT_M6_MINIMUMS);
            alerts.set_alerts(ALERT_M6_100_ABOVE);
        }
    }
    // Recorded on each pass, even when the tests above are skipped, so that a discrete that stays
    // on is not taken for a new one.
    last_decision_height = dh;
}

void MK_VIII::Mode6Handler::update_altitude_callouts()
{
    const IOHandler& io = mk->io_handler;
    const IOHandler::Data& d = io.data;
    AlertHandler& alerts = mk->alert_handler;
    const Value& ra = d.radio_altitude;
    const bool inhibited = io.gpws_inhibit();
    // Each exit goes through this, because a crossing is found by comparing the height with that
    // of the previous pass. A height passed while another callout plays is therefore not called on
    // the next pass.
    auto done = [&] { last_radio_altitude = ra; };
    if (!inhibited && altitude_callout_playing())
        return done();

    if (!inhibited) {
        // Retard needs a radio altitude: an invalid one says nothing of the height.
        if (conf.retard_enabled && !retard_issued && ra.valid() && ra.value < 25) {
            // An open throttle repeats "retard" on each pass and holds back the altitude callouts.
            // Once the throttle is at 0.05 or less, retard counts as issued, even if it was never
            // spoken.
            if (mk->properties_handler.external_properties.throttle->getDoubleValue() > 0.05) {
                alerts.set_alerts(ALERT_M6_RETARD, ALERT_FLAG_REPEAT);
                return done();
            }
            retard_issued = true;
        }
        alerts.unset_alerts(ALERT_M6_RETARD);

        if (!mk->state_handler.ground && ra.valid()) {
            const double h = ra.value;
            // Stopping at the first height below the aircraft relies on the definitions running
            // from high to low, as does marking entries 0 to i below.
            for (int i = 0; i < kCallouts && VoicePlayer::altitude_callout_definitions[i] >= h; ++i) {
                const int c = VoicePlayer::altitude_callout_definitions[i];
                const bool selected = (conf.altitude_callouts_enabled & (1u << i)) || (c == 500 && conf.smart_500_enabled);
                // The height must have been crossed since the last pass: at 495 ft the 500 ft
                // callout needs a previous height above 500 or none at all.
                if (!selected || altitude_callouts_issued[i] ||
                    !(last_radio_altitude.ncd || last_radio_altitude.value > c))
                    continue;
                // Marked before the tests that may silence it, so a suppressed callout is used up,
                // and so are the higher ones; climbing back through them does not bring them out.
                for (int j = 0; j <= i; ++j)
                    altitude_callouts_issued[j] = true;
                if (d.decision_height.valid()) {
                    const double diff = c - d.decision_height.value;
                    // Keeps callouts from crowding "minimums". With a decision height of 480 ft,
                    // the 500 ft callout at 495 ft differs by 20 and stays silent. Below 200 ft
                    // the band narrows to between 3 ft under and 6 ft over.
                    if (h >= 200 ? std::fabs(diff) <= 30 : diff >= -3 && diff <= 6)
                        continue;
                }
                // Too late to be true: at 485 ft "500" is still said, at 479 ft it is not. At 150
                // ft or lower the margin is 10 ft.
                if (h < c - (h > 150 ? 20 : 10))
                    continue;
                if (c == 500 && conf.smart_500_enabled && is_on_approach_beam())
                    continue;
                alerts.set_alerts(ALERT_M6_ALTITUDE_CALLOUT, 0, mk->voice_player.voices.altitude_callouts[i]);
                return done();
            }
        }
    }
    alerts.unset_alerts(ALERT_M6_ALTITUDE_CALLOUT);
    done();
}

void MK_VIII::Mode6Handler::update_above_field_callout()
{
    if (!conf.above_field_voice)
        return;
    const double t = now();
    // The airport is looked up again at intervals of 3 s or more, not on each pass. The first pass
    // only starts the clock, because boot() has already searched.
    if (airport_search_started) {
        if (t - airport_search_time >= 3) {
            search_airport();
            airport_search_time = t;
        }
    } else {
        airport_search_started = true;
        airport_search_time = t;
    }

    const Value x = altitude_above_field();
    const bool inhibited = mk->io_handler.gpws_inhibit();
    AlertHandler& alerts = mk->alert_handler;
    if (inhibited || !voice_playing(conf.above_field_voice)) {
        // Rearming needs more than 700 ft while the callout triggers below 550 ft, so small height
        // changes around the trigger do not repeat it.
        if (above_field_issued && ((!airport_ncd && !has_airport) || (x.valid() && x.value > 700)))
            above_field_issued = false;
        if (!inhibited && !mk->state_handler.ground && !above_field_issued && x.valid() && x.value < 550 &&
            (last_altitude_above_field.ncd || last_altitude_above_field.value >= 550)) {
            // Set before the height check, so a crossing noticed too late uses up the callout. At
            // 490 ft above the field it is spoken; at 470 ft, under 500 - 20, it is not.
            above_field_issued = true;
            if (x.value >= 500 - (x.value > 150 ? 20 : 10)) {
                alerts.set_alerts(ALERT_M6_ALTITUDE_CALLOUT, 0, conf.above_field_voice);
                // Stored here because the early return, which avoids clearing the alert just set,
                // also skips the assignment at the end.
                last_altitude_above_field = x;
                return;
            }
        }
        alerts.unset_alerts(ALERT_M6_ALTITUDE_CALLOUT);
    }
    last_altitude_above_field = x;
}

// ---- bank angle --------------------------------------------------------------------------------

unsigned int MK_VIII::Mode6Handler::get_bank_angle_alerts() const
{
    const IOHandler& io = mk->io_handler;
    const Value& roll = io.data.roll_angle;
    if (io.gpws_inhibit() || mk->state_handler.ground || roll.ncd || !conf.is_bank_angle)
        return 0;
    const Value& ra = io.data.radio_altitude;
    // The envelopes take a positive roll, so left and right banks are graded alike.
    const double r = std::fabs(roll.value);
    const bool high = ra.ncd || ra.value >= 210;
    const bool autopilot = io.discrete_inputs[IOHandler::DI_AUTOPILOT_ENGAGED];
    const unsigned int b1 = high ? ALERT_M6_BANK_ANGLE_HIGH_1 : ALERT_M6_BANK_ANGLE_LOW_1;
    const unsigned int b2 = high ? ALERT_M6_BANK_ANGLE_HIGH_2 : ALERT_M6_BANK_ANGLE_LOW_2;
    const unsigned int b3 = high ? ALERT_M6_BANK_ANGLE_HIGH_3 : ALERT_M6_BANK_ANGLE_LOW_3;
    // Scaling the roll down raises the limit for the higher levels, and each level includes those
    // below it. With a 50 degree limit, level 2 starts above 62.5 degrees and level 3 above 83.3;
    // a roll of 70 gives 42 and 56, hence levels 1 and 2.
    if (conf.is_bank_angle(ra, 0.6 * r, autopilot))
        return b1 | b2 | b3;
    if (conf.is_bank_angle(ra, 0.8 * r, autopilot))
        return b1 | b2;
    if (conf.is_bank_angle(ra, r, autopilot))
        return b1;
    return 0;
}

void MK_VIII::Mode6Handler::update_bank_angle()
{
    if (!conf.bank_angle_enabled)
        return;
    AlertHandler& alerts = mk->alert_handler;
    const unsigned int levels = get_bank_angle_alerts();
    // Level 3 is cleared as soon as the roll no longer reaches it, whereas levels 1 and 2, once
    // set, stay until no level is left.
    for (unsigned int bit : {ALERT_M6_BANK_ANGLE_LOW_3, ALERT_M6_BANK_ANGLE_HIGH_3})
        if (!(levels & bit))
            alerts.unset_alerts(bit);
    if (levels)
        alerts.set_alerts(levels);
    else
        alerts.unset_alerts(ALERT_M6_BANK_ANGLE_LOW_1 | ALERT_M6_BANK_ANGLE_HIGH_1 | ALERT_M6_BANK_ANGLE_LOW_2 |
                            ALERT_M6_BANK_ANGLE_HIGH_2);
}

void MK_VIII::Mode6Handler::update()
{
    if (!mk->conf_ok())
        return;
    const Value& ra = mk->io_handler.data.radio_altitude;
    // The takeoff phase is excluded, so the climb-out does not reset the callouts until that phase
    // has ended.
    if (!mk->state_handler.takeoff && ra.valid() && ra.value > 1000)
        reset();
    update_minimums();
    update_altitude_callouts();
    update_above_field_callout();
    update_bank_angle();
}
