/*
 * Provides text helpers for splitting, number reading, version and path matching, byte encodings,
 * UTF-8 conversion and coordinates. They are free functions that keep no state between calls, and
 * the larger ones rest on the smaller: version and time parsing go through split and toInt, the
 * coordinate parsers through simplify and readLeadingNumber. Failure shows in different ways:
 * splitOnAnyOf, readNonNegativeInt, readTime and errorString throw, the coordinate parsers return
 * false, and the strict UTF-8 conversions and formatCoordinate return an empty string.
 */
#include "keelson/misc/strutils.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/md5.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

namespace keelson::strutils {

namespace {

// The classification functions take an int that must be representable as unsigned char.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only for characters that isHexDigit accepts. Folding the case first lets one subtraction serve
// both cases: 'F' becomes 'f' and gives 15.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

// ---- Splitting, joining and white space --------------------------------------------------

namespace {

// White space is skipped before the loop and again after each word, so i stands on the start of a
// word whenever the loop begins a pass. No empty pieces arise, and text of white space alone gives
// no pieces at all.
std::vector<std::string> splitAtWhiteSpace(const std::string& text, int maxSplit)
{
    std::vector<std::string> parts;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && isSpace(text[i]))
        ++i;
    while (i < n) {
        // The remainder goes in as one last piece with its white space untouched: "a b  c " with
        // maxSplit 1 gives "a" and "b  c ". A maxSplit of zero or less sets no limit.
        if (maxSplit > 0 && static_cast<int>(parts.size()) == maxSplit) {
            parts.push_back(text.substr(i));
            break;
        }
        const std::size_t start = i;
        while (i < n && !isSpace(text[i]))
            ++i;
        parts.push_back(text.substr(start, i - start));
        while (i < n && isSpace(text[i]))
            ++i;
    }
    return parts;
}

}  // namespace

// A null separator selects splitting at runs of white space. An explicit one keeps empty pieces,
// so "a::b" split at ":" gives "a", "" and "b".
std::vector<std::string> split(const std::string& text, const char* separator, int maxSplit)
{
    if (separator == nullptr)
        return splitAtWhiteSpace(text, maxSplit);
    const std::size_t sepLength = std::strlen(separator);
    // An empty separator would match at once without moving the search forward, so it is answered
    // with no pieces.
    if (sepLength == 0)
        return {};

    std::vector<std::string> parts;
    std::size_t last = 0;
    int splits = 0;
    while (maxSplit <= 0 || splits < maxSplit) {
        const std::size_t at = text.find(separator, last, sepLength);
        if (at == std::string::npos)
            break;
        parts.push_back(text.substr(last, at - last));
        last = at + sepLength;
        ++splits;
    }
    // The text after the last separator is added even when empty, so a non-empty separator yields
    // at least one piece; readTime relies on that when it reads pieces[0].
    parts.push_back(text.substr(last));
    return parts;
}

// Runs of separators count as one and those at either end vanish: ",a,;b;" with separators ",;"
// gives "a" and "b".
std::vector<std::string> splitOnAnyOf(const std::string& text, const char* separators)
{
    if (separators == nullptr || *separators == '\0')
        throw ks_exception("illegal/missing seperator string");
    std::vector<std::string> parts;
    std::size_t start = text.find_first_not_of(separators);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(separators, start);
        // npos does double duty here: as a length it takes the rest of the text, and as the next
        // start it ends the loop.
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += separator;
        result += parts[i];
    }
    return result;
}

namespace {

enum class StripMode { Left, Right, Both };

// The begin < end tests keep the two positions from crossing. For text of white space alone the
// first loop moves begin to the end, the second stops at once, and the result is empty.
std::string stripWhiteSpace(const std::string& text, StripMode mode)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (mode != StripMode::Right)
        while (begin < end && isSpace(text[begin]))
            ++begin;
    if (mode != StripMode::Left)
        while (end > begin && isSpace(text[end - 1]))
            --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string strip(const std::string& text) { return stripWhiteSpace(text, StripMode::Both); }
std::string lstrip(const std::string& text) { return stripWhiteSpace(text, StripMode::Left); }
std::string rstrip(const std::string& text) { return stripWhiteSpace(text, StripMode::Right); }

std::string simplify(const std::string& text)
{
    // Word by word, each appended whole: every header line of an HTTP answer passes here.
    std::string result;
    // The result cannot grow longer than the text, so one reservation is enough.
    result.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && isSpace(text[i]))
            ++i;
        if (i >= n)
            return result;
        std::size_t end = i;
        while (end < n && !isSpace(text[end]))
            ++end;
        // The blank goes in front of a word and not behind it, so trailing white space leaves
        // nothing at the end: " a \t b " becomes "a b".
        if (!result.empty())
            result += ' ';
        result.append(text, i, end - i);
        i = end;
    }
}

// Removes any mix of line feeds and carriage returns, so "a\r\n\r\n" becomes "a". Blanks in front
// of them stay.
std::string stripTrailingNewlines(const std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    return text.substr(0, end);
}

// Works byte by byte, so a letter that UTF-8 stores in several bytes is not folded as a character.
// The cast matters because std::tolower is undefined for negative values, which a plain char may
// hold.
void lowercaseInPlace(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowercase(std::string text)
{
    lowercaseInPlace(text);
    return text;
}

std::string uppercase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The length test comes first because the loop indexes both strings by the size of a.
bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The size test keeps the subtraction from wrapping below zero. An empty suffix matches every
// text.
bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The width counts bytes, not characters. Text that is already wide enough comes back whole and is
// not cut.
std::string padLeft(const std::string& text, std::size_t width, char fill)
{
    if (text.size() >= width)
        return text;
    return std::string(width - text.size(), fill) + text;
}

std::string padRight(const std::string& text, std::size_t width, char fill)
{
    if (text.size() >= width)
        return text;
    return text + std::string(width - text.size(), fill);
}

std::string replace(const std::string& text, const std::string& search,
                    const std::string& replacement, std::size_t start)
{
    // An empty search string would be found at every position, so it is turned away before the
    // loop.
    if (search.empty() || start >= text.size())
        return text;
    std::string result = text;
    std::size_t at = result.find(search, start);
    while (at != std::string::npos) {
        result.replace(at, search.size(), replacement);
        // The search goes on behind the inserted text, so a replacement that contains the search
        // string is not replaced again: "a" by "aa" in "aba" gives "aabaa" and ends.
        at = result.find(search, at + replacement.size());
    }
    return result;
}

// ---- Numbers ---------------------------------------------------------------------------

template <typename T>
T readNonNegativeInt(const std::string& text)
{
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>);
    constexpr uint64_t kMax = std::numeric_limits<T>::max();
    // Past this place value one more digit could not fit; only leading zeros may follow.
    constexpr uint64_t kLastPlace = kMax / 10;

    if (text.empty())
        throw ks_format_exception("expected a non-empty string", text, "");
    const auto rangeError = [&] {
        return ks_range_exception("doesn't fit in the specified type: '" + text + "'", "");
    };

    // Digits are taken from the last to the first, with place holding the value of the current
    // position. The largest term is 9 * 10^9, so the 64-bit sums cannot overflow before they are
    // checked.
    uint64_t sum = 0;
    uint64_t place = 1;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (i + 1 < text.size()) {
            // For both types kLastPlace lies between 10^8 and 10^9, so at most ten digits are
            // weighed. Longer text is accepted when the rest is zeros: "00000000000042" reads as
            // 42.
            if (place > kLastPlace) {
                // Any other character in this front part, even one that is no digit, is reported
                // as a range error.
                for (std::size_t j = 0; j <= i; ++j)
                    if (text[j] != '0')
                        throw rangeError();
                break;
            }
            place *= 10;
        }
        if (!isDigit(text[i]))
            throw ks_format_exception(
                "expected a string containing decimal digits only, but got '" + text + "'", text,
                "");
        const uint64_t term = static_cast<uint64_t>(text[i] - '0') * place;
        // Both tests count: for uint32_t, "4294967296" passes the first with a term of 4000000000,
        // but the sum ends one above the maximum and is refused by the second.
        if (term > kMax || sum + term > kMax)
            throw rangeError();
        sum += term;
    }
    return static_cast<T>(sum);
}

// The template body is in a .cpp file, so callers elsewhere can link only against the types
// instantiated here. These are the two that the static_assert admits.
template int32_t readNonNegativeInt<int32_t>(const std::string&);
template uint32_t readNonNegativeInt<uint32_t>(const std::string&);

// Reading is lenient: leading white space is skipped and the rest after the number is ignored, so
// "12abc" gives 12. Unreadable text gives 0, which callers cannot tell from a real zero, and a
// number out of range gives the nearest int32_t limit. Bases other than 16 and 8 read as decimal.
int32_t toInt(const std::string& text, int base)
{
    std::istringstream in(text);
    if (base == 16)
        in >> std::hex;
    else if (base == 8)
        in >> std::oct;
    int32_t value = 0;
    in >> value;
    return value;
}

// The words match in either case but without trimming, so " yes" is not recognised. Unknown text
// is logged and counts as false.
bool toBool(const std::string& text)
{
    if (iequals(text, "yes") || iequals(text, "true") || text == "1")
        return true;
    if (iequals(text, "no") || iequals(text, "false") || text == "0")
        return false;
    KS_LOG(KS_GENERAL, KS_WARN, "Unable to parse string as boolean:" << text);
    return false;
}

// Turns hours, minutes and seconds into decimal hours: "1:30:36" is 1 + 0.5 + 0.01 = 1.51. Missing
// pieces count as zero.
double readTime(const std::string& text)
{
    if (text.empty())
        return 0.0;
    const std::vector<std::string> pieces = split(text, ":");
    if (pieces.size() > 3)
        throw ks_format_exception("Unable to parse time string, too many pieces", text, "");
    const double hours = toInt(pieces[0], 10);
    const double minutes = pieces.size() > 1 ? toInt(pieces[1], 10) : 0;
    const double seconds = pieces.size() > 2 ? toInt(pieces[2], 10) : 0;
    const double result = std::fabs(hours) + minutes / 60.0 + seconds / 3600.0;
    // The sign comes from the first character because the integer hours of "-0:30" are 0 and have
    // lost it; the result is -0.5.
    return text[0] == '-' ? -result : result;
}

// ---- Versions and templates ------------------------------------------------------------

int compareVersions(const std::string& a, const std::string& b, int maxComponents)
{
    const std::vector<std::string> partsA = split(a, ".");
    const std::vector<std::string> partsB = split(b, ".");
    std::size_t count = std::min(partsA.size(), partsB.size());
    if (maxComponents > 0 && static_cast<std::size_t>(maxComponents) < count)
        count = static_cast<std::size_t>(maxComponents);
    for (std::size_t i = 0; i < count; ++i) {
        // Components compare as numbers, so "1.10" ranks above "1.9". The subtraction is widened
        // because two int32_t values can differ by more than int32_t holds, and the clamp keeps
        // the sign when narrowing. Callers should use only the sign of the result.
        const int64_t difference =
            static_cast<int64_t>(toInt(partsA[i], 10)) - toInt(partsB[i], 10);
        if (difference != 0)
            return static_cast<int>(std::clamp<int64_t>(difference, INT32_MIN, INT32_MAX));
    }
    // When the compared components are equal, the version with more components ranks higher:
    // "1.2.1" against "1.2" gives 1.
    return static_cast<int>(partsA.size()) - static_cast<int>(partsB.size());
}

bool compareVersionToWildcard(const std::string& version, const std::string& pattern)
{
    if (version == pattern)
        return true;
    const std::vector<std::string> versionParts = split(version, ".");
    const std::vector<std::string> patternParts = split(pattern, ".");
    bool sawStar = false;
    for (std::size_t i = 0; i < versionParts.size(); ++i) {
        // A version longer than its pattern is accepted only after a star: "2.4.1" fits "2.*" but
        // not "2.4".
        if (i >= patternParts.size())
            return sawStar;
        if (patternParts[i] == "*")
            sawStar = true;
        else if (patternParts[i] != versionParts[i])
            return false;
    }
    return true;
}

bool matchPathToTemplate(const std::string& path, const std::string& pathTemplate)
{
    enum class Mode { Exact, Digits, Name };
    if (path.empty() || pathTemplate.empty())
        return false;

    // t stays below the template's size throughout the loop, because each step forward returns
    // once it reaches the end. A template that is used up therefore accepts whatever is left of
    // the path: "/a[*]" matches "/a[12]/b".
    Mode mode = Mode::Exact;
    std::size_t t = 0;
    for (std::size_t p = 0; p < path.size();) {
        const char c = path[p];
        if (mode != Mode::Exact) {
            // An index star takes digits, a name star takes ASCII letters and hyphens. Either may
            // also take nothing at all.
            const bool inRun = mode == Mode::Digits ? isDigit(c) : (isAsciiLetter(c) || c == '-');
            if (inRun) {
                ++p;
                continue;
            }
            // Leave the wildcard and look at the same path character again.
            mode = Mode::Exact;
            if (++t == pathTemplate.size())
                return true;
            continue;
        }
        if (c != pathTemplate[t])
            return false;
        ++p;
        if (++t == pathTemplate.size())
            return true;
        // The character just matched decides the kind of star: behind '[' it stands for an index,
        // behind anything else for a name.
        if (pathTemplate[t] == '*')
            mode = c == '[' ? Mode::Digits : Mode::Name;
    }
    return mode == Mode::Name && t + 1 == pathTemplate.size();
}

// ---- Encodings -------------------------------------------------------------------------

std::string encodeHex(const unsigned char* bytes, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string result;
    result.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first, so each byte gives exactly two digits: 0x0F becomes "0f".
        result += kDigits[bytes[i] >> 4];
        result += kDigits[bytes[i] & 0x0F];
    }
    return result;
}

std::string encodeHex(const std::string& bytes)
{
    return encodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Digits pair up into bytes, and a character that is no hexadecimal digit ends a pair early. A
// digit left alone becomes a byte of its own: "abc" gives 0xAB and 0x0C, and "1 2" gives 0x01 and
// 0x02.
std::vector<uint8_t> decodeHex(const std::string& text)
{
    std::vector<uint8_t> result;
    bool pending = false;
    int high = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the digit branch, which would otherwise take the zero of the "0x" prefix
        // as data.
        if (c == '0' && i + 1 < text.size() && text[i + 1] == 'x') {
            pending = false;
            ++i;
        } else if (isHexDigit(c)) {
            if (pending)
                result.push_back(static_cast<uint8_t>(high << 4 | hexValue(c)));
            else
                high = hexValue(c);
            pending = !pending;
        } else if (pending) {
            result.push_back(static_cast<uint8_t>(high));
            pending = false;
        }
    }
    if (pending)
        result.push_back(static_cast<uint8_t>(high));
    return result;
}

namespace {

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (isDigit(c))
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

// Appends to out and does not clear it. Blanks and line ends are skipped, and decoding stops at
// the first other character outside the alphabet, keeping what was read up to there.
void decodeBase64(const std::string& text, std::vector<unsigned char>& out)
{
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        if (c == ' ' || c == '\r' || c == '\n')
            continue;
        const int value = base64Value(c);
        if (value < 0)
            break;  // "=" padding or garbage ends the data
        group = group << 6 | static_cast<uint32_t>(value);
        // Four characters of six bits make 24 bits, which leave as three bytes. The casts drop the
        // higher bits.
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    // Two left-over characters carry 12 bits, one byte and four spare bits; three carry 18 bits,
    // two bytes and two spare bits. "TWE=" collects 79236, and shifting by 10 and by 2 gives 77
    // and 97, "Ma". A single left-over character holds no full byte and is dropped.
    if (count == 2) {
        out.push_back(static_cast<unsigned char>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<unsigned char>(group >> 10));
        out.push_back(static_cast<unsigned char>(group >> 2));
    }
}

// The result is printable ASCII only, and unescape turns it back into the same bytes.
std::string escape(const std::string& text)
{
    static constexpr char kNamed[] = "abtnvfr";  // bytes 7 to 13
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 7 && c <= 13) {
            result += '\\';
            result += kNamed[c - 7];
        } else if (c == '"' || c == '\\') {
            result += '\\';
            result += ch;
        } else if (c >= 32 && c <= 126) {
            result += ch;
        } else {
            // Octal escapes are written with all three digits, because unescape reads up to three:
            // byte 1 followed by the character '2' becomes "\0012" and cannot be misread. Byte
            // 0xC8 becomes "\310".
            result += '\\';
            result += static_cast<char>('0' + (c >> 6));
            result += static_cast<char>('0' + ((c >> 3) & 7));
            result += static_cast<char>('0' + (c & 7));
        }
    }
    return result;
}

std::string unescape(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\\') {
            result += c;
            continue;
        }
        if (++i == n)
            break;  // a lone backslash ends the text
        const char e = text[i];
        if (e >= '0' && e <= '7') {
            unsigned value = 0;
            std::size_t digits = 0;
            // The outer test guarantees at least one digit. Three digits can reach 511, so only
            // the low eight bits are kept.
            for (; digits < 3 && i < n && text[i] >= '0' && text[i] <= '7'; ++digits, ++i)
                value = value * 8 + static_cast<unsigned>(text[i] - '0');
            // The digit loop ends one past the last digit and the outer loop steps on again, so
            // one step is taken back.
            --i;
            result += static_cast<char>(value & 0xFF);
            continue;
        }
        switch (e) {
        case 'a': result += '\a'; break;
        case 'b': result += '\b'; break;
        case 'f': result += '\f'; break;
        case 'n': result += '\n'; break;
        case 'r': result += '\r'; break;
        case 't': result += '\t'; break;
        case 'v': result += '\v'; break;
        case 'x': {
            if (i + 1 == n)
                return result;  // "\x" at the very end ends the text
            unsigned value = 0;
            // Takes every hexadecimal digit that follows, not just two, and keeps the low eight
            // bits at each step: "\x141" gives 0x41.
            while (i + 1 < n && isHexDigit(text[i + 1]))
                value = (value * 16 + static_cast<unsigned>(hexValue(text[++i]))) & 0xFF;
            result += static_cast<char>(value);
            break;
        }
        // Any other character stands for itself, which is how the escaped quote and backslash come
        // back.
        default: result += e; break;
        }
    }
    return result;
}

// The 16 digest bytes come back as 32 lowercase hexadecimal digits.
std::string md5(const unsigned char* bytes, std::size_t length)
{
    KSMD5Context context;
    md5Init(&context);
    md5Update(&context, bytes, length);
    uint8_t digest[16];
    md5Final(digest, &context);
    return encodeHex(digest, sizeof digest);
}

std::string md5(const std::string& text)
{
    return md5(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// ---- UTF-8 -------------------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// The surrogate range D800 to DFFF is left out because its values are halves of UTF-16 pairs and
// not characters.
bool isScalarValue(uint32_t c) { return c <= kMaxCodePoint && (c < 0xD800 || c > 0xDFFF); }

// Strict decoding for the boundary conversions: shortest forms only, no surrogates, nothing
// above U+10FFFF. False for text that is not valid UTF-8.
bool decodeStrictUtf8(const std::string& text, std::u32string* out)
{
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        uint32_t value = 0;
        // The smallest value that needs this many bytes. It exposes overlong forms: C0 AF decodes
        // to 0x2F, which is below 0x80 and is refused further down.
        uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the inner loop, which then reads text[i + k] without a test of its own.
        if (n - i < static_cast<std::size_t>(length))
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x02 over 0x82 to 0x20AC.
            value = value << 6 | (next & 0x3F);
        }
        if (value < minimum || !isScalarValue(value))
            return false;
        // A null out only checks the text. On failure out may already hold the characters read so
        // far, so callers discard it.
        if (out != nullptr)
            out->push_back(value);
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// Expects a value that isScalarValue accepts and does not check it again. The branches choose the
// shortest form, the only one that decodeStrictUtf8 takes back.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::wstring utf8ToWide(const std::string& text)
{
    static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32 on this platform");
    std::u32string codePoints;
    // Invalid text gives an empty string, the same as empty input, so a caller that must tell them
    // apart has to look at the input.
    if (!decodeStrictUtf8(text, &codePoints))
        return {};
    return std::wstring(codePoints.begin(), codePoints.end());
}

std::string wideToUtf8(const std::wstring& text)
{
    std::string result;
    result.reserve(text.size());
    for (wchar_t w : text) {
        const auto c = static_cast<uint32_t>(w);
        // One invalid character discards the whole result, including what was already converted.
        if (!isScalarValue(c))
            return {};
        appendUtf8(result, c);
    }
    return result;
}

// The local code page of a Linux host is UTF-8, so both directions only check the text.
std::string utf8ToLocal8Bit(const std::string& text)
{
    return decodeStrictUtf8(text, nullptr) ? text : std::string();
}

std::string local8BitToUtf8(const std::string& text)
{
    return decodeStrictUtf8(text, nullptr) ? text : std::string();
}

// Finds the highest clear bit below the top two, so the answer is meaningful only for a lead byte.
// It knows the five- and six-byte forms too, which decodeStrictUtf8 refuses.
int utf8SequenceLength(unsigned char leadByte)
{
    if (leadByte < 0x80)
        return 1;
    if ((leadByte & 0x20) == 0)
        return 2;
    if ((leadByte & 0x10) == 0)
        return 3;
    if ((leadByte & 0x08) == 0)
        return 4;
    return (leadByte & 0x04) != 0 ? 6 : 5;
}

// The lenient counterpart of decodeStrictUtf8: it accepts overlong forms and surrogates. The
// cursor must not be at the end on entry. It is left on the last byte used, not behind it, so that
// the ++it of a caller's loop moves to the next character.
uint32_t decodeUtf8CodePoint(std::string::const_iterator& cursor, std::string::const_iterator end)
{
    const auto lead = static_cast<unsigned char>(*cursor);
    const int length = utf8SequenceLength(lead);
    if (length == 1)
        return lead;
    // Keeps the payload bits of the lead byte: five for length 2 (mask 0x1F), four for length 3,
    // down to one for length 6.
    uint32_t value = lead & ((1u << (7 - length)) - 1);
    for (int k = 1; k < length; ++k) {
        const auto next = cursor + 1;
        if (next == end)
            return kBadCodePoint;
        const auto byte = static_cast<unsigned char>(*next);
        if (byte < 0x80 || byte > 0xBF)
            return kBadCodePoint;
        // Moves only over accepted bytes, so after a broken sequence the next step of the caller
        // lands on the byte that did not fit.
        cursor = next;
        value = value << 6 | (byte & 0x3F);
    }
    return value;
}

std::string utf8ToLatin1(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        const uint32_t c = decodeUtf8CodePoint(it, text.cend());
        // Text that yields a value beyond Unicode comes back unchanged as a whole, and the part
        // converted so far is dropped.
        if (c > kMaxCodePoint)
            return text;
        // Characters without a Latin-1 code are logged and then cut to their low byte: U+20AC
        // leaves as 0xAC.
        if (c > 0xFF)
            KS_LOG(KS_IO, KS_WARN, "utf8ToLatin1: wrong char value: " << c);
        result += static_cast<char>(c & 0xFF);
    }
    return result;
}

// ---- Coordinates -----------------------------------------------------------------------

namespace {

const char* degreeSymbol(int index)
{
    switch (index) {
    case kDegreeSpace: return " ";
    case kDegreeLatin1: return "\xB0";
    case kDegreeUtf8: return "\xC2\xB0";
    // The plain asterisk is also accepted as the degree separator by parseStringAsLatLonValue.
    default: return "*";
    }
}

// Degrees and minutes for the minute formats, with values that would print as 60.000
// minutes carried into the degrees.
struct DegreesMinutes {
    int degrees;
    double minutes;  // may be a tiny negative value after a carry; printed as |minutes|
};

DegreesMinutes toDegreesMinutes(double absolute)
{
    DegreesMinutes dm{static_cast<int>(absolute), 0.0};
    dm.minutes = (absolute - dm.degrees) * 60.0;
    // From 59.9995 on, three decimals would print as 60.000. For 12.99999999 the minutes are about
    // 59.9999994, so they become a tiny negative number and the degrees 13, printed as 13 and
    // 00.000.
    if (dm.minutes >= 59.9995) {
        dm.minutes -= 60.0;
        dm.degrees = static_cast<int>(absolute + 1.0);
    }
    return dm;
}

struct DegreesMinutesSeconds {
    int degrees;
    int minutes;
    double seconds;  // printed as |seconds|
};

// Expects a magnitude, not a signed value. minutes keeps its fraction until the end, since the
// seconds are derived from it and the carry may still change its whole part.
DegreesMinutesSeconds toDegreesMinutesSeconds(double absolute)
{
    DegreesMinutesSeconds dms{static_cast<int>(absolute), 0, 0.0};
    double minutes = (absolute - dms.degrees) * 60.0;
    dms.seconds = (minutes - std::trunc(minutes)) * 60.0;
    // The limit is 59.95 because seconds print with one decimal. For 12.99999 the seconds are
    // about 59.964, which carries the minutes past 60 and in turn the degrees to 13, leaving 0
    // minutes and about -0.036 seconds.
    if (dms.seconds >= 59.95) {
        minutes += 1.0;
        dms.seconds -= 60.0;
        if (minutes >= 60.0) {
            minutes -= 60.0;
            dms.degrees = static_cast<int>(absolute + 1.0);
        }
    }
    dms.minutes = static_cast<int>(minutes);
    return dms;
}

// Whole minutes and thousandths of a minute; thousandths that round up to 1000 carry into
// the next minute (and a 60th minute into the next degree).
struct DegreesMinutesThousandths {
    int degrees;
    int minutes;
    int thousandths;
};

DegreesMinutesThousandths toDegreesMinutesThousandths(double absolute)
{
    const DegreesMinutes dm = toDegreesMinutes(absolute);
    DegreesMinutesThousandths result{dm.degrees, static_cast<int>(dm.minutes), 0};
    result.thousandths =
        static_cast<int>(std::floor((dm.minutes - result.minutes) * 1000.0 + 0.5));
    // Minutes of 7.9996 give 1000 thousandths after rounding, which become 8 minutes and 0
    // thousandths.
    if (result.thousandths >= 1000) {
        result.thousandths -= 1000;
        if (++result.minutes >= 60) {
            result.minutes -= 60;
            ++result.degrees;
        }
    }
    return result;
}

// Largest magnitude formatted; keeps the integer conversions defined for absurd input.
constexpr double kMaxFormattedDegrees = 1.0e6;

}  // namespace

// The hemisphere letter is printed as given and not checked against the sign; it also selects the
// zero padding in formats 6 to 9 and 11. Formats 3 to 5 leave it out and show the sign instead.
// NaN, infinity, magnitudes above the limit and unknown formats give an empty string.
std::string formatCoordinate(double degrees, int format, char hemisphere, int symbolIndex)
{
    if (!std::isfinite(degrees) || std::fabs(degrees) > kMaxFormattedDegrees)
        return {};
    const double absolute = std::fabs(degrees);
    // Latitudes are padded to two digits of degrees and the rest to three, so that columns line
    // up.
    const bool latitude = hemisphere == 'N' || hemisphere == 'S';
    const bool negative = degrees < 0.0;
    const char* symbol = degreeSymbol(symbolIndex);
    const char h = hemisphere;

    char buffer[128];
    int written = -1;
    switch (format) {
    case 0:
        written = std::snprintf(buffer, sizeof buffer, "%3.6f%c", absolute, h);
        break;
    case 1: {
        const DegreesMinutes dm = toDegreesMinutes(absolute);
        written = std::snprintf(buffer, sizeof buffer, "%d%s%06.3f'%c", dm.degrees, symbol,
                                std::fabs(dm.minutes), h);
        break;
    }
    case 2: {
        const DegreesMinutesSeconds dms = toDegreesMinutesSeconds(absolute);
        written = std::snprintf(buffer, sizeof buffer, "%d%s%02d'%04.1f\"%c", dms.degrees, symbol,
                                dms.minutes, std::fabs(dms.seconds), h);
        break;
    }
    case 3:
        written = std::snprintf(buffer, sizeof buffer, "%3.6f", degrees);
        break;
    case 4: {
        const DegreesMinutes dm = toDegreesMinutes(absolute);
        // The minus sign is part of the format string because the integer degrees of -0.5 are 0
        // and could not carry it.
        written = std::snprintf(buffer, sizeof buffer, negative ? "-%d%s%06.3f'" : "%d%s%06.3f'",
                                dm.degrees, symbol, std::fabs(dm.minutes));
        break;
    }
    case 5: {
        const DegreesMinutesSeconds dms = toDegreesMinutesSeconds(absolute);
        written = std::snprintf(buffer, sizeof buffer,
                                negative ? "-%d%s%02d'%04.1f\"" : "%d%s%02d'%04.1f\"",
                                dms.degrees, symbol, dms.minutes, std::fabs(dms.seconds));
        break;
    }
    case 6:
        // The width counts the point and six decimals: 5.5 becomes "05.500000" in nine places or
        // "005.500000" in ten.
        written = std::snprintf(buffer, sizeof buffer, latitude ? "%09.6f%c" : "%010.6f%c",
                                absolute, h);
        break;
    case 7: {
        const DegreesMinutes dm = toDegreesMinutes(absolute);
        written = std::snprintf(buffer, sizeof buffer,
                                latitude ? "%02d%s%06.3f'%c" : "%03d%s%06.3f'%c", dm.degrees,
                                symbol, std::fabs(dm.minutes), h);
        break;
    }
    case 8: {
        const DegreesMinutesSeconds dms = toDegreesMinutesSeconds(absolute);
        written = std::snprintf(buffer, sizeof buffer,
                                latitude ? "%02d%s%02d'%04.1f\"%c" : "%03d%s%02d'%04.1f\"%c",
                                dms.degrees, symbol, dms.minutes, std::fabs(dms.seconds), h);
        break;
    }
    case 9: {
        const DegreesMinutesThousandths dmt = toDegreesMinutesThousandths(absolute);
        // This layout has a fixed asterisk and ignores symbolIndex. The thousandths stand behind
        // the apostrophe: a latitude of 12.5 with 'N' gives "12* 30'.000N".
        written = std::snprintf(buffer, sizeof buffer,
                                latitude ? "%02d* %02d'.%03d%c" : "%03d* %02d'.%03d%c",
                                dmt.degrees, dmt.minutes, dmt.thousandths, h);
        break;
    }
    case 10:
        written = std::snprintf(buffer, sizeof buffer, "%3.6f%s%c", absolute, symbol, h);
        break;
    case 11: {
        const DegreesMinutes dm = toDegreesMinutes(absolute);
        // Minutes are cut to whole ones, not rounded, and left out when zero: 51.5 gives "5130N"
        // and 51.0 gives "51N". std::fabs covers the small negative value left by a carry.
        const int minutes = static_cast<int>(std::fabs(dm.minutes));
        if (minutes != 0)
            written = std::snprintf(buffer, sizeof buffer, latitude ? "%02d%02d%c" : "%03d%02d%c",
                                    dm.degrees, minutes, h);
        else
            written = std::snprintf(buffer, sizeof buffer, latitude ? "%02d%c" : "%03d%c",
                                    dm.degrees, h);
        break;
    }
    default:
        return {};
    }
    return written < 0 ? std::string() : std::string(buffer);
}

std::string formatGeodAsString(double latitudeDeg, double longitudeDeg, int format,
                               int symbolIndex)
{
    // Exactly zero counts as 'S' here and as 'W' below.
    const char ns = latitudeDeg > 0.0 ? 'N' : 'S';
    const char ew = longitudeDeg > 0.0 ? 'E' : 'W';
    // Format 11 joins both halves without a comma: 51.5 and -7.5 give "5130N00730W". A half that
    // cannot be formatted is empty, while the other half and the comma remain.
    return formatCoordinate(latitudeDeg, format, ns, symbolIndex) + (format == 11 ? "" : ",") +
           formatCoordinate(longitudeDeg, format, ew, symbolIndex);
}

namespace {

// A decimal number at the front of `text` (leading white space allowed, the rest ignored);
// false when nothing is readable, it is out of range or it is not finite.
bool readLeadingNumber(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // std::strtod sets errno on a range error but does not clear it on success, so an old value
    // would be taken for a failure.
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(v))
        return false;
    // Written only on success, so a caller's value survives a failed read.
    value = v;
    return true;
}

// An absent part counts as zero, but a part that is there has to start with a number.
bool readOptionalNumber(const std::string& text, double& value)
{
    if (text.empty()) {
        value = 0.0;
        return true;
    }
    return readLeadingNumber(text, value);
}

}  // namespace

bool parseStringAsLatLonValue(const std::string& text, double& degrees)
{
    const std::string s = simplify(text);
    if (s.empty())
        return false;

    double value = 0.0;
    // simplify has turned every run of white space into one blank, so the first blank or asterisk
    // ends the degrees. Without either, the text is one decimal number.
    const std::size_t split = s.find_first_of(" *");
    if (split == std::string::npos) {
        if (!readLeadingNumber(s, value))
            return false;
    } else {
        double whole = 0.0;
        double minutes = 0.0;
        double seconds = 0.0;
        if (!readLeadingNumber(s.substr(0, split), whole))
            return false;
        const std::size_t apostrophe = s.find('\'', split + 1);
        if (apostrophe != std::string::npos) {
            // For "51 30'36\"N" the minutes are read from "30'" and the seconds from "36\"N", as
            // trailing characters are ignored. That gives 51 + 0.5 + 0.01 = 51.51.
            if (!readOptionalNumber(s.substr(split + 1, apostrophe - split), minutes) ||
                !readOptionalNumber(s.substr(apostrophe + 1), seconds))
                return false;
        } else if (!readOptionalNumber(s.substr(split + 1), minutes)) {
            return false;
        }
        // Only the degrees may carry a sign; it applies to minutes and seconds as well.
        if (minutes < 0.0 || seconds < 0.0)
            return false;
        const double fraction = minutes / 60.0 + seconds / 3600.0;
        // The sign bit, not "< 0": "-0 30" is half a degree south or west.
        value = std::signbit(whole) ? whole - fraction : whole + fraction;
    }

    const char last = s.back();
    // The letter flips whatever sign was read, so "-5S" gives +5. 'N' and 'E' change nothing.
    if (last == 'S' || last == 'W' || last == 's' || last == 'w')
        value = -value;
    degrees = value;
    return true;
}

bool parseStringAsGeod(const std::string& text, double* longitudeDeg, double* latitudeDeg,
                       bool assumeLongitudeFirst)
{
    // The first comma divides the pair, so the numbers themselves need a decimal point.
    const std::size_t comma = text.find(',');
    if (text.empty() || comma == std::string::npos)
        return false;
    const std::string first = simplify(text.substr(0, comma));
    const std::string second = simplify(text.substr(comma + 1));
    double a = 0.0;
    double b = 0.0;
    if (!parseStringAsLatLonValue(first, a) || !parseStringAsLatLonValue(second, b))
        return false;

    const auto endsIn = [](const std::string& s, char upper) {
        return !s.empty() && std::toupper(static_cast<unsigned char>(s.back())) == upper;
    };
    const bool firstNS = endsIn(first, 'N') || endsIn(first, 'S');
    const bool firstEW = endsIn(first, 'E') || endsIn(first, 'W');
    const bool secondNS = endsIn(second, 'N') || endsIn(second, 'S');
    const bool secondEW = endsIn(second, 'E') || endsIn(second, 'W');
    // The letters decide the order only when both halves carry one and they name different axes:
    // "7E,51N" is longitude first whatever the caller assumed. In the other cases the caller's
    // assumption holds.
    bool longitudeFirst = assumeLongitudeFirst;
    if (firstNS && secondEW)
        longitudeFirst = false;
    else if (firstEW && secondNS)
        longitudeFirst = true;

    // Either pointer may be null when the caller wants just one value. Nothing is written unless
    // both halves were read.
    if (longitudeDeg != nullptr)
        *longitudeDeg = longitudeFirst ? a : b;
    if (latitudeDeg != nullptr)
        *latitudeDeg = longitudeFirst ? b : a;
    return true;
}

// ---- Other text --------------------------------------------------------------------------

std::string makeStringSafeForPropertyName(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (isAsciiLetter(c) || isDigit(c) || c == '-') {
            result += c;
            continue;
        }
        switch (c) {
        // Separators and the underscore become hyphens without a message, which keeps the
        // underscore as the mark of a replaced character.
        case '\t': case '\n': case '\r': case ' ': case '.': case '/': case '\\': case '_':
            result += '-';
            break;
        default:
            // Replacement goes byte by byte, so a two-byte UTF-8 letter becomes two underscores
            // and is logged twice, each time with the result so far.
            result += '_';
            KS_LOG(KS_GENERAL, KS_WARN,
                   "makeStringSafeForPropertyName: Modified '" << text << "' to '" << result
                                                               << "'");
            break;
        }
    }
    return result;
}

std::string errorString(int errorNumber)
{
    // strerrordesc_np gives the untranslated message and, unlike strerror, null for numbers
    // the C library does not know; it keeps no per-call state, so any thread may use it.
    const char* message = strerrordesc_np(errorNumber);
    // The check has to precede the return, since building a std::string from a null pointer is
    // undefined.
    if (message == nullptr)
        throw ks_error("unable to get error message for a given error number",
                       std::to_string(errorNumber));
    return message;
}

}  // namespace keelson::strutils
