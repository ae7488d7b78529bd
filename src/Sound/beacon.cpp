/*
 * Renders tones as unsigned 8-bit samples and joins them into Morse idents and marker beacon
 * patterns. A piece is a tone padded with silence to a fixed size, so a rhythm comes from laying
 * pieces end to end without separate timing. AVMorse keeps its rendered dots and dashes for reuse,
 * while AVBeacon renders its three patterns once, on construction. Both hand their bytes to
 * avMakeToneSample(), which copies them into a sample.
 */
#include "src/Sound/beacon.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

// International Morse code: '1' a dot, '2' a dash; letters padded with '0' to four.
constexpr const char* kAlphaCode[26] = {
    "1200", "2111", "2121", "2110", "1000", "1121", "2210", "1111", "1100", "1222", "2120", "1211", "2200",
    "2100", "2220", "1221", "2212", "1210", "1110", "2000", "1120", "1112", "1220", "2112", "2122", "2211",
};
// Digits use all five elements and need no padding, so code() stops at the string's end instead of
// at a '0'.
constexpr const char* kNumericCode[10] = {
    "22222", "12222", "11222", "11122", "11112", "11111", "21111", "22111", "22211", "22221",
};

// The old size is taken before the resize because it marks where the copy starts. The piece must
// be a different vector from the output, since the resize would change both.
void append(std::vector<unsigned char>& out, const std::vector<unsigned char>& piece)
{
    const size_t at = out.size();
    out.resize(at + piece.size());
    std::copy(piece.begin(), piece.end(), out.begin() + std::ptrdiff_t(at));
}

std::vector<unsigned char> tone(int frequency, size_t length, size_t size)
{
    std::vector<unsigned char> buffer(size);
    AVSoundGenerator::make_tone(buffer.data(), frequency, length, size, AVSoundGenerator::kTransition);
    return buffer;
}

} // namespace

AVSoundGenerator::~AVSoundGenerator() = default;

// Writes exactly size bytes: length bytes of tone, cut to size if longer, then silence for the
// rest.
void AVSoundGenerator::make_tone(unsigned char* buffer, int frequency, size_t length, size_t size,
                                 size_t transition)
{
    if (length > size)
        length = size;
    const int samples = period(frequency);
    // With a transition of 100 and a length of 1000 the level climbs from 0 at sample 0 to 1 at
    // sample 100, holds until 900 and falls to 0.01 at 999; an abrupt edge would click. A
    // transition of zero gives no ramps, and neither division by it is reached.
    const size_t fadeIn = std::min(transition, length);
    const size_t fadeOut = length > transition ? length - transition : 0;
    for (size_t i = 0; i < length; ++i) {
        double level = 1.0;
        if (i < fadeIn)
            level = double(i) / double(transition);
        else if (i >= fadeOut)
            level = double(transition - (i - fadeOut)) / double(transition);
        // A period of zero would divide by zero; the phase then stays 0 and the output rests at
        // the midpoint.
        const double phase = samples > 0 ? double(i) * 2.0 * std::numbers::pi / samples : 0.0;
        // Maps the wave from -1..1 to 0..1 and then to a byte: a full-level peak gives 255, a
        // trough 0, and a peak at level 0.5 gives 0.75 * 255, cut to 191.
        const float value = float(std::sin(phase) * level * 0.5 + 0.5);
        buffer[i] = static_cast<unsigned char>(value * 255.0f);
    }
    if (length < size)
        std::memset(buffer + length, kSilence, size - length);
}

KSSoundSample_ptr avMakeToneSample(const std::vector<unsigned char>& bytes)
{
    // malloc(0) may return null, which would be taken for lack of memory, so empty input still
    // asks for one byte. The sample's size stays 0.
    unsigned char* data = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!data)
        throw ks_io_exception("out of memory for a tone sample", "");
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    KSSoundSample_ptr sample = new KSSoundSample(KSSoundData(data), bytes.size(), AVSoundGenerator::kSampleRate,
                                                 AVSoundGenerator::kFormat);
    sample->set_reference_dist(10.0f);
    sample->set_max_dist(20.0f);
    return sample;
}

// ---- Morse --------------------------------------------------------------------------------

AVMorse::AVMorse()
    : _hi_dit(tone(kHiFrequency, kDitLen, kDitSize)),
      _lo_dit(tone(kLoFrequency, kDitLen, kDitSize)),
      _hi_dah(tone(kHiFrequency, kDahLen, kDahSize)),
      _lo_dah(tone(kLoFrequency, kDahLen, kDahSize)),
      _space(kSpaceSize, kSilence)
{
}

AVMorse* AVMorse::instance()
{
    static AVMorse* morse = new AVMorse;  // lives as long as the process
    return morse;
}

// Holds one custom frequency at a time: repeated idents at the same pitch reuse the pieces, while
// alternating between two pitches renders them again at each change.
void AVMorse::make_custom(int frequency)
{
    if (frequency == _cust_frequency)
        return;
    _cust_dit = tone(frequency, kDitLen, kDitSize);
    _cust_dah = tone(frequency, kDahLen, kDahSize);
    _space.assign(kSpaceSize, kSilence);
    _cust_frequency = frequency;
}

// Only capitals and digits have a code; any other character, lower case included, gives an empty
// string. 'A' is stored as "1200" and comes back as "12".
std::string AVMorse::code(char c)
{
    const char* table = nullptr;
    if (c >= 'A' && c <= 'Z')
        table = kAlphaCode[c - 'A'];
    else if (c >= '0' && c <= '9')
        table = kNumericCode[c - '0'];
    if (!table)
        return {};
    std::string elements;
    for (const char* e = table; *e && *e != '0'; ++e)
        elements += *e;
    return elements;
}

std::vector<unsigned char> AVMorse::make_ident_data(const std::string& id, int frequency)
{
    const std::vector<unsigned char>* dit = &_lo_dit;
    const std::vector<unsigned char>* dah = &_lo_dah;
    if (frequency == kHiFrequency) {
        dit = &_hi_dit;
        dah = &_hi_dah;
    } else if (frequency != kLoFrequency) {
        make_custom(frequency);
        dit = &_cust_dit;
        dah = &_cust_dah;
    }

    // Counts the bytes first so the output is allocated once. "AE" needs two dots, one dash and
    // four spaces: one space after each letter and two at the end. Characters without a code add
    // nothing, not even a gap, and an empty id gives just the two closing spaces.
    size_t length = 2 * kSpaceSize;
    for (char c : id) {
        const std::string elements = code(c);
        if (elements.empty())
            continue;
        for (char e : elements)
            length += e == '1' ? kDitSize : kDahSize;
        length += kSpaceSize;
    }
    std::vector<unsigned char> out;
    out.reserve(length);
    for (char c : id) {
        const std::string elements = code(c);
        if (elements.empty())
            continue;
        for (char e : elements)
            append(out, e == '1' ? *dit : *dah);
        append(out, _space);
    }
    append(out, _space);
    append(out, _space);
    return out;
}

// Passes on the ks_io_exception thrown when memory runs out, which AudioIdent::setIdent() catches
// and logs.
KSSoundSample_ptr AVMorse::make_ident(const std::string& id, int frequency)
{
    return avMakeToneSample(make_ident_data(id, frequency));
}

// ---- Marker beacons -------------------------------------------------------------------------

std::vector<unsigned char> AVBeacon::inner_data()
{
    // Each dot sounds for about half of its 3675 bytes, so six of them make an even beat of 22050
    // bytes.
    const std::vector<unsigned char> dot = tone(3000, 1837, 3675);
    std::vector<unsigned char> out;
    for (int i = 0; i < 6; ++i)
        append(out, dot);
    return out;
}

std::vector<unsigned char> AVBeacon::middle_data()
{
    // A dot that sounds for half of its piece, then a dash in a piece twice as long that sounds
    // for three quarters of it: 13926 bytes together.
    std::vector<unsigned char> out = tone(1300, 2321, 4642);
    append(out, tone(1300, 6963, 9284));
    return out;
}

std::vector<unsigned char> AVBeacon::outer_data()
{
    // Each dash sounds for about three quarters of its 11025 bytes, and the two fill 22050.
    const std::vector<unsigned char> dash = tone(400, 8268, 11025);
    std::vector<unsigned char> out;
    append(out, dash);
    append(out, dash);
    return out;
}

AVBeacon::AVBeacon()
{
    // The samples are made in this order, so a failure is logged and leaves that one and those
    // after it unset, while earlier ones stay usable.
    try {
        _inner = avMakeToneSample(inner_data());
        _middle = avMakeToneSample(middle_data());
        _outer = avMakeToneSample(outer_data());
    } catch (const ks_exception& e) {
        KS_LOG(KS_SOUND, KS_ALERT, e.getFormattedMessage());
    }
}

AVBeacon* AVBeacon::instance()
{
    static AVBeacon* beacon = new AVBeacon;  // lives as long as the process
    return beacon;
}
