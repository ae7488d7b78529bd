/*
 * Drives start-up and reset as a state machine: each call of avStartupStep runs the function for
 * idleState, and the step itself decides the next number. A step that has to wait leaves the
 * number alone and is simply called again. Steps pass their results on through the global state,
 * the subsystem manager and the property tree, so their order matters. A reset joins the same path
 * at 2005 and skips states 0 to 4, whose subsystems and commands stay in place.
 */
#include "src/Main/startup_state.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/initial_position.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/position_finalize.hpp"
#include "src/Main/reset.hpp"
#include "src/Main/scene_commands.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/subsystem_creation.hpp"
#include "src/Main/subsystem_factory.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/structure/emesary.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/timestamp.hpp"

#include <memory>

namespace {

// Number of the step the next call runs; a number without a case does nothing in the switch.
int32_t idleState = 0;
// Separates arriving in state 1000 from staying there. avResetIdleState and avSetIdleState clear
// it so that the main loop can be entered again.
bool mainLoopEntered = false;
// Kept at file scope because avCollectorConfiguration hands out a plain pointer to it. The next
// entry into the main loop replaces the object, so callers must not hold that pointer across a
// reset.
std::unique_ptr<Notifications::EmberGarbageCollectionConfigurationNotification> collectorConfig;

KSSubsystemMgr* manager() { return theGlobalState->getSubsystemMgr(); }

void stateGraphicsReady()
{
    // Not ready yet: the state stays 0 and the next frame asks again.
    if (!avGuiFinishInit())
        return;
    avReportGraphicsInfo();
    avReadVideoSettings();
    avSplashProgress("loading-aircraft-list");
    avSetBool("/sim/rendering/initialized", true);
    idleState = 2;
}

void stateGeneralInit()
{
    idleState = 5;
    // The time subsystem comes from its own library through the registry; once initialised
    // (statePosition) it hands the frame loop its time steps.
    if (KSSharedPtr<KSSubsystem> time = KSSubsystemMgr::create("time"))
        theGlobalState->addSubsystem("time", time.get(), KSSubsystemMgr::INIT);
    else
        KS_LOG(KS_GENERAL, KS_WARN, "no time subsystem in this program: frames measure their own time");
    // Nothing in this machine catches the exception, so it leaves avStartupStep.
    if (!avInitGeneral())
        throw ks_exception("General initialization failed");
    if (const auto& f = avStartupServices().configureCrashReporting)
        f();
    // A service given here replaces both built-in tables; the subsystem commands below are
    // registered either way.
    if (const auto& f = avStartupServices().registerBuiltinCommands) {
        f();
    } else {
        avRegisterBasicCommands();
        avRegisterSceneCommands();
    }
    avRegisterSubsystemCommands();
    // Nothing is loaded into this library. avLoadMaterialLibrary replaces it in state 7 or 2007,
    // unless no materials file is configured.
    theGlobalState->setMaterialLibrary(KSSharedPtr<KSMaterialLib>(new KSMaterialLib));
    // The model library's panel loader is installed here once panels exist.
}

void statePosition()
{
    // One step serves both paths: 5 becomes 7 and 2005 becomes 2007. Keeping the 2000 offset is
    // what lets stateCreate recognise a reset.
    idleState += 2;
    initPosition();
    addTowerLocationListeners();
    // The model library takes the data root and the property root here once it exists.
    if (KSSubsystem* time = theGlobalState->getSubsystem("time"))
        time->init();
    // The scenery's library registers the real subsystem; a test without it gets the stand-in.
    KSSharedPtr<KSSubsystem> scenery = KSSubsystemMgr::create(AVScenery::staticSubsystemClassId());
    if (!scenery) {
        avRefuseUnlinkedSubsystem(AVScenery::staticSubsystemClassId(), "aerovane::AVScenery");
        scenery = new AVScenery;
    }
    // Added, initialised and bound here, ahead of avCreateSubsystems, so scenery stands before the
    // hud and the other display members added there.
    theGlobalState->addSubsystem(AVScenery::staticSubsystemClassId(), scenery.get(), KSSubsystemMgr::DISPLAY);
    scenery->init();
    scenery->bind();
    avSplashProgress("creating-subsystems");
}

void stateCreate()
{
    // Must be read before the state is overwritten: 2007 means a reset, 7 a first start. From
    // state 8 on the two paths are the same.
    const bool reset = idleState == 2007;
    idleState = 8;
    const KSTimeStamp start = KSTimeStamp::now();
    avCreateSubsystems(reset);
    KS_LOG(KS_GENERAL, KS_INFO, "Creating subsystems took:" << start.elapsedMSec());
    avSplashProgress("binding-subsystems");
}

void stateBind()
{
    idleState = 9;
    const KSTimeStamp start = KSTimeStamp::now();
    manager()->bind();
    KS_LOG(KS_GENERAL, KS_INFO, "Binding subsystems took:" << start.elapsedMSec());
    avSplashProgress("init-subsystems");
}

void stateInit()
{
    // Each call does a part of the initialisation. Until it reports INIT_DONE the state stays 9,
    // so the next call continues and the splash can be drawn in between.
    if (manager()->incrementalInit() != KSSubsystem::INIT_DONE) {
        avSplashProgress("init-subsystems");
        return;
    }
    idleState = 10;
    avSplashProgress("finishing-subsystems");
}

void statePostInit()
{
    idleState = 900;
    avPostInitSubsystems();
    avSplashProgress("finalize-position");
}

void stateRenderer()
{
    // avStartupStep tests for 1000 after its switch, so the main loop is entered in the same call
    // that runs this step.
    idleState = 1000;
    if (const auto& f = avStartupServices().initRenderer)
        f(avGetInt("/sim/startup/xsize", 0), avGetInt("/sim/startup/ysize", 0));
    // The count lives on over the tree a reset replaces: the node is preserved.
    KSPropertyNode* session = avGetNode("/sim/session", true);
    session->setIntValue(session->getIntValue() + 1);
    session->setAttribute(KSPropertyNode::PRESERVE, true);
}

void enterMainLoop()
{
    // Set before any callback or listener runs, so a nested avStartupStep cannot enter a second
    // time.
    mainLoopEntered = true;
    theGlobalState->getPropRoot()->setBoolValue("sim/sceneryloaded", false);
    // With this service the rest is skipped, and collectorConfig is left as it was.
    if (const auto& f = avStartupServices().enterMainLoop) {
        f();
        return;
    }
    ksLogStream().setStartupLoggingEnabled(false);
    if (const auto& f = avStartupServices().switchToMainLoop)
        f();
    // The wait flag comes first and the threaded flag second; both are bools, so the compiler
    // would not notice a swap.
    collectorConfig = std::make_unique<Notifications::EmberGarbageCollectionConfigurationNotification>(
        avGetBool("/sim/ember-gc-threaded-wait"), avGetBool("/sim/ember-gc-threaded"));
    // Sent before the started notification, so the configuration is out before listeners hear that
    // the loop runs.
    Heraldo::globalTransmitter().notifyAll(*collectorConfig);
    Notifications::MainLoopNotification started(Notifications::MainLoopNotification::Type::Started);
    Heraldo::globalTransmitter().notifyAll(started);
    avAddCrashBreadcrumb("entering main loop", "info");
}

} // namespace

int32_t avIdleState() { return idleState; }

void avSetIdleState(int32_t state)
{
    // Also clears the entered flag, so setting 1000 makes the next step enter the main loop again.
    idleState = state;
    mainLoopEntered = false;
}

Notifications::EmberGarbageCollectionConfigurationNotification* avCollectorConfiguration()
{
    return collectorConfig.get();
}

void avResetIdleState()
{
    // Only requests the reset; avStartReset runs in the next avStartupStep. If no idle handler can
    // be registered, the caller has to keep calling that function itself.
    idleState = 2000;
    mainLoopEntered = false;
    if (const auto& f = avStartupServices().registerIdleHandler)
        f(avStartupStep);
}

void avStartupStep()
{
    // State 2000 has no case here and is handled below the switch. The same holds for 1000, which
    // stateRenderer sets.
    switch (idleState) {
    case 0:
        stateGraphicsReady();
        break;
    case 2:
        avInitTilepull();
        avSplashProgress("loading-nav-dat");
        idleState = 3;
        break;
    case 3:
        // False means more navigation data is to come, so state 3 repeats.
        if (avInitNav()) {
            avSplashProgress("init-scenery");
            idleState = 4;
        }
        break;
    case 4:
        stateGeneralInit();
        break;
    case 5:
    case 2005:
        statePosition();
        break;
    case 7:
    case 2007:
        stateCreate();
        break;
    case 8:
        stateBind();
        break;
    case 9:
        stateInit();
        break;
    case 10:
        statePostInit();
        break;
    case 900:
        stateRenderer();
        break;
    default:
        break;
    }

    // The machine enters the main loop once per start and once per reset; a further call
    // in state 1000 (nothing took the idle slot) does not announce it again.
    if (idleState == 1000 && !mainLoopEntered)
        enterMainLoop();
    // Tested last, so a reset requested while entering the main loop starts in this same call. The
    // state moves to 2005 only after avStartReset returns; if that throws, it stays 2000.
    if (idleState == 2000) {
        avAddCrashBreadcrumb("starting reset", "info");
        avStartReset();
        idleState = 2005;
    }
}

// ---- Steps of state 0 and 2 ------------------------------------------------------------------

void avReportGraphicsInfo()
{
    const std::string version = avGetString("/sim/rendering/gl-version");
    avSetCrashReportTag("gl-version", version);
    avSetCrashReportTag("gl-vendor", avGetString("/sim/rendering/gl-vendor"));
    avSetCrashReportTag("gl-renderer", avGetString("/sim/rendering/gl-renderer"));

    // The driver check needs exactly three words, the second containing NVIDIA. A third word of
    // "299.10" splits into 299 and 10 and brings up the warning; "300.10" does not, as 300 itself
    // passes.
    const std::vector<std::string> words = keelson::strutils::split(version);
    if (words.size() != 3 || words[1].find("NVIDIA") == std::string::npos)
        return;
    const std::vector<std::string> parts = keelson::strutils::split(words[2], ".");
    if (parts.empty())
        return;
    int major = 0;
    // std::stoi throws both for text without leading digits and for a number too large for int;
    // both exceptions derive from std::exception.
    try {
        major = std::stoi(parts[0]);
    } catch (const std::exception&) {
        return;  // not a number: nothing to compare
    }
    if (major < 300)
        avModalMessageBox("Outdated graphics drivers", "Aerovane has detected outdated drivers for your graphics card.",
                          "Please upgrade to at least version 300 of the nVidia drivers (installed version is "
                              + words[2] + ")");
}

/// The file name of the video settings for a renderer text.
static std::string videoSettingsName(std::string renderer)
{
    // The marks are tried in turn and the first kind found decides the cut. "Card 7/PCIe/SSE2" is
    // cut at its first slash and "Card 7 (rev 2)" before the bracket, so both give "Card 7.xml".
    // Text without a mark is kept whole.
    size_t cut = renderer.find("x86/");
    if (cut == std::string::npos)
        cut = renderer.find('/');
    if (cut == std::string::npos)
        cut = renderer.find(" (");
    if (cut != std::string::npos)
        renderer.resize(cut);
    return renderer + ".xml";
}

void avReadVideoSettings()
{
    // An autosave file means that settings were saved before, and the defaults for the card must
    // not override them.
    if (theGlobalState->autosaveFilePath(theGlobalState->getHomeDir()).exists())
        return;
    const std::string vendor = avGetString("/sim/rendering/gl-vendor");
    const KSPath folder = theGlobalState->getDataRoot() / "Video" / vendor;
    if (vendor.empty() || !folder.isDir())
        return;
    const KSPath file = folder / videoSettingsName(avGetString("/sim/rendering/gl-renderer"));
    if (!file.exists())
        return;
    KS_LOG(KS_INPUT, KS_INFO, "Reading video settings from " << file);
    // These settings are optional, so a bad file is logged and start-up goes on.
    try {
        readProperties(file, avGetNode("/sim/rendering", true));
    } catch (const ks_exception& e) {
        KS_LOG(KS_INPUT, KS_WARN,
               "failed to read video settings:" << e.getMessage() << "(from " << e.getOrigin() << ")");
    }
}

void avInitTilepull()
{
    // Added before the read-only test, so scenery already in the folder can be used even when
    // nothing may be synchronised.
    theGlobalState->appendDataPath(theGlobalState->getTilepullDir(), false);
    if (avGetBool("/sim/avhome-readonly"))
        return;
    avSetString("/sim/tilepull/installation-dir", (theGlobalState->getDataRoot() / "Scenery").utf8Str());
    KSSharedPtr<KSTilepull> tilepull(new KSTilepull);
    tilepull->setRoot(theGlobalState->getPropRoot());
    theGlobalState->addSubsystem("tilepull", tilepull.get(), KSSubsystemMgr::GENERAL, 0.0);
    // Bound and initialised at once instead of with the others in states 8 and 9. The root is set
    // first so that both calls work on the right tree.
    tilepull->bind();
    tilepull->init();
    if (avGetBool("/sim/tilepull/enabled"))
        avSetCrashReportTag("tilepull", "enabled");
}
