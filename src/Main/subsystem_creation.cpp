/*
 * Fills the subsystem manager's groups for a first start or a reset. The order of the calls is
 * part of the behaviour, because members of a group are updated in the order they were added.
 * Shared set-up such as the event manager, model library, materials, renderer and canvas adapter
 * is placed between the additions, ahead of the subsystems that rely on it. The autopilot and
 * canvas code is reached through function pointers installed beforehand. Once everything is
 * initialised, avPostInitSubsystems adds the script system and completes the start.
 */
#include "src/Main/subsystem_creation.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/subsystem_factory.hpp"
#include "src/Main/subsystem_placeholders.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/performance_monitor.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/timestamp.hpp"

namespace {

using Group = KSSubsystemMgr::GroupType;

void addNamed(const char* name, Group group)
{
    // The pointer returned by the factory lives only until the end of this statement, so the
    // manager has to take its own reference during the call.
    theGlobalState->addSubsystem(name, avCreateSubsystemByName(name).get(), group, 0.0);
}

// Subsystems made in place rather than through the factory: one whose code has not arrived
// yet, and those their own libraries register.
void addPlaceholder(const char* name, const char* className, Group group)
{
    KSSharedPtr<KSSubsystem> subsystem(new AVPlaceholderSubsystem(className));
    theGlobalState->addSubsystem(name, subsystem.get(), group, 0.0);
}

void addRegistered(const char* name, const char* className, Group group)
{
    theGlobalState->addSubsystem(name, avCreateRegisteredSubsystem(name, className).get(), group, 0.0);
}

// Constant initialisation sets both pointers to null before any dynamic initialiser runs, so a
// library may install its function from a static object without it being overwritten later.
AVAutopilotGroupMaker autopilotGroupMaker = nullptr;
AVCanvasAdapterInstaller canvasAdapterInstaller = nullptr;

void addAutopilotGroup(const char* name, const char* elementName, Group group)
{
    // Without a maker a placeholder takes the same name and group, so lookups by name and the
    // order of the group stay as they are.
    if (!autopilotGroupMaker) {
        avRefuseUnlinkedSubsystem(name, "AVXMLAutopilotGroup");
        addPlaceholder(name, "AVXMLAutopilotGroup", group);
        return;
    }
    theGlobalState->addSubsystem(name, autopilotGroupMaker(elementName).get(), group, 0.0);
}

bool httpServerRequested()
{
    KSPropertyNode* http = avGetNode("/sim/http");
    // Looks at the first character of the text, so it asks whether a port is given, not what its
    // number is: "5500" starts with '5' and counts, while an empty text starts with the
    // terminating zero and does not. A missing /sim/http node also means no server.
    return http && *http->getStringValue("options/listening-port", "") != 0;
}

} // namespace

// The material library is loaded from "/sim/rendering/materials-file" below the data root
// and handed to the global state; a file that cannot be read stops the start.
void avLoadMaterialLibrary()
{
    const std::string file = avGetString("/sim/rendering/materials-file");
    if (file.empty()) {
        KS_LOG(KS_GENERAL, KS_INFO, "No materials file configured");
        return;
    }
    const KSPath path = theGlobalState->getDataRoot() / file;
    KSSharedPtr<KSMaterialLib> library = new KSMaterialLib;
    // A missing path or a folder counts as a failed load without load being called.
    bool loaded = path.exists() && !path.isDir();
    if (loaded) {
        try {
            loaded = library->load(theGlobalState->getDataRoot(), path, theGlobalState->getPropRoot());
        } catch (const ks_exception& e) {
            // The reason is logged here because the exception thrown below carries only the path.
            KS_LOG(KS_GENERAL, KS_ALERT, "Materials file " << path << ": " << e.getFormattedMessage());
            loaded = false;
        }
    }
    // A missing file, a false result and a caught ks_exception all end here. The global state is
    // not touched before this point, so it keeps its former library when loading fails.
    if (!loaded)
        throw ks_io_exception("Error loading materials file", ks_location(path.utf8Str()));
    theGlobalState->setMaterialLibrary(library);
}


void avSetAutopilotGroupMaker(AVAutopilotGroupMaker maker) { autopilotGroupMaker = maker; }

void avSetCanvasAdapterInstaller(AVCanvasAdapterInstaller installer) { canvasAdapterInstaller = installer; }

void avCreateSubsystems(bool reset)
{
    KS_LOG(KS_GENERAL, KS_INFO, "Creating Subsystems");
    KS_LOG(KS_GENERAL, KS_INFO, "======== ==========");

    addNamed("sound", KSSubsystemMgr::SOUND);

    // The global state already holds the event manager, so it is not made here. It is initialised
    // on every run, reset included, but joins the display group further down only on a first
    // start, since it is still a member after a reset.
    KSEventMgr* events = theGlobalState->getEventManager();
    events->init();
    // A reset replaces the property tree, so the node has to be fetched again on each run.
    events->setRealtimeProperty(avGetNode("/sim/time/delta-realtime-sec", true));

    addNamed("prop-interpolator", KSSubsystemMgr::INIT);
    addNamed("properties", KSSubsystemMgr::GENERAL);
    // The airport layer registers its dynamics manager.
    addRegistered("airport-dynamics", "AirportDynamicsManager", KSSubsystemMgr::GENERAL);
    {
        // The monitor is given the very manager it then becomes a member of.
        KSSharedPtr<KSSubsystem> monitor(new KSPerformanceMonitor(theGlobalState->getSubsystemMgr(),
                                                                  avGetNode("/sim/performance-monitor", true)));
        theGlobalState->addSubsystem("performance-mon", monitor.get(), KSSubsystemMgr::GENERAL, 0.0);
    }

    // Comes before the subsystems that may load models, and runs on a reset too, because the
    // property root is then a new one.
    KSModelLib::init(theGlobalState->getDataRoot().utf8Str(), theGlobalState->getPropRoot());
    avLoadMaterialLibrary();

    // One that is already present keeps its place in the group; a second must not be added under
    // the same name.
    if (!theGlobalState->getSubsystem("http"))
        addNamed("http", KSSubsystemMgr::GENERAL);
    // The DNS client registers itself from the network library.
    addRegistered("dns", "AVDNSClient", KSSubsystemMgr::GENERAL);
    addNamed("flight", KSSubsystemMgr::FDM);
    // The environment and the lighting read the renderer's sky.
    if (!theGlobalState->getRenderer())
        theGlobalState->setRenderer(AVRenderer::create());
    addNamed("environment", KSSubsystemMgr::GENERAL);
    addNamed("ephemeris", KSSubsystemMgr::GENERAL);
    addNamed("systems", KSSubsystemMgr::FDM);
    addNamed("instrumentation", KSSubsystemMgr::FDM);
    addNamed("hud", KSSubsystemMgr::DISPLAY);
    addNamed("cockpit-displays", KSSubsystemMgr::DISPLAY);
    addAutopilotGroup("xml-autopilot", "autopilot", KSSubsystemMgr::FDM);
    addAutopilotGroup("xml-proprules", "property-rule", KSSubsystemMgr::GENERAL);
    addNamed("route-manager", KSSubsystemMgr::GENERAL);
    addNamed("io", KSSubsystemMgr::GENERAL);
    addNamed("logger", KSSubsystemMgr::GENERAL);
    addNamed("gui", KSSubsystemMgr::INIT);

    // Has to stay ahead of both canvas subsystems, since a canvas gets its host from the adapter.
    if (canvasAdapterInstaller)
        canvasAdapterInstaller();
    addNamed("Canvas", KSSubsystemMgr::DISPLAY);
    addNamed("CanvasGUI", KSSubsystemMgr::DISPLAY);

    addRegistered("aircraft-performance-db", "PerformanceDB", KSSubsystemMgr::POST_FDM);
    addNamed("ATC", KSSubsystemMgr::POST_FDM);
    addNamed("mp", KSSubsystemMgr::POST_FDM);
    addNamed("swift", KSSubsystemMgr::POST_FDM);
    addNamed("ai-model", KSSubsystemMgr::POST_FDM);
    addNamed("submodel-mgr", KSSubsystemMgr::POST_FDM);
    addNamed("traffic-manager", KSSubsystemMgr::POST_FDM);

    for (const char* path : {"/sim/panel/visibility", "/sim/panel/x-offset", "/sim/panel/y-offset", "/sim/panel/jitter"})
        avSetArchiveFlag(path);

    addNamed("controls", KSSubsystemMgr::GENERAL);
    addNamed("input", KSSubsystemMgr::GENERAL);
    addNamed("replay", KSSubsystemMgr::GENERAL);
    addNamed("history", KSSubsystemMgr::GENERAL);
    addNamed("voice", KSSubsystemMgr::DISPLAY);
    addNamed("avcom", KSSubsystemMgr::SOUND);

    // The HTTP server registers itself from its library.
    if (httpServerRequested())
        addRegistered("httpd", "aerovane::http::KeelsonHttpd", KSSubsystemMgr::GENERAL);

    if (!reset) {
        addNamed("lighting", KSSubsystemMgr::DISPLAY);
        theGlobalState->addSubsystem("events", events, KSSubsystemMgr::DISPLAY, 0.0);
    }
    // The tides are not kept over a reset, so they are made on every run: a reset must not
    // lose a subsystem the first start had.
    addNamed("tides", KSSubsystemMgr::GENERAL);

    // These three come last in the display group, with the view manager at the end, so views are
    // updated after the aircraft and the other models in the same frame.
    addNamed("aircraft-model", KSSubsystemMgr::DISPLAY);
    addNamed("model-manager", KSSubsystemMgr::DISPLAY);
    addNamed("view-manager", KSSubsystemMgr::DISPLAY);
}

// Runs once stateInit has seen the incremental initialisation finish. The script system is added
// before postinit() so that it is already a member when that call is made.
void avPostInitSubsystems()
{
    // The script system registers itself from its library.
    addRegistered("ember", "AVEmberSys", KSSubsystemMgr::INIT);

    const KSTimeStamp start = KSTimeStamp::now();
    theGlobalState->getSubsystemMgr()->postinit();
    KS_LOG(KS_GENERAL, KS_INFO, "Subsystems postinit took:" << start.elapsedMSec());

    // Cleared before /sim/initialized is set, so whoever reacts to that property already finds the
    // crash flag reset.
    avSetBool("/sim/crashed", false);
    avSetBool("/sim/initialized", true);
    // Written after the script system was added, so the dump lists it as well.
    KS_LOG(KS_GENERAL, KS_MANDATORY_INFO, avSubsystemDump());
    KS_LOG(KS_GENERAL, KS_INFO, "");
}

std::string avSubsystemDump()
{
    // Indexed by the numeric group code, so the names must follow the order of GroupType and there
    // must be one for each code below MAX_GROUPS; a new group without a name here would read past
    // the end.
    static const char* const names[] = {"init", "general", "fdm", "post-fdm", "display", "sound"};
    std::string text = "Subsystem groups in update order:";
    KSSubsystemMgr* mgr = theGlobalState->getSubsystemMgr();
    for (int code = 0; code < KSSubsystemMgr::MAX_GROUPS; ++code) {
        // After a first start the last line reads "  sound: sound avcom"; an empty group still
        // gets its line, ending at the colon.
        text += std::string("\n  ") + names[code] + ":";
        for (const std::string& member : mgr->get_group(static_cast<Group>(code))->member_names())
            text += " " + member;
    }
    return text;
}
