/*
 * Turns IAX2 full and mini frames into datagram bytes and back, and computes the hex MD5 answer to
 * a challenge. Multi-byte fields go through small helpers that write and read the high byte first,
 * whatever the machine's own order. The decoder tells a full frame from a mini frame by the top
 * bit of the first byte, and reports bad input in the error field of its result instead of
 * throwing. Nothing is kept between calls.
 */
#include "keelson/io/iax2_frame.hpp"

#include "keelson/misc/md5.hpp"

#include <algorithm>
#include <cstdio>

namespace keelson::iax2 {

namespace {

void put16(std::string& out, uint16_t v)
{
    out += char(v >> 8);
    out += char(v & 0xff);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v & 0xffff));
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) << 16 | get16(p + 2); }

} // namespace

// The first match wins when a type occurs twice. The pointer goes into ies, so a later add may
// leave it dangling.
const InfoElement* FullFrame::find(uint8_t ieType) const
{
    for (const InfoElement& ie : ies)
        if (ie.type == ieType)
            return &ie;
    return nullptr;
}

std::string FullFrame::text(uint8_t ieType) const
{
    const InfoElement* ie = find(ieType);
    return ie ? ie->data : std::string();
}

uint32_t FullFrame::number(uint8_t ieType, uint32_t fallback) const
{
    const InfoElement* ie = find(ieType);
    if (!ie)
        return fallback;
    const auto* p = reinterpret_cast<const uint8_t*>(ie->data.data());
    if (ie->data.size() == 2)
        return get16(p);
    if (ie->data.size() == 4)
        return get32(p);
    return fallback;
}

void FullFrame::add16(uint8_t ieType, uint16_t value)
{
    std::string d;
    put16(d, value);
    add(ieType, d);
}

void FullFrame::add32(uint8_t ieType, uint32_t value)
{
    std::string d;
    put32(d, value);
    add(ieType, d);
}

// Example: 0x200 is 1 << 9 and becomes 0x89, which decodeSubclass turns back into 0x200. A value
// of 0x80 or more that is not a power of two has no coding and gives 0.
uint8_t encodeSubclass(uint32_t subclass)
{
    if (subclass < 0x80)
        return uint8_t(subclass);
    for (uint8_t n = 0; n < 32; ++n)
        if (subclass == (1u << n))
            return uint8_t(0x80 | n);
    return 0;
}

uint32_t decodeSubclass(uint8_t byte) { return (byte & 0x80) ? (1u << (byte & 0x1f)) : byte; }

std::string encode(const FullFrame& f)
{
    std::string out;
    // The top bit marks a full frame, so the call number is masked to 15 bits: call 5 goes out as
    // 80 05.
    put16(out, uint16_t(0x8000 | (f.sourceCall & 0x7fff)));
    put16(out, uint16_t((f.retransmitted ? 0x8000 : 0) | (f.destinationCall & 0x7fff)));
    put32(out, f.timestamp);
    out += char(f.oseqno);
    out += char(f.iseqno);
    out += char(f.type);
    out += char(encodeSubclass(f.subclass));
    if (f.type == IAX) {
        for (const InfoElement& ie : f.ies) {
            // The length travels in one byte, so data past 255 bytes is cut off to keep length and
            // content in agreement.
            const size_t n = std::min<size_t>(ie.data.size(), 255);
            out += char(ie.type);
            out += char(n);
            out.append(ie.data, 0, n);
        }
    } else {
        out += f.payload;
    }
    return out;
}

std::string encode(const MiniFrame& f)
{
    std::string out;
    put16(out, uint16_t(f.sourceCall & 0x7fff));
    put16(out, f.timestamp);
    return out + f.payload;
}

Decoded decode(const uint8_t* data, size_t length)
{
    Decoded d;
    if (length < 4) {
        d.error = DecodeError::SHORT;
        return d;
    }
    if (length > kMaxDatagram) {
        d.error = DecodeError::OVERSIZED;
        return d;
    }
    if (!(data[0] & 0x80)) {
        if (get16(data) == 0) {
            d.error = DecodeError::UNKNOWN_TYPE;  // a meta frame (call number 0): not used here
            return d;
        }
        d.mini.sourceCall = get16(data) & 0x7fff;
        d.mini.timestamp = get16(data + 2);
        d.mini.payload.assign(reinterpret_cast<const char*>(data + 4), length - 4);
        return d;
    }
    if (length < 12) {
        d.error = DecodeError::SHORT;
        return d;
    }
    FullFrame& f = d.frame;
    // Set before the type and element checks, so a refused frame can come back with full true and
    // its fields partly filled; error has to be tested first.
    d.full = true;
    f.sourceCall = get16(data) & 0x7fff;
    f.retransmitted = data[2] & 0x80;
    f.destinationCall = get16(data + 2) & 0x7fff;
    f.timestamp = get32(data + 4);
    f.oseqno = data[8];
    f.iseqno = data[9];
    f.type = data[10];
    f.subclass = decodeSubclass(data[11]);
    if (f.type < DTMF || f.type > CNG) {
        d.error = DecodeError::UNKNOWN_TYPE;
        return d;
    }
    if (f.type != IAX) {
        f.payload.assign(reinterpret_cast<const char*>(data + 12), length - 12);
        return d;
    }
    size_t at = 12;
    while (at < length) {
        // The first test keeps the read of data[at + 1] inside the datagram, the second checks the
        // content. An element at 12 with length byte 4 needs 18 bytes in all and moves at to 18.
        if (at + 2 > length || at + 2 + data[at + 1] > length) {
            d.error = DecodeError::BAD_ELEMENT;
            return d;
        }
        f.ies.push_back({data[at], std::string(reinterpret_cast<const char*>(data + at + 2), data[at + 1])});
        at += 2 + data[at + 1];
    }
    return d;
}

std::string md5Response(const std::string& challenge, const std::string& secret)
{
    KSMD5Context ctx;
    md5Init(&ctx);
    md5Update(&ctx, challenge.data(), challenge.size());
    md5Update(&ctx, secret.data(), secret.size());
    uint8_t digest[16];
    md5Final(digest, &ctx);
    // Room for 32 digits and a closing zero; each snprintf overwrites the zero of the one before.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

} // namespace keelson::iax2
