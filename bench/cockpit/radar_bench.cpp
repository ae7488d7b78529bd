// The radar displays against their floors:
// - a radar redraw of 500 aircraft (target symbol and heading line each), against a plain
//   loop that solves GeographicLib's inverse geodesic problem for the same pairs and writes
//   the same two quads per object;
// - the ground radar of a 50,000-node pavement set (500 concave contours of 100 nodes), against
//   GLU's tessellator on the same contours in texels.
// No GL context is needed: the gauges are made without a renderer and nothing is drawn.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>

#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/radar/ground_radar.hpp"
#include "src/Cockpit/radar/radar_display.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/math/geodesy.hpp"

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
    GluTriangles triangles;
    for (auto _ : state) {
        triangles.out.clear();
        for (auto& ring : rings) {
            gluTessBeginPolygon(tess, &triangles);
            gluTessBeginContour(tess);
            for (size_t k = 0; k + 3 <= ring.size(); k += 3)
                gluTessVertex(tess, &ring[k], &ring[k]);
            gluTessEndContour(tess);
            gluTessEndPolygon(tess);
        }
        benchmark::DoNotOptimize(triangles.out.data());
    }
    gluDeleteTess(tess);
}

} // namespace

BENCHMARK(BM_RadarRedraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseAndQuads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroundRadarPavements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GluTessellator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PavementRingsOnly)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_RadarRedraw", "BM_InverseAndQuads", "radar redraw, 500 AI objects",
                   "GeographicLib Inverse + the same quad writes", 1.2},
         RatioPair{"BM_GroundRadarPavements", "BM_GluTessellator", "ground radar, 50,000 pavement nodes",
                   "GLU tessellator on the same contours", 1.1}});
}
