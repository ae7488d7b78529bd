/*
 * Turns a record into a delimited frame inside the caller's own buffer, and for KISS turns it
 * back. Both encoders share one routine that moves and escapes the payload, then write their
 * delimiters into the gaps it leaves at either end. The capacity is tested before the first write,
 * so a refused record is still intact.
 */
#include "src/Network/protocol_wrapper.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Frames in place from the back: the framed length is known from a count of the bytes to
// escape, so each byte moves once and no temporary copy is needed.
template <typename IsSpecial, typename WriteEscaped>
int stuffInPlace(int n, uint8_t* buffer, int capacity, int head, int tail, IsSpecial isSpecial, WriteEscaped writeEscaped)
{
    int specials = 0;
    for (int i = 0; i < n; ++i)
        specials += isSpecial(buffer[i]);
    const int total = n + head + tail + specials;
    if (total > capacity)
        return -1;
    // Writing starts just before the tail and stays at least `head` bytes ahead of the read index,
    // so no unread byte is overwritten. The KISS payload 01 C0 02 has one special: total is 3 + 2
    // + 1 + 1 = 7 and the frame becomes C0 00 01 DB DC 02 C0.
    int out = total - tail;
    for (int i = n - 1; i >= 0; --i) {
        const uint8_t b = buffer[i];
        if (isSpecial(b)) {
            out -= 2;
            writeEscaped(buffer + out, b);
        } else {
            buffer[--out] = b;
        }
    }
    return total;
}

} // namespace

int AVKissWrapper::encode(int n, uint8_t* buffer, int capacity)
{
    const int total = stuffInPlace(
        n, buffer, capacity, 2, 1, [](uint8_t b) { return b == FEND || b == FESC; },
        [](uint8_t* at, uint8_t b) {
            at[0] = FESC;
            at[1] = b == FEND ? TFEND : TFESC;
        });
    if (total < 0)
        return -1;
    buffer[0] = FEND;
    buffer[1] = 0x00;
    buffer[total - 1] = FEND;
    return total;
}

int AVKissWrapper::decode(int n, uint8_t* buffer)
{
    int i = 0;
    while (i < n && buffer[i] != FEND)
        ++i;
    // Repeated FENDs count as one opening, so they do not yield an empty frame.
    while (i < n && buffer[i] == FEND)
        ++i;
    int out = 0;
    bool escaped = false;
    for (; i < n; ++i) {
        const uint8_t b = buffer[i];
        if (escaped) {
            if (b == TFEND)
                buffer[out++] = FEND;
            else if (b == TFESC)
                buffer[out++] = FESC;
            // An escape followed by any other byte is dropped together with that byte.
            escaped = false;
        } else if (b == FESC) {
            escaped = true;
        } else if (b == FEND) {
            if (i != n - 1)
                KS_LOG(KS_IO, KS_WARN, "KISS frame detected FEND before end of frame. Trailing data dropped.");
            break;
        } else {
            buffer[out++] = b;
        }
    }
    return out;
}

int AVSTXETXWrapper::encode(int n, uint8_t* buffer, int capacity)
{
    const int total = stuffInPlace(
        n, buffer, capacity, 2, 2, [](uint8_t b) { return b == ESCAPE; },
        [](uint8_t* at, uint8_t) {
            // A zero in the payload is doubled, so zero followed by ETX can only be the end of the
            // frame.
            at[0] = ESCAPE;
            at[1] = ESCAPE;
        });
    if (total < 0)
        return -1;
    buffer[0] = ESCAPE;
    buffer[1] = STX;
    buffer[total - 2] = ESCAPE;
    buffer[total - 1] = ETX;
    return total;
}
