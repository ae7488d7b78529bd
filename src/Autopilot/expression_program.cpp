#include "src/Autopilot/expression_program.hpp"

#include "keelson/structure/expression_ops.hpp"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace AVXMLAutopilot {

namespace {

using Expression = KSExpression<double>;
using Kind = ExpressionProgram::Kind;
using Node = ExpressionProgram::Node;
using Step = double (*)(const Node&);

/// Whether `expression` is exactly a K<double> (not a class derived from it, whose value may differ).
template <template <class> class K>
bool is(const Expression* expression)
{
    return typeid(*expression) == typeid(K<double>);
}

enum class Op : uint8_t {
    // Two operands (lists of two among them)
    Sum, Difference, Product, Min, Max, Div, Mod, Pow, Atan2,
    // One operand
    Scale, Abs, Sqr, ACos, ASin, ATan, Ceil, Cos, Cosh, Exp, Floor, Log, Log10, Sin, Sinh, Sqrt, Tan, Tanh,
    None
};

/// The unit clamp of the inverse cosine and sine, as the tree has it.
inline double unit(double v)
{
    v = 1.0 < v ? 1.0 : v;
    return -1.0 > v ? -1.0 : v;
}

template <Op O>
[[gnu::always_inline]] inline double apply(double a, double b)
{
    // As the tree's nodes combine their operands: a list starts from its own zero or one.
    if constexpr (O == Op::Sum) return (0.0 + a) + b;
    else if constexpr (O == Op::Difference) return a - b;
    else if constexpr (O == Op::Product) return (1.0 * a) * b;
    else if constexpr (O == Op::Min) return a < b ? a : b;
    else if constexpr (O == Op::Max) return a > b ? a : b;
    else if constexpr (O == Op::Div) return a / b;
    else if constexpr (O == Op::Mod) return std::fmod(a, b);
    else if constexpr (O == Op::Pow) return std::pow(a, b);
    else if constexpr (O == Op::Atan2) return std::atan2(a, b);
    // One operand; b is a scale's factor
    else if constexpr (O == Op::Scale) return a * b;
    else if constexpr (O == Op::Abs) return a > 0.0 ? a : -a;
    else if constexpr (O == Op::Sqr) return a * a;
    else if constexpr (O == Op::ACos) return std::acos(unit(a));
    else if constexpr (O == Op::ASin) return std::asin(unit(a));
    else if constexpr (O == Op::ATan) return std::atan(a);
    else if constexpr (O == Op::Ceil) return std::ceil(a);
    else if constexpr (O == Op::Cos) return std::cos(a);
    else if constexpr (O == Op::Cosh) return std::cosh(a);
    else if constexpr (O == Op::Exp) return std::exp(a);
    else if constexpr (O == Op::Floor) return std::floor(a);
    else if constexpr (O == Op::Log) return std::log(a);
    else if constexpr (O == Op::Log10) return std::log10(a);
    else if constexpr (O == Op::Sin) return std::sin(a);
    else if constexpr (O == Op::Sinh) return std::sinh(a);
    else if constexpr (O == Op::Sqrt) return std::sqrt(a);
    else if constexpr (O == Op::Tan) return std::tan(a);
    else return std::tanh(a);
}

template <Kind A>
[[gnu::always_inline]] inline double read(const Node& n, int i)
{
    if constexpr (A == Kind::Constant)
        return n.operand[i].k;
    else if constexpr (A == Kind::Property)
        return n.operand[i].property->getDoubleValue();
    else if constexpr (A == Kind::Node)
        return n.operand[i].node->step(*n.operand[i].node);
    else {
        // A product of a constant and a property: its node's operands read here, in its order.
        const Node& product = *n.operand[i].node;
        if constexpr (A == Kind::ConstantTimesProperty)
            return apply<Op::Product>(product.operand[0].k, product.operand[1].property->getDoubleValue());
        else
            return apply<Op::Product>(product.operand[0].property->getDoubleValue(), product.operand[1].k);
    }
}

template <Op O, Kind A, Kind B>
double binaryStep(const Node& n)
{
    if constexpr (O == Op::Mod) {
        // The remainder reads its divisor first.
        const double b = read<B>(n, 1);
        const double a = read<A>(n, 0);
        return apply<O>(a, b);
    } else {
        const double a = read<A>(n, 0);
        const double b = read<B>(n, 1);
        return apply<O>(a, b);
    }
}

template <Op O, Kind A>
double unaryStep(const Node& n)
{
    return apply<O>(read<A>(n, 0), n.operand[1].k);
}

/// A scale of a one-operand node (rad2deg(atan(x)), say): the node's value times the factor
/// in its second operand, as the scale's own node multiplies it.
template <Op O, Kind A>
double scaledUnaryStep(const Node& n)
{
    return apply<Op::Scale>(apply<O>(read<A>(n, 0), 0.0), n.operand[1].k);
}

template <Op O>
double listStep(const Node& n)
{
    // A list of other than two operands, each a node, combined as the tree's list does.
    const size_t count = n.operand[1].count;
    const Node* const* list = n.operand[0].list;
    auto value = [&](size_t i) { return list[i]->step(*list[i]); };
    if constexpr (O == Op::Sum || O == Op::Product) {
        double result = O == Op::Sum ? 0.0 : 1.0;
        for (size_t i = 0; i < count; ++i)
            result = O == Op::Sum ? result + value(i) : result * value(i);
        return result;
    } else if constexpr (O == Op::Difference) {
        double result = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double v = value(i);
            result = i == 0 ? v : result - v;
        }
        return result;
    } else {
        // Without operands the tree leaves its value unwritten: its reader's zero.
        if (count == 0)
            return 0.0;
        double result = value(0);
        for (size_t i = 1; i < count; ++i)
            result = apply<O>(result, value(i));
        return result;
    }
}

double constantStep(const Node& n) { return n.operand[0].k; }
double propertyStep(const Node& n) { return n.operand[0].property->getDoubleValue(); }
double treeStep(const Node& n) { return n.operand[0].tree->getValue(); }

/// Whether operands of kind `k` are a product read in the step.
constexpr bool isProduct(Kind k) { return k == Kind::ConstantTimesProperty || k == Kind::PropertyTimesConstant; }

template <Op O, Kind A>
Step pickSecond(Kind b)
{
    switch (b) {
    case Kind::Constant: return &binaryStep<O, A, Kind::Constant>;
    case Kind::Property: return &binaryStep<O, A, Kind::Property>;
    case Kind::Node: break;
    case Kind::ConstantTimesProperty:
    case Kind::PropertyTimesConstant:
        // A product on either side, not on both (the other is called as its node).
        if constexpr (!isProduct(A))
            return b == Kind::ConstantTimesProperty ? &binaryStep<O, A, Kind::ConstantTimesProperty>
                                                    : &binaryStep<O, A, Kind::PropertyTimesConstant>;
        break;
    }
    return &binaryStep<O, A, Kind::Node>;
}

template <Op O>
Step pickBinary(Kind a, Kind b)
{
    switch (a) {
    case Kind::Constant: return pickSecond<O, Kind::Constant>(b);
    case Kind::Property: return pickSecond<O, Kind::Property>(b);
    case Kind::Node: break;
    case Kind::ConstantTimesProperty: return pickSecond<O, Kind::ConstantTimesProperty>(b);
    case Kind::PropertyTimesConstant: return pickSecond<O, Kind::PropertyTimesConstant>(b);
    }
    return pickSecond<O, Kind::Node>(b);
}

template <template <Op, Kind> class S, Op O>
Step pickOne(Kind a)
{
    switch (a) {
    case Kind::Constant: return &S<O, Kind::Constant>::step;
    case Kind::Property: return &S<O, Kind::Property>::step;
    case Kind::Node: break;
    case Kind::ConstantTimesProperty: return &S<O, Kind::ConstantTimesProperty>::step;
    case Kind::PropertyTimesConstant: return &S<O, Kind::PropertyTimesConstant>::step;
    }
    return &S<O, Kind::Node>::step;
}

template <Op O, Kind A>
struct Unary
{
    static double step(const Node& n) { return unaryStep<O, A>(n); }
};
template <Op O, Kind A>
struct ScaledUnary
{
    static double step(const Node& n) { return scaledUnaryStep<O, A>(n); }
};


Step binaryOf(Op op, Kind a, Kind b)
{
    switch (op) {
    case Op::Sum: return pickBinary<Op::Sum>(a, b);
    case Op::Difference: return pickBinary<Op::Difference>(a, b);
    case Op::Product: return pickBinary<Op::Product>(a, b);
    case Op::Min: return pickBinary<Op::Min>(a, b);
    case Op::Max: return pickBinary<Op::Max>(a, b);
    case Op::Div: return pickBinary<Op::Div>(a, b);
    case Op::Mod: return pickBinary<Op::Mod>(a, b);
    case Op::Pow: return pickBinary<Op::Pow>(a, b);
    default: return pickBinary<Op::Atan2>(a, b);
    }
}

Step listOf(Op op)
{
    switch (op) {
    case Op::Sum: return &listStep<Op::Sum>;
    case Op::Difference: return &listStep<Op::Difference>;
    case Op::Product: return &listStep<Op::Product>;
    case Op::Min: return &listStep<Op::Min>;
    default: return &listStep<Op::Max>;
    }
}

/// The step of a one-operand node (S: Unary), or of a scale of one (S: ScaledUnary).
template <template <Op, Kind> class S>
Step unaryOf(Op op, Kind a)
{
    switch (op) {
    case Op::Scale: return pickOne<S, Op::Scale>(a);
    case Op::Abs: return pickOne<S, Op::Abs>(a);
    case Op::Sqr: return pickOne<S, Op::Sqr>(a);
    case Op::ACos: return pickOne<S, Op::ACos>(a);
    case Op::ASin: return pickOne<S, Op::ASin>(a);
    case Op::ATan: return pickOne<S, Op::ATan>(a);
    case Op::Ceil: return pickOne<S, Op::Ceil>(a);
    case Op::Cos: return pickOne<S, Op::Cos>(a);
    case Op::Cosh: return pickOne<S, Op::Cosh>(a);
    case Op::Exp: return pickOne<S, Op::Exp>(a);
    case Op::Floor: return pickOne<S, Op::Floor>(a);
    case Op::Log: return pickOne<S, Op::Log>(a);
    case Op::Log10: return pickOne<S, Op::Log10>(a);
    case Op::Sin: return pickOne<S, Op::Sin>(a);
    case Op::Sinh: return pickOne<S, Op::Sinh>(a);
    case Op::Sqrt: return pickOne<S, Op::Sqrt>(a);
    case Op::Tan: return pickOne<S, Op::Tan>(a);
    default: return pickOne<S, Op::Tanh>(a);
    }
}

Op listOp(const Expression* e)
{
    if (is<KSSumExpression>(e)) return Op::Sum;
    if (is<KSDifferenceExpression>(e)) return Op::Difference;
    if (is<KSProductExpression>(e)) return Op::Product;
    if (is<KSMinExpression>(e)) return Op::Min;
    if (is<KSMaxExpression>(e)) return Op::Max;
    return Op::None;
}

Op binaryOp(const Expression* e)
{
    if (is<KSDivExpression>(e)) return Op::Div;
    if (is<KSModExpression>(e)) return Op::Mod;
    if (is<KSPowExpression>(e)) return Op::Pow;
    if (is<KSAtan2Expression>(e)) return Op::Atan2;
    return Op::None;
}

Op unaryOp(const Expression* e)
{
    if (is<KSScaleExpression>(e)) return Op::Scale;
    if (is<KSAbsExpression>(e)) return Op::Abs;
    if (is<KSSqrExpression>(e)) return Op::Sqr;
    if (is<KSACosExpression>(e)) return Op::ACos;
    if (is<KSASinExpression>(e)) return Op::ASin;
    if (is<KSATanExpression>(e)) return Op::ATan;
    if (is<KSCeilExpression>(e)) return Op::Ceil;
    if (is<KSCosExpression>(e)) return Op::Cos;
    if (is<KSCoshExpression>(e)) return Op::Cosh;
    if (is<KSExpExpression>(e)) return Op::Exp;
    if (is<KSFloorExpression>(e)) return Op::Floor;
    if (is<KSLogExpression>(e)) return Op::Log;
    if (is<KSLog10Expression>(e)) return Op::Log10;
    if (is<KSSinExpression>(e)) return Op::Sin;
    if (is<KSSinhExpression>(e)) return Op::Sinh;
    if (is<KSSqrtExpression>(e)) return Op::Sqrt;
    if (is<KSTanExpression>(e)) return Op::Tan;
    if (is<KSTanhExpression>(e)) return Op::Tanh;
    return Op::None;
}

/// How a node's step reads an operand that is a node of its own (`expression`): as a product
/// of a constant and a property, whose node's operands it reads itself, or through the node's
/// step.
Kind productOfLeaves(const Expression* expression)
{
    if (!is<KSProductExpression>(expression))
        return Kind::Node;
    const auto* product = static_cast<const KSNaryExpression<double>*>(expression);
    if (product->getNumOperands() != 2)
        return Kind::Node;
    auto leaf = [&](size_t i) {
        const Expression* e = product->getOperand(i);
        if (is<KSConstExpression>(e))
            return Kind::Constant;
        // A property leaf without a node is placed as a constant.
        if (is<KSPropertyExpression>(e) && static_cast<const KSPropertyExpression<double>*>(e)->getPropertyNode())
            return Kind::Property;
        return Kind::Node;
    };
    const Kind a = leaf(0), b = leaf(1);
    if (a == Kind::Constant && b == Kind::Property)
        return Kind::ConstantTimesProperty;
    if (a == Kind::Property && b == Kind::Constant)
        return Kind::PropertyTimesConstant;
    return Kind::Node;
}

} // namespace

ExpressionProgram::ExpressionProgram(KSExpression<double>* tree) : _tree(tree)
{
    if (!_tree)
        _tree = new KSConstExpression<double>(0.0);
    _root = compile(_tree.get());
}

ExpressionProgram::~ExpressionProgram() = default;

ExpressionProgram::Kind ExpressionProgram::place(Node& node, int i, const KSExpression<double>* expression)
{
    if (is<KSConstExpression>(expression)) {
        node.operand[i].k = static_cast<const KSConstExpression<double>*>(expression)->getValue();
        return Kind::Constant;
    }
    if (is<KSPropertyExpression>(expression)) {
        // A property leaf without a node leaves its value unwritten: its reader's zero.
        const KSPropertyNode* property = static_cast<const KSPropertyExpression<double>*>(expression)->getPropertyNode();
        if (!property) {
            node.operand[i].k = 0.0;
            return Kind::Constant;
        }
        node.operand[i].property = property;
        return Kind::Property;
    }
    node.operand[i].node = compile(expression);
    return productOfLeaves(expression);
}

const ExpressionProgram::Node* ExpressionProgram::compile(const KSExpression<double>* expression)
{
    // Nodes keep their places as more are made after them (a deque's), so an operand made
    // later may point back at them.
    Node& node = _nodes.emplace_back();
    if (const Op op = listOp(expression); op != Op::None) {
        const auto* list = static_cast<const KSNaryExpression<double>*>(expression);
        if (list->getNumOperands() == 2) {
            const Kind a = place(node, 0, list->getOperand(0));
            const Kind b = place(node, 1, list->getOperand(1));
            node.step = binaryOf(op, a, b);
        } else {
            // The operands' nodes gathered first: a list among them adds to _lists too.
            std::vector<const Node*> items;
            for (size_t i = 0; i < list->getNumOperands(); ++i)
                items.push_back(compile(list->getOperand(i)));
            node.operand[1].count = items.size();
            node.operand[0].list = _lists.emplace_back(std::move(items)).data();
            node.step = listOf(op);
        }
    } else if (const Op two = binaryOp(expression); two != Op::None) {
        const auto* binary = static_cast<const KSBinaryExpression<double>*>(expression);
        const Kind a = place(node, 0, binary->getOperand(0));
        const Kind b = place(node, 1, binary->getOperand(1));
        node.step = binaryOf(two, a, b);
    } else if (const Op one = unaryOp(expression); one != Op::None) {
        const Expression* operand = static_cast<const KSUnaryExpression<double>*>(expression)->getOperand();
        const Op inner = one == Op::Scale ? unaryOp(operand) : Op::None;
        if (one == Op::Scale)
            node.operand[1].k = static_cast<const KSScaleExpression<double>*>(expression)->getScale();
        if (inner != Op::None && inner != Op::Scale) {
            // A scale of a one-operand node is that node's step with the factor: one node.
            const Kind a = place(node, 0, static_cast<const KSUnaryExpression<double>*>(operand)->getOperand());
            node.step = unaryOf<ScaledUnary>(inner, a);
        } else {
            const Kind a = place(node, 0, operand);
            node.step = unaryOf<Unary>(one, a);
        }
    } else if (is<KSConstExpression>(expression) || is<KSPropertyExpression>(expression)) {
        node.step = place(node, 0, expression) == Kind::Constant ? &constantStep : &propertyStep;
    } else {
        // Not a kind read here: the subtree evaluates itself.
        node.step = &treeStep;
        node.operand[0].tree = expression;
    }
    return &node;
}

size_t ExpressionProgram::treeNodes() const
{
    return size_t(std::count_if(_nodes.begin(), _nodes.end(), [](const Node& n) { return n.step == &treeStep; }));
}

} // namespace AVXMLAutopilot
