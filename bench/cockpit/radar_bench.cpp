// The radar displays against their floors:
// - a radar redraw of 500 aircraft (target symbol and heading line each), against a plain
//   loop that solves GeographicLib's inverse geodesic problem for the same pairs and writes
//   the same two quads per object;
// - the ground radar of a 50,000-node pavement set (500 concave contours of 100 nodes), against
//   the same work done plainly: GeographicLib's inverse problem from the tower to each node,
//   the node placed in texels from its course and distance, and GLU's tessellator on each
//   contour; the tessellator alone on contours made beforehand (the older floor, which leaves
//   out placing the nodes) stays as a row without goal;
// - the air-ground radar's 33-beam sweep over CYVR's converted tiles, against the same work
//   done plainly: the scenery's ground intersections along the same 33 rays, each hit turned
//   into latitude and longitude by GeographicLib's Geocentric and its range and bearing from
//   the antenna solved by GeographicLib's inverse problem, and the nearest hit's ground asked
//   for its elevation and material; the bare intersections alone (the older floor, which
//   leaves out what the radar reports of each hit) stay as a row without goal.
// No GL context is needed: the gauges are made without a renderer and nothing is drawn.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>

#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/radar/ag_radar.hpp"
#include "src/Cockpit/radar/ground_radar.hpp"
#include "src/Cockpit/radar/tests/with_terrain/converted_cyvr.hpp"
#include "src/Cockpit/radar/radar_display.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"

#include <osg/Matrixf>

#include <GL/glu.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kLat = 49.2, kLon = -123.2;
constexpr int kObjects = 500;

struct Object {
    double lat, lon, altFt, headingDeg;
};

// Aircraft within 25 nm of the own ship, the same for every run.
std::vector<Object> objects()
{
    std::mt19937_64 rng(20261231);
    std::uniform_real_distribution<double> dlat(-0.3, 0.3), dlon(-0.4, 0.4), alt(3000, 30000), hdg(0, 360);
    std::vector<Object> v(kObjects);
    for (auto& o : v)
        o = {kLat + dlat(rng), kLon + dlon(rng), alt(rng), hdg(rng)};
    return v;
}

struct Globals {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    Globals()
    {
        theGlobalState = globals.get();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    }
    ~Globals()
    {
        AVPanelTextureCache::clear();
        globals.reset();
        theGlobalState = nullptr;
    }
};

void BM_RadarRedraw(benchmark::State& state)
{
    Globals world;
    avSetBool("/sim/sceneryloaded", true);
    avSetBool("/sim/ai/enabled", true);
    avSetDouble("/position/latitude-deg", kLat);
    avSetDouble("/position/longitude-deg", kLon);
    avSetDouble("/position/altitude-ft", 10000);
    KSPropertyNode* models = avGetNode("/ai/models", true);
    int i = 0;
    for (const Object& o : objects()) {
        KSPropertyNode* m = models->getChild("aircraft", i++, true);
        m->setIntValue("id", i);
        m->setDoubleValue("position/latitude-deg", o.lat);
        m->setDoubleValue("position/longitude-deg", o.lon);
        m->setDoubleValue("position/altitude-ft", o.altFt);
        m->setDoubleValue("orientation/true-heading-deg", o.headingDeg);
    }
    KSPropertyNode_ptr config = new KSPropertyNode;
    {
        wxRadarBg radar(config.get());
        radar.init();
        KSPropertyNode* instrument = radar.instrumentNode();
        instrument->setBoolValue("serviceable", true);
        instrument->setStringValue("display-mode", "plan");
        instrument->setFloatValue("limit-deg", 180);
        instrument->setBoolValue("heading-marker", false);
        instrument->setBoolValue("display-controls/pos", true);
        instrument->setBoolValue("display-controls/symbol", true);
        for (auto _ : state) {
            radar.update(1.0);
            benchmark::DoNotOptimize(radar.vertices()->getDataPointer());
        }
        if (radar.vertices()->size() != 8u * kObjects)
            state.SkipWithError("not every object was drawn");
        radar.shutdown();
    }
}

void BM_InverseAndQuads(benchmark::State& state)
{
    const std::vector<Object> list = objects();
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    std::vector<osg::Vec2f> vertices, texCoords;
    vertices.reserve(8 * kObjects);
    texCoords.reserve(8 * kObjects);
    const osg::Vec3f corners[4] = {{-0.7f, -0.7f, 0}, {0.7f, -0.7f, 0}, {0.7f, 0.7f, 0}, {-0.7f, 0.7f, 0}};
    const osg::Vec2f offsets[4] = {{0, 0}, {0.125f, 0}, {0.125f, 0.125f}, {0, 0.125f}};
    auto quad = [&](const osg::Matrixf& m, const osg::Vec2f& cell) {
        for (int k = 0; k < 4; ++k) {
            const osg::Vec3f p = corners[k] * m;
            vertices.emplace_back(p.x(), p.y());
            texCoords.push_back(cell + offsets[k]);
        }
    };
    const float scale = 5;
    for (auto _ : state) {
        vertices.clear();
        texCoords.clear();
        for (const Object& o : list) {
            double s12 = 0, azi1 = 0, azi2 = 0;
            geodesic.Inverse(kLat, kLon, o.lat, o.lon, s12, azi1, azi2);
            const float b = float(azi1 * M_PI / 180), h = float(o.headingDeg * M_PI / 180);
            const float r = scale * float(s12 * 0.0005399568034557235);
            const osg::Matrixf rb = osg::Matrixf::rotate(b, osg::Vec3f(0, 0, -1));
            quad(osg::Matrixf::scale(15, 15, 1) * osg::Matrixf::translate(0, r, 0) * rb, osg::Vec2f(0.375f, 0.375f));
            quad(osg::Matrixf::scale(75, 75, 1) * osg::Matrixf::rotate(h - b, osg::Vec3f(0, 0, -1)) *
                     osg::Matrixf::translate(0, r, 0) * rb,
                 osg::Vec2f(0, 0.375f));
        }
        benchmark::DoNotOptimize(vertices.data());
    }
}

// 500 contours of 100 nodes: concave stars around points within 3 km of the tower.
const KSGeod kTower = KSGeod::fromDeg(kLon, kLat);
std::vector<AVPavement::NodeList> pavements()
{
    std::mt19937_64 rng(31122026);
    std::uniform_real_distribution<double> course(0, 360), distance(0, 3000);
    std::vector<AVPavement::NodeList> all;
    for (int p = 0; p < 500; ++p) {
        const KSGeod centre = KSGeodesy::direct(kTower, course(rng), distance(rng));
        AVPavement::NodeList nodes;
        for (int n = 0; n < 100; ++n)
            nodes.push_back(new AVPavement::SimpleNode(
                KSGeodesy::direct(centre, n * 3.6, n % 2 ? 60.0 : 25.0), n == 99));
        all.push_back(std::move(nodes));
    }
    return all;
}

void BM_GroundRadarPavements(benchmark::State& state)
{
    Globals world;
    avSetDouble("/instrumentation/radar/range", 2);
    KSPropertyNode_ptr config = new KSPropertyNode;
    GroundRadar radar(config.get());
    AVGroundRadarAirport airport;
    airport.tower = kTower;
    airport.pavements = pavements();
    for (auto _ : state) {
        radar.drawAirport(airport);
        benchmark::DoNotOptimize(radar.geode()->getDrawable(1));
    }
}

// The rings alone (a geodesic inverse per node): the part of the ground radar's time that the
// tessellator reference leaves out.
void BM_PavementRingsOnly(benchmark::State& state)
{
    const double scale = 200.0 / (2 * 1852.0);
    const std::vector<AVPavement::NodeList> all = pavements();
    for (auto _ : state)
        for (const auto& nodes : all)
            benchmark::DoNotOptimize(GroundRadar::pavementRing(kTower, scale, nodes));
}

struct GluTriangles {
    std::vector<GLdouble> out;
};

/// GLU's tessellator set to hand every triangle vertex's x and y to a GluTriangles.
GLUtesselator* newTriangleTessellator()
{
    GLUtesselator* tess = gluNewTess();
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void (*)()>(+[](void* v, void* data) {
                        const auto* p = static_cast<const GLdouble*>(v);
                        auto* t = static_cast<GluTriangles*>(data);
                        t->out.insert(t->out.end(), {p[0], p[1]});
                    }));
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void (*)()>(+[](GLenum, void*) {}));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void (*)()>(+[](void*) {}));
    return tess;
}

/// One closed contour of (x, y, 0) points tessellated into `triangles`.
void tessellateRing(GLUtesselator* tess, std::vector<GLdouble>& ring, GluTriangles& triangles)
{
    gluTessBeginPolygon(tess, &triangles);
    gluTessBeginContour(tess);
    for (size_t k = 0; k + 3 <= ring.size(); k += 3)
        gluTessVertex(tess, &ring[k], &ring[k]);
    gluTessEndContour(tess);
    gluTessEndPolygon(tess);
}

void BM_GluTessellator(benchmark::State& state)
{
    const double scale = 200.0 / (2 * 1852.0);
    std::vector<std::vector<GLdouble>> rings;
    for (const auto& nodes : pavements()) {
        osg::ref_ptr<osg::Vec3Array> ring = GroundRadar::pavementRing(kTower, scale, nodes);
        std::vector<GLdouble> points;
        for (const osg::Vec3f& v : *ring)
            points.insert(points.end(), {v.x(), v.y(), 0.0});
        rings.push_back(std::move(points));
    }
    GLUtesselator* tess = newTriangleTessellator();
    GluTriangles triangles;
    for (auto _ : state) {
        triangles.out.clear();
        for (auto& ring : rings) {
            tessellateRing(tess, ring, triangles);
        }
        benchmark::DoNotOptimize(triangles.out.data());
    }
    gluDeleteTess(tess);
}

// The ground radar's work without the radar: each node placed in texels from GeographicLib's
// inverse problem from the tower (course and distance, as the radar scales them), the contour
// closed on its first node, then tessellated by GLU.
void BM_InverseAndGluTessellator(benchmark::State& state)
{
    const double scale = 200.0 / (2 * 1852.0);
    const std::vector<AVPavement::NodeList> all = pavements();
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    const double towerLat = kTower.getLatitudeDeg(), towerLon = kTower.getLongitudeDeg();
    GLUtesselator* tess = newTriangleTessellator();
    GluTriangles triangles;
    std::vector<GLdouble> ring;
    for (auto _ : state) {
        triangles.out.clear();
        for (const auto& nodes : all) {
            ring.clear();
            for (const auto& node : nodes) {
                double s12 = 0, azi1 = 0, azi2 = 0;
                geodesic.Inverse(towerLat, towerLon, node->mPos.getLatitudeDeg(), node->mPos.getLongitudeDeg(), s12,
                                 azi1, azi2);
                const double course = azi1 * M_PI / 180;
                ring.insert(ring.end(), {256 + std::sin(course) * s12 * scale, 256 + std::cos(course) * s12 * scale, 0.0});
            }
            ring.insert(ring.end(), {ring[0], ring[1], 0.0});
            tessellateRing(tess, ring, triangles);
        }
        benchmark::DoNotOptimize(triangles.out.data());
    }
    gluDeleteTess(tess);
}

// CYVR's tile and its eight neighbours, converted once for the whole run; every benchmark
// loads them into a global state of its own.
const KSPath* convertedScenery(std::string& error)
{
    static keelson::Dir folder = [] {
        keelson::Dir d = keelson::Dir::tempDir("radar-bench");
        d.setRemoveOnDestroy();
        return d;
    }();
    static const std::string failed = avtest::convertCyvr(folder.path(), "-123.5,49,-122.75,49.375");
    static const KSPath scenery = folder.path() / "Scenery";
    error = failed;
    return failed.empty() ? &scenery : nullptr;
}

// The sweep's place: 300 m above CYVR, heading 100; the beams at -1.5, -2.5 and -3.5 degrees
// meet the ground about 11.4, 6.9 and 4.9 km ahead across a 100 degree fan.
const KSGeod kSweepFrom = KSGeod::fromDegM(-123.18, 49.195, 300.0);
constexpr double kSweepHeadingDeg = 100;

struct CyvrWorld : Globals {
    avtest::LoadedScenery scenery;
    std::string error;
    CyvrWorld()
    {
        const KSPath* folder = convertedScenery(error);
        if (folder)
            error = scenery.load(*globals, *folder, kSweepFrom, 15000);
        place();
    }
    ~CyvrWorld() { scenery.unload(*globals); }

    /// Makes this world the global state again (another benchmark's may have been meanwhile)
    /// with the aircraft at the sweep's place.
    void place()
    {
        theGlobalState = globals.get();
        avSetBool("/sim/sceneryloaded", true);
        avSetDouble("/position/latitude-deg", kSweepFrom.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", kSweepFrom.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", kSweepFrom.getElevationM() / 0.3048);
        avSetDouble("/orientation/heading-deg", kSweepHeadingDeg);
    }
};

// The tiles are loaded once for every run of the sweep and its references (loading them for
// each of the library's trial runs took longer than the runs timed), and let go by main().
std::unique_ptr<CyvrWorld>& cyvrWorld()
{
    static std::unique_ptr<CyvrWorld> world;
    return world;
}

CyvrWorld& loadedCyvr()
{
    std::unique_ptr<CyvrWorld>& world = cyvrWorld();
    if (!world)
        world = std::make_unique<CyvrWorld>();
    world->place();
    return *world;
}

/// The sweep's 33 rays: from the aircraft along azimuths -50 .. 50 by 10 degrees off the
/// heading and elevations of the tilt (-2.5) + 1, 0 and -1 degrees, in the local
/// north-east-down frame turned into earth-centred axes.
std::vector<KSVec3<double>> sweepRays()
{
    const double lat = kSweepFrom.getLatitudeRad(), lon = kSweepFrom.getLongitudeRad();
    const KSVec3<double> north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const KSVec3<double> east(-std::sin(lon), std::cos(lon), 0);
    const KSVec3<double> down(-std::cos(lat) * std::cos(lon), -std::cos(lat) * std::sin(lon), -std::sin(lat));
    std::vector<KSVec3<double>> rays;
    for (double az = -50; az <= 50; az += 10)
        for (double el = 1; el >= -1; el -= 1) {
            const double yaw = (kSweepHeadingDeg + az) * M_PI / 180, pitch = (-2.5 + el) * M_PI / 180;
            rays.push_back(north * (std::cos(yaw) * std::cos(pitch)) + east * (std::sin(yaw) * std::cos(pitch))
                           + down * -std::sin(pitch));
        }
    return rays;
}

void BM_AirGroundSweepCyvr(benchmark::State& state)
{
    CyvrWorld& world = loadedCyvr();
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    KSPropertyNode_ptr config = new KSPropertyNode;
    agRadar radar(config.get());
    radar.init();
    radar.instrumentNode()->setBoolValue("serviceable", true);
    radar.instrumentNode()->setIntValue("mode-control", 0);
    for (auto _ : state) {
        radar.update(1.0);
        benchmark::DoNotOptimize(radar.lastSweep().data());
    }
    int ground = 0;
    for (const auto& beam : radar.lastSweep())
        ground += beam.ground;
    if (radar.lastSweep().size() != 33u || ground != 33)
        state.SkipWithError("the sweep did not meet the ground with its 33 beams");
    radar.shutdown();
}

void BM_BareGroundQueries(benchmark::State& state)
{
    CyvrWorld& world = loadedCyvr();
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    const std::vector<KSVec3<double>> rays = sweepRays();
    const KSVec3<double> origin = KSVec3<double>::fromGeod(kSweepFrom);
    aerovane::AVScenery& ground = *world.scenery.ground;
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const auto& ray : rays) {
            KSVec3<double> hit(0, 0, 0);
            hits += ground.get_cart_ground_intersection(origin, ray, hit);
            benchmark::DoNotOptimize(hit);
        }
    }
    if (hits != 33)
        state.SkipWithError("the rays did not all meet the ground");
}

// What the radar reports of a sweep, done plainly: each ray's ground hit, its latitude and
// longitude, its range and bearing from the aircraft, the nearest hit within the radar's
// range limits, and that hit's ground elevation and material.
void BM_GroundQueriesAndInverse(benchmark::State& state)
{
    CyvrWorld& world = loadedCyvr();
    if (!world.error.empty()) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    const std::vector<KSVec3<double>> rays = sweepRays();
    const KSVec3<double> origin = KSVec3<double>::fromGeod(kSweepFrom);
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    const double fromLat = kSweepFrom.getLatitudeDeg(), fromLon = kSweepFrom.getLongitudeDeg();
    constexpr double kMinRangeM = 250, kMaxRangeM = 40000;
    aerovane::AVScenery& ground = *world.scenery.ground;
    int hits = 0;
    bool elevated = false;
    for (auto _ : state) {
        hits = 0;
        double nearest = 0, nearestLat = 0, nearestLon = 0, nearestHeight = 0, nearestBearing = 0;
        bool found = false;
        for (const auto& ray : rays) {
            KSVec3<double> hit(0, 0, 0);
            if (!ground.get_cart_ground_intersection(origin, ray, hit))
                continue;
            ++hits;
            double lat = 0, lon = 0, h = 0, s12 = 0, azi1 = 0, azi2 = 0;
            earth.Reverse(hit.x(), hit.y(), hit.z(), lat, lon, h);
            geodesic.Inverse(lat, lon, fromLat, fromLon, s12, azi1, azi2);
            if (kMinRangeM <= s12 && s12 <= kMaxRangeM && (!found || s12 < nearest)) {
                found = true;
                nearest = s12;
                nearestLat = lat;
                nearestLon = lon;
                nearestHeight = h;
                nearestBearing = azi2;
            }
        }
        benchmark::DoNotOptimize(nearestBearing);
        if (found) {
            double elevation = 0;
            const keelson::BVHMaterial* material = nullptr;
            elevated = ground.get_elevation_m(KSGeod::fromDegM(nearestLon, nearestLat, nearestHeight + 1.0), elevation, &material);
            benchmark::DoNotOptimize(elevation);
            benchmark::DoNotOptimize(material);
        }
    }
    fprintf(stderr, "hits %d elevated %d\n", hits, int(elevated));
    if (hits != 33 || !elevated)
        state.SkipWithError("the rays did not all meet the ground, or the nearest hit had none below");
}

} // namespace

BENCHMARK(BM_RadarRedraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseAndQuads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroundRadarPavements)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_GluTessellator)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_InverseAndGluTessellator)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PavementRingsOnly)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
// The tiles loaded once, the sweep and its references are split into short runs like the
// ground radar's, so that a busy spell of the machine falls on one run of a side, not on all.
BENCHMARK(BM_AirGroundSweepCyvr)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_BareGroundQueries)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_GroundQueriesAndInverse)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_RadarRedraw", "BM_InverseAndQuads", "radar redraw, 500 AI objects",
                   "GeographicLib Inverse + the same quad writes", 1.2},
         RatioPair{"BM_GroundRadarPavements", "BM_InverseAndGluTessellator", "ground radar, 50,000 pavement nodes",
                   "GeographicLib Inverse per node + GLU tessellator on the contours", 1.1},
         RatioPair{"BM_GroundRadarPavements", "BM_GluTessellator", "ground radar, 50,000 pavement nodes",
                   "GLU tessellator on the same contours"},
         RatioPair{"BM_AirGroundSweepCyvr", "BM_GroundQueriesAndInverse",
                   "air-ground radar, 33-beam sweep over CYVR's tiles",
                   "ground intersections + GeographicLib Geocentric and Inverse per hit + the nearest's elevation", 1.1},
         RatioPair{"BM_AirGroundSweepCyvr", "BM_BareGroundQueries", "air-ground radar, 33-beam sweep over CYVR's tiles",
                   "bare ground intersections along the same rays"}});
    cyvrWorld().reset();
    return status;
}
