// Advisories: the resolution logic that chooses climb or descend for an RA threat and applies
// the inhibitions, the combiner that merges the intruders' advisories of one scan, and the
// announcer that speaks them (after the ground proximity computer, which goes first).
#include "src/Instrumentation/tcas/tcas.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

double simTime() { return theGlobalState ? theGlobalState->getElapsedSimSeconds() : 0.0; }

} // namespace

// ---- voices ---------------------------------------------------------------------------------

TCAS::VoicePlayer::VoicePlayer(TCAS* unit) : AVVoicePlayer(&unit->properties, "tcas") {}

// Builds each phrase from sound names in spoken order; a name given twice is spoken twice. The
// announcer compares these Voice pointers to detect a change of phrase.
void TCAS::VoicePlayer::init()
{
    AVVoicePlayer::init();
    auto make = [this](std::initializer_list<const char*> words) {
        Voice* v = newVoice();
        for (const char* w : words)
            append(v, w);
        return v;
    };
    auto& v = voices;
    v.traffic = make({"traffic", "traffic"});
    v.clear = make({"clear"});
    v.climb = make({"climb", "climb"});
    v.climb_now = make({"climb_now", "climb_now"});
    v.climb_crossing = make({"climb_crossing", "climb_crossing"});
    v.increase_climb = make({"increase_climb"});
    v.descend = make({"descend", "descend"});
    v.descend_now = make({"descend_now", "descend_now"});
    v.descend_crossing = make({"descend_crossing", "descend_crossing"});
    v.increase_descent = make({"increase_descent"});
    v.adjust_vertical_speed = make({"adjust_vertical_speed"});
    v.maintain_vertical_speed = make({"maintain_vertical_speed"});
    v.monitor_vertical_speed = make({"monitor_vertical_speed"});
    v.level_off = make({"level_off"});
    v.test_ok = make({"test_ok"});
    v.test_fail = make({"test_fail"});
    speaker.applySettings();
}

// ---- resolution ---------------------------------------------------------------------------------

float TCAS::ResolutionLogic::separationAt(float ownVerticalFps) const
{
    const IntruderState& in = tcas->intruder;
    // Height of the intruder over own aircraft at closest approach, for an assumed own vertical
    // speed. An intruder in level flight 300 ft above and 20 s away, against a climb of 25 ft/s,
    // gives 20 * (0 - 25) + 300 = -200, so it ends up below. The floor of 0.5 s keeps tau from
    // being zero or negative.
    return std::max(0.5f, in.horizontalTau) * (in.verticalFps - ownVerticalFps) + in.relativeAltitudeFt;
}

// Turns one intruder's threat level into an advisory for the combiner and returns the level, which
// may drop from 3 to 2. Level 3 reads threat.row, so that must be set beforehand.
int TCAS::ResolutionLogic::resolve(int mode, int level, float, float altitudeFt, float, float)
{
    const Configuration& conf = tcas->conf;
    const OwnState& own = tcas->own;
    IntruderState& in = tcas->intruder;
    const SensitivityRow* row = tcas->threat.row;
    int bits = AdvisoryPresent, options = 0;

    // Each of these turns a resolution into a traffic advisory. With intruderUseOwnAlt the first
    // applies only while own radar altitude is also under its minimum.
    if (level == 3) {
        if (altitudeFt < conf.intruderInhibitAlt && (!conf.intruderUseOwnAlt || own.radarAltFt < conf.intruderMinimumOwnAlt))
            level = 2;
        if (own.radarAltFt < conf.raInhibitAlt)
            level = 2;
        if (mode != 3)
            level = 2;
    }
    if (level == 3) {
        // Compares a climb and a descent of 33.3 ft/s, or 2000 ft/min, by the distance each leaves
        // at closest approach.
        const float t = std::max(0.5f, in.horizontalTau);
        const float climbSep = std::fabs((in.verticalFps - 33.333332f) * t + in.relativeAltitudeFt);
        const float descendSep = std::fabs((in.verticalFps + 33.333332f) * t + in.relativeAltitudeFt);
        bool climb, crossing = false;
        if (climbSep >= descendSep) {
            climb = true;
            // Climbing past an intruder more than 200 ft above means crossing its altitude. Say it
            // is 300 ft above, sinking at 30 ft/s, 25 s away: a climb leaves 1283 ft, a descent
            // 383 ft. If 383 exceeds taVertical the descent is taken; otherwise the climb stands,
            // marked as crossing.
            if (in.relativeAltitudeFt > 200) {
                if (descendSep > row->taVertical)
                    climb = false;
                else
                    crossing = true;
            }
        } else {
            climb = false;
            if (in.relativeAltitudeFt < -200) {
                if (climbSep > row->taVertical)
                    climb = true;
                else
                    crossing = true;
            }
        }
        // TCAS::update writes the opposite of this on the intruder, so that the two aircraft get
        // contrary senses.
        in.RASense = climb ? 1 : -1;
        if (climb) {
            if (own.verticalFps < -16.666666666666668 && !crossing && separationAt(-8.333333f) > row->taVertical)
                bits = AdvisoryPresent | AdvisoryAdjustVSpeed;
            bits |= AdvisoryPresent | AdvisoryClimb;
            if (crossing)
                options = OptionCrossingClimb;
        } else {
            if (own.verticalFps > 16.666666666666668 && !crossing && separationAt(8.333333f) < -row->taVertical)
                bits |= AdvisoryPresent | AdvisoryAdjustVSpeed;
            bits |= AdvisoryPresent | AdvisoryDescend;
            if (crossing)
                options |= OptionCrossingDescent;
        }
        // Near the ground only the descend bit goes; the advisory stays present at its level, so
        // the traffic alert still stands.
        if (own.radarAltFt < conf.descendInhibitAlt)
            bits &= ~AdvisoryDescend;
    }
    tcas->advisoryGenerator.add({level, bits, options});
    return level;
}

// ---- combiner ------------------------------------------------------------------------------------

void TCAS::AdvisoryCombiner::init(KSPropertyNode* unitNode)
{
    trafficAlert = unitNode->getNode("outputs/traffic-alert", true);
}

// A higher level replaces what is there; an equal level keeps only the advice common to both.
// Climb (3) and descend (5) leave 1, an advisory without a direction.
void TCAS::AdvisoryCombiner::add(const Advisory& advisory)
{
    if (advisory.RA == 0 || advisory.threatLevel < current.threatLevel)
        return;
    if (advisory.threatLevel == current.threatLevel) {
        current.RA &= advisory.RA;
        current.RAOption |= advisory.RAOption;
    } else {
        current = advisory;
    }
}

void TCAS::AdvisoryCombiner::update(int mode)
{
    const double now = simTime();
    bool reversal = false;
    if (current.RA == 0) {
        // An advisory that ends is held 5 s before it is cleared.
        if (previous.RA != 0 && now - lastTATime < 5)
            return;
    } else {
        lastTATime = now;
        // A resolution whose bits are all still allowed is kept, so the advice does not flicker
        // between scans: after 3, a new 11 stays 3.
        if (previous.RA > 1 && (current.RA & previous.RA) == previous.RA) {
            current.RA = previous.RA;
        } else {
            int chosen = AdvisoryPresent;
            // Takes the first full match in this order: 11 contains both 9 and 3, so the vertical
            // speed adjustment wins over the plain climb.
            for (int candidate : {33, 17, 9, 65, 3, 5})
                if ((current.RA & candidate) == candidate) {
                    chosen = candidate;
                    break;
                }
            current.RA = chosen;
            reversal = previous.RA > 1 && previous.RA != current.RA;
        }
    }
    // A mode above TA/RA works as TA only.
    if (tcas->own.radarAltFt > tcas->conf.taInhibitAlt && mode >= 2)
        tcas->announcer.announce(current, reversal);
    else if (current.RA == 0)
        tcas->announcer.forget();
    // Recorded even when the advisory was not announced because of altitude or mode, and the
    // traffic alert follows it likewise.
    previous = current;
    if (trafficAlert)
        trafficAlert->setBoolValue(current.RA != 0);
}

// ---- announcer ------------------------------------------------------------------------------------

void TCAS::VoiceAnnouncer::init()
{
    mkViiiAudioOn = avGetNode("/instrumentation/mk-viii/outputs/discretes/audio-on", true);
    voicePlayer.init();
}

void TCAS::VoiceAnnouncer::announce(const Advisory& advisory, bool reversal)
{
    auto& v = voicePlayer.voices;
    // The clear call comes once per encounter, since previous then holds 0. Dropping currentVoice
    // lets the same phrase be spoken next time.
    if (advisory.RA == 0) {
        if (previous.RA != 0) {
            voicePlayer.play(v.clear, AVVoicePlayer::PLAY_NOW);
            previous = advisory;
        }
        currentVoice = nullptr;
        return;
    }
    const bool newIntruder = tcas->tracker.newIntruder;
    if (previous.RA == 0 || newIntruder)
        voicePlayer.play(v.traffic, AVVoicePlayer::PLAY_NOW);
    AVVoicePlayer::Voice* voice = nullptr;
    // The combiner has reduced the bits to one of these values or to 1, which has no phrase here.
    // A reversal outranks the increase and crossing options.
    switch (advisory.RA) {
    case 3:
        voice = reversal                                      ? v.climb_now
                : (advisory.RAOption & OptionIncreaseClimb)   ? v.increase_climb
                : (advisory.RAOption & OptionCrossingClimb)   ? v.climb_crossing
                                                              : v.climb;
        break;
    case 5:
        voice = reversal                                       ? v.descend_now
                : (advisory.RAOption & OptionIncreaseDescend)  ? v.increase_descent
                : (advisory.RAOption & OptionCrossingDescent)  ? v.descend_crossing
                                                               : v.descend;
        break;
    case 9: voice = v.adjust_vertical_speed; break;
    case 17: voice = v.maintain_vertical_speed; break;
    case 33: voice = v.monitor_vertical_speed; break;
    case 65: voice = v.level_off; break;
    default: break;
    }
    previous = advisory;
    // Scans repeat about once a second; this keeps a standing advisory from being spoken each
    // time, unless a new intruder appears.
    if (voice != currentVoice || newIntruder) {
        currentVoice = voice;
        if (voice)
            voicePlayer.play(voice);
    }
}

void TCAS::VoiceAnnouncer::update()
{
    voicePlayer.update();
    // Decided anew on each call, so the voices resume by themselves once the other unit's audio
    // goes off.
    if (mkViiiAudioOn && mkViiiAudioOn->getBoolValue())
        voicePlayer.pause();
    else
        voicePlayer.resume();
}
