// What the HID tests share: descriptors as hexadecimal text and a reader of such text.
#pragma once

#include "keelson/misc/strutils.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace avhidtest {

inline std::vector<uint8_t> bytes(const std::string& hex) { return keelson::strutils::decodeHex(hex); }

inline const char* const kBootMouse =
    "05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02"
    " 95 01 75 05 81 01 05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 06 C0 C0";

inline const char* const kBootKeyboard =
    "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08"
    " 81 01 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00"
    " 25 65 05 07 19 00 29 65 81 00 C0";

} // namespace avhidtest
