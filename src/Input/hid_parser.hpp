#pragma once
// The HID report-descriptor parser: turns the item stream a HID device describes its
// reports with (short items of a prefix byte and 0, 1, 2 or 4 little-endian data bytes,
// of type main, global or local; long items are skipped) into a tree of records: the
// collections with their controls, one record per control (an Input, Output or Feature
// item with a Report Count of n gives n records), each stamped with the global state and
// one usage.
//
// Usages go to the controls of a main item in the order they were declared (a Usage
// Minimum / Maximum pair stands for its whole range at its place); when there are fewer
// usages than controls, the last one serves the rest. Push and Pop save and restore the
// whole global state, the Report Count with it.
//
// A descriptor the parser cannot make sense of is refused as a whole: no tree, an error
// that says what and where. Refused are a main item outside every collection, an End
// Collection without an open collection, a collection left open at the end, a fifth nested
// Push, a Pop on an empty stack, more than 128 usages before one main item, a Report Size
// above 255, more than kMaxControls records or collections nested deeper than
// kMaxCollectionDepth, and an item whose data would run past the end of the buffer. The
// parser never reads outside the buffer. Items it merely does not handle (reserved tags
// and types) are reported as warnings and skipped.
//
// The C interface is also exported by the executable, under the names below. Every tree
// lies in one allocation, released with hid_free_reportdesc.
//
// Threads: any thread; every parse has its own state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {

/// One collection or one control of a parsed descriptor. A collection carries only the
/// links, `usage` and `type` (its collection type); its other fields are 0.
struct hid_desc_item {
    hid_desc_item* next;         // next sibling: next top-level collection or next child
    hid_desc_item* first_child;  // first child of a collection; null for a control
    hid_desc_item* parent;       // enclosing collection; null at top level
    uint32_t usage;              // usage page in the upper 16 bits, usage id in the lower
    uint8_t type;                // 8 Input, 9 Output, 11 Feature; a collection's type
    uint8_t report_size;         // bits per control
    uint8_t report_id;           // report number, 0 when none was declared
    uint8_t flags;               // the main item's data byte (4: relative); 0 for a collection
    int32_t logical_min;
    int32_t logical_max;
    int32_t physical_min;        // always 0
    int32_t physical_max;        // always 0
    uint32_t unit;
    uint32_t unit_exponent;      // as read, not sign-extended
};

/// Parses `size` bytes; stores the first top-level collection in `root` (null when there
/// is none) and returns 0. A refused descriptor stores null and returns one of the
/// non-zero HIDParseError codes; the reason goes to standard error, as do the warnings
/// ("encountered long item" goes to standard output).
int hid_parse_reportdesc(const uint8_t* rdesc, uint32_t size, hid_desc_item** root);
/// Releases a tree returned by hid_parse_reportdesc (null is allowed).
void hid_free_reportdesc(hid_desc_item* root);
/// 4 for a relative control, 0 otherwise.
int hid_parse_is_relative(const hid_desc_item* item);

} // extern "C"

namespace avhid {

inline constexpr size_t kMaxUsages = 128;
inline constexpr size_t kMaxControls = 65536;
inline constexpr size_t kMaxCollectionDepth = 64;
inline constexpr int kMaxPushDepth = 4;

enum HIDParseError : int {
    HID_PARSE_OK = 0,
    HID_PARSE_MAIN_OUTSIDE_COLLECTION,
    HID_PARSE_UNMATCHED_END_COLLECTION,
    HID_PARSE_UNCLOSED_COLLECTION,
    HID_PARSE_PUSH_TOO_DEEP,
    HID_PARSE_POP_EMPTY,
    HID_PARSE_TOO_MANY_USAGES,
    HID_PARSE_REPORT_SIZE,
    HID_PARSE_TOO_MANY_CONTROLS,
    HID_PARSE_NESTED_TOO_DEEP,
    HID_PARSE_DATA_PAST_END,
};

struct TreeDeleter {
    void operator()(hid_desc_item* root) const { hid_free_reportdesc(root); }
};
using DescriptorTree = std::unique_ptr<hid_desc_item, TreeDeleter>;

struct ParseResult {
    DescriptorTree root;              // null for an empty or refused descriptor
    HIDParseError error = HID_PARSE_OK;
    std::string message;              // what was refused and at which byte
    std::vector<std::string> warnings;
    bool ok() const { return error == HID_PARSE_OK; }
};

/// The C++ entry of the parser: the same rules, the reason and warnings handed back.
ParseResult parseReportDescriptor(const uint8_t* data, size_t size);

} // namespace avhid
