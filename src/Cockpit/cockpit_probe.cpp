// cockpit-probe: runs one cockpit display from the command line.
//
//   cockpit-probe radar CONFIG.xml [--ai TRAFFIC.xml] [--set PATH=VALUE]... [--frames N] [--dt S]
//                 [--out radar.png]
//       the radar display of CONFIG.xml's first "radar" element (or of the file itself when it
//       has none), traffic from TRAFFIC.xml (its children become the children of
//       "/ai/models"); N frames (1) of S seconds (the interval: each frame redraws); the
//       texture written as PNG, and the status, symbol and label counts printed.
//
//   cockpit-probe agradar CONFIG.xml [--set PATH=VALUE]... [--frames N] [--dt S]
//       the air-ground radar of CONFIG.xml's first "air-ground-radar" element (or of the file)
//       over the ground of the scenery interface (flat sea level without tiles); after N
//       scans prints the alarm and the hit outputs.
//
//   cockpit-probe groundradar --airport IDENT [--range NM] [--home DIR] [--out g.png]
//       the ground radar of the airport (range 2 nm) from the navigation cache in DIR (a
//       temporary home folder by default; the cache is built when it needs it); the texture
//       written as PNG and each runway's four corners printed in texels (y up).
//
//   cockpit-probe nd CONFIG.xml [--home DIR] [--route PLAN.xml] [--ai TRAFFIC.xml] [--nav-radios]
//                 [--set PATH=VALUE]... [--frames N] [--dt S] [--out nd.png]
//       the navigation display of CONFIG.xml's first "navigation-display" element (or of
//       the file itself when it has a "symbols" element, or with the file as its symbols)
//       over the navigation cache in DIR (built when it needs it; a temporary folder by
//       default), the flight plan PLAN.xml active in a route manager, traffic as for radar,
//       with --nav-radios two powered navigation receivers (nav, nav[1]) run every frame
//       before the display, which tune their "frequencies/selected-mhz" and report "nav-id";
//       after N rebuilds (and those a navigation-data query cut short by its time slice
//       takes to complete) the texture written as PNG and every placed symbol printed as
//       "symbol ID X Y LABEL" (texels, y up), in drawing order.
//
// The --set values are written after the display's init, so they override its defaults (for
// nd also before it is made, so that what its init reads takes them as well).
// Starts its own Xvfb when no display is set.

#include "src/Autopilot/route_mgr.hpp"
#include "src/Cockpit/nd/nav_display.hpp"
#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/radar/ag_radar.hpp"
#include "src/Cockpit/radar/ground_radar.hpp"
#include "src/Cockpit/radar/radar_display.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osgDB/WriteFile>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: cockpit-probe radar CONFIG.xml [--ai TRAFFIC.xml] [--set PATH=VALUE]... [--frames N] "
                 "[--dt S] [--out OUT.png]\n"
                 "       cockpit-probe agradar CONFIG.xml [--set PATH=VALUE]... [--frames N] [--dt S]\n"
                 "       cockpit-probe groundradar --airport IDENT [--range NM] [--home DIR] [--out OUT.png]\n"
                 "       cockpit-probe nd CONFIG.xml [--home DIR] [--route PLAN.xml] [--ai TRAFFIC.xml] "
                 "[--nav-radios] [--set PATH=VALUE]... [--frames N] [--dt S] [--out OUT.png]\n";
    return 2;
}

struct Options {
    std::string command, config, ai, out, airport, home, route;
    bool navRadios = false;
    double range = 2;
    std::vector<std::pair<std::string, std::string>> sets;
    int frames = 1;
    double dt = -1;
};

KSPropertyNode_ptr readFile(const std::string& path, const char* what)
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    try {
        readProperties(KSPath::fromUtf8(path), root.get());
    } catch (const ks_exception& e) {
        std::cerr << "cockpit-probe: cannot read the " << what << " " << path << ": " << e.getFormattedMessage()
                  << "\n";
        return nullptr;
    }
    return root;
}

/// The program's state for one display: a private X server when none is set, an offscreen
/// viewer the gauges' cameras hang below, and a global state on the source data folder.
class Host
{
public:
    bool start(const std::string& home = std::string())
    {
        const std::optional<std::string> current = keelson::platform::getEnv("DISPLAY");
        if (!current || current->empty()) {
            _display = keelson::platform::VirtualDisplay::start();
            if (!_display) {
                std::cerr << "cockpit-probe: no display and Xvfb could not be started\n";
                return false;
            }
        }
        _globals = std::make_unique<AVGlobals>();
        theGlobalState = _globals.get();
        if (home.empty()) {
            _home = keelson::Dir::tempDir("cockpit-probe");
            _home.setRemoveOnDestroy();
            _globals->setHomeDir(_home.path());
        } else {
            keelson::Dir(KSPath::fromUtf8(home)).create(0755);
            _globals->setHomeDir(KSPath::fromUtf8(home));
        }
        const char* root = std::getenv("AV_ROOT");
        _globals->setDataRoot(KSPath::fromUtf8(root && *root ? root : VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        _viewer = keelson::canvas::OffscreenViewer::create();
        if (!_viewer) {
            std::cerr << "cockpit-probe: no offscreen drawing context on this display\n";
            return false;
        }
        keelson::canvas::setSystemAdapter(std::make_shared<keelson::canvas::ProbeAdapter>(
            (_globals->getDataRoot() / "Fonts").utf8Str(), _viewer->root.get()));
        return true;
    }
    ~Host()
    {
        keelson::canvas::setSystemAdapter(nullptr);
        AVPanelTextureCache::clear();
        _viewer.reset();
        _globals.reset();
        theGlobalState = nullptr;
    }
    keelson::canvas::OffscreenViewer& viewer() { return *_viewer; }

private:
    std::unique_ptr<keelson::platform::VirtualDisplay> _display;
    keelson::Dir _home;
    std::unique_ptr<AVGlobals> _globals;
    std::unique_ptr<keelson::canvas::OffscreenViewer> _viewer;
};

bool applySets(const Options& options)
{
    for (const auto& [path, value] : options.sets) {
        try {
            avSetString(path, value);
        } catch (const std::string& error) {
            std::cerr << "cockpit-probe: bad property path " << path << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

bool writeTexture(Host& host, osg::Texture2D* texture, const std::string& out)
{
    osg::ref_ptr<osg::Image> image = host.viewer().readBack(texture);
    if (!image || !image->data()) {
        std::cerr << "cockpit-probe: the texture could not be read\n";
        return false;
    }
    if (!osgDB::writeImageFile(*image, out)) {
        std::cerr << "cockpit-probe: cannot write " << out << "\n";
        return false;
    }
    std::cout << "wrote " << out << " " << image->s() << "x" << image->t() << "\n";
    return true;
}

int runRadar(const Options& options)
{
    KSPropertyNode_ptr config = readFile(options.config, "configuration");
    if (!config)
        return 1;
    KSPropertyNode* element = config->getChild("radar") ? config->getChild("radar") : config.get();
    Host host;
    if (!host.start())
        return 1;
    avSetBool("/sim/sceneryloaded", true);
    avSetBool("/sim/ai/enabled", true);
    if (!options.ai.empty()) {
        KSPropertyNode_ptr traffic = readFile(options.ai, "traffic file");
        if (!traffic)
            return 1;
        copyProperties(traffic.get(), avGetNode("/ai/models", true));
    }
    int status = 0;
    {
        wxRadarBg radar(element);
        radar.init();
        radar.instrumentNode()->setBoolValue("serviceable", true);
        if (!applySets(options))
            return 2;
        const double dt = options.dt > 0 ? options.dt : element->getDoubleValue("update-interval-sec", 1.0);
        for (int frame = 0; frame < options.frames; ++frame) {
            radar.update(dt);
            host.viewer().frame();
        }
        std::cout << "status " << radar.instrumentNode()->getStringValue("status") << " redraws "
                  << radar.redrawCount() << " symbols " << radar.vertices()->size() / 4 << " labels "
                  << radar.textGeode()->getNumDrawables() << "\n";
        if (!radar.gauge() || !writeTexture(host, radar.gauge()->getTexture(), options.out))
            status = 1;
        radar.shutdown();
    }
    return status;
}

/// The navigation cache of the home folder, built when it has to be.
std::unique_ptr<NavDataCache> openNavCache()
{
    std::unique_ptr<NavDataCache> cache;
    try {
        cache.reset(NavDataCache::createInstance());
        if (cache->isRebuildRequired())
            while (cache->rebuild() != REBUILD_DONE)
                keelson::platform::sleepMilliseconds(20);
        if (!cache->lastRebuildError().empty()) {
            std::cerr << "cockpit-probe: the navigation cache could not be built: " << cache->lastRebuildError()
                      << "\n";
            cache.reset();
        }
    } catch (const ks_exception& e) {
        std::cerr << "cockpit-probe: no navigation cache: " << e.getFormattedMessage() << "\n";
        cache.reset();
    }
    return cache;
}

int runGroundRadar(const Options& options)
{
    Host host;
    if (!host.start(options.home))
        return 1;
    std::unique_ptr<NavDataCache> cache = openNavCache();
    if (!cache)
        return 1;
    int status = 0;
    {
        avSetDouble("/instrumentation/radar/range", options.range);
        avSetString("/sim/airport/closest-airport-id", options.airport);
        KSPropertyNode_ptr config = new KSPropertyNode;
        GroundRadar radar(config.get());
        host.viewer().frame();
        if (radar.drawCount() == 0) {
            std::cerr << "cockpit-probe: no airport " << options.airport << " to draw\n";
            status = 1;
        } else {
            const auto* runways =
                static_cast<const osg::Vec3Array*>(radar.geode()->getDrawable(2)->asGeometry()->getVertexArray());
            for (size_t i = 0; i + 3 < runways->size(); i += 4) {
                std::cout << "runway";
                for (size_t k = i; k < i + 4; ++k)
                    std::cout << " " << (*runways)[k].x() << "," << (*runways)[k].y();
                std::cout << "\n";
            }
            if (!writeTexture(host, radar.getTexture(), options.out))
                status = 1;
        }
    }
    AVAirport::clearAirportsCache();
    cache.reset();
    return status;
}

int runAgRadar(const Options& options)
{
    KSPropertyNode_ptr config = readFile(options.config, "configuration");
    if (!config)
        return 1;
    KSPropertyNode* element =
        config->getChild("air-ground-radar") ? config->getChild("air-ground-radar") : config.get();
    AVGlobals globals;
    theGlobalState = &globals;
    keelson::Dir home = keelson::Dir::tempDir("cockpit-probe");
    home.setRemoveOnDestroy();
    globals.setHomeDir(home.path());
    const char* root = std::getenv("AV_ROOT");
    globals.setDataRoot(KSPath::fromUtf8(root && *root ? root : VANESIM_SOURCE_DATA_DIR));
    avInitAllowedPaths();
    KSSharedPtr<AVScenery> scenery = new AVScenery;
    globals.addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
    avSetBool("/sim/sceneryloaded", true);
    int status = 0;
    {
        agRadar radar(element);
        radar.init();
        radar.instrumentNode()->setBoolValue("serviceable", true);
        if (!applySets(options)) {
            status = 2;
        } else {
            const double dt = options.dt > 0 ? options.dt : element->getDoubleValue("update-interval-sec", 1.0);
            for (int frame = 0; frame < options.frames; ++frame)
                radar.update(dt);
            const KSPropertyNode* hit = radar.instrumentNode()->getNode("terrain-warning/hit", true);
            std::cout << "scans " << radar.scans() << " beams " << radar.lastSweep().size() << " status "
                      << radar.instrumentNode()->getStringValue("status") << "\n"
                      << "alarm " << (avGetBool("/sim/alarms/terrain-warning") ? "true" : "false") << "\n"
                      << "brg-deg " << hit->getDoubleValue("brg-deg") << "\n"
                      << "range-m " << hit->getDoubleValue("range-m") << "\n"
                      << "elevation-m " << hit->getDoubleValue("elevation-m") << "\n"
                      << "material " << hit->getStringValue("material") << "\n"
                      << "bumpiness " << hit->getDoubleValue("bumpiness") << "\n";
        }
        radar.shutdown();
    }
    globals.getSubsystemMgr()->remove("scenery");
    scenery.reset();
    AVPanelTextureCache::clear();
    theGlobalState = nullptr;
    return status;
}

/// The display's element of a configuration file: its first "navigation-display", the file
/// itself when it holds "symbols", or a new element whose symbols are the file's.
KSPropertyNode_ptr navDisplayElement(const KSPropertyNode_ptr& file)
{
    if (KSPropertyNode* element = file->getChild("navigation-display"))
        return element;
    if (file->getChild("symbols"))
        return file;
    KSPropertyNode_ptr element = new KSPropertyNode;
    copyProperties(file.get(), element->getNode("symbols", true));
    return element;
}

// Rebuilds beyond --frames that a partial navigation-data query may take to complete.
constexpr int kMaxQueryRebuilds = 1000;

int runNavDisplay(const Options& options)
{
    // The data folder first: an instrumentation file includes its symbols from there.
    Host host;
    if (!host.start(options.home))
        return 1;
    KSPropertyNode_ptr config = readFile(options.config, "configuration");
    if (!config)
        return 1;
    const KSPropertyNode_ptr element = navDisplayElement(config);
    std::unique_ptr<NavDataCache> cache = openNavCache();
    if (!cache)
        return 1;
    avSetBool("/sim/sceneryloaded", true);
    if (!options.ai.empty()) {
        KSPropertyNode_ptr traffic = readFile(options.ai, "traffic file");
        if (!traffic)
            return 1;
        copyProperties(traffic.get(), avGetNode("/ai/models", true));
    }
    int status = 0;
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("route-manager");
    auto* route = dynamic_cast<AVRouteMgr*>(made.get());
    if (route) {
        theGlobalState->addSubsystem("route-manager", route, KSSubsystemMgr::GENERAL);
        route->init();
        route->postinit();
        if (!options.route.empty() && !route->loadRoute(KSPath::fromUtf8(options.route))) {
            std::cerr << "cockpit-probe: cannot read the flight plan " << options.route << "\n";
            status = 1;
        }
    }
    // The values are in the tree before the display is made, as an aircraft's are, and are
    // written again after its init, which resets some of them.
    if (status == 0 && !applySets(options))
        return 2;
    std::vector<std::unique_ptr<AVNavRadio>> radios;
    if (status == 0 && options.navRadios) {
        for (int number : {0, 1}) {
            KSPropertyNode_ptr radio = new KSPropertyNode;
            radio->setStringValue("name", "nav");
            radio->setIntValue("number", number);
            const std::string supply = "/systems/electrical/outputs/nav[" + std::to_string(number) + "]";
            radio->setStringValue("power-supply", supply);
            avSetDouble(supply, 28.0);
            radios.push_back(std::make_unique<AVNavRadio>(radio.get()));
            radios.back()->bind();
            radios.back()->init();
        }
    }
    if (status == 0) {
        NavDisplay nd(element.get());
        nd.init();
        nd.instrumentNode()->setBoolValue("serviceable", true);
        if (!applySets(options))
            return 2;
        const double dt = options.dt > 0 ? options.dt : element->getDoubleValue("update-interval-sec", 0.1);
        for (int frame = 0; frame < options.frames; ++frame) {
            for (const auto& radio : radios)
                radio->update(dt);
            nd.update(dt);
            host.viewer().frame();
        }
        // A navigation-data query runs in a time slice and may hand over the nearest found so
        // far, which the display completes over its next rebuilds: the picture waits for the
        // whole query, so that it does not depend on how busy the machine was.
        for (int more = 0; nd.queryPartial() && more < kMaxQueryRebuilds; ++more) {
            for (const auto& radio : radios)
                radio->update(dt);
            nd.update(dt);
            host.viewer().frame();
        }
        if (nd.queryPartial())
            std::cerr << "cockpit-probe: the navigation data query is still partial after " << kMaxQueryRebuilds
                      << " more rebuilds\n";
        std::cout << "rebuilds " << nd.rebuildCount() << " queries " << nd.queryCount() << " symbols "
                  << nd.placedSymbols().size() << " lines " << nd.lineVertices()->size() / 2 << " excess-data "
                  << (nd.instrumentNode()->getBoolValue("excess-data") ? "true" : "false") << "\n";
        for (const PlacedSymbol& s : nd.placedSymbols()) {
            std::cout << "symbol " << (s.definition->id.empty() ? "-" : s.definition->id) << " " << s.pos.x() << " "
                      << s.pos.y();
            if (s.definition->hasText)
                std::cout << " " << s.labelText();
            std::cout << "\n";
        }
        if (!nd.gauge() || !writeTexture(host, nd.gauge()->getTexture(), options.out))
            status = 1;
    }
    for (const auto& radio : radios)
        radio->unbind();
    radios.clear();
    if (route)
        theGlobalState->getSubsystemMgr()->remove("route-manager");
    made.reset();
    AVAirport::clearAirportsCache();
    cache.reset();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    Options options;
    options.command = argv[1];
    int i = 2;
    if (options.command == "radar" || options.command == "agradar" || options.command == "nd")
        options.config = argv[i++];
    else if (options.command != "groundradar")
        return usage();
    options.out = options.command + ".png";
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--nav-radios" && options.command == "nd") {
            options.navRadios = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--airport" && options.command == "groundradar") {
            options.airport = value;
        } else if (arg == "--home" && (options.command == "groundradar" || options.command == "nd")) {
            options.home = value;
        } else if (arg == "--route" && options.command == "nd") {
            options.route = value;

        } else if (arg == "--range" && options.command == "groundradar") {
            options.range = std::atof(value.c_str());
        } else if (arg == "--ai") {
            options.ai = value;
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--frames") {
            options.frames = std::atoi(value.c_str());
            if (options.frames < 1 || options.frames > 100000)
                return usage();
        } else if (arg == "--dt") {
            options.dt = std::atof(value.c_str());
            if (!(options.dt > 0 && options.dt < 3600))
                return usage();
        } else if (arg == "--set") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || value[0] != '/')
                return usage();
            options.sets.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else {
            return usage();
        }
    }
    if (options.command == "radar")
        return runRadar(options);
    if (options.command == "agradar")
        return runAgRadar(options);
    if (options.command == "nd")
        return runNavDisplay(options);
    if (options.command == "groundradar")
        return options.airport.empty() ? usage() : runGroundRadar(options);
    return usage();
}
