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

#include <cstdint>
#include <string>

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

/// An operand as the evaluating code holds it: constants and plain property values are read
/// inline, every other parameter through its virtual GetValue. The parameter itself is kept
/// alive by its owner's handle.
struct AVOperand
{
    enum Kind : uint8_t { Constant, Node, Property, Other };

    static AVOperand Of(const AVParameter* p);

    double Value() const
    {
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

    Kind kind = Other;
    double constant = 0.0;  // the value, or the sign of a node
    const AVParameter* param = nullptr;
    const KSPropertyNode* node = nullptr;  // held by the property value `param`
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
