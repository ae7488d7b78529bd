// The voice radio's audio: G.711 µ-law codes and their error, Speex frames that decode back
// to the speech they carried, and the channel's microphone gate (muted, below the silence
// threshold) and speaker gain.
#include "keelson/sound/voice_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int16_t> tone(double hz, double amplitude, int frames)
{
    std::vector<int16_t> out(size_t(frames) * kVoiceFrame);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(amplitude * 32767 * std::sin(2 * M_PI * hz * double(i) / kVoiceRate));
    return out;
}

double rms(const int16_t* s, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

TEST(VoiceCodec, MulawCodesAndRoundTrip)
{
    // The G.711 table's corners.
    EXPECT_EQ(ksMulawEncode(0), 0xff);
    EXPECT_EQ(ksMulawEncode(32767), 0x80);
    EXPECT_EQ(ksMulawEncode(-32768), 0x00);
    EXPECT_EQ(ksMulawDecode(0xff), 0);
    EXPECT_EQ(ksMulawDecode(0x80), 32124);
    EXPECT_EQ(ksMulawDecode(0x00), -32124);
    for (int v = -32768; v <= 32767; v += 97) {
        const int back = ksMulawDecode(ksMulawEncode(int16_t(v)));
        EXPECT_LE(std::abs(back - std::clamp(v, -32124, 32124)), std::max(16, std::abs(v) / 16)) << v;
    }
}

TEST(VoiceCodec, SpeexFramesDecodeToWhatTheyCarried)
{
    KSSpeexEncoder encoder;
    KSSpeexDecoder decoder;
    const std::vector<int16_t> in = tone(440, 0.3, 50);
    std::vector<int16_t> out;
    for (int f = 0; f < 50; ++f) {
        const std::string payload = encoder.encode(in.data() + f * kVoiceFrame);
        ASSERT_FALSE(payload.empty());
        EXPECT_LT(payload.size(), 60u);  // narrowband at quality 5: about 15 kbit/s
        ASSERT_TRUE(decoder.decode(payload, out));
    }
    ASSERT_EQ(out.size(), in.size());
    // After the codec has settled the level comes through within 3 dB.
    const size_t from = 10 * kVoiceFrame;
    EXPECT_NEAR(20 * std::log10(rms(out.data() + from, out.size() - from) / rms(in.data() + from, in.size() - from)), 0,
                3.0);
    EXPECT_FALSE(decoder.decode("", out));
}

class ToneDevice : public KSVoiceDevice
{
public:
    explicit ToneDevice(double amplitude) : samples(tone(300, amplitude, 1)) {}
    bool capture(int16_t* frame) override
    {
        std::copy(samples.begin(), samples.end(), frame);
        return true;
    }
    void play(const int16_t* s, size_t n) override { played.assign(s, s + n); }
    std::vector<int16_t> samples, played;
};

TEST(VoiceCodec, ChannelSendsOnlyWhenTheMicrophoneIsOpenAndLoudEnough)
{
    ToneDevice loud(0.5), quiet(0.001);  // about -9 and -63 dB of full scale
    KSVoiceChannel channel(&loud);
    std::string payload;
    EXPECT_FALSE(channel.nextPayload(KSVoiceChannel::FORMAT_SPEEX, payload));  // muted until talking
    channel.setInputLevel(1.0f);
    EXPECT_TRUE(channel.nextPayload(KSVoiceChannel::FORMAT_SPEEX, payload));
    EXPECT_TRUE(channel.nextPayload(KSVoiceChannel::FORMAT_ULAW, payload));
    EXPECT_EQ(payload.size(), size_t(kVoiceFrame));
    EXPECT_FALSE(channel.nextPayload(0x40, payload));  // a format it does not speak

    channel.setDevice(&quiet);
    channel.setSilenceThreshold(-35.0f);
    EXPECT_FALSE(channel.nextPayload(KSVoiceChannel::FORMAT_ULAW, payload));
    channel.setSilenceThreshold(-70.0f);
    EXPECT_TRUE(channel.nextPayload(KSVoiceChannel::FORMAT_ULAW, payload));

    // What arrives plays at the speaker level.
    std::string coded;
    for (int16_t s : loud.samples)
        coded += char(ksMulawEncode(s));
    channel.setDevice(&loud);
    channel.setOutputLevel(0.5f);
    ASSERT_TRUE(channel.playPayload(KSVoiceChannel::FORMAT_ULAW, coded));
    ASSERT_EQ(loud.played.size(), size_t(kVoiceFrame));
    EXPECT_NEAR(rms(loud.played.data(), kVoiceFrame) / rms(loud.samples.data(), kVoiceFrame), 0.5, 0.03);
    EXPECT_FALSE(channel.playPayload(KSVoiceChannel::FORMAT_SPEEX, "\xff\xff"));
}

} // namespace

#include "keelson/sound/voice_capture.hpp"

namespace {

// Without a device of that name the capture stays closed and hears nothing.
TEST(VoiceCapture, AMicrophoneThatCannotBeOpenedHearsNothing)
{
    KSOpenALCapture mic;
    EXPECT_FALSE(mic.open("no such microphone"));
    EXPECT_FALSE(mic.isOpen());
    mic.start();
    int16_t frame[kVoiceFrame];
    EXPECT_FALSE(mic.capture(frame));
    mic.stop();
    mic.close();
}

} // namespace
