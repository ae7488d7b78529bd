// The voice manager and its speech-server voice: the text filter, the exact bytes a Festival
// server receives (from a recording peer of the test's own and from Debian's festival), the
// refusal of commands hidden in messages, pausing, and what becomes of a server that is not
// there, answers wrongly, goes away or floods.
#include "src/Sound/festival_voice.hpp"
#include "src/Sound/tests/speech_peer.hpp"
#include "src/Sound/voice.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using avsoundtest::SpeechPeer;

const char* const kSettings = "(set! default_after_synth_hooks (list (lambda (utt)(utt.wave.rescale utt 1 t))))\r\n"
                              "(set! int_lr_params '((target_f0_mean 110)(target_f0_std 14)(model_f0_mean 170)"
                              "(model_f0_std 34)))\r\n"
                              "(Parameter.set 'Duration_Stretch 1)\r\n";

class VoiceTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        props()->setBoolValue("/sim/sound/working", true);
        props()->setBoolValue("/sim/sound/voices/enabled", true);
        props()->setStringValue("/sim/sound/voices/host", "127.0.0.1");
    }
    void TearDown() override
    {
        if (mgr)
            mgr->shutdown();
        mgr.reset();
        GlobalsTest::TearDown();
    }

    /// A speech-server voice configured at index n with volume 1, pitch 110, speed 1.
    KSPropertyNode* festivalVoice(int n = 0, const std::string& preamble = "")
    {
        KSPropertyNode* v = props()->getNode("/sim/sound/voices")->getChild("voice", n, true);
        v->setBoolValue("festival", true);
        v->setStringValue("desc", "tower");
        v->setDoubleValue("volume", 1);
        v->setDoubleValue("pitch", 110);
        v->setDoubleValue("speed", 1);
        if (!preamble.empty())
            v->setStringValue("preamble", preamble);
        return v;
    }
    void start(const std::string& port)
    {
        props()->setStringValue("/sim/sound/voices/port", port);
        mgr = std::make_unique<AVVoiceMgr>();
        mgr->init();
    }
    void say(const std::string& text, int n = 0)
    {
        props()->getNode("/sim/sound/voices")->getChild("voice", n)->setStringValue("text", text);
    }

    std::unique_ptr<AVVoiceMgr> mgr;
};

TEST(VoiceTextFilter, BracesAmpersandsAndControlBytesBecomeSpeakableText)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Tower, {ATC|A T C} cleared & ready", "Tower, A T C cleared  and  ready"},
        {"say \"hi\" \\ there", "say \"hi\" \\ there"},  // escaping is the sender's business
        {"cleared {to land", "cleared "},
        {"lone } brace", "lone  brace"},
        {"line\nfeed\ttab\rreturn", "line feed tab return"},
        {"bell\x07 byte \xc3\xa9", "bell byte "},
        {"a|b_c<d>e", "a b c d e"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AVVoiceMgr::AVVoice::cleanText(c.in), c.out) << c.in;
}

TEST(VoiceTextFilter, SayTextEscapesQuotesAndBackslashes)
{
    EXPECT_EQ(AVFestivalVoice::sayText("say \"hi\" \\ there"), "(SayText \"say \\\"hi\\\" \\\\ there\")");
    EXPECT_EQ(AVFestivalVoice::speedCommand(1.5), "(Parameter.set 'Duration_Stretch 1.5)");
    EXPECT_EQ(AVFestivalVoice::pitchCommand(123.4567891), "(set! int_lr_params '((target_f0_mean 123.457)"
                                                          "(target_f0_std 14)(model_f0_mean 170)(model_f0_std 34)))");
}

TEST_F(VoiceTest, ServerReceivesHandshakePreambleSettingsAndEscapedMessages)
{
    SpeechPeer peer;
    festivalVoice(0, "(voice_kal_diphone)");
    avtest::LogCapture log(KS_INFO);
    start(peer.portText());
    const std::string established = "VOICE: connection to Festival server on `127.0.0.1:" + peer.portText() + "' established";
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), established));

    say("Tower, {ATC|A T C} cleared & ready");
    say("say \"hi\" \\ there");
    const std::string expected = std::string("(+ 1 2)\r\n(voice_kal_diphone)\r\n") + kSettings +
                                 "(SayText \"Tower, A T C cleared  and  ready\")\r\n"
                                 "(SayText \"say \\\"hi\\\" \\\\ there\")\r\n";
    EXPECT_EQ(peer.waitFor(expected), expected);

    // A changed setting goes out once; the same value again sends nothing.
    props()->setDoubleValue("/sim/sound/voices/voice/speed", 1.5);
    mgr->update(0.1);
    mgr->update(0.1);
    say("end");
    const std::string tail = "(Parameter.set 'Duration_Stretch 1.5)\r\n(SayText \"end\")\r\n";
    EXPECT_EQ(peer.waitFor(expected + tail), expected + tail);
}

TEST_F(VoiceTest, MessagesThatLookLikeCommandsAreSpokenUnlessCommandsAreAllowed)
{
    const std::string hostile = "(system \"rm -rf ~\")";
    for (bool allowed : {false, true}) {
        SpeechPeer peer;
        festivalVoice();
        props()->setBoolValue("/sim/sound/voices/allow-festival-commands", allowed);
        start(peer.portText());
        say(hostile);
        say("done");
        const std::string sent = allowed ? hostile + "\r\n" : "(SayText \"(system \\\"rm -rf ~\\\")\")\r\n";
        const std::string expected = std::string("(+ 1 2)\r\n") + kSettings + sent + "(SayText \"done\")\r\n";
        EXPECT_EQ(peer.waitFor(expected), expected) << "allowed " << allowed;
        mgr->shutdown();
        mgr.reset();
    }
}

TEST_F(VoiceTest, EveryQueuedMessageIsSpokenInOrder)
{
    SpeechPeer peer;
    festivalVoice();
    start(peer.portText());
    std::string expected = std::string("(+ 1 2)\r\n") + kSettings;
    for (int i = 0; i < 300; ++i) {
        say("message " + std::to_string(i));
        expected += "(SayText \"message " + std::to_string(i) + "\")\r\n";
    }
    EXPECT_EQ(peer.waitFor(expected), expected);
}

TEST_F(VoiceTest, WritesWhilePausedAreDropped)
{
    SpeechPeer peer;
    festivalVoice();
    start(peer.portText());
    props()->setBoolValue("/sim/sound/working", false);
    mgr->update(0.1);
    say("lost");
    props()->setBoolValue("/sim/sound/working", true);
    mgr->update(0.1);
    say("heard");
    const std::string expected = std::string("(+ 1 2)\r\n") + kSettings + "(SayText \"heard\")\r\n";
    EXPECT_EQ(peer.waitFor(expected), expected);
}

TEST_F(VoiceTest, AServerThatIsNotThereOrAnswersWronglyGivesASynthesiserVoice)
{
    struct Case {
        const char* name;
        const char* reply;  // null: nothing listens
    } cases[] = {{"nothing listening", nullptr}, {"garbage", "NO\n"}, {"short answer", "L"}, {"closes", ""}};
    for (const Case& c : cases) {
        std::unique_ptr<SpeechPeer> peer;
        std::string port;
        if (c.reply) {
            peer = std::make_unique<SpeechPeer>(c.reply);
            port = peer->portText();
        } else {
            SpeechPeer gone;
            port = gone.portText();  // closed again: nothing listens there now
        }
        festivalVoice();
        avtest::LogCapture log(KS_WARN);
        start(port);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "failed to create festival voice, falling back to flite voice"))
            << c.name;
        ASSERT_EQ(mgr->voices().size(), 1u) << c.name;
        EXPECT_EQ(dynamic_cast<AVFestivalVoice*>(mgr->voices()[0].get()), nullptr) << c.name;
        mgr->shutdown();
        mgr.reset();
    }
}

TEST_F(VoiceTest, ALostServerIsReconnectedAtTheNextMessageAtMostEveryTenSeconds)
{
    SpeechPeer peer;
    festivalVoice();
    peer.closeAfterHandshake(1);
    avtest::LogCapture log(KS_WARN);
    start(peer.portText());
    const std::string first = std::string("(+ 1 2)\r\n");
    peer.waitFor(first);
    // Gone before the next message, not somewhere among the next few: a message written before
    // the close reached us would go out unnoticed, and the loss would be found one later.
    ASSERT_EQ(peer.waitForClosed(1), 1);

    say("into the void");  // the server has gone: dropped and said so
    say("again");          // within ten seconds of the last attempt: not retried
    mgr->waitUntilSpoken();
    mgr->update(10.0);
    say("back");           // retried: handshake, settings, then the message
    const std::string expected = first + "(+ 1 2)\r\n" + kSettings + "(SayText \"back\")\r\n";
    EXPECT_EQ(peer.waitFor(expected), expected);
    EXPECT_EQ(peer.waitForConnections(2), 2);
    const auto messages = log.take();
    // Found closed when the settings went out (or, at the latest, with the first message).
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "' dropped: "));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "message dropped: into the void"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "message dropped: again"));
}

TEST_F(VoiceTest, AServerThatFloodsIsDropped)
{
    // The flood follows the settings and is all in before the message goes: found at its send.
    // (Sent any earlier, it could arrive in parts between the settings' sends, none of them a
    // flood on its own.)
    SpeechPeer peer;
    const std::string before = std::string("(+ 1 2)\r\n") + kSettings;
    peer.sendWhenSeen(before, std::string(AVFestivalVoice::kFloodBytes + 4096, 'x'));
    festivalVoice();
    avtest::LogCapture log(KS_WARN);
    start(peer.portText());
    ASSERT_EQ(peer.waitFor(before), before);
    ASSERT_TRUE(peer.waitUntilSent());
    say("hello");
    mgr->waitUntilSpoken();
    mgr->shutdown();
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "bytes at once"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "message dropped: hello"));
    EXPECT_EQ(peer.bytes(), before);
}

TEST_F(VoiceTest, DisabledVoicesMakeNothingAndListenToNothing)
{
    props()->setBoolValue("/sim/sound/voices/enabled", false);
    KSPropertyNode* v = festivalVoice();
    start("1");
    EXPECT_TRUE(mgr->voices().empty());
    EXPECT_EQ(v->getNode("text"), nullptr);
}

// Debian's festival as the server, on 127.0.0.1 and a port of the test's choosing.
TEST_F(VoiceTest, RealFestivalServerIsGreeted)
{
    const KSPath start_file = root / "start.scm";
    int port = 0;
    std::unique_ptr<keelson::platform::ChildProcess> festival;
    bool started = false;
    // A free port can be taken by a test running beside this one before festival, slow to
    // start, binds it; festival then ends ("socket: bind failed") and is started again on
    // another port.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        {
            SpeechPeer probe;  // a free port, given back at once
            port = probe.port();
        }
        {
            std::ofstream out(start_file.utf8Str());
            out << "(set! server_port " << port << ")\n(set! server_access_list '(\"localhost\" \"127.0.0.1\"))\n";
        }
        // festival has no setting for its address: the preloaded shim keeps it on 127.0.0.1.
        festival = keelson::platform::ChildProcess::start(
            {"env", std::string("LD_PRELOAD=") + LOOPBACK_BIND, "festival", "--server", start_file.utf8Str()}, true);
        ASSERT_TRUE(festival) << "festival could not be started";
        std::string line;
        while (!started && festival->readLine(line))
            started = line.find("server started on port") != std::string::npos;
    }
    ASSERT_TRUE(started) << "festival did not start its server";

    festivalVoice();
    avtest::LogCapture log(KS_INFO);
    start(std::to_string(port));
    EXPECT_TRUE(avtest::LogCapture::contains(
        log.take(), "VOICE: connection to Festival server on `127.0.0.1:" + std::to_string(port) + "' established"));
    ASSERT_EQ(mgr->voices().size(), 1u);
    EXPECT_NE(dynamic_cast<AVFestivalVoice*>(mgr->voices()[0].get()), nullptr);
    mgr->shutdown();
    festival->terminate();
    festival->wait();
}

} // namespace
