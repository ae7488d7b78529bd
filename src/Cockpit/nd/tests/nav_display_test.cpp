// The navigation display on the driven clock, without navigation data: the test pattern's
// projection against GeographicLib, the pixel range, placement limits, drawing order, the
// throttle, traffic and script symbols, and the values it refuses.

#include "src/Cockpit/nd/nav_display.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A 4-texel symbol of each kind; the texture coordinates tell the definitions apart.
const std::string kSymbols = "<symbol><id>s0</id><width>4</width><texture-size>8</texture-size><u0>0</u0><u1>1</u1></symbol>"
                             "<symbol><id>s1</id><width>4</width><texture-size>8</texture-size><u0>1</u0><u1>2</u1></symbol>"
                             "<symbol><id>s2</id><width>4</width><texture-size>8</texture-size><u0>2</u0><u1>3</u1></symbol>";

class NavDisplayTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        avSetBool("/sim/sceneryloaded", true);
        avSetDouble("/position/latitude-deg", 49.0);
        avSetDouble("/position/longitude-deg", -123.0);
    }
    void TearDown() override
    {
        nd.reset();
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }
    NavDisplay& make(const std::string& symbols, const std::string& extra = std::string())
    {
        nd = std::make_unique<NavDisplay>(avtest::propertyList(extra + "<symbols>" + symbols + "</symbols>").get());
        nd->init();
        node("serviceable")->setBoolValue(true);
        node("aircraft-heading-up")->setBoolValue(false);
        return *nd;
    }
    KSPropertyNode* node(const std::string& path) { return nd->instrumentNode()->getNode(path, true); }
    /// A script symbol `nm` nautical miles north of the aircraft.
    KSPropertyNode* custom(const std::string& type, double nm, double headingDeg = 0)
    {
        KSPropertyNode* symbols = node("symbols");
        int index = 0;
        while (symbols->getChild(type, index))
            ++index;
        KSPropertyNode* entry = symbols->getChild(type, index, true);
        entry->setDoubleValue("latitude-deg", 49.0 + nm / 60.0);
        entry->setDoubleValue("longitude-deg", -123.0);
        entry->setDoubleValue("true-heading-deg", headingDeg);
        return entry;
    }
    KSPropertyNode* model(const std::string& kind, int index)
    {
        KSPropertyNode* m = avGetNode("/ai/models", true)->getChild(kind, index, true);
        m->setDoubleValue("position/latitude-deg", 49.05);
        m->setDoubleValue("position/longitude-deg", -123.0);
        return m;
    }
    /// Rebuilds now.
    void rebuild() { node("range")->setDoubleValue(node("range")->getDoubleValue()); nd->update(0); }
    std::vector<std::string> placedIds() const
    {
        std::vector<std::string> out;
        for (const PlacedSymbol& s : nd->placedSymbols())
            out.push_back(s.definition->id);
        return out;
    }

    std::unique_ptr<NavDisplay> nd;
};

} // namespace

// The test position and the test pattern's targets by GeographicLib:
//   echo "37.6189722 -122.3748889 COURSE METRES" | GeodSolve -p 9
TEST_F(NavDisplayTest, TheTestPatternLandsWhereGeographicLibPutsItsPositions)
{
    make("<symbol><id>apt</id><type>airport</type><width>8</width></symbol>"
         "<symbol><id>vor</id><type>vor</type><width>8</width></symbol>"
         "<symbol><id>fix</id><type>fix</type><width>8</width></symbol>");
    node("test-mode")->setBoolValue(true);
    node("excess-data")->setBoolValue(true);
    nd->update(0);
    EXPECT_FLOAT_EQ(nd->viewHeading(), 90.0f);
    EXPECT_FLOAT_EQ(nd->scale(), 256.0f / 40.0f);
    EXPECT_NEAR(nd->displayPosition().getLatitudeDeg(), 37.6189722, 1e-7);
    EXPECT_NEAR(nd->displayPosition().getLongitudeDeg(), -122.3748889, 1e-7);

    const struct {
        const char* id;
        double lat, lon;
        int x, y;
    } expected[] = {
        {"apt", 37.85457258150438, -122.07728059204329, 165, 346},
        {"vor", 37.55784264602833, -121.53965339375883, 278, 511},
        {"fix", 37.67619860440694, -121.96139389262413, 233, 382},
        {"fix", 37.36301123019316, -122.10612622793050, 354, 338},
        {"fix", 37.56173697721551, -122.17791542088167, 277, 316},
        {"fix", 37.59039574620788, -122.27636445074528, 266, 286},
    };
    // The 80 nm airport (36.94265599535591 N, 120.93444751501092 W) is off the texture.
    ASSERT_EQ(nd->placedSymbols().size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const PlacedSymbol& s = nd->placedSymbols()[i];
        EXPECT_EQ(s.definition->id, expected[i].id);
        EXPECT_EQ(int(s.pos.x()), expected[i].x);
        EXPECT_EQ(int(s.pos.y()), expected[i].y);
        const osg::Vec2f geographicLib = nd->projectPosition(KSGeod::fromDeg(expected[i].lon, expected[i].lat));
        EXPECT_NEAR(s.pos.x(), geographicLib.x(), 0.01);
        EXPECT_NEAR(s.pos.y(), geographicLib.y(), 0.01);
    }
    EXPECT_TRUE(nd->isOutsideTexture(nd->projectPosition(KSGeod::fromDeg(-120.93444751501092, 36.94265599535591))));
    // The airport's quad: 8 texels around its truncated position, the first drawn.
    const osg::Vec2Array& v = *nd->vertices();
    ASSERT_EQ(v.size(), 24u);
    EXPECT_EQ(v[0], osg::Vec2f(161, 342));
    EXPECT_EQ(v[2], osg::Vec2f(169, 350));
    EXPECT_TRUE(node("excess-data")->getBoolValue()) << "test rebuilds leave it";
}

TEST_F(NavDisplayTest, ThePixelRangeFollowsTheCentreAndBadRangesAreRefused)
{
    make(kSymbols);
    const struct {
        double cy;
        int rangePixels;
        float scale;
    } cases[] = {{0.5, -1, 256 / 40.0f}, {0.25, -1, 384 / 40.0f}, {0.9, -1, 460 / 40.0f}, {0.5, 100, 2.5f}};
    for (const auto& c : cases) {
        node("y-center")->setDoubleValue(c.cy);
        node("range-pixels")->setIntValue(c.rangePixels);
        nd->update(0);
        EXPECT_FLOAT_EQ(nd->scale(), c.scale) << c.cy;
        EXPECT_DOUBLE_EQ(node("scale")->getDoubleValue(), double(c.scale));
    }
    node("range-pixels")->setIntValue(-1);
    node("y-center")->setDoubleValue(0.5);
    nd->update(0);
    // At the range straight ahead: the top edge, which is outside; the bottom edge is inside.
    EXPECT_FLOAT_EQ(nd->projectRangeBearing(0, 40).y(), 512.0f);
    EXPECT_TRUE(nd->isOutsideTexture(nd->projectRangeBearing(0, 40)));
    EXPECT_FALSE(nd->isOutsideTexture(osg::Vec2f(0, 0)));
    EXPECT_TRUE(nd->isOutsideTexture(osg::Vec2f(511, 512)));
    EXPECT_NEAR(nd->projectRangeBearing(90, 20).x(), 384.0f, 1e-3);

    avtest::LogCapture log;
    for (double bad : {0.0, -5.0, double(NAN)}) {
        node("range")->setDoubleValue(bad);
        nd->update(0);
        EXPECT_FLOAT_EQ(nd->scale(), 256 / 40.0f) << bad;
        EXPECT_TRUE(std::isfinite(nd->scale()));
    }
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "refusing the range 0 nm, keeping 40"));
    node("range")->setDoubleValue(10);
    nd->update(0);
    EXPECT_FLOAT_EQ(nd->scale(), 25.6f);
}

TEST_F(NavDisplayTest, LimitsPrioritiesAndDrawingOrder)
{
    make("<symbol><id>lim</id><type>mark</type><width>4</width><limit>2</limit><priority>1</priority></symbol>"
         "<symbol><id>top</id><type>top</type><width>4</width><priority>5</priority><zOrder>1</zOrder>"
         "<texture-size>8</texture-size><u0>4</u0></symbol>"
         "<symbol><id>low</id><type>top</type><width>4</width><zOrder>5</zOrder><texture-size>8</texture-size>"
         "<u0>2</u0></symbol>");
    for (int i = 0; i < 5; ++i)
        custom("mark", 1 + i);
    custom("top", 3);
    nd->update(0);
    // The script entries are placed last first; the limit keeps the first two placed.
    ASSERT_EQ(nd->placedSymbols().size(), 4u);
    int marks = 0;
    for (const PlacedSymbol& s : nd->placedSymbols())
        if (s.definition->id == "lim") {
            ++marks;
            EXPECT_GT(s.pos.y(), 256 + 6.4f * 3.5f) << "entries 4 and 3, 5 and 4 nm north";
        }
    EXPECT_EQ(marks, 2);
    EXPECT_FALSE(node("excess-data")->getBoolValue());
    // zOrder 5 is emitted before zOrder 1, which is drawn over it.
    EXPECT_EQ(placedIds().front(), "low");
    EXPECT_EQ(placedIds()[1], "top");
    EXPECT_FLOAT_EQ((*nd->texCoords())[0].x(), 0.25f);
    EXPECT_FLOAT_EQ((*nd->texCoords())[4].x(), 0.5f);

    // max-symbols keeps the highest priorities; 0 or less places nothing.
    node("max-symbols")->setIntValue(1);
    rebuild();
    EXPECT_EQ(placedIds(), std::vector<std::string>{"top"});
    EXPECT_TRUE(node("excess-data")->getBoolValue());
    for (int bad : {0, -3}) {
        node("max-symbols")->setIntValue(bad);
        rebuild();
        EXPECT_TRUE(nd->placedSymbols().empty()) << bad;
        EXPECT_EQ(nd->vertices()->size(), 0u);
        EXPECT_TRUE(node("excess-data")->getBoolValue());
    }
}

TEST_F(NavDisplayTest, RebuildsOncePerIntervalAtOnceAfterARangeOrCentreWriteAndOnlyOnceSceneryIsLoaded)
{
    make(kSymbols, "<update-interval-sec>0.3125</update-interval-sec>");
    avSetBool("/sim/sceneryloaded", false);
    node("status")->setStringValue("kept");
    nd->update(1);
    EXPECT_EQ(nd->rebuildCount(), 0);
    EXPECT_EQ(node("status")->getStringValue(), std::string("kept"));
    avSetBool("/sim/sceneryloaded", true);
    node("serviceable")->setBoolValue(false);
    nd->update(1);
    EXPECT_EQ(node("status")->getStringValue(), std::string(""));
    node("serviceable")->setBoolValue(true);

    ASSERT_NE(nd->gauge()->getCamera(), nullptr);
    std::vector<int> frames, drawn;
    for (int frame = 1; frame <= 10; ++frame) {
        const int before = nd->rebuildCount();
        if (frame == 4)
            node("x-center")->setDoubleValue(0.5);
        nd->update(0.125);
        if (nd->rebuildCount() != before)
            frames.push_back(frame);
        if (nd->gauge()->getCamera()->getNodeMask() != 0)
            drawn.push_back(frame);
    }
    // The first update after construction rebuilds at once; the x-center write at frame 4
    // restarts the interval, and the remainder of frame 7 counts towards frame 9.
    EXPECT_EQ(frames, (std::vector<int>{1, 4, 7, 9}));
    // The gauge's texture is drawn in those frames only; in the others it keeps its picture.
    EXPECT_EQ(drawn, frames);
}

TEST_F(NavDisplayTest, TrafficTypesAndStates)
{
    make("<symbol><id>quiet</id><type>ai-aircraft</type><width>4</width><state>tcas-threat-level-0</state>"
         "<state>!climbing</state><state>!descending</state><text>{callsign} {flight-level:%03d}</text></symbol>"
         "<symbol><id>climb</id><type>ai-aircraft</type><width>4</width><state>climbing</state></symbol>"
         "<symbol><id>ra</id><type>ai-aircraft</type><width>4</width><state>tcas-threat-level-3</state></symbol>"
         "<symbol><id>tanker</id><type>ai-tanker</type><width>4</width><state>tcas</state></symbol>"
         "<symbol><id>custom</id><type>Marker</type><width>4</width></symbol>");
    KSPropertyNode* mp = model("multiplayer", 0);
    mp->setStringValue("callsign", "MP1");
    mp->setDoubleValue("position/altitude-ft", 35999);
    mp->setDoubleValue("velocities/vertical-speed-fps", 3.0);
    model("aircraft", 0)->setDoubleValue("velocities/vertical-speed-fps", -3.0);
    model("aircraft", 1)->setDoubleValue("velocities/vertical-speed-fps", 3.1);
    model("aircraft", 2)->setIntValue("tcas/threat-level", 3);
    model("tanker", 0);
    avGetNode("/ai/models", true)->getChild("aircraft", 3, true); // no children: skipped
    custom("Marker", 2);
    nd->update(0);

    std::multiset<std::string> ids;
    for (const std::string& id : placedIds())
        ids.insert(id);
    EXPECT_EQ(ids, (std::multiset<std::string>{"quiet", "quiet", "climb", "ra", "tanker"}));
    EXPECT_EQ(mp->getIntValue("flight-level"), 350);
    for (const PlacedSymbol& s : nd->placedSymbols()) {
        if (s.props.get() == mp)
            EXPECT_EQ(s.labelText(), "MP1 350");
    }
}

TEST_F(NavDisplayTest, EmittedQuadsTurnWithTheHeadingAndLinesRunToTheEnd)
{
    make("<symbol><id>turn</id><type>t</type><x0>0</x0><y0>0</y0><x1>0</x1><y1>10</y1>"
         "<rotate-to-heading>true</rotate-to-heading><round-position>false</round-position></symbol>"
         "<symbol><id>line</id><type>l</type><draw-line>true</draw-line>"
         "<line-color><red>0</red></line-color></symbol>");
    node("heading-up-deg")->setFloatValue(30);
    custom("t", 0, 120);
    custom("l", 0);
    nd->update(0);
    ASSERT_EQ(nd->vertices()->size(), 8u);
    // Script entries are placed last first: the line's quad, then the turned one. Heading 120
    // seen with 30 up: the corner (0, 10) points 90 degrees right.
    ASSERT_EQ(placedIds(), (std::vector<std::string>{"line", "turn"}));
    const osg::Vec2f p = nd->placedSymbols()[1].pos;
    const osg::Vec2f tip = (*nd->vertices())[6] - p;
    EXPECT_NEAR(tip.x(), 10.0f, 1e-4);
    EXPECT_NEAR(tip.y(), 0.0f, 1e-4);
    ASSERT_EQ(nd->lineVertices()->size(), 2u);
    EXPECT_EQ((*nd->lineVertices())[1], osg::Vec2f(0, 0)) << "no end position set";
    EXPECT_EQ((*nd->lineColours())[0], osg::Vec4f(0, 1, 1, 1));
}

TEST_F(NavDisplayTest, RuleEnablesAreLoggedWhenTheyChange)
{
    make("<symbol><id>s</id><type>mark</type><width>4</width><enable><property>/controls/nd/marks</property>"
         "</enable></symbol>");
    custom("mark", 2);
    avSetBool("/controls/nd/marks", true);
    avtest::LogCapture log(KS_INFO);
    nd->update(0);
    EXPECT_EQ(nd->placedSymbols().size(), 1u);
    rebuild();
    avSetBool("/controls/nd/marks", false);
    rebuild();
    EXPECT_TRUE(nd->placedSymbols().empty());
    int changes = 0;
    for (const auto& m : log.take())
        changes += m.text == "NS rule enables changed, rebuilding cache";
    EXPECT_EQ(changes, 2);
}

TEST_F(NavDisplayTest, AFontOutsideTheReadableFoldersIsNotRead)
{
    const KSPath outside = root / "font.txf";
    {
        std::ifstream in(VANESIM_SOURCE_DATA_DIR "/Fonts/typewriter.txf", std::ios::binary);
        std::ofstream(outside.utf8Str(), std::ios::binary) << in.rdbuf();
    }
    avSetString("/instrumentation/nd/font/name", outside.utf8Str());
    avtest::LogCapture log;
    make(kSymbols);
    EXPECT_FALSE(nd->font());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "refusing to read the font " + outside.utf8Str()));

    nd.reset();
    avSetString("/instrumentation/nd/font/name", "typewriter.txf");
    make(kSymbols);
    EXPECT_TRUE(nd->font());
}
