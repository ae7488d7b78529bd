/*
 * Reads a HID report descriptor item by item and builds a tree of collections and controls in one
 * heap block. The loop in run splits each item into type, tag and value and passes it to the main,
 * global or local handler. Global items change lasting state, local items collect usages, and a
 * main item turns both into records and then clears the usages. Links between records stay numbers
 * while the block can still grow. A refusal is recorded in the result, and run calls handOut to
 * turn the numbers into addresses when none was recorded.
 */
#include "src/Input/hid_parser.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace avhid {
namespace {

// Split like a short item, 0xFE would read as 2 data bytes, reserved type, tag 15, so run has to
// test for it first.
constexpr uint8_t kLongItemPrefix = 0xFE;
// Caps the stored texts, so a long descriptor full of odd items cannot grow the list without
// bound.
constexpr size_t kMaxWarnings = 32;
// Record numbers start at 0, so "no record" needs a negative value.
constexpr int32_t kNone = -1;

enum ItemType : uint8_t { MAIN = 0, GLOBAL = 1, LOCAL = 2, RESERVED = 3 };
// The control tags are stored unchanged as the type of a record, so their values are visible to
// users of the tree.
enum MainTag : uint8_t { INPUT = 8, OUTPUT = 9, COLLECTION = 10, FEATURE = 11, END_COLLECTION = 12 };

// The global item state, saved whole by Push.
struct Globals {
    uint32_t page = 0;  // usage page in the upper 16 bits
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    uint32_t unit = 0;
    uint32_t unitExponent = 0;
    uint8_t reportSize = 0;
    uint8_t reportId = 0;
    uint32_t reportCount = 1;
};

// One declared usage or usage range; `max` 0 leaves a range open upwards.
struct UsageEntry {
    uint32_t min;
    uint32_t max;
    bool range;
};

// An open collection: children are only ever appended to the innermost one.
struct OpenCollection {
    int32_t index;
    // Lets newRecord link the next sibling directly instead of walking the children; kNone until
    // the first child arrives.
    int32_t lastChild;
};

// Holds the state of one parse and owns the record block, so copying is disabled: two copies would
// free the same block. run moves the result out and gives the block away, so a Parser serves one
// call.
class Parser
{
public:
    Parser(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    ~Parser() { std::free(_block); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    ParseResult run();

private:
    bool fail(HIDParseError error, const std::string& what);
    void warn(const std::string& text);
    bool mainItem(uint8_t tag, uint32_t value);
    bool globalItem(uint8_t tag, uint32_t value, size_t bytes);
    bool localItem(uint8_t tag, uint32_t value, size_t bytes);
    bool addUsage(UsageEntry entry);
    void closeRange();
    uint32_t nextUsage();
    void clearLocals();
    int32_t newRecord();
    hid_desc_item& at(int32_t index) { return _block[size_t(index)]; }
    hid_desc_item* handOut();

    const uint8_t* _data;
    size_t _size;
    // Offset of the current item's prefix byte, used as the position in error messages.
    size_t _itemStart = 0;

    Globals _globals;
    std::array<Globals, kMaxPushDepth> _stack{};
    // Number of saved states: Push writes to this slot, Pop reads the one below it.
    int _depth = 0;

    std::vector<UsageEntry> _usages;
    size_t _usageCursor = 0;
    // Steps taken inside the range under the cursor; back to 0 when the cursor leaves a range.
    uint32_t _rangeIndex = 0;
    bool _minPending = false, _maxPending = false;
    uint32_t _pendingMin = 0, _pendingMax = 0;
    bool _rangeWarned = false;

    // The records in creation order in one growing block, which becomes the tree: until it
    // is handed out its links hold record numbers + 1 (0 for none) instead of addresses.
    hid_desc_item* _block = nullptr;
    size_t _count = 0;
    size_t _capacity = 0;
    std::vector<OpenCollection> _open;
    int32_t _root = kNone;
    int32_t _lastTop = kNone;
    // Counts controls without collections; the Report Count limit is checked against it.
    size_t _controls = 0;

    ParseResult _result;
};

// Little-endian: the bytes 34 12 give 0x1234. An item without data has the value 0.
uint32_t readValue(const uint8_t* p, size_t bytes)
{
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Extends the sign from the item's own data size: the single byte 0x81 becomes -127, while the two
// bytes 81 00 stay 129.
int32_t signedValue(uint32_t v, size_t bytes)
{
    switch (bytes) {
    case 1: return int8_t(uint8_t(v));
    case 2: return int16_t(uint16_t(v));
    default: return int32_t(v);
    }
}

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Returns false so that a handler can record the error and refuse in one statement. A later call
// replaces the earlier error and message.
bool Parser::fail(HIDParseError error, const std::string& what)
{
    _result.error = error;
    _result.message = "at byte " + std::to_string(_itemStart) + ": " + what;
    return false;
}

void Parser::warn(const std::string& text)
{
    if (_result.warnings.size() < kMaxWarnings)
        _result.warnings.push_back(text);
}

// Each read follows a test against the bytes left, _size - pos, which cannot wrap because pos
// stays at or below _size.
ParseResult Parser::run()
{
    size_t pos = 0;
    while (pos < _size) {
        _itemStart = pos;
        const uint8_t prefix = _data[pos++];
        if (prefix == kLongItemPrefix) {
            // Long item: a data size and a tag byte, then the data; none is defined.
            if (_size - pos < 2) {
                fail(HID_PARSE_DATA_PAST_END, "long item cut short");
                break;
            }
            const size_t bytes = _data[pos];
            pos += 2;
            if (_size - pos < bytes) {
                fail(HID_PARSE_DATA_PAST_END, "long item data run past the end");
                break;
            }
            warn("encountered long item");
            pos += bytes;
            continue;
        }
        // The low two bits code the data size, with 3 standing for 4 bytes. Prefix 0x05 has 1
        // byte, type 1 (global) and tag 0, a Usage Page; 0xA1 has 1 byte, type 0 (main) and tag
        // 10, a Collection.
        const size_t bytes = (prefix & 3) == 3 ? 4 : (prefix & 3);
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        if (_size - pos < bytes) {
            fail(HID_PARSE_DATA_PAST_END, "item " + hex(prefix) + " needs " + std::to_string(bytes) +
                                              " data bytes past the end");
            break;
        }
        const uint32_t value = readValue(_data + pos, bytes);
        pos += bytes;
        bool ok = true;
        switch (type) {
        case MAIN: ok = mainItem(tag, value); break;
        case GLOBAL: ok = globalItem(tag, value, bytes); break;
        case LOCAL: ok = localItem(tag, value, bytes); break;
        default: warn("bad type value: 3"); break;
        }
        if (!ok)
            break;
    }
    if (_result.ok() && !_open.empty()) {
        // The error belongs to the end of the data, not to the last item read.
        _itemStart = _size;
        fail(HID_PARSE_UNCLOSED_COLLECTION, "collection left open at the end of the descriptor");
    }
    if (_result.ok() && _root != kNone)
        _result.root.reset(handOut());
    // A member is not moved implicitly on return, and the result holds a unique_ptr, which cannot
    // be copied.
    return std::move(_result);
}

// Adding one keeps a link to record 0 apart from a null link.
hid_desc_item* encodeLink(int32_t index) { return reinterpret_cast<hid_desc_item*>(uintptr_t(index) + 1); }

// Appends a zeroed record and, inside an open collection, links it as the newest child. A
// top-level collection gets its sibling link in mainItem instead. realloc may move the block, so a
// reference from at() must not be kept across this call.
int32_t Parser::newRecord()
{
    if (_count == _capacity) {
        const size_t capacity = _capacity ? _capacity * 2 : 64;
        void* grown = std::realloc(_block, capacity * sizeof(hid_desc_item));
        // A failed realloc leaves the old block in place, and the destructor still frees it.
        if (!grown) {
            fail(HID_PARSE_TOO_MANY_CONTROLS, "out of memory");
            return kNone;
        }
        _block = static_cast<hid_desc_item*>(grown);
        _capacity = capacity;
    }
    const int32_t index = int32_t(_count++);
    hid_desc_item& item = at(index);
    std::memset(&item, 0, sizeof item);
    if (!_open.empty()) {
        OpenCollection& parent = _open.back();
        if (parent.lastChild == kNone)
            at(parent.index).first_child = encodeLink(index);
        else
            at(parent.lastChild).next = encodeLink(index);
        parent.lastChild = index;
        item.parent = encodeLink(parent.index);
    }
    return index;
}

bool Parser::mainItem(uint8_t tag, uint32_t value)
{
    // A minimum or maximum still waiting for its partner belongs to this main item, so it has to
    // become a usage before any is handed out.
    closeRange();
    bool ok = true;
    switch (tag) {
    case INPUT:
    case OUTPUT:
    case FEATURE: {
        if (_open.empty()) {
            ok = fail(HID_PARSE_MAIN_OUTSIDE_COLLECTION, "main item outside every collection");
            break;
        }
        const uint32_t count = _globals.reportCount;
        // Subtracting from the limit avoids a sum that could overflow with a count such as
        // 0xFFFFFFFF. After 65530 controls a count of 6 passes and 7 is refused.
        if (count > kMaxControls - _controls) {
            ok = fail(HID_PARSE_TOO_MANY_CONTROLS, "more than " + std::to_string(kMaxControls) + " controls");
            break;
        }
        _controls += count;
        _rangeWarned = false;
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t index = newRecord();
            if (index == kNone) {
                ok = false;
                break;
            }
            hid_desc_item& item = at(index);
            // Keeps the low data byte, which holds the bit that hid_parse_is_relative tests.
            item.flags = uint8_t(value);
            item.type = tag;
            item.usage = nextUsage();
            item.report_size = _globals.reportSize;
            item.report_id = _globals.reportId;
            item.logical_min = _globals.logicalMin;
            item.logical_max = _globals.logicalMax;
            item.unit = _globals.unit;
            item.unit_exponent = _globals.unitExponent;
        }
        break;
    }
    case COLLECTION: {
        if (_open.size() >= kMaxCollectionDepth) {
            ok = fail(HID_PARSE_NESTED_TOO_DEEP,
                      "collections nested deeper than " + std::to_string(kMaxCollectionDepth));
            break;
        }
        if (_count >= kMaxControls) {
            ok = fail(HID_PARSE_TOO_MANY_CONTROLS, "more than " + std::to_string(kMaxControls) + " records");
            break;
        }
        const uint32_t usage = nextUsage();
        const int32_t index = newRecord();
        if (index == kNone) {
            ok = false;
            break;
        }
        at(index).type = uint8_t(value);
        at(index).usage = usage;
        // With no parent to link it, a top-level collection is chained to the previous one; the
        // first becomes the root.
        if (_open.empty()) {
            if (_root == kNone)
                _root = index;
            else
                at(_lastTop).next = encodeLink(index);
            _lastTop = index;
        }
        // Pushed after newRecord, which would otherwise link the collection as its own child.
        _open.push_back({index, kNone});
        break;
    }
    case END_COLLECTION:
        if (_open.empty()) {
            ok = fail(HID_PARSE_UNMATCHED_END_COLLECTION, "End Collection without an open collection");
            break;
        }
        _open.pop_back();
        break;
    default:
        warn("bad item " + std::to_string(tag));
        break;
    }
    // Usages serve one main item, so they go even after an unknown tag or a refusal.
    clearLocals();
    return ok;
}

// Global values stay in force for later main items until they are replaced or popped; clearLocals
// leaves them alone.
bool Parser::globalItem(uint8_t tag, uint32_t value, size_t bytes)
{
    switch (tag) {
    case 0: _globals.page = value << 16; break;
    case 1: _globals.logicalMin = signedValue(value, bytes); break;
    case 2: _globals.logicalMax = signedValue(value, bytes); break;
    case 5: _globals.unitExponent = value; break;
    case 6: _globals.unit = value; break;
    case 7:
        // The record stores the size in one byte, where a larger value would be cut.
        if (value > 255)
            return fail(HID_PARSE_REPORT_SIZE, "Report Size " + std::to_string(value) + " above 255");
        _globals.reportSize = uint8_t(value);
        break;
    case 8: _globals.reportId = uint8_t(value); break;
    case 9: _globals.reportCount = value; break;
    case 10:
        if (_depth >= kMaxPushDepth)
            return fail(HID_PARSE_PUSH_TOO_DEEP, "Push beyond " + std::to_string(kMaxPushDepth) + " levels");
        // Push saves a copy and leaves the current state in force.
        _stack[size_t(_depth++)] = _globals;
        break;
    case 11:
        if (_depth == 0)
            return fail(HID_PARSE_POP_EMPTY, "Pop on an empty stack");
        _globals = _stack[size_t(--_depth)];
        break;
    default: break;  // physical extent and reserved tags
    }
    return true;
}

bool Parser::localItem(uint8_t tag, uint32_t value, size_t bytes)
{
    // A 4-byte usage is extended: it names its page itself.
    const uint32_t usage = bytes == 4 ? value : (_globals.page | (value & 0xFFFF));
    switch (tag) {
    case 0:
        // Closing a waiting range first keeps the usages in their declared order.
        closeRange();
        return addUsage({usage, usage, false});
    case 1:
        if (_minPending)
            closeRange();
        _minPending = true;
        _pendingMin = usage;
        break;
    case 2:
        _maxPending = true;
        _pendingMax = usage;
        // Without a minimum the maximum keeps waiting, since the minimum may still follow.
        if (_minPending)
            closeRange();
        break;
    default: break;  // designators, strings and delimiters name no usage
    }
    // closeRange returns nothing, so a full usage list met inside it shows up through the result.
    return _result.ok();
}

// A pending Usage Minimum or Maximum becomes a usage entry: both a range, a lone minimum a
// range open upwards, a lone maximum a single usage.
void Parser::closeRange()
{
    if (_minPending)
        addUsage({_pendingMin, _maxPending ? _pendingMax : 0, true});
    else if (_maxPending)
        addUsage({_pendingMax, _pendingMax, false});
    _minPending = _maxPending = false;
}

bool Parser::addUsage(UsageEntry entry)
{
    if (_usages.size() >= kMaxUsages)
        return fail(HID_PARSE_TOO_MANY_USAGES, "more than " + std::to_string(kMaxUsages) + " usages before one main item");
    // A maximum below the minimum leaves the minimum as a single usage. Maximum 0 is exempt
    // because it marks an open range.
    if (entry.range && entry.max != 0 && entry.max < entry.min)
        entry = {entry.min, entry.min, false};
    _usages.push_back(entry);
    return true;
}

// Gives the next control its usage, or 0 when none was declared. A lone range 0x30 to 0x32 over
// five controls yields 0x30, 0x31, 0x32, 0x32, 0x32: the index stops at the top and the last entry
// keeps serving.
uint32_t Parser::nextUsage()
{
    if (_usages.empty())
        return 0;
    const UsageEntry& e = _usages[_usageCursor];
    const bool last = _usageCursor + 1 == _usages.size();
    if (!e.range) {
        if (!last)
            ++_usageCursor;
        return e.min;
    }
    // A range stays within its page; an open range ends at the page's last usage.
    const uint32_t top = e.max != 0 ? e.max : (e.min | 0xFFFF);
    const uint64_t u = uint64_t(e.min) + _rangeIndex;
    if (u >= top) {
        if (u > top && !_rangeWarned) {
            warn("range exceeded for usage " + hex(top));
            _rangeWarned = true;
        }
        if (!last) {
            ++_usageCursor;
            _rangeIndex = 0;
        }
        return top;
    }
    ++_rangeIndex;
    return uint32_t(u);
}

void Parser::clearLocals()
{
    _usages.clear();
    _usageCursor = 0;
    _rangeIndex = 0;
    _minPending = _maxPending = false;
}

// Takes the block from the parser, so the destructor has nothing to free, and turns each link into
// an address: link 3 becomes the address of record 2. No record may be added afterwards.
hid_desc_item* Parser::handOut()
{
    // The root is the first record made (a control outside a collection is refused), so
    // the block starts with it and freeing the root frees the tree.
    hid_desc_item* block = std::exchange(_block, nullptr);
    auto address = [block](hid_desc_item* l) { return l ? block + (reinterpret_cast<uintptr_t>(l) - 1) : nullptr; };
    for (size_t i = 0; i < _count; ++i) {
        block[i].next = address(block[i].next);
        block[i].first_child = address(block[i].first_child);
        block[i].parent = address(block[i].parent);
    }
    return block;
}

} // namespace

ParseResult parseReportDescriptor(const uint8_t* data, size_t size)
{
    // A null pointer is parsed as an empty descriptor, which succeeds without a tree.
    if (!data)
        size = 0;
    return Parser(data, size).run();
}

} // namespace avhid

extern "C" {

int hid_parse_reportdesc(const uint8_t* rdesc, uint32_t size, hid_desc_item** root)
{
    avhid::ParseResult result = avhid::parseReportDescriptor(rdesc, size);
    for (const std::string& w : result.warnings) {
        if (w == "encountered long item")
            std::fprintf(stdout, "%s\n", w.c_str());
        else
            std::fprintf(stderr, "hidparse: %s\n", w.c_str());
    }
    if (!result.ok())
        std::fprintf(stderr, "hidparse: descriptor refused %s\n", result.message.c_str());
    // release passes ownership to the caller. Without a place to store it, the tree is freed
    // together with the result.
    if (root)
        *root = result.root.release();
    return result.error;
}

// free matches the realloc that made the block; one call releases all the records.
void hid_free_reportdesc(hid_desc_item* root) { std::free(root); }

int hid_parse_is_relative(const hid_desc_item* item) { return item ? item->flags & 4 : 0; }

} // extern "C"
