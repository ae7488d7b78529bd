// Websocket frames of 125 B, 64 KB and 1 MB sent by the server (KSHttpServer, on Beast) to
// a client on 127.0.0.1, against the floor: the same bytes written to a plain connected
// socket with a frame header built by hand. Both clients are the same reader thread
// counting bytes; an iteration ends when every byte of its frames has arrived.

#include "keelson/io/http_server.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <chrono>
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

private:
    tcp::socket _socket;
    std::thread _thread;
};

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
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
    std::atomic<bool> opened{false};
    std::thread handshake([&] {
        ws.handshake("127.0.0.1", "/bench");
        opened = true;
    });
    while (!opened)
        server.poll(1);
    handshake.join();
    Reader reader(std::move(ws.next_layer()));

    const int frames = framesFor(size);
    const std::size_t perIteration = frames * (size + headerSize(size));
    std::size_t expected = 0;
    for (auto _ : state) {
        sender.pending = frames;
        expected += perIteration;
        server.poll(); // the pass that writes the frames
        // Then it waits as the floor waits, watching the reader's count, and polls the server
        // every 20 us for bytes its socket had no room for. A poll at every turn of the wait
        // (millions a second, where the simulator polls once a frame) kept the io context's
        // epoll lock so busy that the reader's acknowledgements waited on it (a fifth of
        // the time at 64 KB).
        auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (reader.received.load(std::memory_order_acquire) < expected) {
            if (const auto now = std::chrono::steady_clock::now(); now >= next) {
                server.poll();
                next = now + std::chrono::microseconds(20);
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frames * size));
}

// --- the floor: a plain socket and a hand-built header --------------------------------

void BM_Frames_PlainSocket(benchmark::State& state)
{
    const std::size_t size = std::size_t(state.range(0));
    const std::string payload(size, 'x');
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io), server(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.set_option(tcp::no_delay(true));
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
    for (auto _ : state) {
        expected += perIteration;
        for (int i = 0; i < frames; ++i) {
            const std::array<asio::const_buffer, 2> pieces{asio::buffer(header, headerLength), asio::buffer(payload)};
            asio::write(server, pieces);
        }
        while (reader.received.load(std::memory_order_acquire) < expected) {
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * frames * size));
    boost::system::error_code ec;
    server.shutdown(tcp::socket::shutdown_both, ec);
}

// Each ratio is taken from the medians of five runs: an iteration is a few milliseconds of
// two threads handing bytes over loopback, and one run on a busy machine moves by a tenth.
BENCHMARK(BM_Frames_Server)->Arg(125)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_Frames_PlainSocket)->Arg(125)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    const std::string against = "a plain socket, hand-built headers";
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_Frames_Server/125/repeats:5/real_time", "BM_Frames_PlainSocket/125/repeats:5/real_time", "websocket: 512 frames of 125 B",
             against, 1.05},
            {"BM_Frames_Server/65536/repeats:5/real_time", "BM_Frames_PlainSocket/65536/repeats:5/real_time",
             "websocket: 32 frames of 64 KB", against, 1.05},
            {"BM_Frames_Server/1048576/repeats:5/real_time", "BM_Frames_PlainSocket/1048576/repeats:5/real_time",
             "websocket: 4 frames of 1 MB", against, 1.05},
        });
}
