// The saved-location map: one QVariantMap holding the whole start location, kept as the
// launch configuration's "current-location" and as the entries of the recent-locations list.
// The property tree comes before Qt, which defines "slots".
#include "src/Airports/airport.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "src/Launcher/location/location_controller.hpp"

#include "src/Launcher/launch_config.hpp"


#include "keelson/debug/logstream.hpp"

#include <exception>
#include <string>

namespace {

// KSGeod::fromRad takes radians, while the map stores latitude and longitude in degrees.
constexpr double kDegToRad = 0.017453292519943295;

QVariant quantity(const QuantityValue& q) { return QVariant::fromValue(q); }

// A present value that is no quantity reads as the empty one.
QuantityValue readQuantity(const QVariantMap& map, const QString& key, const QuantityValue& fallback)
{
    if (!map.contains(key))
        return fallback;
    const QVariant value = map.value(key);
    if (value.userType() == qMetaTypeId<QuantityValue>())
        return value.value<QuantityValue>();
    if (value.canConvert<QuantityValue>())
        return value.value<QuantityValue>();
    return QuantityValue();
}

} // namespace

// Writes one base at most, tested in the order latitude and longitude, carrier, navigation object,
// which is also the order restoreFromMapUnchecked looks for the keys. A key is left out when its
// option is off, and the restore reads that absence as "off", so a new option needs matching code
// in both methods.
QVariantMap LocationController::saveToMap() const
{
    QVariantMap map;
    if (m_locationIsLatLon) {
        map.insert(QStringLiteral("location-lat"), m_geodLocation.getLatitudeDeg());
        map.insert(QStringLiteral("location-lon"), m_geodLocation.getLongitudeDeg());
    } else if (m_locationIsCarrier) {
        map.insert(QStringLiteral("carrier"), m_carrierName);
        // The landing aid and a deck spot exclude each other: with the aid in use, a chosen
        // parking name is not saved.
        if (m_useCarrierFLOLS) {
            map.insert(QStringLiteral("carrier-flols"), true);
            map.insert(QStringLiteral("location-carrier-flols-distance"), quantity(m_offsetDistance));
            map.insert(QStringLiteral("abeam"), m_abeam);
        } else if (!m_carrierParking.isEmpty()) {
            map.insert(QStringLiteral("carrier-parking"), m_carrierParking);
        }
    } else if (m_location) {
        map.insert(QStringLiteral("location-id"), qlonglong(m_location->guid()));
        if (m_airport) {
            map.insert(QStringLiteral("location-on-final"), m_onFinal);
            // m_offsetDistance serves both as the distance on final and as the position offset's
            // distance. With 3 nautical miles set and the offset switched off, "offset-distance"
            // is not written, so this key alone brings the 3 back.
            map.insert(QStringLiteral("location-apt-final-distance"), quantity(m_offsetDistance));
            map.insert(QStringLiteral("abeam"), m_abeam);
            // Without a detail the type is INVALID and neither a runway nor a parking key is
            // written. A helipad shares the runway key, so the restore has to work out which of
            // the two the ident means.
            const AVPositioned::Type detailType = m_detail ? m_detail->type() : AVPositioned::INVALID;
            if (m_useActiveRunway)
                map.insert(QStringLiteral("location-apt-runway"), QStringLiteral("ACTIVE"));
            else if (m_useAvailableParking)
                map.insert(QStringLiteral("location-apt-parking"), QStringLiteral("AVAILABLE"));
            else if (detailType == AVPositioned::RUNWAY || detailType == AVPositioned::HELIPAD)
                map.insert(QStringLiteral("location-apt-runway"), QString::fromStdString(m_detail->ident()));
            else if (detailType == AVPositioned::PARKING_STAND)
                map.insert(QStringLiteral("location-apt-parking"), QString::fromStdString(m_detail->ident()));
        }
    }

    // A value whose switch is off is dropped: an altitude of 3000 feet typed in and then disabled
    // comes back as the default 6000 feet above the sea.
    if (m_altitudeEnabled)
        map.insert(QStringLiteral("altitude"), quantity(m_altitude));
    if (m_speedEnabled)
        map.insert(QStringLiteral("speed"), quantity(m_airspeed));
    if (m_headingEnabled)
        map.insert(QStringLiteral("heading"), quantity(m_heading));
    if (m_offsetEnabled) {
        map.insert(QStringLiteral("offset-enabled"), true);
        map.insert(QStringLiteral("offset-bearing"), quantity(m_offsetRadial));
        map.insert(QStringLiteral("offset-distance"), quantity(m_offsetDistance));
    }
    // The text is for showing the entry; the restore does not read it. This key and the next are
    // written even when no base is chosen, so a saved map is not empty.
    map.insert(QStringLiteral("text"), description());
    map.insert(QStringLiteral("tune-nav1-radio"), m_tuneNAV1);
    return map;
}

// Resets first, so that nothing of the previous choice survives where the map has no key for it.
// After an exception it resets again, because the choice may be half filled by then.
void LocationController::restoreFromMap(const QVariantMap& map)
{
    resetLocation();
    try {
        restoreFromMapUnchecked(map);
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "Errors restoring saved location, clearing (" << e.what() << ")");
        resetLocation();
    } catch (const std::string& e) {
        KS_LOG(KS_GUI, KS_WARN, "Errors restoring saved location, clearing (" << e << ")");
        resetLocation();
    }
    // Sent on success and on failure alike, after the last field is set, so that listeners read
    // the final state and not one from the middle of the restore.
    Q_EMIT baseLocationChanged();
    Q_EMIT configChanged();
    Q_EMIT offsetChanged();
}

// Expects a choice that has just been reset: it does not itself clear an old detail or carrier.
// Exceptions pass through to restoreFromMap.
void LocationController::restoreFromMapUnchecked(const QVariantMap& map)
{
    // The switches are not stored as such; the presence of the value's key turns each one on.
    m_altitudeEnabled = map.contains(QStringLiteral("altitude"));
    m_speedEnabled = map.contains(QStringLiteral("speed"));
    m_headingEnabled = map.contains(QStringLiteral("heading"));
    m_altitude = readQuantity(map, QStringLiteral("altitude"), m_defaultAltitude);
    m_airspeed = readQuantity(map, QStringLiteral("speed"), m_defaultAirspeed);
    m_heading = readQuantity(map, QStringLiteral("heading"), m_defaultHeading);
    m_offsetEnabled = map.value(QStringLiteral("offset-enabled")).toBool();
    m_offsetRadial = readQuantity(map, QStringLiteral("offset-bearing"), m_defaultOffsetRadial);
    // Provisional: the carrier landing aid and airport branches below replace this distance with
    // the one from their own key.
    m_offsetDistance = readQuantity(map, QStringLiteral("offset-distance"), m_defaultOffsetDistance);
    m_tuneNAV1 = map.value(QStringLiteral("tune-nav1-radio")).toBool();

    if (map.contains(QStringLiteral("location-lat"))) {
        m_locationIsLatLon = true;
        // Longitude comes first in fromRad. A missing "location-lon" reads as 0.
        m_geodLocation = KSGeod::fromRad(map.value(QStringLiteral("location-lon")).toDouble() * kDegToRad,
                                         map.value(QStringLiteral("location-lat")).toDouble() * kDegToRad);
    } else if (map.contains(QStringLiteral("carrier"))) {
        setCarrier(map.value(QStringLiteral("carrier")).toString());
        if (map.contains(QStringLiteral("carrier-flols"))) {
            setUseCarrierFLOLS(map.value(QStringLiteral("carrier-flols")).toBool());
            m_abeam = map.value(QStringLiteral("abeam")).toBool();
            Q_EMIT configChanged();
            m_offsetDistance = readQuantity(map, QStringLiteral("location-carrier-flols-distance"), m_defaultOffsetDistance);
        } else if (map.contains(QStringLiteral("carrier-parking"))) {
            setCarrierParking(map.value(QStringLiteral("carrier-parking")).toString());
        }
    } else if (map.contains(QStringLiteral("location-id"))) {
        const qlonglong id = map.value(QStringLiteral("location-id")).toLongLong();
        NavDataCache* cache = NavDataCache::instance();
        // A missing cache or an id below 1 gives an empty location without a lookup; text that is
        // no number also ends here, since toLongLong turns it into 0.
        m_location = (cache && id > 0) ? cache->loadById(id) : KSSharedPtr<AVPositioned>();
        m_locationIsLatLon = false;
        // m_airport is the same object as m_location under its derived type, so the cast depends
        // on this type test. Everything after this branch applies to airports only.
        if (AVPositioned::isAirportType(m_location.get()))
            m_airport = static_cast<AVAirport*>(m_location.get());
        else
            m_airport.clear();
        m_baseObject->setInner(m_location);
    }

    if (!m_airport)
        return;
    // The active runway is on by default. Left on, it would win over a restored stand, and the
    // next saveToMap, which tests it first, would write "ACTIVE" in place of the stand's name.
    m_useActiveRunway = false;
    m_useAvailableParking = false;
    if (map.contains(QStringLiteral("location-apt-runway"))) {
        // Runway and helipad idents are matched in upper case, so "09l" finds 09L. Parking names
        // below are looked up exactly as saved.
        const QString ident = map.value(QStringLiteral("location-apt-runway")).toString().toUpper();
        const std::string text = ident.toStdString();
        if (ident == QLatin1String("ACTIVE"))
            m_useActiveRunway = true;
        else if (m_airport->isHeliport())
            m_detail = m_airport->getHelipadByIdent(text);
        else if (m_airport->hasHelipadWithIdent(text))
            m_detail = m_airport->getHelipadByIdent(text);
        else
            m_detail = m_airport->getRunwayByIdent(text);
    } else if (map.contains(QStringLiteral("location-apt-parking"))) {
        const QString name = map.value(QStringLiteral("location-apt-parking")).toString();
        if (name == QLatin1String("AVAILABLE")) {
            // Any free stand is a flag and sets no detail. A named stand needs the ground network;
            // without one the detail stays empty.
            m_useAvailableParking = true;
        } else if (AVGroundNetwork* network = m_airport->groundNetwork()) {
            m_detail = network->findParkingByName(name.toStdString());
        }
    }
    if (m_detail)
        m_detailObject->setInner(m_detail);
    m_onFinal = map.value(QStringLiteral("location-on-final")).toBool();
    m_abeam = map.value(QStringLiteral("abeam")).toBool();
    Q_EMIT configChanged();
    // Replaces the distance read from "offset-distance". It is set after the configChanged above,
    // so listeners learn of it from the offsetChanged that restoreFromMap sends at the end.
    m_offsetDistance = readQuantity(map, QStringLiteral("location-apt-final-distance"), m_defaultOffsetDistance);
}

void LocationController::onSaveCurrentLocation()
{
    // Without an attached configuration there is nowhere to save to, and the call does nothing.
    if (m_config)
        m_config->setValueForKey(QString(), QStringLiteral("current-location"), saveToMap());
}

void LocationController::onRestoreCurrentLocation()
{
    if (!m_config)
        return;
    const QVariantMap map = m_config->getValueForKey(QString(), QStringLiteral("current-location"), QVariantMap()).toMap();
    // An empty map means that nothing was saved, or that the value is no map; the current choice
    // then stays as it is.
    if (!map.isEmpty())
        restoreFromMap(map);
}
