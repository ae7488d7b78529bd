// The star catalogue: any text parsed into records, and the same text read as a "stars" file.

#include "fuzz/fuzz_support.hpp"

#include "keelson/math/star_catalog.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    StarCatalog::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::writeScratchFile("stars", data, size);
    StarCatalog catalog;
    catalog.load(fuzz::scratchFolder().utf8Str());
    return 0;
}
