// The Location page's number fields in the built program: the offset follows the distance
// as it is typed, the heading steps round past north by key, the airspeed steps by the mouse
// wheel, and Fly hands over what the fields show.

#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/location/units.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include <QSettings>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using namespace avtest::launcher_process;

constexpr int kWindowW = 600, kWindowH = 800;

class NumericalEditProcessTest : public LauncherProcessTest
{
protected:
    /// The green pixels of the offset line on the page's map (the one dark ground).
    size_t offsetLinePixels(const std::string& window) const
    {
        const Shot shot(window, (tmp.path() / "shot.png").utf8Str(), 0, 0, kWindowW, kWindowH);
        int left = kWindowW, right = -1, top = kWindowH, bottom = -1;
        for (int y = 0; y < kWindowH; ++y)
            for (int x = 120; x < kWindowW; ++x)
                if (shot.at(x, y) == "#3F3F3F")
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        size_t green = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                unsigned r = 0, g = 0, b = 0;
                const std::string c = shot.at(x, y);
                if (c.size() == 7 && std::sscanf(c.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3 && g > r + 60 && g > b + 60)
                    ++green;
            }
        return green;
    }
};

TEST_F(NumericalEditProcessTest, TypedSteppedAndWheeledFieldsReachTheFlight)
{
    aerovane::launcher::registerLocationQmlTypes("Aerovane", 1, 0);
    {
        QSettings settings(QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()), QSettings::IniFormat);
        const QVariantMap point{{"location-lat", 49.3},
                                {"location-lon", -123.6},
                                {"offset-enabled", true},
                                {"offset-bearing", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 90))},
                                {"offset-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 10.0))},
                                {"heading", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 358))},
                                {"speed", QVariant::fromValue(QuantityValue(Units::Knots, 120))},
                                {"text", "a point"}};
        settings.setValue("recent-locations-2020", QVariantList{point});
    }
    start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 240); // the Location page
    ASSERT_TRUE(waitForLog("launcher location view: flight rows (speed switch at "));
    const auto distance = lastLoggedPosition("launcher location view: navaid (", "; offset distance at ");
    const auto heading = lastLoggedPosition("launcher location view: flight rows (", "; heading at ");
    const auto speed = lastLoggedPosition("launcher location view: flight rows (", "; speed at ");
    ASSERT_TRUE(distance && heading && speed) << log();

    // 10 nm of the map's 40 nm across, then 5 nm typed: the line halves while the field
    // still has the focus.
    size_t before = 0;
    for (int attempt = 0; attempt < 100 && before < 50; ++attempt)
        before = offsetLinePixels(window);
    ASSERT_GE(before, 50u);
    click(window, distance->x, distance->y);
    keys(window, {"ctrl+a"});
    typeText(window, "5");
    size_t after = before;
    for (int attempt = 0; attempt < 200 && after * 10 > before * 7; ++attempt)
        after = offsetLinePixels(window);
    EXPECT_LE(after * 10, before * 7) << before << " green pixels at 10 nm, " << after << " after typing 5";
    EXPECT_GE(after * 10, before * 3);

    // 358° and one step of 5 continues past north at 3°; two wheel notches over the airspeed
    // field make 120 kt 140 kt.
    click(window, heading->x, heading->y);
    keys(window, {"Up", "Return"});
    run({"xdotool", "mousemove", "--window", window, std::to_string(speed->x), std::to_string(speed->y), "click", "4",
         "click", "4"});

    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    const std::string given = text.substr(options, text.find('\n', options) - options) + " ";
    for (const char* option : {"--offset-distance=5 ", "--heading=3 ", "--vc=140 "})
        EXPECT_NE(given.find(option), std::string::npos) << option << " in " << given;
    EXPECT_EQ(qmlComplaints(text), "");
}

} // namespace
