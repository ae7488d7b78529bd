// What the alert modes keep of the configuration: the mode 4 envelope records by aircraft
// type (the flight phase reads them too) and the mode 6 callout options (the self-test, the
// faults and the output words read them).
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

namespace {

using Envelope = MK_VIII::Mode4Handler::EnvelopeRecord;
using Mode4Conf = MK_VIII::Mode4Handler::Configuration;

// The ramps join the flat parts of an envelope, so their constants belong with the corners in the
// records that use them. For kUp0, upRamp0 gives 11.36 * 178 - 1523 = 499 at 178 and 749 at 200,
// close to its 500 and 750. Moving one of those corners without the ramp would open a step in the
// boundary.
double upRamp0(double v) { return 11.36 * v - 1523; }
double downRamp0(double v) { return 11.6 * v - 1570; }
double upRamp3(double v) { return 11.36 * v - 1182; }
double downRamp3(double v) { return 11.6 * v - 1222; }
double ramp254(double v) { return 8.333 * v - 1083; }

// In the terms of get_upper_agl, a record lists the speed where the ramp begins, the speed where
// it ends, the altitude below the ramp, the ramp itself, and the altitude from the second speed
// up.
const Envelope kUp0{178, 200, 500, upRamp0, 750};
const Envelope kUp2{178, 200, 500, upRamp0, 1000};
const Envelope kUp3{148, 170, 500, upRamp3, 750};
const Envelope kUp254{190, 250, 500, ramp254, 1000};
const Envelope kDown0{150, 200, 170, downRamp0, 750};
const Envelope kDown1{148, 200, 150, downRamp0, 750};
const Envelope kDown2{148, 200, 200, downRamp0, 1000};
const Envelope kDown3{120, 170, 170, downRamp3, 750};
const Envelope kDown4{118, 170, 150, downRamp3, 750};
const Envelope kDown254{159, 250, 245, ramp254, 1000};

// The position is the aircraft type for the first five pairs, and the sixth serves 254 and 255.
// configuration_for indexes by number, so a pair inserted in between would shift the types after
// it.
const Mode4Conf kMode4[] = {{&kUp0, &kDown0}, {&kUp0, &kDown1}, {&kUp2, &kDown2},
                            {&kUp3, &kDown3}, {&kUp3, &kDown4}, {&kUp254, &kDown254}};

// Callout options: a value and its items; positive items are altitudes, the codes below the
// six options.
enum { MINIMUMS = -1, SMART_500 = -2, FIELD_500 = -3, FIELD_500_ABOVE = -4, ABOVE_100 = -5, RETARD = -6 };
// Unused items are zero, and the reader stops at the first zero. The longest row, 1000, has 15
// items, which leaves one zero at its end.
struct CalloutsRow {
    int value;
    int items[16];
};
const CalloutsRow kCallouts[] = {
    {0, {MINIMUMS, SMART_500, 200, 100, 50, 40, 30, 20, 10}},
    {1, {MINIMUMS, SMART_500, 200}},
    {2, {MINIMUMS, SMART_500, 100, 50, 40, 30, 20, 10}},
    {3, {MINIMUMS, SMART_500}},
    {4, {MINIMUMS, 200, 100, 50, 40, 30, 20, 10}},
    {5, {MINIMUMS, 200}},
    {6, {MINIMUMS, 100, 50, 40, 30, 20, 10}},
    {7, {}},
    {8, {MINIMUMS}},
    {9, {MINIMUMS, 500, 200, 100, 50, 40, 30, 20, 10}},
    {10, {MINIMUMS, 500, 200}},
    {11, {MINIMUMS, 500, 100, 50, 40, 30, 20, 10}},
    {12, {MINIMUMS, 500}},
    {13, {MINIMUMS, 1000, 500, 400, 300, 200, 100, 50, 40, 30, 20, 10}},
    {14, {MINIMUMS, 100}},
    {15, {MINIMUMS, 200, 100}},
    {100, {FIELD_500}},
    {101, {FIELD_500_ABOVE}},
    {1000, {RETARD, ABOVE_100, MINIMUMS, 2500, 1000, 500, 400, 300, 200, 100, 50, 40, 30, 20, 10}},
    {1001, {RETARD, MINIMUMS, 2500, 1000, 500, 400, 300, 200, 100, 50, 40, 30, 20, 10}},
    {1002, {MINIMUMS, 2500, 1000, 500, 400, 300, 200, 100, 50, 40, 30, 20, 10}},
    {1010, {RETARD, ABOVE_100, MINIMUMS, 1000, 500, 400, 300, 200, 100, 50, 40, 30, 20, 10}},
    {1011, {RETARD, MINIMUMS, 1000, 500, 400, 300, 200, 100, 50, 40, 30, 20, 10}},
};

} // namespace

// An unlisted type gives null, so the result has to be tested before an envelope is read, as
// update_takeoff does with the handler's conf.
const MK_VIII::Mode4Handler::Configuration* MK_VIII::Mode4Handler::configuration_for(int aircraft_type)
{
    if (aircraft_type >= 0 && aircraft_type <= 4)
        return &kMode4[aircraft_type];
    if (aircraft_type == 254 || aircraft_type == 255)
        return &kMode4[5];
    return nullptr;
}

// Testing the higher speed first means the ramp is evaluated only from airspeed1 up to airspeed2.
// With kDown0, 140 gives 170, 175 gives 11.6 * 175 - 1570 = 460, and 200 gives 750.
double MK_VIII::Mode4Handler::get_upper_agl(const EnvelopeRecord* envelope, double airspeed)
{
    if (airspeed >= envelope->airspeed2)
        return envelope->min_agl3;
    if (airspeed >= envelope->airspeed1)
        return envelope->min_agl2(airspeed);
    return envelope->min_agl1;
}

// Returns false for a value with no row, and by then the earlier options are already cleared.
// Value 7 has an empty row, so it also ends with no callouts but returns true.
bool MK_VIII::Mode6Handler::set_callouts_option(int value)
{
    conf.retard_enabled = conf.minimums_above_100_enabled = conf.minimums_enabled = conf.smart_500_enabled = false;
    conf.above_field_voice = nullptr;
    conf.altitude_callouts_enabled = 0;
    for (const CalloutsRow& row : kCallouts) {
        if (row.value != value)
            continue;
        for (int item : row.items) {
            if (item == 0)
                break;
            switch (item) {
            case MINIMUMS: conf.minimums_enabled = true; break;
            case SMART_500: conf.smart_500_enabled = true; break;
            // The pointer is copied now, so a voice put into the player later would not reach
            // above_field_voice.
            case FIELD_500: conf.above_field_voice = mk->voice_player.voices.altitude_callouts[2]; break;
            case FIELD_500_ABOVE: conf.above_field_voice = mk->voice_player.voices.five_hundred_above; break;
            case ABOVE_100: conf.minimums_above_100_enabled = true; break;
            case RETARD: conf.retard_enabled = true; break;
            default:
                // The bit number is the index in altitude_callout_definitions, and the self-test
                // uses the same index to pick the voice. An altitude missing from the definitions
                // would set no bit and raise no error.
                for (int i = 0; i < VoicePlayer::N_ALTITUDE_CALLOUTS; ++i)
                    if (VoicePlayer::altitude_callout_definitions[i] == item)
                        conf.altitude_callouts_enabled |= 1u << i;
            }
        }
        return true;
    }
    return false;
}

// Retard and the callout above minimums are not tested, which changes nothing for the table's
// options: the rows that have them also have MINIMUMS.
bool MK_VIII::Mode6Handler::has_callouts() const
{
    return conf.minimums_enabled || conf.smart_500_enabled || conf.above_field_voice || conf.altitude_callouts_enabled;
}

void MK_VIII::Mode6Handler::reset()
{
    for (bool& issued : altitude_callouts_issued)
        issued = false;
    retard_issued = minimums_issued = minimums_above_100_issued = false;
}

void MK_VIII::Mode6Handler::set_volume(float volume)
{
    auto& v = mk->voice_player.voices;
    if (v.minimums_minimums)
        v.minimums_minimums->setVolume(volume);
    if (v.five_hundred_above)
        v.five_hundred_above->setVolume(volume);
    for (AVVoicePlayer::Voice* callout : v.altitude_callouts)
        if (callout)
            callout->setVolume(volume);
}
