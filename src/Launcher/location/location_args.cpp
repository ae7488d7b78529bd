// The launch arguments of the start location: what LocationController hands the simulator
// when the launch configuration collects, one (name, value) pair at a time, in the order the
// simulator's options are read.
// The property tree comes before Qt, which defines "slots".
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Main/av_props.hpp"

#include "src/Launcher/location/location_controller.hpp"

#include "src/Launcher/launch_config.hpp"



#include "keelson/debug/logstream.hpp"

#include <exception>

namespace {

constexpr double kMetreToFeet = 3.2808398950131235;

QString f8(double x) { return QString::number(x, 'f', 8); }
QString g6(double x) { return QString::number(x, 'g', 6); }

} // namespace

void LocationController::onCollectConfig()
{
    if (!m_config)
        return;
    if (skipFromArgs()) {
        KS_LOG(KS_GUI, KS_WARN, "void LocationController::onCollectConfig(void) skipping argument collection");
        return;
    }

    if (m_locationIsLatLon) {
        m_config->setArg(QStringLiteral("lat"), f8(m_geodLocation.getLatitudeDeg()));
        m_config->setArg(QStringLiteral("lon"), f8(m_geodLocation.getLongitudeDeg()));
        applyPositionOffset();
        applyAltitude();
        applyAirspeed();
        return;
    }

    if (m_locationIsCarrier) {
        m_config->setArg(QStringLiteral("carrier"), m_carrierName);
        if (!m_carrierParking.isEmpty()) {
            m_config->setArg(QStringLiteral("carrier-position"), m_carrierParking);
            return;
        }
        if (!m_useCarrierFLOLS)
            return;
        m_config->setArg(QStringLiteral("carrier-position"), m_abeam ? QStringLiteral("abeam") : QStringLiteral("FLOLS"));
        m_config->setArg(QStringLiteral("offset-distance"), g6(m_offsetDistance.convertToUnit(Units::NauticalMiles).value()));
        applyAltitude();
        applyAirspeed();
        return;
    }

    if (!m_location)
        return;

    try {
        if (m_airport) {
            m_config->setArg(QStringLiteral("airport"), QString::fromStdString(m_airport->ident()));
            if (m_useActiveRunway) {
                applyFinalApproach();
                return;
            }
            if (m_useAvailableParking) {
                m_config->setArg(QStringLiteral("parking-id"), QStringLiteral("AVAILABLE"));
                return;
            }
            const AVPositioned::Type detailType = m_detail ? m_detail->type() : AVPositioned::INVALID;
            if (detailType == AVPositioned::RUNWAY || detailType == AVPositioned::HELIPAD) {
                if (m_airport->type() == AVPositioned::AIRPORT) {
                    m_config->setArg(QStringLiteral("runway"), QString::fromStdString(m_detail->ident()));
                    if (detailType == AVPositioned::RUNWAY) {
                        const auto* runway = static_cast<const AVRunway*>(m_detail.get());
                        if (KSSharedPtr<AVNavRecord> ils = runway->ils())
                            m_config->setArg(QStringLiteral("nav1"),
                                             QStringLiteral("%1:%2").arg(runway->heading()).arg(ils->frequency() / 100.0));
                        applyFinalApproach();
                    }
                } else if (m_airport->type() == AVPositioned::HELIPORT) {
                    m_config->setArg(QStringLiteral("runway"), QString::fromStdString(m_detail->ident()));
                }
                return;
            }
            if (detailType == AVPositioned::PARKING_STAND)
                m_config->setArg(QStringLiteral("parking-id"), QString::fromStdString(m_detail->ident()));
            return;
        }

        switch (m_location->type()) {
        case AVPositioned::FIX:
            m_config->setArg(QStringLiteral("fix"), QString::fromStdString(m_location->ident()));
            break;
        case AVPositioned::NDB:
            m_config->setArg(QStringLiteral("ndb"), QString::fromStdString(m_location->ident()));
            applyRadioTuning();
            break;
        case AVPositioned::VOR:
            m_config->setArg(QStringLiteral("vor"), QString::fromStdString(m_location->ident()));
            applyRadioTuning();
            break;
        default:
            break;
        }
        m_config->setProperty(QStringLiteral("/sim/presets/navaid-id"), QString::number(m_location->guid()));
        applyPositionOffset();
        applyAltitude();
        applyAirspeed();
    } catch (const std::exception& e) {
        // The runway's navigation data no longer loads: what was collected stands.
        KS_LOG(KS_GUI, KS_WARN, "launcher: collecting the start location: " << e.what());
    }
}

void LocationController::applyFinalApproach()
{
    if (!m_onFinal)
        return;
    if (!m_altitudeEnabled)
        m_config->setArg(QStringLiteral("glideslope"), QStringLiteral("3.0"));
    m_config->setArg(QStringLiteral("offset-distance"), g6(m_offsetDistance.convertToUnit(Units::NauticalMiles).value()));
    m_config->setArg(QStringLiteral("on-ground"), QStringLiteral("false"));
    applyAirspeed();
    applyAltitude();
}

void LocationController::applyPositionOffset()
{
    if (m_headingEnabled) {
        if (m_heading.unit() == Units::DegreesTrue)
            m_config->setArg(QStringLiteral("heading"), g6(m_heading.value()));
        else if (m_heading.unit() != Units::NoUnits)
            KS_LOG(KS_GUI, KS_WARN, "unsupported heading unit " << int(m_heading.unit()));
    }
    if (m_offsetEnabled) {
        m_config->setArg(QStringLiteral("offset-azimuth"), QString::number(int(m_offsetRadial.value()) - 180));
        m_config->setArg(QStringLiteral("offset-distance"), g6(m_offsetDistance.convertToUnit(Units::NauticalMiles).value()));
    }
}

double LocationController::referenceElevationFt() const
{
    // The airport's field elevation, or the navaid's or fix's own; carriers and free
    // positions are measured from the sea.
    if (m_airport)
        return m_airport->geod().getElevationM() * kMetreToFeet;
    if (m_location && !m_locationIsLatLon && !m_locationIsCarrier)
        return m_location->geod().getElevationM() * kMetreToFeet;
    return 0.0;
}

void LocationController::applyAltitude()
{
    if (!m_altitudeEnabled)
        return;
    switch (m_altitude.unit()) {
    case Units::FeetMSL:
        m_config->setArg(QStringLiteral("altitude"), g6(m_altitude.value()));
        break;
    case Units::FeetAGL:
    case Units::FeetAboveFieldElevation:
        // The simulator's altitude is above the sea: a height above the ground or the field
        // is given from the elevation it is measured from.
        m_config->setArg(QStringLiteral("altitude"), g6(m_altitude.value() + referenceElevationFt()));
        break;
    case Units::FlightLevel:
        m_config->setArg(QStringLiteral("altitude"), g6(m_altitude.value() * 100));
        break;
    case Units::MetersMSL:
        m_config->setArg(QStringLiteral("altitude"), g6(m_altitude.convertToUnit(Units::FeetMSL).value()));
        break;
    default:
        KS_LOG(KS_GUI, KS_WARN, "unsupported altitude unit");
        break;
    }
}

void LocationController::applyAirspeed()
{
    if (!m_speedEnabled)
        return;
    switch (m_airspeed.unit()) {
    case Units::NoUnits:
        break;
    case Units::Knots:
        m_config->setArg(QStringLiteral("vc"), g6(m_airspeed.value()));
        break;
    case Units::KilometersPerHour:
        m_config->setArg(QStringLiteral("vc"), g6(m_airspeed.convertToUnit(Units::Knots).value()));
        break;
    case Units::Mach:
        m_config->setArg(QStringLiteral("mach"), g6(m_airspeed.value()));
        break;
    default:
        KS_LOG(KS_GUI, KS_WARN, "unsupported airpseed unit " << int(m_airspeed.unit()));
        break;
    }
}

void LocationController::applyRadioTuning()
{
    if (!m_tuneNAV1 || !m_location)
        return;
    const auto* navaid = dynamic_cast<const AVNavRecord*>(m_location.get());
    if (!navaid)
        return;
    if (m_location->type() == AVPositioned::VOR)
        m_config->setArg(QStringLiteral("nav1"), QStringLiteral("%1:%2").arg(0).arg(navaid->frequency() / 100.0));
    else
        m_config->setArg(QStringLiteral("adf1"), QStringLiteral("%1:%2").arg(0).arg(navaid->frequency() / 100));
}

void LocationController::writeStartPresets() const
{
    // The least form of the in-flight start: an airport with its runway or parking.
    if (!m_airport)
        return;
    avSetString("/sim/presets/airport-id", m_airport->ident());
    const AVPositioned::Type detailType = m_detail ? m_detail->type() : AVPositioned::INVALID;
    const bool runway = detailType == AVPositioned::RUNWAY || detailType == AVPositioned::HELIPAD;
    avSetString("/sim/presets/runway", runway ? m_detail->ident() : std::string());
    avSetString("/sim/presets/parkpos", detailType == AVPositioned::PARKING_STAND ? m_detail->ident() : std::string());
}
