/*
 * Holds the process-wide makers of radio tones and gives the receivers safe fallbacks around them:
 * a null sample, a silent player, a null group or time 0. The makers have to be set before a
 * receiver asks for its tone, since a player once made is not replaced here.
 */
#include "src/Instrumentation/radios/ident_tone.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

namespace avradio {

namespace {
// The static inside the function is built on first use, so a maker can be set even during the
// static initialisation of another source file.
IdentToneMaker& maker()
{
    static IdentToneMaker m;
    return m;
}
MarkerToneMaker& markerMaker()
{
    static MarkerToneMaker m;
    return m;
}
RepeatingIdentMaker& repeatingMaker()
{
    static RepeatingIdentMaker m;
    return m;
}

/// The player of a program without sound.
class SilentIdent : public RepeatingIdent
{
public:
    void init() override {}
    void setIdent(const std::string&, float) override {}
    void update(double) override {}
};
} // namespace

void setRepeatingIdentMaker(RepeatingIdentMaker m) { repeatingMaker() = std::move(m); }

std::unique_ptr<RepeatingIdent> makeRepeatingIdent(IdentKind kind, const std::string& sampleName)
{
    std::unique_ptr<RepeatingIdent> player;
    if (repeatingMaker())
        player = repeatingMaker()(kind, sampleName);
    // Covers both an unset maker and one that returned null, so callers can use the result without
    // a test.
    if (!player)
        player = std::make_unique<SilentIdent>();
    return player;
}

void setIdentToneMaker(IdentToneMaker m) { maker() = std::move(m); }

void setMarkerToneMaker(MarkerToneMaker m) { markerMaker() = std::move(m); }

KSSharedPtr<KSSoundSample> makeMarkerTone(int kind)
{
    return markerMaker() ? markerMaker()(kind) : KSSharedPtr<KSSoundSample>();
}

KSSharedPtr<KSSoundSample> makeIdentTone(const std::string& ident, double toneHz)
{
    return maker() ? maker()(ident, toneHz) : KSSharedPtr<KSSoundSample>();
}

KSSharedPtr<KSSampleGroup> avionicsGroup()
{
    if (!theGlobalState)
        return {};
    auto* sound = dynamic_cast<KSSoundMgr*>(theGlobalState->getSubsystem("sound"));
    if (!sound)
        return {};
    KSSharedPtr<KSSampleGroup> group = sound->find("avionics", true);
    if (group)
        group->follow_listener(true);
    return group;
}

time_t simulatedSeconds()
{
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    return time ? time->currentTime() : 0;
}

void LogOnce::operator()(const std::string& text)
{
    // Only the last text is remembered: the sequence A, A, B, A logs A, B and A.
    if (text == _last)
        return;
    _last = text;
    KS_LOG(KS_INSTRUMENTS, KS_WARN, _who << ": " << text);
}

} // namespace avradio
