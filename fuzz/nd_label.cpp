// The navigation display's label templates from symbol files: any template is split and
// expanded against a node holding an int, a double and a text (and a node without them), so a
// format that reaches snprintf with the wrong argument shows as a sanitizer report.

#include "fuzz/fuzz_support.hpp"

#include "src/Cockpit/nd/symbol_rules.hpp"

#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static KSPropertyNode_ptr node = [] {
        KSPropertyNode_ptr n = new KSPropertyNode;
        n->setStringValue("id", "28L");
        n->setIntValue("heading-deg", 284);
        n->setDoubleValue("frequency-mhz", 115.9);
        n->setStringValue("a/b", "nested");
        return n;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const NDLabelTemplate label(text);
    const std::string full = label.expand(node.get());
    const std::string empty = label.expand(nullptr);
    // Each placeholder gives at most 511 characters.
    if (full.size() > text.size() * 512 + 16 || empty.size() > text.size() + 16)
        __builtin_trap();
    // The format alone, as a placeholder's, against each kind of value.
    for (const char* path : {"id", "heading-deg", "frequency-mhz"})
        if (formatLabelValue(node->getNode(path), text).size() > 511)
            __builtin_trap();
    return 0;
}
