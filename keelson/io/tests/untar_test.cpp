// The archive extractor against GNU tar, zip and unzip: archives the tools make extract to
// the trees the tools themselves extract, whatever the chunk size; hostile archives made with
// Python's tarfile and zipfile write nothing outside the target folder.

#include "keelson/io/untar.hpp"

#include "log_recorder.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/links.hpp"
#include "keelson/platform/process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using keelson::ArchiveExtractor;

namespace {

// Runs the script with `sh -c` and tells whether it ended with status 0. A shell reports the
// status of its last command, so a script of several commands starts with `set -e` or joins them
// with `&&`; otherwise an early failure would go unnoticed and a test would run on missing
// archives.
bool sh(const std::string& script, std::string* output = nullptr)
{
    return keelson::platform::runProgram({"sh", "-c", script}, output) == 0;
}

// A file that cannot be opened reads as an empty string, just like an empty file. A test that
// cares about the difference has to ask for the file's existence as well.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks for `part` anywhere inside a line, so whatever the log puts before or after the text does
// not matter.
bool hasMessage(const std::vector<std::string>& lines, const std::string& part)
{
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// What the recorder holds once the queued messages are delivered.
std::vector<std::string> delivered(LogRecorder* log)
{
    logstream& s = ksLogStream();
    // The levels are set to the values they already have, so nothing changes in what is logged.
    // The call is made for its effect on the queue, and must come before the recorder is read.
    s.setLogLevels(s.getLogClasses(), s.getLogPriority());
    return log->messages();
}

// Feeds a file in chunks of `chunk` bytes (0: whole) and flushes.
void feedFile(ArchiveExtractor& x, const std::string& path, size_t chunk)
{
    const std::string bytes = readAll(path);
    // An empty file gets a chunk of 1, which keeps the step of the loop below above zero; the loop
    // itself is then not entered.
    if (chunk == 0)
        chunk = bytes.size() ? bytes.size() : 1;
    // The last chunk is what remains: 1000 bytes in chunks of 512 go in as 512 and 488. The loop
    // does not stop when the extractor has finished or failed, so the tests also cover bytes that
    // arrive after that.
    for (size_t at = 0; at < bytes.size(); at += chunk)
        x.extractBytes(bytes.data() + at, std::min(chunk, bytes.size() - at));
    // The flush tells the extractor that no more bytes come. Without it a cut archive would still
    // look like one waiting for its next chunk, and the tests for damage would see no error.
    x.flush();
}

// GoogleTest builds a new fixture object for each test, so tests can use the same names, such as
// "out" or "t", without meeting each other's files.
class UntarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _scratch = keelson::Dir::tempDir("untar-test");
        // The folder goes when `_scratch` is destroyed, which is why it is a member: a local
        // variable here would take the folder away before the test body runs.
        _scratch.setRemoveOnDestroy();
        dir = _scratch.path().utf8Str();
    }
    std::string dir;

private:
    keelson::Dir _scratch;
};

// A tree with nested folders, an empty file, an empty folder and odd sizes.
const char* kMakeTree = R"SH(set -e
mkdir -p tree/a/b tree/empty-dir "tree/sp ace"
printf 'hello\n' > tree/a/hello.txt
head -c 1000 /dev/urandom > tree/a/b/k1000
head -c 512 /dev/urandom > tree/a/b/k512
head -c 70000 /dev/urandom > tree/big.bin
: > tree/a/empty
printf x > "tree/sp ace/x"
)SH";

// Five archives times three chunk sizes, each run into an output folder of its own. The reference
// trees come from tar and unzip, so the test holds no expected listing; it follows whatever the
// tools do with the random files.
TEST_F(UntarTest, ArchivesOfTheToolsExtractLikeTheTools)
{
    ASSERT_TRUE(sh("cd '" + dir + "' && " + kMakeTree));
    // The default (GNU) format of -czf and -cJf stores long names in entries of its own,
    // which are not read: the long paths go only into the ustar and pax archives. ustar
    // splits a path of over 100 bytes into prefix and name; a name of 120 bytes only pax holds.
    const std::string makeArchives = "cd '" + dir + R"SH(' && set -e
tar -czf gz.tgz -C tree .
tar -cJf xz.txz -C tree .
(cd tree && zip -qr ../zip.zip .)
long=tree/$(printf 'd%.0s' $(seq 60))/$(printf 'e%.0s' $(seq 50))
mkdir -p "$long"
printf deep > "$long/$(printf 'f%.0s' $(seq 40)).txt"
tar --format=ustar -cf ustar.tar -C tree .
cp -r tree paxtree
printf pax > "paxtree/$(printf 'p%.0s' $(seq 120))"
tar --format=pax -cf pax.tar -C paxtree .
for a in ustar.tar gz.tgz xz.txz pax.tar; do mkdir ref-$a; tar -xf $a -C ref-$a; done
mkdir ref-zip.zip; unzip -q zip.zip -d ref-zip.zip
)SH";
    // Within the script the order matters: the gz, xz and zip archives are made before the long
    // path is added to the tree. With its leading "./" that path takes 2 + 60 + 1 + 50 + 1 + 44 =
    // 158 bytes, more than the 100 of the name field, so the ustar reader has to join prefix and
    // name.
    ASSERT_TRUE(sh(makeArchives));

    for (const char* archive : {"ustar.tar", "pax.tar", "gz.tgz", "xz.txz", "zip.zip"}) {
        // One byte at a time puts a call boundary inside every header, record and compressed
        // stream; 65536 splits the larger data and lets one call pass through several entries; 0
        // hands over the whole file at once.
        for (size_t chunk : {size_t(1), size_t(65536), size_t(0)}) {
            SCOPED_TRACE(std::string(archive) + " chunk " + std::to_string(chunk));
            const std::string out = dir + "/out-" + archive + "-" + std::to_string(chunk);
            ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
            ArchiveExtractor x{KSPath(out)};
            feedFile(x, dir + "/" + archive, chunk);
            // The two checks are separate because an archive still waiting for bytes is neither at
            // its end nor in error.
            EXPECT_TRUE(x.isAtEndOfArchive());
            EXPECT_FALSE(x.hasError());
            std::string diff;
            // `diff -r` compares names as well as contents, so a missing, an extra and a changed
            // file all make it fail, and its output becomes the failure message.
            EXPECT_TRUE(sh("diff -r '" + dir + "/ref-" + archive + "' '" + out + "'", &diff)) << diff;
        }
    }
}

TEST_F(UntarTest, TypeIsToldFromTheFirstBytes)
{
    // A block of zeros with the magic at offset 257 is enough to be told as tar: the type test
    // does not look at the checksum, which is checked later when the header is read.
    std::string tar(512, '\0');
    tar.replace(257, 5, "ustar");
    ASSERT_TRUE(sh("cd '" + dir + "' && printf x > f && tar --format=ustar -czf f.tgz f"));
    const std::string gz = readAll(dir + "/f.tgz");
    // The length is given because the last byte of the xz magic is 0; built from the literal
    // alone, the string would end after five bytes.
    const std::string xz("\xfd\x37\x7a\x58\x5a\x00", 6);
    struct Case {
        std::string bytes;
        ArchiveExtractor::ArchiveType type;
    } cases[] = {
        {"\x50\x4b\x03", ArchiveExtractor::TypeNeedMoreData},
        {"\x50\x4b\x03\x04", ArchiveExtractor::TypeZip},
        {xz.substr(0, 5), ArchiveExtractor::TypeNeedMoreData},
        {xz, ArchiveExtractor::TypeXzTar},
        {tar.substr(0, 511), ArchiveExtractor::TypeNeedMoreData},
        {tar, ArchiveExtractor::TypePlainTar},
        {std::string(512, 'a'), ArchiveExtractor::TypeUnknown},
        {gz.substr(0, 10), ArchiveExtractor::TypeNeedMoreData},
        {gz, ArchiveExtractor::TypeGzipTar},
    };
    // The cases come mostly in pairs around the point of decision: 3 and 4 bytes for zip, 5 and 6
    // for xz, 511 and 512 for a plain tar. The first ten bytes of a gzip file are its fixed
    // header, which inflates to nothing, so more data is asked for.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(ArchiveExtractor::determineType(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.type);
    }

    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_INFO);
    ArchiveExtractor x{KSPath(dir)};
    // 512 bytes are needed here: with fewer, input that is not compressed is still undecided and
    // no error is raised. The temporary string lives until the call returns, which is long enough
    // for its `data()`.
    x.extractBytes(std::string(512, 'a').data(), 512);
    EXPECT_TRUE(x.hasError());
    EXPECT_FALSE(x.isAtEndOfArchive());
    EXPECT_TRUE(hasMessage(delivered(log), "Invalid archive type"));
}

// Sizes around the block: 1000 bytes take 24 of padding, 512 none, an empty file no block.
TEST_F(UntarTest, EntrySizesAndPaddingByteByByte)
{
    const std::string make = "cd '" + dir + R"SH(' && python3 - <<'EOF'
import io, tarfile
with tarfile.open("sizes.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    for name, size in (("k1000", 1000), ("k512", 512), ("empty", 0), ("sub/after", 3)):
        info = tarfile.TarInfo(name)
        info.size = size
        t.addfile(info, io.BytesIO(bytes((i * 7) % 251 for i in range(size))))
EOF
)SH";
    ASSERT_TRUE(sh(make));
    const std::string out = dir + "/out";
    ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
    ArchiveExtractor x{KSPath(out)};
    // Single bytes make every change of stage, from header to data to padding, fall between two
    // calls, so the counters must survive from one call to the next.
    feedFile(x, dir + "/sizes.tar", 1);
    EXPECT_TRUE(x.isAtEndOfArchive());
    EXPECT_FALSE(x.hasError());
    for (auto [name, size] : {std::pair{"k1000", 1000}, {"k512", 512}, {"empty", 0}, {"sub/after", 3}}) {
        const std::string data = readAll(out + "/" + name);
        // The size is asserted first, since the loop below indexes `data` up to `size`.
        ASSERT_EQ(data.size(), size_t(size)) << name;
        // The expected byte depends on its position: at i = 40 it is 280 % 251 = 29. As 251 does
        // not divide 512, a block that is repeated or shifted also gives wrong bytes.
        for (int i = 0; i < size; ++i)
            ASSERT_EQ(uint8_t(data[size_t(i)]), (i * 7) % 251) << name;
    }
    EXPECT_TRUE(KSPath(out + "/empty").isFile()); // created although it has no data
    EXPECT_TRUE(KSPath(out + "/sub").isDir());    // no folder entry came before it
    // 1000 + 512 + 0 + 3 = 1515: headers and padding are not counted, so 24 and 509 bytes of
    // padding leave no trace in the sum.
    EXPECT_EQ(x.extractedBytes(), 1515u);
}

// Rewrites entry paths; "escape" turns one into a path out of the root.
class Rewriter : public ArchiveExtractor
{
public:
    using ArchiveExtractor::ArchiveExtractor;

protected:
    // The readers call this after their first check of the path. An override that changes `path`
    // has to return PathChanged, as that value is what makes the reader check the new path too.
    // Here "a.txt" becomes "Terrain/a.txt".
    EntryPathResult filterEntryPath(std::string& path) override
    {
        if (path == "escape.txt") {
            // One level above the root, the file would land in the box folder, where the listing
            // in the test would show it.
            path = "../escaped.txt";
            return PathChanged;
        }
        // The path is left alone, as a stop ends the writing before it would be used.
        if (path == "stop.txt")
            return StopExtraction;
        path = "Terrain/" + path;
        return PathChanged;
    }
};

// The entries run from refused ones to a sound one and then to a type that is not supported. The
// refused ones are passed over, "ok.txt" is written, the fifo ends the archive as bad, and
// "after.txt" is not reached.
TEST_F(UntarTest, HostileTarWritesNothingOutside)
{
    const std::string make = "cd '" + dir + R"SH(' && python3 - <<'EOF'
import io, tarfile
def entry(t, name, kind=tarfile.REGTYPE, link="", data=b"x"):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open("hostile.tar", "w", format=tarfile.PAX_FORMAT) as t:
    entry(t, "../x")
    entry(t, "/tmp/abs-x")
    entry(t, "a/../b")
    entry(t, "")
    entry(t, "link", tarfile.SYMTYPE, "../../outside")
    entry(t, "hard", tarfile.LNKTYPE, "../outside")
    entry(t, "evil/x")
    entry(t, "ok.txt", data=b"fine")
    entry(t, "fifo", tarfile.FIFOTYPE)
    entry(t, "after.txt")
EOF
)SH";
    ASSERT_TRUE(sh(make));
    const std::string out = dir + "/box/out";
    // The root lies one level down in "box", so that a file written beside the root shows up in
    // the listing of the box.
    ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
    ASSERT_TRUE(keelson::Dir(KSPath(dir + "/box/elsewhere")).create());
    // A link already in the tree must not carry an entry out of it.
    ASSERT_EQ(keelson::platform::makeSymbolicLink(dir + "/box/elsewhere", out + "/evil"), 0);

    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_INFO);
    // Both passes extract into the same folder, so the second one meets the "ok.txt" and the link
    // that the first one left, and must give the same result.
    for (size_t chunk : {size_t(1), size_t(0)}) {
        ArchiveExtractor x{KSPath(out)};
        feedFile(x, dir + "/hostile.tar", chunk);
        EXPECT_TRUE(x.hasError());
        EXPECT_EQ(x.state(), ArchiveExtractor::BadArchive);
        // An entry finished before the error stays on disk; the error concerns the archive, not
        // the files already closed.
        EXPECT_EQ(readAll(out + "/ok.txt"), "fine");
        EXPECT_FALSE(KSPath(out + "/after.txt").exists());
        // "a/../b" would resolve to a place inside the root, but a path with ".." in it is refused
        // without being resolved.
        EXPECT_FALSE(KSPath(out + "/b").exists());
        EXPECT_FALSE(KSPath(out + "/link").exists());
        EXPECT_FALSE(KSPath(out + "/hard").exists());
    }
    std::string listing;
    ASSERT_TRUE(sh("cd '" + dir + "/box' && find . | sort", &listing));
    // `find` does not follow links, so "./out/evil" appears as the link itself. Nothing below
    // "./elsewhere" shows that "evil/x" was not written through it.
    EXPECT_EQ(listing, ".\n./elsewhere\n./out\n./out/evil\n./out/ok.txt\n");
    // The absolute path lies outside the scratch folder and has to be checked on its own.
    EXPECT_FALSE(KSPath("/tmp/abs-x").exists());
    const auto lines = delivered(log);
    EXPECT_TRUE(hasMessage(lines, "unsafe tar path, skipping::../x"));
    EXPECT_TRUE(hasMessage(lines, "unsafe tar path, skipping::/tmp/abs-x"));
    EXPECT_TRUE(hasMessage(lines, "unsafe tar path, skipping::a/../b"));
    EXPECT_TRUE(hasMessage(lines, "Tarball contains a link or symlink, will be skipped:link"));
    EXPECT_TRUE(hasMessage(lines, "Tarball contains a link or symlink, will be skipped:hard"));
    EXPECT_TRUE(hasMessage(lines, "symbolic link, skipping::evil/x"));
    EXPECT_TRUE(hasMessage(lines, "Unsupported tar file type:6"));
}

// Unlike the tar above, this archive ends as a success: its refused entries are skipped and no
// record stops the reading. The name with backslashes is refused too, as these are turned into
// slashes before the check.
TEST_F(UntarTest, HostileZipWritesNothingOutside)
{
    const std::string make = "cd '" + dir + R"SH(' && python3 - <<'EOF'
import zipfile
with zipfile.ZipFile("hostile.zip", "w") as z:
    for name in ("../x", "/tmp/abs-zx", "a/../b", "dir\\..\\..\\y"):
        z.writestr(name, "bad")
    link = zipfile.ZipInfo("link")
    link.create_system = 3
    link.external_attr = (0o120777 << 16)
    z.writestr(link, "../../outside")
    z.writestr("ok.txt", "fine")
    z.writestr("emptydir/", "")
    z.writestr("empty", "")
EOF
)SH";
    ASSERT_TRUE(sh(make));
    const std::string out = dir + "/box/out";
    ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_INFO);
    ArchiveExtractor x{KSPath(out)};
    feedFile(x, dir + "/hostile.zip", 0);
    EXPECT_TRUE(x.isAtEndOfArchive());
    EXPECT_FALSE(x.hasError());
    std::string listing;
    ASSERT_TRUE(sh("cd '" + dir + "/box' && find . | sort", &listing));
    // "link" is missing although it was first written as a plain file: its mode 0o120777 is known
    // once the central directory is read, and the file is removed then. "emptydir" is a folder
    // because its name ends in a slash.
    EXPECT_EQ(listing, ".\n./out\n./out/empty\n./out/emptydir\n./out/ok.txt\n");
    EXPECT_FALSE(KSPath("/tmp/abs-zx").exists());
    const auto lines = delivered(log);
    EXPECT_TRUE(hasMessage(lines, "unsafe zip path, skipping::../x"));
    EXPECT_TRUE(hasMessage(lines, "unsafe zip path, skipping::a/../b"));
    EXPECT_TRUE(hasMessage(lines, "link or symlink, will be skipped:link"));
}

TEST_F(UntarTest, RewrittenPathsAreCheckedAgain)
{
    // The names are given one by one to fix their order: the rewritten path out of the root comes
    // before the stop, and "z.txt" after it.
    ASSERT_TRUE(sh("cd '" + dir + "' && mkdir t && printf a > t/a.txt && printf e > t/escape.txt && "
                   "printf s > t/stop.txt && printf z > t/z.txt && "
                   "tar --format=ustar -cf r.tar -C t a.txt escape.txt stop.txt z.txt && "
                   "(cd t && zip -q ../r.zip a.txt escape.txt stop.txt z.txt)"));
    ksShutdownLogging();
    auto* log = new LogRecorder;
    ksLogStream().addCallback(log);
    ksLogStream().setLogLevels(KS_ALL, KS_INFO);
    for (const char* archive : {"r.tar", "r.zip"}) {
        SCOPED_TRACE(archive);
        // Each archive has a box of its own, so a file that escaped from one run could not be
        // hidden by, or blamed on, the other.
        const std::string out = dir + "/box-" + archive + "/out";
        ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
        Rewriter x{KSPath(out)};
        feedFile(x, dir + "/" + archive, 0);
        EXPECT_EQ(readAll(out + "/Terrain/a.txt"), "a");
        EXPECT_FALSE(KSPath(out + "/Terrain/z.txt").exists()); // after the stop
        std::string listing;
        ASSERT_TRUE(sh("cd '" + dir + "/box-" + archive + "' && find . -type f", &listing));
        EXPECT_EQ(listing, "./out/Terrain/a.txt\n");
        // a stop ends a tar as an error, a zip at its end
        EXPECT_EQ(x.state(), std::string(archive) == "r.tar" ? ArchiveExtractor::StoppedByFilter
                                                             : ArchiveExtractor::EndOfArchive);
    }
    // One recorder serves both runs, so the messages of the two formats are told apart by the
    // words "tar" and "zip".
    EXPECT_TRUE(hasMessage(delivered(log), "unsafe tar path, skipping::../escaped.txt"));
    EXPECT_TRUE(hasMessage(delivered(log), "unsafe zip path, skipping::../escaped.txt"));
}

// Damaged streams end as errors, never as success.
TEST_F(UntarTest, DamagedArchivesAreErrors)
{
    const std::string make = "cd '" + dir + R"SH(' && set -e
mkdir t && head -c 5000 /dev/urandom > t/f && printf y > t/g
tar --format=ustar -cf good.tar -C t f g
head -c 3000 good.tar > cut.tar
head -c 300 good.tar > cut-header.tar
head -c 1024 good.tar > no-end.tar
gzip -c cut.tar > cut.tgz
head -c 2000 good.tar | gzip -c | head -c 100 > cut-gzip.tgz
head -c 2048 good.tar | xz -c > cut.txz
xz -c good.tar > good.txz
head -c $(( $(stat -c %s good.txz) - 30 )) good.txz > trunc.txz
python3 -c "
import sys
b = bytearray(open('good.tar','rb').read()); b[100] ^= 1
open('sum.tar','wb').write(bytes(b))"
head -c 20000 /dev/urandom > noise && xz -c --lzma2=preset=0,dict=256MiB noise > bigdict.txz
mkdir t2 && head -c 700000 /dev/urandom | od -An -tx1 > t2/big && printf z > t2/small
tar --format=ustar -cf blocks.tar -C t2 big small
xz -T2 --block-size=64KiB -c blocks.tar > blocks.txz
head -c $(( $(stat -c %s blocks.txz) / 2 )) blocks.txz > blocks-cut.txz
python3 -c "
b = bytearray(open('blocks.txz','rb').read()); b[len(b) * 2 // 3] ^= 0x40
open('blocks-flip.txz','wb').write(bytes(b))"
python3 - <<'EOF'
import io, tarfile
with tarfile.open("base256.tar", "w", format=tarfile.GNU_FORMAT) as t:
    info = tarfile.TarInfo("f"); info.size = 600
    t.addfile(info, io.BytesIO(b"q" * 600))
b = bytearray(open("base256.tar", "rb").read())
b[124:136] = b"\x80" + (600).to_bytes(11, "big")
b[257:263] = b"ustar\0"
s = sum(b[0:148]) + 8 * 32 + sum(b[156:512])
b[148:156] = b"%06o\0 " % s
open("base256.tar", "wb").write(bytes(b))
info = tarfile.TarInfo("f"); info.size = 8 << 30
open("claims-8g.tar", "wb").write(info.tobuf(tarfile.GNU_FORMAT) + b"d" * 4096)
EOF
)SH";
    // In good.tar, "f" has its header at 0 and 5000 bytes of data from 512 on. The cuts at 3000
    // and 1024 bytes thus both end inside its data, and the one at 300 inside the first header.
    // cut.txz is a whole xz stream around a short tar, trunc.txz a short xz stream around a whole
    // tar. sum.tar has one bit changed in a header, which the checksum must notice.
    ASSERT_TRUE(sh(make));
    struct Case {
        const char* archive;
        bool end;
        bool error;
    } cases[] = {
        {"good.tar", true, false},      {"good.txz", true, false},     {"cut.tar", false, true},
        {"cut.txz", false, true},       {"trunc.txz", false, true},    {"sum.tar", false, true},
        {"bigdict.txz", false, true},   {"base256.tar", true, false},  {"cut-header.tar", false, true},
        {"no-end.tar", false, true},    {"cut.tgz", false, true},      {"cut-gzip.tgz", false, true},
        {"claims-8g.tar", false, true},
        // Streams of many blocks, decoded on several threads: whole, cut in the middle, and
        // with a byte of a later block changed.
        {"blocks.txz", true, false},    {"blocks-cut.txz", false, true}, {"blocks-flip.txz", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string out = dir + "/out-" + c.archive;
        ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
        ArchiveExtractor x{KSPath(out)};
        feedFile(x, dir + "/" + c.archive, 4096);
        EXPECT_EQ(x.isAtEndOfArchive(), c.end);
        EXPECT_EQ(x.hasError(), c.error);
    }
    // The size field of this archive was replaced by a base-256 number and the checksum computed
    // again, with its own field counted as eight blanks (8 * 32). Reading 600 bytes back shows
    // that both were understood.
    EXPECT_EQ(readAll(dir + "/out-base256.tar/f"), std::string(600, 'q'));
    // The text in "big" is about 2.1 MB, so with blocks of 64 KiB the stream has over thirty of
    // them; equal contents show that blocks decoded on several threads come out in order.
    EXPECT_EQ(readAll(dir + "/out-blocks.txz/big"), readAll(dir + "/t2/big"));
    EXPECT_EQ(readAll(dir + "/out-blocks.txz/small"), "z");
    EXPECT_FALSE(KSPath(dir + "/out-blocks-cut.txz/big").exists());
    // An entry the end of the bytes cut off is not left half-written.
    for (const char* cut : {"cut.tar", "cut.txz", "cut.tgz", "claims-8g.tar"}) {
        // The last of these claims 8 GiB in its header and brings 4096 bytes: the file opened for
        // it must go as well.
        SCOPED_TRACE(cut);
        EXPECT_FALSE(KSPath(dir + "/out-" + cut + "/f").exists());
    }
}

TEST_F(UntarTest, PaxRecords)
{
    // "path" after another record names the next entry; a global "path" is ignored; a
    // record of length 0 ends the parse; a length that is not a number is an exception.
    const std::string make = "cd '" + dir + R"SH(' && python3 - <<'EOF'
import io, tarfile
def pax(t, kind, body, name="PaxHeader"):
    info = tarfile.TarInfo(name); info.type = kind; info.size = len(body)
    t.addfile(info, io.BytesIO(body))
def rec(k, v):
    body = " %s=%s\n" % (k, v)
    n = len(body) + len(str(len(body)))
    if len(str(n)) != len(str(len(body))):
        n = len(body) + len(str(n))
    return ("%d%s" % (n, body)).encode()
def reg(t, name, data):
    info = tarfile.TarInfo(name); info.size = len(data)
    t.addfile(info, io.BytesIO(data))
with tarfile.open("pax.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    pax(t, tarfile.XGLTYPE, rec("path", "global-name"))
    pax(t, tarfile.XHDTYPE, rec("comment", "hello") + rec("path", "real/name.txt"))
    reg(t, "stub", b"one")
    reg(t, "plain", b"two")
    pax(t, tarfile.XHDTYPE, b"0 path=zero\n")
    reg(t, "afterzero", b"three")
with tarfile.open("badpax.tar", "w", format=tarfile.USTAR_FORMAT) as t:
    pax(t, tarfile.XHDTYPE, b"xx path=a\n")
    reg(t, "f", b"x")
EOF
)SH";
    // The script's `rec` counts the length number into the record's length: " path=a\n" has 8
    // characters and gives "9 path=a\n", while " path=ab\n" has 9 and gives "11 path=ab\n", as the
    // number itself grows to two digits.
    ASSERT_TRUE(sh(make));
    const std::string out = dir + "/out";
    ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
    ArchiveExtractor x{KSPath(out)};
    // 512 is not a multiple of 7, so headers and records begin at changing places within the
    // chunks.
    feedFile(x, dir + "/pax.tar", 7);
    EXPECT_TRUE(x.isAtEndOfArchive());
    // The pax path replaces "stub" for one entry. "plain" comes next and keeps the name from its
    // own header, which shows that the record is used up.
    EXPECT_EQ(readAll(out + "/real/name.txt"), "one");
    EXPECT_EQ(readAll(out + "/plain"), "two");
    EXPECT_EQ(readAll(out + "/afterzero"), "three");
    EXPECT_FALSE(KSPath(out + "/global-name").exists());
    EXPECT_FALSE(KSPath(out + "/stub").exists());

    ArchiveExtractor bad{KSPath(dir + "/out")};
    // The exception leaves through `extractBytes`, so the flush in `feedFile` is not reached.
    EXPECT_THROW(feedFile(bad, dir + "/badpax.tar", 0), ks_exception);
}

TEST_F(UntarTest, ExtractionLimitStopsABomb)
{
    ASSERT_TRUE(sh("cd '" + dir + "' && head -c 3000000 /dev/zero > zeros && tar --format=ustar -czf z.tgz zeros"));
    const std::string out = dir + "/out";
    ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
    ArchiveExtractor x{KSPath(out)};
    x.setMaxExtractedBytes(1000000);
    // The small gzip file inflates in pieces of at most 32768 bytes, and a piece that would pass
    // the limit is refused whole. The entry is therefore stopped near the limit, far from its
    // 3000000 bytes.
    feedFile(x, dir + "/z.tgz", 65536);
    EXPECT_EQ(x.state(), ArchiveExtractor::LimitExceeded);
    EXPECT_TRUE(x.hasError());
    EXPECT_FALSE(KSPath(out + "/zeros").exists()); // the cut-off entry is not left half-written
}

// The limit the caller leaves alone follows the archive's size: the size times the ratio,
// never below the floor, never above the cap; both bounds are settings.
TEST_F(UntarTest, DefaultLimitFollowsTheArchiveSize)
{
    constexpr uint64_t MiB = uint64_t(1) << 20;
    const uint64_t ratio = ArchiveExtractor::kDefaultExpansionRatio, cap = ArchiveExtractor::kDefaultExtractionCap;
    struct Case {
        uint64_t archive;
        uint64_t limit;
    } cases[] = {
        {0, cap},
        {1000, ArchiveExtractor::kMinimumDefaultLimit},
        {2 * MiB, 2 * MiB * ratio},
        {cap / ratio + 1, cap},
        {UINT64_MAX, cap},
    };
    // A size of 0 stands for an unknown one and gives the cap. The last two sizes lie above cap /
    // ratio, and for UINT64_MAX a plain multiplication would wrap around.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        EXPECT_EQ(ArchiveExtractor::defaultLimitFor(c.archive), c.limit);
        ArchiveExtractor x{KSPath(dir)};
        x.setArchiveSize(c.archive);
        EXPECT_EQ(x.maxExtractedBytes(), c.limit);
    }
    ArchiveExtractor chosen{KSPath(dir)};
    chosen.setMaxExtractedBytes(5);
    chosen.setArchiveSize(2 * MiB);
    EXPECT_EQ(chosen.maxExtractedBytes(), 5u); // the caller's own limit stays

    // A 3 MB entry of zeros in a few kilobytes stops at a cap set lower.
    ASSERT_TRUE(sh("cd '" + dir + "' && head -c 3000000 /dev/zero > zeros && tar --format=ustar -czf z.tgz zeros"));
    // The bounds are shared by the whole process, so the lower cap holds for other extractors too
    // until it is set back.
    ArchiveExtractor::setDefaultBounds(ratio, MiB);
    const std::string out = dir + "/out";
    ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
    ArchiveExtractor x{KSPath(out)};
    x.setArchiveSize(uint64_t(KSPath(dir + "/z.tgz").sizeInBytes()));
    // Zeros bring back the built-in bounds. This is done before the feeding on purpose: the limit
    // was taken when the archive size was set, and the check below still finds 1 MiB.
    ArchiveExtractor::setDefaultBounds(0, 0);
    feedFile(x, dir + "/z.tgz", 65536);
    EXPECT_EQ(x.maxExtractedBytes(), MiB);
    EXPECT_EQ(x.state(), ArchiveExtractor::LimitExceeded);
    EXPECT_FALSE(KSPath(out + "/zeros").exists());
    EXPECT_EQ(ArchiveExtractor::defaultExtractionCap(), cap);
}

// Zips read as they stream in: sizes and CRCs after the data (as written to a pipe), zip64
// records, and damage that only the entry's CRC or size shows.
TEST_F(UntarTest, ZipFormsAndDamage)
{
    const std::string make = "cd '" + dir + R"SH(' && set -e
mkdir t && head -c 70000 /dev/urandom > t/f && printf y > t/g
(cd t && zip -q -fz ../z64.zip f g)
python3 - <<'EOF'
import io, zipfile
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
def piped(name, method, zip64=False):
    with open(name, "wb") as f, zipfile.ZipFile(Pipe(f), "w", method) as z:
        with z.open("d/one.txt", "w", force_zip64=zip64) as e:
            e.write(b"one " * 5000)
        with z.open("two.txt", "w", force_zip64=zip64) as e:
            e.write(b"two")
piped("desc.zip", zipfile.ZIP_DEFLATED)
piped("desc64.zip", zipfile.ZIP_DEFLATED, True)
piped("stored-desc.zip", zipfile.ZIP_STORED)
with zipfile.ZipFile("plain.zip", "w") as z:
    z.writestr("a.txt", "a" * 300)
    z.writestr("b.txt", "b")
b = bytearray(open("plain.zip", "rb").read())
b[100] ^= 1
open("crc.zip", "wb").write(bytes(b))
open("cut.zip", "wb").write(bytes(open("plain.zip", "rb").read()[:200]))
whole = open("plain.zip", "rb").read()
open("cut-central.zip", "wb").write(whole[:whole.index(b"PK\x01\x02")])
open("cut-end.zip", "wb").write(whole[:whole.index(b"PK\x05\x06") + 10])
EOF
)SH";
    // In plain.zip the first data starts at 30 + 5 = 35, after the fixed header and the name, and
    // runs for 300 bytes. Byte 100 is therefore data of "a.txt", and the cut at 200 falls inside
    // it. The last two files keep both entries whole and lose the central directory or part of the
    // end record, which still has to count as an error.
    ASSERT_TRUE(sh(make));
    struct Case {
        const char* archive;
        bool ok;
    } cases[] = {
        {"z64.zip", true},  {"desc.zip", true}, {"desc64.zip", true},     {"plain.zip", true},
        {"crc.zip", false}, {"cut.zip", false}, {"stored-desc.zip", false}, {"cut-central.zip", false},
        {"cut-end.zip", false},
    };
    for (const Case& c : cases) {
        // The chunk size becomes the last character of the folder's name, so "out-desc.zip1" below
        // is the run with single bytes and "out-desc64.zip0" the one with the whole file.
        for (size_t chunk : {size_t(1), size_t(0)}) {
            SCOPED_TRACE(std::string(c.archive) + " chunk " + std::to_string(chunk));
            const std::string out = dir + "/out-" + c.archive + std::to_string(chunk);
            ASSERT_TRUE(keelson::Dir(KSPath(out)).create());
            ArchiveExtractor x{KSPath(out)};
            feedFile(x, dir + "/" + c.archive, chunk);
            EXPECT_EQ(x.isAtEndOfArchive(), c.ok);
            EXPECT_EQ(x.hasError(), !c.ok);
        }
    }
    // "one " is four bytes, written 5000 times.
    EXPECT_EQ(readAll(dir + "/out-desc.zip1/d/one.txt").size(), 20000u);
    EXPECT_EQ(readAll(dir + "/out-desc64.zip0/two.txt"), "two");
    EXPECT_EQ(readAll(dir + "/out-z64.zip1/f"), readAll(dir + "/t/f"));
    EXPECT_EQ(readAll(dir + "/out-plain.zip0/b.txt"), "b");
    EXPECT_FALSE(KSPath(dir + "/out-crc.zip0/a.txt").exists()); // the damaged entry is not kept
}

} // namespace
