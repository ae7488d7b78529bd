/*
 * Turns the text of command-line options into numbers, dates and name parts, leaving it to the
 * caller to apply them. The multi-part time readers move a shared cursor through the text one
 * field at a time, so each call starts where the previous one stopped and the order of calls
 * decides which field is which. The other parsers split at the first separator and convert the
 * pieces with avOptionDouble. Bad dates and out-of-range numbers are logged here, and the return
 * value tells the caller about the failure.
 */
#include "src/Main/option_parsers.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/calendar.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cctype>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The longest field, in characters, that the parsers read.
constexpr size_t kMaxField = 255;

std::string localTimeText(int64_t seconds)
{
    // The host's offset from UTC at that instant, through the C library's zone rules.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime returns a pointer to storage that the C library reuses, so the result is copied at
    // once. It returns null for a time it cannot represent; the text then shows UTC, split with a
    // zero offset.
    if (const std::tm* converted = std::localtime(&t))
        local = *converted;
    else
        keelson::calendar::splitTime(seconds, 0, local);
    char buffer[64];
    return keelson::calendar::textForm(local, buffer);
}

} // namespace

// strtod also accepts "inf" and "nan", so a result that must be bounded still has to go through
// avOptionNumberFits.
double avOptionDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

bool avOptionNumberFits(const char* option, const std::string& text, double value, double lowest, double highest,
                        const char* unit)
{
    // Both bounds are inclusive. The isfinite test matters when a bound is infinite, because an
    // infinite value would otherwise pass the comparison.
    if (std::isfinite(value) && value >= lowest && value <= highest)
        return true;
    const std::string units = unit && *unit ? std::string(" ") + unit : std::string();
    if (std::isinf(lowest) && std::isinf(highest))
        KS_LOG(KS_GENERAL, KS_ALERT, "Invalid value for --" << option << ": '" << text << "' (a finite number is needed)");
    else
        KS_LOG(KS_GENERAL, KS_ALERT,
               "Invalid value for --" << option << ": '" << text << "' (a number from " << lowest << units << " to "
                                      << highest << units << " is needed)");
    return false;
}

int avOptionInt(const std::string& text)
{
    // atoi's leading decimal integer, held to the int range instead of overflowing.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool parse_date_field(const char*& cursor, int& value, int minimum, int maximum, const char* name,
                      const std::string& wholeText)
{
    // At the end of the text `value` stays as the caller set it, which is how omitted trailing
    // fields keep their defaults.
    if (*cursor == '\0')
        return true;
    std::string digits;
    while (std::isdigit(static_cast<unsigned char>(*cursor)) && digits.size() < kMaxField)
        digits += *cursor++;
    if (*cursor != ':' && *cursor != '\0') {
        KS_LOG(KS_GENERAL, KS_ALERT, "Illegal character in time string for " << name << ": '" << *cursor << "'.");
        // Jumping to the end makes later calls for the remaining fields return at once, so those
        // fields keep their defaults instead of being read from misaligned text.
        cursor += std::strlen(cursor);
        return false;
    }
    // The separator is consumed before the range check, so an out-of-range field does not disturb
    // the next one: in "2024:13:5" the month is logged and left alone, and the day still becomes
    // 5.
    if (*cursor == ':')
        ++cursor;
    if (digits.empty())
        return true;
    // Far more digits than any range allows are out of range, never an overflow.
    const long long number = digits.size() > 9 ? LLONG_MAX : std::strtoll(digits.c_str(), nullptr, 10);
    if (number >= minimum && number <= maximum) {
        value = static_cast<int>(number);
        return true;
    }
    KS_LOG(KS_GENERAL, KS_ALERT,
           "Invalid " << name << " in '" << wholeText << "'. Valid range is " << minimum << "-" << maximum << ".");
    return false;
}

int64_t parse_date_time(const std::string& text)
{
    if (text.empty())
        return -1;

    KSTime now;
    now.update(KSGeod(), 0, 0);
    const std::tm& utc = now.utc();
    // std::tm counts years from 1900 and months from 0. The fields are held in calendar form for
    // parsing and converted back for ksTimeGetGMT.
    int year = utc.tm_year + 1900;
    int month = utc.tm_mon + 1;
    int day = utc.tm_mday;
    int hour = utc.tm_hour;
    int minute = utc.tm_min;
    int second = utc.tm_sec;

    const char* cursor = text.c_str();
    // Only a bad year rejects the whole text. The results of the later fields are ignored on
    // purpose of the defaults: a rejected one has been logged and keeps its current UTC value.
    if (!parse_date_field(cursor, year, 0, 9999, "year", text))
        return -1;
    if (year < 1970) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Invalid year '" << year << "'. Use 1970 or later.");
        return -1;
    }
    parse_date_field(cursor, month, 1, 12, "month", text);
    parse_date_field(cursor, day, 1, 31, "day", text);
    parse_date_field(cursor, hour, 0, 23, "hour", text);
    parse_date_field(cursor, minute, 0, 59, "minute", text);
    parse_date_field(cursor, second, 0, 59, "second", text);

    const int64_t result = static_cast<int64_t>(ksTimeGetGMT(year - 1900, month - 1, day, hour, minute, second));
    KS_LOG(KS_GENERAL, KS_INFO, "Configuring startup time to " << localTimeText(result) << "\n");
    return result;
}

namespace {

// Reads one field up to ":" or the end (at most kMaxField characters are converted) and
// steps over the ":".
double readTimeField(const char*& cursor)
{
    std::string field;
    while (*cursor && *cursor != ':') {
        // Characters beyond the limit are dropped but still stepped over, so the cursor ends at
        // the next field whatever the length of this one.
        if (field.size() < kMaxField)
            field += *cursor;
        ++cursor;
    }
    if (*cursor == ':')
        ++cursor;
    return avOptionDouble(field);
}

} // namespace

double parse_time(const std::string& text)
{
    const char* cursor = text.c_str();
    // The sign is taken off first and applied to the sum, so it covers minutes and seconds as
    // well: "-1:30" is -(1 + 30/60) = -1.5, and "-0:30" is -0.5 although its first field is zero.
    double sign = 1.0;
    if (*cursor == '+') {
        ++cursor;
    } else if (*cursor == '-') {
        ++cursor;
        sign = -1.0;
    }
    double value = 0.0;
    if (*cursor)
        value = readTimeField(cursor);
    if (*cursor)
        value += readTimeField(cursor) / 60.0;
    if (*cursor)
        value += readTimeField(cursor) / 3600.0;
    KS_LOG(KS_GENERAL, KS_INFO, " parse_time() = " << sign * value);
    return sign * value;
}

bool parse_value_pair(const std::string& text, double& first, double& second)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        // `first` is left untouched here, so a caller can tell a single number by the false result
        // and keep its own value for `first`.
        second = avOptionDouble(text);
        return false;
    }
    first = avOptionDouble(text.substr(0, colon));
    second = avOptionDouble(text.substr(colon + 1));
    return true;
}

bool parse_wind_values(const std::string& text, double& lowDirection, double& highDirection, double& speed,
                       double& gust)
{
    const size_t at = text.find('@');
    if (at == std::string::npos)
        return false;
    // A part without ":" fills both of its outputs. "270@10" gives directions 270 and 270 with
    // speed and gust 10, while "270:290@10:15" gives 270, 290, 10 and 15.
    auto split = [](const std::string& part, double& a, double& b) {
        const size_t colon = part.find(':');
        if (colon == std::string::npos) {
            a = b = avOptionDouble(part);
        } else {
            a = avOptionDouble(part.substr(0, colon));
            b = avOptionDouble(part.substr(colon + 1));
        }
    };
    split(text.substr(0, at), lowDirection, highDirection);
    split(text.substr(at + 1), speed, gust);
    return true;
}

bool parse_prop_option(const std::string& text, AVPropOption& out)
{
    // The first "=" splits the text, so the value itself may contain "=" or ":".
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string namePart = text.substr(0, equals);
    out.value = text.substr(equals + 1);
    out.type.clear();
    out.path = namePart;
    const size_t colon = namePart.find(':');
    // A ":" at either end of the name stays part of the path. "double:/a/b=1" yields type
    // "double", path "/a/b" and value "1", while ":x=1" keeps the path ":x" with an empty type.
    if (colon != std::string::npos && colon != 0 && colon + 1 != namePart.size()) {
        out.type = namePart.substr(0, colon);
        out.path = namePart.substr(colon + 1);
    }
    return true;
}
