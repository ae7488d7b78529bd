// Image resampling: a bilinear resize of a 4096^2 RGBA8 image to 2048^2 through the pixel
// readers and writers, against stb's stbir_resize_uint8 and Pillow's Image.resize (timed
// inside a Python child, its start-up left out) doing the same work; and DXT1 decoding of a
// 4096^2 image against libsquish's DecompressImage, on one thread as ours (on OpenMP's
// threads its wall time followed the free cores: 0.2x to 1.4x on the same build).
#include "bench/common/ratio_reporter.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/scene/util/dxt_codec.hpp"
#include "keelson/scene/util/image_utils.hpp"

#include <omp.h>
#include <squish.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 4096;

// Made once for every run of both resizes, instead of filling 64 MB again for each run and
// for each of the library's trial runs.
osg::ref_ptr<osg::Image> bigImage()
{
    static const osg::ref_ptr<osg::Image> made = [] {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(kSize, kSize, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
        image->setInternalTextureFormat(GL_RGBA8);
        uint32_t seed = 12345;
        unsigned char* p = image->data();
        for (std::size_t i = 0; i < image->getTotalSizeInBytes(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            p[i] = uint8_t(seed >> 24);
        }
        return image;
    }();
    return made;
}

void BM_ResizeImageBilinear(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> input = bigImage();
    for (auto _ : state) {
        osg::ref_ptr<osg::Image> output;
        keelson::ImageUtils::resizeImage(input.get(), kSize / 2, kSize / 2, output, 0, true);
        benchmark::DoNotOptimize(output->data());
    }
}

void BM_StbResize(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> input = bigImage();
    for (auto _ : state) {
        std::vector<unsigned char> output(std::size_t(kSize / 2) * (kSize / 2) * 4);
        stbir_resize_uint8(input->data(), kSize, kSize, 0, output.data(), kSize / 2, kSize / 2, 0, 4);
        benchmark::DoNotOptimize(output.data());
    }
}

// Pillow resizes a 4096^2 RGBA image of noise to 2048^2 five times and prints each time; the
// iterations replay those times.
void BM_PillowResize(benchmark::State& state)
{
    static const std::vector<double> times = [] {
        std::vector<double> seconds;
        const char* script = "import os, time\n"
                             "from PIL import Image\n"
                             "im = Image.frombytes('RGBA', (4096, 4096), os.urandom(4096 * 4096 * 4))\n"
                             "for i in range(5):\n"
                             "    t = time.perf_counter(); im.resize((2048, 2048), Image.BILINEAR)\n"
                             "    print(time.perf_counter() - t)\n";
        auto child = keelson::platform::ChildProcess::start({"/usr/bin/python3", "-c", script}, true);
        if (child) {
            for (std::string line; child->readLine(line);)
                seconds.push_back(std::stod(line));
            child->wait();
        }
        return seconds;
    }();
    if (times.empty()) {
        state.SkipWithError("Pillow could not be run");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(times[i++ % times.size()]);
}

// 4096^2 pixels of DXT1 blocks with random end colours and indices.
const std::vector<uint8_t>& dxt1Blocks()
{
    static const std::vector<uint8_t> blocks = [] {
        std::vector<uint8_t> b(keelson::dxt1StorageBytes(kSize, kSize));
        uint32_t seed = 777;
        for (uint8_t& byte : b) {
            seed = seed * 1664525u + 1013904223u;
            byte = uint8_t(seed >> 24);
        }
        return b;
    }();
    return blocks;
}

void BM_DecodeDxt1(benchmark::State& state)
{
    const std::vector<uint8_t>& blocks = dxt1Blocks();
    std::vector<uint8_t> rgba(std::size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        keelson::decodeDxt1(blocks.data(), blocks.size(), kSize, kSize, rgba.data());
        benchmark::DoNotOptimize(rgba.data());
    }
}

void BM_SquishDecompressDxt1(benchmark::State& state)
{
    const std::vector<uint8_t>& blocks = dxt1Blocks();
    std::vector<uint8_t> rgba(std::size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), kSize, kSize, blocks.data(), squish::kDxt1);
        benchmark::DoNotOptimize(rgba.data());
    }
}

} // namespace

BENCHMARK(BM_ResizeImageBilinear)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StbResize)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PillowResize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);
// Counted in wall time, as libsquish on OpenMP's threads once was (main sets them to one).
BENCHMARK(BM_DecodeDxt1)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_SquishDecompressDxt1)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv)
{
    omp_set_num_threads(1);
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ResizeImageBilinear", "BM_StbResize", "bilinear resize of 4096^2 RGBA8 to 2048^2",
          "stbir_resize_uint8", 1.0},
         {"BM_ResizeImageBilinear", "BM_PillowResize", "bilinear resize of 4096^2 RGBA8 to 2048^2",
          "Pillow Image.resize"},
         {"BM_DecodeDxt1", "BM_SquishDecompressDxt1", "DXT1 decoding of 4096^2", "libsquish DecompressImage, one thread",
          1.0}});
}
