#pragma once
// The numbers an autopilot component reads. An input value is configured from one XML
// element and yields a double each time it is asked: a constant, a property or an
// expression, then scaled, offset, limited, wrapped into a period and made absolute:
//
//   <input>
//     <property>/instrumentation/airspeed-indicator/indicated-speed-kt</property>
//     <scale>0.514444</scale>
//     <offset><property>/autopilot/settings/speed-bias</property></offset>
//     <min>0</min> <max>100</max>
//     <period> <min>0</min> <max>360</max> </period>
//     <abs>false</abs>
//   </input>
//
// Scale, offset, min and max are input values themselves, so they nest. A bare text is a
// constant when it begins with a number ("0.5") and a property path otherwise. A list holds
// the alternatives of one role; its first entry whose condition holds is the active one.
//
// Hot path: getValue() on a held node: no allocation, no lookup. NaN sources are logged
// (autopilot, developer alert) and passed on. Malformed conditions and expressions are
// reported by their readers; a malformed path is thrown by the property tree.
//
// Threads: main thread only, like the property tree.

#include "src/Autopilot/expression_program.hpp"
#include "src/Autopilot/flat_condition.hpp"

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/expression.hpp"
#include "keelson/threads/referenced.hpp"

#include <cfloat>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace AVXMLAutopilot {

class PeriodicalValue;

/// Input values start on a cache line: what a read tests lies on one.
class alignas(64) InputValue : public KSReferenced
{
public:
    InputValue(KSPropertyNode* propertyRoot, const KSPropertyNode* element, double value = 0.0,
               double offset = 0.0, double scale = 1.0);
    InputValue(const InputValue&) = delete;
    InputValue& operator=(const InputValue&) = delete;
    ~InputValue();

    double getValue() const
    {
        const double value = _expression ? _expression->getValue() : _property ? _property->getDoubleValue() : _value;
        if (std::isnan(value)) [[unlikely]]
            reportNaN();
        return _adjusted ? adjust(value) : value;
    }
    /// Writes `value` back into the source property so that reading gives it again (scale
    /// and offset inverted; min, max, period and abs are not). Nothing without a property.
    void setValue(double value);
    /// Whether the entry is active in a list: no condition, or one that holds.
    bool isEnabled() const { return !_condition || _condition->test(); }
    bool hasCondition() const { return bool(_condition); }
    bool hasExpression() const { return bool(_expression); }
    const ExpressionProgram* expression() const { return _expression.get(); }
    /// Whether any of scale, offset, min, max, period or abs is there.
    bool isAdjusted() const { return _adjusted; }

    KSPropertyNode* property() const { return _property.get(); }
    /// A bare constant or a bare property: no condition, expression, scale, offset, limits,
    /// period or abs, so that reading it is reading `_value` or the node.
    bool isPlain() const { return !_condition && !_expression && !_adjusted; }
    double constant() const { return _value; }
    /// A property read through a constant scale (a number) and `abs` alone: no condition,
    /// expression, offset, limits or period. Then the read is the node's value, times
    /// `scale` when `scaled`, made absolute when `absolute`.
    bool isScaledProperty(bool& scaled, double& scale, bool& absolute) const;
    const FlatCondition* condition() const { return _condition.get(); }
    [[gnu::cold]] void reportNaN() const;

private:
    /// The value the source must hold to read `target` (scale and offset inverted).
    double sourceFor(double target) const;
    /// Scale, offset, limits, period and abs applied to a source value.
    double adjust(double value) const;

    // What every read and a list's choice test first, then the adjustments.
    double _value = 0.0;
    bool _abs = false;
    bool _adjusted = false; // any of scale, offset, min, max, period or abs is there
    KSSharedPtr<FlatCondition> _condition;
    KSSharedPtr<ExpressionProgram> _expression; // read into nodes that hold their leaves
    KSSharedPtr<KSPropertyNode> _property;
    KSSharedPtr<InputValue> _offset;
    KSSharedPtr<InputValue> _scale;
    KSSharedPtr<InputValue> _min;
    KSSharedPtr<InputValue> _max;
    KSSharedPtr<PeriodicalValue> _periodical;
};

using InputValue_ptr = KSSharedPtr<InputValue>;

/// The alternatives of one role, in the order of the elements that made them.
///
/// The list resolves its form as entries are added (at configure time): one plain entry is
/// read straight from its node or its constant, and a list without entries is its default,
/// so that the common roles cost a load each frame (the constant form tested first, then a
/// node's read on the straight path). Entries are added only through push_back and emplace_back,
/// which keep that form up to date.
///
/// What a step reads (the form, the constant or node) lies in the list itself, the entries
/// and the default in a block of their own: a component's lists then lie two to a cache
/// line, and a step that reads several of them touches few lines.
class InputValueList
{
public:
    using const_iterator = const InputValue_ptr*;

    explicit InputValueList(double defaultValue = 0.0) : _constant(defaultValue) {}

    void push_back(const InputValue_ptr& entry)
    {
        entries().push_back(entry);
        resolve();
    }
    template <class... Args>
    InputValue_ptr& emplace_back(Args&&... args)
    {
        InputValue_ptr& entry = entries().emplace_back(std::forward<Args>(args)...);
        resolve();
        return entry;
    }

    bool empty() const { return !_block || _block->entries.empty(); }
    size_t size() const { return _block ? _block->entries.size() : 0; }
    const InputValue_ptr& front() const { return _block->entries.front(); }
    const InputValue_ptr& operator[](size_t i) const { return _block->entries[i]; }
    const_iterator begin() const { return _block ? _block->entries.data() : nullptr; }
    const_iterator end() const { return _block ? _block->entries.data() + _block->entries.size() : nullptr; }

    /// The first enabled entry, or null.
    InputValue* getActive() const
    {
        for (const InputValue_ptr& entry : *this)
            if (entry->isEnabled())
                return entry.get();
        return nullptr;
    }
    /// The active entry's value, or the default when none is active.
    [[gnu::always_inline]] double getValue() const
    {
        // The constant form first: it is one load, where the node's read follows its own
        // tests anyway.
        if (_constantForm)
            return _constant;
        if (_node) [[likely]] { // the node form
            const double value = _node->getDoubleValue();
            if (std::isnan(value)) [[unlikely]]
                front()->reportNaN();
            return value;
        }
        return otherFormsValue();
    }

    /// Whether the list is a constant (or its default): getValue() is constantValue() for good.
    bool isConstant() const { return _constantForm; }
    double constantValue() const { return _constant; }
    /// The entry's node when the list is one plain property (getValue() reads it), else null.
    KSPropertyNode* nodeForm() const { return _node; }
    /// Whether getValue() reads one property through a constant scale and abs in place.
    bool scaledNodeForm() const { return _form == Form::ScaledNode; }
    /// Whether getValue() chooses between a conditioned entry and an unconditioned one in place.
    bool choiceForm() const { return _form == Form::Choice || _form == Form::PlainChoice; }
    /// Whether getValue() runs the one entry's expression in place.
    bool expressionForm() const { return _form == Form::Expression; }
    /// Whether that choice reads the entries' nodes and constants as kept in the list.
    bool plainChoiceForm() const { return _form == Form::PlainChoice; }

private:
    struct Block
    {
        std::vector<InputValue_ptr> entries;
        double defaultValue;
    };
    /// The entries, their block made (keeping the default) on the first.
    std::vector<InputValue_ptr>& entries()
    {
        if (!_block)
            _block.reset(new Block{{}, _constant});
        return _block->entries;
    }
    void resolve();
    /// getValue() over the entries: the first enabled one, else the default.
    double entriesValue() const;
    /// getValue() of the forms that are neither a constant nor a plain node: the scaled
    /// node and the choice told here, the others through the entries.
    [[gnu::always_inline]] double otherFormsValue() const
    {
        if (_form == Form::ScaledNode) {
            // InputValue::getValue() of a property with a constant scale and abs alone.
            double value = _scaledNode->getDoubleValue();
            if (std::isnan(value)) [[unlikely]]
                front()->reportNaN();
            if (_scaled)
                value *= _scale;
            return _absolute ? std::fabs(value) : value;
        }
        if (_form == Form::Expression) {
            // InputValue::getValue() of an expression without a condition or adjustments.
            const double value = _expressionProgram->getValue();
            if (std::isnan(value)) [[unlikely]]
                front()->reportNaN();
            return value;
        }
        if (_form == Form::PlainChoice) {
            // The choice of two plain entries, their nodes and constants kept here.
            if (_choiceCondition->test())
                return _firstIsNode ? readNode(_firstNode, 0) : _constant;
            return _secondIsNode ? readNode(_secondNode, 1) : _secondConstant;
        }
        if (_form == Form::Choice) {
            // The first entry while its condition holds, else the second, which has none.
            return _choice->isEnabled() ? _choice->getValue() : _fallback->getValue();
        }
        return entriesValue();
    }
    /// A plain entry's read of its node, reported by the entry when NaN.
    [[gnu::always_inline]] double readNode(const KSPropertyNode* node, size_t entry) const
    {
        const double value = node->getDoubleValue();
        if (std::isnan(value)) [[unlikely]]
            (*this)[entry]->reportNaN();
        return value;
    }

    /// The forms besides the constant and the node form (told by their own fields).
    enum class Form : uint8_t {
        Entries,    // a walk over the entries, or the single form
        ScaledNode, // one entry: a property through a constant scale and abs (_scaledNode)
        Choice,     // two entries, the first with a condition, the second without (_choice)
        /// The choice form of two plain entries (a property, or a constant that is a
        /// number): _choiceCondition, then the first's node or constant (_firstNode,
        /// _constant) and the second's (_secondNode, _secondConstant).
        PlainChoice,
        Expression, // one entry: an expression alone (_expressionProgram)
    };

    union {
        double _constant;          // the constant form; the plain choice's first constant
        const InputValue* _single; // the single form (see _singleForm)
        const InputValue* _choice; // the choice form's first entry
        KSPropertyNode* _firstNode; // the plain choice's first node
    };
    KSPropertyNode* _node = nullptr; // the entry's node in the node form, else null
    bool _constantForm = true;       // the constant or the default: _constant
    /// The one entry has no condition (it is always the active one) but is not plain: read
    /// without a walk over the list.
    bool _singleForm = false;
    Form _form = Form::Entries;
    bool _scaled = false;   // the scaled node form: the scale applies
    bool _absolute = false; // the scaled node form: the value is made absolute
    bool _firstIsNode = false;  // the plain choice reads _firstNode, else _constant
    bool _secondIsNode = false; // the plain choice reads _secondNode, else _secondConstant
    union {
        KSPropertyNode* _scaledNode = nullptr; // the scaled node form's node
        const InputValue* _fallback;           // the choice form's second entry
        KSPropertyNode* _secondNode;           // the plain choice's second node
        double _secondConstant;                // the plain choice's second constant
        const ExpressionProgram* _expressionProgram; // the expression form's program
    };
    union {
        double _scale = 1.0;                     // the scaled node form's scale
        const FlatCondition* _choiceCondition;   // the plain choice's condition
    };
    std::unique_ptr<Block> _block; // null until the first entry
};

/// A period such as 0 to 360 degrees. One without both limits is reported at construction
/// and then behaves as no period at all (isValid() false, normalize returns its argument).
class PeriodicalValue : public KSReferenced
{
public:
    PeriodicalValue(KSPropertyNode* propertyRoot, const KSPropertyNode* element);

    bool isValid() const { return _minPeriod && _maxPeriod; }
    /// Into [min, max); min when the range is empty or negative.
    double normalize(double value) const;
    /// As normalize, then values above half the range taken one range down, so that a
    /// period of 0 to 360 maps 190 to -170: the same angle, nearer to zero.
    double normalizeSymmetric(double value) const;
    /// Whether both limits are constants (kept at construction); then `lo` and `hi` are they.
    bool constantLimits(double& lo, double& hi) const
    {
        lo = _lo;
        hi = _hi;
        return _constantLimits;
    }
    /// normalize() into the limits `lo` and `hi`.
    [[gnu::always_inline]] static double wrap(double value, double lo, double hi)
    {
        const double range = hi - lo;
        if (range < DBL_MIN)
            return lo;
        // Within one range of `lo` on either side the floor is 0 or -1: the same sum without it.
        const double periods = (value - lo) / range;
        const double v = periods >= 0.0 && periods < 1.0    ? value
                         : periods >= -1.0 && periods < 0.0 ? value + range
                                                            : value - std::floor(periods) * range;
        // Rounding may land exactly on either end; the period is half open.
        return v <= lo || v >= hi ? lo : v;
    }

private:
    /// The limits of this step: the constants kept at construction, or the inputs read.
    [[gnu::always_inline]] void limits(double& lo, double& hi) const
    {
        if (_constantLimits) [[likely]] {
            lo = _lo;
            hi = _hi;
        } else {
            lo = _minPeriod->getValue();
            hi = _maxPeriod->getValue();
        }
    }

    // Both limits plain constants that are numbers (most periods, -180 to 180 or 0 to 360):
    // kept here, so that a step reads no input for them.
    bool _constantLimits = false;
    double _lo = 0.0;
    double _hi = 0.0;
    InputValue_ptr _minPeriod;
    InputValue_ptr _maxPeriod;
};

using PeriodicalValue_ptr = KSSharedPtr<PeriodicalValue>;

} // namespace AVXMLAutopilot
