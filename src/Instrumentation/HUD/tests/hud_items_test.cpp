// The items: the base's formats, circles and options, labels, tapes and the pitch ladder,
// drawn into the HUD's lists (and, for what they draw at once, a recording backend).
#include "src/Instrumentation/HUD/tests/hud_test_support.hpp"

#include <printf.h>

#include <cmath>

namespace {

using hudtest::FixedFont;
using hudtest::HudTest;
using hudtest::LogCapture;
using hudtest::RecordingGL;
using Segment = HUD::LineSegment;

// Checks the HUD's items at several depths: format screening and circle geometry through a bare
// item with an empty draw(), labels and tapes through the text and line lists, and the pitch
// ladder through whole frames. Items are built from XML strings, take their values from properties
// set beforehand, and are drawn directly in the label and tape tests. The lists gather output
// until they are erased, so a test that draws several items clears them in between. The ladder
// tests write a HUD file instead and inspect the recording that a frame returns.
struct Probe : HUD::Item {
    using Item::Item;
    void draw() override {}
};

class HudItemTest : public HudTest
{
protected:
    void SetUp() override
    {
        // hud comes from the base fixture and is needed on the next line, so this call stays
        // first.
        HudTest::SetUp();
        hud->textList().setFont(&font);
        HUD::Item::setFrameGL(&gl);
    }
    void TearDown() override
    {
        // Resets the static pointer while gl still exists, so that no later test draws into a dead
        // recording.
        HUD::Item::setFrameGL(nullptr);
        HudTest::TearDown();
    }
    /// The first child of a property list, for an item's constructor.
    KSPropertyNode* element(const std::string& xml)
    {
        // The list is held here because the returned child is a raw pointer into it. The next call
        // lets go of the previous list.
        _kept = avtest::propertyList(xml);
        return _kept->getChild(0);
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> found;
        for (const HUD::TextEntry& e : hud->textList().entries())
            found.push_back(e.text());
        return found;
    }

    FixedFont font;
    RecordingGL gl;
    KSPropertyNode_ptr _kept;
};

TEST_F(HudItemTest, CheckFormatKnowsOneNumberOrTextConversion)
{
    using F = HUD::Item;
    // A glibcType above 0 demands exactly one argument of that type, one below 0 demands no
    // argument, and 0 leaves the row to checkFormat alone. "100%%" is such a row without
    // arguments: the doubled percent sign prints itself and consumes nothing.
    struct Case {
        const char* format;
        F::FormatType type;
        int glibcType; // what glibc's own parser takes the one argument for
    } cases[] = {
        {"%d", F::INT, PA_INT},         {"%5.1f", F::FLOAT, PA_DOUBLE}, {"%ld", F::LONG, PA_INT | PA_FLAG_LONG},
        {"%lf", F::DOUBLE, PA_DOUBLE},  {"%s", F::STRING, PA_STRING},   {"%ls", F::INVALID, 0},
        {"%x", F::INVALID, 0},          {"100%%", F::NONE, -1},         {"%d%%", F::INT, PA_INT},
        {"%d %d", F::INVALID, 0},       {"%05d", F::INT, PA_INT},       {"%+.2f", F::FLOAT, PA_DOUBLE},
        {"speed %", F::INVALID, 0},     {"", F::NONE, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(F::checkFormat(c.format), c.type) << c.format;
        int types[4] = {};
        // The C library returns how many arguments the format takes and fills in at most four
        // types. That gives a second opinion, independent of the HUD's own parser.
        const size_t n = parse_printf_format(c.format, 4, types);
        if (c.glibcType > 0) {
            EXPECT_EQ(n, 1u) << c.format;
            EXPECT_EQ(types[0], c.glibcType) << c.format;
        } else if (c.glibcType < 0) {
            EXPECT_EQ(n, 0u) << c.format;
        }
    }
}

// A segment spans an arc of length pi, so its angle is 180/r degrees: radius 6 gives 30 degrees
// and 12 segments. Radius 7.5 gives 24 degrees, and its 14 segments end at 14 x 24 = 336; radius 8
// gives 22.5 degrees and ends at 15 x 22.5 = 337.5. The rows for 6 and 3 do reach 360.
TEST_F(HudItemTest, CirclesStepInArcsOfPiAndEndBelowTheFullTurn)
{
    Probe item(hud.get(), element("<label/>"), 0, 0);
    struct Case {
        float radius;
        std::size_t segments;
        float lastDeg;
    } cases[] = {{6, 12, 360}, {3, 6, 360}, {7.5f, 14, 336}, {8, 15, 337.5f}, {0, 0, 0}, {-4, 0, 0}};
    for (const Case& c : cases) {
        // drawCircle appends to the list, so the previous circle has to go before the segments are
        // counted.
        hud->lineList().erase();
        item.drawCircle(10, 20, c.radius);
        const auto& segs = hud->lineList().segments();
        ASSERT_EQ(segs.size(), c.segments) << c.radius;
        // The radii 0 and -4 draw nothing, and front() and back() must not be called on an empty
        // vector.
        if (segs.empty())
            continue;
        const float a = c.lastDeg * 3.1415927f / 180.0f;
        EXPECT_NEAR(segs.back().x2, 10 + c.radius * std::cos(a), 1e-4) << c.radius;
        EXPECT_NEAR(segs.back().y2, 20 + c.radius * std::sin(a), 1e-4) << c.radius;
        // Exact equality holds for the first point, since it lies at angle 0, where the cosine is
        // exactly 1.
        EXPECT_EQ(segs.front().x1, 10 + c.radius);
    }
    hud->lineList().erase();
    // Neither an arc of radius 0 nor one that runs from 90 down to 0 adds a line.
    item.drawArc(0, 0, 0, 90, 0);
    item.drawArc(0, 0, 90, 0, 5);
    EXPECT_TRUE(hud->lineList().empty());
}

TEST_F(HudItemTest, OptionsAreExactWordsAndTheBoxComesFromOffsets)
{
    // The capture has to exist before the item, because the warning is raised while the
    // constructor reads the options.
    LogCapture log(KS_WARN);
    Probe item(hud.get(),
               element("<label><x>10</x><y>-5</y><width>30</width><height>11</height><option>vertical</option>"
                       "<option>horizontal</option><option>Left</option><option>both</option></label>"),
               320, 240);
    EXPECT_TRUE(LogCapture::contains(log.take(), "HUD: unsupported option: Left"));
    // Option words are case-sensitive, so the capitalised one is reported. The word horizontal
    // does not cancel the vertical before it.
    EXPECT_EQ(item.options(), HUD::VERTICAL | HUD::BOTH);
    EXPECT_EQ(item.name(), "[unnamed]");
    // The constructor's offsets are added to the element's own position: 320 + 10 = 330 and 240 -
    // 5 = 235. The centre adds half the size, 330 + 15 = 345 and 235 + 5.5 = 240.5.
    EXPECT_EQ(item.x(), 330);
    EXPECT_EQ(item.y(), 235);
    EXPECT_EQ(item.centerX(), 345);
    EXPECT_EQ(item.centerY(), 240.5f);
    // A vertical item measures its scale along the height, 11, and not along the width, 30.
    EXPECT_EQ(item.scaleSpan(), 11);
}

TEST_F(HudItemTest, LabelsComposeTheirFormatAndShowInvalidOnes)
{
    avSetString("/l/text", "1234");
    avSetDouble("/l/v", 41.7);
    // Prefix, format and postfix are joined before the result is screened, so a postfix of a
    // single % turns "%d" into "%d%", which is refused, while "%%" prints one percent sign. The
    // input's factor is applied before printing: 41.7 x 1000 gives 41700. A number format without
    // an input draws nothing.
    struct Case {
        const char* xml;
        const char* shown; // null: not drawn
    } cases[] = {
        {"<label><prefix>ALT </prefix><postfix> FT</postfix><input><property>/l/text</property></input></label>",
         "ALT 1234 FT"},
        {"<label><format>%5.0f</format><postfix>%%</postfix><input><property>/l/v</property></input></label>", "   42%"},
        {"<label><format>%d</format><postfix>%</postfix><input><property>/l/v</property></input></label>", "INVALID"},
        {"<label><format>%ld</format><input><property>/l/v</property><factor>1000</factor></input></label>", "41700"},
        {"<label><format>GEAR</format></label>", "GEAR"},
        {"<label><format>%d</format></label>", nullptr},
        // A width the screening refuses prints nothing rather than a huge text.
        {"<label><format>%99999d</format><input><property>/l/v</property></input></label>", ""},
    };
    for (const Case& c : cases) {
        hud->textList().erase();
        // A new capture for each row ties the message to the label built in this round.
        LogCapture log(KS_ALERT);
        HUD::Label label(hud.get(), element(c.xml), 0, 0);
        label.draw();
        // A null differs from the empty string of the last row: null wants no entry in the list,
        // while "" wants one entry whose text is empty.
        if (!c.shown) {
            EXPECT_TRUE(texts().empty()) << c.xml;
            continue;
        }
        EXPECT_EQ(texts(), std::vector<std::string>{c.shown}) << c.xml;
        if (std::string(c.shown) == "INVALID")
            EXPECT_TRUE(LogCapture::contains(log.take(), "HUD: invalid format '%d%' in <label> '[unnamed]''"));
    }
    // NaN and values past an int are clamped before they are printed as one.
    for (const auto& [value, shown] : {std::pair{NAN, "0"}, {1e20, "2147483647"}, {-1e20, "-2147483648"}}) {
        // Converting NaN or an out-of-range value to int is undefined in C++, so the limits must
        // be applied first. NaN becomes 0, and the large values become the ends of a 32-bit int.
        avSetDouble("/l/v", value);
        hud->textList().erase();
        HUD::Label label(hud.get(), element("<label><format>%d</format><input><property>/l/v</property></input></label>"), 0, 0);
        label.draw();
        EXPECT_EQ(texts(), std::vector<std::string>{shown});
    }
}

TEST_F(HudItemTest, LabelBoxesCarryTheirPointers)
{
    // The closing tag is left off so that each label below can add its own pointer width.
    const std::string box = "<label><format>X</format><x>0</x><y>0</y><width>100</width><height>20</height>"
                            "<box>true</box><option>bottom</option>";
    HUD::Label narrow(hud.get(), element(box + "<pointer-width>7</pointer-width></label>"), 0, 0);
    narrow.draw();
    // The pointer is centred on 50 and half its width is 3.5, so it cuts the lower edge at 46.5
    // and 53.5 and its tip lies 5 below. The vector comparison also fixes the order and direction
    // of the seven segments.
    const std::vector<Segment> expected = {
        {0, 0, 46.5f, 0},   {53.5f, 0, 100, 0}, {46.5f, 0, 50, -5}, {50, -5, 53.5f, 0},
        {100, 20, 0, 20},   {0, 20, 0, 0},      {100, 0, 100, 20},
    };
    EXPECT_EQ(hud->lineList().segments(), expected);

    hud->lineList().erase();
    HUD::Label wide(hud.get(), element(box + "<pointer-width>99</pointer-width></label>"), 0, 0);
    wide.draw();
    // Half of 99 is 49.5, so the pointer starts at 0.5 and leaves stubs of 0.5 at the corners.
    // These are not drawn, which leaves two pointer strokes and three sides.
    ASSERT_EQ(hud->lineList().size(), 5u);
    EXPECT_EQ(hud->lineList().segments()[0], (Segment{0.5f, 0, 50, -5}));
}

// The clock reads 0, 0.25, 0.5, 0.75, 1.0 and 1.5 after the steps. The label turns visible at 0.5,
// hidden at 1.0 and visible again at 1.5. The steps are exact binary fractions, so their sums hit
// the interval without rounding.
TEST_F(HudItemTest, BlinkingLabelsStartHiddenAndToggleOnTheHudClock)
{
    avSetBool("/l/blink", true);
    HUD::Label label(hud.get(),
                     element("<label><format>B</format><blinking><interval>0.5</interval><condition>"
                             "<property>/l/blink</property></condition></blinking></label>"),
                     0, 0);
    struct Step {
        double dt;
        bool shown;
    } steps[] = {{0, false}, {0.25, false}, {0.25, true}, {0.25, true}, {0.25, false}, {0.5, true}};
    for (const Step& s : steps) {
        // The clock must move before the draw, because the label's visibility is judged against
        // it.
        hud->update(s.dt);
        hud->textList().erase();
        label.draw();
        EXPECT_EQ(!texts().empty(), s.shown) << hud->timer();
    }
    avSetBool("/l/blink", false);
    // Two steps of a full interval each would show one hidden phase if the label were still
    // blinking.
    for (double dt : {0.5, 0.5}) {
        hud->update(dt);
        hud->textList().erase();
        label.draw();
        EXPECT_FALSE(texts().empty()) << "steady while the condition is false";
    }
}

// The label puts the whole number into the list as a single entry. The split into "345" at size 8
// and "12" at size 12 shows up when the list is drawn, with the smaller part sent first.
TEST_F(HudItemTest, LabelDigitsDrawLargeAndSmall)
{
    avSetDouble("/l/v", 12345);
    HUD::Label label(hud.get(),
                     element("<label><format>%d</format><digits>1</digits><halign>left</halign>"
                             "<input><property>/l/v</property></input></label>"),
                     0, 0);
    label.draw();
    ASSERT_EQ(hud->textList().entries().size(), 1u);
    const HUD::TextEntry& entry = hud->textList().entries().front();
    hud->textList().draw(gl);
    ASSERT_EQ(gl.texts.size(), 2u);
    EXPECT_EQ(gl.texts[0].text, "345");
    // The small part starts after the two large digits, 16 units to the right, or 8 for each
    // digit.
    EXPECT_EQ(gl.texts[0].x, entry.x() + 16);
    EXPECT_FLOAT_EQ(gl.texts[0].size, 8.0f);
    EXPECT_EQ(gl.texts[1].text, "12");
    EXPECT_EQ(gl.texts[1].x, entry.x());
    EXPECT_FLOAT_EQ(gl.texts[1].size, 12.0f);
}

std::string tape(const std::string& extra)
{
    // The extra text follows the closed <input>, so it adds to the tape itself. The box runs from
    // x = 100 to 300 and from y = 50 to 80.
    return "<tape><name>T</name><x>100</x><y>50</y><width>200</width><height>30</height>"
           "<input><property>/t/v</property></input>" + extra + "</tape>";
}

// A span of 100 over 200 units gives a factor of 2. The value 250 sits in the middle at x = 200,
// so value v lies at 100 + (v - 200) x 2: 210 at 120 and 290 at 280. The values 200 and 300 fall
// on the ends of the box and get no mark.
TEST_F(HudItemTest, FixedHorizontalTapeCentresTheValue)
{
    avSetDouble("/t/v", 250);
    HUD::Tape t(hud.get(), element(tape("<option>top</option><display-span>100</display-span>"
                                        "<major-divisions>10</major-divisions>")), 0, 0);
    EXPECT_EQ(t.factor(), 2.0f);
    t.draw();
    std::vector<float> marks;
    // Segments of constant x are the tape's marks; other lines are passed over.
    for (const Segment& s : hud->lineList().segments())
        if (s.x1 == s.x2)
            marks.push_back(s.x1);
    EXPECT_EQ(marks, (std::vector<float>{120, 140, 160, 180, 200, 220, 240, 260, 280}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"210", "220", "230", "240", "250", "260", "270", "280", "290"}));
    const auto strips = gl.of(GL_LINE_STRIP);
    ASSERT_EQ(strips.size(), 1u);
    // The middle point of the strip is the centre of the box, (100 + 100, 50 + 15).
    EXPECT_EQ(strips[0].points[1], (std::array<float, 2>{200, 65}));
}

// The factor is 200/40 = 5 and the value 2 is centred, so the left end stands for 2 - 20 = -18.
// The mark for -10 lies at (-10 + 18) x 5 = 40 and is labelled -10 + 360 = 350. Wrapping changes
// the label and not the position.
TEST_F(HudItemTest, ModuloTapesWrapTheirLabels)
{
    avSetDouble("/t/v", 2);
    HUD::Tape t(hud.get(), element(tape("<option>bottom</option><display-span>40</display-span>"
                                        "<major-divisions>10</major-divisions><modulo>360</modulo>")), 0, 0);
    t.draw();
    std::vector<float> marks;
    for (const Segment& s : hud->lineList().segments())
        if (s.x1 == s.x2)
            marks.push_back(s.x1 - 100);
    EXPECT_EQ(marks, (std::vector<float>{40, 90, 140, 190}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"350", "0", "10", "20"}));
}

TEST_F(HudItemTest, TapeFormatsAndDivisions)
{
    LogCapture log(KS_ALERT);
    HUD::Tape text(hud.get(), element(tape("<format>%s</format>")), 0, 0);
    // A tape needs a number format. Text is refused with a message and replaced by "%d".
    EXPECT_EQ(text.format(), "%d");
    EXPECT_TRUE(LogCapture::contains(log.take(), "HUD: invalid <format> '%s' in <tape> 'T' (must be number format)"));
    EXPECT_STREQ(text.formatValue(-0.000000001f), "0");
    HUD::Tape decimal(hud.get(), element(tape("<format>%3.1f</format>")), 0, 0);
    // Plain printf would show this tiny negative value as "-0.0"; the tape must drop the sign.
    EXPECT_STREQ(decimal.formatValue(-0.000000001f), "0.0");

    // The ratio is the whole part of major over minor: 10/5 gives 2 and 10/3 gives 3. Without
    // minor divisions it is 0, and the minor step takes over the major one, 10.
    struct Case {
        const char* divisions;
        int ratio;
        float minor;
    } cases[] = {{"<major-divisions>10</major-divisions><minor-divisions>5</minor-divisions>", 2, 5},
                 {"<major-divisions>10</major-divisions>", 0, 10},
                 {"<major-divisions>10</major-divisions><minor-divisions>3</minor-divisions>", 3, 3}};
    for (const Case& c : cases) {
        HUD::Tape t(hud.get(), element(tape(c.divisions)), 0, 0);
        EXPECT_EQ(t.divisionRatio(), c.ratio) << c.divisions;
        EXPECT_EQ(t.minorDivisions(), c.minor) << c.divisions;
    }
}

// Marks are set by stepping through the visible range. A step of zero or less would never reach
// its upper end, and an infinite range has no end to reach, so such tapes must draw none.
TEST_F(HudItemTest, TapesThatCannotStepDrawNoMarks)
{
    avSetDouble("/t/v", 5);
    // No divisions; an infinite span (no limits, no display span); a value that is not a number.
    for (const char* extra : {"<display-span>100</display-span>", "<major-divisions>10</major-divisions>",
                              "<display-span>100</display-span><major-divisions>-10</major-divisions>"}) {
        hud->lineList().erase();
        HUD::Tape t(hud.get(), element(tape(extra)), 0, 0);
        t.draw();
        EXPECT_TRUE(hud->lineList().empty()) << extra;
    }
    // Span and divisions are usable here, so the NaN alone has to stop the marks.
    avSetDouble("/t/v", NAN);
    HUD::Tape t(hud.get(), element(tape("<display-span>100</display-span><major-divisions>10</major-divisions>")), 0, 0);
    t.draw();
    EXPECT_TRUE(hud->lineList().empty());
}

// Tests the ladder through a complete frame: ladder() writes a HUD file around the given extra
// elements and returns the recording, and bars() reduces that recording to heights. The ladder's
// lines are read from the recorded GL batches and not from the HUD's line list. The pitch and roll
// properties must be set before ladder() is called.
class HudLadderTest : public HudTest
{
protected:
    RecordingGL ladder(const std::string& extra)
    {
        write("Huds/ladder.xml", "<ladder><x>-50</x><y>-100</y><width>100</width><height>200</height>"
                                 "<pitch-input><property>/l/pitch</property></pitch-input>"
                                 "<roll-input><property>/l/roll</property></roll-input>" +
                                     extra + "</ladder>");
        // Items of an earlier ladder are removed first, otherwise the frame would hold the bars of
        // both.
        hud->deleteItems();
        return frame("Huds/ladder.xml");
    }
    /// The heights of the ladder's bars (horizontal segments of its line batches).
    static std::vector<float> bars(const RecordingGL& gl, bool stippled)
    {
        // Points are read in pairs, as GL_LINES uses them. A pair counts as a bar if its heights
        // are equal and its x values differ. Stippling separates the batches, so climb and dive
        // bars can be asked for apart, and the drawing order is kept.
        std::vector<float> heights;
        for (const auto& p : gl.of(GL_LINES))
            if (p.stippled == stippled && p.points.size() >= 2)
                for (std::size_t i = 0; i + 1 < p.points.size(); i += 2)
                    if (p.points[i][1] == p.points[i + 1][1] && p.points[i][0] != p.points[i + 1][0])
                        heights.push_back(p.points[i][1]);
        return heights;
    }
};

// A bar for i degrees lies at (i - 12) x 4 + 0.5: the horizon at -47.5 and the bar for 30 at 72.5.
// Bars from 0 up are solid, those below are stippled, and both lists run upwards.
TEST_F(HudLadderTest, BarsFollowPitchAndCompression)
{
    avSetDouble("/l/pitch", 12);
    avSetDouble("/l/roll", 0);
    const RecordingGL gl = ladder("<divisions>5</divisions><compression-factor>4</compression-factor>");
    std::vector<float> climb, dive;
    for (int i = 0; i <= 30; i += 5)
        climb.push_back(float((i - 12) * 4 + 0.5));
    for (int i : {-10, -5})
        dive.push_back(float((i - 12) * 4 + 0.5));
    EXPECT_EQ(bars(gl, false), climb);
    EXPECT_EQ(bars(gl, true), dive);
    // The horizon bar is longer by the overlength at each end.
    bool horizon = false;
    // The box spans x = -50 to 50, while the horizon bar runs from -60 to 60, 10 more at each end.
    for (const auto& p : gl.of(GL_LINES))
        for (std::size_t i = 0; i + 1 < p.points.size(); i += 2)
            horizon = horizon || (p.points[i] == std::array<float, 2>{-60, -47.5f} && p.points[i + 1][0] == 60);
    EXPECT_TRUE(horizon);

    // Without a compression factor the pitch difference has no effect, so the bars all fall on
    // 0.5. Their number stays at nine, seven solid and two stippled.
    const RecordingGL flat = ladder("<divisions>5</divisions>");
    for (float y : bars(flat, false))
        EXPECT_EQ(y, 0.5f);
    EXPECT_EQ(bars(flat, false).size() + bars(flat, true).size(), 9u);
}

TEST_F(HudLadderTest, ZenithEnergyMarkerAndMissingInputs)
{
    avSetDouble("/l/pitch", 80);
    avSetDouble("/l/roll", 0);
    const RecordingGL high = ladder("<divisions>5</divisions><compression-factor>1</compression-factor>"
                                    "<enable-zenith>true</enable-zenith>");
    std::vector<std::string> labels;
    for (const auto& t : high.texts)
        labels.push_back(t.text);
    // At a pitch of 80 the last number is 85. The place of 90 is taken by the zenith star, so that
    // number must not appear.
    EXPECT_EQ(labels.back(), "85");
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "90"), 0);
    EXPECT_EQ(bars(high, false).size(), 6u); // 60 to 85; the zenith star has no level stroke

    // The two throttle values enclose the limit: 0.80 itself still gives two strips, and 0.81 adds
    // two more.
    for (const auto& [throttle, strips] : {std::pair{0.81, 4u}, {0.80, 2u}}) {
        avSetDouble("/controls/engines/engine/throttle", throttle);
        EXPECT_EQ(ladder("<enable-energy-marker>true</enable-energy-marker>").of(GL_LINE_STRIP).size(), strips)
            << throttle;
    }

    // The ladder has a roll input and a target spot but no pitch input, and that alone must keep
    // the frame free of primitives.
    write("Huds/noinput.xml", "<ladder><divisions>5</divisions><roll-input><property>/l/roll</property>"
                              "</roll-input><enable-target-spot>true</enable-target-spot></ladder>");
    hud->deleteItems();
    EXPECT_TRUE(frame("Huds/noinput.xml").primitives.empty());
}

} // namespace
