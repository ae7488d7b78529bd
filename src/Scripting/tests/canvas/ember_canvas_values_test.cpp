// The canvas value conversions: what each target makes of numbers, vectors and texts, the
// texts of refused values, and the edges of the integer types.

#include "src/Scripting/ember_canvas_values.hpp"

#include "keelson/ember/context.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <limits>
#include <string>
#include <vector>

namespace {

// Calls the conversions between script values and C++ types directly, with a bare ember::Context
// and no running script system. The helpers vec(), nums() and str() build script values in that
// context, and read() turns a numeric vector back into doubles for comparison. The tests cover
// both directions, the error texts of refused values, and what happens at the limits of int and
// float. A last test, compiled only with checked casts, shows that the check really ends the
// program.
class CanvasValuesTest : public ::testing::Test
{
protected:
    emRef vec(std::vector<emRef> values) { return ember::toEmber(ctx.c_ctx(), values); }
    emRef nums(std::vector<double> values)
    {
        std::vector<emRef> v;
        for (double d : values) v.push_back(emNum(d));
        return vec(v);
    }
    emRef str(const char* s) { return ember::toEmberCString(ctx.c_ctx(), s); }
    std::vector<double> read(emRef v)
    {
        std::vector<double> out;
        for (int i = 0; i < emVec_size(v); ++i) out.push_back(ember::fromEmberDouble(emVec_get(v, i)));
        return out;
    }
    ember::Context ctx;
};

TEST_F(CanvasValuesTest, RectanglesAreTruncatedCornersAndReadBackAsTheyWereGiven)
{
    using R = KSRect<int>;
    auto rect = [&](emRef v) { return ember::fromEmber<R>(ctx.c_ctx(), v); };
    const R r = rect(nums({10.9, 20.5, 30.2, 40.7}));
    // The vector is x, y, width and height, while the rectangle holds corners. Each number is cut
    // before adding: 10 + 30 = 40 and 20 + 40 = 60. Adding first would give 41.1 and 61.2, and so
    // 41 and 61.
    EXPECT_EQ(r, R(10, 20, 40, 60));
    EXPECT_EQ(read(ember::toEmber(ctx.c_ctx(), r)), (std::vector<double>{10, 20, 30, 40}));

    // Cutting goes towards zero, so -1.5 becomes -1 and not -2.
    const R negative = rect(nums({-1.5, 0, 2.5, 0}));
    EXPECT_EQ(negative.l(), -1);
    EXPECT_EQ(negative.width(), 2);
    EXPECT_EQ(rect(vec({str("3"), emNum(4), str("5.9"), emNum(-6)})), R(3, 4, 8, -2)) << "numeric texts and negative sizes";

    // Out of range and not a number: held at the limits, the sums never overflow.
    const double inf = std::numeric_limits<double>::infinity();
    const R huge = rect(nums({2147483000.0, -inf, 1e30, -1e30}));
    // The right edge, 2147483000 plus a width held at INT32_MAX, is held at INT32_MAX. The bottom
    // edge adds two values at INT32_MIN and stays there.
    EXPECT_EQ(huge, R(2147483000, INT32_MIN, INT32_MAX, INT32_MIN));
    // NaN counts as 0, both as a position and as a size.
    EXPECT_EQ(rect(nums({NAN, 1, NAN, 1})), R(0, 1, 0, 2));
    // Element 2 is the width, 2147483647 + 2147483648 = 4294967295. It does not fit an int, so the
    // difference has to be formed in a wider type.
    EXPECT_EQ(read(ember::toEmber(ctx.c_ctx(), R(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)))[2], 4294967295.0);
}

TEST_F(CanvasValuesTest, RefusedValuesNameWhatIsWrong)
{
    auto c = ctx.c_ctx();
    const struct {
        const char* what;
        // Wrapping the conversion delays it until the loop below calls it inside its try block.
        std::function<void()> convert;
        const char* text;
    } cases[] = {
        {"3-vector rect", [&] { ember::fromEmber<KSRect<int>>(c, nums({1, 2, 3})); }, "Expected vector with 4 elements"},
        {"5-vector rect", [&] { ember::fromEmber<KSRect<int>>(c, nums({1, 2, 3, 4, 5})); }, "Expected vector with 4 elements"},
        {"text rect", [&] { ember::fromEmber<KSRect<int>>(c, str("1 2 3 4")); }, "Not a vector"},
        {"word in rect", [&] { ember::fromEmber<KSRect<int>>(c, vec({emNum(1), str("a"), emNum(3), emNum(4)})); }, "Not a number"},
        {"nil in rect", [&] { ember::fromEmber<KSRect<int>>(c, vec({emNum(1), emNil(), emNum(3), emNum(4)})); }, "Not a number"},
        {"3-vector point", [&] { ember::fromEmber<osg::Vec2f>(c, nums({1, 2, 3})); }, "Expected vector with 2 elements"},
        {"nil point", [&] { ember::fromEmber<osg::Vec2f>(c, emNil()); }, "Not a vector"},
        {"2-vector colour", [&] { ember::fromEmber<osg::Vec4f>(c, nums({1, 2})); }, "Expected vector with 4 elements"},
        {"number colour", [&] { ember::fromEmber<ember::CanvasColor>(c, emNum(1)); }, "Not a vector"},
        {"3-vector colour", [&] { ember::fromEmber<ember::CanvasColor>(c, nums({1, 0, 0})); },
         "Expected vector with 4 elements"},
        {"string map of a vector", [&] { ember::fromEmber<std::map<std::string, std::string>>(c, nums({1})); }, "Not a hash"},
        {"alignment of a vector", [&] { ember::canvasAlignment(nums({1})); }, "Not a number"},
        {"alignment of a word", [&] { ember::canvasAlignment(str("left")); }, "Not a number"},
        {"alignment of nil", [&] { ember::canvasAlignment(emNil()); }, "Not a number"},
    };
    for (const auto& [what, convert, text] : cases) {
        try {
            convert();
            // Reached only if the conversion did not throw. The failure is recorded and the loop
            // goes on, so one run reports all wrong rows.
            ADD_FAILURE() << what << ": accepted";
        } catch (const ember::bad_ember_cast& e) {
            EXPECT_STREQ(e.what(), text) << what;
        }
    }
}

TEST_F(CanvasValuesTest, AlignmentsKeepTheLowEightBits)
{
    // 257 is 256 + 1 and keeps 1, -1 has all bits set and keeps 255, and 132.9 is cut before the
    // bits are taken. The huge values act as if held at the integer limits: the largest ends in
    // eight ones, 255, the smallest in eight zeros.
    const struct {
        double in;
        int out;
    } cases[] = {{257, 1}, {-1, 255}, {132.9, 132}, {256, 0}, {1e30, 255}, {-1e30, 0}, {NAN, 0}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ember::canvasAlignment(emNum(in)), out) << in;
    EXPECT_EQ(ember::canvasAlignment(str("33")), 33);
}

TEST_F(CanvasValuesTest, PointsColoursAndBoxesCrossAsVectors)
{
    auto c = ctx.c_ctx();
    EXPECT_EQ(ember::fromEmber<osg::Vec2f>(c, vec({str("1.5"), emNum(2)})), osg::Vec2f(1.5f, 2.0f));
    EXPECT_EQ(read(ember::toEmber(c, osg::Vec2f(0.25f, -3.0f))), (std::vector<double>{0.25, -3.0}));
    EXPECT_EQ(ember::fromEmber<osg::Vec4f>(c, nums({1, 0.5, 0, 0.1})), osg::Vec4f(1, 0.5f, 0, 0.1f));
    EXPECT_EQ(read(ember::toEmber(c, KSVec2<int>(7, -8))), (std::vector<double>{7, -8}));

    // Colours as texts stay texts for the colour parser; vectors are [r, g, b, a].
    const ember::CanvasColor text = ember::fromEmber<ember::CanvasColor>(c, str("#ff0000"));
    EXPECT_TRUE(text.isText);
    EXPECT_EQ(text.text, "#ff0000");
    // A plain conversion of 1e300 to float would leave the float range, so the last component
    // shows the bound at work.
    const ember::CanvasColor rgba = ember::fromEmber<ember::CanvasColor>(c, nums({1, 0.5, 0, 1e300}));
    EXPECT_FALSE(rgba.isText);
    EXPECT_EQ(rgba.rgba, osg::Vec4f(1, 0.5f, 0, FLT_MAX)) << "held at the float range";

    // The empty box: its minimum is the largest float, its maximum the most negative.
    EXPECT_EQ(read(ember::toEmber(c, osg::BoundingBox())), (std::vector<double>{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}));
    // The box is given as three minima and then three maxima, so leaving out 3 and 6 gives x and y
    // of both corners.
    EXPECT_EQ(read(ember::toEmber(c, osg::BoundingBox(1, 2, 3, 4, 5, 6))), (std::vector<double>{1, 2, 4, 5}))
        << "z left out";
}

TEST_F(CanvasValuesTest, StringMapsTakeEveryKeyAsTextAndTheLaterOfTwoEqualTexts)
{
    auto c = ctx.c_ctx();
    // The number 1 and the text "1" are separate keys in the hash but the same key once turned
    // into text, so two entries compete for one place in the map.
    emRef hash = emNewHash(c);
    emHash_set(hash, emNum(1), str("number"));
    emHash_set(hash, str("1"), str("text"));
    emHash_set(hash, str("v"), nums({1}));
    const auto map = ember::fromEmber<std::map<std::string, std::string>>(c, hash);
    // The order of the keys is taken from the hash itself, so the test does not depend on which of
    // the two happens to be stored first.
    emRef keys = emNewVector(c);
    emHash_keys(hash, keys);
    std::string later;
    for (int i = 0; i < emVec_size(keys); ++i) {
        emRef value = emNil();
        emHash_tryGet(hash, emVec_get(keys, i), &value);
        // Overwritten at each match, so it ends with the value of the last matching key, which is
        // the one the map must hold. The vector under "v" has no text and becomes an empty string.
        if (ember::fromEmberString(c, emVec_get(keys, i)) == "1") later = ember::fromEmberString(c, value);
    }
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"1", later}, {"v", ""}}));
}

}  // namespace

#ifdef AV_FLOAT_CASTS_CHECKED
// The conversions above run with the cast check on (sanitizer builds): a bare cast of an
// out-of-range number ends the program here, so a conversion that lost its bounds fails.
TEST(CanvasValuesCastCheckDeathTest, AnOutOfRangeCastEndsTheProgram)
{
    // volatile keeps the compiler from working out the cast at build time, so it really happens at
    // run time.
    volatile double huge = 1e300;
    // The statement runs in a child process, and the pattern is matched against what that process
    // writes to its error output.
    EXPECT_DEATH((void)static_cast<int32_t>(huge), "outside the range of representable values");
}
#endif
