// The serial channel over a pseudo-terminal pair: the line settings a device gets, lines
// and blocks assembled from partial reads, lines cut to the caller's buffer, and devices
// that are missing, refuse the rate or vanish.

#include "net_test_util.hpp"

#include "keelson/io/ks_serial.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/serial_port.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp = keelson::platform;

namespace {

// A pseudo-terminal pair: the channel opens the terminal side, the test writes on the other.
class SerialPair : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(kp::openPseudoTerminal(master, slave, device)); }
    void TearDown() override
    {
        kp::serialClose(master);
        kp::serialClose(slave);
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(kp::writeDescriptor(master, bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
        // The bytes have crossed the pair once the terminal side is readable.
        ASSERT_TRUE(waitReadable(slave));
    }
    std::string settings()
    {
        auto stty = kp::ChildProcess::start({"stty", "-F", device, "-a"}, true);
        std::string all, line;
        while (stty && stty->readLine(line))
            all += line + "\n";
        return all;
    }
    int master = -1, slave = -1;
    std::string device;
};

bool hasWord(const std::string& text, const std::string& word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startOk = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' || text[at - 1] == ';';
        const size_t end = at + word.size();
        const bool endOk = end == text.size() || text[end] == ' ' || text[end] == '\n' || text[end] == ';';
        if (startOk && endOk)
            return true;
    }
    return false;
}

} // namespace

TEST_F(SerialPair, OpensWithTheRateAndSoftwareFlowControl)
{
    KSSerial serial(device, "4800");
    ASSERT_TRUE(serial.open(KS_IO_IN));
    EXPECT_EQ(serial.get_type(), KSIOChannel::ksSerialType);
    const std::string s = settings();
    EXPECT_NE(s.find("speed 4800 baud"), std::string::npos) << s;
    EXPECT_TRUE(hasWord(s, "ixon")) << s;
    EXPECT_TRUE(hasWord(s, "ixoff")) << s;
    EXPECT_TRUE(hasWord(s, "-crtscts")) << s;

    // A sentence with its CR LF comes back whole.
    const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    send(gga);
    char line[128];
    EXPECT_EQ(serial.readline(line, 128), int(gga.size()));
    EXPECT_EQ(std::string(line), gga);
    EXPECT_EQ(serial.readline(line, 128), 0); // nothing more, and no wait
    EXPECT_TRUE(serial.close());
}

TEST_F(SerialPair, LinesAndBlocksGatherAcrossReads)
{
    KSSerial serial(device, "9600");
    ASSERT_TRUE(serial.open(KS_IO_BI));
    char line[64];
    send("AB");
    EXPECT_EQ(serial.readline(line, 64), 0);
    send("C\nD");
    EXPECT_EQ(serial.readline(line, 64), 4);
    EXPECT_STREQ(line, "ABC\n");
    send("\n");
    EXPECT_EQ(serial.readline(line, 64), 2);
    EXPECT_STREQ(line, "D\n");

    // A block of 8 with 5 bytes there waits, keeping them; zero bytes are data.
    char block[8];
    send(std::string("\x01\x00\x02\x03\x04", 5));
    EXPECT_EQ(serial.read(block, 8), 0);
    send(std::string("\x05\x06\x07", 3));
    EXPECT_EQ(serial.read(block, 8), 8);
    EXPECT_EQ(std::string(block, 8), std::string("\x01\x00\x02\x03\x04\x05\x06\x07", 8));

    // A line longer than the caller's buffer is cut there, never written past it.
    LogCapture log;
    const std::string longLine = std::string(40, 'x') + "\n";
    send(longLine);
    std::vector<char> small(16, '#');
    EXPECT_EQ(serial.readline(small.data(), 10), 41);
    EXPECT_EQ(std::string(small.data()), std::string(9, 'x'));
    EXPECT_EQ(small[10], '#');
    EXPECT_TRUE(log.has("Alert: readline() has line exceeding the buffer size."));
    EXPECT_TRUE(log.has("av_serial line = xxxxxxxxx"));

    // 16 KB without a newline come out cut rather than filling the buffer for good.
    // (Read as it comes: the terminal side holds only a few KB itself.)
    int got = 0;
    std::vector<char> buffer(64);
    for (int i = 0; i < 16; ++i) {
        send(std::string(1024, 'n'));
        got = serial.readline(buffer.data(), 64);
        if (i < 15) {
            ASSERT_EQ(got, 0) << i;
        }
    }
    EXPECT_EQ(got, KSSerial::kLineCapacity);
    EXPECT_EQ(std::string(buffer.data()), std::string(63, 'n'));
    EXPECT_EQ(serial.write("ok\n", 3), 3);
    char back[8] = {};
    ASSERT_TRUE(waitReadable(master));
    EXPECT_EQ(kp::readDescriptor(master, back, 8), 3);
    EXPECT_STREQ(back, "ok\n");
}

TEST_F(SerialPair, MissingRefusedAndVanishedDevices)
{
    LogCapture log;
    KSSerial missing("/dev/no-such-serial-device", "4800");
    EXPECT_FALSE(missing.open(KS_IO_IN));
    EXPECT_TRUE(log.has("Error opening serial device \"/dev/no-such-serial-device\" No such file or directory"));
    EXPECT_TRUE(log.has("Error opening device: /dev/no-such-serial-device"));

    KSSerial badRate(device, "fast");
    EXPECT_FALSE(badRate.open(KS_IO_IN));
    EXPECT_TRUE(log.has("Unable to update port settings: Invalid argument"));
    EXPECT_TRUE(log.has("Error setting baud: fast"));
    EXPECT_TRUE(badRate.isOpen()); // the device stays open until close
    badRate.close();

    KSSerial serial(device, "4800");
    ASSERT_TRUE(serial.open(KS_IO_IN));
    kp::serialClose(master);
    master = -1;
    char line[16];
    EXPECT_EQ(serial.readline(line, 16), 0);
    EXPECT_EQ(serial.readline(line, 16), 0);
    EXPECT_EQ(log.count("Serial I/O read error: Input/output error"), 1);
    EXPECT_FALSE(serial.isOpen());
}
