#include "keelson/io/socket.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cstdlib>

namespace kp = keelson::platform;

bool Socket::open(bool stream)
{
    close();
    _fd = kp::socketOpen(stream);
    return _fd >= 0;
}

void Socket::setBlocking(bool blocking)
{
    if (_fd >= 0)
        kp::socketSetBlocking(_fd, blocking);
}

int Socket::bind(const std::string& host, int port)
{
    kp::NetAddress address;
    if (_fd < 0 || !address.set(host, port))
        return -1;
    return kp::socketBind(_fd, address);
}

int Socket::connect(const std::string& host, int port)
{
    kp::NetAddress address;
    if (_fd < 0 || !address.set(host, port))
        return -1;
    return kp::socketConnect(_fd, address);
}

int Socket::send(const void* buffer, int length, int)
{
    return _fd < 0 || length < 0 ? -1 : kp::socketSend(_fd, buffer, size_t(length));
}

int Socket::recv(void* buffer, int length, int)
{
    return _fd < 0 || length < 0 ? -1 : kp::socketRecv(_fd, buffer, size_t(length));
}

int Socket::recvfrom(void* buffer, int length, kp::NetAddress& from)
{
    return _fd < 0 || length < 0 ? -1 : kp::socketRecvFrom(_fd, buffer, size_t(length), from);
}

int Socket::sendto(const void* buffer, int length, const kp::NetAddress& to)
{
    return _fd < 0 || length < 0 ? -1 : kp::socketSendTo(_fd, buffer, size_t(length), to);
}

void Socket::close()
{
    kp::socketClose(_fd);
    _fd = -1;
}

// ---- KSSocket ----------------------------------------------------------------------------

KSSocket::KSSocket(const std::string& host, const std::string& port, const std::string& style)
    : KSIOChannel(ksSocketType), _host(host), _port(std::atoi(port.c_str())), _udp(style != "tcp")
{
}

KSSocket::~KSSocket() = default;

bool KSSocket::open(int direction)
{
    if (direction != KS_IO_OUT || !_socket.open(!_udp)) {
        KS_LOG(KS_IO, KS_ALERT, "KS_IO_OUT socket creation failed");
        return false;
    }
    if (_udp)
        _socket.setBlocking(false);
    if (_socket.connect(_host, _port) < 0) {
        KS_LOG(KS_IO, KS_ALERT, "KS_IO_OUT socket creation failed");
        _socket.close();
        return false;
    }
    return true;
}

int KSSocket::read(char* buffer, int length)
{
    if (!_socket.isOpen())
        return 0;
    std::vector<kp::PollEntry> entry(1);
    entry[0].fd = _socket.getHandle();
    entry[0].wantRead = true;
    if (kp::socketPoll(entry, 0) <= 0 || !entry[0].readable)
        return 0;
    const int n = _socket.recv(buffer, length);
    return n < 0 ? 0 : n;
}

int KSSocket::write(const char* buffer, int length)
{
    const int n = _socket.send(buffer, length);
    return n < 0 ? 0 : n;
}

bool KSSocket::close()
{
    _socket.close();
    return true;
}

// ---- NetBufferChannel ---------------------------------------------------------------------

NetBufferChannel::NetBufferChannel(size_t inputSize, size_t outputSize) : _inputSize(inputSize), _outputSize(outputSize)
{
    _in.reserve(inputSize);
    _out.reserve(outputSize);
}

NetBufferChannel::~NetBufferChannel() = default;

bool NetBufferChannel::open()
{
    if (!_socket.open(true))
        return false;
    _socket.setBlocking(false);
    return true;
}

bool NetBufferChannel::connect(const std::string& host, int port) { return _socket.connect(host, port) == 0; }

bool NetBufferChannel::bufferSend(const char* data, size_t length)
{
    if (_out.size() + length > _outputSize)
        return false;
    _out.append(data, length);
    return true;
}

void NetBufferChannel::close() { _socket.close(); }

void NetBufferChannel::handleReadable()
{
    char chunk[4096];
    const size_t room = _inputSize > _in.size() ? _inputSize - _in.size() : 0;
    const int n = room ? _socket.recv(chunk, int(std::min(room, sizeof(chunk)))) : 0;
    if (n > 0) {
        _in.append(chunk, size_t(n));
        handleBufferRead(_in);
    } else if (n == 0 || !kp::socketWouldBlock()) {
        handleClose();
    }
}

void NetBufferChannel::handleWritable()
{
    if (!_connected) {
        if (kp::socketHasError(_socket.getHandle())) {
            handleClose();
            return;
        }
        _connected = true;
    }
    if (_out.empty())
        return;
    const int n = _socket.send(_out.data(), int(_out.size()));
    if (n > 0)
        _out.erase(0, size_t(n));
    else if (!kp::socketWouldBlock())
        handleClose();
}

void NetChannelPoller::removeChannel(NetBufferChannel* channel)
{
    _channels.erase(std::remove(_channels.begin(), _channels.end(), channel), _channels.end());
}

bool NetChannelPoller::poll(int timeoutMs)
{
    std::vector<kp::PollEntry> entries;
    std::vector<NetBufferChannel*> live;
    for (NetBufferChannel* c : _channels) {
        if (c->isClosed())
            continue;
        kp::PollEntry e;
        e.fd = c->_socket.getHandle();
        e.wantRead = true;
        e.wantWrite = !c->_connected || !c->_out.empty();
        entries.push_back(e);
        live.push_back(c);
    }
    if (entries.empty())
        return false;
    if (kp::socketPoll(entries, timeoutMs) <= 0)
        return true;
    for (size_t i = 0; i < live.size(); ++i) {
        if (entries[i].writable)
            live[i]->handleWritable();
        if (!live[i]->isClosed() && (entries[i].readable || entries[i].failed))
            live[i]->handleReadable();
    }
    return true;
}
