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

// How many item ends one search finds ahead before their items are handed on.
constexpr int kEndsPerSearch = 32;

// Whether the terminator (t > 0 bytes) starts at c; its first byte is known to be there.
inline bool terminatorAt(const char* c, const char* terminator, size_t t)
{
    return t == 1 || (t == 2 ? c[1] == terminator[1] : std::memcmp(c + 1, terminator + 1, t - 1) == 0);
}

// An item found ahead of its handlers: its bytes run from start to end, where its terminator
// begins.
struct Item {
    const char* start;
    const char* end;
};

// The two-byte terminators' part of findItems: whole blocks of sixteen candidates, where the
// first byte stands and the second follows; the block and the one a byte on both lie inside
// the buffer. Only a terminator of two like bytes can start inside the last one found. Gives
// where the blocks stopped, with at and out moved past the items found.
#if defined(__SSE2__)
template <bool Overlapping>
inline const char* findPairs(const char* p, const char* end, char first, char second, const char*& at, Item*& out, Item* full)
{
    const __m128i a = _mm_set1_epi8(first);
    const __m128i b = _mm_set1_epi8(second);
    for (; end - p > 16; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, a))) & unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(next, b)));
        while (mask != 0) {
            const char* c = p + unsigned(__builtin_ctz(mask));
            mask &= mask - 1;
            if (Overlapping && c < at)
                continue;
            *out++ = {at, c};
            at = c + 2;
            if (out == full)
                return p;
        }
    }
    return p;
}
#endif

// Finds up to kEndsPerSearch items ended by terminators (t bytes, t > 0) in [at, end) that do
// not overlap, in order; zero bytes are data. Terminators are short ("\r\n"): their first
// byte is looked for sixteen bytes at a time, every candidate of a block taken from one
// compare, and the rest compared; a terminator of two bytes is matched whole in the block, its
// second byte compared one byte on. The search runs ahead of the handlers, out of line, so
// that it keeps its state in registers, where a handler called per item would have it saved
// and set up again each time. Gives the count found.
[[gnu::noinline]] int findItems(const char* at, const char* end, const char* terminator, size_t t, Item* items)
{
    Item* out = items;
    Item* const full = items + kEndsPerSearch;
    if (size_t(end - at) < t)
        return 0;
    const char first = terminator[0];
    // A terminator must start before limit to end inside the buffer.
    const char* const limit = end - (t - 1);
    const char* p = at;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(first);
    if (t == 2) {
        const bool overlapping = terminator[1] == first;
        p = overlapping ? findPairs<true>(p, end, first, terminator[1], at, out, full)
                        : findPairs<false>(p, end, first, terminator[1], at, out, full);
        if (out == full)
            return kEndsPerSearch;
    } else {
        for (; end - p >= 16; p += 16) {
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), needle)));
            while (mask != 0) {
                const char* c = p + unsigned(__builtin_ctz(mask));
                mask &= mask - 1;
                if (c >= limit)
                    return int(out - items);
                if (c < at || !terminatorAt(c, terminator, t))
                    continue; // inside the last terminator found, or not one
                *out++ = {at, c};
                at = c + t;
                if (out == full)
                    return kEndsPerSearch;
            }
        }
    }
    if (p < at)
        p = at;
#endif
    while (p < limit) {
        const char* c = static_cast<const char*>(std::memchr(p, first, size_t(limit - p)));
        if (!c)
            break;
        if (!terminatorAt(c, terminator, t)) {
            p = c + 1;
            continue;
        }
        *out++ = {at, c};
        p = at = c + t;
        if (out == full)
            break;
    }
    return int(out - items);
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
    // buffer of many short items costs one move, not one per item. The item ends are found
    // a batch at a time, then handed on. A handler may close the channel (which empties the
    // buffer) or set a terminator: the rest of the batch is then dropped and the search
    // starts again after the item just ended.
    const char* const data = buffer.bytes();
    const int length = buffer.getLength();
    const char* const end = data + length;
    const char* at = data;
    Item items[kEndsPerSearch];
    while (at < end) {
        const size_t t = _terminator.size();
        if (t == 0) {
            collectIncomingData(at, int(end - at));
            at = end;
            break;
        }
        const unsigned terminatorChanges = _terminatorChanges;
        const int count = findItems(at, end, _terminator.data(), t, items);
        // Each item carries its own bounds, so that the walk keeps few values across the
        // handlers' calls; where the next item starts is worked out once the walk stops.
        const Item* item = items;
        const Item* const last = items + count;
        bool changed = false;
        for (; item != last; ++item) {
            collectIncomingData(item->start, int(item->end - item->start));
            foundTerminator();
            if (buffer.getLength() != length)
                return;
            if (_terminatorChanges != terminatorChanges) {
                changed = true;
                break;
            }
        }
        if (changed)
            at = item->end + t;
        else if (count > 0)
            at = last[-1].end + t;
        if (changed || count == kEndsPerSearch || at == end)
            continue;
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
