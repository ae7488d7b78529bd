// Expression files in the XML vocabulary, read by the typed readers and evaluated over a
// property tree; simplification; the readers' failure messages.

#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/expression_ops.hpp"
#include "keelson/structure/expression_readers.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

using keelson::test::tree;
using keelson::testing::LogCapture;

namespace {

// The property tree every case reads: /a = 3, /b = -4, /c = 0.5, /deg = 180, /s = "text".
KSSharedPtr<KSPropertyNode> inputs()
{
    // Each call makes a new tree, so a test may change values or let the reader create nodes
    // without disturbing the others.
    return tree(R"(<PropertyList>
        <a type="double">3</a> <b type="double">-4</b> <c type="double">0.5</c>
        <deg type="double">180</deg> <s type="string">text</s>
      </PropertyList>)");
}

/// The first element of a document wrapped in <PropertyList>.
KSSharedPtr<KSPropertyNode> config(const std::string& element)
{
    // Returns the list root, not the element: callers pass getChild(0) to a reader and keep this
    // pointer while they do.
    return tree("<PropertyList>" + element + "</PropertyList>");
}

struct Case
{
    const char* xml;
    double expected;
};

TEST(ExpressionReader, DoubleVocabularyEvaluatesOverTheTree)
{
    const double pi = std::numbers::pi;
    // Points that are easy to miss: a value takes the leading number of its text, so 12abc is 12.
    // A path without a slash starts from the input root too. A missing property reads as 0. A
    // difference subtracts from the first operand, 10 - 3 - 2 = 5, and a single operand is
    // returned as it is. Clip uses its first operand, wherever the limits stand, and ignores a
    // further one. The table goes from (0, 0) to (10, 100), so an input of 3 gives 30, and a
    // single entry gives its value for any input.
    const Case cases[] = {
        {"<value>2.5</value>", 2.5},
        {"<value> 7</value>", 7},
        {"<value>12abc</value>", 12},
        {"<property>/a</property>", 3},
        {"<property>a</property>", 3},
        {"<property>/missing/node</property>", 0},
        {"<sum><property>/a</property><property>/b</property><value>10</value></sum>", 9},
        {"<product><property>/a</property><property>/b</property></product>", -12},
        {"<prod><value>2</value><value>4</value></prod>", 8},
        {"<difference><value>10</value><value>3</value><value>2</value></difference>", 5},
        {"<dif><property>/a</property></dif>", 3},
        {"<min><property>/a</property><property>/b</property></min>", -4},
        {"<max><property>/a</property><property>/b</property></max>", 3},
        {"<abs><property>/b</property></abs>", 4},
        {"<fabs><property>/b</property></fabs>", 4},
        {"<sqr><property>/b</property></sqr>", 16},
        {"<sqrt><value>16</value></sqrt>", 4},
        {"<div><property>/a</property><value>2</value></div>", 1.5},
        {"<mod><value>-7</value><value>3</value></mod>", -1},
        {"<pow><value>2</value><value>10</value></pow>", 1024},
        {"<atan2><value>1</value><value>1</value></atan2>", pi / 4},
        {"<clip><clipMin>0</clipMin><clipMax>1</clipMax><property>/a</property></clip>", 1},
        {"<clip><clipMin>0</clipMin><clipMax>1</clipMax><property>/b</property></clip>", 0},
        {"<clip><clipMin>0</clipMin><clipMax>1</clipMax><property>/c</property></clip>", 0.5},
        {"<clip><clipMin>-1</clipMin><property>/a</property><value>9</value></clip>", 3},
        {"<clip><property>/a</property><clipMin>5</clipMin><clipMax>9</clipMax></clip>", 5},
        {"<clip><clipMin>10</clipMin><clipMax>0</clipMax><value>5</value></clip>", 10},
        {"<table><entry><ind>0</ind><dep>0</dep></entry><entry><ind>10</ind><dep>100</dep></entry>"
         "<property>/a</property></table>", 30},
        {"<table><property>/deg</property><entry><ind>0</ind><dep>1</dep></entry></table>", 1},
        {"<sin><deg2rad><property>/deg</property></deg2rad></sin>", std::sin(pi)},
        {"<cos><value>0</value></cos>", 1},
        {"<tan><value>0</value></tan>", 0},
        {"<asin><value>2</value></asin>", pi / 2},
        {"<acos><value>-5</value></acos>", pi},
        {"<atan><value>1</value></atan>", pi / 4},
        {"<sinh><value>0</value></sinh>", 0},
        {"<cosh><value>0</value></cosh>", 1},
        {"<tanh><value>0</value></tanh>", 0},
        {"<exp><value>0</value></exp>", 1},
        {"<log><value>1</value></log>", 0},
        {"<log10><value>1000</value></log10>", 3},
        {"<ceil><value>1.2</value></ceil>", 2},
        {"<floor><value>-1.2</value></floor>", -2},
        {"<rad2deg><value>1</value></rad2deg>", 57.29577951308232},
        {"<deg2rad><property>/deg</property></deg2rad>", pi},
    };
    // One tree serves the whole table, so nodes made by one case remain for the later ones.
    auto root = inputs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto cfg = config(c.xml);
        KSExpressionPtr<double> e = ksReadDoubleExpression(root.get(), cfg->getChild(0));
        ASSERT_TRUE(e);
        // Checked before and after simplification against the same number, so a wrong fold can be
        // told from a wrong reader.
        EXPECT_DOUBLE_EQ(e->getValue(), c.expected);
        // Simplification never changes the value.
        e = e->simplify();
        EXPECT_DOUBLE_EQ(e->getValue(), c.expected);
    }
}

TEST(ExpressionReader, ExpressionFileEvaluatesInEveryReader)
{
    auto root = inputs();
    // Replaces the 180 of the common tree, since the expected results in the data file are for 90
    // degrees.
    root->setDoubleValue("deg", 90);
    KSSharedPtr<KSPropertyNode> file = new KSPropertyNode;
    readProperties(KSPath::fromUtf8(std::string(KS_TEST_DIR) + "/data/expressions.xml"), file.get());
    const PropertyList cases = file->getChildren("case");
    // Fatal, and a guard for the loop: an empty or misnamed file would otherwise pass without
    // checking anything.
    ASSERT_EQ(cases.size(), 9u);
    for (const auto& c : cases) {
        // The expression element is only a wrapper; its first child is what the readers take.
        const KSPropertyNode* expression = c->getChild("expression")->getChild(0);
        SCOPED_TRACE(expression->getNameString());
        KSExpressionPtr<double> d = ksReadDoubleExpression(root.get(), expression);
        KSExpressionPtr<float> f = ksReadFloatExpression(root.get(), expression);
        KSExpressionPtr<int> i = ksReadIntExpression(root.get(), expression);
        // All three are dereferenced next, so a null from one of them has to end the test here.
        ASSERT_TRUE(d && f && i);
        // Double results get an absolute tolerance, floats a few units in the last place, and int
        // results must match exactly.
        EXPECT_NEAR(d->getValue(), c->getDoubleValue("double"), 1e-12);
        EXPECT_FLOAT_EQ(f->getValue(), c->getFloatValue("float"));
        EXPECT_EQ(i->getValue(), c->getIntValue("int"));
    }
}

TEST(ExpressionReader, PropertiesAreReadAtEveryEvaluation)
{
    auto root = inputs();
    auto cfg = config("<sum><property>/a</property><value>1</value><property>/made/here</property></sum>");
    KSExpressionPtr<double> e = ksReadDoubleExpression(root.get(), cfg->getChild(0));
    // 3 + 1 + 0: the third operand names a node that wasn't there and starts at zero.
    EXPECT_EQ(e->getValue(), 4);
    root->setDoubleValue("a", 10);
    // The same expression object gives 10 + 1 + 0 without being read again, so it must keep hold
    // of the node and not of its value.
    EXPECT_EQ(e->getValue(), 11);
    // getNode is called without its create argument, so it finds only what the reader has already
    // made.
    EXPECT_TRUE(root->getNode("made/here")) << "a property operand makes its node";
}

TEST(ExpressionReader, IntAndFloatReadersUseTheirOwnType)
{
    auto root = inputs();
    struct TypedCase
    {
        const char* xml;
        int asInt;
        float asFloat;
    };
    // The same text can give different results because each reader computes in its own type
    // throughout: 7 / -2 is -3 in int and -3.5 in float. INT_MIN is written as -2147483647 - 1
    // because 2147483648 isn't an int literal. In the angle rows the factor has to stay a real
    // number until the product is taken: 180 * 0.01745 truncates to 3, whereas a factor cut to int
    // first would give 0. bit_cast states the float factors exactly, with no rounding from decimal
    // text.
    const TypedCase cases[] = {
        {"<value>2.5</value>", 2, 2.5f},
        {"<div><value>7</value><value>-2</value></div>", -3, -3.5f},
        {"<mod><value>-7</value><value>3</value></mod>", -1, -1.0f},
        {"<sqrt><value>10</value></sqrt>", 3, std::sqrt(10.0f)},
        {"<sqrt><value>-1</value></sqrt>", -2147483647 - 1, std::nanf("")},
        {"<acos><value>5</value></acos>", 0, 0.0f},
        {"<sum><value>2147483647</value><value>1</value></sum>", -2147483647 - 1, 2147483648.0f},
        // Degrees and radians convert in every reader; the int result truncates.
        {"<rad2deg><value>1</value></rad2deg>", 57, std::bit_cast<float>(0x42652EE0u)},
        {"<deg2rad><value>180</value></deg2rad>", 3, std::bit_cast<float>(0x3C8EFA35u) * 180.0f},
        {"<rad2deg><value>3</value></rad2deg>", 171, 3.0f * std::bit_cast<float>(0x42652EE0u)},
        {"<deg2rad><property>/deg</property></deg2rad>", 3, 3.14159274f},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.xml);
        auto cfg = config(c.xml);
        KSExpressionPtr<int> i = ksReadIntExpression(root.get(), cfg->getChild(0));
        KSExpressionPtr<float> f = ksReadFloatExpression(root.get(), cfg->getChild(0));
        ASSERT_TRUE(i && f);
        EXPECT_EQ(i->getValue(), c.asInt);
        // The sqrt -1 row gives NaN in float, which no equality check accepts, and INT_MIN in int.
        if (std::isnan(c.asFloat))
            EXPECT_TRUE(std::isnan(f->getValue()));
        else
            EXPECT_FLOAT_EQ(f->getValue(), c.asFloat);
    }
}

TEST(ExpressionReader, ConstantPartsFold)
{
    auto root = inputs();
    // Nothing here depends on a property, so the whole tree should collapse into one constant, the
    // sine of 2 * 3.
    auto folded = config("<sin><prod><value>2</value><value>3</value></prod></sin>");
    KSExpressionPtr<double> e = ksReadDoubleExpression(root.get(), folded->getChild(0));
    e = e->simplify();
    ASSERT_TRUE(dynamic_cast<KSConstExpression<double>*>(e.get()));
    EXPECT_DOUBLE_EQ(e->getValue(), std::sin(6.0));

    auto partial = config("<sum><prod><value>2</value><value>3</value></prod><property>/a</property></sum>");
    e = ksReadDoubleExpression(root.get(), partial->getChild(0));
    e = e->simplify();
    // The sum has to survive because one operand is a property, while its constant product becomes
    // 6 in the same position. Evaluation then gives 6 + 3 = 9.
    auto* sum = dynamic_cast<KSSumExpression<double>*>(e.get());
    ASSERT_TRUE(sum);
    EXPECT_TRUE(dynamic_cast<KSConstExpression<double>*>(sum->getOperand(0)));
    EXPECT_TRUE(dynamic_cast<KSPropertyExpression<double>*>(sum->getOperand(1)));
    EXPECT_EQ(e->getValue(), 9);
}

TEST(ExpressionReader, FullRangeClipAndUnitScaleReduceToTheProperty)
{
    auto root = inputs();
    KSPropertyNode* a = root->getNode("a");
    // Each clip here lets every value of the type pass: by its widest finite limits, by leaving
    // the limits out, or by limits beyond the range of double. In the second row the values 1 and
    // 2 are surplus operands and not limits.
    const char* reducing[] = {
        "<clip><clipMin>-1.7976931348623157e308</clipMin><clipMax>1.7976931348623157e308</clipMax>"
        "<property>/a</property></clip>",
        "<clip><property>/a</property><value>1</value><value>2</value></clip>",  // default limits
        "<clip><clipMin>-1e309</clipMin><clipMax>inf</clipMax><property>/a</property></clip>",
        "<rad2deg><deg2rad><property>/a</property></deg2rad></rad2deg>",
    };
    for (const char* xml : reducing) {
        SCOPED_TRACE(xml);
        auto cfg = config(xml);
        KSExpressionPtr<double> e = ksReadDoubleExpression(root.get(), cfg->getChild(0));
        ASSERT_TRUE(e);
        e = e->simplify();
        // Stays in the list as the counterexample; simplification must not treat the two factors
        // as cancelling out.
        if (std::string(xml).starts_with("<rad2deg")) {
            // pi/180 * 180/pi is not exactly 1 in double: the two scales stay.
            EXPECT_FALSE(dynamic_cast<KSPropertyExpression<double>*>(e.get()));
            continue;
        }
        auto* leaf = dynamic_cast<KSPropertyExpression<double>*>(e.get());
        ASSERT_TRUE(leaf);
        // The same node as in the tree, not a copy, so the reduced expression still follows
        // changes of /a.
        EXPECT_EQ(leaf->getPropertyNode(), a);
    }

    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    // Built by hand, since the factor must be exactly 1 for the scale to drop out.
    KSExpressionPtr<double> unit = new KSScaleExpression<double>(new KSPropertyExpression<double>(node.get()), 1.0);
    unit = unit->simplify();
    ASSERT_TRUE(dynamic_cast<KSPropertyExpression<double>*>(unit.get()));

    KSExpressionPtr<double> twice = new KSScaleExpression<double>(new KSPropertyExpression<double>(node.get()), 2.0);
    // Any other factor keeps the node, and simplify returns the very same object.
    EXPECT_EQ(twice->simplify(), twice.get());
    // Only the upper limit is without effect. The lower one still turns negative values into 0, so
    // the clip must stay.
    KSExpressionPtr<double> halfRange = new KSClipExpression<double>(
        new KSPropertyExpression<double>(node.get()), 0.0, std::numeric_limits<double>::max());
    EXPECT_EQ(halfRange->simplify(), halfRange.get());
    // The full range is that of the node's own type, so for int it runs from INT_MIN to INT_MAX.
    KSExpressionPtr<int> intRange = new KSClipExpression<int>(new KSPropertyExpression<int>(node.get()),
                                                              std::numeric_limits<int>::min(),
                                                              std::numeric_limits<int>::max());
    EXPECT_TRUE(dynamic_cast<KSPropertyExpression<int>*>(intRange->simplify()));
}

TEST(ExpressionReader, DependentPropertiesOfATree)
{
    auto root = inputs();
    auto cfg = config("<sum><property>/a</property><property>/b</property><value>1</value>"
                      "<abs><property>/a</property></abs></sum>");
    KSExpressionPtr<double> e = ksReadDoubleExpression(root.get(), cfg->getChild(0));
    KSPropertyNodeSet props;
    e->collectDependentProperties(props);
    // /a occurs twice, once inside abs, but the set holds it once. The constant adds nothing.
    EXPECT_EQ(props, (KSPropertyNodeSet{root->getNode("a"), root->getNode("b")}));
}

TEST(ExpressionReader, MalformedElementsAreLoggedAndGiveNull)
{
    struct Failure
    {
        const char* xml;
        std::vector<std::string> messages;
    };
    // Messages run from the inside out: a bad number is reported as unreadable text, then by its
    // value element, then by each parent. An unknown element logs nothing itself, so at the top
    // level it gives a silent null, and inside a sum only the sum reports. The clip of clipMin and
    // a value fails, although one with a further operand and no clipMax is read in the vocabulary
    // table.
    const Failure failures[] = {
        {"<value>abc</value>", {"Cannot read string content.", "Cannot read \"value\" expression."}},
        {"<value/>", {"Cannot read string content.", "Cannot read \"value\" expression."}},
        {"<abs><value>1</value><value>2</value></abs>", {"Cannot read \"abs\" expression."}},
        {"<fabs></fabs>", {"Cannot read \"fabs\" expression."}},
        {"<dif></dif>", {"Cannot read \"dif\" expression."}},
        {"<sum></sum>", {"Cannot read \"sum\" expression."}},
        {"<sum><value>1</value><bogus>2</bogus></sum>", {"Cannot read \"sum\" expression."}},
        {"<sum><value>x</value></sum>",
         {"Cannot read string content.", "Cannot read \"value\" expression.", "Cannot read \"sum\" expression."}},
        {"<clip><clipMin>0</clipMin><value>1</value></clip>", {"Cannot read \"clip\" expression."}},
        {"<clip><clipMin>0</clipMin><clipMax>1</clipMax><nothing/></clip>", {"Cannot read \"clip\" expression."}},
        {"<div><value>1</value></div>", {"Cannot read \"div\" expression."}},
        {"<pow><value>1</value><foo/></pow>", {"Cannot read \"pow\" expression."}},
        {"<table><entry><ind>0</ind><dep>1</dep></entry></table>",
         {"Cannot read \"table\" expression: no input found"}},
        {"<table><entry><ind>0</ind><dep>1</dep></entry><foo/></table>", {"Cannot read \"table\" expression."}},
        {"<property></property>", {"Cannot read \"property\" expression."}},
        {"<nonsense><value>1</value></nonsense>", {}},
    };
    auto root = inputs();
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.xml);
        auto cfg = config(f.xml);
        // Made anew for each case and only after the configuration is parsed, so it holds the
        // reader's messages alone.
        LogCapture log;
        KSExpressionPtr<double> e = ksReadDoubleExpression(root.get(), cfg->getChild(0));
        EXPECT_FALSE(e);
        std::vector<std::string> texts;
        for (const auto& m : log.take()) {
            EXPECT_EQ(m.debugClass, KS_IO);
            EXPECT_EQ(m.priority, KS_ALERT);
            texts.push_back(m.text);
        }
        // Compares the full list in order, so an additional or repeated message fails as well.
        EXPECT_EQ(texts, f.messages);
    }

    auto cfg = config("<property>/a</property>");
    LogCapture log;
    EXPECT_FALSE(ksReadDoubleExpression(nullptr, cfg->getChild(0)));
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    // Without a root there is nothing to resolve the path against. The reason comes as a second
    // line of the same message, which is why one entry is expected.
    EXPECT_EQ(messages[0].text, "Cannot read \"property\" expression.\nNo inputRoot argument given!");
    // A null element is accepted too and simply gives null.
    EXPECT_FALSE(ksReadDoubleExpression(root.get(), nullptr));
}

TEST(ExpressionReader, ClipLimitsThatDoNotParseFallBackToTheTypeRange)
{
    auto root = inputs();
    // The upper limit isn't a number. In a value element that would make the whole expression
    // fail; as a limit it only loses its effect.
    auto cfg = config("<clip><clipMin>-2</clipMin><clipMax>high</clipMax><property>/a</property></clip>");
    LogCapture log;
    KSExpressionPtr<int> e = ksReadIntExpression(root.get(), cfg->getChild(0));
    ASSERT_TRUE(e);
    auto* clip = dynamic_cast<KSClipExpression<int>*>(e.get());
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->getClipMin(), -2);
    // The int reader falls back to the largest int, while the lower limit -2 that did parse is
    // kept.
    EXPECT_EQ(clip->getClipMax(), std::numeric_limits<int>::max());
    ASSERT_EQ(log.take().size(), 1u);  // "Cannot read string content."
}

TEST(ExpressionReader, MalformedPathPassesThrough)
{
    auto root = inputs();
    // The bracket of the index is never closed, so the path itself can't be parsed.
    auto cfg = config("<property>/a[3</property>");
    // Path errors arrive as a thrown std::string and aren't turned into a log message and a null,
    // so callers of the readers have to be ready for both. The smart pointer would free the
    // expression if one were returned after all.
    EXPECT_THROW(KSExpressionPtr<double>(ksReadDoubleExpression(root.get(), cfg->getChild(0))), std::string);
}

} // namespace
