#include "keelson/io/net_buffer.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cstring>

namespace keelson {

namespace {

constexpr int kMaxSendPerEvent = 512;

// The first occurrence of the terminator in the bytes, or null; zero bytes are data.
const char* findTerminator(const char* bytes, int length, const std::string& terminator)
{
    // Terminators are short ("\r\n"): the first byte is found with memchr, the rest compared.
    const size_t t = terminator.size();
    const char* end = bytes + length;
    for (const char* at = bytes; size_t(end - at) >= t;) {
        at = static_cast<const char*>(std::memchr(at, terminator[0], size_t(end - at) - (t - 1)));
        if (!at)
            return nullptr;
        if (std::memcmp(at + 1, terminator.data() + 1, t - 1) == 0)
            return at;
        ++at;
    }
    return nullptr;
}

} // namespace

NetBuffer::NetBuffer(int capacity) : _capacity(std::max(capacity, 0)), _data(std::make_unique<char[]>(size_t(_capacity) + 1)) {}

bool NetBuffer::append(const char* bytes, int n)
{
    if (n < 0 || n > _capacity - _length)
        return false;
    std::memcpy(_data.get() + _length, bytes, size_t(n));
    _length += n;
    return true;
}

void NetBuffer::remove(int position, int n)
{
    position = std::clamp(position, 0, _length);
    n = std::clamp(n, 0, _length - position);
    std::memmove(_data.get() + position, _data.get() + position + n, size_t(_length - position - n));
    _length -= n;
}

void NetBuffer::grow(int n)
{
    if (n > 0 && n <= freeLength())
        _length += n;
}

// ---- NetBufferChannel ----------------------------------------------------------------------

NetBufferChannel::NetBufferChannel(int inputCapacity, int outputCapacity) : _input(inputCapacity), _output(outputCapacity) {}

bool NetBufferChannel::bufferSend(const char* bytes, int count)
{
    if (_output.append(bytes, count))
        return true;
    KS_LOG(KS_IO, KS_WARN, "NetBufferChannel: output buffer overflow!");
    return false;
}

bool NetBufferChannel::push(const char* text) { return bufferSend(text, int(std::strlen(text))); }

bool NetBufferChannel::readable() { return (isConnected() || isAccepting()) && _input.freeLength() > 0; }

bool NetBufferChannel::writable()
{
    // A connection in progress is watched too, so that it completes with nothing to send.
    return _output.getLength() > 0 || _closeWhenDone || (!isConnected() && !isAccepting());
}

void NetBufferChannel::handleClose()
{
    _input.clear();
    _output.clear();
    _closeWhenDone = false;
}

void NetBufferChannel::handleRead()
{
    if (_input.freeLength() > 0) {
        const int got = recv(_input.freeSpace(), _input.freeLength());
        if (got > 0)
            _input.grow(got);
    }
    if (_input.getLength() > 0)
        handleBufferRead(_input);
}

void NetBufferChannel::handleWrite()
{
    if (_output.getLength() > 0) {
        if (isConnected()) {
            const int sent = send(_output.bytes(), std::min(_output.getLength(), kMaxSendPerEvent));
            if (sent > 0)
                _output.remove(0, sent);
        }
    } else if (_closeWhenDone) {
        close();
    }
}

void NetBufferChannel::handleBufferRead(NetBuffer& buffer) { buffer.clear(); }

// ---- NetChat -------------------------------------------------------------------------------

void NetChat::handleBufferRead(NetBuffer& buffer)
{
    // The items are walked in place and the consumed bytes removed once at the end, so a
    // buffer of many short items costs one move, not one per item. A handler may close the
    // channel (which empties the buffer) or change the terminator.
    const char* data = buffer.bytes();
    const int length = buffer.getLength();
    int pos = 0;
    auto stillHeld = [&] { return buffer.getLength() == length; };
    while (pos < length) {
        const int t = int(_terminator.size());
        if (t == 0) {
            collectIncomingData(data + pos, length - pos);
            pos = length;
            break;
        }
        const char* found = findTerminator(data + pos, length - pos, _terminator);
        if (found) {
            const int i = int(found - (data + pos));
            collectIncomingData(data + pos, i);
            pos += i + t;
            foundTerminator();
            if (!stillHeld())
                return;
            continue;
        }
        // The longest start of the terminator at the very end waits for more bytes.
        const int rest = length - pos;
        int k = std::min(t - 1, rest);
        while (k > 0 && std::memcmp(data + length - k, _terminator.data(), size_t(k)) != 0)
            --k;
        collectIncomingData(data + pos, rest - k);
        pos = length - k;
        break;
    }
    if (stillHeld())
        buffer.remove(0, pos);
}

} // namespace keelson
