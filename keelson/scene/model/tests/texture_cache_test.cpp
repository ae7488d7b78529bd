// The image read path with the texture cache on: which images are copied into the cache, how
// the copies are named, sized and compressed, and what happens with broken copies and an
// unwritable cache folder. Source images are written by Pillow, the expected names by
// sha1sum, and the copies are opened again by Pillow and ImageMagick.
#include "keelson/misc/tests/scratch_folder.hpp"
#include "keelson/scene/model/file_hash_cache.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/model/texture_cache.hpp"
#include "keelson/scene/util/dxt_codec.hpp"
#include "keelson/scene/util/image_utils.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "keelson/scene/util/scene_features.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

using keelson::KSReaderWriterOptions;
using keelson::KSSceneFeatures;
using keelson::testing::quoted;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::ScratchFolder;

constexpr const char* kPython = "/usr/bin/python3";

// Writes a PNG with Pillow: mode "RGB", "RGBA" (alpha 100 everywhere) or "LA".
void writePng(const std::string& path, int width, int height, const std::string& mode, int seed = 0)
{
    // Each fill is a Python expression evaluated per pixel. The seed shifts only the blue channel
    // of "RGB" images, which is enough to change the file's hash. A mode other than "RGB" and
    // "RGBA" gets the two-channel fill.
    const std::string fill = mode == "RGB"    ? "(x * 7 % 256, y * 3 % 256, (x + y + " + std::to_string(seed) + ") % 256)"
                             : mode == "RGBA" ? "(x % 256, y % 256, 50, 100)"
                                              : "(x % 256, 255)";
    const std::string script = "from PIL import Image\n"
                               "im = Image.new('" + mode + "', (" + std::to_string(width) + ", " + std::to_string(height) + "))\n"
                               "im.putdata([" + fill + " for y in range(im.height) for x in range(im.width)])\n"
                               "im.save('" + path + "')\n";
    // ASSERT macros return from the enclosing function, so this helper has to be void. A failure
    // here ends the helper, not the test that called it.
    ASSERT_EQ(runTool(std::string(kPython) + " -c " + quoted(script)), 0);
}

// The tool prints the digest followed by the file name, so only the first 40 characters, the hex
// digits of a SHA-1, are kept. The output file is overwritten by each call.
std::string sha1sum(const std::string& path, const ScratchFolder& scratch)
{
    const std::string out = scratch / "sha1.txt";
    EXPECT_EQ(runTool("sha1sum " + quoted(path) + " > " + quoted(out)), 0);
    return readFile(out).substr(0, 40);
}

// Counts regular files at any depth, not folders. A folder that does not exist gives 0, because
// the error goes into the error code and the iterator starts at its end; tests rely on this when
// the cache made nothing.
std::size_t filesBelow(const std::string& folder)
{
    std::size_t n = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        n += it->is_regular_file();
    return n;
}

class TextureCache : public ::testing::Test
{
protected:
    // The feature switches belong to one shared instance, so their old values are kept for
    // TearDown; otherwise these settings would leak into tests that run later in the same process.
    void SetUp() override
    {
        KSSceneFeatures* f = KSSceneFeatures::instance();
        // The order is active, compression, transparent compression. TearDown reads the values
        // back by index, so both places have to change together.
        _saved = {f->getTextureCacheActive(), f->getTextureCacheCompressionActive(),
                  f->getTextureCacheCompressionActiveTransparent()};
        _savedDir = f->getTextureCacheDir();
        f->setTextureCacheActive(true);
        f->setTextureCacheCompressionActive(true);
        f->setTextureCacheCompressionActiveTransparent(true);
        f->setTextureCacheDir(KSPath(cacheDir));
    }
    void TearDown() override
    {
        KSSceneFeatures* f = KSSceneFeatures::instance();
        f->setTextureCacheActive(_saved[0]);
        f->setTextureCacheCompressionActive(_saved[1]);
        f->setTextureCacheCompressionActiveTransparent(_saved[2]);
        f->setTextureCacheDir(_savedDir);
        // One test removes the image processor. A new DXT processor is put in after every test, so
        // the next one compresses again whatever ran before it.
        keelson::setTextureCacheImageProcessor(new keelson::KSDxtImageProcessor);
    }

    // Goes through the registry, the same way models load their images, so the cache is exercised
    // from outside. Null options mean a read without a load origin hint.
    static osgDB::ReaderWriter::ReadResult read(const std::string& path, const osgDB::Options* options = nullptr)
    {
        return keelson::ModelRegistry::instance()->readImage(path, options);
    }

    static osg::ref_ptr<KSReaderWriterOptions> withOrigin(KSReaderWriterOptions::LoadOrigin origin)
    {
        osg::ref_ptr<KSReaderWriterOptions> options = new KSReaderWriterOptions;
        options->setLoadOriginHint(origin);
        return options;
    }

    ScratchFolder scratch;
    // Built from scratch, so it has to be declared after it: members are initialised in
    // declaration order. The folder itself is not created here; the cache has to make it.
    const std::string cacheDir = scratch / "cache";

private:
    std::array<bool, 3> _saved{};
    KSPath _savedDir;
};

TEST_F(TextureCache, StoresAnOpaqueImageOnceAsDxt1WithMipmaps)
{
    const std::string source = scratch / "in.png";
    // Neither side is a power of two, so the copy has to be scaled: 300 goes up to 512 and 200 to
    // 256.
    writePng(source, 300, 200, "RGB");
    const std::string hash = sha1sum(source, scratch);
    // Copies are spread over subfolders named by the first two hex digits of the hash, and the
    // file name repeats the whole hash.
    const std::string cacheFile = cacheDir + "/" + hash.substr(0, 2) + "/" + hash + ".cache.dds";

    osgDB::ReaderWriter::ReadResult result = read(source);
    ASSERT_TRUE(result.validImage()) << result.message();
    const osg::Image* image = result.getImage();
    // The image keeps the name of its source although its pixels come from the copy.
    EXPECT_EQ(image->getFileName(), source);
    EXPECT_EQ(image->s(), 512);
    EXPECT_EQ(image->t(), 256);
    EXPECT_EQ(image->getPixelFormat(), GLenum(0x83F0));
    // The longer side decides the count: 512, 256, 128 and so on down to 1 makes 10 levels.
    EXPECT_EQ(image->getNumMipmapLevels(), 10u);

    ASSERT_TRUE(std::filesystem::exists(cacheFile));
    // The index holds one line per stored image, the source path and the copy's path separated by
    // a comma and a space.
    EXPECT_EQ(readFile(cacheDir + "/cache-index.txt"), source + ", " + cacheFile + "\n");

    // Pillow reads the size and the DXT1 format; the header holds 10 levels.
    const std::string report = scratch / "pillow.txt";
    // The first 128 bytes of a DDS file are its magic and header. The level count is a
    // little-endian integer at byte 28 and the format code four characters at byte 84.
    const std::string script = "from PIL import Image\nimport struct\nim = Image.open('" + cacheFile + "')\n"
                               "h = open('" + cacheFile + "', 'rb').read(128)\n"
                               "print(im.size[0], im.size[1], struct.unpack('<I', h[28:32])[0], h[84:88].decode())\n";
    ASSERT_EQ(runTool(std::string(kPython) + " -c " + quoted(script) + " > " + quoted(report)), 0);
    EXPECT_EQ(readFile(report), "512 256 10 DXT1\n");
    const std::string identify = scratch / "identify.txt";
    ASSERT_EQ(runTool("identify -format '%w %h\\n' " + quoted(cacheFile) + " > " + quoted(identify)), 0);
    // Only the first line is compared; "512 256" and its newline are exactly 8 characters.
    EXPECT_EQ(readFile(identify).substr(0, 8), "512 256\n");

    // A second read takes the copy and makes nothing.
    const std::size_t files = filesBelow(cacheDir);
    // The file count alone would miss a copy written again under the same name, so the write time
    // is compared as well.
    const auto stamp = std::filesystem::last_write_time(cacheFile);
    ASSERT_TRUE(read(source).validImage());
    EXPECT_EQ(filesBelow(cacheDir), files);
    EXPECT_EQ(std::filesystem::last_write_time(cacheFile), stamp);
    EXPECT_EQ(readFile(cacheDir + "/cache-index.txt"), source + ", " + cacheFile + "\n");

    // A truncated copy is made again.
    std::filesystem::resize_file(cacheFile, 200);
    // The cut at 200 bytes leaves the 128-byte header whole, still announcing 512 x 256. The
    // damage shows only in the missing pixel data, so checking the header would not be enough.
    osgDB::ReaderWriter::ReadResult again = read(source);
    ASSERT_TRUE(again.validImage());
    EXPECT_EQ(again.getImage()->s(), 512);
    // The returned image could also come straight from the source; the grown file shows that the
    // copy on disk was replaced.
    EXPECT_GT(std::filesystem::file_size(cacheFile), 200u);
}

TEST_F(TextureCache, IdenticalImagesShareOneCopy)
{
    const std::string a = scratch / "a.png", b = scratch / "sub/b.png";
    writePng(a, 64, 32, "RGB", 5);
    // copy_file does not create folders, so the target's parent has to exist first.
    std::filesystem::create_directories(scratch / "sub");
    std::filesystem::copy_file(a, b);
    osgDB::ReaderWriter::ReadResult ra = read(a), rb = read(b);
    ASSERT_TRUE(ra.validImage());
    ASSERT_TRUE(rb.validImage());
    // Sharing the copy must not mix up the names: each result carries the path it was asked for.
    EXPECT_EQ(ra.getImage()->getFileName(), a);
    EXPECT_EQ(rb.getImage()->getFileName(), b);
    EXPECT_EQ(filesBelow(cacheDir), 2u); // the one copy and the index
}

TEST_F(TextureCache, ImagesThatAreReadAsTheyAre)
{
    const std::string dds = scratch / "plain.dds";
    writePng(scratch / "plain.png", 64, 64, "RGB");
    ASSERT_EQ(runTool("convert " + quoted(scratch / "plain.png") + " " + quoted(dds)), 0);
    const std::string small = scratch / "small.png", grey = scratch / "grey.png", clear = scratch / "clear.png";
    writePng(small, 2, 8, "RGB");
    writePng(grey, 64, 64, "LA");
    writePng(clear, 64, 64, "RGBA");
    // Each case has a different reason to bypass the cache, and width is the size the source
    // already has.
    const struct {
        std::string path;
        osg::ref_ptr<KSReaderWriterOptions> options;
        int width;
    } cases[] = {
        {scratch / "plain.png", withOrigin(KSReaderWriterOptions::SplashScreen), 64},
        {dds, nullptr, 64},
        {small, nullptr, 2},                                              // too small
        {grey, nullptr, 64},                                              // 16 bits per pixel
        {clear, withOrigin(KSReaderWriterOptions::EffectTexture), 64},    // transparent, for an effect
    };
    for (const auto& c : cases) {
        osgDB::ReaderWriter::ReadResult result = read(c.path, c.options.get());
        ASSERT_TRUE(result.validImage()) << c.path;
        EXPECT_EQ(result.getImage()->s(), c.width) << c.path;
        EXPECT_EQ(result.getImage()->getFileName(), c.path);
        // Only the DDS source may be compressed, since its own format is passed on. The widths are
        // powers of two, which scaling to powers of two would leave alone, so this check and the
        // file count below carry the test.
        EXPECT_FALSE(keelson::ImageUtils::isCompressed(result.getImage()) && c.path != dds) << c.path;
    }
    // Not even the index is written when no image was stored.
    EXPECT_EQ(filesBelow(cacheDir), 0u);

    EXPECT_EQ(read(scratch / "missing.png").status(), osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
}

TEST_F(TextureCache, TransparentImagesAndNormalMaps)
{
    const std::string clear = scratch / "clear.png";
    writePng(clear, 64, 64, "RGBA");
    const std::string hash = sha1sum(clear, scratch);
    const struct {
        osg::ref_ptr<KSReaderWriterOptions> options;
        GLenum format;
    } cases[] = {
        {withOrigin(KSReaderWriterOptions::NormalizedEffectTexture), 0x83F3}, // DXT5
        {nullptr, 0x83F2},                                                    // DXT3
    };
    for (const auto& c : cases) {
        // Both cases read the same file and so share one hash and one copy name. Without clearing
        // the folder the second case would find the DXT5 copy of the first.
        std::filesystem::remove_all(cacheDir);
        osgDB::ReaderWriter::ReadResult result = read(clear, c.options.get());
        ASSERT_TRUE(result.validImage());
        EXPECT_EQ(result.getImage()->getPixelFormat(), c.format);
        EXPECT_TRUE(std::filesystem::exists(keelson::textureCacheFileForHash(cacheDir, hash)));
    }
}

TEST_F(TextureCache, WithoutACompressorTheCopyIsUncompressedWithMipmaps)
{
    // A null processor stands for a build without a compressor; TearDown puts one back.
    keelson::setTextureCacheImageProcessor(nullptr);
    const std::string source = scratch / "in.png";
    writePng(source, 64, 16, "RGB", 9);
    osgDB::ReaderWriter::ReadResult result = read(source);
    ASSERT_TRUE(result.validImage());
    EXPECT_FALSE(keelson::ImageUtils::isCompressed(result.getImage()));
    // The longer side counts again: 64, 32, 16, 8, 4, 2, 1 makes 7 levels, with the shorter side
    // staying at 1 once it gets there.
    EXPECT_EQ(result.getImage()->getNumMipmapLevels(), 7u);
    EXPECT_EQ(filesBelow(cacheDir), 2u);
}

TEST_F(TextureCache, AnUnwritableFolderTurnsTheCacheOff)
{
    // A file where the cache folder should be: nothing can be made below it (even as root).
    keelson::testing::writeFile(scratch / "blocked", "not a folder");
    KSSceneFeatures::instance()->setTextureCacheDir(KSPath(scratch / "blocked/cache"));
    const std::string source = scratch / "in.png";
    writePng(source, 64, 64, "RGB", 3);
    // The first read runs into the error; the second starts with the cache already off. Both have
    // to deliver the plain image.
    for (int i = 0; i < 2; ++i) {
        osgDB::ReaderWriter::ReadResult result = read(source);
        ASSERT_TRUE(result.validImage());
        EXPECT_FALSE(keelson::ImageUtils::isCompressed(result.getImage()));
        EXPECT_TRUE(keelson::textureCacheDisabledByError());
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "blocked/cache/cache-index.txt"));
    // Another cache folder is tried again.
    KSSceneFeatures::instance()->setTextureCacheDir(KSPath(cacheDir));
    // Checked before any read: setting a different folder is enough to clear the error state.
    EXPECT_FALSE(keelson::textureCacheDisabledByError());
    ASSERT_TRUE(read(source).validImage());
    EXPECT_EQ(filesBelow(cacheDir), 2u);
}

// ---- Hash cache ---------------------------------------------------------------------------

TEST(FileHashCache, ForgetsTheLeastRecentlyUsedPath)
{
    keelson::FileHashCache cache(3);
    // /c goes in before /a with the same hash, so the findKey check below can tell path order from
    // insertion order.
    cache.insert("/c", "h1");
    cache.insert("/a", "h1");
    cache.insert("/b", "h2");
    cache.insert("/a", "other"); // a known path keeps its hash
    EXPECT_EQ(cache.get("/a"), "h1");
    EXPECT_EQ(cache.findKey("h1"), "/a"); // ascending path order
    EXPECT_EQ(cache.findKey("nothing"), std::nullopt);

    // A get counts as use. Without this one /c would be older than /b and would be dropped in its
    // place.
    ASSERT_TRUE(cache.get("/c")); // order of use now: /b, /a, /c
    cache.insert("/d", "h3");
    EXPECT_EQ(cache.get("/b"), std::nullopt);
    EXPECT_EQ(cache.size(), 3u);
    cache.insert("/e", "h4"); // /a is the oldest now
    EXPECT_EQ(cache.get("/a"), std::nullopt);
    // Dropping /a must leave the other path with the same hash findable.
    EXPECT_EQ(cache.findKey("h1"), "/c");
    EXPECT_EQ(cache.get("/c"), "h1");
    EXPECT_EQ(cache.get("/d"), "h3");
    EXPECT_EQ(cache.get("/e"), "h4");
}

TEST(FileHashCache, ManyThreadsReadAndInsertAtOnce)
{
    // There are 800 paths for 500 places, so entries are dropped all the time while other threads
    // look them up.
    keelson::FileHashCache cache(500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                // 7 and 800 have no common factor, so every thread visits all 800 paths in 800
                // steps, two and a half rounds in total. The offset t keeps the threads on
                // different paths at equal i.
                const std::string path = "/p" + std::to_string((i * 7 + t) % 800);
                // The hash is derived from the path, so a value belonging to another entry would
                // show at once. A miss is normal here and leads to an insert.
                if (std::optional<std::string> hash = cache.get(path))
                    EXPECT_EQ(*hash, "h" + path);
                else
                    cache.insert(path, "h" + path);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // How many entries remain depends on the scheduling, so only the upper limit is checked, after
    // all threads have been joined.
    EXPECT_LE(cache.size(), 500u);
}

} // namespace
