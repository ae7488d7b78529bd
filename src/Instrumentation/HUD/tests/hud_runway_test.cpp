// The runway outline: its points against GeographicLib, its projections against GLU's
// gluProject, the clipping to its box, the line width and the arrow, over a navigation
// cache holding CYVR's runway 08R as main's airport data gives it.
#include "src/Instrumentation/HUD/tests/hud_test_support.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Viewer/view_mgr.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include "keelson/math/geodesy.hpp"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

using hudtest::FixedFont;
using hudtest::HudTest;
using hudtest::RecordingGL;
using W = HUD::Runway::WindowPoint;

// CYVR 08R from data/Airports/apt.dat.gz (elevation 9 ft, width 60.96 m), with its heading
// and length as the airport reader solves them from the two ends:
//   echo "49.190101623535156 -123.20800018310547 49.18439865112305 -123.16100311279297" | GeodSolve -i -p 12
constexpr double kLat = 49.190101623535156, kLon = -123.20800018310547, kElevM = 9 * 0.3048;
constexpr double kHeading = 100.470643924594512, kLength = 3484.1646749489, kWidth = 60.96;

// The corners (GeodSolve -d from each end at heading +-90 over half the width; end B is
// GeodSolve -d from the start at the heading over the length), then both ends, through
//   CartConvert -p 6 at the elevation 2.7432 m.
constexpr double kEcef[6][3] = {
    {-2287379.837965, -3494407.656305, 4804384.812985}, {-2287345.719900, -3494375.762136, 4804423.990075},
    {-2284741.250573, -3496652.642086, 4804009.455431}, {-2284775.340333, -3496684.560965, 4803970.273825},
    {-2287362.778958, -3494391.709260, 4804404.401585}, {-2284758.295479, -3496668.601565, 4803989.864683},
};

osg::Matrixd cameraView, cameraProjection;
bool testCamera(osg::Matrixd& mv, osg::Matrixd& proj)
{
    mv = cameraView;
    proj = cameraProjection;
    return true;
}

class HudRunwayTest : public HudTest
{
protected:
    void SetUp() override
    {
        HudTest::SetUp();
        cache.reset(NavDataCache::createInstance());
        {
            NavDataCache::Transaction rows(cache.get());
            const PositionedID cyvr = cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver Intl");
            cache->updatePosition(cyvr, KSGeod::fromDegM(kLon, kLat, kElevM));
            cache->insertRunway(AVPositioned::RUNWAY, "08R", KSGeod::fromDegM(kLon, kLat, kElevM), cyvr, kHeading,
                                kLength, kWidth, 0, 0, 1);
            const PositionedID east = cache->insertAirport(AVPositioned::AIRPORT, "EAST", "Due east");
            cache->updatePosition(east, KSGeod::fromDegM(10, 0, 0));
            cache->insertRunway(AVPositioned::RUNWAY, "09", KSGeod::fromDegM(10, 0, 0), east, 90, 2000, 45, 0, 0, 1);
            cache->insertAirport(AVPositioned::AIRPORT, "NONE", "No runways");
            rows.commit();
        }
        hud->textList().setFont(&font);
        HUD::Item::setFrameGL(&gl);
        HUD::Runway::setCameraSource(testCamera);
        avSetString("/sim/presets/airport-id", "CYVR");
        avSetString("/sim/presets/runway", "08R");
        rwy = AVAirport::findByIdent("CYVR")->getRunwayByIdent("08R");
        HUD::Runway::approachCamera(*rwy, 1500, 80, 40, cameraView, cameraProjection);
    }
    void TearDown() override
    {
        HUD::Runway::setCameraSource(nullptr);
        HUD::Item::setFrameGL(nullptr);
        rwy.reset();
        cache.reset();
        HudTest::TearDown();
    }
    std::unique_ptr<HUD::Runway> drawn(const std::string& fields = "")
    {
        _kept = avtest::propertyList("<runway><x>-320</x><y>-240</y><width>640</width><height>480</height>" + fields +
                                     "</runway>");
        auto item = std::make_unique<HUD::Runway>(hud.get(), _kept->getChild(0), 320.0f, 240.0f);
        gl = RecordingGL{};
        item->draw();
        return item;
    }
    std::size_t arrows() const { return gl.of(GL_TRIANGLES).size(); }

    std::unique_ptr<NavDataCache> cache;
    KSSharedPtr<AVRunway> rwy;
    FixedFont font;
    RecordingGL gl;
    KSPropertyNode_ptr _kept;
};

TEST_F(HudRunwayTest, PointsAreTheRunwaysEndsAndCornersAsGeographicLibSolvesThem)
{
    std::array<HUD::Runway::CartPoint, 6> points;
    ASSERT_TRUE(HUD::Runway::computeRunwayPoints(*rwy, points));
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(points[std::size_t(i)][std::size_t(k)], kEcef[i][k], 1e-3) << "point " << i << " axis " << k;
}

TEST_F(HudRunwayTest, OutlineProjectsAsGluProjectAndLiesInViewFromTheApproach)
{
    auto item = drawn();
    GLint viewport[4] = {0, 0, 640, 480};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& c = item->runwayPoints()[i];
        double x, y, z;
        ASSERT_EQ(gluProject(c[0], c[1], c[2], item->modelView().ptr(), item->projection().ptr(), viewport, &x, &y, &z),
                  GL_TRUE);
        const W& w = item->windowPoints()[i];
        ASSERT_TRUE(w.valid);
        EXPECT_NEAR(w.x, x, 1e-6) << i;
        EXPECT_NEAR(w.y, y, 1e-6) << i;
        EXPECT_NEAR(w.z, z, 1e-6) << i;
    }
    // Lined up: the centreline runs up the middle of the plane, the near end below the far.
    const W& begin = item->windowPoints()[4];
    const W& end = item->windowPoints()[5];
    EXPECT_NEAR(begin.x, 320, 1.0);
    EXPECT_NEAR(end.x, 320, 1.0);
    EXPECT_LT(begin.y, end.y);
    // Four sides and the centreline drawn whole: no arrow.
    EXPECT_EQ(gl.of(GL_LINES).size(), 5u);
    EXPECT_EQ(arrows(), 0u);
}

TEST_F(HudRunwayTest, TheOutlineTurnsOnlyWithTheViewsTurnFromItsConfiguredDirection)
{
    // A cockpit view set up to look 10 degrees down, as an aircraft's views file gives it.
    KSPropertyNode* view = props()->getNode("sim/view", 0, true);
    view->setStringValue("name", "Cockpit View");
    view->setBoolValue("config/from-model", true);
    view->setDoubleValue("config/pitch-offset-deg", -10);
    auto* views = new AVViewMgr();
    globals->addSubsystem("view-manager", views, KSSubsystemMgr::DISPLAY);
    views->bind();
    views->init();
    ASSERT_NEAR(views->get_view(0)->pitch_offset(), -10, 1e-9);

    // The angle between where the camera and the outline see the runway's start.
    const auto turn = [&](const HUD::Runway& item) {
        const auto& c = item.runwayPoints()[4];
        const osg::Vec3d p(c[0], c[1], c[2]);
        osg::Vec3d a = p * cameraView, b = p * item.modelView();
        a.normalize();
        b.normalize();
        return std::acos(std::clamp(a * b, -1.0, 1.0)) * 180 / M_PI;
    };
    // Looking where the view is set up to look, the outline is where the camera draws the runway.
    EXPECT_NEAR(turn(*drawn()), 0, 1e-9);
    // Looking 10 degrees up from there, the outline stays with the aircraft.
    props()->setDoubleValue("/sim/current-view/goal-pitch-offset-deg", 0);
    props()->setDoubleValue("/sim/current-view/pitch-offset-deg", 0);
    EXPECT_NEAR(turn(*drawn()), 10, 0.1);
    // A direction the aircraft gives the HUD under its own name is the one it is set up for.
    view->setDoubleValue("config/pitch-pitch-deg", -20);
    EXPECT_NEAR(turn(*drawn()), 20, 0.2);

    views->unbind();
    views->shutdown();
    globals->getSubsystemMgr()->remove("view-manager");
}

TEST_F(HudRunwayTest, NoAirportOrNoRunwayDrawsNothing)
{
    for (const char* id : {"", "XXXX", "NONE"}) {
        avSetString("/sim/presets/airport-id", id);
        drawn();
        EXPECT_TRUE(gl.primitives.empty()) << id;
        EXPECT_EQ(gl.calls, 0) << id;
    }
}

TEST_F(HudRunwayTest, ArrowShowsWhenTheOutlineIsOutOfViewUnlessDisabled)
{
    // Looking away from the runway: from its far end onwards.
    KSGeod far = rwy->endPosition();
    auto cart = [](KSGeod g) {
        const KSVec3<double> c = KSGeodesy::geodToCart(g);
        return osg::Vec3d(c[0], c[1], c[2]);
    };
    const KSGeod beyond = KSGeodesy::direct(far, kHeading, 5000);
    KSGeod up = far;
    up.setElevationM(far.getElevationM() + 100);
    cameraView = osg::Matrixd::lookAt(cart(up), cart(beyond), cart(up) - cart(far));
    drawn();
    EXPECT_EQ(arrows(), 1u);
    drawn("<arrow-scale>0</arrow-scale><arrow-always>true</arrow-always>");
    EXPECT_EQ(arrows(), 0u);
    EXPECT_FALSE(drawn("<arrow-scale>0</arrow-scale><arrow-always>true</arrow-always>")->arrowAlways());
    // In view, arrow-always draws it over the outline.
    HUD::Runway::approachCamera(*rwy, 1500, 80, 40, cameraView, cameraProjection);
    drawn("<arrow-always>true</arrow-always>");
    EXPECT_EQ(arrows(), 1u);
}

TEST_F(HudRunwayTest, ArrowTurnsWithTheRelativeBearing)
{
    avSetString("/sim/presets/airport-id", "EAST");
    avSetString("/sim/presets/runway", "09");
    avSetDouble("/position/latitude-deg", 0);
    avSetDouble("/position/longitude-deg", 9.9);
    // A view that sees nothing of it: the arrow alone.
    cameraView = osg::Matrixd::translate(0, 0, 1e9);
    for (const auto& [heading, rotation] : {std::pair{90.0, 0.0}, std::pair{0.0, -90.0}}) {
        avSetDouble("/orientation/heading-deg", heading);
        drawn();
        ASSERT_EQ(arrows(), 1u);
        ASSERT_EQ(gl.rotations.size(), 1u);
        EXPECT_NEAR(gl.rotations[0][0], rotation, 1e-3) << heading;
        EXPECT_EQ(gl.translations.at(0), (std::array<float, 3>{320, 240, 0}));
    }
}

TEST_F(HudRunwayTest, LinesWidenWithinTheScaleDistance)
{
    auto item = drawn("<scale-dist-nm>2</scale-dist-nm><line-scale>3</line-scale>");
    struct Case {
        double slantNm;
        float width;
    } cases[] = {{0, 3}, {1, 2}, {2, 1}, {5, 1}, {std::nan(""), 1}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(item->lineWidthAt(c.slantNm), c.width) << c.slantNm;
    EXPECT_FLOAT_EQ(drawn()->lineWidthAt(0), 1.0f) << "no scale distance: always 1";
}

TEST_F(HudRunwayTest, ClippingKeepsSegmentsOnTheBox)
{
    auto item = drawn("");
    _kept = avtest::propertyList("<runway><x>-320</x><y>-240</y><width>200</width><height>100</height></runway>");
    HUD::Runway box(hud.get(), _kept->getChild(0), 320.0f, 240.0f);
    ASSERT_EQ(box.box(), (std::array<float, 4>{220, 420, 190, 290}));
    struct One {
        W p, q, want;
    } ones[] = {
        {{320, 240}, {320, 500}, {320, 290}},  // straight up
        {{320, 240}, {520, 340}, {420, 290}},  // through the corner
        {{320, 240}, {620, 290}, {420, 256.666667}},  // out at the right side
        {{320, 240}, {0, 240}, {220, 240}},    // level: at the left side
        {{320, 240}, {900, 240}, {420, 240}},  // level: at the right side
    };
    for (const One& c : ones) {
        W q = c.q;
        box.clipOne(c.p, q);
        EXPECT_NEAR(q.x, c.want.x, 1e-4) << c.q.x << "," << c.q.y;
        EXPECT_NEAR(q.y, c.want.y, 1e-4) << c.q.x << "," << c.q.y;
    }
    struct Both {
        W p, q;
        bool ok;
        W wp, wq;
    } boths[] = {
        {{0, 240}, {900, 240}, true, {220, 240}, {420, 240}},
        {{300, 0}, {300, 900}, true, {300, 190}, {300, 290}},
        {{200, 200}, {440, 260}, true, {220, 205}, {420, 255}},
        {{0, 300}, {900, 400}, false, {}, {}},   // both above
        {{0, 400}, {400, 0}, false, {}, {}},     // passes the corner outside
    };
    for (const Both& c : boths) {
        W p = c.p, q = c.q;
        EXPECT_EQ(box.clipBoth(p, q), c.ok) << c.p.x << "," << c.p.y;
        if (c.ok) {
            EXPECT_NEAR(p.x, c.wp.x, 1e-4);
            EXPECT_NEAR(p.y, c.wp.y, 1e-4);
            EXPECT_NEAR(q.x, c.wq.x, 1e-4);
            EXPECT_NEAR(q.y, c.wq.y, 1e-4);
        }
    }
}

TEST_F(HudRunwayTest, AnEdgeGoingBehindTheEyeIsDrawnToTheBoxBorder)
{
    // From above the runway's middle looking down along it at a shallow angle: the start
    // lies behind the eye, the end in view.
    KSGeod mid = rwy->pointOnCenterline(kLength / 2);
    KSGeod eye = mid;
    eye.setElevationM(kElevM + 30);
    auto cart = [](KSGeod g) {
        const KSVec3<double> c = KSGeodesy::geodToCart(g);
        return osg::Vec3d(c[0], c[1], c[2]);
    };
    KSGeod ground = mid;
    ground.setElevationM(kElevM);
    cameraView = osg::Matrixd::lookAt(cart(eye), cart(rwy->endPosition()), cart(eye) - cart(ground));
    auto item = drawn();
    const W& begin = item->windowPoints()[4];
    EXPECT_FALSE(begin.valid && begin.z >= 0 && begin.z < 1 && begin.y >= 0 && begin.y <= 480);
    bool border = false;
    for (const auto& line : gl.of(GL_LINES))
        for (const auto& p : line.points)
            border = border || std::fabs(p[1]) < 1e-3f;
    EXPECT_TRUE(border) << "the centreline ends on the box's bottom";
}

} // namespace
