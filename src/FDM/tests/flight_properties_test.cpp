/*
 * Checks the flight-state accessor against a bound model, then the ground probe program, then the
 * scene reader's error reports. The accessor test sends each value through the property tree into
 * the model and reads it back, so accessor and model must agree on units and signs. The probe runs
 * as a child process and is judged by its exit status and printed text. The scene reader is called
 * directly and must throw with the number of the offending line.
 */
#include "src/FDM/flight_properties.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"

#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using fdmtest::FdmTest;
using fdmtest::TestModel;

// The accessor writes through the bound model's setters and reads its published state.
TEST_F(FdmTest, FlightStateAccessorReadsBackWhatItWrites)
{
    KSSharedPtr<TestModel> model(new TestModel);
    model->bind();
    FlightStateProperties fs;
    // Degrees pass through the single-precision factors on the way in and out.
    constexpr double kTol = 1e-6;
    struct Case {
        const char* what;
        std::function<void()> write;
        std::function<double()> read;
        double expected;
    };
    // The rows run in order on one model. A row with an empty write checks another part of what
    // the nearest write above it stored, so "pitch" and both heading rows need the "roll" row
    // first.
    const Case cases[] = {
        {"roll", [&] { fs.set_Euler_Angles(0.1, 0.2, 0.3); }, [&] { return fs.get_Phi_deg() * 0.01745329238474369; }, 0.1},
        {"pitch", [] {}, [&] { return fs.get_Theta_deg() * 0.01745329238474369; }, 0.2},
        {"heading", [] {}, [&] { return fs.get_Psi_deg() * 0.01745329238474369; }, 0.3},
        {"heading in the model", [] {}, [&] { return model->get_Psi(); }, 0.3},
        {"alpha", [&] { fs.set_Alpha(0.05); }, [&] { return fs.get_Alpha(); }, 0.05},
        {"beta", [&] { fs.set_Beta(-0.02); }, [&] { return fs.get_Beta(); }, -0.02},
        {"calibrated airspeed", [&] { fs.set_V_calibrated_kts(140); }, [&] { return fs.get_V_calibrated_kts(); }, 140},
        {"u", [&] { fs.set_Velocities_Body(200, 3, -4); }, [&] { return fs.get_uBody(); }, 200},
        {"w", [] {}, [&] { return fs.get_wBody(); }, -4},
        {"north", [&] { fs.set_Velocities_Local(10, 20, 30); }, [&] { return fs.get_V_north(); }, 10},
        {"down", [] {}, [&] { return fs.get_V_down(); }, 30},
        {"climb rate", [&] { fs.set_Climb_Rate(12.5); }, [&] { return fs.get_Climb_Rate(); }, 12.5},
        {"roll rate", [&] { fs.set_Euler_Rates(0.01, 0.02, 0.03); }, [&] { return fs.get_Psi_dot(); }, 0.03},
        {"latitude", [&] { fs.set_Latitude(0.7); }, [&] { return fs.get_Latitude(); }, 0.7},
        {"altitude", [&] { fs.set_Altitude(4500); }, [&] { return fs.get_Altitude(); }, 4500},
        {"pilot z", [&] { fs.set_Accels_Pilot_Body(1, 2, -32); }, [&] { return fs.get_A_Z_pilot(); }, -32},
    };
    for (const Case& c : cases) {
        c.write();
        // The tolerance grows with the value: 1e-6 for an alpha of 0.05, but 4.5e-3 for an
        // altitude of 4500.
        EXPECT_NEAR(c.read(), c.expected, kTol * std::max(1.0, std::fabs(c.expected))) << c.what;
    }
    // The altitude row was the last to set a height, and 4500 ft is 1371.6 m.
    EXPECT_DOUBLE_EQ(fs.getPosition().getElevationM(), 4500 * 0.3048);
    // Unbinding comes first so that the ground speeds written below stay in plain nodes, with no
    // model behind them.
    model->unbind();

    // Ground speed comes back in ft/s, and nothing is cached.
    props()->setDoubleValue("velocities/groundspeed-kt", 100);
    EXPECT_DOUBLE_EQ(fs.get_V_ground_speed(), 168.78098571011957);
    props()->setDoubleValue("velocities/groundspeed-kt", 50);
    EXPECT_DOUBLE_EQ(fs.get_V_ground_speed(), 84.390492855059785);
}

TEST(FdmProbe, PrintsTheGroundOfASceneFileAndRefusesABadOne)
{
    const std::string dir = KS_TEST_DIR;
    auto probe = keelson::platform::ChildProcess::start({FDM_PROBE, dir + "/flat_plane_100m.txt", "45", "45", "150"}, true);
    ASSERT_TRUE(probe);
    std::string out, line;
    // readLine() drops the line end, so it is put back: the " up\n" check matches only at the end
    // of a line.
    while (probe->readLine(line))
        out += line + "\n";
    EXPECT_EQ(probe->wait(), 0);
    EXPECT_NE(out.find("elevation 100.000 m"), std::string::npos) << out;
    EXPECT_NE(out.find(" up\n"), std::string::npos) << out;
    EXPECT_NE(out.find("material grass"), std::string::npos) << out;
    // 150 m given on the command line less the plane's 100 m.
    EXPECT_NE(out.find("height above ground 50.000 m"), std::string::npos) << out;

    auto bad = keelson::platform::ChildProcess::start({FDM_PROBE, dir + "/bad_scene.txt", "45", "45", "150"}, true);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->wait(), 1);
}

TEST(GroundSceneFile, MalformedLinesNameTheirLine)
{
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"tile 45 45 100\nplane lots\n", 2},
        {"plane 10\n", 1},
        {"tile 45 45\n", 1},
        {"tile 45 45 0\nuse nothing\n", 2},
        {"# fine\ntile 45 45 0\ntri 0 0 0 1 0 0\n", 3},
        {"tile 45 45 0\nbogus 1\n", 2},
        {"tile 95 45 0\n", 1},
        {"tile 45 45 0\nplane 10 0 extra\n", 2},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        try {
            avReadGroundScene(in, "scene");
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << c.text;
        } catch (const ks_io_exception& e) {
            EXPECT_EQ(e.getLocation().getLine(), c.line) << c.text;
        }
    }
}

} // namespace
