#include "keelson/scene/model/animation_value.hpp"

#include "keelson/math/random.hpp"
#include "keelson/structure/expression_ops.hpp"
#include "keelson/structure/expression_readers.hpp"
#include "keelson/structure/interp_table.hpp"

#include <cmath>
#include <limits>

namespace {

constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kSmallest = std::numeric_limits<double>::min(); // smallest normal double

// A number that is not 1 (or not 0) is applied; a NaN compares unequal and is applied too.
bool differs(double value, double neutral) { return !(value == neutral); }

} // namespace

void KSBiasExpression::eval(double& value, const Binding* binding) const
{
    double v = 0;
    getOperand()->eval(v, binding);
    value = v + _bias;
}

KSExpression<double>* KSBiasExpression::simplify()
{
    if (_bias == 0)
        return getOperand()->simplify();
    return KSUnaryExpression<double>::simplify();
}

void KSStepExpression::eval(double& value, const Binding* binding) const
{
    double x = 0;
    getOperand()->eval(x, binding);
    if (_step <= kSmallest) {
        value = x;
        return;
    }
    const double stepped = std::floor(x / _step) * _step;
    const double r = x > kSmallest ? _step - std::fmod(x, _step) : -std::fmod(x, _step);
    if (r > kSmallest && r < _scroll)
        value = stepped + (_scroll - r) / _scroll * _step;
    else
        value = stepped;
}

KSRandomizedParameter::KSRandomizedParameter(const KSPropertyNode* element, const char* key, double defaultValue)
    : _value(defaultValue), _min(defaultValue), _max(defaultValue)
{
    const KSPropertyNode* child = element ? element->getChild(key) : nullptr;
    if (!child)
        return;
    if (const KSPropertyNode* random = child->getChild("random")) {
        _min = random->getDoubleValue("min", 0);
        _max = random->getDoubleValue("max", 1);
        shuffle();
    } else {
        _value = _min = _max = child->getDoubleValue();
    }
}

void KSRandomizedParameter::shuffle()
{
    if (_min != _max)
        _value = _min + ksRandom() * (_max - _min);
}

KSPersonalityScaleOffsetExpression::KSPersonalityScaleOffsetExpression(KSExpression<double>* operand,
                                                                       const KSPropertyNode* element,
                                                                       const char* factorKey, const char* offsetKey,
                                                                       double defaultFactor, double defaultOffset)
    : KSUnaryExpression<double>(operand), _scale(element, factorKey, defaultFactor),
      _offset(element, offsetKey, defaultOffset)
{
}

void KSPersonalityScaleOffsetExpression::eval(double& value, const Binding* binding) const
{
    _offset.shuffle();
    _scale.shuffle();
    double v = 0;
    getOperand()->eval(v, binding);
    value = v * _scale.getValue() + _offset.getValue();
}

KSExpression<double>* KSPersonalityScaleOffsetExpression::simplify()
{
    KSUnaryExpression<double>::simplify(); // simplifies the operand; this node stays
    return this;
}

KSExpression<double>* ksApplyFactorOffset(const KSPropertyNode* element, KSExpression<double>* expr,
                                          const char* factorKey, const std::string& offsetKey)
{
    const double factor = element->getDoubleValue(factorKey, 1);
    if (differs(factor, 1))
        expr = new KSScaleExpression<double>(expr, factor);
    const double offset = element->getDoubleValue(offsetKey, 0);
    if (differs(offset, 0))
        expr = new KSBiasExpression(expr, offset);
    return expr;
}

KSExpression<double>* ksApplyOffsetFactor(const KSPropertyNode* element, KSExpression<double>* expr,
                                          const char* factorKey, const std::string& offsetKey)
{
    const double offset = element->getDoubleValue(offsetKey, 0);
    if (differs(offset, 0))
        expr = new KSBiasExpression(expr, offset);
    const double factor = element->getDoubleValue(factorKey, 1);
    if (differs(factor, 1))
        expr = new KSScaleExpression<double>(expr, factor);
    return expr;
}

KSExpression<double>* ksReadAnimationValue(const KSPropertyNode* element, KSPropertyNode* modelRoot,
                                           const std::string& unit, double defMin, double defMax)
{
    if (const KSPropertyNode* expression = element->getChild("expression"))
        return ksReadDoubleExpression(modelRoot, expression->getChild(0));

    KSExpression<double>* value = nullptr;
    const std::string property = element->getStringValue("property", "");
    if (!property.empty() && modelRoot)
        value = new KSPropertyExpression<double>(modelRoot->getNode(property, true));
    else
        value = new KSConstExpression<double>(element->getDoubleValue("starting-position" + unit, 0));

    if (const KSPropertyNode* interpolation = element->getChild("interpolation"))
        return new KSInterpTableExpression<double>(value, new KSInterpTable(interpolation));

    const std::string offsetKey = "offset" + unit;
    if (element->getBoolValue("use-personality", false))
        value = new KSPersonalityScaleOffsetExpression(value, element, "factor", offsetKey.c_str());
    else
        value = ksApplyFactorOffset(element, value, "factor", offsetKey);

    const double minimum = element->getDoubleValue("min" + unit, defMin);
    const double maximum = element->getDoubleValue("max" + unit, defMax);
    if (minimum > kLowest || maximum < kHighest)
        value = new KSClipExpression<double>(value, minimum, maximum);
    return value;
}

KSSharedPtr<KSExpression<double>> ksReadOptionalExpression(const KSPropertyNode* element, KSPropertyNode* modelRoot,
                                                           const char* key)
{
    const KSPropertyNode* child = element ? element->getChild(key) : nullptr;
    if (!child)
        return nullptr;
    KSSharedPtr<KSExpression<double>> expr;
    if (child->nChildren() > 0)
        expr = ksReadDoubleExpression(modelRoot, child->getChild(0));
    else
        expr = new KSConstExpression<double>(child->getDoubleValue());
    if (!expr)
        return nullptr;
    expr = expr->simplify();
    if (expr->isConst() && expr->getValue() == 0)
        return nullptr;
    return expr;
}
