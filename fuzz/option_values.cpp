// The parsers of option values: dates, angles and time offsets, number pairs, winds and plain
// numbers, each given the whole input as its text.

#include "fuzz/fuzz_support.hpp"

#include "src/Main/option_parsers.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    parse_date_time(text);
    parse_time(text);
    double a = 0, b = 0, c = 0, d = 0;
    parse_value_pair(text, a, b);
    parse_wind_values(text, a, b, c, d);
    avOptionDouble(text);
    avOptionInt(text);
    const char* cursor = text.c_str();
    int value = 0;
    while (*cursor) {
        const char* before = cursor;
        if (!parse_date_field(cursor, value, 0, 59, "minute", text) || cursor == before)
            break;
    }
    return 0;
}
