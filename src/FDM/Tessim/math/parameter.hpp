#pragma once
// AVParameter: anything that yields a double on demand. Every number a table, function,
// condition or flight-control component reads at run time comes through it: constants
// (AVRealValue), properties (AVPropertyValue, optionally negated, bound late so a model may
// name a property another model makes afterwards), tables and functions.
//
// Hot path: GetValue of a bound property value is one node read and a multiplication, with
// no lookup and no allocation.
//
// Errors: a property that still does not exist when it is read throws AVEvaluationError;
// the functions and tables that read it report it once and keep their last value, so the
// error never leaves the frame.
//
// Threads: built while a model loads, evaluated on the executive's thread.

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

namespace Tessim {

class AVPropertyManager;

/// An error met while evaluating (a missing property, a malformed condition, an index out of
/// range). It carries the located text of the element at fault.
class AVEvaluationError : public ks_exception
{
public:
    explicit AVEvaluationError(const std::string& message) noexcept : ks_exception(message, "Tessim") {}
};

class AVParameter : public KSReferenced
{
public:
    virtual ~AVParameter() = default;
    virtual double GetValue() const = 0;
    virtual std::string GetName() const = 0;
    /// The value can never change.
    virtual bool IsConstant() const { return false; }
};

using AVParameter_ptr = KSSharedPtr<AVParameter>;

class AVRealValue : public AVParameter
{
public:
    explicit AVRealValue(double value) : value(value) {}
    double GetValue() const override { return value; }
    /// "constant value " and the value as "%f".
    std::string GetName() const override;
    bool IsConstant() const override { return true; }

private:
    const double value;
};

class AVPropertyValue : public AVParameter
{
public:
    /// `path` may start with "-" for the negated value; the node is bound now when it exists,
    /// else at its first use.
    AVPropertyValue(const std::string& path, AVPropertyManager* pm);
    /// Bound to `node` at once (null: a placeholder that receives its node before each use).
    explicit AVPropertyValue(KSPropertyNode* node = nullptr) : node(node) {}

    double GetValue() const override { return Read(); }
    /// GetValue without the virtual call, for the operands of functions and tables.
    double Read() const
    {
        const KSPropertyNode* n = node ? node.get() : GetNode();
        return n->getDoubleValue() * sign;
    }
    /// Writes `value` (unsigned) to the property; false when it is not writable.
    bool SetValue(double value) const { return GetNode()->setDoubleValue(value); }
    std::string GetName() const override;
    bool IsConstant() const override;
    virtual std::string GetSignedName() const { return (sign < 0.0 ? "-" : "") + GetName(); }
    virtual std::string GetFullPath() const;
    virtual std::string GetReadableName() const;

    /// The bound node; binds it when the property now exists, else throws AVEvaluationError.
    KSPropertyNode* GetNode() const;
    bool IsLateBound() const { return !node; }
    double GetSign() const { return sign; }
    /// The node bound now, or null; never binds.
    KSPropertyNode* BoundNode() const { return node.get(); }
    void SetNode(KSPropertyNode* n) { node = n; }
    /// Moves the node out, for a caller that puts it back (template evaluation).
    KSPropertyNode_ptr TakeNode() { return std::move(node); }
    void PutNode(KSPropertyNode_ptr&& n) { node = std::move(n); }

private:
    AVPropertyManager* propertyManager = nullptr;
    mutable KSPropertyNode_ptr node;
    std::string path;
    double sign = 1.0;
};

/// The accessor of a property published from a double variable of a model: the functions and
/// tables that read the property read the variable itself (AVOperand), without a call. Models
/// tie the values the aircraft's functions read most through it (TieAccessor, not writable
/// unless the model's own setter would only store the value). A read of the node itself takes
/// the variable in place too, with no call.
class AVTiedVariable final : public KSRawValue<double>
{
public:
    explicit AVTiedVariable(double* variable) : variable(variable) { setDirect(variable); }
    double getValue() const override { return *variable; }
    bool setValue(double value) override
    {
        *variable = value;
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<AVTiedVariable>(variable); }
    const double* Variable() const { return variable; }

private:
    double* variable;
};

/// An operand as the evaluating code holds it: constants and plain property values are read
/// inline (a property published from a model's variable straight from the variable, as long as
/// the node keeps that tie and reads plainly), tables through their lookup without the virtual
/// call, every other parameter through its virtual GetValue. The parameter itself is kept alive
/// by its owner's handle.
struct AVOperand
{
    enum Kind : uint8_t { Constant, Node, Variable, Property, Table, Other };

    static AVOperand Of(const AVParameter* p);

    [[gnu::always_inline]] double Value() const
    {
        // The kinds aerodynamic functions meet most come first.
        if (kind == Variable) [[likely]]
            return VariableValue() * constant;
        if (kind == Table)
            return TableValue();
        switch (kind) {
        case Constant:
            return constant;
        case Node:
            return node->getDoubleValue() * constant;
        case Property:
            return static_cast<const AVPropertyValue*>(param)->Read();
        default:
            return param->GetValue();
        }
    }
    /// The value of a table operand (defined beside the table, where its lookups inline).
    double TableValue() const;
    /// The node's value, read from the variable it ties while it ties one and reads plainly.
    /// The accessor is asked afresh each time (a node tied again may hold another one); the
    /// kind is told by the address of its type's record, which at worst sends a read the slow
    /// way.
    double VariableValue() const
    {
        if (node->isTied() &&
            (node->getAttributes() & (KSPropertyNode::READ | KSPropertyNode::TRACE_READ)) == KSPropertyNode::READ) {
            const KSRaw* raw = node->getRawValue();
            if (&typeid(*raw) == &typeid(AVTiedVariable))
                return *static_cast<const AVTiedVariable*>(raw)->Variable();
        }
        return node->getDoubleValue();
    }

    /// A count that moves whenever an operand tree changes how it evaluates without any tie
    /// moving (a table given another key, an inlined operation frozen or let go). Compiled
    /// functions compare it, with the tie generation, before each run.
    static uint64_t Shape() { return shape.load(std::memory_order_relaxed); }
    static void ShapeChanged() { shape.fetch_add(1, std::memory_order_relaxed); }

    Kind kind = Other;
    double constant = 0.0;  // the value, or the sign of a node
    const AVParameter* param = nullptr;
    const KSPropertyNode* node = nullptr;  // held by the property value `param`

private:
    static inline std::atomic<uint64_t> shape{0};
};

class Element;

/// A number or a property read from one element (or a text): clip bounds, filter
/// coefficients, gains, widths, comparison values.
class AVParameterValue : public AVParameter
{
public:
    /// The element must hold exactly one non-empty data line; else AVElementError.
    AVParameterValue(Element* el, AVPropertyManager* pm);
    AVParameterValue(const std::string& text, AVPropertyManager* pm) { SetFromText(text, pm); }
    void SetFromText(const std::string& text, AVPropertyManager* pm);
    double GetValue() const override { return operand.Value(); }
    /// A property's signed name, or a constant as "%f".
    std::string GetName() const override;
    bool IsConstant() const override { return param->IsConstant(); }
    const AVParameter_ptr& Held() const { return param; }
    /// How the value is read: an operand of the held parameter, valid while this lives.
    const AVOperand& Operand() const { return operand; }

private:
    AVParameter_ptr param;
    AVOperand operand;
};

/// Where a named table or function is published: the name itself, below a path prefix, or
/// with a numeric prefix in place of its first "#" (`name` keeps the replaced text). The node
/// is made when missing; null (after a message) when a numeric prefix has no "#" to go to.
/// A node tied already, or a name the tree refuses, throws AVElementError at `el`.
KSPropertyNode* PublicationNode(AVPropertyManager* pm, std::string& name, const std::string& prefix, const Element* el,
                                const char* kind, std::string& propertyName);

} // namespace Tessim
