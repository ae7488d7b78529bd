/*
 * Exercises the flight dynamics shell against the property tree, then the UFO, the fuel tanks and
 * the flight controls without it. A shell test picks a model by name through /sim/flight-model,
 * steps the shell, and reads the outcome from properties, the captured log and the model itself.
 * The model initialises in the first step after /sim/position-finalized is set, so a test that
 * needs it running sets that flag and steps once. To watch or break a model, tests register a
 * factory under the name acms and remove it again by registering nullptr.
 */
#include "src/Aircraft/controls.hpp"
#include "src/FDM/fdm_shell.hpp"
#include "src/FDM/null_fdm.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/FDM/ufo.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using fdmtest::FdmTest;

TEST(FlightModelSelection, NamesGiveTheirModelsAndArguments)
{
    struct Case {
        const char* name;
        bool known;
        const char* kind;
        const char* host;
        int p0, p1, p2;
        const char* pipe;
        const char* protocol;
    };
    const Case cases[] = {
        {"ufo", true, "ufo", "localhost", 5501, 5502, 5503, "", ""},
        {"external", true, "null", "localhost", 5501, 5502, 5503, "", ""},
        {"null", true, "null", "localhost", 5501, 5502, 5503, "", ""},
        {"network", true, "network", "localhost", 5501, 5502, 5503, "", ""},
        {"network,h,1,2,3", true, "network", "h", 1, 2, 3, "", ""},
        {"network,h,1,2,3,", true, "network", "h", 1, 2, 3, "", ""},
        {"network,127.0.0.1,7000,", true, "network", "127.0.0.1", 7000, 5502, 5503, "", ""},
        {"pipe,/tmp/p,raw", true, "pipe", "localhost", 5501, 5502, 5503, "/tmp/p", "raw"},
        {"pipe,/tmp/p", true, "pipe", "localhost", 5501, 5502, 5503, "", "/tmp/p"},
        {"tes", true, "tes", "localhost", 5501, 5502, 5503, "", ""},
        {"balloon", true, "balloon", "localhost", 5501, 5502, 5503, "", ""},
        {"", false, "", "", 0, 0, 0, "", ""},
        {"Ufo", false, "", "", 0, 0, 0, "", ""},
        {"aisim", false, "", "", 0, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string kind;
        AVFlightModelArgs args;
        ASSERT_EQ(avParseFlightModel(c.name, 0.01, kind, args), c.known) << c.name;
        // For a refused name only the return value counts; the blank columns of those rows are not
        // compared with anything.
        if (!c.known)
            continue;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(args.host, c.host) << c.name;
        EXPECT_EQ(args.ports[0], c.p0) << c.name;
        EXPECT_EQ(args.ports[1], c.p1) << c.name;
        EXPECT_EQ(args.ports[2], c.p2) << c.name;
        EXPECT_EQ(args.pipeName, c.pipe) << c.name;
        EXPECT_EQ(args.protocol, c.protocol) << c.name;
        EXPECT_EQ(args.dt, 0.01);
    }
}

// Places the aircraft in the air at 0/0 and 1000 ft but builds no shell, so that a test can first
// register a model or prepare properties. It also leaves the position unfinalized.
class ShellTest : public FdmTest
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        // Matches the 0.01 s the tests pass to update(): 1 / 100 = 0.01.
        avSetInt("/sim/model-hz", 100);
        avSetDouble("/sim/presets/latitude-deg", 0);
        avSetDouble("/sim/presets/longitude-deg", 0);
        avSetDouble("/sim/presets/altitude-ft", 1000);
        avSetBool("/sim/presets/onground", false);
    }
    void TearDown() override
    {
        // A test that has taken its shell down itself leaves the pointer null and is skipped here.
        // Otherwise the shell is unbound, shut down and released before the base fixture tears
        // down.
        if (shell) {
            shell->unbind();
            shell->shutdown();
        }
        shell.reset();
        FdmTest::TearDown();
    }
    // Writes the model's name before the shell exists, so every later step of the start-up finds
    // it. A test that calls this more than once must unbind, shut down and reset the previous
    // shell first, because the assignment merely drops the reference to it. The returned reference
    // holds as long as the fixture's pointer does.
    FDMShell& start(const char* model)
    {
        avSetString("/sim/flight-model", model);
        shell = new FDMShell;
        shell->bind();
        shell->init();
        shell->postinit();
        return *shell;
    }
    KSSharedPtr<FDMShell> shell;
};

TEST_F(ShellTest, ModelWaitsForTheFinalPositionThenInitialisesOnce)
{
    FDMShell& s = start("null");
    ASSERT_TRUE(dynamic_cast<AVNullFDM*>(s.getInterface()));
    // Half a second of steps without a final position: the model exists but must stay
    // uninitialised.
    for (int i = 0; i < 50; ++i)
        s.update(0.01);
    EXPECT_FALSE(s.getInterface()->is_inited());
    EXPECT_FALSE(avGetBool("/sim/fdm-initialized"));
    avSetBool("/sim/position-finalized", true);
    // Capturing starts after the waiting steps. The second update is there to expose a repeated
    // initialisation, which would raise the count of the message to 2.
    avtest::LogCapture log(KS_INFO);
    s.update(0.01);
    s.update(0.01);
    EXPECT_TRUE(s.getInterface()->is_inited());
    EXPECT_TRUE(s.getInterface()->is_bound());
    EXPECT_TRUE(avGetBool("/sim/fdm-initialized"));
    int loaded = 0;
    for (const auto& m : log.take())
        loaded += m.text == "Scenery loaded, will init FDM";
    EXPECT_EQ(loaded, 1);
}

TEST_F(ShellTest, TheInitialStateIsTakenAfreshWhenTheModelStarts)
{
    // A read-only value under /fdm reaches the snapshot taken at start-up read-only; the
    // snapshot taken when the model starts must not fail on it.
    KSPropertyNode* readOnly = avGetNode("/fdm/probe/read-only", true);
    // The value goes in while the node is still writable; the attribute then closes it.
    readOnly->setDoubleValue(1.5);
    readOnly->setAttribute(KSPropertyNode::WRITE, false);
    // Opened before the shell starts, so that the capture spans both snapshots.
    avtest::LogCapture log(KS_ALERT);
    FDMShell& s = start("null");
    avSetBool("/sim/position-finalized", true);
    s.update(0.01);
    s.update(0.01);
    ASSERT_TRUE(s.getInterface()->is_inited());
    EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "Failed to save initial FDM property state"));
}

TEST_F(ShellTest, UnknownOrMissingModelsRunTheNullModel)
{
    struct Case {
        const char* name;
        const char* logged;
    };
    // An unknown name and an empty one give the same message with the name filled in; "ada" is
    // recognised but has no model to run, and gets a message of its own. All three must still
    // leave a working null model.
    for (const Case& c : {Case{"nosuch", "Unrecognized flight model 'nosuch', cannot init flight dynamics model."},
                          Case{"", "Unrecognized flight model '', cannot init flight dynamics model."},
                          Case{"ada", "The flight model 'ada' is not built yet"}}) {
        avtest::LogCapture log(KS_ALERT);
        FDMShell& s = start(c.name);
        EXPECT_TRUE(dynamic_cast<AVNullFDM*>(s.getInterface())) << c.name;
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.logged)) << c.name;
        // Taken down within the loop because the next start() replaces the pointer; the reset also
        // tells TearDown that nothing is left to do.
        s.unbind();
        s.shutdown();
        shell.reset();
    }
}

TEST_F(ShellTest, AModelThatRefusesItsAircraftIsReportedAndTheNullModelRuns)
{
    // The factory throws in place of returning a model. The shell has to catch this, name the
    // model and pass on the exception's text, both of which are looked for below.
    avRegisterFlightModel("acms", [](const AVFlightModelArgs&) -> AVInterface* {
        throw ks_exception("the definition 'x.xml' names no engine file", "test");
    });
    // Emptied first, so that the text found afterwards can only come from this start.
    avLastGuiErrorMessage().clear();
    FDMShell& s = start("acms");
    EXPECT_TRUE(dynamic_cast<AVNullFDM*>(s.getInterface()));
    EXPECT_NE(avLastGuiErrorMessage().find("The flight model 'acms' cannot fly this aircraft"), std::string::npos)
        << avLastGuiErrorMessage();
    EXPECT_NE(avLastGuiErrorMessage().find("the definition 'x.xml' names no engine file"), std::string::npos)
        << avLastGuiErrorMessage();
    avSetBool("/sim/position-finalized", true);
    s.update(0.01);
    EXPECT_TRUE(s.getInterface()->is_inited());
    avRegisterFlightModel("acms", nullptr);
}

// The model's step comes from the one check of /sim/model-hz: a rate of 0 or below (kept in an
// autosave) never reaches the model as an infinite or negative step.
TEST_F(ShellTest, TheModelStepIsTakenFromAGoodModelRate)
{
    // Static, so that the factory can write it without capturing anything.
    static double handedDt = 0;
    avRegisterFlightModel("acms", [](const AVFlightModelArgs& args) -> AVInterface* {
        handedDt = args.dt;
        return new AVNullFDM;
    });
    // The order matters: 50 comes first and becomes the last good rate, to which 0 and -120 then
    // fall back. All three passes therefore expect a step of 1 / 50 = 0.02 s, and the warning is
    // expected in the last two.
    for (double hz : {50.0, 0.0, -120.0}) {
        avSetDouble("/sim/model-hz", hz);
        avtest::LogCapture log(KS_WARN);
        start("acms");
        EXPECT_DOUBLE_EQ(handedDt, 1.0 / 50) << hz << ": the last good rate";
        EXPECT_EQ(avtest::LogCapture::contains(log.take(), "/sim/model-hz must be a positive number"), hz <= 0) << hz;
        shell->unbind();
        shell->shutdown();
        shell.reset();
    }
    avRegisterFlightModel("acms", nullptr);
}

TEST_F(ShellTest, WriteOnlyModelCommandsDoNotSpoilThePreservedState)
{
    // A model's command that can be written but not read (a trim request) holds no state.
    KSPropertyNode* command = avGetNode("/fdm/model/simulation/do-trim", true);
    command->setIntValue(0);
    command->setAttribute(KSPropertyNode::READ, false);
    // Set before the model starts, so the snapshot holds 2.5. The 7.0 written later must give way
    // to it on reinit(), which shows that the unreadable command beside it did not cost the rest
    // of the state.
    avSetDouble("/fdm/model/value", 2.5);
    avtest::LogCapture log(KS_ALERT);
    FDMShell& s = start("null");
    avSetBool("/sim/position-finalized", true);
    s.update(0.01);
    ASSERT_TRUE(s.getInterface()->is_inited());
    EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "Failed to save initial FDM property state"));
    // The readable state comes back at a reset.
    avSetDouble("/fdm/model/value", 7.0);
    s.reinit();
    EXPECT_DOUBLE_EQ(avGetDouble("/fdm/model/value"), 2.5);
}

TEST_F(ShellTest, NanPositionStopsTheModelUntilAReset)
{
    FDMShell& s = start("null");
    avSetBool("/sim/position-finalized", true);
    s.update(0.01);
    ASSERT_TRUE(s.getInterface()->is_inited());
    avtest::LogCapture log(KS_ALERT);
    // The first update after this finds the bad position, freezes the simulation and logs; the
    // second must keep quiet, as the failure is already latched.
    props()->setDoubleValue("/position/latitude-deg", std::numeric_limits<double>::quiet_NaN());
    s.update(0.01);
    s.update(0.01);
    EXPECT_TRUE(avGetBool("/sim/fdm-nan-failure"));
    EXPECT_TRUE(avGetBool("/sim/freeze/master"));
    EXPECT_TRUE(avGetBool("/sim/freeze/clock"));
    int invalid = 0;
    // Compares the start of the message only. The last valid position is the 0/0 of the fixture's
    // presets.
    for (const auto& m : log.take())
        invalid += m.text.find("FDM position became invalid. Last valid position was:lon = 0deg, lat = 0deg") == 0;
    EXPECT_EQ(invalid, 1) << "logged once";

    // The reset brings a fresh model and clears the latch.
    s.reinit();
    EXPECT_FALSE(avGetBool("/sim/fdm-nan-failure"));
    // The final position is not announced again: one step after the reset is enough to initialise
    // the new model. The interface is asked for afresh, since a pointer from before the reset
    // would be to the old one.
    s.update(0.01);
    EXPECT_TRUE(s.getInterface()->is_inited());
}

// The UFO, recording what the shell hands it beside the step.
class RecordingUfo : public AVUFO
{
public:
    using AVUFO::toggle_data_logging;
    // Records the call and reports success without passing it to the base class. The
    // using-declaration above keeps other overloads of this name visible, which an override alone
    // would hide.
    bool toggle_data_logging(bool on) override
    {
        loggingCalls.push_back(on);
        return true;
    }
    // Passes the wind on, so the UFO behaves as usual, and counts the calls, so that a repeated
    // call with the same wind can be told from none.
    void set_Velocities_Local_Airmass(double north, double east, double down) override
    {
        AVUFO::set_Velocities_Local_Airmass(north, east, down);
        wind = KSVec3<double>(north, east, down);
        ++windCalls;
    }
    std::vector<bool> loggingCalls;
    KSVec3<double> wind;
    int windCalls = 0;
};

TEST_F(ShellTest, ReplayStateAndDataLoggingGoToTheModel)
{
    avRegisterFlightModel("acms", [](const AVFlightModelArgs&) -> AVInterface* { return new RecordingUfo; });
    // Removes the factory in its destructor, so this also happens when an ASSERT leaves the test
    // early.
    struct Unregister {
        ~Unregister() { avRegisterFlightModel("acms", nullptr); }
    } unregister;
    FDMShell& s = start("acms");
    RecordingUfo* ufo = dynamic_cast<RecordingUfo*>(s.getInterface());
    ASSERT_TRUE(ufo);
    avSetBool("/sim/position-finalized", true);
    s.update(0.01);
    ASSERT_TRUE(ufo->is_inited());
    EXPECT_TRUE(ufo->loggingCalls.empty()) << "logging is off and stays off";
    // With the throttle open the UFO moves whenever it is stepped, so a longitude that stays put
    // during replay means that no step was made.
    avSetDouble("/controls/engines/engine/throttle", 1.0);

    // The wind, as the environment gives it, reaches the model each step.
    avSetDouble("/environment/wind-from-north-fps", 7);
    avSetDouble("/environment/wind-from-east-fps", -3);
    avSetDouble("/environment/wind-from-down-fps", 0.5);
    const int windCalls = ufo->windCalls;
    s.update(0.01);
    EXPECT_EQ(ufo->windCalls, windCalls + 1);
    EXPECT_EQ(ufo->wind, KSVec3<double>(7, -3, 0.5));

    // Data logging is toggled once per change of its switch, not every step.
    avSetBool("/sim/temp/fdm-data-logging", true);
    // Two steps for each position of the switch: the first passes the change on, the second must
    // add no call.
    s.update(0.01);
    s.update(0.01);
    EXPECT_EQ(ufo->loggingCalls, std::vector<bool>{true});
    avSetBool("/sim/temp/fdm-data-logging", false);
    s.update(0.01);
    s.update(0.01);
    EXPECT_EQ(ufo->loggingCalls, (std::vector<bool>{true, false}));

    // Replay holds the model still; a changed wind still reaches it.
    avSetInt("/sim/freeze/replay-state", 1);
    const double lon = s.getInterface()->get_Longitude();
    avSetDouble("/environment/wind-from-north-fps", 12);
    for (int i = 0; i < 5; ++i)
        s.update(0.01);
    EXPECT_EQ(s.getInterface()->get_Longitude(), lon) << "not stepped during replay";
    EXPECT_EQ(ufo->wind, KSVec3<double>(12, -3, 0.5));
    avSetInt("/sim/freeze/replay-state", 0);
    // Heading east makes the motion show in the longitude; flying along the meridian would leave
    // it unchanged.
    avSetDouble("/orientation/heading-deg", 90);
    s.update(0.01);
    s.update(0.01);
    EXPECT_NE(s.getInterface()->get_Longitude(), lon);
}

TEST_F(FdmTest, UfoFliesAtTheThrottlesShareOfItsTopSpeed)
{
    avSetDouble("/sim/presets/latitude-deg", 0);
    avSetDouble("/sim/presets/longitude-deg", 0);
    avSetDouble("/sim/presets/altitude-ft", 3000);
    avSetBool("/sim/presets/onground", false);
    avSetDouble("/sim/presets/heading-deg", 90);
    avSetDouble("/engines/engine/speed-max-mps", 2000);
    // Half of 2000 m/s is 1000 m/s, so the 100 measured steps of 0.01 s cover 1000 m eastward
    // along the equator. The same speed is 1000 * 3600 / 1852 = 1943.84 kt.
    avSetDouble("/controls/engines/engine/throttle", 0.5);
    KSSharedPtr<AVUFO> ufo(new AVUFO);
    ufo->init();
    ufo->bind();
    for (int i = 0; i < 2000; ++i) // the throttle damper settles
        ufo->update(0.01);
    // Back to 0/0 at the height reached, so that the measured stretch starts at a known point and
    // at full speed.
    ufo->update_position_geodetic(0, 0, ufo->get_Altitude());
    for (int i = 0; i < 100; ++i)
        ufo->update(0.01);
    // GeodSolve direct: 0 0 90 1000 -> lon 0.00898315284.
    EXPECT_NEAR(ufo->get_Longitude() * AVInterface::kRadToDeg, 0.00898315284, 1e-8);
    EXPECT_NEAR(ufo->get_Latitude(), 0.0, 1e-12);
    EXPECT_NEAR(props()->getDoubleValue("/velocities/groundspeed-kt"), 1943.84, 0.01);

    // Brakes reverse it; a small rudder does nothing, a larger one turns it.
    struct Case {
        double rudder;
        double turnPerStep;
    };
    // The first 0.05 of rudder is a dead band: 0.04 gives no turn, and 0.25 gives (0.25 - 0.05) *
    // 0.25 / 10 = 0.005 in each step.
    for (const Case& c : {Case{0.04, 0.0}, Case{0.25, (0.25 - 0.05) * 0.25 / 10}}) {
        avSetDouble("/controls/flight/rudder", c.rudder);
        for (int i = 0; i < 300; ++i)
            ufo->update(0.01); // the rudder damper settles
        const double before = ufo->get_Psi();
        ufo->update(0.01);
        EXPECT_NEAR(ufo->get_Psi() - before, c.turnPerStep, 1e-6) << c.rudder;
    }
    ufo->unbind();
}

TEST_F(FdmTest, TanksTieEveryUnitAndTotals)
{
    struct Case {
        const char* what;
        const char* setup; // "path=value;..." below /consumables/fuel before binding
        const char* read;
        double expected;
    };
    // Worked figures: 10 US gallons are 0.0378541 m^3, times 755 gives 28.58 kg. 1 m^3 in two
    // tanks of 2 m^3 each is 1 / 4 = 0.25 of the total. A level given as a norm needs the capacity
    // applied before it. Without a density the setters reckon with 755, and a norm of a zero
    // capacity reads 0 instead of dividing by it.
    const Case cases[] = {
        {"US gallons with a density", "tank/density-kgpm3=755;tank/level-gal_us=10", "tank/level-kg", 28.579858969},
        {"norm of the capacities", "tank/capacity-m3=2;tank/level-m3=1;tank/density-kgpm3=800;tank[1]/capacity-m3=2",
         "total-fuel-norm", 0.25},
        {"negative stores 0", "tank/level-kg=-5", "tank/level-kg", 0},
        {"capacity in gallons before the level", "tank/capacity-gal_us=100;tank/level-norm=0.5", "tank/level-kg",
         0.5 * 100 * 0.003785411784 * 755},
        {"volume without density", "tank/level-m3=1", "tank/level-kg", 755},
        {"zero capacity", "tank/level-norm=0.5", "tank/level-norm", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's nodes, whose values would otherwise be taken up when the new
        // tanks bind.
        props()->removeChildren("consumables");
        KSPropertyNode* fuel = props()->getNode("/consumables/fuel", true);
        std::string setup = c.setup;
        size_t pos = 0;
        // Splits the setup at each ';'. The last item has none and runs to the end of the string,
        // which puts pos past the size and ends the loop.
        while (pos < setup.size()) {
            size_t end = setup.find(';', pos);
            if (end == std::string::npos)
                end = setup.size();
            const std::string item = setup.substr(pos, end - pos);
            const size_t eq = item.find('=');
            fuel->setDoubleValue(item.substr(0, eq), std::stod(item.substr(eq + 1)));
            pos = end + 1;
        }
        TankPropertiesList tanks(fuel);
        tanks.bind();
        EXPECT_NEAR(fuel->getDoubleValue(c.read), c.expected, 1e-6);
        // Once bound, a write goes straight through the setter, so every case also checks that a
        // negative level is stored as 0.
        fuel->setDoubleValue("tank/level-kg", -5);
        EXPECT_EQ(fuel->getDoubleValue("tank/level-kg"), 0);
        tanks.unbind();
    }
    // A fuel node without tanks gets eight.
    props()->removeChildren("consumables");
    KSPropertyNode* fuel = props()->getNode("/consumables/fuel", true);
    // The constructor alone creates the missing nodes; nothing is bound here.
    TankPropertiesList eight(fuel);
    EXPECT_EQ(eight.size(), 8u);
    EXPECT_TRUE(fuel->getNode("tank[7]"));
    EXPECT_FALSE(fuel->getNode("tank[8]"));
}

} // namespace

namespace {

TEST_F(FdmTest, ControlsAreClampedAndReachEveryEngineOnRequest)
{
    AVControls& c = avControls();
    c.setAileron(-3);
    c.setElevator(0.25);
    c.setRudder(std::nan(""));
    // Index -1 addresses all engines, and 1.5 is cut to 1. The next call names an engine past the
    // last one: it must neither change a throttle nor create a node, hence the 1.0 expected of
    // every engine below.
    c.setThrottle(-1, 1.5);
    c.setThrottle(12, 0.5);
    c.setMixture(2, -1);
    // Magnetos stop at 3, so 7 is stored as 3.
    c.setMagnetos(0, 7);
    c.setStarter(1, true);
    EXPECT_EQ(c.get_aileron(), -1);
    EXPECT_EQ(c.get_elevator(), 0.25);
    EXPECT_EQ(c.get_rudder(), 0) << "not a number is neutral";
    for (int e = 0; e < AVControls::MAX_ENGINES; ++e)
        EXPECT_EQ(c.get_throttle(e), 1.0) << e;
    EXPECT_FALSE(props()->getNode("/controls/engines/engine[12]"));
    EXPECT_EQ(c.get_mixture(2), 0);
    EXPECT_EQ(props()->getIntValue("/controls/engines/engine[0]/magnetos"), 3);
    EXPECT_TRUE(props()->getBoolValue("/controls/engines/engine[1]/starter"));
}

} // namespace
