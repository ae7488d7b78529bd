// The animation value expressions: steps and scrolling, factor and offset, clamps, tables,
// expressions and the randomised personality.

#include "keelson/math/random.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/structure/expression_ops.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

constexpr double kMax = std::numeric_limits<double>::max();

// The text is parsed as it stands, so callers pass the enclosing PropertyList themselves.
KSSharedPtr<KSPropertyNode> element(const std::string& xml)
{
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(xml.data(), int(xml.size()), node.get());
    return node;
}

TEST(AnimationValue, StepAndScrollRollLikeACounterWheel)
{
    // Both step expressions hold this one input, so a single setValue drives the two of them.
    KSSharedPtr<KSConstExpression<double>> input = new KSConstExpression<double>;
    // The output rests on a multiple of 1 and rolls to the next over the last 0.1 before it. For
    // 0.95 that is 0 + (0.95 - 0.9) / 0.1 = 0.5, and for 1.97 it is 1 + 0.07 / 0.1 = 1.7. Negative
    // input rounds down first: -0.05 lies between -1 and 0, half way through the roll, which gives
    // -0.5.
    KSSharedPtr<KSStepExpression> step = new KSStepExpression(input.get(), 1, 0.1);
    // A step of 0 turns stepping off, and the input comes through unchanged.
    KSSharedPtr<KSStepExpression> none = new KSStepExpression(input.get(), 0, 0.1);
    const struct {
        double in, out;
    } cases[] = {{0.5, 0}, {0.95, 0.5}, {1.0, 1}, {1.97, 1.7}, {-0.05, -0.5}, {-2, -2}, {0, 0}};
    for (const auto& c : cases) {
        input->setValue(c.in);
        EXPECT_NEAR(step->getValue(), c.out, 1e-9) << c.in;
        EXPECT_EQ(none->getValue(), c.in);
    }
}

TEST(AnimationValue, KeysBuildTheTreeTheyName)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    root->setDoubleValue("/controls/x", 5);
    // With x = 5 the rows work out as 5 * 2 + 10 = 20, then 5 and 3 unchanged, 5 cut to 4, and 5 *
    // -1 = -5 raised to 0. A table or an expression replaces the factor: the table reads 5
    // directly, half way from 0 to 10, and gives 50 (10 would give 100), and the sum gives 5 + 1 =
    // 6 despite the factor 9.
    const struct {
        const char* xml;
        double expected;
    } cases[] = {
        {"<property>/controls/x</property><factor>2</factor><offset-deg>10</offset-deg>", 20},
        {"<property>/controls/x</property><offset>10</offset>", 5}, // bare "offset": not this unit's
        {"<starting-position-deg>3</starting-position-deg>", 3},
        {"<property>/controls/x</property><max-deg>4</max-deg>", 4},
        {"<property>/controls/x</property><factor>-1</factor><min-deg>0</min-deg>", 0},
        {"<property>/controls/x</property><factor>2</factor><interpolation><entry><ind>0</ind><dep>0</dep>"
         "</entry><entry><ind>10</ind><dep>100</dep></entry></interpolation>",
         50},
        {"<property>/controls/x</property><factor>9</factor><expression><sum><property>/controls/x</property>"
         "<value>1</value></sum></expression>",
         6},
    };
    for (const auto& c : cases) {
        KSSharedPtr<KSPropertyNode> e = element(std::string("<PropertyList>") + c.xml + "</PropertyList>");
        KSSharedPtr<KSExpression<double>> value = ksReadAnimationValue(e.get(), root.get(), "-deg", -kMax, kMax);
        ASSERT_TRUE(value) << c.xml;
        // simplify may hand back a different node, so its result has to replace the held pointer.
        value = value->simplify();
        EXPECT_DOUBLE_EQ(value->getValue(), c.expected) << c.xml;
    }

    // Neutral factor and offset add no nodes; a constant folds.
    KSSharedPtr<KSPropertyNode> plain =
        element("<PropertyList><property>/controls/x</property><factor>1</factor><offset-deg>0</offset-deg></PropertyList>");
    // The result is deliberately not simplified before the cast, which shows that the reader
    // itself adds no scale or bias node here.
    KSSharedPtr<KSExpression<double>> value = ksReadAnimationValue(plain.get(), root.get(), "-deg", -kMax, kMax);
    EXPECT_NE(dynamic_cast<KSPropertyExpression<double>*>(value.get()), nullptr);
    KSSharedPtr<KSPropertyNode> fixed = element("<PropertyList/>");
    value = ksReadAnimationValue(fixed.get(), root.get(), "-m", -kMax, kMax);
    value = value->simplify();
    EXPECT_NE(dynamic_cast<KSConstExpression<double>*>(value.get()), nullptr);
    EXPECT_EQ(value->getValue(), 0);

    // A zero bias built by hand does get its node, and simplify then returns the operand in its
    // place.
    KSSharedPtr<KSBiasExpression> zeroBias = new KSBiasExpression(new KSPropertyExpression<double>(root->getNode("/controls/x")), 0);
    EXPECT_NE(dynamic_cast<KSPropertyExpression<double>*>(zeroBias->simplify()), nullptr);
}

TEST(AnimationValue, KeysFoundInOnePassAreTheNodesTheirPathsFind)
{
    // Children of index 0 and 1, names that share a stem, a length or a first letter with a
    // key, a name longer than 63 characters, keys under a child and numbered ones.
    const std::string longName(70, 's');
    // The offset of index 0 has a child x, so the unit "/x" has something to find, just as "[1]"
    // finds the second offset.
    const std::string xml = "<e><offset><x>3</x></offset><offset>2</offset><offset-deg>1</offset-deg>"
                            "<offset-dex>11</offset-dex><min n=\"1\">4</min><min-deg>5</min-deg><factor>6</factor>"
                            "<factor>7</factor><x-m>8</x-m><x.5>9</x.5><" + longName + ">12</" + longName + ">"
                            "<" + longName + "-deg>13</" + longName + "-deg><starting-position-m>10</starting-position-m>"
                            "<type>rotate</type></e>";
    KSSharedPtr<KSPropertyNode> tree = element("<PropertyList>" + xml + "</PropertyList>");
    // Cutting 3 characters from the front and 4 from the end removes "<e>" and "</e>", so the same
    // keys become children of a root node and the search is tried on both kinds of element.
    KSSharedPtr<KSPropertyNode> root = element("<PropertyList>" + xml.substr(3, xml.size() - 7) + "</PropertyList>");
    // One character longer than any name in the element, so a comparison that stops early would
    // wrongly match it.
    const std::string longerName(71, 's');
    const KSPropertyNode* child = tree->getChild("e");
    for (const KSPropertyNode* e : {child, static_cast<const KSPropertyNode*>(root.get())}) {
        ASSERT_TRUE(e);
        // Some units make the key more than a plain child name: "/x" turns it into a path and
        // "[1]" into an index. "-dex" and "-" sit close to "-deg" without being equal to it.
        for (const std::string unit : {"-deg", "", "-m", ".5", "/x", "[1]", "-dex", "-"}) {
            const std::array<KSKeyName, 8> names{{{"offset", unit},
                                                  {"min", unit},
                                                  {"factor"},
                                                  {"x", unit},
                                                  {longName, unit},
                                                  {longerName},
                                                  {"starting-position", unit},
                                                  {"type"}}};
            const auto found = ksFindKeys<8>(*e, names);
            for (size_t k = 0; k < names.size(); ++k) {
                const std::string full = std::string(names[k].stem) + std::string(names[k].suffix);
                // Pointers are compared, not values, so a key found at the wrong index fails even
                // if both nodes hold the same text. A key that is absent must be null in both
                // searches.
                EXPECT_EQ(found[k], e->getNode(full)) << full << (e == root.get() ? " from the root" : "");
            }
        }
    }
}

TEST(AnimationValue, APropertyMadeInTheElementIsReadAsAKeyAfterIt)
{
    // The element is its own property tree: the node the property names is made in it, and
    // the factor read after it is that node's (no value: 0), not the default of 1.
    KSSharedPtr<KSPropertyNode> e = element("<PropertyList><property>factor</property></PropertyList>");
    KSSharedPtr<KSExpression<double>> value = ksReadAnimationValue(e.get(), e.get(), "-deg", -kMax, kMax);
    ASSERT_TRUE(value);
    ASSERT_TRUE(e->getChild("factor"));
    // The factor was read as 0 when the expression was built. This sets the property to 5, so the
    // result stays 5 * 0 = 0, whereas a default factor of 1 would give 5.
    e->setDoubleValue("factor", 5);
    EXPECT_EQ(value->getValue(), 0);
}

// The draws can reach from 10 * 0.9 - 1 = 8 up to 10 * 1.1 + 1 = 12, and the maximum then cuts the
// top to 10.5.
TEST(AnimationValue, PersonalityAndClampsStayWithinTheirBounds)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    root->setDoubleValue("/controls/x", 10);
    KSSharedPtr<KSPropertyNode> e = element(
        "<PropertyList><property>/controls/x</property><use-personality>true</use-personality>"
        "<factor><random><min>0.9</min><max>1.1</max></random></factor>"
        "<offset-deg><random><min>-1</min><max>1</max></random></offset-deg>"
        "<max-deg>10.5</max-deg></PropertyList>");
    // A fixed seed, set before the element is read, keeps the draws the same from run to run.
    ksSeedRandom(20261228);
    KSSharedPtr<KSExpression<double>> value = ksReadAnimationValue(e.get(), root.get(), "-deg", -kMax, kMax);
    value = value->simplify();
    double lowest = kMax, highest = -kMax;
    for (int i = 0; i < 10000; ++i) {
        const double v = value->getValue();
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_GE(lowest, 8.0);
    EXPECT_LE(highest, 10.5);
    EXPECT_LT(lowest, 9.0); // draws really change
    // Equality holds because some draws pass 10.5 and are clamped to exactly that value.
    EXPECT_EQ(highest, 10.5);

    // The key holds a plain number with no random range, so shuffling has nothing to draw and the
    // value stays.
    KSRandomizedParameter fixedParameter(e.get(), "max-deg", 0);
    fixedParameter.shuffle();
    EXPECT_EQ(fixedParameter.getValue(), 10.5);
}

TEST(AnimationValue, OptionalExpressionsReadZeroAsAbsent)
{
    KSSharedPtr<KSPropertyNode> e =
        element("<PropertyList><zero>0</zero><some>3.5</some><tree><value>2</value></tree></PropertyList>");
    // A constant 0 gives a null expression, just like a missing key, so callers need one test for
    // both. The null property root will do here because none of these elements names a property.
    EXPECT_FALSE(ksReadOptionalExpression(e.get(), nullptr, "zero"));
    EXPECT_FALSE(ksReadOptionalExpression(e.get(), nullptr, "missing"));
    ASSERT_TRUE(ksReadOptionalExpression(e.get(), nullptr, "some"));
    EXPECT_EQ(ksReadOptionalExpression(e.get(), nullptr, "some")->getValue(), 3.5);
    // This element has a child instead of a number, so it is parsed as an expression.
    ASSERT_TRUE(ksReadOptionalExpression(e.get(), nullptr, "tree"));
    EXPECT_EQ(ksReadOptionalExpression(e.get(), nullptr, "tree")->getValue(), 2);
}

} // namespace
