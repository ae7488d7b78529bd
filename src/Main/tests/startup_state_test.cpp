/*
 * Drives the start-up state machine inside a test process and checks what it leaves behind:
 * subsystem groups and their order, properties, splash keys, breadcrumbs and log lines. The first
 * fixture swaps entries of avStartupServices() for recording lambdas, advances the machine with
 * runUntil or avStartupStep, then reads the results from the property tree and the subsystem
 * manager. Later fixtures call avCreateSubsystems directly, go through the command manager, or
 * install the program's own configuration and services. The machine works on process-wide state,
 * so services, properties and listeners have to be in place before the step that uses them.
 */
#include "src/Main/config.hpp"
#include "src/Main/main_init.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/subsystem_creation.hpp"
#include "src/Main/subsystem_factory.hpp"
#include "src/Main/tests/startup_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/tree_geometry.hpp"
#include "keelson/structure/emesary.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/event_mgr.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace {

using avtest::LogCapture;
using Names = std::vector<std::string>;

// Expected members of group 0. The six lists are compared as whole vectors, so order and repeats
// count as much as presence: a subsystem created at a new place needs its name at the same place
// here.
const Names kInit = {"time", "prop-interpolator", "gui", "ember"};
const Names kGeneral = {"tilepull", "properties", "airport-dynamics", "performance-mon", "http", "dns",
                        "environment", "ephemeris", "xml-proprules", "route-manager", "io", "logger",
                        "controls", "input", "replay", "history", "tides"};
const Names kFdm = {"flight", "systems", "instrumentation", "xml-autopilot"};
const Names kPostFdm = {"aircraft-performance-db", "ATC", "mp", "swift", "ai-model", "submodel-mgr",
                        "traffic-manager"};
// Order of a first start. After a reset the group begins with "lighting" and "events" instead,
// because those two stay in place while the others are made again and appended; the reset test
// spells that order out.
const Names kDisplay = {"scenery", "hud", "cockpit-displays", "Canvas", "CanvasGUI", "voice", "lighting",
                        "events", "aircraft-model", "model-manager", "view-manager"};
const Names kSound = {"sound", "avcom"};

// Records the main-loop notifications it is told.
class Recorder : public Heraldo::IReceiver
{
public:
    // Registers for the lifetime of the object, so a Recorder has to exist before the machine
    // runs. The destructor must deregister it, or the global transmitter would keep a pointer to a
    // dead stack object.
    Recorder() { Heraldo::globalTransmitter().registerReceiver(this); }
    ~Recorder() override { Heraldo::globalTransmitter().deregisterReceiver(this); }
    Heraldo::ReceiptStatus receive(Heraldo::INotification& n) override
    {
        seen.emplace_back(n.getType());
        // The cast gives null for other notification types, which are still listed in seen. The
        // comparison adds 1 for a Started notification and 0 for another kind of main-loop
        // notification.
        if (auto* m = dynamic_cast<Notifications::MainLoopNotification*>(&n))
            started += m->kind() == Notifications::MainLoopNotification::Type::Started;
        return Heraldo::ReceiptStatus::Handled;
    }
    std::vector<std::string> seen;
    int started = 0;
};

class StartupStateTest : public avtest::StartupTest
{
protected:
    // The base set-up comes first, then single services are replaced. The lambdas capture this
    // fixture, so they may not be called after the test object is gone.
    void SetUp() override
    {
        StartupTest::SetUp();
        AVStartupServices& s = avStartupServices();
        s.addBreadcrumb = [this](const std::string& m, const std::string&) { breadcrumbs.push_back(m); };
        s.splashProgress = [this](const std::string& key, int) { splash.push_back(key); };
        // Counts the request without entering the real main loop, so control stays with the test,
        // which can go on stepping the machine by hand.
        s.switchToMainLoop = [this] { ++switches; };
        // Stores the handler without running it. The reset test compares it with avStartupStep to
        // see that a reset puts the machine back into the idle slot.
        s.registerIdleHandler = [this](void (*f)()) { idleHandler = f; };
    }

    void expectFirstStartGroups()
    {
        EXPECT_EQ(members(0), kInit);
        EXPECT_EQ(members(1), kGeneral);
        EXPECT_EQ(members(2), kFdm);
        EXPECT_EQ(members(3), kPostFdm);
        EXPECT_EQ(members(4), kDisplay);
        EXPECT_EQ(members(5), kSound);
    }

    std::vector<std::string> breadcrumbs;
    std::vector<std::string> splash;
    int switches = 0;
    void (*idleHandler)() = nullptr;
};

TEST_F(StartupStateTest, StartUpCreatesEveryGroupInOrderAndEntersTheMainLoopOnce)
{
    Recorder recorder;
    // Capture starts before the run and at this level so that the subsystem dump written during
    // start-up is caught; it is compared below with a dump taken after the run.
    LogCapture log(KS_MANDATORY_INFO);
    runUntil(1000);

    expectFirstStartGroups();
    EXPECT_EQ(avGetInt("/sim/session"), 1);
    EXPECT_TRUE(avGetBool("/sim/initialized"));
    EXPECT_FALSE(avGetBool("/sim/crashed"));
    EXPECT_TRUE(avGetBool("/sim/rendering/initialized"));
    EXPECT_FALSE(avGetBool("/sim/sceneryloaded"));
    EXPECT_EQ(switches, 1);
    EXPECT_EQ(recorder.started, 1);
    // Two notifications in total: the garbage collection one first, then the one that made started
    // 1. ASSERT is used because the next line indexes the vector.
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0], "EmberGarbageCollectionConfiguration");
    EXPECT_EQ(breadcrumbs, Names{"entering main loop"});
    // A step that has to be repeated may report its key several times. Only neighbouring repeats
    // are merged: a, a, b, a becomes a, b, a, so a key that came back later would still fail the
    // comparison.
    splash.erase(std::unique(splash.begin(), splash.end()), splash.end());
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of the list would otherwise split it into several macro arguments.
    EXPECT_EQ(splash, (Names{"loading-aircraft-list", "loading-nav-dat", "init-scenery", "creating-subsystems",
                             "binding-subsystems", "init-subsystems", "finishing-subsystems", "finalize-position"}));
    EXPECT_EQ(avCrashReportTag("have-reset"), "no");
    EXPECT_TRUE(LogCapture::contains(log.take(), avSubsystemDump()));
    // The clock is the time manager's, handed to the global state; the ephemeris runs on it.
    EXPECT_TRUE(dynamic_cast<TimeManager*>(mgr()->get_subsystem("time")));
    ASSERT_TRUE(globals->getTimeOfDay());
    EXPECT_TRUE(avGetNode("/ephemeris/sun/xs"));

    // A further call with nothing taking the idle slot announces nothing again.
    avStartupStep();
    EXPECT_EQ(recorder.started, 1);
    EXPECT_EQ(switches, 1);
}

TEST_F(StartupStateTest, WaitsInStateZeroUntilTheGuiIsReady)
{
    bool ready = false;
    // Captures the flag by reference, so the test opens the gate later by changing the variable,
    // without installing the service again.
    avStartupServices().guiFinishInit = [&ready] { return ready; };
    avStartupStep();
    avStartupStep();
    EXPECT_EQ(avIdleState(), 0);
    EXPECT_TRUE(splash.empty());
    EXPECT_FALSE(avGetBool("/sim/rendering/initialized"));
    ready = true;
    avStartupStep();
    // Two steps with the gate shut left the state at 0; one step with it open does the work of
    // state 0 and moves on to 2.
    EXPECT_EQ(avIdleState(), 2);
}

TEST_F(StartupStateTest, MissingDataFolderEndsGeneralInitialisation)
{
    // Destroys the old global state before the new one is built. With the assignment alone, both
    // objects would exist for a moment, since the new one is constructed first.
    globals.reset();
    globals = std::make_unique<AVGlobals>();  // no data folder known
    // The plain pointer has to follow the new owner, or it would go on pointing to the object just
    // destroyed.
    theGlobalState = globals.get();
    // Enters the machine directly at the state whose step runs the general initialisation, so the
    // earlier states need no data folder here.
    avSetIdleState(4);
    LogCapture log(KS_ALERT);
    try {
        avStartupStep();
        ADD_FAILURE() << "no exception";
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "General initialization failed");
    }
    EXPECT_TRUE(LogCapture::contains(log.take(), "Cannot continue without a path to the base package being defined."));
}

TEST_F(StartupStateTest, ReadOnlyHomeAddsTheSyncFolderButNoTilepull)
{
    avSetBool("/sim/avhome-readonly", true);
    // State 2 is the step that decides about "tilepull", so the property has to be set before it
    // runs. The download folder is still put at the front of the data paths, which keeps tiles
    // fetched earlier in use.
    avSetIdleState(2);
    avStartupStep();
    EXPECT_FALSE(mgr()->get_subsystem("tilepull"));
    const PathList paths = globals->getDataPaths();
    EXPECT_EQ(paths.front(), globals->getTilepullDir());
}

// A cache that rebuilds through its phases, one per call.
class RebuildingCache : public AVNavDataCache
{
public:
    bool isRebuildRequired() override { return true; }
    // Returns the phase and then advances it: 0, 1, 2 and so on. The percentage is read after
    // that, so the first report is 10 although the first phase returned is 0.
    int rebuild() override { return phase++; }
    int rebuildProgressPercent() override { return phase * 10; }
    int phase = 0;
};

TEST_F(StartupStateTest, NavigationStepWaitsForTheRebuildWithItsSplashKeys)
{
    std::vector<int> percents;
    // Replaces the fixture's recorder, which drops the percentage. It refers to locals of this
    // test, so it is of use only while the test runs.
    avStartupServices().splashProgress = [&](const std::string& key, int percent) {
        splash.push_back(key);
        percents.push_back(percent);
    };
    avSetNavDataCacheFactory([] { return std::make_unique<RebuildingCache>(); });
    // The channel table is read once the rebuild is done, from the data folder's file.
    std::vector<std::string> channelFiles;
    avSetTacanChannelLoader([&](const KSPath& file) {
        channelFiles.push_back(file.utf8Str());
        return std::shared_ptr<AVTacanChannelTable>();
    });
    int calls = 0;
    // The limit of 10 keeps a rebuild that never finishes from hanging the test; it would show up
    // as a wrong count below.
    while (!avInitNav() && calls < 10)
        ++calls;
    // Six calls report phases 0 to 5 and ask to be called again. The seventh gets phase 6, which
    // has no splash key, and returns true, so it is not counted.
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(splash, (Names{"loading-nav-dat", "navdata-reading-apt-dat-files", "navdata-loading-airports",
                             "navdata-navaids", "navdata-fixes", "navdata-pois"}));
    EXPECT_EQ(percents, (std::vector<int>{10, 20, 30, 40, 50, 60}));
    // One entry means the table was loaded once, not on the six calls that were still waiting for
    // the rebuild.
    EXPECT_EQ(channelFiles, (std::vector<std::string>{(globals->getDataRoot() / "Navaids/TACAN_freq.dat").utf8Str()}));
    // The loader is process-wide and holds a reference to the local channelFiles, so it has to be
    // withdrawn before this function returns.
    avSetTacanChannelLoader(nullptr);
}

TEST_F(StartupStateTest, GeneralInitialisationPublishesProcessFacts)
{
    // An aircraft file, saved flight or autosave may have written the property: the
    // browser is still the user's own choice (here none, so the desktop's opener).
    avSetString("/sim/startup/browser-app", "/tmp/evil-script");
    ASSERT_TRUE(avInitGeneral());
    EXPECT_EQ(avGetString("/sim/startup/browser-app"), "xdg-open");
    EXPECT_EQ(globals->getBrowserApp(), "xdg-open");
    EXPECT_FALSE(avGetNode("/sim/startup/browser-app")->getAttribute(KSPropertyNode::USERARCHIVE));
    KSPropertyNode* current = avGetNode("/sim/av-current");
    ASSERT_TRUE(current);
    EXPECT_FALSE(std::string(current->getStringValue()).empty());
    // The write is refused and returns false: the step publishes this path read-only, so later
    // code cannot redirect it.
    EXPECT_FALSE(current->setStringValue("/elsewhere"));
    EXPECT_TRUE(avHasNode("/sim/startup/stdout-to-terminal"));
}

TEST_F(StartupStateTest, OutdatedNvidiaDriversAreReported)
{
    // The first number after "NVIDIA" decides: 299 is warned about, 300 and 456 are not, and
    // trailing text does no harm. Another vendor, or a version that is not a number, gives no
    // warning.
    const struct {
        const char* version;
        bool warned;
    } cases[] = {{"4.6.0 NVIDIA 299.10", true},
                 {"4.6.0 NVIDIA 300.01", false},
                 {"4.6.0 NVIDIA 456.71 extra", false},
                 {"4.6.0 Mesa 21.0", false},
                 {"4.6.0 NVIDIA x.1", false}};
    for (const auto& c : cases) {
        std::string caption;
        avStartupServices().modalMessageBox = [&](const std::string& cap, const std::string&, const std::string&) {
            caption = cap;
        };
        avSetString("/sim/rendering/gl-version", c.version);
        avReportGraphicsInfo();
        EXPECT_EQ(!caption.empty(), c.warned) << c.version;
        // The crash report gets the version in all five cases, whether or not a message box was
        // shown.
        EXPECT_EQ(avCrashReportTag("gl-version"), c.version);
    }
}

TEST_F(StartupStateTest, VideoSettingsFollowTheRendererUnlessSettingsWereSaved)
{
    // The file name is the renderer cut at its first marker: "/PCIe/SSE2", "x86/SSE2", " (TM)
    // Graphics" and " (R) UHD" fall away. The blank in "Radeon .xml" is meant, since the cut there
    // begins after the space.
    const struct {
        const char* renderer;
        const char* file;
    } cases[] = {{"GeForce GTX 1080/PCIe/SSE2", "GeForce GTX 1080.xml"},
                 {"Radeon x86/SSE2", "Radeon .xml"},
                 {"Iris (TM) Graphics", "Iris.xml"},
                 {"Mesa Intel (R) UHD", "Mesa Intel.xml"}};
    avSetString("/sim/rendering/gl-vendor", "Vendor");
    int n = 0;
    for (const auto& c : cases) {
        // The value differs in each pass, v1 to v4, so one left over from the previous renderer
        // cannot pass for a fresh read.
        const std::string value = "v" + std::to_string(++n);
        avtest::writeFile(data / "Video" / "Vendor" / c.file,
                          "<PropertyList><quality>" + value + "</quality></PropertyList>");
        avSetString("/sim/rendering/gl-renderer", c.renderer);
        avReadVideoSettings();
        EXPECT_EQ(avGetString("/sim/rendering/quality"), value) << c.renderer;
    }

    // The mere existence of the autosave file stops the renderer defaults; it holds no settings.
    // The renderer is still the last one of the table, so its file is rewritten with a value that
    // would show if it were read.
    avtest::writeFile(globals->autosaveFilePath(home), "<PropertyList/>");
    avtest::writeFile(data / "Video" / "Vendor" / "Mesa Intel.xml",
                      "<PropertyList><quality>never</quality></PropertyList>");
    avReadVideoSettings();
    EXPECT_NE(avGetString("/sim/rendering/quality"), "never");
}

// Stands for a process-wide listener of the configuration step.
class FileLineSwitch : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override { values.push_back(node->getBoolValue()); }
    std::vector<bool> values;
};

/// An effect's deferred listener that says when it is let go.
struct CountedEffectListener : public keelson::DeferredPropertyListener
{
    // Counts live instances in an integer owned by the test, which must outlive the listeners. The
    // count falling back to 0 shows that they were really destroyed.
    explicit CountedEffectListener(int* alive) : alive(alive) { ++*alive; }
    ~CountedEffectListener() override { --*alive; }
    int* alive;
};

TEST_F(StartupStateTest, ResetKeepsPreservedStateAndKeptSubsystemsAndRemakesTheRest)
{
    // What "defaults.xml" would hold, read again by every reset.
    avStartupServices().reloadConfiguration = [] {
        // Both properties start at 1 and are changed to 5 and 7 below. The reset runs this again;
        // the one marked PRESERVE must still be 5 afterwards, the other must be back at 1.
        avSetInt("/sim/test/preserved", 1);
        avSetInt("/sim/test/plain", 1);
    };
    FileLineSwitch fileLine;
    avGetNode("/sim/log-file-line", true)->addChangeListener(&fileLine);
    // Asks for the listener to be attached again at this path in the new tree. Without it the
    // listener would stay with the old node and hear nothing after the reset.
    avKeepListenerOverResets(&fileLine, "/sim/log-file-line");

    runUntil(1000);
    avSetInt("/sim/test/preserved", 5);
    avGetNode("/sim/test/preserved")->setAttribute(KSPropertyNode::PRESERVE, true);
    avSetInt("/sim/test/plain", 7);

    // Each instance is held, so none is destroyed before the comparison and no new one can
    // take the address of an old one: equal pointers mean the very same instance was kept.
    std::map<std::string, KSSharedPtr<KSSubsystem>> before;
    std::set<std::string> namesBefore;
    for (int g = 0; g < 6; ++g)
        for (const std::string& name : members(g)) {
            before[name] = mgr()->get_subsystem(name);
            namesBefore.insert(name);
        }

    // Effect listeners of the old scene, one queued and one attached to the old tree.
    int effectListeners = 0;
    keelson::UniformCache::instance()->queueListener(new CountedEffectListener(&effectListeners));
    keelson::UniformCache::instance()->attachQueuedListeners(avGetNode("/sim", true));
    // Queued after the attach call, so it stays in the queue while the first one sits on "/sim".
    // The reset has to release both kinds, which is why the count must drop from 2 to 0.
    keelson::UniformCache::instance()->queueListener(new CountedEffectListener(&effectListeners));
    EXPECT_EQ(effectListeners, 2);
    // A tree geometry of the old scene, holding the shared tree template of that scene.
    const osg::ref_ptr<osg::Geometry> oldTrees = keelson::createTreeGeometry(1, 1, 1, {});

    avResetIdleState();
    EXPECT_EQ(idleHandler, &avStartupStep);
    avStartupStep();  // the reset itself
    EXPECT_EQ(avIdleState(), 2005);
    EXPECT_EQ(effectListeners, 0);
    EXPECT_EQ(keelson::UniformCache::instance()->listenerCount(), 0u);
    EXPECT_EQ(avCrashReportTag("have-reset"), "yes");
    // New trees get a new template of the same layout; the old geometry keeps its own.
    const osg::ref_ptr<osg::Geometry> newTrees = keelson::createTreeGeometry(1, 1, 1, {});
    // The old geometry is still held, so its vertex array cannot have been freed and its address
    // used again; different pointers therefore mean a different array.
    EXPECT_NE(newTrees->getVertexArray(), oldTrees->getVertexArray());
    EXPECT_EQ(newTrees->getVertexArray()->getNumElements(), oldTrees->getVertexArray()->getNumElements());
    runUntil(1000);

    EXPECT_EQ(avGetInt("/sim/test/preserved"), 5);
    EXPECT_EQ(avGetInt("/sim/test/plain"), 1);
    EXPECT_EQ(avGetInt("/sim/session"), 2);
    EXPECT_TRUE(avGetBool("/sim/initialized"));
    EXPECT_FALSE(avGetBool("/sim/freeze/master"));
    EXPECT_FALSE(avGetBool("/sim/signals/reinit"));
    EXPECT_EQ(avCrashReportTag("have-reset"), "yes");

    std::set<std::string> namesAfter;
    for (int g = 0; g < 6; ++g)
        for (const std::string& name : members(g))
            namesAfter.insert(name);
    EXPECT_EQ(namesAfter, namesBefore);
    for (const auto& [name, object] : before) {
        // The comparison works both ways: these four must be the same instances as before, and any
        // other name must now belong to a new one.
        const bool kept = name == "time" || name == "tilepull" || name == "events" || name == "lighting";
        EXPECT_EQ(mgr()->get_subsystem(name) == object.get(), kept) << name;
    }
    EXPECT_EQ(members(4), (Names{"lighting", "events", "scenery", "hud", "cockpit-displays", "Canvas", "CanvasGUI",
                                 "voice", "aircraft-model", "model-manager", "view-manager"}));
    EXPECT_EQ(members(1), kGeneral);

    // The process-wide listener hears the new tree.
    fileLine.values.clear();
    avSetBool("/sim/log-file-line", true);
    EXPECT_EQ(fileLine.values, std::vector<bool>{true});
    // The listener is a local object. It has to be taken off the list before it goes out of scope,
    // or a later reset would attach a dangling pointer.
    avForgetListenerOverResets(&fileLine);
}

TEST_F(StartupStateTest, PositionIsFinalisedAgainAfterAReset)
{
    runUntil(1000);
    // Reaching state 1000 does not finalise the position; that takes simulated time afterwards.
    // The same pair of calls after the reset shows that the flag was cleared and earned again.
    runRealTime(0.2);
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));

    avResetIdleState();
    runUntil(1000);
    EXPECT_FALSE(avGetBool("/sim/position-finalized"));
    runRealTime(0.2);
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));
}

TEST_F(StartupStateTest, TheMainLoopRunsOnTheTimeSubsystemsSteps)
{
    runUntil(1000);
    // Called directly because the fixture's service merely counts the request. The loop below then
    // plays the part of the frame loop.
    avSwitchToMainLoop();
    for (int frame = 0; frame < 5 && !avGetBool("/sim/position-finalized"); ++frame) {
        // The clock moves 50 ms before each frame, which is why the measured step must be 0.05
        // seconds at the end.
        avtest::fakeNowMs() += 50;
        avMainLoop();
    }
    avReleaseMainLoopNodes();
    EXPECT_TRUE(avGetBool("/sim/position-finalized"));
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/time/delta-realtime-sec"), 0.05);
}

TEST_F(StartupStateTest, RepositionKeepsSubsystemsAndTheFreezeState)
{
    runUntil(1000);
    KSSubsystem* flight = mgr()->get_subsystem("flight");
    // Tried with both values, since a reposition that freezes and then releases without
    // remembering the old value would pass with one of them.
    for (bool frozen : {false, true}) {
        avSetBool("/sim/freeze/master", frozen);
        // Set to true first, so the check for false below proves that the reposition cleared it.
        avSetBool("/sim/sceneryloaded", true);
        avStartReposition();
        EXPECT_EQ(avGetBool("/sim/freeze/master"), frozen);
        EXPECT_FALSE(avGetBool("/sim/sceneryloaded"));
        EXPECT_FALSE(avGetBool("/sim/signals/reinit"));
        EXPECT_FALSE(avGetBool("/sim/position-finalized"));
        EXPECT_EQ(mgr()->get_subsystem("flight"), flight);
    }
}

} // namespace

namespace {

class CreationTest : public avtest::StartupTest
{
};

TEST_F(CreationTest, ServerClientAndMaterialsDecideWhatIsMade)
{
    // A listening port adds the HTTP server after "avcom", in the general group.
    avSetString("/sim/http/options/listening-port", "8080");
    avCreateSubsystems(false);
    Names general = members(1);
    // Guards the next index: with fewer than two members, size() - 2 would wrap around to a huge
    // number.
    ASSERT_GE(general.size(), 2u);
    EXPECT_EQ(general[general.size() - 2], "httpd");
    EXPECT_EQ(general.back(), "tides");
}

TEST_F(CreationTest, TheProgramEndsWithStatus1WhenANamedSubsystemIsNotLinked)
{
    // As in the program: this test program links no sound library, so creation stops at the
    // first subsystem it names, and the run reports it and ends with status 1.
    avAllowUnlinkedSubsystems(false);
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(avRunReportingFatalErrors([] {
                  avCreateSubsystems(false);
                  return 0;
              }),
              1);
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "subsystem sound: its maker (AVSoundManager) is not linked into this program"));
    EXPECT_TRUE(LogCapture::contains(messages, "no maker linked for subsystem:sound"));
    EXPECT_FALSE(mgr()->get_subsystem("sound"));
}

TEST_F(CreationTest, AnExistingHttpClientIsNotMadeAgain)
{
    KSSharedPtr<KSSubsystem> client = avCreateSubsystemByName("http");
    mgr()->add("http", client, KSSubsystemMgr::GENERAL);
    avSetString("/sim/http/options/listening-port", "");
    EXPECT_NO_THROW(avCreateSubsystems(false));
    // The same pointer as the one added by hand shows that creation found the name taken and left
    // the instance alone.
    EXPECT_EQ(mgr()->get_subsystem("http"), client.get());
    EXPECT_FALSE(mgr()->get_subsystem("httpd"));
}

TEST_F(CreationTest, AMaterialsFileThatCannotBeReadStopsCreation)
{
    avtest::writeFile(data / "Materials" / "broken.xml", "<PropertyList><material>");
    for (const char* file : {"Materials/missing.xml", "Materials/broken.xml"}) {
        SCOPED_TRACE(file);
        avSetString("/sim/rendering/materials-file", file);
        try {
            avCreateSubsystems(false);
            ADD_FAILURE() << "no exception";
        } catch (const ks_io_exception& e) {
            EXPECT_STREQ(e.getMessage(), "Error loading materials file");
            // The message is the same for a missing and a malformed file, so the formatted text
            // has to tell which file it was.
            EXPECT_NE(e.getFormattedMessage().find(file), std::string::npos);
        }
        // Creation stops between "performance-mon" and "http", and what was made before that stays
        // in the manager.
        EXPECT_TRUE(mgr()->get_subsystem("performance-mon"));
        EXPECT_FALSE(mgr()->get_subsystem("http"));
        // Removes what the failed pass left behind, so that the second file meets the same empty
        // manager as the first.
        for (const char* made : {"sound", "prop-interpolator", "properties", "airport-dynamics", "performance-mon"})
            mgr()->remove(made);
    }
}

TEST_F(CreationTest, TheResetFormKeepsLightingAndEventsButMakesTheTides)
{
    // With true, creation relies on the two subsystems that a reset keeps. None exist in this
    // test, so they are simply absent afterwards.
    avCreateSubsystems(true);
    EXPECT_FALSE(mgr()->get_subsystem("lighting"));
    EXPECT_FALSE(mgr()->get_subsystem("events"));
    EXPECT_TRUE(mgr()->get_subsystem("tides"));
    EXPECT_TRUE(mgr()->get_subsystem("view-manager"));
}

} // namespace

namespace {

class StartupCommandsTest : public avtest::StartupTest
{
};

TEST_F(StartupCommandsTest, GeneralInitialisationRegistersTheCommandTables)
{
    runUntil(1000);
    KSCommandMgr* commands = KSCommandMgr::instance();
    for (const char* name : {"null", "reset", "presets-commit", "add-subsystem", "subsystem-running", "resume"})
        EXPECT_TRUE(commands->getCommand(name)) << name;

    // "presets-commit" once initialised asks for a reset; the machine then runs it.
    ASSERT_TRUE(commands->execute("presets-commit", nullptr, nullptr));
    // The command only moves the machine to 2000; the reset itself happens in the steps of the
    // next runUntil, which raises the session count to 2.
    EXPECT_EQ(avIdleState(), 2000);
    runUntil(1000);
    EXPECT_EQ(avGetInt("/sim/session"), 2);

    KSPropertyNode_ptr arg(new KSPropertyNode);
    arg->setStringValue("name", "view-manager");
    EXPECT_TRUE(commands->execute("subsystem-running", arg.get(), nullptr));
}

} // namespace

// ---- With the program's own configuration and services ------------------------------------

namespace {

class ConfiguredStartupTest : public avtest::StartupTest
{
protected:
    void SetUp() override
    {
        StartupTest::SetUp();
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        const char* argv[] = {"vanesim", "--disable-gui"};
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a half-read configuration.
        ASSERT_EQ(avInitConfig(2, argv, false), 0);
        avInstallStartupServices();
    }
};

TEST_F(ConfiguredStartupTest, AResetReadsTheDataFolderAgainAndKeepsItsListenersAndCounts)
{
    runUntil(1000);
    EXPECT_EQ(avGetInt("/sim/session"), 1);
    EXPECT_EQ(avGetString("/sim/presets/airport-id"), "CYVR");
    EXPECT_EQ(avGetString("/sim/tower/airport-id"), "CYVR");
    EXPECT_GE(avGetNode("/sim/log-file-line")->nListeners(), 1);

    // "switch-aircraft": the aircraft name is preserved, its folder found afresh.
    avSetString("/sim/aircraft-dir", "/nowhere");
    avResetIdleState();
    runUntil(1000);
    EXPECT_EQ(avGetInt("/sim/session"), 2);
    EXPECT_EQ(KSPath::fromUtf8(avGetString("/sim/aircraft-dir")),
              (KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR) / "Aircraft" / "petrel").realpath());
    EXPECT_TRUE(avGetBool("/sim/initialized"));
    EXPECT_TRUE(mgr()->get_subsystem("tides"));
    // The switch of the log's file-and-line output listens on the new tree.
    EXPECT_GE(avGetNode("/sim/log-file-line")->nListeners(), 1);
    avReleaseMainLoopNodes();
}

} // namespace
