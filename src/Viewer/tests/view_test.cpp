// Views and the view manager: the eye placed from the model's position and attitude, the
// eye and direction offsets, the look-at views' aim, the fields of view, the tied offsets'
// rules, and the manager's switching.
//
// Reference points come from PROJ (proj-bin), WGS84:
//   echo "LAT LON H" | cs2cs -f %.6f EPSG:4979 EPSG:4978          (geodetic to earth-centred)
//   echo "LAT LON AZ DIST" | geod +ellps=WGS84 -f %.12f           (the point DIST m along AZ)
// and the points 10 m off were checked back with `geod -I +ellps=WGS84`.

#include "src/Viewer/view.hpp"
#include "src/Viewer/view_mgr.hpp"
#include "src/Viewer/view_property_evaluator.hpp"

#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Matrixd>

#include <cmath>

namespace {

using aerovane::View;
using Vec = KSVec3<double>;

double wideWindow() { return 900.0 / 1600.0; }
double tallWindow() { return 1600.0 / 900.0; }

class ViewTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        ViewPropertyEvaluator::clear();
        View::set_aspect_ratio_source(wideWindow);
    }
    void TearDown() override
    {
        View::set_aspect_ratio_source(nullptr);
        ViewPropertyEvaluator::clear();
        GlobalsTest::TearDown();
    }
    void place(double latDeg, double lonDeg, double altFt, double headingDeg = 0)
    {
        props()->setDoubleValue("/position/latitude-deg", latDeg);
        props()->setDoubleValue("/position/longitude-deg", lonDeg);
        props()->setDoubleValue("/position/altitude-ft", altFt);
        props()->setDoubleValue("/orientation/true-heading-deg", headingDeg);
        props()->setDoubleValue("/orientation/pitch-deg", 0);
        props()->setDoubleValue("/orientation/roll-deg", 0);
    }
    /// The cockpit view: rides on the user aircraft.
    KSSharedPtr<View> cockpit(int index = 0)
    {
        KSPropertyNode* node = props()->getNode("sim/view", index, true);
        node->setStringValue("name", "Cockpit View");
        node->setStringValue("type", "lookfrom");
        node->setBoolValue("config/from-model", true);
        KSSharedPtr<View> view = View::create_from_config(node->getNode("config"), index);
        view->bind();
        return view;
    }
    /// A chase view: looks at the user aircraft from behind, its attitude the aircraft's.
    KSSharedPtr<View> chase(int index = 1)
    {
        KSPropertyNode* node = props()->getNode("sim/view", index, true);
        node->setStringValue("name", "Chase View");
        node->setStringValue("type", "lookat");
        KSPropertyNode* config = node->getNode("config", true);
        config->setBoolValue("at-model", true);
        config->setStringValue("eye-heading-deg-path", "orientation/true-heading-deg");
        config->setStringValue("eye-pitch-deg-path", "orientation/pitch-deg");
        config->setDoubleValue("z-offset-m", -25);
        KSSharedPtr<View> view = View::create_from_config(config, index);
        view->bind();
        return view;
    }
    static void expectNear(const Vec& got, const Vec& want, double tolerance)
    {
        EXPECT_NEAR(got.x(), want.x(), tolerance);
        EXPECT_NEAR(got.y(), want.y(), tolerance);
        EXPECT_NEAR(got.z(), want.z(), tolerance);
    }
};

TEST_F(ViewTest, EyeWithoutOffsetsIsTheModelPositionToAMillimetre)
{
    const struct {
        double lat, lon;
        Vec ecef;
    } cases[] = {
        {45, 45, {3194419.1451, 3194419.1451, 4487348.4089}},
        {90, 0, {0, 0, 6356752.3142}},
        {49.1939, -123.1844, {-2285747.255958, -3495064.485040, 4804678.394789}},
    };
    KSSharedPtr<View> view = cockpit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lat);
        place(c.lat, c.lon, 0);
        view->set_dirty();
        expectNear(view->eye_position(), c.ecef, 0.001);
        EXPECT_NEAR(props()->getDoubleValue("/sim/current-view/viewer-lat-deg"), c.lat, 1e-9);
        EXPECT_NEAR(props()->getDoubleValue("/sim/current-view/viewer-x-m"), c.ecef.x(), 0.001);
    }
}

TEST_F(ViewTest, EyeOffsetTurnsWithTheModelAndDirectionOffsetsTurnTheView)
{
    const Vec base(-2285747.255958, -3495064.485040, 4804678.394789);
    // 10 m south (azimuth 180) and 10 m west (azimuth 270) of 49.1939 N 123.1844 W.
    const Vec south(-2285751.398876, -3495070.819847, 4804671.859771);
    const Vec west(-2285755.625088, -3495059.011682, 4804678.394783);
    const Vec north1m = Vec(-2285746.841665, -3495063.851559, 4804679.048291) - base;
    const Vec westUnit = (west - base) / 10.0;
    const struct {
        double heading, headingOffset, zOffset;
        Vec eye, forward;
    } cases[] = {
        {0, 0, 10, south, north1m},
        {90, 0, 10, west, {}},
        {0, 90, 0, base, westUnit},
        // The eye offset turns with the model, not with the view direction.
        {0, 90, 10, south, westUnit},
    };
    KSSharedPtr<View> view = cockpit();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heading << " " << c.headingOffset << " " << c.zOffset);
        place(49.1939, -123.1844, 0, c.heading);
        props()->setDoubleValue("/sim/current-view/z-offset-m", c.zOffset);
        props()->setDoubleValue("/sim/current-view/goal-heading-offset-deg", c.headingOffset);
        props()->setDoubleValue("/sim/current-view/heading-offset-deg", c.headingOffset);
        expectNear(view->eye_position(), c.eye, 0.001);
        if (c.forward.length() > 0) {
            const Vec forward = view->eye_orientation().rotate(Vec(0, 0, -1));
            expectNear(forward, c.forward, 1e-5);
        }
    }
}

TEST_F(ViewTest, ChaseViewAimsAtTheTargetFromBehind)
{
    KSSharedPtr<View> view = chase();
    const struct {
        double heading;
        double eyeAzimuth;
    } cases[] = {{0, 180}, {90, 270}, {225, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        place(49.1939, -123.1844, 100, c.heading);
        view->update(2.0);  // a long step: the damped attitude takes the target at once
        const KSGeod target = KSGeod::fromDegM(-123.1844, 49.1939, 100 * 0.3048);
        const Vec toTarget = Vec::fromGeod(target) - view->eye_position();
        EXPECT_NEAR(toTarget.length(), 25, 1e-6);
        const Vec forward = view->eye_orientation().rotate(Vec(0, 0, -1));
        expectNear(forward, toTarget / 25.0, 1e-9);
        // The eye lies behind the target, level with it, and the camera's up is the local up.
        const KSGeod eye = KSGeodesy::cartToGeod(view->eye_position());
        EXPECT_NEAR(KSGeodesy::courseDeg(target, eye), c.eyeAzimuth, 1e-6);
        const Vec up = Vec::fromGeod(target) - Vec::fromGeod(KSGeod::fromDegM(-123.1844, 49.1939, 0));
        expectNear(view->eye_orientation().rotate(Vec(0, 1, 0)), up / up.length(), 1e-6);
    }
}

TEST_F(ViewTest, TheTowerViewFramesTheAircraftAndTheGroundUnderItWithTheHorizonInView)
{
    // As the shipped tower view: a fixed eye at /sim/tower, aimed at the aircraft, its picture
    // fitted to the aircraft above the ground.
    KSPropertyNode* node = props()->getNode("sim/view", 2, true);
    node->setStringValue("name", "Tower View");
    node->setStringValue("type", "lookat");
    KSPropertyNode* config = node->getNode("config", true);
    config->setBoolValue("at-model", true);
    config->setBoolValue("eye-fixed", true);
    config->setStringValue("eye-lon-deg-path", "/sim/tower/longitude-deg");
    config->setStringValue("eye-lat-deg-path", "/sim/tower/latitude-deg");
    config->setStringValue("eye-alt-ft-path", "/sim/tower/altitude-ft");
    config->setBoolValue("lookat-agl", true);
    config->setDoubleValue("default-field-of-view-deg", 55);
    KSSharedPtr<View> view = View::create_from_config(config, 2);
    view->bind();
    View::set_aspect_ratio_source(tallWindow);  // wider than high: the vertical angle is the field of view

    const KSGeod aircraft = KSGeod::fromDegM(-123.1844, 49.1939, 0);
    const struct {
        double distanceM, towerHeightM;
    } cases[] = {{1000, 30}, {300, 20}, {3000, 60}, {150, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distanceM << " m away, " << c.towerHeightM << " m up");
        place(49.1939, -123.1844, 0);
        KSGeod tower = KSGeodesy::direct(aircraft, 30.0, c.distanceM);
        tower.setElevationM(c.towerHeightM);
        props()->setDoubleValue("/sim/tower/latitude-deg", tower.getLatitudeDeg());
        props()->setDoubleValue("/sim/tower/longitude-deg", tower.getLongitudeDeg());
        props()->setDoubleValue("/sim/tower/altitude-ft", c.towerHeightM / 0.3048);
        view->update(2.0);

        const KSGeod eye = KSGeodesy::cartToGeod(view->eye_position());
        EXPECT_NEAR(eye.getElevationM(), c.towerHeightM, 0.01);
        EXPECT_NEAR(KSGeodesy::distanceM(eye, tower), 0, 0.01);
        // The angles above the eye's level of the view's middle, its top and bottom edges.
        const Vec up = Vec::fromGeod(KSGeod::fromRadM(eye.getLongitudeRad(), eye.getLatitudeRad(), eye.getElevationM() + 1)) -
                       view->eye_position();
        const Vec forward = view->eye_orientation().rotate(Vec(0, 0, -1));
        const double middle = std::asin(forward.dot(up / up.length())) * 180 / M_PI;
        const double half = view->vertical_fov() / 2;
        // The horizon (the eye's level, less the earth's dip of a few hundredths of a degree)
        // is in the picture, with sky above it.
        EXPECT_GE(middle + half, 0.9);
        // The aircraft and the ground under it are in the picture.
        const double toGround = -std::atan(c.towerHeightM / c.distanceM) * 180 / M_PI;
        EXPECT_LT(middle - half, toGround);
        EXPECT_GT(middle + half, toGround);
        // Aimed along the aircraft's bearing.
        const Vec toAircraft = Vec::fromGeod(aircraft) - view->eye_position();
        const Vec level = toAircraft - up / up.length() * toAircraft.dot(up / up.length());
        const Vec levelForward = forward - up / up.length() * forward.dot(up / up.length());
        EXPECT_GT(level.dot(levelForward) / (level.length() * levelForward.length()), 0.9999);
    }
}

TEST_F(ViewTest, FieldsOfViewFollowTheWindowShape)
{
    KSSharedPtr<View> view = cockpit();
    EXPECT_DOUBLE_EQ(view->horizontal_fov(), 55);
    EXPECT_NEAR(view->vertical_fov(), 32.642, 0.001);
    osg::Matrixd projection;
    projection.makePerspective(view->vertical_fov(), 1600.0 / 900.0, 0.1, 1000);
    EXPECT_NEAR(projection(1, 1), 3.4151, 0.0001);
    View::set_aspect_ratio_source(tallWindow);
    EXPECT_DOUBLE_EQ(view->vertical_fov(), 55);
    EXPECT_NEAR(view->horizontal_fov(), 32.642, 0.001);

    // A configured field of view that is not above 0 is 55.
    KSPropertyNode* node = props()->getNode("sim/view", 4, true);
    node->setDoubleValue("config/default-field-of-view-deg", -3);
    KSSharedPtr<View> other = View::create_from_config(node->getNode("config"), 4);
    EXPECT_EQ(other->configured_fov(), 55);
    EXPECT_EQ(other->user_fov(), 55);
    EXPECT_EQ(other->effective_fov(), 55);
}

TEST_F(ViewTest, TypeIsLookAtOnlyWhenWrittenExactly)
{
    const struct {
        const char* type;
        View::Type expected;
    } cases[] = {{"lookat", View::LOOKAT}, {"lookat ", View::FROM_POINT}, {"LookAt", View::FROM_POINT},
                 {"lookfrom", View::FROM_POINT}, {"", View::FROM_POINT}};
    for (const auto& c : cases) {
        KSPropertyNode* node = props()->getNode("sim/view", 2, true);
        node->setStringValue("type", c.type);
        EXPECT_EQ(View::create_from_config(node->getNode("config", true), 2)->type(), c.expected) << c.type;
    }
}

TEST_F(ViewTest, TiedOffsetsNormaliseClampAndStepTowardTheirGoals)
{
    KSSharedPtr<View> view = cockpit();
    KSPropertyNode* current = props()->getNode("/sim/current-view");
    const struct {
        double written, stored;
    } goals[] = {{-30, 330}, {725, 5}, {360, 360}};
    for (const auto& g : goals) {
        current->setDoubleValue("goal-heading-offset-deg", g.written);
        EXPECT_DOUBLE_EQ(current->getDoubleValue("goal-heading-offset-deg"), g.stored) << g.written;
    }

    current->setDoubleValue("pitch-offset-deg", 120);
    EXPECT_EQ(view->pitch_offset(), 120);
    EXPECT_DOUBLE_EQ(view->goal_pitch_offset(), 89.999);
    view->update(0.0009);  // under a millisecond: nothing moves
    EXPECT_EQ(view->pitch_offset(), 120);
    view->update(0.001);
    EXPECT_EQ(view->pitch_offset(), 90);  // one step down, clamped into -90..90
    view->update(0.016);
    EXPECT_DOUBLE_EQ(view->pitch_offset(), 89.999);

    // The heading goes the short way round, through 0, 0.5 degree per millisecond.
    current->setDoubleValue("heading-offset-deg", 10);
    current->setDoubleValue("goal-heading-offset-deg", 350);
    view->update(0.016);
    EXPECT_DOUBLE_EQ(view->getHeadingOffset_deg(), 2);
    view->update(0.005);
    EXPECT_DOUBLE_EQ(view->getHeadingOffset_deg(), 359.5);
    view->update(0.5);
    EXPECT_DOUBLE_EQ(view->getHeadingOffset_deg(), 350);

    // Offsets that are not numbers are refused.
    current->setDoubleValue("x-offset-m", 1.5);
    current->setDoubleValue("x-offset-m", std::nan(""));
    EXPECT_EQ(view->eye_offset().x(), 1.5);
    view->unbind();
    EXPECT_FALSE(current->getNode("heading-offset-deg")->isTied());
}

TEST_F(ViewTest, AtModelViewOnTheModelsAxisHoldsItsHeadingOffset)
{
    KSPropertyNode* config = props()->getNode("sim/view[3]/config", true);
    props()->setStringValue("sim/view[3]/type", "lookat");
    config->setBoolValue("at-model", true);
    KSSharedPtr<View> view = View::create_from_config(config, 3);
    view->bind();
    props()->setDoubleValue("/sim/current-view/heading-offset-deg", 40);
    props()->setDoubleValue("/sim/current-view/goal-heading-offset-deg", 40);
    EXPECT_EQ(view->getHeadingOffset_deg(), 0);
    EXPECT_EQ(view->goal_heading_offset(), 0);
}

TEST_F(ViewTest, DampingMovesOnlyInWholeHundredthsOfASecond)
{
    KSPropertyNode* config = props()->getNode("sim/view[1]/config", true);
    config->setDoubleValue("at-model-heading-damping", 1);  // factor 0.1 per 0.01 s
    KSSharedPtr<View> view = chase();
    place(49.1939, -123.1844, 100, 10);
    view->update(2.0);  // a step over a second jumps to the target
    EXPECT_DOUBLE_EQ(view->damping_output()[2], 10);
    props()->setDoubleValue("/orientation/true-heading-deg", 350);
    view->update(0.01);
    EXPECT_DOUBLE_EQ(view->damping_output()[2], 10);
    // One step, unwrapped the short way: 370 toward 350 by a tenth, that is 8 degrees.
    view->update(0.015);
    EXPECT_NEAR(view->damping_output()[2], 368, 1e-9);
    props()->setDoubleValue("/orientation/pitch-deg", 5);
    view->update(0.011);  // undamped: takes the target
    EXPECT_DOUBLE_EQ(view->damping_output()[1], 5);
}

// ---- the view manager ------------------------------------------------------------------------

class ViewMgrTest : public ViewTest
{
protected:
    /// Views of the given /sim/view indices, named "view N".
    void configure(std::initializer_list<int> indices)
    {
        for (int n : indices) {
            KSPropertyNode* node = props()->getNode("sim/view", n, true);
            node->setStringValue("name", "view " + std::to_string(n));
            node->setBoolValue("config/from-model", true);
            node->setDoubleValue("config/z-offset-m", n);
        }
    }
    void start()
    {
        mgr = std::make_unique<AVViewMgr>();
        mgr->bind();
        mgr->init();
    }
    void TearDown() override
    {
        if (mgr) {
            mgr->unbind();
            mgr->shutdown();
        }
        mgr.reset();
        ViewTest::TearDown();
    }
    std::string currentName() { return props()->getStringValue("/sim/current-view/name"); }
    std::unique_ptr<AVViewMgr> mgr;
};

TEST_F(ViewMgrTest, SwitchingByNumberNegativeNumberAndStepping)
{
    configure({0, 1, 3, 5, 6});
    start();
    KSPropertyNode* number = props()->getNode("/sim/current-view/view-number");
    EXPECT_EQ(currentName(), "view 0");

    avtest::LogCapture log(KS_ALERT);
    number->setIntValue(7);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(),
                                             "Invalid newview=7. views.size()=5. Will assert false and ignore."));
    EXPECT_EQ(mgr->get_view_index(), 0);

    // A negative number names the /sim/view node: -3 is /sim/view[3], third in the list.
    number->setIntValue(-3);
    EXPECT_EQ(mgr->get_view_index(), 2);
    EXPECT_EQ(currentName(), "view 3");
    EXPECT_EQ(props()->getIntValue("/sim/current-view/view-number-raw"), 3);
    EXPECT_EQ(props()->getDoubleValue("/sim/current-view/z-offset-m"), 3);

    avtest::LogCapture missing(KS_ALERT);
    number->setIntValue(-2);
    EXPECT_TRUE(avtest::LogCapture::contains(missing.take(), "Failed to find -ve newview=-2"));
    EXPECT_EQ(mgr->get_view_index(), 2);

    number->setIntValue(4);
    EXPECT_EQ(mgr->next_view()->name(), "view 0");
    EXPECT_EQ(mgr->prev_view()->name(), "view 6");
    EXPECT_EQ(number->getIntValue(), 4);
    // The offsets under /sim/current-view are those of the bound view only.
    EXPECT_EQ(props()->getDoubleValue("/sim/current-view/z-offset-m"), 6);
}

TEST_F(ViewMgrTest, InitCorrectsChaseDistanceAndStartViewNumber)
{
    const struct {
        bool present;
        double chase;
        int viewNumber;
        double chaseAfter;
        int indexAfter;
        bool alerted;
    } cases[] = {
        {true, 25, 0, -25, 0, true},
        {true, 0, 2, 0, 2, false},
        {true, -30, 0, -30, 0, false},
        {false, 0, 4, 0, 0, true},  // 4 with three views: view 0, with the alert
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chase);
        props()->removeChildren("sim");
        configure({0, 1, 2});
        if (c.present)
            props()->setDoubleValue("/sim/chase-distance-m", c.chase);
        props()->setIntValue("/sim/current-view/view-number", c.viewNumber);
        avtest::LogCapture log(KS_ALERT);
        mgr = std::make_unique<AVViewMgr>();
        mgr->init();
        const auto messages = log.take();
        EXPECT_EQ(props()->getNode("/sim/chase-distance-m") != nullptr, c.present);
        EXPECT_EQ(props()->getDoubleValue("/sim/chase-distance-m"), c.chaseAfter);
        EXPECT_EQ(mgr->get_view_index(), c.indexAfter);
        EXPECT_EQ(avtest::LogCapture::contains(messages, "correcting to -25")
                      || avtest::LogCapture::contains(messages, "Invalid /sim/current-view/view-number=4"),
                  c.alerted);
        mgr->shutdown();
        mgr.reset();
    }
}

TEST_F(ViewMgrTest, LookAtViewsAreAtRestFromTheFirstFrameOnceTheAircraftIsPlaced)
{
    // The frames as the program runs them: until the flight model has placed the aircraft
    // time stands still and the views look at a model not yet in place (heading 0, deep
    // below the ground); once it is placed, and again after a reset places it anew, an
    // aircraft standing still gives the same picture from the first frame on. Damping
    // still eases the view through later turns.
    const struct {
        const char* name;
        int view;
        double altitudeFt;
    } cases[] = {
        {"chase view, heading damped", 0, 350},
        {"tower view, ground kept in the picture and damped", 1, 1000},
    };
    // The ground, 100 m up, is known once the scenery around the aircraft is loaded, which
    // the flight model waits for.
    struct Ground : AVScenery {
        bool get_elevation_m(const KSGeod&, double& elevation, const keelson::BVHMaterial**, const osg::Node*) override
        {
            elevation = 100;
            return loaded;
        }
        bool loaded = false;
    };
    KSSharedPtr<Ground> ground(new Ground);
    globals->addSubsystem("scenery", ground.get(), KSSubsystemMgr::GENERAL, 0.0);
    KSPropertyNode* chase = props()->getNode("sim/view[0]", true);
    chase->setStringValue("type", "lookat");
    chase->setBoolValue("config/at-model", true);
    chase->setStringValue("config/eye-heading-deg-path", "orientation/true-heading-deg");
    chase->setDoubleValue("config/at-model-heading-damping", 1.5);
    chase->setDoubleValue("config/y-offset-m", 3);
    chase->setDoubleValue("config/z-offset-m", -25);
    KSPropertyNode* tower = props()->getNode("sim/view[1]", true);
    tower->setStringValue("type", "lookat");
    tower->setBoolValue("config/at-model", true);
    tower->setBoolValue("config/eye-fixed", true);
    tower->setStringValue("config/eye-lon-deg-path", "/sim/tower/longitude-deg");
    tower->setStringValue("config/eye-lat-deg-path", "/sim/tower/latitude-deg");
    tower->setStringValue("config/eye-alt-ft-path", "/sim/tower/altitude-ft");
    tower->setBoolValue("config/lookat-agl", true);
    tower->setDoubleValue("config/lookat-agl-damping", 1);
    props()->setDoubleValue("/sim/tower/latitude-deg", 49.1967);
    props()->setDoubleValue("/sim/tower/longitude-deg", -123.1815);
    props()->setDoubleValue("/sim/tower/altitude-ft", 400);
    KSPropertyNode* placed = props()->getNode("/sim/fdm-initialized", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        props()->setIntValue("/sim/current-view/view-number", c.view);
        start();
        View* view = mgr->get_current_view();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->index(), c.view);
        for (const double heading : {279.36, 90.0}) {
            SCOPED_TRACE(heading);
            placed->setBoolValue(false);
            place(49.2006, -123.1601, -10000, 0);
            for (int frame = 0; frame < 10; ++frame)
                mgr->update(0);
            ground->loaded = true;
            place(49.2006, -123.1601, c.altitudeFt, heading);
            placed->setBoolValue(true);
            mgr->update(0);
            const KSQuat<double> first = view->eye_orientation();
            const double fov = view->effective_fov();
            for (int frame = 0; frame < 120; ++frame) {
                mgr->update(1.0 / 60);
                const KSQuat<double>& q = view->eye_orientation();
                ASSERT_NEAR(q.x(), first.x(), 1e-12) << "frame " << frame;
                ASSERT_NEAR(q.y(), first.y(), 1e-12) << "frame " << frame;
                ASSERT_NEAR(q.z(), first.z(), 1e-12) << "frame " << frame;
                ASSERT_NEAR(q.w(), first.w(), 1e-12) << "frame " << frame;
                ASSERT_NEAR(view->effective_fov(), fov, 1e-9) << "frame " << frame;
            }
        }
        if (c.view == 0) {
            // A turn of 10 degrees: one frame moves the view by a step of the damping.
            place(49.2006, -123.1601, c.altitudeFt, 100);
            mgr->update(1.0 / 60);
            EXPECT_NEAR(view->damping_output()[2], 90 + 10 * std::pow(10.0, -1.5), 1e-9);
        }
        mgr->unbind();
        mgr->shutdown();
        mgr.reset();
        ground->loaded = false;
    }
    globals->getSubsystemMgr()->remove("scenery");
}

TEST_F(ViewMgrTest, WithoutViewsNothingHappens)
{
    start();
    EXPECT_EQ(mgr->get_current_view(), nullptr);
    EXPECT_EQ(mgr->next_view(), nullptr);
    EXPECT_EQ(mgr->prev_view(), nullptr);
    mgr->update(0.1);
    // Without a window there is no camera group to place: a headless frame goes on.
    configure({0});
    mgr->shutdown();
    mgr->init();
    EXPECT_NO_THROW(mgr->update(0.1));
    EXPECT_EQ(globals->getCurrentView(), nullptr);  // not a subsystem of this global state
}

} // namespace
