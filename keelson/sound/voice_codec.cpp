/*
 * Codes and decodes 8 kHz speech as Speex or µ-law and runs one call's audio through it in both
 * directions. Outgoing, a frame is captured, scaled, filtered, measured against the silence
 * threshold and coded; incoming, a payload is decoded, scaled and played. Speex state carries over
 * from frame to frame, so a channel keeps one encoder and one decoder for its whole life. The
 * device pointer has its own mutex, because it may be swapped while audio flows.
 */
#include "keelson/sound/voice_codec.hpp"

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <mutex>

// ---- Speex -------------------------------------------------------------------------------

struct KSSpeexEncoder::State {
    void* encoder = nullptr;
    SpeexBits bits;
};

KSSpeexEncoder::KSSpeexEncoder(const Settings& s) : _d(std::make_unique<State>())
{
    _d->encoder = speex_encoder_init(&speex_nb_mode);
    speex_bits_init(&_d->bits);
    int vbr = s.vbr ? 1 : 0, complexity = s.complexity;
    float quality = s.quality;
    speex_encoder_ctl(_d->encoder, SPEEX_SET_VBR, &vbr);
    if (s.vbr)
        speex_encoder_ctl(_d->encoder, SPEEX_SET_VBR_QUALITY, &quality);
    int q = int(std::lround(quality));
    speex_encoder_ctl(_d->encoder, SPEEX_SET_QUALITY, &q);
    speex_encoder_ctl(_d->encoder, SPEEX_SET_COMPLEXITY, &complexity);
    // This has to follow the quality: Speex meets a bitrate by picking a quality itself, which
    // replaces the one set before.
    if (s.bitrate > 0) {
        int bitrate = s.bitrate;
        speex_encoder_ctl(_d->encoder, SPEEX_SET_BITRATE, &bitrate);
    }
    if (s.abr > 0) {
        int abr = s.abr;
        speex_encoder_ctl(_d->encoder, SPEEX_SET_ABR, &abr);
    }
}

KSSpeexEncoder::~KSSpeexEncoder()
{
    speex_bits_destroy(&_d->bits);
    speex_encoder_destroy(_d->encoder);
}

std::string KSSpeexEncoder::encode(const int16_t* frame)
{
    // Without the reset the payload would also carry the bits of earlier frames.
    speex_bits_reset(&_d->bits);
    speex_encode_int(_d->encoder, const_cast<spx_int16_t*>(frame), &_d->bits);
    char out[200];
    const int n = speex_bits_write(&_d->bits, out, int(sizeof out));
    return std::string(out, size_t(std::max(0, n)));
}

struct KSSpeexDecoder::State {
    void* decoder = nullptr;
    SpeexBits bits;
};

KSSpeexDecoder::KSSpeexDecoder(bool enhance) : _d(std::make_unique<State>())
{
    _d->decoder = speex_decoder_init(&speex_nb_mode);
    speex_bits_init(&_d->bits);
    int enh = enhance ? 1 : 0;
    speex_decoder_ctl(_d->decoder, SPEEX_SET_ENH, &enh);
}

KSSpeexDecoder::~KSSpeexDecoder()
{
    speex_bits_destroy(&_d->bits);
    speex_decoder_destroy(_d->decoder);
}

bool KSSpeexDecoder::decode(const std::string& payload, std::vector<int16_t>& out)
{
    if (payload.empty())
        return false;
    speex_bits_read_from(&_d->bits, payload.data(), int(payload.size()));
    bool any = false;
    // A payload may hold several frames; a bad one ends the payload.
    for (int frames = 0; frames < 16 && speex_bits_remaining(&_d->bits) > 0; ++frames) {
        int16_t frame[kVoiceFrame];
        // Nonzero means the end of the stream or damaged data. Frames decoded before it stay in
        // out, and the result is still true if there was at least one.
        if (speex_decode_int(_d->decoder, &_d->bits, frame) != 0)
            break;
        out.insert(out.end(), frame, frame + kVoiceFrame);
        any = true;
    }
    return any;
}

// ---- µ-law (G.711) -----------------------------------------------------------------------

uint8_t ksMulawEncode(int16_t sample)
{
    constexpr int kBias = 0x84, kClip = 32635;
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0)
        s = -s;
    // Clipping to 32635 keeps the biased value within 15 bits (32635 + 132 = 32767), and the bias
    // makes sure a bit from 7 to 14 is set, so the search below finds an exponent. Sample 1000
    // becomes 1132, whose top bit is 10: exponent 3, mantissa 1, code 0xCE.
    s = std::min(s, kClip) + kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0f;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

int16_t ksMulawDecode(uint8_t code)
{
    code = uint8_t(~code);
    const int sign = code & 0x80, exponent = (code >> 4) & 7, mantissa = code & 0x0f;
    // Reverses the encoder up to rounding: 0xCE gives (8 + 132) << 3 = 1120, less the bias 988,
    // for an original 1000.
    const int s = ((mantissa << 3) + 0x84) << exponent;
    return int16_t(sign ? 0x84 - s : s - 0x84);
}

// ---- the channel -------------------------------------------------------------------------

struct KSVoiceChannel::State {
    std::mutex deviceMutex;
    KSVoiceDevice* device = nullptr;
    KSSpeexEncoder encoder;
    KSSpeexDecoder decoder;
    SpeexPreprocessState* preprocess = nullptr;
    // Starts at a value other than 0 so that the first frame sends the settings to the
    // preprocessor even with no filter chosen.
    int appliedFilters = -1;
    std::vector<int16_t> decoded;
    explicit State(const KSSpeexEncoder::Settings& s) : encoder(s), decoder(true) {}
};

KSVoiceChannel::KSVoiceChannel(KSVoiceDevice* device, const KSSpeexEncoder::Settings& speex)
    : _d(std::make_unique<State>(speex))
{
    _d->device = device;
    _d->preprocess = speex_preprocess_state_init(kVoiceFrame, kVoiceRate);
}

KSVoiceChannel::~KSVoiceChannel() { speex_preprocess_state_destroy(_d->preprocess); }

void KSVoiceChannel::setDevice(KSVoiceDevice* device)
{
    // Waits for a capture or play under way, so once this returns the channel no longer uses the
    // old device.
    std::lock_guard lock(_d->deviceMutex);
    _d->device = device;
}

float KSVoiceChannel::frameDb(const int16_t* frame, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(frame[i]) * frame[i];
    const double rms = count ? std::sqrt(sum / double(count)) / 32768.0 : 0.0;
    // Half of full scale, 16384, gives about -6 dB. An empty or all-zero frame gets -200, as the
    // logarithm of 0 is not finite.
    return rms > 0 ? float(20.0 * std::log10(rms)) : -200.0f;
}

bool KSVoiceChannel::nextPayload(uint32_t format, std::string& payload)
{
    const float level = _input;
    // Written as a negation so that NaN also counts as muted.
    if (!(level > 0) || (format != FORMAT_SPEEX && format != FORMAT_ULAW))
        return false;
    int16_t frame[kVoiceFrame] = {};
    {
        std::lock_guard lock(_d->deviceMutex);
        if (!_d->device || !_d->device->capture(frame))
            return false;
    }
    const float gain = level * (_boost ? 4.0f : 1.0f);
    // Clamped before the cast because a float outside the int16_t range has no defined conversion:
    // 20000 boosted by 4 stops at 32767.
    for (int16_t& s : frame)
        s = int16_t(std::clamp(float(s) * gain, -32768.0f, 32767.0f));

    const int filters = _filters;
    if (filters != _d->appliedFilters) {
        int denoise = (filters & NOISE_SUPPRESSION) ? 1 : 0, agc = (filters & AUTOMATIC_GAIN) ? 1 : 0;
        speex_preprocess_ctl(_d->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
        speex_preprocess_ctl(_d->preprocess, SPEEX_PREPROCESS_SET_AGC, &agc);
        _d->appliedFilters = filters;
    }
    if (filters)
        speex_preprocess_run(_d->preprocess, frame);
    // Measured after gain and filters, so the microphone level also decides what passes the
    // threshold.
    if (frameDb(frame, kVoiceFrame) < _silenceDb)
        return false;

    if (format == FORMAT_SPEEX) {
        payload = _d->encoder.encode(frame);
    } else {
        payload.resize(kVoiceFrame);
        for (int i = 0; i < kVoiceFrame; ++i)
            payload[size_t(i)] = char(ksMulawEncode(frame[i]));
    }
    return !payload.empty();
}

bool KSVoiceChannel::playPayload(uint32_t format, const std::string& payload)
{
    std::vector<int16_t>& out = _d->decoded;
    out.clear();
    if (format == FORMAT_SPEEX) {
        if (!_d->decoder.decode(payload, out))
            return false;
    } else if (format == FORMAT_ULAW) {
        for (char c : payload)
            out.push_back(ksMulawDecode(uint8_t(c)));
    } else {
        return false;
    }
    const float gain = _output;
    for (int16_t& s : out)
        s = int16_t(std::clamp(float(s) * gain, -32768.0f, 32767.0f));
    // Taken after decoding, so a device change does not wait for the codec. Without a device the
    // result is still true.
    std::lock_guard lock(_d->deviceMutex);
    if (_d->device)
        _d->device->play(out.data(), out.size());
    return true;
}
