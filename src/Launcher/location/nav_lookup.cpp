/*
 * Turns a failed load into an empty reference: the id and the open cache are checked first, then
 * an exception or string thrown by the load is logged and dropped.
 */
#include "src/Launcher/location/nav_lookup.hpp"

#include "keelson/debug/logstream.hpp"
#include "src/Navaids/navdatacache.hpp"

#include <exception>
#include <string>

namespace aerovane::launcher {

bool navCacheOpen() { return NavDataCache::instance() != nullptr; }

AVPositionedRef loadPositionedOrEmpty(PositionedID id)
{
    if (id <= 0 || !navCacheOpen())
        return {};
    try {
        return AVPositioned::loadById<AVPositioned>(id);
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "launcher: no navigation object " << id << ": " << e.what());
    } catch (const std::string& e) {
        // A thrown std::string is no std::exception, so it needs a handler of its own.
        KS_LOG(KS_NAVAID, KS_WARN, "launcher: no navigation object " << id << ": " << e);
    }
    return {};
}

} // namespace aerovane::launcher
