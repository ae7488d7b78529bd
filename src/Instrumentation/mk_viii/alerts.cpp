// The unit's voices, built once from word samples and silences, and the alert handler that
// turns the modes' alert word into a lamp and at most one voice decision per frame.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include <cmath>
#include <memory>
#include <string>

// Highest first, and index-matched to voices.altitude_callouts: entry 1 is 1000, so init() builds
// altitude_callouts[1] from the sample "altitude-1000". A changed value needs a sample of the
// matching name.
const int MK_VIII::VoicePlayer::altitude_callout_definitions[N_ALTITUDE_CALLOUTS] = {2500, 1000, 500, 400, 300, 200,
                                                                                     100,  50,   40,  30,  20,  10};

MK_VIII::VoicePlayer::VoicePlayer(MK_VIII* device) : AVVoicePlayer(&device->properties_handler, "mk-viii"), mk(device) {}

// Joins the samples in list order with no pause between them; a voice that needs one is put
// together with word(), silence() and append() instead.
MK_VIII::VoicePlayer::Voice* MK_VIII::VoicePlayer::words(std::initializer_list<const char*> ws)
{
    Voice* v = newVoice();
    for (const char* w : ws)
        append(v, w);
    return v;
}

MK_VIII::VoicePlayer::Voice* MK_VIII::VoicePlayer::word(const char* w) { return words({w}); }

// Adds the silence at the current end of the voice, so the place of the call decides its effect:
// 0.75 s between two samples is a pause, 3.0 s after the last one is the gap between rounds when
// the voice is looped.
void MK_VIII::VoicePlayer::silence(Voice* v, double seconds)
{
    v->append(std::make_unique<Voice::SilenceElement>(seconds));
}

void MK_VIII::VoicePlayer::init()
{
    AVVoicePlayer::init();
    auto& v = voices;
    v.application_data_base_failed = word("application-data-base-failed");
    v.bank_angle = word("bank-angle");
    v.bank_angle_bank_angle = words({"bank-angle", "bank-angle"});
    // Same words as bank_angle_bank_angle; the 3 s tail spaces the repeats, since update() plays
    // this one looped.
    v.bank_angle_bank_angle_3 = words({"bank-angle", "bank-angle"});
    silence(v.bank_angle_bank_angle_3, 3.0);
    v.bank_angle_inop = word("bank-angle-inop");
    v.bank_angle_pause_bank_angle = word("bank-angle");
    silence(v.bank_angle_pause_bank_angle, 0.75);
    append(v.bank_angle_pause_bank_angle, "bank-angle");
    v.bank_angle_pause_bank_angle_3 = word("bank-angle");
    silence(v.bank_angle_pause_bank_angle_3, 0.75);
    append(v.bank_angle_pause_bank_angle_3, "bank-angle");
    silence(v.bank_angle_pause_bank_angle_3, 3.0);
    v.callouts_inop = word("callouts-inop");
    v.configuration_type_invalid = word("configuration-type-invalid");
    v.dont_sink = word("dont-sink");
    v.dont_sink_pause_dont_sink = word("dont-sink");
    silence(v.dont_sink_pause_dont_sink, 0.75);
    append(v.dont_sink_pause_dont_sink, "dont-sink");
    v.five_hundred_above = word("500-above");
    v.glideslope = word("glideslope");
    v.glideslope_inop = word("glideslope-inop");
    v.gpws_inop = word("gpws-inop");
    v.hard_glideslope = words({"glideslope", "glideslope"});
    silence(v.hard_glideslope, 3.0);
    v.retard = word("retard");
    v.minimums = word("minimums");
    v.one_hundred_above = word("100-above");
    v.minimums_minimums = words({"minimums", "minimums"});
    v.pull_up = word("pull-up");
    v.sink_rate = word("sink-rate");
    v.sink_rate_pause_sink_rate = word("sink-rate");
    silence(v.sink_rate_pause_sink_rate, 0.75);
    append(v.sink_rate_pause_sink_rate, "sink-rate");
    // Built by hand because words() takes no scale factor. 10^-0.3 is about 0.50, which as an
    // amplitude is roughly 6 dB below the plain sample.
    v.soft_glideslope = newVoice();
    v.soft_glideslope->append(
        std::make_unique<Voice::SampleElement>(get_sample("glideslope"), float(std::pow(10.0, -0.3)), "glideslope"));
    v.terrain = word("terrain");
    v.terrain_pause_terrain = word("terrain");
    silence(v.terrain_pause_terrain, 0.75);
    append(v.terrain_pause_terrain, "terrain");
    v.too_low_flaps = word("too-low-flaps");
    v.too_low_gear = word("too-low-gear");
    v.too_low_terrain = word("too-low-terrain");
    // The temporary string lives until the end of this statement, so the c_str() pointer is valid
    // only while word() runs.
    for (int i = 0; i < N_ALTITUDE_CALLOUTS; ++i)
        v.altitude_callouts[i] = word(("altitude-" + std::to_string(altitude_callout_definitions[i])).c_str());
    speaker.applySettings();
    // The defaults until the first boot reads the configuration.
    mk->alert_handler.too_low_gear_voice = v.too_low_gear;
}

// ---- alert handler ---------------------------------------------------------------------------

void MK_VIII::AlertHandler::boot()
{
    // With old_alerts empty, an alert raised after this counts as new and can be voiced again. The
    // lamp and the player are left alone here; reposition() resets those as well.
    alerts = old_alerts = voice_alerts = repeated_alerts = 0;
    altitude_callout_voice = nullptr;
}

void MK_VIII::AlertHandler::reposition()
{
    boot();
    mk->io_handler.set_lamp(IOHandler::LAMP_OFF);
    mk->voice_player.stop(AVVoicePlayer::STOP_NOW);
}

// Bits add to those already raised and stay until unset_alerts() or boot(). ALERT_FLAG_REPEAT lets
// an alert that was already voiced be said once more at the next full update(). A null voice keeps
// the callout voice stored earlier.
void MK_VIII::AlertHandler::set_alerts(unsigned int bits, int flags, AVVoicePlayer::Voice* voice)
{
    alerts |= bits;
    if (flags & ALERT_FLAG_REPEAT)
        repeated_alerts |= bits;
    if (voice)
        altitude_callout_voice = voice;
}

// old_alerts is not touched; update() trims it at its end. An alert unset and set again between
// two updates therefore still counts as old, and is not said again without the repeat flag.
void MK_VIII::AlertHandler::unset_alerts(unsigned int bits)
{
    alerts &= ~bits;
    repeated_alerts &= ~bits;
    if (bits & ALERT_M6_ALTITUDE_CALLOUT)
        altitude_callout_voice = nullptr;
}

/// The walk's step at one group: false (and the group's bits dropped from the voice alerts)
/// when none of its bits is raised; true, with the voice alerts set to the raised ones, when
/// this group is the one to be voiced.
bool MK_VIII::AlertHandler::select_voice_alerts(unsigned int bits)
{
    if (alerts & bits) {
        // Replaces the whole word, so bits of a lower group that was being voiced drop out here
        // without a stop().
        voice_alerts = alerts & bits;
        return true;
    }
    if (voice_alerts & bits) {
        voice_alerts &= ~bits;
        // Stops only when nothing voiced remains. If a sink rate ends while a glideslope bit added
        // beside it is still set, the glideslope voice carries on.
        if (voice_alerts == 0)
            mk->voice_player.stop();
    }
    return false;
}

void MK_VIII::AlertHandler::update()
{
    // Leaves before anything is changed, so the lamp stays as it was and pending repeat requests
    // wait for a later update.
    if (!mk->conf_ok())
        return;

    // The lamp follows the raised alerts, whichever of them gets the voice; the first match wins,
    // so a pull-up hides a caution or glideslope lamp.
    if (alerts & (ALERT_M1_PULL_UP | ALERT_M2A_PULL_UP | ALERT_M2B_PULL_UP))
        mk->io_handler.set_lamp(IOHandler::LAMP_WARNING);
    else if (alerts & 0x1003fceu)
        mk->io_handler.set_lamp(IOHandler::LAMP_CAUTION);
    else if (alerts & (ALERT_M5_SOFT | ALERT_M5_HARD))
        mk->io_handler.set_lamp(IOHandler::LAMP_GLIDESLOPE);
    else
        mk->io_handler.set_lamp(IOHandler::LAMP_OFF);

    VoicePlayer& p = mk->voice_player;
    auto& v = p.voices;
    // True only if none of the given bits is old. When one alert of a pair has been voiced and the
    // second joins it, the pair is not new and the voice is not restarted.
    const auto is_new = [this](unsigned int bits) { return !(old_alerts & bits); };
    const auto is_new_or_repeated = [this](unsigned int bits) { return !(old_alerts & bits) || (repeated_alerts & bits); };
    const auto playing = [&p](AVVoicePlayer::Voice* voice) { return p.voice == voice; };
    using P = AVVoicePlayer;

    // The order of this chain is the voice priority. The first raised group wins and later
    // conditions are not evaluated, so moving a branch changes both what is heard and which bits
    // select_voice_alerts() clears.
    if (select_voice_alerts(ALERT_M1_PULL_UP)) {
        if (is_new(ALERT_M1_PULL_UP)) {
            // "Sink rate" goes before "pull up" unless the sink-rate pair is already being spoken.
            // Only this first play() has PLAY_NOW; adding it to the second would cut the preface
            // short.
            if (!playing(v.sink_rate_pause_sink_rate))
                p.play(v.sink_rate, P::PLAY_NOW);
            p.play(v.pull_up, P::PLAY_LOOPED);
        }
    } else if (select_voice_alerts(ALERT_M2A_PREFACE | ALERT_M2B_PREFACE)) {
        if (is_new(voice_alerts))
            p.play(v.terrain_pause_terrain, P::PLAY_NOW);
    } else if (select_voice_alerts(ALERT_M2A_PULL_UP | ALERT_M2B_PULL_UP)) {
        // Tests the player rather than old_alerts, so the loop is started again if another voice
        // has taken its place while the alert lasted.
        if (!playing(v.pull_up))
            p.play(v.pull_up, P::PLAY_NOW | P::PLAY_LOOPED);
    } else if (select_voice_alerts(ALERT_M2B_LANDING | ALERT_M2A_ALTITUDE_GAIN_TERRAIN)) {
        if (!playing(v.terrain))
            p.play(v.terrain, P::PLAY_LOOPED);
    } else if (select_voice_alerts(ALERT_M6_MINIMUMS)) {
        if (is_new(voice_alerts))
            p.play(v.minimums_minimums);
    } else if (select_voice_alerts(ALERT_M6_100_ABOVE)) {
        if (is_new(voice_alerts))
            p.play(v.one_hundred_above);
    } else if (select_voice_alerts(ALERT_M6_RETARD)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(v.retard, P::PLAY_LOOPED);
    } else if (select_voice_alerts(ALERT_M4AB_TOO_LOW_TERRAIN | ALERT_M4C_TOO_LOW_TERRAIN)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(v.too_low_terrain);
    } else if (select_voice_alerts(ALERT_TCF_TOO_LOW_TERRAIN)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(v.too_low_terrain);
    } else if (select_voice_alerts(ALERT_M6_ALTITUDE_CALLOUT)) {
        // One voice per raising of the bit: it must be seen cleared by an update before another
        // callout is new. A callout held back by a higher group has not entered old_alerts, so it
        // is still spoken when its turn comes.
        if (is_new(voice_alerts)) {
            p.play(altitude_callout_voice);
            altitude_callout_voice = nullptr;
        }
    } else if (select_voice_alerts(ALERT_M4_TOO_LOW_GEAR)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(too_low_gear_voice);
    } else if (select_voice_alerts(ALERT_M4_TOO_LOW_FLAPS)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(v.too_low_flaps);
    } else if (select_voice_alerts(ALERT_M1_SINK_RATE)) {
        if (is_new_or_repeated(voice_alerts)) {
            // On later frames the else branch runs, and waits until the pair is neither playing
            // nor queued as next_voice.
            p.play(v.sink_rate_pause_sink_rate);
        } else if (!playing(v.sink_rate_pause_sink_rate) && p.next_voice != v.sink_rate_pause_sink_rate) {
            // The glideslope alerts follow once the sink rate has been said.
            if (alerts & ALERT_M5_HARD) {
                // Recording the bit as voiced carries it into old_alerts below, and keeps
                // voice_alerts non-zero when the sink rate ends.
                voice_alerts |= ALERT_M5_HARD;
                if (!playing(v.hard_glideslope))
                    p.play(v.hard_glideslope, P::PLAY_LOOPED);
            } else if (alerts & ALERT_M5_SOFT) {
                voice_alerts |= ALERT_M5_SOFT;
                // Asks about the soft bit alone: voice_alerts also holds the sink rate, which is
                // already old here, so testing the whole word would never find it new.
                if (is_new_or_repeated(ALERT_M5_SOFT))
                    p.play(v.soft_glideslope);
            }
        }
    } else if (select_voice_alerts(ALERT_M3_DONT_SINK)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(v.dont_sink_pause_dont_sink);
    } else if (select_voice_alerts(ALERT_M5_HARD)) {
        if (!playing(v.hard_glideslope))
            p.play(v.hard_glideslope, P::PLAY_LOOPED);
    } else if (select_voice_alerts(ALERT_M5_SOFT)) {
        if (is_new_or_repeated(voice_alerts))
            p.play(v.soft_glideslope);
    } else if (select_voice_alerts(ALERT_M6_BANK_ANGLE_LOW_3)) {
        if (!playing(v.bank_angle_bank_angle_3))
            p.play(v.bank_angle_bank_angle_3, P::PLAY_LOOPED);
    } else if (select_voice_alerts(ALERT_M6_BANK_ANGLE_HIGH_3)) {
        if (!playing(v.bank_angle_pause_bank_angle_3))
            p.play(v.bank_angle_pause_bank_angle_3, P::PLAY_LOOPED);
    } else if (select_voice_alerts(ALERT_M6_BANK_ANGLE_LOW_2)) {
        // Both level 2 bits are tested, so a change between LOW_2 and HIGH_2 is not announced
        // again, while coming up from level 1 is.
        if (!has_old_alerts(ALERT_M6_BANK_ANGLE_LOW_2 | ALERT_M6_BANK_ANGLE_HIGH_2))
            p.play(v.bank_angle_bank_angle);
    } else if (select_voice_alerts(ALERT_M6_BANK_ANGLE_HIGH_2)) {
        if (!has_old_alerts(ALERT_M6_BANK_ANGLE_LOW_2 | ALERT_M6_BANK_ANGLE_HIGH_2))
            p.play(v.bank_angle_pause_bank_angle);
    } else if (select_voice_alerts(ALERT_M6_BANK_ANGLE_LOW_1)) {
        if (!has_old_alerts(ALERT_M6_BANK_ANGLE_LOW_1 | ALERT_M6_BANK_ANGLE_HIGH_1))
            p.play(v.bank_angle_bank_angle);
    } else if (select_voice_alerts(ALERT_M6_BANK_ANGLE_HIGH_1)) {
        if (!has_old_alerts(ALERT_M6_BANK_ANGLE_LOW_1 | ALERT_M6_BANK_ANGLE_HIGH_1))
            p.play(v.bank_angle_pause_bank_angle);
    }

    // Keeps what has been voiced and is still raised. An alert that was raised but outranked stays
    // out: with gear voiced over a first sink rate, only gear becomes old, and the sink rate is
    // spoken as new once gear clears.
    old_alerts = (voice_alerts | old_alerts) & alerts;
    // A repeat request lasts for one full pass, even if its group was outranked in it.
    repeated_alerts = 0;
}
