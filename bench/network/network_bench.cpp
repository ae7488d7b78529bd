// The generic protocol and its framing against the plain C library loops under them, in the
// same run:
//   - a text record of 100 chunks (alternately "%d" on an int and "%.3f" on a double)
//     built 10^5 times, against snprintf of the same formats and values into one buffer,
//     and against std::to_chars of the same values;
//   - a 16 KB input line of 1000 comma-separated values applied to 1000 double properties,
//     against a strtod loop over the same text;
//   - KISS encoding of a 16 KB record of the worst case (every byte a FEND, so the frame is
//     twice the record) against a loop that finds each byte to escape with memchr and
//     copies the runs between them into a second buffer.
// The protocol files are written at start into a temporary data folder.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/generic.hpp"
#include "src/Network/protocol_wrapper.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/debug/logstream.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each benchmark function times one side of a comparison, and the table in main pairs the sides by
// name. A DataFolder must exist before a benchmark runs: it writes the two protocol files,
// installs the global state and fills the properties the output record reads. protocol() then
// builds a generic protocol that names one of those files and gives it an in-memory channel, so no
// socket traffic enters the timings. The reference loops derive their values from the same valueOf
// and inputLine, which keeps both sides on equal data.
constexpr int kRecord = 16384;
// Room for the worst case of KISS framing: an opening FEND, a command byte, two bytes for each
// record byte and a closing FEND, so 2 * 16384 + 3 = 32771.
constexpr int kCapacity = 2 * kRecord + 3;
constexpr int kChunks = 100;
constexpr int kValues = 1000;

// ---- Text records --------------------------------------------------------------------------

class NullChannel : public KSIOChannel
{
public:
    bool open(int d) override
    {
        set_dir(d);
        return true;
    }
    bool close() override { return true; }
    // Reports the whole length as written and drops the bytes.
    int write(const char*, int n) override { return n; }
    // Alternates between handing out the line and returning 0, so a caller that reads until 0 gets
    // the line once per pass. The first call flips `given` to true and copies the line, the second
    // flips it back and returns 0. While `line` is empty the flag isn't touched.
    int readline(char* b, int n) override
    {
        if (line.empty() || (given = !given) == false)
            return 0;
        // One byte of the caller's buffer is kept for the terminator.
        const int copy = std::min(int(line.size()), n - 1);
        std::memcpy(b, line.data(), size_t(copy));
        b[copy] = 0;
        return int(line.size());
    }
    std::string line;
    bool given = false;
};

// Steps of 1.375 from -40.0 are multiples of 1/8, so three decimals print them exactly: index 1
// gives -38.625 and index 99 gives 96.125.
double valueOf(int i) { return i * 1.375 - 40.0; }

// `name` has to match a file DataFolder wrote under Protocol, without its extension. Callers check
// isConfigured() before they time anything.
std::unique_ptr<AVGeneric> protocol(const char* direction, const char* name)
{
    auto g = std::make_unique<AVGeneric>(std::vector<std::string>{"generic", "socket", direction, "10", "", "1", "udp", name});
    g->parse_direction(direction);
    g->set_channel(std::make_unique<NullChannel>());
    g->open();
    return g;
}

void BM_TextRecord_Generic(benchmark::State& state)
{
    auto g = protocol("out", "bench-text");
    if (!g->isConfigured()) {
        state.SkipWithError("protocol not loaded");
        return;
    }
    for (auto _ : state) {
        g->build_message();
        benchmark::DoNotOptimize(g->recordLength());
    }
}

void BM_TextRecord_Snprintf(benchmark::State& state)
{
    char buffer[kRecord];
    int ints[kChunks];
    double doubles[kChunks];
    for (int i = 0; i < kChunks; ++i) {
        // The cast truncates toward zero, as DataFolder's does for the int nodes: index 2 is
        // -37.25 and becomes -37.
        ints[i] = int(valueOf(i));
        doubles[i] = valueOf(i);
    }
    for (auto _ : state) {
        int pos = 0;
        for (int i = 0; i < kChunks; ++i) {
            if (i > 0)
                buffer[pos++] = ',';
            // snprintf returns the length it wanted to write, so `pos` is right only while nothing
            // is cut off. No value here takes more than 7 characters, so the record stays under
            // about 800 bytes of the 16384.
            if (i % 2)
                pos += std::snprintf(buffer + pos, size_t(kRecord - pos), "%.3f", doubles[i]);
            else
                pos += std::snprintf(buffer + pos, size_t(kRecord - pos), "%d", ints[i]);
        }
        buffer[pos++] = '\n';
        benchmark::DoNotOptimize(pos);
        benchmark::ClobberMemory();
    }
}

void BM_TextRecord_ToChars(benchmark::State& state)
{
    char buffer[kRecord];
    int ints[kChunks];
    double doubles[kChunks];
    for (int i = 0; i < kChunks; ++i) {
        ints[i] = int(valueOf(i));
        doubles[i] = valueOf(i);
    }
    for (auto _ : state) {
        char* at = buffer;
        char* end = buffer + kRecord;
        for (int i = 0; i < kChunks; ++i) {
            if (i > 0)
                *at++ = ',';
            // Fixed notation with precision 3 gives the same digits as "%.3f". to_chars writes no
            // terminator, and its returned pointer is where the next separator goes.
            at = (i % 2) ? std::to_chars(at, end, doubles[i], std::chars_format::fixed, 3).ptr
                         : std::to_chars(at, end, ints[i]).ptr;
        }
        *at++ = '\n';
        // Passing out a pointer into the buffer lets ClobberMemory keep the stores to it from
        // being optimised away.
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }
}

// ---- Input lines ---------------------------------------------------------------------------

std::string inputLine()
{
    std::string line;
    char v[32];
    for (int i = 0; i < kValues; ++i) {
        // The factor 1.0001 puts the fourth decimal to use: index 1 becomes -38.6289 instead of
        // -38.6250.
        std::snprintf(v, sizeof(v), "%s%.4f", i ? "," : "", valueOf(i) * 1.0001);
        line += v;
    }
    // The zeros go in before the last digit, so 1333.7584 grows to 1333.7580...04 and the line
    // still holds 1000 values. With the newline added below it is 16384 bytes.
    while (line.size() < 16383)
        line.insert(line.size() - 1, "0"); // longer digits in the last value, up to 16 KB
    return line + "\n";
}

void BM_Parse_Generic(benchmark::State& state)
{
    auto g = protocol("in", "bench-input");
    if (!g->isConfigured()) {
        state.SkipWithError("protocol not loaded");
        return;
    }
    // The cast holds because protocol() installs a NullChannel and nothing replaces it.
    static_cast<NullChannel*>(g->channel())->line = inputLine();
    for (auto _ : state)
        g->process();
    // Counts one line per iteration, which is true as long as each process() takes both the line
    // and the 0 after it from readline.
    state.SetBytesProcessed(state.iterations() * int64_t(inputLine().size()));
}

void BM_Parse_Strtod(benchmark::State& state)
{
    const std::string line = inputLine();
    std::vector<double> values(kValues);
    for (auto _ : state) {
        const char* p = line.c_str();
        for (int i = 0; i < kValues; ++i) {
            char* end = nullptr;
            values[size_t(i)] = std::strtod(p, &end);
            // strtod stops at the comma, or at the newline after the last value, and this steps
            // over it. At the terminator the pointer stays put.
            p = *end ? end + 1 : end;
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(line.size()));
}

// ---- KISS ----------------------------------------------------------------------------------

void BM_Kiss_Wrapper(benchmark::State& state)
{
    AVKissWrapper kiss;
    std::vector<uint8_t> buffer(kCapacity);
    for (auto _ : state) {
        // encode() works in the buffer that holds the record, so the record is filled again for
        // each call. The fill is timed, and the memchr loop repeats it to carry the same cost.
        std::fill(buffer.begin(), buffer.begin() + kRecord, AVKissWrapper::FEND);
        benchmark::DoNotOptimize(kiss.encode(kRecord, buffer.data(), kCapacity));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecord);
}

// The next FEND or FESC at or after `at`, or `end`.
const uint8_t* nextSpecial(const uint8_t* at, const uint8_t* end)
{
    const auto* fend = static_cast<const uint8_t*>(std::memchr(at, 0xC0, size_t(end - at)));
    // Searching for FESC only up to the FEND just found means a hit is always the earlier of the
    // two. It also saves scanning the rest of the record again for each FEND.
    const auto* fesc = static_cast<const uint8_t*>(std::memchr(at, 0xDB, size_t((fend ? fend : end) - at)));
    return fesc ? fesc : fend ? fend : end;
}

void BM_Kiss_MemchrLoop(benchmark::State& state)
{
    std::vector<uint8_t> record(kRecord);
    std::vector<uint8_t> out(kCapacity);
    for (auto _ : state) {
        std::fill(record.begin(), record.end(), 0xC0);
        uint8_t* o = out.data();
        *o++ = 0xC0;
        *o++ = 0x00;
        const uint8_t* at = record.data();
        const uint8_t* end = at + kRecord;
        while (at < end) {
            const uint8_t* s = nextSpecial(at, end);
            std::memcpy(o, at, size_t(s - at));
            o += s - at;
            // Without this exit the escape below would read one byte past the record.
            if (s == end)
                break;
            *o++ = 0xDB;
            *o++ = *s == 0xC0 ? 0xDC : 0xDD;
            at = s + 1;
        }
        *o++ = 0xC0;
        benchmark::DoNotOptimize(o - out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecord);
}

BENCHMARK(BM_TextRecord_Generic)->Iterations(100000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextRecord_Snprintf)->Iterations(100000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextRecord_ToChars)->Iterations(100000)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse_Generic)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse_Strtod)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kiss_Wrapper)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kiss_MemchrLoop)->Repetitions(3)->Unit(benchmark::kMicrosecond);

// The data folder with the two protocols, and the global state that finds it.
struct DataFolder {
    // The process id keeps runs at the same time out of each other's folders.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("network-bench-" + std::to_string(::getpid()));
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    DataFolder()
    {
        // An ofstream doesn't create missing directories, so this comes before the files are
        // written.
        std::filesystem::create_directories(dir / "Protocol");
        std::string out = "<?xml version=\"1.0\"?>\n<PropertyList><generic><output>"
                          "<var_separator>,</var_separator><line_separator>newline</line_separator>";
        for (int i = 0; i < kChunks; ++i)
            out += (i % 2) ? "<chunk><type>double</type><format>%.3f</format><node>/bench/d" + std::to_string(i) + "</node></chunk>"
                           : "<chunk><type>int</type><format>%d</format><node>/bench/i" + std::to_string(i) + "</node></chunk>";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a protocol loads it.
        std::ofstream(dir / "Protocol" / "bench-text.xml") << out << "</output></generic></PropertyList>\n";
        std::string in = "<?xml version=\"1.0\"?>\n<PropertyList><generic><input>"
                         "<var_separator>,</var_separator><line_separator>newline</line_separator>";
        for (int i = 0; i < kValues; ++i)
            in += "<chunk><type>double</type><node>/bench/in" + std::to_string(i) + "</node></chunk>";
        std::ofstream(dir / "Protocol" / "bench-input.xml") << in << "</input></generic></PropertyList>\n";
        // A plain pointer; `globals` keeps the ownership.
        theGlobalState = globals.get();
        globals->setDataRoot(KSPath(dir.string()));
        // Both nodes are set for each index, though the record reads /bench/i for even ones and
        // /bench/d for odd ones.
        for (int i = 0; i < kChunks; ++i) {
            avGetNode("/bench/i" + std::to_string(i), true)->setIntValue(int(valueOf(i)));
            avGetNode("/bench/d" + std::to_string(i), true)->setDoubleValue(valueOf(i));
        }
    }
    ~DataFolder()
    {
        // The globals are destroyed while theGlobalState still points at them, and the pointer is
        // cleared afterwards.
        globals.reset();
        theGlobalState = nullptr;
        std::filesystem::remove_all(dir);
    }
};

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    // Has to outlive the runs below, as its destructor deletes the protocol files and the global
    // state.
    DataFolder data;
    // The names are plain strings and must match the registered functions exactly. The number
    // ending a row is its goal for the ratio.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_TextRecord_Generic", "BM_TextRecord_Snprintf", "generic text record, 100 chunks",
             "snprintf of the same formats into one buffer", 1.1},
            {"BM_TextRecord_Generic", "BM_TextRecord_ToChars", "generic text record, 100 chunks",
             "std::to_chars (a stated limit: the numbers alone, no format)", 3.0},
            {"BM_Parse_Generic", "BM_Parse_Strtod", "generic input, 16 KB line of 1000 values", "strtod loop", 1.1},
            {"BM_Kiss_Wrapper", "BM_Kiss_MemchrLoop", "KISS encoding, 16 KB record of FENDs", "memchr stuffing loop", 1.0},
        });
}
