#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/tests/flight.hpp"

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
        EXPECT_TRUE(Tessim::vehicle_tests::loadDefinition(exec, dir / "body.xml"));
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
        ASSERT_TRUE(Tessim::vehicle_tests::startAt(b.exec, where, {}, ecefRates));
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
