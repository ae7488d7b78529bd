// The cockpit board protocol "atcsim": its request, the lock / input / hook / output /
// release cycle over the driver's files and over scripted boards, a refused lock, boards
// that cannot be reached, and the script hook.

#include "src/Network/atc_main.hpp"

#include "src/Main/av_props.hpp"
#include "src/Network/io_manager.hpp"
#include "src/Network/tests/atc_fake_board.hpp"
#include "src/Scripting/tests/ember_test_support.hpp"

#include "keelson/ember/heap.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class ATCMainTest : public avtest::EmberTest
{
protected:
    // The protocol for the request, reaching its boards through the fake ones.
    std::unique_ptr<AVATCMain> made(const std::string& request)
    {
        std::unique_ptr<AVATCMain> atc = AVATCMain::fromRequest(keelson::strutils::split(request, ","), false);
        if (atc) {
            auto scripted = std::make_unique<avtest::FakeBoards>();
            fake = scripted.get();
            atc->setDevice(std::move(scripted));
        }
        return atc;
    }
    void entries(const std::string& node, const std::string& body)
    {
        const std::string text = "<PropertyList>" + body + "</PropertyList>";
        readProperties(text.c_str(), int(text.size()), avGetNode(node, true));
    }
    // A driver folder: both lock files held, and the images of board 0.
    KSPath driverFolder()
    {
        const KSPath folder = root / "driver";
        for (const char* board : {"board0", "board1"})
            avtest::writeFile(folder / board / "lock", std::string(1, '\1'));
        std::string analog(kATCAnalogInBytes, '\0');
        analog[2 * 1] = 0x03;  // channel 1 at 1023
        analog[2 * 1 + 1] = char(0xFF);
        avtest::writeFile(folder / "board0" / "analog_in", analog);
        avtest::writeFile(folder / "board0" / "switches", std::string(kATCSwitchBytes, '\0'));
        avtest::writeFile(folder / "board0" / "radios", std::string(kATCRadioSwitchBytes, '\0'));
        avtest::writeFile(folder / "board0" / "analog_out", "");
        return folder;
    }

    avtest::FakeBoards* fake = nullptr;
};

TEST_F(ATCMainTest, TheRequestSetsThePedalSwitchAndTheBoardSides)
{
    struct Case {
        const char* request;
        bool valid;
        bool ignorePedals;
    };
    const Case cases[] = {
        {"atcsim,no-pedals,in0.xml,,out0.xml,", true, true},
        {"atcsim,pedals,in0.xml,,out0.xml,", true, false},
        {"atcsim,No-Pedals,in0.xml,,out0.xml,", true, false},
        {"atcsim,no-pedals,in0.xml,,out0.xml", false, false},
        {"atcsim,no-pedals,in0.xml,,out0.xml,,script.emb", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        avtest::LogCapture log(KS_ALERT);
        avSetBool("/input/atcsim/ignore-pedal-controls", false);
        std::unique_ptr<AVATCMain> atc = made(c.request);
        ASSERT_EQ(bool(atc), c.valid);
        if (!c.valid) {
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Usage: --atcsim=[no-]pedals,input0_config"));
            continue;
        }
        EXPECT_EQ(avGetBool("/input/atcsim/ignore-pedal-controls"), c.ignorePedals);
        EXPECT_DOUBLE_EQ(atc->rate_hz(), 30);
        ASSERT_TRUE(atc->open());
        EXPECT_TRUE(atc->enabled());
        EXPECT_TRUE(atc->input(0) && atc->output(0));
        EXPECT_FALSE(atc->input(1) || atc->output(1));
        EXPECT_EQ(atc->input(0)->configPath().utf8Str(), "in0.xml");
        EXPECT_FALSE(atc->open());
        // Board 1 has no side: its lock is never asked for.
        EXPECT_TRUE(atc->process());
        EXPECT_EQ(fake->boards[0].locks, 1);
        EXPECT_EQ(fake->boards[0].releases, 1);
        EXPECT_EQ(fake->boards[1].locks, 0);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "the channel is already in use, ignoring"));
    }
}

TEST_F(ATCMainTest, WithoutBoardSidesACycleTakesNoLockAndOnlyRunsTheHook)
{
    start();
    const std::string module = "var update = func { setprop(\"/test/hooked\", 1); }";
    ASSERT_TRUE(sys->createModule("atcsim", "atcsim.emb", module.data(), int(module.size())));
    std::unique_ptr<AVATCMain> atc = made("atcsim,pedals,,,,");
    ASSERT_TRUE(atc->open());
    EXPECT_EQ(fake->opens, 1);
    EXPECT_TRUE(atc->process());
    EXPECT_EQ(fake->boards[0].locks + fake->boards[1].locks, 0);
    EXPECT_TRUE(avGetBool("/test/hooked"));
    EXPECT_TRUE(atc->close());
    EXPECT_EQ(fake->closes, 1);
}

TEST_F(ATCMainTest, ACycleTakesTheLockReadsWritesAndGivesItBackThroughTheDriverFiles)
{
    const KSPath folder = driverFolder();
    avSetString("/input/atcsim/driver-root", folder.utf8Str());
    // The input side's entries come from the file the request names.
    avtest::writeFile(root / "input0.xml",
                      "<?xml version=\"1.0\"?><PropertyList><analog-in><channel n=\"1\"><type>flight</type>"
                      "<prop>/controls/flight/elevator</prop><center>512</center></channel></analog-in></PropertyList>");
    entries("/output/atc-board[0]", "<analog-outputs><analog-out n=\"0\"><prop>/engines/engine/rpm</prop>"
                                    "<value-hi>100</value-hi><meter-hi>1023</meter-hi></analog-out></analog-outputs>");
    avSetDouble("/engines/engine/rpm", 50);
    avSetDouble("/sim/time/delta-realtime-sec", 1.0 / 30);
    globals->createChannelRequests();
    globals->getChannelRequests()->push_back("atcsim,pedals," + (root / "input0.xml").utf8Str() + ",,out0,");

    AVIO io;
    io.init();
    ASSERT_EQ(io.channels().size(), 1u);
    EXPECT_EQ(io.channels()[0]->get_name(), "atcsim");
    EXPECT_EQ(avGetString("/io/channels/atcsim/config").rfind("atcsim,pedals,", 0), 0u);
    io.update(1.0 / 30);

    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 1);
    EXPECT_EQ(avtest::readFile(folder / "board0" / "lock"), std::string(1, '\0'));
    // Board 1 has no side: its lock stays as the driver left it.
    EXPECT_EQ(avtest::readFile(folder / "board1" / "lock"), std::string(1, '\1'));
    const std::string meters = avtest::readFile(folder / "board0" / "analog_out");
    ASSERT_EQ(meters.size(), size_t(kATCAnalogOutBytes));
    EXPECT_EQ(uint8_t(meters[0]), 0x01);
    EXPECT_EQ(uint8_t(meters[1]), 0xFF);
    // The radio display goes to the driver's "radios" file: no unit has power.
    const std::string radios = avtest::readFile(folder / "board0" / "radios");
    ASSERT_EQ(radios.size(), size_t(kATCRadioDisplayBytes));
    EXPECT_EQ(uint8_t(radios[6]), 0xFF);

    // A truncated image is left unread: the last whole one stays in use.
    avtest::LogCapture log(KS_ALERT);
    avtest::writeFile(folder / "board0" / "analog_in", std::string(10, '\0'));
    avtest::writeFile(folder / "board0" / "lock", std::string(1, '\1'));
    avSetDouble("/controls/flight/elevator", 0.4);
    io.update(1.0 / 30);
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/elevator"), 1);
    EXPECT_EQ(avtest::readFile(folder / "board0" / "lock"), std::string(1, '\0'));
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "the image analog_in gave 10 of 64 bytes"));
    io.shutdown();
}

TEST_F(ATCMainTest, ACommandsConfigurationIsReadOnlyWhereTheWhitelistAllows)
{
    const KSPath folder = driverFolder();
    avSetString("/input/atcsim/driver-root", folder.utf8Str());
    const std::string entries = "<?xml version=\"1.0\"?><PropertyList><analog-in><channel n=\"1\"><type>flight</type>"
                                "<prop>/controls/flight/elevator</prop></channel></analog-in></PropertyList>";
    avtest::writeFile(root / "outside.xml", entries);
    avtest::writeFile(data / "Input" / "board0.xml", entries);
    AVIO io;
    {
        avtest::LogCapture log(KS_ALERT);
        AVProtocol* p = io.addChannelFromConfig("atcsim,pedals," + (root / "outside.xml").utf8Str() + ",,,", true);
        ASSERT_TRUE(p);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "is not allowed; the configuration in /input/atc-board[0]"));
        EXPECT_FALSE(avHasNode("/input/atc-board[0]/analog-in"));
        io.shutdown();
    }
    // A file in the data folder is one the command may read.
    EXPECT_TRUE(io.addChannelFromConfig("atcsim,pedals," + (data / "Input" / "board0.xml").utf8Str() + ",,,", true));
    EXPECT_TRUE(avHasNode("/input/atc-board[0]/analog-in/channel[1]"));
    io.shutdown();
}

// The hook calls what the module holds at each cycle, wherever its entries have moved: on
// the cycle right after the change (the entries it kept from the cycle before are stale)
// and on the next (entries kept again), and waits while there is nothing to call.
TEST_F(ATCMainTest, TheHookCallsTheFunctionTheModuleHoldsNow)
{
    start();
    const std::string module = "var update = func { setprop(\"/test/hooked\", \"first\"); }";
    ASSERT_TRUE(sys->createModule("atcsim", "atcsim.emb", module.data(), int(module.size())));
    std::unique_ptr<AVATCMain> atc = made("atcsim,pedals,,,,");
    ASSERT_TRUE(atc->open());
    EXPECT_TRUE(atc->process());
    EXPECT_EQ(avGetString("/test/hooked"), "first");
    const struct {
        const char* change;
        const char* heard;  // empty: the hook waits
        bool collect;       // a full collection after the change
    } cases[] = {
        {"atcsim.update = func { setprop(\"/test/hooked\", \"replaced\"); };", "replaced", false},
        // Deleted, the module's store rebuilt by new names, and made again elsewhere.
        {"delete(atcsim, \"update\"); for (var i = 0; i < 40; i += 1) atcsim[\"k\" ~ i] = i;"
         " atcsim.update = func { setprop(\"/test/hooked\", \"again\"); };",
         "again", false},
        // The globals' store rebuilt by new names.
        {"for (var i = 0; i < 300; i += 1) globals[\"hookTest\" ~ i] = i;"
         " atcsim.update = func { setprop(\"/test/hooked\", \"grown\"); };",
         "grown", false},
        // The module deleted and another namespace put in its place.
        {"delete(globals, \"atcsim\"); globals.atcsim = {update: func { setprop(\"/test/hooked\", \"other\"); }};",
         "other", false},
        // Another namespace written over the module's entry, the old one then collected.
        {"globals.atcsim = {update: func { setprop(\"/test/hooked\", \"over\"); }};", "over", false},
        {"globals.atcsim = {update: func { setprop(\"/test/hooked\", \"collected\"); }};", "collected", true},
        // Something else than a function, or than a namespace, and back.
        {"atcsim.update = 7;", "", false},
        {"atcsim.update = func { setprop(\"/test/hooked\", \"back\"); };", "back", false},
        {"globals.keptHook = atcsim; globals.atcsim = 7;", "", true},
        {"globals.atcsim = globals.keptHook;", "back", false},
        // A name added beside it, the stores keeping their size.
        {"atcsim.extra = 1; atcsim.update = func { setprop(\"/test/hooked\", \"beside\"); };", "beside", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sys->parseAndRun(c.change)) << c.change;
        if (c.collect)
            emGC();
        for (int cycle = 0; cycle < 2; ++cycle) {
            avSetString("/test/hooked", "");
            EXPECT_TRUE(atc->process());
            EXPECT_EQ(avGetString("/test/hooked"), c.heard) << c.change << ", cycle " << cycle;
        }
    }
    EXPECT_TRUE(atc->close());
}

TEST_F(ATCMainTest, ARefusedLockSkipsItsBoardButNotTheHookOrTheOtherBoard)
{
    start();
    const std::string module = "var cycles = 0; var update = func { cycles += 1; setprop(\"/test/cycles\", cycles); }";
    ASSERT_TRUE(sys->createModule("atcsim", "atcsim.emb", module.data(), int(module.size())));
    std::unique_ptr<AVATCMain> atc = made("atcsim,pedals,in0,in1,out0,out1");
    ASSERT_TRUE(atc->open());
    fake->boards[0].lockAnswer = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(atc->process());
    EXPECT_EQ(avGetInt("/test/cycles"), 3);
    const avtest::FakeBoards::Board& b0 = fake->boards[0];
    const avtest::FakeBoards::Board& b1 = fake->boards[1];
    EXPECT_EQ(b0.locks, 3);
    EXPECT_EQ(b0.reads, 0);
    EXPECT_TRUE(b0.written.empty());
    EXPECT_EQ(b0.releases, 0);
    EXPECT_EQ(b1.locks, 3);
    EXPECT_EQ(b1.reads, 9);
    EXPECT_EQ(b1.written.size(), 2u);
    EXPECT_EQ(b1.releases, 3);

    // Without the module the hook waits, said once rather than as an error every cycle,
    // and the boards go on.
    sys->deleteModule("atcsim");
    avtest::LogCapture log(KS_INFO);
    EXPECT_TRUE(atc->process());
    EXPECT_TRUE(atc->process());
    EXPECT_EQ(b1.releases, 5);
    const auto messages = log.take();
    EXPECT_FALSE(avtest::LogCapture::contains(messages, "undefined symbol"));
    EXPECT_FALSE(avtest::LogCapture::contains(messages, "Ember: atcsim.update() failed!"));
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const avtest::LoggedMessage& m) {
                                return m.text == "No script function atcsim.update is loaded; atcsim.update() waits for one";
                            }),
              1);

    // A script system made again (a reset) is the one the hook calls into.
    sys->shutdown();
    globals->getSubsystemMgr()->remove("ember");
    sys.reset();
    start();
    ASSERT_TRUE(sys->createModule("atcsim", "atcsim.emb", module.data(), int(module.size())));
    EXPECT_TRUE(atc->process());
    EXPECT_EQ(avGetInt("/test/cycles"), 1);
    EXPECT_TRUE(atc->close());
}

TEST_F(ATCMainTest, BoardsThatCannotBeReachedLeaveTheProtocolOffAndTheSimulatorRunning)
{
    avtest::LogCapture log(KS_INFO);
    // An empty driver folder: no lock files.
    keelson::Dir(root / "nodriver").create(0755);
    avSetString("/input/atcsim/driver-root", (root / "nodriver").utf8Str());
    AVIO io;
    EXPECT_EQ(io.addChannelFromConfig("atcsim,pedals,in0,,,"), nullptr);
    EXPECT_TRUE(io.channels().empty());
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Error opening " + (root / "nodriver").utf8Str() + "/board0/lock"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "I/O Channel config failed."));

    // A lock file that will not close turns the protocol off with its message.
    std::unique_ptr<AVATCMain> atc = made("atcsim,pedals,in0,,,");
    ASSERT_TRUE(atc->open());
    fake->closeError = "Error closing lock0_fd: Input/output error";
    avtest::LogCapture closing(KS_ALERT);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(atc->close());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AVATCMain::close()\n");
    EXPECT_FALSE(atc->enabled());
    EXPECT_TRUE(avtest::LogCapture::contains(closing.take(), "Error closing lock0_fd"));
    // Nothing is touched after the boards went.
    EXPECT_TRUE(atc->process());
    EXPECT_EQ(fake->boards[0].locks, 0);
    io.shutdown();
}

} // namespace
