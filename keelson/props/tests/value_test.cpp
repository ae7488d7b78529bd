// Typed values: the conversion table, attributes, aliases, vectors and trace lines.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <vector>

using Node = KSPropertyNode;

namespace {

// One row's expected answers, one field per numeric or text getter. The checks compare floats and
// doubles exactly, so an expected value has to be written with the same rounding the conversion
// makes: a double 1/3 read as float is float(1.0 / 3), not 0.333333f.
struct Reads {
    bool b;
    int i;
    int64_t l;
    float f;
    double d;
    // Compared by content with EXPECT_STREQ. The rows give string literals, so nothing has to be
    // freed.
    const char* s;
};

// One row of the conversion table. The setup runs on a fresh node, then the type and the six reads
// are compared. A setup with two stores tests a write conversion: the first store fixes the node's
// type and the second has to adapt to it.
struct ConversionCase {
    const char* what;
    // A std::function rather than a plain function pointer, because the alias row captures the
    // target node.
    std::function<void(Node&)> setup;
    // What getType reports after the setup. For an alias this is the type of the node it leads to,
    // so the alias row expects DOUBLE.
    Node::Type type;
    Reads expected;
};

// NaN compares unequal even to itself, so it can be stored in a setup but must not appear in an
// expected field: EXPECT_EQ would fail on it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Every row: build a node, then read it with all six getters.
TEST(PropertyValue, ConversionTable)
{
    // Declared before the table because the alias row's lambda captures it by reference and runs
    // later, in the loop. Its 2.5 gives that row's reads: 2 as int and long, 2.5 as float and
    // double.
    KSPropertyNode_ptr target(new Node);
    target->setDoubleValue(2.5);
    // The integer readers differ on text: the int one takes decimal digits, the long one also
    // honours prefixes. So "0x10" gives 0 and 16, and "-017" gives -17 and -15 (octal 1*8+7). A
    // long read as int keeps the low 32 bits (5000000000 becomes 705032704), while a double out of
    // range clamps to INT_MAX or INT_MIN. Floats print with 6 significant digits and doubles with
    // 10, but a double stored into a STRING node becomes "2.500000". Text stored into a BOOL node
    // counts as an integer, so "0.5" gives false and "2" true.
    const ConversionCase cases[] = {
        {"new node", [](Node&) {}, Node::NONE, {false, 0, 0, 0, 0, ""}},
        {"bool true", [](Node& n) { n.setBoolValue(true); }, Node::BOOL, {true, 1, 1, 1, 1, "true"}},
        {"bool false", [](Node& n) { n.setBoolValue(false); }, Node::BOOL, {false, 0, 0, 0, 0, "false"}},
        {"int 5", [](Node& n) { n.setIntValue(5); }, Node::INT, {true, 5, 5, 5, 5, "5"}},
        {"int -3", [](Node& n) { n.setIntValue(-3); }, Node::INT, {true, -3, -3, -3, -3, "-3"}},
        {"long 5e9", [](Node& n) { n.setLongValue(5000000000LL); }, Node::LONG,
         {true, static_cast<int>(5000000000LL), 5000000000LL, 5e9f, 5e9, "5000000000"}},
        {"float 1/3", [](Node& n) { n.setFloatValue(1.0f / 3); }, Node::FLOAT,
         {true, 0, 0, 1.0f / 3, double(1.0f / 3), "0.333333"}},
        {"float -2.7", [](Node& n) { n.setFloatValue(-2.7f); }, Node::FLOAT, {true, -2, -2, -2.7f, double(-2.7f), "-2.7"}},
        {"double 0.1", [](Node& n) { n.setDoubleValue(0.1); }, Node::DOUBLE, {true, 0, 0, 0.1f, 0.1, "0.1"}},
        {"double 1/3", [](Node& n) { n.setDoubleValue(1.0 / 3); }, Node::DOUBLE,
         {true, 0, 0, float(1.0 / 3), 1.0 / 3, "0.3333333333"}},
        {"double 1e21", [](Node& n) { n.setDoubleValue(1e21); }, Node::DOUBLE, {true, INT_MAX, INT64_MAX, 1e21f, 1e21, "1e+21"}},
        {"double -1e300", [](Node& n) { n.setDoubleValue(-1e300); }, Node::DOUBLE,
         {true, INT_MIN, INT64_MIN, -INFINITY, -1e300, "-1e+300"}},
        {"string abc", [](Node& n) { n.setStringValue("abc"); }, Node::STRING, {false, 0, 0, 0, 0, "abc"}},
        {"string true", [](Node& n) { n.setStringValue("true"); }, Node::STRING, {true, 0, 0, 0, 0, "true"}},
        {"string 0.5", [](Node& n) { n.setStringValue("0.5"); }, Node::STRING, {true, 0, 0, 0.5f, 0.5, "0.5"}},
        {"string 0x10", [](Node& n) { n.setStringValue("0x10"); }, Node::STRING, {true, 0, 16, 16, 16, "0x10"}},
        {"string -017", [](Node& n) { n.setStringValue("-017"); }, Node::STRING, {true, -17, -15, -17, -17, "-017"}},
        {"string out of int range", [](Node& n) { n.setStringValue("99999999999"); }, Node::STRING,
         {true, INT_MAX, 99999999999LL, 99999999999.0f, 99999999999.0, "99999999999"}},
        {"unspecified 42", [](Node& n) { n.setUnspecifiedValue("42"); }, Node::UNSPECIFIED, {true, 42, 42, 42, 42, "42"}},
        {"vector", [](Node& n) { n.setValue(KSVec3<double>(1, 2.5, -3)); }, Node::VEC3D, {false, 0, 0, 0, 0, "1 2.5 -3"}},
        {"vector 4", [](Node& n) { n.setValue(KSVec4<double>(1, 0.1, 0, 4)); }, Node::VEC4D, {false, 0, 0, 0, 0, "1 0.1 0 4"}},
        {"alias", [&](Node& n) { n.alias(target.get()); }, Node::DOUBLE, {true, 2, 2, 2.5f, 2.5, "2.5"}},
        // Writes of another kind convert into the type the node already has.
        {"int written 7.9", [](Node& n) { n.setIntValue(5); n.setStringValue("7.9"); }, Node::INT, {true, 7, 7, 7, 7, "7"}},
        {"int written 0x10", [](Node& n) { n.setIntValue(1); n.setStringValue("0x10"); }, Node::INT, {false, 0, 0, 0, 0, "0"}},
        {"int written NaN", [](Node& n) { n.setIntValue(1); n.setDoubleValue(kNaN); }, Node::INT, {false, 0, 0, 0, 0, "0"}},
        {"long written 0x10", [](Node& n) { n.setLongValue(1); n.setStringValue("0x10"); }, Node::LONG, {true, 16, 16, 16, 16, "16"}},
        {"long written 2.9", [](Node& n) { n.setLongValue(1); n.setDoubleValue(-2.9); }, Node::LONG, {true, -2, -2, -2, -2, "-2"}},
        {"bool written 0.5", [](Node& n) { n.setBoolValue(true); n.setStringValue("0.5"); }, Node::BOOL, {false, 0, 0, 0, 0, "false"}},
        {"bool written 2", [](Node& n) { n.setBoolValue(false); n.setStringValue("2"); }, Node::BOOL, {true, 1, 1, 1, 1, "true"}},
        {"bool written NaN", [](Node& n) { n.setBoolValue(false); n.setDoubleValue(kNaN); }, Node::BOOL, {true, 1, 1, 1, 1, "true"}},
        {"double written true", [](Node& n) { n.setDoubleValue(3); n.setBoolValue(true); }, Node::DOUBLE, {true, 1, 1, 1, 1, "1"}},
        {"double written 1e3", [](Node& n) { n.setDoubleValue(3); n.setStringValue("1e3"); }, Node::DOUBLE, {true, 1000, 1000, 1000, 1000, "1000"}},
        {"float written 1/3", [](Node& n) { n.setFloatValue(0); n.setDoubleValue(1.0 / 3); }, Node::FLOAT,
         {true, 0, 0, float(1.0 / 3), double(float(1.0 / 3)), "0.333333"}},
        {"string written 2.5", [](Node& n) { n.setStringValue(""); n.setDoubleValue(2.5); }, Node::STRING, {true, 2, 2, 2.5, 2.5, "2.500000"}},
        {"string written float", [](Node& n) { n.setStringValue(""); n.setFloatValue(0.1f); }, Node::STRING,
         {true, 0, 0, 0.1f, 0.1, "0.100000"}},
        {"string written int", [](Node& n) { n.setStringValue(""); n.setIntValue(-5); }, Node::STRING, {true, -5, -5, -5, -5, "-5"}},
        {"string written long", [](Node& n) { n.setStringValue(""); n.setLongValue(1LL << 40); }, Node::STRING,
         {true, INT_MAX, 1LL << 40, float(1LL << 40), double(1LL << 40), "1099511627776"}},
        {"string written bool", [](Node& n) { n.setStringValue(""); n.setBoolValue(false); }, Node::STRING, {false, 0, 0, 0, 0, "false"}},
        {"unspecified becomes bool", [](Node& n) { n.setUnspecifiedValue("x"); n.setBoolValue(true); }, Node::BOOL, {true, 1, 1, 1, 1, "true"}},
        {"bool given unspecified", [](Node& n) { n.setBoolValue(false); n.setUnspecifiedValue("true"); }, Node::BOOL, {true, 1, 1, 1, 1, "true"}},
        {"double given unspecified", [](Node& n) { n.setDoubleValue(0); n.setUnspecifiedValue("0.25"); }, Node::DOUBLE,
         {true, 0, 0, 0.25f, 0.25, "0.25"}},
        {"vector given text", [](Node& n) { n.setValue(KSVec3<double>()); n.setUnspecifiedValue("4 5"); }, Node::VEC3D, {false, 0, 0, 0, 0, "4 5 0"}},
        {"vector given a number", [](Node& n) { n.setValue(KSVec3<double>(1, 1, 1)); n.setDoubleValue(3); }, Node::VEC3D, {false, 0, 0, 0, 0, "1 1 1"}},
    };
    // A fresh node per row is needed because a node keeps the type of its first store; a shared
    // one would convert each later row into the first row's type.
    for (const auto& c : cases) {
        KSPropertyNode_ptr node(new Node);
        c.setup(*node);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(node->getType(), c.type);
        EXPECT_EQ(node->getBoolValue(), c.expected.b);
        EXPECT_EQ(node->getIntValue(), c.expected.i);
        EXPECT_EQ(node->getLongValue(), c.expected.l);
        // Exact comparison works for the overflow row too: -1e300 is beyond the float range and
        // has to read as negative infinity, which equals itself.
        EXPECT_EQ(node->getFloatValue(), c.expected.f);
        EXPECT_EQ(node->getDoubleValue(), c.expected.d);
        EXPECT_STREQ(node->getStringValue(), c.expected.s);
    }
}

// Number text reads as the C library's strtod reads it, bit for bit (the sign of zero
// included), whichever way the reader takes: whole numbers short enough to be exact, longer
// ones, fractions, exponents, signs and text that is no plain number.
TEST(PropertyValue, NumberTextReadsAsStrtodReadsIt)
{
    // The lengths sit around the limits of a double. Fifteen digits always fit; from 2^53 =
    // 9007199254740992 on, not every whole number does, so 9007199254740993 has to round to its
    // even neighbour ...992. The empty text, "-" and "--1" hold no number and give 0, while "12a",
    // "1-" and "5 " give the number before the first character that does not belong.
    const char* const texts[] = {
        "0", "-0", "7", "-7", "007", "-000", "42", "1000000", "123456789012345", "-123456789012345",
        "999999999999999", "1234567890123456", "-9999999999999999", "12345678901234567", "99999999999999999999",
        "9007199254740993", "", "-", "--1", "1-", "0.5", "-0.5", "1e3", "12a", "+3", " 5", "5 ", "0x10", "inf", "-nan"};
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("'") + text + "'");
        // The C library supplies the expected value at run time, so no result is typed by hand.
        // The null end pointer means that trailing text is ignored: "12a" gives 12.
        const double expected = std::strtod(text, nullptr);
        // STRING and UNSPECIFIED nodes both hold text, and both have to read it as the same
        // number.
        for (const bool unspecified : {false, true}) {
            KSPropertyNode_ptr node(new Node);
            if (unspecified)
                node->setUnspecifiedValue(text);
            else
                node->setStringValue(text);
            const double read = node->getDoubleValue();
            // For NaN it is enough that the read is a NaN too. Its sign and payload bits may
            // differ, so the bit comparison below is skipped.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(read));
                continue;
            }
            // Comparing bits tells -0.0 from 0.0, which == does not. "-0" and "-000" must keep the
            // sign bit, while "-" alone converts nothing and gives a positive zero.
            EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(expected)) << read << " against " << expected;
            // Truth of number text is a test against zero, so "-0" is false and "0.5" is true,
            // although 0.5 would be 0 as an integer.
            EXPECT_EQ(node->getBoolValue(), expected != 0) << read;
        }
    }
}

// The long type is int64_t and not the C++ long, which has 32 bits on some platforms. Both ends of
// the range are sent through text, one in each direction.
TEST(PropertyValue, LongIsSixtyFourBitEverywhere)
{
    static_assert(sizeof(int64_t) == 8);
    KSPropertyNode_ptr node(new Node);
    // Storing text first makes the node STRING, so the long below is turned into text instead of
    // making a LONG node.
    node->setStringValue("");
    node->setLongValue(INT64_MIN);
    EXPECT_STREQ(node->getStringValue(), "-9223372036854775808");
    // Without this the node would stay STRING, and the hexadecimal text below would merely be kept
    // as text instead of being converted into a LONG.
    node->clearValue();
    node->setLongValue(0);
    // This is 2^63 - 1. A double has 53 significant bits and would round it up to 2^63, so the
    // conversion has to stay in integers to give INT64_MAX.
    node->setStringValue("0x7fffffffffffffff");
    EXPECT_EQ(node->getLongValue(), INT64_MAX);
}

// Truth is "not equal to zero", which NaN satisfies, while the integer read gives 0. So a node may
// be true and read as 0 at the same time.
TEST(PropertyValue, NaNReadsAsTrue)
{
    KSPropertyNode_ptr node(new Node);
    node->setDoubleValue(kNaN);
    EXPECT_TRUE(node->getBoolValue());
    EXPECT_EQ(node->getIntValue(), 0);
    EXPECT_STREQ(node->getStringValue(), "nan");
    // Forgets the DOUBLE type, so that the text is stored as text and the boolean read has to
    // parse "nan" itself.
    node->clearValue();
    node->setStringValue("nan");
    EXPECT_TRUE(node->getBoolValue());
}

// The WRITE bit is tested first, on a node without a value, then the READ bit on one with a value.
// Each bit is set back afterwards to show that neither refusal left a mark.
TEST(PropertyValue, AttributesGuardReadsAndWrites)
{
    KSPropertyNode_ptr node(new Node);
    EXPECT_EQ(node->getAttributes(), Node::READ | Node::WRITE);
    node->setAttribute(Node::WRITE, false);
    EXPECT_FALSE(node->setDoubleValue(1));
    EXPECT_FALSE(node->setUnspecifiedValue("1"));
    EXPECT_FALSE(node->setValue(KSVec3<double>()));
    // A refused store must not even choose a type: the node has seen a double, a text and a vector
    // by now and still counts as empty.
    EXPECT_EQ(node->getType(), Node::NONE);
    node->setAttribute(Node::WRITE, true);
    node->setDoubleValue(4);
    node->setAttribute(Node::READ, false);
    // An unreadable node answers with the neutral value of each getter. The stored 4 is only
    // hidden and comes back below once READ is on again.
    EXPECT_EQ(node->getDoubleValue(), 0);
    EXPECT_STREQ(node->getStringValue(), "");
    EXPECT_FALSE(node->getBoolValue());
    node->setAttribute(Node::READ, true);
    node->setAttribute(Node::ARCHIVE, true);  // a bit without effect in the node leaves the slow path right
    EXPECT_EQ(node->getDoubleValue(), 4);
    EXPECT_TRUE(node->setDoubleValue(5));
    EXPECT_EQ(node->getDoubleValue(), 5);
}

// The two text getters must agree in every row, whether the node holds text itself, converts a
// number, may not be read, or passes the read on to a tied variable or an alias target.
TEST(PropertyValue, TextViewReadsWhatTheTextGetterGives)
{
    struct Row {
        const char* what;
        std::function<void(Node& node, Node& other)> setup;
    };
    // The tied row keeps a pointer to this variable, so it has to outlive the nodes made in the
    // loop.
    double variable = 4.25;
    const Row rows[] = {
        {"plain string", [](Node& n, Node&) { n.setStringValue("Textures/grass.png"); }},
        {"empty string", [](Node& n, Node&) { n.setStringValue(""); }},
        {"unspecified", [](Node& n, Node&) { n.setUnspecifiedValue("repeat"); }},
        {"no value", [](Node&, Node&) {}},
        {"double", [](Node& n, Node&) { n.setDoubleValue(2.5); }},
        {"bool", [](Node& n, Node&) { n.setBoolValue(true); }},
        {"unreadable", [](Node& n, Node&) { n.setStringValue("hidden"); n.setAttribute(Node::READ, false); }},
        {"archive bit", [](Node& n, Node&) { n.setStringValue("kept"); n.setAttribute(Node::ARCHIVE, true); }},
        {"read traced", [](Node& n, Node&) { n.setStringValue("traced"); n.setAttribute(Node::TRACE_READ, true); }},
        {"tied", [&](Node& n, Node&) { n.tie(KSRawValuePointer<double>(&variable), false); }},
        {"alias of a string", [](Node& n, Node& other) { n.alias(&other); }},
        {"alias undone", [](Node& n, Node& other) { n.alias(&other); n.unalias(); n.setStringValue("own"); }},
    };
    for (const Row& row : rows) {
        KSPropertyNode_ptr root(new Node);
        Node* node = root->getNode("n", true);
        Node* other = root->getNode("other", true);
        other->setStringValue("Textures/water.png");
        keelson::testing::LogCapture log;  // the traced row logs
        row.setup(*node, *other);
        // Copied into a string before the second read, so the comparison does not depend on how
        // long the returned pointer stays valid.
        const std::string text = node->getStringValue();
        EXPECT_EQ(node->getStringView(), text) << row.what;
        log.take();
    }
    // A text holding a NUL character: the view has all of it, the getter stops at the NUL.
    KSPropertyNode_ptr node(new Node);
    // The length is given because a view made from the bare literal would stop at the NUL, after 2
    // characters instead of 5.
    node->setStringValue(std::string_view("ab\0cd", 5));
    EXPECT_EQ(node->getStringView(), std::string_view("ab\0cd", 5));
    EXPECT_STREQ(node->getStringValue(), "ab");
}

// The count lets a caller keep something derived from a node's text or children and look at one
// number to learn whether it still holds. An unmoved count has to mean "unchanged"; a moved one
// may be a false alarm.
TEST(PropertyValue, EveryChangeOfATextOrTheChildListMovesTheTextCount)
{
    // Each row starts from a text node: `before` sets it up (not counted), `change` is the
    // change looked at. Where the count must move, it moves; wherever the node holds its own
    // text before and after with the count unmoved, it reads the same text and has the same
    // children, which is what a caller comparing the count relies on.
    struct Row {
        const char* what;
        // Runs before the count and the text are noted, so whatever it does to the count has no
        // part in the check.
        std::function<void(Node& node)> before;
        std::function<void(Node& node, Node& other)> change;
        // True demands that the count moves. False demands nothing about the count: such a row is
        // only held to the rule that an unmoved count means the same text and children.
        bool moves;
    };
    // The tie takes the address of this pointer, not the text it points to, so the pointer itself
    // has to outlive the nodes.
    const char* variable = "Textures/tied.png";
    const auto nothing = [](Node&) {};
    // Gives the node a child with a text of its own, for the rows that remove children and for the
    // one that changes a text one level down.
    const auto withChild = [](Node& n) { n.getChild("c", 0, true)->setStringValue("inner"); };
    // Storing an equal text again still has to move the count: it reports stores, not differences.
    // A changed text in child "c" need not move the parent's count, since the parent's own text
    // and its list of children stay as they were.
    const Row rows[] = {
        {"the same text stored again", nothing, [](Node& n, Node&) { n.setStringValue("Textures/grass.png"); }, true},
        {"another text", nothing, [](Node& n, Node&) { n.setStringValue("Textures/grasS.png"); }, true},
        {"a text stored by path", nothing, [](Node& n, Node&) { n.getParent()->setStringValue("n", "x"); }, true},
        {"an unspecified text", nothing, [](Node& n, Node&) { n.setUnspecifiedValue("repeat"); }, true},
        {"a number stored as text", nothing, [](Node& n, Node&) { n.setDoubleValue(2.5); }, true},
        {"a boolean stored as text", nothing, [](Node& n, Node&) { n.setBoolValue(true); }, true},
        {"a text accessor tied", nothing, [&](Node& n, Node&) { n.tie(KSRawValuePointer<const char*>(&variable), false); }, true},
        {"untied, keeping the accessor's text", [&](Node& n) { n.tie(KSRawValuePointer<const char*>(&variable), false); },
         [](Node& n, Node&) { n.untie(); }, true},
        {"aliased", nothing, [](Node& n, Node& other) { n.alias(&other); }, true},
        {"alias undone", [](Node& n) { n.alias(n.getParent()->getChild("other")); }, [](Node& n, Node&) { n.unalias(); }, true},
        {"value cleared", nothing, [](Node& n, Node&) { n.clearValue(); }, true},
        {"a child made", nothing, [](Node& n, Node&) { n.getChild("c", 0, true); }, true},
        {"a child added", nothing, [](Node& n, Node&) { n.addChild("c"); }, true},
        {"children added", nothing, [](Node& n, Node&) { n.addChildren("c", 2); }, true},
        {"a node made by path below", nothing, [](Node& n, Node&) { n.getNode("c/d", true); }, true},
        {"a child removed", withChild, [](Node& n, Node&) { n.removeChild("c"); }, true},
        {"a child removed by position", withChild, [](Node& n, Node&) { n.removeChild(0); }, true},
        {"children removed by name", withChild, [](Node& n, Node&) { n.removeChildren("c"); }, true},
        {"all children removed", withChild, [](Node& n, Node&) { n.removeAllChildren(); }, true},
        {"made unreadable", nothing, [](Node& n, Node&) { n.setAttribute(Node::READ, false); }, false},
        {"archive bit", nothing, [](Node& n, Node&) { n.setAttribute(Node::ARCHIVE, true); }, false},
        {"read traced", nothing, [](Node& n, Node&) { n.setAttribute(Node::TRACE_READ, true); }, false},
        {"a grandchild's text", withChild, [](Node& n, Node&) { n.getChild("c")->setStringValue("changed"); }, false},
        {"nothing", nothing, [](Node&, Node&) {}, false},
    };
    for (const Row& row : rows) {
        KSPropertyNode_ptr root(new Node);
        Node* node = root->getNode("n", true);
        Node* other = root->getNode("other", true);
        other->setStringValue("Textures/water.png");
        node->setStringValue("Textures/grass.png");
        row.before(*node);
        // Noted before the change because the rule below covers nodes that hold their own text at
        // both moments. A node that was tied or aliased at either one falls outside it.
        const bool ownBefore = node->holdsOwnText();
        const uint64_t count = node->textChanges();
        // A copy, not the view, because the change may overwrite or release the characters the
        // view points to.
        const std::string text(node->getStringView());
        const PropertyList children = node->getChildrenList();
        keelson::testing::LogCapture log;  // the traced row logs
        row.change(*node, *other);
        if (row.moves) {
            // Any different number will do. By how much the count moves is left open, so a change
            // made of several steps may move it more than once.
            EXPECT_NE(node->textChanges(), count) << row.what;
        }
        // Both questions are needed. The row "made unreadable" reads as an empty text afterwards,
        // so unless the count moves there, holdsOwnText has to answer false, or the comparison
        // below would fail.
        if (ownBefore && node->holdsOwnText() && node->textChanges() == count) {
            EXPECT_EQ(node->getStringView(), text) << row.what;
            EXPECT_EQ(node->getChildrenList(), children) << row.what;
        }
        log.take();
    }
    // The nodes a reader makes count their texts and children as any other.
    KSPropertyNode_ptr read(new Node);
    const std::string xml = "<PropertyList><unit><image>a.png</image></unit></PropertyList>";
    // Nodes built while reading XML may come about by another route than the setters used above,
    // so they get their own check.
    readProperties(xml.data(), int(xml.size()), read.get(), 0, true);
    Node* image = read->getNode("unit/image");
    // An ASSERT, because the lines below use the pointer without testing it again.
    ASSERT_TRUE(image && image->holdsOwnText());
    const uint64_t count = image->textChanges();
    // The same text as in the XML, so the count has to move for the store alone.
    image->setStringValue("a.png");
    EXPECT_NE(image->textChanges(), count);
    const uint64_t unitCount = read->getNode("unit")->textChanges();
    // The "unit" node has no text, only children. Making a missing child has to move its count all
    // the same.
    read->getNode("unit")->getChild("wrap-s", 0, true);
    EXPECT_NE(read->getNode("unit")->textChanges(), unitCount);
}

TEST(PropertyValue, PathFormsUseDefaultsAndCreate)
{
    KSPropertyNode_ptr root(new Node);
    EXPECT_EQ(root->getDoubleValue("a/b", 7.5), 7.5);
    EXPECT_STREQ(root->getStringValue("a/b", "dflt"), "dflt");
    // A path without a node reports UNSPECIFIED, whereas an existing empty node reports NONE. So
    // this also shows that the two reads above did not create "a/b".
    EXPECT_EQ(root->getType("a/b"), Node::UNSPECIFIED);
    EXPECT_FALSE(root->hasValue("a/b"));
    // The store makes both "a" and "b" on the way. From here on the stored 3 wins over the default
    // 7.5.
    EXPECT_TRUE(root->setIntValue("a/b", 3));
    EXPECT_EQ(root->getDoubleValue("a/b", 7.5), 3);
    EXPECT_TRUE(root->hasValue("a/b"));
    // "a" was made only as a step of the path. It exists but was never given a value.
    EXPECT_FALSE(root->hasValue("a"));
    EXPECT_EQ(root->getType("a/b"), Node::INT);
}

// The argument may point into the node's own storage. A setter therefore has to finish with it
// before it overwrites or releases that storage, above all when the store also changes the type,
// as from UNSPECIFIED to text here.
TEST(PropertyValue, TextPassedBackFromTheSameNode)
{
    KSPropertyNode_ptr node(new Node);
    node->setUnspecifiedValue("keep this text");
    EXPECT_TRUE(node->setStringValue(node->getStringValue()));
    EXPECT_STREQ(node->getStringValue(), "keep this text");
    node->clearValue();
    node->setDoubleValue(1.5);
    // The text is made from the double and read back into the same DOUBLE node. 1.5 survives
    // because ten digits show it exactly; 1.0 / 3 would not.
    node->setStringValue(node->getStringValue());
    EXPECT_EQ(node->getDoubleValue(), 1.5);
}

// An alias forwards values in both directions, but keeps its own children. The refusals are
// checked for what they leave behind as well as for their answer: a refused alias must leave both
// nodes as they were.
TEST(PropertyValue, Aliases)
{
    KSPropertyNode_ptr root(new Node);
    Node* a = root->getNode("a", true);
    Node* b = root->getNode("b", true);
    b->setDoubleValue(2);
    EXPECT_TRUE(a->alias("/b"));
    EXPECT_TRUE(a->isAlias());
    EXPECT_EQ(a->getAliasTarget(), b);
    // Setting the same target twice succeeds and changes nothing. A different target is refused
    // further down until unalias() is called.
    EXPECT_TRUE(a->alias(b));  // the same target again
    EXPECT_TRUE(a->setDoubleValue(3));
    EXPECT_EQ(b->getDoubleValue(), 3);

    keelson::testing::LogCapture log;
    EXPECT_FALSE(b->alias(a));  // would close a cycle
    EXPECT_EQ(b->getDoubleValue(), 3);
    EXPECT_FALSE(a->alias(root->getNode("c", true)));
    EXPECT_FALSE(a->alias(static_cast<Node*>(nullptr)));
    auto messages = log.take();
    // Three calls were refused but two messages are expected: refusing the cycle logs nothing, and
    // the other two say why.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text,
              "alias(): /a[0] is already pointing to /b[0] so it cannot alias '/c[0]. Use unalias() first.");
    EXPECT_EQ(messages[1].text, "Failed to set alias /a[0]. The target property does not exist.");

    // An alias that would reach its own ancestor, directly or through another alias, is
    // refused: the node would hold the tree that holds it.
    Node* deep = root->getNode("x/y/z", true);
    Node* toX = root->getNode("tox", true);
    EXPECT_TRUE(toX->alias("/x"));
    // The first three targets are ancestors of "x/y/z". The fourth, "tox", is not, but it leads to
    // "/x", so the check has to follow the target's own aliases before it compares ancestors.
    for (Node* target : {root.get(), root->getNode("x"), root->getNode("x/y"), toX})
        EXPECT_FALSE(deep->alias(target)) << target->getPath();
    EXPECT_FALSE(deep->isAlias());
    log.take();

    b->setAttribute(Node::READ, false);
    EXPECT_EQ(a->getDoubleValue(), 0);  // the target's bits apply
    b->setAttribute(Node::READ, true);
    EXPECT_EQ(a->getValue<KSVec3<double>>(), KSVec3<double>());  // vectors do not follow aliases
    a->getChild("own", 0, true);
    EXPECT_EQ(b->nChildren(), 0);  // children are never forwarded
    // The first call ends the alias and the second finds nothing to end. The node is then empty:
    // unlike untie(), unalias() does not leave the last value behind.
    EXPECT_TRUE(a->unalias());
    EXPECT_FALSE(a->unalias());
    EXPECT_EQ(a->getType(), Node::NONE);
}

// Reads, writes, type queries, printing, copying and destruction all have to get through the whole
// chain. Handling one link per nested call would need tens of thousands of stack frames.
TEST(PropertyValue, LongAliasChainsAreFollowedInALoop)
{
    // A chain grown at its end: each new link aims at a plain node, so no limit applies
    // when it is made, and every operation must cope with its full length.
    constexpr int kLinks = 90000;
    KSPropertyNode_ptr root(new Node);
    // A second reference to the chain's parent, which has to be dropped at the end together with
    // the root.
    KSPropertyNode_ptr holder(root->getNode("chain", true));
    // Plain pointers that keep nothing alive. They may be used only while the tree, or the chain
    // itself, still holds the nodes.
    std::vector<Node*> nodes;
    for (int i = 0; i <= kLinks; ++i)
        nodes.push_back(holder->getChild("n", i, true));
    // Going from front to back matters: nodes[i + 1] is still a plain node when nodes[i] takes it
    // as target. Built the other way round, each target would already lead through all the links
    // made before.
    for (int i = 0; i < kLinks; ++i)
        ASSERT_TRUE(nodes[i]->alias(nodes[i + 1])) << i;
    KSPropertyNode_ptr head(nodes[0]);
    Node* end = nodes[kLinks];

    EXPECT_TRUE(head->setIntValue(7));
    EXPECT_EQ(end->getIntValue(), 7);
    EXPECT_EQ(head->getType(), Node::INT);
    EXPECT_EQ(head->getLongValue(), 7);
    // The first store made the end node INT, so each later write is converted there: "12" becomes
    // 12, 2.5 would become 2 and true would become 1. The last one, 15, is what the reads below
    // see.
    EXPECT_TRUE(head->setStringValue("12"));
    EXPECT_STREQ(head->getStringValue(), "12");
    EXPECT_TRUE(head->setUnspecifiedValue("13"));
    EXPECT_TRUE(head->setDoubleValue(2.5));
    EXPECT_TRUE(head->setBoolValue(true));
    EXPECT_TRUE(head->setLongValue(14));
    EXPECT_TRUE(head->setFloatValue(15));
    EXPECT_EQ(head->getFloatValue(), 15);
    EXPECT_TRUE(head->getBoolValue());
    EXPECT_EQ(head->getDoubleValue(), 15);
    std::ostringstream shown;
    shown << *head;
    EXPECT_EQ(shown.str(), "15");
    KSPropertyNode_ptr copy(new Node);
    EXPECT_TRUE(copyPropertyValue(head.get(), copy.get()));
    EXPECT_EQ(copy->getIntValue(), 15);

    // Each link's bits still apply, and a traced link still logs.
    nodes[kLinks / 2]->setAttribute(Node::READ, false);
    EXPECT_EQ(head->getIntValue(), 0);
    EXPECT_STREQ(head->getStringValue(), "");
    nodes[kLinks / 2]->setAttribute(Node::READ, true);
    nodes[kLinks / 2]->setAttribute(Node::WRITE, false);
    EXPECT_FALSE(head->setIntValue(1));
    EXPECT_EQ(end->getIntValue(), 15);
    nodes[kLinks / 2]->setAttribute(Node::WRITE, true);
    nodes[1]->setAttribute(Node::TRACE_WRITE, true);
    {
        keelson::testing::LogCapture log;
        EXPECT_TRUE(head->setIntValue(16));
        const auto messages = log.take();
        ASSERT_EQ(messages.size(), 1u);
        // One line for one store, and it names the traced link's own path rather than the head's
        // or the end's.
        EXPECT_EQ(messages[0].text, "TRACE: Write node /chain[0]/n[1], value \"16\"");
    }

    // The chain outliving its tree, held by its head alone, is let go link by link.
    root->removeChild("chain");
    // While this reference lives, the removed "chain" node keeps its children, and letting go of
    // the head would free next to nothing.
    holder.reset();
    root.reset();
    // The last reference. Each link now goes when the one before it lets it go. No EXPECT follows:
    // the check is that the program gets through this without running out of stack. The pointers
    // in nodes must not be used after it.
    head.reset();
}

// Each new alias takes the previous one as its target, so the whole length is known when the link
// is made and the limit can apply. Node i heads a chain of i links: node 1000 is the last one
// accepted, node 1001 is refused.
TEST(PropertyValue, AliasChainsMadeFromTheHeadStopAtAThousandLinks)
{
    KSPropertyNode_ptr root(new Node);
    std::vector<Node*> nodes;
    // 1002 nodes: the plain end n[0], a thousand aliases and the one to be refused.
    for (int i = 0; i <= 1001; ++i)
        nodes.push_back(root->getChild("n", i, true));
    for (int i = 1; i <= 1000; ++i)
        ASSERT_TRUE(nodes[i]->alias(nodes[i - 1])) << i;
    keelson::testing::LogCapture log;
    EXPECT_FALSE(nodes[1001]->alias(nodes[1000]));
    EXPECT_FALSE(nodes[1001]->isAlias());
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "alias(): /n[1001] cannot alias /n[1000]: the chain of aliases would be longer than 1000");
    // The refusal leaves the existing chain in working order: a store at its head still passes
    // through 1000 links to n[0].
    nodes[1000]->setIntValue(3);
    EXPECT_EQ(nodes[0]->getIntValue(), 3);
}

// Vectors are held as a type of their own. Text can be read as a vector and written into one, but
// a vector does not convert to a number or to a vector of another size.
TEST(PropertyValue, Vectors)
{
    KSPropertyNode_ptr node(new Node);
    node->setUnspecifiedValue("1 2 3");
    // Reading parses the text without changing the node, which is why the same text can be read
    // again as four components. The missing fourth one is 0.
    EXPECT_EQ(node->getValue<KSVec3<double>>(), KSVec3<double>(1, 2, 3));
    EXPECT_EQ(node->getValue<KSVec4<double>>(), KSVec4<double>(1, 2, 3, 0));
    EXPECT_TRUE(node->setValue(KSVec3<double>(4, 5, 6)));  // unspecified becomes extended
    EXPECT_EQ(node->getType(), Node::VEC3D);
    // Aliases report the type at their chain's end, also when it is a vector's.
    KSPropertyNode_ptr link(new Node), head(new Node);
    ASSERT_TRUE(link->alias(node.get()));
    ASSERT_TRUE(head->alias(link.get()));
    EXPECT_EQ(head->getType(), Node::VEC3D);
    EXPECT_FALSE(node->setValue(KSVec4<double>()));
    // A false answer here does not mean that nothing changed: the next line finds the new
    // components in the node. A caller cannot take the answer as proof that the old value is still
    // there.
    EXPECT_FALSE(node->setStringValue("7 8 9"));  // read into the vector, reported false
    EXPECT_EQ(node->getValue<KSVec3<double>>(), KSVec3<double>(7, 8, 9));
    KSPropertyNode_ptr number(new Node);
    number->setDoubleValue(1);
    EXPECT_FALSE(number->setValue(KSVec3<double>()));
}

TEST(PropertyValue, TraceLines)
{
    KSPropertyNode_ptr root(new Node);
    Node* n = root->getNode("t", true);
    // Stored before the trace bits are set, so this write leaves no line.
    n->setIntValue(4);
    n->setAttribute(Node::TRACE_READ, true);
    n->setAttribute(Node::TRACE_WRITE, true);
    keelson::testing::LogCapture log;
    EXPECT_EQ(n->getIntValue(), 4);
    n->setIntValue(9);
    auto messages = log.take();
    // One line per access, even with both bits set: building the line for the write must not count
    // as a traced read. The write line shows the new value, 9, not the old 4.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "TRACE: Read node /t[0], value \"4\"");
    EXPECT_EQ(messages[1].text, "TRACE: Write node /t[0], value \"9\"");
}

TEST(PropertyValue, InterpolationWithoutManagerSetsTheValue)
{
    KSPropertyNode_ptr root(new Node);
    Node* target = root->getNode("target", true);
    target->setIntValue(10);
    Node* n = root->getNode("n", true);
    n->setDoubleValue(1);
    // The false answer says that no interpolation was started, but the target's value is stored at
    // once all the same: the int 10 goes into the DOUBLE node as 10.
    EXPECT_FALSE(n->interpolate("numeric", *target, 2.0, "linear"));
    EXPECT_EQ(n->getDoubleValue(), 10);
}

// A held node's get and set take the inline path only in the one state it covers; every
// other state (attributes, traces, ties, aliases, other types) must still read and write
// as it did, also after the state changes back.
TEST(PropertyValue, HeldNodeGetsAndSetsFollowEveryChangeOfTheNodesState)
{
    // One state change applied to a plain DOUBLE node holding 2.5, with what a read, a store and a
    // second read then have to give.
    struct Row {
        const char* what;
        std::function<void(Node& node, Node& other)> setup;
        double read;     // what getDoubleValue gives after the setup
        bool stored;     // what setDoubleValue(7.5) answers
        double readBack; // what the node reads after that store (with READ on again)
    };
    double variable = 4;
    // The rows pair each state with its undoing, because stale knowledge of the node's state would
    // show there. An undone tie keeps the variable's 4, while an undone alias leaves the node
    // empty and reads 0. The store follows the type left by the setup: 7.5 becomes 7 in an INT
    // node and true, read as 1, in a BOOL node.
    const Row rows[] = {
        {"plain double", [](Node&, Node&) {}, 2.5, true, 7.5},
        {"archive bit", [](Node& n, Node&) { n.setAttribute(Node::ARCHIVE, true); }, 2.5, true, 7.5},
        {"unreadable", [](Node& n, Node&) { n.setAttribute(Node::READ, false); }, 0, true, 7.5},
        {"read traced", [](Node& n, Node&) { n.setAttribute(Node::TRACE_READ, true); }, 2.5, true, 7.5},
        {"write traced", [](Node& n, Node&) { n.setAttribute(Node::TRACE_WRITE, true); }, 2.5, true, 7.5},
        {"unwritable", [](Node& n, Node&) { n.setAttribute(Node::WRITE, false); }, 2.5, false, 2.5},
        {"attributes set back", [](Node& n, Node&) { n.setAttributes(0); n.setAttributes(Node::READ | Node::WRITE); }, 2.5, true, 7.5},
        {"tied", [&](Node& n, Node&) { n.tie(KSRawValuePointer<double>(&variable), false); }, 4, true, 7.5},
        {"tied then untied", [&](Node& n, Node&) { n.tie(KSRawValuePointer<double>(&variable), false); n.untie(); }, 4, true, 7.5},
        {"alias", [](Node& n, Node& other) { n.alias(&other); }, 9, true, 7.5},
        {"alias undone", [](Node& n, Node& other) { n.alias(&other); n.unalias(); }, 0, true, 7.5},
        {"cleared", [](Node& n, Node&) { n.clearValue(); }, 0, true, 7.5},
        {"int", [](Node& n, Node&) { n.clearValue(); n.setIntValue(3); }, 3, true, 7},
        {"float", [](Node& n, Node&) { n.clearValue(); n.setFloatValue(1.5f); }, 1.5, true, 7.5},
        {"string", [](Node& n, Node&) { n.clearValue(); n.setStringValue("3.25"); }, 3.25, true, 7.5},
        {"bool", [](Node& n, Node&) { n.clearValue(); n.setBoolValue(true); }, 1, true, 1},
    };
    for (const Row& row : rows) {
        // The "tied" row stores 7.5 into the variable. Without this reset the next row, "tied then
        // untied", would start from 7.5 and not read the 4 it expects.
        variable = 4;
        KSPropertyNode_ptr root(new Node);
        Node* node = root->getNode("n", true);
        Node* other = root->getNode("other", true);
        other->setDoubleValue(9);
        // Makes the node a plain double before the setup runs, so that each row leaves the state
        // the inline path covers rather than never having been in it.
        node->setDoubleValue(2.5);
        keelson::testing::LogCapture log;  // the traced rows log; nothing else is checked here
        row.setup(*node, *other);
        EXPECT_EQ(node->getDoubleValue(), row.read) << row.what;
        EXPECT_EQ(node->setDoubleValue(7.5), row.stored) << row.what;
        // Only the "unreadable" row needs this: its store succeeded, because READ and WRITE are
        // separate bits, but the result could not be seen.
        node->setAttribute(Node::READ, true);
        EXPECT_EQ(node->getDoubleValue(), row.readBack) << row.what;
        log.take();
    }
    // The tie reads and writes the variable itself.
    KSPropertyNode_ptr root(new Node);
    Node* tied = root->getNode("tied", true);
    ASSERT_TRUE(tied->tie(KSRawValuePointer<double>(&variable), false));
    // Changed without the node's knowledge. The next read has to show it, so a tied node must not
    // answer from a value it kept.
    variable = 11;
    EXPECT_EQ(tied->getDoubleValue(), 11);
    EXPECT_TRUE(tied->setDoubleValue(12));
    EXPECT_EQ(variable, 12);
    // Getters of the other types on a double node convert, as before.
    Node* d = root->getNode("d", true);
    d->setDoubleValue(2.75);
    // Conversion to integers cuts off the fraction: 2.75 gives 2, not 3.
    EXPECT_EQ(d->getIntValue(), 2);
    EXPECT_EQ(d->getLongValue(), 2);
    EXPECT_FLOAT_EQ(d->getFloatValue(), 2.75f);
    EXPECT_TRUE(d->getBoolValue());
}

// A node whose parent went away (destroyed, or it dropped all its children) stands in no tree
// any more: it no longer answers a plain read, so a holder learns from that one test that it
// lost its parent, but every get and set still gives what it gave before, also after the node
// changes its kind again. A node that was only taken out of its parent's list keeps reporting
// that parent and reads plainly still.
TEST(PropertyValue, NodeWhoseParentWentAwayReadsAsBeforeButNotPlainly)
{
    double variable = 4;
    // Tied with a factor of 2: a read gives 0.5 * 2 = 1. A store goes through the lambda, which
    // halves it, so 7.5 is kept as 3.75 and reads back as 7.5.
    double inPlace = 0.5;
    struct Kind {
        const char* what;
        std::function<void(Node&)> make;
        // NONE marks the tied kinds, which must refuse the plain read for every type tried,
        // attached or not.
        Node::Type type;  // the plain read it answers while attached
        double read;      // getDoubleValue
        double readBack;  // after setDoubleValue(7.5)
    };
    const Kind kinds[] = {
        {"double", [](Node& n) { n.setDoubleValue(2.5); }, Node::DOUBLE, 2.5, 7.5},
        {"flag", [](Node& n) { n.setBoolValue(true); }, Node::BOOL, 1, 1},
        {"int", [](Node& n) { n.setIntValue(3); }, Node::INT, 3, 7},
        {"tied", [&](Node& n) { n.tie(KSRawValuePointer<double>(&variable), false); }, Node::NONE, 4, 7.5},
        {"tied in place", [&](Node& n) { n.tie(ksRawReadDirect<double>(&inPlace, [&](double v) { inPlace = v / 2; }, 2.0), false); },
         Node::NONE, 1, 7.5},
    };
    enum Parting { Destroyed, DroppedAll, Removed };
    for (const Parting parting : {Destroyed, DroppedAll, Removed}) {
        for (const Kind& kind : kinds) {
            const std::string what = std::string(kind.what) + (parting == Destroyed ? ", parent destroyed"
                                                             : parting == DroppedAll ? ", parent dropped all"
                                                                                     : ", removed from the list");
            // Both variables were overwritten with 7.5 or its half by the tied kinds of the
            // previous round, and the expected first reads are 4 and 1.
            variable = 4;
            inPlace = 0.5;
            KSPropertyNode_ptr root(new Node);
            // A counted reference, so the node stays alive when its parent lets go of it.
            KSPropertyNode_ptr node = root->getNode("branch/n", true);
            kind.make(*node);
            if (kind.type != Node::NONE)
                EXPECT_TRUE(node->plainRead(kind.type)) << what;
            switch (parting) {
            // The one case in which the node is not made anew: its value or tie has to survive the
            // end of its parent untouched.
            case Destroyed: root->removeChild("branch", 0); break;  // branch goes with its last holder
            case DroppedAll:
                root->getNode("branch")->removeAllChildren();
                kind.make(*node);  // its value was dropped with it: given again by its holder
                break;
            case Removed:
                root->getNode("branch")->removeChild("n", 0);
                kind.make(*node);
                break;
            }
            EXPECT_EQ(node->getParent() != nullptr, parting == Removed) << what;
            // A plain read is answered for the node's exact type and no other: an INT node still
            // in touch with its parent says no to BOOL and DOUBLE, although the ordinary getters
            // would convert.
            for (Node::Type t : {Node::BOOL, Node::INT, Node::DOUBLE})
                EXPECT_EQ(node->plainRead(t), parting == Removed && t == kind.type) << what;
            EXPECT_EQ(node->getDoubleValue(), kind.read) << what;
            EXPECT_TRUE(node->setDoubleValue(7.5)) << what;
            EXPECT_EQ(node->getDoubleValue(), kind.readBack) << what;
            // Another kind later, and back: still read through the general path.
            node->clearValue();
            node->setStringValue("12.5");
            EXPECT_EQ(node->getDoubleValue(), 12.5) << what;
            node->clearValue();
            node->setDoubleValue(0.25);
            // Becoming a plain double again must not bring the plain read back. The loss of the
            // parent has to be remembered apart from the node's type.
            EXPECT_EQ(node->plainRead(Node::DOUBLE), parting == Removed) << what;
            EXPECT_EQ(node->getDoubleValue(), 0.25) << what;
        }
    }
    // A root made without a parent reads plainly, and so does its copy.
    Node root;
    root.setDoubleValue(1.5);
    EXPECT_TRUE(root.plainRead(Node::DOUBLE));
    KSPropertyNode_ptr copy(new Node(root));
    EXPECT_TRUE(copy->plainRead(Node::DOUBLE));
}
