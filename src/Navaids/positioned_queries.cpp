// The searches of AVPositioned: spatial ones through the octree, ident and name ones and
// user waypoints through the navigation cache.
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/octree.hpp"
#include "src/Navaids/positioned.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Callers give distances in nautical miles and the octree searches take metres, so each spatial
// search multiplies by this once: a cutoff of 10 becomes 18520.
constexpr double kNmToMetres = 1852.0;
constexpr int kFullBudgetMs = 65535;
constexpr int kRangeBudgetMs = 16777215;
// The two Partial searches pass this budget in place of the far larger ones above, and hand the
// octree's return value to the caller as `partial`.
constexpr int kPartialBudgetMs = 32;

NavDataCache* cache() { return NavDataCache::instance(); }

} // namespace

// Longitudes up to 360 pass as well, so 270 and -90 are both accepted for the same meridian. A
// latitude of 91 falls through to the second throw.
void AVPositioned::checkPosition(const KSGeod& pos)
{
    const double lat = pos.getLatitudeDeg(), lon = pos.getLongitudeDeg();
    // One test passes every position a search can use (no number fails it too); which fault a
    // failing one has is worked out after.
    if (std::fabs(lat) <= 90.0 && std::fabs(lon) <= 360.0)
        return;
    // This test has to come before the next one: a NaN is not finite either, and would be reported
    // as out of range.
    if (std::isnan(lat) || std::isnan(lon))
        throw ks_range_exception("position is invalid, NaNs");
    // Infinite or off-the-earth positions would walk the whole tree or none of it.
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 || std::fabs(lon) > 360.0)
        throw ks_range_exception("position is invalid, out of range");
}

// The position is checked before the filter, so a bad position throws even when the filter would
// have ended the search. A filter that fails checkFilter() gives a null reference without a walk
// through the octree.
KSSharedPtr<AVPositioned> AVPositioned::findClosest(const KSGeod& pos, double cutoffNm, Filter* filter)
{
    checkPosition(pos);
    if (filter && !checkFilter(filter))
        return {};
    AVPositionedList found = findClosestN(pos, 1, cutoffNm, filter);
    return found.empty() ? AVPositionedRef() : found.front();
}

AVPositionedList AVPositioned::findClosestN(const KSGeod& pos, unsigned int count, double cutoffNm, Filter* filter)
{
    AVPositionedList result;
    findClosestN(pos, count, cutoffNm, filter, result);
    return result;
}

void AVPositioned::findClosestN(const KSGeod& pos, unsigned int count, double cutoffNm, Filter* filter,
                                AVPositionedList& out)
{
    // A bad position throws before the list is touched: the caller's list is left as it was.
    checkPosition(pos);
    aerovane::Octree::findNearestN(KSVec3<double>::fromGeod(pos), count, cutoffNm * kNmToMetres, filter, out,
                                   kFullBudgetMs);
}

AVPositionedList AVPositioned::findClosestNPartial(const KSGeod& pos, unsigned int count, double cutoffNm,
                                                   Filter* filter, bool& partial)
{
    // On a throw here `partial` is left unassigned, since it is only set from the finished search.
    checkPosition(pos);
    AVPositionedList result;
    partial = aerovane::Octree::findNearestN(KSVec3<double>::fromGeod(pos), count, cutoffNm * kNmToMetres, filter,
                                             result, kPartialBudgetMs);
    return result;
}

AVPositionedList AVPositioned::findWithinRange(const KSGeod& pos, double rangeNm, Filter* filter)
{
    AVPositionedList result;
    findWithinRange(pos, rangeNm, filter, result);
    return result;
}

void AVPositioned::findWithinRange(const KSGeod& pos, double rangeNm, Filter* filter, AVPositionedList& out)
{
    checkPosition(pos);
    if (filter && !checkFilter(filter)) {
        // The list is emptied so that results of an earlier search do not pass for matches of this
        // one.
        out.clear();
        return;
    }
    aerovane::Octree::findAllWithinRange(KSVec3<double>::fromGeod(pos), rangeNm * kNmToMetres, filter, out,
                                         kRangeBudgetMs);
}

AVPositionedList AVPositioned::findWithinRangePartial(const KSGeod& pos, double rangeNm, Filter* filter, bool& partial)
{
    checkPosition(pos);
    if (filter && !checkFilter(filter))
        return {};
    AVPositionedList result;
    partial = aerovane::Octree::findAllWithinRange(KSVec3<double>::fromGeod(pos), rangeNm * kNmToMetres, filter,
                                                   result, kPartialBudgetMs);
    return result;
}

AVPositionedList AVPositioned::findAllWithIdent(const std::string& ident, Filter* filter, bool exact)
{
    // No cache instance gives an empty list, the same answer as no match, so callers need no
    // separate test for it.
    if ((filter && !checkFilter(filter)) || !cache())
        return {};
    return cache()->findAllWithIdent(ident, filter, exact);
}

AVPositionedList AVPositioned::findAllWithName(const std::string& name, Filter* filter, bool exact)
{
    if ((filter && !checkFilter(filter)) || !cache())
        return {};
    return cache()->findAllWithName(name, filter, exact);
}

// "First" is the front of the list the cache returns for an exact ident match; distance plays no
// part. An empty ident gives a null reference without a query.
KSSharedPtr<AVPositioned> AVPositioned::findFirstWithIdent(const std::string& ident, Filter* filter)
{
    if (ident.empty() || !cache())
        return {};
    AVPositionedList found = cache()->findAllWithIdent(ident, filter, true);
    return found.empty() ? AVPositionedRef() : found.front();
}

KSSharedPtr<AVPositioned> AVPositioned::findClosestWithIdent(const std::string& ident, const KSGeod& pos,
                                                             Filter* filter)
{
    // The check runs ahead of the cache test, so a bad position throws even when there is no
    // cache.
    checkPosition(pos);
    return cache() ? cache()->findClosestWithIdent(ident, pos, filter) : AVPositionedRef();
}

// Ranks by straight-line distance between cartesian points. Squared lengths are enough, as they
// keep the order: distances 3 and 4 compare as 9 and 16. Entries must not be null, and entries at
// equal distance may end up in either order.
void AVPositioned::sortByRange(AVPositionedList& list, const KSGeod& pos)
{
    checkPosition(pos);
    const KSVec3<double> centre = KSVec3<double>::fromGeod(pos);
    // Each distance is worked out once here instead of at every comparison. The pairs hold
    // references of their own, so overwriting the list below cannot drop the last reference to an
    // entry.
    std::vector<std::pair<double, AVPositionedRef>> ranked;
    ranked.reserve(list.size());
    for (const AVPositionedRef& p : list)
        ranked.emplace_back((p->cart() - centre).length2(), p);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ranked.size(); ++i)
        list[i] = ranked[i].second;
}

// Keeps one user waypoint per ident: when one exists it is returned as it is and `pos` is not
// used. The result is null when there is no cache.
KSSharedPtr<AVPositioned> AVPositioned::createUserWaypoint(const std::string& ident, const KSGeod& pos)
{
    if (!cache())
        return {};
    // With this filter only a WAYPOINT counts as a duplicate; an entry of another type may share
    // the ident.
    TypeFilter waypoints(WAYPOINT);
    AVPositionedList existing = cache()->findAllWithIdent(ident, &waypoints, true);
    if (!existing.empty()) {
        KS_LOG(KS_NAVAID, KS_WARN, "attempt to insert duplicate WAYPOINT:" << ident);
        return existing.front();
    }
    // createPOI() yields the id of the new row, and loadById() turns that into the object the
    // caller gets.
    return cache()->loadById(cache()->createPOI(WAYPOINT, ident, pos));
}

// Returns false both when there is no cache and when removePOI() reports false.
bool AVPositioned::deleteUserWaypoint(const std::string& ident)
{
    return cache() && cache()->removePOI(WAYPOINT, ident);
}
