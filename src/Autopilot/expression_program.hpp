#pragma once
// The expression of an input value, read again into nodes that carry their constant and
// property operands in themselves. As a tree each operand is a node of its own, reached
// through a virtual call that passes its value back through memory; an aircraft's
// expressions are a handful of arithmetic nodes over properties and constants, read every
// frame. Here each node's step is a function made for its operator and the kinds of its
// operands (constant, property or node): a leaf operand is read in the step, and only an
// operand that is itself an operator costs a call. Two shapes that aircraft write often
// cost none: an operand that is a product of a constant and a property (a unit's factor)
// is read in its parent's step, and a scale of a one-operand node (rad2deg(atan(x))) is
// one node that scales its own value.
//
// Each step computes as the tree's node does, its operands read and combined in the same
// order (the remainder's divisor first, as there), so the value is the tree's, bit for bit.
// A node of a kind not listed here (a clip, a table, one of another class) is kept as a step
// that evaluates that node's own subtree.
//
// Threads: main thread only, like the tree.

#include "keelson/props/props.hpp"
#include "keelson/structure/expression.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace AVXMLAutopilot {

class ExpressionProgram final : public KSReferenced
{
public:
    /// The program of `tree`, which it keeps.
    explicit ExpressionProgram(KSExpression<double>* tree);
    ExpressionProgram(const ExpressionProgram&) = delete;
    ExpressionProgram& operator=(const ExpressionProgram&) = delete;
    ~ExpressionProgram();

    /// The tree's getValue().
    double getValue() const { return _root->step(*_root); }

    const KSExpression<double>* tree() const { return _tree.get(); }
    /// The number of nodes, and how many of them evaluate a subtree (for tests of the form).
    size_t nodes() const { return _nodes.size(); }
    size_t treeNodes() const;

    /// Where a node finds an operand: a constant, a property, another node's step, or the
    /// operands of another node that is a product of a constant and a property (in that
    /// order or the other), read in the step itself.
    enum class Kind : uint8_t { Constant, Property, Node, ConstantTimesProperty, PropertyTimesConstant };

    struct Node;
    /// One operand of a node, of the kind its step reads: a constant, a property's node or
    /// another node; a unary node's second is a scale's factor (its own, or that of the scale
    /// it stands for; else 0), a list's are its nodes and their count, a subtree's first the
    /// subtree.
    union Operand
    {
        double k = 0.0;
        const KSPropertyNode* property;
        const Node* node;
        const Node* const* list;
        size_t count;
        const KSExpression<double>* tree;
    };
    /// A node is its step and its two operands: an expression's nodes lie one after the
    /// other in the order a step reads them (a node before its operands), three words each,
    /// so that a step reads few lines.
    struct Node
    {
        double (*step)(const Node&) = nullptr;
        Operand operand[2];
    };
    static_assert(sizeof(Node) == 24);
    /// The root node: getValue() is its step on itself.
    const Node* root() const { return _root; }

private:
    /// The node of `expression`, made with its operands' nodes.
    const Node* compile(const KSExpression<double>* expression);
    /// Puts operand `i` of `node` from `expression`: its kind.
    Kind place(Node& node, int i, const KSExpression<double>* expression);

    std::deque<Node> _nodes;                      // in the order they were made
    std::vector<std::vector<const Node*>> _lists; // the nodes of lists of other than two operands
    const Node* _root = nullptr;
    KSSharedPtr<KSExpression<double>> _tree;
};

using ExpressionProgram_ptr = KSSharedPtr<ExpressionProgram>;

} // namespace AVXMLAutopilot
