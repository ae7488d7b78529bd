// Translation files (XLIFF): any document read into a locale's strings node.

#include "fuzz/fuzz_support.hpp"

#include "src/Main/xliff_parser.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/xml_reader.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    // The limit of 1048576 bytes also keeps the size well within int, so the cast below loses
    // nothing.
    if (size > (1u << 20))
        return 0;
    KSPropertyNode_ptr strings(new KSPropertyNode);
    // A document refused with ks_exception is a normal end; an exception of another type escapes.
    try {
        aerovane::XLIFFParser parser(strings.get());
        readXML(reinterpret_cast<const char*>(data), static_cast<int>(size), parser);
    } catch (const ks_exception&) {
    }
    return 0;
}
