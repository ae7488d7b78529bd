#pragma once
// Parsers of option values that are more than one number: a start date and time, an angle
// or a time offset with optional minutes and seconds, a pair of numbers joined by ":", and
// a wind description. They write nothing themselves; the option handlers decide what to do
// with the results. Numbers are read like strtod: the leading number, 0 when there is none.
//
// Dates are counted in 64 bits, so dates after 2038-01-19 work.
//
// Threads: any thread; they keep no state (they log through the process-wide log).

#include <cstdint>
#include <string>

/// Seconds since 1970-01-01 00:00:00 UTC of "year:month:day:hour:minute:second" (UTC); an
/// empty or missing field keeps the current UTC value. -1 for an empty text, a bad year or a
/// year before 1970.
int64_t parse_date_time(const std::string& text);

/// One decimal field of a date-time text at `cursor`, kept in `value` when it is valid.
/// True when the field was absent, empty or valid; the cursor moves past the field and its
/// ":" (to the end of the text after an illegal character).
bool parse_date_field(const char*& cursor, int& value, int minimum, int maximum, const char* name,
                      const std::string& wholeText);

/// "[+|-]h[:m[:s]]" as hours (or degrees) with the sign applied; fractions allowed in every
/// field, anything after a third ":" is ignored.
double parse_time(const std::string& text);

/// "a:b" sets both and is true; a text without ":" sets only `second` and is false.
bool parse_value_pair(const std::string& text, double& first, double& second);

/// "dir[:dir2]@speed[:gust]"; false (nothing set) without "@".
bool parse_wind_values(const std::string& text, double& lowDirection, double& highDirection, double& speed,
                       double& gust);

/// The parts of a --prop value "[type:]path=value". False without a "="; a ":" counts as the
/// type's end only when the path holds more than it (so "a:b" names no type).
struct AVPropOption {
    std::string type;
    std::string path;
    std::string value;
};
bool parse_prop_option(const std::string& text, AVPropOption& out);

/// Whether `value`, read from the text of option `option` (its name without "--"), is a finite
/// number from `lowest` to `highest`; when not, the reason is logged at alert level naming the
/// option, its text and the range (in `unit`, which may be empty), and the option should fail.
bool avOptionNumberFits(const char* option, const std::string& text, double value, double lowest, double highest,
                        const char* unit);

/// The standard text-to-number conversions of option values (leading number, else 0).
double avOptionDouble(const std::string& text);
int avOptionInt(const std::string& text);
