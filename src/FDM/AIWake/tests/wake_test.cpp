/*
 * Checks the wake model from single vortex pieces up to the user's wing flying in an AI aircraft's
 * wake. The first two tests use VortexPanel and WakeMesh alone and compare them with closed
 * formulas. The WakeGroupTest cases go through the property tree and real AVAIAircraft objects,
 * and check signs, exact zeros and the order of removal. In the local frame x is north, y east and
 * z down, so a positive z means downwash or a loss of lift.
 */
#include "src/FDM/AIWake/ai_wake_group.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRho = 0.0023769; // sea level, slug/ft^3

TEST(VortexPanel, PiecesMatchTheStraightVortexFormulas)
{
    struct Case {
        const char* what;
        KSVec3<double> velocity;
        double expected;
    };
    // The first value is sqrt(2) / (4 pi) and the second 1 / (4 pi), both at distance 1. The last
    // two points lie on the vortex line, where the formulas would divide by zero and the guards
    // return no velocity.
    const Case cases[] = {
        {"segment, on its bisector", VortexPanel::boundSegmentVelocity({1, 0, 0}, {0, -1, 0}, {0, 1, 0}), 0.1125395},
        {"trailing leg, abeam its end", VortexPanel::trailingLegVelocity({0, 1, 0}, {0, 0, 0}), 0.0795775},
        {"on the bound line", VortexPanel::boundSegmentVelocity({0, 3, 0}, {0, -1, 0}, {0, 1, 0}), 0.0},
        {"on the trailing leg", VortexPanel::trailingLegVelocity({-5, 0, 0}, {0, 0, 0}), 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.velocity.length(), c.expected, 5e-8) << c.what;
        EXPECT_TRUE(std::isfinite(c.velocity.length())) << c.what;
    }
}

TEST(WakeMesh, PanelLayoutAndLiftCurveSlope)
{
    WakeMesh layout(30, 4);
    ASSERT_TRUE(layout.valid());
    // Ten strips of 3 ft cover -15 to 15. The collocation point sits at three quarters of the 4 ft
    // chord, x = -3, and the normal points up because body z points down.
    for (int i = 0; i < 10; ++i) {
        const VortexPanel& p = layout.panel(i);
        EXPECT_DOUBLE_EQ(p._a[1], -15 + 3 * i);
        EXPECT_DOUBLE_EQ(p._b[1], -12 + 3 * i);
        EXPECT_DOUBLE_EQ(p.collocationPoint()[0], -3.0);
        EXPECT_EQ(p.normal(), KSVec3<double>(0, 0, -1));
    }

    // Aspect ratio 8: lifting-line theory gives 2 pi A / (A + 2) per radian.
    WakeMesh wing(8, 1);
    const double V = 150, CL = 0.1;
    // Half rho V squared times area times CL, with an area of 8 * 1 sq ft: about 21.4 lbf.
    const double lift = 0.5 * kRho * V * V * 8 * CL;
    const double alpha = wing.solveCirculation(V, kRho, lift);
    const double slope = CL / alpha;
    // The theory gives about 5.03 per radian. The ten-panel lattice only has to come within 10
    // percent of it.
    EXPECT_NEAR(slope, 2 * kPi * 8 / 10, 0.1 * 2 * kPi * 8 / 10);

    // No weight: no circulation, no angle; no speed or air: the same, never NaN.
    for (const auto& [v, rho, l] : {std::tuple{V, kRho, 0.0}, std::tuple{0.0, kRho, lift}, std::tuple{V, 0.0, lift}}) {
        // Zero lift passes through the scaling with a factor of 0, while zero speed or density
        // takes the early return. In the last case non-zero circulations are computed first, so
        // the zero velocity shows that they are cleared again.
        EXPECT_EQ(wing.solveCirculation(v, rho, l), 0.0);
        EXPECT_EQ(wing.inducedVelocity({-10, 1, 2}), KSVec3<double>());
    }
}

class WakeGroupTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        props()->setDoubleValue("environment/density-slugft3", kRho);
    }

    static KSSharedPtr<AVAIAircraft> aircraft(int id, double span = 36, double chord = 5)
    {
        // The id comes from a shared counter, so setting it to id - 1 makes the next aircraft get
        // exactly `id`.
        AVAIBase::setLastId(id - 1);
        KSSharedPtr<AVAIAircraft> a(new AVAIAircraft);
        a->setName("ai" + std::to_string(id));
        a->setGeodPos(KSGeod::fromDegM(10, 50, 1000));
        a->setSpeed(150);
        a->setPerformance({span, chord, 10000});
        return a;
    }

    static KSVec3<double> behindFt()
    {
        // 100 ft behind and 20 ft below the AI aircraft flying north.
        const KSVec3<double> p = KSGeodesy::geodToCart(KSGeod::fromDegM(10, 50, 1000)) * 3.2808398950131235;
        // The frame is taken at the aircraft's own position, so the offset reads as 100 ft south
        // and 20 ft down.
        const KSQuat<double> frame = avLocalFrameAt(p);
        return p + frame.rotate({-100, 0, 20});
    }
};

TEST_F(WakeGroupTest, StaleWakesGoOnePerCleanUpLowestIdFirst)
{
    AIWakeGroup group;
    // Added out of order, to show that removal follows the id and not the order of insertion.
    for (int id : {5, 3, 9})
        group.addAIAircraft(aircraft(id).get());
    EXPECT_GT(group.inducedVelocity(behindFt()).length(), 0.0);
    // All three were just visited, so this call removes nothing and only clears the marks.
    group.removeStale();
    EXPECT_EQ(group.size(), 3u);
    EXPECT_EQ(group.inducedVelocity(behindFt()), KSVec3<double>()) << "nothing visited after a clean-up";

    // Only 9 is marked now, so the next call drops 3, the lowest unmarked id, and leaves 5 for the
    // call after it.
    group.addAIAircraft(aircraft(9).get());
    group.removeStale();
    EXPECT_FALSE(group.has(3));
    EXPECT_TRUE(group.has(5));
    // Nothing is marked any more, and 5 goes before 9 because it is lower.
    group.removeStale();
    EXPECT_FALSE(group.has(5));
    EXPECT_TRUE(group.has(9));
}

TEST_F(WakeGroupTest, DownwashBehindAnAircraftAndRollHasNoEffect)
{
    AIWakeGroup group;
    KSSharedPtr<AVAIAircraft> ai = aircraft(1);
    const double alpha = group.addAIAircraft(ai.get());
    EXPECT_GT(alpha, 0.0);
    const KSVec3<double> p = behindFt();
    const KSVec3<double> level = group.inducedVelocity(p);
    // Downwash: the induced velocity points down (local z, positive down) behind the wing.
    const KSVec3<double> local = avLocalFrameAt(p).rotateBack(level);
    EXPECT_GT(local[2], 0.0);
    ai->setRoll(30);
    group.addAIAircraft(ai.get());
    // Exact equality holds because the roll is not read, so the second update repeats the same
    // arithmetic.
    EXPECT_EQ(group.inducedVelocity(p), level);

    // The user's wing in that wake feels a finite force and moment: level and heading north
    // behind it, the downwash takes lift away (a force down, body z); a wing outboard of the
    // tip vortex, out to the side, meets its upwash (a force up).
    AircraftMesh user(30, 5);
    // moveTo takes metres, so the point in feet is converted back. The identity attitude means
    // level and heading north.
    user.moveTo(p * 0.3048, KSQuat<double>());
    const KSVec3<double> force = user.wakeForce(group, {200, 0, 0}, kRho);
    EXPECT_TRUE(std::isfinite(force.length()));
    EXPECT_GT(force[2], 0.0);
    EXPECT_TRUE(std::isfinite(user.getMoment().length()));
    // The AI wing reaches 18 ft to each side. Shifted by 40 ft, the user's 30 ft wing covers 25 to
    // 55 ft and lies wholly outside the tip vortex.
    const KSVec3<double> aside = p + avLocalFrameAt(p).rotate({0, 40, 0});
    user.moveTo(aside * 0.3048, KSQuat<double>());
    EXPECT_LT(user.wakeForce(group, {200, 0, 0}, kRho)[2], 0.0);
}

TEST_F(WakeGroupTest, AWingWithoutSpanOrChordGivesNoWakeAndOneWarning)
{
    avtest::LogCapture log(KS_WARN);
    AIWakeGroup group;
    KSSharedPtr<AVAIAircraft> flat = aircraft(4, 0, 0);
    EXPECT_EQ(group.addAIAircraft(flat.get()), 0.0);
    // The second add finds the mesh already in the map, so no new one is built and no second
    // warning appears.
    group.addAIAircraft(flat.get());
    EXPECT_EQ(group.inducedVelocity(behindFt()), KSVec3<double>());
    AircraftMesh user(0, 0);
    user.moveTo(behindFt() * 0.3048, KSQuat<double>());
    EXPECT_EQ(user.wakeForce(group, {200, 0, 0}, kRho), KSVec3<double>());
    int warnings = 0;
    for (const avtest::LoggedMessage& m : log.take())
        warnings += m.text.find("has no solution") != std::string::npos;
    EXPECT_EQ(warnings, 2) << "one for the AI wing, one for the user's";
}

} // namespace
