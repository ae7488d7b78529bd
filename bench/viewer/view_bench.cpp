// Placing the eye of a look-from view: View::recalc for 10^6 placements (the model's
// position and attitude read through the view expressions, the eye offset turned into the
// earth-centred frame, the camera orientation composed), against the same conversions done
// with PROJ's proj_trans (geodetic to geocentric, WGS84) and Eigen's quaternion products.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "src/Viewer/view.hpp"
#include "src/Viewer/view_property_evaluator.hpp"

#include <Eigen/Geometry>
#include <proj.h>

#include <cmath>
#include <vector>

namespace {

// Two benchmarks walk the same pose table, and main hands their medians to the ratio report. One
// writes each pose into the property tree and lets a view read it back; the other feeds the pose
// straight to PROJ and Eigen. Both repeat a pose kPerPosition times and add part of every result
// to a sum, so the work can't be dropped as unused.
constexpr int kPlacements = 1000000;
constexpr int kPositions = 1000;
// Must divide evenly, or the remainder is lost: 3 positions would give 3 * 333333 = 999999
// placements.
constexpr int kPerPosition = kPlacements / kPositions;

// Angles are in degrees and altitude in feet, as the property names in BM_ViewRecalc expect;
// BM_ProjAndEigen converts them itself.
struct Pose {
    double lon, lat, altFt, heading, pitch, roll;
};

const std::vector<Pose>& poses()
{
    // Pitch runs from -10 to 9 and roll from -15 to 14. Entry 999, for example, has heading 279,
    // pitch 9, roll -6 and altitude 1099 ft.
    static const std::vector<Pose> list = [] {
        std::vector<Pose> p;
        for (int i = 0; i < kPositions; ++i)
            p.push_back({-123.1844 + i * 1e-4, 49.1939 + i * 5e-5, 100 + i, double(i % 360), (i % 20) - 10.0,
                         (i % 30) - 15.0});
        return p;
    }();
    return list;
}

void BM_ViewRecalc(benchmark::State& state)
{
    AVGlobals& g = bench::globals();
    KSPropertyNode* root = g.getPropRoot();
    ViewPropertyEvaluator::setPropertyRoot(root);
    KSPropertyNode* config = root->getNode("/sim/view[0]/config", true);
    config->setBoolValue("from-model", true);
    // These offsets reappear as the vector in BM_ProjAndEigen; change both together, or the two
    // sides no longer compute the same eye.
    config->setDoubleValue("y-offset-m", 0.9);
    config->setDoubleValue("z-offset-m", -0.6);
    KSSharedPtr<aerovane::View> view = aerovane::View::create_from_config(config, 0);
    view->bind();
    KSPropertyNode* lon = root->getNode("/position/longitude-deg", true);
    KSPropertyNode* lat = root->getNode("/position/latitude-deg", true);
    KSPropertyNode* alt = root->getNode("/position/altitude-ft", true);
    KSPropertyNode* heading = root->getNode("/orientation/true-heading-deg", true);
    KSPropertyNode* pitch = root->getNode("/orientation/pitch-deg", true);
    KSPropertyNode* roll = root->getNode("/orientation/roll-deg", true);
    double sink = 0;
    for (auto _ : state) {
        for (const Pose& p : poses()) {
            // The model moves once per batch: the placements read it through the expressions.
            lon->setDoubleValue(p.lon), lat->setDoubleValue(p.lat), alt->setDoubleValue(p.altFt);
            heading->setDoubleValue(p.heading), pitch->setDoubleValue(p.pitch), roll->setDoubleValue(p.roll);
            for (int i = 0; i < kPerPosition; ++i) {
                view->recalc();
                sink += view->eye_position().x() + view->eye_orientation().w();
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    view->unbind();
}

// Angles are in radians. The rightmost factor acts on a vector first, so roll is applied, then
// pitch, then yaw.
Eigen::Quaterniond yawPitchRoll(double yaw, double pitch, double roll)
{
    return Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY())
           * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
}

void BM_ProjAndEigen(benchmark::State& state)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* transform = proj_create_crs_to_crs(context, "EPSG:4979", "EPSG:4978", nullptr);
    if (!transform) {
        state.SkipWithError("PROJ has no EPSG:4979 to EPSG:4978 transformation");
        proj_context_destroy(context);
        return;
    }
    constexpr double d = M_PI / 180;
    // Turns camera axes (x right, y up, z backward) into body axes (x forward, y right, z down):
    // the offset (0, 0.9, -0.6) becomes (0.6, 0, -0.9), which is 0.6 m forward and 0.9 m up.
    const Eigen::Quaterniond cameraToBody(0.5, -0.5, -0.5, 0.5);  // w, x, y, z
    const Eigen::Vector3d offset(0, 0.9, -0.6);
    double sink = 0;
    for (auto _ : state) {
        for (const Pose& p : poses())
            for (int i = 0; i < kPerPosition; ++i) {
                // EPSG:4979 takes latitude before longitude, in degrees, with height in metres:
                // 100 ft goes in as 30.48.
                PJ_COORD c = proj_coord(p.lat, p.lon, p.altFt * 0.3048, 0);
                c = proj_trans(transform, PJ_FWD, c);
                // The local north-east-down frame at the position, then the model's attitude.
                const Eigen::Quaterniond local = Eigen::AngleAxisd(p.lon * d, Eigen::Vector3d::UnitZ())
                                                 * Eigen::AngleAxisd(-M_PI / 2 - p.lat * d, Eigen::Vector3d::UnitY());
                // At latitude and longitude 0, local sends x (north) to the earth's +z and z
                // (down) to -x; the attitude then turns the body within that frame.
                const Eigen::Quaterniond frame = local * yawPitchRoll(p.heading * d, p.pitch * d, p.roll * d);
                const Eigen::Vector3d eye =
                    Eigen::Vector3d(c.xyz.x, c.xyz.y, c.xyz.z) + (frame * cameraToBody) * offset;
                // With zero angles the middle factor is the identity, so the value equals frame *
                // cameraToBody.
                const Eigen::Quaterniond orientation = frame * yawPitchRoll(0, 0, 0) * cameraToBody;
                sink += eye.x() + orientation.w();
            }
    }
    benchmark::DoNotOptimize(sink);
    // The transformation was created in this context, so it goes first.
    proj_destroy(transform);
    proj_context_destroy(context);
}

} // namespace

// One iteration covers all 10^6 placements, so a reading in milliseconds is also nanoseconds per
// placement.
BENCHMARK(BM_ViewRecalc)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ProjAndEigen)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv)
{
    bench::globals();
    // The names carry the repetition count: changing Repetitions(3) means changing "repeats:3"
    // here too.
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_ViewRecalc/repeats:3_median", "BM_ProjAndEigen/repeats:3_median",
         "View::recalc, 10^6 look-from placements", "proj_trans + Eigen quaternion products", 1.0},
    };
    return keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
