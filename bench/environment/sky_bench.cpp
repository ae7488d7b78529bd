// The sky's per-frame work (reposition and repaint of dome, bodies and five cloud layers)
// against drawing one offscreen frame of the same sky under a private Xvfb with Mesa; and the
// hitch of rebuilding five overcast layers of 3D clouds on their 50 km fields, as the cloud
// builder does inside a frame, against the same drawn frame.

#include "bench/common/ratio_reporter.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/scene/sky/cloud_template.hpp"
#include "keelson/scene/sky/probe/sky_scene.hpp"

#include <chrono>
#include <memory>

namespace {

std::unique_ptr<keelson::platform::VirtualDisplay> display;

SkyProbeSettings settings()
{
    SkyProbeSettings s;
    s.dataDir = VANESIM_SOURCE_DATA_DIR;
    s.sunAngleDeg = 80.0;
    s.panelSize = 256;
    return s;
}

void BM_Sky_RepaintReposition(benchmark::State& state)
{
    SkyProbeScene scene(settings());
    for (int i = 0; i < 5; ++i) {
        scene.sky()->get_cloud_layer(i)->set_coverage(KSCloudLayer::KS_CLOUD_SCATTERED);
        scene.sky()->get_cloud_layer(i)->set_elevation(1000.0f + 1500.0f * float(i), true);
    }
    for (auto _ : state)
        scene.update(0.016);
}

void BM_Sky_DrawFrame(benchmark::State& state)
{
    if (!display) {
        state.SkipWithError("no Xvfb");
        return;
    }
    SkyProbeScene scene(settings());
    if (!scene.openView()) {
        state.SkipWithError("no graphics context");
        return;
    }
    for (auto _ : state) {
        scene.update(0.016);
        benchmark::DoNotOptimize(scene.drawFrame());
    }
}

// Fills the five fields the way the cloud builder fills an overcast layer: random clouds of
// one cumulus type until their extents cover the field.
void BM_Sky_RebuildFiveOvercastLayers(benchmark::State& state)
{
    SkyProbeScene scene(settings());
    KSMTState random;
    mtInit(&random, 1);
    KSSharedPtr<KSPropertyNode> def = new KSPropertyNode;
    def->setIntValue("num-sprites", 8);
    KSCloudTemplate cumulus(KSPath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Textures/Sky"), def.get(), &random);
    const float size = KSCloudField::fieldSize();
    int id = 0;
    double totalMs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i) {
            KSCloudField* field = scene.sky()->get_cloud_layer(i)->getLayer3D();
            field->clear();
            for (double area = size * size; area > 0; area -= 1000.0 * 1000.0) {
                const float x = float(mtRandDouble(&random)) * size - size / 2;
                const float y = float(mtRandDouble(&random)) * size - size / 2;
                field->addCloud(0.0f, 0.0f, 3000.0f + 1000.0f * float(i), x, y, id++, cumulus.generate().get());
            }
        }
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["hitch_ms"] = totalMs / double(state.iterations());
}

BENCHMARK(BM_Sky_RepaintReposition)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sky_DrawFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sky_RebuildFiveOvercastLayers)->Unit(benchmark::kMicrosecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    display = keelson::platform::VirtualDisplay::start();
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Sky_RepaintReposition", "BM_Sky_DrawFrame", "sky reposition + repaint", "one drawn frame", 0.10},
         {"BM_Sky_RebuildFiveOvercastLayers/iterations:3", "BM_Sky_DrawFrame", "rebuild of five overcast 3D layers",
          "one drawn frame (a stated limit: a rebuild happens on a weather change, not per frame)", 10.0}});
    display.reset();
    return status;
}
