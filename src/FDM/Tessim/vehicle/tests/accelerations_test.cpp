#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/setup.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Tessim;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// A rigid body in free fall with no aerodynamics: principal inertias 1000, 2000, 3000 slug ft^2.
struct Body {
    ScratchFolder dir;
    AVFDMExec exec{nullptr};
    Body()
    {
        writeFile(dir / "body.xml", "<fdm_config name=\"body\" version=\"2.0\"><metrics/><mass_balance><ixx>1000</ixx>"
                                    "<iyy>2000</iyy><izz>3000</izz><emptywt>3217.4049</emptywt></mass_balance>"
                                    "<ground_reactions/><aerodynamics/></fdm_config>");
        EXPECT_TRUE(LoadDefinitionFile(exec, KSPath::fromUtf8(dir / "body.xml")));
    }
    AVPropagate& propagate() const { return *exec.GetPropagate(); }
    // Angular momentum about the CG in inertial axes and the rotational energy.
    AVColumnVector3 momentum() const
    {
        return propagate().GetTb2i() * (exec.GetMassBalance()->GetJ() * propagate().GetPQRi());
    }
    double energy() const
    {
        const AVColumnVector3& w = propagate().GetPQRi();
        return 0.5 * DotProduct(w, exec.GetMassBalance()->GetJ() * w);
    }
};

} // namespace

// Euler's equations of a torque-free body: energy and angular momentum are kept over a minute
// by the fourth-order rate integrator, and of the three spins only the one about the
// intermediate axis is unstable.
TEST(Accelerations, TorqueFreeRigidBody)
{
    struct Case {
        const char* axis;
        AVColumnVector3 rates;  // rad/s, relative to inertial space
        bool diverges;
    } cases[] = {
        {"minor axis", {1.0, 0.01, 0.01}, false},
        {"intermediate axis", {0.01, 1.0, 0.01}, true},
        {"major axis", {0.01, 0.01, 1.0}, false},
    };
    for (const Case& c : cases) {
        Body b;
        // Fourth-order Adams-Bashforth for the rates and the attitude: the inertial direction of
        // the angular momentum depends on the attitude too.
        for (const char* group : {"rate/rotational", "position/rotational"})
            b.exec.GetPropertyManager()->GetNode(std::string("simulation/integrator/") + group)->setIntValue(5);
        const AVLocation where(AVColumnVector3(AVFDMExec::kReferenceRadius + 50000.0, 0, 0));
        AVPropagate& p = b.propagate();
        // Body rates relative to the earth that make the wanted inertial ones.
        p.SetInertialState(where, AVQuaternion(), {}, {});
        const AVColumnVector3 ecefRates = c.rates - p.GetTi2b() * b.exec.GetInertial()->GetPlanetRotation();
        ASSERT_TRUE(StartVehicleAt(b.exec, where, AVQuaternion(), {}, ecefRates));
        ASSERT_NEAR((p.GetPQRi() - c.rates).Magnitude(), 0.0, 1e-12) << c.axis;
        const double e0 = b.energy();
        const AVColumnVector3 h0 = b.momentum();
        double worstEnergy = 0.0, worstMomentum = 0.0, worstDirection = 0.0, largestOffAxis = 0.0;
        for (int f = 0; f < 60 * 120; ++f) {
            ASSERT_TRUE(b.exec.Run());
            worstEnergy = std::max(worstEnergy, std::fabs(b.energy() / e0 - 1.0));
            worstMomentum = std::max(worstMomentum, std::fabs(b.momentum().Magnitude() / h0.Magnitude() - 1.0));
            worstDirection = std::max(worstDirection, (b.momentum() - h0).Magnitude() / h0.Magnitude());
            const AVColumnVector3& w = p.GetPQRi();
            const double spin = std::max({std::fabs(c.rates(1)), std::fabs(c.rates(2)), std::fabs(c.rates(3))});
            for (unsigned i = 1; i <= 3; ++i)
                if (std::fabs(c.rates(i)) != spin)
                    largestOffAxis = std::max(largestOffAxis, std::fabs(w(i)));
        }
        EXPECT_LT(worstEnergy, 1e-3) << c.axis;
        EXPECT_LT(worstMomentum, 1e-3) << c.axis;
        EXPECT_LT(worstDirection, 1e-3) << c.axis;
        if (c.diverges)
            EXPECT_GT(largestOffAxis, 0.5) << c.axis;
        else
            EXPECT_LT(largestOffAxis, 0.05) << c.axis;
    }
}

namespace {

// The accelerations alone on a body at the equator, level, heading north.
struct Accel {
    AVFDMExec exec;
    AVAccelerations acc{&exec};
    Accel()
    {
        acc.ResetToStart();
        AVAccelerations::Inputs& in = acc.in;
        in.inertia = AVMatrix33(1000, 0, 0, 0, 2000, 0, 0, 0, 3000);
        in.inertiaInverse = in.inertia.Inverse();
        in.mass = 100.0;
        in.inertialPosition = AVColumnVector3(20925646.0, 0, 0);
        // Body x north, z down: ECEF z is north, ECEF x up at longitude 0.
        // The earth position angle is 0, so ECEF and inertial axes coincide.
        in.ecefToBody = in.inertialToBody = AVMatrix33(0, 0, 1, 0, 1, 0, -1, 0, 0);
        in.bodyToInertial = in.inertialToBody.Transposed();
        in.gravity = AVColumnVector3(-32.0, 0, 0);
        in.timeStep = 1.0 / 120.0;
    }
    double get(const std::string& path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

} // namespace

TEST(Accelerations, ForcesGravityHoldDownAndGravityTorque)
{
    {
        Accel a;
        a.acc.in.totalForce = AVColumnVector3(100, 0, -3200);  // lift holds the weight, thrust pushes
        a.acc.in.totalMoment = AVColumnVector3(0, 2000, 0);
        a.acc.Run(false);
        const double w2r = 7.292115e-5 * 7.292115e-5 * 20925646.0;
        EXPECT_NEAR(a.get("accelerations/udot-ft_sec2"), 1.0, 1e-9);
        EXPECT_NEAR(a.get("accelerations/wdot-ft_sec2"), -w2r, 1e-9);  // the turning earth lightens it
        EXPECT_NEAR(a.get("accelerations/qdot-rad_sec2"), 1.0, 1e-12);
        EXPECT_NEAR(a.get("forces/fbz-weight-lbs"), 3200.0, 1e-9);
        EXPECT_EQ(a.get("forces/fbx-total-lbs"), 100.0);  // gravity is not part of the totals
        EXPECT_EQ(a.get("moments/m-total-lbsft"), 2000.0);
        EXPECT_EQ(a.get("accelerations/gravity-ft_sec2"), 32.0);
        EXPECT_EQ(a.acc.GetFrictionForce(), AVColumnVector3());  // no contacts: no friction
        EXPECT_EQ(a.get("forces/fbx-gear-lbs") + a.get("moments/l-gear-lbsft"), 0.0);
        // Inertial: the body's own acceleration (1 north, 32 up) plus gravity (32 down).
        EXPECT_NEAR((a.acc.GetAccelerationInertial() - AVColumnVector3(0, 0, 1)).Magnitude(), 0.0, 1e-9);
        // Holding changes nothing.
        a.acc.in.totalForce = AVColumnVector3();
        a.acc.Run(true);
        EXPECT_NEAR(a.get("accelerations/udot-ft_sec2"), 1.0, 1e-9);
    }
    {
        // Held down: fixed to the turning earth, also when a trim asks for the force's effect.
        Accel a;
        a.acc.in.totalForce = AVColumnVector3(100, 0, 0);
        a.acc.in.bodyRatesInertial = a.acc.in.inertialToBody * AVColumnVector3(0, 0, 7.292115e-5);
        a.exec.GetPropertyManager()->GetNode("forces/hold-down")->setIntValue(1);
        a.acc.Run(false);
        EXPECT_EQ(a.acc.GetBodyVelocityDot(), AVColumnVector3());
        EXPECT_EQ(a.acc.GetBodyRatesDot(), AVColumnVector3());
        EXPECT_EQ(a.acc.GetBodyAccel(), AVColumnVector3());
        const double w2r = 7.292115e-5 * 7.292115e-5 * 20925646.0;
        EXPECT_NEAR((a.acc.GetAccelerationInertial() - AVColumnVector3(-w2r, 0, 0)).Magnitude(), 0.0, 1e-12);
        a.exec.SetTrimStatus(true);
        a.acc.Run(false);
        EXPECT_EQ(a.acc.GetBodyAccel(), AVColumnVector3(1, 0, 0));
        EXPECT_EQ(a.acc.GetBodyVelocityDot(), AVColumnVector3());
    }
    {
        // The gravity gradient: none on a body with equal inertias; on an unequal one lying at
        // 45 deg to the vertical it turns the long axis toward the vertical.
        Accel a;
        a.exec.GetPropertyManager()->GetNode("simulation/gravitational-torque")->setBoolValue(true);
        a.acc.in.inertia = AVMatrix33(1000, 0, 0, 0, 1000, 0, 0, 0, 1000);
        a.acc.in.inertialToBody = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);
        a.acc.Run(false);
        EXPECT_NEAR(a.acc.in.totalMoment.Magnitude(), 0.0, 1e-12);
        a.acc.in.inertia = AVMatrix33(1000, 0, 0, 0, 2000, 0, 0, 0, 3000);
        const double s = std::sqrt(0.5);
        a.acc.in.inertialToBody = AVMatrix33(s, 0, -s, 0, 1, 0, s, 0, s);
        a.acc.Run(false);
        const double R = 20925646.0;
        EXPECT_NEAR(a.get("moments/m-total-lbsft"), 3.0 * 32.0 / R * -1000.0, 1e-15);
    }
}

// The ground-friction step: a contact 3 ft below the CG rolling at 1 ft/s is stopped within one
// step when its bound allows (its point, not the CG, since the force also pitches the body),
// slides at its bound when not, and the initial accelerations leave the motion itself alone;
// held down, no friction step runs.
TEST(Accelerations, GroundFriction)
{
    const struct Case {
        const char* what;
        double bound;  // lbs
        bool initial;  // ComputeInitialAccelerations instead of Run
        bool held;
        double pointChange;  // of the contact point's x acceleration, ft/s^2 (NAN: not checked)
        double value;        // expected friction force (NAN: not checked)
    } cases[] = {
        {"stopped within a step", 1e6, false, false, -120.0, NAN},
        {"sliding at the bound", 1000.0, false, false, NAN, -1000.0},
        {"initial: the motion stays", 1e6, true, false, NAN, NAN},
        {"held down", 1e6, false, true, NAN, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Accel a, free;  // the same body without contacts gives the accelerations before friction
        AVFrictionConstraint roll;
        roll.direction = AVColumnVector3(1, 0, 0);
        roll.contactPoint = AVColumnVector3(0, 0, 3);
        roll.upper = c.bound;
        roll.lower = -c.bound;
        std::vector<AVFrictionConstraint*> constraints{&roll};
        a.acc.in.constraints = &constraints;
        for (Accel* x : {&a, &free}) {
            x->acc.in.bodyVelocity = AVColumnVector3(1.0, 0, 0);
            x->acc.in.totalForce = AVColumnVector3(0, 0, -3200);
            x->exec.SetHoldDown(c.held);
            if (c.initial)
                x->acc.ComputeInitialAccelerations();
            else
                x->acc.Run(false);
        }
        const double du = a.acc.GetBodyVelocityDot()(1) - free.acc.GetBodyVelocityDot()(1);
        const double dq = a.acc.GetBodyRatesDot()(2) - free.acc.GetBodyRatesDot()(2);
        EXPECT_NEAR(du, roll.value / 100.0, 1e-9);
        EXPECT_NEAR(dq, 3.0 * roll.value / 2000.0, 1e-9);  // the moment (0, 0, 3) x (F, 0, 0)
        EXPECT_NEAR(a.get("forces/fbx-gear-lbs"), roll.value, 1e-9);
        EXPECT_NEAR(a.get("moments/m-gear-lbsft"), 3.0 * roll.value, 1e-9);
        if (!std::isnan(c.pointChange)) {
            EXPECT_NEAR(du + 3.0 * dq, c.pointChange, 1e-6);
        }
        if (!std::isnan(c.value)) {
            EXPECT_NEAR(roll.value, c.value, 1e-9);
        }
        if (c.initial) {  // only the acceleration before friction is cancelled
            EXPECT_NEAR(a.acc.GetBodyVelocityDot()(1) + 3.0 * a.acc.GetBodyRatesDot()(2), 0.0, 1e-9);
        }
    }
}
