// The aircraft's named starting states: which state a name selects, what its overlay changes,
// and what a name that no state carries does.

#include "src/Aircraft/aircraft_state.hpp"

#include "src/Aircraft/aircraft_performance.hpp"
#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

// Gathers log messages into one string that a test can search. The newline after each message
// keeps the end of one from joining the start of the next into a false match.
class Messages : public keelson::LogCallback
{
public:
    Messages() : LogCallback(KS_ALL, KS_INFO) {}
    std::string text;

protected:
    void output(uint32_t, int32_t p, const char*, int, const std::string& msg) override
    {
        if (p >= KS_INFO)
            text += msg + "\n";
    }
};

// An aircraft with a parked state (two names) and two states that both answer to "cruise".
constexpr const char* kSetFile = R"(<?xml version="1.0"?>
<PropertyList>
  <sim>
    <aircraft>petrel</aircraft>
    <state>
      <name>parked</name>
      <name>cold-and-dark</name>
      <overlay><controls><gear><gear-down type="bool">false</gear-down></gear></controls></overlay>
    </state>
    <state>
      <name>cruise</name>
      <overlay><position><altitude-ft type="double">5000</altitude-ft></position></overlay>
    </state>
    <state>
      <name>cruise</name>
      <overlay><position><altitude-ft type="double">9000</altitude-ft></position></overlay>
    </state>
    <state><name>bare</name></state>
  </sim>
  <controls><gear><gear-down type="bool">true</gear-down><brake-parking type="bool">true</brake-parking></gear></controls>
  <position><altitude-ft type="double">100</altitude-ft></position>
</PropertyList>
)";

// Gives each test a fresh property tree built from kSetFile and a collector attached to the log at
// info level, which is the level the checked messages need.
class AircraftStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        load();
        ksLogStream().setLogLevels(KS_ALL, KS_INFO);
        ksLogStream().addCallback(&messages);
    }
    void TearDown() override
    {
        // The log stream holds a plain pointer to a member of this fixture, so the callback has to
        // go before the fixture is destroyed.
        ksLogStream().removeCallback(&messages);
        // The level is process-wide; raising it to KS_WARN keeps this fixture's info level from
        // carrying over to later tests.
        ksLogStream().setLogLevels(KS_ALL, KS_WARN);
        globals.reset();
        theGlobalState = nullptr;
    }
    /// A fresh tree holding the aircraft.
    void load()
    {
        // Destroys the old globals before the new ones are built. The assignment below would do it
        // only after make_unique had constructed the second set, so two would be alive at once.
        globals.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        std::istringstream in(kSetFile);
        readProperties(in, globals->getPropRoot());
    }
    // Returns what was logged since the last call and empties the collector. Tests call it once
    // just before the action, dropping the result to discard set-up messages, and once after it to
    // read what the action logged.
    std::string take()
    {
        ksLogStream().removeCallback(&messages);  // delivers what was logged before
        std::string text = messages.text;
        messages.text.clear();
        ksLogStream().addCallback(&messages);
        return text;
    }
    std::unique_ptr<AVGlobals> globals;
    Messages messages;
};

TEST_F(AircraftStateTest, FindsAStateByAnyOfItsNamesExactly)
{
    // Expected states are node pointers from the same tree, so the check is on identity: the two
    // states called "cruise" share a name and only their index tells them apart.
    KSPropertyNode* sim = avGetNode("/sim");
    struct Case {
        std::string name;
        KSPropertyNode* state;
    } cases[] = {
        {"parked", sim->getChild("state", 0)},
        {"cold-and-dark", sim->getChild("state", 0)},
        {"Parked", nullptr},  // names compare with case
        {"cruise", sim->getChild("state", 1)},  // the first of two
        {"", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findInitialState(c.name), c.state) << c.name;
        EXPECT_EQ(hasInitialState(c.name), c.state != nullptr) << c.name;
    }
}

TEST_F(AircraftStateTest, TheSelectedOverlayIsCopiedOverTheTree)
{
    struct Case {
        std::string state;
        bool gearDown;
        double altitude;
        std::string logged;
    } cases[] = {
        {"", true, 100, ""},  // nothing selected: nothing changes, nothing is said
        {"cold-and-dark", false, 100, "Applying aircraft state:cold-and-dark"},
        {"cruise", true, 5000, "Applying aircraft state:cruise"},
        {"bare", true, 100, "Applying aircraft state:bare"},  // a state without an overlay
    };
    // Each case reloads the tree because an overlay changes it for good. Without that, the
    // gear-down=false left by "cold-and-dark" would fail the "cruise" case, which expects true.
    for (const Case& c : cases) {
        load();
        avSetString("/sim/aircraft-state", c.state);
        take();
        applyInitialState();
        const std::string logged = take();
        EXPECT_EQ(avGetBool("/controls/gear/gear-down"), c.gearDown) << c.state;
        // The file starts at 100 ft. "cruise" has to give 5000, from the first state of that name;
        // 9000 would mean that the second was chosen or copied over the first.
        EXPECT_EQ(avGetDouble("/position/altitude-ft"), c.altitude) << c.state;
        // The "cold-and-dark" overlay has a gear branch of its own without brake-parking, so this
        // value survives only if the overlay is merged node by node instead of replacing the
        // branch.
        EXPECT_TRUE(avGetBool("/controls/gear/brake-parking")) << "values not in the overlay stay";
        // An empty expectation needs an equality check, since searching for an empty string
        // succeeds at position 0 of any text.
        if (c.logged.empty())
            EXPECT_EQ(logged, "") << c.state;
        else
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
}

TEST_F(AircraftStateTest, AnUnknownStateIsReportedAndTheStartGoesOn)
{
    avSetString("/sim/aircraft-state", "inverted");
    take();
    applyInitialState();
    const std::string logged = take();
    EXPECT_NE(logged.find("missing state node for:inverted"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Unknown aircraft state"), std::string::npos) << logged;
    // The aircraft's name in the message is the value of /sim/aircraft in kSetFile, so changing it
    // there changes this text too.
    EXPECT_NE(logged.find("The selected aircraft (petrel) does not have a state 'inverted'"), std::string::npos)
        << logged;
    // The file's own value is still there, and reaching this line shows that applyInitialState
    // returned instead of throwing.
    EXPECT_TRUE(avGetBool("/controls/gear/gear-down"));
}

TEST_F(AircraftStateTest, ThePetrelStartsParkedOrCruising)
{
    for (const char* file : {"petrel-set.xml", "petrel-zelsim-set.xml", "petrel-avocet-set.xml"}) {
        struct Case {
            const char* state;
            double parkingBrake;
            int magnetos;
            bool battery;
            double altitude;
        } cases[] = {
            {"parked", 1, 0, false, 0},
            {"cruise", 0, 3, true, 8000},
        };
        for (const Case& c : cases) {
            // The globals are rebuilt here instead of through load(), which would fill the tree
            // from kSetFile and mix its states with those of the file under test.
            globals.reset();
            globals = std::make_unique<AVGlobals>();
            theGlobalState = globals.get();
            readProperties(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR) / "Aircraft" / "petrel" / file, globals->getPropRoot());
            avSetString("/sim/aircraft-state", c.state);
            take();
            applyInitialState();
            EXPECT_NE(take().find(std::string("Applying aircraft state:") + c.state), std::string::npos) << file;
            // The controls take the overlaid values when they tie their nodes.
            KSSharedPtr<AVControls> controls(new AVControls);
            // Binding comes after applyInitialState, so the reads below show the overlaid values
            // as the bound controls hold them.
            controls->bind();
            EXPECT_EQ(avGetDouble("/controls/gear/brake-parking"), c.parkingBrake) << file << " " << c.state;
            EXPECT_EQ(avGetInt("/controls/engines/engine/magnetos"), c.magnetos) << file << " " << c.state;
            EXPECT_EQ(avGetBool("/controls/electric/battery-switch"), c.battery) << file << " " << c.state;
            EXPECT_EQ(avGetDouble("/sim/presets/altitude-ft"), c.altitude) << file << " " << c.state;
            // Unties the nodes while their tree still exists; the next pass destroys that tree.
            controls->unbind();

            AircraftPerformance perf;
            EXPECT_EQ(perf.category(), 0) << "brackets given";
            // Stops the test unless there are two brackets, because the next line indexes the
            // second one.
            ASSERT_EQ(perf.brackets().size(), 2u) << file;
            EXPECT_EQ(perf.brackets()[1].atOrBelowAltitudeFt, 10000);
            // 8000 ft is the cruise state's altitude and lies under the 10000 ft limit of the
            // second bracket. The tolerance accepts 116 to 120 knots.
            EXPECT_NEAR(perf.groundSpeedKnotsAt(8000), 118, 2) << "the handbook's cruise";
        }
    }
}

} // namespace
