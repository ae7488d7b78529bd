/*
 * Carries bytes over a main socket and, for a TCP server, over one accepted client socket that
 * takes over reads and writes while it lasts. open fixes the role and the blocking mode, and read
 * and readline then either receive at once or go through poll. Clients are accepted in poll alone,
 * so a server has to keep reading to get one, even if it mainly writes. readline gathers bytes in
 * its own buffer, which read bypasses: what readline has gathered is not seen by read.
 */
#include "keelson/io/ks_socket.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/net_port.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace kp = keelson::platform;

namespace {

constexpr int kBacklog = 32;
// Where a server listens when its host names no address.
constexpr const char* kDefaultServerHost = "127.0.0.1";

// One flag serves every channel: the first constructor starts the socket library, before that
// channel can open a socket.
bool socketLibraryStarted = false;

// A line of `n` bytes of `line` into the caller's buffer of `length` bytes: cut to
// length - 1 with the alert when it does not fit, and zero-ended; a zero byte ends the text
// (the rest of the span is zeroed).
void copyLine(char* buffer, int length, const char* line, int n, bool cut)
{
    // A cut already set by the caller marks a piece without a newline, which raises the alert even
    // when it fits.
    int copy = n;
    if (n >= length) {
        copy = length - 1;
        cut = true;
    }
    if (cut)
        KS_LOG(KS_IO, KS_ALERT, "Alert: readline() has line exceeding the buffer size.");
    std::strncpy(buffer, line, size_t(copy));
    buffer[copy] = 0;
}

} // namespace

KSSocket::KSSocket(const std::string& host, const std::string& port, const std::string& style)
    : KSIOChannel(ksSocketType), _hostName(host), _portText(port)
{
    if (!socketLibraryStarted) {
        keelson::Socket::initSockets();
        socketLibraryStarted = true;
    }
    if (style == "tcp")
        _tcpStyle = true;
    else if (style != "udp")
        KS_LOG(KS_IO, KS_ALERT, "Error: KSSocket() unknown style = " << style);
}

KSSocket::~KSSocket() { close(); }

bool KSSocket::open(int direction)
{
    set_dir(direction);
    // A UDP receiver is bound too but has no server role, since it accepts no clients and receives
    // on the main socket.
    _serverRole = _tcpStyle && (direction == KS_IO_IN || direction == KS_IO_BI);
    // A peer's port must be given; a server or receiver may take any free one.
    const bool listens = direction != KS_IO_OUT;
    const std::optional<int> port = listens && (_portText.empty() || _portText == "any")
        ? 0
        : keelson::readPort(_portText, listens ? keelson::PortUse::AnyFree : keelson::PortUse::Fixed);
    if (!port) {
        KS_LOG(KS_IO, KS_ALERT, "Error: socket channel refused: "
               << keelson::portProblem(_portText, listens ? keelson::PortUse::AnyFree : keelson::PortUse::Fixed));
        return false;
    }
    // For port 0 this stays 0 after the bind; getLocalPort gives the port the system chose.
    _portNumber = uint16_t(*port);
    _dataSeen = false;

    if (direction == KS_IO_IN) {
        if (!make_server_socket()) {
            KS_LOG(KS_IO, KS_ALERT, "KS_IO_IN socket creation failed");
            return false;
        }
        if (_tcpStyle)
            _mainSocket.listen(kBacklog);
        // A waiting connection can vanish between the poll and the accept, and a blocking accept
        // would then hang the caller.
        setNonBlocking();
        return true;
    }
    if (direction == KS_IO_OUT) {
        if (!make_client_socket()) {
            KS_LOG(KS_IO, KS_ALERT, "KS_IO_OUT socket creation failed");
            return false;
        }
        // A TCP client stays blocking, so its _nonBlocking is false and its reads go through poll
        // before they receive.
        if (!_tcpStyle)
            setNonBlocking();
        return true;
    }
    if (direction == KS_IO_BI && _tcpStyle) {
        if (!make_server_socket()) {
            KS_LOG(KS_IO, KS_ALERT, "KS_IO_BI socket creation failed");
            return false;
        }
        _mainSocket.listen(kBacklog);
        setNonBlocking();
        return true;
    }
    KS_LOG(KS_IO, KS_ALERT, "Error:  bidirection mode not available for UDP sockets.");
    return false;
}

bool KSSocket::make_server_socket()
{
    if (!_mainSocket.open(_tcpStyle)) {
        KS_LOG(KS_IO, KS_ALERT, "Error: socket() failed in make_server_socket()");
        return false;
    }
    const std::string host = _hostName.empty() ? kDefaultServerHost : _hostName;
    if (_mainSocket.bind(host, _portNumber) < 0) {
        KS_LOG(KS_IO, KS_ALERT, "Error: bind() failed in make_server_socket()");
        // Closing here makes isOpen false, so later reads give 0 instead of polling a socket that
        // was never bound.
        _mainSocket.close();
        return false;
    }
    // Runs after the bind so that the warning can name the real port when 0 was asked for.
    keelson::warnIfReachable("socket channel", host, getLocalPort(), "send it data");
    return true;
}

bool KSSocket::make_client_socket()
{
    if (!_mainSocket.open(_tcpStyle)) {
        KS_LOG(KS_IO, KS_ALERT, "Error: socket() failed in make_client_socket()");
        return false;
    }
    if (_mainSocket.connect(_hostName, _portNumber) < 0) {
        KS_LOG(KS_IO, KS_ALERT, "Error: connect() failed in make_client_socket()");
        _mainSocket.close();
        return false;
    }
    return true;
}

bool KSSocket::setNonBlocking()
{
    if (!_mainSocket.isOpen())
        return false;
    // The flag follows the result, because read and readline skip the poll on its word; if the
    // change fails they go on polling first.
    _nonBlocking = _mainSocket.setBlocking(false) == 0;
    return _nonBlocking;
}

void KSSocket::dropClient() { _clientSocket.reset(); }

int KSSocket::poll()
{
    // While a client is held the main socket is not watched, so further connections wait in the
    // backlog until that client is dropped.
    keelson::Socket& watched = _clientSocket ? *_clientSocket : _mainSocket;
    _pollSet.clear();
    _pollSet.add(watched.getHandle(), true, false);
    const int result = _pollSet.wait(_pollTimeoutMs);
    if (result <= 0)
        return result == 0 ? -2 : -1;
    // On a listening socket, ready means a connection is waiting and not data, so this call ends
    // with 0 and the client's bytes come with a later one.
    if (_serverRole && !_clientSocket) {
        keelson::IPAddress peer;
        const int handle = _mainSocket.accept(&peer);
        if (handle >= 0) {
            KS_LOG(KS_IO, KS_INFO, "Accepted connection from " << peer.getHost() << ":" << peer.getPort());
            _clientSocket = std::make_unique<keelson::Socket>();
            _clientSocket->setHandle(handle);
            // Writes to the client must not wait for it either.
            _clientSocket->setBlocking(false);
        }
        return 0;
    }
    return result;
}

int KSSocket::read(char* buffer, int length)
{
    if (!_mainSocket.isOpen() && !(_clientSocket && _clientSocket->isOpen()))
        return 0;
    const bool fromClient = _tcpStyle && _serverRole;
    int got;
    // A TCP server polls even with a time-out of 0, because it would otherwise never accept a
    // client.
    if (!fromClient && _nonBlocking && _pollTimeoutMs == 0) {
        // A non-blocking receiver with no wait needs no poll: the receive itself says
        // whether anything is there.
        got = _mainSocket.recv(buffer, length);
        if (got < 0)
            return kp::socketIsNonBlockingError(kp::socketErrorNumber()) ? -2 : -1;
    } else {
        const int ready = poll();
        if (ready <= 0)
            return ready;
        // For a server, poll gives a positive result only when it watched a client, so
        // _clientSocket is set here.
        got = (fromClient ? *_clientSocket : _mainSocket).recv(buffer, length);
    }
    // After a successful poll, 0 bytes from a TCP client mean that it closed. Other sockets are
    // left out of this test, as an empty UDP datagram also gives 0.
    if (fromClient && (got == 0 || (got < 0 && !kp::socketIsNonBlockingError(kp::socketErrorNumber())))) {
        KS_LOG(KS_IO, KS_ALERT, "Connection closed by foreign host.");
        dropClient();
        return 0;
    }
    if (got != length)
        KS_LOG(KS_IO, KS_INFO, "Warning: read() not enough bytes.");
    return got;
}

void KSSocket::fillLineBuffer()
{
    // A full buffer must not reach recv: a request for 0 bytes could return 0 and be taken for a
    // closed connection.
    const int room = kLineCapacity - _lineLength;
    if (room <= 0)
        return;
    char* into = _lineBuffer.data() + _lineLength;
    if (_tcpStyle && _serverRole) {
        if (!_clientSocket)
            return;
        const int got = _clientSocket->recv(into, room);
        if (got > 0) {
            _dataSeen = true;
            _lineLength += got;
        } else if (got == 0 || !kp::socketIsNonBlockingError(kp::socketErrorNumber())) {
            // Ready with nothing to read: the peer has closed (or reset) the connection.
            KS_LOG(KS_IO, KS_ALERT, "Connection closed by foreign host.");
            dropClient();
        }
        return;
    }
    const int got = _mainSocket.recv(into, room);
    if (got > 0)
        _lineLength += got;
}

int KSSocket::readline(char* buffer, int length)
{
    if (length < 1)
        return 0;
    if (!_mainSocket.isOpen() && !(_clientSocket && _clientSocket->isOpen()))
        return 0;
    const bool fromClient = _tcpStyle && _serverRole;
    if (!fromClient && _nonBlocking && _pollTimeoutMs == 0)
        fillLineBuffer();
    else if (poll() > 0)
        fillLineBuffer();

    // The search runs even when nothing new came, since one receive can bring several lines. Two
    // lines of 2 bytes arriving together are returned by two calls, the second needing no input.
    const char* newline = static_cast<const char*>(std::memchr(_lineBuffer.data(), '\n', size_t(_lineLength)));
    int n;
    if (newline)
        n = int(newline - _lineBuffer.data()) + 1;
    else if (_lineLength == kLineCapacity)
        n = _lineLength; // a line longer than the buffer comes out cut rather than never
    else
        return 0;
    // With a length of 16, a line of 40 bytes gives 15 characters and a result of 40, and the
    // other 25 are discarded with it.
    copyLine(buffer, length, _lineBuffer.data(), n, !newline);
    std::memmove(_lineBuffer.data(), _lineBuffer.data() + n, size_t(_lineLength - n));
    _lineLength -= n;
    return n;
}

int KSSocket::write(const char* buffer, int length)
{
    keelson::Socket& target = _clientSocket ? *_clientSocket : _mainSocket;
    if (!target.isOpen())
        return 0;
    const int sent = target.sendNoWait(buffer, length);
    if (sent >= 0) {
        // The unsent rest is not kept here; the caller has to offer it again, starting at buffer +
        // sent.
        if (sent < length)
            KS_LOG(KS_IO, KS_DEBUG, "KSSocket: sent " << sent << " of " << length << " bytes to port " << _portNumber);
        return sent;
    }
    // Fetched before any logging, because later system calls can overwrite the error number.
    const int error = kp::socketErrorNumber();
    if (kp::socketIsNonBlockingError(error)) {
        KS_LOG(KS_IO, KS_DEBUG, "KSSocket: port " << _portNumber << " takes nothing now");
        return 0;
    }
    KS_LOG(KS_IO, KS_WARN, "Error writing to socket: " << _portNumber);
    if (_clientSocket)
        dropClient(); // the client has gone; the next one is taken
    return 0;
}

int KSSocket::writestring(const char* text) { return write(text, int(std::strlen(text))); }

bool KSSocket::close()
{
    dropClient();
    _mainSocket.close();
    // A later open as a TCP client does not set this flag, and a stale true would make its reads
    // skip the poll and block in recv.
    _nonBlocking = false;
    return true;
}
