/*
 * Reads an autopilot input element into a source (a constant, a property or an expression) with
 * optional adjustments, and evaluates, writes and classifies such inputs. Scale, offset, limits
 * and period bounds are inputs themselves, so construction and evaluation recurse through them. A
 * read passes the source through adjust(), while a write goes back through sourceFor(). For a
 * list, resolve() picks the form in which it can be read and keeps pointers and constants taken
 * from the entries, so it has to run again if they change. Constants that are NaN are kept out of
 * the shortcut forms.
 */
#include "src/Autopilot/input_value.hpp"

#include "src/Autopilot/component.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/expression_readers.hpp"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace AVXMLAutopilot {

// The source is sought in the order expression, property (or prop), value, the element's own text,
// and the first one present ends the search. The three numbers are defaults: `offset` and `scale`
// matter only when their child element exists but gives no number itself, as the constant its
// nested input starts from.
InputValue::InputValue(KSPropertyNode* propertyRoot, const KSPropertyNode* element, double value,
                       double offset, double scale)
    : _value(value)
{
    if (!element)
        return;
    if (const KSPropertyNode* n = element->getChild("condition"))
        _condition = readComponentCondition(propertyRoot, n);
    if (const KSPropertyNode* n = element->getChild("scale"))
        _scale = new InputValue(propertyRoot, n, scale);
    if (const KSPropertyNode* n = element->getChild("offset"))
        _offset = new InputValue(propertyRoot, n, offset);
    if (const KSPropertyNode* n = element->getChild("max"))
        _max = new InputValue(propertyRoot, n);
    if (const KSPropertyNode* n = element->getChild("min"))
        _min = new InputValue(propertyRoot, n);
    if (const KSPropertyNode* n = element->getChild("abs"))
        _abs = n->getBoolValue();
    if (const KSPropertyNode* n = element->getChild("period"))
        _periodical = new PeriodicalValue(propertyRoot, n);
    // Worked out before the early returns below, so that it is set whichever source is found.
    _adjusted = _scale || _offset || _min || _max || _periodical || _abs;

    // Read ahead of the other sources because it serves them too: it stays as the constant when an
    // expression yields no tree, and it is the starting value of a property.
    const KSPropertyNode* valueNode = element->getChild("value");
    if (valueNode)
        _value = valueNode->getDoubleValue();

    if (const KSPropertyNode* n = element->getChild("expression")) {
        // An expression element without a child element leaves the constant in place.
        if (const KSPropertyNode* formula = n->getChild(0))
            if (KSExpression<double>* tree = ksReadDoubleExpression(propertyRoot, formula))
                _expression = new ExpressionProgram(tree);
        return;
    }

    const KSPropertyNode* path = element->getChild("property");
    if (!path)
        path = element->getChild("prop");
    if (path) {
        _property = propertyRoot->getNode(path->getStringValue(), true);
        // A property given with a value starts at that value as read through this input.
        if (valueNode)
            _property->setDoubleValue(sourceFor(_value));
        return;
    }
    if (valueNode)
        return;

    const char* text = element->getStringValue();
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // Only the start of the text has to be a number: "5 ft" is the constant 5. Text where strtod()
    // consumes nothing is a property path, unless it is blank.
    if (end != text)
        _value = number;
    else if (text[std::strspn(text, " \t\r\n")] != '\0')
        _property = propertyRoot->getNode(text, true);
    // An element without any text (such as <min/>) is its constant, not the root node.
}

InputValue::~InputValue() = default;

// Undoes scale and offset only, in the reverse order of adjust(): for a target of 10 with scale 2
// and offset 4 the source is (10 - 4) / 2 = 3. Limits, period and abs are not inverted. With a
// scale of zero no source can reach the target, so 0 is returned instead of dividing.
double InputValue::sourceFor(double target) const
{
    const double s = _scale ? _scale->getValue() : 1.0;
    if (_scale && s == 0.0)
        return 0.0;
    return (target - (_offset ? _offset->getValue() : 0.0)) / s;
}

// An input without a property ignores the write.
void InputValue::setValue(double value)
{
    if (_property)
        _property->setDoubleValue(sourceFor(value));
}

double InputValueList::entriesValue() const
{
    // Only resolve() sets this, for one entry without a condition, so the search for an active
    // entry can be skipped.
    if (_singleForm)
        return _single->getValue();
    const InputValue* active = getActive();
    return active ? active->getValue() : _block->defaultValue;
}

// The results are written only when the answer is true. A scale read from a property is refused,
// because the caller keeps the number and would miss later changes.
bool InputValue::isScaledProperty(bool& scaled, double& scale, bool& absolute) const
{
    if (_condition || _expression || !_property || _offset || _min || _max || _periodical)
        return false;
    // A scale that is a number read as a constant (one that is NaN is read, and reported,
    // through the entry).
    if (_scale && !(_scale->isPlain() && !_scale->property() && !std::isnan(_scale->constant())))
        return false;
    scaled = bool(_scale);
    scale = _scale ? _scale->constant() : 1.0;
    absolute = _abs;
    return true;
}

void InputValueList::resolve()
{
    // Everything is reset first: each branch below sets only the fields of its own form.
    _node = nullptr;
    _constantForm = false;
    _singleForm = false;
    _form = Form::Entries;
    _scaledNode = nullptr;
    _scale = 1.0;
    _firstIsNode = _secondIsNode = false;
    if (size() == 2 && (*this)[0]->hasCondition() && !(*this)[1]->hasCondition()) {
        // The second entry is always enabled: the default is never read.
        const InputValue& first = *(*this)[0];
        const InputValue& second = *(*this)[1];
        // Plain but for the first's condition: a property, or a constant that is a number.
        auto plain = [](const InputValue& v) {
            return !v.hasExpression() && !v.isAdjusted() && (v.property() || !std::isnan(v.constant()));
        };
        if (plain(first) && plain(second)) {
            _form = Form::PlainChoice;
            _choiceCondition = first.condition();
            _firstIsNode = first.property();
            if (_firstIsNode)
                _firstNode = first.property();
            else
                _constant = first.constant();
            _secondIsNode = second.property();
            if (_secondIsNode)
                _secondNode = second.property();
            else
                _secondConstant = second.constant();
            return;
        }
        // An entry that is adjusted or has an expression cannot be reduced to a node or a number,
        // so the entries themselves are kept and the condition chooses between them.
        _form = Form::Choice;
        _choice = &first;
        _fallback = &second;
        return;
    }
    // A lone entry with a condition may be disabled and then needs the default, so it stays with
    // the general form, as does an empty list.
    if (size() != 1 || front()->hasCondition())
        return;
    const InputValue& entry = *front();
    bool scaled = false, absolute = false;
    double scale = 1.0;
    // An adjusted expression does not match here; isScaledProperty() refuses it too, and it ends
    // as a plain single entry.
    if (entry.hasExpression() && !entry.isAdjusted()) {
        _form = Form::Expression;
        _expressionProgram = entry.expression();
        _singleForm = true; // entriesValue() reads it as the single entry it is
        _single = &entry;
        return;
    }
    if (!entry.isPlain() && entry.isScaledProperty(scaled, scale, absolute)) {
        _form = Form::ScaledNode;
        _scaledNode = entry.property();
        _scaled = scaled;
        _scale = scale;
        _absolute = absolute;
        _singleForm = true; // entriesValue() reads it as the single entry it is
        _single = &entry;
        return;
    }
    if (!entry.isPlain()) {
        _singleForm = true;
        _single = &entry;
    } else if (entry.property()) {
        _node = entry.property();
    } else if (!std::isnan(entry.constant())) {
        _constantForm = true;
        _constant = entry.constant();
    } else {
        _singleForm = true; // a constant NaN: read (and reported) through the entry
        _single = &entry;
    }
}

void InputValue::reportNaN() const
{
    if (_expression)
        KS_LOG(KS_AUTOPILOT, KS_DEV_ALERT, "AP input: read NaN from expression");
    else if (_property)
        KS_LOG(KS_AUTOPILOT, KS_DEV_ALERT, "AP input: read NaN from:" << _property->getPath(true));
    else
        KS_LOG(KS_AUTOPILOT, KS_DEV_ALERT, "AP input is NaN.");
}

// The order matters: -3 with scale 2, offset 1, min -4 and abs becomes -6, -5, -4 and then 4. The
// maximum is applied after the minimum and so wins if the two cross. A NaN passes both limits, as
// its comparisons are false.
double InputValue::adjust(double value) const
{
    if (_scale)
        value *= _scale->getValue();
    if (_offset)
        value += _offset->getValue();
    if (_min) {
        const double m = _min->getValue();
        if (value < m)
            value = m;
    }
    if (_max) {
        const double m = _max->getValue();
        if (value > m)
            value = m;
    }
    if (_periodical)
        value = _periodical->normalize(value);
    return _abs ? std::fabs(value) : value;
}

PeriodicalValue::PeriodicalValue(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    const KSPropertyNode* minNode = element->getChild("min");
    const KSPropertyNode* maxNode = element->getChild("max");
    if (!minNode || !maxNode) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT, "periodical defined, but no <min> and/or <max> tag. Period ignored.");
        return;
    }
    _minPeriod = new InputValue(propertyRoot, minNode);
    _maxPeriod = new InputValue(propertyRoot, maxNode);
    auto constant = [](const InputValue& v) {
        return v.isPlain() && !v.property() && !std::isnan(v.constant());
    };
    // Numeric limits are copied once; if either comes from a property or is adjusted, both are
    // read again at each use.
    if (constant(*_minPeriod) && constant(*_maxPeriod)) {
        _constantLimits = true;
        _lo = _minPeriod->constant();
        _hi = _maxPeriod->constant();
    }
}

double PeriodicalValue::normalize(double value) const
{
    if (!_constantLimits && !isValid())
        return value;
    double lo, hi;
    limits(lo, hi);
    return wrap(value, lo, hi);
}

// Moves the upper part of the period below zero: with limits 0 and 360, 270 exceeds 180 and gives
// -90, while 180 itself stays. With limits -180 and 180 the range is also 360, so a value wrapped
// between them is left as it is.
double PeriodicalValue::normalizeSymmetric(double value) const
{
    if (!_constantLimits && !isValid())
        return value;
    const double range = _constantLimits ? _hi - _lo : _maxPeriod->getValue() - _minPeriod->getValue();
    const double v = normalize(value);
    return v > range * 0.5 ? v - range : v;
}

} // namespace AVXMLAutopilot
