/*
 * Builds the bit layout of HID reports from a parsed descriptor or from XML definitions and gives
 * each field a name. A descriptor control passes through scanCollection to addField, which picks
 * the name, settles clashes and places the field behind the last one of its report. An XML report
 * is checked in full before any of it is registered. Both ways end in append, which keeps the name
 * index and the field count in step with the layouts. dropOversizedReports belongs after a
 * descriptor scan, since addField checks no report length. The free functions at the end translate
 * names and types and pack bits.
 */
#include "src/Input/hid_report_layout.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace avhid {
namespace {

struct NamedUsage {
    uint16_t id;
    const char* name;
};

constexpr NamedUsage kDesktop[] = {
    {0x04, "joystick"},    {0x30, "x-translate"}, {0x31, "y-translate"}, {0x32, "z-translate"},
    {0x33, "x-rotate"},    {0x34, "y-rotate"},    {0x35, "z-rotate"},    {0x36, "slider"},
    {0x37, "dial"},        {0x38, "wheel"},       {0x39, "hat"},
};
constexpr NamedUsage kLed[] = {{0x37, "led-pause"}, {0x4B, "led-misc"}};
constexpr NamedUsage kDisplay[] = {
    {0x01, "alphanumeric"},         {0x2B, "character-report"},        {0x2C, "display-data"},
    {0x43, "seven-segment-direct"}, {0x45, "fourteen-segment-direct"}, {0x46, "display-brightness"},
};

// The array reference carries the table size in N, so no count is passed. Null means the table
// lacks the id, and usageName then falls back on unknown.
template <size_t N>
const char* lookUp(const NamedUsage (&table)[N], uint16_t id)
{
    for (const NamedUsage& u : table)
        if (u.id == id)
            return u.name;
    return nullptr;
}

// Fields may share the returned name; addField tells them apart with numbers.
std::string unknown(const char* what, uint16_t id)
{
    KS_LOG(KS_INPUT, KS_WARN, "Unhandled HID " << what << " usage:" << unsigned(id));
    return "unknown";
}

// The base of a name that ends in "-" and a decimal number ("abs-x-translate" of
// "abs-x-translate-1"); empty when the name does not end so.
std::string_view suffixBase(std::string_view name)
{
    const size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size())
        return {};
    for (size_t i = dash + 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return {};
    return name.substr(0, dash);
}

// The decimal number at the front of the text (leading blanks and a sign accepted,
// trailing characters ignored); false when there is none or it does not fit 32 bits.
bool leadingNumber(const std::string& text, int64_t& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // The 32-bit bound leaves room for readXmlReport to add a field count in 64 bits without
    // overflow.
    if (end == begin || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return false;
    out = v;
    return true;
}

} // namespace

// Relies on the fields lying in offset order: a last field at bit 8 with 4 bits gives 12. addField
// takes the result as the offset of the next field.
uint32_t ReportLayout::bitLength() const
{
    if (fields.empty())
        return 0;
    const ReportField& last = *fields.back();
    return last.bitOffset + last.bitSize;
}

ReportLayouts::ReportLayouts(std::string instanceName, bool debugEvents)
    : _instance(std::move(instanceName)), _debug(debugEvents)
{
}

// Type and number together identify a report, since an input and an output report may share a
// number. The layouts are held by unique_ptr, so the returned pointer survives growth of the
// vector.
ReportLayout* ReportLayouts::findReport(int type, uint8_t number, bool create)
{
    // Number 0 means that none was declared; any other marks the whole device as using numbered
    // reports.
    if (number != 0)
        _numbered = true;
    for (const auto& r : _reports)
        if (r->type == type && r->number == number)
            return r.get();
    if (!create)
        return nullptr;
    auto made = std::make_unique<ReportLayout>();
    made->type = type;
    made->number = number;
    _reports.push_back(std::move(made));
    return _reports.back().get();
}

// rename puts a reference at the end of its list, so the front entry need not be the earliest
// field; the lowest report and field position wins. A list emptied by unindex counts as not found.
std::pair<ReportLayout*, ReportField*> ReportLayouts::findField(std::string_view name) const
{
    auto it = _byName.find(std::string(name));
    if (it == _byName.end() || it->second.empty())
        return {nullptr, nullptr};
    const FieldRef* first = &it->second.front();
    for (const FieldRef& ref : it->second)
        if (std::pair(ref.layoutIndex, ref.fieldIndex) < std::pair(first->layoutIndex, first->fieldIndex))
            first = &ref;
    return {first->layout, first->field};
}

// Counts the plain name and its numbered forms. With "abs-x-translate-0" and "abs-x-translate-1"
// registered, "abs-x-translate" gives 2, which is the next free suffix in addField.
uint32_t ReportLayouts::countFieldsNamed(std::string_view name) const
{
    const std::string key(name);
    uint32_t count = 0;
    if (auto it = _byName.find(key); it != _byName.end())
        count += uint32_t(it->second.size());
    if (auto it = _suffixed.find(key); it != _suffixed.end())
        count += it->second;
    return count;
}

size_t ReportLayouts::layoutIndex(const ReportLayout* layout) const
{
    for (size_t i = 0; i < _reports.size(); ++i)
        if (_reports[i].get() == layout)
            return i;
    return _reports.size();
}

// Enters the full name and, for a numbered name, its base. unindex has to undo both, so the two
// methods must change together.
void ReportLayouts::index(const FieldRef& ref)
{
    _byName[ref.field->name].push_back(ref);
    const std::string_view base = suffixBase(ref.field->name);
    if (!base.empty())
        ++_suffixed[std::string(base)];
}

// Works from field->name, so it has to run while the field still carries the name it was indexed
// under.
void ReportLayouts::unindex(const ReportField* field)
{
    auto it = _byName.find(field->name);
    if (it != _byName.end())
        std::erase_if(it->second, [field](const FieldRef& ref) { return ref.field == field; });
    const std::string_view base = suffixBase(field->name);
    if (!base.empty())
        if (auto s = _suffixed.find(std::string(base)); s != _suffixed.end() && s->second > 0)
            --s->second;
}

void ReportLayouts::append(ReportLayout* layout, std::unique_ptr<ReportField> field)
{
    // Indexed before the move: field.get() still points to the field, and the current size is the
    // position it is about to take.
    index({layout, field.get(), layoutIndex(layout), layout->fields.size()});
    layout->fields.push_back(std::move(field));
    ++_fieldCount;
}

// The reference is copied first because unindex erases it. The name changes between unindex and
// index, so each works on the right one; the field keeps its position.
void ReportLayouts::rename(ReportField* field, std::string name)
{
    auto it = _byName.find(field->name);
    FieldRef ref{};
    if (it != _byName.end())
        for (const FieldRef& r : it->second)
            if (r.field == field)
                ref = r;
    unindex(field);
    field->name = std::move(name);
    if (ref.field)
        index(ref);
}

// Removing a report shifts the positions of later ones and leaves references to deleted fields, so
// everything is derived again from the layouts.
void ReportLayouts::rebuildIndex()
{
    _byName.clear();
    _suffixed.clear();
    _fieldCount = 0;
    for (size_t i = 0; i < _reports.size(); ++i)
        for (size_t j = 0; j < _reports[i]->fields.size(); ++j) {
            index({_reports[i].get(), _reports[i]->fields[j].get(), i, j});
            ++_fieldCount;
        }
}

bool ReportLayouts::addField(const hid_desc_item& control)
{
    // Checked before findReport can create a layout, so a refused control leaves nothing behind.
    if (_fieldCount >= kMaxFields)
        return false;
    const uint16_t page = uint16_t(control.usage >> 16), id = uint16_t(control.usage & 0xFFFF);
    std::string name = usageName(page, id);
    // Relative controls take "rel-" whatever their page; "abs-" is for desktop axes alone. Usage
    // 0x00010030 becomes "abs-x-translate", or "rel-x-translate" when relative, and a button keeps
    // its plain name.
    const bool relative = hid_parse_is_relative(&control) != 0;
    if (relative)
        name = "rel-" + name;
    else if (page == 1 && id >= 0x30 && id <= 0x39)
        name = "abs-" + name;

    // A feature control named like a field of another report type takes the prefix; an
    // earlier feature field gives it up to the later input or output field.
    if (auto [layout, field] = findField(name); field && layout->type != control.type) {
        // If a feature field "display-brightness" exists and an output control of that name
        // arrives, the feature field becomes "feature-display-brightness" and the output gets the
        // plain name.
        if (control.type == REPORT_FEATURE)
            name = "feature-" + name;
        else if (layout->type == REPORT_FEATURE)
            rename(field, "feature-" + name);
    }
    // The first field keeps its plain name until a second arrives. Then the first turns into "-0"
    // and the new one takes "-1"; a third finds a count of 2 and takes "-2".
    if (const uint32_t c = countFieldsNamed(name); c != 0) {
        if (c == 1)
            if (ReportField* first = findField(name).second)
                rename(first, name + "-0");
        name += "-" + std::to_string(c);
    }

    ReportLayout* layout = findReport(control.type, control.report_id, true);
    auto field = std::make_unique<ReportField>();
    field->name = std::move(name);
    // Padding gets a field too, because the next offset comes from the last field. Padding without
    // a usage has usage 0 and is named "undefined-0".
    field->bitOffset = layout->bitLength();
    field->bitSize = control.report_size;
    field->relative = relative;
    field->signedValue = control.logical_min < 0 || control.logical_max < 0;
    if (_debug)
        KS_LOG(KS_INPUT, KS_INFO, _instance << ": add:" << field->name << ", bits: " << field->bitOffset << ":"
                                            << unsigned(control.report_size)
                                            << ", report=" << unsigned(control.report_id));
    append(layout, std::move(field));
    return true;
}

// Goes through the children depth first in declaration order, which the bit offsets depend on. It
// stops at the first refusal, and fields added before that stay.
bool ReportLayouts::scanCollection(const hid_desc_item& collection)
{
    for (const hid_desc_item* child = collection.first_child; child; child = child->next) {
        const bool ok = child->first_child ? scanCollection(*child) : addField(*child);
        if (!ok)
            return false;
    }
    return true;
}

bool ReportLayouts::scanDescriptor(const hid_desc_item* root)
{
    // An empty descriptor parses to a null root, which is valid and adds no fields.
    if (!root)
        return true;
    if (!scanCollection(*root)) {
        KS_LOG(KS_INPUT, KS_WARN, _instance << ": HID descriptor refused: more than " << kMaxFields << " fields");
        return false;
    }
    return true;
}

// Collects the fields in a local list and registers them after the last check, so a refused report
// leaves the layouts as they were.
bool ReportLayouts::readXmlReport(const KSPropertyNode* report)
{
    const std::string typeText = report->getStringValue("type", "");
    const int type = reportTypeCode(typeText);
    if (type == 0) {
        KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: invalid report type:" << typeText);
        return false;
    }
    const int id = report->getIntValue("id", 0);
    if (id < 0 || id > 255) {
        KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: report id " << id << " outside 0 to 255");
        return false;
    }

    auto layout = std::make_unique<ReportLayout>();
    layout->type = type;
    layout->number = uint8_t(id);
    std::vector<std::unique_ptr<ReportField>> made;
    // 64 bits hold the product of the largest count and size, so the length checks see the true
    // value.
    uint64_t offset = 0;
    // Counts the fields as if this report were already added, so the limit covers all reports
    // together.
    size_t fields = _fieldCount;
    for (int i = 0; i < report->nChildren(); ++i) {
        const KSPropertyNode* child = report->getChild(i);
        const std::string element = child->getNameString();
        if (element == "type" || element == "id")
            continue;
        const int size = child->getIntValue("size", 1);
        if (element == "unused-bits") {
            if (size < 0 || size > int(kMaxReportBits)) {
                KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: unused-bits size " << size << " refused");
                return false;
            }
            offset += uint64_t(size);
        } else {
            // The upper bound is what the one-byte bitSize can hold.
            if (size < 1 || size > 255) {
                KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: field " << element << " size " << size
                                                    << " outside 1 to 255");
                return false;
            }
            const int count = child->getIntValue("count", 1);
            const size_t dash = element.rfind('-');
            // The number after the last dash is where counting starts: "button-1" with a count of
            // 3 makes "button-1", "button-2" and "button-3".
            const std::string prefix = dash == std::string::npos ? std::string() : element.substr(0, dash + 1);
            int64_t first = 0;
            if (!leadingNumber(element.substr(prefix.size()), first)) {
                // Its bits stay reserved, so the fields after it keep their places.
                KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: field name without a number: " << element);
                offset += uint64_t(std::max(count, 0)) * uint64_t(size);
                continue;
            }
            const bool relative = element.rfind("rel-", 0) == 0;
            const bool isSigned = child->getBoolValue("is-signed", false);
            // The offset test ends a huge count soon after the report is full; the length check
            // below then refuses the report.
            for (int64_t j = 0; j < count && offset <= kMaxReportBits; ++j) {
                if (fields >= kMaxFields) {
                    KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: more than " << kMaxFields << " fields");
                    return false;
                }
                auto field = std::make_unique<ReportField>();
                field->name = prefix + std::to_string(first + j);
                field->bitOffset = uint32_t(offset);
                field->bitSize = uint8_t(size);
                field->relative = relative;
                field->signedValue = isSigned;
                made.push_back(std::move(field));
                ++fields;
                offset += uint64_t(size);
            }
        }
        // Checked after each element, so the offset cannot build up over many of them. A report
        // that fills the limit exactly is accepted.
        if (offset > kMaxReportBits) {
            KS_LOG(KS_INPUT, KS_WARN, _instance << ": AVHIDDevice: " << typeText << " report " << id
                                                << " is longer than " << kMaxReportBytes << " bytes; refused");
            return false;
        }
    }
    if (id > 0)
        _numbered = true;
    _reports.push_back(std::move(layout));
    for (auto& field : made)
        append(_reports.back().get(), std::move(field));
    return true;
}

// Surviving fields keep the names they got during the scan, so a numbered name can remain after
// its partner went with a dropped report.
void ReportLayouts::dropOversizedReports()
{
    std::erase_if(_reports, [this](const std::unique_ptr<ReportLayout>& r) {
        if (r->bitLength() <= kMaxReportBits)
            return false;
        KS_LOG(KS_INPUT, KS_WARN, _instance << ": " << reportTypeName(r->type) << " report " << unsigned(r->number)
                                            << " is longer than " << kMaxReportBytes << " bytes; refused");
        return true;
    });
    rebuildIndex();
}

// Maps a usage to the base name of a field; addField adds prefixes and numbers. Button 3 gives
// "button-3", and usages without a table entry are logged and share "unknown".
std::string usageName(uint16_t page, uint16_t id)
{
    const char* name = nullptr;
    switch (page) {
    case 0: return "undefined-" + std::to_string(id);
    case 1:
        name = lookUp(kDesktop, id);
        return name ? name : unknown("generic desktop", id);
    case 2: return unknown("simulation", id);
    case 8:
        name = lookUp(kLed, id);
        return name ? name : unknown("LED", id);
    case 9: return "button-" + std::to_string(id);
    case 12: return unknown("consumer", id);
    case 20:
        name = lookUp(kDisplay, id);
        return name ? name : unknown("alphanumeric", id);
    default:
        // Vendor pages have no common meaning for their ids, so the id is left out of the name.
        if (page >= 0xFF00)
            return "vendor";
        char text[64];
        std::snprintf(text, sizeof text, "Unhandled HID usage page:%x with usage %x", unsigned(page), unsigned(id));
        KS_LOG(KS_INPUT, KS_WARN, text);
        return "unknown";
    }
}

// The match is exact and case-sensitive. 0 is free to mean "invalid" because the type codes are
// the parser's item tags, which start at 8.
int reportTypeCode(std::string_view text)
{
    if (text == "input")
        return REPORT_INPUT;
    if (text == "output")
        return REPORT_OUTPUT;
    if (text == "feature")
        return REPORT_FEATURE;
    return 0;
}

std::string reportTypeName(int type)
{
    switch (type) {
    case REPORT_INPUT: return "input";
    case REPORT_OUTPUT: return "output";
    case REPORT_FEATURE: return "feature";
    default: return std::to_string(type);
    }
}

// Writes the lowest bits first, a byte at a time. Value 11 in 4 bits at offset 6 puts its low two
// bits into byte 0 as 0xC0, then the remaining 2 into byte 1. Sizes above 32 count as 32, and bits
// past the end of the buffer are dropped.
void insertBits(uint8_t* buffer, size_t length, uint32_t offset, uint32_t size, uint32_t value)
{
    uint64_t v = value;
    size = std::min<uint32_t>(size, 32);
    while (size > 0) {
        const uint32_t shift = offset % 8;
        const uint32_t take = std::min(8 - shift, size);
        const size_t byte = offset / 8;
        if (byte >= length)
            return;
        // ORs into what is there, so the target bits must be 0 beforehand; neighbouring fields in
        // the same byte are kept.
        buffer[byte] = uint8_t(buffer[byte] | ((v & ((1u << take) - 1)) << shift));
        offset += take;
        size -= take;
        v >>= take;
    }
}

// Each byte takes three characters, the last a blank: 05 A1 gives "05 A1 " with the trailing
// blank.
std::string hexDump(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        out += ' ';
    }
    return out;
}

} // namespace avhid
