// The operations of a function: one node kind per operation element, each an aFunc over a
// stateless rule that reads its operands in document order. The rules throw
// AVEvaluationError for a malformed condition or an index out of range; the node reports it
// and keeps its last value.

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>

namespace Tessim {

namespace {

using P = const AVOperand*;
// Stands for no upper limit in the operation table: CheckOperands receives it as the maximum, like
// any other count.
constexpr unsigned kUnlimited = 9999;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// A const and not a constexpr, since std::log10 is computed at run time. Its value is about
// 3.32193, so Log2 of 8 is 0.90309 * 3.32193 = 3.
const double kInvLog2 = 1.0 / std::log10(2.0);

// Formats a number for the Switch messages. A stream prints up to six significant digits and drops
// trailing zeros, so -0.5 reads "-0.5" where std::to_string would give "-0.500000".
std::string numberText(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

/// Values within 1e-9 of 0 are false, magnitudes up to 1 + 1e-9 true, larger ones an error.
bool AsCondition(double value)
{
    // The sign is dropped, so -1 is as true as 1, and so is a fraction such as 0.4. A value of 2
    // throws. NaN fails both comparisons below and therefore throws as well.
    const double x = std::fabs(value);
    if (x < 1e-9)
        return false;
    if (x - 1.0 < 1e-9)
        return true;
    throw AVEvaluationError("Malformed conditional check in function definition.");
}

// Declared ahead of their definitions because the kFoldOf specialisations below need the names,
// and aFunc, which tests kFoldOf, comes before the rules.
struct Product;
struct Sum;
struct Avg;
struct Difference;
struct Min;
struct Max;

/// The operations a compiled function folds: those that combine their operands in order.
template <typename Rule>
constexpr int kFoldOf = -1;
// A rule without a specialisation keeps -1, and aFunc::EmitInline then returns false, so the
// program calls its node as a whole. A rule listed here is worked in two places, by its Eval and
// by the program's fold, and a change to one has to be made in the other.
template <>
constexpr int kFoldOf<Product> = AVFunctionProgram::Product;
template <>
constexpr int kFoldOf<Sum> = AVFunctionProgram::Sum;
template <>
constexpr int kFoldOf<Avg> = AVFunctionProgram::Avg;
template <>
constexpr int kFoldOf<Difference> = AVFunctionProgram::Difference;
template <>
constexpr int kFoldOf<Min> = AVFunctionProgram::Min;
template <>
constexpr int kFoldOf<Max> = AVFunctionProgram::Max;

/// An operand read as AVOperand::Value reads one of kind `Kind`, with no test of the kind.
template <int Kind>
[[gnu::always_inline]] inline double ReadAs(const AVOperand& o)
{
    // For a node or a variable, `constant` is a factor applied to the value read; only for the
    // Constant kind is it the value itself. The branches have to stay in step with
    // AVOperand::Value, or a leaf evaluation would differ from GetValue.
    if constexpr (Kind == AVOperand::Constant)
        return o.constant;
    else if constexpr (Kind == AVOperand::Node)
        return o.node->getDoubleValue() * o.constant;
    else if constexpr (Kind == AVOperand::Variable)
        return o.VariableValue() * o.constant;
    else if constexpr (Kind == AVOperand::Property)
        return static_cast<const AVPropertyValue*>(o.param)->Read();
    else if constexpr (Kind == AVOperand::Table)
        return o.TableValue();
    else
        return o.param->GetValue();
}

/// The kind of a lone operand that is an operation worked by its own leaf evaluation.
constexpr int kChildLeaf = 100;

/// The operands of a rule, the first of kind K0, the second of kind K1 and the third of kind K2,
/// read as the rules read them (p[i].Value()); `child` is the leaf evaluation of a first
/// operand of kChildLeaf.
template <int K0, int K1, int K2 = AVOperand::Constant>
struct Typed {
    // Stands in for the plain operand pointer in a rule's Eval: t[i].Value() is written the same
    // way for both, so one template body serves GetValue and the leaf evaluations.
    P p;
    AVFunction::Leaf child = nullptr;
    struct Item {
        P o;
        size_t i;
        AVFunction::Leaf child;
        [[gnu::always_inline]] double Value() const
        {
            // The cast relies on LeafFor and LeafFor3, which choose kChildLeaf only after a
            // dynamic_cast has shown that the first operand is an AVFunction and its leaf
            // evaluation is not null.
            if constexpr (K0 == kChildLeaf) {
                if (i == 0)
                    return child(static_cast<const AVFunction&>(*o->param));
            }
            if constexpr (K0 != kChildLeaf)
                if (i == 0)
                    return ReadAs<K0>(*o);
            if (i == 1)
                return ReadAs<K1>(*o);
            // Any index from 2 up is read as K2, so this accessor suits at most three operands;
            // LeafFor and LeafFor3 check the operand count before they choose it.
            return ReadAs<K2>(*o);
        }
    };
    // Returns a small item by value that remembers its index. Once inlined with a constant index,
    // the tests in Value() can be resolved at compile time, which is the point of the class.
    [[gnu::always_inline]] Item operator[](size_t i) const { return {p + i, i, child}; }
};

/// Whether a rule reads its operands through any accessor of them, so that it can be worked
/// for the kinds of its operands.
template <typename Rule>
constexpr bool kTypedRule = requires(Typed<AVOperand::Node, AVOperand::Node> t) { Rule::Eval(t, size_t(2)); };

/// The leaf evaluation of `Node` (Node::LeafValue<N, K0, K1>) for the kinds of its operands:
/// any one operand, or two that are constants, nodes or models' variables.
template <typename Node, size_t N, int K0>
AVFunction::Leaf SecondOperand(uint8_t kind)
{
    // K0 is already fixed by the caller, and this switch turns the run-time kind of the second
    // operand into K1. A property, table or other parameter gives null, and the node is then
    // evaluated through GetValue.
    switch (kind) {
    case AVOperand::Constant:
        return &Node::template LeafValue<N, K0, AVOperand::Constant>;
    case AVOperand::Node:
        return &Node::template LeafValue<N, K0, AVOperand::Node>;
    case AVOperand::Variable:
        return &Node::template LeafValue<N, K0, AVOperand::Variable>;
    default:
        return nullptr;
    }
}

/// The leaf evaluation of a three-operand `Node` whose first operand is a node, a model's
/// variable or an operation with a leaf evaluation (into `child`), and whose others are
/// constants, nodes or models' variables.
template <typename Node, int K0, int K1>
AVFunction::Leaf ThirdOperand(uint8_t kind)
{
    // The last of three nested choices: K0 and K1 are fixed by the callers, and the third
    // operand's kind selects K2. Each kind added to these switches multiplies the number of
    // evaluations instantiated for a node.
    switch (kind) {
    case AVOperand::Constant:
        return &Node::template LeafValue<3, K0, K1, AVOperand::Constant>;
    case AVOperand::Node:
        return &Node::template LeafValue<3, K0, K1, AVOperand::Node>;
    case AVOperand::Variable:
        return &Node::template LeafValue<3, K0, K1, AVOperand::Variable>;
    default:
        return nullptr;
    }
}

// Fixes the second operand's kind as K1 and leaves the third to ThirdOperand. Null from either
// level means that the combination has no leaf evaluation.
template <typename Node, int K0>
AVFunction::Leaf ThirdOperands(uint8_t second, uint8_t third)
{
    switch (second) {
    case AVOperand::Constant:
        return ThirdOperand<Node, K0, AVOperand::Constant>(third);
    case AVOperand::Node:
        return ThirdOperand<Node, K0, AVOperand::Node>(third);
    case AVOperand::Variable:
        return ThirdOperand<Node, K0, AVOperand::Variable>(third);
    default:
        return nullptr;
    }
}

// Picks the evaluation for exactly three operands. A constant, property or table in first place
// gives null, as does a first operand that is an operation without a leaf evaluation of its own.
template <typename Node>
AVFunction::Leaf LeafFor3(const std::vector<AVOperand>& operands, AVFunction::Leaf& child)
{
    if (operands.size() != 3)
        return nullptr;
    switch (operands[0].kind) {
    case AVOperand::Node:
        return ThirdOperands<Node, AVOperand::Node>(operands[1].kind, operands[2].kind);
    case AVOperand::Variable:
        return ThirdOperands<Node, AVOperand::Variable>(operands[1].kind, operands[2].kind);
    case AVOperand::Other:
        if (const auto* f = dynamic_cast<const AVFunction*>(operands[0].param)) {
            // The other two kinds are tested first, so the first operand is asked for its leaf
            // evaluation, which may descend through further operations, only when the answer can
            // be used.
            const AVFunction::Leaf leaf = ThirdOperands<Node, kChildLeaf>(operands[1].kind, operands[2].kind);
            if (leaf && (child = f->LeafEvaluation()))
                return leaf;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

/// `child` receives the leaf evaluation of a lone operand that is an operation having one (it
/// is the same each time: the operands' kinds are fixed once loaded).
template <typename Node>
AVFunction::Leaf LeafFor(const std::vector<AVOperand>& operands, bool one, bool two, AVFunction::Leaf& child)
{
    if (one && operands.size() == 1) {
        // An operation that has no leaf evaluation falls through to the switch, where kind Other
        // reads it with a virtual GetValue call. A lone operand therefore always gets an
        // evaluation.
        if (operands[0].kind == AVOperand::Other)
            if (const auto* f = dynamic_cast<const AVFunction*>(operands[0].param))
                if ((child = f->LeafEvaluation()))
                    return &Node::template LeafValue<1, kChildLeaf, AVOperand::Constant>;
        switch (operands[0].kind) {
        case AVOperand::Constant:
            return &Node::template LeafValue<1, AVOperand::Constant, AVOperand::Constant>;
        case AVOperand::Node:
            return &Node::template LeafValue<1, AVOperand::Node, AVOperand::Constant>;
        case AVOperand::Variable:
            return &Node::template LeafValue<1, AVOperand::Variable, AVOperand::Constant>;
        case AVOperand::Property:
            return &Node::template LeafValue<1, AVOperand::Property, AVOperand::Constant>;
        case AVOperand::Table:
            return &Node::template LeafValue<1, AVOperand::Table, AVOperand::Constant>;
        default:
            return &Node::template LeafValue<1, AVOperand::Other, AVOperand::Constant>;
        }
    }
    // A variadic operation with three or more operands passes this test by and gets null, whatever
    // their kinds.
    if (two && operands.size() == 2) {
        switch (operands[0].kind) {
        case AVOperand::Constant:
            return SecondOperand<Node, 2, AVOperand::Constant>(operands[1].kind);
        case AVOperand::Node:
            return SecondOperand<Node, 2, AVOperand::Node>(operands[1].kind);
        case AVOperand::Variable:
            return SecondOperand<Node, 2, AVOperand::Variable>(operands[1].kind);
        default:
            return nullptr;
        }
    }
    return nullptr;
}

// The node for one operation: Rule gives the arithmetic, while this class adds loading, caching
// and error handling. Min and Max bound the operand count and are what lets a rule index p[]
// without checking. Parity goes to CheckOperands too; interpolate1d passes 1, as its rule counts
// on an odd number of operands.
template <typename Rule, unsigned Min, unsigned Max, int Parity = 0>
class aFunc final : public AVFunction
{
public:
    aFunc(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
        : AVFunction(exec->GetPropertyManager())
    {
        // The order matters. The operands have to be read before they can be counted, and a wrong
        // count throws before Publish, so an operation that makeVariadic replaces by its single
        // operand has not been tied to a property.
        Load(el, placeholder, exec, prefix);
        CheckOperands(el, Min, Max, Parity);
        Publish(el, prefix);
    }
    // Done here and not left to the base destructor: by the time that one runs, a virtual GetValue
    // no longer reaches this class, so a property still tied could not be read through it.
    ~aFunc() override { Unbind(); }

    double GetValue() const override { return Evaluate(Operands.data(), Operands.size()); }

    /// GetValue, for operands of kinds K0, K1 and K2 (the first N of them).
    template <size_t N, int K0, int K1, int K2 = AVOperand::Constant>
    static double LeafValue(const AVFunction& f)
    {
        // The cast holds because LeafEvaluation of this same class hands out the pointer. One
        // pointer serves all nodes with the same operand kinds, but childLeaf belongs to each
        // node, so LeafEvaluation has to be called on a node before the pointer is used on it.
        const auto& self = static_cast<const aFunc&>(f);
        return self.Evaluate(Typed<K0, K1, K2>{self.Operands.data(), self.childLeaf}, N);
    }

protected:
    // Chooses at compile time which search applies. Rules that take a plain P, such as Switch,
    // fail kTypedRule and give null, as do operations without operands. With one or two as the
    // minimum, LeafFor looks for one operand if the maximum is one, and otherwise for two.
    Leaf LeafEvaluation() const override
    {
        if constexpr (kTypedRule<Rule> && Min >= 1 && Min <= 2)
            return LeafFor<aFunc>(Operands, Max == 1, Max >= 2, childLeaf);
        else if constexpr (kTypedRule<Rule> && Min == 3 && Max == 3)
            return LeafFor3<aFunc>(Operands, childLeaf);
        else
            return nullptr;
    }

    bool EmitInline(AVFunctionProgram& program) const override
    {
        if constexpr (kFoldOf<Rule> < 0) {
            (void)program;
            return false;
        } else {
            // The program receives this node as well as its operands, so the fold stays linked to
            // the node it came from.
            program.EmitFold(this, AVFunctionProgram::Fold(kFoldOf<Rule>), Operands);
            return true;
        }
    }

private:
    /// The leaf evaluation of a lone operand that is an operation, for the leaf evaluation of
    /// this node (set with it).
    mutable Leaf childLeaf = nullptr;
    // Shared by GetValue and LeafValue, so both have the same side effects; only the way the
    // operands are read differs.
    template <class Ops>
    [[gnu::always_inline]] double Evaluate(Ops operands, size_t n) const
    {
        // One test covers both rare states. Settling comes first because a block may hold the
        // cached value, and the flag is read again after it, since a function that is held need
        // not be cached. A cached node returns without reading its operands.
        if (special & (kCached | kHeld)) [[unlikely]] {
            SettleHeld();
            if (special & kCached)
                return cachedValue;
        }
        try {
            const double v = Rule::Eval(operands, n);
            // Stores the value that Failed falls back on and clears the report flag, so a later
            // failure is reported anew. It is skipped when Eval throws, which is what preserves
            // the last value.
            Succeeded(v);
            return v;
        } catch (const AVEvaluationError& e) {
            return Failed(e);
        }
    }
};

// The one-operand math routines: one node kind for each, calling its routine directly.
template <double (*Routine)(double)>
class MathFunc final : public AVFunction
{
public:
    MathFunc(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
        : AVFunction(exec->GetPropertyManager())
    {
        // The same order as in aFunc, with exactly one operand required; Evaluate reads
        // operands[0] on the strength of that check.
        Load(el, placeholder, exec, prefix);
        CheckOperands(el, 1, 1, 0);
        Publish(el, prefix);
    }
    ~MathFunc() override { Unbind(); }

    double GetValue() const override { return Evaluate(Operands.data()); }

    // LeafFor names its evaluations with aFunc's template parameters, so this has to accept the
    // same list. N and K2 have no effect here.
    template <size_t N, int K0, int K1, int K2 = AVOperand::Constant>
    static double LeafValue(const AVFunction& f)
    {
        const auto& self = static_cast<const MathFunc&>(f);
        return self.Evaluate(Typed<K0, K1>{self.Operands.data(), self.childLeaf});
    }

protected:
    // Any kind of lone operand has a typed evaluation, so this does not give null for a loaded
    // node. Nested routines chain: for sin(abs(x)) the sine's childLeaf is the evaluation of the
    // absolute value.
    Leaf LeafEvaluation() const override { return LeafFor<MathFunc>(Operands, true, false, childLeaf); }

private:
    mutable Leaf childLeaf = nullptr;  // as aFunc's
    template <class Ops>
    [[gnu::always_inline]] double Evaluate(Ops operands) const
    {
        if (special & (kCached | kHeld)) [[unlikely]] {
            SettleHeld();
            if (special & kCached)
                return cachedValue;
        }
        try {
            // The operand is read inside the try block, as an error can only come from there: the
            // math routines report a bad argument by their result, such as NaN for asin(2), and do
            // not throw.
            const double v = Routine(operands[0].Value());
            Succeeded(v);
            return v;
        } catch (const AVEvaluationError& e) {
            return Failed(e);
        }
    }
};

struct Product {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        // The operands are all read, even after a zero, so their side effects do not depend on the
        // values before them.
        double r = 1.0;
        for (size_t i = 0; i < n; ++i)
            r *= p[i].Value();
        return r;
    }
};
struct Sum {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        double r = 0.0;
        for (size_t i = 0; i < n; ++i)
            r += p[i].Value();
        return r;
    }
};
struct Avg {
    // Divides by the operand count, which the table keeps at two or more: 2, 4 and 9 give 15 / 3 =
    // 5.
    template <class Ops>
    static double Eval(Ops p, size_t n) { return Sum::Eval(p, n) / double(n); }
};
struct Difference {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        // The first operand less all the others: 10, 3 and 2 give 5. It needs at least one
        // operand, as p[0] is read without a test.
        double r = p[0].Value();
        for (size_t i = 1; i < n; ++i)
            r -= p[i].Value();
        return r;
    }
};
struct Min {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        // Starting from infinity lets the first ordinary value win. NaN fails the comparison and
        // is passed over, so NaN and 4 give 4, and operands that are all NaN give infinity.
        double r = kInf;
        for (size_t i = 0; i < n; ++i) {
            const double v = p[i].Value();
            if (v < r)
                r = v;
        }
        return r;
    }
};
struct Max {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        // The mirror of Min: NaN is passed over here too, and operands that are all NaN give minus
        // infinity.
        double r = -kInf;
        for (size_t i = 0; i < n; ++i) {
            const double v = p[i].Value();
            if (v > r)
                r = v;
        }
        return r;
    }
};
struct And {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        // Stops at the first false operand, and the rest are not read. With 0 and 5 the result is
        // 0, whereas 1 and 5 throw, because the 5 is then reached and is no condition.
        for (size_t i = 0; i < n; ++i)
            if (!AsCondition(p[i].Value()))
                return 0.0;
        return 1.0;
    }
};
struct Or {
    template <class Ops>
    static double Eval(Ops p, size_t n)
    {
        // Stops at the first true operand: 1 and 5 give 1, while 0 and 5 throw when the 5 is
        // reached.
        for (size_t i = 0; i < n; ++i)
            if (AsCondition(p[i].Value()))
                return 1.0;
        return 0.0;
    }
};
// A quotient by zero follows IEEE 754: -1/0 is -inf, 0/0 is NaN.
struct Quotient {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        // The divisor is read before the dividend. The order shows only for operands with side
        // effects: with two random operands, the first draw goes to the divisor.
        const double b = p[1].Value();
        return p[0].Value() / b;
    }
};
// Squares, the usual case, skip the general routine: a * a is the correctly rounded pow(a, 2).
struct Pow {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        // Each operand is read once into a local. Reading the base twice for the square would
        // evaluate it twice, and a random base would then be multiplied by a different draw.
        const double a = p[0].Value();
        const double b = p[1].Value();
        return b == 2.0 ? a * a : std::pow(a, b);
    }
};
struct ToRadians {
    // Multiplies first and divides afterwards. The last bit can differ from a multiplication by
    // kDegToRad, so swapping one for the other may change results slightly.
    template <class Ops>
    static double Eval(Ops p, size_t) { return (p[0].Value() * 3.141592653589793) / 180.0; }
};
struct ToDegrees {
    template <class Ops>
    static double Eval(Ops p, size_t) { return (p[0].Value() * 180.0) / 3.141592653589793; }
};
struct Sqrt {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        const double a = p[0].Value();
        // A negative operand gives minus infinity and not the NaN of std::sqrt. NaN fails the
        // comparison as well and also becomes minus infinity.
        return a >= 0.0 ? std::sqrt(a) : -kInf;
    }
};
struct Log2 {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        const double a = p[0].Value();
        // Zero, negative values and NaN all fail the test and give minus infinity; Ln and Log10
        // follow the same rule.
        return a > 0.0 ? std::log10(a) * kInvLog2 : -kInf;
    }
};
struct Ln {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        const double a = p[0].Value();
        return a > 0.0 ? std::log(a) : -kInf;
    }
};
struct Log10 {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        const double a = p[0].Value();
        return a > 0.0 ? std::log10(a) : -kInf;
    }
};
struct Sign {
    // Has no zero result: 0 gives 1, as does NaN, which is not below zero.
    template <class Ops>
    static double Eval(Ops p, size_t) { return p[0].Value() < 0.0 ? -1.0 : 1.0; }
};
struct Fmod {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        // The divisor is read first, and when it is zero the result is plus infinity without the
        // dividend being read. Otherwise the result takes the sign of the dividend: -7 and 3 give
        // -1.
        const double b = p[1].Value();
        if (b == 0.0)
            return kInf;
        return std::fmod(p[0].Value(), b);
    }
};
struct Atan2 {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        const double a = p[0].Value();
        return std::atan2(a, p[1].Value());
    }
};
// Integer remainder of the operands truncated to 32 bits; an operand that is no 32-bit
// integer gives NaN.
struct Mod {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        // Truncation comes before the zero test, so a divisor of 0.5 counts as zero and gives
        // infinity. For -7.9 and 3 the operands become -7 and 3, and the result is -1.
        const double a = std::trunc(p[0].Value());
        const double b = std::trunc(p[1].Value());
        if (b == 0.0)
            return kInf;
        const double limit = 2147483648.0;
        // Written as negated range checks so that NaN, which fails every comparison, is caught
        // too. The conversion to an integer below would be undefined for NaN or for a value beyond
        // the integer's range.
        if (!(a >= -limit && a < limit) || !(b >= -limit && b < limit))
            return std::numeric_limits<double>::quiet_NaN();
        // Taken in 64 bits because -2147483648 % -1 overflows in 32 bits and is undefined there;
        // here it gives 0.
        return double(int64_t(a) % int64_t(b));
    }
};
struct Fraction {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        double whole;
        // std::modf truncates toward zero and both parts keep the sign: -2.75 gives -0.75 here and
        // -2 in Integer.
        return std::modf(p[0].Value(), &whole);
    }
};
struct Integer {
    template <class Ops>
    static double Eval(Ops p, size_t)
    {
        double whole;
        std::modf(p[0].Value(), &whole);
        return whole;
    }
};
// Generates one rule for each comparison, reading the left operand first. The comparison is exact,
// with no tolerance, so 0.1 + 0.2 is not equal to 0.3. With a NaN operand only Nq gives 1.
#define TESSIM_COMPARISON(NAME, OP)                                                                                 \
    struct NAME {                                                                                                   \
        template <class Ops>                                                                                        \
        static double Eval(Ops p, size_t)                                                                           \
        {                                                                                                           \
            const double a = p[0].Value();                                                                      \
            return a OP p[1].Value() ? 1.0 : 0.0;                                                               \
        }                                                                                                           \
    };
TESSIM_COMPARISON(Lt, <)
TESSIM_COMPARISON(Le, <=)
TESSIM_COMPARISON(Gt, >)
TESSIM_COMPARISON(Ge, >=)
TESSIM_COMPARISON(Eq, ==)
TESSIM_COMPARISON(Nq, !=)
#undef TESSIM_COMPARISON
struct Not {
    // Goes through AsCondition, so 0.4 counts as true and gives 0, while 2 throws.
    template <class Ops>
    static double Eval(Ops p, size_t) { return AsCondition(p[0].Value()) ? 0.0 : 1.0; }
};
struct IfThen {
    // Only the chosen branch is read. An error or a random draw in the other one does not happen,
    // so a condition can keep a quotient from being evaluated while its divisor is zero.
    template <class Ops>
    static double Eval(Ops p, size_t) { return AsCondition(p[0].Value()) ? p[1].Value() : p[2].Value(); }
};
struct Random {
    static double Eval(P, size_t) { return AVTesBase::GaussianRandom(); }
};
struct URandom {
    static double Eval(P, size_t) { return AVTesBase::Random().Uniform(); }
};
// Operand 0 is the index and the n - 1 operands after it are the values, numbered from 0. Only the
// selected value is read.
struct Switch {
    static double Eval(P p, size_t n)
    {
        const double i = p[0].Value();
        // Tested before rounding, so -0.1 is an error although it would round to 0.
        if (i < 0.0)
            throw AVEvaluationError("The switch function index (" + numberText(i) + ") is negative.");
        // Rounds halves upward. With four operands the values are numbered 0 to 2: an index of 2.4
        // gives k = 2 and reads p[3], while 2.5 gives k = 3 and throws, naming the range [0:2].
        // NaN fails the comparison below and throws too.
        const double k = std::trunc(i + 0.5);
        if (k < double(n - 1))
            return p[size_t(k) + 1].Value();
        throw AVEvaluationError("The switch function index (" + numberText(i) +
                                ") selected a value above the range of supplied values[0:" + std::to_string(n - 2) +
                                "] - not enough values were supplied.");
    }
};
// Operand 0 is the input t, followed by pairs: point j has its x at p[2j + 1] and its y at p[2j +
// 2]. The x values have to ascend for the search to hold. They may be expressions, as they are
// read afresh at each evaluation.
struct Interpolate1D {
    static double Eval(P p, size_t n)
    {
        const double t = p[0].Value();
        double xlo = p[1].Value(), ylo = p[2].Value();
        // Outside the table the end value is held and not extrapolated. These two early returns
        // also leave t strictly between xlo and xhi, which the search relies on.
        if (t <= xlo)
            return ylo;
        // The number of points: seven operands make m = 3, and the last point is at p[5] and p[6].
        // The minimum of five operands ensures two points.
        const size_t m = (n - 1) / 2;
        double xhi = p[2 * m - 1].Value(), yhi = p[2 * m].Value();
        if (t >= xhi)
            return yhi;
        size_t lo = 0, hi = m - 1;
        // Bisection that reads only the points it visits. Each step keeps xlo < t < xhi, and an
        // exact hit returns its y at once. For points (1, 10), (2, 20), (4, 40) and t = 2.5, mid
        // is 1, its x of 2 is below t, and lo becomes 1.
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            const double x = p[2 * mid + 1].Value(), y = p[2 * mid + 2].Value();
            if (x > t) {
                hi = mid;
                xhi = x;
                yhi = y;
            } else if (x < t) {
                lo = mid;
                xlo = x;
                ylo = y;
            } else {
                return y;
            }
        }
        // The divisor is above zero because t lies strictly between the two x values. The example
        // gives (40 - 20) * (2.5 - 2) / (4 - 2) + 20 = 25.
        return (yhi - ylo) * (t - xlo) / (xhi - xlo) + ylo;
    }
};

// The body-axis direction of the wind-axis x (angles alpha, beta) seen in the local frame of
// the attitude (phi, theta, psi).
struct LocalFrame {
    // In radians, while the operands are in degrees. A is a unit vector turned by the rotation T,
    // so its components stay within -1 and 1 up to rounding; the rules below test for that limit.
    double alpha, beta;
    AVColumnVector3 A;
    AVMatrix33 T;
    LocalFrame(P p, bool readGamma, double* gamma)
    {
        alpha = p[0].Value() * kDegToRad;
        beta = p[1].Value() * kDegToRad;
        // Operand 2 is read only on request, and `gamma` must then point to a variable. The alpha
        // and beta rules pass null: their elements still need six operands, but the third is not
        // evaluated.
        if (readGamma)
            *gamma = p[2].Value() * kDegToRad;
        const double phi = p[3].Value() * kDegToRad;
        const double theta = p[4].Value() * kDegToRad;
        const double psi = p[5].Value() * kDegToRad;
        T = AVQuaternion(phi, theta, psi).GetMatrix();
        A = T * AVColumnVector3(std::cos(alpha) * std::cos(beta), std::sin(beta), std::sin(alpha) * std::cos(beta));
    }
};
struct RotationAlphaLocal {
    static double Eval(P p, size_t)
    {
        const LocalFrame f(p, false, nullptr);
        // With A(2) at 1 or -1 the other two components vanish and their angle is undefined, so it
        // is set to 0. The inner fabs covers both signs.
        if (std::fabs(std::fabs(f.A(2)) - 1.0) < 1e-9)
            return 0.0;
        return std::atan2(f.A(3), f.A(1)) * kRadToDeg;
    }
};
struct RotationBetaLocal {
    static double Eval(P p, size_t)
    {
        const LocalFrame f(p, false, nullptr);
        if (std::fabs(std::fabs(f.A(2)) - 1.0) < 1e-9)
            return f.A(2) > 0.0 ? 90.0 : -90.0;
        const double lambda = std::atan2(f.A(3), f.A(1));
        // Recovers the length of A in the plane of components 1 and 3. Dividing by the larger of
        // cosine and sine keeps the divisor at 0.7 or more. For A = (0.6, 0.8, 0), lambda is 0, r
        // is 0.6 and the result is about 53.13 degrees.
        const double r = std::fabs(std::cos(lambda)) > std::fabs(std::sin(lambda)) ? f.A(1) / std::cos(lambda)
                                                                                   : f.A(3) / std::sin(lambda);
        return std::atan2(f.A(2), r) * kRadToDeg;
    }
};
struct RotationGammaLocal {
    static double Eval(P p, size_t)
    {
        double gamma = 0.0;
        const LocalFrame f(p, true, &gamma);
        const double sa = std::sin(f.alpha), ca = std::cos(f.alpha), sb = std::sin(f.beta), cb = std::cos(f.beta);
        const double sg = std::sin(gamma), cg = std::cos(gamma);
        // The second wind axis in the local frame: a unit vector at right angles to A. With alpha,
        // beta and gamma all zero it is the second column of T.
        const AVColumnVector3 B = f.T * AVColumnVector3(-sg * sa - sb * ca * cg, cg * cb, sg * ca - sb * sa * cg);
        const AVColumnVector3& A = f.A;
        double x, y;
        if (std::fabs(A(2)) < 1e-9) {
            // Here A(2) is too small to divide by, as the general case does. A(1) and A(3) then
            // make up a unit length between them, so the larger is at least 0.7 and a sound
            // divisor.
            y = std::fabs(A(1)) > std::fabs(A(3)) ? B(3) / A(1) : -(B(1) / A(3));
            x = B(2);
        } else if (std::fabs(std::fabs(A(2)) - 1.0) < 1e-9) {
            y = B(3);
            x = -B(1);
        } else {
            // Writing A and B in the local angles, y works out to cos(beta) * sin(gamma) and x to
            // cos(beta) * cos(gamma). The common factor is not negative, so atan2 gives gamma
            // without beta being computed.
            y = B(3) * A(1) - B(1) * A(3);
            x = (-B(3) * A(3) - B(1) * A(1)) / A(2);
        }
        return std::atan2(y, x) * kRadToDeg;
    }
};
template <bool BodyToWind>
struct RotationWind {
    // Operands 0 to 2 are the vector, 3 to 5 the angles alpha, beta and gamma in degrees, and 6
    // the component wanted. One rule serves both directions, with BodyToWind choosing between the
    // matrix and its inverse.
    static double Eval(P p, size_t)
    {
        const AVColumnVector3 v(p[0].Value(), p[1].Value(), p[2].Value());
        const double alpha = p[3].Value() * kDegToRad;
        const double beta = p[4].Value() * kDegToRad;
        const double gamma = p[5].Value() * kDegToRad;
        // Truncated and not rounded: 3.9 selects component 3, while 0.9 becomes 0 and throws. The
        // negated test below also rejects NaN before the conversion to unsigned.
        const double index = std::trunc(p[6].Value());
        if (!(index >= 1.0 && index <= 3.0))
            throw AVEvaluationError("The index must be one of the integer value 1, 2 or 3.");
        // Three single-axis rotations, each written with half its angle: alpha about the second
        // axis, beta about the third, gamma about the first. Quaternion products do not commute,
        // so the order qa, qb, qg is part of the definition.
        const AVQuaternion qa(std::cos(-alpha / 2), 0.0, std::sin(-alpha / 2), 0.0);
        const AVQuaternion qb(std::cos(beta / 2), 0.0, 0.0, std::sin(beta / 2));
        const AVQuaternion qg(std::cos(-gamma / 2), std::sin(-gamma / 2), 0.0, 0.0);
        const AVQuaternion q = (qa * qb) * qg;
        const AVColumnVector3 r = BodyToWind ? q.GetMatrix() * v : q.GetInverseMatrix() * v;
        return r(unsigned(index));
    }
};

using Creator = AVParameter_ptr (*)(AVFDMExec*, Element*, const std::string&, AVPropertyValue*);

// The table's usual creator. The shared pointer returned takes over the new node, and errors of
// its constructor pass through to the loader.
template <typename Node>
AVParameter_ptr make(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
{
    return new Node(exec, el, prefix, placeholder);
}

// The variadic arithmetic operations with one operand are that operand.
template <typename Node>
AVParameter_ptr makeVariadic(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
{
    try {
        return new Node(exec, el, prefix, placeholder);
    } catch (const WrongNumberOfArguments& e) {
        // The error may come from an operation nested in this one, whose own element it then
        // carries; it must not be taken for this element's. An empty element is not forgiven
        // either, as there is no operand to return.
        if (e.GetElement() != el || e.NumberOfArguments() != 1)
            throw;
        const std::string& op = el->GetName();
        std::cerr << el->SourceLocation() << "<" << op << "> only has one argument which makes it a no-op." << std::endl
                  << "Its argument will be evaluated but <" << op << "> will not be applied to the result." << std::endl;
        // The exception holds shared pointers to the operands read so far, so the operand outlives
        // the node whose constructor failed. A sum of one property thus becomes that property.
        return e.FirstParameter();
    }
}

template <double (*Routine)(double)>
AVParameter_ptr makeMath(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
{
    return new MathFunc<Routine>(exec, el, prefix, placeholder);
}

// These wrappers give each routine one plain double(double) function that can serve as a template
// argument. The names in std are overloaded, and the standard does not promise that their
// addresses may be taken.
double mathExp(double x) { return std::exp(x); }
double mathAbs(double x) { return std::fabs(x); }
double mathSin(double x) { return std::sin(x); }
double mathCos(double x) { return std::cos(x); }
double mathTan(double x) { return std::tan(x); }
double mathAsin(double x) { return std::asin(x); }
double mathAcos(double x) { return std::acos(x); }
double mathAtan(double x) { return std::atan(x); }
double mathFloor(double x) { return std::floor(x); }
double mathCeil(double x) { return std::ceil(x); }

const std::map<std::string, Creator>& operations()
{
    // Built at the first call and constant afterwards. The counts in an entry are the only guard
    // for the indices its rule uses: IfThen reads p[2] and so needs 3, 3. The arithmetic folds go
    // through makeVariadic, which accepts a single operand; the other entries refuse a wrong
    // count.
    static const std::map<std::string, Creator> table = {
        {"product", &makeVariadic<aFunc<Product, 2, kUnlimited>>},
        {"sum", &makeVariadic<aFunc<Sum, 2, kUnlimited>>},
        {"avg", &makeVariadic<aFunc<Avg, 2, kUnlimited>>},
        {"difference", &makeVariadic<aFunc<Difference, 2, kUnlimited>>},
        {"min", &makeVariadic<aFunc<Min, 2, kUnlimited>>},
        {"max", &makeVariadic<aFunc<Max, 2, kUnlimited>>},
        {"and", &make<aFunc<And, 2, kUnlimited>>},
        {"or", &make<aFunc<Or, 2, kUnlimited>>},
        {"quotient", &make<aFunc<Quotient, 2, 2>>},
        {"pow", &make<aFunc<Pow, 2, 2>>},
        {"toradians", &make<aFunc<ToRadians, 1, 1>>},
        {"todegrees", &make<aFunc<ToDegrees, 1, 1>>},
        {"sqrt", &make<aFunc<Sqrt, 1, 1>>},
        {"log2", &make<aFunc<Log2, 1, 1>>},
        {"ln", &make<aFunc<Ln, 1, 1>>},
        {"log10", &make<aFunc<Log10, 1, 1>>},
        {"sign", &make<aFunc<Sign, 1, 1>>},
        {"exp", &makeMath<mathExp>},
        {"abs", &makeMath<mathAbs>},
        {"sin", &makeMath<mathSin>},
        {"cos", &makeMath<mathCos>},
        {"tan", &makeMath<mathTan>},
        {"asin", &makeMath<mathAsin>},
        {"acos", &makeMath<mathAcos>},
        {"atan", &makeMath<mathAtan>},
        {"floor", &makeMath<mathFloor>},
        {"ceil", &makeMath<mathCeil>},
        {"fmod", &make<aFunc<Fmod, 2, 2>>},
        {"atan2", &make<aFunc<Atan2, 2, 2>>},
        {"mod", &make<aFunc<Mod, 2, 2>>},
        {"fraction", &make<aFunc<Fraction, 1, 1>>},
        {"integer", &make<aFunc<Integer, 1, 1>>},
        {"lt", &make<aFunc<Lt, 2, 2>>},
        {"le", &make<aFunc<Le, 2, 2>>},
        {"gt", &make<aFunc<Gt, 2, 2>>},
        {"ge", &make<aFunc<Ge, 2, 2>>},
        {"eq", &make<aFunc<Eq, 2, 2>>},
        {"nq", &make<aFunc<Nq, 2, 2>>},
        {"not", &make<aFunc<Not, 1, 1>>},
        {"ifthen", &make<aFunc<IfThen, 3, 3>>},
        {"random", &make<aFunc<Random, 0, 0>>},
        {"urandom", &make<aFunc<URandom, 0, 0>>},
        {"switch", &make<aFunc<Switch, 2, kUnlimited>>},
        {"interpolate1d", &make<aFunc<Interpolate1D, 5, kUnlimited, 1>>},
        {"rotation_alpha_local", &make<aFunc<RotationAlphaLocal, 6, 6>>},
        {"rotation_beta_local", &make<aFunc<RotationBetaLocal, 6, 6>>},
        {"rotation_gamma_local", &make<aFunc<RotationGammaLocal, 6, 6>>},
        {"rotation_bf_to_wf", &make<aFunc<RotationWind<true>, 7, 7>>},
        {"rotation_wf_to_bf", &make<aFunc<RotationWind<false>, 7, 7>>},
    };
    return table;
}

} // namespace

AVParameter_ptr MakeOperation(AVFDMExec* exec, Element* el, const std::string& prefix, AVPropertyValue* placeholder)
{
    // The name has to match exactly, case included. Null stands for an unknown name only; a known
    // operation that is malformed throws from its creator instead.
    auto it = operations().find(el->GetName());
    return it == operations().end() ? nullptr : it->second(exec, el, prefix, placeholder);
}

// Asks the same table as MakeOperation, so the two cannot disagree about a name.
bool IsOperationName(const std::string& name) { return operations().count(name) != 0; }

} // namespace Tessim
