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
#include <optional>
#include <utility>

namespace {

// Feet in a metre, for elevations that the geods give in metres: 100 m becomes about 328.08 ft.
constexpr double kMetreToFeet = 3.2808398950131235;

// Fixed notation with eight decimals, used for latitude and longitude: the last digit is about a
// millimetre on the ground, and no exponent can appear.
QString f8(double x) { return QString::number(x, 'f', 8); }
// Six significant digits without trailing zeros: 3.0 gives "3" and 12345.67 gives "12345.7". From
// a million upwards the text turns to exponent form.
QString g6(double x) { return QString::number(x, 'g', 6); }

} // namespace

// Slot for the launch configuration's collect signal. The kinds of start are tried in a fixed
// order, free position, carrier, then airport or navaid, and the first that applies ends the
// method, so arguments of two kinds are not mixed. The apply helpers add the optional parts and
// send nothing for those switched off. writeStartPresets() makes the same choices for a running
// simulator, so a change to the rules here usually has to be matched there.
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
        // A named deck position comes first and ends the collection: distance, altitude and
        // airspeed belong to an approach and are not sent with it.
        if (!m_carrierParking.isEmpty()) {
            m_config->setArg(QStringLiteral("carrier-position"), m_carrierParking);
            return;
        }
        // With neither a deck position nor an approach chosen, only the carrier's name goes out.
        if (!m_useCarrierFLOLS)
            return;
        // The abeam choice counts only while m_useCarrierFLOLS is on; it swaps the position word
        // and leaves the distance, altitude and airspeed handling the same.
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
            // No runway argument is sent here, as none has been chosen; the approach settings
            // still apply through applyFinalApproach(). This test and the parking one precede the
            // detail, in the order description() uses.
            if (m_useActiveRunway) {
                applyFinalApproach();
                return;
            }
            if (m_useAvailableParking) {
                m_config->setArg(QStringLiteral("parking-id"), QStringLiteral("AVAILABLE"));
                return;
            }
            // INVALID stands for "no detail", so the comparisons below all fail and the airport's
            // ident is the only argument.
            const AVPositioned::Type detailType = m_detail ? m_detail->type() : AVPositioned::INVALID;
            if (detailType == AVPositioned::RUNWAY || detailType == AVPositioned::HELIPAD) {
                if (m_airport->type() == AVPositioned::AIRPORT) {
                    m_config->setArg(QStringLiteral("runway"), QString::fromStdString(m_detail->ident()));
                    if (detailType == AVPositioned::RUNWAY) {
                        const auto* runway = static_cast<const AVRunway*>(m_detail.get());
                        // The argument is the runway's heading, a colon and the frequency in MHz:
                        // heading 274 with a stored 11030 gives "274:110.3". A runway without an
                        // ILS leaves the radio alone.
                        if (KSSharedPtr<AVNavRecord> ils = runway->ils())
                            m_config->setArg(QStringLiteral("nav1"),
                                             QStringLiteral("%1:%2").arg(runway->heading()).arg(ils->frequency() / 100.0));
                        applyFinalApproach();
                    }
                } else if (m_airport->type() == AVPositioned::HELIPORT) {
                    // At a heliport the pad or runway is only named: neither an ILS nor a final
                    // approach is considered.
                    m_config->setArg(QStringLiteral("runway"), QString::fromStdString(m_detail->ident()));
                }
                return;
            }
            if (detailType == AVPositioned::PARKING_STAND)
                m_config->setArg(QStringLiteral("parking-id"), QString::fromStdString(m_detail->ident()));
            return;
        }

        // Only these three types have an option of their own. Another type is identified by the
        // navaid-id below alone.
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
        // Idents are not unique around the world, so the record's id goes along to say which of
        // several navaids or fixes with the same ident was chosen.
        m_config->setProperty(QStringLiteral("/sim/presets/navaid-id"), QString::number(m_location->guid()));
        applyPositionOffset();
        applyAltitude();
        applyAirspeed();
    } catch (const std::exception& e) {
        // The runway's navigation data no longer loads: what was collected stands.
        KS_LOG(KS_GUI, KS_WARN, "launcher: collecting the start location: " << e.what());
    }
}

// Shared by the chosen runway and the active runway. Without m_onFinal it sends nothing, which
// leaves a start on the runway itself.
void LocationController::applyFinalApproach()
{
    if (!m_onFinal)
        return;
    // Distance and glide slope together fix the height, so the slope is sent only when no altitude
    // is given. At 5 nm, 3 degrees puts the aircraft roughly 1,590 ft above the point where the
    // slope meets the ground.
    if (!m_altitudeEnabled)
        m_config->setArg(QStringLiteral("glideslope"), QStringLiteral("3.0"));
    m_config->setArg(QStringLiteral("offset-distance"), g6(m_offsetDistance.convertToUnit(Units::NauticalMiles).value()));
    m_config->setArg(QStringLiteral("on-ground"), QStringLiteral("false"));
    applyAirspeed();
    applyAltitude();
}

// Heading and offset are independent: either can be sent without the other. writeOffsetPresets()
// is the counterpart for a running simulator and must keep the same arithmetic.
void LocationController::applyPositionOffset()
{
    if (m_headingEnabled) {
        // Only a true heading can be passed on. NoUnits means no value was given and is skipped
        // silently; another unit is skipped with a warning.
        if (m_heading.unit() == Units::DegreesTrue)
            m_config->setArg(QStringLiteral("heading"), g6(m_heading.value()));
        else if (m_heading.unit() != Units::NoUnits)
            KS_LOG(KS_GUI, KS_WARN, "unsupported heading unit " << int(m_heading.unit()));
    }
    if (m_offsetEnabled) {
        // The radial runs from the chosen place out to the aircraft, while the argument is the
        // opposite direction, back towards the place. Radial 90 gives -90, which is the same
        // bearing as 270, and radial 270 gives 90. The cast drops the fraction first, so 45.7
        // gives -135.
        m_config->setArg(QStringLiteral("offset-azimuth"), QString::number(int(m_offsetRadial.value()) - 180));
        m_config->setArg(QStringLiteral("offset-distance"), g6(m_offsetDistance.convertToUnit(Units::NauticalMiles).value()));
    }
}

// Used by altitudeFtMsl() for heights above ground or field. The airport is asked first;
// m_location is the fallback for a navaid or fix.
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

// The one place where the altitude's unit is resolved, used by both applyAltitude() and
// writeAltitudePreset(), so a launch and a reset get the same number. An empty result means "send
// no altitude": either it is switched off or its unit is not handled. At a field 100 m up, 1500 ft
// AGL gives about 1828 ft.
std::optional<double> LocationController::altitudeFtMsl() const
{
    if (!m_altitudeEnabled)
        return std::nullopt;
    switch (m_altitude.unit()) {
    case Units::FeetMSL:
        return m_altitude.value();
    case Units::FeetAGL:
    case Units::FeetAboveFieldElevation:
        // The simulator's altitude is above the sea: a height above the ground or the field
        // is given from the elevation it is measured from.
        return m_altitude.value() + referenceElevationFt();
    case Units::FlightLevel:
        // A flight level counts hundreds of feet: FL85 gives 8500.
        return m_altitude.value() * 100;
    case Units::MetersMSL:
        return m_altitude.convertToUnit(Units::FeetMSL).value();
    default:
        KS_LOG(KS_GUI, KS_WARN, "unsupported altitude unit");
        return std::nullopt;
    }
}

void LocationController::applyAltitude()
{
    if (const std::optional<double> feet = altitudeFtMsl())
        m_config->setArg(QStringLiteral("altitude"), g6(*feet));
}

// Sends one of two arguments, "vc" in knots or "mach", depending on the unit the user chose.
// Kilometres per hour are converted: 200 km/h goes out as "107.991".
void LocationController::applyAirspeed()
{
    if (!m_speedEnabled)
        return;
    switch (m_airspeed.unit()) {
    // No unit means no speed was entered, which is not worth a warning.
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

// Called for NDB and VOR starts only. Tuning is optional, so each missing condition simply leaves
// the radios as they are.
void LocationController::applyRadioTuning()
{
    if (!m_tuneNAV1 || !m_location)
        return;
    // m_location may be any kind of positioned object, so the cast is checked before a frequency
    // is read from it.
    const auto* navaid = dynamic_cast<const AVNavRecord*>(m_location.get());
    if (!navaid)
        return;
    // Both arguments have the form "radial:frequency" with a radial of 0: a stored 11450 gives
    // "0:114.5" for nav1, and 36200 for an NDB gives "0:362" for adf1.
    if (m_location->type() == AVPositioned::VOR)
        m_config->setArg(QStringLiteral("nav1"), QStringLiteral("%1:%2").arg(0).arg(navaid->frequency() / 100.0));
    else
        m_config->setArg(QStringLiteral("adf1"), QStringLiteral("%1:%2").arg(0).arg(navaid->frequency() / 100));
}

// ---- Start presets of the launcher inside a flight -----------------------------------------

namespace {

// A radio's setting, kept through the reset that follows.
void tuneRadio(const char* radialPath, double radial, const char* frequencyPath, double frequency)
{
    // The mark goes on the two leaf nodes and not on the radio above them, so the radio's other
    // settings are not marked along with them. The nodes are created if they do not exist yet.
    for (const auto& [path, value] : {std::pair{radialPath, radial}, std::pair{frequencyPath, frequency}}) {
        KSPropertyNode* node = avGetNode(path, true);
        node->setDoubleValue(value);
        node->setAttribute(KSPropertyNode::PRESERVE, true);
    }
}

} // namespace

// Counterpart of applyPositionOffset() that writes numbers into the property tree in place of text
// arguments. What is switched off is not written, so the property keeps the state
// writeStartPresets() left it in.
void LocationController::writeOffsetPresets() const
{
    if (m_headingEnabled) {
        if (m_heading.unit() == Units::DegreesTrue)
            avSetDouble("/sim/presets/heading-deg", m_heading.value());
        else if (m_heading.unit() != Units::NoUnits)
            KS_LOG(KS_GUI, KS_WARN, "unsupported heading unit " << int(m_heading.unit()));
    }
    if (m_offsetEnabled) {
        // Same reversal as for the launch argument: radial 90 is stored as -90.
        avSetDouble("/sim/presets/offset-azimuth-deg", double(int(m_offsetRadial.value()) - 180));
        avSetDouble("/sim/presets/offset-distance-nm", m_offsetDistance.convertToUnit(Units::NauticalMiles).value());
    }
}

// Without a usable altitude nothing is written. For a start at an airport, navaid or carrier the
// -9999 set earlier by writeStartPresets() then stays.
void LocationController::writeAltitudePreset() const
{
    if (const std::optional<double> feet = altitudeFtMsl())
        avSetDouble("/sim/presets/altitude-ft", *feet);
}

// speed-set names which of the two speed properties is meant, so it is written together with the
// matching value. Knots and kilometres per hour share one branch because both end up in knots.
void LocationController::writeAirspeedPreset() const
{
    if (!m_speedEnabled)
        return;
    switch (m_airspeed.unit()) {
    case Units::NoUnits:
        break;
    case Units::Knots:
    case Units::KilometersPerHour:
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/sim/presets/airspeed-kt", m_airspeed.convertToUnit(Units::Knots).value());
        break;
    case Units::Mach:
        avSetString("/sim/presets/speed-set", "mach");
        avSetDouble("/sim/presets/mach", m_airspeed.value());
        break;
    default:
        KS_LOG(KS_GUI, KS_WARN, "unsupported airpseed unit " << int(m_airspeed.unit()));
        break;
    }
}

// Counterpart of applyRadioTuning(), with the same conditions. The values go through tuneRadio(),
// as the radios lie outside /sim/presets and need their own preserve marks.
void LocationController::writeRadioPresets() const
{
    if (!m_tuneNAV1 || !m_location)
        return;
    const auto* navaid = dynamic_cast<const AVNavRecord*>(m_location.get());
    if (!navaid)
        return;
    // Frequencies are stored in hundredths: of a MHz for a VOR, of a kHz for an NDB.
    if (m_location->type() == AVPositioned::VOR)
        tuneRadio("/instrumentation/nav[0]/radials/selected-deg", 0.0, "/instrumentation/nav[0]/frequencies/selected-mhz",
                  navaid->frequency() / 100.0);
    else
        tuneRadio("/instrumentation/adf[0]/rotation-deg", 0.0, "/instrumentation/adf[0]/frequencies/selected-khz",
                  navaid->frequency() / 100.0);
}

// Works in a strict order: mark the presets for preservation, clear what an earlier start left,
// then write the new start. Each branch writes only its own properties, so without the clearing a
// navaid start could still carry the runway or carrier of the one before.
void LocationController::writeStartPresets() const
{
    // The flight resets to the new start: the reset builds a new property tree, into which
    // only preserved nodes are carried (over the options' defaults).
    KSPropertyNode* presets = avGetNode("/sim/presets", true);
    presets->setAttribute(KSPropertyNode::PRESERVE, true);
    // What a previous start left goes first: those presets become untyped (reading as empty).
    for (const char* name : {"vor-id", "fix", "ndb-id", "runway-requested", "navaid-id", "offset-azimuth-deg",
                             "offset-distance-nm", "glideslope-deg", "speed-set", "on-ground", "airspeed-kt",
                             "airport-id", "runway", "parkpos", "carrier", "carrier-position"})
        if (KSPropertyNode* child = presets->getChild(name, 0))
            child->clearValue();

    // A free position has real coordinates, so this branch returns before the out-of-range values
    // below would overwrite them.
    if (m_locationIsLatLon) {
        avSetDouble("/sim/presets/latitude-deg", m_geodLocation.getLatitudeDeg());
        avSetDouble("/position/latitude-deg", m_geodLocation.getLatitudeDeg());
        avSetDouble("/sim/presets/longitude-deg", m_geodLocation.getLongitudeDeg());
        avSetDouble("/position/longitude-deg", m_geodLocation.getLongitudeDeg());
        writeOffsetPresets();
        writeAltitudePreset();
        writeAirspeedPreset();
        return;
    }

    // These four are not in the list cleared above, so they are overwritten here. 9999 cannot be a
    // latitude or longitude, which removes the coordinates of an earlier free position. This has
    // to come before the helpers below, which replace heading and altitude with the chosen ones.
    avSetDouble("/sim/presets/latitude-deg", 9999);
    avSetDouble("/sim/presets/longitude-deg", 9999);
    avSetDouble("/sim/presets/altitude-ft", -9999);
    avSetDouble("/sim/presets/heading-deg", 9999);

    if (m_locationIsCarrier) {
        avSetString("/sim/presets/carrier", m_carrierName.toStdString());
        // The two choices exclude each other: setCarrierParking() switches the approach off, and a
        // change in setUseCarrierFLOLS() clears the parking name.
        if (m_useCarrierFLOLS) {
            avSetString("/sim/presets/carrier-position", m_abeam ? "abeam" : "FLOLS");
            avSetDouble("/sim/presets/offset-distance-nm", m_offsetDistance.convertToUnit(Units::NauticalMiles).value());
            writeAltitudePreset();
            writeAirspeedPreset();
        } else if (!m_carrierParking.isEmpty()) {
            avSetString("/sim/presets/carrier-position", m_carrierParking.toStdString());
        }
        if (m_tuneNAV1)
            KS_LOG(KS_GUI, KS_INFO, "Implement TACAN tuning");
        return;
    }

    // With nothing chosen the old start is still gone: the presets stay cleared.
    if (!m_location)
        return;

    try {
        if (!m_airport) {
            avSetString("/sim/presets/airport-id", "");
            const std::string ident = m_location->ident();
            switch (m_location->type()) {
            case AVPositioned::FIX:
                avSetString("/sim/presets/fix", ident);
                break;
            case AVPositioned::NDB:
                avSetString("/sim/presets/ndb-id", ident);
                writeRadioPresets();
                break;
            case AVPositioned::VOR:
                avSetString("/sim/presets/vor-id", ident);
                writeRadioPresets();
                break;
            default:
                break;
            }
            // The whole row id: the navigation cache's ids are 64-bit.
            avSetLong("/sim/presets/navaid-id", m_location->guid());
            // These come after the 9999 and -9999 written above; a heading or altitude that is
            // switched off leaves those in place.
            writeOffsetPresets();
            writeAltitudePreset();
            writeAirspeedPreset();
            return;
        }

        avSetString("/sim/presets/airport-id", m_airport->ident());
        // On the ground is the starting assumption for an airport; only the final approach further
        // down changes it.
        avSetBool("/sim/presets/on-ground", true);
        avSetBool("/sim/presets/airport-requested", true);
        avSetBool("/sim/presets/abeam", m_abeam);
        if (m_useActiveRunway)
            return; // the simulator picks the runway
        if (m_useAvailableParking) {
            avSetString("/sim/presets/parkpos", "AVAILABLE");
            return;
        }
        const AVPositioned::Type detailType = m_detail ? m_detail->type() : AVPositioned::INVALID;
        if (detailType == AVPositioned::RUNWAY && m_airport->type() == AVPositioned::AIRPORT) {
            const auto* runway = static_cast<const AVRunway*>(m_detail.get());
            avSetString("/sim/presets/runway", runway->ident());
            avSetBool("/sim/presets/runway-requested", true);
            // The localizer course is taken from the runway's heading. A stored 11030 is tuned as
            // 110.3 MHz.
            if (m_tuneNAV1)
                if (KSSharedPtr<AVNavRecord> ils = runway->ils())
                    tuneRadio("/instrumentation/nav[0]/radials/selected-deg", runway->heading(),
                              "/instrumentation/nav[0]/frequencies/selected-mhz", ils->frequency() / 100.0);
            if (m_onFinal) {
                // A given altitude places the aircraft on the final by itself; without one
                // the glide slope gives it from the distance.
                if (!m_altitudeEnabled)
                    avSetDouble("/sim/presets/glideslope-deg", 3.0);
                avSetDouble("/sim/presets/offset-distance-nm", m_offsetDistance.convertToUnit(Units::NauticalMiles).value());
                // Reverses the value set for airports above, since an aircraft on final is in the
                // air.
                avSetBool("/sim/presets/on-ground", false);
                writeAltitudePreset();
                writeAirspeedPreset();
            }
        } else if (detailType == AVPositioned::HELIPAD
                   || (detailType == AVPositioned::RUNWAY && m_airport->type() == AVPositioned::HELIPORT)) {
            // A pad starts as its launch option does: named as the runway.
            avSetString("/sim/presets/runway", m_detail->ident());
            avSetBool("/sim/presets/runway-requested", true);
        } else if (detailType == AVPositioned::PARKING_STAND) {
            avSetString("/sim/presets/parkpos", m_detail->ident());
        }
    } catch (const std::exception& e) {
        // The runway's navigation data no longer loads: what was written stands.
        KS_LOG(KS_GUI, KS_WARN, "launcher: writing the start presets: " << e.what());
    }
}
