// Framing of binary records against a plain stuffing loop, in the same run: KISS encoding of
// a 16 KB record of the worst case (every byte a FEND, so the frame is twice the record)
// into a buffer with room for the frame, against a loop that finds each byte to escape
// with memchr and copies the runs between them into a second buffer.

#include "src/Network/protocol_wrapper.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kRecord = 16384;
constexpr int kCapacity = 2 * kRecord + 3;

void BM_Kiss_Wrapper(benchmark::State& state)
{
    AVKissWrapper kiss;
    std::vector<uint8_t> buffer(kCapacity);
    for (auto _ : state) {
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

BENCHMARK(BM_Kiss_Wrapper)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Kiss_MemchrLoop)->Repetitions(3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Kiss_Wrapper", "BM_Kiss_MemchrLoop", "KISS encoding, 16 KB record of FENDs", "memchr stuffing loop", 1.0}});
}
