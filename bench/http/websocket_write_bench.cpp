// Websocket frames of 125 B, 64 KB and 1 MB sent by the server (KSHttpServer, on Beast) to
// a client on 127.0.0.1, against the floor: the same bytes written to a plain connected
// socket with a frame header built by hand, each frame handed to the system in one call as
// the server hands over a frame of 64 KB or more. Both clients are the same reader thread
// counting bytes; an iteration ends when every byte of its frames has arrived.
//
// Both sides run on connections set up alike, so that the figures say the same from one run
// to the next. Left to themselves, each new connection's buffers grew with the kernel's
// autotuning to sizes of their own (the reader's from 1.7 to 32 MB between repetitions of
// one run), and the sending thread, spinning while it waited, often shared its processor
// with the reader the kernel woke beside it: the same benchmark's repetitions came out in
// two modes twice apart, and a ratio read 0.91 in one run and 1.38 in the next. Now the
// sending and receiving buffers have fixed sizes that hold an iteration whole on both
// sides, one untimed iteration runs before the clock, and the sending thread sleeps on the
// reader's count while it waits.

#include "keelson/io/http_server.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How many frames of each size make one iteration (about 1 to 4 MB each).
int framesFor(std::size_t size) { return size <= 125 ? 512 : size <= 65536 ? 32 : 4; }

// Reads and counts every byte its socket receives until the peer closes.
class Reader
{
public:
    explicit Reader(tcp::socket socket) : _socket(std::move(socket))
    {
        _thread = std::thread([this] {
            std::vector<char> buffer(1 << 20);
            boost::system::error_code ec;
            for (;;) {
                const std::size_t n = _socket.read_some(asio::buffer(buffer), ec);
                if (ec)
                    break;
                received.fetch_add(n, std::memory_order_release);
                received.notify_all();
            }
        });
    }
    ~Reader()
    {
        boost::system::error_code ec;
        _socket.shutdown(tcp::socket::shutdown_both, ec);
        _thread.join();
    }
    std::atomic<std::size_t> received{0};

    /// Sleeps until `expected` bytes have arrived in all, calling `step` before each sleep
    /// (a poll of the sender) and again after each read of the reader.
    template <class Step>
    void waitFor(std::size_t expected, Step&& step)
    {
        for (;;) {
            const std::size_t seen = received.load(std::memory_order_acquire);
            if (seen >= expected)
                return;
            step();
            received.wait(seen, std::memory_order_acquire);
        }
    }

private:
    tcp::socket _socket;
    std::thread _thread;
};

// The buffers of both sides' connections: fixed (which also turns the kernel's autotuning
// off for them) and, as the kernel doubles what is asked, larger than the 4 MB of an
// iteration, so that neither sender waits for room in its socket within one.
constexpr int kSocketBuffer = 4 << 20;

void setBuffer(tcp::socket& socket, int option)
{
    const int size = kSocketBuffer;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, option, &size, sizeof size);
}

// The server's end of a loopback connection, found among the process's sockets by its
// addresses: the server keeps its sockets to itself.
int serverEndOf(tcp::socket& client)
{
    const tcp::endpoint local = client.local_endpoint(), remote = client.remote_endpoint();
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage a{}, b{};
        socklen_t la = sizeof a, lb = sizeof b;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0 || fd == client.native_handle())
            continue;
        tcp::endpoint mine, peer;
        if (la > mine.capacity() || lb > peer.capacity())
            continue;
        std::memcpy(mine.data(), &a, la);
        mine.resize(la);
        std::memcpy(peer.data(), &b, lb);
        peer.resize(lb);
        if (mine == remote && peer == local)
            return fd;
    }
    return -1;
}

// The size of the header the server puts before an unmasked payload of `size` bytes.
std::size_t headerSize(std::size_t size) { return size <= 125 ? 2 : size <= 65535 ? 4 : 10; }

// --- ours: the server's websocket writes ------------------------------------------------

class Sender : public KSHttpHandler
{
public:
    Result request(KSHttpConnection&) override { return NotHandled; }
    bool websocketOpen(KSHttpConnection&) override { return true; }
    void websocketPoll(KSHttpConnection& connection) override
    {
        for (; pending > 0; --pending)
            connection.websocketWrite(2, payload->data(), payload->size());
    }
    const std::string* payload = nullptr;
    int pending = 0;
};

void BM_Frames_Server(benchmark::State& state)
{
    const std::size_t size = std::size_t(state.range(0));
    const std::string payload(size, 'x');
    Sender sender;
    sender.payload = &payload;
    KSHttpServerOptions options;
    options.listeningPort = "0";
    KSHttpServer server(sender, options);
    if (!server.start()) {
        state.SkipWithError("the server did not start");
        return;
    }
    // The handshake from a plain client, then its socket is read raw.
    asio::io_context io;
    boost::beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().open(tcp::v4());
    setBuffer(ws.next_layer(), SO_RCVBUF); // before the connection, whose window it sets
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
    std::atomic<bool> opened{false};
    std::thread handshake([&] {
        ws.handshake("127.0.0.1", "/bench");
        opened = true;
    });
    while (!opened)
        server.poll(1);
    handshake.join();
    const int serverEnd = serverEndOf(ws.next_layer());
    if (serverEnd < 0) {
        state.SkipWithError("the server's end of the connection was not found");
        return;
    }
    const int sendBuffer = kSocketBuffer;
    ::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    Reader reader(std::move(ws.next_layer()));

    const int frames = framesFor(size);
    const std::size_t perIteration = frames * (size + headerSize(size));
    std::size_t expected = 0;
    // One pass writes an iteration's frames; then the server is polled again at each read
    // of the reader, for any bytes its socket had no room for, as a simulator's frames would.
    const auto iteration = [&] {
        sender.pending = frames;
        expected += perIteration;
        server.poll();
        reader.waitFor(expected, [&] { server.poll(); });
    };
    iteration(); // before the clock: the connection's first bytes
    for (auto _ : state)
        iteration();
    state.SetBytesProcessed(int64_t(state.iterations() * frames * size));
}

// --- the floor: a plain socket and a hand-built header --------------------------------

// Writes a frame's header and payload together, one system call taking as much as the socket
// will, as the server hands a frame over whole. asio::write would cut every call at 64 KB: a
// frame of 1 MB left in sixteen calls where the server's left in one, and the two sides no
// longer timed the same handing over of bytes.
void writeFrame(tcp::socket& socket, const unsigned char* header, std::size_t headerLength, const std::string& payload)
{
    std::array<asio::const_buffer, 2> pieces{asio::buffer(header, headerLength), asio::buffer(payload)};
    std::size_t left = headerLength + payload.size();
    while (left > 0) {
        const std::size_t sent = socket.write_some(pieces);
        left -= sent;
        const std::size_t fromHeader = std::min(sent, pieces[0].size());
        pieces[0] += fromHeader;
        pieces[1] += sent - fromHeader;
    }
}

void BM_Frames_PlainSocket(benchmark::State& state)
{
    const std::size_t size = std::size_t(state.range(0));
    const std::string payload(size, 'x');
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io), server(io);
    client.open(tcp::v4());
    setBuffer(client, SO_RCVBUF);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.set_option(tcp::no_delay(true));
    setBuffer(server, SO_SNDBUF);
    Reader reader(std::move(client));

    unsigned char header[10] = {0x82};
    std::size_t headerLength = 2;
    if (size <= 125) {
        header[1] = uint8_t(size);
    } else if (size <= 65535) {
        header[1] = 126;
        header[2] = uint8_t(size >> 8);
        header[3] = uint8_t(size);
        headerLength = 4;
    } else {
        header[1] = 127;
        for (int i = 0; i < 8; ++i)
            header[2 + i] = uint8_t(uint64_t(size) >> (56 - 8 * i));
        headerLength = 10;
    }
    const int frames = framesFor(size);
    const std::size_t perIteration = frames * (size + headerLength);
    std::size_t expected = 0;
    const auto iteration = [&] {
        expected += perIteration;
        for (int i = 0; i < frames; ++i)
            writeFrame(server, header, headerLength, payload);
        reader.waitFor(expected, [] {});
    };
    iteration();
    for (auto _ : state)
        iteration();
    state.SetBytesProcessed(int64_t(state.iterations() * frames * size));
    boost::system::error_code ec;
    server.shutdown(tcp::socket::shutdown_both, ec);
}

// Each ratio is taken from fifteen short runs a side, shuffled among the other side's: an
// iteration is a millisecond or two of two threads handing bytes over loopback, and a slow
// spell of the machine lasts tens of milliseconds, long enough to take whole runs. Fifteen
// runs of three tenths of the time take no longer than nine of half did, and give each side
// more runs that fall outside such spells.
void shortRuns(benchmark::internal::Benchmark* b)
{
    b->Arg(125)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
    b->Repetitions(15)->MinTime(keelson::bench::benchMinTime() * 0.3);
}
BENCHMARK(BM_Frames_Server)->Apply(shortRuns);
BENCHMARK(BM_Frames_PlainSocket)->Apply(shortRuns);

} // namespace

int main(int argc, char** argv)
{
    const std::string against = "a plain socket, hand-built headers";
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_Frames_Server/125", "BM_Frames_PlainSocket/125", "websocket: 512 frames of 125 B",
             against, 1.05},
            {"BM_Frames_Server/65536", "BM_Frames_PlainSocket/65536",
             "websocket: 32 frames of 64 KB", against, 1.05},
            {"BM_Frames_Server/1048576", "BM_Frames_PlainSocket/1048576",
             "websocket: 4 frames of 1 MB", against, 1.05},
        });
}
