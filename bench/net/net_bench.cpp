// The socket layer against the system calls under it, on loopback, in the same run:
//   - 2x10^5 UDP datagrams of 408 bytes sent and received through two KSSocket channels
//     (a connected sender, a bound non-blocking receiver) against bare sendto/recvfrom on
//     two plain sockets, one datagram sent and received per step on both sides;
//   - 10^6 lines of 16 bytes over a loopback TCP connection, split by a NetChat pumped by its
//     poller, against a bare recv loop that finds each line end with memchr; both read in
//     pieces of the same size, and a thread of the benchmark writes the same bytes to both
//     (over a connection of the same fixed receive buffer, the reader and the writer each on
//     a processor of its own, the same two for both sides; each run's processor time of the
//     reader and of the writer is shown beside it);
//   - one poller pass over 50 idle channels and one busy channel (input waiting) against a
//     bare poll() over the same 51 descriptors with a scan of the results.

#include "keelson/io/ks_socket.hpp"
#include "keelson/io/net_buffer.hpp"
#include "keelson/io/net_channel.hpp"
#include "keelson/io/socket.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/socket.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/thread_affinity.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

namespace kp = keelson::platform;

namespace {

constexpr int kDatagram = 408;
constexpr int kDatagrams = 200000;
constexpr int kLines = 1000000;
constexpr int kPiece = 16384;

// A connected TCP pair on loopback: the writing end and the reading end. Given a receive
// buffer, the reading end keeps that one instead of the one the system tunes as the stream
// comes in (set on the listener, before the handshake, so that the accepted end has it).
struct TcpPair {
    keelson::Socket listener, writer;
    int reader = -1;
    explicit TcpPair(int receiveBuffer = 0)
    {
        listener.open(true);
        listener.bind("127.0.0.1", 0);
        if (receiveBuffer > 0)
            ::setsockopt(listener.getHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        listener.listen(4);
        writer.open(true);
        writer.connect("127.0.0.1", listener.getLocalPort());
        reader = listener.accept(nullptr);
    }
};

// ---- UDP -----------------------------------------------------------------------------------

void BM_Udp_KSSocket(benchmark::State& state)
{
    KSSocket in("", "0", "udp");
    in.open(KS_IO_IN);
    KSSocket out("127.0.0.1", std::to_string(in.getLocalPort()), "udp");
    out.open(KS_IO_OUT);
    char record[kDatagram] = {1, 2, 3};
    char got[kDatagram];
    for (auto _ : state) {
        out.write(record, kDatagram);
        int n;
        while ((n = in.read(got, kDatagram)) == -2) {
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Udp_Bare(benchmark::State& state)
{
    const int in = kp::socketOpen(false);
    kp::NetAddress here(0x7F000001u, 0);
    kp::socketBind(in, here);
    kp::socketSetBlocking(in, false);
    const kp::NetAddress to(0x7F000001u, kp::socketLocalPort(in));
    const int out = kp::socketOpen(false);
    kp::socketSetBlocking(out, false);
    char record[kDatagram] = {1, 2, 3};
    char got[kDatagram];
    kp::NetAddress from;
    for (auto _ : state) {
        kp::socketSendTo(out, record, kDatagram, to);
        int n;
        while ((n = kp::socketRecvFrom(in, got, kDatagram, from)) < 0) {
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
    kp::socketClose(in);
    kp::socketClose(out);
}

// ---- Lines ---------------------------------------------------------------------------------

const std::string& linePayload()
{
    static const std::string text = [] {
        std::string t;
        t.reserve(size_t(kLines) * 16);
        char line[32];
        for (int i = 0; i < kLines; ++i) {
            std::snprintf(line, sizeof(line), "/x/y %09d\r\n", i);
            t += line;
        }
        return t;
    }();
    return text;
}

// Both sides' streams are read alike, as two settings of the run and not of either side:
// - The receive buffer is fixed, and large enough that the writer's sends nearly always find
//   the window open. Left to the system, it grew or stayed at its first size according to how
//   the first milliseconds of the stream went, and each run kept what it got: left at its
//   first 128 KB the stream came in 169 ready events (NetChat) and took 13-16 ms a side, grown
//   to 0.25-1 MB it came in 62-90 and took 8-10 ms. Fixed at 1 MB, a run still went one of
//   two ways, on both sides: in one the reader took some 2.2 ms more processor time in the
//   system and the writer as much less, and the run took 2 ms longer (the window had closed,
//   and the writer's queued bytes went through the loopback from the reader's reads as they
//   opened it, on the reader's processor); nine runs a side drew their own mix, and the ratio
//   of the medians read 0.97 in one make bench and 1.22-1.31 in three others, where NetChat's
//   runs had gone the slow way and the bare loop's the fast one. 4 MB asked,
//   which the system doubles: the reader then takes 5.5-7 ms of processor time a run with
//   NetChat and 6.5-8 ms with the bare loop, the writer 2.5-3.5 ms with either, and no run
//   moves time from one to the other.
// - The reader and the writer each run on a processor of their own, the same two for both
//   sides: left free, the scheduler put them on one processor or on two, moving a run's time
//   by a third either way.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

void writeAll(keelson::Socket& s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const int n = s.send(bytes.data() + done, int(std::min<size_t>(bytes.size() - done, 1 << 20)));
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// The writing thread of a run, on the writer's processor when there is one; adds the
// processor time it took to cpuNs.
void writeLines(keelson::Socket& s, const std::string& bytes, std::optional<std::pair<int, int>> cpus, int64_t& cpuNs)
{
    std::optional<keelson::bench::PinThread> pin;
    if (cpus)
        pin.emplace(cpus->second);
    const int64_t start = kp::threadCpuNanoseconds();
    writeAll(s, bytes);
    cpuNs += kp::threadCpuNanoseconds() - start;
}

// Where each run's processor time went, per run: the reading thread's (the benchmark's own)
// and the writing thread's. Which of the two sends the writer's bytes through the loopback
// moves time from one to the other.
void setProcessorTimes(benchmark::State& state, int64_t readerNs, int64_t writerNs)
{
    state.counters["reader_ms"] = double(readerNs) * 1e-6 / double(state.iterations());
    state.counters["writer_ms"] = double(writerNs) * 1e-6 / double(state.iterations());
}

class LineCounter : public keelson::NetChat
{
public:
    LineCounter() : NetChat(kPiece, 16) { setTerminator("\r\n"); }
    long lines = 0;
    size_t bytes = 0;
    long reads = 0;  // ready events handled (each reads until the socket has no more, within a bound)

    void handleRead() override
    {
        ++reads;
        NetChat::handleRead();
    }

protected:
    void collectIncomingData(const char*, int count) override { bytes += size_t(count); }
    void foundTerminator() override { ++lines; }
};

void BM_Lines_NetChat(benchmark::State& state)
{
    const std::string& payload = linePayload();
    const auto cpus = keelson::bench::lastTwoProcessors();
    std::optional<keelson::bench::PinThread> pin;
    if (cpus)
        pin.emplace(cpus->first);
    long reads = 0;
    int64_t readerNs = 0, writerNs = 0;
    for (auto _ : state) {
        TcpPair pair(kReceiveBuffer);
        keelson::NetChannelPoller poller;
        LineCounter chat;
        chat.setHandle(pair.reader);
        poller.addChannel(&chat);
        const int64_t start = kp::threadCpuNanoseconds();
        std::thread writer(writeLines, std::ref(pair.writer), std::cref(payload), cpus, std::ref(writerNs));
        while (chat.lines < kLines && poller.poll(1000)) {
        }
        readerNs += kp::threadCpuNanoseconds() - start;
        writer.join();
        reads += chat.reads;
        if (chat.lines != kLines)
            state.SkipWithError("lines lost");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    // How the stream came in, so that readings taken apart can be compared: the poller's
    // ready events here (each a poll and reads until the socket is empty), the recv calls of
    // the bare loop below. A reader faster than its writer finds smaller pieces, more of them.
    state.counters["ready_events"] = double(reads) / double(state.iterations());
    setProcessorTimes(state, readerNs, writerNs);
}

void BM_Lines_RecvMemchr(benchmark::State& state)
{
    const std::string& payload = linePayload();
    const auto cpus = keelson::bench::lastTwoProcessors();
    std::optional<keelson::bench::PinThread> pin;
    if (cpus)
        pin.emplace(cpus->first);
    std::vector<char> buffer(kPiece);
    long reads = 0;
    int64_t readerNs = 0, writerNs = 0;
    for (auto _ : state) {
        TcpPair pair(kReceiveBuffer);
        const int64_t start = kp::threadCpuNanoseconds();
        std::thread writer(writeLines, std::ref(pair.writer), std::cref(payload), cpus, std::ref(writerNs));
        long lines = 0;
        size_t held = 0;
        while (lines < kLines) {
            ++reads;
            const int n = kp::socketRecv(pair.reader, buffer.data() + held, buffer.size() - held);
            if (n <= 0)
                break;
            held += size_t(n);
            const char* at = buffer.data();
            const char* end = buffer.data() + held;
            while (const char* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) {
                ++lines;
                at = nl + 1;
            }
            held = size_t(end - at);
            std::memmove(buffer.data(), at, held);
        }
        readerNs += kp::threadCpuNanoseconds() - start;
        writer.join();
        kp::socketClose(pair.reader);
        if (lines != kLines)
            state.SkipWithError("lines lost");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["reads"] = double(reads) / double(state.iterations());
    setProcessorTimes(state, readerNs, writerNs);
}

// ---- One poll pass -------------------------------------------------------------------------

class Quiet : public keelson::NetChannel
{
public:
    void handleRead() override { ++reads; }
    long reads = 0;
};

struct Channels {
    std::vector<std::unique_ptr<TcpPair>> pairs;
    std::vector<std::unique_ptr<Quiet>> channels;
    Channels()
    {
        for (int i = 0; i < 51; ++i) {
            pairs.push_back(std::make_unique<TcpPair>());
            channels.push_back(std::make_unique<Quiet>());
            channels.back()->setHandle(pairs.back()->reader);
        }
        // The busy one has input waiting that it never takes.
        pairs.back()->writer.send("busy", 4);
    }
};

void BM_PollPass_Poller(benchmark::State& state)
{
    Channels c;
    keelson::NetChannelPoller poller;
    for (auto& ch : c.channels)
        poller.addChannel(ch.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(poller.poll(0));
    if (c.channels.back()->reads != long(state.iterations()))
        state.SkipWithError("the busy channel was not served every pass");
}

void BM_PollPass_Bare(benchmark::State& state)
{
    Channels c;
    kp::PollSet set;
    for (auto& ch : c.channels)
        set.add(ch->getHandle(), true, false);
    long served = 0;
    for (auto _ : state) {
        if (set.wait(0) > 0)
            for (size_t i = 0; i < set.size(); ++i)
                if (set.readable(i))
                    ++served;
    }
    benchmark::DoNotOptimize(served);
}

BENCHMARK(BM_Udp_KSSocket)->Iterations(kDatagrams)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Udp_Bare)->Iterations(kDatagrams)->Repetitions(3)->Unit(benchmark::kMicrosecond);
// One run is two threads handing 16 MB over loopback for some 10 ms: nine shuffled runs a side.
BENCHMARK(BM_Lines_NetChat)->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_RecvMemchr)->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollPass_Poller)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollPass_Bare)->Repetitions(3)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_Udp_KSSocket", "BM_Udp_Bare", "2x10^5 UDP datagrams of 408 bytes through KSSocket",
             "bare sendto/recvfrom", 1.05},
            {"BM_Lines_NetChat", "BM_Lines_RecvMemchr", "10^6 lines through NetChat over loopback TCP",
             "bare recv + memchr loop", 1.2},
            {"BM_PollPass_Poller", "BM_PollPass_Bare", "one poller pass, 50 idle channels and 1 busy",
             "bare poll() on the same descriptors", 1.2},
        });
}
