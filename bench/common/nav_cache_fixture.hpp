#pragma once

// The navigation cache the navigation, radio and GPS benchmarks run on: globals with a
// temporary home and the source tree's data, and a cache there, empty or filled from
// data/Navaids/nav.dat.gz with the kinds of navaid each benchmark names.

#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"

#include <memory>
#include <sstream>
#include <string>

namespace bench {

/// A file's frequency as the cache stores it, unchanged.
struct FileFrequency {
    int operator()(AVPositioned::Type, int fileFrequency) const { return fileFrequency; }
};

/// Nothing to add to the cache after the file's navaids.
struct NoMoreNavaids {
    void operator()(NavDataCache&) const {}
};

struct NavCacheFixture {
    keelson::Dir home;
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    std::unique_ptr<NavDataCache> cache;

    /// Makes `globals` the global state, with a temporary folder named after `homeName` as its
    /// home (removed again at the end), and opens an empty navigation cache there. Only alerts
    /// are logged from then on, so the cache's messages stay out of the figures.
    explicit NavCacheFixture(const char* homeName) : home(keelson::Dir::tempDir(homeName))
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        home.setRemoveOnDestroy();
        theGlobalState = globals.get();
        globals->setHomeDir(home.path());
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        cache.reset(NavDataCache::createInstance());
    }

    /// Inserts, in one transaction, each row of data/Navaids/nav.dat.gz whose code `kind` maps to
    /// a type other than INVALID, its frequency as `frequency(type, fileFrequency)` gives it, and
    /// then what `more` inserts. Returns how many of the file's navaids went in.
    template <class Kind, class Frequency = FileFrequency, class More = NoMoreNavaids>
    int loadNavaids(Kind kind, Frequency frequency = {}, More more = {})
    {
        int navaids = 0;
        ks_gzifstream in(globals->getDataRoot() / "Navaids/nav.dat.gz", std::ios::in | std::ios::binary);
        NavDataCache::Transaction transaction(cache.get());
        for (std::string line; std::getline(in, line);) {
            std::istringstream row(line);
            int code = 0, freq = 0, range = 0;
            double lat = 0, lon = 0, elevFt = 0, multiuse = 0;
            std::string ident, name;
            if (!(row >> code >> lat >> lon >> elevFt >> freq >> range >> multiuse >> ident))
                continue;
            std::getline(row, name);
            const AVPositioned::Type type = kind(code);
            if (type == AVPositioned::INVALID)
                continue;
            cache->insertNavaid(type, ident, name, KSGeod::fromDegM(lon, lat, elevFt * 0.3048), frequency(type, freq),
                                range, multiuse, 0, 0);
            ++navaids;
        }
        more(*cache);
        transaction.commit();
        return navaids;
    }
};

}  // namespace bench
