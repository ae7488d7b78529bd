/*
 * Fills the property tree with the values the simulator has before options are read, and works out
 * the fallback download folders. setDefaultProperties needs theGlobalState and its property root
 * to exist, and has to run before the option handlers, since it would overwrite what they stored
 * in the same properties. It writes the plain defaults first, then the sealed version nodes, and
 * last hands the environment's proxy to the same handler the command line uses.
 */
#include "src/Main/option_defaults.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_handlers.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/raw.hpp"

void tieToIntFunctions(const std::string& path, int (*getter)(), void (*setter)(int), bool useDefault)
{
    // Creates the node when it is missing, so a property can be tied before anything has set it.
    KSPropertyNode* node = theGlobalState->getPropRoot()->getNode(path, true);
    if (!node->tie(KSRawValueFunctions<int>(getter, setter), useDefault))
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << " to functions");
}

KSPath defaultDownloadDir()
{
    // Inside the user-data folder, so that everything the simulator makes stays in one place
    // that --uninstall removes; nothing goes into the user's own home folder.
    const KSPath home = theGlobalState && !theGlobalState->getHomeDir().isNull() ? theGlobalState->getHomeDir()
                                                                                 : avDefaultHomeDir();
    // A null home gives a null path rather than a relative "Downloads" that would depend on the
    // current folder.
    return home.isNull() ? KSPath() : home / "Downloads";
}

KSPath defaultTextureCacheDir() { return defaultDownloadDir() / "TextureCache"; }

namespace {

void setDoubles(std::initializer_list<const char*> paths, double value)
{
    for (const char* p : paths)
        avSetDouble(p, value);
}

void setBools(std::initializer_list<const char*> paths, bool value)
{
    for (const char* p : paths)
        avSetBool(p, value);
}

void publishVersionNodes()
{
    KSPropertyNode* version = avGetNode("/sim/version", true);
    // Despite its name this only finds or creates the child, which is still writable; seal makes
    // it read-only afterwards.
    auto readOnly = [&](const char* name) -> KSPropertyNode* { return version->getChild(name, 0, true); };
    // Replaces the whole attribute set with READ, which drops WRITE. Each value below is therefore
    // stored before its node is sealed.
    auto seal = [](KSPropertyNode* node) { node->setAttributes(KSPropertyNode::READ); };

    KSPropertyNode* n = readOnly("aerovane");
    n->setStringValue(avReleaseVersion());
    seal(n);
    n = readOnly("keelson");
    n->setStringValue(avReleaseVersion());
    seal(n);
    n = readOnly("openscenegraph");
    n->setStringValue(avSceneGraphVersion());
    seal(n);
    n = readOnly("openscenegraph-thread-safe-reference-counting");
    n->setBoolValue(avSceneGraphThreadSafeRefCounting());
    seal(n);
    n = readOnly("revision");
    n->setStringValue(avBuildRevision());
    seal(n);
    n = readOnly("build-number");
    n->setIntValue(avBuildNumber());
    seal(n);
    n = readOnly("build-id");
    // The same number as build-number, as text for readers that expect a string.
    n->setStringValue(std::to_string(avBuildNumber()));
    seal(n);
    n = readOnly("hla-support");
    n->setBoolValue(false);
    seal(n);
    n = readOnly("build-type");
    n->setStringValue(avBuildType());
    seal(n);
    n = readOnly("compositor-support");
    n->setBoolValue(true);
    seal(n);
}

} // namespace

void setDefaultProperties()
{
    // 9999 lies outside the ranges --lon (-180 to 180) and --lat (-90 to 90) accept, so neither
    // option can produce it. The presets below start with the same values as the live position.
    setDoubles({"/position/longitude-deg", "/position/latitude-deg"}, 9999);
    avSetDouble("/position/altitude-ft", -9999);
    avSetDouble("/orientation/heading-deg", 9999);
    avSetDouble("/orientation/roll-deg", 0);
    avSetDouble("/orientation/pitch-deg", 0.424);
    setDoubles({"/velocities/uBody-fps", "/velocities/vBody-fps", "/velocities/wBody-fps",
                "/velocities/speed-north-fps", "/velocities/speed-east-fps", "/velocities/speed-down-fps",
                "/velocities/airspeed-kt", "/velocities/mach"},
               0);
    setDoubles({"/sim/presets/longitude-deg", "/sim/presets/latitude-deg"}, 9999);
    avSetDouble("/sim/presets/altitude-ft", -9999);
    avSetDouble("/sim/presets/heading-deg", 9999);
    avSetDouble("/sim/presets/roll-deg", 0);
    avSetDouble("/sim/presets/pitch-deg", 0.424);
    // Names which group of speed presets counts. The speed options change it together with their
    // value: --mach, for example, stores "mach" here.
    avSetString("/sim/presets/speed-set", "knots");
    setDoubles({"/sim/presets/airspeed-kt", "/sim/presets/mach", "/sim/presets/uBody-fps", "/sim/presets/vBody-fps",
                "/sim/presets/wBody-fps", "/sim/presets/speed-north-fps", "/sim/presets/speed-east-fps",
                "/sim/presets/speed-down-fps", "/sim/presets/offset-distance-nm"},
               0);
    avSetBool("/sim/presets/runway-requested", false);
    // Holds until --altitude clears it.
    avSetBool("/sim/presets/onground", true);
    avSetBool("/sim/presets/trim", false);
    avSetBool("/sim/startup/splash-screen", true);
    avSetBool("/controls/flight/auto-coordination", false);
    avSetString("/sim/logging/priority", "alert");
    avSetBool("/sim/hud/color/antialiased", false);
    avSetBool("/sim/hud/enable3d[1]", true);
    avSetBool("/sim/hud/visibility[1]", false);
    setBools({"/sim/panel/visibility", "/sim/sound/enabled", "/sim/sound/working"}, true);
    avSetBool("/sim/avcom/enabled", false);
    avSetString("/sim/flight-model", "tes");
    avSetString("/sim/aero", "c172");
    avSetInt("/sim/model-hz", 120);
    avSetDouble("/sim/speed-up", 1);
    avSetString("/sim/scenery/engine", "tilecache");
    avSetString("/sim/scenery/lod-levels", "1 3 5 7 9");
    avSetString("/sim/scenery/lod-res", "1");
    avSetString("/sim/scenery/lod-texturing", "bluemarble");
    avSetString("/sim/rendering/fog", "nicest");
    avSetBool("/environment/clouds/status", true);
    avSetBool("/sim/startup/fullscreen", false);
    avSetBool("/sim/rendering/shading", true);
    // Tied before the value is set, so that the next line goes through setTextureFilterLevel; in
    // the reverse order the 1 would only be a stored value.
    tieToIntFunctions("/sim/rendering/filtering", getTextureFilterLevel, setTextureFilterLevel, false);
    avSetInt("/sim/rendering/filtering", 1);
    setBools({"/sim/rendering/wireframe", "/sim/rendering/horizon-effect", "/sim/rendering/distance-attenuation"},
             false);
    avSetBool("/sim/rendering/specular-highlight", true);
    avSetString("/sim/rendering/materials-file", "materials.xml");
    // The size when no --geometry is given; an unreadable --geometry gives 640x480 instead.
    avSetInt("/sim/startup/xsize", 1024);
    avSetInt("/sim/startup/ysize", 768);
    avSetInt("/sim/rendering/bits-per-pixel", 32);
    avSetString("/sim/view-mode", "pilot");
    avSetDouble("/sim/current-view/heading-offset-deg", 0);
    // The length and speed options compare this with exactly "feet"; any other text makes them
    // read their values as metres.
    avSetString("/sim/startup/units", "feet");
    avSetString("/sim/hud/frame-stat-type", "tris");
    // A long, so start dates after 2038 fit.
    avSetLong("/sim/startup/time-offset", 0);
    avSetString("/sim/startup/time-offset-type", "system-offset");
    avSetLong("/sim/time/cur-time-override", 0);
    setBools({"/sim/freeze/master", "/sim/freeze/position", "/sim/freeze/clock", "/sim/freeze/fuel"}, false);
    avSetString("/sim/multiplay/callsign", "callsign");
    avSetString("/sim/multiplay/rxhost", "");
    avSetString("/sim/multiplay/txhost", "");
    avSetInt("/sim/multiplay/rxport", 0);
    avSetInt("/sim/multiplay/txport", 0);

    publishVersionNodes();

    // Runs before the options are handled, so a later --proxy replaces all of it. The handler's
    // result is not used: a refused proxy is logged and start-up goes on with no proxy stored.
    if (const auto proxy = keelson::platform::getEnv("http_proxy"))
        handleProxy(*proxy);
}
