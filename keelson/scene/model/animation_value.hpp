#pragma once
// The value expressions that drive animations: one number per frame (an angle, a distance,
// a scale), computed by an expression tree built once from the common keys of an
// "animation" element:
//
//   <property>/surface-positions/flap-pos-norm</property>   or <starting-position-deg>
//   <factor>30</factor> <offset-deg>-5</offset-deg>          value = input x factor + offset
//   <min-deg>0</min-deg> <max-deg>40</max-deg>               a clamp, only when given
//   <interpolation> <entry><ind>0</ind><dep>0</dep></entry> ... </interpolation>
//   <use-personality>true</use-personality>                  factor and offset drawn anew
//   <expression> ... </expression>                           a full expression instead
//
// "factor" never takes the unit suffix; "offset", "min", "max" and "starting-position"
// always do. An interpolation table replaces factor, offset and bounds; an "expression"
// replaces everything.
//
// Threads: built on the loading thread; a tree is evaluated by one thread at a time (the
// main thread's update traversal), since it reads properties.

#include "keelson/props/props.hpp"
#include "keelson/structure/expression.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

/// A key of an element as its reader names it: a stem and the unit suffix some keys take
/// ("offset" and "-deg"). The stem is a plain property name (a letter or '_' first, then
/// name characters); the suffix may be anything.
struct KSKeyName {
    std::string_view stem;
    std::string_view suffix = {};
};

/// Whether `suffix` after a plain stem still makes a plain name: name characters only.
bool ksPlainSuffix(std::string_view suffix);

/// Whether `name` is `key`, the length and first letter ruling most names out before their
/// texts are compared (a byte at a time: keys are a few letters long).
inline bool ksIsKey(std::string_view name, std::string_view key)
{
    if (name.size() != key.size() || name.empty() || name[0] != key[0])
        return false;
    for (size_t i = 1; i < key.size(); ++i)
        if (name[i] != key[i])
            return false;
    return true;
}

/// The children of `element` at each of `names`, null where it has none: the nodes
/// element.getNode(stem + suffix) finds. A reader asks for many keys of an element, most of
/// them absent; where every suffix keeps the names plain, all are found in one pass over the
/// children (the child of index 0 of each name), instead of a hash and a search for each.
/// `found` holds as many entries as `names`.
void ksFindKeys(const KSPropertyNode& element, const KSKeyName* names, size_t count, const KSPropertyNode** found);

/// The child of index 0 of `element` named `plainName` (a plain name), or null: one key
/// found in one pass, without the setup of ksFindKeys.
inline const KSPropertyNode* ksFindKey(const KSPropertyNode& element, std::string_view plainName)
{
    for (int i = 0, n = element.nChildren(); i < n; ++i) {
        const KSPropertyNode* child = element.getChild(i);
        if (child->getIndex() == 0 && ksIsKey(child->getNameString(), plainName))
            return child;
    }
    return nullptr;
}

template <size_t N>
std::array<const KSPropertyNode*, N> ksFindKeys(const KSPropertyNode& element, const std::array<KSKeyName, N>& names)
{
    std::array<const KSPropertyNode*, N> found{};
    ksFindKeys(element, names.data(), N, found.data());
    return found;
}

/// The operand plus a constant.
class KSBiasExpression : public KSUnaryExpression<double>
{
public:
    KSBiasExpression(KSExpression<double>* operand, double bias) : KSUnaryExpression<double>(operand), _bias(bias) {}
    void eval(double& value, const Binding* binding) const override;
    KSExpression<double>* simplify() override;
    double getBias() const { return _bias; }

private:
    double _bias;
};

/// The operand in steps of `step`, sliding to the next step within the last `scroll`
/// units before it, as a rolling counter wheel does.
class KSStepExpression : public KSUnaryExpression<double>
{
public:
    KSStepExpression(KSExpression<double>* operand, double step, double scroll)
        : KSUnaryExpression<double>(operand), _step(step), _scroll(scroll)
    {
    }
    void eval(double& value, const Binding* binding) const override;

private:
    double _step;
    double _scroll;
};

/// A parameter fixed by the element, or drawn from [min, max) when it holds a "random"
/// child: <factor><random><min>0.9</min><max>1.1</max></random></factor>.
class KSRandomizedParameter
{
public:
    KSRandomizedParameter(const KSPropertyNode* element, const char* key, double defaultValue);
    void shuffle();
    double getValue() const { return _value; }
    double getMin() const { return _min; }
    double getMax() const { return _max; }

private:
    double _value;
    double _min;
    double _max;
};

/// The operand times a scale plus an offset, both drawn anew at every evaluation.
class KSPersonalityScaleOffsetExpression : public KSUnaryExpression<double>
{
public:
    KSPersonalityScaleOffsetExpression(KSExpression<double>* operand, const KSPropertyNode* element,
                                       const char* factorKey, const char* offsetKey, double defaultFactor = 1,
                                       double defaultOffset = 0);
    void eval(double& value, const Binding* binding) const override;
    bool isConst() const override { return false; }
    KSExpression<double>* simplify() override;

private:
    mutable KSRandomizedParameter _scale;
    mutable KSRandomizedParameter _offset;
};

/// The value tree of an animation element (not simplified: the callers simplify it).
KSExpression<double>* ksReadAnimationValue(const KSPropertyNode* element, KSPropertyNode* modelRoot,
                                           const std::string& unit, double defMin, double defMax);
/// input x factor + offset, with nodes only for a factor other than 1 and an offset other
/// than 0 (a value that is not a number counts as other).
KSExpression<double>* ksApplyFactorOffset(const KSPropertyNode* element, KSExpression<double>* expr,
                                          const char* factorKey, const std::string& offsetKey);
/// The same with the factor and offset read: nodes only where they change the input.
KSExpression<double>* ksApplyFactorOffset(KSExpression<double>* expr, double factor, double offset);
/// (input + offset) x factor.
KSExpression<double>* ksApplyOffsetFactor(const KSPropertyNode* element, KSExpression<double>* expr,
                                          const char* factorKey, const std::string& offsetKey);
/// The expression or constant under `key`, simplified; null when absent or a constant 0.
KSSharedPtr<KSExpression<double>> ksReadOptionalExpression(const KSPropertyNode* element, KSPropertyNode* modelRoot,
                                                           const char* key);
