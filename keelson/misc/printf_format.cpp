#include "keelson/misc/printf_format.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace keelson::strutils {

namespace {

enum class Length { None, Char, Short, Long, LongLong, LongDouble, IntMax, Size, PtrDiff };

struct Conversion {
    Length length = Length::None;
    char type = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isFlag(char c) { return c != 0 && std::strchr("-+ #0'", c) != nullptr; }

// A decimal field (width or precision) of at most kMaxPrintfFieldWidth; advances `i`.
bool readField(const std::string& f, std::size_t& i)
{
    long value = 0;
    while (i < f.size() && isDigit(f[i])) {
        value = value * 10 + (f[i++] - '0');
        if (value > kMaxPrintfFieldWidth)
            return false;
    }
    return true;
}

Length readLength(const std::string& f, std::size_t& i)
{
    const auto next = [&](char c) { return i < f.size() && f[i] == c; };
    if (next('h')) {
        ++i;
        if (next('h')) {
            ++i;
            return Length::Char;
        }
        return Length::Short;
    }
    if (next('l')) {
        ++i;
        if (next('l')) {
            ++i;
            return Length::LongLong;
        }
        return Length::Long;
    }
    if (next('L')) return ++i, Length::LongDouble;
    if (next('j')) return ++i, Length::IntMax;
    if (next('z')) return ++i, Length::Size;
    if (next('t')) return ++i, Length::PtrDiff;
    return Length::None;
}

bool isIntegerType(char c) { return c != 0 && std::strchr("diouxX", c) != nullptr; }
bool isFloatType(char c) { return c != 0 && std::strchr("eEfFgGaA", c) != nullptr; }

// Whether the C library defines this length for this conversion at all.
bool isStandardPair(const Conversion& c)
{
    if (isIntegerType(c.type))
        return c.length != Length::LongDouble;
    if (isFloatType(c.type))
        return c.length == Length::None || c.length == Length::Long ||
               c.length == Length::LongDouble;
    if (c.type == 'c' || c.type == 's')
        return c.length == Length::None || c.length == Length::Long;
    return false;  // "n", "p", positional-only and unknown conversions
}

// The conversions of `format` in order, or nothing when any of them is malformed or of a
// kind that is never safe with outside formats.
std::optional<std::vector<Conversion>> parseConversions(const std::string& f)
{
    std::vector<Conversion> conversions;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        if (++i == f.size())
            return std::nullopt;  // a dangling "%"
        if (f[i] == '%')
            continue;
        // "%1$d": positions let a format pick arguments (and skip some) by itself.
        std::size_t j = i;
        while (j < f.size() && isDigit(f[j]))
            ++j;
        if (j > i && j < f.size() && f[j] == '$')
            return std::nullopt;
        while (i < f.size() && isFlag(f[i]))
            ++i;
        if (i < f.size() && f[i] == '*')
            return std::nullopt;  // the width would be read from an argument
        if (!readField(f, i))
            return std::nullopt;
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*')
                return std::nullopt;
            if (!readField(f, i))
                return std::nullopt;
        }
        Conversion c;
        c.length = readLength(f, i);
        if (i == f.size())
            return std::nullopt;
        c.type = f[i];
        if (!isStandardPair(c))
            return std::nullopt;
        conversions.push_back(c);
    }
    return conversions;
}

bool fits(const Conversion& c, PrintfArgument argument)
{
    const bool shortOrNone =
        c.length == Length::None || c.length == Length::Char || c.length == Length::Short;
    switch (argument) {
    case PrintfArgument::Int:
        return (isIntegerType(c.type) && shortOrNone) ||
               (c.type == 'c' && c.length == Length::None);
    case PrintfArgument::Int64:
        return isIntegerType(c.type) && c.length == Length::LongLong;
    case PrintfArgument::Double:
        return isFloatType(c.type) && (c.length == Length::None || c.length == Length::Long);
    case PrintfArgument::String:
        return c.type == 's' && c.length == Length::None;
    }
    return false;
}

std::string refuse(const std::string& format)
{
    KS_LOG(KS_IO, KS_WARN, "sanitizePrintfFormat: bad format string:" << format);
    return {};
}

// Any "%n" text is refused outright, even "%%n", which is only a literal: such a format
// has no honest use and refusing it keeps the rule simple to state.
bool containsPercentN(const std::string& format) { return format.find("%n") != std::string::npos; }

}  // namespace

std::string sanitizePrintfFormat(const std::string& format,
                                 std::initializer_list<PrintfArgument> arguments)
{
    if (containsPercentN(format))
        return refuse(format);
    const auto conversions = parseConversions(format);
    if (!conversions || conversions->size() > arguments.size())
        return refuse(format);
    auto argument = arguments.begin();
    for (const Conversion& c : *conversions)
        if (!fits(c, *argument++))
            return refuse(format);
    return format;
}

std::string sanitizePrintfFormat(const std::string& format)
{
    if (containsPercentN(format) || !parseConversions(format))
        return refuse(format);
    return format;
}

}  // namespace keelson::strutils
