#pragma once
// The conditions of autopilot components (enable rules, input choices, logic and flip-flop
// inputs), read into one array of steps and tested in place. A component tests its
// conditions every frame, most of them a mode's name against a lock's text: as a tree each
// operand is an object of its own, fetched through a virtual call, and the constant side of
// a comparison a node of its own read again at each test. Here a comparison with a constant
// keeps the constant already read in each type the other side may have.
//
// The vocabulary and the answers are those of the condition tree (keelson/props/condition.hpp)
// read from the same element: property, not, and, or, the comparisons of a property or a
// value with a property or a value, true and false. A comparison with a precision or an
// expression operand is kept as the tree's own comparison, tested from its step. Shapes the
// tree's reader refuses throw as it throws; an empty `not` is logged and skipped as there.
//
// Threads: main thread only, like the property tree.

#include "keelson/props/condition.hpp"
#include "keelson/props/node_reads.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace AVXMLAutopilot {

/// Whether a node's text read as a C text (up to its first NUL; `view` ends in one) is
/// `text`, `length` bytes without a NUL, as strcmp() tells it. A text of that length is told
/// in one comparison and a shorter one without reading it; only a longer one (a NUL may end
/// it at `length`) is compared as a C text.
[[gnu::always_inline]] inline bool sameCText(std::string_view view, const char* text, size_t length)
{
    if (view.size() == length) [[likely]] {
        // Mode names are 8 to 32 bytes: told by words from each end, overlapping where the
        // length is not a multiple of theirs, without a call.
        auto word = [](const char* p) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            return w;
        };
        const char* v = view.data();
        if (length >= 8 && length <= 16)
            return ((word(v) ^ word(text)) | (word(v + length - 8) ^ word(text + length - 8))) == 0;
        if (length > 16 && length <= 32)
            return ((word(v) ^ word(text)) | (word(v + 8) ^ word(text + 8)) |
                    (word(v + length - 16) ^ word(text + length - 16)) |
                    (word(v + length - 8) ^ word(text + length - 8))) == 0;
        return std::memcmp(v, text, length) == 0;
    }
    if (view.size() < length || view[0] != text[0])
        return false;
    return std::strcmp(view.data(), text) == 0;
}

/// A condition starts on a cache line. It is read into steps as the tree has them, and the
/// steps are then taken apart into the leaves a test reads (the flags, comparisons and kept
/// trees), in the order the tree tests them: each leaf names the leaf to test next when it
/// holds and when it does not, or the answer. `and`, `or`, `not` and the constants are the
/// jumps themselves, so a test is one loop over the leaves it reaches, without a call for each
/// list, and it reads the same leaves in the same order as the tree's short-circuit test.
/// The first leaf lies on the object's first line: a condition that is one flag is read in
/// test(), and the first comparison of any other without a further line of its own.
class alignas(64) FlatCondition final : public KSCondition
{
public:
    /// The conjunction of the conditions of the children of `element` (their one condition
    /// when there is exactly one); paths below `propertyRoot`.
    explicit FlatCondition(KSPropertyNode* propertyRoot, const KSPropertyNode* element);
    FlatCondition(const FlatCondition&) = delete; // the leaves point into the condition
    FlatCondition& operator=(const FlatCondition&) = delete;

    bool test() const override
    {
        // A condition that is one flag (an instrument's serviceable, a mode's engagement) is
        // read here, without the call.
        if (_first.kind == Kind::Flag)
            return readFlag(_first.left);
        return run();
    }
    /// test() with the leaf loop in the caller, for a caller that tests the condition on
    /// its own hot path (a list's choice between two entries, a gate's input): the same
    /// leaves read in the same order, the same answer, without the call. The loop tells a
    /// flag and a comparison whose answer is kept in place, with `Numbers` a double node
    /// against a number too, and any other comparison in one call.
    template <bool Numbers>
    [[gnu::always_inline]] bool testInPlace() const
    {
        if (_first.kind == Kind::Flag)
            return readFlag(_first.left);
        return leafLoop<Numbers ? Loop::InPlaceWithNumbers : Loop::InPlace>();
    }
    /// A flag's read, as getBoolValue() gives it (keelson::boolOf): a node without a value
    /// reads false without the getter's call, unless a traced read must log it.
    [[gnu::always_inline]] static bool readFlag(const KSPropertyNode* node) { return keelson::boolOf(node); }
    /// test() where it reads nothing through a getter: each leaf it reaches a flag read from
    /// its node's own value or state, or a comparison whose kept answer stands. 1 or 0 is the
    /// answer; -1 where a leaf needs more (a call), and then test() gives it, reading the
    /// leaves from the first again: the leaves read here do nothing when read.
    [[gnu::always_inline]] int quickTest() const
    {
        // From the first leaf, a mode's comparison first (most rules begin with one); a
        // condition that is one flag jumps as a flag of its own, and a constant answer is only
        // ever the first leaf.
        const Leaf* leaf = &_first;
        for (;;) {
            int holds;
            if (leaf->kind == Kind::CompareConstant) [[likely]] {
                const KSPropertyNode* left = leaf->left;
                // A kept answer is an equality's (see seenChanges).
                if (!left->holdsOwnText() || left->textChanges() != leaf->seenChanges) [[unlikely]]
                    return -1;
                holds = leaf->seenAnswer;
            } else if (leaf->kind == Kind::Property || leaf->kind == Kind::Flag) {
                holds = quickFlag(leaf->left);
                if (holds < 0) [[unlikely]]
                    return -1;
            } else if (leaf->kind == Kind::Constant) {
                return leaf->reverse;
            } else {
                return -1;
            }
            const uint32_t next = holds ? leaf->onTrue : leaf->onFalse;
            if (next >= kFalse)
                return next == kTrue;
            leaf = &_rest[next - 1];
        }
    }
    /// readFlag() where it calls nothing: 1 or 0, else -1.
    [[gnu::always_inline]] static int quickFlag(const KSPropertyNode* node)
    {
        if (node->plainRead(KSPropertyNode::BOOL)) [[likely]]
            return node->getBoolValue();
        if (!node->hasValue() && !node->getAttribute(KSPropertyNode::TRACE_READ))
            return 0;
        return -1;
    }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override;
    /// The node of a condition that is one flag (test() is its read), else null.
    const KSPropertyNode* flag() const { return _first.kind == Kind::Flag ? _first.left : nullptr; }
    /// Whether `other` was read from an element of the same shape, nodes and constants:
    /// then testing either reads the same leaves in the same order and gives the same answer.
    bool sameAs(const FlatCondition& other) const;

    /// The number of steps, for tests of the form a file is read into.
    size_t steps() const { return _steps.size(); }
    /// How many steps are conditions kept as trees.
    size_t treeSteps() const;

private:
    /// Steps are of every kind but Flag. Leaves are flags (Property), comparisons and kept
    /// trees; Flag is the leaf of a condition that is one flag, Constant the first "leaf" of
    /// one whose answer is fixed (the leaf's `reverse`).
    enum class Kind : uint8_t { Property, Constant, Not, And, Or, CompareConstant, CompareNodes, Tree, Flag };

    /// One condition element as read, in the tree's order: lists and `not` before their
    /// operands, `end` past them.
    struct Step
    {
        Kind kind;
        uint8_t order;    // the comparison's order (KSComparisonCondition::Type)
        bool reverse;     // the comparison negated
        bool constant;    // Constant: its value
        uint32_t end;     // the index past this step's operands
        const KSPropertyNode* left = nullptr;  // Property: the node; comparisons: the left node
        const KSPropertyNode* right = nullptr; // comparisons: the right node
        const KSCondition* tree = nullptr;
        // CompareConstant: the right node read as each type the left node may have.
        std::string text{};
        double d = 0.0;
        int64_t l = 0;
        int i = 0;
        float f = 0.0f;
        bool b = false;
    };

    /// Where a leaf's test goes on: the next leaf's index or one of the answers.
    static constexpr uint32_t kFalse = 0xfffffffe, kTrue = 0xffffffff;

    /// What a test reads of a flag, a comparison or a kept tree: the kind, the jumps, the
    /// nodes, and of a comparison with a constant its text and double and the answer it gave
    /// the left node's own text when that text last changed; the constants of the other
    /// types are read from its step.
    struct Leaf
    {
        Kind kind = Kind::Constant;
        uint8_t order = 0;
        bool reverse = false;            // Constant: the answer
        mutable bool seenAnswer = false; // CompareConstant: see seenChanges
        uint32_t textLength = 0;
        uint32_t onTrue = kTrue;
        uint32_t onFalse = kFalse;
        const KSPropertyNode* left = nullptr;
        /// CompareConstant: the left node's textChanges() when its own text (holdsOwnText())
        /// gave seenAnswer; none at first, and none but for an equality (only an equality
        /// keeps its answer), so that a count equal to it tells the order too.
        mutable uint64_t seenChanges = ~uint64_t(0);
        double d = 0.0; // CompareConstant: the constant as a double
        union {
            const char* text = nullptr;  // CompareConstant: the constant's text, in _texts
            const KSPropertyNode* right; // CompareNodes
            const KSCondition* tree;     // Tree
        };
    };
    static_assert(sizeof(Leaf) == 48);

    /// Appends the steps of one condition element; false (and nothing appended) for an
    /// element that makes no condition.
    bool read(KSPropertyNode* root, const KSPropertyNode* node);
    bool readList(KSPropertyNode* root, const KSPropertyNode* node, Kind kind);
    bool readComparison(KSPropertyNode* root, const KSPropertyNode* node, int order, bool reverse);
    const KSPropertyNode* keep(KSPropertyNode* node);

    /// Appends the leaves of the step at `at` to `reversed`, last leaf first, so that the
    /// step's outcome jumps to `onTrue` or `onFalse`; returns where its test starts (a leaf's
    /// index in `reversed`, or an answer).
    struct Emitted
    {
        Leaf leaf;
        uint32_t step;
    };
    uint32_t emit(uint32_t at, uint32_t onTrue, uint32_t onFalse, std::vector<Emitted>& reversed) const;
    Leaf leafOf(uint32_t at) const;
    /// The step a leaf was made from (its constants of every type).
    const Step& stepOf(const Leaf& leaf) const;

    /// The test from the first leaf on: leafLoop() out of line.
    bool run() const;
    /// How much of a comparison with a constant the loop tells itself: all of the common
    /// cases (run()), or in a caller's own step only a kept answer (and a double node
    /// against a number), the rest in one call.
    enum class Loop { Full, InPlace, InPlaceWithNumbers };
    /// The leaves from the first on, each one's test jumping to the next or to the answer.
    template <Loop L>
    [[gnu::always_inline]] bool leafLoop() const
    {
        if (_first.kind == Kind::Constant) [[unlikely]]
            return _first.reverse;
        const Leaf* leaf = &_first;
        for (;;) {
            // Mostly a mode's comparison or a flag.
            bool holds;
            if (leaf->kind == Kind::CompareConstant) [[likely]]
                holds = L == Loop::Full ? compareConstant(*leaf) : compareKept<L == Loop::InPlaceWithNumbers>(*leaf);
            else if (leaf->kind == Kind::Property)
                holds = readFlag(leaf->left);
            else
                holds = testOther(*leaf);
            const uint32_t next = holds ? leaf->onTrue : leaf->onFalse;
            if (next >= kFalse)
                return next == kTrue;
            leaf = &_rest[next - 1];
        }
    }
    /// compareConstant() where the answer kept from the last test stands (or, with
    /// `Numbers`, the node is a plain double), else in a call.
    template <bool Numbers>
    [[gnu::always_inline]] bool compareKept(const Leaf& leaf) const
    {
        const KSPropertyNode* left = leaf.left;
        // A kept answer is an equality's (see seenChanges).
        if (left->holdsOwnText() && left->textChanges() == leaf.seenChanges) [[likely]]
            return leaf.seenAnswer;
        if (Numbers && left->plainRead(KSPropertyNode::DOUBLE))
            return compareDouble(leaf, left->getDoubleValue());
        return compareConstantOutOfLine(leaf);
    }
    /// A comparison of a double node's value `value` with the constant.
    [[gnu::always_inline]] static bool compareDouble(const Leaf& leaf, double value)
    {
        const int r = orderDoubles(value, leaf.d);
        if (r == KSComparisonCondition::UNORDERED)
            return leaf.order == KSComparisonCondition::EQUALS && leaf.reverse;
        return leaf.reverse ? r != leaf.order : r == leaf.order;
    }
    /// compareConstant() out of line.
    [[gnu::noinline]] bool compareConstantOutOfLine(const Leaf& leaf) const;
    [[gnu::always_inline]] bool compareConstant(const Leaf& leaf) const
    {
        // A mode's name against a text node, equal or not, and a double node against a number
        // are told here; every other comparison out of line, so that the loop keeps fewer
        // registers. A node's own text that has not changed since the last test gives the
        // answer it gave then (a mode changes seldom, and is compared each frame).
        const KSPropertyNode* left = leaf.left;
        if (left->holdsOwnText() && leaf.order == KSComparisonCondition::EQUALS) [[likely]] {
            const uint64_t changes = left->textChanges();
            if (changes == leaf.seenChanges) [[likely]]
                return leaf.seenAnswer;
            leaf.seenAnswer = sameCText(left->getStringView(), leaf.text, leaf.textLength) != leaf.reverse;
            leaf.seenChanges = changes;
            return leaf.seenAnswer;
        }
        if (left->plainRead(KSPropertyNode::DOUBLE))
            // A flight value against a number, as compareConstantOrder() tells it.
            return compareDouble(leaf, left->getDoubleValue());
        const KSPropertyNode::Type type = left->getType();
        if ((type == KSPropertyNode::NONE || type == KSPropertyNode::STRING || type == KSPropertyNode::UNSPECIFIED) &&
            leaf.order == KSComparisonCondition::EQUALS)
            // The view's text is the getter's (ended by a NUL), read in place for a plain text node.
            return sameCText(left->getStringView(), leaf.text, leaf.textLength) != leaf.reverse;
        return compareConstantOrder(leaf);
    }
    /// The order of two doubles as the tree's comparison makes it without a precision.
    [[gnu::always_inline]] static int orderDoubles(double left, double right)
    {
        if (std::isnan(left) || std::isnan(right))
            return KSComparisonCondition::UNORDERED;
        if (left == right)
            return KSComparisonCondition::EQUALS;
        const double d = left - right;
        if (0.0 > d)
            return KSComparisonCondition::LESS_THAN;
        if (d > 0.0)
            return KSComparisonCondition::GREATER_THAN;
        return KSComparisonCondition::EQUALS;
    }
    /// compareConstant() of any type and order, out of line.
    [[gnu::noinline]] bool compareConstantOrder(const Leaf& leaf) const;
    /// A leaf that is neither a flag nor a comparison with a constant.
    [[gnu::noinline]] bool testOther(const Leaf& leaf) const;

    Leaf _first;                 // the first leaf a test reads, on the object's first line
    const Leaf* _rest = nullptr; // the leaves after it: _inline or _heapLeaves
    static constexpr size_t kInlineLeaves = 3;
    Leaf _inline[kInlineLeaves];
    std::vector<Leaf> _heapLeaves;
    std::vector<const Step*> _leafSteps; // the step each leaf was made from
    std::vector<Step> _steps;         // the steps as read
    std::vector<KSSharedPtr<KSPropertyNode>> _nodes; // the nodes the steps read
    std::vector<KSSharedPtr<KSCondition>> _trees;    // the comparisons kept as trees
    std::string _texts;                              // the constants' texts, each ended by a NUL
};

} // namespace AVXMLAutopilot
