#include "keelson/canvas/elements/svg_path.hpp"

#include "keelson/canvas/vg/segments.hpp"
#include "keelson/debug/logstream.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace keelson::canvas {

namespace {

// Arguments a command letter reads per segment; -1 for a letter that is no command.
int argumentCount(char upper)
{
    switch (upper) {
    case 'Z': return 0;
    case 'H': case 'V': return 1;
    case 'M': case 'L': case 'T': return 2;
    case 'S': case 'Q': return 4;
    case 'C': return 6;
    case 'A': return 7;
    default: return -1;
    }
}

uint8_t segmentOf(char upper)
{
    switch (upper) {
    case 'L': return vg::LINE_TO;
    case 'H': return vg::HLINE_TO;
    case 'V': return vg::VLINE_TO;
    case 'C': return vg::CUBIC_TO;
    case 'S': return vg::SCUBIC_TO;
    case 'Q': return vg::QUAD_TO;
    case 'T': return vg::SQUAD_TO;
    default: return vg::MOVE_TO;
    }
}

// An arc flag: a decimal integer, any non-zero value sets it.
std::optional<bool> readFlag(const char* start)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return value != 0;
}

bool malformed(size_t index, const std::string_view token, const char* expected)
{
    KS_LOG(KS_GENERAL, KS_WARN,
           "malformed SVG path string: expected " << expected << " at token:" << index << " :" << token);
    return false;
}

} // namespace

namespace {

bool isSeparator(char c)
{
    return c == '\t' || c == ' ' || c == '\n' || c == '\r' || c == ',';
}

// A token of the text: a run of characters between separators. Read in place: a separator or
// the end of the text stops every number strtof reads, so no token needs a copy of its own.
struct Token {
    const char* begin;
    size_t size;
    std::string text() const { return std::string(begin, size); }
};

std::vector<Token> tokenize(const std::string& text)
{
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 3 + 1);
    const char* p = text.c_str();
    const char* const end = p + text.size();
    while (p < end) {
        while (p < end && isSeparator(*p))
            ++p;
        const char* start = p;
        while (p < end && !isSeparator(*p))
            ++p;
        if (p > start)
            tokens.push_back({start, static_cast<size_t>(p - start)});
    }
    return tokens;
}

// The length of a token that lies in a terminated text (see Token). A unit at its end needs
// no stripping, as strtof stops before it; "%" scales.
std::optional<float> readLength(const char* start, size_t size)
{
    if (size == 0)
        return std::nullopt;
    const float scale = start[size - 1] == '%' ? 0.01f : 1.0f;
    char* end = nullptr;
    const float value = std::strtof(start, &end);
    if (end == start || end > start + size)
        return std::nullopt;
    // Overflow, and the words strtof reads as infinity or NaN, give no coordinate.
    if (!std::isfinite(value))
        return std::nullopt;
    return value * scale;
}

} // namespace

std::optional<float> readSVGLength(const std::string& token)
{
    return readLength(token.c_str(), token.size());
}

float parseSVGLength(const std::string& token)
{
    return readSVGLength(token).value_or(0.0f);
}

bool parseSVGPath(const std::string& text, std::vector<uint8_t>& commands,
                  std::vector<float>& coordinates)
{
    const std::vector<Token> tokens = tokenize(text);
    const size_t count = tokens.size();
    char letter = 0;   // the current command letter (upper case), 0 for none
    int arguments = 0; // its arguments per segment
    uint8_t relative = 0;
    float values[7];

    size_t i = 0;
    while (i < count) {
        const Token& token = tokens[i];
        if (token.size == 1 && std::isalpha(static_cast<unsigned char>(token.begin[0]))) {
            const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(token.begin[0])));
            const int n = argumentCount(upper);
            if (n < 0) {
                KS_LOG(KS_GENERAL, KS_WARN, "unrecognized SVG path command: " << token.text() << " at token " << i);
                return false;
            }
            letter = upper;
            arguments = n;
            relative = std::islower(static_cast<unsigned char>(token.begin[0])) ? vg::RELATIVE : 0;
            ++i;
        }
        if (count - i < static_cast<size_t>(arguments)) {
            KS_LOG(KS_GENERAL, KS_WARN, "insufficent SVG path tokens");
            return false;
        }
        if (letter == 0) {
            if (i >= count)
                break;
            KS_LOG(KS_GENERAL, KS_WARN,
                   "malformed SVG path string: expected a command at token:" << i << " :" << tokens[i].text());
            return false;
        }
        if (letter == 'Z') {
            commands.push_back(vg::CLOSE_PATH);
            letter = 0;
            arguments = 0;
            continue;
        }

        // Read the whole segment before appending any of it.
        if (letter == 'A') {
            bool flags[2] = {false, false};
            for (int k = 0; k < 7; ++k) {
                const Token& arg = tokens[i + k];
                if (k == 3 || k == 4) {
                    const std::optional<bool> flag = readFlag(arg.begin);
                    if (!flag)
                        return malformed(i + k, {arg.begin, arg.size}, "an arc flag");
                    flags[k - 3] = *flag;
                } else {
                    const std::optional<float> v = readLength(arg.begin, arg.size);
                    if (!v)
                        return malformed(i + k, {arg.begin, arg.size}, "a number");
                    values[k] = *v;
                }
            }
            const bool large = flags[0];
            const bool sweep = flags[1];
            const uint8_t arc = sweep ? (large ? vg::LCCWARC_TO : vg::SCCWARC_TO)
                                      : (large ? vg::LCWARC_TO : vg::SCWARC_TO);
            commands.push_back(arc | relative);
            coordinates.insert(coordinates.end(), {values[0], values[1], values[2], values[5], values[6]});
        } else {
            for (int k = 0; k < arguments; ++k) {
                const Token& arg = tokens[i + k];
                const std::optional<float> v = readLength(arg.begin, arg.size);
                if (!v)
                    return malformed(i + k, {arg.begin, arg.size}, "a number");
                values[k] = *v;
            }
            commands.push_back(segmentOf(letter) | relative);
            coordinates.insert(coordinates.end(), values, values + arguments);
            // Pairs after a move without a new letter are lines.
            if (letter == 'M')
                letter = 'L';
        }
        i += static_cast<size_t>(arguments);
    }
    return true;
}

} // namespace keelson::canvas
