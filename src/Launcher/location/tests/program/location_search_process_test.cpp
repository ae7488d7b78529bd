// The Location page's search and map as users run them: `vanesim --launcher` under an X server
// of the test's own, driven with xdotool and read back from screenshots with ImageMagick.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace avtest::launcher_process;

class LocationSearchProcessTest : public LauncherProcessTest
{
protected:
    Shot shot(const std::string& window, int x, int y, int w, int h) const
    {
        return Shot(window, (tmp.path() / "shot.png").utf8Str(), x, y, w, h);
    }
};

// Searching CYVR on the Location page finds the airport and shows the map around it: the
// map's dark background with the airport's symbol at its centre and a coastline of the data
// folder's map lines (a copy of the source data folder with a coastline 10 km south of CYVR,
// written by ogr2ogr from GeoJSON).
TEST_F(LocationSearchProcessTest, SearchingAnIdentShowsTheMapAroundIt)
{
    const KSPath data = tmp.path() / "data";
    std::filesystem::copy(VANESIM_SOURCE_DATA_DIR, data.utf8Str(), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories((data / "Geodata").utf8Str());
    const std::string json = (tmp.path() / "coast.geojson").utf8Str();
    std::ofstream(json) << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
                           "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[-123.7,49.1],[-122.6,49.1]]}}]}";
    ASSERT_EQ(run({"ogr2ogr", "-f", "ESRI Shapefile", (data / "Geodata" / "ne_10m_coastline.shp").utf8Str(), json}), 0);
    setEnv("AV_ROOT", data.utf8Str());

    ChildProcess* program = start({"--launcher"});
    ASSERT_NE(program, nullptr);
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    ASSERT_TRUE(waitForLog("launcher: navigation cache rebuilt"));
    ASSERT_TRUE(waitForLog(" map lines read from " + (data / "Geodata").utf8Str()));
    click(window, 50, 50 + 75 * 2 + 37);
    ASSERT_TRUE(waitForLog("launcher page: Location"));

    // The search field is the second framed box of the page: the third edge of a frame met
    // going down (the airport box's top and bottom, then the search box's top).
    const std::string frame = "#68A6E1";
    int fieldY = -1;
    for (int attempt = 0; attempt < 50 && fieldY < 0; ++attempt) {
        const Shot page = shot(window, 260, 0, 1, 800);
        int boxes = 0;
        for (int y = 1; y < 800 && fieldY < 0; ++y)
            if (page.at(260, y) == frame && page.at(260, y - 1) != frame && ++boxes == 3)
                fieldY = y + 10;
    }
    if (fieldY < 0)
        run({"cp", (tmp.path() / "shot.png").utf8Str(), "/tmp/lch06b-shot.png"});
    ASSERT_GT(fieldY, 0) << "no search field";
    click(window, 260, fieldY);
    // Typed through the server's test extension: Qt ignores events sent to a window.
    run({"xdotool", "type", "--delay", "20", "CYVR"});
    run({"xdotool", "key", "Return"});
    ASSERT_TRUE(waitForLog("launcher location search: 1 results for CYVR"));
    ASSERT_TRUE(waitForLog("launcher map: centred on CYVR"));

    // The map: its background below the field, the airport's disc (blue with a tower, purple
    // without) within a dozen pixels of its centre.
    const std::string background = "#3F3F3F";
    bool found = false;
    bool coast = false;
    std::string seen;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
        const Shot column = shot(window, 300, 0, 1, 800);
        // The first run of background below the field (the airport's plan may follow below).
        int top = -1, bottom = -1;
        for (int y = fieldY + 20; y < 800; ++y) {
            if (column.at(300, y) == background) {
                top = top < 0 ? y : top;
                bottom = y;
            } else if (top >= 0 && y - bottom > 40) {
                break;
            }
        }
        if (top < 0 || bottom - top < 200)
            continue;
        const int middle = (top + bottom) / 2;
        const Shot map = shot(window, 0, top, 600, bottom - top + 1);
        // The map's sides: the widest run of background along its top and bottom rows.
        int left = 300, right = 300;
        for (int y : {top, bottom}) {
            int l = 300, r = 300;
            while (map.at(l - 1, y) == background)
                --l;
            while (map.at(r + 1, y) == background)
                ++r;
            left = std::min(left, l);
            right = std::max(right, r);
        }
        const int cx = (left + right) / 2;
        seen = "map " + std::to_string(left) + "," + std::to_string(top) + " to " + std::to_string(right) + "," +
               std::to_string(bottom);
        for (int dy = -12; dy <= 12 && !found; ++dy)
            for (int dx = -12; dx <= 12 && !found; ++dx) {
                const std::string c = map.at(cx + dx, middle + dy);
                found = c == "#0383BF" || c == "#9B5DA2";
            }
        EXPECT_EQ(map.at(left + 3, top + 3), background);
        // The coastline 10 km south: 28 pixels below the centre at this zoom, drawn
        // antialiased in the map's line blue.
        for (int x : {cx - 150, cx - 120, cx - 60, cx + 60, cx + 120})
            for (int y = middle + 18; y <= middle + 40 && !coast; ++y) {
                const std::string c = map.at(x, y);
                unsigned r = 0, g = 0, b = 0;
                coast = c.size() == 7 && std::sscanf(c.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3 && b > 110 && r < 80 &&
                        g < 80;
            }
        found = found && coast;
        if (!found)
            run({"cp", (tmp.path() / "shot.png").utf8Str(), "/tmp/lch06b-shot.png"});
    }
    EXPECT_TRUE(found) << "no airport at the map's centre or no coast below it; " << seen << (coast ? "" : ", no coast");

    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");
}

} // namespace
