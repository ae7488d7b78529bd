// String helpers used across the core library and the simulator.
//
// Texts are byte strings; where an encoding matters it is UTF-8. Character classes (white
// space, letters, digits, case) are those of the C library's classification functions in the
// "C" locale, which the program keeps for numbers and text.
//
// Threads: every function is re-entrant and may be called from any thread. The few that warn
// about bad input do so through the process-wide log stream.
//
// Printf formats from data files are screened by sanitizePrintfFormat (printf_format.hpp);
// markdown rendering is SimpleMarkdown (simple_markdown.hpp).

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::strutils {

// ---- Splitting, joining and white space --------------------------------------------------

// Splits at every occurrence of `separator`, making at most `maxSplit` splits (0: no limit).
// Consecutive separators give empty parts; an empty text gives one empty part; an empty
// separator gives no parts. A null separator splits at runs of white space instead and never
// yields empty parts; with a limit, the rest after the last part becomes one more part.
std::vector<std::string> split(const std::string& text, const char* separator = nullptr,
                               int maxSplit = 0);

// Splits at runs of any of the characters in `separators`; never yields empty parts.
// Throws ks_exception when `separators` is null or empty.
std::vector<std::string> splitOnAnyOf(const std::string& text, const char* separators);

std::string join(const std::vector<std::string>& parts, const std::string& separator);

std::string strip(const std::string& text);
std::string lstrip(const std::string& text);
std::string rstrip(const std::string& text);
// Strips both ends and collapses every inner run of white space into one space.
std::string simplify(const std::string& text);
std::string stripTrailingNewlines(const std::string& text);

std::string lowercase(std::string text);
std::string uppercase(std::string text);
void lowercaseInPlace(std::string& text);
bool iequals(std::string_view a, std::string_view b);
bool endsWith(std::string_view text, std::string_view suffix);

// Extend `text` with `fill` to `width` characters; a longer text is returned unchanged.
std::string padLeft(const std::string& text, std::size_t width, char fill);
std::string padRight(const std::string& text, std::size_t width, char fill);

// Replaces every occurrence of `search` at or after `start`, left to right; inserted text is
// never searched again. An empty `search` leaves the text unchanged.
std::string replace(const std::string& text, const std::string& search,
                    const std::string& replacement, std::size_t start = 0);

// ---- Numbers ---------------------------------------------------------------------------

// Strict decimal parsing of a non-negative number, for T = int32_t or uint32_t. Leading zeros
// are accepted. Throws ks_format_exception for an empty text or a non-digit and
// ks_range_exception when the value does not fit T.
template <typename T>
T readNonNegativeInt(const std::string& text);

// Lenient: the number at the front of the text (hexadecimal for base 16, octal for 8, decimal
// otherwise); trailing characters are ignored and an unreadable text gives 0.
int32_t toInt(const std::string& text, int base = 10);

// "yes"/"true" (any case) and "1" are true; "no"/"false" and "0" are false; anything else is
// false and logged as a warning.
bool toBool(const std::string& text);

// "h[:m[:s]]" as hours; a leading "-" negates the whole value. Throws ks_format_exception
// for more than three pieces.
double readTime(const std::string& text);

// ---- Versions and templates ------------------------------------------------------------

// Compares dotted versions numerically, component by component, over at most
// `maxComponents` components (0: all). Negative, zero or positive like strcmp; equal leading
// components are ordered by the number of components.
int compareVersions(const std::string& a, const std::string& b, int maxComponents = 0);

// Matches a dotted version against a pattern whose components may be "*": "4.2.1" matches
// "4.*" and "4.2.*" but not "4.2".
bool compareVersionToWildcard(const std::string& version, const std::string& pattern);

// Matches a property path against a template in which "[*]" stands for any index and "*"
// after a name character for any name (letters and "-"). The template may match a prefix.
bool matchPathToTemplate(const std::string& path, const std::string& pathTemplate);

// ---- Encodings -------------------------------------------------------------------------

// Two lower-case hexadecimal digits per byte.
std::string encodeHex(const unsigned char* bytes, std::size_t length);
std::string encodeHex(const std::string& bytes);
// Lenient: skips "0x" prefixes and separators; a lone digit becomes a byte of its own.
std::vector<uint8_t> decodeHex(const std::string& text);

// Appends the decoded bytes of standard base64 text to `out`. Blanks and line ends are
// skipped; decoding stops at "=" or at any other character outside the alphabet.
void decodeBase64(const std::string& text, std::vector<unsigned char>& out);

// C-style escapes: the named escapes for bytes 7 to 13, \" and \\, three-digit octal for every
// other byte outside 32..126. unescape() resolves octal, hexadecimal and named escapes.
std::string escape(const std::string& text);
std::string unescape(std::string_view text);

// The MD5 digest as 32 lower-case hexadecimal digits.
std::string md5(const std::string& text);
std::string md5(const unsigned char* bytes, std::size_t length);

// Conversions at the operating-system boundary. The wide form is UTF-32 here; the local
// 8-bit code page of a Linux host is UTF-8. Text that is not valid UTF-8 (or a wide string
// holding a value that is not a Unicode scalar) gives an empty result.
std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const std::wstring& text);
std::string utf8ToLocal8Bit(const std::string& text);
std::string local8BitToUtf8(const std::string& text);

// UTF-8 to Latin-1. A character above 255 is logged and stored as its lowest byte; a broken
// sequence (or a value above 0x10FFFF) gives the input unchanged.
std::string utf8ToLatin1(const std::string& text);

// Length (1 to 6) of the UTF-8 sequence a lead byte starts.
int utf8SequenceLength(unsigned char leadByte);
// The code point of the sequence at `cursor`, leaving `cursor` on its last byte. A broken or
// truncated sequence gives kBadCodePoint and leaves `cursor` before the first offending byte.
inline constexpr uint32_t kBadCodePoint = 0xFFFFFF;
uint32_t decodeUtf8CodePoint(std::string::const_iterator& cursor,
                             std::string::const_iterator end);

// ---- Coordinates -----------------------------------------------------------------------

// Degree symbol choices for formatCoordinate.
enum DegreeSymbol : int {
    kDegreeStar = 0,     // "*"
    kDegreeSpace = 1,    // " "
    kDegreeLatin1 = 2,   // 0xB0
    kDegreeUtf8 = 3,     // 0xC2 0xB0
};

// One latitude or longitude in one of twelve display formats (0 to 11):
//   0 "12.500000N"   1 "12*30.000'N"   2 "12*30'00.0\"N"   3 "-12.500000" (signed)
//   4 "-12*30.000'" (signed)   5 "-12*30'00.0\"" (signed)   6 "012.500000E" (zero-padded)
//   7, 8 as 1, 2 with wide degrees   9 "012* 30'.000E"   10 "12.500000*N"   11 "01230E"
// A value whose hemisphere letter is N or S counts as a latitude (two-digit wide degrees),
// any other as a longitude (three digits). An unknown format or a non-finite value gives an
// empty text; an unknown symbol index shows "*".
std::string formatCoordinate(double degrees, int format, char hemisphere, int symbolIndex);

// Latitude, "," and longitude, each in `format` with its hemisphere letter (N/E for values
// above 0, S/W otherwise); format 11 joins the two without the comma.
std::string formatGeodAsString(double latitudeDeg, double longitudeDeg, int format,
                               int symbolIndex);

// Reads a typed-in coordinate: "12.5W", "50 30", "50*30'15", "-0 30"; a trailing S or W
// (either case) flips the sign. False, with `degrees` untouched, when it cannot be read.
bool parseStringAsLatLonValue(const std::string& text, double& degrees);

// Reads "latitude, longitude" or "longitude, latitude": hemisphere letters decide the order,
// else `assumeLongitudeFirst`. The outputs (either may be null) are in degrees.
bool parseStringAsGeod(const std::string& text, double* longitudeDeg, double* latitudeDeg,
                       bool assumeLongitudeFirst);

// ---- Other text --------------------------------------------------------------------------

// A text usable as a property-node name: letters, digits and "-" stay; blanks, ".", "/", "\"
// and "_" become "-"; any other byte becomes "_" (logged).
std::string makeStringSafeForPropertyName(const std::string& text);

// The C library's message for an error number; throws ks_error when it has none.
std::string errorString(int errorNumber);

}  // namespace keelson::strutils
