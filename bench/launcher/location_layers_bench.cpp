// The launcher maps' navaid layer and the location search, each against its floor in the
// same run (Qt's offscreen platform):
// - painting a 1000 x 800 map about a centre with 2,000 airports, fixes, NDBs and VORs in view
//   (query, projection, icons, label placement) against drawing the same icons and texts with
//   QPainter at positions worked out beforehand, without placement;
// - a name search over 4 x 10^4 airports and 10^5 navaids (the exact-ident lookup, then the
//   background name search polled until complete, without the 100 ms waits between polls)
//   against the same SQL run by the sqlite3 shell.
#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "src/Launcher/location/base_diagram.hpp"
#include "src/Launcher/location/map_projection.hpp"
#include "src/Launcher/location/navaid_search_model.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/process.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const KSGeod kCentre = KSGeod::fromDeg(-123.18, 49.19);
constexpr int kWidth = 1000;
constexpr int kHeight = 800;
constexpr double kHalfViewM = 30000.0;

// 40 airports, 250 VORs, 210 NDBs and 1500 fixes about the centre; 4 x 10^4 airports and
// 10^5 navaids over the world, one name in a hundred with "HARBOUR" in it.
// A five-letter ident of a number.
std::string letters(int n)
{
    std::string ident(5, 'A');
    for (int i = 4; i >= 0; --i, n /= 26)
        ident[size_t(i)] = char('A' + n % 26);
    return ident;
}

struct LocationWorld : bench::NavCacheFixture {
    LocationWorld() : NavCacheFixture("location-layers-bench")
    {
        std::mt19937 rng(48);
        std::uniform_real_distribution<double> near(-1.0, 1.0), lat(-70, 70), lon(-180, 180);
        auto nearby = [&] {
            return KSGeodesy::direct(KSGeodesy::direct(kCentre, 90.0, near(rng) * 28000.0), 0.0, near(rng) * 22000.0);
        };
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 2000; ++i) {
            const std::string ident = "L" + std::to_string(i);
            if (i < 40)
                cache->insertAirport(AVPositioned::AIRPORT, "LA" + std::to_string(i), "LOCAL FIELD " + std::to_string(i),
                                     nearby());
            else if (i < 290)
                cache->insertNavaid(AVPositioned::VOR, ident, "LOCAL VOR", nearby(), 11000 + i, 100, 0, 0, 0);
            else if (i < 500)
                cache->insertNavaid(AVPositioned::NDB, ident, "LOCAL NDB", nearby(), 20000 + 10 * i, 25, 0, 0, 0);
            else
                cache->insertFix(letters(i), nearby()); // digits would make coordinate idents
        }
        auto name = [](const char* kind, int i) {
            return std::string(i % 100 == 7 ? "HARBOUR " : "INLAND ") + kind + " " + std::to_string(i);
        };
        for (int i = 0; i < 40000; ++i)
            cache->insertAirport(AVPositioned::AIRPORT, "W" + std::to_string(i), name("FIELD", i),
                                 KSGeod::fromDeg(lon(rng), lat(rng)));
        for (int i = 0; i < 100000; ++i)
            cache->insertNavaid(i % 2 ? AVPositioned::VOR : AVPositioned::NDB, "N" + std::to_string(i % 9000),
                                name("BEACON", i), KSGeod::fromDeg(lon(rng), lat(rng)), 11000, 50, 0, 0, 0);
        t.commit();
    }
};

LocationWorld& world()
{
    static LocationWorld w;
    return w;
}

class BenchDiagram : public BaseDiagram
{
public:
    BenchDiagram()
    {
        setSize(QSizeF(kWidth, kHeight));
        m_mapCentre = kCentre;
        refreshBounds(true);
    }
    using BaseDiagram::labelText;
    using BaseDiagram::viewTransform;

protected:
    void collectBounds() override
    {
        growBounds(QPointF(-kHalfViewM, -kHalfViewM * 0.8));
        growBounds(QPointF(kHalfViewM, kHalfViewM * 0.8));
    }
};

// The map is painted again and again as the user pans and zooms: what is timed is such a
// repaint, of one diagram kept for every repetition. Its first paint lays out every label,
// finds every navaid's airways and projects every position (three times a repaint's cost,
// and the process's first paint loads the objects too); left in the timing, it made the
// library settle on one iteration a repetition in some runs, each a first paint, and on nine
// in others. The floor's objects are likewise worked out by a paint before its timing.
std::unique_ptr<BenchDiagram> paintedDiagram;

void BM_Launcher_PaintNavaidLayer(benchmark::State& state)
{
    world();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    if (!paintedDiagram) {
        paintedDiagram = std::make_unique<BenchDiagram>();
        QPainter painter(&image);
        paintedDiagram->paint(&painter);
    }
    for (auto _ : state) {
        QPainter painter(&image);
        paintedDiagram->paint(&painter);
    }
}

// What the layer draws, worked out once: each object's icon, its item position and its label.
struct Drawn {
    QPoint at;
    QPixmap icon;
    QString text;
};

std::vector<Drawn> drawnObjects()
{
    BenchDiagram diagram;
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        diagram.paint(&painter); // fits the scale
    }
    const QTransform view = diagram.viewTransform();
    BaseDiagram::MapFilter filter;
    std::vector<Drawn> out;
    for (const AVPositionedRef& pos : AVPositioned::findWithinRange(kCentre, 25.0, &filter)) {
        const QPoint at = view.map(aerovane::launcher::geodToPlane(pos->geod(), kCentre)).toPoint();
        out.push_back({at, BaseDiagram::pixmapForPositioned(pos, BaseDiagram::NoPixmapOptions),
                       BenchDiagram::labelText(pos)});
    }
    return out;
}

void BM_QPainter_IconsAndTextsWithoutPlacement(benchmark::State& state)
{
    world();
    const std::vector<Drawn> drawn = drawnObjects();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, kHeight), QColor(63, 63, 63));
        for (const Drawn& d : drawn) {
            QRect icon(QPoint(), d.icon.size());
            icon.moveCenter(d.at);
            painter.drawPixmap(icon, d.icon);
            painter.setPen(QColor(3, 131, 191));
            painter.drawText(QRect(icon.right() + 4, icon.top(), 100, 100), Qt::TextWordWrap, d.text);
        }
    }
    state.counters["objects"] = double(drawn.size());
}

void BM_Launcher_NameSearch(benchmark::State& state)
{
    world();
    NavaidSearchModel model;
    for (auto _ : state) {
        model.setSearch("harbour");
        while (model.isSearchActive()) {
            QMetaObject::invokeMethod(&model, "onSearchResultsPoll");
            std::this_thread::yield();
        }
        benchmark::DoNotOptimize(model.numResults());
    }
    state.counters["rows"] = model.numResults();
}

void BM_Sqlite3Shell_NameSearch(benchmark::State& state)
{
    const std::string file = world().cache->path().utf8Str();
    const std::string sql = "SELECT rowid FROM positioned WHERE name LIKE '%HARBOUR%' AND "
                            "((type >= 1 AND type <= 3) OR (type >= 9 AND type <= 11));";
    std::string out;
    for (auto _ : state) {
        out.clear();
        keelson::platform::runProgram({"sqlite3", "-readonly", file, sql}, &out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["rows"] = double(std::count(out.begin(), out.end(), '\n'));
}

} // namespace

BENCHMARK(BM_Launcher_PaintNavaidLayer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_QPainter_IconsAndTextsWithoutPlacement)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Launcher_NameSearch)->Unit(benchmark::kMillisecond)->Repetitions(5);
// The shell's work is in its own process: real time sets the trial counts (by this thread's
// time each trial looked free, and a repetition ran a hundred shells).
BENCHMARK(BM_Sqlite3Shell_NameSearch)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "location_layers_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    const int rc = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Launcher_PaintNavaidLayer", "BM_QPainter_IconsAndTextsWithoutPlacement",
         "painting the navaid layer, 2000 objects at 1000x800", "QPainter icons and texts without placement", 2.0},
        {"BM_Launcher_NameSearch", "BM_Sqlite3Shell_NameSearch", "name search, 4x10^4 airports and 10^5 navaids",
         "the same SQL in the sqlite3 shell", 1.2},
    });
    paintedDiagram.reset();
    world().cache.reset();
    return rc;
}
