// The executive on whole definitions: loading and its refusals, the frame, children and the
// ground they share, the property catalogue, and a definition that fails while running.

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

using namespace Tessim;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;

namespace {

// Settings for one aircraft file. The defaults give a complete definition that loads, so a test
// changes just the part it is about: it clears a flag to leave a section out, or adds its own XML
// through extra.
struct Definition {
    std::string name = "ball";
    std::string version = "2.0";
    bool metrics = true;
    bool massBalance = true;
    bool groundReactions = true;
    bool aerodynamics = true;
    std::string extra;  // more elements inside the root
};

// Builds the file text from the header, the sections whose flags are set, and then extra, copied
// in as it stands just before the root closes. Nothing is escaped, so extra must be well-formed
// XML. A test that brings its own version of a section through extra clears that section's flag
// first, or the file would hold two.
std::string definitionText(const Definition& d)
{
    std::ostringstream os;
    os << "<?xml version=\"1.0\"?>\n<fdm_config name=\"" << d.name << "\" version=\"" << d.version
       << "\" release=\"BETA\">\n"
       << " <fileheader><author>Vanesim tests</author><description>A test body</description></fileheader>\n";
    if (d.metrics)
        os << " <metrics><wingarea unit=\"FT2\">10</wingarea><wingspan unit=\"FT\">5</wingspan>"
              "<chord unit=\"FT\">2</chord></metrics>\n";
    // The empty weight of 1000 lbs is what later checks build on: it is read back as
    // inertia/empty-weight-lbs, and it sets the friction limits and the speeds expected in the
    // skid test.
    if (d.massBalance)
        os << " <mass_balance><ixx unit=\"SLUG*FT2\">100</ixx><iyy unit=\"SLUG*FT2\">100</iyy>"
              "<izz unit=\"SLUG*FT2\">100</izz><emptywt unit=\"LBS\">1000</emptywt></mass_balance>\n";
    if (d.groundReactions)
        os << " <ground_reactions/>\n";
    if (d.aerodynamics)
        os << " <aerodynamics/>\n";
    os << d.extra << "</fdm_config>\n";
    return os.str();
}

/// Writes folder/aircraft/NAME/NAME.xml and returns the aircraft folder.
std::string writeAircraft(const ScratchFolder& dir, const Definition& d)
{
    // The folder and the file both carry the definition's name, which is the layout load() counts
    // on. Two definitions in one scratch folder therefore need different names.
    writeFile(dir / ("aircraft/" + d.name + "/" + d.name + ".xml"), definitionText(d));
    return dir / "aircraft";
}

// Loads NAME from the scratch folder's aircraft tree. The path passed first is the parent of the
// aircraft's own folder. The Engines and Systems folders are named but not created by these
// helpers, which is enough for definitions that keep everything in the one file.
bool load(AVFDMExec& exec, const ScratchFolder& dir, const std::string& name)
{
    const KSPath aircraft = KSPath::fromUtf8(dir / "aircraft");
    return exec.LoadModel(aircraft, aircraft / name / "Engines", aircraft / name / "Systems", name, true);
}

// Reads a property that must already exist: the node is used without a check, and a missing one is
// not asked for. Callers that may need to create a node call GetNode themselves with true as
// second argument.
double prop(AVFDMExec& exec, const std::string& path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }

} // namespace

// Goes from one fault per fresh executive to several refusals in a row on a single executive,
// which must still load a good definition at the end.
TEST(Executive, LoadingReportsAndRefusesWithoutEndingTheProcess)
{
    // One definition, whether it should load, and the texts that must appear somewhere in its
    // error output. Messages are searched for as substrings, so other output around them does not
    // matter.
    struct Case {
        const char* what;
        Definition definition;
        bool loads;
        std::vector<std::string> messages;
    };
    // Each of these differs from the complete default in one point, so a wrong result points
    // straight at that section or at the version.
    Definition noAero, noMetrics, old, noMass, noGround;
    noAero.aerodynamics = false;
    noMetrics.metrics = false;
    noMass.massBalance = false;
    noGround.groundReactions = false;
    old.version = "1.0";
    // Two of the faults only warn: without aerodynamics, or with another version number, the
    // aircraft still loads. Missing metrics, mass balance or ground reactions refuse it.
    const Case cases[] = {
        {"no aerodynamics", noAero, true, {"No expected aerodynamics element was found in the aircraft config file."}},
        {"no metrics", noMetrics, false, {"No metrics element was found in the aircraft config file."}},
        {"no mass balance", noMass, false, {"No mass_balance element was found in the aircraft config file."}},
        {"no ground reactions", noGround, false, {"No ground_reactions element was found in the aircraft config file."}},
        {"version 1.0", old, true,
         {"\nYOU HAVE AN INCOMPATIBLE CFG FILE FOR THIS AIRCRAFT. RESULTS WILL BE UNPREDICTABLE !!\n"
          "Current version needed is: 2.0\n"
          "         You have version: 1.0\n"}},
    };
    for (const Case& c : cases) {
        // All cases use the default name ball, so each gets its own folder and executive; nothing
        // left by one case can decide the next.
        ScratchFolder dir;
        writeAircraft(dir, c.definition);
        AVFDMExec exec(nullptr);
        // Googletest allows one stderr capture at a time, so each capture has to be fetched before
        // the next one starts.
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(exec, dir, "ball"), c.loads) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& m : c.messages)
            EXPECT_NE(err.find(m), std::string::npos) << c.what << ": " << err;
        // The load's return value and the executive's own state must agree, and a refusal must
        // also leave its reason behind for the caller to ask for.
        EXPECT_EQ(exec.IsModelLoaded(), c.loads) << c.what;
        if (!c.loads) {
            EXPECT_FALSE(exec.GetRefusal().empty()) << c.what;
        }
    }
    // Without metrics nothing after it is read: the mass balance keeps no weight.
    {
        ScratchFolder dir;
        writeAircraft(dir, noMetrics);
        AVFDMExec exec(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load(exec, dir, "ball"));
        testing::internal::GetCapturedStderr();
        // The file does hold a mass balance of 1000 lbs, so zero here shows that the section was
        // not read, not that it was absent.
        EXPECT_EQ(prop(exec, "inertia/empty-weight-lbs"), 0.0);
    }
    // Unreadable, malformed, a child without location, undefined folders: refused, each with its
    // message, and the executive can load a good definition afterwards.
    ScratchFolder dir;
    // The root and the metrics element are left open, so the XML itself is malformed; this is a
    // different failure from a file that is not there.
    writeFile(dir / "aircraft/broken/broken.xml", "<fdm_config name=\"broken\" version=\"2.0\"><metrics>");
    Definition orphan;
    orphan.name = "orphan";
    orphan.extra = " <child name=\"ball\"/>\n";
    writeAircraft(dir, orphan);
    writeAircraft(dir, Definition{});
    // One executive takes all four refusals and then the good load, so anything a refused load
    // left behind would show in the last checks.
    AVFDMExec exec(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(exec, dir, "missing"));
    EXPECT_FALSE(load(exec, dir, "broken"));
    EXPECT_FALSE(load(exec, dir, "orphan"));
    EXPECT_FALSE(exec.LoadModel(KSPath(), KSPath(), KSPath(), "ball"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Tessim failed to open the configuration file: "), std::string::npos) << err;
    EXPECT_NE(err.find("  No location was found for this child object!"), std::string::npos) << err;
    EXPECT_NE(err.find("Error: attempted to load aircraft with undefined aircraft, engine, and system paths"),
              std::string::npos);
    // Reading 1000 lbs after this load proves that the definition was really parsed, not merely
    // that the call returned true.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load(exec, dir, "ball"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(prop(exec, "inertia/empty-weight-lbs"), 1000.0);
}

// Follows the clock through the states of a run: initial conditions, normal frames, pause, a
// rejected trim request and termination. The frame counter is checked beside the time, since both
// must stop and go on together.
TEST(Executive, FrameAdvancesTimeUnlessPausedAndIllegalTrimsAreReported)
{
    ScratchFolder dir;
    writeAircraft(dir, Definition{});
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "ball"));
    EXPECT_EQ(exec.GetInstanceIndex(), 0u);
    EXPECT_EQ(GetFullPath(exec.GetPropertyRoot()), "/fdm/tessim");
    // The default step is 1/120 s, compared exactly. The frame counts in these tests rest on it:
    // 120 frames make one second, 240 make two.
    EXPECT_EQ(prop(exec, "simulation/dt"), 0.008333333333333333);
    ASSERT_TRUE(exec.RunIC());
    EXPECT_EQ(prop(exec, "simulation/frame"), 0.0);  // the initial-condition runs freeze time
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(exec.Run());
    // Adding 1/120 up 120 times need not give exactly 1.0 in floating point, so the time gets a
    // small tolerance while the frame count is exact.
    EXPECT_NEAR(prop(exec, "simulation/sim-time-sec"), 1.0, 1e-12);
    EXPECT_EQ(prop(exec, "simulation/frame"), 120.0);

    exec.GetPropertyManager()->GetNode("simulation/pause")->setIntValue(1);
    // Run is still called while paused; the calls must leave both time and frame where they were.
    for (int i = 0; i < 10; ++i)
        exec.Run();
    EXPECT_NEAR(prop(exec, "simulation/sim-time-sec"), 1.0, 1e-12);
    EXPECT_EQ(prop(exec, "simulation/frame"), 120.0);
    exec.GetPropertyManager()->GetNode("simulation/pause")->setIntValue(0);

    // One value above the accepted modes and one below. The message has to come from inside the
    // write itself, because the capture ends before another frame is run.
    for (int mode : {7, -1}) {
        testing::internal::CaptureStderr();
        exec.GetPropertyManager()->GetNode("simulation/do_simple_trim")->setIntValue(mode);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Illegal trimming mode!"), std::string::npos);
    }
    // A rejected request must not count as a trim, and it must not harm the run either: the next
    // frame goes on from 120 to 121.
    EXPECT_EQ(prop(exec, "simulation/trim-completed"), 0.0);
    EXPECT_TRUE(exec.Run());
    EXPECT_EQ(prop(exec, "simulation/frame"), 121.0);

    // Termination is asked for through a property and shows up as false from the next Run, which
    // is how a caller's loop learns to stop.
    exec.GetPropertyManager()->GetNode("simulation/terminate")->setIntValue(1);
    EXPECT_FALSE(exec.Run());
}

TEST(Executive, ChildFliesWithItsCarrierOnTheCarriersGround)
{
    ScratchFolder dir;
    Definition carrier;
    carrier.name = "carrier";
    // The child sits 1 ft along x. Locations are kept in inches, so 12.0 is expected below.
    carrier.extra = " <child name=\"ball\" mated=\"false\"><location unit=\"FT\"><x>1</x><y>0</y><z>0</z></location>"
                    "</child>\n";
    writeAircraft(dir, carrier);
    writeAircraft(dir, Definition{});
    AVFDMExec exec(nullptr);
    // The ground is set before the load, because the load is what creates the child: the child
    // must be given this same object, and the carrier must not fall back to another. The test's
    // own handle keeps the object alive for the pointer comparisons.
    KSSharedPtr<AVGroundCallback> terrain = new AVDefaultGroundCallback(AVFDMExec::kReferenceRadius,
                                                                        AVFDMExec::kReferenceRadius + 1000.0);
    exec.SetGroundCallback(terrain.get());
    ASSERT_TRUE(load(exec, dir, "carrier"));
    ASSERT_EQ(exec.GetFDMCount(), 1u);
    const AVFDMExec::ChildData* child = exec.GetChildFDM(0);
    EXPECT_EQ(child->location(1), 12.0);
    EXPECT_FALSE(child->mated);
    // The child takes the next instance index, and its property tree follows from it: index 0 is
    // plain /fdm/tessim, index 1 is /fdm/tessim[1].
    EXPECT_EQ(child->exec->GetInstanceIndex(), 1u);
    EXPECT_EQ(GetFullPath(child->exec->GetPropertyRoot()), "/fdm/tessim[1]");
    EXPECT_EQ(exec.EnumerateFDMs(), (std::vector<std::string>{"carrier", "ball"}));
    // Loading the child kept the carrier's ground, and the child stands on it too.
    EXPECT_EQ(exec.GetGroundCallback(), terrain.get());
    EXPECT_EQ(child->exec->GetGroundCallback(), terrain.get());

    // Only the carrier's initial condition is set. The child gets no conditions of its own here,
    // so its position below has to come from the carrier.
    exec.GetIC()->SetAltitudeAboveGroundFt(500.0);
    exec.GetIC()->SetLongitudeDeg(10.0);
    ASSERT_TRUE(exec.RunIC());
    for (int i = 0; i < 5; ++i)
        exec.Run();
    // The test runs only the carrier, so five frames on the child show that the carrier's Run
    // drives it. The frames of RunIC are not counted.
    EXPECT_EQ(child->exec->GetFrame(), 5u);
    // The positions are compared exactly: the child's is the carrier's own, without the 1 ft
    // mounting offset. The height above ground is worked out by each executive, so it gets a
    // tolerance.
    EXPECT_EQ(child->exec->GetPropagate()->GetLocation().GetECEF(), exec.GetPropagate()->GetLocation().GetECEF());
    EXPECT_NEAR(child->exec->GetPropagate()->GetDistanceAGL(), exec.GetPropagate()->GetDistanceAGL(), 1e-6);

    // A replaced ground reaches the child; the carrier's end releases only its own handle.
    KSSharedPtr<AVGroundCallback> sea = new AVDefaultGroundCallback(AVFDMExec::kReferenceRadius, AVFDMExec::kReferenceRadius);
    exec.SetGroundCallback(sea.get());
    EXPECT_EQ(child->exec->GetGroundCallback(), sea.get());
    {
        // A second executive borrows the same ground and ends at once. The carrier must still hold
        // it afterwards, and the count below must have dropped back to three.
        AVFDMExec other(nullptr);
        other.SetGroundCallback(sea.get());
    }
    EXPECT_EQ(exec.GetGroundCallback(), sea.get());
    EXPECT_EQ(sea.getNumRefs(), 3u);  // the test, the carrier, the child
}

TEST(Executive, CatalogueCoversTheExecutivesOwnTreeAndIsRebuiltPerLoad)
{
    ScratchFolder dir;
    writeAircraft(dir, Definition{});
    // This tree belongs to the test and is passed to the executive, which hangs its own branch in
    // it. It is declared before the executive and so outlives it.
    AVPropertyManager global(new KSPropertyNode());
    global.GetNode("sim/aircraft", true)->setStringValue("ball");
    AVFDMExec exec(&global);
    ASSERT_TRUE(load(exec, dir, "ball"));
    // The count is kept to compare after the second load: a catalogue that was added to, not
    // rebuilt, would come out larger.
    const size_t entries = exec.GetPropertyCatalog().size();
    EXPECT_GT(entries, 100u);
    EXPECT_EQ(exec.QueryPropertyCatalog("zzz"), "No matches found\n");
    // The suffix tells the access: (R) for a property that can only be read, (W) for one that can
    // only be written, such as the trim trigger.
    EXPECT_EQ(exec.QueryPropertyCatalog("velocities/vc-kts"), "velocities/vc-kts (R)\n");
    EXPECT_EQ(exec.QueryPropertyCatalog("simulation/do_simple_trim"), "simulation/do_simple_trim (W)\n");
    EXPECT_EQ(exec.QueryPropertyCatalog("sim/aircraft"), "No matches found\n");  // outside its tree
    ASSERT_TRUE(load(exec, dir, "ball"));
    EXPECT_EQ(exec.GetPropertyCatalog().size(), entries);
    EXPECT_EQ(exec.GetModelName(), "ball");
}

// The missing input does not stop the load. It is found when the initial conditions first run the
// component, and the executive then behaves as if nothing were loaded: IsModelLoaded turns false
// and Run refuses, with the reason still there to read.
TEST(Executive, AComponentReadingAPropertyThatNeverExistsRefusesTheAircraft)
{
    ScratchFolder dir;
    Definition bad;
    bad.name = "bad";
    bad.extra = " <system name=\"s\"><channel name=\"c\"><summer name=\"sum\"><input>fcs/never-made</input>"
                "<output>fcs/sum-out</output></summer></channel></system>\n";
    writeAircraft(dir, bad);
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "bad"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exec.RunIC());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fcs/never-made"), std::string::npos) << err;
    EXPECT_NE(err.find("The aircraft bad is refused"), std::string::npos) << err;
    EXPECT_FALSE(exec.IsModelLoaded());
    EXPECT_FALSE(exec.Run());
    EXPECT_FALSE(exec.GetRefusal().empty());
}

TEST(Executive, CsvOutputWritesAtItsRate)
{
    ScratchFolder dir;
    // These settings are shared by the whole process, so the folder is set back at the end for the
    // tests that follow.
    IOSettings().outputFolder = KSPath::fromUtf8(dir.path());
    Definition logged;
    logged.extra = " <output name=\"log.csv\" type=\"csv\" rate=\"10\"><property>velocities/vt-fps</property></output>\n";
    writeAircraft(dir, logged);
    {
        // The executive lives in its own block so that its output is closed and written out before
        // the file is read.
        AVFDMExec exec(nullptr);
        ASSERT_TRUE(load(exec, dir, "ball"));
        ASSERT_EQ(exec.GetOutput()->NumOutputs(), 1u);
        ASSERT_TRUE(exec.RunIC());
        for (int i = 0; i < 120; ++i)
            exec.Run();
    }
    std::istringstream csv(readFile(dir / "log.csv"));
    std::string line;
    int headers = 0, rows = 0;
    // The column header is the line that starts with Time; whatever else is in the file counts as
    // a data row.
    while (std::getline(csv, line))
        (line.rfind("Time", 0) == 0 ? headers : rows)++;
    EXPECT_EQ(headers, 1);
    // 120 frames of 1/120 s make one second, so a rate of 10 gives about ten rows. One more or
    // less is allowed for how the first and last moments fall.
    EXPECT_NEAR(rows, 10, 1);
    IOSettings().outputFolder = KSPath();
}

TEST(Executive, OutputManagerTypesIndicesAndForcedWrites)
{
    ScratchFolder dir;
    IOSettings().outputFolder = KSPath::fromUtf8(dir.path());
    // No aircraft is loaded: the output manager takes directive files on a bare executive.
    AVFDMExec exec(nullptr);
    AVOutput* output = exec.GetOutput();
    AVXMLParse parser;
    writeFile(dir / "outputs.xml", "<output name=\"a.csv\" type=\"csv\" rate=\"1\"/>");
    EXPECT_TRUE(exec.SetOutputDirectives(KSPath::fromUtf8(dir / "outputs.xml")));
    writeFile(dir / "second.xml", "<output name=\"b.csv\" type=\"TABULAR\" rate=\"1\"/>");
    // The first file went in through the executive and this one through the manager. Both must end
    // in the same list, where the second output has index 1 because counting starts at zero.
    EXPECT_TRUE(output->LoadDirectivesFile(KSPath::fromUtf8(dir / "second.xml")));
    EXPECT_EQ(output->NumOutputs(), 2u);
    EXPECT_EQ(output->GetOutput(1)->GetIndex(), 1);
    // These two types yield no output, so the load returns false, but they are known names and
    // must not be reported as unknown. PIGEON below gets the message.
    for (const char* type : {"TERMINAL", "NONE"}) {
        writeFile(dir / "none.xml", std::string("<output name=\"c\" type=\"") + type + "\"/>");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(output->LoadDirectivesFile(KSPath::fromUtf8(dir / "none.xml")));
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("Unknown type"), std::string::npos);
    }
    writeFile(dir / "odd.xml", "<output name=\"c\" type=\"PIGEON\"/>");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(output->LoadDirectivesFile(KSPath::fromUtf8(dir / "odd.xml")));
    EXPECT_FALSE(output->LoadDirectivesFile(KSPath::fromUtf8(dir / "absent.xml")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown type of output specified in config file"), std::string::npos);
    EXPECT_NE(err.find("Aircraft output element has problems in file "), std::string::npos);
    // None of the failed loads may leave an entry behind, so the two good outputs are still the
    // only ones.
    EXPECT_EQ(output->NumOutputs(), 2u);
    EXPECT_EQ(output->OutputNameAt(7), "");
    EXPECT_FALSE(output->RenameOutput(7, "x"));
    // Toggling returns the new state. With two outputs, index 2 is just past the end and gives
    // false. Output 0 starts enabled, so its first toggle gives false and the second true.
    EXPECT_FALSE(output->ToggleOutput(2));
    EXPECT_FALSE(output->ToggleOutput(0));
    EXPECT_TRUE(output->ToggleOutput(0));

    // A forced write ignores the manager's switch; an index out of range does nothing.
    output->Disable();
    // Index 0 names a real output, index 5 none. The write itself is the trigger, so no frame has
    // to run in between.
    exec.GetPropertyManager()->GetNode("simulation/force-output")->setIntValue(0);
    exec.GetPropertyManager()->GetNode("simulation/force-output")->setIntValue(5);
    EXPECT_FALSE(exec.GetPropertyManager()->GetNode("simulation/force-output")->getAttribute(KSPropertyNode::READ));
    IOSettings().outputFolder = KSPath();
}

// Runs the command line tool as a separate process and judges it by exit status and text alone, as
// a script would.
TEST(Executive, ProbeRunsFramesAndAnswersQueries)
{
    ScratchFolder dir;
    writeAircraft(dir, Definition{});
    Definition noMetrics;
    noMetrics.name = "nometrics";
    noMetrics.metrics = false;
    writeAircraft(dir, noMetrics);
    writeFile(dir / "aircraft/ball/init.xml",
              "<initialize name=\"i\"><altitude unit=\"FT\">1000</altitude><vc unit=\"KTS\">100</vc></initialize>");
    // The tool's path comes from the build as a macro. Paths in the scratch folder are quoted
    // because the command goes through a shell.
    const std::string probe = TESSIM_PROBE;
    const std::string run = probe + " run " + quoted(dir / "aircraft") + " ";
    // 120 frames give a time of 1.0. The three answers must come out in this order with nothing
    // else on standard output, so they can be compared as one string.
    ASSERT_EQ(runTool(run + "ball init.xml --frames=120 --query=simulation/sim-time-sec --query=zzz "
                            "--catalog=velocities/vc-kts > " + quoted(dir / "out") + " 2>/dev/null"),
              0);
    EXPECT_EQ(readFile(dir / "out"), "1.0\nNo matches found\nvelocities/vc-kts (R)\n");
    // A dash stands where the initial-condition file would go. The refusal must reach the shell as
    // exit status 1 and the reason must go to stderr; a missing initial-condition file also gives
    // 1.
    EXPECT_EQ(runTool(run + "nometrics - 2> " + quoted(dir / "err")), 1);
    EXPECT_NE(readFile(dir / "err").find("No metrics element was found in the aircraft config file."),
              std::string::npos);
    EXPECT_EQ(runTool(run + "ball absent.xml 2>/dev/null"), 1);
}

// The trainer's coefficients are simple enough to solve the balance by hand, so the trim is
// checked against formulas and not against stored results. The dynamic pressure and weight are
// read back from the trimmed state.
TEST(Executive, TrimsALinearDefinitionToItsClosedForm)
{
    AVFDMExec exec(nullptr);
    const KSPath data = KSPath::fromUtf8(std::string(KS_TEST_DIR) + "/data");
    ASSERT_TRUE(exec.LoadModel(data, data / "trainer" / "Engines", data / "trainer" / "Systems", "trainer", true));
    AVInitialCondition* ic = exec.GetIC();
    ic->SetAltitudeAboveSeaFt(5000.0);
    ic->SetTrueAirspeedKts(150.0);
    ASSERT_TRUE(exec.RunIC());
    testing::internal::CaptureStdout();
    const bool trimmed = exec.DoTrim(0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(prop(exec, "simulation/trim-completed"), 1.0);
    const double qbar = prop(exec, "aero/qbar-psf");
    const double weight = prop(exec, "inertia/weight-lbs");
    // Lift equals weight with a lift coefficient of 0.3 + 5 alpha over 170 square feet. If weight
    // / (qbar * 170) were 0.55, alpha would be 0.25 / 5 = 0.05 rad. Thrust's share of the lift is
    // left out, which the tolerance has to cover.
    const double alpha = (weight / (qbar * 170.0) - 0.3) / 5.0;
    EXPECT_NEAR(prop(exec, "aero/alpha-rad"), alpha, 2e-3);
    // The pitching moment vanishes when 0.05 - alpha - 1.2 delta is zero; with alpha at 0.05 no
    // deflection is needed.
    const double delta = (0.05 - alpha) / 1.2;
    // The trim may put the deflection on either command, so only their sum is compared.
    EXPECT_NEAR(prop(exec, "fcs/pitch-trim-cmd-norm") + prop(exec, "fcs/elevator-cmd-norm"), delta, 2e-3);
    const double drag = qbar * 170.0 * (0.03 + 0.3 * alpha * alpha);
    // At full throttle the product comes to 2000 / 745.7 * 550, about 1475, and it is compared
    // directly with the drag in pounds.
    EXPECT_NEAR(prop(exec, "fcs/throttle-cmd-norm") * 2000.0 / 745.6998715822702 * 550.0, drag, 5.0);

    // Writing the property trims too, here in full mode (the lateral axes are in tolerance at
    // once: the trainer is symmetric).
    exec.SetTrimCompleted(0);
    testing::internal::CaptureStdout();
    exec.GetPropertyManager()->GetNode("simulation/do_simple_trim")->setIntValue(1);
    testing::internal::GetCapturedStdout();
    // The flag was put back to 0 before the property was written, so 1 here can only come from the
    // second trim.
    EXPECT_EQ(prop(exec, "simulation/trim-completed"), 1.0);
    EXPECT_NEAR(prop(exec, "aero/alpha-rad"), alpha, 2e-3);
}

TEST(Executive, RunsAScriptOnItsOwnModels)
{
    ScratchFolder dir;
    writeAircraft(dir, Definition{});
    writeFile(dir / "aircraft/ball/start.xml", "<initialize name=\"s\"><altitude unit=\"FT\">800</altitude></initialize>");
    // The script names the aircraft and its initial conditions by bare names; start stands for
    // start.xml in the aircraft's folder. It also sets its own step of 0.01 s in place of the
    // default.
    writeFile(dir / "script.xml", "<?xml version=\"1.0\"?>\n<runscript name=\"s\">\n <use aircraft=\"ball\" initialize=\"start\"/>\n"
                                  " <run start=\"0\" end=\"0.5\" dt=\"0.01\"/>\n</runscript>\n");
    AVFDMExec exec(nullptr);
    const KSPath aircraft = KSPath::fromUtf8(dir / "aircraft");
    ASSERT_TRUE(load(exec, dir, "ball"));  // a loaded executive: the script's aircraft replaces it
    // The script does not say where the aircraft lives, so the executive must know the folder
    // before LoadScript is called.
    exec.SetAircraftPath(aircraft);
    ASSERT_TRUE(exec.LoadScript(KSPath::fromUtf8(dir / "script.xml")));
    // Loading the script has already read the initial-condition file, so the 800 ft are there
    // before RunIC.
    EXPECT_NEAR(prop(exec, "ic/h-agl-ft"), 800.0, 1e-6);
    ASSERT_TRUE(exec.RunIC());
    // The loop should end through the script's end time, after about 0.5 / 0.01 = 50 frames. The
    // limit of 1000 keeps the test from hanging if it does not.
    int frames = 0;
    while (exec.Run() && frames < 1000)
        ++frames;
    // The time may be off by one step, since the end is noticed on a frame boundary; 0.011 is just
    // over one step of 0.01.
    EXPECT_NEAR(exec.GetSimTime(), 0.5, 0.011);
    EXPECT_EQ(exec.GetDeltaT(), 0.01);
}

TEST(Executive, InitialWindReachesTheWindsAndExternalForcesTheSums)
{
    ScratchFolder dir;
    Definition pushed;
    // The force points along body x with direction (1, 0, 0), so its whole magnitude should turn
    // up in the x sum.
    pushed.extra = " <external_reactions><force name=\"push\" frame=\"BODY\"><location unit=\"IN\"><x>0</x><y>0</y>"
                   "<z>0</z></location><direction><x>1</x><y>0</y><z>0</z></direction></force></external_reactions>\n";
    writeAircraft(dir, pushed);
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "ball"));
    AVInitialCondition* ic = exec.GetIC();
    ic->SetAltitudeAboveGroundFt(2000.0);
    ic->SetTrueAirspeedKts(100.0);
    ic->SetWindSpeedKts(10.0);
    ASSERT_TRUE(exec.RunIC());
    // Components 1, 2 and 3 are north, east and down. The wind set on the initial condition must
    // reach the atmosphere model unchanged during RunIC.
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(prop(exec, std::string("atmosphere/wind-") + (i == 1 ? "north" : i == 2 ? "east" : "down") + "-fps"),
                    ic->GetLocalWind(i), 1e-9);
    // The push is set after RunIC and takes one frame to be gathered into the force sums.
    exec.GetPropertyManager()->GetNode("external_reactions/push/magnitude", true)->setDoubleValue(300.0);
    exec.Run();
    EXPECT_NEAR(prop(exec, "forces/fbx-external-lbs"), 300.0, 1e-9);
}

// The weight of 1000 lbs on the pads gives 800 lbs of static and 500 lbs of sliding friction. A
// push of 300 lbs stays below the first and is held; 900 lbs breaks loose and leaves about 400 lbs
// to accelerate the skid.
TEST(Executive, GroundFrictionHoldsAPushedSkidAndLetsATooHardPushSlide)
{
    ScratchFolder dir;
    Definition skid;
    skid.name = "skid";
    std::string contacts;
    // Four pads at the corners of a square, 60 in out on each axis and 24 in down, so the load is
    // shared evenly and a push along x stays symmetric.
    for (const char* xy : {"<x>60</x><y>-60</y>", "<x>60</x><y>60</y>", "<x>-60</x><y>-60</y>", "<x>-60</x><y>60</y>"})
        contacts += std::string("<contact type=\"STRUCTURE\" name=\"pad\"><location unit=\"IN\">") + xy +
                    "<z>-24</z></location><static_friction>0.8</static_friction><dynamic_friction>0.5</dynamic_friction>"
                    "<spring_coeff unit=\"LBS/FT\">5000</spring_coeff><damping_coeff unit=\"LBS/FT/SEC\">500</damping_coeff>"
                    "</contact>";
    skid.groundReactions = false;
    skid.extra = " <ground_reactions>" + contacts + "</ground_reactions>\n <external_reactions><force name=\"push\" "
                 "frame=\"BODY\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location><direction><x>1</x><y>0</y>"
                 "<z>0</z></direction></force></external_reactions>\n";
    writeAircraft(dir, skid);
    for (const auto& [push, slides] : {std::pair{300.0, false}, std::pair{900.0, true}}) {
        AVFDMExec exec(nullptr);
        ASSERT_TRUE(load(exec, dir, "skid"));
        // This height is already the balance: four springs of 5000 lbs/ft pressed in by 0.05 ft
        // carry 4 * 250 = 1000 lbs, the whole weight. Settling then has little left to damp out.
        exec.GetIC()->SetAltitudeAboveGroundFt(1.95);  // pads 2 ft below the CG, 0.05 ft in
        ASSERT_TRUE(exec.RunIC());
        // The push comes only after two seconds of rest, so the speed measured later is due to the
        // push and not to the touchdown.
        for (int i = 0; i < 240; ++i)  // settle on the pads
            exec.Run();
        exec.GetPropertyManager()->GetNode("external_reactions/push/magnitude", true)->setDoubleValue(push);
        for (int i = 0; i < 240; ++i)
            exec.Run();
        // Unhindered, 2 s of the push give 19.3 ft/s (300 lbs) or 57.9 ft/s (900 lbs). The pads
        // rock a little on their springs under the friction, so a held skid creeps a little.
        const double u = exec.GetPropagate()->GetUVW()(1);
        // Sliding, 400 lbs on about 31 slugs give 12.9 ft/s², or some 26 ft/s after two seconds.
        // The limit of 15 leaves room for the rocking and still lies far above a held skid.
        if (slides)
            EXPECT_GT(u, 15.0) << push;  // 900 lbs against at most 500 lbs of sliding friction
        else
            EXPECT_LT(std::fabs(u), 2.0) << push;
        // Held or sliding, the pads are still in contact, so there must be friction constraints in
        // both cases.
        EXPECT_EQ(exec.GetGroundReactions()->GetFrictionConstraints().size() > 0, true);
    }
}

TEST(Executive, GroundTrimSeatsATricycleOnItsWheels)
{
    ScratchFolder dir;
    Definition tricycle;
    tricycle.name = "tricycle";
    tricycle.groundReactions = false;
    // The three wheels differ only in name and place, so the attitude reached depends on the
    // geometry and not on unequal springs.
    auto wheel = [](const char* name, const char* xyz) {
        return std::string("<contact type=\"BOGEY\" name=\"") + name + "\"><location unit=\"IN\">" + xyz +
               "</location><static_friction>0.8</static_friction><dynamic_friction>0.5</dynamic_friction>"
               "<rolling_friction>0.02</rolling_friction><spring_coeff unit=\"LBS/FT\">20000</spring_coeff>"
               "<damping_coeff unit=\"LBS/FT/SEC\">1000</damping_coeff><brake_group>LEFT</brake_group></contact>";
    };
    // The nose wheel stands 6 in shorter than the mains, 80 in ahead of them.
    tricycle.extra = " <ground_reactions>" + wheel("NOSE", "<x>-60</x><y>0</y><z>-30</z>") +
                     wheel("LEFT", "<x>20</x><y>-50</y><z>-36</z>") + wheel("RIGHT", "<x>20</x><y>50</y><z>-36</z>") +
                     "</ground_reactions>\n";
    writeAircraft(dir, tricycle);
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "tricycle"));
    // Starts clear of the ground: the mains hang 3 ft and the nose wheel 2.5 ft below the origin.
    // The trim itself has to bring the wheels down.
    exec.GetIC()->SetAltitudeAboveGroundFt(5.0);
    ASSERT_TRUE(exec.RunIC());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Mode 2 is the ground trim. With the nose wheel 6 in short over a base of 80 in, the body
    // must tip nose down by atan(6 / 80), about 0.075 rad or 4.3 degrees. What was printed is kept
    // to explain a failure.
    const bool trimmed = exec.DoTrim(2);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(trimmed) << out << err;
    // The models stand trimmed; the executive's own condition stays as the user set it.
    EXPECT_NEAR(exec.GetPropagate()->GetEuler(2), -std::atan(6.0 / 80.0), 5e-3);
    // Pitch and height are read from the initial condition here, not from the propagated state,
    // and must still be 0 and the 5 ft set above.
    EXPECT_EQ(exec.GetIC()->GetEulerAngle(2), 0.0);
    EXPECT_EQ(exec.GetIC()->GetAltitudeAboveGroundFt(), 5.0);
    // The right pitch alone could also be met in the air, so every wheel must report weight on it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(exec.GetGroundReactions()->GetUnit(i)->GetWOW()) << i;
}

TEST(Executive, StateAndPropagationReports)
{
    ScratchFolder dir;
    writeAircraft(dir, Definition{});
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "ball"));
    exec.GetIC()->SetGeodeticLatitudeDeg(30.0);
    exec.GetIC()->SetAltitudeAboveSeaFt(1000.0);
    ASSERT_TRUE(exec.RunIC());
    const std::string state = exec.GetPropagate()->StateReport();
    // Searching backwards from position 0 can only match at the very start, so this is a test of
    // the report's opening lines.
    EXPECT_EQ(state.rfind("\n" + std::string(66, '-') + "\nState Report at sim time: 0 seconds\n  Position\n    ECI:   ", 0),
              0u)
        << state;
    EXPECT_NE(state.find("    Local: 30, 0, 999.99999"), std::string::npos) << state;  // 16 digits
    EXPECT_NE(state.find(" (geodetic lat, lon, alt ASL in deg and ft)"), std::string::npos);
    EXPECT_NE(state.find("\n  Body Rates (relative to given frame, expressed in body frame)\n"), std::string::npos);
    // The debug level is static and shared by every executive in the process, so it is put back as
    // soon as the one reporting frame has run.
    const int16_t saved = AVTesBase::DebugLevel;
    AVTesBase::DebugLevel = 8;
    testing::internal::CaptureStdout();
    exec.Run();
    const std::string report = testing::internal::GetCapturedStdout();
    AVTesBase::DebugLevel = saved;
    // The report carries the time after the first step, 1/120 s shown to three significant digits.
    EXPECT_NE(report.find("  Propagation Report (English units: ft, degrees) at simulation time 0.00833 seconds"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("  Altitude ASL (ft):         1e+03"), std::string::npos) << report;
    // Counts the rotation matrices printed, by the line that goes with each; the search restarts
    // one character on, so no match is counted twice.
    size_t matrices = 0;
    for (size_t at = report.find("Associated Euler angles"); at != std::string::npos;
         at = report.find("Associated Euler angles", at + 1))
        ++matrices;
    EXPECT_EQ(matrices, 12u);
}

TEST(Executive, ATankAloneStillGetsThePropulsionInputsEveryFrame)
{
    // A frame passes the propulsion's inputs over for a vehicle with neither engines nor
    // tanks; a tank alone reads them (the air's temperature, the step), so every frame must
    // copy them while it falls through the air.
    ScratchFolder dir;
    Definition d;
    d.extra = " <propulsion>\n"
              "  <tank type=\"FUEL\"><location unit=\"IN\"><x>0</x><y>0</y><z>0</z></location>"
              "<capacity unit=\"LBS\">100</capacity><contents unit=\"LBS\">50</contents></tank>\n"
              " </propulsion>\n";
    writeAircraft(dir, d);
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "ball"));
    ASSERT_TRUE(exec.RunIC());
    // A reference to the live inputs, so the checks after the loop see the last frame's values.
    // The starting pressure is copied to a plain number, or it would change along with them.
    const AVPropulsion::Inputs& in = exec.GetPropulsion()->in;
    const double startPressure = in.pressure;
    for (int frame = 0; frame < 200; ++frame)
        ASSERT_TRUE(exec.Run());
    EXPECT_NE(in.pressure, startPressure);  // the ball fell: the air changed
    // Exact comparisons, since the inputs are plain copies. A copy left over from an earlier frame
    // would differ while the pressure is changing.
    EXPECT_EQ(in.pressure, exec.GetAtmosphere()->GetPressure());
    EXPECT_EQ(in.totalTemperatureC, exec.GetAuxiliary()->GetTAT_C());
    EXPECT_EQ(in.trueAirspeed, exec.GetAuxiliary()->GetVtrueFPS());
    EXPECT_EQ(in.modelTimeStep, exec.GetDeltaT());
}

TEST(Executive, TankSumsFollowEveryChangeOfATankOrTheCentreOfGravity)
{
    // The mass balance's tank inputs are copied only when a tank or the centre of gravity
    // changed: each kind of change must still reach them, and so must a stray write.
    ScratchFolder dir;
    Definition d;
    // The definition brings its own mass balance with a point mass, which gives the test a way to
    // move the centre of gravity without touching a tank.
    d.massBalance = false;
    d.extra = " <mass_balance><ixx unit=\"SLUG*FT2\">100</ixx><iyy unit=\"SLUG*FT2\">100</iyy>"
              "<izz unit=\"SLUG*FT2\">100</izz><emptywt unit=\"LBS\">1000</emptywt>"
              "<pointmass name=\"box\"><weight unit=\"LBS\">100</weight>"
              "<location unit=\"IN\"><x>50</x><y>0</y><z>0</z></location></pointmass></mass_balance>\n"
              " <propulsion>\n"
              "  <tank type=\"FUEL\"><location unit=\"IN\"><x>10</x><y>-20</y><z>5</z></location>"
              "<capacity unit=\"LBS\">200</capacity><contents unit=\"LBS\">150</contents></tank>\n"
              "  <tank type=\"FUEL\"><location unit=\"IN\"><x>-30</x><y>20</y><z>0</z></location>"
              "<capacity unit=\"LBS\">100</capacity><contents unit=\"LBS\">50</contents></tank>\n"
              " </propulsion>\n";
    writeAircraft(dir, d);
    AVFDMExec exec(nullptr);
    ASSERT_TRUE(load(exec, dir, "ball"));
    ASSERT_TRUE(exec.RunIC());
    AVPropulsion* propulsion = exec.GetPropulsion();
    AVMassBalance* massBalance = exec.GetMassBalance();
    ASSERT_NE(propulsion, nullptr);
    ASSERT_EQ(propulsion->GetNumTanks(), 2u);
    // Runs two frames, so that a change worked out late in one frame can still reach the inputs in
    // the next, and then compares the copied inputs with sums made afresh from the tanks. A failed
    // ASSERT leaves only this lambda; the trace names the change being checked.
    auto expectFreshSums = [&](const char* after) {
        SCOPED_TRACE(after);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(exec.Run());
        EXPECT_EQ(massBalance->in.TanksWeight, propulsion->SumTankWeights());
        EXPECT_EQ(massBalance->in.TanksMoment, propulsion->SumTankMoments());
        EXPECT_EQ(massBalance->in.TankInertia, propulsion->SumTankInertias());
    };
    expectFreshSums("the first frames");
    EXPECT_DOUBLE_EQ(massBalance->in.TanksWeight, 200.0);
    // The changes are applied one after another to the same executive, so their effects add up.
    // The stray write touches no tank, yet its zero must be replaced by the real weight. Moving
    // the 100 lb box by 30 in shifts the centre of gravity of about 1270 lbs by some 2.4 in, which
    // alters the tank sums taken about it.
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"contents", [&] { propulsion->GetTank(0)->SetContents(120.0); }},
        {"location", [&] { propulsion->GetTank(1)->SetLocationX(-40.0); }},
        {"a stray write of the inputs", [&] { massBalance->in.TanksWeight = 0.0; }},
        {"the centre of gravity",
         [&] { exec.GetPropertyManager()->GetNode("inertia/pointmass-location-X-inches[0]")->setDoubleValue(80.0); }},
    };
    for (const auto& c : changes) {
        c.apply();
        expectFreshSums(c.change);
    }
    // 120 lbs in the first tank and 50 in the second. The location changes move no fuel and there
    // is no engine to burn any, so only the new contents show.
    EXPECT_DOUBLE_EQ(massBalance->in.TanksWeight, 170.0);
}
