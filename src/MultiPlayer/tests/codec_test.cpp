// The wire format: the property table, the word coders against libtirpc's XDR, position
// messages written and read back, and hostile messages that must be refused or cut short
// without reading past their end.

#include "src/MultiPlayer/mp_codec.hpp"
#include "src/MultiPlayer/mp_properties.hpp"
#include "src/MultiPlayer/tests/xdr_reference.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The type comes from the id's table row, which is dereferenced unchecked, so the id must have a
// row. The float and text helpers below set the type themselves and also work for an id without
// one.
AVMPPropertyValue intValue(uint32_t id, int32_t v)
{
    AVMPPropertyValue p;
    p.id = id;
    p.type = findDefinition(id)->type;
    p.intValue = v;
    return p;
}
AVMPPropertyValue floatValue(uint32_t id, float v)
{
    AVMPPropertyValue p;
    p.id = id;
    p.type = mp::MP_FLOAT;
    p.floatValue = v;
    return p;
}
// An empty string stands for an absent text: `hasText` stays false, and the encoder then writes a
// length of 0.
AVMPPropertyValue textValue(uint32_t id, const std::string& t)
{
    AVMPPropertyValue p;
    p.id = id;
    p.type = mp::MP_STRING;
    p.text = t;
    p.hasText = !t.empty();
    return p;
}

// The motion fields are the same in every sample, so two encoded messages differ only through
// their properties, the protocol version or the filter.
AVMotionInfo sampleWith(std::vector<AVMPPropertyValue> props)
{
    AVMotionInfo m;
    m.time = 12.5;
    m.lag = 0.1;
    m.position = KSVec3<double>(4180483.8809, 851795.5480, 4725999.7687);
    m.orientation = KSQuat<float>::fromYawPitchRoll(0.5f, 0.1f, -0.2f);
    m.linearVel = KSVec3<float>(50, 1, -2);
    m.properties = std::move(props);
    return m;
}

// Builds a whole message the way a sender does. The body goes first because its return value, the
// length of the entire message with its header, is what the header has to carry; the buffer is
// then cut to that length.
Bytes encode(const AVMotionInfo& m, int version, int filter = 0)
{
    Bytes b(mp::MAX_PACKET_SIZE, 0);
    mp::EncodeOptions o;
    o.protocolVersion = version;
    o.transmitFilter = filter;
    o.modelPath = "Aircraft/petrel/Models/petrel.xml";
    const size_t n = mp::encodePositionBody(b.data(), m, o);
    mp::fillMessageHeader(b.data(), mp::POS_DATA_ID, uint32_t(n), 100, "ALPHA");
    b.resize(n);
    return b;
}

// The message must reach at least to OFF_PROPERTIES, or the iterator range is invalid; the results
// of `encode` do, even without properties.
Bytes section(const Bytes& message) { return Bytes(message.begin() + mp::OFF_PROPERTIES, message.end()); }

// A wrong result is recorded without ending the test, and the sample is returned even for a
// refused message, so callers can still look at what is left in it.
AVMotionInfo decode(const Bytes& message, bool expectOk = true)
{
    AVMotionInfo m;
    int fallback = 0;
    EXPECT_EQ(mp::decodePositionMessage(message.data(), message.size(), "ALPHA", m, fallback), expectOk);
    return m;
}

// The pointer leads into the sample's own vector: it is valid only while that sample lives and its
// properties stay unchanged. Null when no value has the id; the first one when several do.
const AVMPPropertyValue* find(const AVMotionInfo& m, uint32_t id)
{
    for (const auto& v : m.properties)
        if (v.id == id)
            return &v;
    return nullptr;
}

// A position message with a raw property section after a pad word of our choosing.
Bytes craft(const Bytes& props, uint32_t pad = mp::V2_PAD_MAGIC)
{
    // Only the part written by `encode` is counted in the header's length word; the appended bytes
    // reach the decoder through the size argument that `decode` passes.
    Bytes b = encode(sampleWith({}), 2);
    mp::putWord(b.data() + mp::OFF_PAD, pad);
    b.insert(b.end(), props.begin(), props.end());
    return b;
}
// These words are written by the codec's own putWord and carry raw bits, which allows malformed
// entries. Where the encoding itself is under test, xdrref::words gives an independent reference.
Bytes wordsOf(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words) {
        uint8_t x[4];
        mp::putWord(x, w);
        b.insert(b.end(), x, x + 4);
    }
    return b;
}

TEST(MPPropertyTable, RowsIdsAndLookups)
{
    const auto& rows = mpPropertyTable();
    ASSERT_EQ(rows.size(), 420u);
    EXPECT_EQ(rows.front().id, 10u);
    EXPECT_EQ(rows.front().version, 0x10001u);
    EXPECT_EQ(rows.back().id, 13002u);
    // Strictly ascending order also rules out an id that appears twice.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].id, rows[i].id) << "at row " << i;

    // The index in a path cannot be computed from the id: 11051 is bool[91] while its neighbour
    // 11052 is bool[42]. The null rows are gaps inside the bool range, ids below and above the
    // table, and 0x10000 + 100, which would find row 100 if the lookup kept only 16 bits of the
    // id.
    const struct {
        uint32_t id;
        const char* path;
    } cases[] = {
        {11051, "sim/multiplay/generic/bool[91]"}, {11091, "sim/multiplay/generic/bool[92]"},
        {11052, "sim/multiplay/generic/bool[42]"}, {11110, "sim/multiplay/generic/bool[90]"},
        {241, "gear/gear[4]/position-norm"},       {392, "engines/engine[9]/rpm"},
        {10579, "sim/multiplay/generic/short[79]"}, {13002, "sim/multiplay/comm-transmit-power-norm"},
        {11031, nullptr}, {11071, nullptr}, {11111, nullptr}, {0, nullptr}, {13003, nullptr}, {0x10000 + 100, nullptr},
    };
    for (const auto& c : cases) {
        const AVMPPropertyDef* d = findDefinition(c.id);
        if (!c.path) {
            EXPECT_EQ(d, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(d, nullptr) << c.id;
        EXPECT_EQ(d->path, c.path);
        EXPECT_EQ(d->id, c.id);
    }
    // These two rows work as a pair: a value held under 108 travels under 120 and is turned back
    // into 108 on receipt, so one needs an encoder and the other a decoder.
    EXPECT_NE(findDefinition(108)->encoder, nullptr);
    EXPECT_NE(findDefinition(120)->decoder, nullptr);
}

TEST(MPWordCoders, MatchXdrAndClampShortPairs)
{
    // The integer limits show sign handling at both ends. Among the floats, -0.0 equals 0.0 as a
    // number, so only the comparison of bytes can tell whether its sign bit was kept.
    const int32_t ints[] = {0, 1, -1, 32767, -32768, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    const float floats[] = {0.0f, -0.0f, 1.5f, -3.25e-7f, std::numeric_limits<float>::infinity(), 1e38f};
    const double doubles[] = {0.0, 4180483.8809, -1e-300, 545.4};
    for (int32_t i : ints) {
        uint8_t w[4];
        mp::putWord(w, mp::xdrEncode(i));
        EXPECT_EQ(Bytes(w, w + 4), xdrref::words({i})) << i;
        EXPECT_EQ(mp::xdrDecodeInt32(mp::getWord(w)), i);
    }
    for (float f : floats) {
        uint8_t w[4];
        mp::putFloat(w, f);
        EXPECT_EQ(Bytes(w, w + 4), xdrref::words({f})) << f;
    }
    for (double d : doubles) {
        uint8_t w[8];
        mp::putDouble(w, d);
        EXPECT_EQ(Bytes(w, w + 8), xdrref::words({d})) << d;
        // Compared exactly: the eight bytes carry the double unchanged, so no tolerance is due.
        EXPECT_EQ(mp::getDouble(w), d);
    }
    // Narrow integers widen with their sign; decoding keeps the low bits.
    EXPECT_EQ(mp::xdrEncode(int8_t(-2)), 0xFFFFFFFEu);
    // An unsigned value widens with zeros instead: 0xFFFE stays 65534 and does not become -2.
    EXPECT_EQ(mp::xdrEncode(uint16_t(0xFFFE)), 0x0000FFFEu);
    EXPECT_EQ(mp::xdrDecodeInt8(0x1234FF80u), int8_t(-128));

    // The first number takes the high half: 120 and 2 give 0x0078 and 0x0002. Both are limited to
    // the symmetric range -32767 to 32767, so -40000 becomes 0x8001 and 40000 becomes 0x7FFF; even
    // -32768, which a short could hold, goes out as -32767.
    const struct {
        int32_t a, b;
        uint32_t word;
    } pairs[] = {{120, 2, 0x00780002}, {-40000, 40000, 0x80017FFF}, {-32768, -1, 0x8001FFFF}, {0, 100, 0x00000064}};
    for (const auto& p : pairs) {
        EXPECT_EQ(mp::xdrEncodeShortPair(p.a, p.b), p.word) << p.a << "," << p.b;
        const mp::ShortPair back = mp::xdrDecodeShortPair(p.word);
        EXPECT_EQ(back.high, std::clamp(p.a, -32767, 32767));
        EXPECT_EQ(back.low, std::clamp(p.b, -32767, 32767));
    }
}

TEST(MPPositionMessage, HeaderAndMotionFields)
{
    const AVMotionInfo m = sampleWith({});
    const Bytes b = encode(m, 2);
    // Without properties a message has exactly the minimum size, which is also the length the
    // header must show. It is below 256, so it fits the single byte compared next.
    ASSERT_EQ(b.size(), mp::POS_MSG_MIN_SIZE);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16),
              (Bytes {'Q', 'X', 'V', 'N', 0, 1, 0, 1, 0, 0, 0, 7, 0, 0, 0, uint8_t(mp::POS_MSG_MIN_SIZE)}));
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), (Bytes {0, 0, 0, 100}));
    // The explicit count of 8 is needed: a string built from the literal alone would end at the
    // first zero and leave the padding unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 24), 8), std::string("ALPHA\0\0\0", 8));
    // Three doubles of 8 bytes each fill bytes 144 to 167.
    EXPECT_EQ(Bytes(b.begin() + 144, b.begin() + 168), xdrref::words({m.position.x(), m.position.y(), m.position.z()}));
    // The pad word tells the layouts apart: version 2 puts its magic there, version 1 leaves it 0.
    EXPECT_EQ(Bytes(b.begin() + 228, b.begin() + 232), (Bytes {0x1F, 0xAC, 0xE0, 0x02}));
    EXPECT_EQ(mp::getWord(encode(m, 1).data() + mp::OFF_PAD), 0u);

    const AVMotionInfo back = decode(b);
    EXPECT_EQ(back.time, m.time);
    EXPECT_EQ(back.position.x(), m.position.x());
    EXPECT_EQ(back.linearVel.x(), 50.0f);
    EXPECT_NEAR(back.orientation.x(), m.orientation.x(), 1e-6);
    EXPECT_NEAR(back.orientation.w(), m.orientation.w(), 1e-6);
    EXPECT_TRUE(back.properties.empty());

    // A callsign of eight characters keeps seven: byte 31 is always zero.
    Bytes h(32);
    // The arguments are out of range on purpose. The length 0 comes back as the fixed chat size,
    // and the range 100000 comes back as 32767, the largest signed short.
    mp::fillMessageHeader(h.data(), mp::CHAT_MSG_ID, 0, 100000, "ABCDEFGH");
    EXPECT_EQ(mp::readHeader(h.data()).callsign, "ABCDEFG");
    EXPECT_EQ(mp::readHeader(h.data()).msgLen, mp::CHAT_MSG_SIZE);
    EXPECT_EQ(mp::readHeader(h.data()).requestedRange, 32767);
}

TEST(MPPositionMessage, PropertyEncodingsAsXdrWords)
{
    // In a bool block the bit is the id minus the block's base: 11000 and 11002 give 1 + 4 = 5,
    // and 11045 gives bit 5 of block 11040, 0x20. A short entry packs id and value into one word,
    // so -7 under 10500 has the low half 0xFFF9. Tenths are cut, not rounded: 95.47 gives 954. A
    // version 1 text spends a whole word on each character and is filled up with zero words to a
    // multiple of four.
    const struct Case {
        const char* name;
        int version;
        std::vector<AVMPPropertyValue> props;
        // The exact bytes expected after the fixed part; empty when the property must leave no
        // trace at all.
        Bytes tail;
    } cases[] = {
        {"bool blocks", 2, {intValue(11000, 1), intValue(11002, 1), intValue(11045, 1)},
         xdrref::words({11000, 5, 11040, 0x20})},
        {"launch-bar state as one short word", 2, {textValue(108, "Completed")}, Bytes {0x00, 0x78, 0x00, 0x02}},
        {"unknown launch-bar state writes nothing", 2, {textValue(108, "Stuck")}, Bytes {}},
        {"full int and float", 1, {intValue(1100, -3), floatValue(10200, 2.5f)}, xdrref::words({1100, -3, 10200, 2.5f})},
        {"short int", 2, {intValue(10500, -7)}, wordsOf({(10500u << 16) | 0xFFF9u})},
        {"tenths", 2, {floatValue(300, 95.47f)}, wordsOf({(300u << 16) | 954u})},
        {"version 1 sends short floats in full", 1, {floatValue(300, 95.5f)}, xdrref::words({300, 95.5f})},
        {"long text", 1, {textValue(10100, "ab")}, xdrref::words({10100, 2, 'a', 'b', 0, 0})},
        {"absent text", 2, {textValue(10100, "")}, xdrref::words({10100, 0})},
        {"protocol version row only in pass 1 of version 2", 1, {intValue(10, 2)}, Bytes {}},
        {"no-send row", 2, {intValue(120, 3)}, Bytes {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(section(encode(sampleWith(c.props), c.version)), c.tail) << c.name;
    }
    // Version 2 writes version 1 rows in pass 1, version 2 rows in pass 2.
    Bytes expected = wordsOf({(10u << 16) | 2u});
    // Row 10200 is a version 1 row and keeps its full form, an id word and a value word, inside a
    // version 2 message as well.
    const Bytes full = xdrref::words({10200, 1.0f});
    expected.insert(expected.end(), full.begin(), full.end());
    const Bytes second = wordsOf({(10500u << 16) | 1u});
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(section(encode(sampleWith({intValue(10, 2), floatValue(10200, 1.0f), intValue(10500, 1)}), 2)), expected);
}

// A sample of many rows of both protocol versions and of every value form but bool blocks,
// with ids that have no row between them (below, inside and above the table's id range):
// those are left out, and the section is the version 1 rows' entries, then the version 2
// rows', each in the sample's order, as each set alone writes them.
TEST(MPPositionMessage, IdsWithoutRowsAreLeftOutAndEachVersionsRowsKeepTheirOrder)
{
    std::vector<AVMPPropertyValue> all, firsts, seconds;
    int row = 0;
    for (const AVMPPropertyDef& d : mpPropertyTable()) {
        // Bool rows are skipped because a block comes back as up to 31 values, which would spoil
        // the comparison of ids below. The counter moves only for the other rows, since `||` stops
        // at the first true operand, so every fourth of those is taken.
        if (d.encoding == ENC_BOOL_ARRAY || row++ % 4 != 0)
            continue;
        AVMPPropertyValue v = d.type == mp::MP_STRING        ? textValue(d.id, "ab")
                              : d.type == mp::MP_FLOAT       ? floatValue(d.id, float(d.id % 97) * 0.37f - 11.0f)
                                                             : intValue(d.id, int32_t(d.id % 89) - 40);
        (d.protocolVersion() == 1 ? firsts : seconds).push_back(v);
        all.push_back(v);
    }
    ASSERT_GT(firsts.size(), 20u);
    ASSERT_GT(seconds.size(), 20u);
    // Interleaved, so that a pass that lost its place in the list would show.
    std::vector<AVMPPropertyValue> mixed;
    const uint32_t noRows[] = {0, 9, 11031, 11111, 13003, 0x10000 + 100, 0xFFFFFFFFu};
    for (size_t i = 0; i < all.size(); ++i) {
        mixed.push_back(all[i]);
        // The stray copies a real value with its type and changes only the id, so the missing row
        // is the one reason to leave it out.
        AVMPPropertyValue stray = all[i];
        stray.id = noRows[i % std::size(noRows)];
        mixed.push_back(stray);
    }
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        const Bytes whole = encode(sampleWith(mixed), version);
        // Proves that nothing was dropped for lack of room; with a full packet the comparisons
        // below would be between cut messages.
        ASSERT_LT(whole.size(), mp::MAX_PACKET_SIZE - 8);
        EXPECT_EQ(whole, encode(sampleWith(all), version));
        if (version == 2) {
            // Each set is encoded alone and the two sections are joined, so the expected bytes do
            // not depend on how the encoder walks a mixed list.
            Bytes expected = section(encode(sampleWith(firsts), 2));
            const Bytes second = section(encode(sampleWith(seconds), 2));
            expected.insert(expected.end(), second.begin(), second.end());
            EXPECT_EQ(section(whole), expected);
        }
        std::vector<uint32_t> ids;
        for (const auto& v : decode(whole).properties)
            ids.push_back(v.id);
        // Version 1 writes every row in one pass, but those it never sends.
        std::vector<uint32_t> sent;
        // Version 2 sends the version 1 rows first and then the others. Version 1 keeps the order
        // of the sample and loses only the rows marked MP_V1_NOT_IN_V1.
        for (const auto* part : version == 2 ? std::vector{&firsts, &seconds} : std::vector{&all})
            for (const auto& v : *part)
                if (version == 2 || findDefinition(v.id)->version != MP_V1_NOT_IN_V1)
                    sent.push_back(v.id);
        EXPECT_EQ(ids, sent);
    }
}

TEST(MPPositionMessage, ValuesSurviveTheRoundTrip)
{
    const std::string five = "hello";
    const Bytes b = encode(sampleWith({floatValue(100, 1.5f), floatValue(101, -0.00002f), floatValue(102, -0.25f),
                                       textValue(108, "Completed"), textValue(10100, five), intValue(10500, 42),
                                       intValue(11000, 1), intValue(11002, 1), intValue(11045, 1)}),
                           2);
    const AVMotionInfo m = decode(b);
    // 1.5 is limited to 1 before it is packed, and -0.00002 is smaller than one step of the short,
    // so it arrives as 0. The tolerance for -0.25 allows for the same loss of precision.
    EXPECT_FLOAT_EQ(find(m, 100)->floatValue, 1.0f);
    EXPECT_FLOAT_EQ(find(m, 101)->floatValue, 0.0f);
    EXPECT_NEAR(find(m, 102)->floatValue, -0.25f, 1e-4);
    ASSERT_NE(find(m, 108), nullptr);
    // On the wire this was code 2 under id 120; the decoder gives back the text under id 108, with
    // the string type.
    EXPECT_EQ(find(m, 108)->text, "Completed");
    EXPECT_EQ(find(m, 108)->type, mp::MP_STRING);
    // The 5-character short text takes 9 bytes, so the short after it stands at an odd offset.
    EXPECT_EQ(find(m, 10100)->text, five);
    EXPECT_EQ(find(m, 10500)->intValue, 42);
    EXPECT_EQ(find(m, 10500)->type, mp::MP_INT);
    const Bytes s = section(b);
    // This is 12 + 4 + 4 + 5 = 25. Short texts are not padded, so what follows may start at any
    // byte, and words must be read and written without assuming alignment.
    const size_t at = 3 * 4 + 4 + 4 + 5; // three short floats, the launch bar, the text's short word, its bytes
    EXPECT_EQ(mp::getWord(s.data() + at), (10500u << 16) | 42u);
    EXPECT_EQ(at % 2, 1u);
    // Bool blocks come back as 31 values each (block bases 11000 and 11040).
    EXPECT_EQ(find(m, 11000)->intValue, 1);
    // Bools that were not in the sample are reported as 0, because a block carries no mark for a
    // missing one.
    EXPECT_EQ(find(m, 11001)->intValue, 0);
    EXPECT_EQ(find(m, 11002)->intValue, 1);
    EXPECT_EQ(find(m, 11045)->intValue, 1);
    EXPECT_EQ(find(m, 11051)->intValue, 0);
    int bools = 0;
    for (const auto& v : m.properties)
        bools += v.id >= 11000 && v.id <= 11119;
    // Two blocks of 31; the count would also show a third block sent without need.
    EXPECT_EQ(bools, 62);
}

TEST(MPPositionMessage, LongTextsAreCutOrLeftOut)
{
    const std::string thousand(1000, 'x');
    {
        avtest::LogCapture log(KS_ALERT);
        const AVMotionInfo m = decode(encode(sampleWith({textValue(10100, thousand), intValue(10500, 1)}), 2));
        ASSERT_NE(find(m, 10100), nullptr);
        // The limit leaves 767 characters of the 1000. Unlike the case without room further down,
        // a cut text does not end the section, and 10500 still follows it.
        EXPECT_EQ(find(m, 10100)->text, std::string(767, 'x'));
        EXPECT_EQ(find(m, 10500)->intValue, 1);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(),
                                                 "Multiplayer property truncated at MAX_TEXT_SIZE in string 10100"));
    }
    {
        // Version 1 needs 2 + 768 words: no room, and the section ends there.
        avtest::LogCapture log(KS_ALERT);
        const Bytes b = encode(sampleWith({floatValue(10200, 1), textValue(10101, thousand), floatValue(10201, 2)}), 1);
        // 10201 is missing too, although its two words would have fitted: the first property
        // without room ends the section.
        EXPECT_EQ(section(b), xdrref::words({10200, 1.0f}));
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Multiplayer property not sent (no room) string 10101"));
    }
    {
        // A full buffer: what fits goes out, the rest is logged and left out.
        std::vector<AVMPPropertyValue> many;
        // Each text takes a 4-byte short word and 60 characters, so twenty need 1280 bytes on top
        // of the fixed part, more than one packet holds.
        for (uint32_t i = 0; i < 20; ++i)
            many.push_back(textValue(10100 + i, std::string(60, 'a' + i)));
        avtest::LogCapture log(KS_ALERT);
        const Bytes b = encode(sampleWith(many), 2);
        EXPECT_LE(b.size(), mp::MAX_PACKET_SIZE);
        // The packet that was cut must still decode, so the cut has to fall between two entries
        // and not inside one.
        const AVMotionInfo m = decode(b);
        EXPECT_GT(m.properties.size(), 5u);
        EXPECT_LT(m.properties.size(), 20u);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Multiplayer packet truncated prop id: "));
    }
}

TEST(MPPositionMessage, FilterKeepsTransponderAndHighIds)
{
    const std::vector<AVMPPropertyValue> props = {floatValue(100, 0.5f), intValue(1500, 7), textValue(10002, "hi"),
                                                  intValue(10500, 3), textValue(12000, "b")};
    // Runs the filter through a whole encode and decode and returns the ids that got across, in
    // the order they arrived.
    auto ids = [&](int filter) {
        std::vector<uint32_t> out;
        for (const auto& v : decode(encode(sampleWith(props), 2, filter)).properties)
            out.push_back(v.id);
        return out;
    };
    EXPECT_EQ(ids(0), (std::vector<uint32_t> {100, 1500, 10002, 10500, 12000}));
    // The filter is more than a lower bound for ids: with 1, id 100 is dropped although it is
    // larger, and with 10400, id 1500 passes although it is smaller.
    EXPECT_EQ(ids(1), (std::vector<uint32_t> {1500, 10002, 10500, 12000}));
    EXPECT_EQ(ids(10400), (std::vector<uint32_t> {1500, 10500, 12000}));
}

TEST(MPPositionMessage, ShortNaNAndUnknownIdsAreRefusedOrCut)
{
    Bytes b = encode(sampleWith({}), 2);
    // One byte below the minimum size must be refused, even though all that is missing is part of
    // the pad word.
    b.pop_back();
    decode(b, false); // 231 bytes
    b.push_back(0);
    EXPECT_TRUE(decode(b).properties.empty()); // exactly 232

    Bytes nan = encode(sampleWith({}), 2);
    // Only the second of the three coordinates is spoiled, so the check has to cover each one and
    // not just the first.
    mp::putDouble(nan.data() + mp::OFF_POSITION + 8, std::nan(""));
    decode(nan, false);
    Bytes inf = encode(sampleWith({}), 2);
    // An infinite lag does not make the message invalid; the decoder accepts it.
    mp::putDouble(inf.data() + mp::OFF_LAG, std::numeric_limits<double>::infinity());
    decode(inf, true);

    const struct {
        const char* name;
        Bytes props;
        // The ids that must survive. A bad entry ends the reading, since its length and therefore
        // the start of the next entry are unknown, but the values before it are kept: in the first
        // case 10202 is lost although it is well formed.
        std::vector<uint32_t> ids;
    } cases[] = {
        {"third entry unknown", wordsOf({10200, 0x3F800000, 10201, 0x40000000, 11031, 1, 10202, 0}), {10200, 10201}},
        {"short text running past the end", Bytes(wordsOf({10200, 0, (10100u << 16) | 200u, 0x41414141})), {10200}},
        {"negative short text length", wordsOf({(10100u << 16) | 0xFFF0u, 10200, 0}), {}},
        {"long text length past the end", wordsOf({10200, 0, 10100, 700, 'a', 'b'}), {10200}},
        {"long text length beyond 768", wordsOf({10100, 0xFFFFFFFF}), {}},
        {"value word missing", wordsOf({10200}), {}},
        {"bool block cut", wordsOf({10200, 0, 11040}), {10200}},
        {"trailing half word", Bytes {0x00, 0x00, 0x27}, {}},
        {"launch-bar code 7 is the empty text", wordsOf({(120u << 16) | 7u}), {108}},
    };
    for (const auto& c : cases) {
        const AVMotionInfo m = decode(craft(c.props));
        std::vector<uint32_t> ids;
        for (const auto& v : m.properties)
            ids.push_back(v.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // The sample is a temporary that lives until the end of this statement, which is just long
    // enough for the pointer from `find`.
    EXPECT_FALSE(find(decode(craft(wordsOf({(120u << 16) | 7u}))), 108)->hasText);
}

// Every short float of every factor decodes to the float its word over the factor gives, and a
// bool block read from any bool id carries the 31 ids from it on that have a row, set as sent.
TEST(MPPositionMessage, ShortFloatsAndBoolBlocksDecodeAsTheirRowsSay)
{
    for (const int32_t encoding : {ENC_SHORT_NORM, ENC_SHORT_TENTHS, ENC_SHORT_HUNDREDTHS, ENC_SHORT_THOUSANDTHS,
                                   ENC_SHORT_TEN_THOUSANDTHS}) {
        SCOPED_TRACE(encoding);
        const double factor = mpShortFloatFactor(encoding);
        ASSERT_NE(factor, 0.0);
        int wrong = 0;
        // The counter is wider than the value it stands for: an int16_t could never exceed 32767
        // and the loop would not end. All 65536 shorts are compared exactly, so a table of values
        // and a division must agree to the last bit.
        for (int32_t low = -32768; low <= 32767; ++low)
            wrong += mpShortFloatValue(encoding, int16_t(low)) != float(int16_t(low) / factor);
        EXPECT_EQ(wrong, 0);
        // Read from a message by the first float row sent so.
        const AVMPPropertyDef* row = nullptr;
        for (const AVMPPropertyDef& d : mpPropertyTable())
            if (!row && d.encoding == encoding && d.type == mp::MP_FLOAT)
                row = &d;
        // Not every encoding needs a float row; without one there is no message to read it from.
        if (!row)
            continue;
        for (const int16_t low : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(12345), int16_t(32767)}) {
            // The cast to uint16_t keeps the sign out of the id: -1 widened directly to 32 bits
            // would set the whole upper half as well.
            const AVMotionInfo m = decode(craft(wordsOf({(row->id << 16) | uint16_t(low)})));
            ASSERT_EQ(m.properties.size(), 1u) << row->id;
            EXPECT_EQ(m.properties[0].floatValue, float(low / factor)) << row->id << " " << low;
        }
    }
    // An encoding that is not a short float gives 0, whatever the word holds.
    EXPECT_EQ(mpShortFloatValue(ENC_SHORT_INT, 7), 0.0f);

    for (uint32_t start = 11000; start <= 11080; ++start) {
        // The pattern changes with the start, so a block decoded with a wrong base or shift does
        // not match by chance. From 11001, for example, bit 30 would be id 11031, which has no
        // row, and no value may appear for it; bit 31 is never used.
        const uint32_t sent = 0x5A5A5A5Au ^ start;
        const AVMotionInfo m = decode(craft(wordsOf({start, sent})));
        std::vector<std::pair<uint32_t, int32_t>> got, expected;
        for (const auto& v : m.properties)
            got.emplace_back(v.id, v.intValue);
        // An id without a row ends the reading there.
        for (uint32_t i = 0; i <= 30 && findDefinition(start); ++i)
            if (findDefinition(start + i))
                expected.emplace_back(start + i, int32_t((sent >> i) & 1));
        EXPECT_EQ(got, expected) << "block from " << start;
    }
    // Bit i stands for id + i: 13000 to 13002 have rows, which gives binary 111. Near the top of
    // the range the sum must not wrap, or offset 26 from 0xFFFFFFF0 would arrive at id 10, which
    // has a row.
    EXPECT_EQ(mpDefinedIdBits(13000), 0x7u);
    EXPECT_EQ(mpDefinedIdBits(0xFFFFFFF0u), 0u);
}

// A receiver keeps one sample from message to message: what it holds after each is what that
// message alone decodes to, whether the one before had more values, fewer, or texts where this
// one has numbers; a message refused leaves it without values.
TEST(MPPositionMessage, ASampleKeptBetweenMessagesHoldsTheLastMessagesValuesOnly)
{
    const Bytes longer = encode(sampleWith({textValue(108, "Completed"), textValue(10100, std::string(40, 'x')),
                                            floatValue(100, 0.5f), intValue(10500, 7), intValue(11000, 1),
                                            textValue(10101, "second text")}),
                                2);
    const Bytes numbers = encode(sampleWith({floatValue(100, -0.25f), intValue(10500, -3), intValue(10501, 9),
                                             floatValue(10200, 2.5f), intValue(13000, 4)}),
                                 2);
    const Bytes texts = encode(sampleWith({textValue(10102, "t"), textValue(10100, "abc")}), 2);
    Bytes refused = numbers;
    // The rest of this message is valid and full of values, so values left in the sample would
    // show that it was filled before the refusal.
    mp::putDouble(refused.data() + mp::OFF_TIME, std::nan(""));

    // Takes every field, also those the value's type does not use, so that an old text left behind
    // a number is noticed.
    auto fields = [](const AVMotionInfo& m) {
        std::vector<std::tuple<uint32_t, int32_t, int32_t, float, bool, std::string>> out;
        for (const auto& v : m.properties)
            out.emplace_back(v.id, v.type, v.intValue, v.floatValue, v.hasText, v.text);
        return out;
    };
    // The sequence covers growing, shrinking, texts replaced by numbers, a refusal after values, a
    // restart after that refusal, and the same message twice in a row.
    const Bytes* order[] = {&longer, &numbers, &longer, &texts, &numbers, &refused, &texts, &longer, &longer};
    AVMotionInfo kept;
    for (const Bytes* message : order) {
        int fallback = 0;
        // `kept` is deliberately not cleared here; replacing the old contents is the decoder's
        // job, also when it refuses the message.
        const bool ok = mp::decodePositionMessage(message->data(), message->size(), "ALPHA", kept, fallback);
        EXPECT_EQ(ok, message != &refused);
        const AVMotionInfo fresh = decode(*message, message != &refused);
        EXPECT_EQ(fields(kept), fields(fresh));
        if (message == &refused) {
            EXPECT_TRUE(kept.properties.empty());
        }
    }
}

TEST(MPPositionMessage, OldLayoutStartsAtThePadWord)
{
    // Entries from offset 228: the pad word is the first entry's id.
    Bytes old = encode(sampleWith({}), 2);
    // Drops the pad word, so the first property id lands at offset 228, where the newer layout has
    // its pad. The four words added make 244 bytes, which is above the minimum size.
    old.resize(mp::OFF_PAD);
    const Bytes props = xdrref::words({10200, 1.5f, 10300, 9});
    old.insert(old.end(), props.begin(), props.end());
    // The length word at byte 12 still holds the size before the change and has to be rewritten by
    // hand.
    mp::putWord(old.data() + 12, uint32_t(old.size()));
    AVMotionInfo m = decode(old);
    ASSERT_EQ(m.properties.size(), 2u);
    EXPECT_EQ(m.properties[0].floatValue, 1.5f);
    EXPECT_EQ(m.properties[1].intValue, 9);

    // A pad that is no entry and a section that does not walk from either start: no properties.
    EXPECT_TRUE(decode(craft(wordsOf({0xDEAD, 1}), 0x12345678)).properties.empty());
    // A pad of 0 always reads from 232.
    EXPECT_EQ(decode(craft(xdrref::words({10300, 4}), 0)).properties.at(0).intValue, 4);
}

TEST(MPPositionMessage, RandomBytesNeverReadPastTheMessage)
{
    // Under the sanitizers every read outside the message's own allocation is caught; and
    // what a message decodes to depends on its own bytes only: the same message followed by
    // two different tails decodes alike, and no text is longer than the message.
    std::mt19937 rng(87);
    const Bytes base = encode(sampleWith({textValue(10100, "abc"), intValue(11000, 1), floatValue(100, 0.5f)}), 2);
    // Random words can decode to NaN, which is unequal even to itself; the floats are therefore
    // compared by their bytes.
    auto same = [](const AVMotionInfo& a, const AVMotionInfo& b) {
        if (a.properties.size() != b.properties.size())
            return false;
        for (size_t i = 0; i < a.properties.size(); ++i) {
            const AVMPPropertyValue &x = a.properties[i], &y = b.properties[i];
            if (x.id != y.id || x.type != y.type || x.intValue != y.intValue || x.hasText != y.hasText || x.text != y.text ||
                std::memcmp(&x.floatValue, &y.floatValue, sizeof x.floatValue) != 0)
                return false;
        }
        return true;
    };
    int accepted = 0, withValues = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes b = base;
        // The + 1 makes the full packet size possible as well. The new size may cut the base
        // message short or extend it.
        b.resize(mp::POS_MSG_MIN_SIZE + rng() % (mp::MAX_PACKET_SIZE - mp::POS_MSG_MIN_SIZE + 1));
        // Everything before the pad stays intact, so the motion fields do not cause a refusal.
        // Bytes past the base are always replaced, those inside it one time in eight. Mixing in
        // 0x27 makes valid ids more likely, as it is the high byte of ids such as 10100 (0x2774)
        // and 10200 (0x27D8).
        for (size_t i = mp::OFF_PAD; i < b.size(); ++i)
            if (i >= base.size() || rng() % 8 == 0)
                b[i] = uint8_t(rng() % 4 == 0 ? rng() : (rng() % 2 ? 0 : 0x27));
        // An allocation of exactly the message's size puts the very next byte out of bounds; a
        // vector may own spare capacity in which an overrun would go unnoticed.
        auto heap = std::make_unique<uint8_t[]>(b.size());
        std::copy(b.begin(), b.end(), heap.get());
        AVMotionInfo m;
        int fallback = 0;
        const bool ok = mp::decodePositionMessage(heap.get(), b.size(), "R", m, fallback);

        AVMotionInfo tails[2];
        bool tailOk[2] = {};
        for (int t = 0; t < 2; ++t) {
            Bytes longer = b;
            longer.resize(b.size() + 64, uint8_t(t == 0 ? 0x00 : 0xFF));
            int f = 0;
            // The size passed is that of the message without its tail, so the 64 extra bytes are
            // readable memory that must have no influence on the result.
            tailOk[t] = mp::decodePositionMessage(longer.data(), b.size(), "R", tails[t], f);
        }
        ASSERT_EQ(tailOk[0], ok) << round;
        ASSERT_EQ(tailOk[1], ok) << round;
        if (!ok)
            continue;
        ++accepted;
        withValues += !m.properties.empty();
        ASSERT_TRUE(same(m, tails[0]) && same(m, tails[1])) << "round " << round << ": bytes past the message were read";
        for (const AVMPPropertyValue& v : m.properties)
            ASSERT_LE(v.text.size(), b.size()) << round;
    }
    // The rounds reach the property section, not only the header checks.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(withValues, 50);
}

TEST(MPOrientation, AngleAxisRoundTrip)
{
    const KSQuat<float> qs[] = {KSQuat<float>(0, 0, 0, 1), KSQuat<float>::fromYawPitchRoll(3.0f, -1.2f, 0.4f),
                                KSQuat<float>(0, 0, 0, -1), KSQuat<float>(0.5f, 0.5f, 0.5f, 0.5f)};
    for (const auto& q : qs) {
        const KSQuat<float> back = mp::fromAngleAxis(mp::toAngleAxis(q));
        // A quaternion and its negative describe the same rotation, so the sign may change on the
        // way; the dot product is then -1 instead of 1, hence the absolute value.
        const float dot = back.x() * q.x() + back.y() * q.y() + back.z() * q.z() + back.w() * q.w();
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5);
    }
    // A zero quaternion has no axis; the result must be 0 and not the NaN that a division by its
    // length would give.
    EXPECT_EQ(mp::toAngleAxis(KSQuat<float>(0, 0, 0, 0)).x(), 0.0f);
}

TEST(MPChatMessage, TextEndsAtTheLastByte)
{
    Bytes b(mp::CHAT_MSG_SIZE, 0);
    mp::fillMessageHeader(b.data(), mp::CHAT_MSG_ID, 0, 100, "ALPHA");
    // Fills the whole text field behind the 32-byte header. The decoder must stop by itself, and
    // since it keeps the last byte for the end, 255 characters come out.
    std::memset(b.data() + 32, 'z', 256); // no zero inside the field
    std::string text;
    ASSERT_TRUE(mp::decodeChatMessage(b.data(), b.size(), text));
    EXPECT_EQ(text, std::string(255, 'z'));
    // The copied zero ends the text although the rest of the field is still full of `z`.
    std::memcpy(b.data() + 32, "hi\0", 3);
    ASSERT_TRUE(mp::decodeChatMessage(b.data(), b.size(), text));
    EXPECT_EQ(text, "hi");
    // A chat message that consists of the header alone is refused, even though this buffer holds
    // more bytes behind it.
    EXPECT_FALSE(mp::decodeChatMessage(b.data(), 32, text));
}

} // namespace
