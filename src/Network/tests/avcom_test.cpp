// The voice radio: call numbers and ranges as tables, and whole calls against the test's own
// IAX2 peer (iax2_peer.py on 127.0.0.1), seen by the peer and by tshark on the loopback
// interface: registration and calls with their MD5 challenge, the numbers dialled for a
// station and for the special frequencies, retuning, push-to-talk, the server's text reaching
// the property tree on the main thread, and the account never written to the log.
#include "src/Network/avcom.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/io/socket.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/sound/sound_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef IAX2_PEER
#error IAX2_PEER must name the IAX2 peer script
#endif

namespace {

constexpr double kLat = 50.0333, kLon = 8.5706, kElevM = 111.0;  // the test's EDDF

TEST(AVComNumbers, CallNumbersAndFrequencies)
{
    const struct {
        double mhz;
        const char* ident;
        const char* number;
    } cases[] = {
        {118.500, "EDDF", "0169686870118500"}, {121.500, "ZZZZ", "0190909090121500"},
        {910.000, "ZZZZ", "0190909090910000"}, {118.500, "X1", "0132328849118500"},
        {118.500, "eddf", "0169686870118500"},  // upper-cased: one room per frequency
        {118.500, "ED-F", ""},                   {118.500, "ED F", ""},
        {118.500, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AVCom::callNumber(c.mhz, c.ident), c.number) << c.ident << " " << c.mhz;

    EXPECT_EQ(AVCom::khz(118.005), 118000);
    EXPECT_EQ(AVCom::khz(118.0083), 118010);
    for (double special : {910.0, 911.0, 700.0, 123.45, 122.75, 121.5, 123.5})
        EXPECT_TRUE(AVCom::isSpecialFrequency(special)) << special;
    EXPECT_FALSE(AVCom::isSpecialFrequency(118.5));

    EXPECT_EQ(AVCom::cleanText(std::string("Tower\x07, go\nahead\x7f") + std::string(600, 'x')).size(), AVCom::kMaxTextBytes);
    EXPECT_EQ(AVCom::cleanText("Tower\x07, go\nahead"), "Tower, goahead");
}

class AVComTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        cache.reset(NavDataCache::createInstance());
        AVAirport::clearAirportsCache();
        const KSGeod eddf = KSGeod::fromDegM(kLon, kLat, kElevM);
        const PositionedID airport = cache->insertAirport(AVPositioned::AIRPORT, "EDDF", "Frankfurt Test");
        cache->updatePosition(airport, eddf);
        cache->insertCommStation(AVPositioned::TOWER, "TWR", eddf, 118500, 50, airport);
        cache->insertCommStation(AVPositioned::APPROACH_DEPARTURE, "APP", eddf, 118600, 50, airport);
        fly(eddf, 0);

        avSetString("/sim/multiplay/callsign", "VNS123");
        avSetString("/sim/version/aerovane", "2026.4");
        avSetString("/sim/avcom/register/username", "pilot");
        avSetString("/sim/avcom/register/password", "secret");
        avSetBool("/sim/avcom/show-messages", true);
        avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.5);
        avSetDouble("/instrumentation/comm[0]/volume", 0.8);
        avSetInt("/controls/radios/comm-radio-selected", 1);
    }
    void TearDown() override
    {
        if (com)
            com->shutdown();
        com.reset();
        if (peer) {
            peer->terminate();
            peer->wait();
        }
        cache.reset();
        AVAirport::clearAirportsCache();
        GlobalsTest::TearDown();
    }

    static void fly(const KSGeod& at, double aboveFt)
    {
        avSetDouble("/position/latitude-deg", at.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", at.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", at.getElevationM() / 0.3048 + aboveFt);
    }

    /// Starts the peer; its port.
    int startPeer(const std::string& option = "")
    {
        std::vector<std::string> argv = {"python3", IAX2_PEER, "--password", "secret"};
        if (!option.empty())
            argv.push_back(option);
        peer = keelson::platform::ChildProcess::start(argv, true);
        EXPECT_TRUE(peer);
        std::string line;
        EXPECT_TRUE(peer && peer->readLine(line));
        EXPECT_EQ(line.rfind("PORT ", 0), 0u) << line;
        return line.size() > 5 ? std::stoi(line.substr(5)) : 0;
    }
    /// The peer's first line not taken yet that begins with `prefix`; the registration and
    /// the calls run side by side, so lines of the other kind wait to be asked for.
    std::string expect(const std::string& prefix)
    {
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if (it->rfind(prefix, 0) == 0) {
                const std::string line = *it;
                waiting.erase(it);
                return line;
            }
        std::string line;
        while (peer->readLine(line)) {
            seen += line + "\n";
            if (line.rfind(prefix, 0) == 0)
                return line;
            waiting.push_back(line);
        }
        ADD_FAILURE() << "the peer ended without " << prefix << "; it said:\n" << seen;
        return {};
    }
    void startRadio(int port)
    {
        avSetString("/sim/avcom/server", "127.0.0.1:" + std::to_string(port));
        com = std::make_unique<AVCom>();
        com->bind();
        com->init();
        com->postinit();
    }
    /// One check's worth of update time.
    void check() { com->update(AVCom::kCheckSeconds + 0.01); }

    std::unique_ptr<NavDataCache> cache;
    std::unique_ptr<keelson::platform::ChildProcess> peer;
    std::unique_ptr<AVCom> com;
    std::string seen;
    std::vector<std::string> waiting;
};

TEST_F(AVComTest, RangeFollowsTheLineOfSightWithinTheStationsBounds)
{
    const KSGeod tower = KSGeod::fromDegM(kLon, kLat, kElevM);
    const PositionedID airport = cache->insertAirport(AVPositioned::AIRPORT, "EDFE", "Range Test");
    cache->updatePosition(airport, tower);
    cache->insertCommStation(AVPositioned::TOWER, "TWR", tower, 119900, 50, airport);
    cache->insertCommStation(AVPositioned::ATIS, "ATIS", tower, 127500, 50, airport);
    avSetString("/sim/avcom/server", "");
    AVCom radio;
    radio.bind();
    radio.init();

    const struct {
        double mhz, nm, aboveFt;
        bool inRange;
    } cases[] = {
        {119.900, 40, 1000, false},  // tower: min(50, 1.23 √1000 = 38.9)
        {119.900, 30, 1000, true},
        {127.500, 15, 0, true},      // another type: at least 20
        {127.500, 25, 0, false},
        {121.500, 400, 0, true},     // guard needs no station
    };
    for (const auto& c : cases) {
        fly(KSGeodesy::direct(tower, 90, c.nm * 1852), c.aboveFt);
        const std::string ident = radio.stationIdent(c.mhz);
        EXPECT_EQ(ident, c.mhz == 121.5 ? "ZZZZ" : "EDFE");
        EXPECT_EQ(radio.withinRange(c.mhz), c.inRange) << c.mhz << " at " << c.nm << " nm";
    }
    EXPECT_EQ(radio.stationIdent(135.0), "");
}

TEST_F(AVComTest, WithoutAServerTheRadioStaysIdleWithOneMessage)
{
    avtest::LogCapture log(KS_INFO);
    avSetString("/sim/avcom/server", "");
    AVCom radio;
    radio.bind();
    radio.init();
    radio.postinit();
    radio.postinit();
    radio.update(1.0);
    EXPECT_FALSE(radio.initialised());
    EXPECT_EQ(radio.kit(), nullptr);
    int said = 0;
    for (const auto& m : log.take())
        said += m.text.find("no voice-radio server") != std::string::npos;
    EXPECT_EQ(said, 1);
}

TEST_F(AVComTest, CallsFollowTheRadioAndTheAccountStaysOutOfTheLog)
{
    avtest::LogCapture log(KS_BULK);
    const int port = startPeer();
    avSetBool("/sim/avcom/register/enabled", true);
    startRadio(port);
    ASSERT_TRUE(com->initialised());

    // Device 0 is the sound manager's output; capture devices, when there are any, follow.
    EXPECT_EQ(avGetString("/sim/avcom/device[0]/name"), "default");
    EXPECT_TRUE(avGetBool("/sim/avcom/device[0]/available-output"));
    EXPECT_FALSE(avGetBool("/sim/avcom/device[0]/available-input"));
    EXPECT_EQ(avGetInt("/sim/avcom/device-output"), 0);

    EXPECT_EQ(expect("REG "), "REG pilot ok");
    EXPECT_EQ(expect("NEW "), "NEW called=0169686870118500 calling_number=VANESIM-2026.4 calling_name=VNS123 "
                              "format=0x200 capability=0x204 username=pilot");
    EXPECT_EQ(expect("AUTH "), "AUTH ok");
    expect("ANSWERED ");

    // The server's text reaches the property tree in a later update of the main thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (avGetString("/sim/messages/atc").empty() && std::chrono::steady_clock::now() < until) {
        com->update(0.001);
        std::this_thread::yield();
    }
    EXPECT_EQ(avGetString("/sim/messages/atc"), "Frankfurt Tower, go ahead");

    // Push-to-talk publishes the transmit frequency and power, and takes them back.
    avSetInt("/controls/radios/comm-ptt", 1);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/multiplay/comm-transmit-frequency-hz"), 118500000.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/multiplay/comm-transmit-power-norm"), 1.0);
    EXPECT_FLOAT_EQ(com->audio()->inputLevel(), 1.0f);
    EXPECT_FLOAT_EQ(com->audio()->outputLevel(), 0.0f);
    avSetDouble("/instrumentation/comm[0]/volume", 0.5);  // ignored while talking
    EXPECT_FLOAT_EQ(com->audio()->outputLevel(), 0.0f);
    avSetInt("/controls/radios/comm-ptt", 0);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/multiplay/comm-transmit-frequency-hz"), 0.0);
    EXPECT_DOUBLE_EQ(avGetDouble("/sim/multiplay/comm-transmit-power-norm"), 0.0);
    EXPECT_FLOAT_EQ(com->audio()->inputLevel(), 0.0f);
    EXPECT_FLOAT_EQ(com->audio()->outputLevel(), 0.5f);

    // The speaker level is clamped in place, without the handler running again.
    avSetFloat("/sim/avcom/speaker-level", 1.7f);
    EXPECT_FLOAT_EQ(avGetFloat("/sim/avcom/speaker-level"), 1.0f);
    EXPECT_FLOAT_EQ(com->audio()->outputLevel(), 1.0f);

    // A new frequency drops the call and dials again at the next check.
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.6);
    EXPECT_DOUBLE_EQ(com->commFrequency(), 118.6);
    check();
    expect("HANGUP ");
    EXPECT_EQ(expect("NEW ").substr(0, 27), "NEW called=0169686870118600");
    expect("ANSWERED ");

    // Guard needs no station.
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 121.5);
    check();
    expect("HANGUP ");
    EXPECT_EQ(expect("NEW ").substr(0, 27), "NEW called=0190909090121500");

    // Below 1 MHz there is no frequency: the call ends at the next check.
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 0.5);
    check();
    expect("HANGUP ");
    EXPECT_EQ(com->callLine(), -1);
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 121.5);
    check();
    expect("NEW ");

    // No radio selected: the call ends at once.
    const int line = com->callLine();
    avSetInt("/controls/radios/comm-radio-selected", 0);
    EXPECT_EQ(com->callLine(), -1);
    EXPECT_EQ(com->kit()->callState(line), KSIAX2Client::CALL_FREE);
    expect("HANGUP ");

    com->shutdown();
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "AVCom: dump_call_number "));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "AVCom: disconnect as channel 0 "));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "AVCom: call established 127.0.0.1:"));
    for (const auto& m : messages) {
        EXPECT_EQ(m.text.find("secret"), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find("pilot:"), std::string::npos) << m.text;
    }
    KSPropertyNode* password = avGetNode("/sim/avcom/register/password");
    EXPECT_FALSE(password->getAttribute(KSPropertyNode::USERARCHIVE));
    EXPECT_FALSE(password->getAttribute(KSPropertyNode::ARCHIVE));
}

TEST_F(AVComTest, StrangeDatagramsAreRefusedAndCountedWhileTheCallGoesOn)
{
    const int port = startPeer();
    startRadio(port);
    expect("ANSWERED ");
    const int client = com->kit()->localPort();
    ASSERT_GT(client, 0);

    keelson::Socket sender;
    ASSERT_TRUE(sender.open(false));
    const std::string shortOne("\x80\x01", 2);
    const std::string unknownType = std::string("\x80\x05\x00\x01\0\0\0\0\0\0", 10) + "\x33\x01";
    const std::string oversized(2000, '\x80');
    const std::string strangerMini = std::string("\x00\x07\x00\x10", 4) + "voice";
    const std::string badElement = std::string("\x80\x05\x00\x01\0\0\0\0\0\0\x06\x01", 12) + "\x01\x40";
    for (const std::string& d : {shortOne, unknownType, oversized, strangerMini, badElement})
        sender.sendto(d.data(), int(d.size()), keelson::platform::NetAddress(0x7f000001, client));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (com->kit()->refusedDatagrams() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(com->kit()->refusedDatagrams(), 5u);
    EXPECT_EQ(com->kit()->callState(com->callLine()), KSIAX2Client::CALL_UP);  // the call goes on
}

TEST_F(AVComTest, APasswordIsNeverSentInTheClear)
{
    avtest::LogCapture log(KS_WARN);
    const int port = startPeer("--plaintext");
    startRadio(port);
    expect("NEW ");
    expect("HANGUP ");  // the client gives up rather than answer in plain text
    com->shutdown();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "offers no MD5 authentication"));
    peer->terminate();
    std::string line;
    while (peer->readLine(line))
        EXPECT_EQ(line.rfind("PASSWORD", 0), std::string::npos) << line;
}

// The echo test takes the line over from the radio for its own call, then gives it back.
TEST_F(AVComTest, TheEchoTestCallsItsNumberAndHandsTheRadioBack)
{
    const int port = startPeer();
    startRadio(port);
    expect("NEW ");
    expect("ANSWERED ");
    avSetBool("/sim/avcom/test", true);
    expect("HANGUP ");
    EXPECT_FALSE(com->enabled());
    com->update(0.2);
    com->update(0.2);  // 0.3 s after the switch
    EXPECT_EQ(expect("NEW ").substr(0, 27), "NEW called=0190909090910000");
    EXPECT_FLOAT_EQ(com->audio()->inputLevel(), 1.0f);  // the microphone is open throughout

    avSetBool("/sim/avcom/test", false);
    expect("HANGUP ");
    com->update(0.2);
    com->update(0.2);
    EXPECT_TRUE(com->enabled());
    EXPECT_FLOAT_EQ(com->audio()->inputLevel(), 0.0f);
    check();
    EXPECT_EQ(expect("NEW ").substr(0, 27), "NEW called=0169686870118500");
}

// A registration is renewed before the time the server granted runs out.
TEST_F(AVComTest, ARegistrationIsRenewedBeforeItExpires)
{
    const int port = startPeer("--refresh=1");
    avSetBool("/sim/avcom/register/enabled", true);
    startRadio(port);
    EXPECT_EQ(expect("REG "), "REG pilot ok");
    EXPECT_EQ(expect("REG "), "REG pilot ok");  // again after 0.8 s
}

// What the call carries plays through the sound manager at the listener, at the comm volume.
TEST_F(AVComTest, TheCallsAudioPlaysThroughTheSoundManager)
{
    KSSharedPtr<KSSoundMgr> sound(new KSSoundMgr);
    sound->use_loopback(44100);
    globals->addSubsystem("sound", sound.get(), KSSubsystemMgr::SOUND);
    sound->init();
    ASSERT_TRUE(sound->has_device());
    sound->set_volume(1.0f);
    sound->activate();

    const int port = startPeer("--voice");
    startRadio(port);
    expect("SPOKE ");
    // The frames come in on the client's thread; the main thread's updates queue them.
    std::vector<int16_t> heard;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double loudest = 0;
    while (loudest < 0.05 && std::chrono::steady_clock::now() < until) {
        com->update(1.0 / 60);
        sound->update(1.0 / 60);
        std::vector<int16_t> out(2 * 735);
        sound->render(out.data(), 735);
        double sum = 0;
        for (int16_t v : out)
            sum += double(v) * v;
        loudest = std::max(loudest, std::sqrt(sum / double(out.size())) / 32768.0);
        std::this_thread::yield();
    }
    // A 12000-peak tone is 0.26 of full scale in RMS; the comm volume is 0.8.
    EXPECT_GT(loudest, 0.05);
    EXPECT_LT(loudest, 0.26);
    com->shutdown();
    sound->stop();
}

// tshark's reading of the exchange: the frames are IAX2 as a third party decodes them.
TEST_F(AVComTest, TsharkReadsTheCallsFrames)
{
    const int port = startPeer();
    const std::string p = std::to_string(port);
    auto tshark = keelson::platform::ChildProcess::start(
        {"sh", "-c",
         "exec tshark -i lo -l -a duration:30 -f 'udp port " + p + "' -d udp.port==" + p + ",iax2 -Y iax2 -V 2>&1"},
        true);
    ASSERT_TRUE(tshark);
    std::string line, capture;
    bool capturing = false;
    while (!capturing && tshark->readLine(line)) {
        capture += line + "\n";
        capturing = line.find("Capture started") != std::string::npos;
    }
    if (!capturing)
        GTEST_SKIP() << "tshark cannot capture on the loopback interface here:\n" << capture;

    startRadio(port);
    expect("ANSWERED ");
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 118.6);
    check();
    expect("HANGUP ");
    expect("NEW ");
    expect("ANSWERED ");
    com->shutdown();
    expect("HANGUP ");
    // tshark prints each frame as it reads it (it stops by itself after 30 s at the latest).
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = capture.find(text); at != std::string::npos; at = capture.find(text, at + 1))
            ++n;
        return n;
    };
    while (count("IAX subclass: HANGUP (5)") < 2 && tshark->readLine(line))
        capture += line + "\n";
    tshark->terminate();
    tshark->wait();

    for (const char* shown : {"Number/extension being called: 0169686870118500",
                              "Number/extension being called: 0169686870118600", "Name of caller: VNS123",
                              "Calling number: VANESIM-2026.4",
                              "Desired codec format: SpeeX Free Compression (0x0000000000000200)",
                              "Actual codec capability: 0x00000204", "IAX subclass: AUTHREP (9)",
                              "IAX subclass: HANGUP (5)"})
        EXPECT_NE(capture.find(shown), std::string::npos) << shown << "\n" << capture;
    EXPECT_EQ(capture.find("secret"), std::string::npos);  // only the MD5 answer travels
}

} // namespace
