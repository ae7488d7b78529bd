/*
 * Builds the records for navaids, markers, fixes, towers and comm stations, and derives values
 * such as localizer width and glideslope angle from their raw fields. A mobile navaid differs from
 * the rest: each geod() or cart() call first refreshes it from the simulated vehicle whose name or
 * callsign its own name contains. A read through a const reference can therefore move the record
 * and change its serviceable flag. The search for that vehicle is repeated only at intervals,
 * while its position is copied on every refresh.
 */
#include "src/Navaids/navrecord.hpp"

#include "src/Navaids/airport_makers.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>

namespace {

constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kFeetToMetres = 0.3048;

// One clock serves all mobile records; while it is null, mobileNow falls back to the system's
// KSTimeStamp::now().
KSTimeStamp (*mobileClock)() = nullptr;

KSTimeStamp mobileNow() { return mobileClock ? mobileClock() : KSTimeStamp::now(); }

// An empty text must be refused first, since find would report it in every name and tie a navaid
// to the first unnamed vehicle.
bool nameHolds(const std::string& name, const char* text)
{
    return text && *text && name.find(text) != std::string::npos;
}

} // namespace

int32_t navaidDefaultRangeNm(AVPositioned::Type type)
{
    switch (type) {
    case AVPositioned::NDB:
    case AVPositioned::VOR:
    case AVPositioned::DME:
        return 50;
    case AVPositioned::TACAN:
    case AVPositioned::MOBILE_TACAN:
        return 250;
    // Types not listed, ILS and GLIDESLOPE among them, get this range.
    default:
        return 18;
    }
}

// NDB frequencies arrive in whole kHz and are scaled to hundredths, 350 becoming 35000; other
// types are already in stored form, such as 11590.
int32_t navaidStoredFrequency(AVPositioned::Type type, int32_t fileFrequency)
{
    return type == AVPositioned::NDB ? fileFrequency * 100 : fileFrequency;
}

AVNavRecord::AVNavRecord(PositionedID guid, Type type, const std::string& ident, const std::string& name,
                         const KSGeod& pos, int32_t freq, int32_t rangeNm, double multiuse, PositionedID runway)
    : AVPositioned(guid, type, ident, pos), _freq(freq), _range(rangeNm), _multiuse(multiuse), _name(name),
      _runway(runway)
{
}

AVNavRecord::~AVNavRecord() = default;

bool AVNavRecord::isVORTAC() const
{
    // The leading space means the word must follow something else in the name; a name that begins
    // with VORTAC does not match.
    return type() == VOR && _name.find(" VORTAC") != std::string::npos;
}

// The width is the angle, in degrees, that 210 m spans at the distance from the localizer to the
// threshold, capped at 6. At 3000 m it is 0.07 rad, about 4.0 degrees; at 2000 m the result of
// 6.02 is cut to 6. An unknown runway or unknown ends also give 6.
double AVNavRecord::localizerWidth() const
{
    constexpr double kFullWidth = 6.0;
    if (_runway == 0)
        return kFullWidth;
    const AVAirportMakers& makers = avAirportMakers();
    AVPositionedRef rwy = loadById<AVPositioned>(_runway);
    KSGeod thresholdPos, endPos;
    if (!rwy || !makers.runwayEnds || !makers.runwayEnds(*rwy, thresholdPos, endPos))
        return kFullWidth;
    const KSVec3<double> t = KSVec3<double>::fromGeod(thresholdPos);
    const KSVec3<double> e = KSVec3<double>::fromGeod(endPos);
    double d = (cart() - t).length();
    // Runways shorter than 1200 m have the distance lengthened, which narrows the beam: 1200 m to
    // the threshold counts as 2250 m and gives about 5.3 degrees instead of the cap.
    if ((t - e).length() < 1200.0)
        d += 1050.0;
    // Guards the division below when the localizer sits exactly on the threshold.
    if (d <= 0.0)
        return kFullWidth;
    return std::min((210.0 / d) * keelson::geo::kRadToDeg, kFullWidth);
}

double AVNavRecord::glideSlopeAngleDeg() const
{
    if (type() != GLIDESLOPE) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, "called glideSlopeAngleDeg on non-GS navaid:" << ident());
        return 0.0;
    }
    // The angle is packed in hundredths of a degree above the three lowest digits. The cast drops
    // those digits before the second division: 325100 gives 325, then 3.25 degrees.
    return static_cast<int64_t>(_multiuse / 1000.0) / 100.0;
}

// The course overwrites the field that holds a glideslope's packed angle, so this must not be used
// on a GLIDESLOPE record: a course of 270 would read back as an angle of 0.
void AVNavRecord::adjustFromILSData(const KSGeod& pos, double courseDeg)
{
    setPosition(pos);
    _multiuse = courseDeg;
}

AVMobileNavRecord::~AVMobileNavRecord() = default;

// Reads the base position without a refresh, so the elevation is the one last stored.
double AVMobileNavRecord::geodElevationFt() const
{
    return AVPositioned::geod().getElevationM() * kMetresToFeet;
}

void AVMobileNavRecord::setClock(KSTimeStamp (*clock)()) { mobileClock = clock; }

const KSGeod& AVMobileNavRecord::geod() const
{
    // The refresh must come before the read, and the base call must stay qualified, or geod()
    // would call itself.
    refreshFromVehicle();
    return AVPositioned::geod();
}

const KSVec3<double>& AVMobileNavRecord::cart() const
{
    refreshFromVehicle();
    return AVPositioned::cart();
}

void AVMobileNavRecord::refreshFromVehicle() const
{
    const KSTimeStamp now = mobileNow();
    const double elapsed = (now - _lastSearch).toSecs();
    // A bound vehicle is looked up again after more than 5 seconds, a missing one after more than
    // 2, so the property tree is not searched on every read.
    const double interval = _vehicle ? 5.0 : 2.0;
    if (elapsed > interval) {
        findVehicle();
        _lastSearch = now;
    }

    // The record is never made const; the position is its own cached state.
    auto* self = const_cast<AVMobileNavRecord*>(this);
    if (_vehicle) {
        const double lat = _vehicle->getDoubleValue("position/latitude-deg", 0.0);
        const double lon = _vehicle->getDoubleValue("position/longitude-deg", 0.0);
        // A carrier keeps the navaid's initial elevation; other vehicles supply their current
        // altitude.
        const double elevFt = std::string_view(_vehicle->getName()) == "carrier"
                                  ? _initialElevationFt
                                  : _vehicle->getDoubleValue("position/altitude-ft", 0.0);
        self->setPosition(KSGeod::fromRadM(lon * keelson::geo::kDegToRad, lat * keelson::geo::kDegToRad,
                                           elevFt * kFeetToMetres));
        self->setServiceable(true);
    } else {
        // With no vehicle the old position is dropped, so the navaid does not linger where the
        // vehicle was last seen.
        self->clearPosition();
        self->setServiceable(false);
    }
}

void AVMobileNavRecord::findVehicle() const
{
    // Clearing the link first means that a missing branch or a search without a match leaves no
    // stale vehicle behind.
    _vehicle.reset();
    KSPropertyNode* models = avGetNode("ai/models", false);
    if (!models) {
        KS_LOG(KS_NAVAID, KS_INFO, "Can not update mobile navaid position (no ai/models branch)");
        return;
    }
    // Carriers are tried before tankers, and tankers before multiplayer aircraft; the first match
    // wins.
    for (const auto& carrier : models->getChildren("carrier")) {
        if (nameHolds(name(), carrier->getStringValue("name", ""))) {
            _vehicle = carrier;
            return;
        }
    }
    for (const char* kind : {"tanker", "multiplayer"}) {
        for (const auto& child : models->getChildren(kind)) {
            if (nameHolds(name(), child->getStringValue("callsign", ""))) {
                _vehicle = child;
                return;
            }
        }
    }
}

// The search time stays as it was, so the next refresh looks again only if more than 2 seconds
// have passed since the last search; otherwise it clears the position.
void AVMobileNavRecord::forgetVehicle() { _vehicle.reset(); }

AVMarkerBeaconRecord::AVMarkerBeaconRecord(PositionedID guid, Type type, PositionedID runway, const KSGeod& pos)
    : AVPositioned(guid, type, std::string(), pos), _runway(runway)
{
}

AVMarkerBeaconRecord::~AVMarkerBeaconRecord() = default;

AVFix::AVFix(PositionedID guid, const std::string& ident, const KSGeod& pos) : AVPositioned(guid, FIX, ident, pos) {}

AVFix::~AVFix() = default;

aerovane::AirportTower::AirportTower(PositionedID guid, Type type, const std::string& ident, const KSGeod& pos)
    : AVPositioned(guid, type, ident, pos)
{
}

aerovane::AirportTower::~AirportTower() = default;

// The station name takes the place of the ident in the base record. The frequency is in kHz, not
// in the hundredths that navaids use.
CommStation::CommStation(PositionedID guid, const std::string& name, Type type, const KSGeod& pos, int32_t rangeNm,
                         int32_t freqKhz)
    : AVPositioned(guid, type, name, pos), _range(rangeNm), _freq(freqKhz)
{
}

CommStation::~CommStation() = default;

KSSharedPtr<CommStation> CommStation::findByFreq(int freqKhz, const KSGeod& pos, AVPositioned::Filter* filter)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache || freqKhz <= 0 || !pos.isValid())
        return {};
    // The cache's query keeps to the comm types; a filter narrows them further.
    AVPositionedRef found = cache->findCommByFreq(freqKhz, pos, filter);
    // Finding nothing and finding an object that is not a CommStation both end as null.
    return KSSharedPtr<CommStation>(dynamic_cast<CommStation*>(found.get()));
}
