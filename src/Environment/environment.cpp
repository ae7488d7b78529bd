/*
 * Holds the weather at one elevation and keeps its values consistent with each other. The
 * sea-level values are the basis: while live_update is on, a setter recalculates what depends on
 * its value, and setters for values at altitude first work back to sea level. read and interpolate
 * switch live_update off, store a batch, derive everything once with recalc_all_from_sea_level and
 * put the former state back. Tie connects the same getters and setters to property nodes, so a
 * write to the tree behaves like a direct call.
 */
#include "src/Environment/environment.hpp"

#include "src/Environment/atmosphere.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFtToM = 0.3048;
constexpr double kMToFt = 3.2808398950131235;
constexpr double kInHgToPa = 3386.388157894737;
constexpr double kZeroCK = 273.15;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = M_PI / 180.0;

// Magnus vapour pressure (mbar) of a dew point in degrees Celsius.
double vapourPressureMb(double dewpointC) { return 6.11 * std::pow(10.0, 7.5 * dewpointC / (237.7 + dewpointC)); }

// A value given in a node counts when the child exists, holds a value and its text is not
// empty; a text that is no finite number is refused with a warning.
bool given(const KSPropertyNode* node, const char* name, double& value)
{
    // A missing child, one without a value and an empty text are passed over silently; only a text
    // that is present but unusable is logged.
    const KSPropertyNode* child = node->getNode(name);
    if (!child || !child->hasValue() || !*child->getStringValue())
        return false;
    if (!avEnvironmentNumber(child, value)) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "Ignoring " << child->getPath() << ": '" << child->getStringValue()
                                                   << "' is not a number");
        return false;
    }
    return true;
}

} // namespace

// Typed nodes are read directly; text is parsed here so that trailing characters can be noticed:
// "12.5 " is accepted, "12 kt" is not. strtod also accepts "inf" and "nan", which the final
// isfinite test turns down. `value` may be overwritten even when the result is false, so use it
// only after true.
bool avEnvironmentNumber(const KSPropertyNode* node, double& value)
{
    const KSPropertyNode::Type type = node->getType();
    if (type == KSPropertyNode::STRING || type == KSPropertyNode::UNSPECIFIED) {
        const char* text = node->getStringValue();
        char* end = nullptr;
        value = std::strtod(text, &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
            ++end;
        if (end == text || !end || *end)
            return false;
    } else {
        value = node->getDoubleValue();
    }
    return std::isfinite(value);
}

AVEnvironment::AVEnvironment()
{
    // Density, its tropospheric average and humidity are computed from the members' initial
    // values, before live updates are switched on.
    recalc_density();
    recalc_relative_humidity();
    live_update = true;
}

// Builds a complete object first and then takes over the values. Property ties are not carried
// over, since they connect nodes to one particular object.
AVEnvironment::AVEnvironment(const AVEnvironment& other) : AVEnvironment()
{
    copy(other);
}

AVEnvironment& AVEnvironment::operator=(const AVEnvironment& other)
{
    copy(other);
    return *this;
}

AVEnvironment::~AVEnvironment()
{
    // Tied nodes call getters and setters on this object, so the ties have to go before it does.
    Untie();
}

// Takes derived values as they are instead of recalculating them, and live_update along with them.
// A new value member has to be added here, or copies will silently keep their own.
void AVEnvironment::copy(const AVEnvironment& o)
{
    elevation_ft = o.elevation_ft;
    visibility_m = o.visibility_m;
    temperature_sea_level_degc = o.temperature_sea_level_degc;
    temperature_degc = o.temperature_degc;
    dewpoint_sea_level_degc = o.dewpoint_sea_level_degc;
    dewpoint_degc = o.dewpoint_degc;
    pressure_sea_level_inhg = o.pressure_sea_level_inhg;
    pressure_inhg = o.pressure_inhg;
    density_slugft3 = o.density_slugft3;
    density_tropo_avg_kgm3 = o.density_tropo_avg_kgm3;
    relative_humidity = o.relative_humidity;
    altitude_half_to_sun_m = o.altitude_half_to_sun_m;
    altitude_tropo_top_m = o.altitude_tropo_top_m;
    turbulence_magnitude_norm = o.turbulence_magnitude_norm;
    turbulence_rate_hz = o.turbulence_rate_hz;
    wind_from_heading_deg = o.wind_from_heading_deg;
    wind_speed_kt = o.wind_speed_kt;
    wind_from_north_fps = o.wind_from_north_fps;
    wind_from_east_fps = o.wind_from_east_fps;
    wind_from_down_fps = o.wind_from_down_fps;
    live_update = o.live_update;
}

// Children that are absent leave the present value alone, so a node may hold only part of the
// weather. For temperature, dew point and pressure a sea-level value wins, and the one at altitude
// is then ignored.
void AVEnvironment::read(const KSPropertyNode* node)
{
    if (!node)
        return;
    // With live updates on, each setter would recalculate from a mixture of old and new values.
    const bool live = set_live_update(false);
    double v = 0;
    if (given(node, "visibility-m", v))
        set_visibility_m(v);
    // Elevation goes before the values at altitude, because the conversions to sea level below use
    // it.
    if (given(node, "elevation-ft", v))
        set_elevation_ft(v);
    if (given(node, "temperature-sea-level-degc", v)) {
        set_temperature_sea_level_degc(v);
    } else if (given(node, "temperature-degc", v)) {
        set_temperature_degc(v);
        recalc_sl_temperature();
    }
    if (given(node, "dewpoint-sea-level-degc", v)) {
        set_dewpoint_sea_level_degc(v);
    } else if (given(node, "dewpoint-degc", v)) {
        set_dewpoint_degc(v);
        // Needs the sea-level temperature settled first, since the dew point is capped at it.
        recalc_sl_dewpoint();
    }
    if (given(node, "pressure-sea-level-inhg", v)) {
        set_pressure_sea_level_inhg(v);
    } else if (given(node, "pressure-inhg", v)) {
        set_pressure_inhg(v);
        // The conversion uses temperature_degc, so a temperature given at altitude has to be
        // stored before this.
        recalc_sl_pressure();
    }
    if (given(node, "wind-from-heading-deg", v))
        set_wind_from_heading_deg(v);
    if (given(node, "wind-speed-kt", v))
        set_wind_speed_kt(v);
    if (given(node, "turbulence/magnitude-norm", v))
        set_turbulence_magnitude_norm(v);
    if (given(node, "turbulence/rate-hz", v))
        set_turbulence_rate_hz(v);
    // The conversions above only settled the sea-level side; this derives the values at the
    // current elevation and the wind components from it.
    recalc_all_from_sea_level();
    set_live_update(live);
}

void AVEnvironment::Tie(KSPropertyNode* base, bool archivable)
{
    using E = AVEnvironment;
    struct Writable {
        const char* name;
        double (E::*get)() const;
        void (E::*set)(double);
    };
    // Elevation is not in either table, so it can only be set through code, not through the tied
    // nodes.
    static const Writable writable[] = {
        {"visibility-m", &E::get_visibility_m, &E::set_visibility_m},
        {"temperature-sea-level-degc", &E::get_temperature_sea_level_degc, &E::set_temperature_sea_level_degc},
        {"temperature-degc", &E::get_temperature_degc, &E::set_temperature_degc},
        {"dewpoint-sea-level-degc", &E::get_dewpoint_sea_level_degc, &E::set_dewpoint_sea_level_degc},
        {"dewpoint-degc", &E::get_dewpoint_degc, &E::set_dewpoint_degc},
        {"pressure-sea-level-inhg", &E::get_pressure_sea_level_inhg, &E::set_pressure_sea_level_inhg},
        {"pressure-inhg", &E::get_pressure_inhg, &E::set_pressure_inhg},
        {"atmosphere/altitude-half-to-sun", &E::get_altitude_half_to_sun_m, &E::set_altitude_half_to_sun_m},
        {"atmosphere/altitude-troposphere-top", &E::get_altitude_tropo_top_m, &E::set_altitude_tropo_top_m},
        {"wind-from-heading-deg", &E::get_wind_from_heading_deg, &E::set_wind_from_heading_deg},
        {"wind-speed-kt", &E::get_wind_speed_kt, &E::set_wind_speed_kt},
        {"wind-from-north-fps", &E::get_wind_from_north_fps, &E::set_wind_from_north_fps},
        {"wind-from-east-fps", &E::get_wind_from_east_fps, &E::set_wind_from_east_fps},
        {"wind-from-down-fps", &E::get_wind_from_down_fps, &E::set_wind_from_down_fps},
        {"turbulence/magnitude-norm", &E::get_turbulence_magnitude_norm, &E::set_turbulence_magnitude_norm},
        {"turbulence/rate-hz", &E::get_turbulence_rate_hz, &E::set_turbulence_rate_hz},
    };
    struct ReadOnly {
        const char* name;
        double (E::*get)() const;
    };
    static const ReadOnly readOnly[] = {
        {"temperature-degf", &E::get_temperature_degf},
        {"density-slugft3", &E::get_density_slugft3},
        {"relative-humidity", &E::get_relative_humidity},
        {"atmosphere/density-tropo-avg", &E::get_density_tropo_avg_kgm3},
    };
    if (!base)
        return;
    _tiedProperties.setRoot(base);
    for (const Writable& w : writable)
        _tiedProperties.Tie(w.name, this, w.get, w.set, true);
    // Runs before the read-only nodes are tied, so derived values do not get the archive attribute
    // here.
    for (const KSPropertyNode_ptr& node : _tiedProperties)
        node->setAttribute(KSPropertyNode::ARCHIVE, archivable);
    // There is no setter to call for these. The cast is needed because a bare nullptr has no
    // member function type from which the template could be deduced.
    for (const ReadOnly& r : readOnly)
        _tiedProperties.Tie(r.name, this, r.get, static_cast<void (E::*)(double)>(nullptr), false);
}

void AVEnvironment::Untie()
{
    _tiedProperties.Untie();
}

// ---- Setters ---------------------------------------------------------------------------------

void AVEnvironment::set_visibility_m(double v) { visibility_m = v; }

void AVEnvironment::set_temperature_sea_level_degc(double t)
{
    // Keeps the dew point from exceeding the temperature; here the temperature wins. Setting 10
    // with a dew point of 12 lowers the dew point to 10. This applies with live updates off too.
    temperature_sea_level_degc = t;
    if (dewpoint_sea_level_degc > t)
        dewpoint_sea_level_degc = t;
    if (live_update) {
        recalc_alt_temperature_pressure();
        recalc_density();
    }
}

// Works down to sea level and back up. The way back overwrites temperature_degc, so the value set
// may not survive: in the stratosphere the sea-level temperature is left unchanged and the old
// profile supplies the result again.
void AVEnvironment::set_temperature_degc(double t)
{
    temperature_degc = t;
    if (live_update) {
        recalc_sl_temperature();
        recalc_sl_pressure();
        recalc_alt_temperature_pressure();
        recalc_density();
        recalc_relative_humidity();
    }
}

void AVEnvironment::set_dewpoint_sea_level_degc(double d)
{
    // The reverse of the temperature setter: here the dew point wins and pulls the temperature up.
    // read stores temperature first, so a node with 20 and a dew point of 25 ends with both at 25.
    dewpoint_sea_level_degc = d;
    if (temperature_sea_level_degc < d)
        temperature_sea_level_degc = d;
    if (live_update) {
        recalc_alt_dewpoint();
        recalc_density();
    }
}

void AVEnvironment::set_dewpoint_degc(double d)
{
    dewpoint_degc = d;
    if (live_update) {
        recalc_sl_dewpoint();
        recalc_density();
        recalc_relative_humidity();
    }
}

void AVEnvironment::set_pressure_sea_level_inhg(double p)
{
    pressure_sea_level_inhg = p;
    if (live_update) {
        recalc_alt_temperature_pressure();
        recalc_density();
    }
}

void AVEnvironment::set_pressure_inhg(double p)
{
    pressure_inhg = p;
    if (live_update) {
        recalc_sl_pressure();
        recalc_density();
    }
}

void AVEnvironment::set_wind_from_heading_deg(double h)
{
    wind_from_heading_deg = h;
    if (live_update)
        recalc_north_east();
}

void AVEnvironment::set_wind_speed_kt(double s)
{
    wind_speed_kt = s;
    if (live_update)
        recalc_north_east();
}

void AVEnvironment::set_wind_from_north_fps(double n)
{
    wind_from_north_fps = n;
    if (live_update)
        recalc_heading_speed();
}

void AVEnvironment::set_wind_from_east_fps(double e)
{
    wind_from_east_fps = e;
    if (live_update)
        recalc_heading_speed();
}

void AVEnvironment::set_wind_from_down_fps(double d)
{
    wind_from_down_fps = d;
    if (live_update)
        recalc_heading_speed();
}

void AVEnvironment::set_turbulence_magnitude_norm(double t) { turbulence_magnitude_norm = t; }
void AVEnvironment::set_turbulence_rate_hz(double r) { turbulence_rate_hz = r; }

void AVEnvironment::set_elevation_ft(double elevation)
{
    // Moves the point through an unchanged atmosphere: sea-level values stay, those at altitude
    // follow.
    elevation_ft = elevation;
    if (live_update) {
        recalc_alt_temperature_pressure();
        recalc_alt_dewpoint();
        recalc_density();
        recalc_relative_humidity();
    }
}

void AVEnvironment::set_altitude_half_to_sun_m(double alt)
{
    altitude_half_to_sun_m = alt;
    // The two altitudes enter only the tropospheric average, so nothing else needs recalculating.
    if (live_update)
        recalc_density_tropo_avg();
}

void AVEnvironment::set_altitude_tropo_top_m(double alt)
{
    altitude_tropo_top_m = alt;
    if (live_update)
        recalc_density_tropo_avg();
}

// Returns the previous state so that callers can restore it, which lets a batch run inside another
// without switching updates on too early. Switching on recalculates nothing by itself.
bool AVEnvironment::set_live_update(bool live)
{
    const bool previous = live_update;
    live_update = live;
    return previous;
}

// ---- Derived values ----------------------------------------------------------------------------

void AVEnvironment::recalc_alt_temperature_pressure()
{
    // The model works in metres, pascals and kelvin: 5000 ft goes in as 1524 m and 29.92 inHg as
    // about 101,321 Pa. Both results are converted back.
    const auto [P, T] = PT_vs_hpt(elevation_ft * kFtToM, pressure_sea_level_inhg * kInHgToPa,
                                  temperature_sea_level_degc + kZeroCK);
    pressure_inhg = P / kInHgToPa;
    temperature_degc = T - kZeroCK;
}

void AVEnvironment::recalc_sl_temperature()
{
    const double h = elevation_ft * kFtToM;
    // The linear lapse used below holds only under the stratosphere, so above it the sea-level
    // temperature stays as it was and an alert is logged.
    if (h >= atmodel::stratosphereBaseM) {
        KS_LOG(KS_ENVIRONMENT, KS_ALERT,
               "recalc_sl_temperature: " << "valid only in troposphere, not " << elevation_ft);
        return;
    }
    const double stratosphereC = atmodel::stratosphereK - kZeroCK;
    // A temperature below the stratosphere's is not extrapolated; sea level then gets the
    // stratosphere's temperature. Otherwise the lapse over the height is added: at 0.0065 K per
    // metre, 5 degrees at 1000 m give 11.5 at sea level.
    if (temperature_degc < stratosphereC)
        temperature_sea_level_degc = stratosphereC;
    else
        temperature_sea_level_degc = temperature_degc + h * atmodel::lambda0;
}

void AVEnvironment::recalc_sl_pressure()
{
    const double h = elevation_ft * kFtToM;
    // The point at h is the reference and height 0 the target. temperature_degc has to belong to
    // that point already, which is why callers store it first.
    pressure_sea_level_inhg =
        pressureInLayer(0.0, h, pressure_inhg * kInHgToPa, temperature_degc + kZeroCK, atmodel::lambda0) / kInHgToPa;
}

void AVEnvironment::recalc_sl_dewpoint()
{
    // The dew point falls by 0.0002 degrees per foot, so 9 degrees at 5000 ft become 10 at sea
    // level, capped at the sea-level temperature.
    dewpoint_sea_level_degc = dewpoint_degc + 0.0002 * elevation_ft;
    if (dewpoint_sea_level_degc > temperature_sea_level_degc)
        dewpoint_sea_level_degc = temperature_sea_level_degc;
}

void AVEnvironment::recalc_alt_dewpoint()
{
    dewpoint_degc = dewpoint_sea_level_degc - 0.0002 * elevation_ft;
    // The cap needs the current temperature at altitude, so recalc_alt_temperature_pressure has to
    // run before this.
    if (dewpoint_degc > temperature_degc)
        dewpoint_degc = temperature_degc;
}

void AVEnvironment::recalc_density()
{
    const double pressureMb = pressure_inhg * 33.86;
    const double vapourMb = vapourPressureMb(dewpoint_degc);
    // Zero pressure would otherwise be a divisor in the next step.
    if (pressureMb <= 0 || vapourMb <= 0) {
        density_slugft3 = 0;
        return;
    }
    // Moist air is lighter than dry air, which is expressed as a slightly higher temperature. At
    // 29.92 inHg, 15 degrees and a dew point of 0, the vapour pressure is 6.11 mbar, virtualK
    // about 288.8 instead of 288.15, and the density about 0.00237 slug/ft³.
    const double virtualK = (temperature_degc + kZeroCK) / (1.0 - (vapourMb / pressureMb) * 0.378);
    // Pressure in lb/ft², temperature in °R, gas constant 1718 ft·lb/(slug·°R).
    density_slugft3 = pressure_inhg * 70.7487 / (virtualK * 1.8 * 1718);
    recalc_density_tropo_avg();
}

void AVEnvironment::recalc_density_tropo_avg()
{
    const double pressureMb = pressure_inhg * 33.86;
    const double vapourMb = vapourPressureMb(dewpoint_degc);
    const double virtualK = (temperature_degc + kZeroCK) / (1.0 - 0.379 * vapourMb / pressureMb);
    // Tested after the division: floating-point division by a zero pressure does not trap, and the
    // unusable result is caught here.
    if (pressureMb <= 0 || virtualK <= 0 || !std::isfinite(virtualK)) {
        density_tropo_avg_kgm3 = 0;
        return;
    }
    // The point's density and two exponential-atmosphere densities (8000 m scale height).
    const double halfToSun = 100.0 * pressureMb * std::exp(-altitude_half_to_sun_m / 8000.0) / (287.05 * virtualK);
    const double tropoTop = 100.0 * pressureMb * std::exp(-altitude_tropo_top_m / 8000.0) / (287.05 * virtualK);
    // 515.379 turns slug/ft³ into kg/m³, so 0.00237 counts as about 1.22. The stored density has
    // to be current, hence recalc_density calls this last.
    density_tropo_avg_kgm3 = (density_slugft3 * 515.379 + halfToSun + tropoTop) / 3.0;
}

void AVEnvironment::recalc_relative_humidity()
{
    const double td = dewpoint_degc;
    const double t = temperature_degc;
    // Ratio of the vapour pressures at dew point and temperature, in percent; their common factor
    // cancels out, leaving a difference of exponents. 20 degrees with a dew point of 10 give about
    // 52.6, and equal values give 100.
    relative_humidity = 100.0 * std::pow(10.0, 7.5 * td / (td + 237.7) - 7.5 * t / (t + 237.7));
}

void AVEnvironment::recalc_heading_speed()
{
    // East before north makes the angle run clockwise from north. A wind of 10 from the west has
    // an east component of -10, giving -90 and, after the correction, 270. Calm gives heading 0.
    // The vertical component has no part in heading or speed.
    wind_from_heading_deg = std::atan2(wind_from_east_fps, wind_from_north_fps) * kRadToDeg;
    if (wind_from_heading_deg < 0)
        wind_from_heading_deg += 360.0;
    wind_speed_kt = std::sqrt(wind_from_north_fps * wind_from_north_fps + wind_from_east_fps * wind_from_east_fps)
                    * kFtToM * 3600.0 / 1852.0;
}

void AVEnvironment::recalc_north_east()
{
    // Knots to feet per second: 10 kt is about 16.88, and from 270 degrees that becomes an east
    // component of -16.88. At zero speed both components vanish but the heading member is kept.
    const double fps = wind_speed_kt * 1852.0 * kMToFt / 3600.0;
    wind_from_north_fps = fps * std::cos(wind_from_heading_deg * kDegToRad);
    wind_from_east_fps = fps * std::sin(wind_from_heading_deg * kDegToRad);
}

void AVEnvironment::recalc_all_from_sea_level()
{
    // The order matters: the dew point is capped at the new temperature, and density and humidity
    // use both. None of these steps checks live_update, so this also works inside a batch.
    recalc_north_east();
    recalc_alt_temperature_pressure();
    recalc_alt_dewpoint();
    recalc_density();
    recalc_relative_humidity();
}

// ---- Blending ----------------------------------------------------------------------------------

AVEnvironment& AVEnvironment::interpolate(const AVEnvironment& b, double fraction, AVEnvironment& result) const
{
    // Fraction 0 gives this environment and 1 gives b; values outside that range are not clamped
    // and extrapolate.
    const auto blend = [fraction](double x, double y) { return x + (y - x) * fraction; };
    const bool live = result.set_live_update(false);
    result.set_visibility_m(blend(visibility_m, b.visibility_m));
    result.set_temperature_sea_level_degc(blend(temperature_sea_level_degc, b.temperature_sea_level_degc));
    result.set_dewpoint_sea_level_degc(blend(dewpoint_sea_level_degc, b.dewpoint_sea_level_degc));
    result.set_pressure_sea_level_inhg(blend(pressure_sea_level_inhg, b.pressure_sea_level_inhg));

    // Headings blend on the circle: 350 and 10 meet at 0, not 180.
    double h1 = std::fmod(wind_from_heading_deg, 360.0);
    double h2 = std::fmod(b.wind_from_heading_deg, 360.0);
    // Adding a full turn to the smaller heading makes the blend take the short way: 350 and 10
    // become 350 and 370, so a quarter of the way is 355 and halfway is 360, which fmod turns into
    // 0.
    if (std::fabs(h1 - h2) > 180.0) {
        if (h1 < h2)
            h1 += 360.0;
        else
            h2 += 360.0;
    }
    result.set_wind_from_heading_deg(std::fmod(blend(h1, h2), 360.0));
    // Speed is blended separately from heading, so opposite winds do not cancel: 10 kt from 0 and
    // from 180 give 10 kt from 90 halfway.
    result.set_wind_speed_kt(blend(wind_speed_kt, b.wind_speed_kt));
    result.set_elevation_ft(blend(elevation_ft, b.elevation_ft));
    result.set_turbulence_magnitude_norm(blend(turbulence_magnitude_norm, b.turbulence_magnitude_norm));
    result.set_turbulence_rate_hz(blend(turbulence_rate_hz, b.turbulence_rate_hz));
    // Values at altitude are derived from the blended sea-level ones and the blended elevation,
    // not blended themselves.
    result.recalc_all_from_sea_level();
    result.set_live_update(live);
    return result;
}
