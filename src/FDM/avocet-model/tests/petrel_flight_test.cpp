// Petrel's AVOCET aircraft file, flown by the legacy core on a runway at CYVR's height with a
// driven clock: it rests on its gear, takes off at full throttle, climbs, and stays finite.
#include "src/FDM/avocet-model/avocet_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace avocet {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kDt = 1.0 / 120;
constexpr double kRunwayFt = 14;

std::unique_ptr<heronsim::LarcCore> onRunway(double throttle)
{
    avocet_register_model();
    auto core = std::make_unique<heronsim::LarcCore>();
    heronsim::GenericRecord& g = core->generic_;
    g.Latitude = 49.19 * kDeg;
    g.Longitude = -123.18 * kDeg;
    g.Altitude = kRunwayFt + 4.1;
    g.Runway_altitude = kRunwayFt;
    g.Runway_latitude = g.Latitude;
    g.Runway_longitude = g.Longitude;
    g.Runway_heading = 80;
    g.Psi = 80 * kDeg;
    core->aircraft_dir = VANESIM_SOURCE_DATA_DIR "/Aircraft/petrel";
    core->controls_.Throttle_pct = float(throttle);
    core->larc_toplevel_init(kDt, "avocet");
    return core;
}

bool finite(const heronsim::GenericRecord& g)
{
    for (double v : {g.Altitude, g.Theta, g.Phi, g.Psi, g.U_body, g.V_body, g.W_body, g.P_body, g.Q_body, g.R_body,
                     g.F_X, g.F_Y, g.F_Z, g.M_l_cg, g.M_m_cg, g.M_n_cg})
        if (!std::isfinite(v))
            return false;
    return true;
}

TEST(PetrelAvocet, RestsOnItsGear)
{
    auto core = onRunway(0);
    const heronsim::GenericRecord& g = core->generic_;
    core->larc_update(120 * 10);
    const double down = g.T_local_to_body_13 * g.F_X_gear + g.T_local_to_body_23 * g.F_Y_gear +
                        g.T_local_to_body_33 * g.F_Z_gear;
    EXPECT_NEAR(-down, 2300, 23);
    EXPECT_LT(std::fabs(g.U_body), 0.01) << "no creep along the runway";
}

TEST(PetrelAvocet, TakesOffAtFullThrottleClimbsAndStaysFinite)
{
    auto core = onRunway(1);
    const heronsim::GenericRecord& g = core->generic_;
    const double ground = g.D_cg_above_rwy;
    double liftoff = -1, heightAtOneMinute = 0;
    for (int i = 1; i <= 120 * 600; ++i) {
        // Rotate at 55 kt, then hold the climb attitude with a little back pressure.
        core->controls_.Long_control = g.V_calibrated_kts > 55 ? -0.15f : 0.0f;
        core->larc_update(1);
        ASSERT_TRUE(finite(g)) << "step " << i;
        if (liftoff < 0 && g.D_cg_above_rwy > ground + 5)
            liftoff = i * kDt;
        if (i == 120 * 60)
            heightAtOneMinute = g.D_cg_above_rwy;
    }
    ASSERT_GT(liftoff, 0) << "never left the runway";
    EXPECT_LT(liftoff, 40);
    EXPECT_GT(heightAtOneMinute, 200) << "climbing a minute after the start";
    EXPECT_GT(g.D_cg_above_rwy, heightAtOneMinute);
}

} // namespace
} // namespace avocet
