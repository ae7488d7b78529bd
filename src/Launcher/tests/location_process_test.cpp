// The start location through the built program: a location the launcher restores from its
// recent locations goes to the simulator as its options on Fly, and the simulator starts
// there.

#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/location/units.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/math/geodesy.hpp"

#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

using namespace avtest::launcher_process;

class LocationProcessTest : public LauncherProcessTest
{
protected:
    /// Starts the launcher; the flight after it runs until its script ends it.
    ChildProcess* startLauncher(std::vector<std::string> args)
    {
        std::vector<std::string> argv{VANESIM_EXECUTABLE, "--launcher", "--disable-gui"};
        argv.insert(argv.end(), args.begin(), args.end());
        programs.push_back(ChildProcess::start(argv));
        return programs.back().get();
    }
    /// The row id of a navigation object in the program's cache.
    std::string rowId(const std::string& ident, int type) const
    {
        std::string out;
        run({"/usr/bin/python3", "-c",
             "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
             "print(c.execute('SELECT rowid FROM positioned WHERE ident=? AND type=?',(sys.argv[2],int(sys.argv[3]))).fetchone()[0])",
             (home / "navdata_0_1.cache").utf8Str(), ident, std::to_string(type)},
            &out);
        return trimmed(out);
    }
    QString settingsFile() const { return QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()); }

    /// The shot's pixels of one colour within the box, as (x, y).
    static std::vector<std::pair<int, int>> pixelsOf(const Shot& shot, const std::string& colour, int x0, int y0, int x1,
                                                     int y1)
    {
        std::vector<std::pair<int, int>> found;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (shot.at(x, y) == colour)
                    found.emplace_back(x, y);
        return found;
    }
};

constexpr int kWindowW = 600, kWindowH = 800;
const std::string kDiagramGround = "#3F3F3F";
const std::string kStrip = "#FF00FF";
const std::string kStand = "#FFC4C4";
const std::string kChosen = "#FFFF00";

// The last launch's location (YVR VOR, 2.5 nm on bearing 100, FL85, NAV1 tuned) is offered
// at the next start; Fly hands it over as the simulator's options, and the simulator starts
// at the point 2.5 nm from the VOR on bearing 100, at 8500 ft. Then the same for CYVR's
// runway 26L: the flight starts on its threshold.
TEST_F(LocationProcessTest, TheRecentLocationFliesAsTheSimulatorsOptions)
{
    // The first start builds the navigation cache.
    startLauncher({});
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    openMenuItem(window, kQuitY);
    ASSERT_EQ(programs.back()->wait(), 0);
    keelson::Dir(home).file("vanesim.log").remove();
    const std::string vor = rowId("YVR", 11);
    ASSERT_FALSE(vor.empty());

    aerovane::launcher::registerLocationQmlTypes("Aerovane", 1, 0);
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariantMap location{
            {"location-id", qlonglong(std::stoll(vor))},
            {"offset-enabled", true},
            {"offset-bearing", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 100))},
            {"offset-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 2.5))},
            {"altitude", QVariant::fromValue(QuantityValue(Units::FlightLevel, 85))},
            {"tune-nav1-radio", true},
            {"text", "a place"}};
        settings.setValue("recent-locations-2020", QVariantList{location});
    }

    const KSPath scripts = tmp.path() / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/where.emb")
        << "var tick = func {\n"
           "    if (getprop(\"/sim/position-finalized\")) {\n"
           "        print(sprintf(\"start at: %.8f %.8f %.1f\", getprop(\"/position/latitude-deg\"),\n"
           "                      getprop(\"/position/longitude-deg\"), getprop(\"/sim/presets/altitude-ft\")));\n"
           "        _avcommand(\"exit\");\n"
           "        return;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    startLauncher({"--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/where/file=" + scripts.utf8Str() + "/where.emb",
                   "--max-frames=3000"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);

    const std::string text = log();
    EXPECT_NE(text.find(" --vor=YVR --nav1=0:115.9 --prop=/sim/presets/navaid-id=" + vor
                        + " --offset-azimuth=-80 --offset-distance=2.5 --altitude=8500"),
              std::string::npos)
        << text.substr(text.find("options for the flight"), 600);
    const size_t at = text.find("start at: ");
    ASSERT_NE(at, std::string::npos);
    double lat = NAN, lon = NAN, altitude = NAN;
    std::istringstream(text.substr(at + 10)) >> lat >> lon >> altitude;

    // The same point from GeographicLib's own solver.
    std::string solved;
    ASSERT_EQ(run({"sh", "-c", "echo '49.07720184326172 -123.14900207519531 100 4630' | GeodSolve -p 9"}, &solved), 0);
    double expectedLat = NAN, expectedLon = NAN;
    std::istringstream(solved) >> expectedLat >> expectedLon;
    EXPECT_LT(KSGeodesy::distanceM(KSGeod::fromDeg(lon, lat), KSGeod::fromDeg(expectedLon, expectedLat)), 1.0)
        << lat << " " << lon << " / " << solved;
    EXPECT_NEAR(altitude, 8500, 0.5);

    // CYVR's runway 26L, picked in an earlier launch: the flight starts on its threshold.
    std::string threshold;
    run({"/usr/bin/python3", "-c",
         "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
         "a=c.execute(\"SELECT rowid FROM positioned WHERE ident='CYVR' AND type=1\").fetchone()[0]; "
         "r=c.execute(\"SELECT lat, lon FROM positioned WHERE ident='26L' AND type=4 AND airport=?\",(a,)).fetchone(); "
         "print(a, r[0], r[1])",
         (home / "navdata_0_1.cache").utf8Str()},
        &threshold);
    qlonglong cyvr = 0;
    double runwayLat = NAN, runwayLon = NAN;
    std::istringstream(threshold) >> cyvr >> runwayLat >> runwayLon;
    ASSERT_GT(cyvr, 0) << threshold;
    keelson::Dir(home).file("vanesim.log").remove();
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariantMap runway{{"location-id", cyvr}, {"location-apt-runway", "26L"}, {"text", "CYVR 26L"}};
        settings.setValue("recent-locations-2020", QVariantList{runway});
    }
    startLauncher({"--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/where/file=" + scripts.utf8Str() + "/where.emb",
                   "--max-frames=3000"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string second = log();
    EXPECT_NE(second.find("--aircraft=petrel --airport=CYVR --runway=26L"), std::string::npos)
        << second.substr(second.find("options for the flight"), 300);
    const size_t start = second.find("start at: ");
    ASSERT_NE(start, std::string::npos);
    std::istringstream(second.substr(start + 10)) >> lat >> lon;
    EXPECT_LT(KSGeodesy::distanceM(KSGeod::fromDeg(lon, lat), KSGeod::fromDeg(runwayLon, runwayLat)), 20.0)
        << lat << " " << lon << " / " << threshold;
}

// The Location page's airport diagram of CYVR with the stands of the project's own ground
// network (as `make scenery` writes it): a click on a stand makes it the start and draws it in
// yellow, then a click on the east half of runway 08R/26L picks 26L, and Fly starts there. The
// strips and stands are found on screen by their colours.
TEST_F(LocationProcessTest, ARunwayClickedOnTheAirportDiagramIsTheStart)
{
    const KSPath scenery = tmp.path() / "scenery";
    ASSERT_EQ(run({"/usr/bin/python3", std::string(VANESIM_SOURCE_DIR) + "/tools/make_groundnets.py", "--out",
                   scenery.utf8Str()}),
              0);
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue("scenery-paths-v2",
                          QVariantList{QVariantMap{{"path", QString::fromStdString(scenery.utf8Str())}, {"enabled", true}}});
    }
    start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240); // the Location page
    ASSERT_TRUE(waitForLog("airport diagram: CYVR with 3 runways, 0 helipads, 12 parkings"));

    // The diagram is the page's one dark ground once CYVR is the start: the search's map
    // gives it its place.
    const std::string file = (tmp.path() / "shot.png").utf8Str();
    int left = kWindowW, right = -1, top = kWindowH, bottom = -1;
    for (int attempt = 0; attempt < 100 && (right - left < 300 || bottom - top < 300); ++attempt) {
        const Shot shot(window, file, 0, 0, kWindowW, kWindowH);
        left = kWindowW, right = -1, top = kWindowH, bottom = -1;
        for (const auto& [x, y] : pixelsOf(shot, kDiagramGround, 120, 0, kWindowW - 1, kWindowH - 1)) {
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    if (right - left < 300 || bottom - top < 300)
        run({"cp", file, "/tmp/lch09a-diagram-shot.png"});
    ASSERT_GE(bottom - top, 300) << "the diagram is " << left << "," << top << " to " << right << "," << bottom;
    ASSERT_GE(right - left, 300) << "the diagram is " << left << "," << top << " to " << right << "," << bottom;
    const int cx = (left + right) / 2, cy = (top + bottom) / 2;

    // An ident that names no airport is refused with a note, and CYVR stays the start. The
    // airport field is the first framed box of the page, now on screen.
    int fieldY = -1;
    for (int attempt = 0; attempt < 50 && fieldY < 0; ++attempt) {
        const Shot column(window, (tmp.path() / "shot.png").utf8Str(), 260, 0, 1, kWindowH);
        for (int y = 1; y < top && fieldY < 0; ++y)
            if (column.at(260, y) == "#68A6E1" && column.at(260, y - 1) != "#68A6E1")
                fieldY = y + 10;
    }
    ASSERT_GT(fieldY, 0) << "no airport field";
    click(window, 260, fieldY);
    keys(window, {"ctrl+a"});
    typeText(window, "ZZZZ");
    keys(window, {"Return"});
    ASSERT_TRUE(waitForLog("launcher location: No airport, heliport or seaport 'ZZZZ'"));
    auto wheel = [&](int button, int notches) {
        for (int i = 0; i < notches; ++i)
            run({"xdotool", "mousemove", "--window", window, std::to_string(cx), std::to_string(cy), "click",
                 std::to_string(button)});
    };

    // A stand, zoomed in three steps to tell its arrow's tip: drawn yellow once the location
    // took it.
    wheel(4, 3);
    std::vector<std::pair<int, int>> stands;
    for (int attempt = 0; attempt < 100 && stands.empty(); ++attempt) {
        const Shot shot(window, file, left, top, right - left + 1, bottom - top + 1);
        for (const auto& [x, y] : pixelsOf(shot, kStand, left + 1, top + 1, right - 1, bottom - 1))
            if (shot.at(x - 1, y) == kStand && shot.at(x + 1, y) == kStand && shot.at(x, y - 1) == kStand &&
                shot.at(x, y + 1) == kStand)
                stands.emplace_back(x, y);
    }
    if (stands.empty())
        run({"cp", file, "/tmp/lch09a-diagram-shot.png"});
    ASSERT_FALSE(stands.empty()) << "no stand in view";
    const auto [standX, standY] = stands.front();
    click(window, standX, standY);
    std::string colour;
    for (int attempt = 0; attempt < 50 && colour != kChosen; ++attempt)
        colour = pixel(window, standX, standY);
    EXPECT_EQ(colour, kChosen) << "the stand at " << standX << "," << standY;

    // Back out four steps (a little closer than the fitted view), where the strips show whole:
    // 70 % of the way across them only 08L/26R and 08R/26L are met, 08R/26L south of the
    // other, and the east half of a strip picks the runway starting at its east end.
    wheel(5, 4);
    int stripLeft = kWindowW, stripRight = -1;
    for (int attempt = 0; attempt < 100 && stripRight - stripLeft < 200; ++attempt) {
        const Shot shot(window, file, left, top, right - left + 1, bottom - top + 1);
        stripLeft = kWindowW, stripRight = -1;
        for (const auto& [x, y] : pixelsOf(shot, kStrip, left, top, right, bottom))
            stripLeft = std::min(stripLeft, x), stripRight = std::max(stripRight, x);
    }
    ASSERT_GE(stripRight - stripLeft, 200) << "the strips span " << stripLeft << " to " << stripRight;
    const int x = stripLeft + (stripRight - stripLeft) * 7 / 10;
    int runTop = -1, runBottom = -1;
    {
        const Shot column(window, file, x, top, 1, bottom - top + 1);
        for (int y = top; y <= bottom; ++y) {
            if (column.at(x, y) != kStrip)
                continue;
            if (runBottom < y - 1)
                runTop = y;
            runBottom = y;
        }
    }
    ASSERT_GE(runTop, 0) << "no strip at x " << x;
    const int y = (runTop + runBottom) / 2;
    click(window, x, y);
    colour.clear();
    for (int attempt = 0; attempt < 50 && colour != kChosen; ++attempt)
        colour = pixel(window, x, y);
    EXPECT_EQ(colour, kChosen) << "the strip at " << x << "," << y;
    run({"cp", file, "/tmp/lch09a-diagram-shot.png"});

    // On final, 4 nm out at 140 kt and 2000 ft, set on the page.
    auto placeOf = [&](const std::string& what) {
        const std::string all = log();
        const size_t at = all.rfind(what);
        int px = -1, py = -1;
        if (at != std::string::npos)
            std::sscanf(all.c_str() + at + what.size(), "%d,%d", &px, &py);
        return std::make_pair(px, py);
    };
    auto clickOn = [&](const std::string& what) {
        const auto [px, py] = placeOf(what);
        ASSERT_GE(px, 0) << what;
        click(window, px, py);
    };
    auto typeInto = [&](const std::string& field, const std::string& value) {
        clickOn(field);
        keys(window, {"ctrl+a"});
        typeText(window, value);
        keys(window, {"Return"});
    };
    clickOn("launcher location: on-final switch at ");
    ASSERT_TRUE(waitForLog("launcher location: final rows shown (distance at "));
    typeInto("final rows shown (distance at ", "4");
    clickOn("; speed switch at ");
    typeInto("; speed at ", "140");
    clickOn("; altitude switch at ");
    typeInto("; altitude at ", "2000");

    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    const std::string given = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(text.find("--airport=CYVR --runway=26L"), std::string::npos) << given;
    EXPECT_NE(given.find("--offset-distance=4 --on-ground=false --vc=140 --altitude=2000"), std::string::npos)
        << given << "\n" << text.substr(std::min(text.size(), text.find("launcher location: on-final")), 2000);
    EXPECT_EQ(qmlComplaints(text), "");
}

// A latitude and longitude typed into the search is the start at once, with no search run,
// and Fly starts there.
TEST_F(LocationProcessTest, APositionTypedIntoTheSearchIsTheStart)
{
    start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240); // the Location page
    ASSERT_TRUE(waitForLog("launcher location search: field at "));
    const std::string all = log();
    const std::string what = "launcher location search: field at ";
    int x = -1, y = -1;
    std::sscanf(all.c_str() + all.rfind(what) + what.size(), "%d,%d", &x, &y);
    click(window, x, y);
    keys(window, {"ctrl+a"});
    typeText(window, "18.4S, 87.23W");
    keys(window, {"Return"});
    ASSERT_TRUE(waitForLog("launcher location search: the position 18.4S, 87.23W"));
    ASSERT_TRUE(waitForLog("launcher location view: navaid (offset switch at "));
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    const std::string given = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(given.find("--lat=-18.40000000 --lon=-87.23000000"), std::string::npos) << given;
    EXPECT_EQ(text.find(" results for "), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
}

// The search's history: the places picked from the results come back, newest first, after the
// default and the tutorial airports, when the search is emptied, in this launch and the next; a VOR's row shows
// its frequency, a search without results says so, and a place picked from the history is
// the start Fly hands over.
TEST_F(LocationProcessTest, ThePlacesPickedFromTheSearchAreItsHistory)
{
    const std::string rows = "launcher location search: rows (";
    std::string window;
    auto search = [&](const std::string& text) {
        const std::optional<Point> field = lastLoggedPosition("launcher location search: field at ", "field at ");
        ASSERT_TRUE(field);
        click(window, field->x, field->y);
        keys(window, {"ctrl+a", "BackSpace"});
        if (!text.empty())
            typeText(window, text);
        keys(window, {"Return"});
    };
    // Clicks the row holding `text` on the last list of rows, once listed, until the map shows
    // the row's place (a click that comes while the list is still being replaced is lost).
    auto pickRow = [&](const std::string& text, int lists) {
        ASSERT_TRUE(waitForLog(rows, lists));
        const std::optional<Point> row = lastLoggedPosition(rows, text);
        ASSERT_TRUE(row) << log().substr(log().rfind(rows));
        auto shown = [&] {
            const std::string all = log();
            size_t n = 0;
            for (size_t at = all.find("launcher map: centred on "); at != std::string::npos;
                 at = all.find("launcher map: centred on ", at + 1))
                ++n;
            return n;
        };
        const size_t before = shown();
        for (int attempt = 0; attempt < 5 && shown() == before; ++attempt) {
            click(window, row->x, row->y);
            for (int look = 0; look < 20 && shown() == before; ++look)
                pixel(window, 0, 0);
        }
        ASSERT_GT(shown(), before) << "no pick at " << row->x << "," << row->y;
    };
    auto opened = [&]() {
        window = waitForWindow(kTitle);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(waitForLog("launcher: window shown"));
        click(window, 50, 240); // the Location page
        ASSERT_TRUE(waitForLog("launcher location search: field at "));
    };

    start({"--launcher"});
    opened();
    search("ZZZQX");
    ASSERT_TRUE(waitForLog("launcher location search: No results for found search 'ZZZQX'"));
    search("YVR");
    ASSERT_TRUE(waitForLog(" results for YVR"));
    pickRow("(115.900 MHz) at ", 2);
    ASSERT_TRUE(waitForLog("launcher location view: navaid (offset switch at "));
    search("CYYJ");
    ASSERT_TRUE(waitForLog(" results for CYYJ"));
    pickRow("CYYJ - Cyyj at ", 3);
    ASSERT_TRUE(waitForLog("airport diagram: CYYJ with "));
    search("");
    ASSERT_TRUE(waitForLog("launcher location search: history of 4: CYVR PHTO CYYJ YVR"));
    openMenuItem(window, kQuitY);
    ASSERT_EQ(programs.back()->wait(), 0);

    // The next launch keeps the history; YVR, picked from it, is the start and heads it.
    keelson::Dir(home).file("vanesim.log").remove();
    start({"--launcher"});
    opened();
    search("");
    ASSERT_TRUE(waitForLog("launcher location search: history of 4: CYVR PHTO CYYJ YVR"));
    pickRow("(115.900 MHz) at ", 1);
    ASSERT_TRUE(waitForLog("launcher location view: navaid (offset switch at "));
    search("");
    ASSERT_TRUE(waitForLog("launcher location search: history of 4: CYVR PHTO YVR CYYJ"));
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    const std::string given = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(given.find("--vor=YVR"), std::string::npos) << given;
    EXPECT_EQ(qmlComplaints(text), "");
}

// In English the Location page's hints show one after the other as each is closed: the
// search's (at the carriers button) first, then, once the page is made again, the airport
// diagram's, and the navaid map's when a position is the start. A closed one stays closed.
TEST_F(LocationProcessTest, TheLocationPagesHintsShowUntilClosed)
{
    // The other pages' hints were closed in an earlier run.
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app)
        << "[GettingStarted-DontShow]\nsidebar=true\nsummary=true\naircraft=true\n";
    const std::string balloon = "#1B7AD3";
    start({"--launcher", "--language=en"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240); // the Location page
    ASSERT_TRUE(waitForLog("launcher hint shown: location locationCarriersList at "));
    // Its balloon hangs below and left of the button, arrow at its top right.
    const std::optional<Point> carriers = lastLoggedPosition("launcher hint shown: location", " at ");
    ASSERT_TRUE(carriers);
    std::string colour;
    for (int attempt = 0; attempt < 50 && colour != balloon; ++attempt)
        colour = pixel(window, carriers->x - 150, carriers->y + 23);
    EXPECT_EQ(colour, balloon) << "below " << carriers->x << "," << carriers->y;
    EXPECT_EQ(log().find("launcher hint shown: locationAirportDetails"), std::string::npos);
    // "Close", centred under the text at `closeX`: the body's bottom found along its right edge.
    auto closeBalloon = [&](int closeX, int fromY, int edgeX) {
        int bottom = -1;
        for (int attempt = 0; attempt < 50 && bottom < 0; ++attempt) {
            const Shot column(window, (tmp.path() / "shot.png").utf8Str(), edgeX, 0, 1, kWindowH);
            if (column.at(edgeX, fromY) != balloon)
                continue;
            for (int y = fromY; y < kWindowH && bottom < 0; ++y)
                if (column.at(edgeX, y) != balloon)
                    bottom = y;
        }
        ASSERT_GT(bottom, 0) << "no balloon at " << edgeX << "," << fromY;
        click(window, closeX, bottom - 17);
    };
    closeBalloon(carriers->x - 120, carriers->y + 23, carriers->x + 26); // the body's middle
    for (int attempt = 0; attempt < 50 && setting("GettingStarted-DontShow/location") != "true"; ++attempt)
        colour = pixel(window, carriers->x - 150, carriers->y + 23);
    EXPECT_EQ(setting("GettingStarted-DontShow/location"), "true");

    // The page made again: the diagram's hint, at the diagram's centre.
    click(window, 50, 312); // Environment, a page without hints
    ASSERT_TRUE(waitForLog("launcher page: Environment"));
    click(window, 50, 240);
    ASSERT_TRUE(waitForLog("launcher hint shown: locationAirportDetails locationDiagram at "));
    const std::optional<Point> diagram = lastLoggedPosition("launcher hint shown: locationAirportDetails", " at ");
    ASSERT_TRUE(diagram);
    closeBalloon(diagram->x, diagram->y, diagram->x + 146);
    for (int attempt = 0; attempt < 50 && setting("GettingStarted-DontShow/locationAirportDetails") != "true"; ++attempt)
        colour = pixel(window, diagram->x, diagram->y);
    EXPECT_EQ(setting("GettingStarted-DontShow/locationAirportDetails"), "true");

    // A position typed into the search: the navaid map's own hint.
    const std::optional<Point> field = lastLoggedPosition("launcher location search: field at ", "field at ");
    ASSERT_TRUE(field);
    click(window, field->x, field->y);
    typeText(window, "49.2,-123.5");
    keys(window, {"Return"});
    ASSERT_TRUE(waitForLog("launcher hint shown: locationNavDetails locationNavDiagram at "));
    openMenuItem(window, kQuitY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string text = log();
    EXPECT_EQ(text.find("launcher hint shown: location locationCarriersList", text.find("launcher page: Environment")),
              std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
}

// A start location on the launcher's own command line wins: the Location page cannot be
// opened and the launcher hands over no location of its own.
TEST_F(LocationProcessTest, AnAirportOnTheCommandLineDisablesTheLocationPage)
{
    start({"--launcher", "--airport=CYYJ"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240); // the Location button
    click(window, 50, 162); // the Aircraft button
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    EXPECT_EQ(log().find("launcher page: Location"), std::string::npos);

    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("skipping argument collection"), std::string::npos);
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    const std::string given = text.substr(options, text.find('\n', options) - options);
    EXPECT_EQ(given.find("--airport="), std::string::npos) << given;
    EXPECT_EQ(text.find("multiple values forbidden for option:airport"), std::string::npos);
}

// A start at a position with an offset, then at the scenario's carrier: each start's own map
// on the Location page draws the offset line from its base, the page's controls change it
// and set the airspeed, heading and altitude (and for the carrier its distance and radio),
// and Fly hands over what the page shows.
TEST_F(LocationProcessTest, APositionOrCarrierStartShowsItsOffsetOnItsMap)
{
    aerovane::launcher::registerLocationQmlTypes("Aerovane", 1, 0);
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariantMap point{{"location-lat", 49.3},
                                {"location-lon", -123.6},
                                {"offset-enabled", true},
                                {"offset-bearing", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 90))},
                                {"offset-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 10.0))},
                                {"text", "a point"}};
        settings.setValue("recent-locations-2020", QVariantList{point});
    }
    const std::string file = (tmp.path() / "shot.png").utf8Str();
    // The map's box (the page's one dark ground) and its green pixels, once there are some (or,
    // with `none`, once there are none).
    struct Map {
        int left = kWindowW, right = -1, top = kWindowH, bottom = -1;
        std::vector<std::pair<int, int>> green;
        int cx() const { return (left + right) / 2; }
        int cy() const { return (top + bottom) / 2; }
    };
    auto look = [&](const std::string& window, bool none) {
        Map map;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const Shot shot(window, file, 0, 0, kWindowW, kWindowH);
            map = Map();
            // The map's ground, not a text's pixel of the same grey: a run of it.
            for (const auto& [x, y] : pixelsOf(shot, kDiagramGround, 100, 0, kWindowW - 1, kWindowH - 1)) {
                if (shot.at(x + 1, y) != kDiagramGround || shot.at(x + 2, y) != kDiagramGround ||
                    shot.at(x + 3, y) != kDiagramGround)
                    continue;
                map.left = std::min(map.left, x), map.right = std::max(map.right, x + 3);
                map.top = std::min(map.top, y), map.bottom = std::max(map.bottom, y);
            }
            if (map.right - map.left < 300 || map.bottom - map.top < 200)
                continue;
            // The line is one pixel wide, and blended where it falls between two rows.
            map.green.clear();
            for (int y = map.top; y <= map.bottom; ++y)
                for (int x = map.left; x <= map.right; ++x) {
                    unsigned r = 0, g = 0, b = 0;
                    const std::string c = shot.at(x, y);
                    if (c.size() == 7 && std::sscanf(c.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3 && g > r + 60 && g > b + 60)
                        map.green.emplace_back(x, y);
                }
            if (map.green.empty() == none)
                break;
        }
        return map;
    };
    // Where the last of the log's lines with `text` says a control is ("at X,Y").
    auto placeOf = [&](const std::string& text) {
        const std::string all = log();
        const size_t at = all.rfind(text);
        int x = -1, y = -1;
        if (at != std::string::npos)
            std::sscanf(all.c_str() + at + text.size(), "%d,%d", &x, &y);
        return std::make_pair(x, y);
    };

    // The position, its offset 10 nm east: the line runs east from the map's centre.
    start({"--launcher"});
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240); // the Location page
    ASSERT_TRUE(waitForLog("launcher location view: navaid (offset switch at "));
    Map map = look(window, false);
    ASSERT_FALSE(map.green.empty()) << "no offset line; the map is " << map.left << "," << map.top << " to " << map.right
                                    << "," << map.bottom;
    for (const auto& [x, y] : map.green) {
        EXPECT_GE(x, map.cx() - 2);
        EXPECT_LE(std::abs(y - map.cy()), 3);
    }
    EXPECT_GT(map.green.size(), 50u); // 10 nm of the 40 nm across
    // The offset switched off on the page: no line, and Fly gives the position alone.
    const auto [switchX, switchY] = placeOf("launcher location view: navaid (offset switch at ");
    click(window, switchX, switchY);
    map = look(window, true);
    EXPECT_TRUE(map.green.empty()) << "the switch at " << switchX << "," << switchY;
    // The airspeed, heading and altitude switched on and typed on the page, the altitude in
    // metres, chosen from its units: Fly gives knots, true degrees and feet above the sea.
    ASSERT_TRUE(waitForLog("launcher location view: flight rows (speed switch at "));
    auto clickOn = [&](const std::string& what) {
        const auto [x, y] = placeOf(what);
        ASSERT_GE(x, 0) << what;
        click(window, x, y);
    };
    auto typeInto = [&](const std::string& field, const std::string& value) {
        clickOn(field);
        keys(window, {"ctrl+a"});
        typeText(window, value);
        keys(window, {"Return"});
    };
    clickOn("(speed switch at ");
    typeInto("; speed at ", "250");
    clickOn("; heading switch at ");
    typeInto("; heading at ", "45");
    clickOn("; altitude switch at ");
    clickOn("; altitude unit at ");
    keys(window, {"Down", "Return"}); // feet, then metres
    typeInto("; altitude at ", "1000");
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    std::string text = log();
    size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    std::string given = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(given.find("--lat=49.30000000 --lon=-123.60000000"), std::string::npos) << given;
    EXPECT_EQ(given.find("--offset-distance"), std::string::npos) << given;
    EXPECT_NE(given.find("--heading=45"), std::string::npos) << given;
    EXPECT_NE(given.find("--altitude=3280.84"), std::string::npos) << given;
    EXPECT_NE(given.find("--vc=250"), std::string::npos) << given;
    EXPECT_EQ(qmlComplaints(text), "");

    // The carrier of the project's Vancouver scenario, 3 nm out on final: the line runs from
    // the carrier toward the west-southwest; abeam, chosen on the page, it runs due north.
    keelson::Dir(home).file("vanesim.log").remove();
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariantMap carrier{
            {"carrier", "Osprey"},
            {"carrier-flols", true},
            {"abeam", false},
            {"location-carrier-flols-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 3.0))},
            {"text", "Osprey"}};
        settings.setValue("recent-locations-2020", QVariantList{carrier});
    }
    start({"--launcher"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240);
    ASSERT_TRUE(waitForLog("launcher location view: carrier Osprey (final at "));
    map = look(window, false);
    ASSERT_FALSE(map.green.empty()) << "no approach line";
    // Bearing 260: west, and a sixth as far south (the symbols cover the line's ends).
    for (const auto& [x, y] : map.green) {
        EXPECT_LE(x, map.cx() + 2);
        EXPECT_GE(y, map.cy() - 2);
        EXPECT_LE(y, map.cy() + 8);
    }
    const std::string abeamAt = "; abeam at ";
    const auto [abeamX, abeamY] = placeOf(abeamAt);
    click(window, abeamX, abeamY);
    for (int attempt = 0; attempt < 100; ++attempt) {
        map = look(window, false);
        const bool north = !map.green.empty() && std::all_of(map.green.begin(), map.green.end(), [&](auto p) {
            return std::abs(p.first - map.cx()) <= 2 && p.second <= map.cy() + 2;
        });
        if (north)
            break;
    }
    ASSERT_FALSE(map.green.empty());
    for (const auto& [x, y] : map.green) {
        EXPECT_LE(std::abs(x - map.cx()), 2) << "abeam at " << abeamX << "," << abeamY;
        EXPECT_LE(y, map.cy() + 2);
    }
    // Abeam 5 nm out at 150 kt and 1500 ft, the radio tuned to the carrier, set on the page's
    // rows beside the map.
    ASSERT_TRUE(waitForLog("launcher location view: carrier rows (distance at "));
    typeInto("carrier rows (distance at ", "5");
    clickOn("; speed switch at ");
    typeInto("; speed at ", "150");
    clickOn("; altitude switch at ");
    typeInto("; altitude at ", "1500");
    clickOn("; TACAN switch at ");
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    text = log();
    options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    given = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(given.find("--carrier=Osprey --carrier-position=abeam --offset-distance=5"), std::string::npos) << given;
    EXPECT_NE(given.find(" --vc=150"), std::string::npos) << given;
    EXPECT_NE(given.find(" --altitude=1500"), std::string::npos) << given;
    EXPECT_EQ(qmlComplaints(text), "");
    // The radio's switch is kept with the launch's location.
    QSettings settings(settingsFile(), QSettings::IniFormat);
    const QVariantList recent = settings.value("recent-locations-2020").toList();
    ASSERT_FALSE(recent.isEmpty());
    EXPECT_EQ(recent.front().toMap().value("carrier").toString(), "Osprey");
    EXPECT_TRUE(recent.front().toMap().value("tune-nav1-radio").toBool());

    // The carrier kept without an approach or a spot starts on its first deck spot, the
    // chooser's current one: the next one down, chosen on the page, is the start.
    keelson::Dir(home).file("vanesim.log").remove();
    settings.setValue("recent-locations-2020", QVariantList{QVariantMap{{"carrier", "Osprey"}, {"text", "Osprey"}}});
    settings.sync();
    start({"--launcher"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240);
    ASSERT_TRUE(waitForLog("launcher location view: carrier Osprey (final at "));
    clickOn("; spot at ");
    keys(window, {"Down", "Return"});
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    text = log();
    options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    given = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(given.find("--carrier=Osprey --carrier-position=cat-2"), std::string::npos) << given;
    EXPECT_EQ(qmlComplaints(text), "");
}

} // namespace
