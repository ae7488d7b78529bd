// Property-list reading: a document from memory read into a fresh tree as if it were a file
// of the seed corpus folder, so its includes resolve there and nowhere else (no resource
// providers are registered). A document that reads must write out and read back.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The last byte picks the reader's mode bits, so both the plain and the extended types
    // and the user-archive default are reached.
    const bool extended = size > 0 && (data[size - 1] & 1);
    const int mode = size > 0 && (data[size - 1] & 2) ? KSPropertyNode::USERARCHIVE : 0;

    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        std::istringstream in(text);
        readProperties(in, root.get(), std::string(FUZZ_CORPUS_DIR) + "/input.xml", mode, extended);
    } catch (const ks_exception&) {
        return 0;
    }

    // What was read is written and read again: a saved tree that cannot be read back is lost.
    std::ostringstream out;
    writeProperties(out, root.get(), true);
    KSPropertyNode_ptr again(new KSPropertyNode);
    try {
        std::istringstream in(out.str());
        readProperties(in, again.get(), "", 0, true);
    } catch (const ks_exception& e) {
        std::fprintf(stderr, "written tree does not read back: %s\n%s\n", e.getFormattedMessage().c_str(),
                     out.str().c_str());
        std::abort();
    }
    return 0;
}
