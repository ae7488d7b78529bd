#pragma once
// The registry dialect of expressions: each element name maps to a parse function in one
// process-wide registry, so that other modules (scene effects, technique validation) add
// their own elements by registering a function at start-up.
//
//   <and>
//     <less> <value type="int">2</value> <value type="double">2.5</value> </less>
//     <equal> <value type="bool">true</value> <value type="bool">true</value> </equal>
//   </and>
//
// This module registers "value", "equal", "less", "less-equal", "and" and "or". Operands of
// the comparisons are widened to their common type; "and" and "or" take bool operands only.
// Errors (an unknown element, a missing or non-bool operand, a comparison without operands)
// throw ParseError.
//
// Threads: registration happens during static initialisation; afterwards the registry is
// only read, and parsing runs on the thread that loads the configuration.

#include "keelson/debug/exception.hpp"
#include "keelson/structure/expression.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace keelson::expression {

/// Thrown by the parser; its origin is empty.
struct ParseError : public ks_exception
{
    explicit ParseError(const std::string& message) : ks_exception(message) {}
};

/// The variables a parser accepts, in slot order.
class VariableLayout
{
public:
    struct Entry
    {
        std::string name;
        int32_t type = BOOL;
        int32_t index = 0;
    };

    /// The slot of `name`, appended with `type` when it is new.
    int32_t addVariable(const std::string& name, int32_t type);
    bool findVariable(const std::string& name, Entry& entry) const;
    const std::vector<Entry>& entries() const { return _entries; }

private:
    std::vector<Entry> _entries;
};

class Parser;
/// Builds the node of one element; null when it cannot (callers decide what that means).
using exp_parser = std::function<Expression*(const KSPropertyNode* exp, Parser* parser)>;
using ParserMap = std::map<std::string, exp_parser>;

class Parser
{
public:
    virtual ~Parser() = default;
    virtual ParserMap& getParserMap() = 0;

    /// Dispatches the element by its name; an unregistered name throws
    /// ParseError("unknown expression <name>").
    Expression* parseNode(const KSPropertyNode* exp);
    /// Parses every child in order and appends each result (null included).
    bool parseChildren(const KSPropertyNode* exp, std::vector<KSSharedPtr<Expression>>& result);

    Expression* read(const KSPropertyNode* exp) { return parseNode(exp); }
    bool readChildren(const KSPropertyNode* exp, std::vector<KSSharedPtr<Expression>>& result)
    {
        return parseChildren(exp, result);
    }

    VariableLayout& getBindingLayout() { return _bindingLayout; }

private:
    VariableLayout _bindingLayout;
};

/// The parser over the process-wide registry.
class ExpressionParser : public Parser
{
public:
    ParserMap& getParserMap() override { return ParserMapSingleton(); }
    /// The registry, created on first use (so registrations work from any module).
    static ParserMap& ParserMapSingleton();
    /// Adds an element; a name already present keeps its first function.
    static void registerParser(const std::string& token, exp_parser parsefn);

    /// Registers a parse function from a static object.
    struct ParserRegistrar
    {
        ParserRegistrar(const std::string& token, exp_parser parsefn) { registerParser(token, std::move(parsefn)); }
    };
};

/// A variable of the binding layout: reads the value at its slot of the evaluation's binding,
/// converted to T from whatever type the slot holds; T's zero without a binding.
template <typename T>
class VariableExpression : public ::KSExpression<T>
{
public:
    explicit VariableExpression(int32_t index) : _index(index) {}

    int32_t getIndex() const { return _index; }
    void eval(T& value, const Binding* binding) const override
    {
        if (!binding || _index < 0) {
            value = T{};
            return;
        }
        const TypedValue& v = binding->getBindings()[_index];
        switch (v.type) {
        case BOOL: value = static_cast<T>(v.val.boolVal); break;
        case INT: value = static_cast<T>(v.val.intVal); break;
        case FLOAT: value = static_cast<T>(v.val.floatVal); break;
        case DOUBLE: value = static_cast<T>(v.val.doubleVal); break;
        }
    }

private:
    int32_t _index;
};

/// A binding of exactly N values; a fresh value is the double 0.
template <size_t N>
class FixedLengthBinding : public Binding
{
public:
    FixedLengthBinding()
    {
        for (TypedValue& v : _values)
            v = TypedValue(0.0);
    }
    const TypedValue* getBindings() const override { return _values; }
    TypedValue* getBindings() override { return _values; }

private:
    TypedValue _values[N];
};

/// The "value" element: a constant of the node's own bool, int, float or double value;
/// null for any other node type.
Expression* parseValueElement(const KSPropertyNode* exp, Parser* parser);

/// Widens every operand to the widest type among them (at least `minimum`) by wrapping it in
/// a ConvertExpression; returns the common type code. A null operand throws ParseError.
int promoteToCommonType(std::vector<KSSharedPtr<Expression>>& operands, int minimum);
inline int promoteOperands(std::vector<KSSharedPtr<Expression>>& operands, int minimum)
{
    return promoteToCommonType(operands, minimum);
}

/// Evaluates an untyped node into a tagged value.
TypedValue evaluateTyped(const Expression* exp, const Binding* binding = nullptr);

} // namespace keelson::expression
