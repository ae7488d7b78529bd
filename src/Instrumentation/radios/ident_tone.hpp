#pragma once
// What the direction finders share for their ident tones and their bad-input messages.
//
// The Morse ident of a beacon, and the keyed tone of a marker beacon, are sound samples made
// by the sound library's tone generator; the repeating idents of the VHF receivers (a VOR or
// localizer every 10 s at 1020 Hz, a DME every 40 s at 1350 Hz) are the sound library's
// ident players. The sound library installs itself as the makers wherever the radios' sound
// library (av_sound_radios) is linked, as in the simulator. A program without it (the probes,
// this library's own tests) has no maker unless it sets one, and the receivers work silently. The receivers put their
// tones into the sound manager's "avionics" group, which sounds at the listener; without a
// "sound" subsystem there is no group and every tone call is skipped.
//
// Threads: main thread only.

#include "keelson/sound/sample_group.hpp"
#include "keelson/sound/sound_sample.hpp"
#include "keelson/threads/referenced.hpp"

#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace avradio {

/// Makes the Morse sample of an ident at a tone frequency (Hz); null: no tone.
using IdentToneMaker = std::function<KSSharedPtr<KSSoundSample>(const std::string& ident, double toneHz)>;
/// Sets the process's maker (an empty function: none).
void setIdentToneMaker(IdentToneMaker maker);
/// The ident's sample from the maker; null without a maker or when it makes none.
KSSharedPtr<KSSoundSample> makeIdentTone(const std::string& ident, double toneHz);

/// Makes the looping tone of a marker kind (3 outer, 2 middle, 1 inner); null: no tone.
using MarkerToneMaker = std::function<KSSharedPtr<KSSoundSample>(int kind)>;
/// Sets the process's marker tone maker (an empty function: none).
void setMarkerToneMaker(MarkerToneMaker maker);
/// The marker kind's sample from the maker; null without a maker or when it makes none.
KSSharedPtr<KSSoundSample> makeMarkerTone(int kind);

/// A station's Morse ident repeated at its interval, as a receiver drives it every frame.
class RepeatingIdent
{
public:
    virtual ~RepeatingIdent() = default;
    /// Finds the sound manager's "avionics" group; without one every other call does nothing.
    virtual void init() = 0;
    /// Loads and sounds a new ident, or only changes the volume of the one loaded; an empty
    /// ident or a volume of 0 silences it.
    virtual void setIdent(const std::string& ident, float volume) = 0;
    /// Counts the simulated seconds to the next repetition and sounds it when due.
    virtual void update(double dt) = 0;
};

/// Which station's ident: its tone and how often it repeats.
enum class IdentKind { VOR, Localizer, DME };
/// Makes the ident player of a kind under a sample name; null: none.
using RepeatingIdentMaker = std::function<std::unique_ptr<RepeatingIdent>(IdentKind kind, const std::string& sampleName)>;
/// Sets the process's ident player maker (an empty function: none).
void setRepeatingIdentMaker(RepeatingIdentMaker maker);
/// The maker's player; without a maker, or when it makes none, a player that stays silent.
std::unique_ptr<RepeatingIdent> makeRepeatingIdent(IdentKind kind, const std::string& sampleName);

/// The sound manager's "avionics" group (made when missing, set to follow the listener);
/// null without a "sound" subsystem.
KSSharedPtr<KSSampleGroup> avionicsGroup();

/// The simulated time in whole seconds: the time of day when the global state has one, else 0.
time_t simulatedSeconds();

/// A message logged once until its condition clears: the same text again stays silent.
class LogOnce
{
public:
    explicit LogOnce(const char* who) : _who(who) {}
    /// Logs "<who>: <text>" (class instruments, warning) unless this text was the last one.
    void operator()(const std::string& text);
    /// The condition cleared: the next message is logged again.
    void clear() { _last.clear(); }

private:
    const char* _who;
    std::string _last;
};

} // namespace avradio
