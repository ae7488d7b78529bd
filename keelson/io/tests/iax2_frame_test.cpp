// IAX2 frames: what a full frame and a mini frame look like on the wire, which datagrams are
// refused, the MD5 answer to a challenge and the parts of a dial string.
#include "keelson/io/iax2_client.hpp"
#include "keelson/io/iax2_frame.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace keelson::iax2;

namespace {

// The length is passed explicitly, so frames with zero bytes in the middle reach decode whole.
Decoded decodeText(const std::string& bytes)
{
    return decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(Iax2Frames, FullFramesRoundTripWithTheirElements)
{
    FullFrame f;
    // Call numbers share their 16 bits with a flag: 0x1234 with the F bit set goes out as 0x92
    // 0x34, and 0x0042 with the R bit clear as 0x00 0x42.
    f.sourceCall = 0x1234;
    f.destinationCall = 0x0042;
    f.timestamp = 0x01020304;
    f.oseqno = 7;
    f.iseqno = 9;
    f.type = IAX;
    f.subclass = NEW;
    // Elements keep the order in which they were added. The version has to come first here,
    // because its bytes are looked for right behind the 12-byte header.
    f.add16(IE_VERSION, 2);
    f.add(IE_CALLED_NUMBER, "0169686870118500");
    f.add32(IE_FORMAT, FORMAT_SPEEX);
    const std::string bytes = encode(f);
    // Header: F bit and source call, R bit and destination, timestamp, sequence numbers,
    // type and subclass; then type-length-value elements.
    EXPECT_EQ(bytes.substr(0, 12), std::string("\x92\x34\x00\x42\x01\x02\x03\x04\x07\x09\x06\x01", 12));
    // Type 0x0b, length 2, then the value 2 with its high byte first. The explicit count of 4
    // keeps the zero byte, which would otherwise end the string.
    EXPECT_EQ(bytes.substr(12, 4), std::string("\x0b\x02\x00\x02", 4));

    const Decoded d = decodeText(bytes);
    ASSERT_EQ(d.error, DecodeError::NONE);
    ASSERT_TRUE(d.full);
    EXPECT_EQ(d.frame.sourceCall, 0x1234);
    EXPECT_EQ(d.frame.destinationCall, 0x42);
    EXPECT_EQ(d.frame.timestamp, 0x01020304u);
    EXPECT_EQ(d.frame.number(IE_VERSION), 2u);
    EXPECT_EQ(d.frame.text(IE_CALLED_NUMBER), "0169686870118500");
    EXPECT_EQ(d.frame.number(IE_FORMAT), FORMAT_SPEEX);

    // A voice frame's subclass is its format: powers of two above 0x7f travel as 0x80 | n.
    EXPECT_EQ(encodeSubclass(FORMAT_SPEEX), 0x89);
    // The low bits of the coded form are an exponent: 0x89 is 0x80 | 9, so it stands for 1 << 9,
    // or 0x200. FORMAT_ULAW is 4, below 0x80, and travels as it is.
    EXPECT_EQ(decodeSubclass(0x89), FORMAT_SPEEX);
    EXPECT_EQ(encodeSubclass(FORMAT_ULAW), 0x04);

    MiniFrame m;
    m.sourceCall = 5;
    m.timestamp = 0xabcd;
    m.payload = "spx";
    // The decoder tells the two kinds apart from the bytes alone. With full false the result is in
    // mini, not in frame.
    const Decoded dm = decodeText(encode(m));
    ASSERT_EQ(dm.error, DecodeError::NONE);
    EXPECT_FALSE(dm.full);
    EXPECT_EQ(dm.mini.sourceCall, 5);
    EXPECT_EQ(dm.mini.timestamp, 0xabcd);
    EXPECT_EQ(dm.mini.payload, "spx");
}

TEST(Iax2Frames, ShortUnknownOversizedAndBrokenDatagramsAreRefused)
{
    // Rows with zero bytes give their length, since a plain literal would stop at the first zero.
    // The 11-byte row is one short of a full header. Of the broken elements, one announces 9 bytes
    // with only 3 behind it (12 + 2 + 3 = 17), and the other ends after its type. The literal is
    // split before "abc" because those letters are hex digits and would be read as part of the
    // \x09 escape.
    const struct {
        std::string bytes;
        DecodeError error;
    } cases[] = {
        {"", DecodeError::SHORT},
        {std::string("\x80\x01\x00", 3), DecodeError::SHORT},
        {std::string("\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00\x06", 11), DecodeError::SHORT},
        {std::string("\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00\x33\x01", 12), DecodeError::UNKNOWN_TYPE},
        {std::string("\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 12), DecodeError::UNKNOWN_TYPE},
        {std::string("\x00\x00\x00\x00", 4), DecodeError::UNKNOWN_TYPE},  // meta frames are not spoken here
        {std::string("\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00\x06\x01\x01\x09" "abc", 17), DecodeError::BAD_ELEMENT},
        {std::string("\x80\x01\x00\x00\x00\x00\x00\x00\x00\x00\x06\x01\x01", 13), DecodeError::BAD_ELEMENT},
        {std::string(kMaxDatagram + 1, '\x80'), DecodeError::OVERSIZED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText(c.bytes).error, c.error) << c.bytes.size() << " bytes";
}

// The order matters: the challenge comes first and the secret follows with nothing between them.
// The answer is 32 lowercase hex digits.
TEST(Iax2Frames, Md5AnswerIsTheDigestOfChallengeAndSecret)
{
    // python3 -c 'import hashlib; print(hashlib.md5(b"314159265secret").hexdigest())'
    EXPECT_EQ(md5Response("314159265", "secret"), "9228305525870364029497cdc62157c9");
}

TEST(Iax2Frames, DialStrings)
{
    const struct {
        const char* text;
        bool ok;
        const char* user;
        const char* password;
        const char* host;
        int port;
        const char* number;
    } cases[] = {
        {"pilot:secret@radio.example:4570/0169686870118500", true, "pilot", "secret", "radio.example", 4570,
         "0169686870118500"},
        {"pilot:s:e@cret@127.0.0.1/0190909090121500", true, "pilot", "s:e@cret", "127.0.0.1", 4569,
         "0190909090121500"},
        {":@127.0.0.1/123", true, "", "", "127.0.0.1", 4569, "123"},
        {"pilot:secret@/123", false, "", "", "", 0, ""},
        {"pilot:secret@host", false, "", "", "", 0, ""},
        {"pilot@host/123", false, "", "", "", 0, ""},
        {"pilot:secret@host:99999/123", false, "", "", "", 0, ""},
        {"pilot:secret@host:x1/123", false, "", "", "", 0, ""},
        {"pilot:secret@host/", false, "", "", "", 0, ""},
    };
    for (const auto& c : cases) {
        KSIAX2Client::Dial d;
        ASSERT_EQ(KSIAX2Client::parseDialString(c.text, d), c.ok) << c.text;
        // For a refused string only the result counts. The remaining columns of those rows are
        // fillers, and what the parser left in d is not looked at.
        if (!c.ok)
            continue;
        EXPECT_EQ(d.user, c.user);
        EXPECT_EQ(d.password, c.password);
        EXPECT_EQ(d.host, c.host);
        EXPECT_EQ(d.port, c.port);
        EXPECT_EQ(d.number, c.number);
    }
}

} // namespace
