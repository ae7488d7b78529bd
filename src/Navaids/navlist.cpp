/*
 * Turns a query frequency into stored hundredths, lets NavDataCache supply candidate ids, and
 * loads each id into a record that is checked again in memory. The searches by frequency and
 * position depend on the cache visiting ids nearest first; their callbacks return true to go on
 * and false to end the visit. The nearest search also asks facesRunwayEnd, so that a shared ILS
 * frequency yields the end being approached. Without a cache instance the frequency searches give
 * null or an empty list. The TACAN channel table works apart from the cache, on records added to
 * it beforehand.
 */
#include "src/Navaids/navlist.hpp"

#include "src/Navaids/airport_makers.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <cmath>

namespace {

// 300 NM (555,600 m), squared.
constexpr double kMaxRangeSqr = 3.0869136e11;

// Adding 0.5 before the cast rounds a positive value to the nearest hundredth: a product of
// 11589.9999 becomes 11590 and not 11589, which would miss the exact comparison. An NDB at 350 kHz
// gives 35000, the form navaidStoredFrequency produces.
int storedFrequency(double freq) { return static_cast<int>(freq * 100.0 + 0.5); }

// An object of another type, such as a fix, gives a null reference, so callers need only one test.
AVNavRecordRef asNavRecord(const AVPositionedRef& object)
{
    return AVNavRecordRef(dynamic_cast<AVNavRecord*>(object.get()));
}

// Null stands both for a missing cache and for an id that does not load as a navaid; the searches
// skip such ids.
AVNavRecordRef loadNavaid(PositionedID id)
{
    NavDataCache* cache = NavDataCache::instance();
    return cache ? asNavRecord(cache->loadById(id)) : AVNavRecordRef();
}

} // namespace

// ---- Filters ------------------------------------------------------------------------------

AVNavList::TypeFilter::TypeFilter(AVPositioned::Type type)
    : _minType(type == AVPositioned::INVALID ? AVPositioned::NDB : type),
      _maxType(type == AVPositioned::INVALID ? AVPositioned::GLIDESLOPE : type)
{
}

AVNavList::TypeFilter::TypeFilter(AVPositioned::Type minType, AVPositioned::Type maxType)
    : _minType(minType), _maxType(maxType)
{
}

// The lookup is case-sensitive, so "VOR" is refused while "vor" is accepted. The bounds are
// written only after a hit, which keeps the filter intact on a refusal.
bool AVNavList::TypeFilter::fromTypeString(const std::string& text)
{
    static const std::map<std::string, AVPositioned::Type> types = {
        {"any", AVPositioned::INVALID}, {"fix", AVPositioned::FIX}, {"vor", AVPositioned::VOR},
        {"ndb", AVPositioned::NDB},     {"ils", AVPositioned::ILS}, {"dme", AVPositioned::DME},
        {"tacan", AVPositioned::TACAN},
    };
    const auto it = types.find(text);
    if (it == types.end())
        return false;
    _minType = _maxType = it->second;
    return true;
}

// The type range alone would admit every DME, so the name decides for those: "X VORTAC DME" passes
// and "X VOR-DME" does not. The position must not be null.
bool TacanFilter::pass(AVPositioned* pos) const
{
    if (pos->type() == AVPositioned::TACAN)
        return true;
    const std::string& name = pos->name();
    return name.find("TACAN") != std::string::npos || name.find("VORTAC") != std::string::npos;
}

// The filter is a function static, built on the first call and shared by all callers, so the
// returned pointer must not be deleted. The other filter getters work the same way.
AVPositioned::Filter* AVNavList::navFilter()
{
    static TypeFilter filter(AVPositioned::VOR, AVPositioned::LOCALIZER);
    return &filter;
}

AVPositioned::Filter* AVNavList::ilsLocalizerFilter()
{
    static TypeFilter filter(AVPositioned::ILS, AVPositioned::LOCALIZER);
    return &filter;
}

AVPositioned::Filter* AVNavList::ndbOnlyFilter()
{
    static TypeFilter filter(AVPositioned::NDB, AVPositioned::NDB);
    return &filter;
}

AVPositioned::Filter* AVNavList::tacanDmeFilter()
{
    static TacanFilter filter;
    return &filter;
}

AVPositioned::Filter* AVNavList::carrierTacanFilter()
{
    static TypeFilter filter(AVPositioned::MOBILE_TACAN, AVPositioned::MOBILE_TACAN);
    return &filter;
}

// ---- Queries ------------------------------------------------------------------------------

bool AVNavList::facesRunwayEnd(AVNavRecord* navaid, const KSGeod& pos)
{
    const AVAirportMakers& makers = avAirportMakers();
    NavDataCache* cache = NavDataCache::instance();
    // Each missing link on the way to the other end answers true: a navaid is rejected only when
    // both ends and both ILS records are known.
    if (!cache || !makers.runwayLinks || navaid->runwayId() <= 0)
        return true;
    AVPositionedRef runway = cache->loadById(navaid->runwayId());
    double heading = 0.0, otherHeading = 0.0;
    PositionedID reciprocal = 0, ils = 0, otherReciprocal = 0, otherIls = 0;
    if (!runway || !makers.runwayLinks(*runway, heading, reciprocal, ils) || reciprocal <= 0)
        return true;
    AVPositionedRef other = cache->loadById(reciprocal);
    if (!other || !makers.runwayLinks(*other, otherHeading, otherReciprocal, otherIls) || ils <= 0 || otherIls <= 0)
        return true;
    AVNavRecordRef ilsHere = loadNavaid(ils), ilsThere = loadNavaid(otherIls);
    // With different frequencies the tuned one already settles which end is meant, so no geometry
    // is needed.
    if (!ilsHere || !ilsThere || ilsHere->frequency() != ilsThere->frequency())
        return true;
    // The angle between the course to the runway and its heading, wrapped into -180 to 180. On a
    // course of 10 degrees, heading 350 gives -340, wrapped to 20, which faces this end; the
    // opposite heading 170 gives -160, which does not.
    double x = KSGeodesy::courseDeg(pos, runway->geod()) - heading;
    while (x >= 180.0)
        x -= 360.0;
    while (x < -180.0)
        x += 360.0;
    return std::fabs(x) < 90.0;
}

AVNavRecordRef AVNavList::findByFreq(double freq, const KSGeod& pos, AVPositioned::Filter* filter)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return {};
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    AVNavRecordRef found;
    // Nearest first, so the search stops at the first usable navaid or the first out of range.
    cache->visitNavaidsByFreq(storedFrequency(freq), pos, filter, [&](PositionedID id) {
        AVNavRecordRef navaid = loadNavaid(id);
        // The filter's own pass runs here as well, because a test such as TacanFilter's on the
        // name goes beyond the type range. A record that fails is skipped and the visit goes on.
        if (!navaid || (filter && !filter->pass(navaid.get())))
            return true;
        // Squared lengths are compared, which spares a square root. Later candidates lie farther
        // away, so the visit can end here.
        if ((navaid->cart() - cart).length2() > kMaxRangeSqr)
            return false;
        if (facesRunwayEnd(navaid.get(), pos))
            found = navaid;
        // A navaid facing the wrong way leaves found null, so the visit continues and can reach
        // the ILS of the opposite end.
        return !found;
    });
    return found;
}

// With no position there is neither a range limit nor a runway-end check.
AVNavRecordRef AVNavList::findByFreq(double freq, AVPositioned::Filter* filter)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return {};
    for (PositionedID id : cache->findNavaidsByFreq(storedFrequency(freq), filter)) {
        AVNavRecordRef navaid = loadNavaid(id);
        if (navaid && (!filter || filter->pass(navaid.get())))
            return navaid;
    }
    return {};
}

AVNavRecordList AVNavList::findAllByFreq(double freq, const KSGeod& pos, AVPositioned::Filter* filter,
                                         double withinM)
{
    AVNavRecordList result;
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return result;
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    // The default infinity stays infinity when squared, so no candidate counts as too far.
    const double withinSqr = withinM * withinM;
    cache->visitNavaidsByFreq(storedFrequency(freq), pos, filter, [&](PositionedID id) {
        AVNavRecordRef navaid = loadNavaid(id);
        if (!navaid)
            return true;
        // Distance is tested before the filter, so even a record the filter would refuse ends the
        // visit once it is out of reach. Both ends of a shared ILS frequency can appear in the
        // result, as facesRunwayEnd is not asked.
        if ((navaid->cart() - cart).length2() > withinSqr)
            return false;
        if (!filter || filter->pass(navaid.get()))
            result.push_back(navaid);
        return true;
    });
    return result;
}

AVNavRecordList AVNavList::findAllByIdentAndFreq(const std::string& ident, double freq,
                                                 AVPositioned::Filter* filter)
{
    AVNavRecordList result;
    const int f = storedFrequency(freq);
    for (const AVPositionedRef& object : AVPositioned::findAllWithIdent(ident, filter, true)) {
        AVNavRecordRef navaid = asNavRecord(object);
        // Stored frequencies are compared as integers; a freq of 0 gives f = 0 and accepts every
        // navaid of the ident.
        if (navaid && (f <= 0 || navaid->frequency() == f))
            result.push_back(navaid);
    }
    return result;
}

AVNavRecordList AVNavList::findAllByIdentAndFreq(const KSGeod& pos, const std::string& ident, double freq,
                                                 AVPositioned::Filter* filter)
{
    AVNavRecordList result = findAllByIdentAndFreq(ident, freq, filter);
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    // The stable sort keeps navaids at equal distance in the order the ident search returned them.
    std::stable_sort(result.begin(), result.end(), [&](const AVNavRecordRef& a, const AVNavRecordRef& b) {
        return (a->cart() - cart).length2() < (b->cart() - cart).length2();
    });
    return result;
}

// ---- TACAN channels -----------------------------------------------------------------------

bool AVTacanChannelTable::addChannel(const KSSharedPtr<AVTacanChannel>& channel)
{
    // Indexing creates the list on a channel's first record. A repeated channel is appended, not
    // replaced, so findByChannel keeps returning the earliest one. The reference must not be null.
    _channels[channel->channel()].push_back(channel);
    return true;
}

KSSharedPtr<AVTacanChannel> AVTacanChannelTable::findByChannel(const std::string& channel) const
{
    const auto it = _channels.find(channel);
    const std::size_t n = it == _channels.end() ? 0 : it->second.size();
    KS_LOG(KS_NAVAID, KS_DEBUG, "findByChannel " << channel << " size " << n);
    return n ? it->second.front() : KSSharedPtr<AVTacanChannel>();
}

KSSharedPtr<AVTacanChannel> AVTacanChannelTable::findByFrequencyKHz(int32_t khz) const
{
    // Integer division brings kHz to hundredths of a MHz and drops the last digit: 115900 and
    // 115905 both look for 11590.
    const int32_t wanted = khz / 10;
    for (const auto& [name, records] : _channels)
        for (const auto& record : records)
            if (record->frequency() == wanted)
                return record;
    return {};
}

// Counts records, not channels: two records under one channel count as two.
std::size_t AVTacanChannelTable::size() const
{
    std::size_t n = 0;
    for (const auto& entry : _channels)
        n += entry.second.size();
    return n;
}
