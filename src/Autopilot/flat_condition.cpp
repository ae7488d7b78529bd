#include "src/Autopilot/flat_condition.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstring>

namespace AVXMLAutopilot {

namespace {

constexpr int kLess = KSComparisonCondition::LESS_THAN;
constexpr int kGreater = KSComparisonCondition::GREATER_THAN;
constexpr int kEqual = KSComparisonCondition::EQUALS;
constexpr int kUnordered = KSComparisonCondition::UNORDERED;

// The orders of a value against a constant, as the tree's comparison makes them without a
// precision.
template <typename T>
int orderIntegers(T left, T right)
{
    return left < right ? kLess : (right < left ? kGreater : kEqual);
}

template <typename T>
int orderReals(T left, T right)
{
    if (std::isnan(left) || std::isnan(right))
        return kUnordered;
    if (left == right)
        return kEqual;
    const T d = left - right;
    if (T(0) > d)
        return kLess;
    if (d > T(0))
        return kGreater;
    return kEqual;
}

int orderTexts(const char* l, const char* r)
{
    // Byte-wise as unsigned char; mostly the first byte decides.
    if (l[0] != r[0])
        return static_cast<unsigned char>(l[0]) < static_cast<unsigned char>(r[0]) ? kLess : kGreater;
    const int c = std::strcmp(l, r);
    return c < 0 ? kLess : (c > 0 ? kGreater : kEqual);
}

} // namespace

FlatCondition::FlatCondition(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    // The children's conjunction; a single child stands for itself.
    _steps.push_back(Step{Kind::And, 0, false, false, 0});
    int parts = 0;
    for (const KSPropertyNode_ptr& child : element->getChildrenList())
        parts += read(propertyRoot, child.get());
    _steps.front().end = uint32_t(_steps.size());
    if (parts == 1) {
        _steps.erase(_steps.begin());
        for (Step& step : _steps)
            --step.end;
    }
    // The steps and texts stay where they are from here on.
    _steps.shrink_to_fit();
    for (Step& step : _steps)
        if (step.kind == Kind::CompareConstant)
            step.text = step.longText ? _longTexts.c_str() + step.longText - 1 : step.shortText;
    _data = _steps.data();
    if (_steps.size() <= kInlineSteps) {
        for (size_t i = 0; i < _steps.size(); ++i) {
            Step& step = _inline[i] = _steps[i];
            if (step.kind == Kind::CompareConstant && !step.longText)
                step.text = step.shortText;
        }
        _data = _inline;
    }
}

const KSPropertyNode* FlatCondition::keep(KSPropertyNode* node)
{
    _nodes.emplace_back(node);
    return node;
}

bool FlatCondition::read(KSPropertyNode* root, const KSPropertyNode* node)
{
    const std::string& name = node->getNameString();
    if (name == "property") {
        Step step{Kind::Property, 0, false, false, uint32_t(_steps.size() + 1)};
        step.left = keep(root->getNode(node->getStringValue(), true));
        _steps.push_back(step);
        return true;
    }
    if (name == "not") {
        // The first child that makes a condition; without one the `not` makes none.
        const size_t at = _steps.size();
        _steps.push_back(Step{Kind::Not, 0, false, false, 0});
        for (const KSPropertyNode_ptr& child : node->getChildrenList())
            if (read(root, child.get())) {
                _steps[at].end = uint32_t(_steps.size());
                return true;
            }
        _steps.pop_back();
        KS_LOG(KS_COCKPIT, KS_ALERT, "empty 'not' condition");
        return false;
    }
    if (name == "and")
        return readList(root, node, Kind::And);
    if (name == "or")
        return readList(root, node, Kind::Or);
    if (name == "less-than")
        return readComparison(root, node, KSComparisonCondition::LESS_THAN, false);
    if (name == "less-than-equals")
        return readComparison(root, node, KSComparisonCondition::GREATER_THAN, true);
    if (name == "greater-than")
        return readComparison(root, node, KSComparisonCondition::GREATER_THAN, false);
    if (name == "greater-than-equals")
        return readComparison(root, node, KSComparisonCondition::LESS_THAN, true);
    if (name == "equals")
        return readComparison(root, node, KSComparisonCondition::EQUALS, false);
    if (name == "not-equals")
        return readComparison(root, node, KSComparisonCondition::EQUALS, true);
    if (name == "true" || name == "false") {
        _steps.push_back(Step{Kind::Constant, 0, false, name == "true", uint32_t(_steps.size() + 1)});
        return true;
    }
    return false;
}

bool FlatCondition::readList(KSPropertyNode* root, const KSPropertyNode* node, Kind kind)
{
    const size_t at = _steps.size();
    _steps.push_back(Step{kind, 0, false, false, 0});
    for (const KSPropertyNode_ptr& child : node->getChildrenList())
        read(root, child.get());
    _steps[at].end = uint32_t(_steps.size());
    return true;
}

bool FlatCondition::readComparison(KSPropertyNode* root, const KSPropertyNode* node, int order, bool reverse)
{
    const auto operand = [node](int i) -> const std::string& { return node->getChild(i)->getNameString(); };
    const auto plain = [&](int i) { return operand(i) == "property" || operand(i) == "value"; };
    Step step{Kind::CompareNodes, uint8_t(order), reverse, false, uint32_t(_steps.size() + 1)};
    if (node->nChildren() != 2 || !plain(0) || !plain(1)) {
        // A precision, an expression or a shape the reader refuses: the tree's own comparison.
        KSSharedPtr<KSCondition> tree =
            ::readComparison(root, node, KSComparisonCondition::Type(order), reverse);
        step.kind = Kind::Tree;
        step.tree = tree.get();
        _trees.push_back(tree);
        _steps.push_back(step);
        return true;
    }
    // Operands in the reader's order: a property's node, or a private copy of a value.
    auto side = [&](int i) {
        const KSPropertyNode* child = node->getChild(i);
        if (operand(i) == "property")
            return keep(root->getNode(child->getStringValue(), true));
        return keep(new KSPropertyNode(*child));
    };
    step.left = side(0);
    step.right = side(1);
    if (operand(0) == "property" && operand(1) == "value") {
        // The right side is read with the left side's type: each one read now.
        const KSPropertyNode* r = step.right;
        step.kind = Kind::CompareConstant;
        const std::string_view text = r->getStringValue();
        step.textLength = uint32_t(text.size());
        if (text.size() < sizeof step.shortText) {
            text.copy(step.shortText, text.size());
        } else {
            step.longText = uint32_t(_longTexts.size() + 1);
            _longTexts.append(text).push_back('\0');
        }
        step.d = r->getDoubleValue();
        step.l = r->getLongValue();
        step.i = r->getIntValue();
        step.f = r->getFloatValue();
        step.b = r->getBoolValue();
    }
    _steps.push_back(step);
    return true;
}

[[gnu::always_inline]] inline bool FlatCondition::compareConstant(const Step& step) const
{
    // A mode's name against a text node, equal or not, is told here; every other comparison
    // out of line, so that the list tests it is inlined into keep fewer registers.
    const KSPropertyNode* left = step.left;
    const KSPropertyNode::Type type = left->getType();
    if ((type == KSPropertyNode::NONE || type == KSPropertyNode::STRING || type == KSPropertyNode::UNSPECIFIED) &&
        step.order == kEqual) [[likely]]
        // The view's text is the getter's (ended by a NUL), read in place for a plain text node.
        return sameCText(left->getStringView(), step.text, step.textLength) != step.reverse;
    return compareConstantOrder(step);
}

bool FlatCondition::compareConstantOrder(const Step& step) const
{
    const KSPropertyNode* left = step.left;
    int r;
    switch (left->getType()) {
    case KSPropertyNode::NONE:
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: {
        // An order of texts (equality is told inline), as strcmp() gives it.
        r = orderTexts(left->getStringView().data(), step.text);
        break;
    }
    case KSPropertyNode::BOOL:
        r = orderIntegers(left->getBoolValue(), step.b);
        break;
    case KSPropertyNode::INT:
        r = orderIntegers(left->getIntValue(), step.i);
        break;
    case KSPropertyNode::LONG:
        r = orderIntegers(left->getLongValue(), step.l);
        break;
    case KSPropertyNode::FLOAT:
        r = orderReals(left->getFloatValue(), step.f);
        break;
    case KSPropertyNode::DOUBLE:
        r = orderReals(left->getDoubleValue(), step.d);
        break;
    default:
        // Vectors and the like: the tree's comparison decides (and refuses).
        r = KSComparisonCondition::doComparison(left, step.right, nullptr);
        break;
    }
    if (r == kUnordered)
        return step.order == kEqual && step.reverse;
    return step.reverse ? r != step.order : r == step.order;
}

[[gnu::always_inline]] inline bool FlatCondition::testOperand(uint32_t at) const
{
    // The operands of a list are mostly a mode's comparison or a flag: tested here, without
    // a call of their own.
    const Step& step = _data[at];
    if (step.kind == Kind::CompareConstant) [[likely]]
        return compareConstant(step);
    if (step.kind == Kind::Property)
        return step.left->getBoolValue();
    return testStep(at);
}

[[gnu::hot]] bool FlatCondition::testStep(uint32_t at) const
{
    const Step& step = _data[at];
    switch (step.kind) {
    case Kind::Property:
        return step.left->getBoolValue();
    case Kind::Constant:
        return step.constant;
    case Kind::Not:
        return !testStep(at + 1);
    case Kind::And:
        for (uint32_t i = at + 1; i < step.end; i = _data[i].end)
            if (!testOperand(i))
                return false;
        return true;
    case Kind::Or:
        for (uint32_t i = at + 1; i < step.end; i = _data[i].end)
            if (testOperand(i))
                return true;
        return false;
    case Kind::CompareConstant:
        return compareConstant(step);
    case Kind::CompareNodes: {
        const int r = KSComparisonCondition::doComparison(step.left, step.right, nullptr);
        if (r == kUnordered)
            return step.order == kEqual && step.reverse; // NaN: only not-equals holds
        return step.reverse ? r != step.order : r == step.order;
    }
    case Kind::Tree:
        return step.tree->test();
    }
    return false;
}

void FlatCondition::collectDependentProperties(std::set<const KSPropertyNode*>& props) const
{
    for (const Step& step : _steps) {
        if (step.left)
            props.insert(step.left);
        if (step.right)
            props.insert(step.right);
        if (step.tree)
            step.tree->collectDependentProperties(props);
    }
}

size_t FlatCondition::treeSteps() const
{
    size_t n = 0;
    for (const Step& step : _steps)
        n += step.kind == Kind::Tree;
    return n;
}

} // namespace AVXMLAutopilot
