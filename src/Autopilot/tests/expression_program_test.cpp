// Expressions read into nodes that hold their leaves: the same value as the tree read from the
// same element, bit for bit, for every node kind, operand shape and awkward value.

#include "autopilot_harness.hpp"

#include "src/Autopilot/expression_program.hpp"
#include "src/Autopilot/input_value.hpp"

#include "keelson/structure/expression_readers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace AVXMLAutopilot;
using autopilot_test::Harness;

namespace {

std::string a() { return "<property>/e/a</property>"; }
std::string b() { return "<property>/e/b</property>"; }
std::string c() { return "<property>/e/c</property>"; }
// Takes the constant as text so that it goes through the reader's own parsing, and so that forms
// such as "-0" or "1e300" reach it as written.
std::string k(const char* v) { return std::string("<value>") + v + "</value>"; }
// Operands are elements joined end to end, so calls nest: op("sum", a() + k("2")) is the sum of
// /e/a and 2.
std::string op(const char* name, const std::string& operands)
{
    return std::string("<") + name + ">" + operands + "</" + name + ">";
}

// The tree is the reference: both forms are built from the same element and evaluated on the same
// property values, and must agree for each combination. No expected numbers are written down, so a
// new shape only needs a new row.
TEST(ExpressionProgram, AgreesWithTheTreeForEveryNodeKind)
{
    struct Case {
        std::string xml;
        // Checked as well as the values, because a program that left everything to the tree would
        // agree with it trivially.
        size_t treeNodes = 0; // nodes left to the tree (kinds the program does not read)
    };
    // An operand that is neither a constant nor a property, used wherever a row needs a node to be
    // computed first.
    const std::string inner = op("prod", a() + k("0.5"));
    // Operand order matters even for sums and products, as each side may be read in a different
    // way. The row adding -0 to a is there for signed zero: with a at -0.0 the direct sum is -0,
    // while a sum started from +0 would give +0. A clip or table counts as one tree node even when
    // it holds a node the program could read, as the clip over inner shows.
    const Case cases[] = {
        {k("2.5")},
        {a()},
        // Lists of two in every operand shape, and of other lengths.
        {op("sum", a() + b())},
        {op("sum", k("-0") + a())},
        {op("sum", inner + a())},
        {op("sum", a() + inner)},
        {op("sum", a())},
        {op("sum", a() + b() + c())},
        {op("dif", a() + b())},
        {op("dif", k("1") + inner)},
        {op("dif", inner + k("1"))},
        {op("dif", a())},
        {op("dif", a() + b() + c() + k("2"))},
        {op("prod", a() + b())},
        {op("prod", k("6.8756e-6") + a())},
        {op("prod", inner + inner)},
        {op("prod", a() + b() + c())},
        {op("min", a() + b())},
        {op("min", inner + k("20"))},
        {op("min", a())},
        {op("min", a() + b() + c())},
        {op("max", a() + b())},
        {op("max", k("0.2") + inner)},
        {op("max", b() + a() + c())},
        // Two operands.
        {op("div", a() + b())},
        {op("div", a() + op("pow", op("max", op("dif", k("1") + op("prod", k("6.8756e-6") + b())) + k("0.2")) + k("2.12795")))},
        {op("div", k("1") + a())},
        {op("mod", a() + b())},
        {op("mod", inner + k("3"))},
        {op("mod", k("7.5") + op("sum", b() + c()))},
        {op("pow", a() + b())},
        {op("pow", inner + k("2.12795"))},
        {op("atan2", a() + b())},
        {op("atan2", k("1") + inner)},
        // One operand, on a leaf and on a node.
        {op("abs", a())},
        {op("fabs", inner)},
        {op("sqr", a())},
        {op("sqr", inner)},
        {op("rad2deg", op("atan", op("prod", a() + k("0.0027466"))))},
        {op("deg2rad", a())},
        {op("acos", a())},
        {op("asin", inner)},
        {op("atan", a())},
        {op("ceil", a())},
        {op("cos", a())},
        {op("cosh", inner)},
        {op("exp", a())},
        {op("floor", inner)},
        {op("log", a())},
        {op("log10", a())},
        {op("sin", a())},
        {op("sinh", a())},
        {op("sqrt", a())},
        {op("tan", inner)},
        {op("tanh", a())},
        {op("prod", k("-1") + op("abs", a()))},
        // Products of a constant and a property read in their parent's step, on either side of
        // every operator, beside each kind of operand; on both sides one is called.
        {op("dif", k("1") + op("prod", k("6.8756e-6") + a()))},
        {op("sum", op("prod", a() + k("0.5")) + b())},
        {op("div", b() + op("prod", k("-2") + a()))},
        {op("min", op("prod", k("-0") + a()) + inner)},
        {op("max", op("sum", a() + b()) + op("prod", c() + k("1e300")))},
        {op("mod", op("prod", k("3") + a()) + op("prod", b() + k("0.25")))},
        {op("pow", k("2") + op("prod", a() + k("0.5")))},
        {op("atan2", op("prod", a() + k("2")) + op("prod", k("-1") + b()))},
        {op("sum", k("1") + op("prod", a() + b()))},
        {op("sum", k("1") + op("prod", a() + k("2") + b()))},
        {op("atan", op("prod", k("0.0027466") + a()))},
        {op("sqrt", op("prod", a() + k("4")))},
        {op("fabs", op("prod", a() + k("-1")))},
        // A scale of a one-operand node, over each kind of operand; of a scale, of two operands
        // and of a kind left to the tree.
        {op("rad2deg", op("atan", a()))},
        {op("deg2rad", op("sin", inner))},
        {op("rad2deg", op("asin", op("prod", k("0.5") + b())))},
        {op("rad2deg", op("abs", k("-2")))},
        {op("rad2deg", op("sqr", op("sum", a() + b())))},
        {op("rad2deg", op("deg2rad", a()))},
        {op("rad2deg", op("atan2", a() + b()))},
        {op("deg2rad", op("clip", "<clipMin>-1</clipMin><clipMax>2</clipMax>" + a())), 1},
        // Kinds left to the tree, within and around nodes the program reads.
        {op("clip", "<clipMin>-1</clipMin><clipMax>2</clipMax>" + a()), 1},
        {op("sum", op("clip", "<clipMin>-1</clipMin><clipMax>2</clipMax>" + inner) + b()), 1},
        {op("table", "<entry><ind>0</ind><dep>1</dep></entry><entry><ind>10</ind><dep>-3</dep></entry>" + a()), 1},
        {op("min", op("table", "<entry><ind>0</ind><dep>1</dep></entry><entry><ind>1</ind><dep>5</dep></entry>" + b()) + a() + c()), 1},
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both zeros, infinities, NaN, the smallest positive double and values large enough to
    // overflow when multiplied. With 14 values for a, 14 for b and 3 for c, each row is evaluated
    // 588 times.
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 3.0, 7.25, 1e300, -1e300, inf, -inf, nan, 4.9e-324};
    for (const Case& c : cases) {
        Harness h;
        KSSharedPtr<KSExpression<double>> tree = ksReadDoubleExpression(h.root(), h.element(c.xml));
        // A row the reader rejects gives a null pointer; stopping here keeps it from being used
        // below.
        ASSERT_TRUE(tree) << c.xml;
        // Reads the element a second time instead of handing over the reference tree, so that
        // building the program cannot affect what it is compared with.
        const ExpressionProgram_ptr program = new ExpressionProgram(ksReadDoubleExpression(h.root(), h.element(c.xml)));
        EXPECT_EQ(program->treeNodes(), c.treeNodes) << c.xml;
        for (double va : values)
            for (double vb : values)
                for (double vc : {0.0, -1.5, nan}) {
                    h.set("/e/a", va);
                    h.set("/e/b", vb);
                    h.set("/e/c", vc);
                    // Both read the properties at this moment. The program was built before any of
                    // the values were set, so it cannot have taken them in while being built.
                    const double expected = tree->getValue(), got = program->getValue();
                    // For a NaN only the fact is compared, not its sign or payload bits.
                    if (std::isnan(expected)) {
                        ASSERT_TRUE(std::isnan(got)) << c.xml << " a=" << va << " b=" << vb << " c=" << vc;
                    } else {
                        // Compares bits because == would take 0.0 and -0.0 for equal. The
                        // assertion leaves the test at the first mismatch, which keeps one bad row
                        // from printing hundreds of lines.
                        ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected))
                            << c.xml << " a=" << va << " b=" << vb << " c=" << vc << ": " << got << " against "
                            << expected;
                    }
                }
    }
}

// Property nodes can change type while a program is in use, so one program and one tree are built
// once and then run over every pairing of seven settings.
TEST(ExpressionProgram, ReadsPropertiesOfEveryTypeAsTheTree)
{
    // The leaves read through the node's double getter, whatever the node holds.
    Harness h;
    // Reads one property inside a product with a constant and the other as a direct operand, so
    // both ways of holding a leaf are covered.
    const std::string xml = op("sum", op("prod", a() + k("2")) + b());
    KSSharedPtr<KSExpression<double>> tree = ksReadDoubleExpression(h.root(), h.element(xml));
    const ExpressionProgram_ptr program = new ExpressionProgram(ksReadDoubleExpression(h.root(), h.element(xml)));
    struct Setting {
        void (*set)(KSPropertyNode*);
    };
    // Values whose conversion to double could go differently: 2 to the power 53 from an integer,
    // 0.1f, which widens to something other than 0.1, a text that starts with a number, a text
    // without one, and a negative zero.
    const Setting settings[] = {
        {[](KSPropertyNode* n) { n->setBoolValue(true); }},
        {[](KSPropertyNode* n) { n->setIntValue(-7); }},
        {[](KSPropertyNode* n) { n->setLongValue(int64_t(1) << 53); }},
        {[](KSPropertyNode* n) { n->setFloatValue(0.1f); }},
        {[](KSPropertyNode* n) { n->setStringValue("12.5x"); }},
        {[](KSPropertyNode* n) { n->setStringValue("text"); }},
        {[](KSPropertyNode* n) { n->setDoubleValue(-0.0); }},
    };
    for (const Setting& sa : settings)
        for (const Setting& sb : settings) {
            // Each setter replaces what the node held for the previous pair, so a leaf that
            // remembered the earlier type or value would give a different sum.
            sa.set(h.node("/e/a"));
            sb.set(h.node("/e/b"));
            EXPECT_EQ(std::bit_cast<uint64_t>(program->getValue()), std::bit_cast<uint64_t>(tree->getValue()));
        }
}

// Goes through InputValue, the way a component reads an expression, to show that wrapping the
// formula in an input changes no bit of the result.
TEST(ExpressionProgram, InputValuesReadTheirExpressionThroughIt)
{
    // The petrel's true airspeed, through an input value, and the tree's own value.
    Harness h;
    // Computes v / max(1 - 6.8756e-6 * h, 0.2) ^ 2.12795. The lower bound keeps the base positive:
    // at h = 200000 the difference is about -0.375, and a negative base with a fractional exponent
    // would give NaN.
    const std::string formula =
        op("div", "<property>/v</property>" +
                      op("pow", op("max", op("dif", k("1") + op("prod", k("6.8756e-6") + "<property>/h</property>")) +
                                              k("0.2")) +
                                    k("2.12795")));
    InputValue_ptr input = new InputValue(h.root(), h.element("<i><expression>" + formula + "</expression></i>"));
    KSSharedPtr<KSExpression<double>> tree = ksReadDoubleExpression(h.root(), h.element(formula));
    // The last altitude is the one that reaches the bound of 0.2; the other three stay above it.
    for (double altitude : {0.0, 3000.0, 12000.0, 200000.0}) {
        h.set("/v", 100.0);
        h.set("/h", altitude);
        EXPECT_EQ(std::bit_cast<uint64_t>(input->getValue()), std::bit_cast<uint64_t>(tree->getValue())) << altitude;
    }
    // The loop left /h at 200000, so it is set again; /v still holds 100.
    h.set("/h", 3000.0);
    // A fixed number, since the comparison above would miss an error that both forms share. By
    // hand: 1 - 0.0206268 = 0.9793732, to the power 2.12795 about 0.95662, and 100 / 0.95662 is
    // about 104.535.
    EXPECT_NEAR(input->getValue(), 104.535, 1e-3);
}

} // namespace
