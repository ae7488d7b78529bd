// The map through the program as users start it, on a private X server: View > Map opens the
// dialog around the aircraft at CYVR, its runways show in magenta and the field's VOR in
// blue, the wheel zooms and a drag pans off the aircraft. Every wait is on the program's
// state, asked once a frame, with a bound.

#include "src/GUI/map/map_projection.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/math/geodesy.hpp"

#include "keelson/props/props_io.hpp"

namespace {

// CYVR's runway ends as the program reads them from the staged airport file:
//   zcat data/Airports/apt.dat.gz | awk '/^1 .*CYVR/{f=1;next} f&&/^1 /{exit} f&&/^100 /'
// (fields 10-11 and 19-20 of each row: latitude, longitude).
constexpr double kCyvrRunwayEnds[][4] = {
    {49.20500183105469, -123.20099639892578, 49.200599670410156, -123.16000366210938},  // 08L/26R
    {49.190101623535156, -123.20800018310547, 49.18439865112305, -123.16100311279297},  // 08R/26L
    {49.19990158081055, -123.20099639892578, 49.184200286865234, -123.18199920654297},  // 13/31
};

class MapProcessTest : public avtest::ProgramWindowTest
{
protected:
    void connect()
    {
        ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
        ASSERT_GT(port, 0) << output;
        client = std::make_unique<avtest::PropertyClient>(port);
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(waitUntil([&] { return client->get("/sim/menubar/layout/menu/y") == "0"; })) << output;
        std::string ids;
        avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &ids);
        window = ids.substr(0, ids.find('\n'));
        ASSERT_FALSE(window.empty());
    }
    void passFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            client->get("/sim/menubar/visibility");
    }
    std::pair<int, int> middleOf(const std::string& layoutPath)
    {
        const int x = std::stoi(client->get(layoutPath + "/x")), y = std::stoi(client->get(layoutPath + "/y"));
        const int w = std::stoi(client->get(layoutPath + "/width")), h = std::stoi(client->get(layoutPath + "/height"));
        return {x + w / 2, y + h / 2};
    }
    void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(avtest::runTool(args), 0);
    }
    void click(std::pair<int, int> at, int button = 1)
    {
        xdotool({"mousemove", "--window", window, std::to_string(at.first), std::to_string(at.second), "click",
                 std::to_string(button)});
    }
    /// The layout path of the bar's entry that shows the dialog.
    static std::string entryShowing(const std::string& dialog)
    {
        KSPropertyNode_ptr bar = new KSPropertyNode;
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", bar.get());
        const PropertyList menus = bar->getChildren("menu");
        for (size_t i = 0; i < menus.size(); ++i) {
            const PropertyList items = menus[i]->getChildren("item");
            for (size_t j = 0; j < items.size(); ++j)
                for (const KSPropertyNode_ptr& binding : items[j]->getChildren("binding"))
                    if (binding->getStringValue("command") == std::string("dialog-show") &&
                        binding->getStringValue("dialog-name") == dialog)
                        return "/sim/menubar/layout/menu[" + std::to_string(i) + "]/item[" + std::to_string(j) + "]";
        }
        return {};
    }
    void openFromMenu(const std::string& dialog)
    {
        const std::string entry = entryShowing(dialog);
        ASSERT_FALSE(entry.empty());
        click(middleOf(entry.substr(0, entry.rfind('/'))));
        passFrames(3);
        click(middleOf(entry));
    }

    std::unique_ptr<avtest::PropertyClient> client;
    std::string window;
};

TEST_F(MapProcessTest, ViewMapShowsCyvrAndTheWheelZoomsAndADragPans)
{
    start({"--geometry=1024x768", "--airport=CYVR", "--enable-freeze"});
    connect();
    openFromMenu("map");
    const std::string base = "/sim/gui/dialogs/map/";
    ASSERT_TRUE(waitUntil([&] { return client->get(base + "zoom") == "6"; })) << output;
    EXPECT_EQ(client->get(base + "centre-on-aircraft"), "true");
    passFrames(5);

    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "map.png").utf8Str();
    osg::ref_ptr<osg::Image> shot = avtest::screenshot(file);
    ASSERT_TRUE(shot.valid());
    int magenta = 0, blue = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const osg::Vec4 p = shot->getColor(g.x + x, shot->t() - 1 - (g.y + y));
            magenta += p.r() > 0.9f && p.g() < 0.1f && p.b() > 0.9f;
            blue += p.r() < 0.1f && p.g() < 0.1f && p.b() > 0.9f;
        }
    EXPECT_GT(magenta, 20) << "no runway outlines (" << file << ")";
    EXPECT_GT(blue, 5) << "no VOR (" << file << ")";

    // At zoom setting 8 (16 m per pixel, where the map around the aircraft at 26R's threshold
    // holds five of the six ends) each runway outline ends where the projection puts the
    // runway's end: magenta within a pixel of it, none 3 to 5 pixels beyond it. The map's
    // place in the window comes from the shot: the one offset at which every visible end fits.
    client->set(base + "zoom", "8");
    passFrames(5);
    const std::string zoomed = (root / "map-zoom8.png").utf8Str();
    osg::ref_ptr<osg::Image> closeShot = avtest::screenshot(zoomed);
    ASSERT_TRUE(closeShot.valid());
    std::vector<char> isMagenta(size_t(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const osg::Vec4 p = closeShot->getColor(g.x + x, closeShot->t() - 1 - (g.y + y));
            isMagenta[size_t(y) * g.width + x] = p.r() > 0.9f && p.g() < 0.1f && p.b() > 0.9f;
        }
    const auto magentaNear = [&](double x, double y) {
        const int cx = int(std::lround(x)), cy = int(std::lround(y));
        for (int yy = cy - 1; yy <= cy + 1; ++yy)
            for (int xx = cx - 1; xx <= cx + 1; ++xx)
                if (xx >= 0 && yy >= 0 && xx < g.width && yy < g.height && isMagenta[size_t(yy) * g.width + xx])
                    return true;
        return false;
    };
    MapProjection projection;
    projection.setCentre(KSGeod::fromDeg(std::stod(client->get("/position/longitude-deg")),
                                         std::stod(client->get("/position/latitude-deg"))));
    projection.setZoomLevel(MapProjection::levelForZoomSetting(8));
    struct End {
        MapPoint at, outward;
    };
    std::vector<End> ends;
    for (const auto& r : kCyvrRunwayEnds) {
        const MapPoint a = projection.project(KSGeod::fromDeg(r[1], r[0]));
        const MapPoint b = projection.project(KSGeod::fromDeg(r[3], r[2]));
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const MapPoint u{(b.x - a.x) / len, (b.y - a.y) / len};
        // Ends under the aircraft symbol or near the map's edges are left out.
        for (const End& e : {End{a, {-u.x, -u.y}}, End{b, u}})
            if (std::hypot(e.at.x, e.at.y) > 25 && std::fabs(e.at.x) < 240 && std::fabs(e.at.y) < 170)
                ends.push_back(e);
    }
    ASSERT_GE(ends.size(), 4u) << "the aircraft is not at CYVR: " << projection.centre().getLongitudeDeg() << ", "
                               << projection.centre().getLatitudeDeg();
    std::vector<std::pair<int, int>> fits;
    for (int cy = g.height / 2 - 100; cy <= g.height / 2 + 100; ++cy)
        for (int cx = g.width / 2 - 60; cx <= g.width / 2 + 60; ++cx) {
            bool all = true;
            for (size_t i = 0; all && i < ends.size(); ++i) {
                const End& e = ends[i];
                // Map y grows northward, window rows downward.
                all = magentaNear(cx + e.at.x, cy - e.at.y)
                      && !magentaNear(cx + e.at.x + 4 * e.outward.x, cy - e.at.y - 4 * e.outward.y);
            }
            if (all)
                fits.emplace_back(cx, cy);
        }
    ASSERT_FALSE(fits.empty()) << ends.size() << " runway ends are not drawn where they project (" << zoomed << ")";
    for (const auto& [cx, cy] : fits)
        EXPECT_LE(std::max(std::abs(cx - fits[0].first), std::abs(cy - fits[0].second)), 2)
            << "the ends fit at offsets apart: " << cx << "," << cy << " and " << fits[0].first << "," << fits[0].second;
    client->set(base + "zoom", "6");
    passFrames(5);

    // The wheel over the map's middle (the dialog is centred on the window).
    const std::pair<int, int> middle{g.width / 2, g.height / 2};
    click(middle, 4);
    EXPECT_TRUE(waitUntil([&] { return client->get(base + "zoom") == "7"; })) << output;
    click(middle, 5);
    EXPECT_TRUE(waitUntil([&] { return client->get(base + "zoom") == "6"; })) << output;

    xdotool({"mousemove", "--window", window, std::to_string(middle.first), std::to_string(middle.second), "mousedown", "1"});
    passFrames(2);
    xdotool({"mousemove", "--window", window, std::to_string(middle.first + 40), std::to_string(middle.second + 20)});
    passFrames(2);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] { return client->get(base + "centre-on-aircraft") == "false"; })) << output;
}

} // namespace
