/*
 * Tests the HID report descriptor parser through its C++ entry, which returns a result with error,
 * message and warnings, and through the exported C functions, which hand out a raw tree. Trees are
 * flattened by two helpers: tableOf() prints each item for comparison with stored reference
 * tables, and controls() collects the leaves for checks on single fields. Both walk the same
 * links, next for siblings and first_child for nesting, and so see items in declaration order.
 */
#include "src/Input/hid_parser.hpp"

#include "src/Input/tests/hid_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace avhid;
using avhidtest::bytes;
using avhidtest::kBootMouse;

namespace {

// The field table the reference decoder prints: collections with their depth, controls with
// their bit offset within their report (the running sum of sizes per type and number).
void tableOf(const hid_desc_item* item, int depth, std::map<std::pair<int, int>, uint32_t>& offsets,
             std::vector<std::string>& out)
{
    char line[160];
    for (; item; item = item->next) {
        // A collection is recognised by its children or, at the top level, by its missing parent,
        // so an empty top-level collection is not mistaken for a control.
        if (item->first_child || !item->parent) {
            std::snprintf(line, sizeof line, "collection %d 0x%02X 0x%08X", depth, item->type, item->usage);
            out.push_back(line);
            tableOf(item->first_child, depth + 1, offsets, out);
            continue;
        }
        // A key seen for the first time starts at 0. The offset is printed before the size is
        // added, so sizes 1, 1 and 8 of one report give offsets 0, 1 and 2.
        uint32_t& offset = offsets[{item->type, item->report_id}];
        std::snprintf(line, sizeof line, "control %d %d %u %d 0x%08X 0x%02X %d %d", item->type, item->report_id,
                      offset, item->report_size, item->usage, item->flags, item->logical_min, item->logical_max);
        offset += item->report_size;
        out.push_back(line);
    }
}

std::vector<std::string> tableOf(const hid_desc_item* root)
{
    // Shared by the whole walk, since a report's fields may be spread over several collections.
    std::map<std::pair<int, int>, uint32_t> offsets;
    std::vector<std::string> out;
    tableOf(root, 0, offsets, out);
    return out;
}

// Returns pointers into the tree, which must outlive the list. An empty top-level collection has
// neither children nor a parent and is left out.
std::vector<const hid_desc_item*> controls(const hid_desc_item* item)
{
    std::vector<const hid_desc_item*> out;
    for (; item; item = item->next) {
        if (item->first_child) {
            auto inner = controls(item->first_child);
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (item->parent) {
            out.push_back(item);
        }
    }
    return out;
}

struct ReferenceCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> table;
};

// hid_reference_tables.txt, written by hid_reference.py beside this file.
std::vector<ReferenceCase> referenceCases()
{
    // If the file cannot be opened the list comes back empty, and the caller's check of the count
    // fails.
    std::ifstream in(std::string(VANESIM_SOURCE_DIR) + "/src/Input/tests/hid_reference_tables.txt");
    std::vector<ReferenceCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("descriptor ", 0) == 0) {
            // 11 is the length of "descriptor " with its space; the 6 further down is that of
            // "bytes ".
            std::istringstream words(line.substr(11));
            cases.emplace_back();
            words >> cases.back().name;
        } else if (line.rfind("bytes ", 0) == 0) {
            // Relies on a descriptor line having come first, since that line creates the entry
            // filled here.
            cases.back().bytes = bytes(line.substr(6));
        } else if (line != "end" && !cases.empty()) {
            cases.back().table.push_back(line);
        }
    }
    return cases;
}

} // namespace

TEST(HIDParserTest, DescriptorsGiveTheReferenceDecodersFieldTables)
{
    const std::vector<ReferenceCase> cases = referenceCases();
    // Without a fixed count a missing or shortened table file would let the loop pass with nothing
    // compared.
    ASSERT_EQ(cases.size(), 4u);
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ParseResult result = parseReportDescriptor(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(result.ok()) << result.message;
        EXPECT_EQ(tableOf(result.root.get()), c.table);
    }
}

TEST(HIDParserTest, BootMouseThroughTheExportedInterface)
{
    const std::vector<uint8_t> mouse = bytes(kBootMouse);
    ASSERT_EQ(mouse.size(), 50u);
    hid_desc_item* root = nullptr;
    // Returns 0 on success and passes the tree to the caller, who gives it back with
    // hid_free_reportdesc().
    ASSERT_EQ(hid_parse_reportdesc(mouse.data(), uint32_t(mouse.size()), &root), 0);
    ASSERT_NE(root, nullptr);
    // A usage is stored with its page in the upper 16 bits and its number in the lower 16: page 1,
    // usage 2.
    EXPECT_EQ(root->usage, 0x00010002u);
    EXPECT_EQ(root->type, 1);
    ASSERT_NE(root->first_child, nullptr);
    EXPECT_EQ(root->first_child->usage, 0x00010001u);
    EXPECT_EQ(root->first_child->parent, root);
    EXPECT_EQ(root->next, nullptr);
    const auto c = controls(root);
    ASSERT_EQ(c.size(), 6u);
    // Declared X first: the first axis byte is X.
    EXPECT_EQ(c[4]->usage, 0x00010030u);
    EXPECT_EQ(c[5]->usage, 0x00010031u);
    // The result is the flag bit itself, 4, and not 1, so callers should test for non-zero.
    EXPECT_EQ(hid_parse_is_relative(c[4]), 4);
    EXPECT_EQ(hid_parse_is_relative(c[0]), 0);
    EXPECT_EQ(c[4]->logical_min, -127);
    hid_free_reportdesc(root);
}

TEST(HIDParserTest, ValuesCountsAndSiblings)
{
    // Logical Minimum 0x81, Unit Exponent 0x0E, Report Count 257; then a second top-level
    // collection.
    const auto d = bytes("05 01 A1 01 15 81 25 7F 55 0E 75 01 96 01 01 81 02 C0 A1 02 09 30 75 08 95 01 81 02 C0");
    ParseResult r = parseReportDescriptor(d.data(), d.size());
    ASSERT_TRUE(r.ok()) << r.message;
    const auto c = controls(r.root.get());
    // Report Count is little-endian, so 01 01 is 257; the single control of the second collection
    // makes 258.
    ASSERT_EQ(c.size(), 258u);
    // The one data byte 0x81 is sign-extended: 129 - 256 = -127.
    EXPECT_EQ(c[0]->logical_min, -127);
    EXPECT_EQ(c[0]->logical_max, 127);
    // The exponent is kept as the raw 0x0E, not turned into a negative number.
    EXPECT_EQ(c[0]->unit_exponent, 14u);
    ASSERT_NE(r.root->next, nullptr);
    EXPECT_EQ(r.root->next->type, 2);
    EXPECT_EQ(r.root->next->parent, nullptr);
    // The usage page set before the first collection still holds in the second, so usage 0x30 is
    // completed to 0x00010030.
    EXPECT_EQ(r.root->next->first_child->usage, 0x00010030u);

    ParseResult empty = parseReportDescriptor(nullptr, 0);
    // Empty input is no error but gives no tree, so ok() alone does not promise a root.
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.root, nullptr);
}

TEST(HIDParserTest, LongItemDataIsSkipped)
{
    // The long item's two data bytes read as an Input item if they were parsed as items.
    const auto d = bytes("A1 01 75 08 95 01 FE 02 10 81 02 81 02 C0");
    ParseResult r = parseReportDescriptor(d.data(), d.size());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(controls(r.root.get()).size(), 1u);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings[0], "encountered long item");
}

TEST(HIDParserTest, MalformedDescriptorsAreRefusedWithoutATree)
{
    struct Case {
        const char* what;
        const char* hex;
        HIDParseError error;
    };
    std::string usages = "A1 01 ";
    for (int i = 0; i < 129; ++i)
        usages += "09 30 ";
    usages += "81 02 C0";
    std::string pushes = "A1 01 A4 A4 A4 A4 A4 C0";
    // The entries keep bare pointers into usages and pushes, so neither string may change from
    // here on. In the cut-off cases the item promises more than is there: 26 wants two bytes and
    // finds one, 97 wants four and finds two. 76 00 01 is little-endian for 256.
    const Case cases[] = {
        {"main item outside a collection", "75 08 95 01 81 02", HID_PARSE_MAIN_OUTSIDE_COLLECTION},
        {"unmatched End Collection", "A1 01 C0 C0", HID_PARSE_UNMATCHED_END_COLLECTION},
        {"collection left open", "A1 01 75 08 95 01 81 02", HID_PARSE_UNCLOSED_COLLECTION},
        {"fifth Push", pushes.c_str(), HID_PARSE_PUSH_TOO_DEEP},
        {"Pop on an empty stack", "A1 01 B4 C0", HID_PARSE_POP_EMPTY},
        {"129 usages", usages.c_str(), HID_PARSE_TOO_MANY_USAGES},
        {"two data bytes past the end", "A1 01 26 FF", HID_PARSE_DATA_PAST_END},
        {"four data bytes past the end", "A1 01 97 01 00", HID_PARSE_DATA_PAST_END},
        {"long item past the end", "A1 01 FE 08 10 01 02", HID_PARSE_DATA_PAST_END},
        {"long item header cut", "A1 01 FE 01", HID_PARSE_DATA_PAST_END},
        {"Report Size 256", "A1 01 76 00 01 C0", HID_PARSE_REPORT_SIZE},
        {"too many controls", "A1 01 75 01 97 FF FF FF FF 81 02 C0", HID_PARSE_TOO_MANY_CONTROLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = bytes(c.hex);
        ParseResult r = parseReportDescriptor(d.data(), d.size());
        EXPECT_EQ(r.error, c.error) << r.message;
        EXPECT_EQ(r.root, nullptr);
        EXPECT_NE(r.message.find("at byte "), std::string::npos);

        // Starts as a non-null junk pointer, so the check for null shows that the function clears
        // it on failure as well.
        hid_desc_item* root = reinterpret_cast<hid_desc_item*>(&root);
        EXPECT_EQ(hid_parse_reportdesc(d.data(), uint32_t(d.size()), &root), int(c.error));
        EXPECT_EQ(root, nullptr);
    }
    // Nesting beyond the limit.
    std::string deep;
    // The <= opens one collection more than allowed. None is closed, so the depth error has to be
    // raised before the end of the data, where they would count as left open.
    for (size_t i = 0; i <= kMaxCollectionDepth; ++i)
        deep += "A1 00 ";
    const auto d = bytes(deep);
    EXPECT_EQ(parseReportDescriptor(d.data(), d.size()).error, HID_PARSE_NESTED_TOO_DEEP);
}

TEST(HIDParserTest, UsagesInDeclarationOrderAndPushPopSaveTheCount)
{
    // Usage, a range, and another usage for six controls: X, buttons 1 and 2, Y, then Y again.
    const auto d = bytes("05 01 A1 01 09 30 05 09 19 01 29 02 05 01 09 31 75 01 95 06 81 02"
                         // Push with Report Count 3 saved, Count 1, Pop: three controls.
                         " 95 03 A4 95 01 B4 09 32 81 02 C0");
    // Four usages serve six controls, the last one repeating. Input then uses them up: the second
    // Input sees only 0x32. Pop brings back the count of 3 in place of 1, giving three controls
    // with that usage.
    ParseResult r = parseReportDescriptor(d.data(), d.size());
    ASSERT_TRUE(r.ok()) << r.message;
    std::vector<uint32_t> usages;
    for (const hid_desc_item* c : controls(r.root.get()))
        usages.push_back(c->usage);
    EXPECT_EQ(usages, (std::vector<uint32_t>{0x10030, 0x90001, 0x90002, 0x10031, 0x10031, 0x10031, 0x10032,
                                             0x10032, 0x10032}));
}
