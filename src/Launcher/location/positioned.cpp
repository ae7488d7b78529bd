/*
 * Implements the position value and the navigation object wrapper that the pages bind to. QmlGeod
 * keeps one KSGeod and rebuilds it whole in each setter, and only when the new value really
 * differs. QmlPositioned holds one shared object, replaced by setGuid through a cache lookup or by
 * setInner directly, and its property reads derive their answer from that object at the time of
 * the call. Reads specific to navaids or runways go through the checked casts navRecord and
 * runway, so an object of another kind gives zero or null.
 */
#include "src/Launcher/location/positioned.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navrecord.hpp"

#include <QQmlEngine>

#include <cmath>
#include <exception>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMetreToFeet = 3.2808398950131235;

// Whether a setter's new value differs from the current one (in the setter's own unit).
bool differs(double current, double next)
{
    // Comparisons with NaN are false, so without this test a NaN would pass as unchanged and could
    // neither be stored nor replaced.
    if (std::isnan(current) || std::isnan(next))
        return true;
    // The tolerance is relative, one part in 10^12 of the smaller magnitude: against 50, a change
    // of 1e-11 gives 10 > 50 and is ignored, while 1e-10 gives 100 > 50 and counts. If one value
    // is 0, any nonzero other value counts as different.
    return std::abs(current - next) * 1e12 > std::min(std::abs(current), std::abs(next));
}

// The one object of a row id; empty for an id without one (a missing or damaged row is
// logged, never thrown to the page).
KSSharedPtr<AVPositioned> loadOrEmpty(qlonglong id)
{
    // Ids of zero and below stand for no object, so they return before the lookup and leave no
    // warning in the log.
    if (id <= 0)
        return {};
    try {
        return AVPositioned::loadById<AVPositioned>(id);
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "launcher: no navigation object " << id << ": " << e.what());
    } catch (const std::string& e) {
        // A std::string is not a std::exception, so it needs a handler of its own to be kept from
        // the page.
        KS_LOG(KS_NAVAID, KS_WARN, "launcher: no navigation object " << id << ": " << e);
    }
    return {};
}

// Wraps the object in a new parentless QmlPositioned that the QML garbage collector deletes, so
// C++ callers must not keep the pointer. An empty object gives null instead of an empty wrapper.
QmlPositioned* engineOwned(KSSharedPtr<AVPositioned> p)
{
    if (!p.valid())
        return nullptr;
    auto* wrapper = new QmlPositioned(std::move(p));
    QQmlEngine::setObjectOwnership(wrapper, QQmlEngine::JavaScriptOwnership);
    return wrapper;
}

// Relies on the type codes from NDB to DME being contiguous. The result is borrowed from p and
// must not outlive that reference.
AVNavRecord* navRecord(const KSSharedPtr<AVPositioned>& p)
{
    if (!p.valid() || p->type() < AVPositioned::NDB || p->type() > AVPositioned::DME)
        return nullptr;
    return dynamic_cast<AVNavRecord*>(p.get());
}

AVRunway* runway(const KSSharedPtr<AVPositioned>& p)
{
    if (!p.valid() || p->type() != AVPositioned::RUNWAY)
        return nullptr;
    return dynamic_cast<AVRunway*>(p.get());
}

} // namespace

double QmlGeod::latitudeDeg() const { return m_geod.getLatitudeRad() * kRadToDeg; }
double QmlGeod::longitudeDeg() const { return m_geod.getLongitudeRad() * kRadToDeg; }
double QmlGeod::elevationFt() const { return m_geod.getElevationM() * kMetreToFeet; }

void QmlGeod::setLatitudeDeg(double v)
{
    // The comparison is in degrees, the unit the caller wrote, so writing back a value just read
    // does not rebuild the position and add rounding.
    if (differs(latitudeDeg(), v))
        m_geod = KSGeod::fromRadM(m_geod.getLongitudeRad(), v * kDegToRad, m_geod.getElevationM());
}

void QmlGeod::setLongitudeDeg(double v)
{
    // fromRadM takes longitude first, then latitude; both are plain doubles, so a swap would
    // compile unnoticed.
    if (differs(longitudeDeg(), v))
        m_geod = KSGeod::fromRadM(v * kDegToRad, m_geod.getLatitudeRad(), m_geod.getElevationM());
}

void QmlGeod::setLatitudeRad(double v)
{
    if (differs(latitudeRad(), v))
        m_geod = KSGeod::fromRadM(m_geod.getLongitudeRad(), v, m_geod.getElevationM());
}

void QmlGeod::setLongitudeRad(double v)
{
    if (differs(longitudeRad(), v))
        m_geod = KSGeod::fromRadM(v, m_geod.getLatitudeRad(), m_geod.getElevationM());
}

void QmlGeod::setElevationM(double v)
{
    if (differs(elevationM(), v))
        m_geod = KSGeod::fromRadM(m_geod.getLongitudeRad(), m_geod.getLatitudeRad(), v);
}

void QmlGeod::setElevationFt(double v)
{
    // 0.3048 is the inverse of kMetreToFeet: 1000 ft is stored as 304.8 m and reads back as 1000
    // ft, within rounding.
    if (differs(elevationFt(), v))
        m_geod = KSGeod::fromRadM(m_geod.getLongitudeRad(), m_geod.getLatitudeRad(), v * 0.3048);
}

QString QmlGeod::toString(Format fmt) const
{
    if (!valid())
        return QStringLiteral("<invalid coordinate>");
    // The formatter's decimal-degree forms: hemisphere letters, or signed values.
    const int format = fmt == SignedDecimalDegrees ? 3 : 0;
    return QString::fromStdString(keelson::strutils::formatGeodAsString(latitudeDeg(), longitudeDeg(), format, 0));
}

QmlPositioned::QmlPositioned(QObject* parent) : QObject(parent) {}

QmlPositioned::QmlPositioned(KSSharedPtr<AVPositioned> p) : m_positioned(std::move(p)) {}

void QmlPositioned::setInner(KSSharedPtr<AVPositioned> p)
{
    m_positioned = std::move(p);
    emit infoChanged();
}

void QmlPositioned::setGuid(qlonglong guid)
{
    // Assigning the row already held does no lookup and emits nothing. An empty wrapper never
    // matches here, so it tries the lookup each time.
    if (m_positioned.valid() && m_positioned->guid() == guid)
        return;
    // If the load fails the wrapper becomes empty, and guid() then reads 0 rather than the id that
    // was asked for.
    m_positioned = loadOrEmpty(guid);
    emit guidChanged();
    emit infoChanged();
}

qlonglong QmlPositioned::guid() const { return m_positioned.valid() ? m_positioned->guid() : 0; }

QString QmlPositioned::ident() const
{
    return m_positioned.valid() ? QString::fromStdString(m_positioned->ident()) : QString();
}

QString QmlPositioned::name() const
{
    return m_positioned.valid() ? QString::fromStdString(m_positioned->name()) : QString();
}

QmlPositioned::Type QmlPositioned::type() const
{
    // A plain cast: the values of Type must stay equal to the codes of AVPositioned.
    return m_positioned.valid() ? Type(m_positioned->type()) : Invalid;
}

QVariant QmlPositioned::geod() const
{
    if (!m_positioned.valid())
        return {};
    return QVariant::fromValue(QmlGeod(m_positioned->geod()));
}

bool QmlPositioned::isAirportType() const
{
    const int t = type();
    return t >= Airport && t <= Seaport;
}

bool QmlPositioned::isRunwayType() const { return type() == Runway; }

bool QmlPositioned::isNavaidType() const
{
    const int t = type();
    // Codes 10 to 14 plus 18 and 19; the marker beacons, 15 to 17, lie between them and are left
    // out.
    return (t >= NDB && t <= Glideslope) || t == DME || t == TACAN;
}

double QmlPositioned::navaidFrequencyMHz() const
{
    const AVNavRecord* nav = navRecord(m_positioned);
    // The record holds hundredths, so 11030 reads as 110.3.
    return nav ? nav->frequency() / 100.0 : 0.0;
}

double QmlPositioned::navaidRangeNm() const
{
    const AVNavRecord* nav = navRecord(m_positioned);
    return nav ? double(nav->rangeNm()) : 0.0;
}

QmlPositioned* QmlPositioned::colocatedDME() const
{
    const AVNavRecord* nav = navRecord(m_positioned);
    return nav && nav->hasDME() ? engineOwned(loadOrEmpty(nav->colocatedDME())) : nullptr;
}

QmlPositioned* QmlPositioned::navaidRunway() const
{
    const AVNavRecord* nav = navRecord(m_positioned);
    // Needs no test for a runway first: loadOrEmpty answers an id of zero or below with an empty
    // object, which becomes null.
    return nav ? engineOwned(loadOrEmpty(nav->runwayId())) : nullptr;
}

QmlPositioned* QmlPositioned::owningAirport() const
{
    const AVRunway* rwy = runway(m_positioned);
    return rwy ? engineOwned(rwy->airport()) : nullptr;
}

double QmlPositioned::runwayHeadingDeg() const
{
    const AVRunway* rwy = runway(m_positioned);
    return rwy ? rwy->heading() : 0.0;
}

double QmlPositioned::runwayLengthFt() const
{
    const AVRunway* rwy = runway(m_positioned);
    return rwy ? rwy->lengthFt() : 0.0;
}

bool QmlPositioned::airportHasParkings() const
{
    if (!isAirportType())
        return false;
    const auto* airport = dynamic_cast<const AVAirport*>(m_positioned.get());
    const AVGroundNetwork* network = airport ? airport->groundNetwork() : nullptr;
    // An airport without a ground network and one whose network has no parkings both read false.
    return network && !network->allParkings().empty();
}

bool QmlPositioned::equals(QmlPositioned* other) const
{
    // Compares the held objects by address, not the wrappers, so two wrappers of one object are
    // equal, and so are two empty ones. A null argument is never equal.
    return other && other->m_positioned.get() == m_positioned.get();
}
