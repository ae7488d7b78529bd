// HID report definitions of device configurations: any document read as a property list,
// each of its `report` elements (at the top or below `hid-descriptor`) read as a report
// layout, and the accepted layouts read from and written to report buffers.

#include "fuzz/fuzz_support.hpp"
#include "fuzz/hid_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        readProperties(in, root.get(), std::string(FUZZ_CORPUS_DIR) + "/input.xml");
    } catch (const ks_exception&) {
        return 0;
    }
    avhid::ReportLayouts layouts("fuzz", true);
    const KSPropertyNode* base = root->getChild("hid-descriptor") ? root->getChild("hid-descriptor") : root.get();
    for (const KSPropertyNode_ptr& report : base->getChildren("report"))
        layouts.readXmlReport(report.get());
    fuzz::exerciseLayouts(layouts, data, size);
    return 0;
}
