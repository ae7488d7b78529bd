// The airport diagram's picking and rebuilding on an airport of 300 stands, 100 pavement
// outlines, two runways and a helipad (Qt's offscreen platform):
// - a release's pick (pad, then runway end, then stand under the pointer) at 400 points,
//   300 on stands and 100 on open ground, against QPainterPath::contains over the same hit
//   shapes, worked out beforehand in item pixels, in a bare first-hit loop;
// - taking the airport again (projection of every node, the pavement paths, the bounds)
//   against building the same pavement paths from plane points worked out beforehand.
#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "src/Airports/airport.hpp"
#include "src/Launcher/location/airport_diagram.hpp"
#include "src/Launcher/location/map_projection.hpp"

#include "keelson/math/geodesy.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const KSGeod kCentre = KSGeod::fromDegM(-123.18, 49.19, 4.0);
// The labels in main repeat these counts as plain text (300 stands, 100 pavements, 400 releases)
// and do not follow a change made here.
constexpr int kStands = 300;
constexpr int kPavements = 100;
constexpr int kMisses = 100;

// "N49 11.100": degrees and decimal minutes, as ground networks write them.
std::string dm(double deg, char plus, char minus)
{
    // The sign goes into the letter, so degrees and minutes are taken from the absolute value:
    // -123.18 with 'E' and 'W' gives "W123 10.8000". Zero takes the plus letter.
    const double a = std::abs(deg);
    char text[32];
    std::snprintf(text, sizeof text, "%c%d %.4f", deg < 0 ? minus : plus, int(a), (a - int(a)) * 60.0);
    return text;
}

// Builds the airport once, in the fixture's navigation cache and in a scenery folder under its
// home: runways and helipad go into the cache, stands into a ground network file. The pavements
// are only held here and are handed to the diagram directly.
struct AirportWorld : bench::NavCacheFixture {
    PositionedID id = 0;
    std::vector<KSSharedPtr<AVPavement>> pavements;

    AirportWorld() : NavCacheFixture("airport-diagram-bench")
    {
        // The airport goes in first because the runways and the helipad are inserted under its id.
        id = cache->insertAirport(AVPositioned::AIRPORT, "BNCH", "Bench Field", kCentre);
        const KSGeod west = KSGeodesy::direct(kCentre, 270.0, 1500.0);
        // A negative distance along bearing 0 runs south, so -400 is the southern runway, which is
        // the right-hand one when heading east (09R) and the left-hand one from the other end
        // (27L). Starting 1500 m west and running 3000 m east centres both on the field.
        for (double offset : {-400.0, 400.0}) {
            const KSGeod a = KSGeodesy::direct(west, 0.0, offset);
            const KSGeod b = KSGeodesy::direct(a, 90.0, 3000.0);
            NavDataCache::RunwayEnd low{offset < 0 ? "09R" : "09L", a, 90.0, 0.0, 0.0};
            NavDataCache::RunwayEnd high{offset < 0 ? "27L" : "27R", b, 270.0, 0.0, 0.0};
            cache->insertRunwayPair(low, high, id, 3000.0, 45.0, 1);
        }
        cache->insertRunway(AVPositioned::HELIPAD, "H1", KSGeodesy::direct(kCentre, 0.0, 900.0), id, 0.0, 20.0, 20.0, 0.0,
                            0.0, 1);

        // The stands: 20 columns of 15, 90 m apart, south of the runways, facing every way.
        const KSPath scenery = home.path() / "scenery";
        // The folders spell the first three letters of the ident, and the file name carries the
        // whole of it.
        keelson::Dir(scenery / "Airports" / "B" / "N" / "C").create(0755);
        std::ofstream net((scenery / "Airports/B/N/C/BNCH.groundnet.xml").utf8Str());
        net << "<groundnet><parkingList>\n";
        for (int i = 0; i < kStands; ++i) {
            // Integer division picks the row and the remainder the column. Stand 47 is in row 2,
            // column 7: 680 m south and 270 m west of the centre, with heading 47 * 37 % 360 =
            // 299.
            const KSGeod row = KSGeodesy::direct(kCentre, 180.0, 500.0 + 90.0 * (i / 20));
            const KSGeod at = KSGeodesy::direct(row, 90.0, -900.0 + 90.0 * (i % 20));
            net << "<Parking index=\"" << i << "\" type=\"gate\" name=\"S\" number=\"" << i << "\" lat=\""
                << dm(at.getLatitudeDeg(), 'N', 'S') << "\" lon=\"" << dm(at.getLongitudeDeg(), 'E', 'W')
                << "\" heading=\"" << (i * 37) % 360 << "\" radius=\"20\"/>\n";
        }
        net << "</parkingList></groundnet>\n";
        // Closed here so that the whole file is on disk before the scenery path is announced.
        net.close();
        globals->appendSceneryPath(scenery);

        // The pavements: rings of 16 nodes, every fourth a curve, around the field.
        std::mt19937 rng(48);
        // The fixed seed gives the same outlines on every run of a build, so timings can be
        // compared between runs.
        std::uniform_real_distribution<double> spread(-2000.0, 2000.0);
        for (int i = 0; i < kPavements; ++i) {
            const KSGeod middle = KSGeodesy::direct(KSGeodesy::direct(kCentre, 0.0, spread(rng)), 90.0, spread(rng));
            KSSharedPtr<AVPavement> pavement(new AVPavement(0, "P" + std::to_string(i), middle));
            for (int n = 0; n < 16; ++n) {
                // Nodes stand 22.5 degrees apart, at 60 and 80 m in turn, which makes the outline
                // a zigzag.
                const KSGeod node = KSGeodesy::direct(middle, n * 22.5, 60.0 + 20.0 * (n % 2));
                // Nodes 3, 7, 11 and 15 are curves, with a control point 100 m out and 11 degrees
                // further round. The closing node, 15, is therefore a curve too.
                if (n % 4 == 3)
                    pavement->appendBezierNode(node, KSGeodesy::direct(middle, n * 22.5 + 11.0, 100.0), n == 15);
                else
                    pavement->appendNode(node, n == 15);
            }
            pavements.push_back(pavement);
        }
    }

    KSSharedPtr<AVAirport> airport() const { return AVAirport::findByIdent("BNCH"); }
};

AirportWorld& world()
{
    // Built on first use, so the first benchmark to ask pays for it outside its timed loop.
    static AirportWorld w;
    return w;
}

// Opens the diagram's pick to the benchmarks and reads its inherited marks, so that the reference
// loop tests the shapes of the very airport being picked. The constructor must size, fill and
// paint in that order, since hitShapes() and releases() both depend on the view transform that
// painting settles.
class BenchDiagram : public AirportDiagram
{
public:
    using AirportDiagram::pickAt;

    BenchDiagram()
    {
        setSize(QSizeF(1000, 800));
        rebuildFromAirport(world().airport(), world().pavements);
        // Declared before the painter, so that the painter is destroyed first; Qt requires a paint
        // device to outlive its painter.
        QImage image(1000, 800, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        paint(&painter); // fits the view
    }

    // The hit shapes in item pixels, in the order a pick tries them.
    std::vector<QPainterPath> hitShapes() const
    {
        const QTransform view = viewTransform();
        // Runways get a hit width of at least 8 pixels, converted to plane units through the
        // inverse view: where one pixel spans 5 units, that is 40.
        const double minWidth = 8.0 * pixelLengthInPlane(view.inverted());
        std::vector<QPainterPath> shapes;
        for (const HelipadMark& mark : m_helipads)
            shapes.push_back(helipadHitShape(mark, view));
        for (const RunwayMark& mark : m_runways)
            shapes.push_back(runwayHitShape(mark, view, minWidth));
        for (const ParkingMark& mark : m_parkings)
            shapes.push_back(parkingHitShape(mark, view));
        return shapes;
    }

    // Where the releases fall: on each stand's arrow, a few pixels from its tip, and on open
    // ground off the field.
    std::vector<QPointF> releases() const
    {
        const QTransform view = viewTransform();
        std::vector<QPointF> points;
        for (const ParkingMark& mark : m_parkings) {
            const double heading = mark.parking->getHeading();
            QTransform t = view;
            t.translate(mark.position.x(), mark.position.y());
            // QTransform applies the latest call first: the point is turned about the stand, moved
            // to its place, then put through the view. Headings above 180 are turned half a circle
            // further and take the opposite x, so both cases land on the same side: 90 gives no
            // turn with x = -30, 270 a full turn with x = 30.
            t.rotate(heading > 180.0 ? heading + 90.0 : heading - 90.0);
            points.push_back(t.map(QPointF(heading > 180.0 ? 30.0 : -30.0, 0.0)));
        }
        std::mt19937 rng(7);
        // The misses fall in the leftmost 60 pixels of the 1000-pixel item, at any height.
        std::uniform_real_distribution<double> x(0.0, 60.0), y(0.0, 800.0);
        for (int i = 0; i < kMisses; ++i)
            points.emplace_back(x(rng), y(rng));
        return points;
    }

    size_t stands() const { return size_t(m_parkings.size()); }
    size_t pavementPaths() const { return size_t(m_pavements.size()); }
};

void BM_AirportDiagram_PickPerRelease(benchmark::State& state)
{
    BenchDiagram diagram;
    const std::vector<QPointF> points = diagram.releases();
    size_t hits = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the hits of one round of releases and not a
        // total that grows with the iterations.
        hits = 0;
        for (const QPointF& q : points)
            hits += diagram.pickAt(q).valid() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["stands"] = double(diagram.stands());
    state.counters["hits"] = double(hits);
}

void BM_QPainterPath_ContainsBareLoop(benchmark::State& state)
{
    BenchDiagram diagram;
    const std::vector<QPointF> points = diagram.releases();
    // Worked out before the loop, so only the contains calls and the loop itself are timed.
    const std::vector<QPainterPath> shapes = diagram.hitShapes();
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const QPointF& q : points) {
            for (const QPainterPath& shape : shapes) {
                if (shape.contains(q)) {
                    ++hits;
                    // Stops at the first shape, as a pick does. A release on open ground has to
                    // try every shape, and a stand late in the list nearly all of them.
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["shapes"] = double(shapes.size());
    state.counters["hits"] = double(hits);
}

void BM_AirportDiagram_Rebuild(benchmark::State& state)
{
    BenchDiagram diagram;
    // Looked up once, so the search by ident is not part of the timed rebuild.
    const KSSharedPtr<AVAirport> airport = world().airport();
    for (auto _ : state)
        diagram.rebuildFromAirport(airport, world().pavements);
    state.counters["pavements"] = double(diagram.pavementPaths());
    state.counters["stands"] = double(diagram.stands());
}

void BM_QPainterPath_PavementsFromPlanePoints(benchmark::State& state)
{
    // The outlines' nodes projected once, beforehand.
    struct Node {
        QPointF at;
        QPointF control;
        bool curve;
        bool close;
    };
    std::vector<std::vector<Node>> outlines;
    for (const KSSharedPtr<AVPavement>& pavement : world().pavements) {
        std::vector<Node> nodes;
        for (const auto& node : pavement->nodes()) {
            // Null for a plain node, which then gets an empty control point and a false curve
            // flag.
            const auto* bezier = dynamic_cast<const AVPavement::BezierNode*>(node.get());
            nodes.push_back({aerovane::launcher::geodToPlane(node->mPos, kCentre),
                             bezier ? aerovane::launcher::geodToPlane(bezier->mControl, kCentre) : QPointF(),
                             bezier != nullptr, node->mClose});
        }
        outlines.push_back(std::move(nodes));
    }
    std::vector<QPainterPath> paths;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so after the first pass only the paths themselves
        // are allocated.
        paths.clear();
        for (const std::vector<Node>& nodes : outlines) {
            QPainterPath path;
            // Node 0 is a plain node in each ring, so the path can start there without a control
            // point. front() needs a ring that is not empty.
            path.moveTo(nodes.front().at);
            for (size_t n = 1; n < nodes.size(); ++n) {
                if (nodes[n].curve)
                    path.quadTo(nodes[n].control, nodes[n].at);
                else
                    path.lineTo(nodes[n].at);
            }
            // Draws the straight edge from node 15 back to node 0.
            path.closeSubpath();
            paths.push_back(path);
        }
        benchmark::DoNotOptimize(paths.data());
    }
}

} // namespace

BENCHMARK(BM_AirportDiagram_PickPerRelease)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_QPainterPath_ContainsBareLoop)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_AirportDiagram_Rebuild)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_QPainterPath_PavementsFromPlanePoints)->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv)
{
    // Has to be set before the application object is constructed, which is when Qt chooses its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets an argument list of its own, leaving the real one to the benchmark runner.
    // QGuiApplication keeps a reference to the count, so these variables must live as long as the
    // application.
    int qtArgc = 1;
    char name[] = "airport_diagram_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    const int rc = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_AirportDiagram_PickPerRelease", "BM_QPainterPath_ContainsBareLoop",
         "airport diagram picks, 400 releases over 300 stands", "QPainterPath::contains over the same shapes", 1.5},
        {"BM_AirportDiagram_Rebuild", "BM_QPainterPath_PavementsFromPlanePoints",
         "airport diagram rebuild, 300 stands and 100 pavements", "the same pavement paths from plane points", 0.0},
    });
    // The world is a static and would otherwise hold the cache until after main has returned; this
    // lets go of it while the application object still exists.
    world().cache.reset();
    return rc;
}
