// Property values: the conversions between the value types, text rendering, aliases, ties
// and trace lines. The inline fast paths in props.hpp cover a plainly readable and writable
// node of the requested type; everything else arrives here.

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace {

/// A NUL-terminated copy of a text view for the C conversion functions; short texts (all
/// numbers) stay on the stack.
class CText
{
public:
    // Up to 63 characters fit the stack buffer, as the strict comparison leaves the last of its 64
    // bytes for the NUL; longer text goes to the heap string. A NUL inside the view is copied too,
    // and a C function stops reading there.
    explicit CText(std::string_view text)
    {
        if (text.size() < sizeof(_small)) {
            std::memcpy(_small, text.data(), text.size());
            _small[text.size()] = '\0';
            _ptr = _small;
        } else {
            _big.assign(text);
            _ptr = _big.c_str();
        }
    }
    // The pointer leads into this object's own storage, so it may be used only while the object
    // lives.
    const char* c_str() const { return _ptr; }

private:
    char _small[64];
    std::string _big;
    const char* _ptr;
};

/// C `atoi`, without its undefined behaviour on overflow: out-of-range values saturate.
int textToInt(const char* text)
{
    errno = 0;
    // Parsing in 64 bits makes the overflow visible before the narrowing: "99999999999" parses
    // whole and then saturates to INT_MAX. Text beyond 64 bits comes back from strtoll as its own
    // limit and is caught by the same tests. Text with no leading number gives 0.
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

/// C `strtol` with base 0: decimal, "0x" hexadecimal or leading-"0" octal.
int64_t textToLong(const char* text)
{
    // Base 0 makes the prefix count: "0x1F" gives 31 and "010" gives 8, while textToInt() reads
    // that same "010" as 10. Values beyond 64 bits saturate inside strtoll.
    return std::strtoll(text, nullptr, 0);
}

/// C `strtod`. A whole text that is one plain number (what files and the writer hold) is
/// read by from_chars, which rounds as strtod does in the C locale the program runs in and is
/// much quicker; anything else (leading blanks or '+', hexadecimal, trailing text, out of
/// range) goes to strtod.
double textToDouble(const char* text)
{
    // Whole numbers of up to 15 digits with an optional '-', the most common number text a
    // model or configuration file holds, are exact in a double: they are read digit by digit
    // to the value from_chars gives them (-0 included) without its general parse.
    const char* digits = text + (*text == '-');
    const char* p = digits;
    uint64_t whole = 0;
    // The loop takes at most 16 digits, so `whole` cannot overflow; a sixteenth digit only serves
    // to fail the length test below and send the text to the general parse.
    while (p - digits < 16 && *p >= '0' && *p <= '9')
        whole = whole * 10 + uint64_t(*p++ - '0');
    // The shortcut needs the text to end right after the digits. "-12" passes with `whole` 12 and
    // is negated; "1.5" stops at the point, and "-" alone has no digit, so both go on to the
    // slower path, which starts again from `text`.
    if (*p == '\0' && p != digits && p - digits <= 15) {
        const double value = static_cast<double>(whole);
        // The sign is applied to the double and not to the integer, as an integer zero would lose
        // the sign of "-0".
        return digits != text ? -value : value;
    }
    // The characters before `p` are known to hold no NUL, so the search for the end goes on from
    // there.
    const char* end = p + std::strlen(p);
    double value;
    const auto [stop, error] = std::from_chars(text, end, value);
    // Success alone is not enough, since from_chars also accepts a number followed by other text;
    // only a text consumed to its end is taken from here.
    if (error == std::errc() && stop == end)
        return value;
    return std::strtod(text, nullptr);
}

// The comparison runs through the terminator, so only exactly "true" matches: "True", "true " and
// "trues" do not.
bool textIsTrue(const char* text)
{
    return std::strncmp(text, "true", 1024) == 0;
}

/// Truncation toward zero that saturates instead of being undefined for NaN or values
/// outside the target range (NaN gives 0).
template <typename I>
I truncate(double value)
{
    // NaN fails every ordered comparison, so it would slip past both range tests below and reach
    // the undefined cast.
    if (std::isnan(value))
        return 0;
    // The test must be `>=`: for int64_t the maximum is not representable and rounds up to 2^63, a
    // value that itself does not fit. For int the limit is exact, and 2147483647.5 also ends here.
    if (value >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    if (value <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    return static_cast<I>(value);
}

// A fraction counts as true, so 0.5 is true where truncating it to an integer first would make it
// false. Both zeros, 0.0 and -0.0, are false.
bool nonZero(double value)
{
    return value != 0.0;  // NaN counts as true
}

template <typename T>
void appendNumber(std::string& out, T value)
{
    // The longest int64_t text takes 20 characters with its sign, so 32 are enough for the
    // integers this is called with and the error code needs no test.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

/// General notation with `digits` significant digits, as the C "%.*g" conversion.
void appendGeneral(std::string& out, double value, int digits)
{
    // The callers ask for 6 or 10 digits, which with sign, point and exponent stay far below 64
    // characters. With 6 digits, 1234567 comes out as "1.23457e+06".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    out.append(buf, end);
}

/// Fixed notation with six decimals, as "%f"; no length limit.
std::string fixedText(double value)
{
    // The longest result is that of the largest double: 309 digits before the point, a sign, the
    // point and six decimals, 317 characters in all.
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    return std::string(buf, end);
}

// Integers written to a string node are rendered here; an int widens to 64 bits without changing
// its text.
std::string decimalText(int64_t value)
{
    std::string text;
    appendNumber(text, value);
    return text;
}

// The classic locale is set on the stream because a new stream takes the global C++ locale, under
// which a decimal comma or digit grouping could change how the numbers are read.
template <typename V>
V parseVector(const char* text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return KSVectorTraits<V>::read(in);
}

// Writes the blank-separated form that parseVector() reads back, each component with the 10
// significant digits a double node also shows. The components 1, 0.5 and 0 give "1 0.5 0".
template <typename V>
void appendVector(std::string& out, const V& v)
{
    for (int i = 0; i < KSVectorTraits<V>::size; ++i) {
        if (i)
            out += ' ';
        appendGeneral(out, v[i], 10);
    }
}

} // namespace

// --- copy ----------------------------------------------------------------------------------

KSPropertyNode::KSPropertyNode(const KSPropertyNode& other)
    : KSReferenced(),
      KSPropertyTypes(),
      _index(other._index),
      // A copy has no parent and no listeners: nothing can hear it yet.
      _state(other._state.type(), other._state.tied(), other._state.attr(), other._state.readsInPlace()),
      _name(other._name),
      _nameHash(other._nameHash)
{
    // The copy of an alias points to the same target and does not copy the target's value, so
    // writes through either node reach the same place.
    if (_state.type() == ALIAS) {
        _alias = other._alias;
        _state.setTied(false);
    } else if (other._raw) {
        _raw = other._raw->clone();  // tied to the same variable, or a copy of the container
        if (_state.tied()) {
            _local = other._local;  // the variable read in place, if any, and its factor
            _directScale = other._directScale;
        }
    } else {
        _local = other._local;
        _text = other._text;
    }
}

// --- type and presence ---------------------------------------------------------------------

KSPropertyNode::Type KSPropertyNode::followedType() const
{
    // The loop ends because alias() refuses any link that would close a cycle. It relies on a node
    // of type ALIAS having a target, which is why alias() and clearValue() change both together.
    const KSPropertyNode* node = this;
    while (node->_state.type() == ALIAS)
        node = node->_alias.get();
    return node->_state.type() == EXTENDED ? node->extendedType() : Type(node->_state.type());
}

// A path with no node reports UNSPECIFIED, not NONE, so the result alone does not tell a missing
// node from one holding untyped text.
KSPropertyNode::Type KSPropertyNode::getType(std::string_view path) const
{
    const KSPropertyNode* node = getNode(path);
    return node ? node->getType() : UNSPECIFIED;
}

// A missing node and a node without a value give the same answer, false.
bool KSPropertyNode::hasValue(std::string_view path) const
{
    const KSPropertyNode* node = getNode(path);
    return node && node->hasValue();
}

bool KSPropertyNode::isTied(std::string_view path) const
{
    const KSPropertyNode* node = getNode(path);
    return node && node->isTied();
}

// Brings the node back to the empty, untied state of type NONE, whatever it held. Callers that
// give the node a new value set the type afterwards, and must first read anything they still need,
// as the accessor and the text are gone after this. It does not announce the change to listeners
// itself.
void KSPropertyNode::clearValue()
{
    releaseAlias();
    _raw.reset();
    _text.clear();
    // Counts the changes of `_text`; storeString() and untie() raise it as well, so other code
    // that changes the text of an existing node should do the same.
    ++_textChanges;
    _local = {};
    _state.setTied(false);
    _state.setType(NONE);
}

// Only the handle is dealt with here. The node's own type is still ALIAS afterwards, so the caller
// has to change it at once, as clearValue() does.
void KSPropertyNode::releaseAlias()
{
    // Dropping the last handle of a target that is an alias itself would destroy the chain
    // one nested destructor per link; a long chain must not use up the stack, so the links
    // are taken apart one at a time here.
    KSPropertyNode_ptr next = std::move(_alias);
    // A count of 1 means that `next` is the only handle and the link would die with it. The walk
    // stops at the first link held elsewhere too, since letting go of that one destroys nothing,
    // and at the first node that is not an alias.
    while (next && next->_state.type() == ALIAS && KSReferenced::ksRefCount(next.get()) == 1) {
        // The link's own handle is taken out before the link dies; otherwise its destruction would
        // go on to the following link and nest after all. With A -> B -> C -> D and B and C held
        // by their aliases only, B is emptied and destroyed, then C, and then the handle of D is
        // dropped.
        KSPropertyNode_ptr after = std::move(next->_alias);
        next->_state.setType(NONE);
        next = std::move(after);  // destroys the link, which holds nothing now
    }
}

// Returns the first node on the chain that is not an alias, or null when a link in between refuses
// the read. The walk begins behind this node, whose own attributes the calling getter has already
// applied; those of the returned node are left to the getter called on it.
const KSPropertyNode* KSPropertyNode::aliasReadTarget() const
{
    // Walked in a loop, as each link would be read in turn: a traced link logs its read and
    // a link that may not be read gives the reader its default.
    const KSPropertyNode* node = _alias.get();
    while (node->_state.type() == ALIAS) {
        // The trace comes before the permission test, in the same order as in the getters, so a
        // traced link that may not be read still logs a line, with an empty value.
        if (node->_state.attr() & TRACE_READ)
            node->traceRead();
        if (!(node->_state.attr() & READ))
            return nullptr;
        node = node->_alias.get();
    }
    return node;
}

// `store` is called at most once, with the node at the end of the chain. It is expected to call a
// public setter there, so that the end node applies its own WRITE attribute, type and tracing.
// This node's WRITE attribute is tested by the caller.
template <typename Store>
bool KSPropertyNode::writeThroughAlias(Store&& store)
{
    // Walked in a loop, as each link would be written in turn: every link must allow the
    // write, and the traced ones log their lines once the store is done, innermost first.
    std::vector<KSPropertyNode_ptr> traced;  // stays empty, so unallocated, in the usual case
    bool result = false;
    KSPropertyNode* node = _alias.get();
    for (;;) {
        if (node->_state.type() != ALIAS) {
            // Listeners may run inside the store and change or drop the chain, so the loop ends
            // here without looking at `node` again.
            result = store(*node);
            break;
        }
        // A refusing link ends the write with `result` still false; traced links passed before it
        // log their lines all the same.
        if (!(node->_state.attr() & WRITE))
            break;
        // The vector holds counted handles and not plain pointers, so a link that a listener lets
        // go of during the store lives until its line is logged.
        if (node->_state.attr() & TRACE_WRITE)
            traced.emplace_back(node);
        node = node->_alias.get();
    }
    // With A -> B -> C, all traced, C logs inside the store, B logs here, and A logs last, when
    // the TraceGuard of its setter ends.
    for (auto it = traced.rbegin(); it != traced.rend(); ++it)
        (*it)->traceWrite();
    return result;
}

// --- text rendering and trace lines --------------------------------------------------------

const char* KSPropertyNode::formatValue() const
{
    // Where the returned text lives depends on the type: a literal for booleans, `_text` or the
    // accessor's text for strings, the target's storage for an alias, and `_buffer` for the rest.
    // A caller that needs it beyond the next write or rendering must copy it.
    if (!(_state.attr() & READ))
        return "";
    _buffer.clear();
    switch (_state.type()) {
    // The target is asked through getStringValue() and not formatValue(), so its own trace and
    // READ attributes count.
    case ALIAS: {
        const KSPropertyNode* target = aliasReadTarget();
        return target ? target->getStringValue() : "";
    }
    case BOOL:
        return (_state.tied() ? rawAs<bool>()->getValue() : _local.b) ? "true" : "false";
    case INT:
        appendNumber(_buffer, _state.tied() ? rawAs<int>()->getValue() : _local.i);
        break;
    case LONG:
        appendNumber(_buffer, _state.tied() ? rawAs<int64_t>()->getValue() : _local.l);
        break;
    // Six digits for a float and ten for a double keep the rounding of the narrower type out of
    // the text: 0.1f shows as "0.1", where ten digits would show "0.1000000015" style noise.
    case FLOAT:
        appendGeneral(_buffer, _state.tied() ? rawAs<float>()->getValue() : _local.f, 6);
        break;
    case DOUBLE:
        appendGeneral(_buffer, _state.tied() ? rawAs<double>()->getValue() : _local.d, 10);
        break;
    case STRING:
    case UNSPECIFIED:
        return _state.tied() ? rawAs<const char*>()->getValue() : _text.c_str();
    // extendedType() must be tested before the cast, which is unchecked; a vector type other than
    // these two leaves the buffer empty.
    case EXTENDED:
        if (extendedType() == VEC3D)
            appendVector(_buffer, static_cast<const KSRawValue<KSVec3<double>>*>(_raw.get())->getValue());
        else if (extendedType() == VEC4D)
            appendVector(_buffer, static_cast<const KSRawValue<KSVec4<double>>*>(_raw.get())->getValue());
        break;
    default:
        break;
    }
    return _buffer.c_str();
}

// formatValue() does not test this node's TRACE_READ bit, so logging a read does not trace the
// same node again. For an alias it does read the target, which may log a line of its own.
void KSPropertyNode::traceRead() const
{
    KS_LOG(KS_GENERAL, KS_ALERT,
           "TRACE: Read node " << getPath(false) << ", value \"" << formatValue() << "\"");
}

// The value is rendered from the node as it stands after the store, through formatValue(), so a
// node that may be written but not read logs an empty value.
void KSPropertyNode::traceWrite() const
{
    KS_LOG(KS_GENERAL, KS_ALERT,
           "TRACE: Write node " << getPath(false) << ", value \"" << formatValue() << "\"");
}

// --- getters -------------------------------------------------------------------------------

#define KS_READ_PROLOGUE(DEFAULT)         \
    if (_state.attr() & TRACE_READ)               \
        traceRead();                      \
    if (!(_state.attr() & READ))                  \
        return DEFAULT

// The typed getters share one pattern: log a traced read, give the default if READ is missing,
// then convert from the node's own type. A tied node is asked through its accessor and any other
// node read from its local storage. An alias ends in the target's public getter, so the target's
// attributes apply as well.
bool KSPropertyNode::readBool() const
{
    KS_READ_PROLOGUE(false);
    switch (_state.type()) {
    case ALIAS: {
        const KSPropertyNode* target = aliasReadTarget();
        return target ? target->getBoolValue() : false;
    }
    case BOOL: return _state.tied() ? rawAs<bool>()->getValue() : _local.b;
    case INT: return (_state.tied() ? rawAs<int>()->getValue() : _local.i) != 0;
    case LONG: return (_state.tied() ? rawAs<int64_t>()->getValue() : _local.l) != 0;
    case FLOAT: return nonZero(_state.tied() ? rawAs<float>()->getValue() : _local.f);
    case DOUBLE: return nonZero(_state.tied() ? rawAs<double>()->getValue() : _local.d);
    // Text is true if it is exactly "true" or starts with a number other than zero: "0.5" and "2
    // on" are true, "0" and "yes" are false.
    case STRING:
    case UNSPECIFIED: {
        const char* text = _state.tied() ? rawAs<const char*>()->getValue() : _text.c_str();
        return textIsTrue(text) || nonZero(textToDouble(text));
    }
    default: return false;
    }
}

int KSPropertyNode::readInt() const
{
    KS_READ_PROLOGUE(0);
    switch (_state.type()) {
    case ALIAS: {
        const KSPropertyNode* target = aliasReadTarget();
        return target ? target->getIntValue() : 0;
    }
    case BOOL: return (_state.tied() ? rawAs<bool>()->getValue() : _local.b) ? 1 : 0;
    case INT: return _state.tied() ? rawAs<int>()->getValue() : _local.i;
    // The narrowing keeps the low 32 bits, so 4294967297 reads as 1; the float and double cases
    // below saturate instead.
    case LONG: return static_cast<int>(_state.tied() ? rawAs<int64_t>()->getValue() : _local.l);
    // 3.9 gives 3 and -3.9 gives -3; infinities give the limits of int and NaN gives 0.
    case FLOAT: return truncate<int>(_state.tied() ? rawAs<float>()->getValue() : _local.f);
    case DOUBLE: return truncate<int>(_state.tied() ? rawAs<double>()->getValue() : _local.d);
    case STRING:
    // Only the leading integer of the text counts: "12.7" gives 12, and "1e3" gives 1 although
    // readDouble() makes 1000 of it.
    case UNSPECIFIED: return textToInt(_state.tied() ? rawAs<const char*>()->getValue() : _text.c_str());
    default: return 0;
    }
}

int64_t KSPropertyNode::readLong() const
{
    KS_READ_PROLOGUE(0);
    switch (_state.type()) {
    case ALIAS: {
        const KSPropertyNode* target = aliasReadTarget();
        return target ? target->getLongValue() : 0;
    }
    case BOOL: return (_state.tied() ? rawAs<bool>()->getValue() : _local.b) ? 1 : 0;
    case INT: return _state.tied() ? rawAs<int>()->getValue() : _local.i;
    case LONG: return _state.tied() ? rawAs<int64_t>()->getValue() : _local.l;
    case FLOAT: return truncate<int64_t>(_state.tied() ? rawAs<float>()->getValue() : _local.f);
    case DOUBLE: return truncate<int64_t>(_state.tied() ? rawAs<double>()->getValue() : _local.d);
    case STRING:
    // Unlike readInt(), this honours hexadecimal and octal prefixes, as textToLong() parses with
    // base 0.
    case UNSPECIFIED: return textToLong(_state.tied() ? rawAs<const char*>()->getValue() : _text.c_str());
    default: return 0;
    }
}

float KSPropertyNode::readFloat() const
{
    KS_READ_PROLOGUE(0.0f);
    switch (_state.type()) {
    case ALIAS: {
        const KSPropertyNode* target = aliasReadTarget();
        return target ? target->getFloatValue() : 0.0f;
    }
    case BOOL: return (_state.tied() ? rawAs<bool>()->getValue() : _local.b) ? 1.0f : 0.0f;
    // A float has 24 significant bits, so larger integers are rounded: 16777217 reads as 16777216.
    case INT: return static_cast<float>(_state.tied() ? rawAs<int>()->getValue() : _local.i);
    case LONG: return static_cast<float>(_state.tied() ? rawAs<int64_t>()->getValue() : _local.l);
    case FLOAT: return _state.tied() ? rawAs<float>()->getValue() : _local.f;
    case DOUBLE: return ksToFloat(_state.tied() ? rawAs<double>()->getValue() : _local.d);
    case STRING:
    // Text is parsed as a double first and narrowed afterwards, so "1e300" reads as infinity.
    case UNSPECIFIED:
        return ksToFloat(textToDouble(_state.tied() ? rawAs<const char*>()->getValue() : _text.c_str()));
    default: return 0.0f;
    }
}

double KSPropertyNode::readDouble() const
{
    KS_READ_PROLOGUE(0.0);
    switch (_state.type()) {
    case ALIAS: {
        const KSPropertyNode* target = aliasReadTarget();
        return target ? target->getDoubleValue() : 0.0;
    }
    case BOOL: return (_state.tied() ? rawAs<bool>()->getValue() : _local.b) ? 1.0 : 0.0;
    case INT: return static_cast<double>(_state.tied() ? rawAs<int>()->getValue() : _local.i);
    // Integers beyond 2^53 are rounded: 9007199254740993 reads as 9007199254740992.
    case LONG: return static_cast<double>(_state.tied() ? rawAs<int64_t>()->getValue() : _local.l);
    case FLOAT: return _state.tied() ? rawAs<float>()->getValue() : _local.f;
    case DOUBLE: return _state.tied() ? rawAs<double>()->getValue() : _local.d;
    case STRING:
    case UNSPECIFIED: return textToDouble(_state.tied() ? rawAs<const char*>()->getValue() : _text.c_str());
    default: return 0.0;
    }
}

const char* KSPropertyNode::getStringValue() const
{
    // The shortcut skips both the trace and the permission test, so it holds only as long as
    // DEFAULT_ATTRIBUTES includes READ and no trace bit. The pointer returned is the node's own
    // text, not a copy.
    if (_state.attr() == DEFAULT_ATTRIBUTES && !_state.tied() && (_state.type() == STRING || _state.type() == UNSPECIFIED))
        return _text.c_str();
    KS_READ_PROLOGUE("");
    if (_state.type() == NONE)
        return "";
    return formatValue();
}

#undef KS_READ_PROLOGUE

// Vectors are converted from text only. A vector of the other size, a number or an empty node
// gives V(), as does a node that may not be read.
template <typename V>
V KSPropertyNode::getVector() const
{
    constexpr Type code = KSPropertyTraits<V>::type;
    // extendedType() has to match before the cast, since static_cast does not check that the
    // accessor really holds a V.
    if (_state.attr() == DEFAULT_ATTRIBUTES && extendedType() == code)
        return static_cast<const KSRawValue<V>*>(_raw.get())->getValue();
    if (_state.attr() & TRACE_READ)
        traceRead();
    if (_state.attr() & READ) {
        // An alias reads its target, as every other getter does.
        if (_state.type() == ALIAS)
            return _alias->getVector<V>();
        if (_state.type() == STRING || _state.type() == UNSPECIFIED)
            return parseVector<V>(_state.tied() ? rawAs<const char*>()->getValue() : _text.c_str());
        if (extendedType() == code)
            return static_cast<const KSRawValue<V>*>(_raw.get())->getValue();
    }
    return V();
}

template <>
KSVec3<double> KSPropertyNode::getValue<KSVec3<double>>() const
{
    return getVector<KSVec3<double>>();
}

template <>
KSVec4<double> KSPropertyNode::getValue<KSVec4<double>>() const
{
    return getVector<KSVec4<double>>();
}

#define KS_PATH_GETTER(NAME, T)                                       \
    T KSPropertyNode::NAME(std::string_view path, T defaultValue) const \
    {                                                                 \
        const KSPropertyNode* node = getNode(path);                   \
        return node ? node->NAME() : defaultValue;                    \
    }
// The default is given only if the path has no node. A node that exists but is empty or unreadable
// gives the plain zero, false or "" of its getter, not `defaultValue`.
KS_PATH_GETTER(getBoolValue, bool)
KS_PATH_GETTER(getIntValue, int)
KS_PATH_GETTER(getLongValue, int64_t)
KS_PATH_GETTER(getFloatValue, float)
KS_PATH_GETTER(getDoubleValue, double)
KS_PATH_GETTER(getStringValue, const char*)
#undef KS_PATH_GETTER

// --- setters -------------------------------------------------------------------------------

/// Logs the trace line of a traced write once the store is done. A listener told about the
/// store may drop the last handle of the node; the guard keeps a traced node alive until
/// its line is written. Untraced writes never touch the node after the store.
class KSPropertyNode::TraceGuard
{
public:
    // Whether to log is settled before the store, so a listener that changes the attributes during
    // the store does not alter it. For an untraced node both members are null and the guard costs
    // no reference.
    explicit TraceGuard(const KSPropertyNode* node)
        : _node((node->_state.attr() & TRACE_WRITE) ? node : nullptr),
          _pin(const_cast<KSPropertyNode*>(_node))
    {
    }
    // The line is written in the destructor's body, before the members are destroyed, so the pin
    // still holds the node while its value is rendered.
    ~TraceGuard()
    {
        if (_node)
            _node->traceWrite();
    }

private:
    // Must stay declared before `_pin`: members are initialized in this order, and the pin is
    // built from `_node`.
    const KSPropertyNode* _node;
    KSPropertyNodePin _pin;
};

// Called first by each typed writer. A node of type NONE or UNSPECIFIED takes the type of the
// value being written and loses its old text: untyped "12" written with the double 2.5 becomes a
// DOUBLE node. A node with a settled type keeps it, and the writer converts the value instead.
bool KSPropertyNode::prepareWrite(Type kind)
{
    if (!(_state.attr() & WRITE))
        return false;
    if (_state.type() == NONE || _state.type() == UNSPECIFIED) {
        clearValue();
        _state.setType(kind);
    }
    return true;
}

// The typed writers switch on the type of the node, not of the value, so a write does not change a
// settled type. The guard is made after prepareWrite(), so a refused write logs nothing, and
// before the store, so the node stays alive for its trace line. Types without a case, such as
// EXTENDED, refuse the value.
bool KSPropertyNode::writeBool(bool value)
{
    if (!prepareWrite(BOOL))
        return false;
    const TraceGuard trace(this);
    bool result = false;
    switch (_state.type()) {
    // The end node gets the unconverted value through its public setter, which converts it to that
    // node's own type; an end node without a type takes the type of the value.
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setBoolValue(value); }); break;
    case BOOL: result = storeBool(value); break;
    case INT: result = storeInt(value ? 1 : 0); break;
    case LONG: result = storeLong(value ? 1 : 0); break;
    case FLOAT: result = storeFloat(value ? 1.0f : 0.0f); break;
    case DOUBLE: result = storeDouble(value ? 1.0 : 0.0); break;
    case STRING: result = storeString(value ? "true" : "false"); break;
    default: break;
    }
    return result;
}

bool KSPropertyNode::writeInt(int value)
{
    if (!prepareWrite(INT))
        return false;
    const TraceGuard trace(this);
    bool result = false;
    switch (_state.type()) {
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setIntValue(value); }); break;
    case BOOL: result = storeBool(value != 0); break;
    case INT: result = storeInt(value); break;
    case LONG: result = storeLong(value); break;
    // The same rounding as in readFloat() applies, so large integers may not come back unchanged.
    case FLOAT: result = storeFloat(static_cast<float>(value)); break;
    case DOUBLE: result = storeDouble(value); break;
    case STRING: result = storeString(decimalText(value)); break;
    default: break;
    }
    return result;
}

bool KSPropertyNode::writeLong(int64_t value)
{
    if (!prepareWrite(LONG))
        return false;
    const TraceGuard trace(this);
    bool result = false;
    switch (_state.type()) {
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setLongValue(value); }); break;
    case BOOL: result = storeBool(value != 0); break;
    // Keeps the low 32 bits, as readInt() does with a LONG node.
    case INT: result = storeInt(static_cast<int>(value)); break;
    case LONG: result = storeLong(value); break;
    case FLOAT: result = storeFloat(static_cast<float>(value)); break;
    case DOUBLE: result = storeDouble(static_cast<double>(value)); break;
    case STRING: result = storeString(decimalText(value)); break;
    default: break;
    }
    return result;
}

bool KSPropertyNode::writeFloat(float value)
{
    if (!prepareWrite(FLOAT))
        return false;
    const TraceGuard trace(this);
    bool result = false;
    switch (_state.type()) {
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setFloatValue(value); }); break;
    case BOOL: result = storeBool(nonZero(value)); break;
    // Truncates toward zero and saturates, so NaN is stored as 0 and 1e20f as INT_MAX.
    case INT: result = storeInt(truncate<int>(value)); break;
    case LONG: result = storeLong(truncate<int64_t>(value)); break;
    case FLOAT: result = storeFloat(value); break;
    case DOUBLE: result = storeDouble(value); break;
    // String nodes get fixed notation, so 2.5 is stored as "2.500000" and 1e-7f as "0.000000",
    // whereas formatValue() shows a FLOAT node in general notation.
    case STRING: result = storeString(fixedText(value)); break;
    default: break;
    }
    return result;
}

bool KSPropertyNode::writeDouble(double value)
{
    if (!prepareWrite(DOUBLE))
        return false;
    const TraceGuard trace(this);
    bool result = false;
    switch (_state.type()) {
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setDoubleValue(value); }); break;
    case BOOL: result = storeBool(nonZero(value)); break;
    case INT: result = storeInt(truncate<int>(value)); break;
    case LONG: result = storeLong(truncate<int64_t>(value)); break;
    // A double beyond the float range is stored as an infinity.
    case FLOAT: result = storeFloat(ksToFloat(value)); break;
    case DOUBLE: result = storeDouble(value); break;
    case STRING: result = storeString(fixedText(value)); break;
    default: break;
    }
    return result;
}

bool KSPropertyNode::writeString(std::string_view value)
{
    // The text may be this node's own (its value or its rendering buffer), which clearing
    // the value below would overwrite: take a copy first.
    std::string own;
    const char* begin = value.data();
    // Tests whether the view starts within the string's storage, the end position included.
    auto inside = [begin](const std::string& s) {
        return begin >= s.data() && begin <= s.data() + s.size();
    };
    // Empty text needs no copy, as overwriting its storage cannot change it. `own` is declared at
    // the top of the function because `value` refers to it until the store is done.
    if (!value.empty() && (inside(_text) || inside(_buffer))) {
        own.assign(value);
        value = own;
    }
    if (!prepareWrite(STRING))
        return false;
    const TraceGuard trace(this);
    bool result = false;
    const CText text(value);
    switch (_state.type()) {
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setStringValue(value); }); break;
    // Besides "true", only the leading integer of the text counts: "2" gives true and "0.5" gives
    // false.
    case BOOL: result = storeBool(textIsTrue(text.c_str()) || textToInt(text.c_str()) != 0); break;
    case INT: result = storeInt(textToInt(text.c_str())); break;
    // Base 0 applies here as well, so "0x1F" stores 31.
    case LONG: result = storeLong(textToLong(text.c_str())); break;
    case FLOAT: result = storeFloat(ksToFloat(textToDouble(text.c_str()))); break;
    case DOUBLE: result = storeDouble(textToDouble(text.c_str())); break;
    // The view itself is stored and not the C copy, so text with a NUL inside keeps its full
    // length.
    case STRING: result = storeString(value); break;
    case EXTENDED: {
        std::istringstream in(text.c_str());
        in.imbue(std::locale::classic());
        if (_raw)
            extended()->readFrom(in);
        result = false;
        break;
    }
    default: break;
    }
    return result;
}

// Shared by the STRING and UNSPECIFIED cases, so it leaves the type alone. If the accessor of a
// tied node refuses the text, nothing is announced and the write reports false.
bool KSPropertyNode::storeString(std::string_view value)
{
    if (_state.tied()) {
        const CText text(value);
        if (!rawAs<const char*>()->setValue(text.c_str()))
            return false;
    } else {
        _text.assign(value.data(), value.size());
        ++_textChanges;
    }
    // Comes last: listeners see the new text, and as one of them may drop the node's last handle,
    // no member is touched afterwards.
    fireValueChanged();
    return true;
}

// Stores text without deciding a type: an empty node becomes UNSPECIFIED, and one that is
// UNSPECIFIED already stays so, where writeString() would turn both into STRING. A node with
// another type has the text parsed into that type.
bool KSPropertyNode::setUnspecifiedValue(std::string_view value)
{
    std::string own;
    // Text from the node's own rendering buffer is copied, since formatting the node again, for
    // example for a trace line or by a listener, overwrites that buffer.
    if (!value.empty() && value.data() >= _buffer.data() && value.data() <= _buffer.data() + _buffer.size()) {
        own.assign(value);
        value = own;
    }
    if (!(_state.attr() & WRITE))
        return false;
    if (_state.type() == NONE) {
        clearValue();
        _state.setType(UNSPECIFIED);
    }
    const TraceGuard trace(this);
    bool result = false;
    const CText text(value);
    // Resolves EXTENDED to the vector type actually held, so that the switch can choose the
    // matching parser and cast.
    const Type kind = _state.type() == EXTENDED ? extendedType() : Type(_state.type());
    switch (kind) {
    case ALIAS: result = writeThroughAlias([&](KSPropertyNode& end) { return end.setUnspecifiedValue(value); }); break;
    case BOOL: result = storeBool(textIsTrue(text.c_str()) || textToInt(text.c_str()) != 0); break;
    case INT: result = storeInt(textToInt(text.c_str())); break;
    case LONG: result = storeLong(textToLong(text.c_str())); break;
    case FLOAT: result = storeFloat(ksToFloat(textToDouble(text.c_str()))); break;
    case DOUBLE: result = storeDouble(textToDouble(text.c_str())); break;
    case STRING:
    case UNSPECIFIED: result = storeString(value); break;
    case VEC3D:
        result = static_cast<KSRawValue<KSVec3<double>>*>(_raw.get())->setValue(parseVector<KSVec3<double>>(text.c_str()));
        break;
    case VEC4D:
        result = static_cast<KSRawValue<KSVec4<double>>*>(_raw.get())->setValue(parseVector<KSVec4<double>>(text.c_str()));
        break;
    default: break;
    }
    return result;
}

// Unlike the scalar writers this converts nothing: it accepts a node that is empty, of type
// UNSPECIFIED or already holding a vector of the same size, or an alias to such a node.
template <typename V>
bool KSPropertyNode::setVector(const V& value)
{
    constexpr Type code = KSPropertyTraits<V>::type;
    if (_state.attr() == DEFAULT_ATTRIBUTES && extendedType() == code) {
        static_cast<KSRawValue<V>*>(_raw.get())->setValue(value);
        fireValueChanged();
        return true;
    }
    if (!(_state.attr() & WRITE))
        return false;
    // The recursion applies the WRITE attribute of each link and of the end node in turn.
    if (_state.type() == ALIAS)
        return _alias->setVector<V>(value);
    // An untyped node drops its text and gets a container of its own that starts with the given
    // vector.
    if (_state.type() == NONE || _state.type() == UNSPECIFIED) {
        clearValue();
        _state.setType(EXTENDED);
        _raw = std::make_unique<KSRawValueContainer<V>>(value);
    } else if (extendedType() == code) {
        static_cast<KSRawValue<V>*>(_raw.get())->setValue(value);
    } else {
        // A number, a string or a vector of another size keeps its value, although getVector() can
        // read a vector out of a string.
        return false;
    }
    // The trace line is logged before the listeners are told, so no TraceGuard is needed to keep
    // the node alive for it.
    if (_state.attr() & TRACE_WRITE)
        traceWrite();
    // Listeners hear of a vector store like of any other value store.
    fireValueChanged();
    return true;
}

template <>
bool KSPropertyNode::setValue<KSVec3<double>>(const KSVec3<double>& value)
{
    return setVector(value);
}

template <>
bool KSPropertyNode::setValue<KSVec4<double>>(const KSVec4<double>& value)
{
    return setVector(value);
}

#define KS_PATH_SETTER(NAME, T)                                      \
    bool KSPropertyNode::NAME(std::string_view path, T value)        \
    {                                                                \
        return getNode(path, true)->NAME(value);                     \
    }
// These pass true to getNode(), which asks for a missing node to be created, where the path
// getters only look one up. The result is that of the setter called on the node, so it is false if
// the node refuses the write.
KS_PATH_SETTER(setBoolValue, bool)
KS_PATH_SETTER(setIntValue, int)
KS_PATH_SETTER(setLongValue, int64_t)
KS_PATH_SETTER(setFloatValue, float)
KS_PATH_SETTER(setDoubleValue, double)
KS_PATH_SETTER(setStringValue, std::string_view)
KS_PATH_SETTER(setUnspecifiedValue, std::string_view)
#undef KS_PATH_SETTER

// --- aliases -------------------------------------------------------------------------------

bool KSPropertyNode::alias(KSPropertyNode* target)
{
    // The tests come before the first change to the node, so a refused alias leaves its value and
    // type as they were.
    if (!target) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "Failed to set alias " << getPath(false) << ". The target property does not exist.");
        return false;
    }
    // Setting the same target again succeeds without doing anything; another target needs
    // unalias() first.
    if (_state.type() == ALIAS) {
        if (_alias.get() == target)
            return true;
        KS_LOG(KS_GENERAL, KS_ALERT,
               "alias(): " << getPath(false) << " is already pointing to " << _alias->getPath(false)
                           << " so it cannot alias '" << target->getPath(false) << ". Use unalias() first.");
        return false;
    }
    if (_state.tied()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "alias(): " << getPath(false) << " is a tied property. It cannot alias "
                           << target->getPath(false) << ".");
        return false;
    }
    // Each alias on the target's chain adds one link. If the target is an alias to a plain node
    // the count becomes 2, and the limit is compared after each addition.
    int links = 1;  // this node's own
    for (const KSPropertyNode* node = target; node; node = node->getAliasTarget()) {
        // If B is an alias of A, then A.alias(B) visits B and next A, which is this node, and is
        // refused. The loops that follow aliases elsewhere depend on this test to come to an end.
        if (node == this)
            return false;  // would close a cycle
        // A node that reached its own ancestor through aliases would hold the tree that holds
        // it: neither could ever be freed.
        for (const KSPropertyNode* up = getParent(); up; up = up->getParent()) {
            // Each node of the chain is compared with each ancestor, not just the direct target,
            // as the ancestor may be reached only through a further alias.
            if (up == node) {
                KS_LOG(KS_GENERAL, KS_ALERT,
                       "alias(): " << getPath(false) << " cannot alias " << target->getPath(false)
                                   << ": it would alias its own ancestor " << node->getPath(false));
                return false;
            }
        }
        if (node->isAlias() && ++links > keelson::props::kMaxAliasChain) {
            KS_LOG(KS_GENERAL, KS_ALERT,
                   "alias(): " << getPath(false) << " cannot alias " << target->getPath(false)
                               << ": the chain of aliases would be longer than "
                               << keelson::props::kMaxAliasChain);
            return false;
        }
    }
    // The node's previous value is discarded for good; unalias() does not bring it back.
    clearValue();
    _alias = target;
    _state.setType(ALIAS);
    return true;
}

// A missing target is asked to be created, so a node can be made an alias before its target has a
// value.
bool KSPropertyNode::alias(std::string_view path)
{
    return alias(getNode(path, true));
}

// The node is left empty with type NONE and does not take over the target's value, unlike untie(),
// which keeps the last value. The next typed write decides its type.
bool KSPropertyNode::unalias()
{
    if (_state.type() != ALIAS)
        return false;
    clearValue();
    return true;
}

// --- ties ----------------------------------------------------------------------------------

bool KSPropertyNode::untie()
{
    // Turns a tied node into a plain one holding the value it had at that moment. Each case reads
    // the value first, because clearValue() destroys the accessor, and then restores the type,
    // which clearValue() resets to NONE. No listener is told here.
    if (!_state.tied())
        return false;
    switch (_state.type()) {
    case BOOL: {
        const bool v = getBoolValue();
        clearValue();
        _state.setType(BOOL);
        _local.b = v;
        break;
    }
    case INT: {
        const int v = getIntValue();
        clearValue();
        _state.setType(INT);
        _local.i = v;
        break;
    }
    case LONG: {
        const int64_t v = getLongValue();
        clearValue();
        _state.setType(LONG);
        _local.l = v;
        break;
    }
    case FLOAT: {
        const float v = getFloatValue();
        clearValue();
        _state.setType(FLOAT);
        _local.f = v;
        break;
    }
    case DOUBLE: {
        const double v = getDoubleValue();
        clearValue();
        _state.setType(DOUBLE);
        _local.d = v;
        break;
    }
    case EXTENDED: {
        // The container has to be made while the tied accessor still exists, as clearValue()
        // resets `_raw`.
        std::unique_ptr<KSRawExtended> container = extended()->makeContainer();
        clearValue();
        _state.setType(EXTENDED);
        _raw = std::move(container);
        break;
    }
    default: {
        // The text is copied into a string of its own, since the returned pointer may lead into
        // the accessor that clearValue() destroys. A tied node that reaches this case ends as
        // STRING.
        std::string v = getStringValue();
        clearValue();
        _state.setType(STRING);
        _text = std::move(v);
        ++_textChanges;
        break;
    }
    }
    _state.setTied(false);
    return true;
}

// Gives false both for a missing node and for one that is not tied.
bool KSPropertyNode::untie(std::string_view path)
{
    KSPropertyNode* node = getNode(path);
    return node && node->untie();
}

// NONE, ALIAS, UNSPECIFIED and EXTENDED share the name "unspecified", so the name cannot always be
// turned back into the code.
const char* getTypeName(KSPropertyNode::Type type)
{
    switch (type) {
    case KSPropertyNode::BOOL: return "bool";
    case KSPropertyNode::INT: return "int";
    case KSPropertyNode::LONG: return "long";
    case KSPropertyNode::FLOAT: return "float";
    case KSPropertyNode::DOUBLE: return "double";
    case KSPropertyNode::STRING: return "string";
    case KSPropertyNode::VEC3D: return "vec3d";
    case KSPropertyNode::VEC4D: return "vec4d";
    default: return "unspecified";
    }
}
