// The radar altimeter's sweep over terrain against osgUtil::LineSegmentIntersector on the same
// tile. The tile is a hilly grid of 180k triangles, 9 km a side, in the east-north-up frame of
// its centre under a transform, with its collision tree, as loaded terrain is; the scenery's
// ground query walks it with the terrain's own visitor. The radar flies 500 ft over the tile
// and sweeps every frame (its nine rays, each asked of the scenery for its first hit within
// 100 km); the reference intersects the same nine 100 km segments with a copy of the tile whose
// geometries carry osg's kd-trees, nearest hit only.

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/panel/radar_altimeter.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/KdTree>
#include <osg/MatrixTransform>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kLon = 7.5, kLat = 47.25, kElevation = 400;
constexpr int kCells = 300;        // 300 x 300 cells, two triangles each
constexpr double kSpacing = 30.0;  // metres
constexpr double kReach = 100000.0;

/// The tile's east-north-up frame at its centre, earth-centred.
osg::Matrixd tileFrame()
{
    const KSGeod centre = KSGeod::fromDegM(kLon, kLat, kElevation);
    const double lon = centre.getLongitudeRad(), lat = centre.getLatitudeRad();
    const osg::Vec3d east(-std::sin(lon), std::cos(lon), 0);
    const osg::Vec3d north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const osg::Vec3d up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    const KSVec3<double> origin = KSGeodesy::geodToCart(centre);
    return osg::Matrixd(east.x(), east.y(), east.z(), 0, north.x(), north.y(), north.z(), 0, up.x(), up.y(), up.z(), 0,
                        origin.x(), origin.y(), origin.z(), 1);
}

osg::ref_ptr<osg::Geometry> hillyGrid()
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    const double half = kCells * kSpacing / 2;
    for (int r = 0; r <= kCells; ++r)
        for (int c = 0; c <= kCells; ++c) {
            const double x = c * kSpacing - half, y = r * kSpacing - half;
            const double z = 40 * std::sin(x / 310) * std::cos(y / 430) + 7 * std::sin((x + 2 * y) / 90);
            vertices->push_back(osg::Vec3(float(x), float(y), float(z)));
        }
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int r = 0; r < kCells; ++r)
        for (int c = 0; c < kCells; ++c) {
            const unsigned a = unsigned(r * (kCells + 1) + c), b = a + 1, d = a + kCells + 2, e = a + kCells + 1;
            for (unsigned v : {a, b, d, a, d, e})
                triangles->push_back(v);
        }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

struct World {
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVScenery> scenery;
    osg::ref_ptr<osg::MatrixTransform> kdTile;
    KSSharedPtr<RadarAltimeter> radar;

    World()
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        avSetDouble("/position/longitude-deg", kLon);
        avSetDouble("/position/latitude-deg", kLat);
        avSetDouble("/position/altitude-ft", (kElevation + 500 * 0.3048) / 0.3048);
        avSetDouble("/orientation/heading-deg", 35);
        avSetDouble("/orientation/pitch-deg", 2);
        avSetDouble("/orientation/roll-deg", -4);
        avSetBool("/sim/sceneryloaded", true);

        const osg::ref_ptr<osg::Geometry> grid = hillyGrid();
        // The terrain: the grid with its collision tree below the tile's transform.
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(grid.get());
        keelson::buildBoundingVolumes(*geode, true);
        osg::ref_ptr<osg::MatrixTransform> tile = new osg::MatrixTransform(tileFrame());
        tile->addChild(geode.get());
        scenery = new AVScenery;
        scenery->get_scene_graph()->addChild(tile.get());
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);

        // The reference's copy: the same vertices and triangles with a kd-tree.
        osg::ref_ptr<osg::Geometry> copy = new osg::Geometry(*grid, osg::CopyOp::SHALLOW_COPY);
        osg::ref_ptr<osg::KdTree> tree = new osg::KdTree;
        osg::KdTree::BuildOptions options;
        tree->build(options, copy.get());
        copy->setShape(tree.get());
        osg::ref_ptr<osg::Geode> kdGeode = new osg::Geode;
        kdGeode->addDrawable(copy.get());
        kdTile = new osg::MatrixTransform(tileFrame());
        kdTile->addChild(kdGeode.get());

        KSPropertyNode_ptr config(new KSPropertyNode);
        config->setStringValue("name", "radar-altimeter");
        config->setDoubleValue("update-interval-sec", 0);  // a sweep every frame
        radar = new RadarAltimeter(config.get());
        radar->bind();
        radar->init();
        avSetBool("/instrumentation/radar-altimeter/serviceable", true);
        // The first sweep pays once for what the first ground query sets up (about 50 ms,
        // ten thousand sweeps' worth); timed, it made the library settle on one iteration a
        // run, and the median of five single sweeps was a draw.
        radar->update(1.0 / 60);
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_RadarSweepOverTerrain(benchmark::State& state)
{
    World& w = world();
    KSPropertyNode* reading = avGetNode("/instrumentation/radar-altimeter/radar-altitude-ft", true);
    for (auto _ : state) {
        w.radar->update(1.0 / 60);
        benchmark::DoNotOptimize(reading->getDoubleValue());
    }
    if (!(reading->getDoubleValue() > 400 && reading->getDoubleValue() < 700))
        state.SkipWithError("the radar did not find the tile below");
}
BENCHMARK(BM_RadarSweepOverTerrain)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_LineSegmentIntersectorSweep(benchmark::State& state)
{
    World& w = world();
    // The radar's nine segments from its antenna.
    const KSVec3<double> start = w.radar->antennaPosition();
    std::vector<osg::Vec3d> ends;
    for (double az : {-15.0, 0.0, 15.0})
        for (double el : {15.0, 0.0, -15.0}) {
            const KSVec3<double> end = start + w.radar->rayDirection(az, el) * kReach;
            ends.emplace_back(end.x(), end.y(), end.z());
        }
    const osg::Vec3d from(start.x(), start.y(), start.z());
    double shortest = 0;
    for (auto _ : state) {
        shortest = kReach;
        for (const osg::Vec3d& to : ends) {
            osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector = new osgUtil::LineSegmentIntersector(from, to);
            intersector->setIntersectionLimit(osgUtil::Intersector::LIMIT_NEAREST);
            osgUtil::IntersectionVisitor visitor(intersector.get());
            w.kdTile->accept(visitor);
            if (intersector->containsIntersections())
                shortest = std::min(shortest, (intersector->getFirstIntersection().getWorldIntersectPoint() - from).length());
        }
        benchmark::DoNotOptimize(shortest);
    }
    if (!(shortest * 3.2808398950131235 > 400 && shortest * 3.2808398950131235 < 700))
        state.SkipWithError("the segments did not meet the tile below");
}
BENCHMARK(BM_LineSegmentIntersectorSweep)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_RadarSweepOverTerrain", "BM_LineSegmentIntersectorSweep",
          "a radar-altimeter sweep (9 rays) over a 180k-triangle tile through the scenery's ground query",
          "osgUtil::LineSegmentIntersector (kd-tree, nearest hit) with the same 9 segments on the same tile", 1.0}});
}
