// The sound layer against its references, in the same run:
//   - loading 12.5 MB mu-law, IMA ADPCM and 16-bit PCM WAV files and expanding them to signed
//     16-bit samples, plain and gzip-compressed, against libsndfile reading the same files to
//     16-bit samples (libsndfile reads no gzip itself: it reads the compressed files through
//     its virtual I/O, whose calls are zlib's gzread, gzseek and gztell);
//   - one manager update of 200 groups of 20 moving looped samples on the loopback device
//     (the listener and every group move each frame), against a bare loop that makes the
//     alSource* and alListener* calls that update makes for the sources it has, playing the
//     same tone (the floor).
// The input files are made by sox and kept in the build folder with the commands that made
// them, made again only when those change: making them was most of a run's set-up.

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/sound/wav_reader.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <al.h>
#include <alc.h>
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kGroups = 200;
constexpr int kSamplesPerGroup = 20;

struct Inputs {
    KSPath mulaw, ima, pcm;
    KSPath tone;
};
Inputs* inputs = nullptr;

/// Runs sox once for each argument list, all at once (the files are made before anything
/// is timed); true when every run succeeded.
bool soxAll(const std::vector<std::vector<std::string>>& runs)
{
    std::vector<std::unique_ptr<keelson::platform::ChildProcess>> children;
    for (const auto& args : runs) {
        std::vector<std::string> argv = {"sox"};
        argv.insert(argv.end(), args.begin(), args.end());
        children.push_back(keelson::platform::ChildProcess::start(argv));
    }
    bool ok = true;
    for (auto& child : children)
        ok = child && child->wait() == 0 && ok;
    return ok;
}

bool gzipCopy(const KSPath& from)
{
    ks_gzofstream out(KSPath(from.utf8Str() + ".gz"));
    out.buffer().setCompressionLevel(1);
    ks_ifstream in(from, std::ios_base::in | std::ios_base::binary);
    out << in.rdbuf();
    out.close();
    return bool(out);
}

// 12.5 MB of data each: 1 byte a sample for mu-law, half a byte for IMA, 2 for PCM (sox
// takes a second per 3 MB of IMA it writes; 50 MB each took half a minute to make). The eighth
// word of each is the file it writes.
const std::vector<std::vector<std::string>> kSoxRuns = {
    {"-n", "-r", "44100", "-c", "1", "-e", "u-law", "mulaw.wav", "synth", "284", "sine", "440"},
    {"-n", "-r", "44100", "-c", "1", "-e", "ima-adpcm", "ima.wav", "synth", "567", "sine", "440"},
    {"-n", "-r", "44100", "-c", "1", "-b", "16", "pcm.wav", "synth", "142", "sine", "440"},
    {"-n", "-r", "22050", "-c", "1", "-b", "16", "tone.wav", "synth", "1", "sine", "440"}};
const char* const kCompressed[] = {"mulaw.wav", "ima.wav", "pcm.wav"}; // each also as .gz, at level 1

// What the input files are made from: a change to any of it makes them again.
std::string inputsMadeBy()
{
    std::string text;
    for (const auto& run : kSoxRuns) {
        text += "sox";
        for (const std::string& arg : run)
            text += " " + arg;
        text += "\n";
    }
    for (const char* name : kCompressed)
        text += std::string("gzip -1 ") + name + "\n";
    return text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool keptInputs(const std::string& folder)
{
    if (readText(folder + "/inputs.txt") != inputsMadeBy())
        return false;
    for (const auto& run : kSoxRuns)
        if (KSPath(folder + "/" + run[7]).sizeInBytes() <= 0)
            return false;
    for (const char* name : kCompressed)
        if (KSPath(folder + "/" + name + ".gz").sizeInBytes() <= 0)
            return false;
    return true;
}

// Makes the files in a folder beside the kept one, which replaces it once the list of what
// made them is written last: an interrupted run leaves no half-made file kept.
bool makeInputs(const std::string& folder)
{
    const std::string fresh = folder + ".new";
    keelson::Dir old{KSPath(fresh)};
    if (old.exists())
        old.remove(true);
    keelson::Dir(KSPath(fresh)).create();
    std::vector<std::vector<std::string>> runs = kSoxRuns;
    for (auto& run : runs)
        run[7] = fresh + "/" + run[7];
    if (!soxAll(runs))
        return false;
    for (const char* name : kCompressed)
        if (!gzipCopy(KSPath(fresh + "/" + name)))
            return false;
    std::ofstream(fresh + "/inputs.txt", std::ios::binary) << inputsMadeBy();
    keelson::Dir kept{KSPath(folder)};
    if (kept.exists())
        kept.remove(true);
    return KSPath(fresh).rename(KSPath(folder)) && keptInputs(folder);
}

// One load of each side: its seconds on the steady clock, or 0 with `error` set. `bytes`
// receives the bytes of 16-bit samples it made.
double loadOursOnce(const KSPath& path, size_t& bytes, std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    unsigned format = 0, blockAlign = 0;
    size_t size = 0;
    float frequency = 0;
    KSSoundData data = loadWAVFromFile(path, KSWavPassThrough{}, format, size, frequency, blockAlign);
    if (!data) {
        error = "not loaded";
        return 0;
    }
    benchmark::DoNotOptimize(data.get());
    data.reset();
    bytes = size;
    return keelson::bench::secondsSince(start);
}

/// The samples libsndfile reads from an open file, to signed 16-bit; false when it read none.
bool readAll(SNDFILE* file, const SF_INFO& info, size_t& bytes)
{
    std::vector<short> samples(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    benchmark::DoNotOptimize(samples.data());
    bytes = size_t(got) * size_t(info.channels) * 2;
    return got > 0;
}

double loadSndfileOnce(const KSPath& path, size_t& bytes, std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "libsndfile cannot open it";
        return 0;
    }
    readAll(file, info, bytes);
    return keelson::bench::secondsSince(start);
}

// libsndfile's virtual I/O over a gzip file. The length it asks for is the expanded one, which
// gzip keeps (modulo 2^32) in the last four bytes of the file.
struct GzSource {
    gzFile file = nullptr;
    sf_count_t length = 0;
};

sf_count_t gzLength(void* user) { return static_cast<GzSource*>(user)->length; }
sf_count_t gzSeek(sf_count_t offset, int whence, void* user)
{
    auto* g = static_cast<GzSource*>(user);
    if (whence == SEEK_END) {
        offset += g->length;
        whence = SEEK_SET;
    }
    return gzseek(g->file, z_off_t(offset), whence);
}
sf_count_t gzRead(void* ptr, sf_count_t count, void* user)
{
    return gzread(static_cast<GzSource*>(user)->file, ptr, unsigned(count));
}
sf_count_t gzTell(void* user) { return gztell(static_cast<GzSource*>(user)->file); }

bool gzExpandedLength(const KSPath& path, sf_count_t& length)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char tail[4];
    const bool ok = std::fseek(f, -4, SEEK_END) == 0 && std::fread(tail, 1, 4, f) == 4;
    std::fclose(f);
    length = sf_count_t(uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 |
                        uint32_t(tail[3]) << 24);
    return ok;
}

double loadSndfileGzOnce(const KSPath& path, size_t& bytes, std::string& error)
{
    SF_VIRTUAL_IO io{gzLength, gzSeek, gzRead, nullptr, gzTell};
    const auto start = std::chrono::steady_clock::now();
    GzSource source;
    if (!gzExpandedLength(path, source.length) || !(source.file = gzopen(path.c_str(), "rb"))) {
        error = "cannot open the gzip file";
        return 0;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (!file) {
        gzclose(source.file);
        error = "libsndfile cannot open it";
        return 0;
    }
    readAll(file, info, bytes);
    gzclose(source.file);
    return keelson::bench::secondsSince(start);
}

KSPath gz(const KSPath& path) { return KSPath(path.utf8Str() + ".gz"); }

// Both sides of a load's row are read from one loop (PairedRuns): each iteration loads the
// file through our reader and through libsndfile, one right after the other. Run apart, each
// side's three repetitions could fall in a slow stretch of the machine (seconds long) that the
// other side's missed, and a row of a tenth's margin read beyond its goal.
enum class Encoding { Mulaw, Ima, Pcm };
constexpr int kEncodings = 3;

keelson::bench::PairedRuns& loadRuns(Encoding encoding, bool compressed)
{
    static keelson::bench::PairedRuns runs[kEncodings * 2];
    return runs[int(encoding) * 2 + compressed];
}

const KSPath& inputOf(Encoding encoding)
{
    return encoding == Encoding::Mulaw ? inputs->mulaw : encoding == Encoding::Ima ? inputs->ima : inputs->pcm;
}

void loadSide(benchmark::State& state, Encoding encoding, bool compressed, bool ours)
{
    const KSPath path = compressed ? gz(inputOf(encoding)) : inputOf(encoding);
    size_t oursBytes = 0, theirBytes = 0;
    loadRuns(encoding, compressed)
        .run(
            state, ours, [&](std::string& error) { return loadOursOnce(path, oursBytes, error); },
            [&](std::string& error) {
                return compressed ? loadSndfileGzOnce(path, theirBytes, error) : loadSndfileOnce(path, theirBytes, error);
            });
    const size_t bytes = ours ? oursBytes : theirBytes;
    if (bytes)
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_Load_Mulaw(benchmark::State& s) { loadSide(s, Encoding::Mulaw, false, true); }
void BM_Load_MulawGz(benchmark::State& s) { loadSide(s, Encoding::Mulaw, true, true); }
void BM_Sndfile_Mulaw(benchmark::State& s) { loadSide(s, Encoding::Mulaw, false, false); }
void BM_Sndfile_MulawGz(benchmark::State& s) { loadSide(s, Encoding::Mulaw, true, false); }
void BM_Load_Ima(benchmark::State& s) { loadSide(s, Encoding::Ima, false, true); }
void BM_Load_ImaGz(benchmark::State& s) { loadSide(s, Encoding::Ima, true, true); }
void BM_Sndfile_Ima(benchmark::State& s) { loadSide(s, Encoding::Ima, false, false); }
void BM_Sndfile_ImaGz(benchmark::State& s) { loadSide(s, Encoding::Ima, true, false); }
void BM_Load_Pcm(benchmark::State& s) { loadSide(s, Encoding::Pcm, false, true); }
void BM_Load_PcmGz(benchmark::State& s) { loadSide(s, Encoding::Pcm, true, true); }
void BM_Sndfile_Pcm(benchmark::State& s) { loadSide(s, Encoding::Pcm, false, false); }
void BM_Sndfile_PcmGz(benchmark::State& s) { loadSide(s, Encoding::Pcm, true, false); }

KSGeod listenerAt(int frame)
{
    return KSGeod::fromRadM(0.1 + 1e-7 * frame, 0.8, 100.0);
}

void BM_Update_Groups(benchmark::State& state)
{
    KSSoundMgr mgr;
    mgr.use_loopback(44100);
    mgr.init();
    if (!mgr.has_device()) {
        state.SkipWithError("no loopback device");
        return;
    }
    mgr.set_volume(1);
    mgr.activate();
    std::vector<KSSampleGroup*> groups;
    for (int g = 0; g < kGroups; ++g) {
        KSSampleGroup* group = mgr.find("group" + std::to_string(g), true);
        for (int i = 0; i < kSamplesPerGroup; ++i) {
            KSSoundSample_ptr sample = new KSSoundSample(inputs->tone.file(), inputs->tone.dirPath());
            sample->set_relative_position(KSVec3<double>(i * 0.5, 1.0, -0.25 * i));
            sample->set_max_dist(20000);
            group->add(sample, "s" + std::to_string(i));
            group->play_looped("s" + std::to_string(i));
        }
        groups.push_back(group);
    }
    std::vector<int16_t> out(2 * 735);
    int frame = 0;
    auto step = [&] {
        const KSGeod listener = listenerAt(frame);
        mgr.set_position(KSVec3<double>::fromGeod(listener), listener);
        for (int g = 0; g < kGroups; ++g)
            groups[size_t(g)]->set_position(KSGeod::fromRadM(0.1 + 1e-5 * g + 1e-7 * frame, 0.8, 200.0));
        mgr.update(1.0 / 60);
        ++frame;
    };
    step();  // sources attached and started
    mgr.render(out.data(), 735);
    for (auto _ : state)
        step();
    state.counters["sounding"] = double(mgr.used_source_count());
}

void BM_Update_Floor(benchmark::State& state)
{
    // The same device and sources, playing the same looped tone as the update's (OpenAL does
    // more for a source that plays), and the calls the update makes for them each frame.
    KSSoundMgr mgr;
    mgr.use_loopback(44100);
    mgr.init();
    if (!mgr.has_device()) {
        state.SkipWithError("no loopback device");
        return;
    }
    std::vector<uint32_t> sources;
    for (uint32_t s; (s = mgr.acquire_source()) != KS_NO_SOURCE;)
        sources.push_back(s);
    KSSoundSample_ptr tone = new KSSoundSample(inputs->tone.file(), inputs->tone.dirPath());
    const uint32_t buffer = mgr.acquire_buffer(tone.get());
    for (uint32_t s : sources) {
        alSourcei(s, AL_BUFFER, ALint(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcePlay(s);
    }
    std::vector<int16_t> out(2 * 735);
    mgr.render(out.data(), 735);
    ALCcontext* context = alcGetCurrentContext();
    int frame = 0;
    for (auto _ : state) {
        alcSuspendContext(context);
        for (size_t i = 0; i < sources.size(); ++i) {
            const ALuint s = sources[i];
            ALint playing = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &playing);
            const ALfloat pos[3] = {float(i), float(frame & 7), 1.0f};
            const ALfloat zero[3] = {0, 0, 0};
            alSourcefv(s, AL_POSITION, pos);
            alSourcefv(s, AL_VELOCITY, zero);
            alSourcefv(s, AL_DIRECTION, zero);
            alSourcef(s, AL_PITCH, 1.0f);
            alSourcef(s, AL_GAIN, 1.0f);
        }
        const ALfloat atUp[6] = {0, 0, -1, 0, 1, 0};
        const ALfloat velocity[3] = {0, 0, 0};
        alListenerf(AL_GAIN, 1.0f);
        alListenerfv(AL_ORIENTATION, atUp);
        alListenerfv(AL_VELOCITY, velocity);
        alcProcessContext(context);
        benchmark::ClobberMemory();
        ++frame;
    }
    for (uint32_t s : sources)
        mgr.release_source(s);
    mgr.release_buffer(tone.get());
}

// Five repetitions a pair, each of `Loads` loads a side: a tenth of a second or so of both (a
// single load of the IMA files takes more), about the time the pair took apart.
template <int Loads>
void loadPair(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(Loads)->Repetitions(5);
}
BENCHMARK(BM_Load_Mulaw)->Apply(loadPair<10>);
BENCHMARK(BM_Sndfile_Mulaw)->Apply(loadPair<10>);
BENCHMARK(BM_Load_MulawGz)->Apply(loadPair<5>);
BENCHMARK(BM_Sndfile_MulawGz)->Apply(loadPair<5>);
BENCHMARK(BM_Load_Ima)->Apply(loadPair<1>);
BENCHMARK(BM_Sndfile_Ima)->Apply(loadPair<1>);
BENCHMARK(BM_Load_ImaGz)->Apply(loadPair<1>);
BENCHMARK(BM_Sndfile_ImaGz)->Apply(loadPair<1>);
BENCHMARK(BM_Load_Pcm)->Apply(loadPair<40>);
BENCHMARK(BM_Sndfile_Pcm)->Apply(loadPair<40>);
BENCHMARK(BM_Load_PcmGz)->Apply(loadPair<1>);
BENCHMARK(BM_Sndfile_PcmGz)->Apply(loadPair<1>);
BENCHMARK(BM_Update_Groups)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Update_Floor)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The loopback device needs no configuration; nothing of the user's is read.
    const std::string folder = SOUND_BENCH_INPUTS;
    if (!keptInputs(folder) && !makeInputs(folder)) {
        std::fprintf(stderr, "sox could not make the input files\n");
        return 1;
    }
    Inputs in;
    in.mulaw = KSPath(folder + "/mulaw.wav");
    in.ima = KSPath(folder + "/ima.wav");
    in.pcm = KSPath(folder + "/pcm.wav");
    in.tone = KSPath(folder + "/tone.wav");
    // The loads read files just made, as they did when each run made its own: kept ones are
    // read once first, so that the first load reads them from memory too.
    for (const char* name : kCompressed)
        for (const std::string& file : {folder + "/" + name, folder + "/" + name + ".gz"})
            readText(file);
    inputs = &in;

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Load_Mulaw", "BM_Sndfile_Mulaw", "WAV load, 12.5 MB mu-law to s16", "libsndfile, same file", 1.0},
        {"BM_Load_MulawGz", "BM_Sndfile_MulawGz", "WAV load, 12.5 MB mu-law gzip to s16", "libsndfile through gzread, same file", 1.0},
        {"BM_Load_Ima", "BM_Sndfile_Ima", "WAV load, 12.5 MB IMA ADPCM to s16", "libsndfile, same file", 1.0},
        {"BM_Load_ImaGz", "BM_Sndfile_ImaGz", "WAV load, 12.5 MB IMA ADPCM gzip to s16",
         "libsndfile through gzread, same file", 1.0},
        {"BM_Load_Pcm", "BM_Sndfile_Pcm", "WAV load, 12.5 MB PCM16", "libsndfile, same file", 1.0},
        {"BM_Load_PcmGz", "BM_Sndfile_PcmGz", "WAV load, 12.5 MB PCM16 gzip", "libsndfile through gzread, same file", 1.0},
        {"BM_Update_Groups", "BM_Update_Floor", "sound update, 200 groups x 20 moving samples",
         "bare alSource*/alListener* calls of the update", 1.2},
    });
    benchmark::Shutdown();
    return 0;
}
