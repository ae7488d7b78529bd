// Conditions read from property files: the vocabulary, the comparison rules for numbers
// and texts, expression operands, errors.

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>


using keelson::test::readTree;
using keelson::test::tree;
using keelson::testing::LogCapture;

namespace {

// Loads a property file from the data directory under KS_TEST_DIR into a fresh tree that the
// caller shares ownership of.
KSSharedPtr<KSPropertyNode> fixture(const char* name)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    readProperties(KSPath::fromUtf8(std::string(KS_TEST_DIR) + "/data/" + name), root.get());
    return root;
}

// Gives each test a tree with one property per value type, including the limits of int and long.
// Paths such as /a in a condition are resolved against this root, so a test can change the tree
// and see the condition follow.
class Conditions : public ::testing::Test
{
protected:
    Conditions()
    {
        readTree(root.get(), R"(<PropertyList>
            <a type="double">5</a> <s type="string">abx</s> <t type="string">5.0</t>
            <i type="int">10</i> <j type="int">12</j> <big type="int">2147483647</big>
            <small type="int">-2147483648</small> <flag type="bool">true</flag>
            <nan type="double">nan</nan> <f type="float">1.5</f>
            <lbig type="long">9223372036854775807</lbig> <lsmall type="long">-9223372036854775808</lsmall>
          </PropertyList>)");
        // Stores a real NaN directly, so the tests do not depend on how the text "nan" is read.
        root->setDoubleValue("nan", std::nan(""));
    }

    // Wraps the body in a <condition> element, reads it against the fixture's tree and tests it
    // once. Exceptions from reading or testing pass through to the caller, which the shape error
    // test relies on.
    bool eval(const std::string& body)
    {
        auto cfg = tree("<PropertyList><condition>" + body + "</condition></PropertyList>");
        KSSharedPtr<KSCondition> condition = ksReadCondition(root.get(), cfg->getChild(0));
        return condition->test();
    }

    // The constructor can fill this although it is declared last, because member initializers run
    // before the constructor body.
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
};

TEST_F(Conditions, FileOfCasesGivesItsExpectedTruthValues)
{
    // Each <case> holds a <condition> and the <expect>ed truth value.
    auto cases = fixture("conditions.xml");
    const PropertyList list = cases->getChildren("case");
    // Guards against a file that is missing or nearly empty, for which the loop below would pass
    // without checking much.
    ASSERT_GT(list.size(), 20u);
    for (const auto& c : list) {
        SCOPED_TRACE(c->getStringValue("name"));
        KSSharedPtr<KSCondition> condition = ksReadCondition(root.get(), c->getChild("condition"));
        EXPECT_EQ(condition->test(), c->getBoolValue("expect"));
    }
}

TEST_F(Conditions, ConditionsFollowTheTree)
{
    auto cfg = tree("<PropertyList><condition><greater-than><property>/speed</property>"
                    "<value type=\"double\">40</value></greater-than></condition></PropertyList>");
    // Read before /speed has been given a value, and tested twice: 39.9 is not above 40, 40.1 is.
    // The same object gives both answers, so the value must be fetched at each test and not when
    // the condition is read.
    KSSharedPtr<KSCondition> condition = ksReadCondition(root.get(), cfg->getChild(0));
    root->setDoubleValue("speed", 39.9);
    EXPECT_FALSE(condition->test());
    root->setDoubleValue("speed", 40.1);
    EXPECT_TRUE(condition->test());
}

TEST_F(Conditions, MissingPropertiesAreMadeAndCompareAsEmptyText)
{
    // The left side has no value and reads as "", which orders before "a".
    EXPECT_TRUE(eval("<less-than><property>/nowhere</property><value>a</value></less-than>"));
    // Reading the condition leaves a node behind in the tree, but one without a value.
    ASSERT_TRUE(root->getNode("nowhere"));
    EXPECT_FALSE(root->getNode("nowhere")->hasValue());
}

// Texts order byte by byte as unsigned bytes, a text that ends first ordering first; a
// precision n looks at the first n bytes. A tied text is read as its getter gives it, also
// when the other side reads the same getter.
TEST_F(Conditions, TextsOrderByteWise)
{
    // Each read of /tied gives a new text in one shared buffer: "t1", "t2", ...
    static std::string shared;
    static int reads = 0;
    reads = 0;
    // The getter overwrites its buffer on each read. If the comparison kept just the left pointer,
    // reading the right side would turn both into "t2" and less-than would be false; with a copy
    // it compares "t1" with "t2".
    ASSERT_TRUE(root->tie("tied", KSRawValueFunctions<const char*>([]() -> const char* {
        shared = "t" + std::to_string(++reads);
        return shared.c_str();
    })));
    struct Case {
        const char* body;
        bool expected;
    };
    // The byte 0xC3 is 195 unsigned and so follows 'z' at 122; as a signed char it would be
    // negative and come first. Precision 2 sees "ab" on both sides of abc and abd, while 3 reaches
    // the differing byte. Precision 10 goes past the end, so ab and abc still differ by length.
    // Precision 0 compares no bytes, so even xbc equals abd.
    const Case cases[] = {
        {"<less-than><value>ab</value><value>abc</value></less-than>", true},
        {"<less-than><value>abc</value><value>ab</value></less-than>", false},
        {"<less-than><value>z</value><value>\xc3\xa9</value></less-than>", true},
        {"<equals><value>abc</value><value>abd</value><precision-value>2</precision-value></equals>", true},
        {"<equals><value>abc</value><value>abd</value><precision-value>3</precision-value></equals>", false},
        {"<equals><value>ab</value><value>ab</value><precision-value>10</precision-value></equals>", true},
        {"<equals><value>ab</value><value>abc</value><precision-value>10</precision-value></equals>", false},
        {"<equals><value>abc</value><value>abd</value><precision-value>0</precision-value></equals>", true},
        // Texts that differ in their first byte, with and without a precision.
        {"<greater-than><value>b</value><value>abc</value></greater-than>", true},
        {"<less-than><value></value><value>a</value></less-than>", true},
        {"<equals><value>xbc</value><value>abd</value><precision-value>0</precision-value></equals>", true},
        {"<equals><value>xbc</value><value>abc</value><precision-value>2</precision-value></equals>", false},
        // Left "t1", right "t2": the left keeps the text it read.
        {"<less-than><property>/tied</property><property>/tied</property></less-than>", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.body), c.expected) << c.body;
    root->untie("tied");
}

TEST_F(Conditions, NanIsNeverEqual)
{
    // Holds both operands, /nan and 1, despite its name.
    const char* left = "<property>/nan</property><value type=\"double\">1</value>";
    EXPECT_FALSE(eval(std::string("<equals>") + left + "</equals>"));
    EXPECT_TRUE(eval(std::string("<not-equals>") + left + "</not-equals>"));
    EXPECT_FALSE(eval(std::string("<less-than>") + left + "</less-than>"));
    // False here as well as for less-than, so the or-equal forms cannot be made by negating the
    // opposite comparison. Not-equals, in contrast, is the negation of equals.
    EXPECT_FALSE(eval(std::string("<less-than-equals>") + left + "</less-than-equals>"));
    EXPECT_FALSE(eval(std::string("<greater-than-equals>") + left + "</greater-than-equals>"));
    // The same node on both sides is still unequal, so a shortcut for identical operands would
    // break this. A tolerance as wide as 1e300 does not help either.
    EXPECT_FALSE(eval("<equals><property>/nan</property><property>/nan</property></equals>"));
    EXPECT_FALSE(eval("<equals><property>/nan</property><property>/nan</property>"
                      "<precision-value type=\"double\">1e300</precision-value></equals>"));
    // A NaN tolerance makes even 5 and 5 unequal.
    EXPECT_FALSE(eval("<equals><property>/a</property><property>/a</property>"
                      "<precision-property>/nan</precision-property></equals>"));
    // Infinities are ordered and equal to themselves.
    root->setDoubleValue("inf", INFINITY);
    // Equality cannot rest on the difference alone: infinity minus infinity is NaN, which would
    // count as unequal.
    EXPECT_TRUE(eval("<equals><property>/inf</property><property>/inf</property></equals>"));
    EXPECT_TRUE(eval("<greater-than><property>/inf</property><property>/a</property></greater-than>"));
}

TEST_F(Conditions, IntDifferencesDoNotOverflow)
{
    // 2147483647 - (-2147483648) is 4294967295, which does not fit a 32-bit int; wrapped around it
    // is -1, and the larger number would look smaller. The long pair has the same problem at 64
    // bits.
    EXPECT_TRUE(eval("<greater-than><property>/big</property><property>/small</property></greater-than>"));
    EXPECT_TRUE(eval("<less-than><property>/small</property><property>/big</property></less-than>"));
    EXPECT_TRUE(eval("<greater-than><property>/lbig</property><property>/lsmall</property></greater-than>"));
    // The true distance, 2^64 - 1, is larger than the tolerance of 2^63 - 1, so the left side
    // still counts as less.
    EXPECT_TRUE(eval("<less-than><property>/lsmall</property><property>/lbig</property>"
                     "<precision-property>/lbig</precision-property></less-than>"));
}

TEST_F(Conditions, ExpressionOperands)
{
    // With /a at 5 the three cases come to 5 + 1 = 6, then 5 < 2 * 5 = 10, then 5 and 5.4, whose
    // difference of 0.4 lies within the precision of 1.
    EXPECT_TRUE(eval("<equals><expression><sum><property>/a</property><value>1</value></sum></expression>"
                     "<value type=\"double\">6</value></equals>"));
    EXPECT_TRUE(eval("<less-than><property>/a</property><expression><prod><value>2</value>"
                     "<property>/a</property></prod></expression></less-than>"));
    EXPECT_TRUE(eval("<equals><property>/a</property><value type=\"double\">5.4</value>"
                     "<precision-expression><value>1</value></precision-expression></equals>"));

    auto cfg = tree("<PropertyList><condition><equals><expression><sum><property>/a</property>"
                    "<property>/i</property></sum></expression><property>/j</property></equals>"
                    "</condition></PropertyList>");
    KSSharedPtr<KSCondition> condition = ksReadCondition(root.get(), cfg->getChild(0));
    // The set must gain the nodes inside the expression, a and i, as well as the plain operand j.
    // The condition is never tested here, so collecting does not depend on an earlier evaluation.
    std::set<const KSPropertyNode*> props;
    condition->collectDependentProperties(props);
    EXPECT_EQ(props, (std::set<const KSPropertyNode*>{root->getNode("a"), root->getNode("i"), root->getNode("j")}));

    // An expression that does not read leaves a side without value: compared as empty text.
    LogCapture log;
    EXPECT_TRUE(eval("<equals><expression><bogus/></expression><value type=\"string\"></value></equals>"));
}

TEST_F(Conditions, ShapeErrorsThrow)
{
    struct Case
    {
        const char* xml;
        const char* message;
    };
    // One child is too few and four are too many. With a valid count, the message tells which
    // position holds the unknown element and ends with its name. A bare <precision> is refused as
    // third child, where precision-value, precision-property and precision-expression are
    // accepted.
    const Case cases[] = {
        {"<less-than><value>1</value></less-than>", "condition: comparison without two or three children"},
        {"<equals><value>1</value><value>1</value><value>1</value><value>1</value></equals>",
         "condition: comparison without two or three children"},
        {"<equals><foo>1</foo><value>1</value></equals>", "Unknown condition comparison left child:foo"},
        {"<equals><value>1</value><bar>1</bar></equals>", "Unknown condition comparison right child:bar"},
        {"<equals><value>1</value><value>1</value><precision>1</precision></equals>",
         "Unknown condition comparison precision child:precision"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            eval(c.xml);
            // Records the failure without leaving the function, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ks_exception& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
        }
    }
}

TEST_F(Conditions, VectorLeftSideThrowsAtTest)
{
    root->getNode("v", true)->setValue(KSVec3<double>(1, 2, 3));
    auto cfg = tree("<PropertyList><condition><equals><property>/v</property><value>1</value></equals>"
                    "</condition></PropertyList>");
    // Stays outside the expectation below: a vector operand must pass reading, and the exception
    // must come from test().
    KSSharedPtr<KSCondition> condition = ksReadCondition(root.get(), cfg->getChild(0));
    EXPECT_THROW(condition->test(), ks_exception);
}

TEST_F(Conditions, EmptyNotIsDroppedWithAnAlert)
{
    LogCapture log;
    // <unknown/> yields no condition, so 'not' has nothing to negate. It is left out instead of
    // negating an empty condition, and the enclosing condition, now empty, is true.
    EXPECT_TRUE(eval("<not><unknown/></not>"));
    const auto messages = log.take();
    // Exactly one message, so the unknown element adds none of its own.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "empty 'not' condition");
    EXPECT_EQ(messages[0].debugClass, KS_COCKPIT);
}

TEST(Conditional, TestsItsOptionalCondition)
{
    // Without a condition the object counts as true; once one is set, its result decides.
    KSSharedPtr<KSConditional> conditional = new KSConditional;
    EXPECT_TRUE(conditional->test());
    conditional->setCondition(new KSConstantCondition(false));
    EXPECT_FALSE(conditional->test());
    EXPECT_TRUE(conditional->getCondition());
}

} // namespace
