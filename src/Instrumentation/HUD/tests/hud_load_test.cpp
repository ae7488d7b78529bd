// Layout files, the palette and what a frame issues: through HUD::load and HUD::draw with a
// recording GL backend.
#include "src/Instrumentation/HUD/tests/hud_test_support.hpp"

#include <cmath>

namespace {

using hudtest::HudTest;
using hudtest::LogCapture;
using hudtest::RecordingGL;


// A fragment without a root element. Name and text are pasted in unescaped, so callers pass only
// characters that XML takes as they are.
std::string label(const std::string& name, const std::string& text)
{
    return "<label><name>" + name + "</name><format>" + text + "</format></label>";
}

// Keeps the order in which the texts were recorded, so a test can compare drawing order as well as
// content.
std::vector<std::string> drawnTexts(const RecordingGL& gl)
{
    std::vector<std::string> texts;
    for (const auto& t : gl.texts)
        texts.push_back(t.text);
    return texts;
}

// chain0 is the file asked for and chain1 to chain10 are ten levels of import below it, which
// makes eleven labels. chain11 would be an eleventh level and is refused, while the labels read
// before it stay.
TEST_F(HudTest, ImportChainsStopBelowElevenLevelsAndKeepWhatLoaded)
{
    // Twelve files, each with one label, each importing the next.
    for (int i = 0; i < 12; ++i) {
        // The last file imports nothing, so the chain would end by itself after twelve files and
        // only the depth limit can make the load stop at eleven.
        const std::string next = i < 11 ? "<import><path>Huds/chain" + std::to_string(i + 1) + ".xml</path></import>" : "";
        write("Huds/chain" + std::to_string(i) + ".xml", label("L" + std::to_string(i), "F" + std::to_string(i)) + next);
    }
    LogCapture log(KS_ALERT);
    EXPECT_EQ(hud->load("Huds/chain0.xml", 320, 240, 0, ""), HUD::NESTED_TOO_DEEP);
    EXPECT_TRUE(LogCapture::contains(log.take(), "HUD: files nested more than 10 levels"));
    EXPECT_EQ(hud->numItems(), 11u);
}

TEST_F(HudTest, LoadErrorsAnswerTheirBitsAndKeepTheItemsBefore)
{
    // This one is well formed and loads with LOAD_OK; the last checks use it as the layout that
    // has to survive a failed load.
    write("Huds/broken.xml", label("A", "ok"));
    {
        // Written through a plain stream because the text must stay malformed: PropertyList is
        // opened and not closed. The inner scope closes the stream, so the text is on disk before
        // a load reads it.
        std::ofstream bad((data / "Huds/bad.xml").utf8Str());
        bad << "<?xml version=\"1.0\"?><PropertyList><label><name>x</label>";
    }
    // A label on each side of the bad import: both must load, so the table expects two items
    // together with MALFORMED.
    write("Huds/imports-bad.xml", label("A", "A") + "<import><path>Huds/bad.xml</path></import>" + label("B", "B"));
    // A file that imports itself is caught by the depth limit alone: it is read eleven times and
    // leaves eleven copies of its one label.
    write("Huds/cycle.xml", label("C", "C") + "<import><path>Huds/cycle.xml</path></import>");
    write("Huds/unknown.xml", "<radar-scope><name>D</name></radar-scope><weather/>" + label("A", "A"));

    struct Case {
        const char* file;
        int result;
        const char* message;
        std::size_t items;
    } cases[] = {
        {"Huds/none.xml", HUD::NOT_FOUND, "HUD: Cannot find configuration file 'Huds/none.xml'.", 0},
        {"Huds/bad.xml", HUD::MALFORMED, "", 0},
        {"Huds/imports-bad.xml", HUD::MALFORMED, "", 2},
        {"Huds/cycle.xml", HUD::NESTED_TOO_DEEP, "HUD: files nested more than 10 levels", 11},
        {"Huds/unknown.xml", HUD::LOAD_OK, "      \\...unsupported!", 1},
        // Names from outside reach only the resource folders.
        {"/etc/passwd", HUD::NOT_FOUND, "HUD: Cannot find configuration file '/etc/passwd'.", 0},
        {"Huds/../../home/x.xml", HUD::NOT_FOUND, "HUD: Cannot find configuration file", 0},
        {"", HUD::NOT_FOUND, "HUD: invalid filename", 0},
    };
    for (const Case& c : cases) {
        // A file that is not found leaves the old items in place, so without this the rows that
        // expect 0 would count what an earlier row loaded, such as the one label of unknown.xml.
        hud->deleteItems();
        LogCapture log(KS_INFO);
        EXPECT_EQ(hud->load(c.file, 320, 240, 0, ""), c.result) << c.file;
        EXPECT_TRUE(LogCapture::contains(log.take(), c.message)) << c.file;
        EXPECT_EQ(hud->numItems(), c.items) << c.file;
    }
    // A file that is not found leaves the layout in place.
    ASSERT_EQ(hud->load("Huds/broken.xml", 320, 240, 0, ""), HUD::LOAD_OK);
    EXPECT_EQ(hud->load("Huds/none.xml", 320, 240, 0, ""), HUD::NOT_FOUND);
    EXPECT_EQ(hud->numItems(), 1u);
}

TEST_F(HudTest, ItemsDrawInTheReverseOrderOfTheirFile)
{
    write("Huds/two.xml", label("A", "first") + label("B", "second"));
    const RecordingGL gl = frame("Huds/two.xml");
    EXPECT_EQ(drawnTexts(gl), (std::vector<std::string>{"second", "first"}));
}

TEST_F(HudTest, HiddenEmptyOrFontlessHudsMakeNoGLCall)
{
    write("Huds/one.xml", label("A", "a"));
    write("Huds/empty.xml", "<name>nothing</name>");

    RecordingGL hidden;
    // Only the path is set here, not the visibility, so the draw below must neither load the file
    // nor touch GL.
    avGetNode("/sim/hud/path", 0, true)->setStringValue("Huds/one.xml");
    hud->init();
    hud->draw(hidden, HUD::ViewParams{});
    EXPECT_EQ(hidden.calls, 0);
    EXPECT_EQ(hud->numItems(), 0u); // loaded when first shown

    EXPECT_EQ(frame("Huds/empty.xml").calls, 0);
    // The counterpart of the zero counts: it shows that the recorder does count calls once there
    // is an item to draw.
    EXPECT_GT(frame("Huds/one.xml").calls, 0);

    // Without a texture font the HUD draws nothing rather than failing its start.
    LogCapture log(KS_ALERT);
    // The HUD is still shown with one.xml from the frame above, so the font is the one thing taken
    // away before the next draw.
    hud->setFont(nullptr);
    avGetNode("/sim/hud/font/name", true)->setStringValue("no-such.txf");
    RecordingGL fontless;
    hud->draw(fontless, HUD::ViewParams{});
    EXPECT_EQ(fontless.calls, 0);
    EXPECT_TRUE(LogCapture::contains(log.take(), "HUD: /sim/hud/font/name is not a texture font: 'no-such.txf'"));
}

TEST_F(HudTest, PathChangesLoadWhenShownAndReloadsSwapWhole)
{
    write("Huds/a.xml", label("A", "a"));
    write("Huds/b.xml", label("B", "b") + label("B2", "b2"));
    avGetNode("/sim/hud/path", 1, true)->setStringValue("Huds/b.xml");
    ASSERT_EQ(drawnTexts(frame("Huds/a.xml")), std::vector<std::string>{"a"});

    // Changed while hidden: loaded once the HUD shows again.
    avGetNode("/sim/hud/visibility[1]", true)->setBoolValue(false);
    avGetNode("/sim/hud/current-path", true)->setIntValue(1);
    // Still the one label of a.xml, although current-path already points at entry 1.
    EXPECT_EQ(hud->numItems(), 1u);
    avGetNode("/sim/hud/visibility[1]", true)->setBoolValue(true);
    // Two items mean that b.xml replaced a.xml; adding to the old layout would give three. No draw
    // comes in between, so setting the property is enough to load.
    EXPECT_EQ(hud->numItems(), 2u);

    // A missing path entry falls back to the default layout's name.
    LogCapture log(KS_ALERT);
    avGetNode("/sim/hud/current-path", true)->setIntValue(7);
    EXPECT_TRUE(LogCapture::contains(log.take(), "HUD: Cannot find configuration file 'Huds/default.xml'."));
}

TEST_F(HudTest, PaletteAndColourComponentsAreLimited)
{
    write("Huds/one.xml", label("A", "a"));
    KSPropertyNode* palette = avGetNode("/sim/hud/palette", true);
    palette->getNode("color", 0, true)->setDoubleValue("red", 0.8);
    palette->getNode("color", 0, true)->setDoubleValue("brightness", 2.0);
    palette->getNode("color", 0, true)->setDoubleValue("alpha", 1.5);
    palette->getNode("color", 0, true)->setBoolValue("antialiased", true);
    palette->getNode("color", 1, true)->setDoubleValue("brightness", 0.25);
    avSetDouble("/sim/hud/color/green", 0.4);
    avSetDouble("/sim/hud/color/blue", 0.1);
    avGetNode("/sim/hud/current-color", true)->setIntValue(-3); // entry 0

    const RecordingGL gl = frame("Huds/one.xml");
    ASSERT_FALSE(gl.colors.empty());
    // Brightness multiplies the components first and the products are limited afterwards: 0.8, 0.4
    // and 0.1 times 2.0 give 1.6, 0.8 and 0.2, and red is cut to 1. Alpha 1.5 is cut to 1 as well.
    EXPECT_EQ(gl.colors.front(), (std::array<float, 4>{1.0f, 0.8f, 0.2f, 1.0f}));

    // Only what an entry holds is copied; a missing entry changes nothing.
    avGetNode("/sim/hud/current-color", true)->setIntValue(1);
    // Entry 1 holds only a brightness, so red 0.8 and green 0.4 remain from before and are scaled
    // by 0.25 to 0.2 and 0.1.
    EXPECT_FLOAT_EQ(hud->color()[0], 0.2f);
    EXPECT_FLOAT_EQ(hud->color()[1], 0.1f);
    avGetNode("/sim/hud/current-color", true)->setIntValue(5);
    EXPECT_FLOAT_EQ(hud->color()[0], 0.2f);

    // The comparison is case-sensitive: "Feet" is not "feet" and gives metres. It comes right
    // after "feet", so the answer has to change back for the row to pass.
    for (const auto& [units, expected] : {std::pair{"feet", HUD::FEET}, {"Feet", HUD::METER}, {"meters", HUD::METER}}) {
        avSetString("/sim/startup/units", units);
        // The index keeps its value 5, so the change is signalled by hand to make the HUD read the
        // units again.
        avGetNode("/sim/hud/current-color", true)->fireValueChanged();
        EXPECT_EQ(hud->getUnits(), expected) << units;
    }
}

TEST_F(HudTest, FramesMapThePlaneIn2DAndIn3D)
{
    write("Huds/one.xml", label("A", "a"));
    avSetInt("/sim/startup/xsize", 800);
    avSetInt("/sim/startup/ysize", 600);
    RecordingGL flat = frame("Huds/one.xml");
    EXPECT_EQ(flat.lastViewport, (std::array<int, 4>{0, 0, 800, 600}));
    EXPECT_TRUE(flat.matrices.empty());

    avGetNode("/sim/hud/enable3d[1]", true)->setBoolValue(true);
    RecordingGL gl;
    hud->draw(gl, HUD::ViewParams{});
    bool found = false;
    // One matrix holding both values is enough, wherever it comes in the frame. The match is
    // exact, with no tolerance, so even a change in rounding fails it.
    for (const auto& m : gl.matrices)
        found = found || (m[0] == 0.52056706 && m[5] == 0.3904253);
    EXPECT_TRUE(found);
}

} // namespace
