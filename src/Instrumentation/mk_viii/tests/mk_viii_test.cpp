// The ground proximity computer on the driven simulation clock: power and boot, the
// configuration and its report, the inputs and their faults, lamps and output words, the alert
// handler's voice decisions, the self-test and the flight phase. No sound manager runs, so a
// word ends in the frame after it starts; the words are recorded as they start.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Main/option_services.hpp"
#include "src/Instrumentation/tests/frames.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every clock advance in these tests is one such frame, so time bounds below are written as a
// limit plus some multiples of kFrame.
constexpr double kFrame = 1.0 / 60;
using IO = MK_VIII::IOHandler;
using Fault = MK_VIII::FaultHandler;

// Fixture that owns one unit and drives it by hand. make() builds it, step() or alertStep() moves
// it and the clock together, and the unit has to be unbound before the globals holding its
// properties are replaced. Properties that pick a configuration or a supply go into the tree
// before make(), because the unit takes preset values when it is bound.
class MkViiiTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        // A fixed seed makes random draws repeat, so a timing that passes once passes on the next
        // run too.
        ksSeedRandom(152);
    }

    void TearDown() override
    {
        // The unit's property ties go while the tree still exists, hence the order: unbind,
        // destroy, then the base TearDown. The check covers tests that never made a unit or reset
        // it themselves; a test that unbinds its last unit also resets it, or it would be unbound
        // twice here.
        if (unit)
            unit->unbind();
        unit.reset();
        avtest::GlobalsTest::TearDown();
    }

    /// A unit made from an element body, with the supply and inputs of a healthy aircraft
    /// parked on the ground unless `healthy` is false.
    void make(const std::string& body = "", bool healthy = true)
    {
        if (healthy) {
            // The supply is written when no value is there yet, so a test can choose 20 V or 21 V
            // before make() and keep it. The serviceable flags have no such check and are
            // overwritten with true.
            if (!props()->hasValue("/systems/electrical/outputs/mk-viii"))
                set("/systems/electrical/outputs/mk-viii", 28.0);
            props()->setBoolValue("/instrumentation/mk-viii/serviceable", true);
            props()->setBoolValue("/instrumentation/altimeter/serviceable", true);
            props()->setBoolValue("/instrumentation/airspeed-indicator/serviceable", true);
        }
        unit = std::make_unique<MK_VIII>(avtest::propertyList(body).get());
        unit->bind();
        unit->init();
        // The hook belongs to this unit's player, so each make() installs it again. The list it
        // fills is not cleared by make() and carries on across units within one test.
        unit->voice_player.onWordStarted = [this](const std::string& w) { words.emplace_back(t(), w); };
    }

    /// Powered and booted.
    void boot(const std::string& body = "")
    {
        make(body);
        // Boot ends at most two frames after 5 s, that is by about 5.033 s, and 5.05 s leaves one
        // more frame of margin. A failed ASSERT here returns from boot() alone; the calling test
        // carries on.
        run(5.05);
        ASSERT_TRUE(unit->system_on());
    }

    void set(const std::string& path, double value) { props()->setDoubleValue(path, value); }
    void setBool(const std::string& path, bool value) { props()->setBoolValue(path, value); }
    bool out(const char* name) { return props()->getBoolValue(("/instrumentation/mk-viii/outputs/discretes/" + std::string(name)).c_str()); }
    int word(const char* name) { return props()->getIntValue(("/instrumentation/mk-viii/outputs/arinc429/" + std::string(name)).c_str()); }
    // Writes the button's property at once, outside any frame. Tests write true and then false
    // with no step() between and still expect a press to count, so the unit has to notice the
    // write itself and not the level it finds at the next update.
    void input(const char* name, bool value) { setBool("/instrumentation/mk-viii/inputs/discretes/" + std::string(name), value); }
    double t() const { return globals->getElapsedSimSeconds(); }

    /// One frame of the alert side alone (the alert words are the test's, no mode clears
    /// them): the voice player, lamp flashing, the alert handler and the output words.
    void alertStep()
    {
        // The player runs before the alert handler, so a voice the handler changes in this frame
        // is next updated by the player in the following one. Tests that wait for a voice to stop
        // therefore take two steps.
        unit->voice_player.update();
        unit->io_handler.flash_lamps();
        unit->alert_handler.update();
        unit->io_handler.write_outputs();
        globals->addElapsedSimSeconds(kFrame);
    }
    void alertRun(double seconds) { avtest::runFrames(seconds, kFrame, [this] { alertStep(); }); }

    /// One frame: the unit updated at the present time, then the clock advanced.
    void step()
    {
        unit->update(kFrame);
        // The clock moves after the update, so once step() returns, t() is one frame later than
        // the time the unit saw. Tests that need the time of the frame itself subtract kFrame.
        globals->addElapsedSimSeconds(kFrame);
    }
    void run(double seconds) { avtest::runFrames(seconds, kFrame, [this] { step(); }); }
    /// Frames until `done` holds (at most `limit` seconds); the time it first held, or -1.
    template <class F>
    double until(F done, double limit)
    {
        // The limit is cut to whole frames: 0.01 s gives int(0.6) = 0 frames and an immediate -1.
        // The condition is tested after a step, so one that already holds still costs a frame.
        // Callers need no separate check for a timeout, since -1 falls below their lower bounds.
        for (int i = 0, n = int(limit / kFrame); i < n; ++i) {
            step();
            if (done())
                return t();
        }
        return -1;
    }

    std::vector<std::string> spoken() const
    {
        // Drops the start times, so that tests can compare the order and number of words without
        // depending on frame timing.
        std::vector<std::string> out;
        for (const auto& w : words)
            out.push_back(w.second);
        return out;
    }

    std::unique_ptr<MK_VIII> unit;
    // Start time and name of each word, in the order spoken. A test with a second phase clears it
    // first, or the words of the first phase would count again.
    std::vector<std::pair<double, std::string>> words;
};

// ---- power and boot ----------------------------------------------------------------------------

TEST_F(MkViiiTest, BootsThreeToFiveSecondsAfterPowerUpAndNotWithoutServiceableOrSupply)
{
    make();
    // The output is high during boot and falls when it completes. Of the two frames allowed above
    // 5 s, one is for a wait that ends in the first frame after its time, the other for until()
    // reading the clock after it has moved on.
    const double on = until([&] { return !out("gpws-inop"); }, 10);
    EXPECT_GE(on, 3.0);
    EXPECT_LE(on, 5.0 + 2 * kFrame);
    EXPECT_FALSE(out("tad-inop"));

    struct Case {
        const char* what;
        bool serviceable;
        double volts;
    };
    // 14.9 V is too low and 46.4 V too high to power the unit, while 20, 21 and 28 V do so in
    // other tests. NaN compares false with every bound, so a range check written as "reject if
    // below or above" would let it through; this case pins that down.
    for (const Case& c : {Case{"no serviceable", false, 28}, Case{"no supply", true, 0}, Case{"14.9 V", true, 14.9},
                          Case{"46.4 V", true, 46.4}, Case{"NaN", true, NAN}}) {
        SCOPED_TRACE(c.what);
        unit->unbind();
        globals.reset();
        globals = std::make_unique<AVGlobals>();
        // theGlobalState is a raw pointer to the object just destroyed, so it must follow each
        // replacement before anything reads the properties again.
        theGlobalState = globals.get();
        set("/systems/electrical/outputs/mk-viii", c.volts);
        setBool("/instrumentation/mk-viii/serviceable", c.serviceable);
        // healthy is false because make() would otherwise set the serviceable flag back to true
        // and undo the first case.
        make("", false);
        // Ten seconds is twice the longest boot, so a unit that was going to come up would have
        // done so by now.
        run(10);
        EXPECT_FALSE(unit->power_handler.powered);
        EXPECT_TRUE(out("gpws-inop"));
        EXPECT_TRUE(out("tad-inop"));
        EXPECT_FALSE(out("gpws-warning") || out("gpws-alert") || out("audio-on"));
    }
}

TEST_F(MkViiiTest, LowSuppliesPowerOffAfterTheirSustainedTimesAndTheLossDelay)
{
    // 21 V: the abnormal-voltage condition needs 300 s, then 0.2 s of bad power.
    set("/systems/electrical/outputs/mk-viii", 21.0);
    // make() finds the 21 V already present and leaves it alone.
    make();
    const double start = t();
    step();
    ASSERT_TRUE(unit->power_handler.powered);
    // until() answers the time after the frame that did it; a sustained time ends in the
    // first frame at or after it.
    const double off = until([&] { return !unit->power_handler.powered; }, 310) - kFrame;
    // 300 s + 0.2 s = 300.2 s, counted from the first powered frame. The 1e-6 absorbs the rounding
    // of a clock summed from thousands of steps of 1/60 s.
    EXPECT_GE(off - start, 300.2 - 1e-6);
    EXPECT_LE(off - start, 300.2 + kFrame + 1e-6);

    // 20 V: on at once, off 0.03 + 0.2 s later, and off while it stays below 20.5 V.
    unit->unbind();
    globals.reset();
    globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    set("/systems/electrical/outputs/mk-viii", 20.0);
    make();
    step();
    ASSERT_TRUE(unit->power_handler.powered);
    const double off20 = until([&] { return !unit->power_handler.powered; }, 2) - kFrame;
    // No start time is subtracted, because the fresh globals start the clock again at zero. Traced
    // in frames: 0.03 s is 1.8 frames and ends at the second, 0.2 s is 12 more, so power goes at
    // about 14/60 = 0.233 s.
    EXPECT_GE(off20, 0.23 - 1e-6);
    EXPECT_LE(off20, 0.23 + 2 * kFrame + 1e-6);  // two sustained times, each up to a frame late
    run(5);
    // The 20 V that powered a fresh unit in its first frame does not bring this one back, so the
    // two decisions use different thresholds.
    EXPECT_FALSE(unit->power_handler.powered);
    EXPECT_TRUE(out("gpws-inop"));
}

TEST_F(MkViiiTest, NameAndNumberChooseTheNodeAndSupplyAndUnsafeNamesAreRefused)
{
    set("/systems/electrical/outputs/gpws[1]", 28.0);
    // make() prepares the mk-viii node and supply, which a unit named gpws with number 1 does not
    // use, so both are set here by hand. The altimeter and airspeed flags still come from make().
    setBool("/instrumentation/gpws[1]/serviceable", true);
    make("<name>gpws</name><number>1</number>");
    run(5.1);
    EXPECT_TRUE(unit->system_on());
    // The default of true makes a missing property fail the check. Without it, a unit that
    // published under some other node would pass, as an absent boolean reads false.
    EXPECT_FALSE(props()->getBoolValue("/instrumentation/gpws[1]/outputs/discretes/gpws-inop", true));
    unit->unbind();

    // A voice file prefix outside the aircraft and data folders keeps the default.
    for (const char* prefix : {"../../etc/", "/tmp/", "Sounds/../../x"}) {
        unit.reset();
        setBool("/instrumentation/mk-viii/serviceable", true);
        // The prefix has to be in the tree before make(), which picks it up. The third one starts
        // inside Sounds/ but resolves to ../x, so a check of the first folder alone would accept
        // it.
        props()->setStringValue("/instrumentation/mk-viii/voice/file-prefix", prefix);
        make();
        EXPECT_EQ(unit->voice_player.file_prefix(), "Sounds/mk-viii/") << prefix;
        unit->unbind();
    }
    props()->setStringValue("/instrumentation/mk-viii/voice/file-prefix", "Aircraft/petrel/Sounds/gpws-");
    make();
    EXPECT_EQ(unit->voice_player.file_prefix(), "Aircraft/petrel/Sounds/gpws-");
    unit->unbind();
    // Leaves no unit for TearDown, which would unbind this one a second time.
    unit.reset();

    // The name becomes part of property paths such as /instrumentation/gpws[1], so a slash, dots
    // or an index inside it could address another node.
    for (const char* bad : {"../../sim", "a/b", "..", "two words", "gpws!", "[2]"}) {
        // The capture opens before the constructor runs, because the messages are logged while the
        // element is being read.
        avtest::LogCapture log;
        // One element carries two errors: the bad name, which falls back to mk-viii, and the
        // unknown colour entry, which gives the config logic message with its section.
        MK_VIII refused(avtest::propertyList(std::string("<name>") + bad + "</name><colour>red</colour>").get());
        EXPECT_EQ(refused.unit_name(), "mk-viii") << bad;
        const auto messages = log.take();
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "not a plain name")) << bad;
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "Error in mk-viii config logic"));
        EXPECT_TRUE(avtest::LogCapture::contains(messages, "Section = mk-viii"));
        refused.bind();
        refused.unbind();
    }
}

TEST_F(MkViiiTest, AReplayStateChangeTurnsTheLampOffStopsTheVoiceAndMutesTheUnitForThreeSeconds)
{
    boot();
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_SINK_RATE);
    // alertStep() and not step(): in a full update a mode would find no sink rate and clear the
    // alert before the lamp could be seen.
    alertStep();
    ASSERT_TRUE(out("gpws-alert"));  // discrete type 7: the caution lamp is gpws-alert
    props()->setIntValue("/sim/freeze/replay-state", 1);
    step();
    EXPECT_FALSE(out("gpws-alert"));
    EXPECT_EQ(unit->voice_player.voice, nullptr);
    EXPECT_EQ(unit->system_handler.state, MK_VIII::SystemHandler::SYSTEM_REPOSITION_WAIT);
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_SINK_RATE);
    // The step that noticed the change counts too: 1/60 + 2.9 = 2.917 s is still inside the 3 s
    // wait, and the next 0.2 s takes it to 3.117 s.
    run(2.9);
    EXPECT_FALSE(out("gpws-alert"));  // nothing runs while waiting
    run(0.2);
    EXPECT_TRUE(unit->system_on());
}

TEST_F(MkViiiTest, AValueSetBeforeBindIsKeptAndAnAbsentOneTakesTheDefault)
{
    props()->setIntValue("/instrumentation/mk-viii/configuration-module/category-5", 2);
    boot();
    // The array counts from 0 and the categories from 1, so category 5 is entry 4. Category 4 was
    // not set and shows its default, 13, in entry 3.
    EXPECT_EQ(unit->configuration_module.effective_categories[4], 2);
    EXPECT_EQ(unit->configuration_module.effective_categories[3], 13);
    EXPECT_EQ(unit->alert_handler.too_low_gear_voice, unit->voice_player.voices.too_low_flaps);
}

// ---- configuration -----------------------------------------------------------------------------

TEST_F(MkViiiTest, InvalidCategoriesFailTheConfigurationAtTheFirstOne)
{
    struct Case {
        std::vector<std::pair<int, int>> categories;
        int state;
        const char* message;  // null: no alert
    };
    using C = MK_VIII::ConfigurationModule;
    // A bad category 1 gives its own state, while the other failures share CONF_DATABASE_FAILED.
    // The second case has two bad categories to show that reading stops at the first. In the third
    // the pair is what is rejected: the value 2 is accepted for category 6 on its own in another
    // test.
    const Case cases[] = {
        {{{1, 5}}, C::CONF_TYPE_INVALID, "MK VIII EGPWS configuration category 1: invalid value 5"},
        {{{2, 7}, {14, 9}}, C::CONF_DATABASE_FAILED, "MK VIII EGPWS configuration category 2: invalid value 7"},
        {{{4, 100}, {6, 2}}, C::CONF_DATABASE_FAILED, "when category 4 is set to 100 or 101, category 6 must not be set to 2"},
        {{{6, 16}}, C::CONF_DATABASE_FAILED, "category 6: invalid value 16"},
        {{{7, 128}}, C::CONF_DATABASE_FAILED, "category 7: invalid value 128"},
        {{{13, 8}}, C::CONF_DATABASE_FAILED, "category 13: invalid value 8"},
        {{{15, 1}}, C::CONF_DATABASE_FAILED, "category 15: invalid value 1"},
        {{{4, 16}}, C::CONF_DATABASE_FAILED, "category 4: invalid value 16"},
        {{{6, 235}}, C::CONF_OK, nullptr},
        {{{7, 127}}, C::CONF_OK, nullptr},
        {{{1, 255}, {4, 1011}, {13, 254}, {14, 4}}, C::CONF_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "valid");
        if (unit)
            unit->unbind();
        // The unit is destroyed while its old globals still exist; the next line replaces them and
        // frees the old ones. On the first pass there is no unit yet, hence the check above.
        unit.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        for (const auto& [category, value] : c.categories)
            props()->setIntValue("/instrumentation/mk-viii/configuration-module/category-" + std::to_string(category), value);
        avtest::LogCapture log(KS_ALERT);
        // boot() asserts that the system comes on, and this holds for the invalid cases as well: a
        // bad configuration does not stop the boot, it shows in the module's state and the two
        // inop outputs.
        boot();
        EXPECT_EQ(unit->configuration_module.state, c.state);
        const auto messages = log.take();
        if (c.message) {
            EXPECT_TRUE(avtest::LogCapture::contains(messages, c.message));
            EXPECT_EQ(messages.size(), 1u);  // later categories are not read
            EXPECT_TRUE(out("gpws-inop"));
            EXPECT_TRUE(out("tad-inop"));
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_FALSE(out("gpws-inop"));
        }
    }
    // The last case: type 255, 1011 callouts, −24 dB.
    EXPECT_NEAR(unit->voice_player.conf_volume, std::pow(10.0, -24.0 / 20), 1e-6);
    // These checks read the unit left by the last pass of the loop, so the case with type 255 has
    // to stay last in the table.
    EXPECT_TRUE(unit->mode6_handler.conf.retard_enabled);
    EXPECT_FALSE(unit->io_handler.conf.momentary_flap_override_enabled);
}

TEST_F(MkViiiTest, ACategoryGivenAsOtherTextIsLoggedAndItsDefaultKept)
{
    props()->setStringValue("/instrumentation/mk-viii/configuration-module/category-4", "thirteen");
    // Blanks around a number are accepted, so this one reads as 2. Text that is no number at all
    // is logged, but unlike a number out of range it does not fail the configuration.
    props()->setStringValue("/instrumentation/mk-viii/configuration-module/category-5", " 2 ");
    avtest::LogCapture log(KS_ALERT);
    boot();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "configuration category 4: \"thirteen\" is not a number; 13 is kept"));
    EXPECT_EQ(unit->configuration_module.state, MK_VIII::ConfigurationModule::CONF_OK);
    EXPECT_EQ(unit->configuration_module.effective_categories[3], 13);
    EXPECT_EQ(unit->configuration_module.effective_categories[4], 2);
}

TEST_F(MkViiiTest, TerrainDisplayTypeTwoAloneDisablesTheClearanceFloor)
{
    for (const auto& [value, enabled] : {std::pair{2, false}, std::pair{235, true}, std::pair{1, true}}) {
        if (unit)
            unit->unbind();
        unit.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        props()->setIntValue("/instrumentation/mk-viii/configuration-module/category-6", value);
        boot();
        EXPECT_EQ(unit->tcf_handler.enabled, enabled) << value;
    }
}

TEST_F(MkViiiTest, TheConfigurationReportIsPrintedOnlyWhileTheSystemIsOn)
{
    make();
    testing::internal::CaptureStdout();
    // The unit has been made but not updated, so the system is not on and the request must print
    // nothing.
    setBool("/instrumentation/mk-viii/inputs/rs-232/present-status", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    run(5.1);
    testing::internal::CaptureStdout();
    // Each write gets its own capture, which shows which of them printed. Writing false is not a
    // request, even with the system on.
    setBool("/instrumentation/mk-viii/inputs/rs-232/present-status", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    setBool("/instrumentation/mk-viii/inputs/rs-232/present-status", true);
    const std::string report = testing::internal::GetCapturedStdout();
    // The request was just written as true and reads false again: the property works as a trigger
    // and clears itself, so the next write of true is a new request.
    EXPECT_FALSE(props()->getBoolValue("/instrumentation/mk-viii/inputs/rs-232/present-status"));
    const std::string golden = avtest::readFile(KSPath(KS_TEST_DIR) / "default-report.txt");
    ASSERT_FALSE(golden.empty());
    std::string expected = golden;
    const std::string version = "@VERSION@";
    // The search restarts from the beginning after each replacement, so the loop ends as long as
    // the version text does not itself contain the placeholder.
    for (size_t at; (at = expected.find(version)) != std::string::npos;)
        expected.replace(at, version.size(), avReleaseVersion());
    EXPECT_EQ(report, expected);
}

// ---- inputs --------------------------------------------------------------------------------------

TEST_F(MkViiiTest, FeedersFillTheInputsAndTheDerivedData)
{
    boot();
    const IO& io = unit->io_handler;
    set("/controls/flight/flaps", 0.99);
    step();
    // The discrete has the opposite sense to the flap position: at 0.99 it is true and
    // flaps_down() is false. The flaps count as down at the full 1.0, not near it.
    EXPECT_TRUE(io.discrete_inputs[IO::DI_LANDING_FLAPS]);
    EXPECT_FALSE(io.flaps_down());
    set("/controls/flight/flaps", 1.0);
    step();
    EXPECT_TRUE(io.flaps_down());

    set("/position/altitude-agl-ft", -3);
    step();
    // A height of -3 ft is raised to 0 before it reaches the input, and the result is still valid
    // data, not a missing value.
    EXPECT_EQ(props()->getDoubleValue("/instrumentation/mk-viii/inputs/arinc429/radio-altitude"), 0.0);
    EXPECT_TRUE(io.data.radio_altitude.valid());
    EXPECT_EQ(io.data.radio_altitude.value, 0.0);

    // Writing an input while its feeder is set is overwritten next frame; a cleared feeder
    // leaves it to whoever writes it.
    setBool("/instrumentation/mk-viii/input-feeders/arinc429/computed-airspeed", false);
    set("/instrumentation/mk-viii/inputs/arinc429/computed-airspeed", 123);
    // The flag is a separate property that the writer has to clear along with the value; a number
    // whose flag is still set counts as no computed data.
    setBool("/instrumentation/mk-viii/inputs/arinc429/computed-airspeed-ncd", false);
    step();
    EXPECT_EQ(io.arinc_inputs[IO::AI_COMPUTED_AIRSPEED].value, 123);
}

TEST_F(MkViiiTest, AnInputThatIsNoNumberIsNoComputedDataAndIsLoggedOnce)
{
    boot();
    const IO& io = unit->io_handler;
    const std::string baro = "/instrumentation/mk-viii/inputs/arinc429/uncorrected-barometric-altitude";
    avtest::LogCapture log;
    // Fed from the altimeter, then written by someone else with its flag cleared, every frame
    // for longer than the closure-rate filter takes to run twice.
    set("/instrumentation/altimeter/indicated-altitude-ft", NAN);
    run(1);
    EXPECT_TRUE(io.arinc_inputs[IO::AI_UNCORRECTED_BAROMETRIC_ALTITUDE].ncd);
    // The missing altitude also raises the inputs fault, within the second just run.
    EXPECT_TRUE(unit->fault_handler.has_fault(Fault::FAULT_MODES14_INPUTS_INVALID));
    setBool("/instrumentation/mk-viii/input-feeders/arinc429/uncorrected-barometric-altitude", false);
    for (int i = 0; i < 3 * 60; ++i) {
        set(baro, NAN);
        // The writer claims good data in every frame, so the unit has to set the flag from the
        // value itself. The assertion after the step would fail in any frame where a NaN got
        // through as valid.
        setBool(baro + "-ncd", false);
        step();
        ASSERT_TRUE(io.arinc_inputs[IO::AI_UNCORRECTED_BAROMETRIC_ALTITUDE].ncd);
    }
    int warnings = 0;
    for (const auto& m : log.take())
        warnings += m.text.find("uncorrected-barometric-altitude: not a number") != std::string::npos;
    // About 60 fed frames and 180 written ones carried the bad value, and they make one warning
    // between them: the change of source in the middle does not start a new one.
    EXPECT_EQ(warnings, 1);

    // A number again: the fault clears and the closure rate is computed from it.
    set(baro, 0);
    // A single write is enough, because with the feeder off nothing overwrites the input in later
    // frames.
    setBool(baro + "-ncd", false);
    run(2.5);
    EXPECT_FALSE(unit->fault_handler.has_fault(Fault::FAULT_MODES14_INPUTS_INVALID));
    EXPECT_TRUE(unit->mode2_handler.closure_rate_filter.output.valid());
    // valid() speaks for the flags alone. A NaN left in the filter's history could come out
    // flagged as valid, so the number is checked as well.
    EXPECT_TRUE(std::isfinite(unit->mode2_handler.closure_rate_filter.output.value));
    EXPECT_TRUE(std::isfinite(io.data.barometric_altitude_rate.value));
}

TEST_F(MkViiiTest, TheBarometricRateWaitsForASampleOneSecondOld)
{
    // Without its feeder the rate input keeps its initial NCD: the rate comes from the
    // altitude samples, climbing at 10 ft/s from the boot on.
    setBool("/instrumentation/mk-viii/input-feeders/arinc429/barometric-altitude-rate", false);
    // make() and not boot(), because the loop has to see the frame in which the system comes on
    // and start the climb from there.
    make();
    const IO& io = unit->io_handler;
    double booted = -1;
    for (int i = 0; i < 8 * 60; ++i) {
        set("/instrumentation/altimeter/indicated-altitude-ft", booted < 0 ? 1000 : 1000 + 10 * (t() - booted));
        step();
        if (booted < 0 && unit->system_on()) {
            // The time of the frame that completed the boot, not the time after it. It stays
            // negative until then, which holds the altitude at 1000 ft.
            booted = t() - kFrame;
            EXPECT_TRUE(io.data.barometric_altitude_rate.ncd);  // no sample a second old
        }
        // The 1e-9 keeps a rounding error in the summed clock from pulling the one-second point
        // itself into the interval that must have no data.
        if (booted >= 0 && t() - booted < 1.0 - 1e-9) {
            EXPECT_TRUE(io.data.barometric_altitude_rate.ncd) << t() - booted;
        }
    }
    ASSERT_TRUE(io.data.barometric_altitude_rate.valid());
    // 10 ft/s over 60 s is 600 ft/min. Eight seconds of loop less at most five of boot leave time
    // for the samples to reach the required age.
    EXPECT_NEAR(io.data.barometric_altitude_rate.value, 600, 1e-6);
}

TEST_F(MkViiiTest, TerrainClearanceRisesToThreeQuartersOfTheMeanAndIsKeptDescending)
{
    set("/position/altitude-agl-ft", 1000);
    boot();
    run(15);
    EXPECT_NEAR(unit->io_handler.data.terrain_clearance.value, 750, 1e-9);
    set("/position/altitude-agl-ft", 400);
    run(20);
    // Three quarters of the new height would be 300 ft, which is below the 750 ft already reached,
    // so the old value stands.
    EXPECT_NEAR(unit->io_handler.data.terrain_clearance.value, 750, 1e-9);
}

TEST_F(MkViiiTest, GlideslopeCancelWorksOnlyBetweenThirtyAndTwoThousandFeet)
{
    setBool("/instrumentation/nav/serviceable", true);
    setBool("/instrumentation/nav/gs/serviceable", true);
    setBool("/instrumentation/nav/in-range", true);
    setBool("/instrumentation/nav/has-gs", true);
    set("/position/altitude-agl-ft", 25);
    // The receiver flags and the height are set before the boot, so the unit already has them when
    // the button is pressed.
    boot();
    input("glideslope-cancel", true);
    input("glideslope-cancel", false);
    EXPECT_FALSE(out("glideslope-cancel"));
    set("/position/altitude-agl-ft", 500);
    // Feeds the 500 ft into the unit before the press; otherwise the last height it had read would
    // still be 25 ft.
    step();
    input("glideslope-cancel", true);
    step();
    EXPECT_TRUE(out("glideslope-cancel"));
}

// ---- faults, lamps and words -------------------------------------------------------------------

TEST_F(MkViiiTest, TimedInputFaultsSetTheirInopOutputsAndClearOnRelease)
{
    boot();
    // Held: the self-test runs (extended, with every word) and ends; at 60 s the input fault
    // rises.
    input("self-test", true);
    // Stops 0.1 s short of the minute, and the next run goes 0.1 s past it, so the two checks
    // bracket the 60 s limit.
    run(59.9);
    EXPECT_FALSE(unit->fault_handler.has_fault(Fault::FAULT_SELF_TEST_INVALID));
    run(0.2);
    EXPECT_TRUE(unit->fault_handler.has_fault(Fault::FAULT_SELF_TEST_INVALID));
    EXPECT_TRUE(out("gpws-inop"));
    EXPECT_TRUE(out("tad-inop"));
    input("self-test", false);
    step();
    EXPECT_FALSE(unit->fault_handler.has_fault(Fault::FAULT_SELF_TEST_INVALID));
    EXPECT_FALSE(out("gpws-inop"));
    EXPECT_FALSE(out("tad-inop"));

    // The terrain inhibit makes only the terrain side inoperative, and drops the floor's alert.
    unit->alert_handler.set_alerts(MK_VIII::ALERT_TCF_TOO_LOW_TERRAIN);
    input("ta-tcf-inhibit", true);
    run(5.1);
    EXPECT_TRUE(out("tad-inop"));
    EXPECT_FALSE(out("gpws-inop"));
    EXPECT_FALSE(unit->alert_handler.has_alerts(MK_VIII::ALERT_TCF_TOO_LOW_TERRAIN));
}

TEST_F(MkViiiTest, GearDownAboveItsLimitForAMinuteIsAGearSwitchFault)
{
    for (const auto& [speed, fault] : {std::pair{289.0, false}, std::pair{295.0, true}}) {
        if (unit)
            unit->unbind();
        unit.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        setBool("/controls/gear/gear-down", true);
        set("/instrumentation/airspeed-indicator/indicated-speed-kt", speed);
        set("/position/altitude-agl-ft", 1500);
        boot();
        // Both speeds run for the same time after boot, just over a minute, so the difference in
        // the result comes from the speed alone.
        run(60.1);
        EXPECT_EQ(unit->fault_handler.has_fault(Fault::FAULT_GEAR_SWITCH), fault) << speed;
        EXPECT_EQ(out("gpws-inop"), fault) << speed;
    }
}

TEST_F(MkViiiTest, AnUnserviceableAirspeedIndicatorRaisesTheInputsFaultInThatFrame)
{
    boot();
    ASSERT_FALSE(unit->fault_handler.has_faults());
    setBool("/instrumentation/airspeed-indicator/serviceable", false);
    // One frame is enough both to raise and to clear this fault, unlike the held inputs above,
    // which have to last.
    step();
    EXPECT_TRUE(unit->fault_handler.has_fault(Fault::FAULT_MODES14_INPUTS_INVALID));
    EXPECT_TRUE(out("gpws-inop"));
    setBool("/instrumentation/airspeed-indicator/serviceable", true);
    step();
    EXPECT_FALSE(unit->fault_handler.has_faults());
    EXPECT_FALSE(out("gpws-inop"));
}

TEST_F(MkViiiTest, FlashingCautionLampsToggleEveryThreeSeventhsOfASecond)
{
    // The lamp type chosen in category 13 decides which output carries the caution: gpws-warning
    // for type 4, gpws-alert for type 5.
    for (const auto& [type, output] : {std::pair{4, "gpws-warning"}, std::pair{5, "gpws-alert"}}) {
        if (unit)
            unit->unbind();
        unit.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        props()->setIntValue("/instrumentation/mk-viii/configuration-module/category-13", type);
        boot();
        unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_SINK_RATE);
        alertStep();
        ASSERT_TRUE(out(output)) << type;
        std::vector<double> toggles;
        bool last = true;
        // 120 frames are 2 s, and 2 / (3/7) is about 4.7, so four toggles fit. Asking for three
        // leaves room for the phase of the first one.
        for (int i = 0; i < 120; ++i) {
            alertStep();
            if (out(output) != last) {
                last = !last;
                toggles.push_back(t());
            }
        }
        ASSERT_GE(toggles.size(), 3u) << type;
        // Starts at 1, since the first toggle has no earlier one to measure from. 3/7 s is about
        // 25.7 frames and a toggle can fall on whole frames alone, so gaps differ from the nominal
        // by part of a frame.
        for (size_t i = 1; i < toggles.size(); ++i)
            EXPECT_NEAR(toggles[i] - toggles[i - 1], 3.0 / 7.0, 1.5 * kFrame) << type;
    }
}

TEST_F(MkViiiTest, AHealthySilentUnitPublishesItsFixedWordBits)
{
    boot();
    step();
    EXPECT_EQ(word("egpws-alert-discrete-2"), 0x8000000);
    EXPECT_EQ(word("egpwc-alert-discrete-3"), 0x60000);
    EXPECT_EQ(word("egpws-alert-discrete-1"), 0);
    EXPECT_EQ(word("egpwc-logic-discretes"), 1 << 18);  // the takeoff phase
    // Read-only from outside.
    EXPECT_FALSE(props()->setIntValue("/instrumentation/mk-viii/outputs/arinc429/egpws-alert-discrete-2", 5));
    EXPECT_EQ(word("egpws-alert-discrete-2"), 0x8000000);
}

// ---- alerts and voices ---------------------------------------------------------------------------

TEST_F(MkViiiTest, SinkRateLightsCautionAndSpeaksOnceWhileItStays)
{
    boot();
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_SINK_RATE);
    alertRun(3);
    EXPECT_TRUE(out("gpws-alert"));  // discrete type 7: caution on gpws-alert
    // The voice holds the word twice. More entries after 3 s would mean that an alert which merely
    // stayed set had started it again.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"sink-rate", "sink-rate"}));
    // The bit is clear in the word of a silent unit, which equals 1 << 18 exactly, so the alert is
    // what set it.
    EXPECT_NE(word("egpwc-logic-discretes") & (1 << 19), 0);

    // Pull up rises during the next sink rate: no extra "sink rate"; pull up loops after
    // the word in progress (here the pause follows, which a queued voice does not wait for).
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_SINK_RATE, MK_VIII::ALERT_FLAG_REPEAT);
    // One frame is enough to start the repeated sink rate, so that the pull up arrives while it is
    // under way.
    alertStep();
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_PULL_UP);
    alertRun(3);
    const std::vector<std::string> said = spoken();
    // Three sink rates and at least two pull ups: a single one would not show that the voice
    // loops.
    ASSERT_GE(said.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 3),
              (std::vector<std::string>{"sink-rate", "sink-rate", "sink-rate"}));
    for (size_t i = 3; i < said.size(); ++i)
        EXPECT_EQ(said[i], "pull-up");
    // The sink rate alert was not unset, so both are active here and the warning lamp wins over
    // the caution.
    EXPECT_EQ(unit->io_handler.lamp, IO::LAMP_WARNING);
}

TEST_F(MkViiiTest, GlideslopeAlertsSpeakSoftOnceHardLoopedAndAfterTheSinkRate)
{
    boot();
    AVVoicePlayer& player = unit->voice_player;
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M5_SOFT);
    alertRun(2);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"glideslope"}));
    EXPECT_TRUE(out("gpws-alert"));
    unit->alert_handler.unset_alerts(MK_VIII::ALERT_M5_SOFT);
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M5_HARD);
    alertRun(8);
    // One word is left from the soft alert. The hard voice starts at 0, 3 and 6 s with two words
    // each, so about seven are expected in all and five is a loose lower bound.
    EXPECT_GE(spoken().size(), 5u);  // two words every 3 s, looped
    unit->alert_handler.unset_alerts(MK_VIII::ALERT_M5_HARD);
    alertStep();
    alertStep();
    EXPECT_EQ(player.voice, nullptr);
    EXPECT_FALSE(out("gpws-alert"));

    // Sink rate and glideslope together: the sink rate first, then the glideslope.
    words.clear();
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M1_SINK_RATE | MK_VIII::ALERT_M5_SOFT);
    alertRun(3);
    // Both alerts are set in one call, so the order comes from the handler's priorities and not
    // from which was raised first.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"sink-rate", "sink-rate", "glideslope"}));
}

TEST_F(MkViiiTest, AudioMenuTwoVoicesTheGearAlertWithTooLowFlaps)
{
    props()->setIntValue("/instrumentation/mk-viii/configuration-module/category-5", 2);
    boot();
    unit->alert_handler.set_alerts(MK_VIII::ALERT_M4_TOO_LOW_GEAR);
    alertRun(1);
    // The alert set is still the one for the gear. The menu changes the words spoken, not the
    // alert.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"too-low-flaps"}));
}

// ---- self-test and flight phase -------------------------------------------------------------------

/// The times an output was high, as (rise, length) pairs.
std::vector<std::pair<double, double>> pulses(const std::vector<std::pair<double, bool>>& samples)
{
    std::vector<std::pair<double, double>> out;
    // Negative means the output is low at the moment. Sample times are not negative, so the marker
    // cannot be mistaken for a rise.
    double rise = -1;
    for (const auto& [time, high] : samples) {
        if (high && rise < 0)
            rise = time;
        // Samples (1.0 low), (1.1 high), (1.2 high), (1.3 low) give one pair, (1.1, 0.2). An
        // output still high at the last sample gives no pair, so one that stays stuck on fails the
        // count of pulses.
        if (!high && rise >= 0) {
            out.emplace_back(rise, time - rise);
            rise = -1;
        }
    }
    return out;
}

TEST_F(MkViiiTest, AShortPressRunsTheSelfTestAndRestoresTheOutputs)
{
    boot();
    step();
    // The order matters: the first six entries match the lengths and waits below by index, and
    // entries 6 and 7 are read by number as the two lamps.
    const char* names[] = {"gpws-inop", "tad-inop", "flap-override", "audio-on", "steep-approach", "glideslope-cancel",
                           "gpws-alert", "gpws-warning"};
    std::vector<std::vector<std::pair<double, bool>>> traces(std::size(names));
    input("self-test", true);
    input("self-test", false);
    // active() may still be false before the first frames have run, so i < 2 keeps the loop from
    // ending at once. The cap of 20 s ends a test that hangs, and the check after the loop then
    // fails.
    for (int i = 0; i < 20 * 60 && (i < 2 || unit->self_test_handler.active()); ++i) {
        step();
        for (size_t k = 0; k < std::size(names); ++k)
            traces[k].emplace_back(t(), out(names[k]));
    }
    EXPECT_FALSE(unit->self_test_handler.active());
    EXPECT_EQ(spoken(), (std::vector<std::string>{"glideslope", "pull-up"}));
    // Each wait ends in the first frame after it: gpws-inop spans three waits, tad-inop two.
    const double lengths[] = {2.1, 1.4, 1.0, 1.0, 1.0, 0.7};
    const int waits[] = {3, 2, 1, 1, 1, 1};
    // Runs over the six timed outputs, not all eight names: the lamps follow the words and have no
    // fixed length here.
    for (size_t k = 0; k < std::size(lengths); ++k) {
        const auto p = pulses(traces[k]);
        ASSERT_EQ(p.size(), 1u) << names[k];
        EXPECT_GE(p[0].second, lengths[k] - 1e-6) << names[k];
        // For gpws-inop this allows 2.1 + 3/60 = 2.15 s, since each of its three waits can end up
        // to a frame late.
        EXPECT_LE(p[0].second, lengths[k] + waits[k] * kFrame + 1e-6) << names[k];
    }
    // gpws-alert during the glideslope word, gpws-warning during the pull up.
    EXPECT_EQ(pulses(traces[6]).size(), 1u);
    EXPECT_EQ(pulses(traces[7]).size(), 1u);
    step();
    for (const char* n : names)
        EXPECT_FALSE(out(n)) << n;
    EXPECT_EQ(word("egpws-alert-discrete-2"), 0x8000000);
}

TEST_F(MkViiiTest, HoldingTheButtonRunsTheExtendedTestAndASecondPressCancels)
{
    boot();
    input("self-test", true);
    // The button stays down for the whole test, as holding it is what selects the extended one.
    // The cap here is 60 s.
    for (int i = 0; i < 60 * 60 && (i < 2 || unit->self_test_handler.active()); ++i)
        step();
    input("self-test", false);
    // The first two words are those of the short test; the rest follow because the button is held.
    // The whole list is compared, so a callout added to or dropped from the default configuration
    // changes it.
    const std::vector<std::string> expected = {
        "glideslope", "pull-up", "sink-rate", "pull-up", "terrain", "pull-up", "dont-sink", "too-low-terrain",
        "too-low-gear", "too-low-flaps", "too-low-terrain", "glideslope", "bank-angle", "minimums", "altitude-1000",
        "altitude-500", "altitude-400", "altitude-300", "altitude-200", "altitude-100", "altitude-50", "altitude-40",
        "altitude-30", "altitude-20", "altitude-10", "too-low-terrain"};
    EXPECT_EQ(spoken(), expected);

    // A second press and release during the test cancels it in the next frame.
    words.clear();
    step();
    input("self-test", true);
    input("self-test", false);
    // Half a second lies well inside the 2.1 s for which gpws-inop is high, so the cancel is seen
    // to bring down an output that was still on.
    run(0.5);
    ASSERT_TRUE(unit->self_test_handler.active());
    EXPECT_TRUE(out("gpws-inop"));
    input("self-test", true);
    input("self-test", false);
    step();
    EXPECT_FALSE(unit->self_test_handler.active());
    EXPECT_FALSE(out("gpws-inop"));
    EXPECT_EQ(unit->voice_player.voice, nullptr);
}

TEST_F(MkViiiTest, TheSelfTestIsDroppedInFlightAndGroundNeedsASecondAboveTakeoffSpeedAndHeight)
{
    set("/instrumentation/airspeed-indicator/indicated-speed-kt", 80);
    set("/position/altitude-agl-ft", 25);
    boot();
    // No runway is known here, so the clearance floor would warn at 40 ft: held off.
    input("ta-tcf-inhibit", true);
    // Longer than the second that leaving the ground takes, so it is the 25 ft and not a lack of
    // time that keeps the state at ground.
    run(3);
    EXPECT_TRUE(unit->state_handler.ground);  // 25 ft at 80 kt
    set("/position/altitude-agl-ft", 40);
    const double from = t();  // the first frame with the airborne conditions
    // until() gives the time after the frame, so one frame is taken off to get the time at which
    // the state changed, on the same footing as from.
    const double left = until([&] { return !unit->state_handler.ground; }, 3) - kFrame;
    EXPECT_GT(left - from, 1.0);
    EXPECT_LE(left - from, 1.0 + 1.5 * kFrame);

    input("self-test", true);
    input("self-test", false);
    step();
    EXPECT_FALSE(unit->self_test_handler.active());
    // Covers the whole test, not just the dropped self-test: a word from any alert during the
    // climb to 40 ft would also fail here.
    EXPECT_TRUE(words.empty());
}

TEST_F(MkViiiTest, AnInvalidConfigurationSelfTestOnlySpeaksItsMessage)
{
    props()->setIntValue("/instrumentation/mk-viii/configuration-module/category-1", 5);
    boot();
    input("self-test", true);
    input("self-test", false);
    run(3);
    // The usual glideslope and pull up words are absent: the message about the configuration
    // replaces the sequence and does not come on top of it.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"configuration-type-invalid"}));
    EXPECT_FALSE(unit->self_test_handler.active());
}

TEST_F(MkViiiTest, TheInstrumentManagerMakesTheUnitFromItsElement)
{
    KSSubsystemGroup group;
    avBuildInstruments(group, avtest::propertyList("<mk-viii><name>mk-viii</name><number>0</number></mk-viii>").get());
    // The cast gives null both when no subsystem has that name and when it is of another class, so
    // one check covers both. The fixture's own unit is not made in this test.
    ASSERT_NE(dynamic_cast<MK_VIII*>(group.get_subsystem("instrument-0-mk-viii")), nullptr);
}

} // namespace
