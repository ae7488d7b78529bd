// The 2-D panel: click mapping and hit tests, held presses on the driven clock, offsets, the
// lit colour, the transformations' values, the compass ribbon's crops, the raster area's
// queue and the reader of panel files.

#include "src/Cockpit/panel/mag_ribbon.hpp"
#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Cockpit/panel/special_instrument.hpp"
#include "src/Cockpit/panel/text_layer.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

namespace {

// Runs of the test command since the last reset. SetUp zeroes it before each test, so the tests
// can compare absolute counts; a test that loops over cases must zero it again itself.
int fired = 0;
// Registered as the command the panel files below bind to. It takes no notice of its argument or
// root, so one run adds exactly one, whichever binding fired it.
bool countFire(const KSPropertyNode*, KSPropertyNode*)
{
    ++fired;
    return true;
}

/// An instrument that records the clicks it gets (relative to its centre).
class RecordingInstrument : public AVPanelInstrument
{
public:
    RecordingInstrument(int x, int y, int w, int h) : AVPanelInstrument(x, y, w, h) {}
    void draw(osg::State&) override {}
    // Keeps just the latest event but counts them all, so a press with its release adds two.
    // updown is 0 for a press and 1 for a release, and the true result tells the panel that the
    // click was taken.
    bool handleClick(int, int updown, int x, int y) override
    {
        ++clicks;
        lastUpdown = updown;
        lastX = x;
        lastY = y;
        return true;
    }
    int clicks = 0, lastUpdown = -1, lastX = 0, lastY = 0;
};

// The command manager and the texture cache are reached through static calls and outlive a single
// test. The fixture therefore registers its command and empties the cache before each test, then
// undoes both afterwards, so no test sees textures or commands left by another.
class PanelTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the command and the cache are
        // handled while its globals stand.
        GlobalsTest::SetUp();
        fired = 0;
        KSCommandMgr::instance()->addCommand("test-panel-fire", &countFire);
        AVPanelTextureCache::clear();
    }
    void TearDown() override
    {
        AVPanelTextureCache::clear();
        KSCommandMgr::instance()->removeCommand("test-panel-fire");
        GlobalsTest::TearDown();
    }
    // Parses panel XML held in a string and passes the tree to the reader, so no file is needed. A
    // null result from readPanel goes straight to the caller, and tests use it to check that a
    // panel was refused.
    static KSSharedPtr<AVPanel> read(const std::string& xml)
    {
        KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        std::istringstream input(xml);
        readProperties(input, root.get());
        return readPanel(root.get());
    }
    /// A panel with one action of the given rectangle, repeatable or not, on an instrument
    /// 200 x 200 at (100, 100).
    static std::string oneAction(const std::string& action)
    {
        // The caller's text lands inside the action, before its binding, so it can leave elements
        // out to test their defaults. Action rectangles are relative to the instrument's centre: x
        // -10 with width 20 starts at panel x 90, and a click at (100, 100) falls inside.
        return "<PropertyList><instruments><instrument><x>100</x><y>100</y><w>200</w><h>200</h><actions>"
               "<action>" +
               action +
               "<binding><command>test-panel-fire</command></binding></action></actions></instrument>"
               "</instruments></PropertyList>";
    }
};

// Window y runs down and panel y runs up. At 800 x 600 the scale is 800 / 1024 = 0.78125, so x 400
// becomes 512 and y becomes (600 - 300) / 0.78125 = 384. The 600 x 768 window has scale 1, not 600
// / 1024: x stays 100 and y is 768 - 700 = 68.
TEST_F(PanelTest, ScreenClicksMapIntoPanelUnitsForEveryWindowShape)
{
    struct Case {
        int w, h, x, y;
        int px, py;
    } cases[] = {
        {800, 600, 400, 300, 512, 384},
        {600, 768, 100, 700, 100, 68},
        {1024, 768, 0, 768, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        KSSharedPtr<AVPanel> panel = new AVPanel;
        // Centred on the panel's origin, this instrument receives clicks whose relative
        // coordinates equal the panel coordinates. Its size lets it catch every mapped point in
        // the table.
        auto* all = new RecordingInstrument(0, 0, 4000, 4000);
        panel->addInstrument(all);
        avSetInt("/sim/startup/xsize", c.w);
        avSetInt("/sim/startup/ysize", c.h);
        EXPECT_TRUE(panel->handleScreenClick(0, 0, c.x, c.y));
        EXPECT_EQ(all->lastX, c.px);
        EXPECT_EQ(all->lastY, c.py);
    }
}

TEST_F(PanelTest, AWindowWithoutSizeMapsNoClickAndKeepsItsScale)
{
    KSSharedPtr<AVPanel> panel = new AVPanel;
    auto* all = new RecordingInstrument(0, 0, 4000, 4000);
    panel->addInstrument(all);
    avSetInt("/sim/startup/xsize", 800);
    avSetInt("/sim/startup/ysize", 600);
    // Asking for the scale at a valid size first gives the panel a last good value, 0.78125, which
    // the loop below expects to find unchanged.
    EXPECT_DOUBLE_EQ(panel->getAspectScale(), 800 / 1024.0);
    // Each dimension is zero in turn while the other stays valid, since either one alone must stop
    // the mapping. The instrument covers the click point, so a click that got through would be
    // counted.
    for (auto [w, h] : {std::pair{0, 600}, std::pair{800, 0}}) {
        avSetInt("/sim/startup/xsize", w);
        avSetInt("/sim/startup/ysize", h);
        EXPECT_FALSE(panel->handleScreenClick(0, 0, 10, 10));
        EXPECT_DOUBLE_EQ(panel->getAspectScale(), 800 / 1024.0);
    }
    EXPECT_EQ(all->clicks, 0);
}

// An odd width shows how the half size is rounded: 7 / 2 gives 3, so the narrow instrument centred
// on 100 covers 97 up to but not including 104 less one, that is 97 to 102.
TEST_F(PanelTest, InstrumentsAreHitInsideTheirHalfOpenRectangleFirstListedFirst)
{
    KSSharedPtr<AVPanel> panel = new AVPanel;
    auto* narrow = new RecordingInstrument(100, 50, 7, 20);
    // Centred on the same point but 40 wide, this one lies under the first across all four x
    // values. Clicks that miss the narrow instrument must reach it, and clicks that hit the narrow
    // one must not.
    auto* under = new RecordingInstrument(100, 50, 40, 20);
    panel->addInstrument(narrow);
    panel->addInstrument(under);
    struct Case {
        int x;
        bool narrowHit;
    } cases[] = {{96, false}, {97, true}, {102, true}, {103, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The instruments live through all the rows, so each row compares the growth of the
        // counters and not their totals. A press and its release make two clicks for whichever
        // instrument was hit.
        const int before = narrow->clicks, underBefore = under->clicks;
        EXPECT_TRUE(panel->handlePanelClick(0, 0, c.x, 50));
        panel->handlePanelClick(0, 1, c.x, 50);
        EXPECT_EQ(narrow->clicks - before, c.narrowHit ? 2 : 0);
        EXPECT_EQ(under->clicks - underBefore, c.narrowHit ? 0 : 2);
    }
    EXPECT_FALSE(panel->handlePanelClick(0, 0, 500, 500)) << "nothing there";
}

// The press is at (110, 95), which is (10, -5) from the centre of the first instrument. The
// release happens over the second, yet the first gets it with those same pressed coordinates, so a
// control never misses the end of a press.
TEST_F(PanelTest, AReleaseGoesToThePressedInstrumentAtThePressedPoint)
{
    KSSharedPtr<AVPanel> panel = new AVPanel;
    auto* a = new RecordingInstrument(100, 100, 50, 50);
    auto* b = new RecordingInstrument(300, 100, 50, 50);
    panel->addInstrument(a);
    panel->addInstrument(b);
    panel->handlePanelClick(2, 0, 110, 95);
    // The release gives false even though it was delivered, so the return value cannot be used to
    // learn whether a release reached an instrument. The counters below show that it did.
    EXPECT_FALSE(panel->handlePanelClick(2, 1, 300, 100));
    EXPECT_EQ(b->clicks, 0);
    EXPECT_EQ(a->clicks, 2);
    EXPECT_EQ(a->lastUpdown, 1);
    EXPECT_EQ(a->lastX, 10);
    EXPECT_EQ(a->lastY, -5);
}

TEST_F(PanelTest, HeldPressesRepeatOnTheDrivenClockOnlyForRepeatableActions)
{
    // A held press fires at 0 s, again at 0.5 s and then every 0.1 s. The second and third columns
    // are running totals, so a repeatable action stands at 2 after 0.51 s and at 4 after 0.71 s,
    // while the other stays at 1.
    struct Case {
        const char* repeatable;
        int afterHalfSecond, afterSevenTenths;
    } cases[] = {{"<repeatable>true</repeatable>", 2, 4},
                 {"<repeatable>false</repeatable>", 1, 1},
                 {"", 2, 4}};  // actions repeat unless the file says otherwise
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeatable);
        fired = 0;
        KSSharedPtr<AVPanel> panel =
            read(oneAction(std::string("<x>-10</x><y>-10</y><w>20</w><h>20</h>") + c.repeatable));
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->handlePanelClick(0, 0, 100, 100));
        EXPECT_EQ(fired, 1) << "at 0 s";
        // The clock is driven purely by the steps passed in, with no real waiting. After 0.45 s
        // the first delay has not run out, so the total is still that of the press itself.
        panel->updateClickRepeat(0.45);
        EXPECT_EQ(fired, 1);
        panel->updateClickRepeat(0.06);
        EXPECT_EQ(fired, c.afterHalfSecond) << "at 0.5 s";
        // The step carries the clock from 0.51 s to 0.71 s and passes two repeat times. Both must
        // fire; firing at most once for each update would make the repeat rate depend on the frame
        // rate.
        panel->updateClickRepeat(0.2);  // 0.6 and 0.7 s in one step
        EXPECT_EQ(fired, c.afterSevenTenths);
        panel->handlePanelClick(0, 1, 100, 100);
        // Five seconds would bring dozens of repeats if the press were still held, so an unchanged
        // count proves that the release ended it.
        panel->updateClickRepeat(5);
        EXPECT_EQ(fired, c.afterSevenTenths) << "nothing after the release";
    }
}

// The x offset may run from 1024 - 1200 = -176 up to 0 for this 1200 wide panel, both ends
// included. For y the lower limit is the negated height, so -400 is taken and -401 is refused.
TEST_F(PanelTest, OffsetsOutsideThePanelAreIgnored)
{
    KSSharedPtr<AVPanel> panel = new AVPanel;
    panel->setWidth(1200);
    panel->setHeight(400);
    for (int offset : {-176, -1, 0}) {
        panel->setXOffset(offset);
        EXPECT_EQ(panel->getXOffset(), offset);
    }
    // A valid offset other than a limit is set first. A refused value must leave -50 in place,
    // which tells ignoring apart from clamping to -176 or 0.
    panel->setXOffset(-50);
    for (int refused : {-177, 1})
        panel->setXOffset(refused);
    EXPECT_EQ(panel->getXOffset(), -50);
    panel->setYOffset(-400);
    panel->setYOffset(-401);
    EXPECT_EQ(panel->getYOffset(), -400);
}

// The light acts as a least value for each channel and is not added. Red rises from 0.1 to 0.7 and
// blue from 0.1 to 0.2, while green at 0.5 is already bright enough and stays. At 1.0 nothing
// changes, and in the last row a bright colour keeps its values and its alpha of 0.5.
TEST_F(PanelTest, InstrumentLightsRaiseTheLitColour)
{
    const osg::Vec4f diffuse(0.1f, 0.5f, 0.1f, 1);
    EXPECT_EQ(avComputeLitPanelColour(diffuse, 1.5), osg::Vec4f(0.7f, 0.5f, 0.2f, 1));
    EXPECT_EQ(avComputeLitPanelColour(diffuse, 1.0), diffuse);
    EXPECT_EQ(avComputeLitPanelColour(osg::Vec4f(0.9f, 0.9f, 0.9f, 0.5f), 12), osg::Vec4f(0.9f, 0.9f, 0.9f, 0.5f));
}

TEST_F(PanelTest, TransformationValuesGoThroughModuloClampTableScaleAndOffset)
{
    KSPropertyNode* value = avGetNode("/test/value", true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The very wide limits in some rows leave the input unclamped. In the table row 50 is
    // interpolated to 45 and then scaled by 2 to 90. With the modulo on, -30 stays -30 as fmod
    // keeps the sign, and limits of 0 to 360 then bring it to 0. NaN becomes the lower limit, 10.
    struct Case {
        const char* name;
        float input;
        float min, max;
        bool mod;
        bool table;
        float factor;
        float expected;
    } cases[] = {
        {"clamped above", 400, 0, 360, false, false, 1, 360},
        {"table then scale", 50, -9999999.0f, 100000000.0f, false, true, 2, 90},
        {"fmod keeps the sign", -30, -9999999.0f, 100000000.0f, true, false, 1, -30},
        {"then clamped", -30, 0, 360, true, false, 1, 0},
        {"NaN clamps", nan, 10, 20, false, false, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVPanelTransformation t;
        t.node = value;
        t.min = c.min;
        t.max = c.max;
        t.hasMod = c.mod;
        // The modulus is set for every row but counts only where hasMod is true. In the first row
        // 400 therefore reaches the clamp and gives 360; with the modulo applied it would give 40.
        t.mod = 360;
        t.factor = c.factor;
        if (c.table) {
            // Two entries make a straight line from (0, 0) to (100, 90), so an input of 50 lies
            // halfway and reads 45.
            t.table = new KSInterpTable;
            t.table->addEntry(0, 0);
            t.table->addEntry(100, 90);
        }
        value->setFloatValue(c.input);
        EXPECT_FLOAT_EQ(t.value(), c.expected);
    }
}

// A root without any elements is still a valid panel, not a failure: the result is non-null, has
// no instruments and carries default sizes and a background.
TEST_F(PanelTest, AnEmptyPanelFileGivesTheDefaults)
{
    KSSharedPtr<AVPanel> panel = read("<PropertyList/>");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 1024);
    EXPECT_EQ(panel->getHeight(), 443);
    EXPECT_TRUE(panel->getAutohide());
    EXPECT_TRUE(panel->instruments().empty());
    ASSERT_NE(panel->getBackground(), nullptr);
    // This compares pointers, which works because the cache gives one shared texture for one path.
    // Loading the default path again returns the very texture the reader put on the background.
    EXPECT_EQ(panel->getBackground()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
              AVPanelTextureCache::load("FOO"));
}

// The horizontal scale is w / w-base = 200 / 100 = 2 and the vertical one 100 / 100 = 1. The
// action's x and width double to -20 and 40 while its y and height stay.
TEST_F(PanelTest, InstrumentScalesReachActionsAndShifts)
{
    KSSharedPtr<AVPanel> panel = read(
        "<PropertyList><instruments><instrument><x>300</x><y>200</y><w>200</w><w-base>100</w-base>"
        "<h>100</h><h-base>100</h-base><actions><action><x>-10</x><y>-5</y><w>20</w><h>10</h></action></actions>"
        "<layers><layer><texture><path>none.png</path></texture><transformations>"
        "<transformation><type>x-shift</type><scale>3</scale><offset>1</offset></transformation>"
        "<transformation><type>rotation</type><scale>3</scale></transformation>"
        "</transformations></layer></layers></instrument>"
        "<instrument><x>10</x><y>10</y><w>20</w><h>20</h><actions><action><x>-10</x><w>20</w><h>10</h>"
        "</action></actions></instrument></instruments></PropertyList>");
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->instruments().size(), 2u);
    const AVPanelAction& action = *panel->instruments()[0]->actions().at(0);
    EXPECT_EQ(action.getX(), -20);
    EXPECT_EQ(action.getWidth(), 40);
    EXPECT_EQ(action.getY(), -5);
    EXPECT_EQ(action.getHeight(), 10);
    auto* layered = dynamic_cast<AVLayeredInstrument*>(panel->instruments()[0].get());
    ASSERT_NE(layered, nullptr);
    ASSERT_EQ(layered->layers().size(), 1u);
    // The layer gives no size of its own, so it takes the instrument's full width of 200.
    EXPECT_EQ(layered->layers()[0]->getWidth(), 200) << "the instrument's drawn size";
    const auto& shifts = layered->layers()[0]->transformations();
    ASSERT_EQ(shifts.size(), 2u);
    // An x-shift moves in panel units, so its factor goes from 3 to 6 and its offset from 1 to 2.
    // Rotations are angles, which a change of size must not alter.
    EXPECT_FLOAT_EQ(shifts[0]->factor, 6);
    EXPECT_FLOAT_EQ(shifts[0]->offset, 2);
    EXPECT_FLOAT_EQ(shifts[1]->factor, 3) << "rotations are not scaled";
    // "w" without "w-base": drawn unscaled.
    EXPECT_EQ(panel->instruments()[1]->actions().at(0)->getX(), -10);
    EXPECT_EQ(panel->instruments()[1]->actions().at(0)->getWidth(), 20);
}

// With no height element the action's bindings run while the panel is being read, and the action
// is not kept. The instrument ends up with no actions, so a later click at its centre finds
// nothing to fire and returns false.
TEST_F(PanelTest, AnActionWithoutHeightFiresOnceAtLoad)
{
    KSSharedPtr<AVPanel> panel = read(oneAction("<x>-10</x><y>-10</y><w>20</w>"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(panel->instruments().at(0)->actions().empty());
    EXPECT_FALSE(panel->handlePanelClick(0, 0, 100, 100));
    EXPECT_EQ(fired, 1);
}

// Each file holds two bindings, one for the press and one under mod-up for the release. The reader
// copies them under /sim/bindings/panel, where panels share one parent node, so a panel must
// remove its own copies and no others when it goes.
TEST_F(PanelTest, CopiedBindingsGoWithTheirPanel)
{
    const std::string twoBindings =
        "<PropertyList><instruments><instrument><x>100</x><y>100</y><w>20</w><h>20</h><actions>"
        "<action><w>5</w><h>5</h><binding><command>test-panel-fire</command></binding>"
        "<mod-up><binding><command>test-panel-fire</command></binding></mod-up></action>"
        "</actions></instrument></instruments></PropertyList>";
    KSSharedPtr<AVPanel> first = read(twoBindings);
    KSSharedPtr<AVPanel> second = read(twoBindings);
    KSPropertyNode* bindings = avGetNode("/sim/bindings/panel");
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->getChildren("binding").size(), 4u);
    // Child index 3 exists, so the second panel's copies were added after the first panel's and
    // did not overwrite them.
    EXPECT_NE(bindings->getChild("binding", 3), nullptr);
    // This drops the only reference the test holds to the first panel. Its two copies leave the
    // tree with it, and the count falls from 4 to 2.
    first = nullptr;
    EXPECT_EQ(bindings->getChildren("binding").size(), 2u);
    // The second panel's bindings still fire from their copies.
    EXPECT_TRUE(second->handlePanelClick(0, 0, 101, 101));
    // The release point lies off the instrument, yet the pressed one still receives it and runs
    // its mod-up binding. Press and release together bring the count to 2.
    second->handlePanelClick(0, 1, 0, 0);
    EXPECT_EQ(fired, 2);
}

// The reader drops the entry without a position, the unknown gauge and the special instrument of
// another name, which leaves two instruments. Layer types are matched by case, so "Texture" is
// dropped, as is the built-in layer of an unknown class; the switch and the plain texture layer
// remain.
TEST_F(PanelTest, UnknownPartsAreSkippedAndTheRestRead)
{
    KSSharedPtr<AVPanel> panel = read(
        "<PropertyList><instruments>"
        "<instrument><name>no position</name><w>10</w><h>10</h></instrument>"
        "<gauge/>"
        "<special-instrument><name>other</name></special-instrument>"
        "<special-instrument><name>KLN89 GPS</name><x>100</x><y>50</y></special-instrument>"
        "<instrument><x>50</x><y>50</y><w>10</w><h>10</h><layers>"
        "<layer><type>Texture</type></layer><layer><type>built-in</type><class>x</class></layer>"
        "<layer><type>switch</type><layer><texture><path>a.png</path></texture></layer></layer>"
        "<layer><texture><path>a.png</path></texture><transformations>"
        "<transformation><type>spin</type></transformation><step/></transformations></layer>"
        "<frame/></layers></instrument>"
        "</instruments></PropertyList>");
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->instruments().size(), 2u);
    // The GPS unit's place: its 158 x 40 screen at the entry's position.
    auto* gps = dynamic_cast<AVSpecialInstrument*>(panel->instruments()[0].get());
    ASSERT_NE(gps, nullptr);
    ASSERT_NE(gps->area(), nullptr);
    EXPECT_EQ(gps->area()->screenX(), 100);
    EXPECT_EQ(gps->area()->screenY(), 50);
    EXPECT_EQ(gps->area()->screenWidth(), 158);
    EXPECT_EQ(gps->area()->screenHeight(), 40);
    auto* layered = dynamic_cast<AVLayeredInstrument*>(panel->instruments()[1].get());
    ASSERT_NE(layered, nullptr);
    ASSERT_EQ(layered->layers().size(), 2u);
    EXPECT_NE(dynamic_cast<AVSwitchLayer*>(layered->layers()[0].get()), nullptr);
    // An unknown transformation type and an unknown element are left out one by one. The layer
    // that held them stays, merely without transformations.
    EXPECT_TRUE(layered->layers()[1]->transformations().empty());
    // A panel GPS unit without a place gives up the whole panel.
    EXPECT_EQ(read("<PropertyList><instruments><special-instrument><name>KLN89 GPS</name><x>3</x>"
                   "</special-instrument></instruments></PropertyList>"),
              nullptr);
}

// A missing file and one that does not parse take different paths but end alike: a null panel and
// a message for the user. The broken file is found through the aircraft directory set here.
TEST_F(PanelTest, PanelFilesThatCannotBeReadAreReportedAndGiveNoPanel)
{
    avtest::writeFile(root / "aircraft" / "Panels" / "broken.xml", "<PropertyList><w>");
    avSetString("/sim/aircraft-dir", (root / "aircraft").utf8Str());
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {{"Panels/missing.xml", "Missing panel file: Panels/missing.xml"},
                 {"Panels/broken.xml", "Error reading panel: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The message store is shared by all rows. Emptying it makes sure each row sees a message
        // from its own load.
        avLastGuiErrorMessage().clear();
        EXPECT_EQ(loadPanel(c.path), nullptr);
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // text after the prefix, such as the parser's own detail, is free to vary.
        EXPECT_EQ(avLastGuiErrorMessage().rfind(c.message, 0), 0u) << avLastGuiErrorMessage();
    }
}

// A path whose file does not exist still yields a texture, and the same one on each load. Storing
// under that path replaces the entry, so later loads return the stored texture; a pointer obtained
// earlier keeps naming the old one.
TEST_F(PanelTest, TexturesAreSharedByPathUntilADisplayStoresItsOwn)
{
    osg::Texture2D* first = AVPanelTextureCache::load("Panels/missing.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AVPanelTextureCache::load("Panels/missing.png"), first);
    osg::ref_ptr<osg::Texture2D> live = new osg::Texture2D;
    AVPanelTextureCache::store("Panels/missing.png", live.get());
    EXPECT_EQ(AVPanelTextureCache::load("Panels/missing.png"), live.get());
}

TEST_F(PanelTest, TextChunksFormatTheirValuesThroughScreenedFormats)
{
    KSPropertyNode* value = avGetNode("/test/chunk", true);
    using Chunk = AVTextLayer::Chunk;
    // In the first row -7 * 0.5 + 1 = -2.5 is cut to -2 and padded to three characters. A format
    // whose conversion does not suit the value, or that has more than one, is replaced by the
    // default: two decimals for numbers and plain text for strings. Passed to printf as it stands,
    // such a format would be undefined behaviour.
    struct Case {
        const char* name;
        Chunk::Type type;
        const char* format;
        const char* valueText;
        float scale, offset;
        bool truncate;
        const char* expected;
    } cases[] = {
        {"truncated toward zero", Chunk::DOUBLE_VALUE, "%3.0f", "-7", 0.5f, 1, true, " -2"},
        {"two decimals by default", Chunk::DOUBLE_VALUE, "", "3.14159", 1, 0, false, "3.14"},
        {"a string format for a number is refused", Chunk::DOUBLE_VALUE, "%s", "2", 1, 0, false, "2.00"},
        {"two conversions are refused", Chunk::DOUBLE_VALUE, "%d%d", "2", 1, 0, false, "2.00"},
        {"%n is refused", Chunk::TEXT_VALUE, "%n", "abc", 1, 0, false, "abc"},
        {"text through %s", Chunk::TEXT_VALUE, "", "N12", 1, 0, false, "N12"},
        {"text with its own format", Chunk::TEXT_VALUE, "[%s]", "N12", 1, 0, false, "[N12]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        value->setStringValue(c.valueText);
        KSSharedPtr<Chunk> chunk = new Chunk(c.type, value, c.format, c.scale, c.offset, c.truncate);
        EXPECT_STREQ(chunk->getText(), c.expected);
    }
    // The other constructor takes the text itself in place of a property, and the text goes
    // through the format in the same way.
    KSSharedPtr<Chunk> literal = new Chunk("ALT", "%s ft");
    EXPECT_STREQ(literal->getText(), "ALT ft");
}

// The instrument is scaled by 200 / 100 = 2, so 12 points become 24. The chunk of unknown type and
// the line element are left out, and the chunk without a type is read as literal text.
TEST_F(PanelTest, TextLayersAreReadWithTheirChunksAndScaledPointSize)
{
    avSetDouble("/test/alt", 1234.5);
    KSSharedPtr<AVPanel> panel = read(
        "<PropertyList><instruments><instrument><x>300</x><y>200</y><w>200</w><w-base>100</w-base>"
        "<h>100</h><layers>"
        "<layer><type>text</type><point-size>12</point-size><chunks>"
        "<chunk><text>ALT </text></chunk>"
        "<chunk><type>number-value</type><property>/test/alt</property><format>%.0f</format></chunk>"
        "<chunk><type>roman</type></chunk><line/></chunks></layer>"
        "<layer><type>text</type></layer>"
        "</layers></instrument></instruments></PropertyList>");
    ASSERT_NE(panel, nullptr);
    auto* layered = dynamic_cast<AVLayeredInstrument*>(panel->instruments().at(0).get());
    ASSERT_NE(layered, nullptr);
    ASSERT_EQ(layered->layers().size(), 1u) << "a text layer without chunks is left out";
    auto* text = dynamic_cast<AVTextLayer*>(layered->layers()[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_FLOAT_EQ(text->getPointSize(), 24);
    EXPECT_EQ(text->getFontName(), "Helvetica.txf");
    // An explicit refresh builds the text at once, without waiting for the interval that applies
    // when layers are refreshed by time.
    text->refreshText();
    // The chunks are joined in file order. 1234.5 is exactly halfway and is held exactly in
    // binary, so printf rounds it to the even neighbour, 1234 and not 1235.
    EXPECT_EQ(text->getText(), "ALT 1234");
}

/// A layer that counts its draws (it makes no GL call).
class CountingLayer : public AVInstrumentLayer
{
public:
    // Touching neither the state nor GL lets the switch test run without a graphics context.
    void draw(osg::State&) override { ++draws; }
    int draws = 0;
};

// A condition whose answer is set at construction, so a test can choose which child passes without
// any properties.
class FixedCondition : public KSCondition
{
public:
    explicit FixedCondition(bool value) : _value(value) {}
    bool test() const override { return _value; }

private:
    bool _value;
};

TEST_F(PanelTest, SwitchLayersDrawOnlyTheirFirstPassingChild)
{
    // No context is behind this state. It serves only as the argument that draw requires, which is
    // enough because the counting layers never use it.
    osg::ref_ptr<osg::State> state = new osg::State;
    struct Case {
        const char* name;
        std::vector<bool> passes;
        std::vector<int> draws;
    } cases[] = {{"first two pass", {false, true, true}, {0, 1, 0}},
                 {"none passes", {false, false}, {0, 0}},
                 {"no condition on the first", {true, true}, {1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSSharedPtr<AVSwitchLayer> layer = new AVSwitchLayer;
        std::vector<KSSharedPtr<CountingLayer>> children;
        for (bool pass : c.passes) {
            children.emplace_back(new CountingLayer);
            // Each child gets a condition of its own, so the row's flags alone decide the choice.
            // For false, true, true the second child is drawn once and the third not at all,
            // though it would pass as well.
            children.back()->setCondition(new FixedCondition(pass));
            layer->addLayer(children.back().get());
        }
        layer->draw(*state);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->draws, c.draws[i]) << "child " << i;
    }
}

TEST_F(PanelTest, TextLayersRefreshAtMostEveryTenthOfASecond)
{
    avSetString("/test/ident", "KSFO");
    KSSharedPtr<AVTextLayer> layer = new AVTextLayer(100, 20);
    layer->addChunk(new AVTextLayer::Chunk(AVTextLayer::Chunk::TEXT_VALUE, avGetNode("/test/ident", true)));
    // Taken after the layer is made, so the times below are measured from a point no earlier than
    // its creation. Passing times in keeps the test free of sleeps.
    const KSTimeStamp start = KSTimeStamp::now();
    // Within 0.1 s of its creation the layer shows nothing yet.
    EXPECT_FALSE(layer->refreshIfDue(start + KSTimeStamp::fromMSec(50)));
    EXPECT_EQ(layer->getText(), "");
    // This refresh sets the new reference time to 150 ms. The next is due only when more than 100
    // ms have gone by: 250 ms is exactly 100 later and is refused, 251 ms is accepted.
    EXPECT_TRUE(layer->refreshIfDue(start + KSTimeStamp::fromMSec(150)));
    EXPECT_EQ(layer->getText(), "KSFO");
    avSetString("/test/ident", "EGLL");
    EXPECT_FALSE(layer->refreshIfDue(start + KSTimeStamp::fromMSec(250)));
    EXPECT_EQ(layer->getText(), "KSFO");
    EXPECT_TRUE(layer->refreshIfDue(start + KSTimeStamp::fromMSec(251)));
    EXPECT_EQ(layer->getText(), "EGLL");
    // A clock that went back refreshes at once.
    avSetString("/test/ident", "LFPG");
    // The last refresh was at 251 ms and the time given is now 0 ms. If the layer merely waited
    // for the interval, it would show stale text until the clock had caught up again.
    EXPECT_TRUE(layer->refreshIfDue(start));
    EXPECT_EQ(layer->getText(), "LFPG");
}

// The window moves left by 1/240 of the texture for each degree within a row. Heading 0 starts at
// 0.375, so 59.9 gives 0.375 - 59.9 / 240 = 0.125417. At 60 the crop jumps to another row and
// starts again at 0.5, so 90 gives 0.5 - 30 / 240 = 0.375. Headings wrap, with 360 and 720 equal
// to 0 and -30 equal to 330, and NaN is treated as 0.
TEST_F(PanelTest, TheCompassRibbonCropsTheRowAndWindowOfTheHeading)
{
    struct Case {
        double heading;
        float minX, minY;
    } cases[] = {{0, 0.375f, 0},          {720, 0.375f, 0},       {360, 0.375f, 0},    {90, 0.375f, 0.75f},
                 {170, 0.041667f, 0.75f}, {200, 0.291667f, 0.5f}, {260, 0.041667f, 0.5f}, {300, 0.25f, 0.25f},
                 {-30, 0.125f, 0.25f},    {59.9, 0.125417f, 0},   {60, 0.5f, 0.75f},
                 {std::numeric_limits<double>::quiet_NaN(), 0.375f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        const std::array<float, 4> crop = AVMagRibbon::cropFor(c.heading);
        EXPECT_NEAR(crop[0], c.minX, 1e-5);
        EXPECT_NEAR(crop[1], c.minY, 1e-6);
        // The window always has the same size, half the texture wide and a quarter high, so only
        // its lower left corner needs a column in the table.
        EXPECT_NEAR(crop[2], c.minX + 0.5f, 1e-5);
        EXPECT_NEAR(crop[3], c.minY + 0.25f, 1e-6);
    }
    // The reader makes the ribbon of a built-in layer, sized by the instrument.
    KSSharedPtr<AVPanel> panel = read("<PropertyList><instruments><instrument><x>100</x><y>100</y><w>120</w>"
                                      "<h>30</h><layers><layer><type>built-in</type><class>mag-ribbon</class>"
                                      "</layer></layers></instrument></instruments></PropertyList>");
    ASSERT_NE(panel, nullptr);
    auto* layered = dynamic_cast<AVLayeredInstrument*>(panel->instruments().at(0).get());
    ASSERT_NE(layered, nullptr);
    ASSERT_EQ(layered->layers().size(), 1u);
    auto* ribbon = dynamic_cast<AVMagRibbon*>(layered->layers()[0].get());
    ASSERT_NE(ribbon, nullptr);
    // The layer element has no size and no texture, so the size comes from the instrument and the
    // path from the ribbon itself.
    EXPECT_EQ(ribbon->getWidth(), 120);
    EXPECT_EQ(ribbon->getHeight(), 30);
    EXPECT_EQ(ribbon->getTexture().getPath(), "Aircraft/Instruments/Textures/compass-ribbon.rgb");
}

using Command = RasterArea2D::DrawCommand;

// Clipping happens as commands are queued, so the queue can be checked without drawing. Corners
// (10, 5) and (2, 1) are stored as (2, 1) to (10, 5), and 5..20 against a clip edge of 9 becomes
// 5..9, since clip corners are inclusive. A rectangle wholly outside queues nothing.
TEST_F(PanelTest, RasterRectanglesAndPixelsAreOrderedAndClippedWhenQueued)
{
    struct Case {
        const char* name;
        int clip[4];
        int quad[4];
        std::vector<Command> queued;
    } cases[] = {
        {"corners ordered", {0, 0, 157, 39}, {10, 5, 2, 1}, {{RasterArea2D::QUAD, 2, 1, 10, 5, false}}},
        {"clipped", {0, 0, 9, 9}, {5, 5, 20, 20}, {{RasterArea2D::QUAD, 5, 5, 9, 9, false}}},
        {"right of the clip", {0, 0, 9, 9}, {12, 0, 20, 3}, {}},
        {"below the clip", {0, 5, 9, 9}, {0, 0, 9, 4}, {}},
    };
    RasterArea2D area(158, 40, 158, 40, 0, 0);
    // One area serves all the rows, so each starts by emptying the queue; otherwise commands of
    // earlier rows would be compared too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        area.clear();
        area.setClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
        area.drawQuad(c.quad[0], c.quad[1], c.quad[2], c.quad[3]);
        EXPECT_EQ(area.queued(), c.queued);
    }
    area.clear();
    // Back to the whole logical screen, 0..157 by 0..39. The first three pixels lie one step
    // beyond an edge and vanish, while (157, 39) is the last one inside and keeps its invert flag.
    area.resetClipRect();
    area.drawPixel(-1, 0);
    area.drawPixel(158, 0);
    area.drawPixel(0, 40);
    area.drawPixel(157, 39, true);
    EXPECT_EQ(area.queued(), (std::vector<Command>{{RasterArea2D::PIXEL, 157, 39, 0, 0, true}}));
}

// A bitmap queues exactly the pixels drawPixel would for each lit bit, in the same order,
// whether it lies inside the clip rectangle (tested once) or crosses any of its edges.
TEST_F(PanelTest, RasterBitmapsQueueTheirLitPixelsAsSinglePixelsWould)
{
    const std::uint8_t glyph[8] = {0x3f, 0x21, 0x12, 0x0c, 0xff, 0x00, 0x2a, 0x15};
    // Rows go downwards from y, so eight rows at y 20 fill 20 to 13. A clip from 16 cuts the
    // lowest three and a clip up to 17 the highest three. The three-row case ends exactly at y 0
    // and x 0, so it touches the edges but still counts as inside.
    struct Case {
        const char* name;
        int clip[4];
        int count, width, x, y;
    } cases[] = {
        {"inside, six wide", {0, 0, 157, 39}, 8, 6, 10, 20},
        {"inside, eight wide", {0, 0, 157, 39}, 8, 8, 10, 20},
        {"inside, one wide, three rows", {0, 0, 157, 39}, 3, 1, 0, 2},
        {"over the left edge", {5, 0, 157, 39}, 8, 6, 2, 20},
        {"over the right edge", {0, 0, 12, 39}, 8, 6, 10, 20},
        {"over the bottom", {0, 16, 157, 39}, 8, 6, 10, 20},
        {"over the top", {0, 0, 157, 17}, 8, 6, 10, 20},
        {"outside", {0, 0, 5, 5}, 8, 6, 10, 20},
        {"more rows and columns than a byte: eight of each", {0, 0, 157, 39}, 12, 11, 10, 20},
        {"no rows", {0, 0, 157, 39}, 0, 6, 10, 20},
        {"no columns", {0, 0, 157, 39}, 8, -2, 10, 20},
    };
    // The first area is filled by drawBits and the second pixel by pixel, which makes drawPixel
    // the reference for both paths of drawBits.
    RasterArea2D area(158, 40, 158, 40, 0, 0), expected(158, 40, 158, 40, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool invert : {false, true}) {
            expected.clear();
            expected.setClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
            // The limits of eight mirror those in drawBits, so the case of 12 rows reads no
            // further than the eight bytes of the glyph. A count of 0 or a width of -2 makes the
            // loops empty, matching the early return.
            for (int i = 0; i < std::min(c.count, 8); ++i)
                for (int b = 0; b < std::min(c.width, 8); ++b)
                    if (glyph[i] & (1u << (std::min(c.width, 8) - 1 - b)))
                        expected.drawPixel(c.x + b, c.y - i, invert);
            area.clear();
            area.setClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
            area.drawBits(glyph, c.count, c.width, c.x, c.y, invert);
            // Comparing whole queues checks the order and the absence of duplicates as well as the
            // positions.
            EXPECT_EQ(area.queued(), expected.queued());
        }
    }
}

// From (-5, 0) to (5, 10) the line crosses x 0 at y 5, and from (0, 30) to (20, 50) it reaches y
// 39 at x 9. The last row cannot be rejected by its endpoints alone, as one is above and the other
// to the right; at x 9 the line is still at y 19, so it passes the corner.
TEST_F(PanelTest, RasterLinesAreClippedToTheClipRectangle)
{
    struct Case {
        const char* name;
        int clip[4];
        int line[4];
        std::vector<Command> queued;
    } cases[] = {
        {"enters on the left", {0, 0, 157, 39}, {-5, 0, 5, 10}, {{RasterArea2D::LINE, 0, 5, 5, 10, false}}},
        {"wholly inside", {0, 0, 157, 39}, {3, 4, 30, 20}, {{RasterArea2D::LINE, 3, 4, 30, 20, false}}},
        {"leaves at the top", {0, 0, 157, 39}, {0, 30, 20, 50}, {{RasterArea2D::LINE, 0, 30, 9, 39, false}}},
        {"horizontal below the clip rows", {0, 5, 157, 39}, {0, 2, 100, 2}, {}},
        {"vertical right of the clip", {0, 0, 9, 9}, {12, 0, 12, 9}, {}},
        {"misses a corner", {0, 0, 9, 9}, {8, 20, 20, 8}, {}},
    };
    RasterArea2D area(158, 40, 158, 40, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        area.clear();
        area.setClipRect(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
        area.drawLine(c.line[0], c.line[1], c.line[2], c.line[3]);
        EXPECT_EQ(area.queued(), c.queued);
    }
}

TEST_F(PanelTest, RasterLinesLightTheNearestPixelsOfTheIdealLine)
{
    using Pixels = std::vector<std::pair<int, int>>;
    // The ideal heights are 0, 0.4, 0.8, 1.2, 1.6 and 2, which round to 0, 0, 1, 1, 2 and 2. The
    // next line shows that pixels come from left to right even when the endpoints are given the
    // other way round.
    EXPECT_EQ(RasterArea2D::linePixels(0, 0, 5, 2), (Pixels{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
    EXPECT_EQ(RasterArea2D::linePixels(3, 0, 0, 3), (Pixels{{0, 3}, {1, 2}, {2, 1}, {3, 0}}));
    EXPECT_EQ(RasterArea2D::linePixels(4, 4, 4, 4), (Pixels{{4, 4}}));
    // Every line of a grid of endpoints: one pixel per step along its long axis, on the
    // rounded line equation (halves rounded away from the first endpoint).
    const auto rounded = [](int along, int length, int rise) {
        // nearest integer to along * rise / length, halves away from zero
        const int sign = rise < 0 ? -1 : 1;
        // Adding length before dividing by 2 * length rounds to nearest in whole numbers. For 2 *
        // 1 / 4 = 0.5 this is (4 + 4) / 8 = 1. The sign is applied afterwards, because integer
        // division cuts toward zero and would round negative rises differently.
        return sign * ((2 * along * std::abs(rise) + length) / (2 * length));
    };
    // Endpoints from 0 to 6 on both axes give 7 * 7 * 7 * 7 = 2401 lines, with every slope and
    // direction up to six steps, including single points.
    for (int x1 = 0; x1 < 7; ++x1)
        for (int y1 = 0; y1 < 7; ++y1)
            for (int x2 = 0; x2 < 7; ++x2)
                for (int y2 = 0; y2 < 7; ++y2) {
                    SCOPED_TRACE(testing::Message() << "(" << x1 << ", " << y1 << ") to (" << x2 << ", " << y2 << ")");
                    int ax = x1, ay = y1, bx = x2, by = y2;
                    // Endpoints are swapped only when the second lies strictly further left. A
                    // vertical line keeps its direction, so (3, 5) to (3, 1) runs from y 5 down to
                    // y 1.
                    if (bx < ax) {
                        std::swap(ax, bx);
                        std::swap(ay, by);
                    }
                    const int dx = bx - ax, dy = by - ay;
                    Pixels expected;
                    // Lines at exactly 45 degrees fall to the other branch, which steps along y.
                    if (std::abs(dy) < dx) {
                        for (int i = 0; i <= dx; ++i)
                            expected.emplace_back(ax + i, ay + rounded(i, dx, dy));
                    } else {
                        // For a single point n is 0, so the rounding is skipped to avoid dividing
                        // by zero, and the loop still yields that one pixel.
                        const int n = std::abs(dy), step = dy < 0 ? -1 : 1;
                        for (int i = 0; i <= n; ++i)
                            expected.emplace_back(ax + (n ? rounded(i, n, dx) : 0), ay + step * i);
                    }
                    // ASSERT stops at the first line that differs, and the trace names its
                    // endpoints, so one fault does not print up to 2401 failures.
                    ASSERT_EQ(RasterArea2D::linePixels(x1, y1, x2, y2), expected);
                }
}

} // namespace
