// Screening of printf formats from data files: a format the screen lets through for an
// argument list is then really printed with such arguments, so a conversion it should have
// refused shows as a sanitizer report. The first byte picks the argument list.

#include "fuzz/fuzz_support.hpp"

#include "keelson/misc/printf_format.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

using keelson::strutils::PrintfArgument;
using keelson::strutils::sanitizePrintfFormat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    if (size == 0)
        return 0;
    const std::string format(reinterpret_cast<const char*>(data) + 1, size - 1);
    char out[4096];
    const int i = -12345;
    const long long l = 1234567890123LL;
    const double d = 3.25;
    const char* s = "text";
    std::string f;
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (data[0] % 8) {
    case 0: f = sanitizePrintfFormat(format, {}); std::snprintf(out, sizeof out, f.c_str()); break;
    case 1: f = sanitizePrintfFormat(format, {PrintfArgument::Int}); std::snprintf(out, sizeof out, f.c_str(), i); break;
    case 2: f = sanitizePrintfFormat(format, {PrintfArgument::Double}); std::snprintf(out, sizeof out, f.c_str(), d); break;
    case 3: f = sanitizePrintfFormat(format, {PrintfArgument::String}); std::snprintf(out, sizeof out, f.c_str(), s); break;
    case 4: f = sanitizePrintfFormat(format, {PrintfArgument::Int64}); std::snprintf(out, sizeof out, f.c_str(), l); break;
    case 5:
        f = sanitizePrintfFormat(format, {PrintfArgument::Int, PrintfArgument::Double});
        std::snprintf(out, sizeof out, f.c_str(), i, d);
        break;
    case 6:
        f = sanitizePrintfFormat(format, {PrintfArgument::String, PrintfArgument::Int64, PrintfArgument::Double});
        std::snprintf(out, sizeof out, f.c_str(), s, l, d);
        break;
    default:
        // The untyped screen promises only that nothing is written through an argument and
        // no argument is taken out of turn; it is exercised without printing.
        sanitizePrintfFormat(format);
        break;
    }
    return 0;
}
