// The io library: files written and read back, status against `stat -c %s`, 64-bit
// positions on a sparse file past 2 GiB, line endings, and the read check of stat.

#include <cstdio>
#include <fstream>

#include "ember_test_util.hpp"
#include "keelson/platform/filesystem.hpp"

namespace {

// Gives each test a temporary folder of its own, so file names such as f.txt can't clash between
// tests. Scripts get absolute-style names through path(), and TearDown() clears away whatever the
// test and its scripts left there.
class EmberIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        int err = 0;
        auto dir = keelson::platform::makeTemporaryDirectory("ember-io-", err);
        // A fatal failure in SetUp makes googletest skip the test body, so no script runs with an
        // empty folder name.
        ASSERT_TRUE(dir) << err;
        folder = *dir;
    }
    void TearDown() override {
        // The files go first because a directory must be empty before it can be removed.
        // Subdirectories are left alone; the tests here make none.
        std::vector<keelson::platform::DirectoryEntry> entries;
        keelson::platform::listDirectory(folder, "*", entries);
        for (const auto& e : entries)
            if (!e.isDirectory) keelson::platform::removeFile(folder + "/" + e.name);
        keelson::platform::removeDirectory(folder);
        // The read check outlives a single test, so it is cleared here, where it is reached even
        // when an expectation has failed. Otherwise the check set by
        // StatAnswersOnlyForReadablePaths would still apply in later tests.
        emSetIOReadCheck(nullptr);
    }
    std::string path(const std::string& name) { return folder + "/" + name; }
    void writeBytes(const std::string& name, const std::string& bytes) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so a
        // script run next sees all the bytes. Binary mode keeps \r and \n as given.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    std::string folder;
};

// The size `stat -c %s` reports.
std::string statSize(const std::string& path) {
    std::string out;
    // If the command can't be started the result stays empty, which fails the comparison with a
    // number instead of passing unnoticed.
    if (FILE* p = popen(("stat -c %s '" + path + "'").c_str(), "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST_F(EmberIOTest, WrittenFileReadsBackAndStatsLikeTheSystemTool) {
    const std::string p = path("data.bin");
    EXPECT_EQ(run("var f = open(\"" + p + "\", \"wb\");\n"
                  "var n = 0;\n"
                  "for (var i = 0; i < 1000; i += 1) n += io.write(f, sprintf(\"line %d\\n\", i));\n"
                  "io.flush(f);\n"
                  "print(n, \" \", io.tell(f));\n"
                  "io.close(f);\n"
                  "var st = io.stat(\"" + p + "\");\n"
                  "print(st[7], \" \", st[11], \" \", size(st));\n"
                  "print(io.stat(\"" + folder + "\")[11], \" \", io.stat(\"" + path("missing") + "\") == nil);\n"
                  "var g = open(\"" + p + "\");\n"
                  "var buf = bits.buf(8);\n"
                  "print(io.read(g, buf, 8), \" [\", substr(buf, 0, 6), \"]\");\n"
                  "io.seek(g, -4, io.SEEK_END);\n"
                  "print(io.read(g, buf, 8), \" \", io.tell(g));\n"
                  "print(io.read(g, buf, 8));\n"
                  "io.close(g);\n"),
              "8890 8890\n8890 reg 12\ndir 1\n8 [line 0]\n4 8890\n0\n");
    EXPECT_EQ(statSize(p), "8890");
}

TEST_F(EmberIOTest, PositionsPastTwoGibibytes) {
    const std::string p = path("sparse.bin");
    // A sparse file: seek far past the end and write one byte.
    EXPECT_EQ(run("var f = open(\"" + p + "\", \"wb\");\n"
                  "io.seek(f, 3000000000, io.SEEK_SET);\n"
                  "print(io.tell(f));\n"
                  "io.write(f, \"x\");\n"
                  "io.close(f);\n"
                  "var g = open(\"" + p + "\");\n"
                  "io.seek(g, 0, io.SEEK_END);\n"
                  "print(io.tell(g), \" \", io.stat(\"" + p + "\")[7]);\n"
                  "io.seek(g, -1, io.SEEK_CUR);\n"
                  "var b = bits.buf(1);\n"
                  "print(io.read(g, b, 1), \" \", b[0]);\n"
                  "io.close(g);\n"),
              "3000000000\n3000000001 3000000001\n1 120\n");
    EXPECT_EQ(statSize(p), "3000000001");
}

TEST_F(EmberIOTest, ReadlnEndsLinesAtEveryTerminatorAndKeepsTheLastLine) {
    // The length is spelled out: 12 bytes, with each escape counting as one.
    writeBytes("lines.txt", std::string("a\r\nb\rc\n\nlast", 12));
    // \r\n counts as one terminator, so no empty line appears between a and b, while \n\n does
    // give one. The loop compares with nil so that this empty line doesn't end it. A further call
    // after the end gives nil again.
    EXPECT_EQ(run("var f = open(\"" + path("lines.txt") + "\");\n"
                  "var line = nil;\n"
                  "while ((line = io.readln(f)) != nil) print(\"[\", line, \"]\");\n"
                  "print(io.readln(f) == nil);\n"
                  "io.close(f);\n"),
              "[a]\n[b]\n[c]\n[]\n[last]\n1\n");
    writeBytes("empty.txt", "");
    // An empty file has no lines at all: the first call gives nil, not an empty string.
    EXPECT_EQ(run("var f = open(\"" + path("empty.txt") + "\"); print(io.readln(f) == nil);"), "1\n");
}

TEST_F(EmberIOTest, BadArgumentsAndClosedFiles) {
    writeBytes("f.txt", "hello");
    // Put in front of most scripts below, so each gets its own open stream, in the default mode
    // for reading.
    const std::string open = "var f = open(\"" + path("f.txt") + "\");\n";
    EXPECT_EQ(errorOf(open + "io.close(f); io.close(f);"), "bad argument to close()");
    EXPECT_EQ(errorOf(open + "io.read(f, bits.buf(2), 3);"), "string not big enough for read");
    // Using s as a hash key makes it immutable, so it is refused as a read buffer although its
    // size would do.
    EXPECT_EQ(errorOf(open + "var s = bits.buf(4); var h = {}; h[s] = 1; io.read(f, s, 1);"), "bad argument to read()");
    EXPECT_EQ(errorOf(open + "io.write(f, [1]);"), "bad argument to write()");
    EXPECT_EQ(errorOf(open + "io.seek(f, \"x\", 0);"), "bad argument to seek()");
    EXPECT_EQ(errorOf("io.tell(1);"), "bad argument to tell()");
    EXPECT_EQ(errorOf("io.flush();"), "bad argument to flush()");
    EXPECT_EQ(errorOf("io.readln({});"), "bad argument to readln()");
    EXPECT_EQ(errorOf("io.stat([]);"), "bad argument to stat()");
    EXPECT_EQ(errorOf(open + "io.write(f, \"x\");"), "Bad file descriptor");  // opened for reading
    // A file ghost that is collected closes its stream; the standard streams stay open.
    EXPECT_EQ(run(open + "f = nil; var g = io.stdout; g = nil; print(\"ok\");"), "ok\n");
}

TEST_F(EmberIOTest, StatAnswersOnlyForReadablePaths) {
    writeBytes("secret.txt", "x");
    writeBytes("public.txt", "y");
    // The check returns true for a path that may be read; here it refuses a path with "secret" in
    // it.
    emSetIOReadCheck([](const std::string& p) { return p.find("secret") == std::string::npos; });
    // A refused path looks just like a missing one to io.stat: nil, although the file exists. The
    // other file answers with its size of 1 byte.
    EXPECT_EQ(run("print(io.stat(\"" + path("secret.txt") + "\") == nil, \" \", io.stat(\"" + path("public.txt") +
                  "\")[7]);"),
              "1 1\n");
    // Unlike io.stat, open() raises an error for a refused path.
    EXPECT_EQ(errorOf("open(\"" + path("secret.txt") + "\");"), "open(): access denied (unauthorized directory)");
}
