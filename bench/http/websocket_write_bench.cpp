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
// sides, one untimed iteration runs before the clock, and the sending thread waits on the
// reader's count (below). Both sides' connections for a frame size are opened
// together and kept for ten runs of each side, so that a run is its iterations alone.
//
// The sending thread (during a run) and every reader are each held to a processor of their
// own, the same two for both sides. Left to the scheduler, each reader thread kept the
// placement it was first given for many runs, and with it a speed of its own: runs of one
// side in a row read alike while the two sides' did not (consecutive runs of a side
// correlated 0.6, of opposite sides 0), a side's runs spread from 0.7 to 2.6 times their
// median, and a ratio's median moved by 0.1 from one run of the program to the next. Held
// so, the reader also spins on its socket while bytes are due (below).

#include "keelson/io/http_server.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/thread_affinity.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How many frames of each size make one iteration (about 1 to 4 MB each).
int framesFor(std::size_t size) { return size <= 125 ? 512 : size <= 65536 ? 32 : 4; }

// The processors of the sending thread and of the readers: the last two the program may use,
// read once, before any thread is held to one. None on a machine that runs more than two
// threads a processor when the program starts: there other programs take the two for long
// stretches, a held thread cannot move off, and the 64 KB row read 1.05-1.14 in 8 of 21
// runs at a load of 40-70 on 15 processors (3 of 44 left to the scheduler); the threads are
// then left to the scheduler, as both sides' still are alike.
const std::optional<std::pair<int, int>>& processors()
{
    static const std::optional<std::pair<int, int>> cpus = []() -> std::optional<std::pair<int, int>> {
        double load = 0;
        const std::size_t allowed = keelson::bench::allowedProcessors().size();
        if (::getloadavg(&load, 1) == 1 && load > 2.0 * double(allowed)) {
            std::printf("load %.1f on %zu processors: the threads are not held to processors\n", load, allowed);
            return std::nullopt;
        }
        return keelson::bench::lastTwoProcessors();
    }();
    return cpus;
}

// Where a reader reads into: on a page of its own, so that every reader's copies out of its
// socket meet the same alignment, wherever the heap put the buffer.
struct alignas(4096) ReadBuffer
{
    char bytes[1 << 20];
};

// A spinning thread's pause between two looks at what it waits for.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Reads and counts every byte its socket receives until the peer closes.
class Reader
{
public:
    explicit Reader(tcp::socket socket) : _socket(std::move(socket))
    {
        const std::optional<std::pair<int, int>> cpus = processors();
        _thread = std::thread([this, cpus] {
            std::optional<keelson::bench::PinThread> pin;
            if (cpus)
                pin.emplace(cpus->second);
            const auto buffer = std::make_unique<ReadBuffer>();
            const int fd = _socket.native_handle();
            // Held to a processor of its own, the reader looks at its socket again and again
            // while bytes are due rather than sleeping in it, so that it is reading whenever
            // they arrive, on both sides alike: asleep, it was woken by some of a frame's
            // segments and not by others, a 1 MB iteration took anything from 0.5 to 1.3 ms on
            // either side, and the row's median moved from 0.94 to 1.06 between runs of the
            // same build. It gives its processor up now and then (every 256 empty looks), for
            // the kernel's own work there (spinning without that, some iterations waited
            // 7-10 ms for it), and sleeps in its reads while nothing is due: the readers of
            // every side and size share one processor, and idle ones spinning beside the one
            // at work put a third of its 64 KB iterations at 450-1000 us instead of 390.
            for (int idle = 0;;) {
                const bool look =
                    cpus && received.load(std::memory_order_relaxed) < _due.load(std::memory_order_acquire);
                const ssize_t n = ::recv(fd, buffer->bytes, sizeof buffer->bytes, look ? MSG_DONTWAIT : 0);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    if (++idle % 256 == 0)
                        std::this_thread::yield();
                    else
                        relax();
                    continue;
                }
                idle = 0;
                if (n <= 0)
                    break;
                received.fetch_add(std::size_t(n), std::memory_order_release);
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

    /// Says that `total` bytes in all are on their way, before they are sent.
    void expect(std::size_t total) { _due.store(total, std::memory_order_release); }

    /// Waits until `expected` bytes have arrived in all, calling `step` (a poll of the
    /// sender) first and again after each read of the reader. Held to a processor of its
    /// own, the sending thread spins on the count: asleep, it was woken a wake-up's time
    /// after the last byte, and that time, tens of microseconds in some runs and none in
    /// others, whichever side it fell to, was timed as the side's. Without a processor of
    /// its own (the program may use only one) it sleeps, not to take the reader's.
    template <class Step>
    void waitFor(std::size_t expected, Step&& step)
    {
        const bool spin = processors().has_value();
        for (;;) {
            const std::size_t seen = received.load(std::memory_order_acquire);
            if (seen >= expected)
                return;
            step();
            if (!spin)
                received.wait(seen, std::memory_order_acquire);
            else
                while (received.load(std::memory_order_acquire) == seen)
                    relax();
        }
    }

private:
    tcp::socket _socket;
    std::atomic<std::size_t> _due{0};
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

// The server and a websocket client to it for frames of one size, with the client's socket
// read raw by a Reader. Made once and kept for the program's run; `error` says why not.
class ServerSide
{
public:
    explicit ServerSide(const std::string& payload)
        : _payload(payload), _frames(framesFor(payload.size())),
          _perIteration(_frames * (payload.size() + headerSize(payload.size()))),
          _server(_sender, serverOptions())
    {
        _sender.payload = &_payload;
        if (!_server.start()) {
            error = "the server did not start";
            return;
        }
        // The handshake from a plain client, then its socket is read raw.
        boost::beast::websocket::stream<tcp::socket> ws(_io);
        boost::system::error_code ec;
        ws.next_layer().open(tcp::v4(), ec);
        if (!ec) {
            setBuffer(ws.next_layer(), SO_RCVBUF); // before the connection, whose window it sets
            ws.next_layer().connect(
                {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(_server.port())}, ec);
        }
        if (ec) {
            error = "the connection to the server failed: " + ec.message();
            return;
        }
        std::atomic<bool> opened{false};
        boost::system::error_code handshakeError;
        std::thread handshake([&] {
            ws.handshake("127.0.0.1", "/bench", handshakeError);
            opened = true;
        });
        while (!opened)
            _server.poll(1);
        handshake.join();
        if (handshakeError) {
            error = "the websocket handshake failed: " + handshakeError.message();
            return;
        }
        const int serverEnd = serverEndOf(ws.next_layer());
        if (serverEnd < 0) {
            error = "the server's end of the connection was not found";
            return;
        }
        const int sendBuffer = kSocketBuffer;
        ::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        _reader = std::make_unique<Reader>(std::move(ws.next_layer()));
        iteration(); // the connection's first bytes
    }

    // One pass writes an iteration's frames; then the server is polled again at each read of
    // the reader, for any bytes its socket had no room for, as a simulator's frames would.
    void iteration()
    {
        _sender.pending = _frames;
        _expected += _perIteration;
        _reader->expect(_expected);
        _server.poll();
        _reader->waitFor(_expected, [&] { _server.poll(); });
    }

    std::string error;

private:
    static KSHttpServerOptions serverOptions()
    {
        KSHttpServerOptions options;
        options.listeningPort = "0";
        return options;
    }

    const std::string& _payload;
    const int _frames;
    const std::size_t _perIteration;
    std::size_t _expected = 0;
    Sender _sender;
    KSHttpServer _server;
    asio::io_context _io;
    std::unique_ptr<Reader> _reader; // before the server goes: it shuts the client's end
};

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

// A connected pair of plain sockets for frames of one size, the client's end read by a
// Reader. Made once and kept for the program's run, as the server's side is.
class PlainSide
{
public:
    explicit PlainSide(const std::string& payload)
        : _payload(payload), _frames(framesFor(payload.size())), _headerLength(headerSize(payload.size())),
          _perIteration(_frames * (payload.size() + _headerLength))
    {
        boost::system::error_code ec;
        tcp::acceptor acceptor(_io);
        tcp::socket client(_io);
        acceptor.open(tcp::v4(), ec);
        if (!ec)
            acceptor.bind({asio::ip::make_address("127.0.0.1"), 0}, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec)
            client.open(tcp::v4(), ec);
        if (!ec) {
            setBuffer(client, SO_RCVBUF);
            client.connect(acceptor.local_endpoint(), ec);
        }
        if (!ec)
            acceptor.accept(_server, ec);
        if (ec) {
            error = "the plain connection failed: " + ec.message();
            return;
        }
        _server.set_option(tcp::no_delay(true));
        setBuffer(_server, SO_SNDBUF);
        _reader = std::make_unique<Reader>(std::move(client));

        const std::size_t size = payload.size();
        _header[0] = 0x82;
        if (size <= 125) {
            _header[1] = uint8_t(size);
        } else if (size <= 65535) {
            _header[1] = 126;
            _header[2] = uint8_t(size >> 8);
            _header[3] = uint8_t(size);
        } else {
            _header[1] = 127;
            for (int i = 0; i < 8; ++i)
                _header[2 + i] = uint8_t(uint64_t(size) >> (56 - 8 * i));
        }
        iteration(); // the connection's first bytes
    }
    ~PlainSide()
    {
        boost::system::error_code ec;
        _server.shutdown(tcp::socket::shutdown_both, ec);
    }

    void iteration()
    {
        _expected += _perIteration;
        _reader->expect(_expected);
        for (int i = 0; i < _frames; ++i)
            writeFrame(_server, _header, _headerLength, _payload);
        _reader->waitFor(_expected, [] {});
    }

    std::string error;

private:
    const std::string& _payload;
    const int _frames;
    const std::size_t _headerLength;
    const std::size_t _perIteration;
    std::size_t _expected = 0;
    unsigned char _header[10] = {};
    asio::io_context _io;
    tcp::socket _server{_io};
    std::unique_ptr<Reader> _reader;
};

// --- the runs ----------------------------------------------------------------------------

// Both sides' connections for one frame size, opened together the first time either side
// runs, each made again every few runs of its side (below), and let go when the program
// ends. A repetition then costs its iterations alone: when every repetition set up its own
// server, connection and reader thread, and the library ran rounds to find its iteration
// count, a repetition's setting up took as long as its timed part, and fifteen a side were
// all that fitted in the program's time.
struct Sides
{
    explicit Sides(std::size_t size) : payload(size, 'x')
    {
        server.emplace(payload);
        plain.emplace(payload);
    }
    // Both sides send from the same bytes of memory, so that where the payload lies does
    // not make one side's copies into the socket faster than the other's.
    const std::string payload;
    std::optional<ServerSide> server;
    std::optional<PlainSide> plain;
    int loops = 0;                     // paired sizes: loops of both sides
    int serverRuns = 0, plainRuns = 0; // the others: runs of each side
};

std::map<std::size_t, std::unique_ptr<Sides>>& sidesBySize()
{
    static std::map<std::size_t, std::unique_ptr<Sides>> sides;
    return sides;
}

Sides& sidesFor(std::size_t size)
{
    std::unique_ptr<Sides>& sides = sidesBySize()[size];
    if (!sides)
        sides = std::make_unique<Sides>(size);
    return *sides;
}

// A kept connection can settle in a slow state of its own for its life (its threads'
// placement, its buffers): run after run of one side then read 2 to 3 times slow, and a
// ratio's median with it. The connections are made again, untimed, every few runs (both
// sides' every few loops where they are paired), so that a side's runs are spread over many
// connections.
constexpr int kRunsPerConnection = 10;

// Both sides of a frame size are read from one loop (PairedRuns): each iteration of the loop
// runs one iteration of ours and one of the plain socket's, one right after the other, which
// of them first turning from one iteration to the next, and each side reports its own
// iterations' time; a ratio is the median of the loops' own ratios. The machine moves
// between two speeds for stretches of 60 to 90 runs, both sides alike (about 385 and 525 us
// for four frames of 1 MB). Read apart, in shuffled repetitions of their own, a program run
// whose runs fell about half in each speed put each side's median in the speed that held
// the more of its own runs: 85 of ours of 151 ran fast and 68 of the plain socket's, the
// medians read 387 us against 500, and the row 0.77 where the runs beside it read 1.00 to
// 1.01. Paired, the two runs of an iteration meet the same speed.
keelson::bench::PairedRuns& pairedRunsFor(std::size_t size)
{
    static std::map<std::size_t, keelson::bench::PairedRuns> runs;
    return runs.try_emplace(size, keelson::bench::PairedRuns::Turns::EachIteration).first->second;
}

template <class Side>
double timedIteration(Side& side)
{
    const auto start = std::chrono::steady_clock::now();
    side.iteration();
    return keelson::bench::secondsSince(start);
}

void runPaired(benchmark::State& state, bool server)
{
    const std::size_t size = std::size_t(state.range(0));
    keelson::bench::PairedRuns& runs = pairedRunsFor(size);
    if (!runs.report(state, server)) {
        Sides& sides = sidesFor(size);
        if (++sides.loops % kRunsPerConnection == 0) {
            sides.server.reset();
            sides.server.emplace(sides.payload);
            sides.plain.reset();
            sides.plain.emplace(sides.payload);
        }
        for (const std::string* error : {&sides.server->error, &sides.plain->error})
            if (!error->empty()) {
                state.SkipWithError(error->c_str());
                return;
            }
        std::optional<keelson::bench::PinThread> pin;
        if (processors())
            pin.emplace(processors()->first);
        // Untimed: the other benchmarks' turns since this loop's last one have taken the caches.
        sides.server->iteration();
        sides.plain->iteration();
        runs.runLoop(
            state, server, [&](std::string&) { return timedIteration(*sides.server); },
            [&](std::string&) { return timedIteration(*sides.plain); });
    }
    state.SetBytesProcessed(int64_t(state.iterations() * framesFor(size) * size));
}

// The frames of 125 B run each side on its own, in runs of their own (real time): right after
// the plain socket's 512 segments of an iteration, ours took 1 to 4 ms for what it does in 60 us
// on its own (9 runs of 15 in one program run), and the row, twenty times under its goal, read
// from 0.02 to 0.39. Each side's connection is made again every few runs of that side.
template <class Side>
Side& renewedEvery(std::optional<Side>& side, int& runs, const std::string& payload)
{
    if (++runs % kRunsPerConnection == 0) {
        side.reset();
        side.emplace(payload);
    }
    return *side;
}

template <class Side>
void runAlone(benchmark::State& state, Side& side)
{
    if (!side.error.empty()) {
        state.SkipWithError(side.error.c_str());
        return;
    }
    std::optional<keelson::bench::PinThread> pin;
    if (processors())
        pin.emplace(processors()->first);
    // Untimed: the other benchmarks' turns since this side's last one have taken the caches.
    side.iteration();
    for (auto _ : state)
        side.iteration();
    const std::size_t size = std::size_t(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations() * framesFor(size) * size));
}

// Whether a frame size's two sides are read from one loop (see pairedRunsFor).
bool pairedSize(std::size_t size) { return size > 125; }

void BM_Frames_Server(benchmark::State& state)
{
    const std::size_t size = std::size_t(state.range(0));
    if (pairedSize(size))
        return runPaired(state, true);
    Sides& sides = sidesFor(size);
    runAlone(state, renewedEvery(sides.server, sides.serverRuns, sides.payload));
}
void BM_Frames_PlainSocket(benchmark::State& state)
{
    const std::size_t size = std::size_t(state.range(0));
    if (pairedSize(size))
        return runPaired(state, false);
    Sides& sides = sidesFor(size);
    runAlone(state, renewedEvery(sides.plain, sides.plainRuns, sides.payload));
}

// Each ratio is the median of many short runs a side, shuffled among the other side's: an
// iteration is a millisecond or so of two threads handing bytes over loopback, and a slow
// spell of the machine lasts from tens of milliseconds to minutes. Runs of two or three
// milliseconds, a fixed count of iterations each, let both sides meet the same spells, and
// 151 of them keep a ratio's median where the runs' bulk is: fifteen runs a side of the
// library's own length read medians from 0.65 to 1.74 under load, 151 short ones from 0.98
// to 1.05, in a program half as long. The frames of 125 B, twenty times under their goal,
// take fewer runs.
struct RunsOf
{
    int size;
    int iterations;
    int repetitions;
};
constexpr RunsOf kRuns[] = {{125, 4, 15}, {65536, 3, 151}, {1 << 20, 2, 151}};

void registerRuns()
{
    for (const RunsOf& runs : kRuns)
        for (const auto& [name, side] : {std::pair{"BM_Frames_Server", &BM_Frames_Server},
                                         std::pair{"BM_Frames_PlainSocket", &BM_Frames_PlainSocket}}) {
            benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, side)
                                                    ->Arg(runs.size)
                                                    ->Iterations(runs.iterations)
                                                    ->Repetitions(runs.repetitions)
                                                    ->Unit(benchmark::kMicrosecond);
            if (pairedSize(std::size_t(runs.size)))
                b->UseManualTime();
            else
                b->UseRealTime();
        }
}

} // namespace

int main(int argc, char** argv)
{
    processors(); // read before any thread is held to one
    registerRuns();
    const std::string against = "a plain socket, hand-built headers";
    // A pair names its sides' runs whole: the reporter keeps each repetition's time under the
    // run's full name (and under the function's, which all sizes share).
    const auto runName = [](const char* side, const RunsOf& runs) {
        return std::string(side) + "/" + std::to_string(runs.size) + "/iterations:" +
               std::to_string(runs.iterations) + "/repeats:" + std::to_string(runs.repetitions) +
               (pairedSize(std::size_t(runs.size)) ? "/manual_time_median" : "/real_time_median");
    };
    const char* const works[] = {"websocket: 512 frames of 125 B", "websocket: 32 frames of 64 KB",
                                 "websocket: 4 frames of 1 MB"};
    std::vector<keelson::bench::RatioPair> pairs;
    for (std::size_t i = 0; i < std::size(kRuns); ++i) {
        keelson::bench::RatioPair pair{runName("BM_Frames_Server", kRuns[i]),
                                       runName("BM_Frames_PlainSocket", kRuns[i]), works[i], against, 1.05};
        pair.paired = pairedSize(std::size_t(kRuns[i].size));
        pairs.push_back(pair);
    }
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    sidesBySize().clear(); // the readers' threads end before the program does
    return status;
}
