// The AV400 text records: what one frame of AV400 and AV400Sim holds for given flight
// states, the NMEA sentences AV400 reads, the records AV400Sim reads back, direction bi,
// and input lines longer than the buffer.

#include "src/Network/av400sim.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Network/io_manager.hpp"
#include "src/Network/tests/line_channel.hpp"

#include "keelson/io/ks_file.hpp"
#include "keelson/io/tests/free_port.hpp"
#include "keelson/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sets flight properties and compares the text records that AVAV400 and AVAV400Sim send, then
// hands them input lines and checks which properties change. make() opens a protocol over a
// LineChannel, whose lines are what process() reads and whose writes are what it sent; the last
// two tests use a real file and a UDP socket instead. frameRecords() runs one process() and splits
// the frame, and record() picks a single record from it. Properties are global and outlast a
// protocol, so the table tests put a known state back before each row.
class AV400Test : public avtest::GlobalsTest
{
protected:
    // The protocol owns the channel, and the fixture keeps a plain pointer to it that is valid
    // while that protocol lives. A second make() points channel at the newer one.
    template <class P>
    std::unique_ptr<P> make(AVProtocolDirection direction)
    {
        auto p = std::make_unique<P>();
        auto c = std::make_unique<avtest::LineChannel>();
        channel = c.get();
        p->set_channel(std::move(c));
        p->set_direction(direction);
        // EXPECT_TRUE is used because ASSERT_TRUE cannot leave a function that returns a value.
        EXPECT_TRUE(p->open());
        return p;
    }
    // The records of the one frame the update wrote, without their CR LF; empty when the
    // frame is not STX, records, ETX.
    std::vector<std::string> frameRecords(AVProtocol& p)
    {
        // Frames from earlier calls would spoil the check below that this one process() wrote
        // exactly once.
        channel->writes.clear();
        p.process();
        std::vector<std::string> records;
        if (channel->writes.size() != 1)
            return records;
        const std::string& frame = channel->writes[0];
        if (frame.size() < 2 || frame.front() != 0x02 || frame.back() != 0x03)
            return records;
        // STX and ETX are cut off, then each record runs up to its CR LF and begin steps over
        // those two bytes. A body of z05000 CR LF w01A CR LF gives z05000 and w01A.
        const std::string body = frame.substr(1, frame.size() - 2);
        size_t begin = 0;
        for (size_t end; (end = body.find("\r\n", begin)) != std::string::npos; begin = end + 2)
            records.push_back(body.substr(begin, end - begin));
        // Text after the last CR LF is a record without its ending, and then the whole frame
        // counts as malformed.
        if (begin != body.size())
            records.clear();
        return records;
    }
    // Finds the first record with this letter. Case matters, since d and D are different records.
    // The text returned for a missing letter makes a failed comparison easy to read.
    static std::string record(const std::vector<std::string>& records, char letter)
    {
        for (const std::string& r : records)
            if (!r.empty() && r[0] == letter)
                return r;
        return "(none)";
    }

    avtest::LineChannel* channel = nullptr;
};

TEST_F(AV400Test, FramesHoldTheRecordsInTheirOrder)
{
    // Positions become a letter, whole degrees and hundredths of minutes: -33.5 is S, 33, 3000 and
    // -122.25 is W, 122, 1500. AVAV400 writes the latitude degrees with two digits, AVAV400Sim
    // with three.
    avSetDouble("/position/latitude-deg", -33.5);
    avSetDouble("/position/longitude-deg", -122.25);
    avSetDouble("/position/altitude-ft", 5000);
    // 168.78 fps is just under 100 kt, so D100 and dE100 show that speeds are rounded, not cut.
    // The track is due east, and 90 less the variation of -12.3 is 102.3, sent as C102.
    avSetDouble("/velocities/speed-north-fps", 0);
    avSetDouble("/velocities/speed-east-fps", 168.78);
    avSetDouble("/environment/magnetic-variation-deg", -12.3);
    avSetDouble("/instrumentation/nav[0]/radials/selected-deg", 123.45);
    // Fuel is sent in tenths, 42.04 giving i0420. The flows of the two engines are added: 8.5 +
    // 8.25 = 16.75, which rounds to j0168.
    avSetDouble("/consumables/fuel/total-fuel-gals", 42.04);
    avSetDouble("/engines/engine[0]/fuel-flow-gph", 8.5);
    avSetDouble("/engines/engine[1]/fuel-flow-gph", 8.25);
    avSetDouble("/instrumentation/pressure-alt-ft", 4870);
    const int utc[] = {2026, 12, 28, 10, 30, 5};
    const char* parts[] = {"year", "month", "day", "hour", "minute", "second"};
    for (int i = 0; i < 6; ++i)
        avSetInt(std::string("/sim/time/utc/") + parts[i], utc[i]);

    auto av400 = make<AVAV400>(AVProtocolDirection::out);
    // Comparing whole vectors also fixes the order of the records and rules out extra ones.
    EXPECT_EQ(frameRecords(*av400), (std::vector<std::string>{"z05000", "AS 33 3000", "BW 122 1500", "C102", "D100",
                                                                "QW123", "T---------", "w01A"}));
    auto sim = make<AVAV400Sim>(AVProtocolDirection::out);
    EXPECT_EQ(frameRecords(*sim),
              (std::vector<std::string>{"aS 033 3000", "bW 122 1500", "c05000", "dE100", "eN000", "fU0000", "h1234",
                                        "i0420", "j0168", "k20261228103005", "l04870", "rA", "w01A"}));
}

TEST_F(AV400Test, FieldsAreClampedRoundedAndWrappedAsTheUnitsExpect)
{
    // set changes the state, sim chooses between the two protocols, and letter names the one
    // record that is compared.
    struct Case {
        std::function<void()> set;
        bool sim;
        char letter;
        const char* record;
    };
    // 2000 fps is about 1185 kt, too much for three digits, so it stops at 999 while the letter
    // still gives the direction. Vertical speed is per minute: 200 fps is 12000, held at 9999, and
    // -5 fps is 300 down. AVAV400Sim holds 123456 ft at 99999, but AVAV400 sends it in full.
    const Case cases[] = {
        {[] { avSetDouble("/velocities/speed-north-fps", 2000); }, false, 'D', "D999"},
        {[] { avSetDouble("/velocities/speed-north-fps", -2000); }, true, 'e', "eS999"},
        {[] { avSetDouble("/velocities/speed-east-fps", -2000); }, true, 'd', "dW999"},
        // A track of exactly 360 after the variation is 0; 359.6 prints as 360.
        {[] { avSetDouble("/velocities/speed-north-fps", -1); avSetDouble("/environment/magnetic-variation-deg", -180); },
         false, 'C', "C000"},
        {[] { avSetDouble("/velocities/speed-north-fps", -1); avSetDouble("/environment/magnetic-variation-deg", -179.6); },
         false, 'C', "C360"},
        {[] { avSetDouble("/velocities/vertical-speed-fps", 200); }, true, 'f', "fU9999"},
        {[] { avSetDouble("/velocities/vertical-speed-fps", -5); }, true, 'f', "fD0300"},
        {[] { avSetDouble("/consumables/fuel/total-fuel-gals", 2000); }, true, 'i', "i9999"},
        {[] { avSetDouble("/position/altitude-ft", 123456); }, false, 'z', "z123456"},
        {[] { avSetDouble("/position/altitude-ft", 123456); }, true, 'c', "c99999"},
        {[] { avSetDouble("/instrumentation/pressure-alt-ft", 150000); }, true, 'l', "l99999"},
        // Minutes that round to 60 carry into the degrees.
        {[] { avSetDouble("/position/latitude-deg", 33.999999); }, false, 'A', "AN 34 0000"},
        {[] { avSetDouble("/position/longitude-deg", 7.25); }, true, 'b', "bE 007 1500"},
        {[] { avSetDouble("/position/altitude-ft", NAN); }, false, 'z', "z00000"},
    };
    for (const Case& c : cases) {
        // Only these three branches are emptied. The fuel and pressure altitude that two rows set
        // stay behind, but later rows compare records that do not hold them.
        props()->removeChildren("velocities");
        props()->removeChildren("environment");
        props()->removeChildren("position");
        c.set();
        std::unique_ptr<AVProtocol> p;
        if (c.sim)
            p = make<AVAV400Sim>(AVProtocolDirection::out);
        else
            p = make<AVAV400>(AVProtocolDirection::out);
        EXPECT_EQ(record(frameRecords(*p), c.letter), c.record);
    }
}

TEST_F(AV400Test, ReceiverSentencesSetTheFlightState)
{
    // A position packs degrees and minutes into one number: 4807.038 is 48 + 7.038 / 60 = 48.1173.
    // Metres become feet: 500 / 0.3048 is 1640.42. A sentence cut short after the latitude still
    // sets the latitude, but a field that is not a number voids the whole sentence, a good
    // latitude included.
    struct Case {
        const char* line;
        double latitude, longitude, altitude, airspeed, heading;
    };
    // The state before each line: 1, 2, 77 ft, 3 kt, heading 4.
    const Case cases[] = {
        {"$PGRMZ,1500,f,3\n", 1, 2, 1500, 3, 4},
        {"$PGRMZ,500,M,3\r\n", 1, 2, 1640.4199475, 3, 4},
        {"$PGRMZ,1500,f\n", 1, 2, 77, 3, 4}, // no comma after the unit
        {"$GPRMC,,A,4807.038,N,01131.000,E,022.4,084.4,,,\n", 48.1173, 11.5166667, 77, 22.4, 84.4},
        {"$GPRMC,,A,4807.038,S,01131.000,W,022.4,084.4,,,\n", -48.1173, -11.5166667, 77, 22.4, 84.4},
        {"$GPRMC,,A,4807.038,N,01131.000,E\n", 48.1173, 2, 77, 3, 4}, // the longitude's letter lacks its comma
        {"$GPRMC,,A,48x7.038,N,01131.000,E,022.4,084.4,,,\n", 1, 2, 77, 3, 4},
        {"$GPRMC,,A,4807.038,N,01131.000,E,nan,084.4,,,\n", 1, 2, 77, 3, 4},
        {"$PGRMZ,inf,f,3\n", 1, 2, 77, 3, 4},
        {"$GPGGA,1,2,3,4,5\n", 1, 2, 77, 3, 4},
        {"no comma at all\n", 1, 2, 77, 3, 4},
        {"$PGRMZ,1500,f,3", 1, 2, 77, 3, 4}, // a last piece without its line feed
    };
    // One protocol reads all the rows, so a refused line must not disturb the reading of the next
    // one either.
    auto av400 = make<AVAV400>(AVProtocolDirection::in);
    for (const Case& c : cases) {
        // None of these values appears as a result in an accepted sentence, so a field left alone
        // can be told from one that was set.
        avSetDouble("/position/latitude-deg", 1);
        avSetDouble("/position/longitude-deg", 2);
        avSetDouble("/position/altitude-ft", 77);
        avSetDouble("/velocities/airspeed-kt", 3);
        avSetDouble("/orientation/heading-deg", 4);
        // The sentences carry no roll or pitch, and both must read the same after each line.
        avSetDouble("/orientation/roll-deg", 0);
        avSetDouble("/orientation/pitch-deg", -2);
        channel->lines.push_back(c.line);
        av400->process();
        // The expected positions are rounded to seven decimals, hence the tolerance.
        EXPECT_NEAR(avGetDouble("/position/latitude-deg"), c.latitude, 1e-5) << c.line;
        EXPECT_NEAR(avGetDouble("/position/longitude-deg"), c.longitude, 1e-5) << c.line;
        EXPECT_NEAR(avGetDouble("/position/altitude-ft"), c.altitude, 1e-5) << c.line;
        EXPECT_NEAR(avGetDouble("/velocities/airspeed-kt"), c.airspeed, 1e-9) << c.line;
        EXPECT_NEAR(avGetDouble("/orientation/heading-deg"), c.heading, 1e-5) << c.line;
        EXPECT_NEAR(avGetDouble("/orientation/pitch-deg"), -2, 1e-6) << c.line;
        EXPECT_EQ(avGetDouble("/orientation/roll-deg"), 0) << c.line;
    }
}

TEST_F(AV400Test, SimulatorRecordsSetDeviationAndFlags)
{
    // Deviation digits count in eighths, negative for L: iL050 is -50 / 8 = -6.25 and iR100 is
    // 12.5. An iR without digits gives 0. L and R also clear has-gs. kT leaves only TO set, kF
    // only FROM, and kX clears both.
    struct Case {
        const char* line;
        double deviation;
        bool hasGlideslope, to, from;
    };
    // Before each line: deviation 9, glideslope true, TO true, FROM true.
    const Case cases[] = {
        {"iL050\r\n", -6.25, false, true, true}, {"iR100\r\n", 12.5, false, true, true},
        {"i-xyz\r\n", 0, true, true, true},      {"iR\r\n", 0, false, true, true},
        {"kT\r\n", 9, true, true, false},        {"kF\r\n", 9, true, false, true},
        {"kX\r\n", 9, true, false, false},       {"zZZ\r\n", 9, true, true, true},
    };
    auto sim = make<AVAV400Sim>(AVProtocolDirection::in);
    for (const Case& c : cases) {
        // No record in the table gives 9, so a deviation of 0 that was read differs from one left
        // alone, as after kT.
        avSetDouble("/instrumentation/gps/cdi-deflection", 9);
        avSetBool("/instrumentation/gps/has-gs", true);
        avSetBool("/instrumentation/gps/to-flag", true);
        avSetBool("/instrumentation/gps/from-flag", true);
        channel->lines.push_back(c.line);
        // Leaves only the frame of the coming process() to be counted.
        channel->writes.clear();
        EXPECT_TRUE(sim->process());
        EXPECT_EQ(channel->writes.size(), 1u) << "the frame goes out in every direction";
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/gps/cdi-deflection"), c.deviation) << c.line;
        EXPECT_EQ(avGetBool("/instrumentation/gps/has-gs"), c.hasGlideslope) << c.line;
        EXPECT_EQ(avGetBool("/instrumentation/gps/to-flag"), c.to) << c.line;
        EXPECT_EQ(avGetBool("/instrumentation/gps/from-flag"), c.from) << c.line;
    }
    // Every waiting record is read in one update.
    channel->lines.assign({"kT\r\n", "iL010\r\n"});
    EXPECT_TRUE(sim->process());
    EXPECT_TRUE(channel->lines.empty());
    // 10 / 8 to the left. The kT read in the same update has cleared the FROM flag, and the next
    // step builds on that.
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/gps/cdi-deflection"), -1.25);

    // A frame that could not go out still lets the unit's records in.
    channel->failWrites = true;
    // FROM is false at this point, so finding it true afterwards proves that kF was read even
    // though process() returned false.
    channel->lines.push_back("kF\r\n");
    avtest::LogCapture log(KS_WARN);
    EXPECT_FALSE(sim->process());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Error writing data."));
    EXPECT_TRUE(channel->lines.empty());
    EXPECT_TRUE(avGetBool("/instrumentation/gps/from-flag"));
}

TEST_F(AV400Test, BidirectionalAV400NeitherSendsNorReads)
{
    // With bi, process() still reports success, but no frame goes out and the waiting line stays
    // in the channel. AVAV400Sim differs: it sends its frame even when set to in.
    auto av400 = make<AVAV400>(AVProtocolDirection::bi);
    channel->lines.push_back("$PGRMZ,1500,f,3\n");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(av400->process());
    EXPECT_TRUE(channel->writes.empty());
    EXPECT_EQ(channel->lines.size(), 1u);
}

TEST_F(AV400Test, LinesLongerThanTheBufferAreDroppedWhole)
{
    // Both pieces of the long line would be records if they were read as lines.
    const std::string path = (root / "records.txt").utf8Str();
    // kF and 16382 filler bytes make exactly 16384, so kT would open a second piece. Read as
    // lines, kF would clear the TO flag and kT the FROM flag, and both must still be true below.
    // Binary mode keeps CR LF as written, and the temporary stream closes at the end of this
    // statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << "kF" << std::string(16382, 'x') << "kT" << std::string(3000, 'y')
                                          << "\r\niL050\r\n";
    AVAV400Sim sim;
    sim.set_channel(std::make_unique<KSFile>(KSPath(path)));
    sim.set_direction(AVProtocolDirection::in);
    ASSERT_TRUE(sim.open());
    avSetBool("/instrumentation/gps/to-flag", true);
    avSetBool("/instrumentation/gps/from-flag", true);
    avtest::LogCapture log(KS_DEBUG);
    EXPECT_TRUE(sim.process());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "dropped an input line longer than 16384 bytes"));
    EXPECT_TRUE(avGetBool("/instrumentation/gps/to-flag"));
    EXPECT_TRUE(avGetBool("/instrumentation/gps/from-flag"));
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/gps/cdi-deflection"), -6.25) << "the next line is read";
}

TEST_F(AV400Test, AnOverLongDatagramIsDroppedAndTheNextOneRead)
{
    // The system keeps only the first 16384 bytes of the datagram; the next datagram is a
    // line of its own, not the rest of the long one.
    globals->createChannelRequests();
    AVIO io;
    const std::string port = std::to_string(kstest::freeLoopbackPort(false));
    // The channel is opened before the peer starts, because a datagram sent to a port nobody
    // listens on is lost.
    AVProtocol* av400 = io.addChannelFromConfig("AV400,socket,in,1,127.0.0.1," + port + ",udp");
    ASSERT_NE(av400, nullptr);
    // The payload travels as a command-line argument, so each byte becomes two hex digits; a line
    // feed is 0a. Reading the text as unsigned char keeps bytes from 0x80 up from turning negative
    // and printing more digits.
    auto hex = [](const std::string& text) {
        std::string out;
        char two[3];
        for (unsigned char c : text) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    };
    // The first datagram has 15 + 20000 + 1 bytes, so its line feed lies beyond the part that is
    // kept.
    auto peer = keelson::platform::ChildProcess::start(
        {"python3", std::string(KS_TEST_DIR) + "/device_peer.py", "raw", port,
         hex("$PGRMZ,1500,f,3" + std::string(20000, 'x') + "\n"), hex("$PGRMZ,900,f,3\n")},
        true);
    std::string line;
    // Waits for the peer's word that it has sent, since process() is called only once below.
    ASSERT_TRUE(peer && peer->readLine(line) && line == "sent");
    avSetDouble("/position/altitude-ft", 77);
    av400->process();
    // 77 would mean that neither datagram was used, and 1500 that the long one was read as a
    // sentence.
    EXPECT_EQ(avGetDouble("/position/altitude-ft"), 900);
}

} // namespace
