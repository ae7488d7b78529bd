// The channel manager "io": requests from the command line and the commands, scheduling at
// the protocol's rate in driven real time, channel records, multiplayer settings, and the
// requests it refuses.

#include "src/Network/io_manager.hpp"
#include "src/Network/props.hpp"
#include "keelson/io/tests/log_recorder.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/socket.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs a channel manager against a private data folder and a fresh global state. Tests queue
// requests, call init to turn them into channels, and drive time by hand in frames of 0.1 s.
// Results are read back from files, sockets, properties and the recorded log.
class IOManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder = std::filesystem::temp_directory_path() / ("io-manager-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "Protocol");
        // Two chunks joined by a comma and ended by a newline. With the values set below, 3 and
        // 1.5, a record reads "3,1.50" plus the newline, which is the text the tests expect.
        std::ofstream(folder / "Protocol" / "testproto.xml")
            << "<?xml version=\"1.0\"?>\n<PropertyList><generic><output>"
               "<var_separator>,</var_separator><line_separator>newline</line_separator>"
               "<chunk><format>%d</format><node>/test/i</node></chunk>"
               "<chunk><type>double</type><format>%.2f</format><node>/test/d</node></chunk>"
               "</output></generic></PropertyList>\n";
        globals = std::make_unique<AVGlobals>();
        // The state is published before the property calls below, which work on the global tree.
        theGlobalState = globals.get();
        globals->setDataRoot(KSPath(folder.string()));
        globals->createChannelRequests();
        avGetNode("/test/i", true)->setIntValue(3);
        avGetNode("/test/d", true)->setDoubleValue(1.5);
        // Matches the 0.1 that frames() passes to update, so both sources of elapsed time agree.
        avGetNode("/sim/time/delta-realtime-sec", true)->setDoubleValue(0.1);
        ksShutdownLogging();
        log = new LogRecorder;
        ksLogStream().addCallback(log);
        ksLogStream().setLogLevels(KS_ALL, KS_BULK);
    }
    void TearDown() override
    {
        // Has to come before globals is reset, since the io member itself is destroyed only after
        // TearDown. Some tests have already shut it down, so a second shutdown must do no harm.
        io.shutdown();
        ksShutdownLogging();
        globals.reset();
        theGlobalState = nullptr;
        std::filesystem::remove_all(folder);
    }
    // Only queues the text; the channel is made when init reads the list, so call this before
    // io.init().
    void request(const std::string& text) { globals->getChannelRequests()->push_back(text); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            io.update(0.1);
    }
    // Binary mode keeps line ends as written. A file that does not exist reads as an empty string.
    std::string file(const std::string& name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool logged(const std::string& part)
    {
        logstream& s = ksLogStream();
        // Sets the classes and priority the stream already has, so the filter stays the same; the
        // messages are fetched only after this call.
        s.setLogLevels(s.getLogClasses(), s.getLogPriority());
        const std::vector<std::string> seen = log->messages();
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }
    // Packs the pairs into a property node, as a command expects its arguments, and passes on the
    // command's own success or failure.
    bool command(const std::string& name, const std::vector<std::pair<std::string, std::string>>& args)
    {
        KSPropertyNode_ptr arg(new KSPropertyNode);
        for (const auto& [k, v] : args)
            arg->getNode(k, true)->setStringValue(v);
        return KSCommandMgr::instance()->execute(name, arg.get(), nullptr);
    }

    std::filesystem::path folder;
    std::unique_ptr<AVGlobals> globals;
    LogRecorder* log = nullptr;
    AVIO io;
};

} // namespace

// Twenty frames of 0.1 s make 2 s. At 10 Hz a channel is due in every frame, which gives 20
// records; at 2 Hz the period is 0.5 s, or five frames.
TEST_F(IOManagerTest, FileChannelsWriteAtTheirRateWithoutCatchingUp)
{
    const std::string ten = (folder / "ten.txt").string();
    const std::string two = (folder / "two.txt").string();
    request("generic,file,out,10," + ten + ",testproto");
    request("generic,file,out,2," + two + ",testproto");
    io.init();
    ASSERT_EQ(io.channels().size(), 2u);
    EXPECT_EQ(io.channels()[0]->get_name(), "generic-1");
    EXPECT_EQ(io.channels()[1]->get_name(), "generic-2");
    std::vector<int> frameOfRecord;
    for (int frame = 1; frame <= 20; ++frame) {
        // Comparing the counter around a single frame shows in which frame the slow channel
        // worked, not merely how often.
        const uint32_t before = io.channels()[1]->process_count;
        frames(1);
        if (io.channels()[1]->process_count != before)
            frameOfRecord.push_back(frame);
    }
    EXPECT_EQ(io.channels()[0]->process_count, 20u);
    // The first record comes at once, the next in frame 4, and from there on the gap is five
    // frames: 9, 14, 19.
    EXPECT_EQ(frameOfRecord, (std::vector<int>{1, 4, 9, 14, 19}));
    // Closes the channels, so that the whole output is in the file before it is read.
    io.shutdown();
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "3,1.50\n";
    EXPECT_EQ(file("ten.txt"), expected);
    EXPECT_EQ(avGetString("/io/channels/generic-1/config"), "generic,file,out,10," + ten + ",testproto");
    EXPECT_EQ(avGetString("/io/channels/generic-2/name"), "generic-2");
}

TEST_F(IOManagerTest, UdpRecordsArriveAndChannelsAreNamedInTurn)
{
    keelson::Socket receiver;
    ASSERT_TRUE(receiver.open(false));
    // Port 0 lets the system pick a free one, which getLocalPort then reports for the requests.
    ASSERT_EQ(receiver.bind("127.0.0.1", 0), 0);
    const std::string port = std::to_string(receiver.getLocalPort());
    request("generic,socket,out,10,127.0.0.1," + port + ",udp,testproto");
    request("generic,socket,out,10,127.0.0.1," + port + ",udp,testproto");
    io.init();
    ASSERT_EQ(io.channels().size(), 2u);
    EXPECT_EQ(avGetString("/io/channels/generic-1/name"), "generic-1");
    EXPECT_EQ(avGetString("/io/channels/generic-2/name"), "generic-2");
    // One frame is enough, because a new channel sends in its first frame. Both channels use the
    // same port, so two datagrams are due.
    frames(1);
    for (int i = 0; i < 2; ++i) {
        keelson::platform::PollSet wait;
        wait.add(receiver.getHandle(), true, false);
        // Waiting with a limit first keeps recv from blocking for ever when a datagram is missing.
        ASSERT_GT(wait.wait(5000), 0);
        char record[64] = {};
        // One byte of the zeroed buffer stays free, so the record is always terminated. The 7
        // bytes are "3", the comma, "1.50" and the newline.
        EXPECT_EQ(receiver.recv(record, 63), 7);
        EXPECT_STREQ(record, "3,1.50\n");
    }
}

TEST_F(IOManagerTest, CommandsAddNameAndRemoveChannels)
{
    io.init();
    const std::string out = (folder / "cmd.txt").string();
    keelson::Socket receiver;
    ASSERT_TRUE(receiver.open(false));
    ASSERT_EQ(receiver.bind("127.0.0.1", 0), 0);
    const std::string config = "generic,socket,out,10,127.0.0.1," + std::to_string(receiver.getLocalPort()) + ",udp,testproto";
    EXPECT_TRUE(command("add-io-channel", {{"config", config}, {"name", "my channel"}}));
    EXPECT_EQ(avGetString("/io/channels/my-channel/config"), config);
    EXPECT_TRUE(logged("add-io-channel: replaced illegal characters: my channel -> my-channel"));
    // The cleaned name my-channel is already taken. The command still succeeds, but the channel
    // gets a generated name instead.
    EXPECT_TRUE(command("add-io-channel", {{"config", config}, {"name", "my channel"}}));
    EXPECT_EQ(io.channels().back()->get_name(), "generic-1"); // the first free generated name

    EXPECT_FALSE(command("remove-io-channel", {{"name", "nothing"}}));
    EXPECT_TRUE(logged("remove-io-channel: no channel with name:nothing"));
    EXPECT_TRUE(command("remove-io-channel", {{"name", "my-channel"}}));
    // Removal takes the channel's property node away as well as its list entry; generic-1 is
    // untouched.
    EXPECT_EQ(avGetNode("/io/channels/my-channel"), nullptr);
    EXPECT_EQ(io.channels().size(), 1u);

    EXPECT_FALSE(command("add-io-channel", {{"name", "x"}}));
    EXPECT_TRUE(logged("add-io-channel: missing 'config' argument"));
    // A command's file channel stays inside the whitelist; the command line's does not.
    EXPECT_FALSE(command("add-io-channel", {{"config", "generic,file,out,10," + out + ",testproto"}}));
    EXPECT_TRUE(logged("add-io-channel: access to '" + out + "' is not allowed"));
    // The refusal must come before the file is opened, or an empty file would be left behind.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(io.addChannelFromConfig("generic,file,out,10," + out + ",testproto"));
}

TEST_F(IOManagerTest, AServersClientAddsAndRemovesChannelsDuringTheirPass)
{
    // The property server's client runs the commands inside the server's work of the pass:
    // a channel added there joins the list, and the server removed by its own client's
    // command goes once that command and the pass are over.
    namespace kp = keelson::platform;
    io.init();
    // Port 0 again means a port chosen by the system, read back through boundPort() for the
    // connection.
    ASSERT_NE(io.addChannelFromConfig("telnet,0"), nullptr);
    auto* server = dynamic_cast<AVProps*>(io.channels()[0].get());
    ASSERT_NE(server, nullptr);
    const int fd = kp::socketOpen(true);
    kp::NetAddress address;
    address.set("127.0.0.1", server->boundPort());
    ASSERT_EQ(kp::socketConnect(fd, address), 0);
    // Copied while the server still exists, as the second step removes it.
    const std::string serverName = server->get_name();
    // The counts follow from the one server at the start: adding "second" makes two, and removing
    // the first leaves one.
    const struct {
        std::string line;
        size_t channels;
    } steps[] = {
        {"run add-io-channel config=telnet,0 name=second", 2},
        {"run remove-io-channel name=" + serverName, 1},
    };
    for (const auto& step : steps) {
        const std::string line = step.line + "\r\n";
        ASSERT_EQ(kp::socketSend(fd, line.data(), line.size()), int(line.size()));
        // The line travels over a real connection, so the frame in which it arrives is not fixed.
        // The loop ends as soon as the count fits and gives up after 200 frames.
        for (int i = 0; i < 200 && io.channels().size() != step.channels; ++i)
            frames(1);
        EXPECT_EQ(io.channels().size(), step.channels) << step.line;
    }
    EXPECT_EQ(io.channels()[0]->get_name(), "second");
    // Two more passes run with the first server gone and its client's socket still open.
    frames(2);
    kp::socketClose(fd);
}

TEST_F(IOManagerTest, RequestsThatMakeNoChannel)
{
    // Fields are not trimmed: the blank after the comma becomes part of the medium, " socket",
    // which is unknown.
    request("generic, socket, out, 10, 127.0.0.1, 5500, udp, testproto");
    request("generic,file,out,-5," + (folder / "neg.txt").string() + ",testproto");
    request("generic,file,out,nan," + (folder / "nan.txt").string() + ",testproto");
    request("generic,file,out,10," + (folder / "x.txt").string() + ",../Protocol/testproto");
    request("atcsim,socket,out,1,127.0.0.1,5000,udp");
    // The panel GPS's binary channel needs its second rate, at most the rate.
    request("AV400WSimB,serial,bi,5,/dev/null,9600");
    // Here the second rate of 5 exceeds the rate of 1; the request before it leaves the second
    // rate out altogether.
    request("AV400WSimB,serial,bi,1,/dev/null,9600,5");
    request("generic,file,out");
    // Valid multiplay requests make no channel; they only fill the properties under
    // /sim/multiplay. This one and the next are accepted, the two after them are refused.
    request("multiplay,out,10,127.0.0.1,5000");
    request("multiplay,in,10,,40000");
    request("multiplay,out,10,127.0.0.1");
    request("multiplay,out,10,127.0.0.1,70000");
    // Ports are refused, never cut to 16 bits.
    request("generic,socket,out,10,127.0.0.1,-1,udp,testproto");
    request("generic,socket,in,10,,99999999,udp,testproto");
    // Port 0 is refused for output, which needs a real destination; for the input channel above,
    // the allowed range starts at 0.
    request("generic,socket,out,10,127.0.0.1,0,udp,testproto");
    request("telnet,-1");
    request("props,socket,bi,5,,65536,tcp");
    io.init();
    EXPECT_TRUE(io.channels().empty());
    EXPECT_TRUE(logged("Unknown transport medium \" socket\" for \"generic\""));
    EXPECT_TRUE(logged("I/O channel rate '-5' must be a finite number"));
    EXPECT_TRUE(logged("I/O channel rate 'nan' must be a finite number"));
    EXPECT_TRUE(logged("must be a plain file name under Protocol/"));
    EXPECT_TRUE(logged("Usage: --atcsim=[no-]pedals,input0_config,input1_config,output0_config,output1_config"));
    EXPECT_TRUE(logged("Missing second hz for AV400WSimB."));
    EXPECT_TRUE(logged("AV400WSimB: the second rate '5' must be a finite number of Hz, at most the rate 1"));
    EXPECT_EQ(avGetInt("/sim/multiplay/tx-rate-hz"), 10);
    // Still the port of the first multiplay request: the later one with 70000 changed nothing.
    EXPECT_EQ(avGetInt("/sim/multiplay/txport"), 5000);
    EXPECT_EQ(avGetString("/sim/multiplay/txhost"), "127.0.0.1");
    EXPECT_EQ(avGetInt("/sim/multiplay/rxport"), 40000);
    EXPECT_EQ(avGetString("/sim/multiplay/rxhost"), "");
    EXPECT_TRUE(logged("Ignoring invalid --multiplay option (4 arguments expected: --multiplay=dir,hz,hostname,port)"));
    EXPECT_TRUE(logged("the port '70000' is not a number from 1 to 65535"));
    EXPECT_TRUE(logged("Socket channel for \"generic\" refused: the port '-1' is not a number from 1 to 65535"));
    EXPECT_TRUE(logged("Socket channel for \"generic\" refused: the port '99999999' is not a number from 0 to 65535"));
    EXPECT_TRUE(logged("Socket channel for \"generic\" refused: the port '0' is not a number from 1 to 65535"));
    EXPECT_TRUE(logged("AVProps: the port '-1' is not a number from 0 to 65535"));
    EXPECT_TRUE(logged("AVProps: the port '65536' is not a number from 0 to 65535"));
    // The settings count as a multiplayer request even though the channel list is empty.
    EXPECT_TRUE(io.isMultiplayerRequested());
}

TEST_F(IOManagerTest, RelativeFileNamesAreFilesOfTheExportFolder)
{
    // The export folder is Export below the home folder that is set next. The sub folder is made
    // here, ahead of the channel that writes into it.
    const std::filesystem::path exportDir = folder / "home" / "Export";
    std::filesystem::create_directories(exportDir / "sub");
    globals->setHomeDir(KSPath((folder / "home").string()));
    request("generic,file,out,10,sub/out.txt,testproto");
    // Two steps up from home/Export is the test folder itself, so this name would end up as
    // escaped.txt there, the very place checked below.
    request("generic,file,out,10,../../escaped.txt,testproto");
    io.init();
    frames(1);
    io.shutdown();
    EXPECT_EQ(file("home/Export/sub/out.txt"), "3,1.50\n");
    EXPECT_TRUE(logged("File channel \"../../escaped.txt\" refused: a relative name must stay inside"));
    EXPECT_FALSE(std::filesystem::exists(folder / "escaped.txt"));
    // The name must not be taken relative to the working directory of the process either.
    EXPECT_FALSE(std::filesystem::exists("sub/out.txt"));
}
