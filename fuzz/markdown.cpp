// The markdown renderer of help and description texts (the script function parse_markdown):
// any text renders.

#include "keelson/misc/simple_markdown.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string out = keelson::strutils::SimpleMarkdown::render(std::string(reinterpret_cast<const char*>(data), size));
    (void)out;
    return 0;
}
