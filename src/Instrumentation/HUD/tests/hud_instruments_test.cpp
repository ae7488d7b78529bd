// The gauge, the dial, the turn and bank indicator and the aiming reticle, drawn into the
// HUD's lists and a recording backend.
#include "src/Instrumentation/HUD/tests/hud_test_support.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using hudtest::FixedFont;
using hudtest::HudTest;
using hudtest::RecordingGL;
using Segment = HUD::LineSegment;

// Builds gauges, dials, bank indicators and reticles from short XML strings, draws them once and
// compares the output with coordinates worked out by hand. A test first sets the properties that
// the XML names, then calls drawn(), then reads the result through lines(), texts() and the
// recording in gl. Those three are shared by the draws of a test, and drawn() empties them before
// drawing, so an assertion sees the latest item alone. Expected values follow from the box in the
// XML: scale factor, centre and radius are derived from its x, y, width and height.
class HudInstrumentTest : public HudTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the next line already uses hud.
        HudTest::SetUp();
        hud->textList().setFont(&font);
        // The backend is handed over as a pointer to the member gl, so it is valid only as long as
        // this fixture lives.
        HUD::Item::setFrameGL(&gl);
    }
    void TearDown() override
    {
        // The pointer is static and would outlast the fixture's gl, so it is reset before the rest
        // is torn down.
        HUD::Item::setFrameGL(nullptr);
        HudTest::TearDown();
    }
    KSPropertyNode* element(const std::string& xml)
    {
        // getChild returns a raw pointer into the tree, so _kept holds the tree while the item is
        // built. A second call replaces it, and a pointer from an earlier call must not be used
        // after that.
        _kept = avtest::propertyList(xml);
        return _kept->getChild(0);
    }
    /// Makes the item of `xml`, clears the lists and draws it once.
    template <class T>
    std::unique_ptr<T> drawn(const std::string& xml)
    {
        auto item = std::make_unique<T>(hud.get(), element(xml), 0.0f, 0.0f);
        // Clearing comes after construction and before draw(), so that nothing but the draw itself
        // is counted.
        hud->lineList().erase();
        hud->textList().erase();
        // Assigning a fresh value keeps the object at the same address, so the pointer given to
        // setFrameGL in SetUp stays valid.
        gl = RecordingGL{};
        item->draw();
        // Callers that need the item, for instance for factor(), keep the result. The others let
        // it die at once, since the lists and gl still hold what was drawn.
        return item;
    }
    const std::vector<Segment>& lines() const { return hud->lineList().segments(); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> found;
        for (const HUD::TextEntry& e : hud->textList().entries())
            found.push_back(e.text());
        return found;
    }
    /// How many segments start at distance r (within 1e-3) of (cx, cy).
    int startsAt(float cx, float cy, float r) const
    {
        // Only the first end of a segment is tested, so a line that merely finishes on the circle
        // does not count. With r = 0 this counts the segments that start at the point itself, as
        // the dial's needle check does.
        return int(std::count_if(lines().begin(), lines().end(), [&](const Segment& s) {
            return std::fabs(std::hypot(s.x1 - cx, s.y1 - cy) - r) < 1e-3f;
        }));
    }

    FixedFont font;
    RecordingGL gl;
    KSPropertyNode_ptr _kept;
};

bool has(const std::vector<Segment>& lines, const Segment& want)
{
    // Direction matters: the same line with its ends swapped does not match. The tolerance absorbs
    // float rounding in coordinates such as 100 + 20/3.
    return std::any_of(lines.begin(), lines.end(), [&](const Segment& s) {
        return std::fabs(s.x1 - want.x1) < 1e-3f && std::fabs(s.y1 - want.y1) < 1e-3f &&
               std::fabs(s.x2 - want.x2) < 1e-3f && std::fabs(s.y2 - want.y2) < 1e-3f;
    });
}

// The %s stands inside <input>, so the text put there belongs to the input and not to the gauge.
const char* kGaugeInput = "<input><property>/g/v</property><min>0</min><max>10</max>%s</input>"
                          "<major-divisions>5</major-divisions><minor-divisions>1</minor-divisions>";

std::string gauge(const std::string& options, const std::string& factor = "", int width = 20, int height = 100)
{
    char input[512];
    // The buffer size bounds the write: an overlong factor text would be cut off, not written past
    // the end.
    std::snprintf(input, sizeof input, kGaugeInput, factor.c_str());
    return "<gauge><x>100</x><y>50</y><width>" + std::to_string(width) + "</width><height>" + std::to_string(height) +
           "</height>" + options + input + "</gauge>";
}

// The box is 100 high for a range of 10, which gives a factor of 10, so value v lies at y = 50 +
// 10v. The right edge is 100 + 20 = 120.
TEST_F(HudInstrumentTest, VerticalGaugeMarksEveryWholeValueAndLabelsMajorsWithTheInputFactor)
{
    avGetNode("/g/v", true)->setFloatValue(5.0f);
    auto g = drawn<HUD::Gauge>(gauge("<option>vertical</option>"));
    EXPECT_FLOAT_EQ(g->factor(), 10.0f);
    // No side: a = x, b = right; minor marks (a, r)-(b - 3, r), majors (a, r)-(b, r).
    for (int i = 0; i <= 10; ++i)
        EXPECT_TRUE(has(lines(), {100, 50.0f + 10 * i, 117, 50.0f + 10 * i})) << "minor " << i;
    // The majors share their heights with minor marks at 0, 5 and 10; both are expected there, one
    // ending at 117 and one at 120.
    for (int i : {0, 5, 10})
        EXPECT_TRUE(has(lines(), {100, 50.0f + 10 * i, 120, 50.0f + 10 * i})) << "major " << i;
    EXPECT_EQ(texts(), (std::vector<std::string>{"0", "5", "10"}));

    // The input's factor changes the label but not the geometry: the mark for 5 now reads 50 and
    // still lies at 50 + 5 x 10 = 100.
    drawn<HUD::Gauge>(gauge("<option>vertical</option>", "<factor>10</factor>"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"0", "50", "100"}));
    EXPECT_TRUE(has(lines(), {100, 100, 120, 100})) << "marks stay where they are";

    // A right-hand pointer at the value: its tip on b = x + w/3.
    drawn<HUD::Gauge>(gauge("<option>vertical</option><option>right</option>"));
    // The tip is at 100 + 6.667 = 106.667 and at y = 100 for the value 5, and the two strokes meet
    // the left edge 5 above and 5 below it. The division runs in double and is narrowed once at
    // the end.
    const float b = float(100 + 20 / 3.0);
    EXPECT_TRUE(has(lines(), {100, 105, b, 100}));
    EXPECT_TRUE(has(lines(), {b, 100, 100, 95}));
}

// With 100 units for a range of 10, value v lies at x = 100 + 10v. The majors 0 and 10 fall on the
// ends, 100 and 200, and get no label, while 5 at x = 150 does.
TEST_F(HudInstrumentTest, HorizontalGaugeKeepsMajorsTenUnitsFromItsEnds)
{
    avGetNode("/g/v", true)->setFloatValue(2.0f);
    // Width 100: majors at x, x + 50, x + 100; only the middle one is clear of the ends.
    drawn<HUD::Gauge>(gauge("<option>bottom</option>", "", 100, 20));
    EXPECT_EQ(texts(), std::vector<std::string>{"5"});
    EXPECT_TRUE(has(lines(), {150, 60, 150, 70})) << "major from l = top - h/2 to u = top";
    // Value 2 puts the tip at x = 120. The stroke comes from 5 to the right on the top edge, 50 +
    // 20 = 70, down to 70 - 20/2 = 60.
    EXPECT_TRUE(has(lines(), {125, 70, 120, 60})) << "pointer at the value";
    drawn<HUD::Gauge>(gauge("<option>vertical</option>", "", 20, 100));
    // The clearance at the ends does not apply to the vertical form, which labels 0, 5 and 10.
    EXPECT_EQ(texts().size(), 3u);
}

// These inputs give no usable step or range for the marks. The draw must still end, and quickly:
// from -1e8 to 1e8 in steps of 1 would be 200 million marks.
TEST_F(HudInstrumentTest, GaugesThatCannotMarkDrawOnlyTheirFrame)
{
    avGetNode("/g/v", true)->setFloatValue(2.0f);
    const char* cases[] = {
        // divisions under 1
        "<gauge><width>20</width><height>100</height><option>vertical</option><input><property>/g/v</property>"
        "<min>0</min><max>10</max></input><major-divisions>0.5</major-divisions><minor-divisions>-2</minor-divisions></gauge>",
        // no limits: the input's range is the whole float range
        "<gauge><width>20</width><height>100</height><option>vertical</option><input><property>/g/v</property></input>"
        "<major-divisions>5</major-divisions><minor-divisions>1</minor-divisions></gauge>",
        // limits too far apart to walk
        "<gauge><width>100</width><height>20</height><input><property>/g/v</property><min>-1e8</min><max>1e8</max>"
        "</input><major-divisions>5</major-divisions><minor-divisions>1</minor-divisions></gauge>",
    };
    for (const char* xml : cases) {
        drawn<HUD::Gauge>(xml);
        // Two segments and no text: neither a mark nor a label may come from a division or limit
        // that was refused.
        EXPECT_EQ(lines().size(), 2u) << xml;
        EXPECT_TRUE(texts().empty()) << xml;
    }
    // Both divisions and limits are absent here. Nothing is compared; the item just has to be
    // built and drawn.
    drawn<HUD::Gauge>("<gauge><width>20</width><height>100</height><input><property>/g/v</property></input></gauge>");
}

TEST_F(HudInstrumentTest, DialDotsNeedleAndCentreText)
{
    avGetNode("/d/v", true)->setFloatValue(0.0f);
    // Draws a dial with the given number of divisions and returns the points of its first point
    // batch, or an empty vector if it drew none, so that the negative count can be tested without
    // indexing an empty recording.
    const auto dots = [&](int divisions) {
        drawn<HUD::Dial>("<dial><x>100</x><y>100</y><radius>20</radius><divisions>" + std::to_string(divisions) +
                         "</divisions><input><property>/d/v</property></input></dial>");
        const auto points = gl.of(GL_POINTS);
        return points.empty() ? std::vector<std::array<float, 2>>{} : points[0].points;
    };
    // A count of 0 still yields one dot, at angle 0: (100 + 20, 100).
    auto one = dots(0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0][0], 120.0f, 1e-4f);
    EXPECT_NEAR(one[0][1], 100.0f, 1e-4f);
    auto twelve = dots(12);
    ASSERT_EQ(twelve.size(), 12u);
    for (std::size_t i = 0; i < twelve.size(); ++i) {
        // atan2 gives angles from -180 to 180, while 30 x i runs up to 330. Dot 11 is measured as
        // -30, the difference is -360, and remainder folds that to 0.
        const double a = std::atan2(twelve[i][1] - 100.0, twelve[i][0] - 100.0) * 180.0 / M_PI;
        EXPECT_NEAR(std::remainder(a - 30.0 * double(i), 360.0), 0.0, 1e-3) << i;
    }
    EXPECT_TRUE(dots(-3).empty()) << "a negative count draws no dots and ends";
    // Value 0 points the needle up: the arrowhead hangs from (x, y + radius).
    EXPECT_EQ(startsAt(100, 120, 0), 2);

    // The pen moves one unit left for each whole digit after the first: 5 at 100, 45 at 99, -120
    // at 98, where the minus sign adds no shift. The values 0.5 and 400 give no text, and the penX
    // of those rows is a filler that is not compared.
    struct Case {
        float value;
        const char* text;
        float penX;
    } cases[] = {{0.5f, "", 0}, {5, "5.0\n", 100}, {45, "45.0\n", 99}, {-120, "-120.0\n", 98}, {400, "", 0}};
    for (const Case& c : cases) {
        // valueText returns the text and writes the pen position through this variable.
        float penX = 0;
        EXPECT_EQ(HUD::Dial::valueText(c.value, 100, penX), c.text) << c.value;
        if (*c.text)
            EXPECT_EQ(penX, c.penX) << c.value;
    }
    avGetNode("/d/v", true)->setFloatValue(45.0f);
    // Called for its drawing, not for its dots: the entry in the text list must carry the same pen
    // position, 99, as the direct call gave for 45.
    dots(4);
    ASSERT_EQ(hud->textList().entries().size(), 1u);
    EXPECT_EQ(hud->textList().entries()[0].x(), 99.0f);
}

/// The bank angles (right of the bottom positive) of the scale's ticks.
std::set<int> tickAngles(const std::vector<Segment>& lines, float cx, float cy, float r)
{
    std::set<int> found;
    for (const Segment& s : lines) {
        // A tick starts on the radius and ends at 67/70 or 65/70 of it, which for r = 70 means 3
        // or 5 units long. The index mark and the triangle do not fit this and are left out.
        const float d1 = std::hypot(s.x1 - cx, s.y1 - cy), d2 = std::hypot(s.x2 - cx, s.y2 - cy);
        if (std::fabs(d1 - r) < 1e-3f && (std::fabs(d2 - r * 67 / 70) < 1e-3f || std::fabs(d2 - r * 65 / 70) < 1e-3f))
            found.insert(int(std::lround(std::atan2(s.x1 - cx, cy - s.y1) * 180.0 / M_PI)));
    }
    return found;
}

// The box gives a radius of 140/2 = 70 and the centre (100 + 70, 100 + 35) = (170, 135). The ticks
// to 30 stand on both sides, and steeper ones appear on the side of the bank: 40 adds 45 and 60,
// while -70 adds -45, -60, -90 and -135.
TEST_F(HudInstrumentTest, BankScaleShowsTicksByBankAndSizesItsMarks)
{
    const std::string scale = "<turn-bank-indicator><x>100</x><y>100</y><width>140</width><height>70</height>"
                              "<bank-scale>true</bank-scale><bank-input><property>/t/bank</property></bank-input>"
                              "<sideslip-input><property>/t/slip</property></sideslip-input></turn-bank-indicator>";
    avGetNode("/t/slip", true)->setFloatValue(0.0f);
    struct Case {
        float bank;
        std::set<int> ticks;
    } cases[] = {
        {20, {-30, -20, -10, 10, 20, 30}},
        {40, {-30, -20, -10, 10, 20, 30, 45, 60}},
        {-70, {-135, -90, -60, -45, -30, -20, -10, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        avGetNode("/t/bank", true)->setFloatValue(c.bank);
        drawn<HUD::TurnBankIndicator>(scale);
        EXPECT_EQ(tickAngles(lines(), 170, 135, 70), c.ticks) << c.bank;
    }
    // The index mark, 2 wide and 6 high on the lower edge, then the ticks, then the
    // triangle whose tip lies 70.5 below the centre at bank 0.
    avGetNode("/t/bank", true)->setFloatValue(0.0f);
    drawn<HUD::TurnBankIndicator>(scale);
    ASSERT_GT(lines().size(), 4u);
    // The index mark takes entries 0 to 3, its lower side first and its upper side last, centred
    // on x = 170.
    EXPECT_EQ(lines()[0], (Segment{169, 100, 171, 100}));
    EXPECT_EQ(lines()[3], (Segment{169, 106, 171, 106}));
    // The four segments of the index mark and the six ticks at 10, 20 and 30 on each side come
    // first, so the triangle begins at index 10. A change in drawing order or tick count moves
    // this index.
    const Segment& tip = lines()[4 + 6];
    EXPECT_NEAR(std::hypot(tip.x1 - 170, tip.y1 - 135), 70.5f, 1e-4f);
    EXPECT_NEAR(tip.x1, 170.0f, 1e-4f);

    drawn<HUD::TurnBankIndicator>("<turn-bank-indicator><width>70</width><height>35</height>"
                                  "<bank-scale>true</bank-scale><bank-input><property>/t/bank</property></bank-input>"
                                  "<sideslip-input><property>/t/slip</property></sideslip-input></turn-bank-indicator>");
    // Half the size would shrink the mark to 34.5 to 35.5 around the centre 35, but it keeps its
    // width of 2.
    EXPECT_EQ(lines()[0], (Segment{34, 0, 36, 0})) << "g held at 1";

    // Upside down: the index mark hangs from the upper edge.
    drawn<HUD::TurnBankIndicator>("<turn-bank-indicator><width>140</width><height>70</height><option>top</option>"
                                  "<bank-scale>true</bank-scale><bank-input><property>/t/bank</property></bank-input>"
                                  "<sideslip-input><property>/t/slip</property></sideslip-input></turn-bank-indicator>");
    // Without x and y the box starts at 0, so the upper edge is y = 70 and the mark is centred on
    // x = 70.
    EXPECT_EQ(lines()[0], (Segment{69, 70, 71, 70}));
}

TEST_F(HudInstrumentTest, BankBarNarrowsDefaultLimitsAndPlacesTheDiamond)
{
    // The limits are placed inside <bank-input>, so they bound the bank and not the sideslip.
    const auto bar = [](const std::string& limits) {
        return "<turn-bank-indicator><x>0</x><y>0</y><width>100</width><height>20</height>"
               "<bank-input><property>/t/bank</property>" + limits + "</bank-input>"
               "<sideslip-input><property>/t/slip</property></sideslip-input></turn-bank-indicator>";
    };
    avGetNode("/t/bank", true)->setFloatValue(45.0f);
    avGetNode("/t/slip", true)->setFloatValue(20.0f);
    drawn<HUD::TurnBankIndicator>(bar(""));
    ASSERT_EQ(gl.rotations.size(), 1u);
    // The bank of 45 is held at the default limit of 30, and the rotation has the opposite sign to
    // the bank. With limits of 60 further down, the full 45 gets through.
    EXPECT_FLOAT_EQ(gl.rotations[0][0], -30.0f);
    const auto loops = gl.of(GL_LINE_LOOP);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_FLOAT_EQ(loops[0].points[0][0], 100.0f) << "sideslip 20 sits at the bar's end";
    drawn<HUD::TurnBankIndicator>(bar("<min>-60</min><max>60</max>"));
    EXPECT_FLOAT_EQ(gl.rotations.at(0)[0], -45.0f);

    // NaN needs its own case because it compares false with both limits, so a plain range test
    // would not catch it.
    avGetNode("/t/bank", true)->setFloatValue(std::nanf(""));
    drawn<HUD::TurnBankIndicator>(bar(""));
    EXPECT_TRUE(gl.primitives.empty()) << "a NaN bank draws nothing";

    // The bank is made finite again, so that the empty result below comes from the absent sideslip
    // input and not from the NaN.
    avGetNode("/t/bank", true)->setFloatValue(10.0f);
    drawn<HUD::TurnBankIndicator>("<turn-bank-indicator><width>100</width><height>20</height>"
                                  "<bank-input><property>/t/bank</property></bank-input></turn-bank-indicator>");
    EXPECT_TRUE(gl.primitives.empty());
    EXPECT_TRUE(lines().empty());
}

// With no condition given the reticle is in its active mode. The box puts the centre at 100 + 30 =
// 130 on both axes, and the circles have radii of 30 and 60, half the width and all of it.
TEST_F(HudInstrumentTest, ReticleActiveModeDrawsBulletAndTwoCircles)
{
    drawn<HUD::AimingReticle>("<aiming-reticle><x>100</x><y>100</y><width>60</width><height>60</height></aiming-reticle>");
    EXPECT_EQ(gl.pointSizes.at(0), 10.0f);
    ASSERT_EQ(gl.of(GL_POINTS).size(), 1u);
    EXPECT_EQ(gl.of(GL_POINTS)[0].points[0], (std::array<float, 2>{130, 130}));
    EXPECT_GT(startsAt(130, 130, 30), 4);
    EXPECT_GT(startsAt(130, 130, 60), 4);
    // The two counts must add up to the whole list, so no line may come from anything but the two
    // circles.
    EXPECT_EQ(startsAt(130, 130, 30) + startsAt(130, 130, 60), int(lines().size()));

    // The active condition is now present but false and no other mode is given, so nothing is
    // drawn at all.
    avGetNode("/r/off", true)->setBoolValue(false);
    drawn<HUD::AimingReticle>("<aiming-reticle><width>60</width><height>60</height>"
                              "<active-condition><property>/r/off</property></active-condition></aiming-reticle>");
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(gl.primitives.empty());
}

// The active condition is off and the tachymetric one on. A box of 40 puts the centre at (20, 20)
// with an inner radius ir of 20, from which the coordinates below follow.
TEST_F(HudInstrumentTest, TachymetricReticleLeadsTheTargetAndDrawsTheRangeArc)
{
    avGetNode("/r/off", true)->setBoolValue(false);
    avGetNode("/r/on", true)->setBoolValue(true);
    avGetNode("/r/rate", true)->setFloatValue(5.0f);
    avGetNode("/r/range", true)->setFloatValue(300.0f);
    avGetNode("/r/speed", true)->setFloatValue(900.0f);
    avGetNode("/r/a0", true)->setFloatValue(0.0f);
    avGetNode("/r/a1", true)->setFloatValue(90.0f);
    const auto reticle = [](const std::string& extra) {
        return "<aiming-reticle><width>40</width><height>40</height>"
               "<active-condition><property>/r/off</property></active-condition>"
               "<tachy-condition><property>/r/on</property></tachy-condition>"
               "<compression-factor>10</compression-factor>" + extra + "</aiming-reticle>";
    };
    const std::string rates = "<pitch-input><property>/r/rate</property></pitch-input>"
                              "<yaw-input><property>/r/rate</property></yaw-input>"
                              "<range-input><property>/r/range</property></range-input>";
    const std::string arc = "<arc-start-input><property>/r/a0</property></arc-start-input>"
                            "<arc-stop-input><property>/r/a1</property></arc-stop-input>";
    const std::string speed = "<speed-input><property>/r/speed</property></speed-input>";

    // Limits 0: the lower bound wins, the target circle (r = 2 x 20) sits at (cx + r, cy + r).
    drawn<HUD::AimingReticle>(reticle(rates + speed + arc));
    // The target circle has radius 40, and its centre is 20 + 40 = 60 on both axes.
    EXPECT_GT(startsAt(60, 60, 40), 4);
    // The range arc: radius (2 + 2) x 20 = 80 from 0 to just below 90 degrees in steps of pi/80.
    std::vector<Segment> arcSegs;
    // Both ends must lie on the radius of 80, which keeps the cross and the target circle out of
    // the count.
    for (const Segment& s : lines())
        if (std::fabs(std::hypot(s.x1 - 20, s.y1 - 20) - 80) < 1e-3f && std::fabs(std::hypot(s.x2 - 20, s.y2 - 20) - 80) < 1e-3f)
            arcSegs.push_back(s);
    // A quarter turn holds 40 steps of pi/80, or 2.25 degrees each. The arc stops short of 90
    // degrees, which leaves 39.
    ASSERT_EQ(arcSegs.size(), 39u);
    EXPECT_NEAR(std::atan2(arcSegs.front().y1 - 20, arcSegs.front().x1 - 20), 0.0, 1e-5);
    const double last = std::atan2(arcSegs.back().y2 - 20, arcSegs.back().x2 - 20);
    EXPECT_LT(last, M_PI / 2);
    EXPECT_GT(last, M_PI / 2 - M_PI / 80);
    // The cross: four arms from ir to 3 ir.
    EXPECT_TRUE(has(lines(), {40, 20, 80, 20}));
    // From the centre 20 the right arm runs from 20 + 20 = 40 to 20 + 60 = 80, and the lower one
    // from 20 - 20 = 0 to 20 - 60 = -40.
    EXPECT_TRUE(has(lines(), {20, 0, 20, -40}));

    avGetNode("/r/a0", true)->setFloatValue(45.0f);
    avGetNode("/r/a1", true)->setFloatValue(45.0f);
    drawn<HUD::AimingReticle>(reticle(rates + speed + arc));
    EXPECT_EQ(startsAt(20, 20, 80), 0) << "equal start and stop draw no arc";

    // A missing speed, or a speed of 0, leaves the cross alone: no target circle.
    for (const std::string& what : {std::string(), speed}) {
        // In the first round the reticle has no speed input, so this property is not connected to
        // it; in the second the input reads the 0.
        avGetNode("/r/speed", true)->setFloatValue(0.0f);
        drawn<HUD::AimingReticle>(reticle(rates + what + arc));
        // This is the place where the target circle was found earlier with a speed of 900.
        EXPECT_EQ(startsAt(60, 60, 40), 0);
        EXPECT_TRUE(has(lines(), {40, 20, 80, 20}));
    }
}

} // namespace
