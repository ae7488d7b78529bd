/*
 * Turns the text of each command-line option into property values, or into calls on the global
 * state, the log and the services other parts install. Most handlers follow one path: parse, check
 * the range, and only then write, so a refused value leaves the properties as they were. The
 * answer steers option processing: Ok goes on, Error refuses the option, and Exit ends processing,
 * with the run marked as failed where it follows a problem. Several handlers write the same
 * properties, such as the start position, speed-set and time-offset, so the option handled last
 * decides. Everything here expects theGlobalState to exist.
 */
#include "src/Main/option_handlers.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_parsers.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/net_port.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

// This is 1 / 0.3048, so 100 m become 328.08 ft.
constexpr double kMetresToFeet = 3.2808398950131235;

// Read each time an option is handled, so a later change of units does not convert values already
// stored.
bool unitsAreFeet() { return avGetString("/sim/startup/units") == "feet"; }

// Start altitudes from below the lowest dry land to beyond a low orbit, in feet.
constexpr double kLowestAltitudeFt = -10000.0;
constexpr double kHighestAltitudeFt = 10000000.0;
// Start speeds: airspeed in knots, Mach number, and the components in feet per second.
constexpr double kHighestAirspeedKt = 10000.0;
constexpr double kHighestMach = 50.0;
constexpr double kHighestSpeedFps = 100000.0;

// A length option's value in feet by the unit rule, when it is a finite number from
// lowestFt to highestFt; the range is told in the unit the user gave.
bool lengthInFeet(const char* option, const std::string& value, double lowestFt, double highestFt, double& feet)
{
    const bool inFeet = unitsAreFeet();
    const double factor = inFeet ? 1.0 : kMetresToFeet;
    const double number = avOptionDouble(value);
    // The limits are converted to the user's unit, not the value to feet, so that a refusal names
    // figures the user can compare. With metres, a lowest altitude of -10000 ft is told as -3048
    // m.
    if (!avOptionNumberFits(option, value, number, lowestFt / factor, highestFt / factor, inFeet ? "ft" : "m"))
        return false;
    feet = number * factor;
    return true;
}

// Shared by the six speed components. The kind goes to speed-set so that it always matches the
// component written last; both are written only after the value has passed. With metres as the
// unit, 100 is stored as 328.08 ft/s.
OptionResult setSpeed(const char* option, const char* kind, const char* property, const std::string& value)
{
    double fps = 0.0;
    if (!lengthInFeet(option, value, -kHighestSpeedFps, kHighestSpeedFps, fps))
        return OptionResult::Error;
    avSetString("/sim/presets/speed-set", kind);
    avSetDouble(property, fps);
    return OptionResult::Ok;
}

OptionResult setRadio(const std::string& value, const char* angleProperty, const char* frequencyProperty)
{
    double angle = 0, frequency = 0;
    // The angle is written only when the text held a pair; the frequency is written either way, so
    // a lone frequency leaves the selected angle alone.
    if (parse_value_pair(value, angle, frequency))
        avSetDouble(angleProperty, angle);
    avSetDouble(frequencyProperty, frequency);
    return OptionResult::Ok;
}

/// An option whose value cannot be applied: the reason in the log (and on the console), and
/// the run ends with status 1.
OptionResult refused(const char* option, const std::string& value, const std::string& why)
{
    // The value is logged as it is given, so a caller with a password in it has to mask it first,
    // as handleProxy does.
    KS_LOG(KS_GENERAL, KS_ALERT, "Option --" << option << "=" << value << " refused: " << why);
    return OptionResult::Error;
}

/// A withdrawn option ends option processing; the run counts as failed.
OptionResult withdrawn(const std::string& message)
{
    KS_LOG(KS_ALL, KS_ALERT, message);
    // Exit alone does not say that something went wrong; this mark is what makes the run count as
    // failed.
    Options::instance()->markFailed();
    return OptionResult::Exit;
}

// Stores an absolute time in the same property --time-offset uses for a difference; the reference
// in time-offset-type tells readers which it is, so the two are written together. A negative
// result from the parser writes neither and still answers Ok.
OptionResult startDate(const std::string& value, const char* reference)
{
    const int64_t seconds = parse_date_time(value);
    if (seconds >= 0) {
        avSetLong("/sim/startup/time-offset", seconds);
        avSetString("/sim/startup/time-offset-type", reference);
    }
    return OptionResult::Ok;
}

} // namespace

// ---- Start position, speed and radios ---------------------------------------------------------

void clearLocationPresets()
{
    // Empties the names of places, so that an earlier option's place does not compete with the new
    // one. The coordinates and the "requested" flags are not touched.
    for (const char* path : {"/sim/presets/airport-id", "/sim/presets/vor-id", "/sim/presets/ndb-id",
                             "/sim/presets/carrier", "/sim/presets/parkpos", "/sim/presets/carrier-position",
                             "/sim/presets/fix"})
        avSetString(path, "");
}

// Does not clear the other presets, so airport, runway and parking position can be combined in any
// order.
OptionResult handleAirport(const std::string& value)
{
    avSetString("/sim/presets/airport-id", value);
    avSetBool("/sim/presets/airport-requested", true);
    return OptionResult::Ok;
}

OptionResult handleRunway(const std::string& value)
{
    avSetString("/sim/presets/runway", value);
    avSetBool("/sim/presets/runway-requested", true);
    return OptionResult::Ok;
}

OptionResult handleParking(const std::string& value)
{
    avSetString("/sim/presets/parkpos", value);
    avSetBool("/sim/presets/parking-requested", true);
    return OptionResult::Ok;
}

namespace {
// For options that name a place by themselves. The clearing has to come first, since the list it
// empties contains the property written here.
OptionResult clearedPreset(const char* path, const std::string& value)
{
    clearLocationPresets();
    avSetString(path, value);
    return OptionResult::Ok;
}
} // namespace

OptionResult handleVor(const std::string& value) { return clearedPreset("/sim/presets/vor-id", value); }
OptionResult handleNdb(const std::string& value) { return clearedPreset("/sim/presets/ndb-id", value); }
OptionResult handleFix(const std::string& value) { return clearedPreset("/sim/presets/fix", value); }
OptionResult handleCarrier(const std::string& value) { return clearedPreset("/sim/presets/carrier", value); }

// Clears nothing, because it refines --carrier. It has to be handled after that option, whose
// clearing also empties carrier-position.
OptionResult handleCarrierPosition(const std::string& value)
{
    avSetString("/sim/presets/carrier-position", value);
    return OptionResult::Ok;
}

OptionResult handleLongitude(const std::string& value)
{
    const double degrees = parse_time(value);
    // Checked before anything is cleared, so a refused longitude keeps the place chosen earlier.
    if (!avOptionNumberFits("lon", value, degrees, -180.0, 180.0, "degrees"))
        return OptionResult::Error;
    clearLocationPresets();
    avSetDouble("/sim/presets/longitude-deg", degrees);
    // Written to the live position as well as the preset, so code that reads the position during
    // start-up already finds the chosen value.
    avSetDouble("/position/longitude-deg", degrees);
    return OptionResult::Ok;
}

OptionResult handleLatitude(const std::string& value)
{
    const double degrees = parse_time(value);
    if (!avOptionNumberFits("lat", value, degrees, -90.0, 90.0, "degrees"))
        return OptionResult::Error;
    clearLocationPresets();
    avSetDouble("/sim/presets/latitude-deg", degrees);
    avSetDouble("/position/latitude-deg", degrees);
    return OptionResult::Ok;
}

OptionResult handleAltitude(const std::string& value)
{
    double feet = 0.0;
    if (!lengthInFeet("altitude", value, kLowestAltitudeFt, kHighestAltitudeFt, feet))
        return OptionResult::Error;
    // A start altitude means a start in the air; setDefaultProperties had set this to true.
    avSetBool("/sim/presets/onground", false);
    avSetDouble("/sim/presets/altitude-ft", feet);
    return OptionResult::Ok;
}

OptionResult handleUBody(const std::string& v) { return setSpeed("uBody", "UVW", "/sim/presets/uBody-fps", v); }
OptionResult handleVBody(const std::string& v) { return setSpeed("vBody", "UVW", "/sim/presets/vBody-fps", v); }
OptionResult handleWBody(const std::string& v) { return setSpeed("wBody", "UVW", "/sim/presets/wBody-fps", v); }
OptionResult handleVNorth(const std::string& v) { return setSpeed("vNorth", "NED", "/sim/presets/speed-north-fps", v); }
OptionResult handleVEast(const std::string& v) { return setSpeed("vEast", "NED", "/sim/presets/speed-east-fps", v); }
OptionResult handleVDown(const std::string& v) { return setSpeed("vDown", "NED", "/sim/presets/speed-down-fps", v); }

OptionResult handleCalibratedAirspeed(const std::string& value)
{
    // Always in knots: the unit rule for lengths does not apply here or to --mach.
    const double knots = avOptionDouble(value);
    if (!avOptionNumberFits("vc", value, knots, 0.0, kHighestAirspeedKt, "kt"))
        return OptionResult::Error;
    avSetString("/sim/presets/speed-set", "knots");
    avSetDouble("/sim/presets/airspeed-kt", knots);
    return OptionResult::Ok;
}

OptionResult handleMach(const std::string& value)
{
    const double mach = avOptionDouble(value);
    if (!avOptionNumberFits("mach", value, mach, 0.0, kHighestMach, ""))
        return OptionResult::Error;
    avSetString("/sim/presets/speed-set", "mach");
    avSetDouble("/sim/presets/mach", mach);
    return OptionResult::Ok;
}

OptionResult handleClimbRate(const std::string& value)
{
    const double feetPerMinute = avOptionDouble(value);
    // The limit is the one for speeds in feet per second, times 60 for feet per minute. A value of
    // 600 ft/min is stored as 10 ft/s; --units has no influence.
    if (!avOptionNumberFits("roc", value, feetPerMinute, -60.0 * kHighestSpeedFps, 60.0 * kHighestSpeedFps, "ft/min"))
        return OptionResult::Error;
    avSetDouble("/sim/presets/vertical-speed-fps", feetPerMinute / 60.0);
    return OptionResult::Ok;
}

OptionResult handleNav1(const std::string& v)
{
    return setRadio(v, "/instrumentation/nav[0]/radials/selected-deg", "/instrumentation/nav[0]/frequencies/selected-mhz");
}
OptionResult handleNav2(const std::string& v)
{
    return setRadio(v, "/instrumentation/nav[1]/radials/selected-deg", "/instrumentation/nav[1]/frequencies/selected-mhz");
}
OptionResult handleAdf1(const std::string& v)
{
    return setRadio(v, "/instrumentation/adf[0]/rotation-deg", "/instrumentation/adf[0]/frequencies/selected-khz");
}
OptionResult handleAdf2(const std::string& v)
{
    return setRadio(v, "/instrumentation/adf[1]/rotation-deg", "/instrumentation/adf[1]/frequencies/selected-khz");
}

OptionResult handleAdfRemoved(const std::string&)
{
    return withdrawn("the option --adf is no longer supported! Please use --adf1 instead.");
}

// Chooses where the DME gets its frequency. The source property holds the path of another
// property, not a number, so with "nav1" or "nav2" the DME follows that radio when it is retuned.
// Any other text is taken as a frequency of its own, stored in the DME's selected-mhz.
OptionResult handleDme(const std::string& value)
{
    if (value == "nav1") {
        avSetInt("/instrumentation/dme/switch-position", 1);
        avSetString("/instrumentation/dme/frequencies/source", "/instrumentation/nav[0]/frequencies/selected-mhz");
    } else if (value == "nav2") {
        avSetInt("/instrumentation/dme/switch-position", 3);
        avSetString("/instrumentation/dme/frequencies/source", "/instrumentation/nav[1]/frequencies/selected-mhz");
    } else {
        const double frequency = avOptionDouble(value);
        // Zero is no usable frequency, so text that reads as zero is refused before the switch or
        // the source is changed.
        if (frequency == 0.0) {
            KS_LOG(KS_INPUT, KS_ALERT, "Invalid DME frequency: '" << value << "'.");
            return OptionResult::Error;
        }
        avSetInt("/instrumentation/dme/switch-position", 2);
        avSetString("/instrumentation/dme/frequencies/source", "/instrumentation/dme/frequencies/selected-mhz");
        avSetDouble("/instrumentation/dme/frequencies/selected-mhz", frequency);
    }
    return OptionResult::Ok;
}

// ---- Weather, time and display ------------------------------------------------------------------

// Whether the environment's preset is in this program; when not, the option has no effect.
template <class F>
bool presetThere(F preset, const char* name)
{
    // A missing preset is a warning, not an error: callers answer Ok and the run goes on without
    // the effect.
    if (!preset)
        KS_LOG(KS_GENERAL, KS_WARN, "the " << name << " preset is not available: option ignored");
    return preset != nullptr;
}

OptionResult handleMetar(const std::string& value)
{
    avSetBool("/environment/realwx/enabled", false);
    avSetString("/environment/metar/data", value);
    return OptionResult::Ok;
}

OptionResult handleVisibility(const std::string& value)
{
    if (!presetThere(avWeatherPresets().visibility, "visibility"))
        return OptionResult::Ok;
    avWeatherPresets().visibility(avOptionDouble(value));
    return OptionResult::Ok;
}

OptionResult handleVisibilityMiles(const std::string& value)
{
    if (!presetThere(avWeatherPresets().visibility, "visibility"))
        return OptionResult::Ok;
    // Statute miles to metres by way of feet: 10 miles give 10 * 5280 * 0.3048 = 16093.44 m.
    avWeatherPresets().visibility(avOptionDouble(value) * 5280.0 * 0.3048);
    return OptionResult::Ok;
}

OptionResult handleRandomWind(const std::string&)
{
    // All five numbers are drawn before the preset is looked up, so the random sequence moves on
    // by the same amount whether or not the preset is there.
    const double r1 = ksRandom(), r2 = ksRandom(), r3 = ksRandom(), r4 = ksRandom(), r5 = ksRandom();
    const double first = r1 * 360.0;
    // The square root favours the larger part of the 20 degree spread. A draw of 0.25 gives 20 -
    // sqrt(100) = 10, so the second direction lies 10 degrees past the first.
    const double second = first + 20.0 - std::sqrt(r2 * 400.0);
    // The product of two draws makes light winds more frequent than strong ones: 0.5 and 0.5 give
    // 10, not 20.
    const double speed = r3 * r4 * 40.0;
    (void)r5; // the gust the fifth draw gives is not used by the preset
    if (presetThere(avWeatherPresets().wind, "wind"))
        avWeatherPresets().wind(first, second, speed);
    return OptionResult::Ok;
}

OptionResult handleWind(const std::string& value)
{
    double low = 0, high = 0, speed = 0, gust = 0;
    // Parsed before the preset is looked up, so a malformed wind is refused even in a program
    // without the wind preset. The gust is read but not passed on.
    if (!parse_wind_values(value, low, high, speed, gust)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "bad wind value " << value);
        return OptionResult::Error;
    }
    if (presetThere(avWeatherPresets().wind, "wind"))
        avWeatherPresets().wind(low, high, speed);
    return OptionResult::Ok;
}

OptionResult handleTurbulence(const std::string& value)
{
    if (!presetThere(avWeatherPresets().turbulence, "turbulence"))
        return OptionResult::Ok;
    avWeatherPresets().turbulence(avOptionDouble(value));
    return OptionResult::Ok;
}

OptionResult handleCeiling(const std::string& value)
{
    // The thickness is optional: "3000:500" gives a base of 3000 and a thickness of 500, while
    // "3000" alone keeps 2000.
    double elevation = 0, thickness = 2000;
    const size_t colon = value.find(':');
    if (colon == std::string::npos) {
        elevation = avOptionDouble(value);
    } else {
        elevation = avOptionDouble(value.substr(0, colon));
        thickness = avOptionDouble(value.substr(colon + 1));
    }
    if (presetThere(avWeatherPresets().ceiling, "ceiling"))
        avWeatherPresets().ceiling(elevation, thickness);
    return OptionResult::Ok;
}

OptionResult handleFailure(const std::string& value)
{
    for (const char* system : {"pitot", "static", "vacuum", "electrical"}) {
        // The accepted word is also the name of the node under /systems, so "pitot" sets
        // /systems/pitot/serviceable to false. A new word here needs a system that reads that
        // path.
        if (value == system) {
            avSetBool(std::string("/systems/") + system + "/serviceable", false);
            return OptionResult::Ok;
        }
    }
    KS_LOG(KS_INPUT, KS_ALERT, "Unknown failure mode: " << value);
    return OptionResult::Error;
}

OptionResult handleEnableFreeze(const std::string&)
{
    // Master and clock are switched together here and in handleDisableFreeze; the position and
    // fuel freezes keep their own values.
    avSetBool("/sim/freeze/master", true);
    avSetBool("/sim/freeze/clock", true);
    return OptionResult::Ok;
}

OptionResult handleDisableFreeze(const std::string&)
{
    avSetBool("/sim/freeze/master", false);
    avSetBool("/sim/freeze/clock", false);
    return OptionResult::Ok;
}

OptionResult handleTimeOffset(const std::string& value)
{
    // An offset larger than the span of dates the clock holds cannot be applied.
    constexpr double kSpanHours = double(kKSTimeLatest - kKSTimeEarliest) / 3600.0;
    const double hours = parse_time(value);
    if (!avOptionNumberFits("time-offset", value, hours, -kSpanHours, kSpanHours, "hours"))
        return OptionResult::Error;
    // Rounded rather than cut, because hours are often not exact in binary: a product of
    // 1199.9999999 becomes 1200 seconds instead of 1199.
    const double seconds = std::nearbyint(hours * 3600.0);  // ties to even
    avSetLong("/sim/startup/time-offset", static_cast<int64_t>(seconds));
    avSetString("/sim/startup/time-offset-type", "system-offset");
    return OptionResult::Ok;
}

OptionResult handleStartDateSystem(const std::string& value) { return startDate(value, "system"); }
OptionResult handleStartDateLatitude(const std::string& value) { return startDate(value, "latitude"); }
OptionResult handleStartDateGmt(const std::string& value) { return startDate(value, "gmt"); }

OptionResult handleFieldOfView(const std::string& value)
{
    // Kept strictly between 0 and 180 degrees, where a perspective view is defined: 200 becomes
    // 179.9 and 0 becomes 0.1. Out-of-range values are adjusted without a message.
    const double fov = std::clamp(avOptionDouble(value), 0.1, 179.9);
    avSetDouble("/sim/view[0]/config/default-field-of-view-deg", fov);
    return OptionResult::Ok;
}

OptionResult handleViewOffset(const std::string& value)
{
    // Offsets grow towards the left, so RIGHT is 360 - 45 = 315. The words are matched in capitals
    // only; other text is read as degrees.
    double degrees;
    if (value == "LEFT")
        degrees = 45;
    else if (value == "RIGHT")
        degrees = 315;
    else if (value == "CENTER")
        degrees = 0;
    else
        degrees = avOptionDouble(value);
    avSetDouble("/sim/current-view/heading-offset-deg", degrees);
    return OptionResult::Ok;
}

OptionResult handleGeometry(const std::string& value)
{
    const size_t x = value.find('x');
    int width = 0, height = 0;
    // Without an "x" both sizes stay 0 and the fallback below applies.
    if (x != std::string::npos) {
        width = avOptionInt(value.substr(0, x));
        height = avOptionInt(value.substr(x + 1));
    }
    if (x != std::string::npos && width > 0 && height > 0) {
        KS_LOG(KS_GENERAL, KS_INFO, "Setting geometry to " << width << "x" << height << "\n");
    } else {
        KS_LOG(KS_GENERAL, KS_ALERT, "Unknown geometry: " << value);
        // A bad size does not stop the run: it is logged and replaced by this fixed size, not by
        // the default of 1024x768.
        width = 640;
        height = 480;
        KS_LOG(KS_GENERAL, KS_ALERT, "Setting geometry to " << width << "x" << height << "\n");
    }
    avSetInt("/sim/startup/xsize", width);
    avSetInt("/sim/startup/ysize", height);
    return OptionResult::Ok;
}

OptionResult handleBitsPerPixel(const std::string& value)
{
    // Compared as text, so only these exact spellings pass. Any other value is logged and the
    // depth set before stays in force.
    if (value == "16" || value == "24" || value == "32")
        avSetInt("/sim/rendering/bits-per-pixel", avOptionInt(value));
    else
        KS_LOG(KS_GENERAL, KS_ALERT, "Unsupported bpp " << value);
    return OptionResult::Ok;
}

OptionResult handleEnhancedLightingRemoved(const std::string&)
{
    return withdrawn("the options --enable-enhanced-lighting and --disable-enhanced-lighting are no longer "
                     "supported and will be removed in a future Aerovane version! Please do not use them");
}

// ---- Files, logging, network and start-up ---------------------------------------------------------

void avRequestConsoleOnce()
{
    // Lives as long as the process, so however many places ask for the console, the request goes
    // out once.
    static bool requested = false;
    if (!requested) {
        requested = true;
        ksRequestConsole();
    }
}

OptionResult handleConsole(const std::string&)
{
    avRequestConsoleOnce();
    return OptionResult::Ok;
}

OptionResult handleDisableGui(const std::string&)
{
    theGlobalState->setHeadless(true);
    return OptionResult::Ok;
}

OptionResult handleIgnoreAutosave(const std::string&)
{
    // Both directions are turned off together, so a run that ignored the saved settings does not
    // write its own over them at the end.
    avSetBool("/sim/startup/ignore-autosave", true);
    avSetBool("/sim/startup/save-on-exit", false);
    return OptionResult::Ok;
}

namespace {

// Stores the text by the type the user named and answers whether the node took it. The type names
// have to match the list in handleProp, which refuses unknown ones first; a name added only there
// would end at the final false.
bool storeTyped(KSPropertyNode* node, const std::string& type, const std::string& text)
{
    // With no type given, the node decides how to take the text.
    if (type.empty())
        return node->setUnspecifiedValue(text);
    if (type == "s" || type == "string")
        return node->setStringValue(text);
    if (type == "d" || type == "double")
        return node->setDoubleValue(avOptionDouble(text));
    if (type == "f" || type == "float")
        return node->setFloatValue(static_cast<float>(avOptionDouble(text)));
    // Base 0 lets the prefix choose the number system: "0x10" stores 16 and "010" stores 8.
    if (type == "l" || type == "long")
        return node->setLongValue(static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 0)));
    if (type == "i" || type == "int")
        return node->setIntValue(avOptionInt(text));
    if (type == "b" || type == "bool")
        return node->setBoolValue(text == "true" || avOptionInt(text) != 0);
    return false;
}

} // namespace

// Handles [type:]path=value in three stages: check the text, find or create the node, then store.
// The node is created before its attributes are looked at, so a path that passes the text checks
// can leave a new node behind even if the store then fails.
OptionResult handleProp(const std::string& value)
{
    // Every refusal says which option and why: the usage text alone tells the user nothing.
    auto reject = [&](const std::string& reason) {
        // The value goes through avLoggableOptionValue because a property set this way may be the
        // proxy's credentials.
        KS_LOG(KS_GENERAL, KS_ALERT, "Option --prop:" << avLoggableOptionValue("prop", value) << " rejected: " << reason);
        return OptionResult::Error;
    };
    AVPropOption prop;
    if (!parse_prop_option(value, prop))
        return reject("expected [type:]path=value");
    if (value.front() == '=')
        return reject("the property path is missing");
    if (prop.value.empty())
        return reject("the value is missing");
    const std::string& type = prop.type;
    const std::string& path = prop.path;
    const std::string& text = prop.value;
    static const char* const kTypes[] = {"s", "string", "d", "double", "f", "float", "l", "long", "i", "int", "b", "bool"};
    if (!type.empty() && std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
        return reject("unknown type '" + type + "' (s, d, f, l, i, b or their long names)");

    KSPropertyNode* node = nullptr;
    std::string why;
    // A malformed path can be reported as an exception object or as a bare string, so both are
    // caught and turned into the reason shown to the user.
    try {
        node = avGetNode(path, true);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (const std::string& e) {
        why = e;
    }
    if (!node)
        return reject("'" + path + "' is not a property path" + (why.empty() ? "" : ": " + why));
    // Nodes that start-up protects (the scripting security switch) keep their value.
    if (node->getAttribute(KSPropertyNode::PROTECTED))
        return reject("'" + path + "' cannot be changed");

    const bool wasWritable = node->getAttribute(KSPropertyNode::WRITE);
    // Read-only nodes, such as those under /sim/version, are opened just for this one store. The
    // attribute is put back before the result is looked at, so a failed store does not leave the
    // node writable; do not add a return in between.
    if (!wasWritable)
        node->setAttribute(KSPropertyNode::WRITE, true);
    const bool stored = storeTyped(node, type, text);
    if (!wasWritable)
        node->setAttribute(KSPropertyNode::WRITE, false);
    return stored ? OptionResult::Ok : reject("the value could not be stored in '" + path + "'");
}

namespace {

// Loads the tape once the flight model reports its initialisation. The global state owns
// it, so one whose signal never comes is still deleted at the end.
class TapeLoadListener : public KSPropertyChangeListener
{
public:
    explicit TapeLoadListener(const KSPath& tape) : _tape(tape)
    {
        // Creates the signal's node if needed, since options are handled before the flight model
        // may have made it.
        avGetNode("/sim/signals/fdm-initialized", true)->addChangeListener(this, false);
    }

    void valueChanged(KSPropertyNode* node) override
    {
        // The listener serves one signal only. Together with _done this keeps a later flight-model
        // initialisation from loading the tape again.
        node->removeChangeListener(this);
        if (_done)
            return;
        _done = true;
        // Looked up when the signal comes, not when the option is read, so a loader installed in
        // between is found.
        AVTapeLoader loader = avTapeLoader();
        if (!loader) {
            KS_LOG(KS_GENERAL, KS_ALERT, "no replay subsystem: tape " << _tape << " not loaded");
            return;
        }
        KSPropertyNode_ptr arguments = new KSPropertyNode();
        arguments->setStringValue("tape", _tape.utf8Str());
        arguments->setBoolValue("same-aircraft", false);
        loader(arguments.get());
    }

private:
    KSPath _tape;
    bool _done = false;
};

} // namespace

OptionResult handleLoadTape(const std::string& value)
{
    // Ownership passes to the global state here, which is why valueChanged only unregisters the
    // listener and does not delete it.
    theGlobalState->addListenerToCleanup(new TapeLoadListener(KSPath::fromUtf8(value)));
    return OptionResult::Ok;
}

OptionResult handleSceneryPath(const std::string& value)
{
    theGlobalState->appendSceneryPaths(KSPath::pathsFromUtf8(value));
    return OptionResult::Ok;
}

OptionResult handleDataPath(const std::string& value)
{
    const KSPath path = KSPath::fromUtf8(value);
    if (path.exists()) {
        theGlobalState->appendDataPath(path, false);
        return OptionResult::Ok;
    }
    // A missing data folder ends the run at once: it is logged, shown in a fatal box and marked as
    // failed, because Exit by itself does not mean failure.
    KS_LOG(KS_GENERAL, KS_ALERT, "--data path not found:'" << path.utf8Str() << "'");
    fatalMessageBox("Aerovane", "Data path not found: '" + path.utf8Str() + "'.");
    Options::instance()->markFailed();
    return OptionResult::Exit;
}

OptionResult handleAddon(const std::string& value)
{
    const KSPath path = KSPath::fromUtf8(value);
    try {
        const auto& registerAddon = avStartupServices().registerAddon;
        // A missing service is thrown as the same exception a failing registration gives, so both
        // reach the user through the one handler below.
        if (!registerAddon)
            throw ks_exception("this program was built without add-on support", "");
        registerAddon(path);
    } catch (const ks_exception& e) {
        const std::string text = "Error registering an add-on: " + e.getFormattedMessage();
        KS_LOG(KS_GENERAL, KS_ALERT, text);
        fatalMessageBoxThenThrow("Aerovane", "Unable to register an add-on.", text);
    }
    return OptionResult::Ok;
}

OptionResult handleAllowEmberRead(const std::string& value)
{
    const PathList paths = KSPath::pathsFromUtf8(value);
    // An empty list only warns; the loop then has nothing to add and the run goes on.
    if (paths.empty())
        KS_LOG(KS_GENERAL, KS_WARN, "--allow-ember-read requires a list of directories to allow");
    for (const KSPath& p : paths)
        theGlobalState->appendReadAllowedPath(p);
    return OptionResult::Ok;
}

// Accepts a scenario's name or a scenario file. An existing file is registered first and then
// listed by its base name; any other text is taken as a name, without a check that such a scenario
// exists.
OptionResult handleScenario(const std::string& value)
{
    KSPath path(value);
    std::string name = value;
    if (path.exists()) {
        // The registrar is given an absolute path, so the file can still be found if the current
        // folder changes later.
        if (!path.isAbsolute())
            path = keelson::Dir::current().path() / value;
        const AVScenarioFileRegistrar registrar = avScenarioFileRegistrar();
        if (!registrar || !registrar(path)) {
            KS_LOG(KS_GENERAL, KS_WARN, "failed to read scenario file at:" << path);
            return OptionResult::Error;
        }
        name = path.fileBase();
    }
    KSPropertyNode* ai = avGetNode("/sim/ai", true);
    // Adds a child instead of writing to one fixed node, so the option can be given several times.
    ai->addChild("scenario", 0, true)->setStringValue(name);
    return OptionResult::Ok;
}

OptionResult handleLivery(const std::string& value)
{
    avSetString("/sim/model/texture-path", "livery/" + value);
    return OptionResult::Ok;
}

OptionResult handleWaypoint(const std::string& value)
{
    // Called before every push, because the list returned on the next line is used without a null
    // check.
    theGlobalState->createCommandLineWaypoints();
    theGlobalState->getCommandLineWaypoints()->push_back(value);
    return OptionResult::Ok;
}

OptionResult handleHttpd(const std::string& value)
{
    const std::string port = keelson::strutils::strip(value);
    if (port.empty())
        return OptionResult::Error;
    // PORT or ADDRESS:PORT; the server reads the address.
    const size_t colon = port.rfind(':');
    const std::string number = colon == std::string::npos ? port : port.substr(colon + 1);
    if (const std::string problem = keelson::portProblem(number, keelson::PortUse::AnyFree); !problem.empty())
        return refused("httpd", value, problem);
    // Stores the whole stripped text with its address part, not just the number that was checked.
    avSetString("/sim/http/options/listening-port", port);
    return OptionResult::Ok;
}

OptionResult handleFlightPlan(const std::string& value)
{
    const KSPath path = KSPath::fromUtf8(value);
    const KSPath fresh(path.utf8Str());  // never a cached answer
    if (!fresh.exists())
        return refused("flight-plan", value, "the file does not exist");
    if (!fresh.isFile())
        return refused("flight-plan", value, "it is not a regular file");
    // Opened only to learn whether it can be read; the temporary stream closes again at once. The
    // check for a regular file comes earlier because opening a folder can succeed on some systems.
    if (!ks_ifstream(fresh, std::ios::in | std::ios::binary).is_open())
        return refused("flight-plan", value, "the file cannot be read");
    avSetString("/autopilot/route-manager/file-path", value);
    return OptionResult::Ok;
}

OptionResult handleAero(const std::string& value)
{
    // The flight model's file is named inside the aircraft's folder.
    const KSPath relative = KSPath::fromUtf8(value + ".xml").lexicallyNormal();
    // The path is normalised first, so steps that cancel out are judged by where they end:
    // "a/../../b" becomes "../b.xml" and is refused, while "a/../b" becomes "b.xml" and passes.
    // The property gets the text as typed, without ".xml".
    if (relative.isAbsolute() || relative.utf8Str().rfind("..", 0) == 0)
        return refused("aero", value, "the flight model must be a file of the aircraft's folder");
    avSetString("/sim/aero", value);
    return OptionResult::Ok;
}

OptionResult handleJpgHttpdRemoved(const std::string&)
{
    return withdrawn("the option --jpg-httpd is no longer supported! Please use --httpd instead. The "
                     "screenshot is served under the path /screenshot of the --httpd port.");
}

namespace {

struct ProxyParts {
    std::string host, port, authentication;
};

ProxyParts splitProxy(const std::string& value)
{
    std::string text = keelson::strutils::strip(value);
    if (text.rfind("http://", 0) == 0)
        text = text.substr(7);
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    ProxyParts parts;
    std::string address = text;
    const size_t at = text.find('@');
    if (at != std::string::npos) {
        parts.authentication = text.substr(0, at);
        address = text.substr(at + 1);
    }
    // Searched for in the address only, after the authentication is cut off, because that part has
    // a colon of its own.
    const size_t colon = address.find(':');
    if (colon != std::string::npos) {
        parts.host = address.substr(0, colon);
        parts.port = address.substr(colon + 1);
    } else {
        parts.host = address;
    }
    return parts;
}

// The password is the part of the authentication after its first ":".
std::string maskAuthentication(const std::string& authentication)
{
    const size_t colon = authentication.find(':');
    // Without a colon it cannot be told whether the text is a name or a password, so all of it is
    // hidden; "name:word" becomes "name:***".
    return colon == std::string::npos ? std::string("***") : authentication.substr(0, colon + 1) + "***";
}

} // namespace

OptionResult handleProxy(const std::string& value)
{
    const ProxyParts parts = splitProxy(value);
    // An empty port is accepted and stored as empty. A bad one is refused before anything is
    // written, so the proxy set earlier stays complete.
    if (!parts.port.empty())
        if (const std::string problem = keelson::portProblem(parts.port, keelson::PortUse::Fixed); !problem.empty())
            return refused("proxy",
                           (parts.authentication.empty() ? "" : maskAuthentication(parts.authentication) + "@") +
                               parts.host + ":" + parts.port,
                           problem);
    // All parts are written, empty ones too, so a proxy without authentication does not inherit
    // the credentials of the one before it.
    avSetString("/sim/presets/proxy/host", parts.host);
    avSetString("/sim/presets/proxy/port", parts.port);
    avSetString(kProxyAuthenticationProperty, parts.authentication);
    // Has to follow the store above: it looks the node up without creating it and does nothing
    // when there is none.
    avKeepProxyCredentialsUnsaved();
    return OptionResult::Ok;
}

void avKeepProxyCredentialsUnsaved()
{
    // The credentials are for this run only: never saved with the user's settings.
    if (KSPropertyNode* node = avGetNode(kProxyAuthenticationProperty)) {
        node->setAttribute(KSPropertyNode::USERARCHIVE, false);
        node->setAttribute(KSPropertyNode::ARCHIVE, false);
    }
}

// Gives the form of an option's value that may go to the log, with the proxy's password replaced
// by "***". Options without such a secret come back unchanged.
std::string avLoggableOptionValue(const std::string& name, const std::string& value)
{
    if (name == "proxy") {
        std::string text = keelson::strutils::strip(value);
        const size_t at = text.find('@');
        if (at == std::string::npos)
            return value;
        const size_t start = text.rfind("http://", 0) == 0 ? 7 : 0;
        return text.substr(0, start) + maskAuthentication(text.substr(start, at - start)) + text.substr(at);
    }
    if (name == "prop" && value.find("proxy/authentication") != std::string::npos) {
        // Keeps the type and path, which help the reader of the log, and hides everything after
        // the first "=". Without "=" there is no value to hide.
        const size_t equals = value.find('=');
        return equals == std::string::npos ? value : value.substr(0, equals + 1) + "***";
    }
    return value;
}

OptionResult handleCallsign(const std::string& value)
{
    // At most ten bytes are kept, and then each byte other than an ASCII letter, digit, "-" or "_"
    // becomes "-": "N123 AB/CDE" is stored as "N123-AB-CD". A letter outside ASCII takes several
    // bytes in UTF-8 and gives one "-" for each.
    std::string callsign = value.substr(0, std::min<size_t>(value.size(), 10));
    for (char& c : callsign) {
        // std::isalnum is undefined for negative values, which a plain char may hold; the test
        // below 128 also keeps the result independent of the locale.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool ok = (u < 128 && std::isalnum(u)) || c == '-' || c == '_';
        if (!ok)
            c = '-';
    }
    avSetString("/sim/multiplay/callsign", callsign);
    return OptionResult::Ok;
}

OptionResult handleLogLevel(const std::string& value)
{
    avSetString("/sim/logging/priority", value);
    // Stored for readers of the property and also applied at once, so the messages of the options
    // that follow already obey it. handleLogClass works the same way.
    avApplyLogPriority(value.c_str());
    return OptionResult::Ok;
}

OptionResult handleLogClass(const std::string& value)
{
    avSetString("/sim/logging/classes", value);
    avApplyLogClasses(value.c_str());
    return OptionResult::Ok;
}

namespace {

// The name of the day's log files without number and ending: "Aerovane_" and the local date as
// year-month-day. That needs 19 characters for a four-digit year, so the buffer has room.
std::string localDateText()
{
    const std::time_t now = static_cast<std::time_t>(keelson::platform::wallClockNanoseconds() / 1000000000);
    std::tm local{};
    // std::localtime can answer null; the zeroed structure then still gives strftime something
    // defined to format.
    if (const std::tm* converted = std::localtime(&now))
        local = *converted;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "Aerovane_%F", &local);
    return buffer;
}

} // namespace

OptionResult handleLogDir(const std::string& value)
{
    const KSPath dir = value == "desktop" ? KSPath::desktop() : KSPath::fromUtf8(value);
    if (!dir.isDir()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "cannot find logging location " << dir);
        return OptionResult::Error;
    }
    if (!dir.canWrite()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "cannot write to logging location " << dir);
        return OptionResult::Error;
    }
    const std::string stem = localDateText();
    // Takes the first number not in use, so earlier logs are kept: the second run of a day writes
    // to "_1" when "_0" exists.
    for (int n = 0;; ++n) {
        const KSPath candidate = dir / (stem + "_" + std::to_string(n) + ".log");
        if (!candidate.exists()) {
            logstream& log = ksLogStream();
            // The file takes over the classes and priority in force now, so log options handled
            // earlier shape what it receives.
            log.logToFile(candidate.utf8Str(), log.getLogClasses(), log.getLogPriority());
            return OptionResult::Ok;
        }
    }
}

namespace {
OptionResult trace(const std::string& path, KSPropertyNode::Attribute attribute)
{
    KSPropertyNode* node = nullptr;
    try {
        // Creates the node, so a property can be traced from its first use even when nothing has
        // set it yet.
        node = avGetNode(path, true);
    } catch (...) {
        node = nullptr;
    }
    if (!node) {
        KS_LOG(KS_GENERAL, KS_ALERT, "not a property path: " << path);
        return OptionResult::Error;
    }
    node->setAttribute(attribute, true);
    return OptionResult::Ok;
}
} // namespace

OptionResult handleTraceRead(const std::string& value)
{
    KS_LOG(KS_GENERAL, KS_INFO, "Tracing reads for property " << value);
    return trace(value, KSPropertyNode::TRACE_READ);
}

OptionResult handleTraceWrite(const std::string& value)
{
    KS_LOG(KS_GENERAL, KS_INFO, "Tracing writes for property " << value);
    return trace(value, KSPropertyNode::TRACE_WRITE);
}
