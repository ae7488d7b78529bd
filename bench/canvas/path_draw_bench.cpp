// A canvas path drawn every frame against Cairo drawing the same path:
//   - a closed path of 10,000 line segments (a ring whose radius wobbles, as a coastline
//     or a range ring does), filled with the even-odd rule and stroked dashed "5,3" at
//     width 3, drawn into a 512 x 512 canvas every frame under a private X server (the frame
//     waits for the drawing to finish), against Cairo filling and stroking the same path the
//     same way into a 512 x 512 image surface, antialiasing off as on the canvas.

#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/platform/virtual_display.hpp"

#include "bench/canvas/bench_screen.hpp"
#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace {

constexpr int kSegments = 10000;
constexpr int kSize = 512;

std::vector<std::pair<float, float>> ring()
{
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < kSegments; ++i) {
        const double t = 2 * M_PI * i / kSegments;
        const double r = 200 + 30 * std::sin(37 * t) + 8 * std::sin(211 * t);
        points.emplace_back(static_cast<float>(256 + r * std::cos(t)), static_cast<float>(256 + r * std::sin(t)));
    }
    return points;
}

using keelson::bench::screen;

// Ends each frame once the drawing is done, so that a frame's time includes it.
struct Finish : osg::Camera::DrawCallback {
    void operator()(osg::RenderInfo&) const override { glFinish(); }
};

void BM_Canvas_DashedPath10000Segments(benchmark::State& state)
{
    OffscreenViewer* view = screen().offscreen.get();
    if (!view) {
        state.SkipWithError("no offscreen context");
        return;
    }
    setSystemAdapter(std::make_shared<ProbeAdapter>(sourceFontDir(), view->root.get()));
    {
        KSPropertyNode_ptr props(new KSPropertyNode);
        CanvasMgr mgr(props);
        mgr.init();
        CanvasPtr canvas = mgr.createCanvas();
        KSPropertyNode* node = canvas->getProps();
        node->setIntValue("size[0]", kSize);
        node->setIntValue("size[1]", kSize);
        node->setBoolValue("render-always", true);
        KSPropertyNode* path = node->getChild("path", 0, true);
        std::ostringstream svg;
        const auto points = ring();
        svg << "M " << points[0].first << " " << points[0].second;
        for (size_t i = 1; i < points.size(); ++i)
            svg << " L " << points[i].first << " " << points[i].second;
        svg << " Z";
        path->setStringValue("fill", "#2040c0");
        path->setStringValue("stroke", "#000000");
        path->setFloatValue("stroke-width", 3);
        path->setStringValue("stroke-dasharray", "5,3");
        path->setStringValue("svg", svg.str());
        for (int i = 0; i < 3; ++i) {
            mgr.update(1.0 / 60);
            view->frame();
        }
        view->viewer.getCamera()->setFinalDrawCallback(new Finish);
        for (auto _ : state) {
            mgr.update(1.0 / 60);
            view->frame();
        }
        view->viewer.getCamera()->setFinalDrawCallback(nullptr);
        mgr.shutdown();
    }
    setSystemAdapter(nullptr);
}

void BM_Cairo_DashedPath10000Segments(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    const auto points = ring();
    const double dashes[] = {5, 3};
    for (auto _ : state) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_move_to(cr, points[0].first, points[0].second);
        for (size_t i = 1; i < points.size(); ++i)
            cairo_line_to(cr, points[i].first, points[i].second);
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_source_rgb(cr, 0.125, 0.25, 0.75);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 3);
        cairo_set_dash(cr, dashes, 2, 0);
        cairo_stroke(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace

BENCHMARK(BM_Canvas_DashedPath10000Segments)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Cairo_DashedPath10000Segments)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Canvas_DashedPath10000Segments", "BM_Cairo_DashedPath10000Segments",
         "10,000-segment path, even-odd fill, dashed stroke width 3, 512 x 512 a frame",
         "Cairo drawing the same into an image surface", 1.0},
    });
}
