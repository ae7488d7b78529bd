#pragma once
// Avionics sounds made without sound files: the Morse identifiers of radio navaids and the
// keyed tones of the marker beacons, as 8-bit unsigned mono samples at 22050 Hz (silence is
// the byte 127), with reference distance 10 m and maximum distance 20 m.
//
// A tone's period is a whole number of samples, 22050 / frequency in integer division, so a
// tone sounds a little above its nominal frequency: 1020 Hz -> 21 samples (1050 Hz), 1350 and
// 1300 Hz -> 16 (1378 Hz), 400 Hz -> 55 (400.9 Hz), 3000 Hz -> 7 (3150 Hz). Every tone fades
// in and out over 110 samples.
//
// Morse: a dot sounds for 2028 samples (92 ms), a dash for 6084; each element is followed by
// 2028 samples of silence, each character by 6084 more, the ident by two spaces of 6084.
// Letters A to Z and digits 0 to 9 (International Morse code); any other character,
// lower-case letters included, is skipped.
//
// Marker beacons (played looped by the receiver): outer 400 Hz, two dashes a second; middle
// 1300 Hz, a dot and a dash every 13926 samples (95 pairs a minute); inner 3000 Hz, six dots a
// second.
//
// Threads: main thread only. The generators are made at first use and live until the
// process ends; the Morse samples belong to their callers, the beacon samples are shared.

#include "keelson/sound/sound_sample.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AVSoundGenerator
{
public:
    static constexpr int kSampleRate = 22050;
    static constexpr int kTransition = 110;
    static constexpr unsigned kFormat = 9;  // 8-bit mono
    static constexpr unsigned char kSilence = 127;

    virtual ~AVSoundGenerator();

    /// Fills `size` bytes: `length` of tone at `frequency` with fades of `transition`
    /// samples, the rest silence.
    static void make_tone(unsigned char* buffer, int frequency, size_t length, size_t size, size_t transition);
    /// The tone's period in samples.
    static int period(int frequency) { return frequency > 0 ? kSampleRate / frequency : 0; }
};

class AVMorse : public AVSoundGenerator
{
public:
    static constexpr int kLoFrequency = 1020;
    static constexpr int kHiFrequency = 1350;
    static constexpr size_t kDitLen = 2028;
    static constexpr size_t kDahLen = 3 * kDitLen;
    static constexpr size_t kDitSize = 2 * kDitLen;
    static constexpr size_t kDahSize = kDahLen + kDitLen;
    static constexpr size_t kSpaceSize = kDahLen;

    static AVMorse* instance();

    /// A new memory sample of the ident at `frequency` Hz (usually 1020 or 1350; any other
    /// positive frequency is made on demand).
    KSSoundSample_ptr make_ident(const std::string& id, int frequency = kLoFrequency);
    /// The raw bytes make_ident would hold.
    std::vector<unsigned char> make_ident_data(const std::string& id, int frequency = kLoFrequency);

    /// The code of a letter or digit: '1' a dot, '2' a dash; empty for other characters.
    static std::string code(char c);

private:
    AVMorse();
    void make_custom(int frequency);

    std::vector<unsigned char> _hi_dit, _lo_dit, _hi_dah, _lo_dah, _space, _cust_dit, _cust_dah;
    int _cust_frequency = 0;
};

class AVBeacon : public AVSoundGenerator
{
public:
    static constexpr size_t kInnerSize = 22050;
    static constexpr size_t kMiddleSize = 13926;
    static constexpr size_t kOuterSize = 22050;

    static AVBeacon* instance();

    KSSoundSample_ptr get_inner() const { return _inner; }
    KSSoundSample_ptr get_middle() const { return _middle; }
    KSSoundSample_ptr get_outer() const { return _outer; }

    /// The bytes of each pattern, as the samples hold them.
    static std::vector<unsigned char> inner_data();
    static std::vector<unsigned char> middle_data();
    static std::vector<unsigned char> outer_data();

private:
    AVBeacon();

    KSSoundSample_ptr _inner;
    KSSoundSample_ptr _middle;
    KSSoundSample_ptr _outer;
};

/// A memory sample of 8-bit mono bytes at 22050 Hz, with the idents' distances.
KSSoundSample_ptr avMakeToneSample(const std::vector<unsigned char>& bytes);
