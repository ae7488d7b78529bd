// The runway outline in the program as a user runs it: `vanesim --enable-hud` with the full
// layout, held 1.5 nm out from CYVR's 08R at 700 ft, in a virtual display. The HUD is drawn in
// magenta over the property server, so that it cannot be taken for the green threshold lights,
// and screenshots of the same view with and without the HUD are compared:
// - at midnight, the outline's near corners against the lights across the runway's start;
// - at noon, its far corners against the pavement's far end on the grass;
// - at noon, the pavement inside the outline along the runway's far half: the far end lies
//   6 km out, where a near plane of 0.1 m leaves the depth buffer metres coarse and the
//   pavement, 0.2 m above the grass, broke up into patches of grass until the pavement's
//   effect pulled it toward the eye.
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/filesystem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using avtest::PropertyClient;

class HudWindowTest : public avtest::ProgramWindowTest
{
protected:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        // A run without a window makes the navigation cache first.
        std::string primed;
        ASSERT_EQ(avtest::runTool({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0) << primed;
        keelson::platform::removeFile((home / "autosave_0_1.xml").utf8Str());
    }
    void compareOutline(const std::string& timeOfDay, const std::vector<std::string>& extra,
                        const std::string& script);
};

/// Starts the program lined up on 08R at `timeOfDay` with `extra` options, and compares a
/// screenshot with the HUD and one without it through `script`, up to 20 times (the airport's
/// lights and pavement may come a few frames after the scenery reports it has loaded).
void HudWindowTest::compareOutline(const std::string& timeOfDay, const std::vector<std::string>& extra,
                                   const std::string& script)
{
    std::vector<std::string> args = {"--geometry=1024x768", "--enable-fullscreen", "--airport=CYVR", "--runway=08R",
                                     "--in-air", "--altitude=700", "--offset-distance=1.5", "--enable-freeze",
                                     "--timeofday=" + timeOfDay, "--enable-hud", "--disable-hud-3d",
                                     "--prop:/sim/hud/path[1]=Huds/full.xml", "--disable-ai-traffic",
                                     "--prop:/sim/ai/enabled=false", "--prop:/sim/menubar/visibility=false"};
    args.insert(args.end(), extra.begin(), extra.end());
    start(args);
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    ASSERT_GT(port, 0) << output;
    PropertyClient props(port);
    ASSERT_TRUE(props.connected());
    props.set("/sim/hud/color/red", "1");
    props.set("/sim/hud/color/green", "0");
    props.set("/sim/hud/color/blue", "1");
    ASSERT_TRUE(waitUntil([&] { return props.get("/sim/sceneryloaded") == "true"; })) << output;

    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    ASSERT_EQ(g.width, 1024);
    // From here the runway lies a little below the middle of the window, about 20 pixels wide
    // and 50 high: the box holds it and none of the pitch ladder's lines.
    const int x0 = g.x + 480, y0 = g.y + 230, x1 = g.x + 545, y1 = g.y + 320;
    const std::string hud = (root / "hud.png").utf8Str(), plain = (root / "plain.png").utf8Str();
    // Each answer comes in a later frame: after three the frame shows what was set.
    const auto frames = [&](const std::string& visible) {
        props.set("/sim/hud/visibility[1]", visible);
        for (int i = 0; i < 3; ++i)
            props.get("/sim/hud/visibility[1]");
    };
    std::string compared;
    int status = -1;
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
        frames("true");
        ASSERT_EQ(avtest::runTool({"import", "-window", "root", hud}), 0);
        frames("false");
        ASSERT_EQ(avtest::runTool({"import", "-window", "root", plain}), 0);
        compared.clear();
        status = avtest::runTool({"/usr/bin/python3", script, hud, plain, std::to_string(x0), std::to_string(y0),
                                  std::to_string(x1), std::to_string(y1)},
                                 &compared);
    }
    EXPECT_EQ(status, 0) << compared;
    program->terminate();
    std::string line;
    while (program->readLine(line))
        output += line + "\n";
    EXPECT_EQ(program->wait(), 0) << output;
}

TEST_F(HudWindowTest, TheRunwayOutlinesNearCornersLieOnTheLightsOfTheRunwaysStart)
{
    compareOutline("midnight", {}, HUD_OUTLINE_SCRIPT);
}

TEST_F(HudWindowTest, TheRunwayOutlinesFarCornersLieOnThePavementsFarEnd)
{
    compareOutline("noon", {}, HUD_FAR_EDGE_SCRIPT);
}

TEST_F(HudWindowTest, ByDayTheDistantRunwaysPavementIsWholeInsideTheOutline)
{
    compareOutline("noon", {}, HUD_PAVEMENT_SCRIPT);
}

} // namespace
