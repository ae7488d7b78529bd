#pragma once
// What the HID fuzz targets share: every field of every accepted layout decoded from the
// input's own bytes, as a device decodes an input report, and written into a report buffer
// of the size the device sends.

#include "src/Input/hid_report_layout.hpp"

#include <cstdint>
#include <cstdlib>

namespace fuzz {

inline void exerciseLayouts(const avhid::ReportLayouts& layouts, const uint8_t* data, size_t size)
{
    for (const auto& layout : layouts.reports()) {
        if (layout->byteLength() > avhid::kMaxReportBytes)
            std::abort();  // an oversized layout must have been dropped
        uint8_t out[1 + avhid::kMaxReportBytes] = {};
        for (const auto& f : layout->fields) {
            uint32_t v = avhid::extractBits(data, size, f->bitOffset, f->bitSize);
            if (f->signedValue)
                v = uint32_t(avhid::signExtendBits(v, f->bitSize));
            avhid::insertBits(out + 1, avhid::kMaxReportBytes, f->bitOffset, f->bitSize, v);
        }
    }
}

} // namespace fuzz
