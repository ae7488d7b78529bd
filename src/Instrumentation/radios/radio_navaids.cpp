/*
 * Answers which navaid a receiver hears on a frequency, by a single query or through
 * FrequencySearch, which keeps candidates between searches. Its searches check the inputs, let
 * fresh() decide whether the list must be read again, then pick from the list: nearest() by
 * present distance, any() the first entry. A ks_exception from the navaid lists is logged and
 * gives a null result. Small helpers for type filtering, ident text and angles complete it.
 */
#include "src/Instrumentation/radios/radio_navaids.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace avradio {

namespace {
constexpr double kHighestFrequency = 2000.0;  // above any navaid band, MHz or kHz
constexpr double kMaxRangeM = 300 * 1852.0;    // no receiver reaches beyond
// How far the aircraft may be from where the candidates were read before they are read again;
// those kept reach that much beyond the receivers' range.
constexpr double kReadMarginM = 50 * 1852.0;
}

KSSharedPtr<AVNavRecord> findByFreq(double frequency, const KSGeod& position, AVPositioned::Filter* filter)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache || !std::isfinite(frequency) || !(frequency > 0) || frequency > kHighestFrequency)
        return {};
    if (!position.isValid())
        return {};
    try {
        return AVNavList::findByFreq(frequency, position, filter);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navaid search on " << frequency << " failed: " << e.getFormattedMessage());
    }
    return {};
}

// True obliges the caller to fill the list, which is emptied here while the new key is recorded.
// With _refresh 30 a read sets _left to 30, the next 29 searches reuse the list, and the one after
// counts down to 0 and reads again.
bool FrequencySearch::fresh(double frequency, AVPositioned::Filter* filter, const KSVec3<double>& here)
{
    if (frequency == _frequency && filter == _filter && --_left > 0
        && (here - _readAt).length2() <= kReadMarginM * kReadMarginM)
        return false;
    _frequency = frequency;
    _filter = filter;
    _left = _refresh;
    _readAt = here;
    _candidates.clear();
    return true;
}

KSSharedPtr<AVNavRecord> FrequencySearch::nearest(double frequency, const KSGeod& position, AVPositioned::Filter* filter)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache || !std::isfinite(frequency) || !(frequency > 0) || frequency > kHighestFrequency || !position.isValid()) {
        reset();
        return {};
    }
    const KSVec3<double> here = KSVec3<double>::fromGeod(position);
    if (fresh(frequency, filter, here)) {
        try {
            // A station 300 nm from the aircraft after 50 nm of flight was at most 350 nm from the
            // read point, so the wider radius still covers it.
            _candidates = AVNavList::findAllByFreq(frequency, position, filter, kMaxRangeM + kReadMarginM);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navaid search on " << frequency << " failed: " << e.getFormattedMessage());
            // The list is already empty; without this reset the empty result would be reused until
            // the next refresh.
            reset();
        }
    }
    KSSharedPtr<AVNavRecord> best;
    double bestSqr = kMaxRangeM * kMaxRangeM;
    for (const KSSharedPtr<AVNavRecord>& navaid : _candidates) {
        const double d2 = (navaid->cart() - here).length2();
        // Only a navaid that passes both tests tightens the limit, so a rejected runway end cannot
        // hide a farther one.
        if (d2 <= bestSqr && AVNavList::facesRunwayEnd(navaid.get(), position)) {
            best = navaid;
            bestSqr = d2;
        }
    }
    return best;
}

KSSharedPtr<AVNavRecord> FrequencySearch::any(double frequency, AVPositioned::Filter* filter)
{
    if (!NavDataCache::instance() || !std::isfinite(frequency) || !(frequency > 0) || frequency > kHighestFrequency) {
        reset();
        return {};
    }
    // Passing _readAt back keeps the aircraft's movement out of the decision.
    if (fresh(frequency, filter, _readAt)) {
        try {
            if (KSSharedPtr<AVNavRecord> found = AVNavList::findByFreq(frequency, filter))
                _candidates.push_back(found);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navaid search on " << frequency << " failed: " << e.getFormattedMessage());
            reset();
        }
    }
    return _candidates.empty() ? KSSharedPtr<AVNavRecord>() : _candidates.front();
}

NavaidTypes::NavaidTypes(std::initializer_list<AVPositioned::Type> types) : _types(types)
{
    for (AVPositioned::Type t : _types) {
        _min = std::min(_min, t);
        _max = std::max(_max, t);
    }
}

bool NavaidTypes::pass(AVPositioned* p) const { return std::find(_types.begin(), _types.end(), p->type()) != _types.end(); }

std::string identBuffer(const std::string& ident)
{
    if (ident.size() >= 4)
        return ident.substr(0, 4);
    return std::string(4 - ident.size(), ' ') + ident;
}

KSVec3<double> horizontalDirection(const KSGeod& position, double headingDeg)
{
    KSGeod ahead = KSGeodesy::direct(position, headingDeg, 100);
    KSGeod behind = KSGeodesy::direct(position, headingDeg + 180, 100);
    ahead.setElevationM(position.getElevationM());
    behind.setElevationM(position.getElevationM());
    // The points lie 200 m apart, so 1/200 scales the difference to about unit length.
    return (KSGeodesy::geodToCart(ahead) - KSGeodesy::geodToCart(behind)) * 0.005;
}

double norm360(double x)
{
    const double r = x - std::floor(x / 360) * 360;
    // An x of -30 gives 330. A tiny negative x can round to exactly 360, and NaN fails both
    // comparisons; either way the result is 0.
    return r >= 0 && r < 360 ? r : 0;
}

} // namespace avradio
