// hud-probe as a program: frames of a layout drawn on a private X server, written as a
// picture and as a dump of what each frame drew.
#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osgDB/ReadFile>

#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test an X display of its own and runs hud-probe on it as a child process. The tests
// then judge the run from outside, by its exit status, its printed output, the dump and the
// picture.
class HudProbeTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        display = keelson::platform::VirtualDisplay::start("1024x768x24");
        // A fatal failure here makes googletest skip the test body but still call TearDown, where
        // resetting the empty pointer does nothing.
        ASSERT_TRUE(display) << "Xvfb did not start";
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp, so the server ends while the base fixture is
        // still in place.
        display.reset();
        GlobalsTest::TearDown();
    }
    // Returns the exit status and leaves what the program printed in output. The arguments come by
    // value because the command line is built by inserting in front of them.
    int probe(std::vector<std::string> args, std::string* output)
    {
        args.insert(args.begin(), HUD_PROBE_EXECUTABLE);
        // The GL driver keeps allocations of its own past the end of a drawing run: these
        // runs check no leaks (the unit tests do).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        // Inserted after the program name and therefore ahead of it: the command reads env,
        // ASAN_OPTIONS=..., hud-probe, then the arguments. The caller's own options are kept, and
        // detect_leaks=0 stands last so that it overrides an earlier setting.
        args.insert(args.begin(), {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"});
        return keelson::platform::runProgram(args, output);
    }
    static std::string readText(const KSPath& file)
    {
        ks_ifstream in(file);
        return in.readAll();
    }
    /// Lit pixels of a picture inside and outside a rectangle (x0 <= x < x1, y0 <= y < y1,
    /// y up as the HUD plane has it).
    static std::pair<int, int> litInside(const osg::Image& image, int x0, int y0, int x1, int y1)
    {
        int inside = 0, outside = 0;
        for (int y = 0; y < image.t(); ++y)
            for (int x = 0; x < image.s(); ++x) {
                const osg::Vec4 c = image.getColor(unsigned(x), unsigned(y));
                // The sum of the three components decides, so a pixel of 0.03 each (0.09) still
                // counts as dark. The counts only mean something on a black background.
                if (c.r() + c.g() + c.b() < 0.1f)
                    continue;
                (x >= x0 && x < x1 && y >= y0 && y < y1 ? inside : outside)++;
            }
        return {inside, outside};
    }
    /// The height of the horizon bar's left half in a dump (the label "0" is drawn beside it).
    static double horizonHeight(const std::string& dump)
    {
        std::istringstream in(dump);
        // The quotes are part of the search, so "0" does not match inside "120". The first text
        // line that fits decides, and its first two numbers are x and y.
        for (std::string line; std::getline(in, line);)
            if (line.find("\"0\"") != std::string::npos && line.rfind("text ", 0) == 0) {
                std::istringstream fields(line.substr(5));
                double x = 0, y = 0;
                fields >> x >> y;
                return y;
            }
        // No such label. The value is far from any real height, so a test that compares it fails;
        // if both dumps lack the label the difference is 0, which is not -80 either.
        return -1e9;
    }

    std::unique_ptr<keelson::platform::VirtualDisplay> display;
};

TEST_F(HudProbeTest, TheDefaultLayoutDrawsTapesAndALadderThatFollowsThePitch)
{
    // Filled in loop order: index 0 is pitch 5, index 1 is pitch -5. At 8 units a degree the
    // horizon lies 40 below and 40 above its place at level pitch, so the difference is -40 - 40 =
    // -80.
    std::vector<double> horizons;
    for (const char* pitch : {"5", "-5"}) {
        const KSPath png = root / (std::string("hud") + pitch + ".png");
        const KSPath dump = root / (std::string("hud") + pitch + ".txt");
        std::string output;
        ASSERT_EQ(probe({VANESIM_SOURCE_DATA_DIR "/Huds/default.xml", "--set", std::string("/orientation/pitch-deg=") + pitch,
                         "--set", "/velocities/airspeed-kt=120", "--set", "/position/altitude-ft=3456", "--set",
                         "/orientation/heading-deg=93", "--frames", "2",
                         "--dump", dump.utf8Str(), "--out", png.utf8Str()},
                        &output),
                  0)
            << output;
        const std::string lists = readText(dump);
        EXPECT_NE(lists.find("frame 1\n"), std::string::npos);
        EXPECT_NE(lists.find("\"120\""), std::string::npos) << "the speed read-out";
        // The leading space belongs to the text: the four digits are padded to five characters.
        EXPECT_NE(lists.find("\" 3456\""), std::string::npos) << "the altitude read-out";
        EXPECT_NE(lists.find("stipple "), std::string::npos) << "the dive bars";
        horizons.push_back(horizonHeight(lists));

        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(png.utf8Str());
        ASSERT_TRUE(image);
        // The boxes below are fixed pixel positions that hold only for this width, with the centre
        // at x = 320.
        ASSERT_EQ(image->s(), 640);
        // The speed tape's marks on the left, the altitude tape's on the right, the ladder
        // in the middle: each lights pixels of the HUD's green.
        EXPECT_GT(litInside(*image, 60, 140, 130, 340).first, 100);
        // The left box mirrored about x = 320: 640 - 130 = 510 and 640 - 60 = 580.
        EXPECT_GT(litInside(*image, 510, 140, 580, 340).first, 100);
        EXPECT_GT(litInside(*image, 200, 100, 440, 380).first, 100);
    }
    // Ten degrees of pitch move the horizon by ten times the ladder's 8 units a degree.
    EXPECT_NEAR(horizons[0] - horizons[1], -80, 0.01);
}

TEST_F(HudProbeTest, TheLinesGLDrawsAreTheLinesCairoDrawsFromTheDump)
{
    const KSPath png = root / "frame.png";
    const KSPath dump = root / "frame.txt";
    std::string output;
    // One run writes both the dump and the picture, so the script compares two records of the same
    // drawing.
    ASSERT_EQ(probe({VANESIM_SOURCE_DATA_DIR "/Huds/default.xml", "--set", "/orientation/pitch-deg=7", "--set",
                     "/velocities/airspeed-kt=95", "--set", "/position/altitude-ft=1234", "--set",
                     "/orientation/heading-deg=271", "--dump", dump.utf8Str(), "--out", png.utf8Str()},
                    &output),
              0)
        << output;
    std::string compared;
    EXPECT_EQ(keelson::platform::runProgram({"/usr/bin/python3", KS_TEST_DIR "/cairo_lines.py", dump.utf8Str(),
                                             png.utf8Str(), "0"},
                                            &compared),
              0)
        << compared;
}

TEST_F(HudProbeTest, NothingIsLitOutsideTheClipBox)
{
    // The folder must exist before the stream below can create a file in it.
    keelson::Dir(root / "Huds").create(0755);
    {
        // The inner scope closes the stream, so the whole layout is on disk before the probe opens
        // it.
        ks_ofstream out(root / "Huds/clip.xml");
        // The last file read sets the clip box's offsets: here the heading tape, at the centre.
        out << "<?xml version=\"1.0\"?><PropertyList>"
               "<import><path>Huds/Instruments/speed-tape.xml</path><x-offset>-100</x-offset></import>"
               "<import><path>Huds/Instruments/heading-tape.xml</path></import>"
               "<label><x>-200</x><y>-20</y><width>400</width><height>40</height><box>true</box>"
               "<format>CLIPPED</format></label></PropertyList>";
    }
    const KSPath png = root / "clip.png";
    std::string output;
    ASSERT_EQ(probe({(root / "Huds/clip.xml").utf8Str(), "--set", "/sim/hud/clipping/left=-150", "--set",
                     "/sim/hud/clipping/right=150", "--set", "/sim/hud/clipping/bottom=-80", "--set",
                     "/sim/hud/clipping/top=80", "--set", "/velocities/airspeed-kt=80", "--out", png.utf8Str()},
                    &output),
              0)
        << output;
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(png.utf8Str());
    ASSERT_TRUE(image);
    // The clip box moved to the picture's centre (320, 240): 320 - 150 = 170 to 470, and 240 - 80
    // = 160 to 320. The upper bounds are exclusive, so 471 and 321 take in the pixels on the edge.
    // The label's box runs from -200 to 200 and so has 50 units to lose on each side.
    const auto [inside, outside] = litInside(*image, 170, 160, 471, 321);
    // Without this a blank picture would pass the next check.
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);
}

TEST_F(HudProbeTest, TheFullLayoutOutlinesCyvr08RFromTheApproach)
{
    const KSPath png = root / "full.png";
    const KSPath dump = root / "full.txt";
    std::string output;
    ASSERT_EQ(probe({VANESIM_SOURCE_DATA_DIR "/Huds/full.xml", "--airport", "CYVR", "--runway", "08R", "--set",
                     "/surface-positions/flap-pos-norm=0.5", "--set", "/orientation/roll-deg=40", "--dump",
                     dump.utf8Str(), "--out", png.utf8Str()},
                    &output),
              0)
        << output;
    ASSERT_NE(output.find("runway CYVR 08R"), std::string::npos) << output;
    // The six window points the probe prints: lined up, the centreline runs up the middle.
    std::array<std::array<double, 3>, 6> points{};
    // The output is read word by word, so other messages around the points do no harm. Each
    // "point" is followed by its index and three numbers.
    std::istringstream in(output);
    int found = 0;
    for (std::string word; in >> word;)
        if (word == "point") {
            std::size_t i = 0;
            in >> i;
            // Checked before the index is used, since the next read writes into the array.
            ASSERT_LT(i, 6u);
            in >> points[i][0] >> points[i][1] >> points[i][2];
            ++found;
        }
    ASSERT_EQ(found, 6) << output;
    // Points 4 and 5 are the ends of the centreline; both must fall on the middle column, 640 / 2
    // = 320.
    EXPECT_NEAR(points[4][0], 320, 0.5);
    EXPECT_NEAR(points[5][0], 320, 0.5);
    EXPECT_LT(points[4][1], points[5][1]);
    EXPECT_GT(points[0][0], points[1][0]) << "corner 0 lies right of the heading";

    const std::string lists = readText(dump);
    EXPECT_NE(lists.find("\"50\""), std::string::npos) << "the flap gauge's middle label";
    EXPECT_NE(lists.find("\"100.5\n\""), std::string::npos) << "the heading dial's value";
    std::ostringstream side;
    // The dump is searched as text, so the number is narrowed to float and printed with the
    // stream's default precision to give the same digits.
    side << "stipple " << float(points[3][0]);
    EXPECT_NE(lists.find(side.str()), std::string::npos) << "the long side from corner 3";
    EXPECT_EQ(lists.find("triangles"), std::string::npos) << "no arrow while the runway is in view";

    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(png.utf8Str());
    ASSERT_TRUE(image);
    // Only the first four points are runway corners.
    for (std::size_t i = 0; i < 4; ++i) {
        const int x = int(std::lround(points[i][0])), y = int(std::lround(points[i][1]));
        // Looks at five by five pixels, x - 2 to x + 2, because the upper bound is exclusive. One
        // lit pixel is enough, which leaves room for rounding.
        EXPECT_GT(litInside(*image, x - 2, y - 2, x + 3, y + 3).first, 0) << "corner " << i;
    }

    // Cleared so that the message below can only come from the second run.
    output.clear();
    // An unknown airport is reported but is no failure: the probe still ends with status 0.
    ASSERT_EQ(probe({VANESIM_SOURCE_DATA_DIR "/Huds/full.xml", "--airport", "XXXX", "--dump", dump.utf8Str()}, &output), 0)
        << output;
    EXPECT_NE(output.find("no runway at XXXX"), std::string::npos) << output;
}

TEST_F(HudProbeTest, BadArgumentsAndLayoutsAreRefusedWithAMessage)
{
    // Status 2 stands for a wrong command line, status 1 for a layout that cannot be used. No
    // x.xml is created, yet its rows expect 2, so the arguments have to be checked before the file
    // is looked for.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "usage: hud-probe"},
        {{"x.xml", "--frames", "0"}, 2, "usage: hud-probe"},
        {{"x.xml", "--set", "novalue"}, 2, "usage: hud-probe"},
        {{(root / "missing.xml").utf8Str()}, 1, "no such layout file"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(probe(c.args, &output), c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // the probe reads it. The layout parses, but it holds only a name.
    ks_ofstream(root / "empty.xml") << "<PropertyList><name>none</name></PropertyList>";
    std::string output;
    EXPECT_EQ(probe({(root / "empty.xml").utf8Str()}, &output), 1);
    EXPECT_NE(output.find("the layout has no items"), std::string::npos) << output;
}

} // namespace
