/*
 * Turns property subtrees into trees of condition objects and evaluates them against the current
 * property values. ksReadCondition gathers the children of an element in a conjunction;
 * readCondition picks an object by element name and recurses through readList and
 * readNotCondition, while readComparison fills operands by position. At test time a comparison
 * first stores its expression results in private nodes, then doComparison chooses text, boolean,
 * integer or real ordering from the left node's type. The readers return objects without a
 * reference, so a caller has to put the result into a counting handle. The expression reader is
 * shared by the process and has to be installed before an expression operand is read.
 */
#include "keelson/props/condition.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Consulted while a condition is being read, not when it is tested.
KSConditionExpressionReader expressionReader = nullptr;
} // namespace

// Affects later reads only: a condition already built keeps the expression objects it was given.
// Passing null uninstalls the reader.
void ksSetConditionExpressionReader(KSConditionExpressionReader reader) { expressionReader = reader; }
KSConditionExpressionReader ksGetConditionExpressionReader() { return expressionReader; }

// --- simple conditions -----------------------------------------------------------------------

KSPropertyCondition::KSPropertyCondition(KSPropertyNode* propRoot, const char* propName)
    : _node(propRoot->getNode(propName, true))
{
}

bool KSAndCondition::test() const
{
    for (const auto& condition : _conditions)
        if (!condition->test())
            return false;
    return true;
}

// Visits every operand, although test() may stop early: an operand skipped today can decide the
// result once an earlier one changes its value.
void KSAndCondition::collectDependentProperties(std::set<const KSPropertyNode*>& props) const
{
    for (const auto& condition : _conditions)
        condition->collectDependentProperties(props);
}

bool KSOrCondition::test() const
{
    for (const auto& condition : _conditions)
        if (condition->test())
            return true;
    return false;
}

void KSOrCondition::collectDependentProperties(std::set<const KSPropertyNode*>& props) const
{
    for (const auto& condition : _conditions)
        condition->collectDependentProperties(props);
}

// --- comparisons -----------------------------------------------------------------------------

namespace {

// Orders two integers, treating a difference of at most the half band as equal. With a half band
// of 2, 10 against 12 gives d = -2, which is not below -2, so EQUALS; 10 against 13 gives -3 and
// LESS_THAN.
int orderIntegers(int64_t left, int64_t right, int64_t halfBand)
{
    // A difference that does not fit is beyond every band: its sign decides.
    int64_t d = 0;
    if (__builtin_sub_overflow(left, right, &d))
        return left < right ? KSComparisonCondition::LESS_THAN : KSComparisonCondition::GREATER_THAN;
    // A negative band counts by its magnitude. Callers must pass a value already halved, because
    // INT64_MIN itself could not be negated.
    const int64_t c = halfBand < 0 ? -halfBand : halfBand;  // |INT64_MIN / 2| fits
    if (d < -c)
        return KSComparisonCondition::LESS_THAN;
    if (d > c)
        return KSComparisonCondition::GREATER_THAN;
    return KSComparisonCondition::EQUALS;
}

// Takes the whole precision and halves it here, unlike orderIntegers. With precision 0.5 the band
// is 0.25: 1.0 against 1.25 differs by exactly the band and is EQUALS, while 1.0 against 1.5 is
// LESS_THAN.
template <typename T>
int orderReals(T left, T right, T precision)
{
    // Any NaN (a value or the band) leaves the pair unordered; equal values (infinities
    // included) are equal before the difference is formed.
    const T c = std::fabs(precision * T(0.5));
    // Comparisons with NaN are false, so without this test such a pair would pass both band checks
    // and end as EQUALS.
    if (std::isnan(left) || std::isnan(right) || std::isnan(c))
        return KSComparisonCondition::UNORDERED;
    if (left == right)
        return KSComparisonCondition::EQUALS;
    const T d = left - right;
    if (-c > d)
        return KSComparisonCondition::LESS_THAN;
    if (d > c)
        return KSComparisonCondition::GREATER_THAN;
    return KSComparisonCondition::EQUALS;
}

// Orders two nodes by their texts. A missing or negative precision compares the whole texts; a
// precision of 3 makes "glider" and "glide" equal, since both begin with "gli".
int orderTexts(const KSPropertyNode* left, const KSPropertyNode* right, const KSPropertyNode* precision)
{
    const int64_t n = precision ? precision->getLongValue() : -1;
    // The texts are compared where they lie. A plain node's text stays put while the right
    // side is read; a tied or aliased one may share a buffer with it, so it is copied.
    std::string heldLeft;
    const char* l = left->getStringValue();
    if (left->isTied() || left->isAlias()) {
        heldLeft.assign(l);
        l = heldLeft.c_str();
    }
    const char* r = right->getStringValue();
    // Byte-wise as unsigned char, a text that ends first ordered first; a precision compares
    // the first n bytes only. Texts compared with a fixed one (a mode's name) mostly differ
    // in their first byte, which decides without a call.
    if (n != 0 && l[0] != r[0])
        return static_cast<unsigned char>(l[0]) < static_cast<unsigned char>(r[0]) ? KSComparisonCondition::LESS_THAN
                                                                                    : KSComparisonCondition::GREATER_THAN;
    // A precision of 0 gets here even when the first bytes differ, and strncmp over zero bytes
    // returns 0, so any two texts are then equal. An empty text needs no special case: its
    // terminator orders below every other byte.
    const int c = n >= 0 ? std::strncmp(l, r, static_cast<size_t>(n)) : std::strcmp(l, r);
    if (c < 0)
        return KSComparisonCondition::LESS_THAN;
    if (c > 0)
        return KSComparisonCondition::GREATER_THAN;
    return KSComparisonCondition::EQUALS;
}

} // namespace

// The right node and the precision are read through getters chosen by the left node's type, so
// swapping the operands can change the kind of comparison and not just its direction: text on the
// left compares texts, an integer on the left compares numbers.
int KSComparisonCondition::doComparison(const KSPropertyNode* left, const KSPropertyNode* right,
                                        const KSPropertyNode* precision)
{
    switch (left->getType()) {
    // A node that has no type yet, such as one just made for a missing path, is compared as text.
    case KSPropertyNode::NONE:
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED:
        return orderTexts(left, right, precision);
    // False orders before true, and a precision is ignored.
    case KSPropertyNode::BOOL: {
        const bool l = left->getBoolValue();
        const bool r = right->getBoolValue();
        return l < r ? LESS_THAN : (r < l ? GREATER_THAN : EQUALS);
    }
    case KSPropertyNode::INT:
        // The precision is halved in integer arithmetic, so it rounds toward zero: 3 gives a half
        // band of 1, and 1 gives 0, which demands exact equality. The operands are widened to 64
        // bits before they are subtracted, so an int difference cannot overflow.
        return orderIntegers(left->getIntValue(), right->getIntValue(), precision ? precision->getIntValue() / 2 : 0);
    case KSPropertyNode::LONG:
        return orderIntegers(left->getLongValue(), right->getLongValue(),
                                      precision ? precision->getLongValue() / 2 : 0);
    case KSPropertyNode::FLOAT:
        // Passed unhalved, because orderReals forms the half band itself.
        return orderReals<float>(left->getFloatValue(), right->getFloatValue(), precision ? precision->getFloatValue() : 0.0f);
    case KSPropertyNode::DOUBLE:
        return orderReals<double>(left->getDoubleValue(), right->getDoubleValue(),
                                  precision ? precision->getDoubleValue() : 0.0);
    default:
        // Types are looked at when values are compared, not when the condition is read, so this
        // surfaces from test().
        throw ks_exception("condition: unrecognized node type in comparison");
    }
}

// A comparison whose left or right operand was never set is false even when reversed. The method
// is const, yet it writes to the private nodes of expression operands.
bool KSComparisonCondition::test() const
{
    if (!_left.node || !_right.node)
        return false;
    // Expression results go through nodes so that doComparison has one kind of input. The node
    // needs no null check, as setExpression sets it together with the expression.
    for (const Operand* operand : {&_left, &_right, &_precision})
        if (operand->expression)
            operand->node->setDoubleValue(operand->expression->evaluate());
    const int r = doComparison(_left.node.get(), _right.node.get(), _precision.node.get());
    // Has to come before the general rule: greater-than-equals is stored as LESS_THAN reversed,
    // and UNORDERED != LESS_THAN would make it true for NaN.
    if (r == UNORDERED)
        return _type == EQUALS && _reverse;  // NaN: only not-equals holds
    // For greater-than-equals, 5 against 5 gives EQUALS, which is not LESS_THAN, so it holds. The
    // band counts here too: integers 4 and 5 with precision 2 are EQUALS, so 4 is also accepted as
    // greater-than-equals 5.
    return _reverse ? r != _type : r == _type;
}

// For an expression the nodes it depends on are reported, not the private node that receives its
// result. The copy made for a fixed value is reported like a property, and an operand that was not
// set adds nothing.
void KSComparisonCondition::collect(const Operand& operand, std::set<const KSPropertyNode*>& props)
{
    if (operand.expression)
        operand.expression->collectDependentProperties(props);
    else if (operand.node)
        props.insert(operand.node.get());
}

void KSComparisonCondition::collectDependentProperties(std::set<const KSPropertyNode*>& props) const
{
    collect(_left, props);
    collect(_right, props);
    collect(_precision, props);
}

// The old expression must go: if it stayed, the next test() would write its result into the
// property node found here.
void KSComparisonCondition::setProperty(Operand& operand, KSPropertyNode* propRoot, const char* propName)
{
    operand.expression.reset();
    operand.node = propRoot->getNode(propName, true);
}

// Copies the node, so later changes to the configuration element do not reach the condition.
void KSComparisonCondition::setValue(Operand& operand, const KSPropertyNode* node)
{
    operand.expression.reset();
    operand.node = new KSPropertyNode(*node);
}

// Needs a fresh node because test() overwrites it; reusing the operand's previous node could write
// into the property tree. With a null expression the node is never written.
void KSComparisonCondition::setExpression(Operand& operand, KSConditionExpression* expression)
{
    operand.expression = expression;
    operand.node = new KSPropertyNode();
}

void KSComparisonCondition::setLeftOperandProperty(KSPropertyNode* r, const char* p) { setProperty(_left, r, p); }
void KSComparisonCondition::setRightOperandProperty(KSPropertyNode* r, const char* p) { setProperty(_right, r, p); }
void KSComparisonCondition::setPrecisionOperandProperty(KSPropertyNode* r, const char* p) { setProperty(_precision, r, p); }
void KSComparisonCondition::setLeftOperandValue(const KSPropertyNode* n) { setValue(_left, n); }
void KSComparisonCondition::setRightOperandValue(const KSPropertyNode* n) { setValue(_right, n); }
void KSComparisonCondition::setPrecisionOperandValue(const KSPropertyNode* n) { setValue(_precision, n); }
void KSComparisonCondition::setLeftOperandExpression(KSConditionExpression* e) { setExpression(_left, e); }
void KSComparisonCondition::setRightOperandExpression(KSConditionExpression* e) { setExpression(_right, e); }
void KSComparisonCondition::setPrecisionOperandExpression(KSConditionExpression* e) { setExpression(_precision, e); }

// --- readers ---------------------------------------------------------------------------------

namespace {

// Hands the element's first child to the installed reader; further children are not looked at. A
// null result does not stop the comparison from being built, since setExpression accepts it.
KSConditionExpression* readExpressionOperand(KSPropertyNode* propRoot, const KSPropertyNode* element)
{
    if (!expressionReader) {
        KS_LOG(KS_GENERAL, KS_ALERT, "condition: no expression reader installed for \"" << element->getNameString()
                                                                                            << "\"");
        return nullptr;
    }
    return expressionReader(propRoot, element->getChild(0));
}

/// Gives up a guard's reference without deleting: readers return uncounted objects, so
/// that the caller's handle takes the first reference.
template <typename T>
T* handOver(KSSharedPtr<T>& guard)
{
    // The count drops from 1 to 0 with the object still alive. Leaving that to the guard's
    // destructor would delete the object before the caller could take it.
    T* raw = guard.release();
    if (raw)
        KSReferenced::ksRefPut(raw);
    return raw;
}

const char* pathText(const KSPropertyNode* node)
{
    return node->getStringValue();
}

// Children that give no condition are left out. The handle owns the partly filled list, so it is
// freed if a nested comparison throws.
template <typename Cond>
KSCondition* readList(KSPropertyNode* propRoot, const KSPropertyNode* node)
{
    KSSharedPtr<Cond> result = new Cond;
    for (const auto& child : node->getChildrenList())
        if (KSCondition* condition = readCondition(propRoot, child.get()))
            result->addCondition(condition);
    return handOver(result);
}

} // namespace

// Builds one comparison from children taken by position, so their order matters: the first is the
// left operand and decides the type. The handle frees the unfinished condition when an unknown
// child name throws.
KSCondition* readComparison(KSPropertyNode* propRoot, const KSPropertyNode* node, KSComparisonCondition::Type type,
                            bool reverse)
{
    const int n = node->nChildren();
    if (n < 2 || n > 3)
        throw ks_exception("condition: comparison without two or three children");
    KSSharedPtr<KSComparisonCondition> condition = new KSComparisonCondition(type, reverse);

    const KSPropertyNode* left = node->getChild(0);
    const std::string& leftName = left->getNameString();
    if (leftName == "property")
        condition->setLeftOperandProperty(propRoot, pathText(left));
    else if (leftName == "value")
        condition->setLeftOperandValue(left);
    else if (leftName == "expression")
        condition->setLeftOperandExpression(readExpressionOperand(propRoot, left));
    else
        throw ks_exception("Unknown condition comparison left child:" + leftName);

    const KSPropertyNode* right = node->getChild(1);
    const std::string& rightName = right->getNameString();
    if (rightName == "property")
        condition->setRightOperandProperty(propRoot, pathText(right));
    else if (rightName == "value")
        condition->setRightOperandValue(right);
    else if (rightName == "expression")
        condition->setRightOperandExpression(readExpressionOperand(propRoot, right));
    else
        throw ks_exception("Unknown condition comparison right child:" + rightName);

    // The third child has its own set of names, so a plain "value" in this place throws.
    if (n == 3) {
        const KSPropertyNode* precision = node->getChild(2);
        const std::string& name = precision->getNameString();
        if (name == "precision-property")
            condition->setPrecisionOperandProperty(propRoot, pathText(precision));
        else if (name == "precision-value")
            condition->setPrecisionOperandValue(precision);
        else if (name == "precision-expression")
            condition->setPrecisionOperandExpression(readExpressionOperand(propRoot, precision));
        else
            throw ks_exception("Unknown condition comparison precision child:" + name);
    }
    return handOver(condition);
}

// Negates the first child that yields a condition and ignores those after it; to negate several,
// wrap them in an "and" or "or". Null for an empty element makes the enclosing list skip it.
KSCondition* readNotCondition(KSPropertyNode* propRoot, const KSPropertyNode* node)
{
    for (const auto& child : node->getChildrenList())
        if (KSCondition* condition = readCondition(propRoot, child.get()))
            return new KSNotCondition(condition);
    KS_LOG(KS_COCKPIT, KS_ALERT, "empty 'not' condition");
    return nullptr;
}

// Maps six comparison names onto three types plus a reverse flag: less-than-equals, for instance,
// is "not greater-than".
KSCondition* readCondition(KSPropertyNode* propRoot, const KSPropertyNode* node)
{
    const std::string& name = node->getNameString();
    if (name == "property")
        return new KSPropertyCondition(propRoot, pathText(node));
    if (name == "not")
        return readNotCondition(propRoot, node);
    if (name == "and")
        return readList<KSAndCondition>(propRoot, node);
    if (name == "or")
        return readList<KSOrCondition>(propRoot, node);
    if (name == "less-than")
        return readComparison(propRoot, node, KSComparisonCondition::LESS_THAN, false);
    if (name == "less-than-equals")
        return readComparison(propRoot, node, KSComparisonCondition::GREATER_THAN, true);
    if (name == "greater-than")
        return readComparison(propRoot, node, KSComparisonCondition::GREATER_THAN, false);
    if (name == "greater-than-equals")
        return readComparison(propRoot, node, KSComparisonCondition::LESS_THAN, true);
    if (name == "equals")
        return readComparison(propRoot, node, KSComparisonCondition::EQUALS, false);
    if (name == "not-equals")
        return readComparison(propRoot, node, KSComparisonCondition::EQUALS, true);
    if (name == "true")
        return new KSConstantCondition(true);
    if (name == "false")
        return new KSConstantCondition(false);
    // Null makes readList and readNotCondition pass over the element without a log entry or an
    // exception.
    return nullptr;
}

// An element without a recognized child gives an empty conjunction, whose test() is true.
KSCondition* ksReadCondition(KSPropertyNode* propRoot, const KSPropertyNode* node)
{
    return readList<KSAndCondition>(propRoot, node);
}
