// The environment manager with the sky of the renderer: cloud layers through the property
// tree, the cloud builder and its commands, precipitation, gravity and the nearest airport.

#include "src/Environment/clouds.hpp"
#include "src/Environment/environment_mgr.hpp"
#include "src/Environment/precipitation_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/position_table.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/scene/sky/sky.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives each test a manager that is bound, initialised and updated once, with the aircraft at 45 N
// 7 E and 1000 ft. Tests change weather through the property tree and read the effect from the
// renderer's sky.
class EnvironmentMgrTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        // sky() goes through this renderer, so it must be in place before a test looks at a layer.
        globals->setRenderer(new AVRenderer);
        avSetPositionLookup(avtest::PositionTable::sample());
        avSetDouble("/position/latitude-deg", 45.0);
        avSetDouble("/position/longitude-deg", 7.0);
        avSetDouble("/position/altitude-ft", 1000.0);
        mgr = new AVEnvironmentMgr;
        mgr->bind();
        // Initialisation is done in steps and has to be repeated until it reports INIT_DONE.
        while (mgr->incrementalInit() != KSSubsystem::INIT_DONE) {
        }
        mgr->update(0.01);  // the first update rebuilds every layer once
    }
    void TearDown() override
    {
        // The manager is shut down, unbound and released while the globals still exist; the base
        // class takes those down last.
        mgr->shutdown();
        mgr->unbind();
        mgr.reset();
        // The lookup is set outside the fixture's members, so it is cleared here to keep the
        // sample airports out of the next test.
        avSetPositionLookup(nullptr);
        GlobalsTest::TearDown();
    }
    KSSky* sky() { return globals->getRenderer()->getSky(); }
    // Creates the layer node if it is absent, so tests can write to it without preparing the tree.
    KSPropertyNode* layer(int i) { return avGetNode("/environment/clouds/layer", i, true); }
    // Hands back the command's own success flag, which is how the tests tell a refused command
    // from one that was carried out.
    bool run(const char* command, KSPropertyNode* args)
    {
        return globals->getCommandMgr()->execute(command, args, props());
    }

    KSSharedPtr<AVEnvironmentMgr> mgr;
};

} // namespace

TEST_F(EnvironmentMgrTest, CoverageChangesRebuildOnceAtTheNextUpdate)
{
    // Counts are compared with this starting value because the fixture's first update has already
    // rebuilt the layers.
    const int start = mgr->rebuildCount();
    layer(0)->setStringValue("coverage", "overcast");
    layer(0)->setDoubleValue("elevation-ft", 3000.0);
    layer(1)->setIntValue("coverage-type", 2);
    // Three writes on two layers have only marked work as pending; the next update settles them
    // all with a single rebuild.
    EXPECT_EQ(mgr->rebuildCount(), start);
    mgr->update(0.01);
    EXPECT_EQ(mgr->rebuildCount(), start + 1);
    EXPECT_EQ(sky()->get_cloud_layer(0)->getCoverage(), KSCloudLayer::KS_CLOUD_OVERCAST);
    // 3000 ft times 0.3048 is 914.4 m: the property is in feet, the layer in metres.
    EXPECT_NEAR(sky()->get_cloud_layer(0)->get_elevation(), 914.4f, 1e-3f);
    // Writing the coverage the layer already has must not count as a change, or scripts that
    // repeat a value would force a rebuild each frame.
    layer(0)->setStringValue("coverage", "overcast");
    mgr->update(0.01);
    EXPECT_EQ(mgr->rebuildCount(), start + 1);
    // Writing the rebuild counter rebuilds at once, even with its own value.
    avGetNode("/environment/rebuild-layers")->setIntValue(mgr->rebuildCount());
    EXPECT_EQ(layer(0)->getStringValue("layer-type"), std::string("cu"));
}

TEST_F(EnvironmentMgrTest, BadCoverageTypesAreRefused)
{
    // Type 3 is valid and becomes the value that must survive. Its rebuild is used up by the
    // update before the count is taken, so any later increase would come from the refused writes.
    layer(2)->setIntValue("coverage-type", 3);
    mgr->update(0.01);
    const int start = mgr->rebuildCount();
    for (int bad : {7, -1, 6}) {
        // A new capture for each value keeps the warning for one from satisfying the check for the
        // next.
        avtest::LogCapture log(KS_WARN);
        layer(2)->setIntValue("coverage-type", bad);
        EXPECT_EQ(sky()->get_cloud_layer(2)->getCoverage(), 3) << bad;
        bool warned = false;
        for (const auto& m : log.take())
            warned |= m.text == "Unknown cloud layer type " + std::to_string(bad) + " ignored";
        EXPECT_TRUE(warned) << bad;
    }
    // A refused write must leave no rebuild pending either, so this update does not move the
    // count.
    mgr->update(0.01);
    EXPECT_EQ(mgr->rebuildCount(), start);
}

TEST_F(EnvironmentMgrTest, InsideALayerTheEffectiveVisibilityIsTheLayers)
{
    // At 1000 ft the aircraft is between the layer's base at 900 ft and its top at 900 + 500 =
    // 1400 ft. Moving either the fixture's altitude or these numbers can take it out of the cloud
    // and void the check.
    layer(0)->setStringValue("coverage", "overcast");
    layer(0)->setDoubleValue("elevation-ft", 900.0);
    layer(0)->setDoubleValue("thickness-ft", 500.0);
    layer(0)->setDoubleValue("visibility-m", 40.0);
    // The effective visibility is worked out by the sky update; the manager itself is not updated
    // here.
    globals->getRenderer()->updateSky(0.01);
    EXPECT_FLOAT_EQ(avGetNode("/environment/effective-visibility-m")->getFloatValue(), 40.0f);
}

TEST_F(EnvironmentMgrTest, LayerElevationTakesTheWind)
{
    // The wind is set first because the write to elevation-ft is what passes it to the layer; no
    // update runs in between.
    avSetDouble("/environment/wind-speed-kt", 20.0);
    avSetDouble("/environment/wind-from-heading-deg", 270.0);
    layer(0)->setDoubleValue("elevation-ft", 3000.0);
    KSCloudLayer* l = sky()->get_cloud_layer(0);
    EXPECT_NEAR(l->get_elevation(), 914.4f, 1e-3f);
    EXPECT_NEAR(l->getSpeed(), 10.302f, 1e-3f);
    EXPECT_EQ(l->getDirection(), 270.0f);
    // The tolerance covers the trip from feet to metres and back.
    EXPECT_NEAR(layer(0)->getDoubleValue("elevation-ft"), 3000.0, 1e-3);
    // Alpha is limited to 1, so 1.7 is stored as 1.0 and not refused.
    layer(0)->setDoubleValue("alpha", 1.7);
    EXPECT_EQ(layer(0)->getDoubleValue("alpha"), 1.0);
}

TEST_F(EnvironmentMgrTest, CloudCommandsAnswerForWhatTheyFind)
{
    // One argument node serves all the commands below, so values set earlier, such as the
    // position, remain in force for the later calls.
    KSSharedPtr<KSPropertyNode> args = new KSPropertyNode;
    args->setIntValue("layer", 1);
    args->setIntValue("index", 42);
    args->setDoubleValue("lon-deg", 7.0);
    args->setDoubleValue("lat-deg", 45.0);
    args->setDoubleValue("alt-ft", 5000.0);
    EXPECT_TRUE(run("add-cloud", args.get()));
    EXPECT_FALSE(run("add-cloud", args.get()));  // identifier in use
    // Adding a single cloud is enough to turn the layer into a 3D one.
    EXPECT_TRUE(sky()->get_cloud_layer(1)->getLayer3D()->isDefined3D());
    args->setDoubleValue("x-offset-m", 500.0);
    EXPECT_TRUE(run("move-cloud", args.get()));
    // Deleting frees identifier 42, after which a second delete and a move both report failure
    // because nothing is found.
    EXPECT_TRUE(run("del-cloud", args.get()));
    EXPECT_FALSE(run("del-cloud", args.get()));  // gone
    EXPECT_FALSE(run("move-cloud", args.get()));

    // Each row has one reason to fail: a layer number out of range with a good texture name, or
    // valid layer 1 with a texture path that is absolute, names a drive or climbs above its
    // starting directory.
    struct Bad {
        int layer;
        const char* texture;
    } bad[] = {{5, "cl_cumulus.png"}, {-1, "cl_cumulus.png"}, {1, "../../etc/passwd"}, {1, "/etc/passwd"},
               {1, "sub/../../x.png"}, {1, "C:\\x.png"}};
    for (const Bad& b : bad) {
        args->setIntValue("layer", b.layer);
        // Identifier 7 has not been used, so a refusal cannot be put down to a duplicate.
        args->setIntValue("index", 7);
        args->setStringValue("texture", b.texture);
        EXPECT_FALSE(run("add-cloud", args.get())) << b.layer << " " << b.texture;
    }
    args->setIntValue("layer", 9);
    EXPECT_FALSE(run("del-cloud", args.get()));
}

TEST_F(EnvironmentMgrTest, BuilderStopsWhenDefinitionsCoverNothing)
{
    // A layer definition without clouds, and one whose clouds name no box: as written the
    // coverage loop would never end.
    avGetNode("/environment/cloudlayers/layers/cu", true)->setDoubleValue("grid-z-rand", 100.0);
    // The cloud refers to a name for which neither a box nor a cloud definition exists, so placing
    // it adds no coverage and the target can never be reached.
    avGetNode("/environment/cloudlayers/layers/st/cloud", true)->setStringValue("name", "nothing");
    avGetNode("/environment/cloudlayers/boxes", true);
    avGetNode("/environment/cloudlayers/clouds", true);
    // Without this switch the builder would have no 3D clouds to make and the checks below would
    // pass without testing it.
    avGetNode("/sim/rendering/clouds3d-enable", true)->setBoolValue(true);
    // By the common rule of about 122 m for each degree of spread, 20 and 10 degrees put the
    // cumulus base near 1220 m, or 4000 ft, where layer 0 is placed.
    avSetDouble("/environment/temperature-sea-level-degc", 20.0);
    avSetDouble("/environment/dewpoint-sea-level-degc", 10.0);
    layer(0)->setStringValue("coverage", "overcast");
    layer(0)->setDoubleValue("elevation-ft", 4000.0);
    layer(1)->setStringValue("coverage", "broken");
    layer(1)->setDoubleValue("elevation-ft", 1000.0);
    mgr->update(0.01);
    // Both layers stay without 3D clouds, and reaching this line at all shows that the builder
    // returned.
    EXPECT_FALSE(sky()->get_cloud_layer(0)->getLayer3D()->isDefined3D());
    EXPECT_FALSE(sky()->get_cloud_layer(1)->getLayer3D()->isDefined3D());
}

TEST_F(EnvironmentMgrTest, BuilderFillsALayerWithItsClouds)
{
    // The layer asks for cu-big while the only box is called cu, so the box has to be found by
    // less than the full name.
    avGetNode("/environment/cloudlayers/layers/cu/cloud", true)->setStringValue("name", "cu-big");
    KSPropertyNode* box = avGetNode("/environment/cloudlayers/boxes/cu/box", true);
    box->setStringValue("type", "cu-small");
    box->setDoubleValue("width", 5000.0);
    box->setDoubleValue("count", 2.0);
    avGetNode("/environment/cloudlayers/clouds/cu-small", true)->setIntValue("num-sprites", 3);
    avGetNode("/sim/rendering/clouds3d-enable", true)->setBoolValue(true);
    avSetDouble("/environment/temperature-sea-level-degc", 20.0);
    avSetDouble("/environment/dewpoint-sea-level-degc", 10.0);
    layer(0)->setStringValue("coverage", "few");
    layer(0)->setDoubleValue("elevation-ft", 4000.0);
    mgr->update(0.01);
    EXPECT_EQ(layer(0)->getStringValue("layer-type"), std::string("cu"));
    // A quarter of a 50 km field in boxes of 25 km^2: about 25 groups of 1 to 3 clouds.
    const size_t clouds = sky()->get_cloud_layer(0)->getLayer3D()->cloudCount();
    // With 25 groups, one cloud in each gives 25 and three in each give 75; the limits leave room
    // for random variation around that.
    EXPECT_GE(clouds, 20u);
    EXPECT_LE(clouds, 120u);
    EXPECT_TRUE(sky()->get_cloud_layer(0)->getNode()->getValue(1));
}

TEST(CloudTypes, FromAltitudeCoverageAndWeather)
{
    struct Case {
        double altFt;
        const char* coverage;
        // The cu and st bases are in metres although the altitude is in feet: 1220 m is about 4003
        // ft, next to the 4000 ft layer, and 304.8 m is exactly 1000 ft. A zero leaves the type to
        // the other columns.
        double pressureHpa, cu, st;
        const char* type;
    } cases[] = {
        {20000, "few", 1013, 0, 0, "ci"},
        {3000, "cirrus", 1013, 0, 0, "ci"},
        {8000, "broken", 1000, 0, 0, "ns"},
        {8000, "few", 1000, 0, 0, "ac"},
        {4000, "few", 1013, 1220, 0, "cu"},
        {1000, "few", 1013, 0, 304.8, "st"},
        {1500, "few", 1013, 0, 0, "st"},
        {3000, "few", 1013, 0, 0, "cu"},
        {5000, "few", 1013, 0, 0, "sc"},
    };
    // The rows also fix precedence: cirrus coverage gives ci even at 3000 ft, and at 8000 ft and
    // 1000 hPa broken gives ns where few gives ac.
    for (const Case& c : cases)
        EXPECT_EQ(AVClouds::layerType(c.altFt, c.coverage, c.pressureHpa, c.cu, c.st), c.type)
            << c.altFt << " " << c.coverage;
    EXPECT_EQ(AVClouds::coverageFraction("clear"), 0.0);
    // Cirrus counts as no coverage, the same as clear.
    EXPECT_EQ(AVClouds::coverageFraction("cirrus"), 0.0);
    EXPECT_EQ(AVClouds::coverageFraction("broken"), 0.75);
}

TEST_F(EnvironmentMgrTest, GravityAndClosestAirport)
{
    // The fixture's 1000 ft would lower gravity by about 0.0009 m/s2, far more than the tolerance
    // of 0.00005, so the aircraft is put at sea level.
    avSetDouble("/position/altitude-ft", 0.0);
    mgr->update(0.01);
    EXPECT_NEAR(avGetNode("/environment/gravitational-acceleration-mps2")->getDoubleValue(), 9.80620, 5e-5);
    avSetDouble("/position/latitude-deg", 37.7);
    avSetDouble("/position/longitude-deg", -122.3);
    // Called directly, so the answer does not depend on when a regular update would search.
    mgr->updateClosestAirport();
    EXPECT_EQ(avGetNode("/sim/airport/closest-airport-id")->getStringValue(), std::string("KSFO"));
    // Far from every airport the last one stays.
    avSetDouble("/position/latitude-deg", -40.0);
    mgr->updateClosestAirport();
    EXPECT_EQ(avGetNode("/sim/airport/closest-airport-id")->getStringValue(), std::string("KSFO"));

    // With Oakland known as well the nearer one wins:
    //   echo "37.7 -122.3 37.7114 -122.2150" | GeodSolve -i      7601.541 m
    //   echo "37.7 -122.3 37.619002 -122.374843" | GeodSolve -i  11154.881 m (KSFO)
    auto table = avtest::PositionTable::sample();
    table->airports.push_back(
        avtest::PositionTable::airport("KOAK", "Oakland Intl", AVAirportInfo::Airport, -122.2150, 37.7114, 3));
    // The table is complete before it is moved into the lookup; the local pointer is empty
    // afterwards.
    avSetPositionLookup(std::move(table));
    // Only the latitude was changed for the remote position, so restoring it brings the aircraft
    // back to the starting point.
    avSetDouble("/position/latitude-deg", 37.7);
    mgr->updateClosestAirport();
    EXPECT_EQ(avGetNode("/sim/airport/closest-airport-id")->getStringValue(), std::string("KOAK"));
}

TEST_F(EnvironmentMgrTest, EnvironmentAtAnAltitude)
{
    // fromDegM takes longitude before latitude, and 10000 m is 32808.4 ft. The limits on
    // temperature and pressure are loose, since the standard atmosphere has about -50 degrees and
    // 7.8 inHg there.
    const AVEnvironment high = mgr->getEnvironment(KSGeod::fromDegM(7.0, 45.0, 10000.0));
    EXPECT_NEAR(high.get_elevation_ft(), 32808.4, 0.1);
    EXPECT_LT(high.get_temperature_degc(), -30.0);
    EXPECT_LT(high.get_pressure_inhg(), 10.0);
}

TEST_F(EnvironmentMgrTest, RainBuildsUpOverAThousandFramesAndFreezesToSnow)
{
    auto* precipitation = dynamic_cast<AVPrecipitationMgr*>(mgr->get_subsystem("precipitation"));
    // A failed cast must stop the test here, because the pointer is used from now on.
    ASSERT_NE(precipitation, nullptr);
    avSetDouble("/environment/temperature-degc", 10.0);
    avSetDouble("/environment/dewpoint-degc", 5.0);
    avSetDouble("/environment/rain-norm", 1.0);
    int frames = 0;
    // The limit of 3000 frames ends the loop if the intensity never gets to 1, so a fault shows as
    // a failed count and not as a hang.
    while (precipitation->getPrecipitation()->getRainIntensity() < 1.0f && frames < 3000) {
        precipitation->update(0.01);
        ++frames;
    }
    // Intensity grows by about 0.001 a frame, so full rain takes 1000 frames, or 10 simulated
    // seconds; two frames are allowed for float rounding.
    EXPECT_NEAR(frames, 1000, 2);
    avSetDouble("/environment/temperature-degc", -2.0);
    precipitation->update(0.01);
    // After one frame below freezing the snow is already above 0.9: the rain's intensity carries
    // over and does not build up again from zero.
    EXPECT_GT(precipitation->getPrecipitation()->getSnowIntensity(), 0.9f);
    EXPECT_TRUE(precipitation->getPrecipitation()->getFreezing());
    // No clouds and no boundary table: it falls at every altitude.
    EXPECT_EQ(avGetNode("/environment/params/precipitation-level-ft")->getDoubleValue(), 0.0);
}
