// Input values: constants, properties and expressions, scaled, offset, limited, wrapped and
// made absolute; lists chosen by condition; periods; the NaN reports.

#include "autopilot_harness.hpp"

#include "src/Autopilot/input_value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace AVXMLAutopilot;
using autopilot_test::AutopilotLog;
using autopilot_test::Harness;

namespace {

// Builds input values from small XML snippets against the property tree of a test harness, then
// compares what they read, write back and log with worked results. Single inputs come first, then
// periods, then lists that choose an entry by condition. Where a value can be reached by two
// routes, such as constant against property limits or a list's own read against its active
// entry's, both results are compared bit for bit. A log object must be alive before the step whose
// messages a test checks, and conditions and sources are changed through the harness between
// reads.
TEST(InputValue, ReadsAsConfigured)
{
    struct Case {
        const char* xml;
        double expected;
        // Null for rows that check only the value read.
        const char* path = nullptr; // a property the input initialises
        double initial = 0;
    };
    // A value beside a property is written through the inverse of scale and offset: 10 with scale
    // 2 and offset 4 stores (10 - 4) / 2 = 3, which reads back as 10. With scale 0 there is no
    // inverse, so 0 is stored and the offset 4 is read. Max is applied after min, so with min 5
    // and max 2 both 7 and 0 end at 2. A period excludes its upper end, so 360 reads 0, and an
    // empty range such as 10 to 10 gives its lower end.
    const Case cases[] = {
        {"<i>3.5</i>", 3.5},
        {"<i><value>3.5</value><scale>2</scale><offset>1</offset></i>", 8.0},
        {"<i><property>/a</property><value>10</value><scale>2</scale><offset>4</offset></i>", 10.0, "/a", 3.0},
        {"<i><property>/a</property><value>10</value><scale>0</scale><offset>4</offset></i>", 4.0, "/a", 0.0},
        {"<i><prop>/a</prop><value>-2</value></i>", -2.0, "/a", -2.0},
        {"<i>3d/x</i>", 3.0},
        {"<i><value>7</value><min>5</min><max>2</max></i>", 2.0},
        {"<i><value>0</value><min>5</min><max>2</max></i>", 2.0},
        {"<i><value>1.5</value><scale>-2</scale><abs>true</abs></i>", 3.0},
        {"<i><value>370</value><period><min>0</min><max>360</max></period></i>", 10.0},
        {"<i><value>-10</value><period><min>0</min><max>360</max></period></i>", 350.0},
        {"<i><value>360</value><period><min>0</min><max>360</max></period></i>", 0.0},
        {"<i><value>5</value><period><min>10</min><max>10</max></period></i>", 10.0},
        // Nested values have their own full rules: a min read from a scaled property.
        {"<i><value>1</value><min><property>/m</property><value>4</value><scale>2</scale></min></i>", 4.0, "/m", 2.0},
        // A property without value reads the tree; an untyped one reads 0.
        {"<i>/untouched/path</i>", 0.0},
        {"<i><expression><sum><value>1</value><value>2.5</value></sum></expression></i>", 3.5},
        // An expression element without a formula leaves the constant.
        {"<i><value>6</value><expression/></i>", 6.0},
        // No source at all: the default given to the constructor (0 here).
        {"<i><scale>3</scale></i>", 0.0},
    };
    for (const Case& c : cases) {
        // A fresh harness for each row keeps the rows that share /a independent of one another.
        Harness h;
        InputValue_ptr value = new InputValue(h.root(), h.element(c.xml));
        // Checked before the first getValue, since the property must already be initialised by the
        // constructor.
        if (c.path) {
            EXPECT_EQ(h.get(c.path), c.initial) << c.xml;
        }
        EXPECT_DOUBLE_EQ(value->getValue(), c.expected) << c.xml;
    }
}

TEST(InputValue, DefaultsAndWritingBack)
{
    // The three trailing constructor arguments are the defaults for value, offset and scale, in
    // that order. The elements are present but empty, so the defaults must reach the nested
    // values: 2 * 3 + 1 = 7.
    Harness h;
    // The defaults of scale and offset are the defaults of their nested values.
    InputValue_ptr v = new InputValue(h.root(), h.element("<i><value>2</value><scale/><offset/></i>"), 0.0, 1.0, 3.0);
    EXPECT_DOUBLE_EQ(v->getValue(), 2.0 * 3.0 + 1.0);
    // setValue inverts scale and offset, never min, max or abs.
    InputValue_ptr p = new InputValue(h.root(), h.element("<i><property>/in</property><scale>2</scale><offset>1</offset>"
                                                          "<max>3</max></i>"));
    // (11 - 1) / 2 = 5 is stored. Had max been applied first, 3 would have given 1 instead.
    p->setValue(11.0);
    EXPECT_DOUBLE_EQ(h.get("/in"), 5.0);
    // The stored 5 reads as 5 * 2 + 1 = 11, which max then cuts to 3.
    EXPECT_DOUBLE_EQ(p->getValue(), 3.0);
    InputValue_ptr constant = new InputValue(h.root(), h.element("<i>4</i>"));
    // A constant has no property behind it, so the write changes nothing.
    constant->setValue(9.0);
    EXPECT_DOUBLE_EQ(constant->getValue(), 4.0);
    // A property path is relative to the root the input is given.
    KSPropertyNode* base = h.node("/autopilot/rules");
    InputValue_ptr relative = new InputValue(base, h.element("<i>target</i>"));
    // Set after construction, so the input must read the node at each call and not keep the value
    // it found when built.
    h.set("/autopilot/rules/target", 12.5);
    EXPECT_DOUBLE_EQ(relative->getValue(), 12.5);
}

TEST(InputValue, PeriodWrapsAndReflects)
{
    Harness h;
    PeriodicalValue_ptr period = new PeriodicalValue(h.root(), h.element("<period><min>0</min><max>360</max></period>"));
    ASSERT_TRUE(period->isValid());
    // Values above half the range move down by one range: 190 becomes 190 - 360 = -170. Exactly
    // half stays positive, so 180 and 540 both give 180, and -190 comes up to 170.
    const double symmetric[][2] = {{190, -170}, {170, 170}, {180, 180}, {540, 180}, {-170, -170}, {-190, 170}};
    for (const auto& c : symmetric)
        EXPECT_DOUBLE_EQ(period->normalizeSymmetric(c[0]), c[1]) << c[0];
    PeriodicalValue_ptr signedPeriod = new PeriodicalValue(h.root(), h.element("<period><min>-180</min><max>180</max></period>"));
    EXPECT_DOUBLE_EQ(signedPeriod->normalize(190), -170);
    // Unlike normalizeSymmetric, normalize excludes the upper end, so 180 becomes the lower end
    // -180 here.
    EXPECT_DOUBLE_EQ(signedPeriod->normalize(180), -180);
    // More than one range away: -540.5 + 2 * 360 = 179.5.
    EXPECT_DOUBLE_EQ(signedPeriod->normalize(-540.5), 179.5);
}

TEST(InputValue, PeriodOfConstantLimitsWrapsAsOneOfPropertyLimits)
{
    // Constant limits are kept by the period; the same limits read from properties take the
    // inputs' road. Both give the same bits, on the ends, far off, and for NaN and infinity.
    const double limits[][2] = {{-180, 180}, {0, 360}, {0, 1}, {-0.5, 0.25}, {5, 5}, {5, -5}, {0, 1e-310}};
    // Both signed zeros, tiny values that vanish when added to a limit, and magnitudes where a
    // whole range is below the precision of a double. The limits above add empty, reversed and
    // subnormal ranges.
    const double values[] = {0, -0.0, 1, -1, 179.999999, 180, -180, 190, -190, 360, 540, -540.5, 720.25,
                             1e-300, -1e-300, 0.1, 0.25, -0.5, 1e17, -1e17, 1e300, 5,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (const auto& l : limits) {
        Harness h;
        h.set("/lo", l[0]);
        h.set("/hi", l[1]);
        char text[128];
        // Seventeen significant digits are enough to recover any double exactly, so both periods
        // get the same limits and a difference in the results cannot come from the text.
        std::snprintf(text, sizeof text, "<period><min>%.17g</min><max>%.17g</max></period>", l[0], l[1]);
        PeriodicalValue_ptr constant = new PeriodicalValue(h.root(), h.element(text));
        PeriodicalValue_ptr read = new PeriodicalValue(
            h.root(), h.element("<period><min><property>/lo</property></min><max><property>/hi</property></max></period>"));
        for (double v : values) {
            SCOPED_TRACE(std::to_string(l[0]) + " to " + std::to_string(l[1]) + ", " + std::to_string(v));
            const double a = constant->normalize(v), b = read->normalize(v);
            const double c = constant->normalizeSymmetric(v), d = read->normalizeSymmetric(v);
            // Bytes are compared because == would fail for two equal NaNs and would let 0.0 pass
            // for -0.0.
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " " << b;
            EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0) << c << " " << d;
        }
    }
}

TEST(InputValue, WrapGivesThePlainSumsBits)
{
    // The wrap tells the floor of values within one range of the lower end without it: the
    // same bits as the plain sum, on and next to both ends and one range out, across the
    // ranges around them, for signed zeros, infinities and NaN.
    auto plain = [](double value, double lo, double hi) {
        const double range = hi - lo;
        // Catches empty, reversed and subnormal ranges before the division below: 5 to 5 has range
        // 0 and gives 5 for every value.
        if (range < DBL_MIN)
            return lo;
        // For 0 to 360, 370 has floor 1 and gives 370 - 360 = 10, while -10 has floor -1 and gives
        // 350. An infinite value ends as infinity minus infinity, which is NaN.
        const double v = value - std::floor((value - lo) / range) * range;
        // Rounding can leave the difference on or just outside an end, so both cases fold to lo
        // and a finite result stays in [lo, hi). NaN fails both comparisons and is passed on.
        return v <= lo || v >= hi ? lo : v;
    };
    const double limits[][2] = {{-180, 180}, {0, 360}, {0, 1}, {-0.5, 0.25}, {1e-3, 3e-3}, {-7e10, 9e10}, {5, 5}};
    const double inf = std::numeric_limits<double>::infinity();
    // A fixed seed makes the sequence the same on every run, and it carries on from one pair of
    // limits to the next, so each gets different numbers.
    uint64_t seed = 12345;
    for (const auto& l : limits) {
        const double lo = l[0], hi = l[1], range = hi - lo;
        std::vector<double> values = {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
        // Both ends and the points one and two ranges beyond them, each with its nearest double on
        // either side. These are the places where a shortcut and the floor are most likely to
        // disagree by one range.
        for (double end : {lo, hi, lo - range, hi + range, lo - 2 * range, hi + 2 * range})
            for (double v : {end, std::nextafter(end, inf), std::nextafter(end, -inf)})
                values.push_back(v);
        for (int i = 0; i < 2000; ++i) {
            // Unsigned overflow wraps modulo 2^64, which the generator relies on.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1.
            // The values therefore spread from 2.5 ranges below lo to 3.5 above it, which for 0 to
            // 360 is -900 to 1260.
            values.push_back(lo - 2.5 * range + 6 * range * double(seed >> 11) / double(uint64_t(1) << 53));
        }
        for (double v : values) {
            const double a = PeriodicalValue::wrap(v, lo, hi), b = plain(v, lo, hi);
            // ASSERT stops at the first mismatch, so one broken case does not print thousands of
            // failures.
            ASSERT_EQ(std::bit_cast<uint64_t>(a), std::bit_cast<uint64_t>(b)) << v << " in " << lo << " to " << hi;
        }
    }
}

TEST(InputValue, PeriodWithoutBothLimitsIsReportedAndIgnored)
{
    Harness h;
    // Created before the input, so that a message logged during construction is caught as well.
    AutopilotLog log;
    InputValue_ptr v = new InputValue(h.root(), h.element("<i><value>370</value><period><min>0</min></period></i>"));
    // With only a min the period is dropped as a whole, so 370 is neither wrapped nor limited.
    EXPECT_DOUBLE_EQ(v->getValue(), 370.0);
    EXPECT_EQ(log.take(), (std::vector<autopilot_test::Logged>{
                              {KS_ALERT, "periodical defined, but no <min> and/or <max> tag. Period ignored."}}));
}

TEST(InputValueList, FirstEnabledEntryElseDefault)
{
    Harness h;
    InputValueList list(-1.0);
    // An empty list has no active entry, and its value is the default given to the constructor.
    EXPECT_EQ(list.getActive(), nullptr);
    EXPECT_EQ(list.getValue(), -1.0);
    list.emplace_back(new InputValue(h.root(), h.element("<i><condition><property>/c1</property></condition><value>1</value></i>")));
    list.emplace_back(new InputValue(h.root(), h.element("<i><condition><property>/c2</property></condition><value>2</value></i>")));
    // /c1 has not been set and counts as false, so the search passes the first entry and stops at
    // the second.
    h.setBool("/c2", true);
    EXPECT_EQ(list.getValue(), 2.0);
    h.setBool("/c1", true);
    // Both conditions hold now, and the entry added first wins.
    EXPECT_EQ(list.getValue(), 1.0);
    // getActive hands out the list's own entry, not a copy.
    EXPECT_EQ(list.getActive(), list[0].get());
    h.setBool("/c1", false);
    h.setBool("/c2", false);
    EXPECT_EQ(list.getValue(), -1.0);
}

TEST(InputValueList, OneEntryReadsItsSourceAndLaterEntriesCount)
{
    // A list of one plain entry reads its node or constant directly; what is added later, or
    // an entry with a condition or an adjustment, goes through the entries again.
    Harness h;
    AutopilotLog log;
    InputValueList node, constant(5.0), conditional(-1.0), scaled;
    node.emplace_back(new InputValue(h.root(), h.element("<i>/x</i>")));
    constant.emplace_back(new InputValue(h.root(), h.element("<i>2.5</i>")));
    conditional.emplace_back(new InputValue(h.root(), h.element("<i><condition><property>/c</property></condition><value>3</value></i>")));
    scaled.emplace_back(new InputValue(h.root(), h.element("<i><property>/x</property><scale>2</scale></i>")));
    // Set only after the lists are filled, so a direct read must follow the node and not a value
    // taken when the entry was added.
    h.set("/x", 4);
    EXPECT_EQ(node.getValue(), 4.0);
    EXPECT_EQ(constant.getValue(), 2.5);
    // The single entry's condition is false, so the default -1 is returned and the 3 must not be
    // read directly.
    EXPECT_EQ(conditional.getValue(), -1.0);
    EXPECT_EQ(scaled.getValue(), 8.0);
    h.setBool("/c", true);
    EXPECT_EQ(conditional.getValue(), 3.0);
    h.set("/x", std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(node.getValue()));
    // The direct read must still report NaN with the path. The log covers every read so far, so
    // this also shows that the earlier ones were silent.
    EXPECT_EQ(log.texts(), std::vector<std::string>{"AP input: read NaN from:/x"});

    // An entry put in front of the plain one by a condition that holds.
    InputValueList list;
    // This entry goes in through push_back and the next through emplace_back, so both ways of
    // adding must keep the list's choice of read up to date. /c is still true from above.
    list.push_back(new InputValue(h.root(), h.element("<i><condition><property>/c</property></condition><value>7</value></i>")));
    list.emplace_back(new InputValue(h.root(), h.element("<i>9</i>")));
    EXPECT_EQ(list.getValue(), 7.0);
    h.setBool("/c", false);
    EXPECT_EQ(list.getValue(), 9.0);
}

TEST(InputValueList, ScaledAndChosenFormsReadAsTheirEntries)
{
    // Lists read in place (a property through a constant scale and abs; a conditioned entry
    // before an unconditioned one) give the bits and the reports of the active entry's own
    // read, and lists of neighbouring shapes keep the walk over the entries.
    struct Case
    {
        std::vector<const char*> entries;
        // The expected answers of scaledNodeForm and choiceForm for the finished list.
        bool scaled, choice;
        // Set for choices whose two entries are each a bare property or a constant other than NaN.
        // A scale, an abs that is true, an expression or a NaN constant leaves only choice set.
        bool plainChoice = false;
        // Set for a single unconditioned entry that is an expression with no scale after it.
        bool expression = false;
    };
    // Each form is bordered by shapes that just miss it. A scale that is NaN or read from a
    // property, an offset, a limit or a condition ends the scaled form. A choice needs exactly two
    // entries, the first with a condition and the second without, so the reversed order, two
    // conditions or a third entry end it.
    const Case cases[] = {
        {{"<i><property>/x</property><scale>60</scale></i>"}, true, false},
        {{"<i><property>/x</property><scale>-1</scale></i>"}, true, false},
        {{"<i><prop>/x</prop><scale>0</scale></i>"}, true, false},
        {{"<i><property>/x</property><scale>-0</scale></i>"}, true, false},
        {{"<i><property>/x</property><scale>1e300</scale></i>"}, true, false},
        {{"<i><property>/x</property><scale>1</scale></i>"}, true, false},
        {{"<i><property>/x</property><abs>true</abs></i>"}, true, false},
        {{"<i><property>/x</property><scale>-3</scale><abs>true</abs></i>"}, true, false},
        {{"<i><property>/x</property><scale>nan</scale></i>"}, false, false},
        {{"<i><property>/x</property><scale><property>/a</property></scale></i>"}, false, false},
        {{"<i><property>/x</property><scale>2</scale><offset>1</offset></i>"}, false, false},
        {{"<i><property>/x</property><abs>true</abs><max>3</max></i>"}, false, false},
        {{"<i><value>2</value><scale>3</scale></i>"}, false, false},
        {{"<i><expression><div><property>/x</property><property>/a</property></div></expression></i>"},
         false, false, false, true},
        {{"<i><expression><sum><property>/x</property><value>-0</value></sum></expression></i>"},
         false, false, false, true},
        {{"<i><expression><prod><value>-1</value><abs><property>/a</property></abs></prod></expression></i>"},
         false, false, false, true},
        {{"<i><expression><property>/x</property></expression><scale>2</scale></i>"}, false, false},
        {{"<i><condition><property>/c</property></condition><expression><property>/x</property></expression></i>"},
         false, false},
        {{"<i><condition><property>/c</property></condition><property>/x</property><scale>2</scale></i>"}, false, false},
        {{"<i><condition><property>/c</property></condition><property>/a</property></i>", "<i>/b</i>"}, false, true, true},
        {{"<i><condition><property>/c</property></condition><value>0</value></i>", "<i>/b</i>"}, false, true, true},
        {{"<i><condition><not><property>/c</property></not></condition>/a</i>", "<i>7</i>"}, false, true, true},
        {{"<i><condition><property>/c</property></condition><value>-0</value></i>", "<i><value>-1e300</value></i>"},
         false, true, true},
        {{"<i><condition><property>/c</property></condition>/a<abs>false</abs></i>", "<i>/b</i>"}, false, true, true},
        {{"<i><condition><property>/c</property></condition><value>nan</value></i>", "<i>/b</i>"}, false, true},
        {{"<i><condition><property>/c</property></condition>/a</i>", "<i><value>nan</value></i>"}, false, true},
        {{"<i><condition><property>/c</property></condition><property>/a</property><scale>2</scale></i>",
          "<i><property>/b</property><abs>true</abs></i>"},
         false, true},
        {{"<i><condition><property>/c</property></condition><expression><prod><property>/a</property>"
          "<property>/b</property></prod></expression></i>",
          "<i><value>nan</value></i>"},
         false, true},
        {{"<i><condition><property>/c</property></condition>/a</i>",
          "<i><condition><not><property>/c</property></not></condition>/b</i>"},
         false, false},
        {{"<i>/a</i>", "<i><condition><property>/c</property></condition>/b</i>"}, false, false},
        {{"<i><condition><property>/c</property></condition>/a</i>", "<i>/b</i>", "<i>/x</i>"}, false, false},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Chosen to expose differences in sign, overflow and rounding: 1e300 times the scale 1e300 is
    // infinite, infinity times 0 is NaN, and 5e-324 is the smallest subnormal.
    const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, 1e300, -1e300, inf, -inf, nan, 5e-324, -5e-324};
    // One harness can serve all rows because every property they read is set again before each
    // comparison.
    Harness h;
    for (const Case& c : cases) {
        std::string shape;
        for (const char* e : c.entries)
            shape += e;
        SCOPED_TRACE(shape);
        InputValueList list(-7.0);
        for (const char* e : c.entries)
            list.emplace_back(new InputValue(h.root(), h.element(e)));
        // The forms are checked first, because equal values alone would not show which way the
        // list was read.
        EXPECT_EQ(list.scaledNodeForm(), c.scaled);
        EXPECT_EQ(list.choiceForm(), c.choice);
        EXPECT_EQ(list.plainChoiceForm(), c.plainChoice);
        EXPECT_EQ(list.expressionForm(), c.expression);
        // Twelve values for x, twelve for a and two conditions make 288 states for each list.
        for (double x : values)
            for (double a : values)
                for (bool condition : {false, true}) {
                    h.set("/x", x);
                    h.set("/a", a);
                    // Differs from /a in most states, so reading the wrong entry shows: with x 2.5
                    // and a 1, a choice between /a and /b gives 1 or -2.5.
                    h.set("/b", -x);
                    h.setBool("/c", condition);
                    double read, expected;
                    std::vector<std::string> readLog, expectedLog;
                    {
                        // Each read has its own log in its own block, so the messages of the two
                        // reads cannot mix.
                        AutopilotLog log;
                        read = list.getValue();
                        readLog = log.texts();
                    }
                    {
                        AutopilotLog log;
                        const InputValue* active = list.getActive();
                        // The reference takes the long way through the active entry. When no
                        // condition holds there is no entry, and the list's default -7 is
                        // expected.
                        expected = active ? active->getValue() : -7.0;
                        expectedLog = log.texts();
                    }
                    // Compared as bits, so that a lost minus sign on zero fails and equal NaNs
                    // pass.
                    EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(expected))
                        << x << " " << a << " " << condition;
                    // A read in place that skipped or repeated a NaN report would pass the value
                    // check and fail here.
                    EXPECT_EQ(readLog, expectedLog);
                }
    }
}

TEST(InputValue, NaNSourcesAreReportedAndPassedOn)
{
    Harness h;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    h.set("/nan", nan);
    AutopilotLog log;
    InputValue_ptr property = new InputValue(h.root(), h.element("<i>/nan</i>"));
    InputValue_ptr constant = new InputValue(h.root(), h.element("<i><value>1</value></i>"), 0.0);
    // Without a source the constructor's default is the value, so NaN comes in there and stays NaN
    // through the scale.
    InputValue_ptr fromNan = new InputValue(h.root(), h.element("<i><scale>2</scale></i>"), nan);
    InputValue_ptr expression = new InputValue(
        h.root(), h.element("<i><expression><prod><property>/nan</property><value>2</value></prod></expression></i>"));
    EXPECT_TRUE(std::isnan(property->getValue()));
    EXPECT_EQ(constant->getValue(), 1.0);
    EXPECT_TRUE(std::isnan(fromNan->getValue()));
    EXPECT_TRUE(std::isnan(expression->getValue()));
    // Three reports for four inputs, in the order of the reads. The property inside the expression
    // adds no report with its own path; only the expression's result is reported.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"AP input: read NaN from:/nan", "AP input is NaN.",
                                                     "AP input: read NaN from expression"}));
}

} // namespace
