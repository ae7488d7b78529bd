// Typed container files: round trips, the header checks and damaged files.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/container_file.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using keelson::gzContainerReader;
using keelson::gzContainerWriter;

namespace {

// Writer and reader must be given the same text, because it is stored in the file's first
// container and checked on opening. It has 29 characters, so that container holds 30 bytes with
// the NUL.
const std::string kTape = "Aerovane Flight Recorder Tape";

// Every test gets a fresh directory of its own, so fixed file names such as good.tape cannot
// collide between runs.
class ContainerFile : public ::testing::Test
{
protected:
    ContainerFile()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/props-tape-XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    // This runs after the test body has ended, when the readers and writers declared there have
    // already been destroyed.
    ~ContainerFile() override { fs::remove_all(dir); }

    /// Writes raw content (marker, containers) into a gzip file by hand.
    void writeRaw(const std::string& name, const std::vector<std::string>& pieces)
    {
        // Each piece is written with its explicit length, so zero bytes inside headers are kept.
        // The stream is closed when the function returns, before a reader opens the file.
        ks_gzofstream out(KSPath(dir + "/" + name));
        for (const auto& p : pieces)
            out.write(p.data(), static_cast<std::streamsize>(p.size()));
    }

    // Copies the value's memory image, so the bytes come out in the host's order: 0x11223344 gives
    // 44 33 22 11 on a little-endian machine.
    template <typename T>
    static std::string bytes(T value)
    {
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    }

    // A container header is a 4-byte type followed directly by an 8-byte size, 12 bytes in all.
    // Joining two strings avoids the padding a struct would add.
    static std::string header(int32_t type, uint64_t size) { return bytes(type) + bytes(size); }

    std::string dir;
};

// The buffers from readContainer belong to the caller and are released with free, so a plain
// unique_ptr, which calls delete, would not fit.
struct Freed {
    void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, Freed>;

} // namespace

TEST_F(ContainerFile, RoundTripReturnsEveryContainer)
{
    std::string binary(100000, '\0');
    // The pattern gives a zero byte at 0, 251, 502 and so on, so code that treated the data as a C
    // string would stop at the very first byte.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 31 % 251);
    KSPropertyNode_ptr tree(new KSPropertyNode);
    tree->setDoubleValue("position/altitude-ft", 3500.5);
    tree->setStringValue("sim/aircraft", "trainer");
    const std::string file = dir + "/flight.fgtape";
    {
        // The inner block ends the writer's life, which finishes the file before the reader below
        // opens it.
        gzContainerWriter out(KSPath(file), kTape);
        ASSERT_TRUE(out.good());
        EXPECT_TRUE(out.writeContainer(1, "meta text"));
        EXPECT_TRUE(out.writeContainer(2, binary.data(), binary.size()));
        EXPECT_TRUE(out.writeContainer(3, tree.get()));
        EXPECT_TRUE(out.writeContainer(4, "", 0));
    }

    gzContainerReader in(KSPath(file), kTape);
    ASSERT_TRUE(in.good());
    int type = 0;
    char* raw = nullptr;
    size_t size = 0;

    ASSERT_TRUE(in.readContainer(&type, &raw, &size));
    Buffer meta(raw);
    EXPECT_EQ(type, 1);
    // The text overload stores the terminating NUL too: 9 characters of "meta text" make 10 bytes,
    // which is why the buffer can be used as a C string.
    EXPECT_EQ(size, 10u);
    EXPECT_STREQ(meta.get(), "meta text");

    ASSERT_TRUE(in.readContainer(&type, &raw, &size));
    Buffer data(raw);
    EXPECT_EQ(type, 2);
    ASSERT_EQ(size, binary.size());
    EXPECT_EQ(std::memcmp(data.get(), binary.data(), size), 0);

    ASSERT_TRUE(in.readContainer(&type, &raw, &size));
    Buffer props(raw);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(std::strlen(props.get()) + 1, size);  // the text and one NUL
    KSPropertyNode_ptr back(new KSPropertyNode);
    // The stored NUL is not part of the document, so the parser is given one byte less than the
    // container's size.
    readProperties(props.get(), static_cast<int>(size - 1), back.get());
    EXPECT_TRUE(compare(*tree, *back));

    ASSERT_TRUE(in.readContainer(&type, &raw, &size));
    Buffer empty(raw);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(empty.get(), nullptr);  // a valid buffer of no bytes, not a failure

    // Capture starts after the four good reads, so the single message counted below belongs to the
    // read past the last container. That read also has to reset type to -1 and size to 0.
    keelson::testing::LogCapture log;
    EXPECT_FALSE(in.readContainerHeader(&type, &size));
    EXPECT_EQ(type, -1);
    EXPECT_EQ(size, 0u);
    auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "File corrupt? Unexpected end of file when reading container type in " + file);
}

TEST_F(ContainerFile, HeaderChecks)
{
    // A writer that is opened and closed without adding a container still leaves the marker and
    // the type text behind, which is enough for the reader at the end of this test.
    const std::string good = dir + "/good.tape";
    { gzContainerWriter out(KSPath(good), kTape); }
    // The text is right but its container has type 7 instead of 0, and that alone must give the
    // same refusal as a wrong text.
    writeRaw("typed.tape", {bytes(uint32_t(0x11223344)), header(7, kTape.size() + 1), kTape + '\0'});
    // These are the marker's bytes in the reverse of little-endian order, so on such a host it
    // reads as 0x44332211 and is reported as a byte-order mismatch.
    writeRaw("bigendian.tape", {"\x11\x22\x33\x44", header(0, 5), "abcd\0"});
    // Two of the marker's four bytes, so the reader runs out of data before it can judge the byte
    // order.
    writeRaw("short.tape", {"\x44\x33"});
    // The messages field is the complete expected log. For the missing file it is empty: the
    // reader is not good, yet nothing is logged.
    struct Case {
        std::string file;
        std::string fileType;
        std::vector<std::string> messages;
    } cases[] = {
        {good, "Another Tape", {"File not recognized. This is not a valid 'Another Tape' file: " + good}},
        {dir + "/typed.tape", kTape, {"File not recognized. This is not a valid '" + kTape + "' file: " + dir + "/typed.tape"}},
        {dir + "/bigendian.tape", kTape,
         {"Byte-order mismatch. This file was created for another architecture: " + dir + "/bigendian.tape"}},
        {dir + "/short.tape", kTape, {"Error reading file Path \"" + dir + "/short.tape\""}},
        {dir + "/missing.tape", kTape, {}},
    };
    for (const auto& c : cases) {
        keelson::testing::LogCapture log;
        gzContainerReader in(KSPath(c.file), c.fileType);
        EXPECT_FALSE(in.good()) << c.file;
        std::vector<std::string> texts;
        for (const auto& m : log.take())
            texts.push_back(m.text);
        EXPECT_EQ(texts, c.messages) << c.file;
    }
    gzContainerReader ok(KSPath(good), kTape);
    EXPECT_TRUE(ok.good());
}

TEST_F(ContainerFile, ReaderTogglesTheGzSuffix)
{
    { gzContainerWriter out(KSPath(dir + "/saved.tape.gz"), kTape); }
    EXPECT_TRUE(fs::exists(dir + "/saved.tape.gz"));
    EXPECT_FALSE(fs::exists(dir + "/saved.tape"));
    // The reader is asked for the name without the suffix, which does not exist, and must find the
    // .gz file beside it.
    gzContainerReader in(KSPath(dir + "/saved.tape"), kTape);
    EXPECT_TRUE(in.good());
}

TEST_F(ContainerFile, CutShortFileFails)
{
    const std::string file = dir + "/cut.tape";
    // The header part is intact, so the reader opens well. The container then claims 1000 bytes
    // but only 10 follow, so the failure comes from reading the content.
    writeRaw("cut.tape", {bytes(uint32_t(0x11223344)), header(0, kTape.size() + 1), kTape + '\0',
                          header(1, 1000), std::string(10, 'x')});
    gzContainerReader in(KSPath(file), kTape);
    ASSERT_TRUE(in.good());
    keelson::testing::LogCapture log;
    int type = 0;
    // Starting from a pointer that is not null proves that the failed read sets it to null itself,
    // so a caller does not free a stray address.
    char* data = reinterpret_cast<char*>(1);
    size_t size = 0;
    EXPECT_FALSE(in.readContainer(&type, &data, &size));
    EXPECT_EQ(data, nullptr);
    auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "File corrupt? Unexpected end of file when reading " + file);
}

TEST_F(ContainerFile, SizeBeyondTheFileIsRefusedBeforeAllocating)
{
    const std::string file = dir + "/huge.tape";
    // The claimed size is 2 to the power 60, or 1152921504606846976 bytes, with four bytes behind
    // it. It must be refused from the header, before memory of that size is requested.
    writeRaw("huge.tape", {bytes(uint32_t(0x11223344)), header(0, kTape.size() + 1), kTape + '\0',
                           header(1, uint64_t(1) << 60), "tiny"});
    gzContainerReader in(KSPath(file), kTape);
    ASSERT_TRUE(in.good());
    keelson::testing::LogCapture log;
    int type = 0;
    char* data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(in.readContainer(&type, &data, &size));
    EXPECT_EQ(data, nullptr);
    auto messages = log.take();
    // One failure gives two messages: first the reason the size was refused, then the report that
    // the container cannot be loaded.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "File corrupt? Container size 1152921504606846976 is more than " + file + " can hold");
    EXPECT_EQ(messages[1].text, "Cannot load data. Invalid container header in " + file);
}
