// The global state object: construction, cached nodes, the property-root reset, owned
// listeners, the order of destruction, and the folders with their resource providers.

#include "src/Aircraft/controls.hpp"
#include "src/Main/globals.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/fake_views.hpp"
#include "test_support.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/ground_lights.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Fog>
#include <osgDB/Registry>

#include <algorithm>

namespace {

using avtest::LogCapture;
using avtest::writeFile;

class GlobalsStateTest : public avtest::GlobalsTest
{
};

TEST_F(GlobalsStateTest, ConstructionCreatesTheCachedNodes)
{
    // These nodes are checked before the test calls any getter, so a node made only on first use
    // would fail here. The path is streamed so that a failure names the missing node.
    for (const char* path : {"position/longitude-deg", "position/latitude-deg", "position/altitude-ft",
                             "sim/current-view/viewer-lon-deg", "sim/current-view/viewer-lat-deg",
                             "sim/current-view/viewer-elev-ft", "orientation/heading-deg",
                             "orientation/pitch-deg", "orientation/roll-deg"})
        EXPECT_TRUE(avHasNode(path)) << path;
    // Nothing has set a position yet, so the three parts read exactly 0 and need no tolerance.
    const KSGeod pos = globals->getAircraftPosition();
    EXPECT_EQ(pos.getLongitudeRad(), 0.0);
    EXPECT_EQ(pos.getLatitudeRad(), 0.0);
    EXPECT_EQ(pos.getElevationM(), 0.0);
    EXPECT_NE(globals->getRenderer(), nullptr);
    EXPECT_NE(globals->getLocale(), nullptr);
}

TEST_F(GlobalsStateTest, PositionAndOrientationFromTheCachedNodes)
{
    // The nodes hold degrees and feet, while the getters checked below answer in radians and
    // metres: 180 degrees is pi, 1000 ft times 0.3048 is 304.8 m, and -90 degrees is -pi/2.
    avSetDouble("/position/longitude-deg", 180.0);
    avSetDouble("/position/altitude-ft", 1000.0);
    avSetDouble("/sim/current-view/viewer-lat-deg", -90.0);
    avSetDouble("/orientation/heading-deg", 10.0);
    avSetDouble("/orientation/pitch-deg", 2.0);
    avSetDouble("/orientation/roll-deg", -3.0);
    const KSGeod pos = globals->getAircraftPosition();
    EXPECT_DOUBLE_EQ(pos.getLongitudeRad(), 3.141592653589793);
    EXPECT_DOUBLE_EQ(pos.getElevationM(), 304.8);
    EXPECT_DOUBLE_EQ(globals->getViewPosition().getLatitudeRad(), -3.141592653589793 / 2);
    // The three angles differ in value, and one in sign, so a swap among the output arguments
    // would show. They stay in degrees, as in the nodes.
    double h = 0, p = 0, r = 0;
    globals->getAircraftOrientation(h, p, r);
    EXPECT_EQ(h, 10.0);
    EXPECT_EQ(p, 2.0);
    EXPECT_EQ(r, -3.0);
    // The earth-centred point of the pole is on the axis, below the equatorial radius.
    const KSVec3<double> pole = globals->getViewPositionCart();
    // At latitude -90 degrees and height 0 the x part is a radius times the cosine of -90 degrees,
    // which is zero apart from rounding. The z part is minus the polar radius of the WGS 84
    // ellipsoid, about 6356.752 km; a sphere with the equatorial radius of 6378.137 km would miss
    // by some 21 km.
    EXPECT_NEAR(pole[0], 0.0, 1e-6);
    EXPECT_NEAR(pole[2], -6356752.314, 1e-2);

    EXPECT_EQ(globals->getWarp(), 0);
    // The warp is read back through its property and the warp delta through its getter, so the
    // first of the two checks also shows that the value reaches the tree.
    globals->setWarp(3600);
    globals->setWarpDelta(-5);
    EXPECT_EQ(avGetInt("/sim/time/warp"), 3600);
    EXPECT_EQ(globals->getWarpDelta(), -5);
}

// Adds one to a counter of the test when it is destroyed, so that no deletion, one deletion and a
// double deletion can be told apart. The counter has to outlive the listener.
struct CountingListener : KSPropertyChangeListener {
    explicit CountingListener(int* deaths) : deaths(deaths) {}
    ~CountingListener() override { ++*deaths; }
    int* deaths;
};

TEST_F(GlobalsStateTest, ResetPropertyRootStartsAFreshTree)
{
    // Set before the reset, because the fresh tree has to get /sim/av-root back from the data root
    // that the global object remembers.
    globals->setDataRoot(data);
    avSetString("/some/value", "old");
    // This pointer leads into the old tree, so it is checked here and not used after the reset.
    KSPropertyNode* oldLocaleIntl = globals->getLocale() ? props()->getNode("/sim/intl") : nullptr;
    ASSERT_NE(oldLocaleIntl, nullptr);
    // The alias ties two nodes of the old tree together, so the reset has to take down a tree with
    // a link inside it.
    avGetNode("/alias/here", true)->alias("/some/value");
    int deaths = 0;
    // The global object takes the listener over and deletes it in the reset, so the test must not
    // delete it.
    globals->addListenerToCleanup(new CountingListener(&deaths));

    globals->resetPropertyRoot();
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(avHasNode("/some/value"));
    EXPECT_EQ(avGetString("/sim/av-root"), globals->getDataRoot().utf8Str());
    // The refused write shows that the node in the new tree is write-protected again and not just
    // filled in.
    EXPECT_FALSE(avSetString("/sim/av-root", "/elsewhere"));
    EXPECT_TRUE(avHasNode("/sim/intl/locale"));  // the new locale lives in the new tree
    // The getter reads through cached nodes. This write goes to the new tree, so 90 comes back
    // only if the cache was pointed at the new nodes; a stale cache would still answer from the
    // old tree.
    avSetDouble("/position/longitude-deg", 90.0);
    EXPECT_DOUBLE_EQ(globals->getAircraftPosition().getLongitudeDeg(), 90.0);

    // The reset must have emptied the list of owned listeners, or the destructor would delete this
    // one a second time.
    globals.reset();
    theGlobalState = nullptr;
    EXPECT_EQ(deaths, 1);  // deleted exactly once
}

TEST_F(GlobalsStateTest, DestructionSavesFirstAndTearsDownInOrder)
{
    globals->loadUserSettings();
    avSetBool("/sim/startup/save-on-exit", true);
    // Setting the string creates the node, so the next line has something to put the USERARCHIVE
    // attribute on.
    avSetString("/sim/user/choice", "kept");
    avGetNode("/sim/user/choice")->setAttribute(KSPropertyNode::USERARCHIVE, true);
    // The test holds a reference of its own beside the one the global object takes. The library
    // therefore outlives the teardown, and a count of 1 afterwards means that only the test still
    // holds it.
    KSSharedPtr<KSMaterialLib> library = new KSMaterialLib;
    globals->setMaterialLibrary(library);
    KSModelLib::init(globals->getDataRoot().utf8Str(), globals->getPropRoot());
    osg::ref_ptr<osg::Node> cached = new osg::Node;
    // The registry is a singleton of the whole process and outlives `globals`, so the model stays
    // in its cache unless the teardown clears it.
    osgDB::Registry::instance()->addEntryToObjectCache("cached-model.ac", cached.get());
    // Drops what was recorded so far, so that the exact comparison below sees only the calls of
    // the teardown.
    avStandInCalls().clear();
    // The path has to be asked for now: by the time the file is checked, `globals` is gone.
    const KSPath file = globals->autosaveFilePath({});

    globals.reset();
    theGlobalState = nullptr;

    EXPECT_EQ(KSModelLib::propertyRoot(), nullptr);
    EXPECT_FALSE(osgDB::Registry::instance()->getRefFromObjectCache("cached-model.ac").valid());

    EXPECT_TRUE(file.exists());
    // The whole list is compared, so a wrong order, a missing call and an extra call all fail. The
    // viewer's threads stop before the pager is cancelled and cleared, and the renderer is deleted
    // after both.
    const std::vector<std::string> expected = {
        "viewer:stop-threading", "pager:cancel",        "pager:clear",
        "renderer:deleted",      "font-cache:shutdown", "screenshot:release",
    };
    EXPECT_EQ(avStandInCalls(), expected);
    EXPECT_EQ(library.getNumRefs(), 1u) << "the global state let its material library go";
    EXPECT_FALSE(keelson::ResourceManager::haveInstance());
}

TEST_F(GlobalsStateTest, SetRendererKeepsTheInstalledOne)
{
    AVRenderer* current = globals->getRenderer();
    avStandInCalls().clear();
    // Installing the pointer that is already held must not delete it first, or the global object
    // would be left with a dangling renderer. The empty call list shows that nothing was deleted.
    globals->setRenderer(current);
    EXPECT_TRUE(avStandInCalls().empty());
    // Null replaces the renderer like any other value: the old one is deleted and the getter
    // answers null from then on.
    globals->setRenderer(nullptr);
    EXPECT_EQ(avStandInCalls(), std::vector<std::string>{"renderer:deleted"});
    EXPECT_EQ(globals->getRenderer(), nullptr);
}

// ---- Folders and providers ---------------------------------------------------------------

TEST_F(GlobalsStateTest, TheRendererDrawsTheGroundLightsTheSunAndVisibilityCallFor)
{
    AVRenderer* renderer = globals->getRenderer();
    // Each channel has its own value, so a swap would show. All three are exact in binary, so the
    // colour can be compared without a tolerance after the step from double to float.
    avSetDouble("/rendering/dome/fog/red", 0.5);
    avSetDouble("/rendering/dome/fog/green", 0.25);
    avSetDouble("/rendering/dome/fog/blue", 0.125);
    const struct {
        double sunDeg, visibility;
        bool hotspots;
        unsigned mask;
    } cases[] = {
        {45.0, 20000.0, false, 0xFFFFF83Fu},
        {96.0, 4000.0, false, 0xFFFFFFBFu},
        {85.0, 4999.0, true, 0xFFFFFC7Fu},
    };
    // The masks lack bits 6 to 10 in the first row, bit 6 in the second and bits 7 to 9 in the
    // third. Bit 6 is set only in the row with hotspots on. One renderer goes through all rows, so
    // the second row also shows that bits 7 to 10 come back after they were cleared.
    for (const auto& c : cases) {
        // The table holds degrees and the property radians; the divisor is 180 / pi, so 45 degrees
        // becomes about 0.785.
        avSetDouble("/sim/time/sun-angle-rad", c.sunDeg / 57.29577951308232);
        avSetDouble("/environment/visibility-m", c.visibility);
        avSetBool("/sim/panel-hotspots", c.hotspots);
        renderer->updateGroundLights();
        EXPECT_EQ(renderer->getCullMask(), c.mask) << c.sunDeg << " " << c.visibility;
        auto* fog = static_cast<const osg::Fog*>(
            keelson::GroundLightManager::instance()->getRunwayLightStateSet()->getAttribute(osg::StateAttribute::FOG));
        // The expected density comes from the helper itself, so this checks that the visibility of
        // the row reaches the fog, not the formula behind it.
        EXPECT_FLOAT_EQ(fog->getDensity(), float(keelson::GroundLightManager::runwayFogDensity(c.visibility)));
        EXPECT_EQ(fog->getColor(), osg::Vec4f(0.5f, 0.25f, 0.125f, 1.0f));
    }
}

TEST_F(GlobalsStateTest, DataRootGivenOneLevelTooHighIsRepaired)
{
    // The data folder with its version file lies one level below the folder that is passed in.
    writeFile(root / "install/data/version", "2041.2.0\n");
    LogCapture log(KS_ALERT);
    globals->setDataRoot(root / "install");
    // The getter answers the resolved folder, so the expected path goes through realpath() too;
    // otherwise a symbolic link on the way to the test folder would make the two differ.
    EXPECT_EQ(globals->getDataRoot(), (root / "install/data").realpath());
    EXPECT_EQ(avGetString("/BAD_AV_ROOT"), (root / "install").realpath().utf8Str());
    EXPECT_EQ(avGetString("/GOOD_AV_ROOT"), globals->getDataRoot().utf8Str());
    EXPECT_EQ(avGetString("/sim/av-root"), globals->getDataRoot().utf8Str());
    EXPECT_FALSE(avSetString("/sim/av-root", "x"));
    EXPECT_TRUE(LogCapture::contains(log.take(), "changing bad AV_ROOT"));
}

TEST_F(GlobalsStateTest, NewDataRootReplacesTheOldOneInTheSearch)
{
    // Each file exists in one folder only, so whether it is found tells which folder is being
    // searched.
    writeFile(root / "old/only-old.txt", "x");
    writeFile(root / "new/only-new.txt", "x");
    globals->setDataRoot(root / "old");
    EXPECT_FALSE(globals->resolveResourcePath("only-old.txt").isNull());
    // The second root has to take the first one out of the search, not just go in front of it:
    // only-old.txt was found a moment ago and must now be missing.
    globals->setDataRoot(root / "new");
    EXPECT_TRUE(globals->resolveResourcePath("only-old.txt").isNull());
    EXPECT_FALSE(globals->resolveResourcePath("only-new.txt").isNull());
}

TEST_F(GlobalsStateTest, SceneryFoldersAndTheirEntries)
{
    keelson::Dir(root / "s1").create();
    keelson::Dir(root / "s2").create();
    keelson::Dir(root / "s3").create();
    writeFile(root / "s1/Terrain/tile.stg", "x");
    LogCapture log(KS_INFO);
    globals->appendSceneryPath(root / "s1");
    // The text differs from the first path, so the duplicate can only be noticed once ".." is
    // resolved. That needs s2 to exist, which is why it is created above.
    globals->appendSceneryPath(root / "s2/../s1");  // the same folder again
    globals->appendSceneryPath(root / "s2");
    EXPECT_TRUE(LogCapture::contains(log.take(), "skipping duplicate add of scenery path:"));
    ASSERT_EQ(globals->getSceneryPaths().size(), 2u);
    // The skipped duplicate used up no index: after three calls s2 is at [1], not at [2].
    EXPECT_EQ(avGetString("/sim/av-scenery[1]"), (root / "s2").realpath().utf8Str());
    EXPECT_FALSE(avSetString("/sim/av-scenery[0]", "x"));
    EXPECT_TRUE(avGetNode("/sim/av-scenery[0]")->getAttribute(KSPropertyNode::PRESERVE));
    EXPECT_FALSE(globals->resolveResourcePath("Terrain/tile.stg").isNull());

    // The entries refuse writes, yet clearing must still be able to remove their nodes.
    globals->clearSceneryPaths();
    EXPECT_TRUE(globals->getSceneryPaths().empty());
    EXPECT_FALSE(avHasNode("/sim/av-scenery"));
    // A cleared folder is not searched any more.
    EXPECT_TRUE(globals->resolveResourcePath("Terrain/tile.stg").isNull());
    // Numbering starts again at 0 after the clear.
    globals->appendSceneryPath(root / "s3");
    EXPECT_EQ(avGetString("/sim/av-scenery[0]"), (root / "s3").realpath().utf8Str());
}

TEST_F(GlobalsStateTest, DataPathsBeforeAndAfterTheRoot)
{
    writeFile(data / "shared.txt", "root");
    writeFile(root / "after/shared.txt", "after");
    writeFile(root / "after/late.txt", "after");
    writeFile(root / "before/early.txt", "before");
    globals->setDataRoot(data);
    // With true the folder goes behind the data root, with false in front of it.
    globals->appendDataPath(root / "after", true);
    globals->appendDataPath(root / "before", false);
    // shared.txt lies in the root and in `after`, and the first match wins. The root is compared
    // by its resolved path, the added folders as they were given.
    EXPECT_EQ(globals->findDataPath("shared.txt"), data.realpath() / "shared.txt");
    EXPECT_EQ(globals->findDataPath("late.txt"), root / "after/late.txt");
    // This search does not stop at the first match. The copies in the root and in `after` make
    // two; `before` has none.
    EXPECT_EQ(globals->findDataPaths("shared.txt").size(), 2u);
    EXPECT_EQ(globals->getDataPaths().front(), root / "before");
    EXPECT_TRUE(globals->findDataPath("nowhere.txt").isNull());
    // Providers follow the same order: before (10), root (0), after (-10).
    EXPECT_EQ(globals->resolveResourcePath("shared.txt"), data.realpath() / "shared.txt");
}

TEST_F(GlobalsStateTest, AircraftFolders)
{
    writeFile(root / "hangar/Aircraft/c1/c1-set.xml", "x");
    writeFile(root / "plain/c2/c2-set.xml", "x");
    // Three cases in one call: `hangar` has an Aircraft subfolder, which is taken in its place,
    // `plain` holds its aircraft directly, and `missing` does not exist and is dropped. That
    // leaves two entries.
    globals->appendAircraftPaths({root / "hangar", root / "plain", root / "missing"});
    ASSERT_EQ(globals->getAircraftPaths().size(), 2u);
    EXPECT_EQ(globals->getAircraftPaths()[0], (root / "hangar/Aircraft").realpath());
    // The package folder goes to the front of the list although this test never creates it.
    globals->setPackageAircraftPath(root / "pkg");
    EXPECT_EQ(globals->getAircraftPaths().front(), root / "pkg");
    EXPECT_EQ(globals->getReadAllowedPaths().size(), 2u);
}

TEST_F(GlobalsStateTest, AircraftResourcesComeFromTheCurrentAircraftFirst)
{
    // The same names lie in several folders, so the returned path tells which one answered: x.xml
    // is in `current` and `hangar`, y.xml in `hangar` and `pkg`.
    writeFile(root / "current/c1/Models/x.xml", "current");
    writeFile(root / "hangar/c1/Models/x.xml", "hangar");
    writeFile(root / "hangar/c1/Models/y.xml", "hangar");
    writeFile(root / "pkg/c1/Models/y.xml", "pkg");
    globals->appendAircraftPath(root / "hangar");
    globals->setPackageAircraftPath(root / "pkg");

    // The folder name c1 matches the c1 in the requested name, so the current aircraft answers,
    // ahead of the copy in `hangar`.
    avSetString("/sim/aircraft-dir", (root / "current/c1").utf8Str());
    EXPECT_EQ(globals->resolveAircraftPath("Aircraft/c1/Models/x.xml"), root / "current/c1/Models/x.xml");
    // Missing in the current aircraft: not looked for in the other aircraft folders.
    EXPECT_TRUE(globals->resolveAircraftPath("Aircraft/c1/Models/y.xml").isNull());
    // The folder current/c1 exists, but a name with nothing after the aircraft is not a resource.
    EXPECT_TRUE(globals->resolveAircraftPath("Aircraft/c1").isNull());

    // With c2 as the current aircraft, names below c1 go to the other folders. The package folder
    // comes first, so y.xml is taken from `pkg` although `hangar` has it too; x.xml is missing
    // there and comes from `hangar`.
    avSetString("/sim/aircraft-dir", (root / "current/c2").utf8Str());
    EXPECT_EQ(globals->resolveAircraftPath("Aircraft/c1/Models/y.xml"), root / "pkg/c1/Models/y.xml");
    EXPECT_EQ(globals->resolveAircraftPath("Aircraft/c1/Models/x.xml"), root / "hangar/c1/Models/x.xml");
}

TEST_F(GlobalsStateTest, AircraftFolderChangesReachTheResourceManager)
{
    // What callers kept of earlier lookups (resolved texture names) is out of date once the
    // folders the aircraft providers answer from move.
    writeFile(root / "hangar/c1/Models/x.xml", "hangar");
    uint64_t seen = keelson::ResourceManager::foldersGeneration();
    // Tells whether the generation changed since the last call and remembers the new value, so
    // each check covers only the change made just before it. Only the difference counts, not the
    // number or the size of the step.
    auto moved = [&seen] {
        const uint64_t now = keelson::ResourceManager::foldersGeneration();
        const bool changed = now != seen;
        seen = now;
        return changed;
    };
    avSetString("/sim/aircraft-dir", (root / "current/c1").utf8Str());
    EXPECT_TRUE(moved()) << "aircraft folder";
    avSetString("/sim/aircraft-dir", (root / "current/c2").utf8Str());
    EXPECT_TRUE(moved()) << "another aircraft folder";
    globals->appendAircraftPath(root / "hangar");
    EXPECT_TRUE(moved()) << "aircraft path";
    globals->setDataRoot(data);
    EXPECT_TRUE(moved()) << "data root";
}

TEST_F(GlobalsStateTest, ResourceNamesCannotLeaveTheirFolders)
{
    // The file really exists, two levels above current/c1, so a null answer for it means a refusal
    // and not a missing file.
    writeFile(root / "secret.txt", "x");
    writeFile(root / "current/c1/Sounds/a.wav", "x");
    // The folder has to exist although it stays empty: the file system walks through Models before
    // it goes back up in "Models/../Sounds/a.wav".
    keelson::Dir(root / "current/c1/Models").create();
    writeFile(data / "Compositor/Effects/e.eff", "x");
    globals->setDataRoot(data);
    avSetString("/sim/aircraft-dir", (root / "current/c1").utf8Str());
    LogCapture log(KS_WARN);
    EXPECT_TRUE(globals->resolveResourcePath("../../secret.txt").isNull());
    EXPECT_TRUE(globals->resolveResourcePath("Aircraft/c1/../../../secret.txt").isNull());
    EXPECT_TRUE(globals->resolveInAircraftDir("../../secret.txt").isNull());
    EXPECT_TRUE(globals->resolveResourcePath("Effects/../../../secret.txt").isNull());
    // The log tells a refused name from one that was merely not found.
    EXPECT_TRUE(LogCapture::contains(log.take(), "refused"));
    // ".." that stays inside is fine.
    EXPECT_EQ(globals->resolveResourcePath("Models/../Sounds/a.wav").lexicallyNormal(), root / "current/c1/Sounds/a.wav");
    // Names below Effects/ are answered from Compositor/Effects. That is why the escaping name
    // above needs three "..": one for Effects, one for Compositor and one for the data root
    // itself.
    EXPECT_EQ(globals->resolveResourcePath("Effects/e.eff"), data.realpath() / "Compositor/Effects/e.eff");
}

TEST_F(GlobalsStateTest, DownloadAndTilepullFolders)
{
    keelson::Dir(root / "dl/Aircraft").create();
    keelson::Dir(root / "dl/Liveries").create();
    // The trailing "./" must be gone from the property, which holds the resolved path.
    globals->setDownloadDir(root / "dl/./");
    EXPECT_EQ(avGetString("/sim/paths/download-dir"), (root / "dl").realpath().utf8Str());
    EXPECT_FALSE(avSetString("/sim/paths/download-dir", "x"));
    EXPECT_EQ(globals->getReadAllowedPaths().size(), 2u);  // AI is missing

    // This folder is not created here, and the property holds the path as it was given.
    globals->setTilepullDir(root / "ts");
    EXPECT_EQ(avGetString("/sim/tilepull/scenery-dir"), (root / "ts").utf8Str());
    EXPECT_FALSE(avSetString("/sim/tilepull/scenery-dir", "x"));
}

} // namespace

namespace {

class GlobalsSubsystemTest : public avtest::GlobalsTest
{
};

// Writes the calls of its life into a log of the test. The destructor writes too, so the log has
// to outlive the subsystem.
struct Recording : KSSubsystem {
    explicit Recording(std::vector<std::string>* log) : log(log) {}
    void shutdown() override { log->push_back("shutdown"); }
    void unbind() override { log->push_back("unbind"); }
    void update(double) override {}
    ~Recording() override { log->push_back("deleted"); }
    std::vector<std::string>* log;
};

TEST_F(GlobalsSubsystemTest, TypedGettersAnswerOnlyForTheirClass)
{
    EXPECT_EQ(globals->getCurrentView(), nullptr);
    EXPECT_EQ(globals->getScenery(), nullptr);
    // The name is right but the class is wrong: the typed getter has to answer null instead of a
    // pointer to an object of another class.
    globals->addSubsystem("scenery", new AVControls(), KSSubsystemMgr::DISPLAY);
    EXPECT_EQ(globals->getScenery(), nullptr);
    globals->addSubsystem("controls", new AVControls(), KSSubsystemMgr::GENERAL);
    EXPECT_NE(globals->getControls(), nullptr);
    // The subsystem manager owns the view manager once it is added; the plain pointer is kept to
    // give it a view later.
    auto* views = new FakeViewMgr();
    globals->addSubsystem("view-manager", views, KSSubsystemMgr::DISPLAY);
    // A view manager without views has no current view, so null here does not mean that the
    // manager is missing.
    EXPECT_EQ(globals->getCurrentView(), nullptr);
    views->addView();
    EXPECT_NE(globals->getCurrentView(), nullptr);
    EXPECT_EQ(globals->getSubsystem("none-such"), nullptr);
}

TEST_F(GlobalsSubsystemTest, DestructionShutsSubsystemsDownAndEndsTheEventManager)
{
    std::vector<std::string> log;
    globals->addSubsystem("recording", new Recording(&log), KSSubsystemMgr::GENERAL);
    // From here on the event manager is known to the subsystem manager as well as to the global
    // object, so the teardown has to end it without deleting it twice.
    globals->addSubsystem("events", globals->getEventManager(), KSSubsystemMgr::DISPLAY);
    globals->addSubsystem("scenery", new AVScenery(), KSSubsystemMgr::DISPLAY);
    EXPECT_NE(globals->getScenery(), nullptr);
    EXPECT_NE(globals->getCommandMgr(), nullptr);
    globals.reset();
    theGlobalState = nullptr;
    // Each step comes once and in this order: a subsystem is shut down, then unbound, and deleted
    // last.
    EXPECT_EQ(log, (std::vector<std::string>{"shutdown", "unbind", "deleted"}));
}

} // namespace

#include "src/Main/default_paths.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"

namespace {

TEST(DefaultPaths, DataRootOfTheBuildTreeIsTheSourceData)
{
    // The test program lives in the build tree, which has no data/ beside it.
    EXPECT_EQ(avDefaultDataRoot(), KSPath(VANESIM_SOURCE_DATA_DIR).realpath());
    // Equal paths alone would not show that the folder is there.
    EXPECT_TRUE(avDefaultDataRoot().isDir());
}

TEST(DefaultPaths, HomeFromAvHomeElseHome)
{
    // The environment belongs to the whole test program, so both variables are saved before they
    // are changed.
    const auto savedAvHome = keelson::platform::getEnv("AV_HOME");
    const auto savedHome = keelson::platform::getEnv("HOME");
    // AV_HOME wins over HOME, so it has to be gone while the fall-back is tested.
    keelson::platform::unsetEnv("AV_HOME");
    keelson::platform::setEnv("HOME", "/tmp/av-default-home");
    EXPECT_EQ(avDefaultHomeDir().utf8Str(), "/tmp/av-default-home/.vanesim");
    keelson::platform::setEnv("AV_HOME", "/tmp/av-explicit/./home");
    // AV_HOME is taken as the folder itself, with the "./" removed and without the ".vanesim" that
    // is added to HOME.
    EXPECT_EQ(avDefaultHomeDir().utf8Str(), "/tmp/av-explicit/home");
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (savedAvHome)
        keelson::platform::setEnv("AV_HOME", *savedAvHome);
    else
        keelson::platform::unsetEnv("AV_HOME");
    if (savedHome)
        keelson::platform::setEnv("HOME", *savedHome);
}

} // namespace
