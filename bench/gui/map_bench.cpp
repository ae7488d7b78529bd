// The moving map's hot paths against their floors: projecting 5000 positions against PROJ's
// proj_trans_generic with the same spherical azimuthal equidistant set-up; one frame's label
// placement of 2000 queued labels over 5000 projected items against std::sort of the 2000
// label records plus the same projection; and the waypoint list's draw of a 500-leg plan
// against building that plan's route path alone. PUI answers a fixed screen and no GL
// context is current, so the draws measure our side of the work, not the driver's.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/temp_globals.hpp"

#include "src/GUI/map/map_labels.hpp"
#include "src/GUI/map/map_projection.hpp"
#include "src/GUI/widgets/waypoint_list.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include <plib/pu.h>

#include <proj.h>

#include <algorithm>
#include <numbers>
#include <vector>

namespace {

constexpr int kPositions = 5000, kLabels = 2000, kLegs = 500;
constexpr double kLon0 = -123.18, kLat0 = 49.19;
double g_sink = 0;

std::vector<KSGeod> positions()
{
    std::vector<KSGeod> out;
    for (int i = 0; i < kPositions; ++i)
        out.push_back(KSGeod::fromDeg(kLon0 - 1 + (i / 100) * 0.04, kLat0 - 1 + (i % 100) * 0.02));
    return out;
}

MapProjection projection()
{
    MapProjection p;
    p.setCentre(KSGeod::fromDeg(kLon0, kLat0));
    p.setZoomLevel(6);
    return p;
}

void BM_MapProject(benchmark::State& state)
{
    const std::vector<KSGeod> in = positions();
    const MapProjection p = projection();
    std::vector<MapPoint> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = p.project(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    g_sink += out[0].x;
}

void BM_Proj_Aeqd(benchmark::State& state)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* pj = proj_create(context, "+proj=aeqd +R=6371000 +lat_0=49.19 +lon_0=-123.18");
    const std::vector<KSGeod> in = positions();
    std::vector<double> x(in.size()), y(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            x[i] = in[i].getLongitudeRad();
            y[i] = in[i].getLatitudeRad();
        }
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), in.size(), y.data(), sizeof(double), in.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    g_sink += x[0];
    proj_destroy(pj);
    proj_context_destroy(context);
}

class FixedMetrics : public MapLabelMetrics
{
public:
    float stringWidth(const std::string& text) const override { return 7.0f * static_cast<float>(text.size()); }
    int lineHeight() const override { return 12; }
    int descender() const override { return -3; }
};

// A frame of the map's own work: project every item, queue the labels of 2000 of them
// (texts set once, anchors moved), place them.
void BM_MapFrameLabels(benchmark::State& state)
{
    const std::vector<KSGeod> in = positions();
    const MapProjection p = projection();
    FixedMetrics metrics;
    MapLabelStore store;
    for (auto _ : state) {
        for (int i = 0; i < kPositions; ++i) {
            const MapPoint at = p.project(in[i]);
            if (i % (kPositions / kLabels) != 0 && i >= kLabels)
                continue;
            const int64_t key = MapLabelKeys::object(i);
            if (store.reuseLabel(key)) {
                store.moveLabel(key, at.x, at.y);
            } else {
                MapLabel* label = store.createLabel(key);
                label->setLabelText("ID" + std::to_string(i % 1000));
                label->setPriority(i % 997);
                label->setAnchor(at.x, at.y);
            }
        }
        g_sink += store.placeLabels(metrics, 800, 600, false).size();
    }
}

struct LabelRecord {
    int priority;
    int x0, y0, x1, y1;
};

void BM_SortLabelsAndProject(benchmark::State& state)
{
    const std::vector<KSGeod> in = positions();
    const MapProjection p = projection();
    std::vector<LabelRecord> records(kLabels);
    for (auto _ : state) {
        for (int i = 0; i < kPositions; ++i) {
            const MapPoint at = p.project(in[i]);
            if (i < kLabels)
                records[i] = {(i * 7919) % 997, int(at.x), int(at.y), int(at.x) + 20, int(at.y) + 12};
        }
        std::sort(records.begin(), records.end(), [](const LabelRecord& a, const LabelRecord& b) { return a.priority > b.priority; });
        benchmark::DoNotOptimize(records.data());
    }
}

aerovane::FlightPlanRef longPlan()
{
    aerovane::FlightPlanRef plan = new aerovane::FlightPlan;
    for (int i = 0; i < kLegs; ++i)
        plan->insertWayptAtIndex(new aerovane::BasicWaypt(KSGeod::fromDeg(-123 + 0.05 * i, 49 + 0.01 * (i % 7)),
                                                          "W" + std::to_string(i), plan.get()),
                                 i);
    return plan;
}

void setUpPui()
{
    static const bool done = [] {
        puSetWindowFuncs([] { return 1; }, [](int) {}, [](int* w, int* h) { *w = 1600, *h = 1200; }, [](int, int) {});
        return true;
    }();
    (void)done;
}

void BM_WaypointListDraw(benchmark::State& state)
{
    bench::TempGlobals globals("gui-map-bench");
    setUpPui();
    aerovane::FlightPlanRef plan = longPlan();
    auto* group = new puGroup(0, 0);
    auto* list = new WaypointList(0, 0, 640, 400);
    group->close();
    list->setModel(std::make_unique<FlightPlanWaypointModel>(plan));
    for (auto _ : state)
        list->draw(0, 0);
    puDeleteObject(group);
}

void BM_RoutePathBuild(benchmark::State& state)
{
    bench::TempGlobals globals("gui-map-bench");
    aerovane::FlightPlanRef plan = longPlan();
    for (auto _ : state) {
        aerovane::RoutePath path(plan.get());
        g_sink += path.distanceForIndex(1);
    }
}

} // namespace

BENCHMARK(BM_MapProject)->Repetitions(5);
BENCHMARK(BM_Proj_Aeqd)->Repetitions(5);
BENCHMARK(BM_MapFrameLabels)->Repetitions(5);
BENCHMARK(BM_SortLabelsAndProject)->Repetitions(5);
BENCHMARK(BM_WaypointListDraw)->Repetitions(5);
BENCHMARK(BM_RoutePathBuild)->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_MapProject", "BM_Proj_Aeqd", "map projection of 5000 positions", "PROJ proj_trans_generic aeqd", 1.0},
         {"BM_MapFrameLabels", "BM_SortLabelsAndProject", "5000 items projected, 2000 labels queued and placed",
          "std::sort of 2000 label records + projection", 0},
         {"BM_WaypointListDraw", "BM_RoutePathBuild", "waypoint list draw of a 500-leg plan",
          "route path of the plan alone", 1.2}});
}
