/*
 * Turns a weather report into properties under one root node. Writing text to "data" parses it,
 * and applyReport then fills the members, picks a station, derives sea-level values and writes the
 * visibility, weather and cloud nodes. Most members are tied to nodes, which do not notice a
 * direct change, so applyReport notifies their listeners itself before it raises "valid". Wind is
 * kept both as direction and speed and as north and east components, and a setter for one form
 * recomputes the other.
 */
#include "src/Environment/metar_properties.hpp"

#include "src/Environment/atmosphere.hpp"
#include "src/Environment/environment.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/raw.hpp"
#include "keelson/scene/sky/cloud_layer.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <ctime>

namespace Environment {

namespace {

constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kPaPerInHg = 3386.388157894737;
// Shares its index, the report's coverage code, with the thickness table below: code 3 is "broken"
// and 750 ft thick.
const char* const kCoverageNames[] = {"clear", "few", "scattered", "broken", "overcast"};
constexpr double kThicknessFt[] = {0, 65, 600, 750, 1000};

double ktToFps(double kt)
{
    // Knots to metres per hour, to feet per hour, to feet per second: 10 kt gives about 16.88.
    return kt * 1852.0 * kMetresToFeet / 3600.0;
}

} // namespace

const MetarAirportFilter* MetarAirportFilter::instance()
{
    // Never deleted, so the pointer stays good even while other statics are being destroyed at
    // exit.
    static const MetarAirportFilter* filter = new MetarAirportFilter;
    return filter;
}

MetarProperties::MetarProperties(KSPropertyNode* rootNode)
    : _tiedProperties(rootNode), _rootNode(rootNode), _valid(rootNode->getNode("valid", true))
{
    _valid->setBoolValue(false);
    // Computes the model for the zero position and records that position as the cache key, so
    // getMagVar recomputes only once the station differs from it.
    _magVar.update(0.0, 0.0, 0.0, KSTime().julianDate());
    _magLon = _magLat = _magAlt = 0.0;
    using Self = MetarProperties;
    // Entries tied with a getter alone cannot be set through the property.
    auto& t = _tiedProperties;
    t.Tie("data", this, &Self::getReportText, &Self::setReportText);
    t.Tie("station-id", this, &Self::stationId, &Self::assignStationId);
    t.Tie("station-elevation-ft", &_station_elevation);
    t.Tie("station-latitude-deg", &_station_latitude);
    t.Tie("station-longitude-deg", &_station_longitude);
    t.Tie("station-magnetic-variation-deg", this, &Self::getMagVar);
    t.Tie("station-magnetic-dip-deg", this, &Self::getMagDip);
    t.Tie("min-visibility-m", &_min_visibility);
    t.Tie("max-visibility-m", &_max_visibility);
    t.Tie("base-wind-range-from", &_wind_range_from);
    t.Tie("base-wind-range-to", &_wind_range_to);
    t.Tie("base-wind-speed-kt", this, &Self::getWindSpeed, &Self::setWindSpeed);
    t.Tie("base-wind-dir-deg", this, &Self::getWindDir, &Self::setWindDir);
    t.Tie("base-wind-from-north-fps", this, &Self::getWindFromNorth, &Self::setWindFromNorth);
    t.Tie("base-wind-from-east-fps", this, &Self::getWindFromEast, &Self::setWindFromEast);
    t.Tie("gust-wind-speed-kt", &_gusts);
    t.Tie("temperature-degc", &_temperature);
    t.Tie("dewpoint-degc", &_dewpoint);
    t.Tie("rel-humidity-norm", &_humidity);
    t.Tie("pressure-inhg", &_pressure);
    t.Tie("temperature-sea-level-degc", &_sea_level_temperature);
    t.Tie("dewpoint-sea-level-degc", &_sea_level_dewpoint);
    t.Tie("pressure-sea-level-inhg", &_sea_level_pressure);
    t.Tie("rain-norm", &_rain);
    t.Tie("hail-norm", &_hail);
    t.Tie("snow-norm", &_snow);
    t.Tie("snow-cover", &_snow_cover);
    t.Tie("day", &_day);
    t.Tie("hour", &_hour);
    t.Tie("minute", &_minute);
    t.Tie("decoded", this, &Self::getDecoded);
    t.Tie("cavok", &_cavok);
    t.Tie("description", this, &Self::getDescription);
    // Declares that listeners on these tied nodes will be told of changes; applyReport does so by
    // firing every node.
    for (auto& node : _tiedProperties)
        node->setAttribute(KSPropertyNode::LISTENER_SAFE, true);
}

// Unties here too: a report published by this class alone must not leave nodes tied to freed
// members.
MetarProperties::~MetarProperties()
{
    _tiedProperties.Untie();
}

void MetarProperties::assignStationId(const char* value)
{
    _station_id = keelson::strutils::strip(value ? value : "");
}

void MetarProperties::markInvalid()
{
    // Already false means no write at all, so repeated calls do not touch the node.
    if (_valid->getBoolValue())
        _valid->setBoolValue(false);
}

const char* MetarProperties::getReportText() const
{
    return _metar ? _metar->getData().c_str() : "";
}

// Blank text drops the report and its decoded weather but leaves the other members and "valid" as
// they were. Text that fails to parse throws before applyReport is entered, so the previous report
// stays in place and only "valid" goes false.
void MetarProperties::setReportText(const char* value)
{
    const std::string text = keelson::strutils::strip(value ? value : "");
    if (text.empty()) {
        applyReport(nullptr);
        return;
    }
    try {
        applyReport(AVMetar_ptr(new AVMetar(text)));
    } catch (const ks_io_exception&) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "Can't parse metar:'" << keelson::strutils::escape(text) << "'");
        _valid->setBoolValue(false);
    }
}

// The order matters. The station elevation must be known before the sea-level values and the cloud
// heights are worked out, and the visibilities must be set before setCloudLayers, which copies one
// into the ground layer and may then replace both.
void MetarProperties::applyReport(const AVMetar_ptr& metar)
{
    _metar = metar;
    _decoded.clear();
    if (!_metar)
        return;
    const AVMetar& m = *_metar;
    for (const std::string& w : m.getWeather())
        _decoded += (_decoded.empty() ? "" : ", ") + w;

    _min_visibility = m.getMinVisibility().getVisibility_m();
    _max_visibility = m.getMaxVisibility().getVisibility_m();
    // There is one reading for each of the eight directions, so min and max get the same number.
    for (int i = 0; i < 8; ++i) {
        KSPropertyNode* v = _rootNode->getChild("visibility", i, true);
        v->setDoubleValue("min-m", m.getDirVisibility()[i].getVisibility_m());
        v->setDoubleValue("max-m", m.getDirVisibility()[i].getVisibility_m());
    }

    // The setters are used so that the components follow. This call still combines the new
    // direction with the old speed; the setWindSpeed call below settles both.
    setWindDir(m.getWindDir());
    _wind_range_from = m.getWindRangeFrom();
    _wind_range_to = m.getWindRangeTo();
    setWindSpeed(m.getWindSpeed_kt());
    _gusts = m.getGustSpeed_kt();
    _temperature = m.getTemperature_C();
    _dewpoint = m.getDewpoint_C();
    _humidity = m.getRelHumidity();
    _pressure = m.getPressure_inHg();

    // The station is found by the report's identifier, else as the nearest airport to the aircraft
    // that passes the filter. If neither exists, the aircraft's own position and ground elevation
    // stand in.
    const AVAirportInfo* airport = avPositionLookup().findAirportByIdent(m.getId());
    if (!airport) {
        const KSGeod aircraft = KSGeod::fromDeg(avGetNode("/position/longitude-deg", true)->getDoubleValue(),
                                                avGetNode("/position/latitude-deg", true)->getDoubleValue());
        airport = avPositionLookup().findClosestAirport(aircraft, 10000.0, MetarAirportFilter::instance());
    }
    if (airport) {
        // The height comes from the airport's reference point even when the coordinates come from
        // the tower.
        _station_elevation = airport->reference.getElevationM() * kMetresToFeet;
        const KSGeod tower = airport->hasTower() ? airport->tower : airport->reference;
        _station_latitude = tower.getLatitudeDeg();
        _station_longitude = tower.getLongitudeDeg();
        _station_id = airport->ident;
    } else {
        _station_elevation = avGetNode("/position/ground-elev-m", true)->getDoubleValue() * kMetresToFeet;
        _station_latitude = avGetNode("/position/latitude-deg", true)->getDoubleValue();
        _station_longitude = avGetNode("/position/longitude-deg", true)->getDoubleValue();
        _station_id = "XXXX";
    }

    {
        AVEnvironment env;
        // The elevation is set first, because the two values after it are reduced to sea level
        // from that height.
        env.set_elevation_ft(_station_elevation);
        env.set_temperature_degc(_temperature);
        env.set_dewpoint_degc(_dewpoint);
        _sea_level_temperature = env.get_temperature_sea_level_degc();
        _sea_level_dewpoint = env.get_dewpoint_sea_level_degc();
        // The reported pressure is already reduced to sea level by the standard atmosphere, so
        // this first undoes that to get the pressure at the station. For 101325 Pa and a station
        // at 304.8 m the inner difference is about 0.9931 and pst about 97717 Pa.
        const double q = _pressure * kPaPerInHg;
        const double h = _station_elevation * 0.3048;
        const double pst = 101325.0 * std::pow(std::pow(q / 101325.0, 0.19026323650848356) - h * 0.0065 / 288.15,
                                               5.255876113278518);
        // Goes back down to sea level from the measured temperature in kelvin instead of the
        // standard 288.15, so on a warm or cold day the result differs from the reported pressure.
        _sea_level_pressure = pressureInLayer(0.0, h, pst, _temperature + 273.15, 0.0065) / kPaPerInHg;
    }

    bool fog = false, mist = false, haze = false, shallow = false, patches = false;
    const std::vector<KSWeatherGroup> groups = m.getWeather2();
    // All three slots and their three sub-slots are written every time, with zero, false or empty
    // text where the report has nothing, so no weather lingers from the report before. Groups
    // after the third are ignored, for the fog and haze flags too.
    for (int o = 0; o < 3; ++o) {
        KSPropertyNode* w = _rootNode->getChild("weather", o, true);
        const KSWeatherGroup* g = o < int(groups.size()) ? &groups[size_t(o)] : nullptr;
        w->setIntValue("intensity", g ? g->intensity : 0);
        w->setBoolValue("vincinity", g ? g->vincinity : false);
        for (int c = 0; c < 3; ++c) {
            const std::string phenomenon = g && c < int(g->phenomena.size()) ? g->phenomena[size_t(c)] : "";
            const std::string descriptor = g && c < int(g->descriptions.size()) ? g->descriptions[size_t(c)] : "";
            w->getChild("phenomenon", c, true)->setStringValue(phenomenon);
            w->getChild("description", c, true)->setStringValue(descriptor);
            // These are the standard report codes: FG fog, BR mist, HZ haze, MI shallow, BC
            // patches.
            fog |= phenomenon == "FG";
            mist |= phenomenon == "BR";
            haze |= phenomenon == "HZ";
            shallow |= descriptor == "MI";
            patches |= descriptor == "BC";
        }
    }
    setCloudLayers(fog, mist, haze, shallow, patches);

    _rain = m.getRain();
    _hail = m.getHail();
    _snow = m.getSnow();
    _snow_cover = m.getSnowCover();
    _day = m.getDay();
    _hour = m.getHour();
    _minute = m.getMinute();
    _cavok = m.getCAVOK();
    // Fired only after the fields above are filled, so a listener on one node can already read the
    // others from the same report.
    for (auto& node : _tiedProperties)
        node->fireValueChanged();
    _valid->setBoolValue(true);
    _description = m.getDescription(-1);
}

// Fills five layer slots. A ground layer for fog, mist or haze takes slot 0 when it applies and
// moves the reported layers up by one, so a fifth reported layer then finds no room. Needs a
// current report in _metar.
void MetarProperties::setCloudLayers(bool fog, bool mist, bool haze, bool shallow, bool patches)
{
    KSPropertyNode* clouds = _rootNode->getNode("clouds", true);
    const KSPropertyNode* params = avGetNode("/environment/params/fog-mist-haze-layer", true);
    int slot = 0;
    // Both switches must be on to count as shader clouds, and these rule out the ground layer.
    const bool shaderClouds = avGetNode("/sim/rendering/shader-effects", true)->getBoolValue()
                              && avGetNode("/sim/rendering/clouds3d-enable", true)->getBoolValue();
    if (_rootNode->getBoolValue("set-ground-cloud-layer", false) && !shaderClouds && (fog || mist || haze)) {
        // A negative offset puts the layer's base below the station, by 200 ft unless configured
        // otherwise.
        const double offset = params->getDoubleValue("offset-from-station-elevation-ft", -200.0);
        std::string coverage;
        double thickness = 0.0, alpha = 1.0;
        // Fog wins over mist and mist over haze when several are reported.
        if (fog) {
            coverage = patches ? params->getStringValue("fog-bc-2dlayer-coverage", "scattered")
                               : params->getStringValue("fog-2dlayer-coverage", "broken");
            thickness = shallow ? params->getDoubleValue("fog-shallow-thickness-ft", 30.0)
                                : params->getDoubleValue("fog-thickness-ft", 500.0);
            alpha = params->getDoubleValue("fog-2dlayer-alpha", 1.0);
        } else if (mist) {
            coverage = params->getStringValue("mist-2dlayer-coverage", "overcast");
            thickness = params->getDoubleValue("mist-thickness-ft", 2000.0);
            alpha = params->getDoubleValue("mist-2dlayer-alpha", 0.8);
        } else {
            coverage = params->getStringValue("mist-2dlayer-coverage", "overcast");
            thickness = params->getDoubleValue("haze-thickness-ft", 2000.0);
            alpha = params->getDoubleValue("haze-2dlayer-alpha", 0.6);
        }
        // The configured thickness counts from the station, the layer's from its base: 500 ft of
        // fog with an offset of -200 becomes 700 ft, and the top stays 500 ft above the station.
        thickness -= offset;
        const int code = KSMetar::coverageFromName(coverage);
        // An unknown coverage name skips the ground layer; the visibilities stay as reported and
        // slot 0 goes to the report.
        if (code != -1) {
            const auto& reportLayers = _metar->getClouds();
            // A reported lowest cloud caps the layer 1 ft under its base. With that cloud at 800
            // ft and an offset of -200 the thickness is 999 ft, which ends 799 ft above the
            // station.
            if (!reportLayers.empty() && reportLayers[0].getCoverage() != KSCloudGroup::COVERAGE_CLEAR)
                thickness = reportLayers[0].getAltitude_ft() - offset - 1;
            KSPropertyNode* layer = clouds->getChild("layer", 0, true);
            layer->setIntValue("coverage-type", KSCloudLayer::coverageFromName(coverage));
            layer->setStringValue("coverage", kCoverageNames[code]);
            layer->setDoubleValue("elevation-ft", offset + _station_elevation);
            layer->setDoubleValue("thickness-ft", thickness);
            layer->setDoubleValue("visibility-m", _min_visibility);
            layer->setDoubleValue("alpha", alpha);
            // Must come after the layer has taken the reported visibility, since it replaces that
            // with the value for the air above the layer.
            _min_visibility = _max_visibility = params->getDoubleValue("visibility-above-layer-m", 20000.0);
            slot = 1;
        }
    }
    const auto& reportLayers = _metar->getClouds();
    // Runs on past the end of the report, so unused slots are reset to clear.
    for (size_t i = 0; slot < 5; ++slot, ++i) {
        const KSCloudGroup* g = i < reportLayers.size() ? &reportLayers[i] : nullptr;
        // A negative coverage code would index outside the name and thickness tables, so it counts
        // as clear.
        const int c = g && g->getCoverage() >= 0 ? g->getCoverage() : 0;
        KSPropertyNode* layer = clouds->getChild("layer", slot, true);
        layer->setDoubleValue("alpha", 1.0);
        layer->setStringValue("coverage", kCoverageNames[c]);
        layer->setIntValue("coverage-type", KSCloudLayer::coverageFromName(kCoverageNames[c]));
        // A layer without a known height is also parked at -9999 ft, though it keeps its coverage
        // name and thickness. Otherwise heights above the station become altitudes: 3000 ft over a
        // station at 500 ft gives 3500.
        const bool clear = !g || c == 0 || g->getAltitude_m() == KSMetarNaN;
        layer->setDoubleValue("elevation-ft", clear ? -9999.0 : g->getAltitude_ft() + _station_elevation);
        layer->setDoubleValue("thickness-ft", kThicknessFt[c]);
        layer->setDoubleValue("span-m", 40000.0);
        layer->setDoubleValue("visibility-m", 50.0);
    }
}

void MetarProperties::setWindDir(double v)
{
    // Drops the fraction, so 269.9 is stored as 269.
    _wind_dir = int(v);
    recalcComponents();
}

void MetarProperties::setWindSpeed(double v)
{
    _wind_speed = v;
    recalcComponents();
}

void MetarProperties::setWindFromNorth(double v)
{
    _wind_from_north_fps = v;
    recalcDirectionSpeed();
}

void MetarProperties::setWindFromEast(double v)
{
    _wind_from_east_fps = v;
    recalcDirectionSpeed();
}

// The components point to where the wind comes from: 90 degrees at 10 kt gives about 0 from the
// north and 16.88 ft/s from the east.
void MetarProperties::recalcComponents()
{
    const double fps = ktToFps(_wind_speed);
    const double dir = _wind_dir * M_PI / 180.0;
    _wind_from_north_fps = std::cos(dir) * fps;
    _wind_from_east_fps = std::sin(dir) * fps;
}

// Undoes recalcComponents: 0 from the north and -16.88 from the east give 10 kt from 270 degrees.
// The direction is rounded to a whole degree, but the components keep their exact values.
void MetarProperties::recalcDirectionSpeed()
{
    const double n = _wind_from_north_fps, e = _wind_from_east_fps;
    _wind_speed = std::sqrt(n * n + e * e) * 3600.0 / 6076.115485564304;
    double dir = std::atan2(e, n);
    // atan2 answers between minus and plus pi, so western winds come out negative and need a full
    // turn added.
    if (dir < 0)
        dir += 2.0 * M_PI;
    if (dir <= 0.0 || dir >= 2.0 * M_PI)
        dir = 0.0;
    _wind_dir = int(std::lround(dir * 180.0 / M_PI));
}

// Runs the model only when the station has moved since the last call. The exact comparison works
// because the keys are plain copies of the station values. The date comes from the computer's
// clock, not from simulated time.
double MetarProperties::getMagVar() const
{
    if (_station_longitude != _magLon || _station_latitude != _magLat || _station_elevation != _magAlt) {
        KS_LOG(KS_ENVIRONMENT, KS_DEBUG,
               "Recalculating magvar for lon=" << _station_longitude << ", lat=" << _station_latitude
                                               << ", alt=" << _station_elevation);
        _magLon = _station_longitude;
        _magLat = _station_latitude;
        _magAlt = _station_elevation;
        KSTime t(KSGeod::fromDegM(_magLon, _magLat, _magAlt * 0.3048), "", std::time(nullptr));
        _magVar.update(_magLon * M_PI / 180.0, _magLat * M_PI / 180.0, _magAlt * 0.3048, t.julianDate());
    }
    return _magVar.magVar() * 57.29577951308232;
}

double MetarProperties::getMagDip() const
{
    // Called for its side effect: it brings the model up to date for the current station, so the
    // dip can be read without calling getMagVar first.
    getMagVar();
    return _magVar.magDip() * 57.29577951308232;
}

} // namespace Environment
