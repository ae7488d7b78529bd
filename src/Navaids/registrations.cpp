// What the navigation library brings to the program: the maker of the navigation cache that
// the start-up step creates (and destroys at the end of the run).
#include "src/Navaids/navdatacache.hpp"

namespace {
const bool cacheInstalled = [] {
    avSetNavDataCacheFactory([] { return std::unique_ptr<AVNavDataCache>(NavDataCache::createInstance()); });
    return true;
}();
} // namespace

// Named by the program's link options, so that the registration above is linked in.
extern "C" void av_link_navaids_registrations() {}
