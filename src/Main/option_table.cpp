// The option table: every command-line option the simulator knows, one row each. The row
// alone says what applying the option does; nothing else in the program lists option names.
// Rows are found through the options object's name index, so their order carries no meaning.

#include "src/Main/option_handlers.hpp"
#include "src/Main/options.hpp"

namespace {

// Added to the kind of an option that may be given several times. recordGivenOption keeps further
// values of such a row; for a row without the flag the first recorded value stands and later ones
// are logged and dropped. So --wp=A --wp=B keeps both values, while --fdm=a --fdm=b keeps a.
// applyGivenOption masks the flag off before it switches on the kind.
constexpr uint32_t R = OptionRepeatable;

// Row makers, one per kind.
constexpr OptionEntry boolRow(const char* name, const char* property, bool value)
{
    // The value to write is part of the row, so switching something on and off takes two rows over
    // one property, such as enable-sound and disable-sound. The duplicate check goes by option
    // name, so both can be recorded in one run; the one applied later decides. On one command
    // line, --enable-sound --disable-sound ends with false.
    return {name, false, OptionBool, property, value, "", nullptr};
}
// For options whose text goes into a property as given. The row demands a value: a bare --fdm and
// an empty --fdm= are both recorded with an empty value, and applyGivenOption answers either with
// the "needs a parameter" error, leaving the property as it was.
constexpr OptionEntry stringRow(const char* name, const char* property)
{
    // The empty default text is not used for these rows, because hasValue makes applyGivenOption
    // take the user's text or refuse. No check of the text happens on this path, so an option that
    // must validate or convert its text needs a handler row instead.
    return {name, true, OptionString, property, false, "", nullptr};
}
// For options whose name alone selects one of several texts. fog-disable, fog-fastest and
// fog-nicest write "disabled", "fastest" and "nicest" to the same property, and whichever is
// applied last stays. Giving such an option a value, as in --fog-nicest=1, is an error that ends
// option processing.
constexpr OptionEntry stringConstRow(const char* name, const char* property, const char* text)
{
    // With hasValue false and no value given, applyGivenOption falls back to the row's default
    // text, which is how the constant reaches the property.
    return {name, false, OptionString, property, false, text, nullptr};
}
// For numbers written as a double. applyGivenOption converts the text with avOptionDouble and lets
// avOptionNumberFits judge it before the property is touched, so a refused number leaves the old
// value in place. The bounds passed there are infinite; an option that needs limits of its own
// cannot state them in this row.
constexpr OptionEntry doubleRow(const char* name, const char* property)
{
    // The double branch of applyGivenOption tests for an empty value itself, so a bare --roll is
    // refused there and not through the hasValue flag set here.
    return {name, true, OptionDouble, property, false, "", nullptr};
}
// For whole numbers, converted by avOptionInt and written with avSetInt. The integer branch has no
// counterpart to the avOptionNumberFits step of the double rows, so what avOptionInt returns is
// written directly. An empty value is refused before the conversion, independently of hasValue.
constexpr OptionEntry intRow(const char* name, const char* property, bool hasValue = true)
{
    // The property path has to be one whose readers expect an integer, since avSetInt is the call
    // that writes it.
    return {name, hasValue, OptionInt, property, false, "", nullptr};
}
// For options that open an I/O channel. They write no property: addChannelRequest joins the option
// name and its text with a comma and queues the result, so --props=a,b becomes the request
// "props,a,b". The name in the row is therefore also the first field of the request, and renaming
// the row changes the request.
constexpr OptionEntry channelRow(const char* name, uint32_t flags = 0)
{
    // The flags share one word with the kind, so a repeatable channel is OptionChannel |
    // OptionRepeatable. Without the repeat flag, as for joyclient, a second request of that name
    // is dropped when it is recorded.
    return {name, true, OptionChannel | flags, "", false, "", nullptr};
}
// For options that need code of their own. The handler is called with the option's text once
// applyGivenOption has checked its presence against hasValue, and what it returns becomes the
// result for that option: Error stops the run with the usage text, Exit stops it without, and
// otherwise the loop goes on to the next option.
constexpr OptionEntry handlerRow(const char* name, bool hasValue, OptionHandler handler, uint32_t flags = 0)
{
    // The handler is called without a null test, so a row of this kind must name one. When
    // hasValue is false the handler receives the empty default text, which is why handlers such as
    // handleRandomWind have the same signature as those that take a value.
    return {name, hasValue, OptionHandlerKind | flags, "", false, "", handler};
}
// For options that are recorded but change nothing when their turn comes to be applied. Other code
// asks for them by name: setupDataRoot reads av-root, chooseAircraft reads aircraft-dir and state,
// applyOptions reads language. The row is still required, because recordGivenOption rejects a name
// it cannot find in the table.
constexpr OptionEntry passiveRow(const char* name, bool hasValue, uint32_t flags = 0)
{
    // hasValue is not enforced for this kind, since applyGivenOption returns Ok before looking at
    // the text. A bare --state is accepted and recorded with an empty value, so code reading a
    // passive option has to cope with an empty string.
    return {name, hasValue, OptionPassive | flags, "", false, "", nullptr};
}

} // namespace

// Names are stored without the leading dashes, match exactly and are case-sensitive. They must be
// unique: the name index keeps one row per name, so a second row with the same name would silently
// replace the first. The row with the null name at the end stops the loop that builds the index
// and must stay last; rows placed after it would not be found. Recorded options point straight at
// these rows.
const OptionEntry kOptionTable[] = {
    // ---- General, start-up and user interface ----
    passiveRow("language", true),
    handlerRow("console", false, handleConsole),
    passiveRow("launcher", false),
    boolRow("enable-sentry", "/sim/startup/sentry-crash-reporting-enabled", true),
    boolRow("disable-sentry", "/sim/startup/sentry-crash-reporting-enabled", false),
    passiveRow("allow-ember-from-sockets", false),
    passiveRow("allow-remote-commands", false),
    passiveRow("version", false),
    passiveRow("json-report", false),
    passiveRow("enable-fpe", false),
    passiveRow("avviewer", false),
    passiveRow("no-default-config", false),
    passiveRow("developer", true),
    passiveRow("max-frames", true),  // read by the frame loop from the raw arguments
    passiveRow("frame-times", true), // likewise
    handlerRow("disable-gui", false, handleDisableGui),
    stringRow("browser-app", "/sim/startup/browser-app"),
    boolRow("enable-splash-screen", "/sim/startup/splash-screen", true),
    boolRow("disable-splash-screen", "/sim/startup/splash-screen", false),
    stringConstRow("enable-mouse-pointer", "/sim/startup/mouse-pointer", "enabled"),
    stringConstRow("disable-mouse-pointer", "/sim/startup/mouse-pointer", "disabled"),
    boolRow("enable-fullscreen", "/sim/startup/fullscreen", true),
    boolRow("disable-fullscreen", "/sim/startup/fullscreen", false),
    boolRow("enable-save-on-exit", "/sim/startup/save-on-exit", true),
    boolRow("disable-save-on-exit", "/sim/startup/save-on-exit", false),
    boolRow("read-only", "/sim/avhome-readonly", true),
    handlerRow("ignore-autosave", false, handleIgnoreAutosave),
    boolRow("restore-defaults", "/sim/startup/restore-defaults", true),
    stringConstRow("units-feet", "/sim/startup/units", "feet"),
    stringConstRow("units-meters", "/sim/startup/units", "meters"),
    passiveRow("config", true, R),
    handlerRow("prop", true, handleProp, R),
    handlerRow("load-tape", true, handleLoadTape),

    // ---- Paths, data and add-ons ----
    passiveRow("av-root", true),
    handlerRow("av-scenery", true, handleSceneryPath, R),
    passiveRow("av-aircraft", true, R),
    passiveRow("aircraft-dir", true),
    handlerRow("data", true, handleDataPath, R),
    handlerRow("addon", true, handleAddon, R),
    passiveRow("tilepull-dir", true),
    passiveRow("download-dir", true),
    passiveRow("texture-cache-dir", true),
    boolRow("enable-texture-cache", "/sim/rendering/texture-cache/cache-enabled", true),
    boolRow("disable-texture-cache", "/sim/rendering/texture-cache/cache-enabled", false),
    handlerRow("allow-ember-read", true, handleAllowEmberRead, R),
    stringRow("materials-file", "/sim/rendering/materials-file"),
    boolRow("enable-tilepull", "/sim/tilepull/enabled", true),
    boolRow("disable-tilepull", "/sim/tilepull/enabled", false),

    // ---- Aircraft, flight model and simulation ----
    stringRow("aircraft", "/sim/aircraft"),
    stringRow("vehicle", "/sim/aircraft"),
    handlerRow("livery", true, handleLivery),
    passiveRow("state", true),
    stringRow("min-status", "/sim/aircraft-min-status"),
    stringRow("fdm", "/sim/flight-model"),
    handlerRow("aero", true, handleAero),
    intRow("model-hz", "/sim/model-hz"),
    doubleRow("max-fps", "/sim/frame-rate-throttle-hz"),
    doubleRow("speed", "/sim/speed-up"),
    stringRow("tessim-output-directive-file", "/sim/tessim/output-directive-file"),
    boolRow("trim", "/sim/presets/trim", true),
    boolRow("notrim", "/sim/presets/notrim", true),
    boolRow("on-ground", "/sim/presets/onground", true),
    boolRow("in-air", "/sim/presets/onground", false),
    handlerRow("enable-freeze", false, handleEnableFreeze),
    handlerRow("disable-freeze", false, handleDisableFreeze),
    boolRow("enable-fuel-freeze", "/sim/freeze/fuel", true),
    boolRow("disable-fuel-freeze", "/sim/freeze/fuel", false),
    boolRow("enable-clock-freeze", "/sim/freeze/clock", true),
    boolRow("disable-clock-freeze", "/sim/freeze/clock", false),
    boolRow("enable-auto-coordination", "/controls/flight/auto-coordination", true),
    boolRow("disable-auto-coordination", "/controls/flight/auto-coordination", false),
    handlerRow("failure", true, handleFailure, R),

    // ---- Start position and initial speed ----
    handlerRow("airport", true, handleAirport),
    handlerRow("runway", true, handleRunway),
    handlerRow("parking-id", true, handleParking),
    handlerRow("parkpos", true, handleParking),
    handlerRow("vor", true, handleVor),
    doubleRow("vor-frequency", "/sim/presets/vor-freq"),
    handlerRow("ndb", true, handleNdb),
    doubleRow("ndb-frequency", "/sim/presets/ndb-freq"),
    handlerRow("fix", true, handleFix),
    handlerRow("carrier", true, handleCarrier),
    handlerRow("carrier-position", true, handleCarrierPosition),
    doubleRow("offset-distance", "/sim/presets/offset-distance-nm"),
    doubleRow("offset-azimuth", "/sim/presets/offset-azimuth-deg"),
    handlerRow("lon", true, handleLongitude),
    handlerRow("lat", true, handleLatitude),
    handlerRow("altitude", true, handleAltitude),
    doubleRow("heading", "/sim/presets/heading-deg"),
    doubleRow("roll", "/sim/presets/roll-deg"),
    doubleRow("pitch", "/sim/presets/pitch-deg"),
    doubleRow("glideslope", "/sim/presets/glideslope-deg"),
    boolRow("disable-hold-short", "/sim/presets/mp-hold-short-override", true),
    handlerRow("uBody", true, handleUBody),
    handlerRow("vBody", true, handleVBody),
    handlerRow("wBody", true, handleWBody),
    handlerRow("vNorth", true, handleVNorth),
    handlerRow("vEast", true, handleVEast),
    handlerRow("vDown", true, handleVDown),
    handlerRow("vc", true, handleCalibratedAirspeed),
    handlerRow("mach", true, handleMach),
    handlerRow("roc", true, handleClimbRate),

    // ---- Radios and time ----
    doubleRow("com1", "/instrumentation/comm[0]/frequencies/selected-mhz"),
    doubleRow("com2", "/instrumentation/comm[1]/frequencies/selected-mhz"),
    handlerRow("nav1", true, handleNav1),
    handlerRow("nav2", true, handleNav2),
    handlerRow("adf", true, handleAdfRemoved),
    handlerRow("adf1", true, handleAdf1),
    handlerRow("adf2", true, handleAdf2),
    handlerRow("dme", true, handleDme),
    stringRow("timeofday", "/sim/startup/time-offset-type"),
    stringRow("season", "/sim/startup/season"),
    handlerRow("time-offset", true, handleTimeOffset),
    stringConstRow("time-match-real", "/sim/startup/time-offset-type", "system-offset"),
    stringConstRow("time-match-local", "/sim/startup/time-offset-type", "latitude-offset"),
    handlerRow("start-date-sys", true, handleStartDateSystem),
    handlerRow("start-date-lat", true, handleStartDateLatitude),
    handlerRow("start-date-gmt", true, handleStartDateGmt),

    // ---- Weather, environment and traffic ----
    handlerRow("metar", true, handleMetar),
    boolRow("enable-real-weather-fetch", "/environment/realwx/enabled", true),
    boolRow("disable-real-weather-fetch", "/environment/realwx/enabled", false),
    handlerRow("visibility", true, handleVisibility),
    handlerRow("visibility-miles", true, handleVisibilityMiles),
    handlerRow("random-wind", false, handleRandomWind),
    handlerRow("wind", true, handleWind, R),
    handlerRow("turbulence", true, handleTurbulence),
    handlerRow("ceiling", true, handleCeiling),
    boolRow("enable-clouds", "/environment/clouds/status", true),
    boolRow("disable-clouds", "/environment/clouds/status", false),
    boolRow("enable-clouds3d", "/sim/rendering/clouds3d-enable", true),
    boolRow("disable-clouds3d", "/sim/rendering/clouds3d-enable", false),
    boolRow("enable-ai-models", "/sim/ai/enabled", true),
    boolRow("disable-ai-models", "/sim/ai/enabled", false),
    boolRow("enable-ai-traffic", "/sim/traffic-manager/enabled", true),
    boolRow("disable-ai-traffic", "/sim/traffic-manager/enabled", false),
    handlerRow("ai-scenario", true, handleScenario, R),

    // ---- Rendering, display and sound ----
    boolRow("enable-chiaro", "/sim/rendering/chiaro/enabled", true),
    boolRow("disable-chiaro", "/sim/rendering/chiaro/enabled", false),
    stringRow("renderer", "/sim/rendering/chiaro/renderer"),
    stringRow("compositor", "/sim/rendering/default-compositor"),
    boolRow("enable-random-objects", "/sim/rendering/random-objects", true),
    boolRow("disable-random-objects", "/sim/rendering/random-objects", false),
    boolRow("enable-random-vegetation", "/sim/rendering/random-vegetation", true),
    boolRow("disable-random-vegetation", "/sim/rendering/random-vegetation", false),
    boolRow("enable-random-buildings", "/sim/rendering/random-buildings", true),
    boolRow("disable-random-buildings", "/sim/rendering/random-buildings", false),
    boolRow("enable-hud-3d", "/sim/hud/enable3d[1]", true),
    boolRow("disable-hud-3d", "/sim/hud/enable3d[1]", false),
    boolRow("enable-anti-alias-hud", "/sim/hud/color/antialiased", true),
    boolRow("disable-anti-alias-hud", "/sim/hud/color/antialiased", false),
    boolRow("enable-hud", "/sim/hud/visibility[1]", true),
    boolRow("disable-hud", "/sim/hud/visibility[1]", false),
    boolRow("enable-panel", "/sim/panel/visibility", true),
    boolRow("disable-panel", "/sim/panel/visibility", false),
    stringConstRow("fog-disable", "/sim/rendering/fog", "disabled"),
    stringConstRow("fog-fastest", "/sim/rendering/fog", "fastest"),
    stringConstRow("fog-nicest", "/sim/rendering/fog", "nicest"),
    boolRow("enable-horizon-effect", "/sim/rendering/horizon-effect", true),
    boolRow("disable-horizon-effect", "/sim/rendering/horizon-effect", false),
    handlerRow("enable-enhanced-lighting", false, handleEnhancedLightingRemoved),
    handlerRow("disable-enhanced-lighting", false, handleEnhancedLightingRemoved),
    boolRow("enable-distance-attenuation", "/sim/rendering/distance-attenuation", true),
    boolRow("disable-distance-attenuation", "/sim/rendering/distance-attenuation", false),
    boolRow("enable-specular-highlight", "/sim/rendering/specular-highlight", true),
    boolRow("disable-specular-highlight", "/sim/rendering/specular-highlight", false),
    handlerRow("fov", true, handleFieldOfView),
    doubleRow("aspect-ratio-multiplier", "/sim/current-view/aspect-ratio-multiplier"),
    boolRow("shading-smooth", "/sim/rendering/shading", true),
    boolRow("shading-flat", "/sim/rendering/shading", false),
    intRow("texture-filtering", "/sim/rendering/filtering", false),
    boolRow("enable-wireframe", "/sim/rendering/wireframe", true),
    boolRow("disable-wireframe", "/sim/rendering/wireframe", false),
    handlerRow("geometry", true, handleGeometry),
    handlerRow("bpp", true, handleBitsPerPixel),
    handlerRow("view-offset", true, handleViewOffset, R),
    stringConstRow("hud-tris", "/sim/hud/frame-stat-type", "tris"),
    stringConstRow("hud-culled", "/sim/hud/frame-stat-type", "culled"),
    stringRow("terrain-engine", "/sim/scenery/engine"),
    stringRow("lod-levels", "/sim/scenery/lod-levels"),
    stringRow("lod-res", "/sim/scenery/lod-res"),
    stringRow("lod-texturing", "/sim/scenery/lod-texturing"),
    stringRow("lod-range-mult", "/sim/scenery/lod-range-mult"),
    boolRow("enable-sound", "/sim/sound/working", true),
    boolRow("disable-sound", "/sim/sound/working", false),
    stringRow("sound-device", "/sim/sound/device-name"),
    boolRow("enable-avcom", "/sim/avcom/enabled", true),
    boolRow("disable-avcom", "/sim/avcom/enabled", false),

    // ---- Network, I/O channels, logging and route ----
    channelRow("atcsim"),
    channelRow("pve"),
    channelRow("ray"),
    channelRow("rul"),
    channelRow("joyclient"),
    channelRow("jsclient"),
    channelRow("mapola", R),
    channelRow("native", R),
    channelRow("native-ctrls", R),
    channelRow("native-fdm", R),
    channelRow("native-gui", R),
    channelRow("opengc", R),
    channelRow("AV400", R),
    channelRow("AV400Sim", R),
    channelRow("AV400WSimA", R),
    channelRow("AV400WSimB", R),
    channelRow("flarm", R),
    channelRow("garmin", R),
    channelRow("igc", R),
    channelRow("nmea", R),
    channelRow("generic", R),
    channelRow("props", R),
    channelRow("telnet", R),
    channelRow("multiplay", R),
    handlerRow("httpd", true, handleHttpd),
    handlerRow("jpg-httpd", true, handleJpgHttpdRemoved),
    handlerRow("proxy", true, handleProxy),
    handlerRow("callsign", true, handleCallsign),
    handlerRow("log-level", true, handleLogLevel),
    handlerRow("log-class", true, handleLogClass),
    handlerRow("log-dir", true, handleLogDir, R),
    handlerRow("trace-read", true, handleTraceRead, R),
    handlerRow("trace-write", true, handleTraceWrite, R),
    handlerRow("wp", true, handleWaypoint, R),
    handlerRow("flight-plan", true, handleFlightPlan),

    {nullptr, false, 0, "", false, "", nullptr},
};
