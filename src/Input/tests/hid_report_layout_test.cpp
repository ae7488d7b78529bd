/*
 * Checks how HID report layouts are built and used: descriptors and XML definitions become reports
 * made of named bit fields, and report bytes are decoded from and encoded into those fields.
 * Descriptor tests go through layoutsOf, which parses, scans and then drops oversized reports,
 * while naming tests feed hand-built items straight to addField. Field offsets and sizes are in
 * bits, counted from the first data bit of a report. A field's name depends on which other fields
 * exist, so the order of the addField calls is part of each naming expectation.
 */
#include "src/Input/hid_report_layout.hpp"

#include "src/Input/tests/hid_test_support.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace avhid;
using avhidtest::bytes;

namespace {

// The part of a field that the tests compare. The defaulted comparison takes in every member, so
// one vector equality checks a whole report, field order included.
struct FieldRow {
    std::string name;
    uint32_t offset;
    unsigned size;
    bool relative;
    bool isSigned;
    bool operator==(const FieldRow&) const = default;
};

// GoogleTest picks this up for failure messages, so a row prints as "rel-x-translate@8:8 rel
// signed" rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const FieldRow& f)
{
    return os << f.name << "@" << f.offset << ":" << f.size << (f.relative ? " rel" : "") << (f.isSigned ? " signed" : "");
}

std::vector<FieldRow> rows(const ReportLayout& layout)
{
    std::vector<FieldRow> out;
    for (const auto& f : layout.fields)
        out.push_back({f->name, f->bitOffset, f->bitSize, f->relative, f->signedValue});
    return out;
}

// Uses EXPECT rather than ASSERT because the fatal macros need a function returning void; after a
// refused parse the scan still runs and the caller gets whatever it yields. The parse result ends
// with this function, so tests read the layouts after the tree is gone.
ReportLayouts layoutsOf(const std::string& hex)
{
    const auto d = bytes(hex);
    ParseResult r = parseReportDescriptor(d.data(), d.size());
    EXPECT_TRUE(r.ok()) << r.message;
    ReportLayouts layouts("test", false);
    EXPECT_TRUE(layouts.scanDescriptor(r.root.get()));
    layouts.dropOversizedReports();
    return layouts;
}

// Builds a descriptor item without any descriptor text. Value initialisation leaves the remaining
// members zero, so the item has report id 0 and no flags, which makes it absolute, until a test
// sets them. The usage carries its page in the upper 16 bits: 0x10030 is usage 0x30 on page 1.
hid_desc_item control(int type, uint32_t usage, uint8_t size = 8)
{
    hid_desc_item c{};
    c.type = uint8_t(type);
    c.usage = usage;
    c.report_size = size;
    return c;
}

// Flattens report by report, then field by field. With several reports the result therefore
// follows the order of the reports, which need not be the order in which the fields were added.
std::vector<std::string> names(const ReportLayouts& layouts)
{
    std::vector<std::string> out;
    for (const auto& r : layouts.reports())
        for (const auto& f : r->fields)
            out.push_back(f->name);
    return out;
}

class HIDXmlLayoutTest : public avtest::GlobalsTest
{
protected:
    // Hands one report body to the XML reader and returns its verdict. The property node is
    // released on return, while the layouts go on being used by the test.
    bool read(ReportLayouts& layouts, const std::string& body)
    {
        KSPropertyNode_ptr report = avtest::propertyList(body);
        return layouts.readXmlReport(report.get());
    }
};

} // namespace

TEST(HIDReportLayoutTest, BootDescriptorsGiveTheirLayouts)
{
    ReportLayouts mouse = layoutsOf(avhidtest::kBootMouse);
    ASSERT_EQ(mouse.reports().size(), 1u);
    const ReportLayout& in = *mouse.reports()[0];
    EXPECT_EQ(in.type, REPORT_INPUT);
    EXPECT_EQ(in.byteLength(), 3u);
    // Padding from a descriptor stays in the list as a field of its own: three buttons fill bits 0
    // to 2 and undefined-0 takes bits 3 to 7, so the first axis starts on byte 1.
    EXPECT_EQ(rows(in), (std::vector<FieldRow>{{"button-1", 0, 1, false, false},
                                                {"button-2", 1, 1, false, false},
                                                {"button-3", 2, 1, false, false},
                                                {"undefined-0", 3, 5, false, false},
                                                {"rel-x-translate", 8, 8, true, true},
                                                {"rel-y-translate", 16, 8, true, true}}));
    EXPECT_FALSE(mouse.numberedReports());

    ReportLayouts keyboard = layoutsOf(avhidtest::kBootKeyboard);
    const ReportLayout* input = keyboard.findReport(REPORT_INPUT, 0, false);
    const ReportLayout* output = keyboard.findReport(REPORT_OUTPUT, 0, false);
    ASSERT_TRUE(input && output);
    EXPECT_EQ(input->byteLength(), 8u);
    EXPECT_EQ(output->byteLength(), 1u);
    // Five one-bit fields and one padding field. The padding starts at bit 5 and fills up the
    // single byte.
    ASSERT_EQ(output->fields.size(), 6u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(output->fields[size_t(i)]->bitSize, 1);
    EXPECT_EQ(output->fields[5]->bitOffset, 5u);
}

TEST(HIDReportLayoutTest, BitsReadAndWrite)
{
    const uint8_t ff[] = {0xFF};
    // The same eight bits read as 255 unsigned and as -1 once extended, so extraction alone never
    // yields a negative value.
    EXPECT_EQ(signExtendBits(extractBits(ff, 1, 0, 8), 8), -1);
    EXPECT_EQ(extractBits(ff, 1, 0, 8), 255u);
    // A 32-bit field from bit 4 spans five bytes.
    const uint8_t wide[] = {0x50, 0x34, 0x12, 0xEF, 0xCD, 0x77};
    // Bytes are taken low byte first: 0x50, 0x34, 0x12, 0xEF, 0xCD form 0xCDEF123450, dropping
    // four bits gives 0xCDEF12345, and the low 32 bits of that are 0xDEF12345.
    EXPECT_EQ(extractBits(wide, sizeof wide, 4, 32), 0xDEF12345u);
    EXPECT_EQ(extractBits(wide, 3, 4, 32), 0x00012345u);  // bytes past the length read 0
    EXPECT_EQ(extractBits(wide, sizeof wide, 40, 32), 0x77u);
    // Bit 9 is the sign bit of a 10-bit field, so 0x200 becomes 512 - 1024 = -512.
    EXPECT_EQ(signExtendBits(0x200, 10), -512);

    uint8_t buffer[2] = {};
    // A write across a byte border: 0x2D shifted left by 5 is 0x5A0, which puts 0xA0 in the first
    // byte and 0x05 in the second.
    insertBits(buffer, 2, 5, 6, 0x2D);
    EXPECT_EQ(buffer[0], 0xA0);
    EXPECT_EQ(buffer[1], 0x05);
    uint8_t edge[1] = {};
    insertBits(edge, 1, 4, 32, 0xFFFFFFFF);  // nothing beyond the buffer
    EXPECT_EQ(edge[0], 0xF0);
}

// A relative field counts every value but 0, an absolute one every change (to 0 as well);
// a counted value is already the field's last value when it is handed on.
TEST(HIDReportLayoutTest, DecodingCountsChangesAndEveryRelativeMotion)
{
    ReportLayout layout;
    const struct {
        const char* name;
        uint32_t offset;
        uint8_t size;
        bool relative, isSigned;
    } specs[] = {{"abs", 0, 4, false, false}, {"rel", 4, 4, true, true}, {"signed", 8, 8, false, true}};
    // Fields are decoded in list order, and the expected vectors and the indexes used below rely
    // on it: 0 is abs, 1 is rel, 2 is signed.
    for (const auto& s : specs) {
        auto f = std::make_unique<ReportField>();
        f->name = s.name;
        f->bitOffset = s.offset;
        f->bitSize = s.size;
        f->relative = s.relative;
        f->signedValue = s.isSigned;
        layout.fields.push_back(std::move(f));
    }
    // The steps share one layout, so each depends on the last values left by the one before and
    // they can't be reordered. In "23 FF" the low nibble gives abs 3, the high nibble rel 2, and
    // the second byte signed -1. In "F0 00" the high nibble F is -1 in four signed bits, while the
    // other two fields are still 0 and stay silent.
    const struct {
        const char* report;
        std::vector<std::pair<std::string, int32_t>> counted;
        int32_t lastRel;
    } steps[] = {
        {"23 FF", {{"abs", 3}, {"rel", 2}, {"signed", -1}}, 2},
        {"23 FF", {{"rel", 2}}, 2},                  // the same motion again counts; nothing else does
        {"00 00", {{"abs", 0}, {"signed", 0}}, 2},   // back to 0 counts, no motion keeps the last one
        {"F0 00", {{"rel", -1}}, -1},
        {"F0 00", {{"rel", -1}}, -1},
    };
    for (const auto& step : steps) {
        const auto data = bytes(step.report);
        std::vector<std::pair<std::string, int32_t>> counted;
        // The callback sees only counted values, so a field that is missing from the vector is one
        // that decoding passed over.
        decodeReport(layout, data.data(), data.size(), [&](ReportField& f, int32_t v) {
            EXPECT_EQ(f.lastValue, v) << f.name;
            counted.emplace_back(f.name, v);
        });
        EXPECT_EQ(counted, step.counted) << step.report;
        EXPECT_EQ(layout.fields[1]->lastValue, step.lastRel) << step.report;
    }
    EXPECT_EQ(layout.fields[0]->lastValue, 0);
    EXPECT_EQ(layout.fields[2]->lastValue, 0);
}

TEST(HIDReportLayoutTest, NamesFollowTheNamingScheme)
{
    // Two absolute X axes, a relative wheel and a hat.
    ReportLayouts axes("test", false);
    axes.addField(control(REPORT_INPUT, 0x10030));
    axes.addField(control(REPORT_INPUT, 0x10030));
    hid_desc_item wheel = control(REPORT_INPUT, 0x10038);
    // Bit 2 of the item flags marks a relative control in HID, and 6 has it set; this turns the
    // prefix from abs to rel.
    wheel.flags = 6;
    axes.addField(wheel);
    axes.addField(control(REPORT_INPUT, 0x10039));
    axes.addField(control(REPORT_INPUT, 0xFF010001));
    axes.addField(control(REPORT_INPUT, 0xFF010002));
    // A name that occurs once has no number, like rel-wheel. When a second field claims the same
    // name, the first is renamed as well, so the pair ends in -0 and -1.
    EXPECT_EQ(names(axes), (std::vector<std::string>{"abs-x-translate-0", "abs-x-translate-1", "rel-wheel", "abs-hat",
                                                     "vendor-0", "vendor-1"}));

    // A feature named like an input field takes the prefix; an earlier feature gives it up.
    ReportLayouts later("test", false);
    later.addField(control(REPORT_INPUT, 0x10030));
    later.addField(control(REPORT_FEATURE, 0x10030));
    EXPECT_EQ(names(later), (std::vector<std::string>{"abs-x-translate", "feature-abs-x-translate"}));
    ReportLayouts earlier("test", false);
    earlier.addField(control(REPORT_FEATURE, 0x10030));
    earlier.addField(control(REPORT_INPUT, 0x10030));
    EXPECT_EQ(names(earlier), (std::vector<std::string>{"feature-abs-x-translate", "abs-x-translate"}));
    // Looking up the bare name must find the input field, although the feature held that name
    // until the input was added.
    EXPECT_EQ(earlier.findField("abs-x-translate").first->type, REPORT_INPUT);

    // Counting is by exact name: button-1 after button-10 to button-12 stays button-1.
    ReportLayouts buttons("test", false);
    // The button number comes from the low 16 bits of the usage: 0x90000 | 10 gives button-10.
    // Adding 1 last would expose a count by prefix, since button-10 to button-12 all begin with
    // "button-1".
    for (uint32_t id : {10u, 11u, 12u, 1u})
        buttons.addField(control(REPORT_INPUT, 0x90000 | id, 1));
    EXPECT_EQ(names(buttons), (std::vector<std::string>{"button-10", "button-11", "button-12", "button-1"}));
    EXPECT_EQ(buttons.countFieldsNamed("button-1"), 1u);

    // Counts go past 255 (300 vendor bytes over two reports).
    ReportLayouts many("test", false);
    for (int i = 0; i < 300; ++i) {
        hid_desc_item c = control(REPORT_INPUT, 0xFF000001);
        // i / 60 yields report ids 1 to 5, with sixty one-byte fields each. The count and the
        // numbering run across all the reports, so the last field is vendor-299, and any nonzero
        // id makes the reports numbered.
        c.report_id = uint8_t(1 + i / 60);
        many.addField(c);
    }
    EXPECT_EQ(many.countFieldsNamed("vendor"), 300u);
    EXPECT_EQ(names(many).back(), "vendor-299");
    EXPECT_TRUE(many.numberedReports());
}

TEST(HIDReportLayoutTest, ReportsBeyondSixtyFourBytesAreDropped)
{
    // 65 bytes of input and a 1-byte output report.
    ReportLayouts layouts =
        layoutsOf("06 00 FF A1 01 09 01 75 08 95 41 81 02 09 02 95 01 91 02 C0");
    ASSERT_EQ(layouts.reports().size(), 1u);
    EXPECT_EQ(layouts.reports()[0]->type, REPORT_OUTPUT);
    // The fields go with their report: a lookup by name finds nothing of the dropped input report.
    EXPECT_EQ(layouts.findField("vendor-0").second, nullptr);
}

TEST_F(HIDXmlLayoutTest, XmlReportDefinitions)
{
    ReportLayouts layouts("test", false);
    // The number in an element's name is where counting starts, and count repeats the field:
    // abs-x-translate-0 with count 2 gives -0 and -1. The size is 1 bit when none is given, as for
    // the buttons.
    ASSERT_TRUE(read(layouts, "<type>input</type><id>1</id>"
                              "<abs-x-translate-0><size>16</size><count>2</count><is-signed>true</is-signed></abs-x-translate-0>"
                              "<unused-bits><size>4</size></unused-bits>"
                              "<button-1><count>300</count></button-1>"
                              "<rel-wheel-0><size>8</size></rel-wheel-0>"));
    ASSERT_EQ(layouts.reports().size(), 1u);
    const ReportLayout& r = *layouts.reports()[0];
    EXPECT_EQ(r.number, 1);
    EXPECT_TRUE(layouts.numberedReports());
    // 2 axes + 300 buttons + 1 wheel. Unlike descriptor padding, unused-bits adds no field and
    // only moves the offset.
    ASSERT_EQ(r.fields.size(), 303u);
    EXPECT_EQ(rows(r)[0], (FieldRow{"abs-x-translate-0", 0, 16, false, true}));
    EXPECT_EQ(rows(r)[1], (FieldRow{"abs-x-translate-1", 16, 16, false, true}));
    // Two 16-bit axes end at bit 32 and four unused bits follow, so the buttons start at 36,
    // button-300 lies at 36 + 299 = 335 and the wheel at 336.
    EXPECT_EQ(rows(r)[2], (FieldRow{"button-1", 36, 1, false, false}));
    EXPECT_EQ(rows(r)[301], (FieldRow{"button-300", 335, 1, false, false}));
    EXPECT_EQ(rows(r)[302], (FieldRow{"rel-wheel-0", 336, 8, true, false}));
}

TEST_F(HIDXmlLayoutTest, BadXmlReportsAreRefusedWithTheirReason)
{
    // `message` is a part of the expected log text, not the whole line. `accepted` is separate
    // because a bad field can be skipped with a warning while its report is still taken.
    struct Case {
        const char* body;
        bool accepted;
        const char* message;
    };
    const Case cases[] = {
        {"<type>Input</type><button-1/>", false, "invalid report type:Input"},
        {"<type>output</type><button-1><size>8</size><count>65</count></button-1>", false, "longer than 64 bytes"},
        {"<type>output</type><button-1><size>0</size></button-1>", false, "size 0 outside 1 to 255"},
        {"<type>output</type><id>300</id><button-1/>", false, "report id 300"},
        {"<type>output</type><button-1><size>8</size><count>100000</count></button-1>", false, "longer than 64 bytes"},
        // A name without a number is refused; its bits stay reserved.
        {"<type>output</type><led-misc><size>2</size></led-misc><led-9/>", true, "field name without a number: led-misc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Capture starts before the layouts exist and each case gets new ones, so neither messages
        // nor fields carry over from the case before.
        avtest::LogCapture log(KS_WARN);
        ReportLayouts layouts("dev", false);
        EXPECT_EQ(read(layouts, c.body), c.accepted);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.message));
    }
    ReportLayouts layouts("dev", false);
    read(layouts, "<type>output</type><led-misc><size>2</size></led-misc><led-9/>");
    // led-misc leaves no field behind, yet its two bits count: led-9 lies at bit 2, not 0.
    ASSERT_EQ(rows(*layouts.reports()[0]), (std::vector<FieldRow>{{"led-9", 2, 1, false, false}}));
}

TEST(HIDReportLayoutTest, RandomAndMutatedDescriptorsAndLayoutsNeverFault)
{
    // Under the sanitizers: every descriptor parses or is refused, and what parses scans,
    // decodes and encodes within its buffers.
    std::mt19937 random(1234);
    const std::vector<std::vector<uint8_t>> seeds = {bytes(avhidtest::kBootMouse), bytes(avhidtest::kBootKeyboard)};
    // The log levels are global. They are saved here and put back at the end, so that the messages
    // of thousands of refused inputs are silenced for this test only.
    const uint32_t classes = ksLogStream().getLogClasses();
    const int32_t priority = ksLogStream().getLogPriority();
    ksLogStream().setLogLevels(KS_NONE, KS_MANDATORY_INFO + 1);
    for (int n = 0; n < 10000; ++n) {
        std::vector<uint8_t> d;
        // Odd rounds use pure noise of 0 to 199 bytes, the empty descriptor included. Even rounds
        // edit a valid one, which gets deeper into the parser; n / 2 % 2 alternates between mouse
        // and keyboard.
        if (n % 2) {
            d.resize(random() % 200);
            for (uint8_t& b : d)
                b = uint8_t(random());
        } else {
            d = seeds[size_t(n / 2) % 2];
            // The bound is drawn again on each pass, so a seed gets between one and six edits.
            for (int k = 0; k < 1 + int(random() % 6); ++k) {
                // The test for empty avoids a remainder by zero; position 0 is still valid for the
                // insertion below.
                const size_t at = d.empty() ? 0 : random() % d.size();
                switch (random() % 3) {
                case 0: if (!d.empty()) d[at] = uint8_t(random()); break;
                case 1: d.insert(d.begin() + long(at), uint8_t(random())); break;
                default: if (!d.empty()) d.erase(d.begin() + long(at)); break;
                }
            }
        }
        ParseResult r = parseReportDescriptor(d.data(), d.size());
        ReportLayouts layouts("fuzz", false);
        // The parse result isn't checked first, so the scan is also given the root of refused
        // descriptors.
        if (!layouts.scanDescriptor(r.root.get()))
            continue;
        layouts.dropOversizedReports();
        uint8_t report[65];
        for (uint8_t& b : report)
            b = uint8_t(random());
        for (const auto& layout : layouts.reports()) {
            uint8_t out[65] = {};
            for (const auto& f : layout->fields) {
                const uint32_t v = extractBits(report, sizeof report, f->bitOffset, f->bitSize);
                // Writing starts at out[1] with a length of 64, which confines it to the rest of
                // the 65-byte array. An offset or size that reached further would show up under
                // the sanitizers.
                insertBits(out + 1, 64, f->bitOffset, f->bitSize, v);
            }
            ASSERT_LE(layout->byteLength(), kMaxReportBytes);
        }
    }

    // Mutated XML report definitions: refused or read, never beyond the buffers.
    const std::string xml = "<PropertyList><report><type>input</type><id>2</id><abs-x-translate-0><size>16</size>"
                            "<count>2</count><is-signed>true</is-signed></abs-x-translate-0><unused-bits><size>4"
                            "</size></unused-bits><button-1><count>12</count></button-1></report><report><type>"
                            "output</type><led-0><count>5</count></led-0></report></PropertyList>";
    const std::string pieces[] = {"<size>", "</size>", "<count>", "</count>", "-", "9", "0", "300", "-1", "report"};
    for (int n = 0; n < 10000; ++n) {
        std::string text = xml;
        for (int k = 0; k < 1 + int(random() % 4); ++k) {
            // The text can't run empty: at most four edits take at most six characters each from a
            // much longer string, so the remainder is always defined.
            const size_t at = random() % text.size();
            if (random() % 2)
                text.insert(at, pieces[random() % std::size(pieces)]);
            else
                text.erase(at, 1 + random() % 6);
        }
        KSPropertyNode_ptr root(new KSPropertyNode);
        try {
            // Many edits break the markup itself. The reader then throws and the round ends, so
            // only well-formed text gets to the layouts.
            readProperties(text.c_str(), int(text.size()), root.get());
        } catch (const ks_exception&) {
            continue;
        }
        ReportLayouts layouts("fuzz", false);
        // Both reports go into the same layouts and the verdicts are ignored, so the length limit
        // is also checked on what stays after a refusal.
        for (const KSPropertyNode_ptr& report : root->getChildren("report"))
            layouts.readXmlReport(report.get());
        for (const auto& layout : layouts.reports())
            ASSERT_LE(layout->byteLength(), kMaxReportBytes);
    }
    ksLogStream().setLogLevels(classes, priority);
}
