// Screening of printf formats that come from outside the program (data files, protocol
// configurations) before they reach the printf family.
//
// A format from a file is outside input: "%n" writes through an argument, a conversion of
// the wrong type reads an argument that was never passed, "*" widths and "%1$" positions
// consume arguments of their own. Each of these is undefined behaviour or worse, so such a
// format is refused and the caller gets the empty format, which prints nothing.
//
// Threads: any thread; a refused format is logged through the process-wide log stream.

#pragma once

#include <initializer_list>
#include <string>

namespace keelson::strutils {

// The argument a caller will pass to a screened format, after the default promotions.
enum class PrintfArgument {
    Int,     // int32_t, bool, char:      d i o u x X c, with no length or hh, h
    Int64,   // int64_t as long long:     d i o u x X with ll
    Double,  // double or float:          e E f F g G a A, with no length or l
    String,  // a NUL-terminated C string: s
};

// Widths and precisions above this are refused: no sane display format needs them, and a
// huge one would make a single conversion allocate or write without bound.
inline constexpr int kMaxPrintfFieldWidth = 1024;

// Returns `format` when it is safe to use with exactly the given arguments, in order: every
// conversion is well formed and fits its argument, and there are no more conversions than
// arguments ("%%" is a literal and takes none). Otherwise logs a warning and returns "".
std::string sanitizePrintfFormat(const std::string& format,
                                 std::initializer_list<PrintfArgument> arguments);

// For callers that cannot say what they pass: refuses "%n" in every form, "*" widths,
// positional arguments, pointers and malformed conversions, and accepts any other
// well-formed conversion. Formats from data files should use the typed form above.
std::string sanitizePrintfFormat(const std::string& format);

}  // namespace keelson::strutils
