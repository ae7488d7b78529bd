#pragma once
// Number formatting shared by the outputs: the C library's "%.<precision>g" form appended to a
// text, without a stream or an allocation beyond the text's own growth.

#include <charconv>
#include <string>

namespace Tessim {

inline void AppendNumber(std::string& out, double value, int precision)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    out.append(buffer, r.ptr);
}

} // namespace Tessim
