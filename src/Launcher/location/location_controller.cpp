// The property tree comes before Qt, which defines "slots".
#include "src/Airports/airport.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"

#include "src/Launcher/location/location_controller.hpp"

#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/location/navaid_search_model.hpp"
#include "src/Launcher/location/tidy_name.hpp"


#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <QQmlEngine>

#include <cmath>
#include <exception>
#include <string>

namespace {

// Pi divided by 180, for parseStringAsGeod(): 90 degrees become about 1.5708 radians.
constexpr double kDegToRad = 0.017453292519943295;

// Wraps an object for QML. The wrapper has no parent and is given to the JavaScript engine, whose
// garbage collector deletes it once QML drops it; C++ code must not keep the pointer. Every call
// makes a new wrapper, so two wrappers of one runway are different QObjects around the same inner
// object.
QObject* jsOwned(KSSharedPtr<AVPositioned> p)
{
    auto* wrapper = new QmlPositioned(std::move(p));
    QQmlEngine::setObjectOwnership(wrapper, QQmlEngine::JavaScriptOwnership);
    return wrapper;
}

// Turns a null wrapper into a null object, so callers have a single "nothing chosen" case to
// handle.
KSSharedPtr<AVPositioned> innerOf(const QmlPositioned* pos)
{
    return pos ? pos->inner() : KSSharedPtr<AVPositioned>();
}

} // namespace

// Qt needs the stream operators registered before a QVariant holding a QuantityValue can be
// written to or read from a data stream. Registering the type again gives the same id, so several
// controllers may run this.
void registerLocationStreamTypes()
{
    qRegisterMetaType<QuantityValue>("QuantityValue");
    qRegisterMetaTypeStreamOperators<QuantityValue>("QuantityValue");
}

// The models and the two wrappers are children of the controller and are deleted with it. The
// wrappers live as long as the controller and are refilled when the choice changes, unlike those
// from jsOwned().
LocationController::LocationController(QObject* parent) : QObject(parent)
{
    registerLocationStreamTypes();
    m_searchModel = new NavaidSearchModel(this);
    m_detailObject = new QmlPositioned(this);
    m_baseObject = new QmlPositioned(this);
    m_carriersModel = new CarriersLocationModel(this);
    // The description is built from the place, the settings and the offset, so each of their
    // signals is passed on. Setters therefore need not emit descriptionChanged themselves.
    connect(this, &LocationController::baseLocationChanged, this, &LocationController::descriptionChanged);
    connect(this, &LocationController::configChanged, this, &LocationController::descriptionChanged);
    connect(this, &LocationController::offsetChanged, this, &LocationController::descriptionChanged);
}

LocationController::~LocationController() = default;

// Call this once per configuration: a second call would connect the slots again, and each signal
// would then run them twice.
void LocationController::attachLaunchConfig(LaunchConfig* config)
{
    m_config = config;
    connect(config, &LaunchConfig::collect, this, &LocationController::onCollectConfig);
    connect(config, &LaunchConfig::save, this, &LocationController::onSaveCurrentLocation);
    connect(config, &LaunchConfig::restore, this, &LocationController::onRestoreCurrentLocation);
}

// ---- Lists of the airport ---------------------------------------------------------------

QList<QObject*> LocationController::airportRunways() const
{
    QList<QObject*> result;
    if (!m_airport)
        return result;
    // The wrappers are made afresh on each call. If loading fails part of the way, the runways
    // already added are still returned.
    try {
        for (unsigned int r = 0; r < m_airport->numRunways(); ++r)
            result.append(jsOwned(m_airport->getRunwayByIndex(r)));
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: runways of " << m_airport->ident() << ": " << e.what());
    }
    return result;
}

QList<QObject*> LocationController::airportParkings() const
{
    QList<QObject*> result;
    if (!m_airport)
        return result;
    try {
        // An airport may have no ground network, in which case the list is empty.
        if (AVGroundNetwork* network = m_airport->groundNetwork())
            for (const AVParkingRef& parking : network->allParkings())
                result.append(jsOwned(parking));
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: parkings of " << m_airport->ident() << ": " << e.what());
    }
    return result;
}

QList<QObject*> LocationController::airportHelipads() const
{
    QList<QObject*> result;
    if (!m_airport)
        return result;
    try {
        for (unsigned int h = 0; h < m_airport->numHelipads(); ++h)
            result.append(jsOwned(m_airport->getHelipadByIndex(h)));
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: helipads of " << m_airport->ident() << ": " << e.what());
    }
    return result;
}

// ---- Setters ------------------------------------------------------------------------------

void LocationController::setOffsetRadial(const QuantityValue& q)
{
    // An unchanged value ends the setter without a signal, so a control bound in both directions
    // does not keep triggering itself. Most setters below follow the same pattern.
    if (q == m_offsetRadial)
        return;
    m_offsetRadial = q;
    Q_EMIT offsetChanged();
}

void LocationController::setOffsetDistance(const QuantityValue& q)
{
    if (q == m_offsetDistance)
        return;
    m_offsetDistance = q;
    Q_EMIT offsetChanged();
}

void LocationController::setOffsetEnabled(bool b)
{
    if (b == m_offsetEnabled)
        return;
    m_offsetEnabled = b;
    Q_EMIT offsetChanged();
}

void LocationController::setOnFinal(bool b)
{
    // Only stored here: the final approach takes effect with a chosen or active runway, and
    // setBaseLocation() switches it off for a heliport.
    if (b == m_onFinal)
        return;
    m_onFinal = b;
    Q_EMIT configChanged();
}

void LocationController::setTuneNAV1(bool b)
{
    if (b == m_tuneNAV1)
        return;
    m_tuneNAV1 = b;
    Q_EMIT configChanged();
}

void LocationController::setHeadingEnabled(bool b)
{
    if (b == m_headingEnabled)
        return;
    m_headingEnabled = b;
    Q_EMIT configChanged();
}

void LocationController::setSpeedEnabled(bool b)
{
    if (b == m_speedEnabled)
        return;
    m_speedEnabled = b;
    Q_EMIT configChanged();
}

void LocationController::setAltitudeEnabled(bool b)
{
    // Also decides how a final approach gets its height: with the altitude on, no glide slope is
    // sent.
    if (b == m_altitudeEnabled)
        return;
    m_altitudeEnabled = b;
    Q_EMIT configChanged();
}

void LocationController::setHeading(const QuantityValue& q)
{
    if (q == m_heading)
        return;
    m_heading = q;
    Q_EMIT configChanged();
}

void LocationController::setAltitude(const QuantityValue& q)
{
    if (q == m_altitude)
        return;
    // Kept in the unit the user entered; altitudeFtMsl() converts it when the start is collected
    // or written, using the place chosen at that time.
    m_altitude = q;
    Q_EMIT configChanged();
}

void LocationController::setAirspeed(const QuantityValue& q)
{
    if (q == m_airspeed)
        return;
    m_airspeed = q;
    Q_EMIT configChanged();
}

// The active runway, any available parking and a particular detail are three exclusive choices.
// Turning this one on drops the other two; turning it off brings neither back.
void LocationController::setUseActiveRunway(bool b)
{
    if (b == m_useActiveRunway)
        return;
    m_useActiveRunway = b;
    if (b) {
        m_detail.clear();
        m_useAvailableParking = false;
    }
    Q_EMIT configChanged();
}

// Mirror image of setUseActiveRunway(): turning it on drops the chosen detail and the active
// runway.
void LocationController::setUseAvailableParking(bool b)
{
    if (b == m_useAvailableParking)
        return;
    m_useAvailableParking = b;
    if (b) {
        m_detail.clear();
        m_useActiveRunway = false;
    }
    Q_EMIT configChanged();
}

// Needs a carrier chosen first through setCarrier(); otherwise the call is refused with a warning.
void LocationController::setUseCarrierFLOLS(bool b)
{
    if (!m_locationIsCarrier) {
        KS_LOG(KS_GUI, KS_WARN, "location is not a carrier");
        return;
    }
    if (b == m_useCarrierFLOLS)
        return;
    m_useCarrierFLOLS = b;
    // Runs in both directions: switching the approach off also leaves no deck position chosen.
    m_carrierParking.clear();
    Q_EMIT configChanged();
}

void LocationController::setAbeam(bool b)
{
    m_abeam = b;
    Q_EMIT configChanged();
}

void LocationController::setSkipFromArgs(bool b)
{
    if (b == m_skipFromArgs)
        return;
    // skipFromArgs() is compared before and after because it does not depend on this flag alone.
    // Listeners hear of a change only when the result really differs.
    const bool before = skipFromArgs();
    m_skipFromArgs = b;
    if (skipFromArgs() != before)
        Q_EMIT skipFromArgsChanged();
}

void LocationController::setLocationOnCommandLine(bool b)
{
    if (b == m_locationOnCommandLine)
        return;
    // The second input to skipFromArgs(), handled as in setSkipFromArgs().
    const bool before = skipFromArgs();
    m_locationOnCommandLine = b;
    if (skipFromArgs() != before)
        Q_EMIT skipFromArgsChanged();
}

void LocationController::setCarrierParking(const QString& name)
{
    if (!m_locationIsCarrier)
        KS_LOG(KS_GUI, KS_WARN, "active location is not a carrier");
    if (name == m_carrierParking)
        return;
    // The list is filled by setCarrier(), so the carrier has to be set before its parking. An
    // unknown name leaves the earlier choice as it was.
    if (!m_carrierParkings.contains(name)) {
        KS_LOG(KS_GUI, KS_WARN, "parking '" << name.toStdString() << "' not found in carrier parking list");
        return;
    }
    m_carrierParking = name;
    // A deck position and an approach exclude each other, so choosing one ends the other.
    m_useCarrierFLOLS = false;
    Q_EMIT configChanged();
}

// The old location is dropped even when the name turns out to be unknown; in that case no location
// is selected afterwards. On success baseLocationChanged is emitted twice, first by
// resetLocation() for the empty state and then with the carrier filled in.
void LocationController::setCarrier(const QString& name)
{
    const int row = m_carriersModel->rowForName(name);
    resetLocation();
    if (row < 0) {
        KS_LOG(KS_GUI, KS_WARN, "invalid carrier name:" << name.toStdString());
        return;
    }
    m_locationIsCarrier = true;
    m_carrierName = name;
    // Position and parking names are read from the carrier's row now, so the later steps do not go
    // back to the model for them.
    m_geodLocation = m_carriersModel->positionAt(row);
    m_carrierParkings = m_carriersModel->parkingPositionsAt(row);
    Q_EMIT baseLocationChanged();
}

// Free positions and carriers have their coordinates in m_geodLocation, while an airport, navaid
// or fix is asked for its own.
QmlGeod LocationController::baseGeod() const
{
    if (m_locationIsLatLon || m_locationIsCarrier)
        return QmlGeod(m_geodLocation);
    if (m_location)
        return QmlGeod(m_location->geod());
    return QmlGeod();
}

void LocationController::setBaseGeod(const QmlGeod& g)
{
    const KSGeod& next = g.geod();
    // The comparison is exact and applies only while a free position is active, so the same
    // coordinates still count as a change after an airport or carrier. An invalid position made of
    // NaN never equals itself and goes through each time.
    if (m_locationIsLatLon && next.getLongitudeRad() == m_geodLocation.getLongitudeRad()
        && next.getLatitudeRad() == m_geodLocation.getLatitudeRad()
        && next.getElevationM() == m_geodLocation.getElevationM())
        return;
    // resetLocation() clears the mode flags, so the flag for the new mode has to be set after it.
    resetLocation();
    m_locationIsLatLon = true;
    m_geodLocation = next;
    Q_EMIT baseLocationChanged();
}

// Null clears the choice, and the signal then comes from resetLocation(). Otherwise the old place
// is dropped completely before the new one goes in, as details and deck positions belong to the
// old one.
void LocationController::setBaseLocation(QmlPositioned* pos)
{
    if (!pos) {
        resetLocation();
        return;
    }
    // Taken out before resetLocation() runs: that sets m_baseObject to id 0, and pos may be that
    // very wrapper. The shared pointer keeps the object alive meanwhile.
    KSSharedPtr<AVPositioned> object = pos->inner();
    if (object && object == m_location)
        return;
    resetLocation();
    m_location = object;
    m_baseObject->setGuid(object ? object->guid() : 0);
    if (AVPositioned::isAirportType(object.get())) {
        m_airport = static_cast<AVAirport*>(object.get());
        // resetLocation() leaves these two settings alone, so a final or active runway chosen at
        // an earlier airport has to be switched off here.
        if (m_airport->isHeliport()) {
            m_onFinal = false;
            m_useActiveRunway = false;
        }
    } else {
        m_airport.clear();
    }
    Q_EMIT offsetChanged();
    Q_EMIT baseLocationChanged();
}

// Guards setDetailLocation() against a detail from another airport. A runway is matched by the
// airport id it carries, helipads and parkings by searching the airport's own lists.
bool LocationController::detailBelongsToAirport(const KSSharedPtr<AVPositioned>& detail) const
{
    if (!m_airport || !detail)
        return false;
    try {
        switch (detail->type()) {
        case AVPositioned::RUNWAY:
            return static_cast<const AVRunway*>(detail.get())->airportId() == m_airport->guid();
        case AVPositioned::HELIPAD:
            // Compares pointers, not names: the detail must be the very object the airport
            // returns. A pad with the same ident at another airport does not match.
            for (unsigned int h = 0; h < m_airport->numHelipads(); ++h)
                if (m_airport->getHelipadByIndex(h).get() == detail.get())
                    return true;
            return false;
        case AVPositioned::PARKING_STAND:
            // Without a ground network no parking can belong to the airport.
            if (AVGroundNetwork* network = m_airport->groundNetwork())
                for (const AVParkingRef& parking : network->allParkings())
                    if (parking.get() == detail.get())
                        return true;
            return false;
        default:
            return false;
        }
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: checking " << detail->ident() << " at " << m_airport->ident() << ": " << e.what());
        // If the airport's data cannot be read, the detail counts as not belonging, and
        // setDetailLocation() then clears it.
        return false;
    }
}

// A null, empty or foreign detail clears the present one, so the base location has to be set
// first. Choosing the detail that is already set does nothing.
void LocationController::setDetailLocation(QmlPositioned* pos)
{
    KSSharedPtr<AVPositioned> object = innerOf(pos);
    if (object && object == m_detail)
        return;
    // Only a runway, helipad or parking of the chosen airport can be started from.
    if (object && !detailBelongsToAirport(object)) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: " << object->ident() << " is not a runway, helipad or parking of "
                                             << (m_airport ? m_airport->ident() : std::string("the chosen location"))
                                             << ", clearing");
        object.clear();
    }
    if (object) {
        m_detail = object;
        // A particular detail replaces the two automatic choices. Clearing the detail does not
        // touch them.
        m_useActiveRunway = false;
        m_useAvailableParking = false;
        m_detailObject->setInner(object);
    } else {
        m_detail.clear();
        m_detailObject->setInner({});
    }
    Q_EMIT configChanged();
}

// Forgets the place and what hangs on it, but keeps the user's settings: offset, heading,
// altitude, airspeed and the runway and parking switches. It emits baseLocationChanged itself, so
// listeners see the empty state before a setter fills in the new place.
void LocationController::resetLocation()
{
    m_locationIsLatLon = false;
    m_locationIsCarrier = false;
    m_abeam = false;
    m_location.clear();
    m_airport.clear();
    m_detail.clear();
    m_carrierName.clear();
    m_detailObject->setGuid(0);
    m_baseObject->setGuid(0);
    m_carrierParkings.clear();
    m_carrierParking.clear();
    Q_EMIT baseLocationChanged();
}

QmlGeod LocationController::parseStringAsGeod(const QString& text) const
{
    double lon = 0.0;
    double lat = 0.0;
    // Text that is no position gives an invalid one: the default geod is a valid 0,0.
    if (!keelson::strutils::parseStringAsGeod(text.toStdString(), &lon, &lat, false))
        return QmlGeod(KSGeod::fromRad(std::nan(""), std::nan("")));
    // The parser gives degrees, while fromRad() takes radians with the longitude first.
    return QmlGeod(KSGeod::fromRad(lon * kDegToRad, lat * kDegToRad));
}

QmlPositioned* LocationController::findAirport(const QString& ident) const
{
    // Input is tidied before the lookup, so " ksfo " finds KSFO. Empty, unknown and failing
    // lookups all return null.
    const std::string text = ident.trimmed().toUpper().toStdString();
    if (text.empty())
        return nullptr;
    try {
        KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(text);
        if (!airport)
            return nullptr;
        // jsOwned() returns a QObject pointer, but what it creates is a QmlPositioned, so the cast
        // only restores the type.
        return static_cast<QmlPositioned*>(jsOwned(airport));
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: looking up airport " << text << ": " << e.what());
    }
    return nullptr;
}

// Two rules apply. Away from an airport the altitude decides: it must be switched on and above
// zero, compared in whatever unit it has. At an airport the altitude is not looked at; only a
// final to a chosen or active runway counts.
bool LocationController::isAirborneStart() const
{
    if (m_locationIsLatLon || !m_airport)
        return m_altitudeEnabled && m_altitude.value() > 0.0;
    const bool runway = m_detail && m_detail->type() == AVPositioned::RUNWAY;
    return (runway || m_useActiveRunway) && m_onFinal;
}

bool LocationController::isParkingStart() const
{
    return m_airport && (m_useAvailableParking || (m_detail && m_detail->type() == AVPositioned::PARKING_STAND));
}

// ---- Description --------------------------------------------------------------------------

QString LocationController::compassPointFromHeading(int heading) const
{
    // Each compass point covers 45 degrees centred on its heading, so adding 22 makes north start
    // at 338: 338 becomes 0 (N), 22 becomes 44 (N), 23 becomes 45 (NE) and 337 becomes 359 (NW).
    int sector = (heading + 22) % 360;
    // The remainder of a negative number is negative in C++: -90 gives -68, which becomes 292 and
    // falls in sector 6, west.
    if (sector < 0)
        sector += 360;
    switch (sector / 45) {
    case 0: return tr("N");
    case 1: return tr("NE");
    case 2: return tr("E");
    case 3: return tr("SE");
    case 4: return tr("S");
    case 5: return tr("SW");
    case 6: return tr("W");
    default: return tr("NW");
    }
}

QString LocationController::description() const
{
    const double d = m_offsetDistance.convertToUnit(Units::NauticalMiles).value();
    // Free positions and carriers leave m_location empty, so both are described here, together
    // with the case of no choice at all.
    if (!m_location) {
        if (m_locationIsLatLon) {
            const std::string text = keelson::strutils::formatGeodAsString(
                m_geodLocation.getLatitudeDeg(), m_geodLocation.getLongitudeDeg(), 0, 0);
            return tr("at position %1").arg(QString::fromStdString(text));
        }
        if (m_locationIsCarrier) {
            const QString pennant = m_carriersModel->pennantNumberAt(m_carriersModel->rowForName(m_carrierName));
            QString where;
            if (m_abeam)
                where = tr("%1nm abeam").arg(d);
            else if (m_useCarrierFLOLS)
                where = tr("on %1nm final to").arg(d);
            else
                where = tr("on deck at %1 on").arg(m_carrierParking);
            return tr("%1 carrier %2 (%3)").arg(where, m_carrierName, pennant);
        }
        return tr("No location selected");
    }

    const QString ident = QString::fromStdString(m_location->ident());
    const QString name = tidyNavaidName(QString::fromStdString(m_location->name()));

    if (m_airport) {
        QString onAirport;
        const AVPositioned::Type detailType = m_detail ? m_detail->type() : AVPositioned::INVALID;
        const QString detailIdent = m_detail ? QString::fromStdString(m_detail->ident()) : QString();
        // Tested in the order onCollectConfig() uses, so the text names the choice that will be
        // launched. With none of them set, the part after the colon stays empty.
        if (m_useActiveRunway) {
            onAirport = m_onFinal ? tr("on %1-mile final to active runway").arg(d) : tr("on active runway");
        } else if (m_useAvailableParking) {
            onAirport = tr("at an available parking position");
        } else if (detailType == AVPositioned::RUNWAY) {
            const QString runway = tr("runway %1").arg(detailIdent);
            // arg() fills the lowest numbered marker first, so the runway goes to %1 and the
            // distance to %2: "on 5-mile final to runway 28R".
            onAirport = m_onFinal ? tr("on %2-mile final to %1").arg(runway).arg(d) : tr("on %1").arg(runway);
        } else if (detailType == AVPositioned::HELIPAD) {
            onAirport = tr("on pad %1").arg(detailIdent);
        } else if (detailType == AVPositioned::PARKING_STAND) {
            onAirport = tr("at parking position %1").arg(detailIdent);
        }
        return tr("%2 (%1): %3").arg(ident, name, onAirport);
    }

    // The offset becomes the opening words: with it off the text starts "at", and with 5 nm on
    // radial 90 it starts "5.0nm E of".
    QString offset = tr("at");
    if (m_offsetEnabled)
        offset = tr("%1nm %2 of").arg(d, 0, 'f', 1).arg(compassPointFromHeading(int(m_offsetRadial.value())));
    // A fix is described by its ident alone, without type or name.
    if (m_location->type() == AVPositioned::FIX)
        return tr("%2 waypoint %1").arg(ident, offset);
    QString type;
    if (m_location->type() == AVPositioned::VOR)
        type = QStringLiteral("VOR");
    else if (m_location->type() == AVPositioned::NDB)
        type = QStringLiteral("NDB");
    // The four texts are filled in together, so a percent sign in a name is not taken for a
    // marker. The offset comes first and the name last, in brackets.
    return tr("%4 %1 %2 (%3)").arg(type, ident, name, offset);
}
