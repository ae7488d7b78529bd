#pragma once
// Add-on versions: MAJOR.MINOR.PATCHLEVEL with an optional pre-release part (a, b or rc
// and a number) and an optional development part (".dev" and a number), as in 1.2.3,
// 1.2.3rc1 and 1.2.3a1.dev2. The grammar is strict: no sign, blank, upper-case letter or
// other separator anywhere, every number fits a signed 32-bit integer, and pre-release and
// development numbers are at least 1. Development releases come before the pre-releases of
// the same number, which come before the final release.
//
// Values are immutable once built, so they may be read from any thread. The parsers throw
// ks_format_exception for a malformed text and ks_range_exception for a number that does
// not fit 32 bits; nothing is logged. The script class is registered and used on the
// interpreter's thread.

#include "keelson/threads/weak_referenced.hpp"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tuple>

namespace ember {
struct CallContext;
}

namespace aerovane::addons {

/// The integer values are the order of the kinds in comparisons.
enum class AddonVersionSuffixPrereleaseType : int32_t { a = 0, b = 1, rc = 2, none = 3 };

/// "a", "b", "rc" or the empty text.
std::string_view prereleaseTypeLetters(AddonVersionSuffixPrereleaseType type);

class AddonVersionSuffix
{
public:
    using Components = std::tuple<AddonVersionSuffixPrereleaseType, int32_t, bool, int32_t>;

    /// Stores the fields unchecked.
    explicit AddonVersionSuffix(AddonVersionSuffixPrereleaseType prereleaseType = AddonVersionSuffixPrereleaseType::none,
                                int32_t prereleaseNumber = 0, bool developmentRelease = false,
                                int32_t developmentReleaseNumber = 0);
    /// Parses a suffix text ("" gives the empty suffix).
    explicit AddonVersionSuffix(const std::string& text);
    explicit AddonVersionSuffix(const char* text);
    explicit AddonVersionSuffix(const Components& components);

    Components components() const;
    AddonVersionSuffixPrereleaseType prereleaseType() const { return _prereleaseType; }
    int32_t prereleaseNumber() const { return _prereleaseNumber; }
    bool developmentRelease() const { return _developmentRelease; }
    int32_t developmentReleaseNumber() const { return _developmentReleaseNumber; }
    bool empty() const;

    /// The text form; throws ks_error for a pre-release type outside the enumeration.
    std::string str() const;

    /// The fields of a suffix text; throws as the text constructors.
    static Components parseSuffix(std::string_view text);

    friend bool operator==(const AddonVersionSuffix& l, const AddonVersionSuffix& r);
    friend bool operator<(const AddonVersionSuffix& l, const AddonVersionSuffix& r);

private:
    AddonVersionSuffixPrereleaseType _prereleaseType;
    int32_t _prereleaseNumber;
    bool _developmentRelease;
    int32_t _developmentReleaseNumber;
};

bool operator!=(const AddonVersionSuffix& l, const AddonVersionSuffix& r);
bool operator<=(const AddonVersionSuffix& l, const AddonVersionSuffix& r);
bool operator>(const AddonVersionSuffix& l, const AddonVersionSuffix& r);
bool operator>=(const AddonVersionSuffix& l, const AddonVersionSuffix& r);
std::ostream& operator<<(std::ostream& out, const AddonVersionSuffix& suffix);

/// Shared through KSSharedPtr (add-on records, scripts); never changes after construction.
class AddonVersion : public KSWeakReferenced
{
public:
    using Components = std::tuple<int32_t, int32_t, int32_t, AddonVersionSuffix>;

    /// Stores the fields unchecked.
    explicit AddonVersion(int32_t majorNumber = 0, int32_t minorNumber = 0, int32_t patchLevel = 0,
                          AddonVersionSuffix suffix = AddonVersionSuffix());
    /// Parses a version text.
    explicit AddonVersion(const std::string& text);
    explicit AddonVersion(const char* text);
    explicit AddonVersion(const Components& components);
    AddonVersion(const AddonVersion& other);
    AddonVersion& operator=(const AddonVersion& other);
    ~AddonVersion() = default;

    Components components() const;
    int32_t majorNumber() const { return _majorNumber; }
    int32_t minorNumber() const { return _minorNumber; }
    int32_t patchLevel() const { return _patchLevel; }
    AddonVersionSuffix suffix() const { return _suffix; }
    std::string suffixStr() const { return _suffix.str(); }
    std::string str() const;

    /// The fields of a version text; throws as the text constructors.
    static Components parseVersion(std::string_view text);

    // Script methods: argument 0 must be a version; anything else is a script error.
    bool equal(const ember::CallContext& ctx) const;
    bool nonEqual(const ember::CallContext& ctx) const;
    bool lowerThan(const ember::CallContext& ctx) const;
    bool lowerThanOrEqual(const ember::CallContext& ctx) const;
    bool greaterThan(const ember::CallContext& ctx) const;
    bool greaterThanOrEqual(const ember::CallContext& ctx) const;

    /// Registers the script class "addons.AddonVersion" (again: replaces it).
    static void setupGhost();

private:
    int32_t _majorNumber;
    int32_t _minorNumber;
    int32_t _patchLevel;
    AddonVersionSuffix _suffix;
};

using AddonVersionRef = KSSharedPtr<AddonVersion>;

bool operator==(const AddonVersion& l, const AddonVersion& r);
bool operator!=(const AddonVersion& l, const AddonVersion& r);
bool operator<(const AddonVersion& l, const AddonVersion& r);
bool operator<=(const AddonVersion& l, const AddonVersion& r);
bool operator>(const AddonVersion& l, const AddonVersion& r);
bool operator>=(const AddonVersion& l, const AddonVersion& r);
std::ostream& operator<<(std::ostream& out, const AddonVersion& version);

} // namespace aerovane::addons
