#include "src/Addons/addon_version.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/misc/strutils.hpp"

#include <ostream>

namespace aerovane::addons {

namespace {

using Type = AddonVersionSuffixPrereleaseType;

constexpr const char* kVersionForm =
    "' (expected form is MAJOR.MINOR.PATCHLEVEL[{a|b|rc}N1][.devN2] where N1 and N2 are positive integers)";
constexpr const char* kSuffixForm =
    "' (expected form is [{a|b|rc}N1][.devN2] where N1 and N2 are positive integers)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Length of the run of digits at the start of the text.
size_t digitRun(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && isDigit(text[n]))
        ++n;
    return n;
}

/// The value of a non-empty run of digits. The range is checked on every digit, before the
/// value is stored; a run too large for 32 bits throws the common range error.
int32_t readDigits(std::string_view digits)
{
    uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + uint64_t(c - '0');
        if (value > uint64_t(INT32_MAX)) {
            // Throws ks_range_exception with the common wording.
            keelson::strutils::readNonNegativeInt<int32_t>(std::string(digits));
        }
    }
    return int32_t(value);
}

[[noreturn]] void invalidVersion(std::string_view text)
{
    const std::string t(text);
    throw ks_format_exception("invalid add-on version number: '" + t + kVersionForm, t, "");
}

[[noreturn]] void invalidSuffix(std::string_view text)
{
    const std::string t(text);
    throw ks_format_exception("invalid add-on version suffix: '" + t + kSuffixForm, t, "");
}

[[noreturn]] void numberBelowOne(std::string_view text, const char* what, std::string_view digits)
{
    const std::string t(text);
    throw ks_format_exception("invalid add-on version suffix: '" + t + "' (" + what +
                                  " must be greater than or equal to 1, but got " + std::string(digits) + ")",
                              t, "");
}

std::pair<Type, std::string_view> splitPrereleaseType(std::string_view text)
{
    if (text.empty())
        return {Type::none, text};
    if (text[0] == 'a')
        return {Type::a, text.substr(1)};
    if (text[0] == 'b')
        return {Type::b, text.substr(1)};
    if (text.substr(0, 2) == "rc")
        return {Type::rc, text.substr(2)};
    return {Type::none, text};
}

/// False when the text does not follow the grammar; throws for numbers below 1 or too large.
bool tryParseSuffix(std::string_view text, AddonVersionSuffix::Components& out)
{
    auto [type, rest] = splitPrereleaseType(text);
    int32_t n1 = 0;
    if (type != Type::none) {
        const size_t run = digitRun(rest);
        if (run == 0)
            return false;
        n1 = readDigits(rest.substr(0, run));
        if (n1 < 1)
            numberBelowOne(text, "prerelease number", rest.substr(0, run));
        rest = rest.substr(run);
    }
    constexpr std::string_view dev = ".dev";
    if (rest.substr(0, dev.size()) == dev) {
        const std::string_view digits = rest.substr(dev.size());
        if (digits.empty() || digitRun(digits) != digits.size())
            return false;
        const int32_t n2 = readDigits(digits);
        if (n2 < 1)
            numberBelowOne(text, "development release number", digits);
        out = {type, n1, true, n2};
        return true;
    }
    if (!rest.empty())
        return false;
    out = {type, n1, false, 0};
    return true;
}

/// False when the text does not follow the grammar. The checks run left to right, so a
/// major number out of range is reported even when the rest is malformed.
bool tryParseVersion(std::string_view text, AddonVersion::Components& out)
{
    size_t p = digitRun(text);
    if (p == text.size() || p == 0)
        return false;
    const int32_t major = readDigits(text.substr(0, p));
    if (text[p] != '.')
        return false;

    std::string_view rest = text.substr(p + 1);
    size_t q = digitRun(rest);
    if (q == 0 || q == rest.size())
        return false;
    const int32_t minor = readDigits(rest.substr(0, q));
    if (rest[q] != '.')
        return false;

    rest = rest.substr(q + 1);
    const size_t t = digitRun(rest);
    if (t == 0)
        return false;
    const int32_t patch = readDigits(rest.substr(0, t));
    AddonVersionSuffix suffix;
    if (t < rest.size())
        suffix = AddonVersionSuffix(AddonVersionSuffix::parseSuffix(rest.substr(t)));
    out = {major, minor, patch, suffix};
    return true;
}

/// The order of suffixes: development releases without pre-release first, then the
/// pre-releases by kind and number (each after its own development releases), final last.
std::tuple<int, int, int32_t, int, int32_t> orderKey(const AddonVersionSuffix& s)
{
    return {s.developmentRelease() && s.prereleaseType() == Type::none ? 0 : 1, int(s.prereleaseType()),
            s.prereleaseNumber(), s.developmentRelease() ? 0 : 1, s.developmentReleaseNumber()};
}

} // namespace

std::string_view prereleaseTypeLetters(AddonVersionSuffixPrereleaseType type)
{
    switch (type) {
    case Type::a:
        return "a";
    case Type::b:
        return "b";
    case Type::rc:
        return "rc";
    case Type::none:
        return "";
    }
    throw ks_error("unexpected value for member of aerovane::addons::AddonVersionSuffixPrereleaseType: " +
                       std::to_string(int32_t(type)),
                   "");
}

// ---- AddonVersionSuffix ------------------------------------------------------------------

AddonVersionSuffix::AddonVersionSuffix(AddonVersionSuffixPrereleaseType prereleaseType, int32_t prereleaseNumber,
                                       bool developmentRelease, int32_t developmentReleaseNumber)
    : _prereleaseType(prereleaseType),
      _prereleaseNumber(prereleaseNumber),
      _developmentRelease(developmentRelease),
      _developmentReleaseNumber(developmentReleaseNumber)
{
}

AddonVersionSuffix::AddonVersionSuffix(const Components& c)
    : AddonVersionSuffix(std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c))
{
}

AddonVersionSuffix::AddonVersionSuffix(const std::string& text) : AddonVersionSuffix(parseSuffix(text)) {}

AddonVersionSuffix::AddonVersionSuffix(const char* text)
    : AddonVersionSuffix(parseSuffix(text ? std::string_view(text) : std::string_view()))
{
}

AddonVersionSuffix::Components AddonVersionSuffix::components() const
{
    return {_prereleaseType, _prereleaseNumber, _developmentRelease, _developmentReleaseNumber};
}

bool AddonVersionSuffix::empty() const
{
    return _prereleaseType == Type::none && !_developmentRelease;
}

AddonVersionSuffix::Components AddonVersionSuffix::parseSuffix(std::string_view text)
{
    Components c;
    if (!tryParseSuffix(text, c))
        invalidSuffix(text);
    return c;
}

std::string AddonVersionSuffix::str() const
{
    std::string out(prereleaseTypeLetters(_prereleaseType));
    if (!out.empty())
        out += std::to_string(_prereleaseNumber);
    if (_developmentRelease)
        out += ".dev" + std::to_string(_developmentReleaseNumber);
    return out;
}

bool operator==(const AddonVersionSuffix& l, const AddonVersionSuffix& r)
{
    return l.components() == r.components();
}
bool operator<(const AddonVersionSuffix& l, const AddonVersionSuffix& r) { return orderKey(l) < orderKey(r); }
bool operator!=(const AddonVersionSuffix& l, const AddonVersionSuffix& r) { return !(l == r); }
bool operator<=(const AddonVersionSuffix& l, const AddonVersionSuffix& r) { return !(r < l); }
bool operator>(const AddonVersionSuffix& l, const AddonVersionSuffix& r) { return r < l; }
bool operator>=(const AddonVersionSuffix& l, const AddonVersionSuffix& r) { return !(l < r); }
std::ostream& operator<<(std::ostream& out, const AddonVersionSuffix& suffix) { return out << suffix.str(); }

// ---- AddonVersion ------------------------------------------------------------------------

AddonVersion::AddonVersion(int32_t majorNumber, int32_t minorNumber, int32_t patchLevel, AddonVersionSuffix suffix)
    : _majorNumber(majorNumber), _minorNumber(minorNumber), _patchLevel(patchLevel), _suffix(suffix)
{
}

AddonVersion::AddonVersion(const Components& c)
    : AddonVersion(std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c))
{
}

AddonVersion::AddonVersion(const std::string& text) : AddonVersion(parseVersion(text)) {}

AddonVersion::AddonVersion(const char* text)
    : AddonVersion(parseVersion(text ? std::string_view(text) : std::string_view()))
{
}

// A copy is a new object with a count of its own.
AddonVersion::AddonVersion(const AddonVersion& other) : AddonVersion(other.components()) {}

AddonVersion& AddonVersion::operator=(const AddonVersion& other)
{
    _majorNumber = other._majorNumber;
    _minorNumber = other._minorNumber;
    _patchLevel = other._patchLevel;
    _suffix = other._suffix;
    return *this;
}

AddonVersion::Components AddonVersion::components() const
{
    return {_majorNumber, _minorNumber, _patchLevel, _suffix};
}

AddonVersion::Components AddonVersion::parseVersion(std::string_view text)
{
    Components c;
    if (!tryParseVersion(text, c))
        invalidVersion(text);
    return c;
}

std::string AddonVersion::str() const
{
    return std::to_string(_majorNumber) + "." + std::to_string(_minorNumber) + "." + std::to_string(_patchLevel) +
           _suffix.str();
}

bool operator==(const AddonVersion& l, const AddonVersion& r) { return l.components() == r.components(); }
bool operator<(const AddonVersion& l, const AddonVersion& r)
{
    if (l.majorNumber() != r.majorNumber())
        return l.majorNumber() < r.majorNumber();
    if (l.minorNumber() != r.minorNumber())
        return l.minorNumber() < r.minorNumber();
    if (l.patchLevel() != r.patchLevel())
        return l.patchLevel() < r.patchLevel();
    return l.suffix() < r.suffix();
}
bool operator!=(const AddonVersion& l, const AddonVersion& r) { return !(l == r); }
bool operator<=(const AddonVersion& l, const AddonVersion& r) { return !(r < l); }
bool operator>(const AddonVersion& l, const AddonVersion& r) { return r < l; }
bool operator>=(const AddonVersion& l, const AddonVersion& r) { return !(l < r); }
std::ostream& operator<<(std::ostream& out, const AddonVersion& version) { return out << version.str(); }

// ---- Script class ------------------------------------------------------------------------

namespace {

constexpr const char* kScriptClass = "addons.AddonVersion";

/// Argument 0 as a version, held for the call. A strong ghost's own version is taken
/// without counting it (the ghost is an argument of the running call, which holds it); any
/// other form goes through a counted handle. Nil, a missing argument and any other value
/// are script errors: there is nothing to compare with.
class OtherVersion
{
public:
    OtherVersion(const ember::CallContext& ctx, const char* method)
        : _version(ctx.argc > 0 ? ember::Ghost<AddonVersion>::peek(ctx.args[0]) : nullptr)
    {
        if (_version)
            return;
        _held = ctx.requireArg<AddonVersionRef>(0);
        _version = _held.get();
        if (_version)
            return;
        const emRef v = ctx.args[0];
        const char* got = emIsNil(v)      ? "nil"
                          : emIsGhost(v)  ? (emGhost_type(v)->name ? emGhost_type(v)->name : "ghost")
                          : emIsNum(v)    ? "a number"
                          : emIsString(v) ? "a string"
                                          : "another value";
        emRuntimeError(ctx.c_ctx(), "%s.%s: argument #0 must be an %s, got %s", kScriptClass, method, kScriptClass,
                       got);
    }
    const AddonVersion& operator*() const { return *_version; }

private:
    const AddonVersion* _version;
    AddonVersionRef _held;
};

OtherVersion otherVersion(const ember::CallContext& ctx, const char* method) { return OtherVersion(ctx, method); }

} // namespace

bool AddonVersion::equal(const ember::CallContext& ctx) const { return *this == *otherVersion(ctx, "equal"); }
bool AddonVersion::nonEqual(const ember::CallContext& ctx) const { return *this != *otherVersion(ctx, "nonEqual"); }
bool AddonVersion::lowerThan(const ember::CallContext& ctx) const { return *this < *otherVersion(ctx, "lowerThan"); }
bool AddonVersion::lowerThanOrEqual(const ember::CallContext& ctx) const
{
    return !(*otherVersion(ctx, "lowerThanOrEqual") < *this);
}
bool AddonVersion::greaterThan(const ember::CallContext& ctx) const
{
    return *otherVersion(ctx, "greaterThan") < *this;
}
bool AddonVersion::greaterThanOrEqual(const ember::CallContext& ctx) const
{
    return !(*this < *otherVersion(ctx, "greaterThanOrEqual"));
}

void AddonVersion::setupGhost()
{
    using G = ember::Ghost<AddonVersion>;
    using Compare = bool (AddonVersion::*)(const ember::CallContext&) const;
    G& g = G::init(kScriptClass);
    g.member("majorNumber", &AddonVersion::majorNumber)
        .member("minorNumber", &AddonVersion::minorNumber)
        .member("patchLevel", &AddonVersion::patchLevel)
        .member("suffix", &AddonVersion::suffixStr)
        .method("str", G::Method([](AddonVersion& v, const ember::CallContext& ctx) {
                    return ember::toEmber(ctx.c_ctx(), v.str());
                }));
    const std::pair<const char*, Compare> comparisons[] = {
        {"equal", &AddonVersion::equal},
        {"nonEqual", &AddonVersion::nonEqual},
        {"lowerThan", &AddonVersion::lowerThan},
        {"lowerThanOrEqual", &AddonVersion::lowerThanOrEqual},
        {"greaterThan", &AddonVersion::greaterThan},
        {"greaterThanOrEqual", &AddonVersion::greaterThanOrEqual},
    };
    for (const auto& comparison : comparisons)
        g.method(comparison.first, G::Method([fn = comparison.second](AddonVersion& v, const ember::CallContext& ctx) {
                     return ember::toEmberBool((v.*fn)(ctx));
                 }));
}

} // namespace aerovane::addons
