// Shared pieces of the flight-model tests: a global state with the scenery stand-in whose
// scene root the test fills from scene text, and a model that opens the interface's state.
#pragma once

#include "src/FDM/flight.hpp"
#include "src/FDM/ground_scene_file.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <sstream>
#include <string>

namespace fdmtest {

/// The interface with its state open to the test.
class TestModel : public AVInterface
{
public:
    void update(double) override {}
    using AVInterface::alpha;
    using AVInterface::euler_angles_v;
    using AVInterface::euler_rates_v;
    using AVInterface::nlf;
    using AVInterface::runway_altitude;
    using AVInterface::v_ground_speed;
    using AVInterface::v_local_v;
    using AVInterface::set_inited;

    /// Gives every member a tied property reads a value of its own, none of them round.
    void setDistinctState()
    {
        double next = 0.1234;
        auto v = [&next] { return next += 0.7071; };
        geodetic_position_v = KSGeod::fromRadM(0.1 * v(), 0.1 * v(), 100 * v());
        for (KSVec3<double>* vec : {&euler_angles_v, &euler_rates_v, &omega_body_v, &v_local_v, &v_local_rel_ground_v,
                                    &v_body_v, &v_dot_local_v, &a_pilot_body_v, &n_cg_body_v})
            *vec = {v(), v(), v()};
        for (double* x : {&altitude_agl, &runway_altitude, &sea_level_radius, &track, &path, &v_calibrated_kts,
                          &v_equiv_kts, &mach_number, &climb_rate, &gamma_vert_rad, &beta, &alpha, &nlf, &v_ground_speed})
            *x = v();
    }
};

class FdmTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        scenery = new AVScenery;
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
    }

    void loadScene(const std::string& text)
    {
        std::istringstream in(text);
        scenery->get_scene_graph()->addChild(avReadGroundScene(in, "test scene").get());
    }

    static KSVec3<double> cart(double latDeg, double lonDeg, double elevM)
    {
        return KSGeodesy::geodToCart(KSGeod::fromDegM(lonDeg, latDeg, elevM));
    }

    KSSharedPtr<AVScenery> scenery;
};

/// East, north and up at a geodetic point, earth-centred.
struct LocalAxes {
    KSVec3<double> east, north, up;
    LocalAxes(double latDeg, double lonDeg)
    {
        const KSGeod g = KSGeod::fromDeg(lonDeg, latDeg);
        const double sLat = std::sin(g.getLatitudeRad()), cLat = std::cos(g.getLatitudeRad());
        const double sLon = std::sin(g.getLongitudeRad()), cLon = std::cos(g.getLongitudeRad());
        east = {-sLon, cLon, 0};
        north = {-sLat * cLon, -sLat * sLon, cLat};
        up = {cLat * cLon, cLat * sLon, sLat};
    }
};

} // namespace fdmtest
