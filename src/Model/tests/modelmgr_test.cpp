// The model manager's models of "/models": loaded at init and when an entry gets "load",
// placed at fixed values or after the properties they name, frozen on values that are not
// numbers, removed with their entry, and found only inside the data, aircraft and scenery
// folders.
//
// Reference position (metres) from PROJ:
//   printf "49.1951 -123.1815 4.2672\n" | cs2cs -f %.4f EPSG:4979 EPSG:4978
#include "src/Model/modelmgr.hpp"
#include "src/Model/tests/model_test_fixture.hpp"

#include "src/Main/subsystem_factory.hpp"

#include <gtest/gtest.h>

#include <osg/PositionAttitudeTransform>
#include <osg/ProxyNode>

#include <cmath>
#include <limits>
#include <string>

namespace {

using avtest::LogCapture;

// Gives each test its own manager, bound but not yet initialised, so that a test can fill
// "/models" first and then choose when init reads it. The base fixture supplies the scenery and
// folders the helpers use.
class ModelMgrTest : public avtest::ModelSceneTest
{
protected:
    void SetUp() override
    {
        avtest::ModelSceneTest::SetUp();
        mgr = new AVModelMgr;
        mgr->bind();
    }
    void TearDown() override
    {
        // Runs after every test, also after those that called shutdown themselves or never called
        // init, so shutdown has to bear a second call and a call without init. The manager is
        // released before the base fixture takes the scene down.
        mgr->shutdown();
        mgr->unbind();
        mgr.reset();
        avtest::ModelSceneTest::TearDown();
    }

    KSPropertyNode* entry(int index) { return avGetNode("/models/model", index, true); }

    osg::Group* sceneRoot() { return scenery->get_scene_graph(); }
    bool inScene(const AVModelMgr::Instance* instance) { return hasChild(sceneRoot(), instance->model->getSceneGraph()); }

    // The file the instance's proxy reads.
    static std::string fileOf(const AVModelMgr::Instance* instance)
    {
        // A first child that is not a proxy node gives an empty name, so a comparison fails with a
        // readable message instead of a null access.
        auto* proxy = dynamic_cast<osg::ProxyNode*>(instance->model->getTransform()->getChild(0));
        return proxy ? proxy->getFileName(0) : std::string();
    }

    KSSharedPtr<AVModelMgr> mgr;
};

TEST_F(ModelMgrTest, EntriesAtInitStandWhereTheySay)
{
    KSPropertyNode* tower = entry(0);
    tower->setStringValue("name", "tower");
    tower->setStringValue("path", "Models/Geometry/glider.ac");
    tower->setDoubleValue("longitude-deg", -123.1815);
    tower->setDoubleValue("latitude-deg", 49.1951);
    // 14 ft are 4.2672 m, the height that went into cs2cs for the expected position below.
    tower->setDoubleValue("elevation-ft", 14.0);
    tower->setDoubleValue("heading-deg", 120);
    tower->setDoubleValue("pitch-deg", 3);
    entry(1);  // neither name nor path: the glider, unnamed

    LogCapture log(KS_INFO);
    mgr->init();
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Adding model tower"));
    EXPECT_TRUE(LogCapture::contains(messages, "Adding model [unnamed]"));
    ASSERT_EQ(mgr->instances().size(), 2u);
    const AVModelMgr::Instance* first = mgr->instances()[0];
    EXPECT_EQ(first->node.get(), tower);
    EXPECT_TRUE(inScene(first));
    const std::string glider = (globals->getDataRoot() / "Models/Geometry/glider.ac").utf8Str();
    EXPECT_EQ(fileOf(first), glider);
    EXPECT_EQ(fileOf(mgr->instances()[1]), glider);

    mgr->update(0.1);
    const osg::Vec3d p = first->model->getTransform()->getPosition();
    EXPECT_NEAR(p.x(), -2285516.5920, 1e-3);
    EXPECT_NEAR(p.y(), -3495097.9609, 1e-3);
    EXPECT_NEAR(p.z(), 4804768.8375, 1e-3);
    EXPECT_DOUBLE_EQ(first->model->getHeadingDeg(), 120);
    EXPECT_DOUBLE_EQ(first->model->getPitchDeg(), 3);

    // Held by a reference so the node outlives shutdown; the check after it then compares a live
    // address and not one that could have been freed or reused.
    osg::ref_ptr<osg::Node> graph = first->model->getSceneGraph();
    mgr->shutdown();
    EXPECT_TRUE(mgr->instances().empty());
    EXPECT_FALSE(hasChild(sceneRoot(), graph.get()));
}

TEST_F(ModelMgrTest, DrivingPropertiesMoveTheModelAndNotANumberFreezesIt)
{
    KSPropertyNode* car = entry(0);
    car->setStringValue("path", "Models/Geometry/glider.ac");
    car->setDoubleValue("longitude-deg", 10);
    car->setStringValue("latitude-deg-prop", "/test/car/lat");
    car->setStringValue("heading-deg-prop", "/test/car/heading");
    car->setDoubleValue("heading-deg", 45);  // ignored: the property drives the heading
    mgr->init();
    ASSERT_EQ(mgr->instances().size(), 1u);
    KSModelPlacement* model = mgr->instances()[0]->model.get();
    EXPECT_TRUE(avHasNode("/test/car/lat")) << "a driving property is made when missing";
    // The property was only just made and reads 0, and that wins over the 45 given in the entry.
    EXPECT_DOUBLE_EQ(model->getHeadingDeg(), 0);

    avSetDouble("/test/car/lat", 49.5);
    avSetDouble("/test/car/heading", 270);
    mgr->update(0.1);
    EXPECT_NEAR(model->getPosition().getLatitudeDeg(), 49.5, 1e-12);
    EXPECT_NEAR(model->getPosition().getLongitudeDeg(), 10, 1e-12) << "the fixed longitude stays";
    EXPECT_DOUBLE_EQ(model->getHeadingDeg(), 270);
    const osg::Vec3d before = model->getTransform()->getPosition();

    // Only the heading turns bad while the latitude gets a good new value, which shows that one
    // NaN holds back the other values as well.
    avSetDouble("/test/car/heading", std::numeric_limits<double>::quiet_NaN());
    avSetDouble("/test/car/lat", 12);
    for (int frame = 0; frame < 3; ++frame) {
        // A fresh capture for each frame proves that every update reports the bad value, not just
        // the first one.
        LogCapture log(KS_INFO);
        mgr->update(0.1);
        EXPECT_TRUE(LogCapture::contains(log.take(), "Instance of model Models/Geometry/glider.ac has invalid values"));
    }
    EXPECT_NEAR(model->getPosition().getLatitudeDeg(), 49.5, 1e-12) << "all values freeze";
    EXPECT_EQ(model->getTransform()->getPosition(), before);

    // Latitude 12 has been waiting in its property since the freeze; the first update in which
    // every value is a number again applies it.
    avSetDouble("/test/car/heading", 90);
    mgr->update(0.1);
    EXPECT_NEAR(model->getPosition().getLatitudeDeg(), 12, 1e-12);
    EXPECT_DOUBLE_EQ(model->getHeadingDeg(), 90);
}

TEST_F(ModelMgrTest, AnEntryLoadsWhenItGetsLoadAndGoesWithItsEntry)
{
    mgr->init();
    KSPropertyNode* added = entry(3);
    added->setStringValue("path", "Models/Geometry/glider.ac");
    EXPECT_TRUE(mgr->instances().empty()) << "an entry without load loads nothing";

    // The model loads inside this call, with no update in between, so the path has to be set
    // before load is added.
    added->getChild("load", 0, true);
    ASSERT_EQ(mgr->instances().size(), 1u);
    const AVModelMgr::Instance* loaded = mgr->instances()[0];
    EXPECT_EQ(loaded->node.get(), added);
    EXPECT_TRUE(inScene(loaded));

    added->getChild("load", 1, true);  // once more: a second, independent instance
    ASSERT_EQ(mgr->instances().size(), 2u);
    osg::ref_ptr<osg::Node> firstGraph = mgr->instances()[0]->model->getSceneGraph();
    osg::ref_ptr<osg::Node> secondGraph = mgr->instances()[1]->model->getSceneGraph();
    EXPECT_NE(firstGraph, secondGraph);

    added->removeChild("load", 0);  // removing load does nothing
    EXPECT_EQ(mgr->instances().size(), 2u);

    avGetNode("/models", true)->removeChild("model", 3);
    EXPECT_TRUE(mgr->instances().empty()) << "every model of the entry goes with it";
    EXPECT_FALSE(hasChild(sceneRoot(), firstGraph.get()));
    EXPECT_FALSE(hasChild(sceneRoot(), secondGraph.get()));

    avGetNode("/models", true)->removeChild("model", 0);  // never loaded: nothing happens
    EXPECT_TRUE(mgr->instances().empty());
}

TEST_F(ModelMgrTest, ModelFilesAreFoundOnlyInsideTheKnownFolders)
{
    // The file really is written, so a refusal comes from where it lies and not from its being
    // missing.
    const KSPath outside = root / "outside" / "secret.ac";
    avtest::writeFile(outside, avtest::kTriangleAC);
    const struct { const char* path; bool loads; } cases[] = {
        {"Models/Geometry/glider.ac", true},          // the data folder
        {"Models/tiny.ac", true},                      // the aircraft folder
        {"Models/missing.ac", false},
        {"../outside/secret.ac", false},
        {"Models/../../../outside/secret.ac", false},
        {"", false},
    };
    const std::string absolute = outside.utf8Str();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts empty: shutdown drops the instances of the case before and
        // removeChildren its entry, so the count below belongs to this path alone. It also makes
        // init run again on the same manager.
        mgr->shutdown();
        avGetNode("/models", true)->removeChildren("model");
        entry(0)->setStringValue("path", c.path);
        LogCapture log(KS_ALERT);
        mgr->init();
        EXPECT_EQ(mgr->instances().size(), c.loads ? 1u : 0u);
        EXPECT_EQ(LogCapture::contains(log.take(), std::string("Error loading ") + c.path + ":\n  "), !c.loads);
    }

    // An absolute name is refused; the entries after it still load.
    mgr->shutdown();
    avGetNode("/models", true)->removeChildren("model");
    entry(0)->setStringValue("path", absolute);
    // Entries 1 and 2 name no file and would get the default glider, so it is their property paths
    // that keep them out. Of four entries only the last one loads.
    entry(1)->setStringValue("latitude-deg-prop", "");
    entry(2)->setStringValue("heading-deg-prop", "/a[[b");
    entry(3)->setStringValue("path", "Models/tiny.ac");
    LogCapture log(KS_ALERT);
    mgr->init();
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Error loading " + absolute));
    EXPECT_TRUE(LogCapture::contains(messages, "Unusable property path in latitude-deg-prop"));
    EXPECT_TRUE(LogCapture::contains(messages, "Unusable property path in heading-deg-prop: \"/a[[b\""));
    ASSERT_EQ(mgr->instances().size(), 1u);
    // Resolved with realpath because the proxy carries the resolved name, which can differ from
    // the folder's spelling when a link lies on the way.
    EXPECT_EQ(fileOf(mgr->instances()[0]), (aircraftDir / "Models/tiny.ac").realpath().utf8Str());
}

TEST_F(ModelMgrTest, EnableHotSetsOrClearsTheFirstMaskBit)
{
    entry(0)->setBoolValue("enable-hot", false);
    entry(1)->setBoolValue("enable-hot", true);
    entry(2);
    mgr->init();
    ASSERT_EQ(mgr->instances().size(), 3u);
    // A freshly made placement supplies the starting mask, so the test does not depend on its
    // value. Only bit 0 may change: a mask of 0x6 would stay 0x6 with the setting off and become
    // 0x7 with it on.
    const unsigned made = KSModelPlacement().getSceneGraph()->getNodeMask();
    EXPECT_EQ(mgr->instances()[0]->model->getSceneGraph()->getNodeMask(), made & ~1u);
    EXPECT_EQ(mgr->instances()[1]->model->getSceneGraph()->getNodeMask(), made | 1u);
    EXPECT_EQ(mgr->instances()[2]->model->getSceneGraph()->getNodeMask(), made);
}

TEST_F(ModelMgrTest, AManagerDestroyedWithoutShutdownTakesItsInstances)
{
    entry(0);
    KSSharedPtr<AVModelMgr> other = new AVModelMgr;
    other->bind();
    other->init();
    ASSERT_EQ(other->instances().size(), 1u);
    // Only unbind comes before the release; the instances are still there, and letting them go is
    // left to the destructor.
    other->unbind();
    other.reset();  // the leak check of the sanitizer build sees what would stay behind
}

TEST(ModelMgrFactory, TheFactoryMakesItByName)
{
    // Needs no scene, so it runs without the fixture. The pointer returned by the factory lives
    // until the end of the statement, long enough for the cast to be checked.
    EXPECT_NE(dynamic_cast<AVModelMgr*>(avCreateSubsystemByName("model-manager").get()), nullptr);
}

} // namespace
