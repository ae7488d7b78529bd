/*
 * Runs one network endpoint whose role is fixed by the constructor chosen: the form with a host
 * connects outward, the form without one binds and sets _server, which Receive requires.
 * _connected turns true only after all the opening steps have succeeded, so a failed constructor
 * still leaves an object that can be destroyed normally. Output text grows in _line through Append
 * and leaves on _fd through Send. A TCP server talks to its client over a second handle, _client,
 * which Receive opens, Reply writes to and CloseClient closes.
 */
#include "src/FDM/Tessim/io/fdm_socket.hpp"

#include "src/FDM/Tessim/io/io_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace Tessim {

namespace sock = keelson::platform;

AVfdmSocket::AVfdmSocket(const std::string& host, int port, int protocol) : _protocol(protocol != 0 ? ptTCP : ptUDP)
{
    // The check comes before any socket is opened. The probe only chooses the message, telling a
    // host that cannot be resolved from one that is refused.
    if (!IOSettings().HostAllowed(host)) {
        sock::NetAddress probe;
        if (!probe.set(host, 0))
            std::cerr << (IsNumber(host) ? "Could not get host net address by number..."
                                         : "Could not get host net address by name...")
                      << std::endl;
        else
            std::cerr << "Output to host " << host
                      << " is not allowed: only the loopback address and the hosts of the user's settings are reached"
                      << std::endl;
        return;
    }
    // The tests run left to right, so the address is set only with a port from 0 to 65535.
    if (port < 0 || port > 65535 || !_address.set(host, port)) {
        std::cerr << "Could not get host net address by name..." << std::endl;
        return;
    }
    const bool stream = _protocol == ptTCP;
    if (DebugLevel > 0)
        std::cout << (stream ? "Creating TCP socket on port " : "Creating UDP socket on port ") << port << std::endl;
    _fd = sock::socketOpen(stream);
    if (_fd < 0) {
        std::cerr << "Could not create socket for FDM output, error = " << errno << std::endl;
        return;
    }
    // _fd stays open when the connect fails; the destructor closes it.
    if (sock::socketConnect(_fd, _address) != 0) {
        std::cerr << "Could not connect to socket for output ..." << std::endl;
        return;
    }
    if (DebugLevel > 0)
        std::cout << "Successfully connected to socket for output ..." << std::endl;
    _connected = true;
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVfdmSocket" << std::endl;
}

AVfdmSocket::AVfdmSocket(int port, int protocol) : _protocol(protocol != 0 ? ptTCP : ptUDP), _server(true)
{
    const bool stream = _protocol == ptTCP;
    const char* p = stream ? "TCP" : "UDP";
    // Gives Receive a sender to compare with when SetAllowedSender is never called.
    _sender.set("127.0.0.1", 0);
    _fd = sock::socketOpen(stream);
    if (DebugLevel > 0)
        std::cout << "Creating input " << p << " socket on port " << port << std::endl;
    if (_fd < 0) {
        std::cerr << "Could not create " << p << " socket for input, error = " << errno << std::endl;
        return;
    }
    sock::NetAddress local;
    // The bind is reached only with a port in range and a usable bind address. Port 0 passes, and
    // GetLocalPort then tells which port the system chose.
    if (port < 0 || port > 65535 || !local.set(IOSettings().bindAddress, port) || sock::socketBind(_fd, local) != 0) {
        std::cerr << "Could not bind to " << p << " input socket, error = " << errno << std::endl;
        return;
    }
    if (DebugLevel > 0)
        std::cout << "Successfully bound to " << p << " input socket on port " << port << "\n" << std::endl;
    // Receive runs inside the simulation frame; on a blocking handle its accept or datagram read
    // would stop the frame until someone sent something.
    sock::socketSetBlocking(_fd, false);
    // Only TCP listens. Up to about 5 further connections can queue while one client is being
    // served.
    if (stream && sock::socketListen(_fd, 5) != 0) {
        std::cerr << "Could not listen ..." << std::endl;
        return;
    }
    _connected = true;
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVfdmSocket" << std::endl;
}

AVfdmSocket::~AVfdmSocket()
{
    CloseClient();
    if (_fd >= 0)
        sock::socketClose(_fd);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVfdmSocket" << std::endl;
}

void AVfdmSocket::Append(const std::string& text)
{
    // The comma goes in front of every field except the first: after Clear(), appending "a" and
    // then "b" gives "a,b".
    if (!_line.empty())
        _line += ',';
    _line += text;
}

void AVfdmSocket::Append(double number)
{
    char buffer[40];
    // At least 12 characters wide with 7 significant digits; the longest results, such as
    // -1.234567e-300, have 14 characters and fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%12.7g", number);
    Append(std::string(buffer));
}

void AVfdmSocket::Append(long number)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%12ld", number);
    Append(std::string(buffer));
}

void AVfdmSocket::Send()
{
    // The line feed becomes part of _line, so a caller starts its next line with Clear.
    _line += '\n';
    Send(_line.data(), static_cast<int>(_line.size()));
}

void AVfdmSocket::Send(const char* data, int length)
{
    if (_fd < 0 || length <= 0)
        return;
    if (sock::socketSend(_fd, data, static_cast<size_t>(length)) <= 0)
        std::perror("send");
}

void AVfdmSocket::CloseClient()
{
    if (_client >= 0)
        sock::socketClose(_client);
    // Resetting the handle makes a second call harmless, and the flag must not pass to the next
    // client.
    _client = -1;
    _peerClosed = false;
}

void AVfdmSocket::Close() { CloseClient(); }

std::string AVfdmSocket::Receive()
{
    std::string data;
    if (!_server || _fd < 0 || !_connected)
        return data;
    char buffer[1024];
    if (_protocol == ptTCP) {
        // A client that closed its side had what it sent before handled; now it goes.
        if (_client >= 0 && _peerClosed) {
            std::cout << "Socket Closed. back to listening" << std::endl;
            CloseClient();
        }
        // At most one client is accepted per call; with none waiting, the call returns empty text
        // at once.
        if (_client < 0) {
            _client = sock::socketAccept(_fd);
            if (_client < 0)
                return data;
            // The loop below reads until nothing is left, so its last read would hang on a
            // blocking handle.
            sock::socketSetBlocking(_client, false);
            const size_t n = std::strlen(kGreeting);
            sock::socketSend(_client, kGreeting, n);
        }
        int n = 0;
        // Drains the connection in pieces: 2500 waiting bytes can come as 1024, 1024 and 452, and
        // one more read ends the loop.
        while ((n = sock::socketRecv(_client, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<size_t>(n));
        // Zero means the peer closed; a negative result that is not "would block" is treated the
        // same way. If data came with it, the handle stays open until the next call so that Reply
        // still works.
        if (n == 0 || (n < 0 && !sock::socketWouldBlock())) {
            _peerClosed = true;
            if (data.empty()) {
                std::cout << "Socket Closed. back to listening" << std::endl;
                CloseClient();
            }
        }
        return data;
    }
    // One datagram; those of other senders are dropped.
    for (int tries = 0; tries < 64; ++tries) {
        // At most 64 datagrams are examined per call, so a stream from other hosts cannot keep the
        // frame here.
        sock::NetAddress from;
        const int n = sock::socketRecvFrom(_fd, buffer, sizeof buffer, from);
        if (n < 0)
            break;
        if (!from.sameHost(_sender)) {
            if (DebugLevel > 0)
                std::cerr << "Datagram from " << from.getHost() << " dropped: not the configured sender" << std::endl;
            continue;
        }
        data.assign(buffer, static_cast<size_t>(n));
        break;
    }
    return data;
}

int AVfdmSocket::Reply(const std::string& text)
{
    // A UDP server always ends here, because only the TCP branch of Receive sets _client.
    if (_client < 0) {
        std::cerr << "Socket reply must be to a valid socket" << std::endl;
        return -1;
    }
    const int n = sock::socketSend(_client, text.data(), text.size());
    sock::socketSend(_client, kPrompt, std::strlen(kPrompt));
    return n;
}

void AVfdmSocket::WaitUntilReadable(int timeoutMs)
{
    if (_client < 0)
        return;
    std::vector<sock::PollEntry> entries(1);
    entries[0].fd = _client;
    entries[0].wantRead = true;
    // A negative timeout commonly means waiting forever in poll calls, so it is turned into 0 to
    // keep the wait bounded.
    sock::socketPoll(entries, timeoutMs < 0 ? 0 : timeoutMs);
}

// The port is given as 0 because Receive compares hosts only.
bool AVfdmSocket::SetAllowedSender(const std::string& host) { return _sender.set(host, 0); }

} // namespace Tessim
