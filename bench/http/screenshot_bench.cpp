// The screenshot encoding and the flown track's KML.
//
// Encoding: a 1920x1080 RGB frame (a gradient with noise, about what a scene gives the
// encoder) to JPEG at quality 80 by the compressor's writer, against `cjpeg -quality 80` on
// the same frame as a PPM file, process start included, in the same run.
//
// KML: the track document of 130k samples (and of 13k, to show it grows linearly) against
// fprintf of the same coordinates with "%g" into /dev/null (the floor: no document around
// them, no escaping, no copies).

#include "src/Network/http/flight_history_uri_handler.hpp"
#include "src/Network/http/image_compressor.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kDegToRad = 0.017453292519943295;

osg::ref_ptr<osg::Image> frame()
{
    static osg::ref_ptr<osg::Image> image = [] {
        osg::ref_ptr<osg::Image> made = new osg::Image;
        made->allocateImage(kWidth, kHeight, 1, GL_RGB, GL_UNSIGNED_BYTE);
        std::mt19937 random(7);
        unsigned char* p = made->data();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int noise = int(random() % 24);
                *p++ = (unsigned char)((x * 255 / kWidth + noise) & 0xff);
                *p++ = (unsigned char)((y * 255 / kHeight + noise) & 0xff);
                *p++ = (unsigned char)(((x + y) / 16 + noise) & 0xff);
            }
        return made;
    }();
    return image;
}

const std::string& ppmFile()
{
    static keelson::Dir dir = [] {
        keelson::Dir made = keelson::Dir::tempDir("screenshot-bench");
        made.setRemoveOnDestroy();
        return made;
    }();
    static const std::string path = [] {
        const std::string file = (dir.path() / "frame.ppm").utf8Str();
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        // PPM rows run from the top; the frame's from the bottom.
        const osg::Image& image = *frame();
        for (int y = kHeight - 1; y >= 0; --y)
            out.write(reinterpret_cast<const char*>(image.data(0, y)), kWidth * 3);
        return file;
    }();
    return path;
}

void BM_Jpeg_1080p_Ours(benchmark::State& state)
{
    const osg::ref_ptr<osg::Image> image = frame();
    for (auto _ : state) {
        const std::string bytes = aerovane::http::ImageCompressor::encode(*image, "jpg");
        if (bytes.empty())
            state.SkipWithError("no JPEG writer");
        benchmark::DoNotOptimize(bytes.size());
    }
}
BENCHMARK(BM_Jpeg_1080p_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_Jpeg_1080p_Cjpeg(benchmark::State& state)
{
    const std::string& file = ppmFile();
    for (auto _ : state) {
        auto child = keelson::platform::ChildProcess::start({"cjpeg", "-quality", "80", "-outfile", "/dev/null", file});
        if (!child || child->wait() != 0)
            state.SkipWithError("cjpeg failed");
    }
}
// The work is in the child process: counted by the parent's processor time, a second of
// runs would take a thousand of them.
BENCHMARK(BM_Jpeg_1080p_Cjpeg)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

std::vector<KSGeod> track(int samples)
{
    std::vector<KSGeod> points;
    points.reserve(size_t(samples));
    for (int i = 0; i < samples; ++i)
        points.push_back(KSGeod::fromRadM((-123.1 + i * 1e-4) * kDegToRad, (49.2 + i * 5e-5) * kDegToRad, 300.0 + i % 1000));
    return points;
}

void kmlOurs(benchmark::State& state, int samples)
{
    const std::vector<KSGeod> points = track(samples);
    const aerovane::http::HTTPRequest request;
    for (auto _ : state)
        benchmark::DoNotOptimize(aerovane::http::buildKmlTrack(points, request).size());
}

void kmlFprintf(benchmark::State& state, int samples)
{
    const std::vector<KSGeod> points = track(samples);
    FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        for (const KSGeod& p : points)
            std::fprintf(sink, "%g,%g,%g ", p.getLongitudeDeg(), p.getLatitudeDeg(), p.getElevationM());
        std::fflush(sink);
    }
    std::fclose(sink);
}

void BM_Kml_13k_Ours(benchmark::State& state) { kmlOurs(state, 13000); }
void BM_Kml_13k_Fprintf(benchmark::State& state) { kmlFprintf(state, 13000); }
void BM_Kml_130k_Ours(benchmark::State& state) { kmlOurs(state, 130000); }
void BM_Kml_130k_Fprintf(benchmark::State& state) { kmlFprintf(state, 130000); }
BENCHMARK(BM_Kml_13k_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Kml_13k_Fprintf)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Kml_130k_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Kml_130k_Fprintf)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Jpeg_1080p_Ours", "BM_Jpeg_1080p_Cjpeg", "screenshot: 1920x1080 frame to JPEG, quality 80",
         "cjpeg -quality 80 on the same PPM", 1.1},
        {"BM_Kml_130k_Ours", "BM_Kml_130k_Fprintf", "flight history: KML of 130k samples",
         "fprintf of the same coordinates", 1.5},
        {"BM_Kml_13k_Ours", "BM_Kml_13k_Fprintf", "flight history: KML of 13k samples",
         "fprintf of the same coordinates", 1.5},
    });
}
