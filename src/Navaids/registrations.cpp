// What the navigation library brings to the program: the maker of the navigation cache that
// the start-up step creates (and destroys at the end of the run), and the TACAN channel table it
// reads once the cache is current.
#include "src/Navaids/navaid_loader.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"

namespace {
const bool cacheInstalled = [] {
    avSetNavDataCacheFactory([] { return std::unique_ptr<AVNavDataCache>(NavDataCache::createInstance()); });
    avSetTacanChannelLoader([](const KSPath& file) {
        auto table = std::make_shared<AVTacanChannelTable>();
        NavaidDatReader::readTacanChannelFile(file, *table);
        return table;
    });
    return true;
}();
} // namespace

// Named by the program's link options, so that the registration above is linked in.
extern "C" void av_link_navaids_registrations() {}
