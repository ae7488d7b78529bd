// The Tessim data streams: output rates and groups, text files (names below the output
// folder only, run files, resets), socket lines and the native packet to Python listeners,
// the command server and the UDP property input with clients in this process, and the probe.
#include "keelson/misc/tests/scratch_folder.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/socket.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"
#include "src/FDM/Tessim/io/input.hpp"
#include "src/FDM/Tessim/io/io_frame.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_file.hpp"
#include "src/FDM/Tessim/io/output_socket.hpp"
#include "src/FDM/Tessim/io/output_sources.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Tessim;
namespace sock = keelson::platform;
using keelson::testing::readFile;
using keelson::testing::writeFile;

namespace {

// KS_TEST_DIR has to be a string literal supplied by the build; the peer script is looked up
// beside the tests, so the working directory does not matter.
const std::string kPeer = std::string(KS_TEST_DIR) + "/io_peer.py";

// Sets up one executive with an output and an input manager over a scratch folder. Member order
// matters: members are destroyed in reverse, so the documents and the executive outlive the two
// managers that were given pointers to them. The I/O settings are shared by the whole process, so
// only one harness at a time can rely on them.
struct IOHarness {
    keelson::testing::ScratchFolder dir;
    AVFDMExec exec;
    // Keeps each parsed document alive for the life of the harness, because document() hands out
    // raw pointers. Growth of the vector moves the owning pointers, not the elements they own.
    std::vector<Element_ptr> documents;
    std::unique_ptr<AVOutput> output;
    std::unique_ptr<AVInput> input;
    // Numbers the definition files def0.xml, def1.xml and so on, so that a second document in one
    // test does not overwrite the first.
    int files = 0;

    // The default step makes 120 frames one simulated second, and the row counts in the tests rest
    // on that: 10 Hz means one row per 12 frames. The settings go back to their defaults before
    // the folder is filled in, so nothing set by an earlier test is carried over, and both
    // managers are created only after that.
    explicit IOHarness(double dt = 1.0 / 120.0)
    {
        exec.SetDeltaT(dt);
        exec.SetAircraftPath(KSPath(dir.path()));
        std::filesystem::create_directories(dir / "export");
        IOSettings() = AVIOSettings();
        IOSettings().outputFolder = KSPath(dir / "export");
        IOSettings().blockingWaitMs = 0;
        output = std::make_unique<AVOutput>(&exec);
        input = std::make_unique<AVInput>(&exec);
    }
    // The managers go first, while the executive and the settings they were built with are still
    // in place; then the shared settings return to their defaults for the next test.
    ~IOHarness()
    {
        input.reset();
        output.reset();
        IOSettings() = AVIOSettings();
    }
    // Passes the text through a real file and the normal document loader, so tests exercise the
    // same parsing as a definition on disk. The returned pointer stays valid until the harness is
    // destroyed.
    Element* document(const std::string& text)
    {
        const std::string file = dir / ("def" + std::to_string(files++) + ".xml");
        writeFile(file, text);
        AVXMLParse parser;
        documents.push_back(LoadTessimDocument(KSPath(file), parser));
        return documents.back().get();
    }
    bool addOutput(const std::string& text) { return output->Load(document(text)); }
    bool addInput(const std::string& text) { return input->Load(document(text)); }
    AVOutputType* out(size_t i = 0) { return output->GetOutput(i); }
    // Outputs open their files and connections here, not at load, so a test that expects a header,
    // a refusal message or a listening port must call this first.
    void reset()
    {
        output->ResetToStart();
        input->ResetToStart();
    }
    // Each pass runs one whole I/O frame with both managers, so a test with only outputs still
    // passes a valid, empty input manager.
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            AVRunIOFrame(exec, input.get(), output.get());
    }
    // The second argument asks for the node to be created when it is absent; callers use the
    // result at once without a null check.
    KSPropertyNode* node(const std::string& path) { return exec.GetPropertyManager()->GetNode(path, true); }
    // Reads the file while the output may still hold it open, so the row counts also check that
    // finished rows have reached the disk.
    std::string exported(const std::string& name) { return readFile(dir / ("export/" + name)); }
};

// Counts matches that do not overlap: after a hit the search goes on behind it, so "aa" occurs
// once in "aaa". The searched text must not be empty, since the position would then never advance.
int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// A Python peer that prints its port first and its results after.
struct Peer {
    // Null when the process could not be started. The port then stays empty, which is what tests
    // check before they call lines().
    std::unique_ptr<sock::ChildProcess> process;
    std::string port;
    explicit Peer(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", kPeer};
        argv.insert(argv.end(), args.begin(), args.end());
        process = sock::ChildProcess::start(argv, true);
        // Reading this line makes the test wait until the peer has announced itself, so an output
        // is never configured with a port that is not yet known.
        if (process)
            process->readLine(port);
    }
    // Collects lines up to the END marker or the end of the stream; the marker itself is left out.
    // Call it after the output has sent everything the peer expects, otherwise both sides wait. It
    // needs a started process.
    std::vector<std::string> lines()
    {
        std::vector<std::string> result;
        std::string line;
        while (process->readLine(line) && line != "END")
            result.push_back(line);
        return result;
    }
};

// A vehicle with six piston engines, three tanks and a retractable gear.
class FakeVehicle : public AVModel, public AVOutputSources
{
public:
    explicit FakeVehicle(AVFDMExec* exec) : AVModel(exec) {}
    int GetNumEngines() const override { return 6; }
    // Each engine gets a different speed (engine 2 turns at 1002), so a packet that mixes up
    // engine slots is noticed. Engine 1 is the only turbine, which lets a test tell a skipped
    // piston field from a missing engine.
    AVEngineOutput GetEngine(int i) const override
    {
        AVEngineOutput e;
        e.kind = i == 1 ? AVEngineOutput::etTurbine : AVEngineOutput::etPiston;
        e.running = true;
        e.rpm = 1000.0 + i;
        e.cylinderHeadTempK = 373.15;
        return e;
    }
    int GetNumTanks() const override { return 3; }
    double GetTankContents(int i) const override { return 10.0 * (i + 1); }
    // Names and values both give two columns joined by the caller's delimiter: with a comma they
    // are "WOW_1,WOW_2" and "1,2". Any other listing is empty.
    std::string GetListing(Listing which, bool values, const std::string& d) const override
    {
        if (which != lGroundReactions)
            return {};
        return values ? "1" + d + "2" : std::string("WOW_1") + d + "WOW_2";
    }
};

} // namespace

TEST(OutputType, RatesGroupsAndRunTimeProperties)
{
    // The divider is the number of frames between two outputs at 120 frames per second. For 7 Hz,
    // 120 / 7 is 17.14, stored as 17, so the rate read back is 120 / 17, about 7.06, and not the 7
    // that was asked for. A zero or negative rate disables the output but leaves a divider of 1,
    // which reads back as 120 Hz.
    struct Case {
        const char* rate;
        unsigned divider;
        bool enabled;
        double readBack;
    } cases[] = {
        {"rate=\"10\"", 12, true, 10.0}, {"rate=\"7\"", 17, true, 120.0 / 17.0}, {"", 120, true, 1.0},
        {"rate=\"0\"", 1, false, 120.0},  {"rate=\"-3\"", 1, false, 120.0},
        // Faster than the frames: every frame, never a divider of 0.
        {"rate=\"5000\"", 1, true, 120.0}, {"rate=\"240\"", 1, true, 120.0}};
    for (const Case& c : cases) {
        // A fresh harness for each case keeps the output at index 0 and its properties free of the
        // previous case.
        IOHarness h;
        ASSERT_TRUE(h.addOutput(std::string("<output type=\"CSV\" name=\"r.csv\" ") + c.rate + "/>")) << c.rate;
        EXPECT_EQ(h.out()->GetRate(), c.divider) << c.rate;
        EXPECT_EQ(h.out()->IsEnabled(), c.enabled) << c.rate;
        EXPECT_NEAR(h.out()->GetRateHz(), c.readBack, 1e-9) << c.rate;
    }
    IOHarness h;
    ASSERT_TRUE(h.addOutput("<output type=\"csv\" name=\"a.csv\" rate=\"0\"><velocities>ON</velocities>"
                            "<rates>on</rates><forces>OFF</forces><coefficients>OFF</coefficients>"
                            "<aerodynamics>ON</aerodynamics></output>"));
    ASSERT_TRUE(h.addOutput("<output type=\"TABULAR\" name=\"b.csv\"/>"));
    EXPECT_FALSE(h.addOutput("<output type=\"serial\" name=\"c\"/>"));
    // The switch text must be exactly "ON": rates was given as "on" and is missing from the
    // expected mask. The aerodynamics group is set even though coefficients is OFF in the same
    // element.
    EXPECT_EQ(h.out(0)->GetSubSystems(), AVOutputType::ssVelocities | AVOutputType::ssAeroFunctions);
    EXPECT_EQ(h.out(1)->GetSubSystems(), 0);
    KSPropertyNode* rate = h.node("simulation/output[0]/log_rate_hz");
    // This output was loaded with rate 0 and is therefore disabled. Writing a positive rate
    // enables it again as well as setting the divider: 120 / 5 = 24.
    rate->setDoubleValue(5.0);
    EXPECT_TRUE(h.out(0)->IsEnabled());
    EXPECT_EQ(h.out(0)->GetRate(), 24u);
    h.node("simulation/output[1]/enabled")->setBoolValue(false);
    EXPECT_FALSE(h.out(1)->IsEnabled());
    // The casts hold because both outputs were loaded with text file types; CSV separates with a
    // comma, TABULAR with a tab.
    EXPECT_EQ(static_cast<AVOutputTextFile*>(h.out(1))->GetDelimiter(), "\t");
    EXPECT_EQ(static_cast<AVOutputTextFile*>(h.out(0))->GetDelimiter(), ",");
}

TEST(TextFile, RowsHeaderRunFilesResetsAndRates)
{
    IOHarness h;
    ASSERT_TRUE(h.addOutput("<output type=\"CSV\" name=\"out.csv\" rate=\"10\"><velocities>ON</velocities></output>"));
    h.reset();
    h.frames(120);
    const std::string text = h.exported("out.csv");
    std::istringstream lines(text);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("Time,q bar (psf),Reynolds Number,V_{Total} (ft/s)", 0), 0u) << header;
    // 28 commas separate 29 columns, the same width the Python reader reports further down.
    EXPECT_EQ(countOf(header, ","), 28);
    EXPECT_EQ(countOf(text, "\n"), 11);  // header and one row per 12 frames

    // Here the peer's first line is not a port but its summary of the file, so the check goes
    // through the port field. It shows that an independent CSV reader finds every row as wide as
    // the header.
    Peer csv({"csv", h.dir / "export/out.csv"});
    EXPECT_EQ(csv.port, "rows=11 widths=29 first=Time");

    // log_rate_hz 0 stops the rows, 5 restarts them at 5 Hz.
    h.node("simulation/output[0]/log_rate_hz")->setDoubleValue(0.0);
    h.frames(120);
    EXPECT_EQ(countOf(h.exported("out.csv"), "\n"), 11);
    h.node("simulation/output[0]/log_rate_hz")->setDoubleValue(5.0);
    // At 5 Hz the divider is 24, so 120 frames add 5 rows to the 11 lines already there.
    h.frames(120);
    EXPECT_EQ(countOf(h.exported("out.csv"), "\n"), 16);

    // An ordinary reset keeps writing the open file, without a second header.
    h.reset();
    h.frames(24);
    EXPECT_EQ(countOf(h.exported("out.csv"), "\n"), 17);
    EXPECT_EQ(countOf(h.exported("out.csv"), "Time"), 1);

    // A start-new-output reset numbers the next file.
    h.output->StartNewOutput();
    h.reset();
    h.frames(24);
    EXPECT_EQ(countOf(h.exported("out_0.csv"), "\n"), 2);
    h.output->StartNewOutput();
    h.reset();
    // No frame has run since the reset, so this shows that the reset itself creates the file.
    EXPECT_TRUE(std::filesystem::exists(h.dir / "export/out_1.csv"));
    EXPECT_EQ(countOf(h.exported("out.csv"), "\n"), 17);  // the first file kept what it had
}

TEST(TextFile, NamesResolveBelowTheOutputFolderOnly)
{
    // Names are judged after normalisation: "sub/../ok2.csv" stays inside the folder and is
    // accepted although it holds a parent step, while "sub/../../escape.csv" ends one level above
    // and is refused.
    const struct {
        const char* name;
        const char* file;  // relative to the output folder; empty: refused
    } cases[] = {
        {"ok.csv", "ok.csv"},
        {"sub/../ok2.csv", "ok2.csv"},
        {"../escape.csv", ""},
        {"sub/../../escape.csv", ""},
        {"/tmp/absolute.csv", ""},
        {"C:/absolute.csv", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        IOHarness h;
        // Capturing starts before the load so that the message is caught whether loading or
        // resetting reports it.
        testing::internal::CaptureStderr();
        h.addOutput(std::string("<output type=\"CSV\" name=\"") + c.name + "\"/>");
        h.reset();
        h.frames(2);
        const std::string err = testing::internal::GetCapturedStderr();
        auto* file = static_cast<AVOutputTextFile*>(h.out());
        // An empty expected file means refusal: the output has no file name and is disabled, yet
        // reset and frames still run through without failing.
        if (*c.file) {
            EXPECT_EQ(file->GetFileName().utf8Str(), KSPath(h.dir / "export").lexicallyNormal().utf8Str() + "/" + c.file);
            EXPECT_TRUE(file->IsEnabled()) << c.name;
        } else {
            EXPECT_TRUE(file->GetFileName().isNull()) << c.name;
            EXPECT_FALSE(file->IsEnabled()) << c.name;
            EXPECT_NE(err.find("ERROR: unable to open the file"), std::string::npos) << c.name;
        }
        // The output folder is the export folder inside the scratch folder, so a name that climbs
        // one level would land exactly here.
        EXPECT_FALSE(std::filesystem::exists(h.dir / "escape.csv"));
    }
    // A write whitelist installed by the host refuses what it does not allow.
    {
        IOHarness h;
        // The hook is shared by the process and the harness does not restore it, so this block has
        // to clear it itself before later tests write files.
        HostHooks().mayWrite = [](const KSPath& p) { return p.file() != "secret.csv"; };
        testing::internal::CaptureStderr();
        h.addOutput("<output type=\"CSV\" name=\"secret.csv\"/>");
        h.reset();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("not allowed"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(h.dir / "export/secret.csv"));
        HostHooks().mayWrite = nullptr;
    }
    // The run number goes into the file name, not a folder part.
    {
        IOHarness h;
        // The dot is in the folder name and the file has no extension. Inserting the number at the
        // last dot of the whole path would give run_0.1/out; the expected result is run.1/out_0.
        std::filesystem::create_directories(h.dir / "export/run.1");
        h.addOutput("<output type=\"CSV\" name=\"run.1/out\"/>");
        h.reset();
        h.output->StartNewOutput();
        h.reset();
        EXPECT_TRUE(std::filesystem::exists(h.dir / "export/run.1/out_0"));
    }
    // COUT: header and rows on standard output, no file.
    {
        IOHarness h;
        // At 120 Hz every frame gives a row, so two frames and the header make three lines.
        h.addOutput("<output type=\"CSV\" name=\"cout\" rate=\"120\"><property>simulation/output[0]/enabled</property></output>");
        testing::internal::CaptureStdout();
        h.reset();
        h.frames(2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(countOf(out, "\n"), 3) << out;
        // The property was named with output[0], but the header prints the full path from the root
        // and leaves out the index 0.
        EXPECT_EQ(out.rfind("Time,/fdm/tessim/simulation/output/enabled\n", 0), 0u) << out;
        EXPECT_FALSE(std::filesystem::exists(h.dir / "export/cout"));
    }
}

TEST(TextFile, PropertiesCaptionsFunctionsAndUnknowns)
{
    IOHarness h;
    // Properties are looked up while the output loads, so these two must exist before it;
    // no/such-thing is left undefined on purpose.
    h.node("velocities/vc-kts")->setDoubleValue(0.1);
    h.node("aero/alpha-rad")->setDoubleValue(2.5);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(h.addOutput("<output type=\"TABULAR\" name=\"p.txt\" rate=\"120\">\n"
                            "<property>velocities/vc-kts</property>\n"
                            "<property>no/such-thing</property>\n"
                            "<property caption=\"Alpha\">aero/alpha-rad</property>\n"
                            "<property apply=\"nosuch\">aero/alpha-rad</property>\n"
                            "<function name=\"f1\"><product><value>2</value><property>aero/alpha-rad</property>"
                            "</product></function>\n"
                            "<ground_reactions>ON</ground_reactions>\n"
                            "</output>"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("No property by the name no/such-thing has been defined."), std::string::npos) << err;
    EXPECT_NE(err.find("No function by the name nosuch has been defined."), std::string::npos) << err;
    h.reset();
    h.frames(1);
    const std::string text = h.exported("p.txt");
    // The unknown property and the one with the unknown function have no column at all, while the
    // rest of the output still loads. The doubled tab after Time is an empty field that the row
    // has too, so the columns stay aligned.
    EXPECT_EQ(text.substr(0, text.find('\n')), "Time\t\t/fdm/tessim/velocities/vc-kts\tAlpha\tf1");
    const std::string row = text.substr(text.find('\n') + 1);
    // One frame of 1/120 s gives the time, and f1 is 2 * 2.5 = 5. Property values are written with
    // more digits than the time, which is why 0.1 shows its binary rounding while 2.5, exact in
    // binary, stays short.
    EXPECT_EQ(row, "0.008333333333\t\t0.100000000000000006\t2.5\t5\n");
}

TEST(SocketOutput, AddressingAndLinesToAListener)
{
    // The name is built as host:port/protocol from the attribute text as written, so a port of "x"
    // still appears in it while the numeric port becomes 0. Protocol 0 is UDP and 1 is TCP; TCP is
    // used when none is given, and the protocol is matched without regard to case.
    const struct {
        const char* attributes;
        const char* name;
        int port;
        int protocol;
    } cases[] = {
        {"name=\"localhost\" protocol=\"UDP\" port=\"5500\"", "localhost:5500/UDP", 5500, 0},
        {"name=\"localhost\" protocol=\"udp\" port=\"5501\"", "localhost:5501/udp", 5501, 0},
        {"name=\"127.0.0.1\" port=\"x\"", "127.0.0.1:x/TCP", 0, 1},
        {"name=\"127.0.0.1\" protocol=\"TCP\"", "127.0.0.1:/TCP", 0, 1},
    };
    for (const auto& c : cases) {
        IOHarness h;
        h.addOutput(std::string("<output type=\"SOCKET\" ") + c.attributes + "/>");
        auto* s = static_cast<AVOutputSocket*>(h.out());
        EXPECT_EQ(s->GetOutputName(), c.name);
        EXPECT_EQ(s->GetPort(), c.port);
        EXPECT_EQ(s->GetProtocol(), c.protocol);
    }
    // A host that is neither loopback nor in the user's settings is never contacted.
    {
        IOHarness h;
        h.addOutput("<output type=\"SOCKET\" name=\"192.0.2.1\" port=\"5500\" protocol=\"UDP\"/>");
        testing::internal::CaptureStderr();
        // The host is checked when the reset tries to connect. The refusal leaves a socket object
        // that is not connected, so it can still be queried.
        h.reset();
        EXPECT_NE(testing::internal::GetCapturedStderr().find("is not allowed"), std::string::npos);
        EXPECT_FALSE(static_cast<AVOutputSocket*>(h.out())->GetSocket()->IsConnected());
    }
    IOHarness h;
    // Four lines are expected: the labels, sent once, and one line for each of the three frames.
    Peer peer({"tcp-lines", "4"});
    ASSERT_FALSE(peer.port.empty());
    h.node("aero/alpha-rad")->setDoubleValue(0.5);
    ASSERT_TRUE(h.addOutput("<output type=\"SOCKET\" name=\"127.0.0.1\" port=\"" + peer.port +
                            "\" rate=\"120\"><aerosurfaces>ON</aerosurfaces><position>ON</position>"
                            "<property caption=\"Vc\">aero/alpha-rad</property></output>"));
    h.reset();
    h.frames(3);
    h.output.reset();  // closes the connection
    const auto lines = peer.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "<LABELS> ,Time,Aileron Command,Elevator Command,Rudder Command,Flap Command,"
                        "Left Aileron Position,Right Aileron Position,Elevator Position,Rudder Position,"
                        "Flap Position,Altitude,Phi (deg),Tht (deg),Psi (deg),Alpha (deg),Beta (deg),"
                        "Latitude (deg),Longitude (deg),Vc");
    // 19 fields have 18 commas. The label line has one more because its <LABELS> tag stands before
    // Time as a field of its own.
    EXPECT_EQ(countOf(lines[1], ","), 18);
    EXPECT_EQ(lines[1].substr(0, 13), " 0.008333333,");
    // The end of the line is alpha, beta, latitude, longitude and Vc. The same 0.5 rad shows up
    // twice: converted to 28.64789 degrees in the position group, and unconverted in the captioned
    // property.
    EXPECT_NE(lines[1].find(",    28.64789,           0,           0,           0,         0.5"), std::string::npos) << lines[1];
}

TEST(SocketOutput, LineFieldsAreTwelveWide)
{
    // Nobody listens on this port; the test only builds lines and sends none.
    AVfdmSocket s("127.0.0.1", kstest::freeLoopbackPort(false), AVfdmSocket::ptUDP);
    s.Append(1.5);
    EXPECT_EQ(s.Line(), "         1.5");
    s.Clear();
    // With seven significant digits this number needs exactly 12 characters in exponent form, so
    // the field is full and has no padding.
    s.Append(123456789.0);
    EXPECT_EQ(s.Line(), "1.234568e+08");
    // Text given to Clear starts the new line, and the next Append puts a comma after it. After a
    // plain Clear the first field has no comma in front.
    s.Clear("<LABELS>");
    s.Append("Time");
    EXPECT_EQ(s.Line(), "<LABELS> ,Time");
}

TEST(NativePacket, DatagramsDecodeBigEndian)
{
    for (const char* time : {"", "<time type=\"simulation\" resolution=\"0.001\"/>", "<time type=\"simulation\"/>",
                             "<time type=\"simulation\" resolution=\"2\"/>"}) {
        // A step of 0.125 s is exact in binary, so eight frames add up to exactly 1 s, and at 8 Hz
        // each frame sends one packet. That allows the time field to be compared as text.
        IOHarness h(0.125);
        FakeVehicle vehicle(&h.exec);
        h.exec.SetModel(AVFDMExec::ePropulsion, &vehicle);
        Peer peer({"udp-packets", "8"});
        ASSERT_FALSE(peer.port.empty());
        h.node("position/long-gc-rad")->setDoubleValue(0.5);
        // 1000 ft above the reference radius must arrive as 304.8 m.
        h.node("position/radius-to-vehicle-ft")->setDoubleValue(AVFDMExec::kReferenceRadius + 1000.0);
        h.addOutput("<output type=\"AEROVANE\" name=\"127.0.0.1\" protocol=\"UDP\" port=\"" + peer.port +
                    "\" rate=\"8\">" + time + "</output>");
        h.reset();
        h.frames(8);
        const auto lines = peer.lines();
        ASSERT_EQ(lines.size(), 8u) << time;
        const std::string& last = lines.back();
        // 3fe0000000000000 is the IEEE double 0.5 with its most significant byte first, the
        // longitude set above; a packet left in little-endian order would not match.
        EXPECT_NE(last.find("len=408 version=24 lon=3fe0000000000000 vis=46c35000"), std::string::npos) << last;
        // The test for "0.001" must come first, because that element also contains "simulation".
        // One second in steps of 0.001 is 1000. Without a resolution, and with the resolution of
        // 2, the count is 1000000, so both use steps of a microsecond.
        const std::string expectedTime = std::string(time).find("0.001") != std::string::npos ? "timeval=1000 "
                                         : std::string(time).find("simulation") != std::string::npos
                                             ? "timeval=1000000 "
                                             : "time=499602d2 ";
        EXPECT_NE(last.find(expectedTime), std::string::npos) << time << "\n" << last;
        // Four engines of six; the turbine's speed stays 0; 100 degC is 212 degF.
        EXPECT_NE(last.find("engines=4 rpm=1000,0,1002,1003 cht=212.00,0.00,212.00,212.00"), std::string::npos) << last;
        EXPECT_NE(last.find("alt=304.800"), std::string::npos) << last;
        // The output goes before the model is taken out. The executive was given the address of a
        // local vehicle that is destroyed before the harness, so the pointer must be cleared here.
        h.output.reset();
        h.exec.SetModel(AVFDMExec::ePropulsion, nullptr);
    }
}

namespace {

// A command-server client in this process: what it sends is handled by the frames the
// harness runs while the client waits for the replies.
struct Client {
    int fd = -1;
    std::string received;
    // The server has to be listening already, so the harness is reset first. The connection
    // completes in the system's queue before the server accepts it, which is why client and server
    // can share one thread.
    explicit Client(int port)
    {
        fd = sock::socketOpen(true);
        sock::NetAddress a;
        a.set("127.0.0.1", port);
        sock::socketConnect(fd, a);
    }
    ~Client() { close(); }
    // May be called more than once: the descriptor is set to -1, so the destructor does nothing
    // after an explicit close.
    void close()
    {
        if (fd >= 0)
            sock::socketClose(fd);
        fd = -1;
    }
    void send(const std::string& text) { sock::socketSend(fd, text.data(), text.size()); }
    /// Runs frames until `prompts` more prompts arrived; returns what came.
    std::string await(IOHarness& h, int prompts)
    {
        std::string got;
        // The limit is 400 rounds of at most 25 ms of polling, about 10 s, so a missing reply
        // fails the comparison in the test and does not hang it. Prompts are counted in all the
        // text so far, since one may arrive split over two reads.
        for (int i = 0; i < 400 && countOf(got, "Tessim> ") < prompts; ++i) {
            // The server only works inside a frame on this same thread, so a frame has to run
            // before each poll or no reply could ever arrive.
            h.frames(1);
            std::vector<sock::PollEntry> e(1);
            e[0].fd = fd;
            e[0].wantRead = true;
            if (sock::socketPoll(e, 25) > 0) {
                char buffer[4096];
                const int n = sock::socketRecv(fd, buffer, sizeof buffer);
                // Zero means the server closed the connection and a negative result is an error;
                // what came before is still returned.
                if (n <= 0)
                    break;
                got.append(buffer, size_t(n));
            }
        }
        return got;
    }
    // The prompt count must equal the number of replies expected: too high a count waits out the
    // full limit, too low a one leaves text behind for the next exchange.
    std::string exchange(IOHarness& h, const std::string& text, int prompts = 1)
    {
        send(text);
        return await(h, prompts);
    }
};

} // namespace

TEST(CommandServer, CommandsRepliesAndClients)
{
    IOHarness h;
    const int port = kstest::freeLoopbackPort(true);
    ASSERT_TRUE(h.addInput("<input type=\"SOCKET\" port=\"" + std::to_string(port) + "\"/>"));
    h.reset();
    h.node("fcs/throttle-cmd-norm")->setDoubleValue(0.0);
    auto client = std::make_unique<Client>(port);
    const std::string greeting = client->await(h, 1);
    EXPECT_EQ(greeting, "Connected to Tessim server\nTessim> ");
    EXPECT_EQ(greeting.size(), 35u);

    const std::string help = client->exchange(h, "help\n");
    // 142 characters of help text and the 8 of the prompt.
    EXPECT_EQ(help.size(), 142u + 8u);
    EXPECT_EQ(help.rfind(" Tessim Server commands:\n\n   get {property name}\n", 0), 0u);

    // The order of the cases matters, as they share one property. The first set stores 0.5; the
    // get after the two overflowing values still reads 0.5, so refused values change nothing; the
    // set by absolute path then leaves 0.25. The get of an unknown name is sent together with a
    // hold, yet only one reply comes back.
    const struct {
        const char* send;
        const char* reply;
    } cases[] = {
        {"SET  fcs/throttle-cmd-norm   0.5\r\n", "set successful\n"},
        {"get fcs/throttle-cmd-norm\n", "fcs/throttle-cmd-norm =          0.5\n"},
        {"set fcs/throttle-cmd-norm\n", "No value supplied.\n"},
        {"set fcs/throttle-cmd-norm x\n", "The value must be a number.\n"},
        {"set fcs/throttle-cmd-norm 1e999\n", "The value 1e999 for fcs/throttle-cmd-norm is not a finite number.\n"},
        {"set fcs/throttle-cmd-norm -1e400\n", "The value -1e400 for fcs/throttle-cmd-norm is not a finite number.\n"},
        {"get fcs/throttle-cmd-norm\n", "fcs/throttle-cmd-norm =          0.5\n"},
        {"set\n", "No property argument supplied.\n"},
        {"set /sim/ignored 1\n", "Unknown property\n"},
        {"set /fdm/tessim/fcs/throttle-cmd-norm 0.25\n", "set successful\n"},
        {"set fcs/../../../sim 1\n", "Unknown property\n"},
        {"set fcs 1\n", "Not a leaf property\n"},
        {"get fcs\n", "Must be in HOLD to search properties\n"},
        {"iterate 0\n", "Required argument must be a positive Integer.\n"},
        {"iterate -3\n", "Required argument must be a positive Integer.\n"},
        {"iterate x\n", "Required argument must be a positive Integer.\n"},
        {"iterate\n", "No argument supplied for number of iterations.\n"},
        {"get nosuch\nhold\n", "Unknown property\n"},
        {"frobnicate\n", "Unknown command: frobnicate\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client->exchange(h, c.send), std::string(c.reply) + "Tessim> ") << c.send;
    EXPECT_FALSE(h.exec.Holding());  // the hold after the failed get was dropped
    EXPECT_DOUBLE_EQ(h.node("fcs/throttle-cmd-norm")->getDoubleValue(), 0.25);

    // A line in two packets is handled once its end arrives.
    client->send("ho");
    EXPECT_EQ(client->await(h, 0), "");
    EXPECT_EQ(client->exchange(h, "ld\n"), "Holding\nTessim> ");
    EXPECT_TRUE(h.exec.Holding());
    // The same request was refused while running; in hold it lists the matching properties.
    EXPECT_EQ(client->exchange(h, "get fcs\n"), "fcs/throttle-cmd-norm\nTessim> ");

    // iterate 10 steps ten frames, then holds.
    const double t0 = h.exec.GetSimTime();
    EXPECT_EQ(client->exchange(h, "iterate 10\n"), "Iterations performed\nTessim> ");
    // Far more than ten frames run here, but simulation time may advance by ten steps only, which
    // the comparison with t0 checks.
    h.frames(30);
    EXPECT_TRUE(h.exec.Holding());
    EXPECT_NEAR(h.exec.GetSimTime() - t0, 10 * h.exec.GetDeltaT(), 1e-12);
    // Two commands in one packet each get a reply and a prompt, unlike a packet whose first
    // command fails.
    EXPECT_EQ(client->exchange(h, "hold\nresume\n", 2), "Holding\nTessim> Resuming\nTessim> ");

    // A client that leaves; the next one is served.
    client->close();
    testing::internal::CaptureStdout();
    h.frames(3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Socket Closed. back to listening"), std::string::npos);
    // The old client has already closed its descriptor, so replacing it only affects the new
    // connection.
    client = std::make_unique<Client>(port);
    EXPECT_EQ(client->await(h, 1), "Connected to Tessim server\nTessim> ");
    EXPECT_EQ(client->exchange(h, "quit\n"), "Closing connection\nTessim> ");
}

TEST(CommandServer, BindsLoopbackAndRefusesNoPort)
{
    IOHarness h;
    testing::internal::CaptureStderr();
    // A server without a usable port is refused, not opened on a port of the system's choosing.
    EXPECT_FALSE(h.addInput("<input type=\"SOCKET\"/>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No port assigned in input element"), std::string::npos);
    // Zero, a number above 65535, a negative number and text: none of them is a usable port, and
    // no refused input is kept in the list.
    for (const char* port : {"0", "70000", "-4", "x"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.addInput(std::string("<input type=\"socket\" port=\"") + port + "\"/>")) << port;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(h.input->NumInputs(), 0u);
    const int port = kstest::freeLoopbackPort(true);
    h.addInput("<input type=\"socket\" port=\"" + std::to_string(port) + "\" action=\"blocking_input\"/>");
    h.reset();
    // Listening on 127.0.0.1: a connection to another local address of the machine is refused.
    int fd = sock::socketOpen(true);
    // On Linux the whole loopback range is local, so this connection would succeed if the server
    // had bound to all interfaces.
    sock::NetAddress other;
    other.set("127.0.0.2", port);
    EXPECT_NE(sock::socketConnect(fd, other), 0);
    sock::socketClose(fd);
    // Blocking input with a silent client holds the frame only for the bounded wait.
    Client client(port);
    EXPECT_EQ(client.await(h, 1), "Connected to Tessim server\nTessim> ");
    // The check is that these calls return. The client is on the same thread and sends nothing, so
    // a wait without a limit would never end.
    h.frames(5);
    SUCCEED();
}

TEST(UdpInput, StampsCountsRatesAndSenders)
{
    IOHarness h;
    const int port = kstest::freeLoopbackPort(false);
    ASSERT_TRUE(h.addInput("<input type=\"QTTESSIM\" port=\"" + std::to_string(port) +
                           "\" rate=\"60\"><property>fcs/a</property><property>fcs/b</property></input>"));
    EXPECT_EQ(h.input->GetInput(0)->GetRate(), 2u);
    h.reset();
    KSPropertyNode* a = h.node("fcs/a");
    KSPropertyNode* b = h.node("fcs/b");
    const int fd = sock::socketOpen(false);
    sock::NetAddress to;
    to.set("127.0.0.1", port);
    // The input reads every second frame, so running two frames after each datagram gives it
    // exactly one read.
    auto deliver = [&](const std::string& datagram) {
        sock::socketSendTo(fd, datagram.data(), datagram.size(), to);
        // The datagram is on the loopback queue once sendto returns; two frames read once.
        std::vector<sock::PollEntry> e(1);
        h.frames(2);
    };
    // The first number is the stamp, the others go to fcs/a and fcs/b. A stamp of 10.4 after 10.5
    // is ignored, an equal 10.5 is accepted. "11,0.3" has too few values and changes no property,
    // but its stamp still counts: 10.9 is dropped afterwards although it is later than 10.5. A
    // trailing comma adds no value, and an empty field reads as 0.
    const struct {
        const char* datagram;
        double a, b;
        bool mismatch;
    } cases[] = {
        {"10.5,0.3,1", 0.3, 1.0, false},  {"10.4,0.1,0.2", 0.3, 1.0, false}, {"10.5,0.1,0.2\n", 0.1, 0.2, false},
        {"11,0.3", 0.1, 0.2, true},       {"10.9,5,5", 0.1, 0.2, false},     {"12,0.3,1,", 0.3, 1.0, false},
        {"13,,1", 0.0, 1.0, false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        deliver(c.datagram);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(a->getDoubleValue(), c.a) << c.datagram;
        EXPECT_DOUBLE_EQ(b->getDoubleValue(), c.b) << c.datagram;
        EXPECT_EQ(err.find("Mismatch between UDP input property and value counts.") != std::string::npos, c.mismatch)
            << c.datagram;
    }
    // A stamp or value that is no finite number drops the datagram.
    for (const char* datagram : {"14,nan,1", "15,0.5,1e999", "inf,0.5,0.5", "-nan,0.5,0.5"}) {
        testing::internal::CaptureStderr();
        deliver(datagram);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_DOUBLE_EQ(a->getDoubleValue(), 0.0) << datagram;
        EXPECT_DOUBLE_EQ(b->getDoubleValue(), 1.0) << datagram;
        EXPECT_NE(err.find("holds a value that is not finite; it is dropped"), std::string::npos) << datagram;
    }
    // Had the infinite stamp been remembered, 16 would count as older and be ignored.
    deliver("16,0.25,0.5");
    EXPECT_DOUBLE_EQ(a->getDoubleValue(), 0.25) << "the stamps go on";
    // A reset forgets the last stamp: a sender that restarted its clock is heard again.
    h.reset();
    // Stamp 1 is far below the 16 accepted before, so it only gets through because the reset
    // cleared the last stamp.
    deliver("1,0.7,0.8");
    EXPECT_DOUBLE_EQ(a->getDoubleValue(), 0.7);
    // Datagrams of any other sender are dropped.
    const int stranger = sock::socketOpen(false);
    sock::NetAddress from;
    // Port 0 lets the system choose one; only the sender's address matters here.
    from.set("127.0.0.2", 0);
    ASSERT_EQ(sock::socketBind(stranger, from), 0);
    // Stamp 5 is later than the accepted 1 and the value count is right, so the sender is the only
    // reason left to drop it.
    sock::socketSendTo(stranger, "5,9,9", 5, to);
    h.frames(2);
    EXPECT_DOUBLE_EQ(a->getDoubleValue(), 0.7);
    sock::socketClose(stranger);
    sock::socketClose(fd);

    // Without a rate the input reads every frame.
    IOHarness h2;
    h2.addInput("<input type=\"qttessim\" port=\"" + std::to_string(kstest::freeLoopbackPort(false)) + "\"/>");
    EXPECT_EQ(h2.input->GetInput(0)->GetRate(), 1u);
}

TEST(Input, KindsIndexesAndToggles)
{
    IOHarness h;
    EXPECT_FALSE(h.addInput("<input type=\"none\"/>"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(h.addInput("<input type=\"serial\"/>"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown type of input specified in config file"),
              std::string::npos);
    EXPECT_TRUE(h.addInput("<input type=\"socket\" port=\"" + std::to_string(kstest::freeLoopbackPort(true)) + "\"/>"));
    EXPECT_TRUE(h.addInput("<input type=\"QtTessim\" port=\"" + std::to_string(kstest::freeLoopbackPort(false)) + "\"/>"));
    EXPECT_EQ(h.input->NumInputs(), 2u);
    // A directives file that is no document, or whose element cannot be read, is refused with
    // the reader's message.
    for (const char* text : {"", "<input type=\"socket\"", "<input type=\"socket\"><property>a b</property></input>"}) {
        writeFile(h.dir / "directives.xml", text);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.input->SetDirectivesFile(KSPath(h.dir / "directives.xml"))) << text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Aircraft input element has problems in file"),
                  std::string::npos);
    }
    // The refused files have added no input to the two loaded above.
    EXPECT_EQ(h.input->NumInputs(), 2u);
    // Toggle returns the new state, and also false for an index that does not exist. The result
    // alone cannot tell the two apart, so the state of input 0 is read separately.
    EXPECT_FALSE(h.input->Toggle(5));
    EXPECT_FALSE(h.input->Toggle(0));
    EXPECT_FALSE(h.input->GetInput(0)->IsEnabled());
    EXPECT_EQ(h.input->GetInputName(9), "");
    EXPECT_TRUE(h.input->SetInputName(1, "udp"));
    EXPECT_EQ(h.input->GetInputName(1), "udp");
    // No input runs during a trim.
    h.exec.SetTrimStatus(true);
    EXPECT_TRUE(h.input->Run(false));
}

TEST(Probe, IoRunsTheDefinitionsFrames)
{
    keelson::testing::ScratchFolder dir;
    writeFile(dir / "def.xml", "<fdm_config name=\"probe\">\n"
                               "<output type=\"CSV\" name=\"out.csv\" rate=\"10\"><rates>ON</rates></output>\n"
                               "<output type=\"CSV\" name=\"../escape.csv\"/>\n"
                               "</fdm_config>\n");
    std::filesystem::create_directories(dir / "export");
    // The definition also holds an output that climbs out of the folder. It is refused with a
    // message, discarded here, and the probe still exits with 0 and writes the valid output.
    const int status = keelson::testing::runTool(std::string(TESSIM_PROBE) + " io " +
                                                 keelson::testing::quoted(dir / "def.xml") + " --frames=120 --out=" +
                                                 keelson::testing::quoted(dir / "export") + " 2>/dev/null");
    EXPECT_EQ(status, 0);
    // A header and 10 rows from 120 frames at 10 Hz, so the probe steps at 120 frames per second
    // like the harness.
    EXPECT_EQ(countOf(readFile(dir / "export/out.csv"), "\n"), 11);
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.csv"));
}

TEST(CommandServer, AnsweredThroughNetcat)
{
    IOHarness h;
    const int port = kstest::freeLoopbackPort(true);
    ASSERT_TRUE(h.addInput("<input type=\"SOCKET\" port=\"" + std::to_string(port) + "\"/>"));
    h.reset();
    h.node("fcs/x")->setDoubleValue(0.0);
    // The executive runs on a thread of its own while nc talks to it; nc sends its lines,
    // closes its side and prints what came back.
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        while (!stop) {
            h.frames(1);
            std::this_thread::yield();
        }
    });
    auto nc = sock::ChildProcess::start(
        {"/bin/sh", "-c", "printf 'help\\nset fcs/x 2.5\\nget fcs/x\\n' | nc -N -w 5 127.0.0.1 " + std::to_string(port)},
        true);
    ASSERT_TRUE(nc);
    std::string all, line;
    // Reads until nc closes its output. The runner must keep going all this time, since without
    // frames nobody would answer, so it is stopped only afterwards.
    while (nc->readLine(line))
        all += line + "\n";
    nc->wait();
    stop = true;
    runner.join();
    const std::string greeting = "Connected to Tessim server\nTessim> ";
    ASSERT_EQ(all.rfind(greeting, 0), 0u) << all;
    const std::string rest = all.substr(greeting.size());
    // The first 142 characters are the help text, the same length as in the command test, which
    // counts the prompt separately.
    EXPECT_EQ(rest.substr(0, 142), std::string(" Tessim Server commands:\n\n   get {property name}\n"
                                               "   set {property name} {value}\n   hold\n   resume\n"
                                               "   iterate {value}\n   help\n   quit\n   info\n\n"));
    // The last prompt has no line end, so the line reader does not hand it on.
    EXPECT_EQ(rest.substr(142), "Tessim> set successful\nTessim> fcs/x =          2.5\n") << rest;
    EXPECT_DOUBLE_EQ(h.node("fcs/x")->getDoubleValue(), 2.5);
}

TEST(Sockets, ResetsLeaveNoDescriptorsBehind)
{
    // Counts the entries of the process's descriptor folder, which exists on Linux. The iterator
    // holds a descriptor of its own while it counts, but it does so in both counts, so the
    // comparison is not affected.
    auto openDescriptors = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    IOHarness h;
    h.addInput("<input type=\"SOCKET\" port=\"" + std::to_string(kstest::freeLoopbackPort(true)) + "\"/>");
    h.addInput("<input type=\"QTTESSIM\" port=\"" + std::to_string(kstest::freeLoopbackPort(false)) + "\"/>");
    h.addOutput("<output type=\"SOCKET\" name=\"127.0.0.1\" protocol=\"UDP\" port=\"" +
                std::to_string(kstest::freeLoopbackPort(false)) + "\"/>");
    h.reset();
    // Taken after the first reset, when the sockets are already open. From there each reset may
    // only replace them: one leaked descriptor per reset would show as 20 more.
    const size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i)
        h.reset();
    EXPECT_EQ(openDescriptors(), before);
}
