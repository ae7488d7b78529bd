#include "src/Autopilot/flat_condition.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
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
    _steps.shrink_to_fit();
    if (_steps.size() == 1 && _steps.front().kind == Kind::Property) {
        _first.kind = Kind::Flag;
        _first.left = _steps.front().left;
        _leafSteps.assign(1, &_steps.front());
        return;
    }

    // The leaves in the order a test reads them, their jumps forward. Leaves before the one
    // a test starts from are never read (an operand after a constant that decides its list):
    // they are dropped, and the others kept from there on.
    std::vector<Emitted> reversed;
    const uint32_t entry = emit(0, kTrue, kFalse, reversed);
    if (entry >= kFalse) {
        // A constant answer (a constant, an empty list): no leaf is ever read.
        _first.reverse = entry == kTrue;
        return;
    }
    const uint32_t last = uint32_t(reversed.size()) - 1;
    const uint32_t first = last - entry;
    auto forward = [&](uint32_t at) { return at < kFalse ? last - at - first : at; };
    const uint32_t n = last - first + 1;
    std::vector<Leaf> leaves(n);
    _leafSteps.resize(n);
    std::vector<size_t> offsets(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const Emitted& emitted = reversed[last - first - i];
        Leaf& leaf = leaves[i] = emitted.leaf;
        leaf.onTrue = forward(leaf.onTrue);
        leaf.onFalse = forward(leaf.onFalse);
        _leafSteps[i] = &_steps[emitted.step];
        // The texts, gathered before any is pointed at.
        if (leaf.kind == Kind::CompareConstant) {
            offsets[i] = _texts.size();
            _texts.append(_leafSteps[i]->text).push_back('\0');
        }
    }
    Leaf* rest = _inline;
    if (n - 1 > kInlineLeaves) {
        _heapLeaves.resize(n - 1);
        rest = _heapLeaves.data();
    }
    for (uint32_t i = 0; i < n; ++i) {
        Leaf& leaf = i == 0 ? _first : rest[i - 1];
        leaf = leaves[i];
        if (leaf.kind == Kind::CompareConstant)
            leaf.text = _texts.c_str() + offsets[i];
    }
    _rest = rest;
}

uint32_t FlatCondition::emit(uint32_t at, uint32_t onTrue, uint32_t onFalse, std::vector<Emitted>& reversed) const
{
    const Step& step = _steps[at];
    switch (step.kind) {
    case Kind::Constant:
        return step.constant ? onTrue : onFalse;
    case Kind::Not:
        return emit(at + 1, onFalse, onTrue, reversed);
    case Kind::And:
    case Kind::Or: {
        // The operands from the last: each one's test goes on to the next operand's.
        std::vector<uint32_t> operands;
        for (uint32_t i = at + 1; i < step.end; i = _steps[i].end)
            operands.push_back(i);
        const bool conjunction = step.kind == Kind::And;
        uint32_t next = conjunction ? onTrue : onFalse;
        for (auto it = operands.rbegin(); it != operands.rend(); ++it)
            next = conjunction ? emit(*it, next, onFalse, reversed) : emit(*it, onTrue, next, reversed);
        return next;
    }
    default:
        break;
    }
    Leaf leaf = leafOf(at);
    leaf.onTrue = onTrue;
    leaf.onFalse = onFalse;
    reversed.push_back({leaf, at});
    return uint32_t(reversed.size() - 1);
}

FlatCondition::Leaf FlatCondition::leafOf(uint32_t at) const
{
    const Step& step = _steps[at];
    Leaf leaf;
    leaf.kind = step.kind;
    leaf.order = step.order;
    leaf.reverse = step.reverse;
    leaf.left = step.left;
    if (step.kind == Kind::CompareConstant) {
        leaf.textLength = uint32_t(step.text.size());
        leaf.d = step.d;
    } else if (step.kind == Kind::CompareNodes) {
        leaf.right = step.right;
    } else if (step.kind == Kind::Tree) {
        leaf.tree = step.tree;
    }
    return leaf;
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
        step.text = r->getStringValue(); // up to a NUL, as the tree compares it
        step.d = r->getDoubleValue();
        step.l = r->getLongValue();
        step.i = r->getIntValue();
        step.f = r->getFloatValue();
        step.b = r->getBoolValue();
    }
    _steps.push_back(step);
    return true;
}

bool FlatCondition::compareConstantOrder(const Leaf& leaf) const
{
    // The double is the leaf's; the constants of the other types are its step's.
    const KSPropertyNode* left = leaf.left;
    int r;
    switch (left->getType()) {
    case KSPropertyNode::NONE:
    case KSPropertyNode::STRING:
    case KSPropertyNode::UNSPECIFIED: {
        // An order of texts (equality is told inline), as strcmp() gives it.
        r = orderTexts(left->getStringView().data(), leaf.text);
        break;
    }
    case KSPropertyNode::BOOL:
        r = orderIntegers(left->getBoolValue(), stepOf(leaf).b);
        break;
    case KSPropertyNode::INT:
        r = orderIntegers(left->getIntValue(), stepOf(leaf).i);
        break;
    case KSPropertyNode::LONG:
        r = orderIntegers(left->getLongValue(), stepOf(leaf).l);
        break;
    case KSPropertyNode::FLOAT:
        r = orderReals(left->getFloatValue(), stepOf(leaf).f);
        break;
    case KSPropertyNode::DOUBLE:
        r = orderReals(left->getDoubleValue(), leaf.d);
        break;
    default:
        // Vectors and the like: the tree's comparison decides (and refuses).
        r = KSComparisonCondition::doComparison(left, stepOf(leaf).right, nullptr);
        break;
    }
    if (r == kUnordered)
        return leaf.order == kEqual && leaf.reverse;
    return leaf.reverse ? r != leaf.order : r == leaf.order;
}

bool FlatCondition::testOther(const Leaf& leaf) const
{
    if (leaf.kind == Kind::CompareNodes) {
        const int r = KSComparisonCondition::doComparison(leaf.left, leaf.right, nullptr);
        if (r == kUnordered)
            return leaf.order == kEqual && leaf.reverse; // NaN: only not-equals holds
        return leaf.reverse ? r != leaf.order : r == leaf.order;
    }
    return leaf.tree->test();
}

const FlatCondition::Step& FlatCondition::stepOf(const Leaf& leaf) const
{
    return *_leafSteps[&leaf == &_first ? 0 : size_t(&leaf - _rest) + 1];
}

[[gnu::hot]] bool FlatCondition::run() const { return leafLoop<Loop::Full>(); }

bool FlatCondition::compareConstantOutOfLine(const Leaf& leaf) const { return compareConstant(leaf); }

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

bool FlatCondition::sameAs(const FlatCondition& other) const
{
    // Nodes and kept trees are the same only as one object, but for a comparison's constant
    // (a copy of each element's value): its type and its value as every type, to the bit.
    auto bits = [](auto v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof v);
        return b;
    };
    auto sameRight = [](const Step& a, const Step& b) {
        if (a.kind != Kind::CompareConstant)
            return a.right == b.right;
        return a.right->getType() == b.right->getType() && a.right->getStringView() == b.right->getStringView();
    };
    return std::equal(_steps.begin(), _steps.end(), other._steps.begin(), other._steps.end(),
                      [&](const Step& a, const Step& b) {
                          return a.kind == b.kind && a.order == b.order && a.reverse == b.reverse &&
                                 a.constant == b.constant && a.end == b.end && a.left == b.left && sameRight(a, b) &&
                                 a.tree == b.tree && a.text == b.text && bits(a.d) == bits(b.d) && a.l == b.l &&
                                 a.i == b.i && bits(a.f) == bits(b.f) && a.b == b.b;
                      });
}

size_t FlatCondition::treeSteps() const
{
    size_t n = 0;
    for (const Step& step : _steps)
        n += step.kind == Kind::Tree;
    return n;
}

} // namespace AVXMLAutopilot
