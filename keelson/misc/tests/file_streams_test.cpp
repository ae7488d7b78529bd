/*
 * Exercises the gzip and plain file streams against files made or checked by the gzip tools, so
 * that the streams are not judged only by each other. Besides whole round trips, it covers
 * truncated and damaged input, the switching of the .gz suffix, buffer state and borrowed
 * descriptors. Damage must appear as badbit with one logged alert, distinct from an ordinary end
 * of file, and what was decoded before it must still be delivered. The last tests cover readAll
 * and the manipulators that skip comments, line ends and blanks.
 */
#include "keelson/misc/file_streams.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/platform/filesystem.hpp"
#include "log_capture.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>

using namespace keelson::testing;

namespace {

// Bytes of every value, in a pattern longer than one 64 KiB buffer.
std::string sampleBytes(size_t size)
{
    std::string bytes(size, '\0');
    // A fixed seed gives the same bytes on every run, and the unsigned arithmetic wraps without
    // undefined behaviour. Every seventh byte is 0xFF, the value most easily confused with the
    // end-of-file marker.
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(i % 7 == 0 ? 0xFF : (x >> 16) & 0xFF);
    }
    return bytes;
}

std::string readAllOf(std::istream& in)
{
    // The buffer iterators take raw characters, so white space is kept, unlike with formatted
    // extraction.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GzipStreams, OutputPassesGzipTestAndZcatGivesTheBytes)
{
    ScratchFolder dir;
    // More than four 64 KiB buffers (262144 bytes), so the writer has to flush several times and
    // then handle a partly filled buffer.
    const std::string original = sampleBytes(300000);
    {
        ks_gzofstream out(KSPath(dir / "out.gz"));
        ASSERT_TRUE(out.is_open());
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
        out << "tail\n";
        ASSERT_TRUE(out.good());
    }
    // gzip -t checks the stored checksum and length, so it also needs the trailer that is written
    // when the stream closes.
    EXPECT_EQ(runTool("gzip -t " + quoted(dir / "out.gz")), 0);
    ASSERT_EQ(runTool("zcat " + quoted(dir / "out.gz") + " > " + quoted(dir / "plain")), 0);
    EXPECT_EQ(readFile(dir / "plain"), original + "tail\n");

    // The header's extra-flags byte says "maximum compression" for level 9.
    EXPECT_EQ(readFile(dir / "out.gz").at(8), '\x02');
}

TEST(GzipStreams, ReadsGzipAndPlainFilesByteIdentical)
{
    ScratchFolder dir;
    const std::string original = sampleBytes(200000);
    writeFile(dir / "data", original);
    ASSERT_EQ(runTool("gzip -9 -c " + quoted(dir / "data") + " > " + quoted(dir / "data.gz")), 0);
    for (const char* name : {"data.gz", "data"}) {
        // The last argument asks for the exact name. Both files exist here, and without it a test
        // could not be sure which one was opened.
        ks_gzifstream in(KSPath(dir / name), std::ios::in | std::ios::binary, true);
        ASSERT_TRUE(in.is_open()) << name;
        EXPECT_EQ(readAllOf(in), original) << name;
    }
    // Block reads short and long, across the buffer's edges (a long one goes straight into the
    // reader's memory), give the same bytes; the last asks for more than is left.
    for (const char* name : {"data.gz", "data"}) {
        SCOPED_TRACE(name);
        ks_gzifstream in(KSPath(dir / name), std::ios::in | std::ios::binary, true);
        std::string got;
        // The first four pieces add up to 165549 of 200000 bytes, so the fifth gets only 34451 of
        // its 70000 and ends in eof without bad.
        for (size_t piece : {size_t(10), size_t(100000), size_t(3), size_t(65536), size_t(70000)}) {
            std::string block(piece, '\0');
            in.read(block.data(), std::streamsize(piece));
            ASSERT_EQ(size_t(in.gcount()), std::min(piece, original.size() - got.size()));
            got += block.substr(0, size_t(in.gcount()));
        }
        EXPECT_EQ(got, original);
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.bad());
    }

    // 0xFF is a character, never the end of the input.
    writeFile(dir / "ff", std::string(3, '\xff'));
    ks_gzifstream ff(KSPath(dir / "ff"));
    // As a signed char this byte is -1, the same as eof, so the buffer must convert it through
    // unsigned char.
    EXPECT_EQ(ff.get(), 0xFF);
    EXPECT_EQ(ff.get(), 0xFF);
    EXPECT_EQ(ff.get(), 0xFF);
    EXPECT_EQ(ff.get(), std::char_traits<char>::eof());
}

TEST(GzipStreams, CutOrDamagedGzipFilesAreReadErrorsThatKeepWhatWasRead)
{
    ScratchFolder dir;
    // Text lines, so that a line reader shows what it got before the error.
    std::string original;
    for (int i = 0; i < 30000; ++i)
        original += "line " + std::to_string(i) + " of the sample\n";
    writeFile(dir / "data", original);
    ASSERT_EQ(runTool("gzip -9 -c " + quoted(dir / "data") + " > " + quoted(dir / "data.gz")), 0);
    const std::string gz = readFile(dir / "data.gz");
    const size_t n = gz.size();
    // A line interrupted by an error is dropped, because getline then leaves the stream in a
    // failed state. Adding the newline back reproduces the original, whose lines all end in one.
    auto readLines = [](std::istream& in) {
        std::string got, line;
        while (std::getline(in, line))
            got += line + "\n";
        return got;
    };
    // XOR with a nonzero value always changes the byte.
    auto flipped = [&](size_t at) {
        std::string bytes = gz;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool everyLine;  // the whole data comes before the damage
    };
    // A gzip file ends in 8 bytes: four of checksum, then four of length. Offset n - 6 therefore
    // falls in the checksum and n - 2 in the length. Cutting at n - 8 or n - 3 leaves the
    // compressed data whole, so every line must arrive; the other cases require only a correct
    // beginning.
    const Case cases[] = {
        {"cut at half", gz.substr(0, n / 2), false},
        {"cut inside the header", gz.substr(0, 5), false},
        {"trailer missing", gz.substr(0, n - 8), true},
        {"trailer cut short", gz.substr(0, n - 3), true},
        {"check value damaged", flipped(n - 6), false},
        {"length damaged", flipped(n - 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "damaged.gz", c.bytes);
        LogCapture log;
        ks_gzifstream in(KSPath(dir / "damaged.gz"), std::ios::in | std::ios::binary, true);
        // Opening succeeds even with a damaged header; the error appears on the first read.
        ASSERT_TRUE(in.is_open());
        const std::string got = readLines(in);
        EXPECT_TRUE(in.bad()) << "a plain end of file";
        EXPECT_TRUE(in.buffer().readFailed());
        EXPECT_EQ(original.compare(0, got.size(), got), 0) << "what was read is the data's start";
        if (c.everyLine) {
            EXPECT_EQ(got, original);
        }
        const auto messages = log.take();
        // However many reads hit the damage, the file is reported once.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text.rfind("Read error in " + dir / "damaged.gz" + ": ", 0), 0u) << messages[0].text;

        // One long block read keeps what came before the damage too.
        {
            LogCapture blockLog;
            ks_gzifstream block(KSPath(dir / "damaged.gz"), std::ios::in | std::ios::binary, true);
            // Asking for 100 bytes more than the data holds forces the read to run into the
            // damage.
            std::string bytes(original.size() + 100, '\0');
            block.read(bytes.data(), std::streamsize(bytes.size()));
            EXPECT_TRUE(block.bad());
            bytes.resize(size_t(block.gcount()));
            EXPECT_EQ(original.compare(0, bytes.size(), bytes), 0);
            if (c.everyLine) {
                EXPECT_EQ(bytes, original);
            }
            EXPECT_EQ(blockLog.take().size(), 1u);
        }

        // Asking again after clearing gives the error again, and no second alert.
        LogCapture again;
        // clear() resets only the stream's state. The buffer remembers its failure, so badbit
        // comes back at the next read.
        in.clear();
        EXPECT_EQ(in.get(), std::char_traits<char>::eof());
        EXPECT_TRUE(in.bad());
        EXPECT_TRUE(again.take().empty());
    }

    // Damage in the middle of the deflate data (which may decode to wrong bytes before the
    // library sees it): reads by blocks of any size deliver what reads by lines deliver, the
    // decoded data up to the 64 KiB step where the damage is found, and fail.
    {
        // Overwrites 64 bytes halfway through the compressed data, leaving the header and trailer
        // intact.
        std::string bytes = gz;
        for (size_t i = 0; i < 64; ++i)
            bytes[n / 2 + i] = static_cast<char>(bytes[n / 2 + i] ^ 0xA5);
        writeFile(dir / "middle.gz", bytes);
        LogCapture quiet;
        ks_gzifstream lines(KSPath(dir / "middle.gz"), std::ios::in | std::ios::binary, true);
        const std::string byLine = readLines(lines);
        EXPECT_TRUE(lines.bad());
        // Only the first 64 KiB are compared with the original, since later bytes may already be
        // decoded wrongly.
        EXPECT_EQ(original.compare(0, 65536, byLine, 0, 65536), 0) << "the data before the damage is there";
        EXPECT_LT(byLine.size(), original.size());
        std::string first;
        // Sizes below, at and above 65536, some not multiples of it, take the buffered and the
        // direct read path in different mixes. The largest exceeds the whole text of 738890 bytes,
        // so its very first read comes up short.
        for (size_t blockSize : {size_t(100000), size_t(65536), size_t(70001), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(blockSize);
            ks_gzifstream blocks(KSPath(dir / "middle.gz"), std::ios::in | std::ios::binary, true);
            std::string got, block(blockSize, '\0');
            while (blocks.read(block.data(), std::streamsize(block.size())))
                got.append(block);
            // The read that ends the loop may still have delivered bytes; gcount says how many.
            got.append(block.data(), size_t(blocks.gcount()));
            EXPECT_TRUE(blocks.bad());
            // Data is handed over in whole 64 KiB steps, and the step in which the damage is found
            // is left out.
            EXPECT_EQ(got.size() % 65536, 0u) << got.size();
            // The line reader leaves out only the line the damage cut.
            EXPECT_EQ(got.compare(0, byLine.size(), byLine), 0);
            // No newline after the part read by lines means that the rest is a single unfinished
            // line.
            EXPECT_EQ(got.find('\n', byLine.size()), std::string::npos);
            // The first block size sets the reference for all the others.
            if (first.empty())
                first = got;
            EXPECT_EQ(got, first);
        }
    }

    // A whole file still ends with a plain end of file.
    LogCapture log;
    ks_gzifstream whole(KSPath(dir / "data.gz"));
    EXPECT_EQ(readLines(whole), original);
    EXPECT_TRUE(whole.eof());
    EXPECT_FALSE(whole.bad());
    EXPECT_TRUE(log.take().empty());
}

TEST(GzipStreams, GzSuffixIsToggledUnlessTheExactNameIsAsked)
{
    ScratchFolder dir;
    writeFile(dir / "only-plain.dat", "plain");
    writeFile(dir / "tmp", "packed");
    ASSERT_EQ(runTool("gzip -c " + quoted(dir / "tmp") + " > " + quoted(dir / "only-gz.dat.gz")), 0);

    // Only the plain file exists, so the suffix is dropped; the next stream adds it instead.
    ks_gzifstream a(KSPath(dir / "only-plain.dat.gz"));
    ASSERT_TRUE(a.is_open());
    EXPECT_EQ(readAllOf(a), "plain");
    ks_gzifstream b(KSPath(dir / "only-gz.dat"));
    ASSERT_TRUE(b.is_open());
    EXPECT_EQ(readAllOf(b), "packed");

    // With the exact name required, the existing only-gz.dat.gz is not tried.
    ks_gzifstream exact(KSPath(dir / "only-gz.dat"), std::ios::in | std::ios::binary, true);
    EXPECT_FALSE(exact.is_open());
    EXPECT_TRUE(exact.fail());
    ks_gzofstream out(KSPath(dir / "no-such-folder/x.gz"));
    EXPECT_FALSE(out.is_open());
    EXPECT_TRUE(out.fail());
}

TEST(GzipStreams, BufferStateRules)
{
    ScratchFolder dir;
    writeFile(dir / "a", "first");
    writeFile(dir / "b", "second");
    gzfilebuf buf;
    EXPECT_EQ(buf.close(), &buf);  // closing a closed buffer does nothing
    ASSERT_EQ(buf.open((dir / "a").c_str(), std::ios::in | std::ios::binary), &buf);
    // Opening an open buffer is refused and leaves the first file in place, as the read below
    // shows.
    EXPECT_EQ(buf.open((dir / "b").c_str(), std::ios::in | std::ios::binary), nullptr);
    std::istream in(&buf);
    EXPECT_EQ(readAllOf(in), "first");
    EXPECT_GT(buf.compressedOffset(), 0);
    buf.close();
    // There is no offset without an open file, so this throws instead of returning a number.
    EXPECT_THROW(buf.compressedOffset(), ks_io_exception);

    ks_gzifstream positioned(KSPath(dir / "a"));
    EXPECT_EQ(positioned.tellg(), std::streampos(-1));
    // Clears any earlier state, so that the failure checked next comes from seekg. These streams
    // have no positions to report or move to.
    positioned.clear();
    positioned.seekg(2);
    EXPECT_TRUE(positioned.fail());
}

TEST(GzipStreams, AttachedOutputIsCompleteAndLeavesTheDescriptorOpen)
{
    ScratchFolder dir;
    std::FILE* file = std::fopen((dir / "attached.gz").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        // Built on a descriptor, the stream writes to it but does not own it; closing it remains
        // the caller's task.
        ks_gzofstream out(fileno(file));
        ASSERT_TRUE(out.is_open());
        out << "through a descriptor\n";
    }  // destroyed without close(): the gzip trailer must still be written
    // fclose would report an error if the stream had already closed the descriptor beneath it.
    EXPECT_EQ(std::fclose(file), 0);  // the caller's descriptor was still open
    EXPECT_EQ(runTool("gzip -t " + quoted(dir / "attached.gz")), 0);
    ks_gzifstream in(KSPath(dir / "attached.gz"));
    EXPECT_EQ(readAllOf(in), "through a descriptor\n");
}

// ---- Plain streams and manipulators -------------------------------------------------------

TEST(FileStreams, PlainStreamsAndReadAll)
{
    ScratchFolder dir;
    {
        // The name holds UTF-8 bytes for an accented letter, so path conversion is tested along
        // with the contents.
        ks_ofstream out(KSPath(dir / "\xc3\xa9t\xc3\xa9.txt"));
        out << "line 1\nline 2\n";
    }
    ks_ifstream in(KSPath(dir / "\xc3\xa9t\xc3\xa9.txt"));
    EXPECT_EQ(in.readAll(), "line 1\nline 2\n");
    writeFile(dir / "empty", "");
    ks_ifstream empty(KSPath(dir / "empty"));
    EXPECT_EQ(empty.readAll(), "");
    ks_ifstream missing(KSPath(dir / "missing"));
    EXPECT_FALSE(missing.good());
    // A file that could not be opened reads as an empty text, so callers must check the stream to
    // tell it from an empty file.
    EXPECT_EQ(missing.readAll(), "");
}

TEST(FileStreams, CommentAndLineManipulators)
{
    std::istringstream text("  # comment\n\n# another\r\nword rest");
    // One call passes leading blanks, an empty line and several comments, including one ending in
    // CR LF, and stops before "word".
    text >> skipComment;
    std::string word;
    text >> word;
    EXPECT_EQ(word, "word");

    std::istringstream noEol("abc");
    // With no line end to find, everything is consumed and both eof and fail are set.
    noEol >> skipEol;
    EXPECT_TRUE(noEol.eof());
    EXPECT_TRUE(noEol.fail());

    std::istringstream crOnly("a\rb\r\nc\nd");
    std::string seen;
    while (crOnly.good()) {
        const int c = crOnly.get();
        if (c == std::char_traits<char>::eof())
            break;
        seen += static_cast<char>(c);
        // Takes CR, CR LF or LF as one line end. If CR LF counted as two, a newline would turn up
        // in the collected text. After 'd' nothing is left, so the stream stops being good and the
        // loop ends.
        crOnly >> skipEol;
    }
    EXPECT_EQ(seen, "abcd");

    std::istringstream blanks(" \t\n");
    // Reaching the end sets fail as well as eof, whereas std::ws sets only eof.
    blanks >> skipSpace;
    EXPECT_TRUE(blanks.eof());
    EXPECT_TRUE(blanks.fail());
}

}  // namespace
