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

/// A condition starts on a cache line, its first steps (all of a short condition's) in the
/// object itself: a test reads the object's first line and the lines of the steps it takes.
class alignas(64) FlatCondition final : public KSCondition
{
public:
    /// The conjunction of the conditions of the children of `element` (their one condition
    /// when there is exactly one); paths below `propertyRoot`.
    explicit FlatCondition(KSPropertyNode* propertyRoot, const KSPropertyNode* element);
    FlatCondition(const FlatCondition&) = delete; // the steps point into the condition
    FlatCondition& operator=(const FlatCondition&) = delete;

    bool test() const override
    {
        // A condition that is one flag (an instrument's serviceable, a mode's engagement) is
        // read here, without the call.
        const Step& root = _data[0];
        if (root.kind == Kind::Property)
            return root.left->getBoolValue();
        return testStep(0);
    }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override;

    /// The number of steps, for tests of the form a file is read into.
    size_t steps() const { return _steps.size(); }
    /// How many steps are conditions kept as trees.
    size_t treeSteps() const;

private:
    enum class Kind : uint8_t { Property, Constant, Not, And, Or, CompareConstant, CompareNodes, Tree };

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
        // CompareConstant: the right node read as each type the left node may have; a short
        // text lies in the step itself.
        const char* text = "";
        uint32_t longText = 0; // 1 + the text's offset in _longTexts, or 0 when it is short
        uint32_t textLength = 0;
        char shortText[20] = {};
        double d = 0.0;
        int64_t l = 0;
        int i = 0;
        float f = 0.0f;
        bool b = false;
    };

    /// Appends the steps of one condition element; false (and nothing appended) for an
    /// element that makes no condition.
    bool read(KSPropertyNode* root, const KSPropertyNode* node);
    bool readList(KSPropertyNode* root, const KSPropertyNode* node, Kind kind);
    bool readComparison(KSPropertyNode* root, const KSPropertyNode* node, int order, bool reverse);
    const KSPropertyNode* keep(KSPropertyNode* node);

    bool testStep(uint32_t at) const;
    /// testStep() of an operand of a list.
    bool testOperand(uint32_t at) const;
    bool compareConstant(const Step& step) const;
    /// compareConstant() of any type and order, out of line.
    [[gnu::noinline]] bool compareConstantOrder(const Step& step) const;

    /// The steps the tests read: _inline for a condition of up to kInlineSteps steps, else
    /// those of _steps.
    const Step* _data = nullptr;
    static constexpr size_t kInlineSteps = 3;
    Step _inline[kInlineSteps];
    std::vector<Step> _steps; // the steps as read
    std::vector<KSSharedPtr<KSPropertyNode>> _nodes; // the nodes the steps read
    std::vector<KSSharedPtr<KSCondition>> _trees;    // the comparisons kept as trees
    std::string _longTexts;                          // the constants' texts too long for a step
};

} // namespace AVXMLAutopilot
