/*
 * Sends numbers, characters and texts through zlib's gzip handles and checks both the stored bytes
 * and the values read back. The expected bytes are spelled out and unpacked by zcat, so a
 * byte-order mistake shared by writer and reader cannot cancel itself out. Failures are looked up
 * in a read flag and a write flag, which is why the tests clear a flag before the calls they
 * judge. Files written here are read again only after the writing handle has gone out of scope.
 */
#include "keelson/misc/binary_io.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

using namespace keelson::testing;

namespace {

// gzclose writes the pending compressed data and the gzip trailer, so a written file is complete
// only once its handle is destroyed. unique_ptr does not call the deleter for a null handle.
struct GzCloser {
    void operator()(gzFile f) const { gzclose(f); }
};
using GzHandle = std::unique_ptr<gzFile_s, GzCloser>;

GzHandle openGz(const std::string& path, const char* mode)
{
    // EXPECT_NE instead of ASSERT_NE, because the ASSERT macros work only in functions returning
    // void.
    GzHandle f(gzopen(path.c_str(), mode));
    EXPECT_NE(f, nullptr) << path;
    return f;
}

std::string hexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps the table index in range: 0xf0 gives digits[15] and digits[0], where
    // a signed char would shift to a negative index.
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST(BinaryIo, LittleEndianValuesThroughGzip)
{
    ScratchFolder dir;
    {
        GzHandle f = openGz(dir / "v.gz", "wb9");
        ksClearWriteError();
        ksWriteDouble(f.get(), 1.0);
        ksWriteInt32(f.get(), int32_t(-2));
        ksWriteUInt16(f.get(), uint16_t(0x1234));
        ksWriteFloat(f.get(), 1.0f);
        ksWriteInt64(f.get(), int64_t(0x0102030405060708));
        const int16_t pair[2] = {1, -1};
        // The array form stores the elements alone, with no count before them: here 01 00 ff ff.
        ksWriteInt16(f.get(), 2, pair);
        ksWriteChar(f.get(), 'Z');
        EXPECT_EQ(ksWriteError(), 0);
    }
    ASSERT_EQ(runTool("zcat " + quoted(dir / "v.gz") + " > " + quoted(dir / "v")), 0);
    // 1.0 has the bits 0x3ff0000000000000 and so ends in f0 3f; -2 is fe ff ff ff, and 0x1234 is
    // 34 12.
    EXPECT_EQ(hexOf(readFile(dir / "v")),
              "00 00 00 00 00 00 f0 3f fe ff ff ff 34 12 00 00 80 3f "
              "08 07 06 05 04 03 02 01 01 00 ff ff 5a");

    GzHandle in = openGz(dir / "v.gz", "rb");
    ksClearReadError();
    double d = 0;
    int32_t i = 0;
    uint16_t u = 0;
    float fl = 0;
    int64_t l = 0;
    int16_t pair[2] = {};
    char c = 0;
    ksReadDouble(in.get(), &d);
    ksReadInt32(in.get(), &i);
    ksReadUInt16(in.get(), &u);
    ksReadFloat(in.get(), &fl);
    ksReadInt64(in.get(), &l);
    ksReadInt16(in.get(), 2, pair);
    ksReadChar(in.get(), &c);
    EXPECT_EQ(ksReadError(), 0);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(u, 0x1234);
    EXPECT_EQ(fl, 1.0f);
    EXPECT_EQ(l, 0x0102030405060708);
    EXPECT_EQ(pair[1], -1);
    EXPECT_EQ(c, 'Z');
}

TEST(BinaryIo, ShortReadSetsTheFlagUntilCleared)
{
    ScratchFolder dir;
    // The explicit length keeps the zero bytes, at which a plain literal would end. The first four
    // bytes are the number 1.
    writeFile(dir / "short", std::string("\x01\x00\x00\x00\x02\x00", 6));
    GzHandle f = openGz(dir / "short", "rb");
    ksClearReadError();
    int32_t v = 0;
    ksReadInt32(f.get(), &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ksReadError(), 0);
    v = 77;
    ksReadInt32(f.get(), &v);  // only two bytes left
    EXPECT_EQ(ksReadError(), 1);
    EXPECT_EQ(v, 77);  // a short read leaves the value as it was

    // Even a read that asks for nothing leaves an earlier error standing.
    ksReadBytes(f.get(), 0, &v);
    EXPECT_EQ(ksReadError(), 1);
    ksClearReadError();
    ksReadBytes(f.get(), 0, &v);  // n = 0 reads nothing and changes nothing
    EXPECT_EQ(ksReadError(), 0);
}

TEST(BinaryIo, ShortTextWriteSetsTheWriteFlag)
{
    ScratchFolder dir;
    writeFile(dir / "read-only-handle", "");
    GzHandle f = openGz(dir / "read-only-handle", "rb");  // writes to it all fail
    ksClearWriteError();
    ksWriteString(f.get(), "lost");
    EXPECT_EQ(ksWriteError(), 1);
    // Cleared again so that the second check can pass only if the number write sets the flag
    // itself.
    ksClearWriteError();
    ksWriteDouble(f.get(), 2.0);
    EXPECT_EQ(ksWriteError(), 1);
}

TEST(BinaryIo, FlagsBelongToTheCallingThread)
{
    ksClearReadError();
    ScratchFolder dir;
    writeFile(dir / "empty", "");
    std::thread other([&] {
        GzHandle f = openGz(dir / "empty", "rb");
        double d;
        ksReadDouble(f.get(), &d);
        EXPECT_EQ(ksReadError(), 1);
    });
    // Joining first ensures that the failing read has happened before this thread's flag is
    // checked.
    other.join();
    EXPECT_EQ(ksReadError(), 0);
}

TEST(BinaryIo, StringsAreCutAt1023AndEndOfDataIsAnError)
{
    ScratchFolder dir;
    const std::string longText(2000, 'x');
    {
        GzHandle f = openGz(dir / "s.gz", "wb9");
        ksWriteString(f.get(), "hello");
        ksWriteString(f.get(), nullptr);
        ksWriteString(f.get(), "");
        ksWriteString(f.get(), longText.c_str());
        ksWriteBytes(f.get(), 3, "abc");  // a text without its NUL at the end of the data
    }
    ASSERT_EQ(runTool("zcat " + quoted(dir / "s.gz") + " > " + quoted(dir / "s")), 0);
    const std::string raw = readFile(dir / "s");
    // Five letters and their NUL, then one NUL each for the null pointer and the empty text, make
    // 8 bytes.
    EXPECT_EQ(raw.substr(0, 8), std::string("hello\0\0\0", 8));

    GzHandle f = openGz(dir / "s.gz", "rb");
    ksClearReadError();
    char* text = nullptr;
    ksReadString(f.get(), &text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    // The reader allocates the text with new[], and the caller frees it.
    delete[] text;
    ksReadString(f.get(), &text);
    EXPECT_EQ(text, nullptr);  // the null pointer
    ksReadString(f.get(), &text);
    EXPECT_EQ(text, nullptr);  // the empty text
    std::string s;
    ksReadString(f.get(), s);
    EXPECT_EQ(s, std::string(1023, 'x'));
    ksReadString(f.get(), s);  // continues inside the long text
    // The first read returns 1023 characters but uses up 1024, so one x is dropped and 976 remain.
    EXPECT_EQ(s, std::string(2000 - 1024, 'x'));
    EXPECT_EQ(ksReadError(), 0);
    ksReadString(f.get(), &text);  // "abc" and then the end of the data
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(ksReadError(), 1);
}

}  // namespace
