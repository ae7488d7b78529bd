#include "keelson/io/net_buffer.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelson {

namespace {

constexpr int kMaxSendPerEvent = 512;
constexpr int kMaxReadsPerEvent = 16;

// The first of byte c in [p, end), or null. Items are mostly short, so whole blocks of 16
// bytes are compared inline and only a shorter tail goes to memchr.
inline const char* findByte(const char* p, const char* end, char c)
{
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle));
        if (mask != 0)
            return p + __builtin_ctz(unsigned(mask));
    }
#endif
    return p < end ? static_cast<const char*>(std::memchr(p, c, size_t(end - p))) : nullptr;
}

// The first occurrence of the terminator (t bytes, t > 0) in [at, end), or null; zero
// bytes are data.
inline const char* findTerminator(const char* at, const char* end, const char* terminator, size_t t)
{
    // Terminators are short ("\r\n"): the first byte is searched for, the rest compared.
    while (size_t(end - at) >= t) {
        at = findByte(at, end - (t - 1), terminator[0]);
        if (!at)
            return nullptr;
        if (t == 1 || (t == 2 ? at[1] == terminator[1] : std::memcmp(at + 1, terminator + 1, t - 1) == 0))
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
    // A read that fills all the free room may have left more waiting: the input is handed
    // on and read again, a bounded number of times, so one ready event takes in what a
    // fast sender queued (without a poll per buffer) and still leaves the other channels
    // of the pass their turn.
    for (int round = 0; round < kMaxReadsPerEvent; ++round) {
        const int room = _input.freeLength();
        int got = 0;
        if (room > 0) {
            got = recv(_input.freeSpace(), room);
            if (got > 0)
                _input.grow(got);
        }
        if (_input.getLength() > 0)
            handleBufferRead(_input);
        if (room == 0 || got < room || isClosed())
            break;
    }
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
    const char* const data = buffer.bytes();
    const int length = buffer.getLength();
    const char* const end = data + length;
    const char* at = data;
    while (at < end) {
        const size_t t = _terminator.size();
        if (t == 0) {
            collectIncomingData(at, int(end - at));
            at = end;
            break;
        }
        const char* found = findTerminator(at, end, _terminator.data(), t);
        if (found) {
            collectIncomingData(at, int(found - at));
            at = found + t;
            foundTerminator();
            if (buffer.getLength() != length)
                return;
            continue;
        }
        // The longest start of the terminator at the very end waits for more bytes.
        const size_t rest = size_t(end - at);
        size_t k = std::min(t - 1, rest);
        while (k > 0 && std::memcmp(end - k, _terminator.data(), k) != 0)
            --k;
        collectIncomingData(at, int(rest - k));
        at = end - k;
        break;
    }
    buffer.remove(0, int(at - data));
}

} // namespace keelson
