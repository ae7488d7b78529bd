/*
 * Answers searches for airports and navaids with plain records copied out of the navigation
 * cache's objects. Each record is built on first need and kept under the object's guid, so
 * repeated queries return the same pointer. The lookup owns the records, and callers may use them
 * only until ready() meets a different cache instance and drops them all. Every search therefore
 * calls ready() before it touches a record, and reports a miss as null or an empty list.
 */
#include "src/Airports/position_lookup.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/exception.hpp"

#include <cmath>

namespace aerovane {

namespace {

AVRunwayInfo runwayInfo(const AVRunway& runway)
{
    // The length is what remains beyond the displaced threshold: 3000 m with 300 m displaced is
    // recorded as 2700 m.
    AVRunwayInfo info;
    info.ident = runway.ident();
    info.headingDeg = runway.heading();
    info.widthM = runway.width();
    info.lengthM = runway.length() - runway.displacedThreshold();
    info.start = runway.thresholdPosition();
    return info;
}

AVRunwayInfo helipadInfo(const AVHelipad& helipad)
{
    // A helipad takes the same record as a runway, with its full length and its own position as
    // the start.
    AVRunwayInfo info;
    info.ident = helipad.ident();
    info.headingDeg = helipad.heading();
    info.widthM = helipad.width();
    info.lengthM = helipad.length();
    info.start = helipad.geod();
    return info;
}

// An airport filter of the start position's kind over the cache's airport objects.
class AirportFilterAdapter : public AVPositioned::Filter
{
public:
    // Keeps a reference and a bare pointer, so it must not outlive the search it is made for.
    AirportFilterAdapter(const CachePositionLookup& lookup, const AVAirportFilter* filter)
        : _lookup(lookup), _filter(filter)
    {
    }
    bool pass(AVPositioned* object) const override
    {
        // Builds and keeps the record of every airport tested, since the caller's filter sees only
        // records. Objects that are not airports have none and are refused.
        const AVAirportInfo* info = _lookup.airportInfo(object);
        return info && (!_filter || _filter->passAirport(*info));
    }
    AVPositioned::Type minType() const override
    {
        // Without a filter both bounds are the plain Airport type, so no other type is searched.
        // The casts carry the number over unchanged, which requires the two enumerations to agree.
        return static_cast<AVPositioned::Type>(_filter ? _filter->minType() : AVAirportInfo::Airport);
    }
    AVPositioned::Type maxType() const override
    {
        return static_cast<AVPositioned::Type>(_filter ? _filter->maxType() : AVAirportInfo::Airport);
    }

private:
    const CachePositionLookup& _lookup;
    const AVAirportFilter* _filter;
};

} // namespace

bool CachePositionLookup::ready() const
{
    const NavDataCache* cache = NavDataCache::instance();
    // Records belong to the cache they were read from, so another instance, or none, empties both
    // maps. Pointers handed out earlier end here.
    if (cache != _cache) {
        _airports.clear();
        _navaids.clear();
        _cache = cache;
    }
    return cache != nullptr;
}

const AVAirportInfo* CachePositionLookup::airportInfo(AVPositioned* object) const
{
    if (!object || !AVPositioned::isAirportType(object))
        return nullptr;
    // The slot is created empty and filled only once the record is complete. If reading the
    // airport throws, it stays null and the next call builds the record again.
    auto& slot = _airports[object->guid()];
    if (slot)
        return slot.get();
    // The static cast relies on the isAirportType test above.
    const auto* airport = static_cast<AVAirport*>(object);
    auto info = std::make_unique<AVAirportInfo>();
    info->ident = airport->ident();
    info->name = airport->name();
    info->type = airport->type();
    info->reference = airport->geod();
    info->tower = airport->getTowerLocation();
    info->hasMetar = airport->hasMetar();
    for (const AVRunwayRef& runway : airport->getRunways())
        info->runways.push_back(runwayInfo(*runway));
    for (const auto& [ident, helipad] : airport->helipadsByIdent())
        info->helipads.push_back(helipadInfo(*helipad));
    slot = std::move(info);
    return slot.get();
}

const AVNavaidInfo* CachePositionLookup::navaidInfo(AVPositioned* object) const
{
    if (!object)
        return nullptr;
    auto& slot = _navaids[object->guid()];
    if (!slot) {
        auto info = std::make_unique<AVNavaidInfo>();
        info->rowId = object->guid();
        info->type = object->type();
        info->ident = object->ident();
        // Other kinds of object are recorded too, but only a navaid record supplies a frequency;
        // the rest keep the field's default.
        if (const auto* navaid = dynamic_cast<const AVNavRecord*>(object))
            info->frequency = navaid->frequency();
        info->position = object->geod();
        slot = std::move(info);
    }
    return slot.get();
}

const AVAirportInfo* CachePositionLookup::findAirportByIdent(const std::string& ident) const
{
    if (ident.empty() || !ready())
        return nullptr;
    KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(ident);
    return airport ? airportInfo(airport.get()) : nullptr;
}

std::vector<const AVNavaidInfo*> CachePositionLookup::findNavaids(const std::string& ident, double frequency,
                                                                  int type) const
{
    std::vector<const AVNavaidInfo*> found;
    if (ident.empty() || !ready())
        return found;
    // Frequencies are compared as whole hundredths: 110.3 becomes 11030. Rounding matters because
    // the product may fall just below the whole number, and truncation would then miss the match.
    // A frequency of zero or less accepts every navaid of the ident and type.
    const int wanted = static_cast<int>(std::lround(frequency * 100.0));
    AVPositioned::TypeFilter filter(static_cast<AVPositioned::Type>(type));
    for (const AVPositionedRef& object : AVPositioned::findAllWithIdent(ident, &filter, true)) {
        // Only an identical ident counts, whatever else the search returns.
        if (object->ident() != ident)
            continue;
        const AVNavaidInfo* info = navaidInfo(object.get());
        if (wanted <= 0 || info->frequency == wanted)
            found.push_back(info);
    }
    return found;
}

const AVNavaidInfo* CachePositionLookup::findFirstWithIdent(const std::string& ident, int type) const
{
    if (ident.empty() || !ready())
        return nullptr;
    AVPositioned::TypeFilter filter(static_cast<AVPositioned::Type>(type));
    // The first exact match in the order the search returns them; position and frequency play no
    // part.
    for (const AVPositionedRef& object : AVPositioned::findAllWithIdent(ident, &filter, true))
        if (object->ident() == ident)
            return navaidInfo(object.get());
    return nullptr;
}

const AVNavaidInfo* CachePositionLookup::loadById(int64_t rowId) const
{
    if (rowId <= 0 || !ready())
        return nullptr;
    try {
        // The loaded object need only live through this call, as the record holds copies. A null
        // object gives null.
        return navaidInfo(NavDataCache::instance()->loadById(rowId).get());
    } catch (const ks_exception&) {
        return nullptr;  // no such row
    }
}

const AVAirportInfo* CachePositionLookup::findClosestAirport(const KSGeod& position, double cutoffNm,
                                                             const AVAirportFilter* filter) const
{
    if (!ready())
        return nullptr;
    AirportFilterAdapter adapter(*this, filter);
    try {
        // No airport within the cutoff comes back as null, which airportInfo passes on. The
        // winner's record was already built when the adapter tested it, so this only fetches it.
        return airportInfo(AVPositioned::findClosest(position, cutoffNm, &adapter).get());
    } catch (const ks_exception&) {
        return nullptr;  // a position that is no place on the earth
    }
}

} // namespace aerovane
