// The lines of the Tessim command socket and the datagrams of its UDP input: the trainer
// loaded from the scratch aircraft folder with one input on a loopback port, a client on
// 127.0.0.1 that sends the input, and frames run between so that the executive reads it as
// it does in flight. The first byte picks the input: even, the command server over TCP (the
// rest is sent in one piece, and the client then leaves); odd, the UDP input, each line of
// the rest one datagram.

#include "fuzz/tessim_support.hpp"
#include "keelson/io/tests/free_port.hpp"

#include "keelson/platform/socket.hpp"
#include "src/FDM/Tessim/io/input.hpp"

#include <cstdint>
#include <string>

namespace sock = keelson::platform;

namespace {

/// Reads whatever the server sent, without waiting.
void drain(int fd)
{
    char buffer[4096];
    while (sock::socketRecv(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::tessim::folders();
    static const int tcpPort = kstest::freeLoopbackPort(true);
    static const int udpPort = kstest::freeLoopbackPort(false);
    if (size == 0 || size > 8192)
        return 0;
    const bool udp = data[0] & 1;
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string element =
        udp ? "<input type=\"QTTESSIM\" port=\"" + std::to_string(udpPort) +
                  "\" rate=\"120\"><property>fcs/aileron-cmd-norm</property>"
                  "<property>fcs/elevator-cmd-norm</property><property>fcs/throttle-cmd-norm[0]</property></input>"
            : "<input type=\"SOCKET\" port=\"" + std::to_string(tcpPort) + "\"/>";
    const KSPath file = fuzz::tessim::writeAircraftFile("fuzz_input.xml", element);

    Tessim::AVFDMExec exec(nullptr);
    if (!fuzz::tessim::load(exec, "trainer") || !exec.GetInput()->SetDirectivesFile(file) || !exec.RunIC())
        std::abort();  // the fixed aircraft and input always load (the port is free)

    sock::NetAddress server;
    server.set("127.0.0.1", udp ? udpPort : tcpPort);
    const int client = sock::socketOpen(!udp);
    if (udp) {
        size_t start = 0;
        for (int count = 0; start <= payload.size() && count < 32; ++count) {
            size_t end = payload.find('\n', start);
            if (end == std::string::npos)
                end = payload.size();
            sock::socketSendTo(client, payload.data() + start, end - start, server);
            if (!exec.Run())
                break;
            start = end + 1;
        }
    } else if (sock::socketConnect(client, server) == 0) {
        sock::socketSetBlocking(client, false);
        exec.Run();  // accepts and greets the client
        for (size_t sent = 0; sent < payload.size();) {
            const int n = sock::socketSend(client, payload.data() + sent, payload.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
            drain(client);
            if (!exec.Run())
                break;
        }
        for (int i = 0; i < 3 && exec.Run(); ++i)
            drain(client);
        sock::socketClose(client);
        exec.Run();  // the client has left
        fuzz::tessim::clearExports();
        return 0;
    }
    sock::socketClose(client);
    return 0;
}
