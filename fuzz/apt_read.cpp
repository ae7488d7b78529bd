// Airport data files as scenery folders and the data folder hold them. The input is one file,
// or two split at a line "%%" (read in order, as two scenery folders give them, so that the
// first to define an ident wins); both passes of the reader run into the scratch home's
// navigation cache, inside a transaction that is rolled back, so every input starts from the
// same empty cache. The first file is then read again as a weather station list.

#include "fuzz/globals_support.hpp"

#include "src/Airports/apt_loader.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

NavDataCache& cache()
{
    static NavDataCache* made = [] {
        fuzz::globalState();
        return NavDataCache::createInstance();
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NavDataCache& c = cache();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string first = input, second;
    const std::size_t split = input.find("\n%%\n");
    if (split != std::string::npos) {
        first = input.substr(0, split + 1);
        second = input.substr(split + 4);
    }
    const KSPath one = KSPath::fromUtf8(fuzz::writeScratchFile(
        "one.dat", reinterpret_cast<const uint8_t*>(first.data()), first.size()));
    const KSPath two = KSPath::fromUtf8(fuzz::writeScratchFile(
        "two.dat", reinterpret_cast<const uint8_t*>(second.data()), second.size()));
    try {
        NavDataCache::Transaction undone(&c);
        aerovane::APTLoader loader;
        try {
            loader.readDataFile(one, 0, size + 1);
            if (split != std::string::npos)
                loader.readDataFile(two, first.size(), size + 1);
            loader.storeAirports();
        } catch (const ks_exception&) {
            // A file that does not open or has no valid header ends the read, as it ends a
            // rebuild; what was read before stays readable.
        }
        loader.readMetarFile(one);
    } catch (const ks_exception&) {
    }
    return 0;
}
