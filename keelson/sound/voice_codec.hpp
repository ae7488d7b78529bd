#pragma once
// The voice radio's audio in 20 ms frames of 160 samples at 8 kHz: Speex narrowband and G.711
// µ-law coding, and KSVoiceChannel, which carries one call's audio between the sound devices
// and the coded payloads of the network: microphone gain and boost, noise suppression and
// automatic gain (speexdsp), a silence threshold below which nothing is sent, and the speaker
// gain.
//
// The devices are an interface: the null device (always there, id 0) hears silence and plays
// into nothing, counting what it was given, so a radio without a sound card, a test or a
// headless run works the same way.
//
// Threads: a codec or channel belongs to one thread at a time (the network thread of the
// call); the levels may be set from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kVoiceRate = 8000;
constexpr int kVoiceFrame = 160;  // 20 ms

/// Speex narrowband at 8 kHz, one 20 ms frame per payload.
class KSSpeexEncoder
{
public:
    struct Settings {
        float quality = 5.0f;
        int bitrate = 0;     // 0: from the quality
        bool vbr = true;
        int abr = 0;
        int complexity = 3;
    };
    explicit KSSpeexEncoder(const Settings& settings);
    KSSpeexEncoder() : KSSpeexEncoder(Settings{}) {}
    ~KSSpeexEncoder();
    KSSpeexEncoder(const KSSpeexEncoder&) = delete;
    KSSpeexEncoder& operator=(const KSSpeexEncoder&) = delete;
    /// One frame of kVoiceFrame samples.
    std::string encode(const int16_t* frame);

private:
    struct State;
    std::unique_ptr<State> _d;
};

class KSSpeexDecoder
{
public:
    explicit KSSpeexDecoder(bool enhance = true);
    ~KSSpeexDecoder();
    KSSpeexDecoder(const KSSpeexDecoder&) = delete;
    KSSpeexDecoder& operator=(const KSSpeexDecoder&) = delete;
    /// The frames of one payload, appended to `out`; false when the payload does not decode.
    bool decode(const std::string& payload, std::vector<int16_t>& out);

private:
    struct State;
    std::unique_ptr<State> _d;
};

uint8_t ksMulawEncode(int16_t sample);
int16_t ksMulawDecode(uint8_t code);

/// Where a call's audio comes from and goes to.
class KSVoiceDevice
{
public:
    enum Caps { INPUT = 1, OUTPUT = 2, DEFAULT_INPUT = 8, DEFAULT_OUTPUT = 16 };
    struct Info {
        int id = 0;
        std::string name;
        int caps = 0;
    };
    virtual ~KSVoiceDevice() = default;
    /// Fills one frame from the microphone; false when nothing was heard.
    virtual bool capture(int16_t* frame) = 0;
    virtual void play(const int16_t* samples, size_t count) = 0;
};

/// The null device: silence in, nothing out.
class KSNullVoiceDevice : public KSVoiceDevice
{
public:
    bool capture(int16_t*) override { return false; }
    void play(const int16_t*, size_t count) override { _played += count; }
    uint64_t played() const { return _played.load(); }
    static Info info() { return {0, "null", INPUT | OUTPUT | DEFAULT_INPUT | DEFAULT_OUTPUT}; }

private:
    std::atomic<uint64_t> _played{0};
};

class KSVoiceChannel
{
public:
    static constexpr uint32_t FORMAT_ULAW = 0x4;
    static constexpr uint32_t FORMAT_SPEEX = 0x200;
    enum Filters { NOISE_SUPPRESSION = 1, AUTOMATIC_GAIN = 2 };

    explicit KSVoiceChannel(KSVoiceDevice* device, const KSSpeexEncoder::Settings& speex = {});
    ~KSVoiceChannel();
    KSVoiceChannel(const KSVoiceChannel&) = delete;
    KSVoiceChannel& operator=(const KSVoiceChannel&) = delete;

    void setDevice(KSVoiceDevice* device);
    void setInputLevel(float level) { _input = level; }
    void setOutputLevel(float level) { _output = level; }
    void setMicBoost(bool boost) { _boost = boost; }
    void setSilenceThreshold(float db) { _silenceDb = db; }
    void setFilters(int mask) { _filters = mask; }
    float inputLevel() const { return _input; }
    float outputLevel() const { return _output; }

    /// The next frame heard on the microphone, coded in `format`; false when muted, silent
    /// or the format is not one of the two.
    bool nextPayload(uint32_t format, std::string& payload);
    /// A payload from the network decoded and played at the speaker level; false when it
    /// does not decode.
    bool playPayload(uint32_t format, const std::string& payload);

    /// The level of a frame in decibels of full scale.
    static float frameDb(const int16_t* frame, size_t count);

private:
    struct State;
    std::unique_ptr<State> _d;
    std::atomic<float> _input{0.0f};
    std::atomic<float> _output{1.0f};
    std::atomic<bool> _boost{false};
    std::atomic<float> _silenceDb{-35.0f};
    std::atomic<int> _filters{0};
};
