// The user aircraft's model: which models it loads from "/sim/model" and where they hang,
// the glider it falls back to, where it places them each frame, when the exterior is
// hidden, and what the sound effects are told.
//
// Reference positions (metres) from PROJ:
//   printf "45 45 0\n49.1951 -123.1815 4.2672\n" | cs2cs -f %.4f EPSG:4979 EPSG:4978
#include "src/Model/acmodel.hpp"
#include "src/Model/tests/model_test_fixture.hpp"

#include "src/Main/subsystem_factory.hpp"

#include "keelson/scene/model/model_lib.hpp"

#include <gtest/gtest.h>

#include <osg/PositionAttitudeTransform>
#include <osg/Switch>
#include <osg/observer_ptr>

#include <string>
#include <vector>

namespace {

using avtest::LogCapture;

class AircraftModelTest : public avtest::ModelSceneTest
{
protected:
    // The model goes first because its destructor takes its placements out of the scenery, which
    // the base class tears down. The maker is set through a free function and would otherwise
    // still be in force for the next test.
    void TearDown() override
    {
        model.reset();
        avSetAircraftFXMaker(nullptr);
        avtest::ModelSceneTest::TearDown();
    }

    // Made, bound and initialised as the start-up does; the log of all three.
    std::vector<avtest::LoggedMessage> start()
    {
        // The capture starts before the constructor runs, so that messages from making and binding
        // the model are in the result as well as those from init.
        LogCapture log(KS_INFO);
        model = new AVAircraftModel;
        model->bind();
        model->init();
        return log.take();
    }

    // Call this before start(), as init reads the entries. An empty usage leaves the property
    // unset, which lets a case test an entry that has no usage at all.
    void addEntry(int index, const std::string& path, const std::string& usage = {})
    {
        KSPropertyNode* entry = avGetNode("/sim/model", index, true);
        entry->setStringValue("path", path);
        if (!usage.empty())
            entry->setStringValue("usage", usage);
    }

    // The branches the aircraft branch holds besides the scenery's own (the interior's).
    unsigned aircraftModels() const { return scenery->getAircraftBranch()->getNumChildren() - ownBranches; }
    // Counts the branches after the scenery is up and before any model exists, so that
    // aircraftModels() yields only what the model itself has added.
    void SetUp() override
    {
        avtest::ModelSceneTest::SetUp();
        ownBranches = scenery->getAircraftBranch()->getNumChildren();
    }
    unsigned ownBranches = 0;

    // The models under a placement's transform.
    static unsigned modelCount(const KSModelPlacement* placement)
    {
        // A missing placement counts as 0 models, so a table row can expect 0 for an interior that
        // was never made as well as for an empty one.
        return placement ? placement->getTransform()->getNumChildren() : 0;
    }

    KSSharedPtr<AVAircraftModel> model;
};

TEST_F(AircraftModelTest, WithoutModelEntriesTheGliderHangsUnderTheAircraftBranch)
{
    const auto log = start();
    EXPECT_TRUE(LogCapture::contains(log, "(Falling back to glider.ac.)"));
    KSModelPlacement* exterior = model->getPlacement();
    ASSERT_NE(exterior, nullptr);
    EXPECT_EQ(modelCount(exterior), 1u);
    // The mask has every bit set except the lowest.
    EXPECT_EQ(exterior->getTransform()->getChild(0)->getNodeMask(), 0xFFFFFFFEu);
    EXPECT_TRUE(hasChild(scenery->getAircraftBranch(), exterior->getSceneGraph()));
    EXPECT_EQ(avAircraftBranch(), scenery->getAircraftBranch());
    EXPECT_EQ(model->getInteriorPlacement(), nullptr);

    // A second init changes nothing.
    LogCapture again(KS_ALERT);
    model->init();
    EXPECT_TRUE(LogCapture::contains(again.take(), "AVAircraftModel::init: already inited"));
    // The same pointer and an unchanged count show that the refused init neither rebuilt the
    // exterior nor hung a second one beside it.
    EXPECT_EQ(model->getPlacement(), exterior);
    EXPECT_EQ(aircraftModels(), 1u);

    model->shutdown();
    EXPECT_EQ(model->getPlacement(), nullptr);
    EXPECT_EQ(aircraftModels(), 0u);
}

// The glider steps in when no entry asks for an exterior, not when one fails to load. With only
// "broken.ac" the exterior placement exists but holds 0 models and no fallback is logged; with
// only an interior entry the glider supplies the 1 exterior model.
TEST_F(AircraftModelTest, EntriesChooseTheExteriorOrTheInterior)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;  // path, usage
        unsigned exterior, interior;
        bool glider;
        std::vector<std::string> alerts;
    } cases[] = {
        {"two external models under one placement",
         {{"Models/tiny.ac", ""}, {"Models/second.ac", "external"}}, 2, 0, false, {}},
        {"usage is matched exactly", {{"Models/tiny.ac", "Interior"}}, 1, 0, false, {}},
        {"an interior alone leaves the exterior to the glider", {{"Models/tiny.ac", "interior"}}, 1, 1, true, {}},
        {"a model that does not load leaves an empty exterior",
         {{"Models/broken.ac", ""}},
         0,
         0,
         false,
         {"Failed to load aircraft from Models/broken.ac:", "  "}},
        {"a model that is not found is skipped",
         {{"Models/missing.ac", ""}, {"Models/tiny.ac", ""}},
         1,
         0,
         false,
         {"Failed to find aircraft model: Models/missing.ac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The property tree outlives each round of the loop, so entries of the previous case have
        // to go: a case with one entry would otherwise still see the second of the case before.
        avGetNode("/sim", true)->removeChildren("model");
        for (size_t i = 0; i < c.entries.size(); ++i)
            addEntry(int(i), c.entries[i].first, c.entries[i].second);
        const auto log = start();
        // Compared in both directions, so a fallback message that appears where none is expected
        // fails the case too.
        EXPECT_EQ(LogCapture::contains(log, "(Falling back to glider.ac.)"), c.glider);
        for (const std::string& alert : c.alerts)
            EXPECT_TRUE(LogCapture::contains(log, alert)) << alert;
        ASSERT_NE(model->getPlacement(), nullptr);
        EXPECT_EQ(modelCount(model->getPlacement()), c.exterior);
        EXPECT_EQ(modelCount(model->getInteriorPlacement()), c.interior);
        if (c.interior) {
            EXPECT_TRUE(hasChild(scenery->getInteriorBranch(), model->getInteriorPlacement()->getSceneGraph()));
        }
        model.reset();  // the destructor takes both placements out of the scene
        EXPECT_EQ(aircraftModels(), 0u);
        EXPECT_EQ(scenery->getInteriorBranch()->getNumChildren(), 0u);
    }
}

TEST_F(AircraftModelTest, AGliderThatDoesNotLoadLeavesNoExteriorAndTheStartGoesOn)
{
    // Must come before start(), since the glider is looked up under the data root while the model
    // is being initialised.
    useDataRoot(data);  // the test's empty data folder: no glider there
    std::vector<avtest::LoggedMessage> log;
    ASSERT_NO_THROW(log = start());
    EXPECT_TRUE(LogCapture::contains(log, "(Falling back to glider.ac.)"));
    EXPECT_TRUE(LogCapture::contains(log, "Failed to load aircraft from Models/Geometry/glider.ac:"));
    EXPECT_EQ(model->getPlacement(), nullptr);
    EXPECT_EQ(aircraftModels(), 0u);
    // A valid position is set so that update has real input and the missing exterior is the only
    // unusual thing it meets.
    setPosition(-123.1815, 49.1951, 14.0);
    EXPECT_NO_THROW(model->update(0.1));
    model->reinit();  // tries again, still without a glider
    EXPECT_EQ(model->getPlacement(), nullptr);
}

// At longitude 45 the x and y values must be equal, which gives the first row a check of its own.
// The second row's 14 ft are the 4.2672 m of the reference command. The tolerance is one
// millimetre, well above the four decimals of the reference values.
TEST_F(AircraftModelTest, ThePlacementIsTheEarthCentredPositionOfTheAircraft)
{
    const struct { double lon, lat, ft, x, y, z; } cases[] = {
        {45, 45, 0, 3194419.1451, 3194419.1451, 4487348.4089},
        {-123.1815, 49.1951, 14.0, -2285516.5920, -3495097.9609, 4804768.8375},
    };
    start();
    for (const auto& c : cases) {
        setPosition(c.lon, c.lat, c.ft);
        avSetDouble("/orientation/heading-deg", 30);
        avSetDouble("/orientation/pitch-deg", 5);
        avSetDouble("/orientation/roll-deg", -10);
        model->update(0.1);
        // The position is read from the scene graph transform and not from the placement, so the
        // test covers the value the renderer will use. Heading, pitch and roll have different
        // values, and roll is negative, so a swap or a lost sign would show.
        const osg::Vec3d p = model->getPlacement()->getTransform()->getPosition();
        EXPECT_NEAR(p.x(), c.x, 1e-3);
        EXPECT_NEAR(p.y(), c.y, 1e-3);
        EXPECT_NEAR(p.z(), c.z, 1e-3);
        EXPECT_NEAR(model->getPlacement()->getHeadingDeg(), 30, 1e-9);
        EXPECT_NEAR(model->getPlacement()->getPitchDeg(), 5, 1e-9);
        EXPECT_NEAR(model->getPlacement()->getRollDeg(), -10, 1e-9);
    }
}

// Both conditions are needed to hide the model: view 0 with internal false hides it, while view 0
// with internal true, or view 1 with internal false, shows it. One model runs through all rows, so
// the second row also proves that a hidden exterior comes back.
TEST_F(AircraftModelTest, TheExteriorIsHiddenOnlyInViewZeroWhenItIsNotInternal)
{
    const struct { int view; bool internal, shown; } cases[] = {
        {0, false, false}, {0, true, true}, {1, false, true}, {3, true, true},
    };
    start();
    for (const auto& c : cases) {
        avSetInt("/sim/current-view/view-number", c.view);
        avSetBool("/sim/current-view/internal", c.internal);
        model->update(0.1);
        EXPECT_EQ(model->getPlacement()->getVisible(), c.shown) << "view " << c.view << " internal " << c.internal;
    }
}

// Records what the aircraft model asks of its effects.
class RecordingFX : public AVAircraftFX
{
public:
    using AVAircraftFX::AVAircraftFX;
    void init() override { calls().push_back("init " + groupName()); }
    void reinit() override { calls().push_back("reinit"); }
    void unbind() override { calls().push_back("unbind"); }
    // The list is static because the model makes the effects object itself and the test has no
    // earlier hold on it. It lasts for the whole process, so a test has to clear it before use.
    static std::vector<std::string>& calls()
    {
        static std::vector<std::string> made;
        return made;
    }
};

TEST_F(AircraftModelTest, TheSoundEffectsFollowTheAircraftThroughTheirSeam)
{
    RecordingFX::calls().clear();
    // The maker has to be in place before start(), because the effects are made together with the
    // model.
    avSetAircraftFXMaker([](const std::string& group) { return KSSharedPtr<AVAircraftFX>(new RecordingFX(group)); });
    start();
    EXPECT_EQ(RecordingFX::calls(), std::vector<std::string>{"init fx"}) << "read when the model is made";

    setPosition(-123.1815, 49.1951, 14.0);
    avSetDouble("/velocities/speed-north-fps", 120.5);
    avSetDouble("/velocities/speed-east-fps", -3);
    avSetDouble("/velocities/speed-down-fps", 2);
    avSetDouble("/environment/temperature-degc", 15);
    avSetDouble("/environment/relative-humidity", 40);
    avSetDouble("/environment/pressure-inhg", 29.92);
    avSetDouble("/orientation/heading-deg", 90);
    model->update(0.1);
    const AVAircraftFX* fx = model->getFX();
    EXPECT_NEAR(fx->position().getLatitudeDeg(), 49.1951, 1e-12);
    // Altitude is given in feet and expected in metres: 14 ft times 0.3048 is 4.2672 m.
    EXPECT_NEAR(fx->position().getElevationM(), 14.0 * 0.3048, 1e-9);
    // The three speeds arrive in the order north, east, down and in feet per second, without
    // conversion.
    EXPECT_EQ(fx->velocity(), KSVec3<double>(120.5, -3, 2));
    EXPECT_EQ(model->currentVelocity(), KSVec3<double>(120.5, -3, 2));
    EXPECT_FLOAT_EQ(fx->temperatureDegC(), 15);
    EXPECT_FLOAT_EQ(fx->humidity(), 40);
    // One inch of mercury is about 3.38639 kPa, so 29.92 inHg gives about 101.3207 kPa.
    EXPECT_NEAR(fx->pressureKPa(), 101.3207, 1e-4);
    // Heading becomes yaw in radians, here a quarter turn; pitch and roll were not set in this
    // test and are expected to be 0.
    EXPECT_EQ(fx->orientation(), KSQuat<double>::fromYawPitchRoll(90 * 3.141592653589793 / 180, 0, 0));

    EXPECT_FALSE(avGetBool("/sim/signals/model-reinit"));
    model->reinit();
    EXPECT_TRUE(avGetBool("/sim/signals/model-reinit"));
    ASSERT_NE(model->getPlacement(), nullptr);
    // A count of 1 after reinit shows that the old exterior was taken out before the new one was
    // hung.
    EXPECT_EQ(aircraftModels(), 1u);
    model->unbind();
    // The whole list is compared, so it also proves that update made none of these calls and that
    // reinit did not run init a second time.
    EXPECT_EQ(RecordingFX::calls(), (std::vector<std::string>{"init fx", "reinit", "unbind"}));
}

// Even without a maker getFX() is not null and receives the environment values, so code that reads
// the effects needs no special case.
TEST_F(AircraftModelTest, WithoutAMakerTheEffectsAreASilentStandIn)
{
    start();
    avSetDouble("/environment/pressure-inhg", 29.92);
    model->update(0.1);
    ASSERT_NE(model->getFX(), nullptr);
    EXPECT_EQ(model->getFX()->groupName(), "fx");
    EXPECT_NEAR(model->getFX()->pressureKPa(), 101.3207, 1e-4);
}

TEST(ModelSubsystems, TheFactoryMakesThemByName)
{
    // No fixture is needed, as the type is registered by a static object before main runs; that
    // object must be linked into the test program. The cast gives null both for an empty result
    // and for a subsystem of another type.
    EXPECT_NE(dynamic_cast<AVAircraftModel*>(avCreateSubsystemByName("aircraft-model").get()), nullptr);
}

} // namespace

namespace {

// A model's scripts live as long as the model: the aircraft keeps the hook each of its models
// was loaded with until the model goes.
TEST_F(AircraftModelTest, EachModelKeepsItsScriptHookUntilTheModelGoes)
{
    // Each hook counts itself in and out of the test's own counter, clones included, so the
    // counter tells how many hooks exist at any moment. The counter is held by reference and must
    // outlive them all.
    struct Hook : keelson::KSModelData {
        explicit Hook(int& live) : live(live) { ++live; }
        ~Hook() override { --live; }
        void modelLoaded(const std::string&, KSPropertyNode*, osg::Node*) override { ++loaded; }
        KSModelData* clone() const override { return new Hook(live); }
        int& live;
        int loaded = 0;
    };
    int live = 0;
    // Observers only: owning pointers here would keep the hooks alive, and the count could not
    // fall to 0 at shutdown.
    std::vector<osg::observer_ptr<Hook>> made;
    KSModelLib::setModelDataFactory([&](KSPropertyNode*) {
        osg::ref_ptr<Hook> hook = new Hook(live);
        made.emplace_back(hook.get());
        return osg::ref_ptr<keelson::KSModelData>(hook.get());
    });
    // Both wrappers name the same tiny.ac beside them, so the two entries differ only in the
    // wrapper and in their usage.
    for (const char* name : {"outside", "inside"})
        avtest::writeFile(aircraftDir / "Models" / (std::string(name) + ".xml"),
                          "<?xml version=\"1.0\"?>\n<PropertyList><path>tiny.ac</path></PropertyList>\n");
    addEntry(0, "Models/outside.xml");
    addEntry(1, "Models/inside.xml", "interior");
    start();
    // One hook for the exterior and one for the interior; a total of 2 also means that no extra
    // clone was left behind.
    EXPECT_EQ(live, 2);
    for (const auto& hook : made) {
        osg::ref_ptr<Hook> held;
        // The lock fails if the hook has already gone, and then there is nothing to read; a held
        // hook must have been told of its model exactly once.
        ASSERT_TRUE(hook.lock(held));
        EXPECT_EQ(held->loaded, 1);
    }
    model->shutdown();
    EXPECT_EQ(live, 0);
    // The factory captures this test's local variables by reference, so it must not stay installed
    // once they go out of scope.
    KSModelLib::setModelDataFactory(nullptr);
}

} // namespace
