/*
 * Turns configuration nodes into symbol definitions, the rules that select them, and label
 * templates that are parsed once and expanded against a property node.
 * SymbolDefinition::readFromNode drives the loading: it builds a rule when a type is given, hands
 * it to the display, then reads geometry, colours and text. Label formats are screened before any
 * value is formatted, and the snprintf calls depend on that. Later, checkEnabled refreshes a
 * rule's flag from its condition, and statesMatch compares an object's states with the rule's two
 * sets. Texture coordinates may stay unscaled until normaliseTexture gets the image size.
 */
#include "src/Cockpit/nd/symbol_rules.hpp"

#include "src/Cockpit/nd/nav_display.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/printf_format.hpp"
#include "keelson/misc/strutils.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using keelson::strutils::PrintfArgument;

/// Conversions of an already screened format ("%%" is a literal).
int conversions(const std::string& format)
{
    int count = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        // In "%d%%" the first % is counted and the pair after it is skipped, so the result is 1.
        if (i + 1 < format.size() && format[i + 1] == '%')
            ++i;
        else
            ++count;
    }
    return count;
}

/// The format screened for one value of `kind`; "" when it is not exactly one conversion
/// of that kind.
std::string screened(const std::string& format, PrintfArgument kind)
{
    std::string safe = keelson::strutils::sanitizePrintfFormat(format, {kind});
    if (safe.empty() || conversions(safe) != 1)
        return std::string();
    return safe;
}

PrintfArgument kindOf(const std::string& format)
{
    // Looks for d before s and takes Double for the rest: "%03d" is Int, "%s" is String, "%.1f" is
    // Double. The answer picks the type of value handed to snprintf, so screened has to confirm
    // it.
    if (format.find('d') != std::string::npos)
        return PrintfArgument::Int;
    if (format.find('s') != std::string::npos)
        return PrintfArgument::String;
    return PrintfArgument::Double;
}

/// The property below the node, or null; a path no property may have finds nothing. A child
/// is first looked for at `position`, where it was last found, which is updated.
const KSPropertyNode* property(const KSPropertyNode* node, const std::string& path, bool child, int& position)
{
    if (!node)
        return nullptr;
    if (child) {
        // The remembered position is a hint: children may have been added or removed since, so
        // index and name are checked again before it is used. Index 0 matches the lookup by name
        // below.
        if (const KSPropertyNode* at = node->getChild(position); at && at->getIndex() == 0 && at->getNameString() == path)
            return at;
        const KSPropertyNode* found = node->getChild(path, 0);
        if (found) {
            for (int i = 0; i < node->nChildren(); ++i)
                if (node->getChild(i) == found)
                    position = i;
        }
        return found;
    }
    try {
        return node->getNode(path);
    } catch (const std::string&) {
        return nullptr;
    }
}

/// Appends the value formatted with a screened format of its kind (at most 511 characters).
void appendValue(std::string& out, const KSPropertyNode* value, const std::string& format, PrintfArgument kind)
{
    char buffer[512];
    int written = 0;
    // The argument's C++ type has to fit the conversion, since a variadic call does not convert it
    // to match; kind must be the one the format was screened for.
    switch (kind) {
    case PrintfArgument::Int: written = std::snprintf(buffer, sizeof buffer, format.c_str(), value->getIntValue()); break;
    case PrintfArgument::String:
        written = std::snprintf(buffer, sizeof buffer, format.c_str(), value->getStringValue());
        break;
    default: written = std::snprintf(buffer, sizeof buffer, format.c_str(), value->getDoubleValue()); break;
    }
    // snprintf returns the length it would have needed, so a 600 character result is clamped to
    // the 511 stored. A negative return is an error and appends nothing.
    if (written > 0)
        out.append(buffer, size_t(std::min<int>(written, int(sizeof buffer) - 1)));
}

/// The precision of a format that is one bare fixed conversion ("%f", "%.2f", "%.f"), or -1
/// for any other format: flags, a width or text around it keep the printf path.
int fixedPrecision(const std::string& format)
{
    if (format == "%f")
        return 6;
    if (format.size() < 3 || format.size() > 5 || format[0] != '%' || format[1] != '.' || format.back() != 'f')
        return -1;
    int precision = 0;
    // "%.2f" has one digit between the point and the f and gives 2; "%.f" has none and gives 0.
    // The size limit of 5 allows at most two digits.
    for (size_t i = 2; i + 1 < format.size(); ++i) {
        if (format[i] < '0' || format[i] > '9')
            return -1;
        precision = precision * 10 + (format[i] - '0');
    }
    return precision;
}

/// Appends a finite value as printf's "%.Nf" would write it and answers true: std::to_chars
/// with a precision rounds the exact binary value like printf does, without parsing a format
/// each label. False (nothing appended) for what it cannot write so: a value that is not
/// finite, a decimal point other than '.', a text longer than a label; printf writes those.
bool appendFixed(std::string& out, double value, int precision)
{
    const char* point = std::localeconv()->decimal_point;
    if (!std::isfinite(value) || point[0] != '.' || point[1] != '\0')
        return false;
    char buffer[512];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        return false;
    out.append(buffer, r.ptr);
    return true;
}

// A missing node and a condition that cannot be read both give null, which checkEnabled takes as
// no condition.
KSSharedPtr<KSCondition> condition(const KSPropertyNode* node)
{
    if (!node)
        return nullptr;
    try {
        return KSSharedPtr<KSCondition>(ksReadCondition(theGlobalState ? theGlobalState->getPropRoot() : nullptr, node));
    } catch (const ks_exception& e) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "navigation display: bad condition: " << e.getFormattedMessage());
    } catch (const std::string& e) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "navigation display: bad condition: " << e);
    }
    return nullptr;
}

} // namespace

// ---- Label templates --------------------------------------------------------------------------

NDLabelTemplate::NDLabelTemplate(const std::string& text)
{
    // For "{id} {frequency-mhz:%.2f}" the pieces are Plain id, a Literal space, and Double
    // frequency-mhz with format "%.2f" and fixed 2. Parsing here spares expand from searching for
    // braces and screening formats at each label.
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        if (open == std::string::npos) {
            _pieces.push_back({Kind::Literal, text.substr(at), {}});
            break;
        }
        if (open > at)
            _pieces.push_back({Kind::Literal, text.substr(at, open - at), {}});
        const size_t close = text.find('}', open + 1);
        if (close == std::string::npos) {
            // An unclosed brace voids the whole template: pieces already read are dropped and
            // expand answers with its fixed error text.
            _bad = true;
            _pieces.clear();
            return;
        }
        const std::string inside = text.substr(open + 1, close - open - 1);
        const size_t colon = inside.find(':');
        if (colon == std::string::npos) {
            _pieces.push_back({Kind::Plain, inside, {}});
        } else {
            const std::string format = inside.substr(colon + 1);
            const PrintfArgument kind = kindOf(format);
            const std::string safe = screened(format, kind);
            Kind k = Kind::Refused;
            if (!safe.empty())
                k = kind == PrintfArgument::Int ? Kind::Int : kind == PrintfArgument::String ? Kind::String : Kind::Double;
            _pieces.push_back({k, inside.substr(0, colon), safe});
        }
        Piece& placed = _pieces.back();
        if (placed.kind == Kind::Double)
            placed.fixed = fixedPrecision(placed.format);
        // A plain child name can be looked up by its remembered position; a text with path
        // characters has to go through getNode.
        placed.child = !placed.text.empty() && placed.text.find_first_of("/[]. ") == std::string::npos;
        at = close + 1;
    }
}

// Although const, it updates the position stored in its pieces, so concurrent calls on one
// template need outside locking. Refused formats and missing properties add nothing, while the
// text around them remains.
std::string NDLabelTemplate::expand(const KSPropertyNode* node) const
{
    if (_bad)
        return "bad replacement";
    std::string out;
    for (const Piece& piece : _pieces) {
        if (piece.kind == Kind::Literal) {
            out += piece.text;
            continue;
        }
        if (piece.kind == Kind::Refused)
            continue;
        const KSPropertyNode* value = property(node, piece.text, piece.child, piece.position);
        if (!value)
            continue;
        switch (piece.kind) {
        case Kind::Plain: out += value->getStringValue(); break;
        case Kind::Int: appendValue(out, value, piece.format, PrintfArgument::Int); break;
        case Kind::String: appendValue(out, value, piece.format, PrintfArgument::String); break;
        default:
            // A negative fixed means the format is more than a bare conversion. appendFixed adds
            // nothing when it returns false, so the fallback cannot write the value twice.
            if (piece.fixed < 0 || !appendFixed(out, value->getDoubleValue(), piece.fixed))
                appendValue(out, value, piece.format, PrintfArgument::Double);
            break;
        }
    }
    return out;
}

std::string formatLabelValue(const KSPropertyNode* node, const std::string& format)
{
    if (!node)
        return std::string();
    const PrintfArgument kind = kindOf(format);
    const std::string safe = screened(format, kind);
    std::string out;
    if (!safe.empty())
        appendValue(out, node, safe, kind);
    return out;
}

osgText::Text::AlignmentType parseTextAlignment(const std::string& name)
{
    // The order has to follow osgText's AlignmentType values, because the index is cast directly:
    // center-baseline is entry 10, CENTER_BASE_LINE. An unknown name gives the left baseline.
    static const char* const names[] = {"left-top",      "left-center",     "left-bottom",   "center-top",
                                        "center-center", "center-bottom",   "right-top",     "right-center",
                                        "right-bottom",  "left-baseline",   "center-baseline", "right-baseline"};
    for (int i = 0; i < 12; ++i)
        if (name == names[i])
            return osgText::Text::AlignmentType(i);
    return osgText::Text::LEFT_BASE_LINE;
}

osg::Vec4f readSymbolColor(const KSPropertyNode* node, const osg::Vec4f& fallback)
{
    if (!node)
        return fallback;
    // Components are taken one by one, so a node with just red keeps the other three from the
    // fallback.
    return osg::Vec4f(float(node->getDoubleValue("red", fallback.r())), float(node->getDoubleValue("green", fallback.g())),
                      float(node->getDoubleValue("blue", fallback.b())),
                      float(node->getDoubleValue("alpha", fallback.a())));
}

// ---- Definitions ------------------------------------------------------------------------------

void SymbolDefinition::readFromNode(const KSPropertyNode* node, NavDisplay* display)
{
    if (node->getNode("type")) {
        auto rule = std::make_unique<SymbolMatchRule>();
        if (rule->readFromNode(node, display)) {
            // The rule refers back to this object, so the definition must not move while the
            // display holds the rule. Without a type, no rule is made here.
            rule->definition = this;
            display->appendRule(std::move(rule));
        }
    }
    id = node->getStringValue("id", "");
    if (node->getNode("width")) {
        const float width = node->getFloatValue("width", 0);
        const float height = node->getFloatValue("height", width);
        // Centred on the symbol position: width 20 without a height gives -10 to 10 on both axes.
        x0 = -width * 0.5f, y0 = -height * 0.5f;
        x1 = width * 0.5f, y1 = height * 0.5f;
    } else {
        x0 = node->getFloatValue("x0", 0), y0 = node->getFloatValue("y0", 0);
        x1 = node->getFloatValue("x1", 5), y1 = node->getFloatValue("y1", 5);
    }
    // A size of 0 (none configured) waits for the symbol texture's own size.
    float size = node->getFloatValue("texture-size", float(display->symbolTextureSize()));
    textureSizeFromImage = !(size > 0);
    if (textureSizeFromImage)
        size = 1;
    // A size of 256 turns 64 into 0.25. With size set to 1 the values stay as given until
    // normaliseTexture divides them.
    u0 = node->getFloatValue("u0", 0) / size;
    v0 = node->getFloatValue("v0", 0) / size;
    u1 = node->getFloatValue("u1", 1) / size;
    v1 = node->getFloatValue("v1", 1) / size;

    colour = readSymbolColor(node->getNode("color"), osg::Vec4f(1, 1, 1, 1));
    priority = node->getIntValue("priority", 0);
    zOrder = node->getIntValue("zOrder", 0);
    rotateToHeading = node->getBoolValue("rotate-to-heading", false);
    roundPos = node->getBoolValue("round-position", true);

    hasText = node->getNode("text") != nullptr;
    if (hasText) {
        alignment = parseTextAlignment(node->getStringValue("text-align", ""));
        textTemplate = node->getStringValue("text", "");
        label = NDLabelTemplate(textTemplate);
        textOffsetX = node->getFloatValue("text-offset-x", 0);
        textOffsetY = node->getFloatValue("text-offset-y", 0);
        // colour has to be read before this, as it is the fallback here and for lineColour.
        textColour = readSymbolColor(node->getNode("text-color"), colour);
        textEnable = condition(node->getNode("text-enable"));
    }
    drawLine = node->getBoolValue("draw-line", false);
    lineColour = readSymbolColor(node->getNode("line-color"), colour);
    drawRouteLeg = node->getBoolValue("draw-leg", false);
    stretchSymbol = node->getBoolValue("stretch-symbol", false);
    if (stretchSymbol) {
        y2 = node->getFloatValue("y2", 0);
        y3 = node->getFloatValue("y3", 0);
        v2 = node->getFloatValue("v2", 0) / size;
        v3 = node->getFloatValue("v3", 0) / size;
    }
    if (node->getNode("limit"))
        limitCount = node->getIntValue("limit", 0);
}

void SymbolDefinition::normaliseTexture(double width, double height)
{
    if (!textureSizeFromImage)
        return;
    // Cleared before the size check, so a second call returns early and cannot divide the
    // coordinates twice.
    textureSizeFromImage = false;
    if (!(width > 0) || !(height > 0))
        return;
    u0 = float(u0 / width), u1 = float(u1 / width);
    v0 = float(v0 / height), v1 = float(v1 / height);
    v2 /= height, v3 /= height;
}

// ---- Rules ------------------------------------------------------------------------------------

bool SymbolMatchRule::readFromNode(const KSPropertyNode* node, NavDisplay*)
{
    if (!node->getNode("type"))
        return false;
    type = keelson::strutils::lowercase(node->getStringValue("type", ""));
    enable = condition(node->getNode("enable"));
    // States are read by index up to the first gap. "!tuned" goes into excluded as tuned, "nav1"
    // into required.
    for (int i = 0;; ++i) {
        const KSPropertyNode* state = node->getNode("state", i);
        if (!state)
            break;
        const std::string value = state->getStringValue();
        if (!value.empty() && value[0] == '!')
            excluded.insert(value.substr(1));
        else
            required.insert(value);
    }
    return true;
}

// With tuned required and nav2 excluded, {tuned, nav1} matches and {tuned, nav1, nav2} does not. A
// rule without states matches any set.
bool SymbolMatchRule::statesMatch(const NDStateSet& states) const
{
    for (const std::string& s : required)
        if (states.find(s) == states.end())
            return false;
    for (const std::string& s : excluded)
        if (states.find(s) != states.end())
            return false;
    return true;
}

// Returns whether the flag changed, not its value; a rule without a condition reports no change.
// collectRules reads the stored flag, so this has to run before the scans for a new condition
// result to count.
bool SymbolMatchRule::checkEnabled()
{
    if (!enable) {
        enabled = true;
        return false;
    }
    const bool now = enable->test();
    const bool changed = now != enabled;
    enabled = now;
    return changed;
}
