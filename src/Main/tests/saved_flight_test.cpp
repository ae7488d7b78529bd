// Saved flights: what is written, what loading restores, and what a bad file cannot do.

#include "src/Main/saved_flight.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "test_support.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/props/props_io.hpp"

#include <fstream>
#include <sstream>

namespace {

// Saves the global property tree to a string, then loads that string or a handwritten document and
// checks what the tree holds afterwards. Saving picks out nodes by their archive flag, so tests
// mark what they expect to find again. Loading also fixes some start-up presets whatever the
// document says, must leave the tree as it was when parsing fails, and respects the protection of
// nodes that already exist. Passing from one run to the next is imitated by replacing the global
// state between save and load.
class SavedFlightTest : public avtest::GlobalsTest
{
protected:
    void archived(const char* path, double value)
    {
        // The value goes first, so the node exists by the time its flag is set.
        avSetDouble(path, value);
        avSetArchiveFlag(path);
    }

    std::string save(bool writeAll = false)
    {
        std::ostringstream out;
        EXPECT_TRUE(avSaveFlight(out, writeAll));
        return out.str();
    }

    /// A fresh global state, as a new run of the simulator would have.
    void restart()
    {
        // The old state is destroyed before the new one is built, so the two never exist together;
        // assigning directly would build the new one first. The plain global pointer then has to
        // be aimed at the new object.
        globals.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
    }
};

TEST_F(SavedFlightTest, SavedDocumentIsWellFormedAndHoldsOnlyArchivedNodes)
{
    archived("/position/altitude-ft", 5500.0);
    archived("/velocities/uBody-fps", 180.0);
    avSetDouble("/instrumentation/transient", 1.0);
    const std::string text = save();

    const KSPath file = root / "flight.sav";
    {
        // The inner block closes the stream, so the whole text is on disk before the checker reads
        // it.
        ks_ofstream out(file, std::ios::out | std::ios::binary);
        out << text;
    }
    std::string report;
    // Needs the xmlwf program on the machine. It prints nothing for a well-formed file, so the
    // output is checked as well as the exit status.
    EXPECT_EQ(keelson::platform::runProgram({"xmlwf", file.utf8Str()}, &report), 0);
    EXPECT_EQ(report, "") << report;

    EXPECT_EQ(text.find("transient"), std::string::npos);
    EXPECT_EQ(text.find("latitude-deg"), std::string::npos);  // cached but not archived
    EXPECT_NE(text.find("uBody-fps"), std::string::npos);

    KSPropertyNode_ptr read = new KSPropertyNode();
    std::istringstream in(text);
    readProperties(in, read.get());
    // The default is true, so a preset absent from the file would fail here; false proves that it
    // was written, though the test never archived it.
    EXPECT_FALSE(read->getBoolValue("sim/presets/onground", true));
    EXPECT_FALSE(read->getBoolValue("sim/presets/trim", true));
    EXPECT_STREQ(read->getStringValue("sim/presets/speed-set"), "UVW");
    EXPECT_DOUBLE_EQ(read->getDoubleValue("position/altitude-ft"), 5500.0);

    EXPECT_NE(save(true).find("transient"), std::string::npos);
}

TEST_F(SavedFlightTest, LoadingRestoresTheSavedValuesInAFreshTree)
{
    archived("/position/altitude-ft", 5500.0);
    archived("/velocities/uBody-fps", 180.0);
    // Neither this text nor the true set after the restart may survive: loading ends with "UVW"
    // and onground false.
    avSetString("/sim/presets/speed-set", "knots");
    const std::string text = save();

    restart();
    avSetBool("/sim/presets/onground", true);
    std::istringstream in(text);
    ASSERT_TRUE(avLoadFlight(in));
    EXPECT_DOUBLE_EQ(avGetDouble("/position/altitude-ft"), 5500.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/velocities/uBody-fps"), 180.0);
    EXPECT_FALSE(avGetBool("/sim/presets/onground", true));
    EXPECT_EQ(avGetString("/sim/presets/speed-set"), "UVW");
}

TEST_F(SavedFlightTest, DocumentWithoutPresetsStillSetsThem)
{
    avSetBool("/sim/presets/trim", true);
    // Holds no presets at all, so the values checked below come from the load itself. The untyped
    // text 1 can still be read as an integer.
    std::istringstream in("<?xml version=\"1.0\"?><PropertyList><a>1</a></PropertyList>");
    ASSERT_TRUE(avLoadFlight(in));
    EXPECT_FALSE(avGetBool("/sim/presets/trim", true));
    EXPECT_FALSE(avGetBool("/sim/presets/onground", true));
    EXPECT_EQ(avGetString("/sim/presets/speed-set"), "UVW");
    EXPECT_EQ(avGetInt("/a"), 1);
}

TEST_F(SavedFlightTest, MalformedDocumentLeavesTheTreeUnchanged)
{
    avSetDouble("/position/altitude-ft", 100.0);
    avSetBool("/sim/presets/onground", true);
    KSPropertyNode_ptr before = new KSPropertyNode();
    copyProperties(props(), before.get());

    // The last message is kept globally, so an older one could satisfy the check below.
    avLastGuiErrorMessage().clear();
    // The root element is never closed, so the error shows up after the altitude has been read. A
    // loader that wrote nodes while parsing would leave 9000 behind; the snapshot catches that
    // anywhere in the tree.
    std::istringstream in("<PropertyList><position><altitude-ft>9000</altitude-ft></position>");
    EXPECT_FALSE(avLoadFlight(in));
    EXPECT_NE(avLastGuiErrorMessage().find("Error reading saved flight: "), std::string::npos);
    EXPECT_TRUE(compare(*before, *props()));
    EXPECT_DOUBLE_EQ(avGetDouble("/position/altitude-ft"), 100.0);
    EXPECT_TRUE(avGetBool("/sim/presets/onground"));
}

TEST_F(SavedFlightTest, LoadingCannotLiftTheProtectionOfExistingNodes)
{
    globals->setDataRoot(data);
    avSetString("/sim/locked", "mine");
    avSetWritableFlag("/sim/locked", false);
    avSetString("/sim/quiet", "x");
    avSetReadableFlag("/sim/quiet", false);
    // The complete set of attributes is kept, so a change to any flag is noticed, not just to the
    // write flag.
    const int rootAttributes = avGetNode("/sim/av-root")->getAttributes();
    std::istringstream in(R"(<?xml version="1.0"?>
<PropertyList>
  <sim>
    <av-root write="y"/>
    <locked write="y" type="string">theirs</locked>
    <quiet read="y"/>
    <fresh write="n" type="int">5</fresh>
  </sim>
</PropertyList>)");
    // Values refused by protected nodes do not make the load fail.
    ASSERT_TRUE(avLoadFlight(in));
    EXPECT_EQ(avGetNode("/sim/av-root")->getAttributes(), rootAttributes);
    EXPECT_FALSE(avSetString("/sim/av-root", "/elsewhere"));
    EXPECT_EQ(avGetString("/sim/locked"), "mine");
    EXPECT_FALSE(avSetString("/sim/locked", "other"));
    EXPECT_FALSE(avGetNode("/sim/quiet")->getAttribute(KSPropertyNode::READ));
    // Nodes the document creates take its attributes.
    EXPECT_EQ(avGetInt("/sim/fresh"), 5);
    // The value 5 got in although the document makes the node read-only; from then on writes are
    // refused.
    EXPECT_FALSE(avSetInt("/sim/fresh", 6));
}

} // namespace
