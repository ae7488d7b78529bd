// Run scripts: timing of the run, ramps, exponential approaches, delays, persistent events,
// notifications (plain and KML, checked with xmlwf), load errors with their locations, a
// failing script that stops alone, and the probe.
#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/output_type.hpp"
#include "src/FDM/Tessim/script/script.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

using namespace Tessim;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::writeFile;

namespace {

// Wraps the events in a complete script. The run element gives the four properties their start
// values, so a test can count on test/count being 3 before an event adds to it. The events keep
// the order they are passed in, which is also the order of the numbers the notifications show. The
// default timing gives 1000 steps of 0.01 s; pass other run attributes to change it.
std::string scriptText(const std::string& events, const std::string& run = "start=\"0\" end=\"10\" dt=\"0.01\"")
{
    return "<?xml version=\"1.0\"?>\n<runscript name=\"test script\">\n"
           "  <use aircraft=\"toy\" initialize=\"reset00\"/>\n"
           "  <run " + run + ">\n"
           "    <property value=\"0\">test/ramp</property>\n"
           "    <property value=\"0\">test/exp</property>\n"
           "    <property value=\"0\">test/switch</property>\n"
           "    <property value=\"3\">test/count</property>\n" +
           events + "  </run>\n</runscript>\n";
}

// Steps a script without an aircraft: a bare executive keeps the time and the properties, and the
// test calls frame() where the program would run the whole executive. Each harness builds its own
// folder, executive, input, output and script.
struct ScriptHarness {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    std::unique_ptr<AVInput> input = std::make_unique<AVInput>(&exec);
    std::unique_ptr<AVOutput> output = std::make_unique<AVOutput>(&exec);
    std::unique_ptr<AVScript> script = std::make_unique<AVScript>(&exec);
    int frames = 0;

    // The two loaders only answer true, so the aircraft "toy" and the file "reset00" that
    // scriptText names need not exist. The input and output are handed over as plain pointers and
    // stay owned by the harness.
    ScriptHarness()
    {
        AVScript::Loaders l;
        l.loadModel = [](const std::string&) { return true; };
        l.loadInitialCondition = [](const KSPath&) { return true; };
        l.input = input.get();
        l.output = output.get();
        script->SetLoaders(l);
    }
    // The script was given plain pointers to the input and the output, so it goes first. Resetting
    // here fixes the order whatever the order of the members, and all three are gone before the
    // executive they were built on.
    ~ScriptHarness()
    {
        script.reset();
        output.reset();
        input.reset();
    }
    // ReadScript takes a path, so the text goes through a file in the scratch folder. False means
    // the script was refused; the reason is on standard error.
    bool load(const std::string& text)
    {
        writeFile(dir / "script.xml", text);
        return script->ReadScript(KSPath(dir / "script.xml"));
    }
    /// One frame as the executive runs it: the time advances, then the script steps.
    bool frame()
    {
        // Because the time advances first, the script's first step sees one time step and not 0:
        // with dt 0.01 a condition "ge 0" fires at t = 0.01.
        exec.IncrTime();
        ++frames;
        return script->Step();
    }
    // The true argument creates a missing node, so a misspelt name reads as 0 here instead of
    // failing.
    double get(const std::string& p) { return exec.GetPropertyManager()->GetNode(p, true)->getDoubleValue(); }
    void set(const std::string& p, double v) { exec.GetPropertyManager()->GetNode(p, true)->setDoubleValue(v); }
};

} // namespace

TEST(Script, RunTimingRampsExponentialsDelaysAndPersistence)
{
    ScriptHarness h;
    ASSERT_TRUE(h.load(scriptText(
        "    <event name=\"ramp\"><condition>simulation/sim-time-sec ge 0</condition>\n"
        "      <set name=\"test/ramp\" value=\"10\" action=\"FG_RAMP\" tc=\"2\"/></event>\n"
        "    <event name=\"exp\"><condition>simulation/sim-time-sec ge 0</condition>\n"
        "      <set name=\"test/exp\" value=\"10\" action=\"FG_EXP\" tc=\"1\"/></event>\n"
        "    <event name=\"twice\" persistent=\"true\"><condition>test/switch eq 1</condition>\n"
        "      <set name=\"test/count\" value=\"2\" type=\"Delta\"/></event>\n"
        "    <event name=\"Late\"><condition>simulation/sim-time-sec ge 3</condition><delay>5</delay>\n"
        "      <notify><description>five seconds on</description>\n"
        "        <property caption=\"Ramp\">test/ramp</property>\n"
        "        <property apply=\"nosuch\">test/exp</property>\n"
        "        <property>test/count</property></notify>\n"
        "      <set name=\"test/switch\" value=\"0\"/></event>\n")));
    // The end lies 0.99 of a step behind the requested one: 10 + 0.99 * 0.01 = 10.0099. The frame
    // at 10.0 therefore still runs even when the summed time comes out slightly above 10.
    EXPECT_NEAR(h.script->GetEndTime(), 10.0099, 1e-12);
    std::map<int, double> ramp, exp;
    double lastTime = 0.0;
    testing::internal::CaptureStdout();
    // The body is skipped for the frame whose step returns false, so the maps and lastTime hold
    // only frames that ran.
    while (h.frame()) {
        lastTime = h.exec.GetSimTime();
        ramp[h.frames] = h.get("test/ramp");
        exp[h.frames] = h.get("test/exp");
        // Values set here are seen by the next frame's step: a switch set after frame 10 is 1 in
        // frame 11 and, cleared after that frame, 0 again in frame 12. The condition is thus true
        // for one frame at a time, twice in the run.
        if (h.frames == 10 || h.frames == 30)
            h.set("test/switch", 1);  // true, false (the next frames), true again
        if (h.frames == 11 || h.frames == 31)
            h.set("test/switch", 0);
        if (h.frames == 500)
            h.set("test/ramp", 99);  // a finished ramp writes no more
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // Frame 1000 is at 10.0 s, inside the end time of 10.0099; frame 1001 is at 10.01 s, outside
    // it, and is still counted because frame() counts before it steps.
    EXPECT_EQ(h.frames, 1001);  // the 1001st frame is past the end
    EXPECT_NEAR(lastTime, 10.0, 1e-9);
    // Both events fired at the first frame (t = 0.01).
    EXPECT_NEAR(ramp[101], 5.0, 1e-9);
    // With a time constant of 2 s the ramp goes from 0 to 10 in two seconds. Frame 101 is one
    // second after the start, so it reads 10 * 1 / 2 = 5; frame 201 is two seconds after it and
    // reads the full 10.
    EXPECT_NEAR(ramp[201], 10.0, 1e-9);
    EXPECT_DOUBLE_EQ(ramp[600], 99.0);
    // One time constant after the start the approach has covered 1 - 1/e of the way, 6.3212 of 10.
    EXPECT_NEAR(exp[101], 10.0 * (1.0 - std::exp(-1.0)), 1e-9);
    EXPECT_NEAR(exp[101], 6.3212, 1e-4);
    EXPECT_DOUBLE_EQ(h.get("test/count"), 7.0);  // 3 + 2 + 2: fired twice
    // Fired at 3 s, acted at 8 s; the template that does not exist records neither value nor
    // caption, so "test/count" keeps its own label.
    const size_t at = out.find("Late (Event 3) executed at time: 8");
    ASSERT_NE(at, std::string::npos) << out;
    // The ramp reads 99, not 10, because the loop overwrote it at frame 500, three seconds before
    // the notification at 8 s.
    EXPECT_NE(out.find("\n    five seconds on\n    Ramp = 99\n    test/count = 7\n\n", at), std::string::npos) << out;
    // The search resumes 40 characters on, past the heading just found, so another hit would be a
    // later notification. There is none: an event that is not persistent acts once, though its
    // condition stays true.
    EXPECT_EQ(out.find("executed at time:", at + 40), std::string::npos);
}

TEST(Script, KmlNotificationsAreWellFormed)
{
    ScriptHarness h;
    // These inputs give round checks: 0.5 rad is 28.6479 degrees, 0.25 rad is 14.3239 degrees, and
    // 1000 ft above the reference radius is 304.8 m. KML puts the longitude before the latitude.
    h.set("position/long-gc-rad", 0.5);
    h.set("position/lat-geod-rad", 0.25);
    h.set("position/radius-to-vehicle-ft", AVFDMExec::kReferenceRadius + 1000.0);
    ASSERT_TRUE(h.load(scriptText(
        "    <event name=\"a &amp; b\"><condition>simulation/sim-time-sec ge 0.5</condition>\n"
        "      <notify format=\"kml\"><description>half a second</description>\n"
        "        <property>test/count</property></notify></event>\n",
        "end=\"1\" dt=\"0.25\"")));
    testing::internal::CaptureStdout();
    while (h.frame()) {
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("<coordinates>28.6479,14.3239,304.8</coordinates>"), std::string::npos) << out;
    // The notification is a fragment, so it needs a root element to be a document. The event's
    // name reaches the script as "a & b", and the file is well formed only if the writer escapes
    // the ampersand again.
    writeFile(h.dir / "notes.kml", "<kml xmlns=\"http://www.opengis.net/kml/2.2\">" + out + "</kml>\n");
    EXPECT_EQ(runTool("xmlwf " + quoted(h.dir / "notes.kml") + " > " + quoted(h.dir / "xmlwf.out")), 0);
    // xmlwf prints the error of a malformed file on its standard output, so the captured text has
    // to be empty as well as the status 0.
    EXPECT_EQ(readFile(h.dir / "xmlwf.out"), "");
}

TEST(Script, MalformedScriptsAreRefusedWithTheirMessage)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"<notascript/>", "is not a script file"},
        // A file that is no document at all is refused too, with the reader's message.
        {"", "could not be loaded."},
        {"<runscript>", "no element found"},
        {"<runscript><use aircraft=\"a\" initialize=\"i\"/></runscript>", "No \"run\" element found in script."},
        {"<runscript><run dt=\"0.1\"/></runscript>", "An end time (duration) for the script must be specified"},
        {"<runscript><run end=\"1\" dt=\"0.1\"/></runscript>", "No \"use\" directives in the script file."},
        {"<runscript><use initialize=\"i\"/><run end=\"1\" dt=\"0.1\"/></runscript>",
         "Aircraft must be specified in use element."},
        {"<runscript><use aircraft=\"a\"/><run end=\"1\" dt=\"0.1\"/></runscript>",
         "Initialization file must be specified in use element."},
        {"<runscript><use aircraft=\"a\" initialize=\"i\"/><run end=\"1\" dt=\"0\"/></runscript>",
         "The time step of a script must be a positive number of seconds."},
        {"<runscript><use aircraft=\"a\" initialize=\"i\"/><run end=\"1\" dt=\"0.1\"><event name=\"e\"/></run>"
         "</runscript>",
         "No condition specified in script event e"},
        {"<runscript><use aircraft=\"a\" initialize=\"i\"/><run end=\"1\" dt=\"0.1\"><event name=\"e\">"
         "<condition>simulation/sim-time-sec ge 0</condition>\n<set name=\"x/y\"/></event></run></runscript>",
         "line 2\nThe set of x/y in script event e has neither a value nor a function."},
        {"<runscript><use aircraft=\"a\" initialize=\"i\"/><run end=\"1\" dt=\"0.1\"><event name=\"e\">"
         "<condition>simulation/sim-time-sec ge 0</condition><set name=\"x/y\" value=\"1\" action=\"ramp\" tc=\"0\"/>"
         "</event></run></runscript>",
         "The time constant of a ramp or an exponential approach must be positive."},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps a refused script from influencing the next one.
        ScriptHarness h;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.load(c.text)) << c.text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.text << "\n" << err;
    }
    ScriptHarness h;
    testing::internal::CaptureStderr();
    // A path with no file behind it ends in the same message as the empty file in the table.
    EXPECT_FALSE(h.script->ReadScript(KSPath(h.dir / "missing.xml")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not be loaded."), std::string::npos);
}

TEST(Script, AFailingScriptStopsAloneWithItsMessage)
{
    ScriptHarness h;
    // The event's target property is not declared by the script, so the fault shows up only when
    // the event acts, not at load.
    ASSERT_TRUE(h.load(scriptText("    <event name=\"bad\"><condition>simulation/sim-time-sec ge 0.05</condition>\n"
                                  "      <set name=\"no/such-property\" value=\"1\"/></event>\n")));
    testing::internal::CaptureStderr();
    while (h.frame()) {
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // At 0.01 s a frame the condition "ge 0.05" is first met in frame 5, whose step reports the
    // error and returns false.
    EXPECT_EQ(h.frames, 5);
    EXPECT_NE(err.find("A problem occurred in the execution of the script. No property, \"no/such-property\" is defined."),
              std::string::npos)
        << err;
    // The stop lasts: a further frame is refused too, until the rewind.
    EXPECT_FALSE(h.frame());
    // A rewind starts it again.
    h.script->Rewind();
    EXPECT_DOUBLE_EQ(h.exec.GetSimTime(), 0.0);
    // After the rewind the time is 0 again, so this frame is at 0.01 s, before the faulty event is
    // due, and it succeeds.
    EXPECT_TRUE(h.frame());
}

TEST(Script, ProbeRunsAScriptAndRefusesAMalformedOne)
{
    keelson::testing::ScratchFolder dir;
    // The script's aircraft, a plain body beside it, and its initialization file.
    writeFile(dir / "toy/toy.xml",
              "<fdm_config name=\"toy\" version=\"2.0\"><metrics><wingarea unit=\"FT2\">10</wingarea>"
              "<wingspan unit=\"FT\">5</wingspan><chord unit=\"FT\">2</chord></metrics><mass_balance>"
              "<ixx unit=\"SLUG*FT2\">100</ixx><iyy unit=\"SLUG*FT2\">100</iyy><izz unit=\"SLUG*FT2\">100</izz>"
              "<emptywt unit=\"LBS\">1000</emptywt></mass_balance><ground_reactions/><aerodynamics/></fdm_config>");
    writeFile(dir / "toy/reset00.xml", "<initialize><altitude unit=\"FT\">3000</altitude></initialize>");
    // With dt 0.5 the event fires exactly at 1 s and the ramp lasts until 3 s.
    writeFile(dir / "run.xml", scriptText("    <event name=\"Ramp up\"><condition>simulation/sim-time-sec ge 1</condition>\n"
                                          "      <notify><property>test/ramp</property></notify>\n"
                                          "      <set name=\"test/ramp\" value=\"10\" action=\"ramp\" tc=\"2\"/></event>\n",
                                          "start=\"0\" end=\"4\" dt=\"0.5\""));
    // The set element has no value and no function, so the probe must refuse the script at load
    // with status 1.
    writeFile(dir / "bad.xml", scriptText("    <event name=\"e\"><condition>simulation/sim-time-sec ge 1</condition>\n"
                                          "      <set name=\"test/ramp\"/></event>\n"));
    const std::string probe = TESSIM_PROBE;
    EXPECT_EQ(runTool(probe + " script " + quoted(dir / "run.xml") + " --print=test/ramp > " + quoted(dir / "out.txt")), 0);
    const std::string out = readFile(dir / "out.txt");
    // The notification reports the ramp at the moment it starts, hence 0.
    EXPECT_NE(out.find("Ramp up (Event 0) executed at time: 1\n    test/ramp = 0\n"), std::string::npos) << out;
    // Each CSV row is the time, then the ramp: at 2 s it is 10 * (2 - 1) / 2 = 5, and from 3 s on
    // it stays at 10.
    EXPECT_NE(out.find("\n2,5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n3,10\n3.5,10\n4,10\n"), std::string::npos) << out;
    EXPECT_EQ(runTool(probe + " script " + quoted(dir / "bad.xml") + " > /dev/null 2> " + quoted(dir / "err.txt")), 1);
    EXPECT_NE(readFile(dir / "err.txt").find("has neither a value nor a function"), std::string::npos);
}

TEST(Script, ProbeLoadsARealAircraftTrimsItAndFliesIt)
{
    // The linear trainer of the executive's tests, trimmed by the script at its first frame:
    // four seconds later it flies at the height it started at.
    keelson::testing::ScratchFolder dir;
    const std::string events =
        "    <event name=\"Trim\"><condition>simulation/sim-time-sec ge 0</condition>\n"
        "      <set name=\"simulation/do_simple_trim\" value=\"1\"/></event>\n"
        "    <event name=\"Check\"><condition>simulation/sim-time-sec ge 3.99</condition>\n"
        "      <notify><property>simulation/trim-completed</property></notify></event>\n";
    // Its outputs are written beside the script; one whose name leaves that folder is refused.
    const std::string outputs =
        "  <output name=\"log.csv\" type=\"CSV\" rate=\"10\"><property>position/h-agl-ft</property></output>\n"
        "  <output name=\"../escape.csv\" type=\"CSV\" rate=\"10\"><property>position/h-agl-ft</property></output>\n";
    // Builds the same flight for three pairs of names, so the two refused scripts differ from the
    // good one only in the aircraft or the initialization file.
    auto script = [&](const std::string& aircraft, const std::string& init) {
        return "<?xml version=\"1.0\"?>\n<runscript name=\"cruise\">\n  <use aircraft=\"" + aircraft +
               "\" initialize=\"" + init + "\"/>\n" + outputs +
               "  <run start=\"0\" end=\"4\" dt=\"0.008333333333333333\">\n" + events + "  </run>\n</runscript>\n";
    };
    writeFile(dir / "fly.xml", script("trainer", "cruise"));
    writeFile(dir / "nosuch.xml", script("nosuch", "cruise"));
    writeFile(dir / "noinit.xml", script("trainer", "nosuch"));
    const std::string probe = std::string(TESSIM_PROBE) + " script ";
    const std::string folder = " --aircraft=" + quoted(std::string(KS_TEST_DIR) + "/../../tests/data");
    ASSERT_EQ(runTool(probe + quoted(dir / "fly.xml") + folder + " --print=position/h-agl-ft,simulation/trim-completed > " +
                      quoted(dir / "out.txt") + " 2> " + quoted(dir / "err.txt")),
              0);
    // rfind from position 0 can match only at the very start, so this asks whether the log begins
    // with its heading.
    EXPECT_EQ(readFile(dir / "log.csv").rfind("Time,", 0), 0u);
    EXPECT_NE(readFile(dir / "err.txt").find("The output file \"../escape.csv\" is refused: the name leaves the output folder."),
              std::string::npos)
        << readFile(dir / "err.txt");
    EXPECT_FALSE(KSPath::fromUtf8(dir / "../escape.csv").exists());
    const std::string out = readFile(dir / "out.txt");
    // A step is 1/120 s: frame 478 is at 3.983 s and frame 479 at 3.992 s, the first to meet "ge
    // 3.99".
    EXPECT_NE(out.find("Check (Event 1) executed at time: 3.99"), std::string::npos) << out;
    EXPECT_NE(out.find("    simulation/trim-completed = 1\n"), std::string::npos) << out;
    // Finds the last row of the CSV by its time of 4 s. The number after it starts three
    // characters on, behind the line break, the 4 and the comma, and atof stops at the next comma.
    const size_t last = out.rfind("\n4,");
    ASSERT_NE(last, std::string::npos) << out;
    const double height = std::atof(out.c_str() + last + 3);
    EXPECT_NEAR(height, 5000.0, 0.5) << out.substr(last);
    // The row's last column is simulation/trim-completed, still 1 at the end of the flight.
    EXPECT_NE(out.find(",1\n", last), std::string::npos) << out.substr(last);

    // An aircraft or an initialization file the folder does not hold refuses the script.
    const struct {
        const char* file;
        const char* message;
    } refused[] = {{"nosuch.xml", "Tessim failed to open the configuration file: "},
                   {"noinit.xml", "Initialization unsuccessful"}};
    for (const auto& r : refused) {
        EXPECT_EQ(runTool(probe + quoted(dir / r.file) + folder + " > /dev/null 2> " + quoted(dir / "err.txt")), 1)
            << r.file;
        EXPECT_NE(readFile(dir / "err.txt").find(r.message), std::string::npos) << readFile(dir / "err.txt");
    }
}
