// The registry dialect: registrations, dispatch, promotion, predicates and logic.

#include "keelson/structure/expression_ops.hpp"
#include "keelson/structure/expression_parser.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace keelson;
using namespace keelson::expression;
using keelson::test::tree;

namespace {

// Wraps the XML in a list, because tree returns the root and the parser wants the element itself.
// The tree handle and the parser are both released on return, so the expression has to work
// without them. A null result means the element gave no value.
KSSharedPtr<Expression> parse(const std::string& xml)
{
    auto cfg = tree("<PropertyList>" + xml + "</PropertyList>");
    ExpressionParser parser;
    return parser.parseNode(cfg->getChild(0));
}

// For XML that parses to a boolean expression only; the cast relies on it. The type check is an
// EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
bool truth(const std::string& xml)
{
    KSSharedPtr<Expression> e = parse(xml);
    EXPECT_EQ(e->getType(), BOOL);
    return static_cast<KSExpression<bool>*>(e.get())->getValue();
}

TEST(ExpressionParser, RegistryHoldsTheStartupEntries)
{
    // The registry is shared by the whole process, so what one test registers stays for those that
    // run after it.
    ParserMap& map = ExpressionParser::ParserMapSingleton();
    for (const char* name : {"value", "equal", "less", "less-equal", "and", "or"})
        EXPECT_TRUE(map.count(name)) << name;
    // A second registration under a known name keeps the first.
    ExpressionParser::registerParser("value", [](const KSPropertyNode*, Parser*) -> Expression* { return nullptr; });
    // The second parser returns null for everything, so a non-null result here proves that the
    // first one is still in place.
    EXPECT_TRUE(parse("<value type=\"int\">3</value>"));
}

TEST(ExpressionParser, ValueGivesATypedConstant)
{
    EXPECT_EQ(parse("<value type=\"bool\">true</value>")->getType(), BOOL);
    EXPECT_EQ(parse("<value type=\"int\">3</value>")->getType(), INT);
    EXPECT_EQ(parse("<value type=\"float\">3</value>")->getType(), FLOAT);
    KSSharedPtr<Expression> d = parse("<value type=\"double\">1.5</value>");
    // Fatal on purpose: the next line reads the double member of the value, which is only
    // meaningful for this type.
    ASSERT_EQ(d->getType(), DOUBLE);
    EXPECT_EQ(evaluateTyped(d.get()).val.doubleVal, 1.5);
    // An unsupported or absent type gives null without an exception. It becomes a parse error only
    // when a logic or comparison element needs the value as an operand.
    EXPECT_FALSE(parse("<value type=\"string\">1.5</value>"));
    EXPECT_FALSE(parse("<value>1.5</value>"));
}

TEST(ExpressionParser, ComparisonsPromoteToTheCommonType)
{
    struct Case
    {
        const char* xml;
        bool expected;
    };
    // Both operands are converted to the wider type before they are compared. int with float goes
    // to float, where 16777217 rounds to 16777216 and the two are equal. float with double goes to
    // double, where 0.1f and 0.1 differ. The three-operand row would hold as the chain 1 < 2 < 3
    // but is still false, and the empty and/or rows give the neutral values true and false.
    const Case cases[] = {
        {"<less><value type=\"int\">2</value><value type=\"double\">2.5</value></less>", true},
        {"<less><value type=\"double\">2.5</value><value type=\"int\">2</value></less>", false},
        {"<equal><value type=\"bool\">true</value><value type=\"int\">1</value></equal>", true},
        {"<less-equal><value type=\"bool\">false</value><value type=\"bool\">true</value></less-equal>", true},
        {"<less-equal><value type=\"float\">2</value><value type=\"float\">2</value></less-equal>", true},
        {"<equal><value type=\"float\">0.1</value><value type=\"double\">0.1</value></equal>", false},
        {"<equal><value type=\"int\">16777217</value><value type=\"float\">16777216</value></equal>", true},
        // Not exactly two operands: false, not an unwritten value.
        {"<equal><value type=\"int\">1</value></equal>", false},
        {"<less><value type=\"int\">1</value><value type=\"int\">2</value><value type=\"int\">3</value></less>", false},
        {"<and/>", true},
        {"<or/>", false},
        {"<and><value type=\"bool\">true</value><equal><value type=\"int\">2</value>"
         "<value type=\"int\">2</value></equal></and>", true},
        {"<or><value type=\"bool\">false</value><less><value type=\"int\">3</value>"
         "<value type=\"int\">2</value></less></or>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(truth(c.xml), c.expected);
    }

    KSSharedPtr<Expression> less = parse("<less><value type=\"int\">2</value><value type=\"double\">2.5</value></less>");
    // The promotion shows in the node types: the node is instantiated for double and its int
    // operand sits inside a conversion.
    auto* typed = dynamic_cast<LessExpression<double>*>(less.get());
    ASSERT_TRUE(typed);
    EXPECT_TRUE((dynamic_cast<const ConvertExpression<double, int>*>(typed->getOperand(0))));
    // The operand type is separate from getType, which is BOOL for any comparison.
    EXPECT_EQ(typed->getOperandType(), DOUBLE);
}

TEST(ExpressionParser, PredicatesCompareExactly)
{
    const double nan = std::nan("");
    // Takes ownership of the new predicate, evaluates it once and frees it with its operands.
    auto cmp = [](auto* e) {
        KSExpressionPtr<bool> hold = e;
        return hold->getValue();
    };
    auto d = [](double v) { return new KSConstExpression<double>(v); };
    EXPECT_FALSE(cmp(new LessExpression<double>(d(nan), d(1))));
    // NaN is not equal even to itself, so a shortcut that compared bits would fail here.
    EXPECT_FALSE(cmp(new EqualToExpression<double>(d(nan), d(nan))));
    EXPECT_FALSE(cmp(new LessEqualExpression<double>(d(1), d(nan))));
    const float f = 1.0f;
    // nextafter gives the float just above 1, so even the smallest difference counts and no
    // tolerance is applied.
    EXPECT_FALSE(cmp(new EqualToExpression<float>(new KSConstExpression<float>(f),
                                                  new KSConstExpression<float>(std::nextafter(f, 2.0f)))));
}

TEST(ExpressionParser, LogicShortCircuits)
{
    // An operand that must not run: evaluating it fails the test.
    struct Trap : KSExpression<bool>
    {
        void eval(bool&, const Binding*) const override { ADD_FAILURE() << "evaluated past the deciding operand"; }
    };
    KSSharedPtr<AndExpression> a = new AndExpression;
    a->addOperand(new KSConstExpression<bool>(false));
    a->addOperand(new Trap);
    EXPECT_FALSE(a->getValue());
    EXPECT_FALSE(a->isConst()) << "one variable operand keeps it variable";
    // With a variable operand there is nothing to fold and the node returns itself. Folding by
    // evaluation would also be noticed if it reached the trap.
    EXPECT_EQ(a->simplify(), a.get());
    KSSharedPtr<OrExpression> o = new OrExpression;
    o->addOperand(new KSConstExpression<bool>(true));
    o->addOperand(new Trap);
    EXPECT_TRUE(o->getValue());
}

TEST(ExpressionParser, SimplifyAndDependencies)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    // The true makes the node when it is absent. The raw pointer stays good because root holds the
    // node for the whole test.
    KSPropertyNode* x = root->getNode("x", true);
    x->setIntValue(4);

    KSExpressionPtr<bool> constant = new EqualToExpression<int>(new KSConstExpression<int>(2), new KSConstExpression<int>(2));
    KSExpressionPtr<bool> folded = constant->simplify();
    // A comparison with constant operands, 2 == 2, is replaced by a boolean constant.
    ASSERT_TRUE(dynamic_cast<KSConstExpression<bool>*>(folded.get()));
    EXPECT_TRUE(folded->getValue());

    // Half constant and half variable: 1 + 3 can be folded while the property can't, so the node
    // itself has to stay.
    KSSharedPtr<EqualToExpression<int>> variable = new EqualToExpression<int>(
        new KSSumExpression<int>(new KSConstExpression<int>(1), new KSConstExpression<int>(3)),
        new KSPropertyExpression<int>(x));
    EXPECT_EQ(variable->simplify(), variable.get());
    // Simplification works in place: the same comparison now holds the constant 4 where the sum
    // was, and it matches x, which is 4.
    EXPECT_TRUE(dynamic_cast<const KSConstExpression<int>*>(variable->getOperand(0)));
    EXPECT_TRUE(variable->getValue());

    KSPropertyNodeSet props;
    variable->collectDependentProperties(props);
    // The right operand does read x, yet it isn't reported. Code that relies on this set to notice
    // changes won't hear of properties under a comparison.
    EXPECT_TRUE(props.empty()) << "comparisons stop the walk";
    KSSharedPtr<OrExpression> withLeaf = new OrExpression;
    // A boolean leaf that reports its node, to show that logic nodes do pass the walk on to their
    // operands.
    struct BoolLeaf : KSExpression<bool>
    {
        KSSharedPtr<KSPropertyNode> node;
        void eval(bool& v, const Binding*) const override { v = node->getBoolValue(); }
        void collectDependentProperties(KSPropertyNodeSet& p) const override { p.insert(node.get()); }
    };
    auto* leaf = new BoolLeaf;
    // The raw pointer may still be used here, as the list takes the leaf over only in the next
    // step.
    leaf->node = x;
    withLeaf->addOperand(leaf);
    withLeaf->collectDependentProperties(props);
    EXPECT_EQ(props, KSPropertyNodeSet{x});
}

TEST(ExpressionParser, ErrorsAreParseErrors)
{
    struct Case
    {
        const char* xml;
        const char* message;
    };
    // The last two rows contain a value element that yields null by itself; the parent turns this
    // into an error naming both elements. A comparison without operands is refused, although
    // and/or accept an empty list.
    const Case cases[] = {
        {"<foo/>", "unknown expression foo"},
        {"<and><value type=\"int\">1</value></and>", "non boolean operand to logical expression"},
        {"<or><value type=\"double\">1</value></or>", "non boolean operand to logical expression"},
        {"<equal/>", "comparison equal without operands"},
        {"<less-equal/>", "comparison less-equal without operands"},
        {"<and><value type=\"string\">x</value></and>", "missing operand in expression and: element value gives no value"},
        {"<less><value type=\"int\">1</value><value>x</value></less>",
         "missing operand in expression less: element value gives no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // EXPECT_THROW would check only the type, while the message and the empty origin matter
        // here too.
        try {
            parse(c.xml);
            ADD_FAILURE() << "no error";
        } catch (const ParseError& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
            EXPECT_STREQ(e.getOrigin(), "");
        }
    }
}

TEST(ExpressionParser, VariableLayoutKeepsFirstSlots)
{
    VariableLayout layout;
    EXPECT_EQ(layout.addVariable("a", INT), 0);
    EXPECT_EQ(layout.addVariable("b", DOUBLE), 1);
    // Adding a known name returns its old slot and ignores the new type, so slots already given
    // out stay valid. That is why the entry still says INT afterwards.
    EXPECT_EQ(layout.addVariable("a", BOOL), 0);
    VariableLayout::Entry entry;
    ASSERT_TRUE(layout.findVariable("a", entry));
    EXPECT_EQ(entry.type, INT);
    EXPECT_FALSE(layout.findVariable("c", entry));
}

TEST(ExpressionParser, VariablesReadTheirSlotOfTheBinding)
{
    // A layout hands out slot numbers and a binding holds the values for them; here the slots 0
    // and 1 are given by hand.
    FixedLengthBinding<2> binding;
    VariableExpression<int> first(0), second(1);
    EXPECT_EQ(first.getValue(&binding), 0);  // a fresh slot holds the double 0
    binding.getBindings()[0] = TypedValue(7);
    binding.getBindings()[1] = TypedValue(2.75);
    EXPECT_EQ(first.getValue(&binding), 7);
    // The slot holds the double 2.75 and is converted to the type of the expression when read, so
    // the int variable gives 2 and a double one 2.75.
    EXPECT_EQ(second.getValue(&binding), 2);
    EXPECT_EQ(VariableExpression<double>(1).getValue(&binding), 2.75);
    // Without a binding a variable reads as zero.
    EXPECT_EQ(first.getValue(nullptr), 0);
}

} // namespace
