// Decoding a 1920 x 1080 aircraft preview as the preview item does (the bytes as they came,
// the picture's size checked against the limit, then decoded by Qt's JPEG reader) against
// libjpeg-turbo's djpeg decoding the same file to nothing.
#include "bench/common/ratio_reporter.hpp"

#include "src/Launcher/aircraft/thumbnail_image_item.hpp"

#include "keelson/platform/process.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <random>

namespace {

struct Preview {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};

// A screenshot-like picture: smooth sky and ground with fine noise, saved at the quality
// catalogue previews are mostly made with.
Preview& preview()
{
    static const std::unique_ptr<Preview> made = [] {
        auto p = std::make_unique<Preview>();
        QImage image(1920, 1080, QImage::Format_RGB32);
        std::mt19937 noise(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int n = int(noise() % 24);
                line[x] = y < 540 ? qRgb(90 + y / 8 + n, 140 + y / 10 + n, 230 - n) : qRgb(70 + n + x / 40, 110 + n, 50 + (x * y) % 32);
            }
        }
        p->path = p->dir.filePath(QStringLiteral("preview.jpg"));
        if (!image.save(p->path, "JPG", 90))
            std::abort();
        QFile file(p->path);
        file.open(QIODevice::ReadOnly);
        p->bytes = file.readAll();
        return p;
    }();
    return *made;
}

void BM_Launcher_DecodePreview(benchmark::State& state)
{
    const QByteArray& bytes = preview().bytes;
    QImage image;
    for (auto _ : state) {
        image = decodeImageWithLimit(bytes);
        benchmark::DoNotOptimize(image.constBits());
    }
    if (image.size() != QSize(1920, 1080))
        state.SkipWithError("the preview did not decode");
    state.counters["bytes"] = double(bytes.size());
}

void BM_Djpeg_DecodePreview(benchmark::State& state)
{
    const std::string file = preview().path.toStdString();
    for (auto _ : state)
        if (keelson::platform::runProgram({"djpeg", "-outfile", "/dev/null", file}) != 0)
            state.SkipWithError("djpeg failed");
}

} // namespace

BENCHMARK(BM_Launcher_DecodePreview)->Unit(benchmark::kMillisecond)->Repetitions(5);
// djpeg decodes in its own process: real time sets the trial counts (by this thread's time
// each trial looked free, and a repetition ran a hundred djpegs).
BENCHMARK(BM_Djpeg_DecodePreview)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "preview_decode_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Launcher_DecodePreview", "BM_Djpeg_DecodePreview", "decoding a 1920x1080 JPEG preview",
         "djpeg on the same file", 1.5},
    });
}
