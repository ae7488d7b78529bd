#pragma once
// Typed expression trees: small formulas over property values that configuration files use
// in place of constants (autopilot inputs, comparison operands, sound volume and pitch,
// animation values, technique predicates).
//
// Every node is reference counted (KSReferenced, count 0 when new) and held through
// KSSharedPtr handles, so subtrees may be shared. A tree is built once (by a reader or by
// code), optionally simplified once, then evaluated any number of times:
//
//   KSSharedPtr<KSExpression<double>> e = ksReadDoubleExpression(root, config);
//   e = e->simplify();            // folds constant subtrees, drops no-op clips and scales
//   double v = e->getValue();     // reads the properties now
//
// Evaluation writes into a value the caller supplies and allocates nothing. The binding
// passed to eval is the variable source of the registry dialect; the nodes here only hand
// it on to their operands.
//
// The numeric operators (math functions, clip, scale, table lookup, division, sums, ...)
// live in expression_ops.hpp; the readers in expression_readers.hpp and the registry
// dialect in expression_parser.hpp.
//
// Threads: a tree belongs to the thread that built it (the main thread in practice);
// evaluation changes nothing, but simplify must not run while another thread evaluates.

#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

namespace keelson {
namespace expression {

/// Value type codes; a larger code is a wider type.
enum Type : int32_t {
    BOOL = 0,
    INT = 1,
    FLOAT = 2,
    DOUBLE = 3
};
using ExpressionType = Type;

template <typename T>
struct TypeTraits;
template <> struct TypeTraits<bool> { static constexpr Type typeTag = BOOL; };
template <> struct TypeTraits<int> { static constexpr Type typeTag = INT; };
template <> struct TypeTraits<float> { static constexpr Type typeTag = FLOAT; };
template <> struct TypeTraits<double> { static constexpr Type typeTag = DOUBLE; };

template <typename T>
constexpr Type typeEnum() { return TypeTraits<T>::typeTag; }

/// A value tagged with its type code.
struct TypedValue
{
    Type type = BOOL;
    union {
        bool boolVal;
        int intVal;
        float floatVal;
        double doubleVal;
    } val{};

    TypedValue() = default;
    explicit TypedValue(bool b) : type(BOOL) { val.boolVal = b; }
    explicit TypedValue(int i) : type(INT) { val.intVal = i; }
    explicit TypedValue(float f) : type(FLOAT) { val.floatVal = f; }
    explicit TypedValue(double d) : type(DOUBLE) { val.doubleVal = d; }
};

/// The source of variable values of the registry dialect, indexed by a variable's slot.
class Binding
{
public:
    virtual ~Binding() = default;
    virtual const TypedValue* getBindings() const = 0;
    virtual TypedValue* getBindings() = 0;
};

} // namespace expression

/// The untyped root of every expression node.
class Expression : public KSReferenced
{
public:
    virtual ~Expression() = default;
    virtual expression::Type getType() const = 0;
};

} // namespace keelson

using KSPropertyNodeSet = std::set<const KSPropertyNode*>;

template <typename T>
class KSConstExpression;

/// A node whose value is a T.
template <typename T>
class KSExpression : public keelson::Expression
{
public:
    using result_type = T;
    using Binding = keelson::expression::Binding;

    keelson::expression::Type getType() const override { return keelson::expression::typeEnum<T>(); }
    /// Writes the current value into `value`. A few nodes leave it unwritten (a property
    /// leaf without node, a table lookup without table, a minimum of no operands).
    virtual void eval(T& value, const Binding* binding) const = 0;
    /// True when the value can never change.
    virtual bool isConst() const { return false; }
    /// An equivalent node, perhaps a new one: the caller replaces its handle with the
    /// result. A constant node folds into a new KSConstExpression.
    virtual KSExpression* simplify();
    virtual keelson::expression::Type getOperandType() const { return keelson::expression::typeEnum<T>(); }
    /// Adds every property node whose value this node reads.
    virtual void collectDependentProperties(KSPropertyNodeSet& props) const {}

    /// The value, starting from T's zero when the node leaves it unwritten.
    T getValue(const Binding* binding = nullptr) const
    {
        T value{};
        eval(value, binding);
        return value;
    }
};

template <typename T>
using KSExpressionPtr = KSSharedPtr<KSExpression<T>>;

template <typename T>
class KSConstExpression : public KSExpression<T>
{
public:
    explicit KSConstExpression(const T& value = T{}) : _value(value) {}

    void setValue(const T& value) { _value = value; }
    const T& getValue() const { return _value; }

    void eval(T& value, const keelson::expression::Binding*) const override { value = _value; }
    bool isConst() const override { return true; }

private:
    T _value;
};

template <typename T>
KSExpression<T>* KSExpression<T>::simplify()
{
    if (isConst())
        return new KSConstExpression<T>(getValue(nullptr));
    return this;
}

/// Reads a property node at every evaluation, through the node's getter of T.
template <typename T>
class KSPropertyExpression : public KSExpression<T>
{
public:
    explicit KSPropertyExpression(KSPropertyNode* node = nullptr) : _node(node) {}

    void setPropertyNode(KSPropertyNode* node) { _node = node; }
    KSPropertyNode* getPropertyNode() const { return _node.get(); }

    void eval(T& value, const keelson::expression::Binding*) const override
    {
        if (_node)
            value = _node->getValue<T>();
    }
    void collectDependentProperties(KSPropertyNodeSet& props) const override { props.insert(_node.get()); }

private:
    KSSharedPtr<KSPropertyNode> _node;
};

/// Base of the one-operand nodes. A null operand becomes the constant zero.
template <typename T>
class KSUnaryExpression : public KSExpression<T>
{
public:
    const KSExpression<T>* getOperand() const { return _operand.get(); }
    KSExpression<T>* getOperand() { return _operand.get(); }
    void setOperand(KSExpression<T>* operand) { _operand = operand ? operand : new KSConstExpression<T>(T{}); }

    bool isConst() const override { return _operand->isConst(); }
    KSExpression<T>* simplify() override
    {
        _operand = _operand->simplify();
        return KSExpression<T>::simplify();
    }
    void collectDependentProperties(KSPropertyNodeSet& props) const override
    {
        _operand->collectDependentProperties(props);
    }

protected:
    explicit KSUnaryExpression(KSExpression<T>* operand) { setOperand(operand); }

private:
    KSSharedPtr<KSExpression<T>> _operand;
};

/// Base of the two-operand nodes. A null operand becomes the constant zero.
template <typename T>
class KSBinaryExpression : public KSExpression<T>
{
public:
    const KSExpression<T>* getOperand(size_t i) const { return _operands[i].get(); }
    KSExpression<T>* getOperand(size_t i) { return _operands[i].get(); }
    void setOperand(size_t i, KSExpression<T>* operand)
    {
        _operands[i] = operand ? operand : new KSConstExpression<T>(T{});
    }

    bool isConst() const override { return _operands[0]->isConst() && _operands[1]->isConst(); }
    KSExpression<T>* simplify() override
    {
        _operands[0] = _operands[0]->simplify();
        _operands[1] = _operands[1]->simplify();
        return KSExpression<T>::simplify();
    }
    void collectDependentProperties(KSPropertyNodeSet& props) const override
    {
        _operands[0]->collectDependentProperties(props);
        _operands[1]->collectDependentProperties(props);
    }

protected:
    KSBinaryExpression(KSExpression<T>* first, KSExpression<T>* second)
    {
        setOperand(0, first);
        setOperand(1, second);
    }

private:
    KSSharedPtr<KSExpression<T>> _operands[2];
};

/// An ordered operand list of OpType nodes; the shared part of the list nodes.
template <typename OpType>
class KSOperandList
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    size_t getNumOperands() const { return _operands.size(); }
    const KSExpression<OpType>* getOperand(size_t i) const { return _operands[i].get(); }
    KSExpression<OpType>* getOperand(size_t i) { return _operands[i].get(); }
    /// Appends an operand and returns its index; a null operand is refused (npos).
    size_t addOperand(KSExpression<OpType>* operand)
    {
        if (!operand)
            return npos;
        _operands.emplace_back(operand);
        return _operands.size() - 1;
    }
    template <typename Iter>
    void addOperands(Iter first, Iter last)
    {
        for (; first != last; ++first)
            addOperand(raw(*first));
    }

protected:
    template <typename U>
    static KSExpression<OpType>* raw(U* operand) { return operand; }
    template <typename U>
    static KSExpression<OpType>* raw(const KSSharedPtr<U>& operand) { return operand.get(); }

    bool allConst() const
    {
        for (const auto& operand : _operands)
            if (!operand->isConst())
                return false;
        return true;
    }
    void simplifyOperands()
    {
        for (auto& operand : _operands)
            operand = operand->simplify();
    }
    void collectOperands(KSPropertyNodeSet& props) const
    {
        for (const auto& operand : _operands)
            operand->collectDependentProperties(props);
    }

    std::vector<KSSharedPtr<KSExpression<OpType>>> _operands;
};

/// Base of the list nodes over operands of the node's own type.
template <typename T>
class KSNaryExpression : public KSExpression<T>, public KSOperandList<T>
{
public:
    bool isConst() const override { return this->allConst(); }
    KSExpression<T>* simplify() override
    {
        this->simplifyOperands();
        return KSExpression<T>::simplify();
    }
    void collectDependentProperties(KSPropertyNodeSet& props) const override { this->collectOperands(props); }

protected:
    KSNaryExpression() = default;
    KSNaryExpression(KSExpression<T>* first, KSExpression<T>* second)
    {
        this->addOperand(first);
        this->addOperand(second);
    }
};

namespace keelson {

/// A T over a list of OpType operands: the base of conversions and comparisons. The walk
/// for dependent properties stops here.
template <typename T, typename OpType>
class GeneralNaryExpression : public ::KSExpression<T>, public ::KSOperandList<OpType>
{
public:
    using OperandType = OpType;

    expression::Type getOperandType() const override { return expression::typeEnum<OpType>(); }
    bool isConst() const override { return this->allConst(); }
    ::KSExpression<T>* simplify() override
    {
        this->simplifyOperands();
        return ::KSExpression<T>::simplify();
    }
};

/// A comparison of exactly two operands. With any other number of operands it is false.
template <typename OpType, typename Pred>
class PredicateExpression : public GeneralNaryExpression<bool, OpType>
{
public:
    void eval(bool& value, const expression::Binding* binding) const override
    {
        if (this->getNumOperands() != 2) {
            value = false;
            return;
        }
        OpType first{};
        OpType second{};
        this->getOperand(0)->eval(first, binding);
        this->getOperand(1)->eval(second, binding);
        value = Pred()(first, second);
    }
};

template <typename OpType>
class EqualToExpression : public PredicateExpression<OpType, std::equal_to<OpType>>
{
public:
    EqualToExpression() = default;
    EqualToExpression(::KSExpression<OpType>* first, ::KSExpression<OpType>* second)
    {
        this->addOperand(first);
        this->addOperand(second);
    }
};

template <typename OpType>
class LessExpression : public PredicateExpression<OpType, std::less<OpType>>
{
public:
    LessExpression() = default;
    LessExpression(::KSExpression<OpType>* first, ::KSExpression<OpType>* second)
    {
        this->addOperand(first);
        this->addOperand(second);
    }
};

template <typename OpType>
class LessEqualExpression : public PredicateExpression<OpType, std::less_equal<OpType>>
{
public:
    LessEqualExpression() = default;
    LessEqualExpression(::KSExpression<OpType>* first, ::KSExpression<OpType>* second)
    {
        this->addOperand(first);
        this->addOperand(second);
    }
};

/// Short-circuit and: true without operands, false at the first false operand.
class AndExpression : public ::KSNaryExpression<bool>
{
public:
    void eval(bool& value, const expression::Binding* binding) const override
    {
        value = true;
        for (const auto& operand : _operands) {
            bool v = false;
            operand->eval(v, binding);
            if (!v) {
                value = false;
                return;
            }
        }
    }
};

/// Short-circuit or: false without operands, true at the first true operand.
class OrExpression : public ::KSNaryExpression<bool>
{
public:
    void eval(bool& value, const expression::Binding* binding) const override
    {
        value = false;
        for (const auto& operand : _operands) {
            bool v = false;
            operand->eval(v, binding);
            if (v) {
                value = true;
                return;
            }
        }
    }
};

/// Widens an operand to T (bool gives 0 or 1). Only the widening pairs exist.
template <typename T, typename OpType>
class ConvertExpression : public GeneralNaryExpression<T, OpType>
{
    static_assert(expression::typeEnum<T>() > expression::typeEnum<OpType>(), "conversions only widen");

public:
    ConvertExpression() = default;
    explicit ConvertExpression(::KSExpression<OpType>* operand) { this->addOperand(operand); }

    void eval(T& value, const expression::Binding* binding) const override
    {
        if (this->getNumOperands() == 0)
            throw std::out_of_range("invalid vector<T> subscript");
        OpType v{};
        this->getOperand(0)->eval(v, binding);
        value = static_cast<T>(v);
    }
};

/// Builds the comparison `Pred` (EqualToExpression, LessExpression or LessEqualExpression)
/// over the type named by `type`, with the operands in order; null for a code outside 0 to
/// 3. The list is consumed in both cases. Operands of another type than `type` are skipped,
/// so callers promote them first (promoteToCommonType).
template <template <typename> class Pred>
Expression* buildPredicate(int type, std::vector<KSSharedPtr<Expression>>& operands)
{
    auto build = [&operands](auto* predicate) -> Expression* {
        using Op = typename std::remove_pointer_t<decltype(predicate)>::OperandType;
        for (auto& operand : operands)
            predicate->addOperand(dynamic_cast<::KSExpression<Op>*>(operand.get()));
        return predicate;
    };
    Expression* result = nullptr;
    switch (type) {
    case expression::BOOL: result = build(new Pred<bool>()); break;
    case expression::INT: result = build(new Pred<int>()); break;
    case expression::FLOAT: result = build(new Pred<float>()); break;
    case expression::DOUBLE: result = build(new Pred<double>()); break;
    default: break;
    }
    std::vector<KSSharedPtr<Expression>>().swap(operands);
    return result;
}

} // namespace keelson
