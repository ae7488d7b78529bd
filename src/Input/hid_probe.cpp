// hid-probe: the HID side of the input from the command line.
//
//   hid-probe descriptor "05 01 09 02 A1 01 ..."   the collections and the field table of a
//                                                  report descriptor (hexadecimal bytes, in
//                                                  one or several arguments)
//   hid-probe list                                 the machine's HID interfaces
//
// Exit status 0, 1 for a refused descriptor, 2 for a bad command line.

#include "src/Input/hid_backend.hpp"
#include "src/Input/hid_parser.hpp"
#include "src/Input/hid_report_layout.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Returns the exit status along with printing the text, so main can leave in one statement.
int usage()
{
    std::cerr << "usage: hid-probe descriptor HEX...\n"
                 "       hid-probe list\n";
    return 2;
}

const char* collectionType(uint8_t type)
{
    // Indexed by the collection type; the test below turns values from 7 up into "vendor" before
    // the table is read.
    static const char* const names[] = {"physical", "application", "logical", "report",
                                        "named array", "usage switch", "usage modifier"};
    return type < 7 ? names[type] : "vendor";
}

// The loop walks siblings and the recursion walks children, with depth setting the indentation.
// The parser's nesting limit also bounds this recursion.
void printCollections(const hid_desc_item* item, int depth)
{
    for (; item; item = item->next) {
        // A childless record inside a collection is passed over, which leaves out the controls; a
        // top-level record is printed even when empty.
        if (!item->first_child && item->parent)
            continue;
        std::printf("%*scollection %s usage 0x%08X\n", depth * 2, "", collectionType(item->type), item->usage);
        printCollections(item->first_child, depth + 1);
    }
}

// Prints the warnings before looking at the error, so they show for a refused descriptor too. The
// field table then comes from ReportLayouts, the class the device input uses, so names and bit
// positions match.
int describe(const std::string& hex)
{
    const std::vector<uint8_t> bytes = keelson::strutils::decodeHex(hex);
    avhid::ParseResult parsed = avhid::parseReportDescriptor(bytes.data(), bytes.size());
    for (const std::string& w : parsed.warnings)
        std::printf("warning: %s\n", w.c_str());
    if (!parsed.ok()) {
        std::printf("refused %s\n", parsed.message.c_str());
        return 1;
    }
    std::printf("%zu descriptor bytes\n", bytes.size());
    printCollections(parsed.root.get(), 0);
    avhid::ReportLayouts layouts("hid-probe", false);
    if (!layouts.scanDescriptor(parsed.root.get())) {
        std::printf("refused: more than %zu fields\n", avhid::kMaxFields);
        return 1;
    }
    // Has to come before the loop, so that the table holds just the reports within the size limit.
    layouts.dropOversizedReports();
    for (const auto& layout : layouts.reports()) {
        std::printf("%s report %u: %u bytes%s\n", avhid::reportTypeName(layout->type).c_str(), unsigned(layout->number),
                    layout->byteLength(), layouts.numberedReports() ? " after the number byte" : "");
        // The last bit is inclusive: offset 8 with size 4 prints as 8-11. A field of size 0 prints
        // its offset twice, which keeps offset 0 from wrapping.
        for (const auto& f : layout->fields)
            std::printf("  bits %3u-%-3u %-28s%s%s\n", f->bitOffset, f->bitOffset + f->bitSize - (f->bitSize ? 1 : 0),
                        f->name.c_str(), f->relative ? " relative" : "", f->signedValue ? " signed" : "");
    }
    return 0;
}

// A backend that does not start gives status 1, while an empty list still counts as success. exit
// is called just on the path where init succeeded.
int list()
{
    AVHIDBackend& backend = avHIDBackend();
    if (!backend.init()) {
        std::printf("the HID library did not start\n");
        return 1;
    }
    const std::vector<AVHIDDeviceInfo> devices = backend.enumerate();
    if (devices.empty())
        std::printf("no HID interfaces\n");
    for (const AVHIDDeviceInfo& d : devices) {
        std::string name = keelson::strutils::wideToUtf8(d.product);
        // The manufacturer goes in front when there is one; otherwise the name has no leading
        // blank.
        if (!d.manufacturer.empty())
            name = keelson::strutils::wideToUtf8(d.manufacturer) + " " + name;
        std::printf("%s  %04x:%04x  usage %04x:%04x  \"%s\"", d.path.c_str(), d.vendorId, d.productId, d.usagePage,
                    d.usage, name.c_str());
        if (!d.serialNumber.empty())
            std::printf("  serial %s", keelson::strutils::wideToUtf8(d.serialNumber).c_str());
        std::printf("\n");
    }
    backend.exit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_INPUT, KS_ALERT);
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "list" && argc == 2)
        return list();
    if (command == "descriptor" && argc >= 3) {
        std::string hex;
        // The blank keeps the bytes of neighbouring arguments apart, so one quoted string and
        // separate arguments read alike.
        for (int i = 2; i < argc; ++i)
            hex += std::string(argv[i]) + " ";
        return describe(hex);
    }
    return usage();
}
