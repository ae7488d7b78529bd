// The socket channel: a TCP server that serves one client at a time and notices when it
// has gone, UDP receivers and senders, lines assembled from what arrived (cut, never
// overrun), and writes that never wait for the peer.

#include "net_test_util.hpp"

#include "keelson/io/ks_socket.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// readline until a line comes: at once when one is buffered, else waiting (bounded) for
// the bytes that complete it.
int nextLine(KSSocket& s, char* buffer, int length)
{
    // The first try must not wait: a complete line may already be held while the socket itself has
    // nothing new to offer.
    s.setTimeout(0);
    int n = s.readline(buffer, length);
    s.setTimeout(2000);
    // One call may give 0 and still make progress, by accepting a client, dropping one or taking
    // in part of a line, hence the retries. The limit of 50 makes a test fail rather than hang.
    for (int i = 0; i < 50 && n == 0; ++i)
        n = s.readline(buffer, length);
    // The timeout is left at 0 for the caller, so a test that wants to wait afterwards has to set
    // it again.
    s.setTimeout(0);
    return n;
}

} // namespace

TEST(KSSocket, TcpServerServesOneClientAtATimeAndNoticesItsEnd)
{
    LogCapture log;
    // Port "0" lets the system choose a free one, which getLocalPort() then tells to the clients.
    KSSocket server("", "0", "tcp");
    ASSERT_TRUE(server.open(KS_IO_IN));
    char line[64];
    // With no client and no data, read gives -2 while readline gives 0, the same value it gives
    // for an incomplete line.
    EXPECT_EQ(server.read(line, 64), -2); // nothing waits
    EXPECT_EQ(server.readline(line, 64), 0);

    auto first = connectLoopback(server.getLocalPort());
    ASSERT_TRUE(first);
    server.setTimeout(2000);
    EXPECT_EQ(server.read(line, 64), 0); // this call accepts the client
    EXPECT_TRUE(server.hasClient());
    EXPECT_TRUE(log.has("Accepted connection from 127.0.0.1:" + std::to_string(first->getLocalPort())));

    ASSERT_TRUE(sendAll(*first, "a\nb\n"));
    EXPECT_EQ(nextLine(server, line, 64), 2);
    EXPECT_STREQ(line, "a\n");
    EXPECT_EQ(nextLine(server, line, 64), 2); // from the bytes already held
    EXPECT_STREQ(line, "b\n");

    // A second client waits while the first is served.
    auto second = connectLoopback(server.getLocalPort());
    ASSERT_TRUE(second);
    ASSERT_TRUE(sendAll(*second, "from the second\n"));
    // The system completes the second connection and holds its bytes before the server accepts it,
    // so both steps above succeed although nothing from it may show up here.
    EXPECT_EQ(server.readline(line, 64), 0);

    // The first goes; it is dropped, and the second taken on the next call.
    first->close();
    // This takes several calls: one notices the end of the first client, a later one accepts the
    // second, and then its 16 bytes, newline included, are read.
    EXPECT_EQ(nextLine(server, line, 64), 16);
    EXPECT_STREQ(line, "from the second\n");
    EXPECT_TRUE(log.has("Connection closed by foreign host."));
    EXPECT_EQ(log.count("Accepted connection from 127.0.0.1:" + std::to_string(second->getLocalPort())), 1);

    // A client that sends nothing before closing is noticed too.
    second->close();
    server.setTimeout(2000); // the end is ready at once
    EXPECT_EQ(server.readline(line, 64), 0);
    EXPECT_FALSE(server.hasClient());
    auto third = connectLoopback(server.getLocalPort());
    server.setTimeout(2000);
    EXPECT_EQ(server.read(line, 64), 0);
    third->close();
    // The same ending seen through read instead of readline: 0 is returned and the client is let
    // go.
    EXPECT_EQ(server.read(line, 64), 0);
    EXPECT_FALSE(server.hasClient());
    // One message for each of the three clients, so no ending is reported twice.
    EXPECT_EQ(log.count("Connection closed by foreign host."), 3);
}

TEST(KSSocket, ServerWithoutAHostListensOnLoopbackOnly)
{
    KSSocket server("", "0", "tcp");
    ASSERT_TRUE(server.open(KS_IO_BI));
    keelson::Socket other;
    ASSERT_TRUE(other.open(true));
    // 127.0.0.2 is this machine too, but not the address the server bound.
    EXPECT_NE(other.connect("127.0.0.2", server.getLocalPort()), 0);
    EXPECT_TRUE(connectLoopback(server.getLocalPort()));

    KSSocket named("127.0.0.2", "0", "tcp");
    ASSERT_TRUE(named.open(KS_IO_IN));
    keelson::Socket c;
    ASSERT_TRUE(c.open(true));
    EXPECT_EQ(c.connect("127.0.0.2", named.getLocalPort()), 0);

    LogCapture log;
    // Names under .invalid are reserved and never resolve. The receiving side fails when binding,
    // the sending side below when connecting.
    KSSocket unresolvable("no-such-host.invalid", "0", "udp");
    EXPECT_FALSE(unresolvable.open(KS_IO_IN));
    EXPECT_TRUE(log.has("Error: bind() failed in make_server_socket()"));
    EXPECT_TRUE(log.has("KS_IO_IN socket creation failed"));
    // A sender needs a real port here, since "0" would be refused before the host is ever tried.
    KSSocket nowhere("no-such-host.invalid", "5000", "udp");
    EXPECT_FALSE(nowhere.open(KS_IO_OUT));
    EXPECT_TRUE(log.has("Error: connect() failed in make_client_socket()"));
}

TEST(KSSocket, StylesPortsAndDirections)
{
    LogCapture log;
    // The tcp column is checked for refused channels too, because the style is settled before
    // open. An unknown style, which "TCP" in capitals is, falls back to UDP after an error
    // message.
    struct Case {
        const char* port;
        const char* style;
        int direction;
        bool opens;
        bool tcp;
        int portNumber;
    } cases[] = {
        {"any", "udp", KS_IO_IN, true, false, 0},
        {"", "udp", KS_IO_IN, true, false, 0},
        {"0", "TCP", KS_IO_IN, true, false, 0},
        {"0", "udp", KS_IO_BI, false, false, 0},
        {"0", "udp", 7, false, false, 0},
        {"0", "tcp", KS_IO_BI, true, true, 0},
        // Refused, never cut to 16 bits (65535, 57599); a peer's port is never "any".
        {"-1", "udp", KS_IO_IN, false, false, 0},
        {"99999999", "tcp", KS_IO_BI, false, true, 0},
        {"0", "udp", KS_IO_OUT, false, false, 0},
        {"any", "tcp", KS_IO_OUT, false, true, 0},
    };
    for (const Case& c : cases) {
        KSSocket s("", c.port, c.style);
        EXPECT_EQ(s.open(c.direction), c.opens) << c.port << c.style << c.direction;
        EXPECT_EQ(s.isTcp(), c.tcp) << c.style;
        EXPECT_EQ(s.getPortNumber(), c.portNumber);
        EXPECT_EQ(s.get_type(), KSIOChannel::ksSocketType);
        if (c.opens) {
            // The port the system picked shows up only here; getPortNumber() keeps the 0 that was
            // asked for.
            EXPECT_NE(s.getLocalPort(), 0);
        }
    }
    EXPECT_TRUE(log.has("Error: KSSocket() unknown style = TCP"));
    // Two rows lead here: KS_IO_BI and the direction 7, which is no known value and gets the same
    // message.
    EXPECT_EQ(log.count("Error:  bidirection mode not available for UDP sockets."), 2);
    EXPECT_TRUE(log.has("Error: socket channel refused: the port '-1' is not a number from 0 to 65535"));
    EXPECT_TRUE(log.has("Error: socket channel refused: the port '99999999' is not a number from 0 to 65535"));
    EXPECT_TRUE(log.has("Error: socket channel refused: the port '0' is not a number from 1 to 65535"));
    EXPECT_TRUE(log.has("Error: socket channel refused: the port 'any' is not a number from 1 to 65535"));
}

TEST(KSSocket, UdpDatagramsBothWays)
{
    auto receiver = udpReceiver();
    ASSERT_TRUE(receiver);
    KSSocket out("127.0.0.1", std::to_string(receiver->getLocalPort()), "udp");
    ASSERT_TRUE(out.open(KS_IO_OUT));
    std::string record(408, '\0');
    // Multiples of 7 taken modulo 256 run through all byte values, zero included, before
    // repeating. A channel that stopped at a zero byte or mixed up the order would be caught.
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = char(i * 7);
    EXPECT_EQ(out.write(record.data(), int(record.size())), 408);
    ASSERT_TRUE(waitReadable(receiver->getHandle()));
    // The buffer is larger than the record, so a result of 408 shows the datagram's true length
    // and not the limit of the buffer.
    std::string got(500, 'x');
    EXPECT_EQ(receiver->recv(got.data(), 500), 408);
    EXPECT_EQ(got.substr(0, 408), record);

    KSSocket in("", "0", "udp");
    ASSERT_TRUE(in.open(KS_IO_IN));
    char buffer[512];
    EXPECT_EQ(in.read(buffer, 512), -2);
    keelson::Socket sender;
    ASSERT_TRUE(sender.open(false));
    keelson::IPAddress to("127.0.0.1", in.getLocalPort());
    ASSERT_EQ(sender.sendto(record.data(), 408, 0, &to), 408);
    in.setTimeout(2000);
    EXPECT_EQ(in.read(buffer, 512), 408);
    EXPECT_EQ(std::string(buffer, 408), record);
}

TEST(KSSocket, ReadlineCutsNeverOverrunsAndKeepsTheRest)
{
    const std::string twenty = "0123456789abcdefghi\n";
    const std::string longLine(KSSocket::kLineCapacity + 100, 'L');
    // The result is the length of the whole line even when the text is cut. Twenty bytes into a
    // length of 8 give 20 and seven characters, and the rest of that line is skipped, so "next\n"
    // follows. A line beyond kLineCapacity comes in two parts instead: first the full capacity,
    // then the 100 left over plus the newline, 101.
    struct Case {
        std::string sent;
        int length;
        std::vector<int> results;
        std::vector<std::string> texts;
        bool alert;
    } cases[] = {
        {twenty + "next\n", 8, {20, 5}, {"0123456", "next\n"}, true},
        {"one\ntwo\n", 64, {4, 4}, {"one\n", "two\n"}, false},
        {longLine + "\n", 32, {KSSocket::kLineCapacity, 101}, {std::string(31, 'L'), std::string(31, 'L')}, true},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row keeps an alert from one row out of the next.
        LogCapture log;
        KSSocket server("", "0", "tcp");
        ASSERT_TRUE(server.open(KS_IO_IN));
        auto client = connectLoopback(server.getLocalPort());
        ASSERT_TRUE(client);
        server.setTimeout(2000);
        char probe[4];
        // Accepts the client before anything is sent, so the 4-byte probe cannot swallow the start
        // of the line.
        ASSERT_EQ(server.read(probe, 4), 0);
        ASSERT_TRUE(sendAll(*client, c.sent));
        for (size_t i = 0; i < c.results.size(); ++i) {
            // The eight extra bytes stand as a guard behind the length given to readline; the
            // first of them must still be '#' afterwards.
            std::vector<char> buffer(size_t(c.length) + 8, '#');
            EXPECT_EQ(nextLine(server, buffer.data(), c.length), c.results[i]) << i;
            EXPECT_STREQ(buffer.data(), c.texts[i].c_str()) << i;
            EXPECT_EQ(buffer[size_t(c.length)], '#') << "written past the caller's length";
        }
        EXPECT_EQ(log.has("Alert: readline() has line exceeding the buffer size."), c.alert);
    }
}

TEST(KSSocket, WritesNeverWaitForThePeer)
{
    LogCapture log;
    KSSocket server("", "0", "tcp");
    ASSERT_TRUE(server.open(KS_IO_IN));
    // Without a client nothing can go out: the write gives 0 and logs the port number the channel
    // was configured with.
    EXPECT_EQ(server.write("x", 1), 0);
    EXPECT_TRUE(log.has("Error writing to socket: " + std::to_string(server.getPortNumber())));

    auto client = connectLoopback(server.getLocalPort());
    ASSERT_TRUE(client);
    server.setTimeout(2000);
    char probe[4];
    ASSERT_EQ(server.read(probe, 4), 0);
    // The client never reads: the system's buffers fill, and a write then reports what
    // went out instead of waiting.
    const std::string chunk(65536, 'w');
    int sent = 65536;
    // The first short write ends the loop. The limit of 10000 chunks, about 655 MB, only keeps it
    // from running forever.
    for (int i = 0; i < 10000 && sent == 65536; ++i)
        sent = server.write(chunk.data(), 65536);
    EXPECT_LT(sent, 65536);
    // A full buffer is no error, so the short count may be 0 but not negative.
    EXPECT_GE(sent, 0);
    // With the buffers still full, the next write takes nothing and returns.
    EXPECT_EQ(server.write(chunk.data(), 65536), 0);
}
