// The petrel flown by its script pilot (data/Aircraft/petrel/tests/pilot.emb) in both flight
// models over a level runway at sea level on a standard day: each phase the pilot measures
// lands within 10 % of the published figures the aircraft's README lists. The frames are
// driven by the test: one model step per frame, then the pitot tube's reading that paces the
// pilot in the simulator (the test runs no aircraft systems, so it writes a reading itself),
// the script's timers and the script system.
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/zelsim.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/structure/event_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fdmtest::FdmTest;

const std::string kPetrelDir = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel";
// A level paved square 16 km across at sea level, at 45 N, 45 E: room for the circuit.
const char* const kRunwayScene = "material asphalt friction 1 rolling 0.02 bumpiness 0\n"
                                 "tile 45 45 0\n"
                                 "use asphalt\n"
                                 "plane 8000\n";
constexpr double kDt = 1.0 / 120.0;

/// A figure of the README's table: the result the pilot writes, its published value, and how
/// far each model may fly from it: 10 %, or the wider bound of a phase the README lists as
/// still outside with its reason; 0 where the model does not fly the phase yet.
struct Figure {
    const char* result;
    double published;
    double tessim = 0.1;
    double zelsim = 0.1;
};
// The circuit from a standstill, and the air work from a start at 2000 ft.
const std::vector<Figure> kCircuitFigures = {{"takeoff-roll-ft", 805},
                                             {"liftoff-kt", 55},
                                             {"climb-fpm", 770},
                                             {"landing-roll-ft", 520}};
const std::vector<Figure> kAirFigures = {{"cruise-2400-ktas", 106},       {"cruise-2400-hp", 102},
                                         {"cruise-2200-ktas", 95},        {"cruise-2200-hp", 80},
                                         {"glide-ratio", 9},              {"stall-clean-kt", 50},
                                         {"stall-flaps-kt", 44}};

struct Flight {
    const char* model;  // "tes" or "zelsim"
    const char* flight; // the pilot's /pilot/flight
    const char* until;  // the pilot's phase that ends the test
};

class PetrelFlightTest : public FdmTest, public ::testing::WithParamInterface<Flight>
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        loadScene(kRunwayScene);
        globals->setDataRoot(data);
        avInitAllowedPaths();
        avRegisterBasicCommands();
        zelsim::setPropertyRoot(props());
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetDouble("/sim/model-hz", 1 / kDt);
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/heading-deg", 90);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-inhg", 29.92);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetInt("/controls/engines/engine[0]/magnetos", 3);
        avSetDouble("/controls/engines/engine[0]/mixture", 1.0);
        // Four aboard and full tanks: the maximum weight of 2300 lb.
        avSetDouble("/sim/weight[0]/weight-lb", 170);
        avSetDouble("/sim/weight[1]/weight-lb", 228);
        events = globals->getEventManager();
        events->init();
        events->setRealtimeProperty(avGetNode("/sim/time/delta-realtime-sec", true));
    }
    void TearDown() override
    {
        if (sys) {
            sys->shutdown();
            sys.reset();
        }
        if (model && model->is_bound())
            model->unbind();
        model.reset();
        zelsim::setPropertyRoot(nullptr);
        FdmTest::TearDown();
    }

    void start(const Flight& f)
    {
        const bool zelsim = std::string(f.model) == "zelsim";
        const bool air = std::string(f.flight) == "air";
        avSetString("/sim/aero", zelsim ? "petrel-zelsim" : "petrel");
        avSetBool("/sim/presets/onground", !air);
        avSetBool("/sim/presets/running", true);
        avSetString("/sim/presets/speed-set", "knots");
        if (air) {
            avSetBool("/sim/presets/trim", true);
            avSetDouble("/sim/presets/altitude-ft", 2000);
            avSetDouble("/sim/presets/airspeed-kt", 100);
            avSetDouble("/controls/engines/engine[0]/throttle", 0.6);
        } else {
            avSetDouble("/sim/presets/altitude-ft", 0);
            avSetDouble("/sim/presets/airspeed-kt", 0);
            avSetDouble("/controls/engines/engine[0]/throttle", 0);
        }
        if (zelsim)
            model = std::make_unique<Zelsim>(kDt);
        else
            model = std::make_unique<AVTessim>(kDt);
        model->init();
        model->bind();
        if (!zelsim) {
            // The engine's shaft power where the pilot reads it, as the Zelsim model writes it.
            avGetNode("/engines/engine[0]/power-hp", true)->alias(avGetNode("/fdm/tessim/propulsion/engine/power-hp"));
        }

        avSetString("/pilot/flight", f.flight);
        sys.reset(new AVEmberSys);
        globals->addSubsystem("ember", sys.get(), KSSubsystemMgr::INIT);
        sys->init();
        std::ifstream in(kPetrelDir + "/tests/pilot.emb", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string out, errors;
        ASSERT_TRUE(sys->parseAndRun(text.str(), out, errors)) << errors;
    }

    /// One frame: a model step, then the pilot, then the script's timers.
    void frame()
    {
        avSetDouble("/sim/time/delta-sec", kDt);
        avSetDouble("/sim/time/delta-realtime-sec", kDt);
        model->update(kDt);
        avSetDouble("/systems/pitot/total-pressure-inhg", avGetDouble("/environment/pressure-inhg"));
        events->update(kDt);
        sys->update(kDt);
    }

    std::unique_ptr<AVInterface> model;
    KSSharedPtr<AVEmberSys> sys;
    KSEventMgr* events = nullptr;
};

TEST_P(PetrelFlightTest, EachPhaseFliesItsPublishedFigure)
{
    const Flight& f = GetParam();
    start(f);
    const bool circuit = std::string(f.flight) == "circuit";
    // The whole flight is over within 15 minutes of simulated time.
    const int maxFrames = int(15 * 60 / kDt);
    int frames = 0;
    double lowest = 1e9, stopPitchMin = 90, stopPitchMax = -90;
    std::string lastPhase;
    for (; frames < maxFrames && avGetString("/pilot/phase") != f.until; ++frames) {
        frame();
        const double agl = avGetDouble("/position/altitude-agl-ft");
        const double pitch = avGetDouble("/orientation/pitch-deg");
        ASSERT_TRUE(std::isfinite(agl) && std::isfinite(pitch) && std::isfinite(avGetDouble("/velocities/airspeed-kt")))
            << f.model << " " << avGetString("/pilot/phase") << " frame " << frames;
        lowest = std::min(lowest, agl);
        const std::string phase = avGetString("/pilot/phase");
        if (phase != lastPhase) {
            // The flight's log: where each phase began.
            std::cout << f.model << " " << frames * kDt << " s: " << phase << " (" << avGetDouble("/velocities/airspeed-kt")
                      << " kt, " << agl << " ft, pitch " << pitch << ")\n";
            lastPhase = phase;
        }
        if (avGetString("/pilot/phase") == "standing") {
            stopPitchMin = std::min(stopPitchMin, pitch);
            stopPitchMax = std::max(stopPitchMax, pitch);
        }
    }
    ASSERT_EQ(avGetString("/pilot/phase"), f.until) << f.model << " " << f.flight << " after " << frames * kDt << " s";

    const bool zelsim = std::string(f.model) == "zelsim";
    for (const Figure& fig : circuit ? kCircuitFigures : kAirFigures) {
        const double bound = zelsim ? fig.zelsim : fig.tessim;
        if (bound == 0)
            continue;
        const std::string path = std::string("/pilot/result/") + fig.result;
        ASSERT_TRUE(avHasNode(path.c_str())) << f.model << " " << fig.result;
        const double value = avGetDouble(path.c_str());
        const double diff = (value - fig.published) / fig.published * 100;
        std::cout << "| " << f.model << " | " << fig.result << " | " << fig.published << " | " << value << " | "
                  << std::round(diff * 10) / 10 << " % |\n";
        EXPECT_NEAR(value, fig.published, bound * fig.published) << f.model << " " << fig.result;
    }
    if (circuit && std::string(f.until) == "done") {
        // Nothing of the airframe below the ground, the circuit's turns at a trainer's bank, and
        // the stopped aircraft standing still on its three wheels with the brakes held.
        EXPECT_GT(lowest, 0) << f.model;
        EXPECT_LT(avGetDouble("/pilot/result/max-bank-deg"), 30) << f.model;
        EXPECT_LT(stopPitchMax - stopPitchMin, 0.5) << f.model;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(avGetBool(("/gear/gear[" + std::to_string(i) + "]/wow").c_str())) << f.model << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(BothModels, PetrelFlightTest,
                         ::testing::Values(Flight{"tes", "circuit", "done"}, Flight{"tes", "air", "done"},
                                           Flight{"zelsim", "circuit", "done"}, Flight{"zelsim", "air", "done"}),
                         [](const ::testing::TestParamInfo<Flight>& param) {
                             return std::string(param.param.model == std::string("tes") ? "Tessim" : "Zelsim") +
                                    (param.param.flight == std::string("air") ? "Air" : "Circuit");
                         });

} // namespace
