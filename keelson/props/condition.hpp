#pragma once
// Conditions: small boolean formulas over property values, written in configuration files
// as a property subtree and tested whenever their owner needs them (bindings, animations,
// state machines, sounds, dialogs, ...). A condition holds its nodes and reads them again at
// every test; it never caches a result.
//
//   <condition>
//     <property>/sim/signals/fdm-initialized</property>
//     <or>
//       <greater-than> <property>velocities/airspeed-kt</property> <value>40</value> </greater-than>
//       <equals>
//         <property>/sim/aircraft</property> <value>glider</value>
//         <precision-value>3</precision-value>   <!-- texts: compare the first 3 bytes -->
//       </equals>
//     </or>
//   </condition>
//
// Elements: property, not, and, or, less-than, less-than-equals, greater-than,
// greater-than-equals, equals, not-equals, true, false. Other names give no condition and
// are skipped. A comparison takes two or three children by position: the left and right
// operands (property, value or expression) and an optional precision (precision-property,
// precision-value or precision-expression). Numbers are equal when they differ by at most
// half the precision; a precision n compares only the first n bytes of texts. The right side
// is read with the type of the left side. A comparison with NaN is neither less, greater nor
// equal: only not-equals holds.
//
// Expression operands are read by the expression module of the subsystem framework, which
// installs its reader here (ksSetConditionExpressionReader) when it is linked in; without it
// an expression operand is logged and compares as empty text.
//
// Errors in a comparison's shape throw ks_exception from the reader; a left operand holding
// a vector throws from test().
//
// Threads: built and tested on the main thread, like all property access.

#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <set>
#include <string>
#include <vector>

/// A number-valued formula that a comparison can take as an operand.
class KSConditionExpression : public KSReferenced
{
public:
    virtual ~KSConditionExpression() = default;
    virtual double evaluate() const = 0;
    virtual void collectDependentProperties(std::set<const KSPropertyNode*>& props) const = 0;
};

/// Reads the double expression of one configuration element; null when it cannot.
using KSConditionExpressionReader = KSConditionExpression* (*)(KSPropertyNode* root, const KSPropertyNode* node);
void ksSetConditionExpressionReader(KSConditionExpressionReader reader);
KSConditionExpressionReader ksGetConditionExpressionReader();

class KSCondition : public KSReferenced
{
public:
    virtual ~KSCondition() = default;
    virtual bool test() const = 0;
    /// Adds the nodes the condition reads.
    virtual void collectDependentProperties(std::set<const KSPropertyNode*>& props) const {}
};

class KSPropertyCondition : public KSCondition
{
public:
    KSPropertyCondition(KSPropertyNode* propRoot, const char* propName);
    explicit KSPropertyCondition(KSPropertyNode* node) : _node(node) {}
    bool test() const override { return _node->getBoolValue(); }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override { props.insert(_node.get()); }

private:
    KSSharedPtr<KSPropertyNode> _node;
};

class KSConstantCondition : public KSCondition
{
public:
    explicit KSConstantCondition(bool value) : _value(value) {}
    bool test() const override { return _value; }

private:
    bool _value;
};

class KSNotCondition : public KSCondition
{
public:
    explicit KSNotCondition(KSCondition* condition) : _condition(condition) {}
    bool test() const override { return !_condition->test(); }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override
    {
        _condition->collectDependentProperties(props);
    }

private:
    KSSharedPtr<KSCondition> _condition;
};

/// True when every operand is true (tested in order, stopping at the first false); an empty
/// conjunction is true.
class KSAndCondition : public KSCondition
{
public:
    bool test() const override;
    virtual void addCondition(KSCondition* condition) { _conditions.emplace_back(condition); }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override;
    size_t size() const { return _conditions.size(); }

private:
    std::vector<KSSharedPtr<KSCondition>> _conditions;
};

/// True at the first true operand; an empty disjunction is false.
class KSOrCondition : public KSCondition
{
public:
    bool test() const override;
    virtual void addCondition(KSCondition* condition) { _conditions.emplace_back(condition); }
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override;
    size_t size() const { return _conditions.size(); }

private:
    std::vector<KSSharedPtr<KSCondition>> _conditions;
};

class KSComparisonCondition : public KSCondition
{
public:
    enum Type {
        LESS_THAN = 0,
        GREATER_THAN = 1,
        EQUALS = 2
    };

    /// `reverse` negates the comparison: greater-than reversed is less-than-equals.
    KSComparisonCondition(Type type, bool reverse = false) : _type(type), _reverse(reverse) {}

    bool test() const override;
    void collectDependentProperties(std::set<const KSPropertyNode*>& props) const override;

    /// A node below `propRoot` (made without value when missing).
    virtual void setLeftOperandProperty(KSPropertyNode* propRoot, const char* propName);
    virtual void setRightOperandProperty(KSPropertyNode* propRoot, const char* propName);
    virtual void setPrecisionOperandProperty(KSPropertyNode* propRoot, const char* propName);
    /// A private copy of the node's value and type, in no tree.
    virtual void setLeftOperandValue(const KSPropertyNode* node);
    virtual void setRightOperandValue(const KSPropertyNode* node);
    virtual void setPrecisionOperandValue(const KSPropertyNode* node);
    /// An expression evaluated at each test into a private node (null: a node without value).
    void setLeftOperandExpression(KSConditionExpression* expression);
    void setRightOperandExpression(KSConditionExpression* expression);
    void setPrecisionOperandExpression(KSConditionExpression* expression);

    /// Order of two nodes by the left node's type: LESS_THAN, GREATER_THAN, EQUALS, or
    /// UNORDERED when a number is NaN. Throws for a vector-valued left node.
    static constexpr int UNORDERED = 3;
    static int doComparison(const KSPropertyNode* left, const KSPropertyNode* right, const KSPropertyNode* precision);

private:
    struct Operand
    {
        KSSharedPtr<KSPropertyNode> node;
        KSSharedPtr<KSConditionExpression> expression;
    };
    static void setProperty(Operand& operand, KSPropertyNode* propRoot, const char* propName);
    static void setValue(Operand& operand, const KSPropertyNode* node);
    static void setExpression(Operand& operand, KSConditionExpression* expression);
    static void collect(const Operand& operand, std::set<const KSPropertyNode*>& props);

    Type _type;
    bool _reverse;
    Operand _left;
    Operand _right;
    Operand _precision;
};

/// The mix-in that gives an object an optional condition; without one, test() is true.
class KSConditional : public KSReferenced
{
public:
    virtual ~KSConditional() = default;
    virtual void setCondition(KSCondition* condition) { _condition = condition; }
    virtual const KSCondition* getCondition() const { return _condition.get(); }
    virtual bool test() const { return !_condition || _condition->test(); }

private:
    KSSharedPtr<KSCondition> _condition;
};

/// A new conjunction (never null) of the condition of each child element of `node`; paths
/// are resolved below `propRoot`. The node's own name is not looked at.
KSCondition* ksReadCondition(KSPropertyNode* propRoot, const KSPropertyNode* node);

/// One condition by the element's name, or null for a name outside the vocabulary.
KSCondition* readCondition(KSPropertyNode* propRoot, const KSPropertyNode* node);
KSCondition* readNotCondition(KSPropertyNode* propRoot, const KSPropertyNode* node);
KSCondition* readComparison(KSPropertyNode* propRoot, const KSPropertyNode* node,
                            KSComparisonCondition::Type type, bool reverse);
