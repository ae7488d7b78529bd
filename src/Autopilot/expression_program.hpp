#pragma once
// The expression of an input value, read again into nodes that carry their constant and
// property operands in themselves. As a tree each operand is a node of its own, reached
// through a virtual call that passes its value back through memory; an aircraft's
// expressions are a handful of arithmetic nodes over properties and constants, read every
// frame. Here each node's step is a function made for its operator and the kinds of its
// operands (constant, property or node): a leaf operand is read in the step, and only an
// operand that is itself an operator costs a call.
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

    /// Where a node finds an operand.
    enum class Kind : uint8_t { Constant, Property, Node };

    struct Node
    {
        double (*step)(const Node&) = nullptr;
        double k[2] = {0.0, 0.0};                        // constant operands; a scale's factor in k[1]
        const KSPropertyNode* property[2] = {nullptr, nullptr}; // property operands (null: 0)
        const Node* operand[2] = {nullptr, nullptr};      // operator operands
        std::vector<const Node*> list;                    // a list of other than two operands
        const KSExpression<double>* tree = nullptr;       // a subtree evaluated whole
        bool isTree = false;
    };
    /// The root node: getValue() is its step on itself.
    const Node* root() const { return _root; }

private:
    /// The node of `expression`, made with its operands' nodes.
    const Node* compile(const KSExpression<double>* expression);
    /// Puts operand `i` of `node` from `expression`: its kind.
    Kind place(Node& node, int i, const KSExpression<double>* expression);

    std::vector<std::unique_ptr<Node>> _nodes;
    const Node* _root = nullptr;
    KSSharedPtr<KSExpression<double>> _tree;
};

using ExpressionProgram_ptr = KSSharedPtr<ExpressionProgram>;

} // namespace AVXMLAutopilot
