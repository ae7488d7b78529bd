/*
 * Reads a border list into four offsets, each with its own percent flag, and converts them to the
 * units of a rectangle or to fractions of it. Parsing fills a fresh value side by side, copies the
 * missing sides and only then marks it valid. Both conversions run through one helper that pairs
 * each side with the height or width it is measured against.
 */
#include "keelson/canvas/border_insets.hpp"

#include "keelson/misc/strutils.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace keelson::canvas {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The leading number of `text`, as strtof reads it; what follows is ignored.
float leadingNumber(const std::string& text, std::string_view token)
{
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // Nothing was consumed. A lone "%" ends here too, since its sign is cut off before the call,
    // while "10px" passes as 10.
    if (end == text.c_str())
        throw std::invalid_argument("BorderInsets: not a number: '" + std::string(token) + "'");
    // Underflow reads as the tiny number it is; only values past the float range (and
    // spelled-out infinities, which no offset can be) are refused.
    if (std::isinf(value))
        throw std::out_of_range("BorderInsets: number out of range: '" + std::string(token) + "'");
    return value;
}

} // namespace

BorderInsets BorderInsets::parse(std::string_view text)
{
    BorderInsets result;
    if (text.empty())
        return result;

    int count = 0;
    for (const std::string& token : strutils::splitOnAnyOf(std::string(text), " \t\n")) {
        if (count == 4)
            break;  // nothing after the fourth number is read, keywords included
        // Any word counts as a keyword and a later one replaces an earlier: "10 fill stretch"
        // keeps "stretch". So "inf" and "nan" are keywords, while "-inf" reaches leadingNumber and
        // is refused.
        if (isLetter(token.front())) {
            result._keyword = token;
            continue;
        }
        const bool percent = token.back() == '%';
        const std::string number(percent ? token.substr(0, token.size() - 1) : token);
        float value = leadingNumber(number, token);
        // Percent sides are stored as fractions: "50%" becomes 0.5 with its flag set.
        if (percent)
            value /= 100.0f;
        result._offsets[count] = value > 0 ? value : 0;  // negatives and NaN become 0
        result._percent[count] = percent;
        ++count;
    }

    auto copy = [&](int to, int from) {
        result._offsets[to] = result._offsets[from];
        result._percent[to] = result._percent[from];
    };
    // The order matters, because left is copied from right, which may itself be a copy. "5 10%"
    // gives 5, 0.1, 5, 0.1 with the flags of right and left set.
    if (count < 2)
        copy(1, 0);
    if (count < 3)
        copy(2, 0);
    if (count < 4)
        copy(3, 1);

    // Tested after the copying, so "none" also wipes numbers given beside it. The value still
    // becomes valid, and isNone answers true because of the zeros.
    if (result._keyword == "none") {
        result._offsets = {};
        result._keyword.clear();
    }
    result._valid = true;
    return result;
}

bool BorderInsets::isNone() const
{
    if (!_valid)
        return true;
    for (float offset : _offsets)
        if (offset != 0)
            return false;
    return true;
}

template <typename Convert>
BorderInsets::Offsets BorderInsets::perSide(const IntRect& size, Convert convert) const
{
    Offsets out{};
    if (!_valid)
        return out;
    // In the order of the offsets: top and bottom measure against the height, right and left
    // against the width.
    const float extent[4] = {float(size.height()), float(size.width()), float(size.height()),
                             float(size.width())};
    for (int i = 0; i < 4; ++i)
        out[i] = convert(_offsets[i], _percent[i], extent[i]);
    return out;
}

BorderInsets::Offsets BorderInsets::toAbsolute(const IntRect& size) const
{
    // At a height of 200 a top of "25%" gives 0.25 * 200 = 50, while a top of "25" stays 25.
    return perSide(size, [](float offset, bool percent, float extent) {
        return percent ? offset * extent : offset;
    });
}

BorderInsets::Offsets BorderInsets::toRelative(const IntRect& size) const
{
    // At a width of 400 a right side of 20 pixels gives 0.05; percent sides are fractions already.
    return perSide(size, [](float offset, bool percent, float extent) {
        return percent ? offset : extent != 0 ? offset / extent : 0;
    });
}

} // namespace keelson::canvas
