// The radar display on the driven clock, its picture read back from the symbol geometry:
// when it redraws, where the geometries put the own ship, the TACAN station and traffic, which
// traffic it sees, the TCAS and data labels, and the values it refuses.

#include "src/Cockpit/radar/radar_display.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/math/geodesy.hpp"

#include <osgText/Text>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The own ship's position in degrees.
constexpr double kLat = 49.0, kLon = -123.0;

// Drives the display by hand: tests write properties, call update with a chosen time step and read
// back the vertices, texture coordinates and labels it built.
class RadarDisplay : public avtest::GlobalsTest
{
protected:
    // The base class comes first because the lines after it write to the globals and the property
    // tree. Without the serviceable flag the display would blank its status and stop redrawing, as
    // the display states test shows.
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        avSetBool("/sim/sceneryloaded", true);
        avSetBool("/sim/ai/enabled", true);
        avSetDouble("/position/latitude-deg", kLat);
        avSetDouble("/position/longitude-deg", kLon);
        avSetBool("/instrumentation/radar/serviceable", true);
    }
    // A test that calls just the static functions never makes a radar, hence the check. Shutdown
    // comes before destruction, and both before the globals go.
    void TearDown() override
    {
        if (radar)
            radar->shutdown();
        radar.reset();
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }
    // The default interval of 1 s matches the step redraw() passes, so a single call is enough to
    // reach it. A test with a longer interval could not rely on redraw().
    wxRadarBg& make(double interval = 1)
    {
        KSPropertyNode_ptr config = new KSPropertyNode;
        config->setDoubleValue("update-interval-sec", interval);
        radar = std::make_unique<wxRadarBg>(config.get());
        radar->init();
        return *radar;
    }
    /// One redraw now, whatever time has passed.
    void redraw() { radar->update(1.0); }
    // Paths are relative to the instrument's own node, and a missing node is created. Needs make()
    // first.
    KSPropertyNode* node(const std::string& path) { return radar->instrumentNode()->getNode(path, true); }
    // A symbol is one quad of four vertices, so this counts the symbols drawn.
    int quads() const { return int(radar->vertices()->size() / 4); }
    // The mean of the corners does not change when a symbol is turned about its centre, so
    // position can be checked apart from rotation.
    osg::Vec2f centre(int quad) const
    {
        osg::Vec2f sum;
        for (int i = 0; i < 4; ++i)
            sum += (*radar->vertices())[size_t(4 * quad + i)];
        return sum / 4;
    }
    // The first corner's texture coordinate is enough to tell which symbol of the texture was
    // chosen.
    osg::Vec2f cell(int quad) const { return (*radar->texCoords())[size_t(4 * quad)]; }
    // Takes the first free index of its kind, so a second aircraft becomes aircraft[1]. Heading,
    // id, callsign and threat level stay absent until a test sets them, which some tests depend
    // on.
    KSPropertyNode* addObject(const std::string& kind, double lat, double lon, double altFt)
    {
        KSPropertyNode* models = avGetNode("/ai/models", true);
        int index = 0;
        while (models->getChild(kind, index))
            ++index;
        KSPropertyNode* model = models->getChild(kind, index, true);
        model->setDoubleValue("position/latitude-deg", lat);
        model->setDoubleValue("position/longitude-deg", lon);
        model->setDoubleValue("position/altitude-ft", altFt);
        return model;
    }
    // Label texts in drawing order, skipping drawables that are not text. They come back as UTF-8,
    // so a degree sign is the two bytes c2 b0.
    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (unsigned i = 0; i < radar->textGeode()->getNumDrawables(); ++i)
            if (auto* text = dynamic_cast<osgText::Text*>(radar->textGeode()->getDrawable(i)))
                out.push_back(text->getText().createUTF8EncodedString());
        return out;
    }

    std::unique_ptr<wxRadarBg> radar;
};

// The do-while makes the two checks one statement, usable after an if without braces. v is
// evaluated twice, so it should have no side effects.
#define EXPECT_NEAR2(v, wantX, wantY, tol)    \
    do {                                      \
        EXPECT_NEAR((v).x(), (wantX), (tol)); \
        EXPECT_NEAR((v).y(), (wantY), (tol)); \
    } while (0)

} // namespace

TEST_F(RadarDisplay, RedrawsWhenTheGatheredTimeReachesTheIntervalAndAfterAFontChange)
{
    // With steps of 0.375 s the sum reaches 1.125 at frame 3 and the spare 0.125 is carried over:
    // 1.25 at frame 6, exactly 1.0 at frame 8, which counts as reached, and 1.125 at frame 11.
    // Dropping the remainder would give 3, 6, 9 instead.
    make(1.0);
    ASSERT_NE(radar->gauge()->getCamera(), nullptr);
    std::vector<int> frames, drawn;
    for (int frame = 1; frame <= 11; ++frame) {
        const int before = radar->redrawCount();
        radar->update(0.375);
        if (radar->redrawCount() != before)
            frames.push_back(frame);
        if (radar->gauge()->getCamera()->getNodeMask() != 0)
            drawn.push_back(frame);
    }
    EXPECT_EQ(frames, (std::vector<int>{3, 6, 8, 11}));
    // The gauge's texture is drawn in those frames only; in the others it keeps its picture.
    EXPECT_EQ(drawn, frames);

    // A font colour change makes the very next update redraw.
    const int before = radar->redrawCount();
    // 0.125 s was left over from frame 11, so this makes 0.135 s, well short of the interval.
    radar->update(0.01);
    EXPECT_EQ(radar->redrawCount(), before);
    radar->instrumentNode()->setFloatValue("font/color/red", 0.5f);
    radar->update(0.01);
    EXPECT_EQ(radar->redrawCount(), before + 1);
    EXPECT_NE(radar->font(), nullptr) << "typewriter.txf of the data folder";
}

TEST_F(RadarDisplay, ModesSwitchAndTheDisplayStates)
{
    make();
    struct Case {
        const char* mode;
        wxRadarBg::DisplayMode want;
    };
    // Names are matched with their case, so "MAP" is as unknown as "weather", and unknown names
    // fall back to the arc.
    const Case cases[] = {{"arc", wxRadarBg::ARC}, {"MAP", wxRadarBg::ARC}, {"plan", wxRadarBg::PLAN},
                          {"bscan", wxRadarBg::BSCAN}, {"map", wxRadarBg::MAP}, {"weather", wxRadarBg::ARC}};
    for (const Case& c : cases) {
        node("display-mode")->setStringValue(c.mode);
        redraw();
        EXPECT_EQ(radar->displayMode(), c.want) << c.mode;
    }
    EXPECT_EQ(node("status")->getStringValue(), std::string("WX"));

    // Standby keeps the picture but still reads the mode.
    const int drawn = radar->redrawCount();
    const size_t vertices = radar->vertices()->size();
    node("switch")->setStringValue("stby");
    // The last case left the display in ARC, so finding MAP below proves the mode was read during
    // standby.
    node("display-mode")->setStringValue("map");
    redraw();
    EXPECT_EQ(node("status")->getStringValue(), std::string("STBY"));
    EXPECT_EQ(radar->redrawCount(), drawn);
    EXPECT_EQ(radar->vertices()->size(), vertices);
    EXPECT_EQ(radar->displayMode(), wxRadarBg::MAP);
    node("switch")->setStringValue("off");
    redraw();
    EXPECT_EQ(node("status")->getStringValue(), std::string(""));
    node("switch")->setStringValue("on");
    // Switched on but unserviceable looks the same as off: a blank status and no redraw.
    node("serviceable")->setBoolValue(false);
    redraw();
    EXPECT_EQ(node("status")->getStringValue(), std::string(""));
    // The count was taken before standby, so this covers all three states.
    EXPECT_EQ(radar->redrawCount(), drawn);
}

TEST_F(RadarDisplay, ArcPutsTrafficAndTheOwnShipWhereTheRangeSays)
{
    // echo 49 -123 90 37040 | GeodSolve -p 12: 20 nm due east.
    KSPropertyNode* east = addObject("aircraft", 48.998889607116823, -122.493801512996257, 10000);
    east->setDoubleValue("orientation/true-heading-deg", 90);
    make();
    avSetDouble("/orientation/heading-deg", 90);
    node("display-controls/pos")->setBoolValue(true);
    // The arc spreads the range over 400 texels, so 40 nm gives 10 texels per nm. The own ship
    // sits at y = -200, and traffic 20 nm dead ahead lands at -200 + 20 x 10 = 0, the middle of
    // the picture.
    node("range")->setFloatValue(40);
    redraw();
    EXPECT_FLOAT_EQ(radar->scale(), 10);
    ASSERT_EQ(quads(), 2);
    EXPECT_NEAR2(centre(0), 0, 0, 0.01);
    EXPECT_EQ(cell(0), osg::Vec2f(0.375f, 0.375f));
    // The heading marker points straight up from 56 texels above the bottom edge.
    EXPECT_NEAR2(centre(1), 0, -200, 0.01);
    // Vertex 4 is the first corner of the second quad. The marker reaches 52.5 texels each way
    // from (0, -200), so this is its lower left corner.
    EXPECT_NEAR2((*radar->vertices())[4], -52.5, -252.5, 0.01);
    EXPECT_EQ(cell(1), osg::Vec2f(0.25f, 0.375f));
}

TEST_F(RadarDisplay, PlanShowsTheTacanAtItsBearingAndDistance)
{
    make();
    avSetDouble("/orientation/heading-deg", 90);
    node("display-mode")->setStringValue("plan");
    node("mode-control")->setIntValue(1);
    avSetBool("/instrumentation/tacan/in-range", true);
    avSetFloat("/instrumentation/tacan/indicated-distance-nm", 10);
    avSetFloat("/instrumentation/tacan/indicated-bearing-true-deg", 90);
    redraw();
    // The plan has the own ship in the middle and 200 texels for the range, so 5 texels per nm
    // means a range of 40 nm although none is set here. The station 10 nm to the east lies 50
    // texels to the right, and the heading of 90 does not turn it.
    EXPECT_FLOAT_EQ(radar->scale(), 5);
    ASSERT_EQ(quads(), 2);
    EXPECT_NEAR2(centre(0), 50, 0, 0.01);
    EXPECT_EQ(cell(0), osg::Vec2f(0.125f, 0.375f));
    // North up: the marker at the centre points right, its first corner turned to the top left.
    EXPECT_NEAR2(centre(1), 0, 0, 0.01);
    // Upright, this corner would be at (-52.5, -52.5); a quarter turn clockwise takes it to
    // (-52.5, 52.5).
    EXPECT_NEAR2((*radar->vertices())[4], -52.5, 52.5, 0.01);
}

// The map stays fixed to the place where it was first drawn and the own ship moves across it: 5 nm
// north at 5 texels per nm is 25 texels up.
TEST_F(RadarDisplay, MapKeepsItsPictureUntilCentred)
{
    make();
    node("display-mode")->setStringValue("map");
    redraw();
    EXPECT_NEAR2(centre(0), 0, 0, 0.01);
    // echo 49 -123 0 9260 | GeodSolve -p 12: 5 nm due north.
    avSetDouble("/position/latitude-deg", 49.083265485663340);
    redraw();
    ASSERT_EQ(quads(), 1);
    EXPECT_NEAR2(centre(0), 0, 25, 0.01);
    node("display-controls/centre")->setBoolValue(true);
    redraw();
    EXPECT_NEAR2(centre(0), 0, 0, 0.01);
    // The display clears the flag itself, so one request centres the map once and later redraws
    // hold it still again.
    EXPECT_FALSE(node("display-controls/centre")->getBoolValue());
}

TEST_F(RadarDisplay, ARangeOfZeroOrLessKeepsTheLastOne)
{
    make();
    node("display-mode")->setStringValue("plan");
    node("range")->setFloatValue(20);
    redraw();
    EXPECT_FLOAT_EQ(radar->scale(), 10);
    // NaN is in the list because it compares false with everything: a check for range <= 0 alone
    // would let it through, and it would spread to the vertices.
    for (float bad : {0.0f, -5.0f, NAN}) {
        avtest::LogCapture log;
        node("range")->setFloatValue(bad);
        redraw();
        EXPECT_FLOAT_EQ(radar->scale(), 10) << bad;
        EXPECT_TRUE(std::isfinite(centre(0).x()));
    }
}

TEST_F(RadarDisplay, SeesTrafficWithinItsHorizonRangeAndAzimuth)
{
    // The horizon is 1.23 x (sqrt(h1) + sqrt(h2)) nm with heights in feet: 1.23 x (100 + 0) = 123.
    EXPECT_NEAR(wxRadarBg::radioHorizonNm(10000, 0), 123, 1e-9);
    struct Case {
        const char* kind;
        double objectFt, ownFt, course, nm, limit;
        bool seen;
    };
    // The own heading is never set, so the course is also the angle off the nose. The limit
    // applies to each side: 90 degrees is seen with a limit of 120, 180 is not. In the first four
    // cases the horizon is 123 nm, so the detection range alone decides.
    const Case cases[] = {
        {"aircraft", 10000, 0, 90, 34, 120, true},
        {"aircraft", 10000, 0, 90, 36, 120, false},   // beyond 35 nm: cross-section 1
        {"ship", 0, 10000, 90, 110, 120, true},       // 35 x 100^0.25 = 110.68 nm
        {"ship", 0, 10000, 90, 111.5, 120, false},
        {"aircraft", 100, 100, 90, 30, 120, false},   // below the horizon: 1.23 x 20 = 24.6 nm
        {"aircraft", 1000, 0, 180, 10, 200, true},    // 200 acts as 180
        {"aircraft", 1000, 0, 180, 10, 120, false},
        {"aircraft", 1000, 0, 10, 10, -10, false},    // -10 acts as 0
        {"vehicle", 1000, 0, 90, 10, 120, false},     // unknown kind
    };
    for (const Case& c : cases) {
        avGetNode("/ai/models", true)->removeAllChildren();
        const KSGeod at = KSGeodesy::direct(KSGeod::fromDeg(kLon, kLat), c.course, c.nm * 1852.0);
        addObject(c.kind, at.getLatitudeDeg(), at.getLongitudeDeg(), c.objectFt);
        avSetDouble("/position/altitude-ft", c.ownFt);
        if (!radar)
            make();
        node("display-mode")->setStringValue("plan");
        // Wide enough for the farthest case, 111.5 nm, so that the display range never hides an
        // object.
        node("range")->setFloatValue(200);
        node("display-controls/pos")->setBoolValue(true);
        // Without the marker the quads are traffic alone, and the count answers seen or not.
        node("heading-marker")->setBoolValue(false);
        node("limit-deg")->setFloatValue(float(c.limit));
        redraw();
        EXPECT_EQ(quads(), c.seen ? 1 : 0) << c.kind << " at " << c.nm << " nm, limit " << c.limit;
    }
    // Objects without children and NaN positions are skipped.
    avGetNode("/ai/models", true)->removeAllChildren();
    avGetNode("/ai/models/aircraft[0]", true);
    addObject("aircraft", NAN, kLon, 1000);
    redraw();
    EXPECT_EQ(quads(), 0);
}

TEST_F(RadarDisplay, TcasSymbolsTakeTheirLevelsCellAndLabel)
{
    struct Case {
        int level;
        double vs;
        osg::Vec2f cell;
    };
    // A level of 9 shares the cell of level 3, so a level above the known ones is still drawn.
    const Case cases[] = {{2, 5, {0.75f, 0.625f}}, {0, -5, {0.625f, 0.875f}}, {3, 0, {0.5f, 0.5f}}, {9, 0, {0.5f, 0.5f}}};
    make();
    node("display-mode")->setStringValue("plan");
    node("heading-marker")->setBoolValue(false);
    node("display-controls/tcas")->setBoolValue(true);
    node("display-controls/pos")->setBoolValue(true);
    for (const Case& c : cases) {
        avGetNode("/ai/models", true)->removeAllChildren();
        // 500 ft above an own altitude that is never set and reads as 0, hence "+05" in hundreds
        // of feet.
        KSPropertyNode* model = addObject("aircraft", kLat + 0.05, kLon, 500);
        model->setIntValue("tcas/threat-level", c.level);
        model->setDoubleValue("velocities/vertical-speed-fps", c.vs);
        redraw();
        ASSERT_EQ(quads(), 1) << c.level;
        EXPECT_EQ(cell(0), c.cell) << c.level;
        EXPECT_EQ(labels(), (std::vector<std::string>{"+05\n"})) << c.level;
    }
    // No threat level: the target symbol instead, and no label.
    avGetNode("/ai/models", true)->removeAllChildren();
    addObject("aircraft", kLat + 0.05, kLon, 500);
    redraw();
    ASSERT_EQ(quads(), 1);
    EXPECT_EQ(cell(0), osg::Vec2f(0.375f, 0.375f));
    EXPECT_TRUE(labels().empty());
}

TEST_F(RadarDisplay, TcasLabelsRoundToTheNearestHundred)
{
    struct Case {
        double own, object;
        bool absolute;
        const char* text;
        bool below;
    };
    // 4851 is 149 ft below and rounds to -01, while 4850 is 150 ft below and the half rounds away
    // from zero to -02. A difference of 40 ft gives "+00", keeping its sign. Absolute labels give
    // the object's altitude in three digits without a sign.
    const Case cases[] = {
        {0, 500, false, "+05\n", false},        {5000, 3800, false, "-12\n", true},
        {5000, 4851, false, "-01\n", true},     {5000, 4850, false, "-02\n", true},
        {5000, 5040, false, "+00\n", false},    {0, 35000, true, "350\n", false},
        {0, 900, true, "009\n", false},
    };
    for (const Case& c : cases) {
        bool below = false;
        EXPECT_EQ(wxRadarBg::tcasLabelText(c.own, c.object, c.absolute, below), c.text) << c.object;
        EXPECT_EQ(below, c.below) << c.object;
    }
}

TEST_F(RadarDisplay, DataLabelsNameTheObjectAndTheSelectedOneComesLast)
{
    make();
    node("display-mode")->setStringValue("plan");
    node("heading-marker")->setBoolValue(false);
    avSetInt("/instrumentation/radar/selected-id", 7);
    KSPropertyNode* first = addObject("aircraft", kLat + 0.05, kLon, 1200);
    first->setIntValue("id", 7);
    first->setStringValue("callsign", "FIRST");
    first->setStringValue("transponder-id", "4521");
    first->setDoubleValue("orientation/true-heading-deg", 45);
    first->setDoubleValue("velocities/true-airspeed-kt", 250);
    KSPropertyNode* other = addObject("aircraft", kLat, kLon - 0.05, 800);
    other->setStringValue("callsign", "OTHER");
    KSPropertyNode* later = addObject("aircraft", kLat, kLon + 0.05, 800);
    later->setIntValue("id", 7);
    later->setStringValue("callsign", "LATER");
    node("display-controls/data")->setBoolValue(false);
    node("display-controls/pos")->setBoolValue(true);
    redraw();
    // The selected object at position 0 drawn last, its label white although data is off;
    // the one at position 2 with the same id not at all.
    ASSERT_EQ(quads(), 2);
    // The transponder code takes the place of the callsign when both are present. The other
    // aircraft has a symbol but no label, because data is off and it is not selected.
    EXPECT_EQ(labels(), (std::vector<std::string>{"4521\n045\xc2\xb0 1200ft\n250kts"}));
    auto* text = dynamic_cast<osgText::Text*>(radar->textGeode()->getDrawable(0));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->getColor(), osg::Vec4(1, 1, 1, 1));
    // The heading is in radians: -0.1 is -5.7 degrees, printed as -06 with the sign counted in the
    // three places. The raw text holds the degree sign as the single byte b0.
    EXPECT_EQ(wxRadarBg::targetLabelText("CS", -0.1, 900, 120), "CS\n-06\xb0 900ft\n120kts");
}

TEST_F(RadarDisplay, FontsOutsideTheReadListAreNotRead)
{
    avtest::LogCapture log(KS_ALERT);
    make();
    osgText::Font* before = radar->font();
    ASSERT_NE(before, nullptr);
    // No update follows: the font setting is handled as soon as the property changes. The path
    // lies outside the data folder, and the font already loaded has to stay in use.
    node("font/name")->setStringValue("/etc/passwd");
    EXPECT_EQ(radar->font(), before);
    bool refused = false;
    for (const auto& message : log.take())
        refused |= message.text.find("refusing to read the font /etc/passwd") != std::string::npos;
    EXPECT_TRUE(refused);
}
