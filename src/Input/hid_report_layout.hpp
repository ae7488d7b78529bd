#pragma once
// HID report layouts: what the reports of one HID device carry. Every report is a type
// (8 input, 9 output, 11 feature), a number (0 for unnumbered reports) and an ordered list
// of named bit fields. Field names are the event names of the device's configuration: an
// input field fires the event of its name, and an event's sent values land in the output or
// feature field of its name.
//
// Layouts come from a parsed report descriptor (addField / scanCollection, named by usage:
// "abs-x-translate", "rel-wheel", "button-3", a number appended when a name repeats) or
// from XML report definitions (readXmlReport: elements named like "button-1" with `size`,
// `count` and `is-signed`, "unused-bits" for padding).
//
// Bits are numbered from the least significant bit of the first data byte (after the
// report-number byte); fields are read and written through a 64-bit window, so a field of
// up to 32 bits reads whole at any bit position. A report's data may hold at most
// kMaxReportBytes bytes (the read and write buffers hold a number byte and 64 data
// bytes): longer layouts are refused with a warning and dropped.
//
// Threads: main thread only (the device that owns the layouts).

#include "src/Input/hid_parser.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class AVInputEvent;
class KSPropertyNode;

namespace avhid {

inline constexpr uint32_t kMaxReportBytes = 64;
inline constexpr uint32_t kMaxReportBits = kMaxReportBytes * 8;
/// The most fields one device's layouts may hold; a descriptor asking for more is refused.
inline constexpr size_t kMaxFields = 4096;

enum ReportType : int { REPORT_INPUT = 8, REPORT_OUTPUT = 9, REPORT_FEATURE = 11 };

struct ReportField {
    std::string name;
    uint32_t bitOffset = 0;
    uint8_t bitSize = 0;
    bool relative = false;
    bool signedValue = false;
    int32_t lastValue = 0;     // last decoded (input) or set (output, feature) value
    AVInputEvent* event = nullptr;  // the configured event of this name, owned by the device
};

struct ReportLayout {
    int type = 0;
    uint8_t number = 0;
    std::vector<std::unique_ptr<ReportField>> fields;
    /// The end of the last field, in bits.
    uint32_t bitLength() const;
    /// The data bytes the fields occupy.
    uint32_t byteLength() const { return (bitLength() + 7) / 8; }
};

/// One device's layouts. The log lines of the builders name the device.
class ReportLayouts
{
public:
    ReportLayouts() = default;
    ReportLayouts(std::string instanceName, bool debugEvents);

    /// The first layout of that type and number, appended when missing and `create` is set.
    /// A non-zero number makes reports numbered.
    ReportLayout* findReport(int type, uint8_t number, bool create);
    /// The first field of exactly that name, in layout order and then field order.
    std::pair<ReportLayout*, ReportField*> findField(std::string_view name) const;
    /// How many fields carry `name` itself or `name` followed by "-" and a number (the
    /// names given to its repeats).
    uint32_t countFieldsNamed(std::string_view name) const;

    /// Adds the field of one control of a parsed descriptor; false (nothing added) once the
    /// layouts hold kMaxFields fields.
    bool addField(const hid_desc_item& control);
    /// Adds the fields of every control below the collection, depth first.
    bool scanCollection(const hid_desc_item& collection);
    /// The fields of every control of the descriptor's first top-level collection.
    bool scanDescriptor(const hid_desc_item* root);
    /// Appends the layout a `report` element defines; false (logged, nothing added) when the
    /// element is refused.
    bool readXmlReport(const KSPropertyNode* report);
    /// Drops (with a warning) every layout whose data would not fit kMaxReportBytes.
    void dropOversizedReports();

    bool numberedReports() const { return _numbered; }
    const std::vector<std::unique_ptr<ReportLayout>>& reports() const { return _reports; }
    size_t fieldCount() const { return _fieldCount; }

private:
    // Where a field stands: its layout's and its own position, for "first" lookups.
    struct FieldRef {
        ReportLayout* layout;
        ReportField* field;
        size_t layoutIndex;
        size_t fieldIndex;
    };
    void append(ReportLayout* layout, std::unique_ptr<ReportField> field);
    void rename(ReportField* field, std::string name);
    void index(const FieldRef& ref);
    void unindex(const ReportField* field);
    void rebuildIndex();
    size_t layoutIndex(const ReportLayout* layout) const;

    std::string _instance;
    bool _debug = false;
    bool _numbered = false;
    std::vector<std::unique_ptr<ReportLayout>> _reports;
    size_t _fieldCount = 0;
    // Fields by exact name, and how many are named base + "-" + a number, by base.
    std::unordered_map<std::string, std::vector<FieldRef>> _byName;
    std::unordered_map<std::string, uint32_t> _suffixed;
};

/// The field name of a usage ("x-translate", "button-3", "vendor", ...); "unknown", with a
/// warning, for a usage without a name.
std::string usageName(uint16_t page, uint16_t id);
/// "input" 8, "output" 9, "feature" 11, anything else 0 (case counts).
int reportTypeCode(std::string_view text);
/// "input", "output", "feature" or the code in decimal.
std::string reportTypeName(int type);

/// The `size` bits (at most 32 are kept) from bit `offset` of `data`; bytes at or beyond
/// `length` read as 0.
inline uint32_t extractBits(const uint8_t* data, size_t length, uint32_t offset, uint32_t size)
{
    size = size < 32 ? size : 32;
    const size_t first = offset / 8;
    const uint32_t shift = offset % 8;
    uint64_t word = 0;
    if (std::endian::native == std::endian::little && first + 8 <= length) {
        std::memcpy(&word, data + first, 8);  // the whole window at once
    } else {
        const size_t bytes = (shift + size + 7) / 8;  // at most 5
        for (size_t i = 0; i < bytes && first + i < length; ++i)
            word |= uint64_t(data[first + i]) << (8 * i);
    }
    word >>= shift;
    return uint32_t(word & ((uint64_t(1) << size) - 1));
}
/// ORs the low `size` bits of `value` into `buffer` at bit `offset` (the buffer starts as
/// zeros); bits beyond `length` bytes are not written.
void insertBits(uint8_t* buffer, size_t length, uint32_t offset, uint32_t size, uint32_t value);
/// The value of `bits` bits as a two's-complement number.
inline int32_t signExtendBits(uint32_t value, uint32_t bits)
{
    const uint32_t top = bits == 0 ? 0 : (bits < 32 ? bits : 32) - 1;
    const uint32_t m = 1u << top;
    return int32_t((value ^ m) - m);
}

/// Decodes one report of the layout: every field's value (sign-extended when signed) is
/// compared with its last value; a relative field counts when it is not 0, any other when
/// it changed. A counted value is stored and handed to `counted(field, value)`.
template <class Counted>
void decodeReport(ReportLayout& layout, const uint8_t* data, size_t length, Counted&& counted)
{
    for (const auto& f : layout.fields) {
        ReportField& field = *f;
        const uint32_t raw = extractBits(data, length, field.bitOffset, field.bitSize);
        const int32_t v = field.signedValue ? signExtendBits(raw, field.bitSize) : int32_t(raw);
        // One comparison with what a field would repeat, so that the common absolute field
        // stays on the loop's straight path: written as two tests, the compiler put that
        // path out of line, two taken jumps for every field.
        if (v == (field.relative ? 0 : field.lastValue))
            continue;
        field.lastValue = v;
        counted(field, v);
    }
}

/// Bytes as two upper-case hexadecimal digits and a blank each.
std::string hexDump(const uint8_t* data, size_t length);

} // namespace avhid
