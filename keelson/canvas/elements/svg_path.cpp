#include "keelson/canvas/elements/svg_path.hpp"

#include "keelson/canvas/vg/segments.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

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
std::optional<bool> readFlag(const std::string& token)
{
    const char* start = token.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return value != 0;
}

bool malformed(size_t index, const std::string& token, const char* expected)
{
    KS_LOG(KS_GENERAL, KS_WARN,
           "malformed SVG path string: expected " << expected << " at token:" << index << " :" << token);
    return false;
}

} // namespace

std::optional<float> readSVGLength(const std::string& token)
{
    std::string number = token;
    float scale = 1.0f;
    if (number.size() >= 2 && number.compare(number.size() - 2, 2, "px") == 0) {
        number.resize(number.size() - 2);
    } else if (!number.empty() && number.back() == '%') {
        number.pop_back();
        scale = 0.01f;
    }
    const char* start = number.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(start, &end);
    if (end == start)
        return std::nullopt;
    // Overflow, and the words strtof reads as infinity or NaN, give no coordinate.
    if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0f))
        return std::nullopt;
    return value * scale;
}

float parseSVGLength(const std::string& token)
{
    return readSVGLength(token).value_or(0.0f);
}

bool parseSVGPath(const std::string& text, std::vector<uint8_t>& commands,
                  std::vector<float>& coordinates)
{
    const std::vector<std::string> tokens = strutils::splitOnAnyOf(text, "\t \n\r,");
    const size_t count = tokens.size();
    char letter = 0;   // the current command letter (upper case), 0 for none
    int arguments = 0; // its arguments per segment
    uint8_t relative = 0;
    float values[7];

    size_t i = 0;
    while (i < count) {
        const std::string& token = tokens[i];
        if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0]))) {
            const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
            const int n = argumentCount(upper);
            if (n < 0) {
                KS_LOG(KS_GENERAL, KS_WARN, "unrecognized SVG path command: " << token << " at token " << i);
                return false;
            }
            letter = upper;
            arguments = n;
            relative = std::islower(static_cast<unsigned char>(token[0])) ? vg::RELATIVE : 0;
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
                   "malformed SVG path string: expected a command at token:" << i << " :" << tokens[i]);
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
                const std::string& arg = tokens[i + k];
                if (k == 3 || k == 4) {
                    const std::optional<bool> flag = readFlag(arg);
                    if (!flag)
                        return malformed(i + k, arg, "an arc flag");
                    flags[k - 3] = *flag;
                } else {
                    const std::optional<float> v = readSVGLength(arg);
                    if (!v)
                        return malformed(i + k, arg, "a number");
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
                const std::optional<float> v = readSVGLength(tokens[i + k]);
                if (!v)
                    return malformed(i + k, tokens[i + k], "a number");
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
