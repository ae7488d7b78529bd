/*
 * Parses a colour text by its outer characters: a leading '#' selects the hexadecimal reader, a
 * closing ')' the functional one, and anything else is looked up by name. Each path works on a
 * local colour that starts as opaque black, so components the text omits keep that value. The
 * result reaches the caller in one assignment at the end.
 */
#include "keelson/scene/util/color.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace keelson {
namespace {

using NameTable = std::map<std::string, osg::Vec4, std::less<>>;

const NameTable& namedColors()
{
    // The transparent comparator std::less<> lets find take a string_view without building a
    // std::string.
    static const NameTable table = {
        {"black", {0, 0, 0, 1}},        {"silver", {0.75f, 0.75f, 0.75f, 1}}, {"gray", {0.5f, 0.5f, 0.5f, 1}},
        {"white", {1, 1, 1, 1}},        {"maroon", {0.5f, 0, 0, 1}},          {"red", {1, 0, 0, 1}},
        {"purple", {0.5f, 0, 0.5f, 1}}, {"fuchsia", {1, 0, 1, 1}},            {"green", {0, 0.5f, 0, 1}},
        {"lime", {0, 1, 0, 1}},         {"olive", {0.5f, 0.5f, 0, 1}},        {"yellow", {1, 1, 0, 1}},
        {"navy", {0, 0, 0.5f, 1}},      {"blue", {0, 0, 1, 1}},               {"teal", {0, 0.5f, 0.5f, 1}},
        {"aqua", {0, 1, 1, 1}},
    };
    return table;
}

// The cast matters because std::isspace is undefined for negative values, which a plain char may
// hold for bytes above 127.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// "#rrggbbaa": pieces of two characters, as the C library's base-16 conversion reads them
// (leading blanks and a sign taken, a piece without digits is 0).
void parseHex(std::string_view digits, osg::Vec4& color)
{
    // At most four pieces are read and further digits are ignored. "#f80" gives red 248/255 and
    // green 0, while blue stays 0 and alpha 1.
    for (int i = 0; i < 4 && !digits.empty(); ++i) {
        char piece[3] = {digits[0], digits.size() > 1 ? digits[1] : '\0', '\0'};
        digits.remove_prefix(digits.size() > 1 ? 2 : 1);
        color[i] = static_cast<float>(std::strtol(piece, nullptr, 16)) / 255.0f;
    }
}

// One argument of the functional notation: its longest leading number.
bool parseNumber(std::string_view piece, float& value)
{
    char small[64];
    std::string large;
    const char* text = small;
    // strtof needs a terminated string, which a string_view does not promise. Pieces of up to 63
    // characters fit the stack buffer with their terminator; longer ones go to the heap.
    if (piece.size() < sizeof small) {
        std::memcpy(small, piece.data(), piece.size());
        small[piece.size()] = '\0';
    } else {
        large.assign(piece);
        text = large.c_str();
    }
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(text, &end);
    // ERANGE is also set when a number underflows, so it fails the piece only for large
    // magnitudes; 1e-50 is accepted as a value near zero. Trailing characters are not checked, so
    // "12px" reads as 12.
    if (end == text || !std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0f))
        return false;
    value = v;
    return true;
}

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

bool parseFunctional(std::string_view args, osg::Vec4& color)
{
    int index = 0;
    size_t i = 0;
    // Arguments after the fourth are never looked at, and missing ones are no error: "rgb(255)" is
    // opaque red.
    while (index < 4) {
        while (i < args.size() && isSeparator(args[i]))
            ++i;
        if (i == args.size())
            break;
        size_t j = i;
        while (j < args.size() && !isSeparator(args[j]))
            ++j;
        float v = 0;
        if (!parseNumber(args.substr(i, j - i), v))
            return false;
        color[index] = index < 3 ? v / 255.0f : v;
        ++index;
        i = j;
    }
    return true;
}

} // namespace

bool parseColor(std::string_view text, osg::Vec4& out)
{
    text = trimmed(text);
    if (text.empty())
        return false;
    osg::Vec4 color(0, 0, 0, 1);
    if (text.front() == '#') {
        parseHex(text.substr(1), color);
    } else if (text.back() == ')') {
        std::string_view args;
        if (text.substr(0, 4) == "rgb(")
            args = text.substr(4);
        else if (text.substr(0, 5) == "rgba(")
            args = text.substr(5);
        else
            return false;
        // The last character is ')' while the prefix ends in '(', so args holds at least that ')'
        // and the removal cannot meet an empty view.
        args.remove_suffix(1);
        if (!parseFunctional(args, color))
            return false;
    } else {
        const NameTable& names = namedColors();
        const auto it = names.find(text);
        if (it == names.end())
            return false;
        color = it->second;
    }
    out = color;
    return true;
}

} // namespace keelson
