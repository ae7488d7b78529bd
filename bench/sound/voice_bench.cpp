// The voices and the voice radio against their references:
//   - 100 ATIS-length texts through the built-in voice, against the flite program on the
//     same texts (the same engine, plus its process start and file);
//   - Speex encoding and decoding of 20 ms frames through the radio's audio channel, against
//     the same libspeex calls in a bare loop (the floor);
//   - one update of the voice radio with a call placed, against 0.1 ms.
#include "src/Network/avcom.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/sound/voice_codec.hpp"

#include <benchmark/benchmark.h>
#include <speex/speex.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Measures three pieces of voice work, two against a reference benchmark and one against a fixed
// time. Each benchmark prepares its objects and input before its timed loop, and both sides of a
// pair draw on the same generator of texts or samples, so their ratio compares equal work. The
// input is computed from indices with nothing random, so it is the same in every run. main finds
// the times by benchmark name, given as strings, so renaming a benchmark function means changing
// its name there as well.
std::vector<std::string> atisTexts()
{
    const char* airports[] = {"Frankfurt", "Vancouver", "Heathrow", "Schiphol", "Zurich"};
    const char* letters[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"};
    std::vector<std::string> out;
    // Airport and letter repeat together every ten texts, but the time, 1000 + 7i, differs in
    // each, so no two texts are equal. For i = 13 the text has Schiphol, delta, time 1091, wind 18
    // knots, temperature 13 and dew point 1.
    for (int i = 0; i < 100; ++i)
        out.push_back(std::string("This is ") + airports[i % 5] + " information " + letters[i % 10] + ". Time " +
                      std::to_string(1000 + i * 7) + " zulu. Wind two seven zero at " + std::to_string(5 + i % 20) +
                      " knots. Visibility ten kilometres. Few clouds at three thousand feet. Temperature " +
                      std::to_string(i % 30) + ", dew point " + std::to_string(i % 12) +
                      ". QNH one zero one three. Landing runway two five right. Advise on initial contact you have "
                      "information " +
                      letters[i % 10] + ".");
    return out;
}

void BM_BuiltInVoice_AtisTexts(benchmark::State& state)
{
    bench::globals();
    // Constructed once, outside the loop, so the timing covers only the synthesis of the texts.
    FLITEVoiceSynthesizer synth("");
    const std::vector<std::string> texts = atisTexts();
    for (auto _ : state)
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(synth.synthesize(text, 1.0, 0.5, 0.5));
}
// One iteration already goes through all 100 texts, so the reported time is for the whole set: 500
// ms would mean 5 ms a text.
BENCHMARK(BM_BuiltInVoice_AtisTexts)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FliteProgram_AtisTexts(benchmark::State& state)
{
    keelson::Dir dir = keelson::Dir::tempDir("voice-bench-");
    dir.setRemoveOnDestroy();
    const std::string out = dir.file("out.wav").utf8Str();
    const std::vector<std::string> texts = atisTexts();
    for (auto _ : state)
        for (const std::string& text : texts) {
            // One process per text, each waited for before the next starts, which is why they can
            // all write the same output file. The text is a single argument and needs no quoting.
            auto flite = keelson::platform::ChildProcess::start({"flite", "-t", text, "-o", out});
            // The pointer is tested first because a failed start yields null. After SkipWithError
            // the function leaves the loop at once, and the temporary folder is removed on this
            // path too.
            if (!flite || flite->wait() != 0) {
                state.SkipWithError("flite could not be run");
                return;
            }
        }
}
BENCHMARK(BM_FliteProgram_AtisTexts)->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<int16_t> speech()
{
    // Fifty frames of 20 ms make one second. Both tones complete whole cycles in that time, so
    // reading on from the end to the start makes no jump. Their peaks add up to at most 13000,
    // well within the 16-bit range, so the cast cannot overflow.
    std::vector<int16_t> out(size_t(kVoiceFrame) * 50);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(9000 * std::sin(2 * M_PI * 220 * double(i) / kVoiceRate) +
                         4000 * std::sin(2 * M_PI * 1330 * double(i) / kVoiceRate));
    return out;
}

// A voice device without hardware: capture hands out the generated second of sound in an endless
// loop, and play discards what it is given.
class SpeechDevice : public KSVoiceDevice
{
public:
    bool capture(int16_t* frame) override
    {
        // The sample count is a multiple of kVoiceFrame and next advances by whole frames, so a
        // copy never runs past the end: the last one starts at frame 49, and then next wraps to 0.
        // A samples vector of another length would break this.
        std::copy_n(samples.begin() + long(next), kVoiceFrame, frame);
        next = (next + kVoiceFrame) % samples.size();
        return true;
    }
    // Reading the first sample keeps the decoded sound from being optimised away; it needs at
    // least one sample in the buffer.
    void play(const int16_t* s, size_t) override { benchmark::DoNotOptimize(s[0]); }
    std::vector<int16_t> samples = speech();
    size_t next = 0;
};

void BM_VoiceChannel_SpeexFrame(benchmark::State& state)
{
    // Declared before the channel, which is given its address, so it is destroyed after the
    // channel.
    SpeechDevice device;
    KSVoiceChannel channel(&device);
    channel.setInputLevel(1.0f);
    channel.setSilenceThreshold(-60.0f);
    std::string payload;
    for (auto _ : state) {
        // One iteration takes a frame from the device, encodes it and decodes the payload straight
        // away, the same round trip as one pass of the bare loop. The payload string is kept
        // between iterations.
        channel.nextPayload(KSVoiceChannel::FORMAT_SPEEX, payload);
        channel.playPayload(KSVoiceChannel::FORMAT_SPEEX, payload);
    }
}
BENCHMARK(BM_VoiceChannel_SpeexFrame)->Apply(keelson::bench::shortRepetitions);

// The floor: the same encoder and decoder settings, called directly.
void BM_BareSpeex_Frame(benchmark::State& state)
{
    const std::vector<int16_t> samples = speech();
    void* enc = speex_encoder_init(&speex_nb_mode);
    void* dec = speex_decoder_init(&speex_nb_mode);
    // These values have to match the settings the voice channel's codec uses, or the ratio would
    // compare different work. The ctl calls take untyped pointers, so the compiler cannot check
    // the types: the VBR quality must be a float and the others int.
    int vbr = 1, complexity = 3, quality = 5, enh = 1;
    float vbrQuality = 5.0f;
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &vbr);
    speex_encoder_ctl(enc, SPEEX_SET_VBR_QUALITY, &vbrQuality);
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
    speex_decoder_ctl(dec, SPEEX_SET_ENH, &enh);
    SpeexBits bits;
    speex_bits_init(&bits);
    // Ample for one frame: narrowband Speex tops out at 24.6 kbit/s, which is 492 bits or 62 bytes
    // in 20 ms. The write below is also limited to this size.
    char bytes[200];
    int16_t frame[kVoiceFrame], out[kVoiceFrame];
    size_t next = 0;
    for (auto _ : state) {
        // The same copy and wrap as SpeechDevice::capture, so both sides of the pair pay for
        // fetching their input.
        std::copy_n(samples.begin() + long(next), kVoiceFrame, frame);
        next = (next + kVoiceFrame) % samples.size();
        // Encoding appends to the bits, so without the reset each frame would be added to what the
        // previous pass left there.
        speex_bits_reset(&bits);
        speex_encode_int(enc, frame, &bits);
        const int n = speex_bits_write(&bits, bytes, int(sizeof bytes));
        // Replaces the contents with the n bytes just written and rewinds to their start, which
        // lets one SpeexBits serve both the encoder and the decoder.
        speex_bits_read_from(&bits, bytes, n);
        speex_decode_int(dec, &bits, out);
        benchmark::DoNotOptimize(out[0]);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(enc);
    speex_decoder_destroy(dec);
}
BENCHMARK(BM_BareSpeex_Frame)->Apply(keelson::bench::shortRepetitions);

void BM_AVCom_Update(benchmark::State& state)
{
    AVGlobals& g = bench::globals();
    KSPropertyNode* p = g.getPropRoot();
    // A server that never answers on the loopback: the call stays placed and unanswered.
    p->setStringValue("/sim/avcom/server", "127.0.0.1:9");
    // The properties are set before the radio is bound and initialised, so they are in place when
    // it starts.
    p->setDoubleValue("/instrumentation/comm[0]/frequencies/selected-mhz", 121.5);
    p->setDoubleValue("/instrumentation/comm[0]/volume", 1.0);
    p->setIntValue("/controls/radios/comm-radio-selected", 1);
    AVCom com;
    com.bind();
    com.init();
    com.postinit();
    // Only update is timed; starting the radio and shutting it down stay outside the loop.
    for (auto _ : state)
        com.update(1.0 / 60);
    com.shutdown();
}
// Microseconds are what main expects when it divides this time by 100, the 0.1 ms limit.
BENCHMARK(BM_AVCom_Update)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints a line only when both times are positive, which also rules out a division by zero. A
    // ratio below 1 means ours is faster: 21 against 20 gives 1.05, within a goal of 1.1. Both
    // benchmarks of a pair must report in the same unit.
    const auto ratio = [&](const char* ours, const char* reference, const char* work, const char* against,
                           double goal) {
        const double a = reporter.timeOf(ours), b = reporter.timeOf(reference);
        if (a > 0 && b > 0)
            keelson::bench::printRatioLine(work, against, a / b, goal);
    };
    ratio("BM_BuiltInVoice_AtisTexts", "BM_FliteProgram_AtisTexts", "100 ATIS texts through the built-in voice",
          "flite -t TEXT -o out.wav on the same texts", 1.0);
    ratio("BM_VoiceChannel_SpeexFrame", "BM_BareSpeex_Frame", "Speex encode + decode of a 20 ms radio frame",
          "the same libspeex calls in a bare loop", 1.1);
    const double us = reporter.timeOf("BM_AVCom_Update");
    if (us > 0)
        keelson::bench::printRatioLine("AVCom::update with a call placed, us", "0.1 ms", us / 100.0, 1.0);
    benchmark::Shutdown();
    return 0;
}
