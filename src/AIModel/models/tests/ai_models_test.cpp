#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/models/ai_model_data.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Sound/av_fx.hpp"

#include "keelson/scene/model/model_lib.hpp"

#include <osg/Geode>
#include <osg/Shape>
#include <osg/ShapeDrawable>
#include <osgDB/ReadFile>

#include <cfloat>
#include <thread>

using avtest::LogCapture;
using avtest::writeFile;

namespace {

// A data folder with a data model, an AI model and two fallback models.
class AIModels : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        for (const char* file : {"Models/data.ac", "AI/Models/ai.ac", "Models/fallback0.ac", "Models/fallback1.ac",
                                 "Models/lowres.ac"})
            writeFile(data / file, "AC3Db\n");
        globals->setDataRoot(data);
        props()->setStringValue("/sim/multiplay/fallback-models/model[0]", "Models/fallback0.ac");
        props()->setStringValue("/sim/multiplay/fallback-models/model[1]", "Models/fallback1.ac");
    }

    KSSharedPtr<AVAIAircraft> object(const std::string& model, int fallback = 0)
    {
        KSSharedPtr<AVAIAircraft> a(new AVAIAircraft);
        if (!model.empty())
            a->setModelPath(model);
        a->setFallbackModelIndex(fallback);
        a->setProps(props()->getNode("ai/models/aircraft", true));
        return a;
    }

    // The list as names relative to the data folder.
    std::vector<std::string> resolve(AVAIBase& a, AVAIBase::SearchOrder order)
    {
        std::vector<std::string> names;
        const std::string prefix = data.realpath().utf8Str() + "/";
        for (const std::string& p : a.resolveModelPaths(order))
            names.push_back(p.rfind(prefix, 0) == 0 ? p.substr(prefix.size()) : p);
        return names;
    }
};

osg::ref_ptr<osg::Node> ball(float radius)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), radius)));
    return geode;
}

} // namespace

// The three search orders: which files are shown, low-detail first, and whether the object
// counts as installed.
TEST_F(AIModels, SearchOrdersGiveTheirLists)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* model;
        AVAIBase::SearchOrder order;
        int fallback;
        V expected;
        bool installed;
    };
    const Case cases[] = {
        {"Models/data.ac", AVAIBase::DATA_ONLY, 0, {"Models/data.ac"}, true},
        {"Models/none.ac", AVAIBase::DATA_ONLY, 0, {"Models/Geometry/glider.ac"}, false},
        {"Models/ai.ac", AVAIBase::PREFER_AI, 0, {"AI/Models/ai.ac"}, true},
        {"Models/data.ac", AVAIBase::PREFER_AI, 1, {"Models/fallback1.ac"}, true},
        {"Models/data.ac", AVAIBase::PREFER_DATA, 0, {"Models/fallback0.ac", "Models/data.ac"}, true},
        {"Models/ai.ac", AVAIBase::PREFER_DATA, 0, {"AI/Models/ai.ac"}, false},
        // A fallback index beyond the configured ones takes the first.
        {"Models/none.ac", AVAIBase::PREFER_AI, 7, {"Models/fallback0.ac"}, true},
        // A name that would leave the data folders is not looked up: its fallback shows.
        {"../data/Models/data.ac", AVAIBase::PREFER_DATA, 1, {"Models/fallback1.ac"}, false},
        {"../data/Models/data.ac", AVAIBase::DATA_ONLY, 0, {"Models/Geometry/glider.ac"}, false},
    };
    for (const Case& c : cases) {
        auto a = object(c.model, c.fallback);
        EXPECT_EQ(resolve(*a, c.order), c.expected) << c.model << " order " << c.order;
        EXPECT_EQ(a->isInstalled(), c.installed) << c.model << " order " << c.order;
    }
    // Without fallback models and an AI model the prefer orders show the data model alone.
    props()->getNode("/sim/multiplay/fallback-models")->removeChildren("model");
    auto only = object("Models/data.ac");
    EXPECT_EQ(resolve(*only, AVAIBase::PREFER_AI), V{"Models/data.ac"});
    // A found data model with a low-detail model has it in front; a missing one is left out.
    auto low = object("Models/data.ac");
    low->setLowResModelPath("Models/lowres.ac");
    EXPECT_EQ(resolve(*low, AVAIBase::DATA_ONLY), (V{"Models/lowres.ac", "Models/data.ac"}));
    low->setLowResModelPath("Models/missing.ac");
    EXPECT_EQ(resolve(*low, AVAIBase::DATA_ONLY), V{"Models/data.ac"});
}

// The static level-of-detail settings on a two-child node, with their corrections.
TEST_F(AIModels, LevelOfDetailRangesFollowTheSettings)
{
    struct Case {
        double detailed, bare;
        bool distance;
        float highMin, highMax, lowMin, lowMax;
        const char* message;
    };
    const Case cases[] = {
        {3000, 10000, false, 3000, FLT_MAX, 3000, 3000, "aimp-bare greater than"},
        {3000.9, 3000.2, false, 0, 0, 0, FLT_MAX, nullptr},
        {3000, 0, true, 0, 3000, 3000, 3001, "aimp-bare is <= 0"},
        {3000, 500, true, 0, 3000, 3000, 3500, nullptr},
        {-1, 500, true, 0, FLT_MAX, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        props()->setDoubleValue("/sim/rendering/static-lod/aimp-detailed", c.detailed);
        props()->setDoubleValue("/sim/rendering/static-lod/aimp-bare", c.bare);
        props()->setBoolValue("/sim/rendering/static-lod/aimp-range-mode-distance", c.distance);
        auto a = object("Models/data.ac");
        LogCapture log(KS_WARN);
        ASSERT_TRUE(a->init(AVAIBase::PREFER_DATA));
        osg::PagedLOD* node = a->getModelNode();
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->getNumFileNames(), 2u);
        EXPECT_EQ(node->getRangeMode(),
                  c.distance ? osg::LOD::DISTANCE_FROM_EYE_POINT : osg::LOD::PIXEL_SIZE_ON_SCREEN);
        EXPECT_EQ(node->getMinRange(AVAIBase::kHighResChild), c.highMin) << c.detailed << "/" << c.bare;
        EXPECT_EQ(node->getMaxRange(AVAIBase::kHighResChild), c.highMax) << c.detailed << "/" << c.bare;
        EXPECT_EQ(node->getMinRange(AVAIBase::kLowResChild), c.lowMin) << c.detailed << "/" << c.bare;
        EXPECT_EQ(node->getMaxRange(AVAIBase::kLowResChild), c.lowMax) << c.detailed << "/" << c.bare;
        bool logged = false;
        for (const auto& m : log.take())
            logged = logged || (c.message && m.text.find(c.message) != std::string::npos);
        EXPECT_EQ(logged, c.message != nullptr) << c.detailed << "/" << c.bare;
        EXPECT_FALSE(a->init(AVAIBase::PREFER_DATA)) << "a second init keeps the first node";
        EXPECT_EQ(a->getModelNode(), node);
    }
}

// Each load arms the hook once; the object's update takes it over: the radius, and sound
// effects named after the object's id only when AI sound is on. A path loaded again after
// its take-over changes nothing.
TEST_F(AIModels, LoadsAreTakenOverOnTheMainThread)
{
    AVAIBase::setLastId(16);
    auto a = object("Models/data.ac");
    ASSERT_EQ(a->getID(), 17);
    ASSERT_TRUE(a->init(AVAIBase::DATA_ONLY));
    AVAIModelData* hook = a->getModelData();
    ASSERT_NE(hook, nullptr);
    EXPECT_FALSE(hook->isReady());

    KSPropertyNode_ptr modelProps(new KSPropertyNode);
    modelProps->setStringValue("sound/path", "Sounds/engine.xml");
    osg::ref_ptr<osg::Node> small = ball(12), large = ball(30);
    hook->modelLoaded("Models/data.ac", modelProps.get(), small.get());
    EXPECT_TRUE(hook->isReady());
    a->update(0.1);
    EXPECT_FALSE(hook->isReady());
    EXPECT_NEAR(a->getModelNode()->getRadius(), small->getBound().radius(), 1e-4);
    EXPECT_EQ(a->getSoundEffects(), nullptr) << "AI sound is off by default";

    props()->setBoolValue("/sim/sound/aimodels/enabled", true);
    hook->modelLoaded("Models/data.ac", modelProps.get(), large.get());
    EXPECT_FALSE(hook->isReady()) << "a path loaded again is ignored";
    hook->modelLoaded("Models/lowres.ac", modelProps.get(), large.get());
    a->update(0.1);
    EXPECT_NEAR(a->getModelNode()->getRadius(), large->getBound().radius(), 1e-4);
    ASSERT_NE(a->getSoundEffects(), nullptr);
    EXPECT_EQ(a->getSoundEffects()->get_name(), "aifx:17");
    EXPECT_EQ(std::string(a->getProps()->getStringValue("sim/sound/path", "")), "Sounds/engine.xml");

    // A later file without a radius keeps the last one; a model that never had one keeps the
    // kind's default radius, with a warning.
    hook->modelLoaded("Models/interior.ac", nullptr, nullptr);
    a->update(0.1);
    EXPECT_NEAR(a->getModelNode()->getRadius(), large->getBound().radius(), 1e-4);
    auto plain = object("Models/data.ac");
    ASSERT_TRUE(plain->init(AVAIBase::DATA_ONLY));
    LogCapture log(KS_WARN);
    plain->getModelData()->modelLoaded("Models/data.ac", nullptr, nullptr);
    plain->update(0.1);
    EXPECT_NEAR(plain->getModelNode()->getRadius(), plain->getDefaultModelRadius(), 1e-4);
    bool warned = false;
    for (const auto& m : log.take())
        warned = warned || m.text.find("AIBase: model radius not set.") != std::string::npos;
    EXPECT_TRUE(warned);
}

// A model file that declares an interior gets it loaded by a later update, with the
// interior range.
TEST_F(AIModels, DeclaredInteriorIsLoadedOnce)
{
    auto a = object("Models/data.ac");
    ASSERT_TRUE(a->init(AVAIBase::DATA_ONLY));
    KSPropertyNode_ptr modelProps(new KSPropertyNode);
    modelProps->setStringValue("interior-path", "Models/lowres.ac");
    a->getModelData()->modelLoaded("Models/data.ac", modelProps.get(), ball(5).get());
    a->update(0.1);
    ASSERT_NE(a->getInteriorNode(), nullptr);
    EXPECT_TRUE(a->getModelData()->isInteriorLoaded());
    EXPECT_EQ(a->getInteriorNode()->getRangeMode(), osg::LOD::PIXEL_SIZE_ON_SCREEN);
    EXPECT_EQ(a->getInteriorNode()->getMinRange(0), 50);
    osg::PagedLOD* interior = a->getInteriorNode();
    a->update(0.1);
    EXPECT_EQ(a->getInteriorNode(), interior);
}

// A model file read on a thread of its own, as the pager reads it: the hook is armed there,
// and the object's next update on the main thread takes the load over whole. The model is
// the shipped ferry.
TEST_F(AIModels, ALoadOnALoaderThreadReachesTheNextUpdate)
{
    // The shipped ferry, under a model file of the data folder.
    writeFile(data / "Models/boat.ac", avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "AI/Ships/ferry/Models/ferry.ac"));
    writeFile(data / "Models/boat.xml", "<PropertyList><path>boat.ac</path>"
                                        "<sound><path>Sounds/boat.xml</path></sound></PropertyList>");
    props()->setBoolValue("/sim/sound/aimodels/enabled", true);
    auto a = object("Models/boat.xml");
    ASSERT_TRUE(a->init(AVAIBase::DATA_ONLY));
    osg::PagedLOD* node = a->getModelNode();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->getNumFileNames(), 1u);
    const auto* options = dynamic_cast<const osgDB::Options*>(node->getDatabaseOptions());
    ASSERT_NE(options, nullptr);

    osg::ref_ptr<osg::Node> loaded;
    std::thread loader([&] { loaded = osgDB::readRefNodeFile(node->getFileName(0), options); });
    loader.join();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(a->getModelData()->isReady());
    a->update(0.1);
    EXPECT_FALSE(a->getModelData()->isReady());
    EXPECT_NEAR(node->getRadius(), loaded->getBound().radius(), 1e-4);
    EXPECT_GT(node->getRadius(), 65) << "the ferry is 130 m long";
    ASSERT_NE(a->getSoundEffects(), nullptr);
    EXPECT_EQ(std::string(a->getProps()->getStringValue("sim/sound/path", "")), "Sounds/boat.xml");
}
