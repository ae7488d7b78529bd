// MD5 and SHA-1 throughput on 64 MiB, ours against OpenSSL's EVP digests (which use the
// CPU's SHA instructions where it has them) in the same run, on the same bytes. Our SHA-1
// is measured as the program picks it at run time, and its portable code on its own.

#include "keelson/misc/md5.hpp"
#include "keelson/misc/sha1.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The shift is done in unsigned int: 64 * 1,048,576 = 67,108,864 bytes, which fits in 32 bits.
constexpr std::size_t kInputSize = 64u << 20;

const std::vector<uint8_t>& input()
{
    // Filled on the first call and then kept. The benchmarks call input() before their timed
    // loops, so the filling stays out of the figures.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kInputSize);
        uint32_t x = 12345;
        for (auto& v : b) {
            // uint32_t wraps modulo 2^32, so the bytes are the same in each run. First step: 12345
            // * 1664525 + 1013904223 leaves 87628868, whose top byte is 5. The low bits of such a
            // generator repeat after short periods; the top byte does not.
            x = x * 1664525u + 1013904223u;
            v = uint8_t(x >> 24);
        }
        return b;
    }();
    return bytes;
}

void BM_Md5_Keelson(benchmark::State& state)
{
    const auto& in = input();
    uint8_t digest[16];
    for (auto _ : state) {
        KSMD5Context ctx;
        md5Init(&ctx);
        md5Update(&ctx, in.data(), in.size());
        md5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Sha1_Keelson(benchmark::State& state)
{
    const auto& in = input();
    for (auto _ : state) {
        KSSHA1Context ctx;
        sha1Init(&ctx);
        sha1Write(&ctx, in.data(), in.size());
        benchmark::DoNotOptimize(sha1Result(&ctx));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// md alone picks the algorithm, so MD5 and SHA-1 take the same path. One context serves all
// iterations and its allocation is not timed; EVP_DigestInit_ex starts it afresh for each digest.
void evpDigest(benchmark::State& state, const EVP_MD* md)
{
    const auto& in = input();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Md5_OpenSSL(benchmark::State& state) { evpDigest(state, EVP_md5()); }
void BM_Sha1_OpenSSL(benchmark::State& state) { evpDigest(state, EVP_sha1()); }

void BM_Sha1_KeelsonPortable(benchmark::State& state)
{
    const auto& in = input();
    // This setting outlasts the function, so it has to be undone after the loop, or later SHA-1
    // runs in this process would also use the portable code.
    sha1UsePortableCode(true);
    for (auto _ : state) {
        KSSHA1Context ctx;
        sha1Init(&ctx);
        sha1Write(&ctx, in.data(), in.size());
        benchmark::DoNotOptimize(sha1Result(&ctx));
    }
    sha1UsePortableCode(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// BENCHMARK registers each function under its own name, and main() pairs them by those names as
// strings: rename both together.
BENCHMARK(BM_Md5_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Sha1_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Sha1_KeelsonPortable)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Sha1_OpenSSL)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

// The last number in a row is the goal for its ratio. BM_Sha1_OpenSSL is the reference in two
// rows.
int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Md5_Keelson", "BM_Md5_OpenSSL", "MD5, 64 MiB", "OpenSSL EVP", 1.5},
        {"BM_Sha1_Keelson", "BM_Sha1_OpenSSL", "SHA-1, 64 MiB", "OpenSSL EVP", 1.5},
        {"BM_Sha1_KeelsonPortable", "BM_Sha1_OpenSSL", "SHA-1, 64 MiB, portable code",
         "OpenSSL EVP (a stated limit: plain C++ against its hand-written assembly)", 5.0},
    });
}
