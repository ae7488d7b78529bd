// HID report descriptors: any bytes parsed as a device's descriptor (given in its
// configuration or read from the device), the accepted ones turned into report layouts, and
// every layout read from and written to report buffers as the device does.

#include "fuzz/fuzz_support.hpp"
#include "fuzz/hid_support.hpp"

#include "src/Input/hid_parser.hpp"
#include "src/Input/hid_report_layout.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    avhid::ParseResult result = avhid::parseReportDescriptor(data, size);
    if (!result.ok() && result.root)
        std::abort();  // a refused descriptor hands out no tree
    avhid::ReportLayouts layouts("fuzz", true);
    if (layouts.scanDescriptor(result.root.get())) {
        layouts.dropOversizedReports();
        fuzz::exerciseLayouts(layouts, data, size);
    }
    return 0;
}
