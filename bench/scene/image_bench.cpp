// Image resampling: a bilinear resize of a 4096^2 RGBA8 image to 2048^2 through the pixel
// readers and writers, against stb's stbir_resize_uint8 doing the same work.
#include "bench/common/ratio_reporter.hpp"
#include "keelson/scene/util/image_utils.hpp"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kSize = 4096;

osg::ref_ptr<osg::Image> bigImage()
{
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

} // namespace

BENCHMARK(BM_ResizeImageBilinear)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StbResize)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ResizeImageBilinear", "BM_StbResize", "bilinear resize of 4096^2 RGBA8 to 2048^2",
          "stbir_resize_uint8", 1.0}});
}
