/*
 * Turns the keys of an animation element into a tree of expression nodes, and defines the nodes
 * that add a constant, step a value or apply a randomly drawn factor and offset.
 * ksReadAnimationValue finds the keys through ksFindKeys, takes a property or a constant as the
 * leaf and wraps it from the inside out. At evaluation the root asks its operand first, so the
 * number flows from the leaf outward. Neutral plain factors, offsets and bounds get no node.
 */
#include "keelson/scene/model/animation_value.hpp"

#include "keelson/math/random.hpp"
#include "keelson/structure/expression_ops.hpp"
#include "keelson/structure/expression_readers.hpp"
#include "keelson/structure/interp_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Bounds as wide as the whole finite range count as no bounds and get no clip node.
constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kSmallest = std::numeric_limits<double>::min(); // smallest normal double

// A number that is not 1 (or not 0) is applied; a NaN compares unequal and is applied too.
bool differs(double value, double neutral) { return !(value == neutral); }

} // namespace

bool ksPlainSuffix(std::string_view suffix)
{
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// Makes one pass over the children, or one getNode per name as soon as a suffix is not plain. A
// child fills at most one entry, so the names must differ from one another.
void ksFindKeys(const KSPropertyNode& element, const KSKeyName* names, size_t count, const KSPropertyNode** found)
{
    std::string_view checked;
    // The lengths of the names, one bit each (the last for every length from 63 on): most
    // children are passed over by their length alone.
    uint64_t lengths = 0;
    // "factor" sets bit 6 and "offset-deg" bit 10; a child name of 8 characters then fails the
    // mask. A name that passes is still compared below.
    const auto lengthBit = [](size_t length) { return uint64_t(1) << std::min<size_t>(length, 63); };
    for (size_t k = 0; k < count; ++k) {
        const KSKeyName& key = names[k];
        found[k] = nullptr;
        lengths |= lengthBit(key.stem.size() + key.suffix.size());
        // Keys that take their suffix from one unit string share its address, so that text is
        // scanned once.
        if (key.suffix.empty() || key.suffix.data() == checked.data())
            continue;
        if (!ksPlainSuffix(key.suffix)) {
            // Starts again from the first name, so that every entry comes from the same kind of
            // lookup.
            for (size_t j = 0; j < count; ++j)
                found[j] = element.getNode(std::string(names[j].stem).append(names[j].suffix));
            return;
        }
        checked = key.suffix;
    }
    for (int i = 0, n = element.nChildren(); i < n; ++i) {
        const KSPropertyNode* child = element.getChild(i);
        const std::string_view name = child->getNameString();
        if (!(lengths & lengthBit(name.size())) || child->getIndex() != 0)
            continue;
        for (size_t k = 0; k < count; ++k) {
            const KSKeyName& key = names[k];
            if (found[k] || name.size() != key.stem.size() + key.suffix.size() ||
                !ksIsKey(name.substr(0, key.stem.size()), key.stem) ||
                (!key.suffix.empty() && !ksIsKey(name.substr(key.stem.size()), key.suffix)))
                continue;
            found[k] = child;
            break;
        }
    }
}

void KSBiasExpression::eval(double& value, const Binding* binding) const
{
    double v = 0;
    getOperand()->eval(v, binding);
    value = v + _bias;
}

// Adding 0 changes nothing, so the simplified operand takes this node's place. The caller must go
// on with the returned pointer.
KSExpression<double>* KSBiasExpression::simplify()
{
    if (_bias == 0)
        return getOperand()->simplify();
    return KSUnaryExpression<double>::simplify();
}

// With step 10 and scroll 2, an input of 7 gives 0, 9 gives 5 and 9.5 gives 7.5; 10 gives 10, so
// the slide ends where the next step begins.
void KSStepExpression::eval(double& value, const Binding* binding) const
{
    double x = 0;
    getOperand()->eval(x, binding);
    // A zero or negative step passes the input through, which also keeps it out of the divisions
    // below.
    if (_step <= kSmallest) {
        value = x;
        return;
    }
    const double stepped = std::floor(x / _step) * _step;
    // The distance up to the next step. fmod keeps the sign of x, so a negative input needs only
    // the negation: -1 with step 10 gives 1, and with scroll 2 the result is -10 + 5 = -5.
    const double r = x > kSmallest ? _step - std::fmod(x, _step) : -std::fmod(x, _step);
    // At a negative multiple such as -10 the distance is 0; without the first test the value would
    // slide a whole step too far, to 0. A scroll of 0 fails the second test and is not divided by.
    if (r > kSmallest && r < _scroll)
        value = stepped + (_scroll - r) / _scroll * _step;
    else
        value = stepped;
}

// An absent key leaves the default in all three fields and a plain number sets all three alike, so
// shuffle draws nothing for either. A bound missing from "random" becomes 0 or 1.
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

// With bounds 0.9 and 1.1, a ksRandom of 0.25 gives 0.9 + 0.25 x 0.2 = 0.95.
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

// Though const, each call may change the mutable parameters, so the same input can give a
// different result.
void KSPersonalityScaleOffsetExpression::eval(double& value, const Binding* binding) const
{
    _offset.shuffle();
    _scale.shuffle();
    double v = 0;
    getOperand()->eval(v, binding);
    value = v * _scale.getValue() + _offset.getValue();
}

// Replacing this node by a number, even over a constant operand, would freeze a single draw.
KSExpression<double>* KSPersonalityScaleOffsetExpression::simplify()
{
    KSUnaryExpression<double>::simplify(); // simplifies the operand; this node stays
    return this;
}

KSExpression<double>* ksApplyFactorOffset(const KSPropertyNode* element, KSExpression<double>* expr,
                                          const char* factorKey, const std::string& offsetKey)
{
    const double factor = element->getDoubleValue(factorKey, 1);
    return ksApplyFactorOffset(expr, factor, element->getDoubleValue(offsetKey, 0));
}

// The bias wraps the scale, so the offset is not scaled: 0.5 with factor 30 and offset -5 gives
// 10.
KSExpression<double>* ksApplyFactorOffset(KSExpression<double>* expr, double factor, double offset)
{
    if (differs(factor, 1))
        expr = new KSScaleExpression<double>(expr, factor);
    if (differs(offset, 0))
        expr = new KSBiasExpression(expr, offset);
    return expr;
}

// The bias sits inside the scale, so the offset is in units of the input: 0.5 with offset -5 and
// factor 30 gives -135.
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
    // The element's keys are found in two passes over its children: the property's node is
    // made in between, and should the property tree be the element's own, the keys read after
    // it are found where it left them.
    const auto [expression, propertyKey] = ksFindKeys<2>(*element, {{{"expression"}, {"property"}}});
    if (expression)
        return ksReadDoubleExpression(modelRoot, expression->getChild(0));

    const auto number = [](const KSPropertyNode* node, double def) { return node ? node->getDoubleValue() : def; };
    KSExpression<double>* value = nullptr;
    const std::string property = propertyKey ? propertyKey->getStringValue() : "";
    // The property is created when missing, so it can be bound before anything writes it. Without
    // a name or a model root, the starting position is used instead.
    if (!property.empty() && modelRoot)
        value = new KSPropertyExpression<double>(modelRoot->getNode(property, true));
    const auto [start, interpolation, personality, factor, offset, minKey, maxKey] = ksFindKeys<7>(
        *element, {{{"starting-position", unit}, {"interpolation"}, {"use-personality"}, {"factor"}, {"offset", unit},
                    {"min", unit}, {"max", unit}}});
    if (!value)
        value = new KSConstExpression<double>(number(start, 0));

    if (interpolation)
        return new KSInterpTableExpression<double>(value, new KSInterpTable(interpolation));

    if (personality && personality->getBoolValue()) {
        // The constructor looks the two keys up again by name, since either may hold a "random"
        // child instead of a number.
        const std::string offsetKey = "offset" + unit;
        value = new KSPersonalityScaleOffsetExpression(value, element, "factor", offsetKey.c_str());
    } else {
        const double factorValue = number(factor, 1);
        value = ksApplyFactorOffset(value, factorValue, number(offset, 0));
    }

    // The clip goes on last, so it bounds the final output: factor 30 and offset -5 turn 0.1 into
    // -2, which a minimum of 0 raises to 0. One given bound is enough; the other keeps its
    // default.
    const double minimum = number(minKey, defMin);
    const double maximum = number(maxKey, defMax);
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
    // Only the first child is read as the expression; a childless key is a constant.
    if (child->nChildren() > 0)
        expr = ksReadDoubleExpression(modelRoot, child->getChild(0));
    else
        expr = new KSConstExpression<double>(child->getDoubleValue());
    if (!expr)
        return nullptr;
    // Simplified before the test, so that an expression that folds to 0 is dropped like a plain 0.
    expr = expr->simplify();
    if (expr->isConst() && expr->getValue() == 0)
        return nullptr;
    return expr;
}
