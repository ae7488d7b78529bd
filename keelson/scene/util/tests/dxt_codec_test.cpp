// DXT1 decoding against libsquish's decoder on blocks that ImageMagick encoded
// (data/make_dxt_files.sh), and compression by the processor read back through both.
#include "keelson/scene/util/dxt_codec.hpp"
#include "keelson/scene/util/image_utils.hpp"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <vector>

namespace {

using keelson::ImageUtils;

// Checks the DXT1 decoder and the DXT image processor, with libsquish as the second opinion. The
// decoder must give the same bytes as squishDecode, and the pixel reader the same colours as
// floats. One block worked out by hand fixes the colour arithmetic without any file. The processor
// test runs the other way: it compresses a generated gradient in three modes and decodes the
// result again with libsquish.
const std::string kData = std::string(KS_TEST_DIR) + "/data/";

// The result is tightly packed, four bytes per pixel, whatever the block format; the flags must
// match the format of the blocks.
std::vector<uint8_t> squishDecode(const uint8_t* blocks, int w, int h, int flags = squish::kDxt1)
{
    std::vector<uint8_t> rgba(std::size_t(w) * h * 4);
    squish::DecompressImage(rgba.data(), w, h, blocks, flags);
    return rgba;
}

TEST(Dxt1, DecodesAsLibsquishDoes)
{
    // The 6 x 6 image does not fill its blocks: it is stored as 2 x 2 blocks like the 8 x 8 one,
    // and the pixels beyond its edges must be left out.
    for (const char* name : {"dxt1_8x8.dds", "dxt1_6x6.dds"}) {
        osg::ref_ptr<osg::Image> image = osgDB::readImageFile(kData + name);
        ASSERT_TRUE(image.valid()) << name;
        ASSERT_TRUE(ImageUtils::isCompressed(image.get())) << name;
        const int w = image->s(), h = image->t();
        const std::vector<uint8_t> want = squishDecode(image->data(), w, h);

        std::vector<uint8_t> got(want.size());
        // The size of the blocks, not of the pixels: for 8 x 8 that is 4 blocks of 8 bytes, 32 in
        // all.
        const std::size_t bytes = osg::Image::computeImageSizeInBytes(w, h, 1, image->getPixelFormat(), GL_UNSIGNED_BYTE);
        ASSERT_TRUE(keelson::decodeDxt1(image->data(), bytes, w, h, got.data()));
        EXPECT_EQ(got, want) << name;

        // The pixel reader gives the same colours as floats.
        image->setPixelFormat(0x83F0);
        const ImageUtils::PixelReader reader(image.get());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const osg::Vec4 c = reader.readPixel(unsigned(x), unsigned(y));
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(c[k] * 255.0f, want[(std::size_t(y) * w + x) * 4 + k], 1e-3f)
                        << name << " (" << x << ", " << y << ") channel " << k;
            }
    }
}

TEST(Dxt1, OneBlockGivesItsFourColours)
{
    // c0 = 0xF800 (red), c1 = 0x001F (blue); row 0 indices 0, 1, 2, 3; other rows 0.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00};
    std::vector<uint8_t> rgba(4 * 4 * 4);
    ASSERT_TRUE(keelson::decodeDxt1(block, sizeof block, 4, 4, rgba.data()));
    const std::vector<uint8_t> row(rgba.begin(), rgba.begin() + 16);
    // The index byte 0xE4 is read from its low bits, giving 0, 1, 2, 3. As c0 is the larger
    // number, the block has four opaque colours: index 2 is (2 x c0 + c1) / 3, so red 170 and blue
    // 85, and index 3 is the reverse.
    EXPECT_EQ(row, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));
    EXPECT_EQ(squishDecode(block, 4, 4), rgba);
    // Too few bytes for the size: refused, nothing written.
    std::vector<uint8_t> untouched(8 * 4 * 4, 7);
    // 8 x 4 pixels need two blocks, 16 bytes, and only 8 are given.
    EXPECT_FALSE(keelson::decodeDxt1(block, sizeof block, 8, 4, untouched.data()));
    EXPECT_EQ(untouched, std::vector<uint8_t>(8 * 4 * 4, 7));
}

TEST(DxtImageProcessor, CompressesWithMipmapsAndPowerOfTwoSizes)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(30, 20, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            unsigned char* p = image->data(x, y);
            // The largest values are 29 x 8 = 232 and 19 x 12 = 228, so neither gradient wraps
            // around in a byte.
            p[0] = uint8_t(x * 8);
            p[1] = uint8_t(y * 12);
            p[2] = 90;
        }
    image->setFileName("gradient.png");
    const struct {
        osg::Texture::InternalFormatMode mode;
        GLenum format;
        int flags;
    } cases[] = {
        {osg::Texture::USE_S3TC_DXT1_COMPRESSION, 0x83F0, squish::kDxt1},
        {osg::Texture::USE_S3TC_DXT3_COMPRESSION, 0x83F2, squish::kDxt3},
        {osg::Texture::USE_S3TC_DXT5_COMPRESSION, 0x83F3, squish::kDxt5},
    };
    keelson::KSDxtImageProcessor processor;
    for (const auto& c : cases) {
        // Compression replaces the content of the image in place, so each mode starts from a
        // clone.
        osg::ref_ptr<osg::Image> copy = ImageUtils::cloneImage(image.get());
        processor.compress(*copy, c.mode, true, true, osgDB::ImageProcessor::USE_CPU,
                           osgDB::ImageProcessor::PRODUCTION);
        ASSERT_EQ(copy->getPixelFormat(), c.format);
        EXPECT_EQ(copy->s(), 32);
        // The height of 20 becomes 32 although 16 is nearer.
        EXPECT_EQ(copy->t(), 32);
        // The levels have sides of 32, 16, 8, 4, 2 and 1.
        EXPECT_EQ(copy->getNumMipmapLevels(), 6u);
        EXPECT_EQ(copy->getFileName(), "gradient.png");
        // Level 0 decodes close to the source where no resampling moved it much.
        const std::vector<uint8_t> decoded = squishDecode(copy->data(), 32, 32, c.flags);
        // The corner pixel was red 0 and blue 90; the tolerance covers both the resize and the
        // coarse colours of the blocks. Alpha is exact, as the RGB source has none.
        EXPECT_NEAR(decoded[0], 0, 12);
        EXPECT_NEAR(decoded[2], 90, 12);
        EXPECT_EQ(decoded[3], 255);
    }
    // Not a DXT mode, or nothing to read: the image stays as it was.
    osg::ref_ptr<osg::Image> copy = ImageUtils::cloneImage(image.get());
    processor.compress(*copy, osg::Texture::USE_IMAGE_DATA_FORMAT, true, true, osgDB::ImageProcessor::USE_CPU,
                       osgDB::ImageProcessor::PRODUCTION);
    EXPECT_TRUE(ImageUtils::areEquivalent(copy.get(), image.get()));
    osg::ref_ptr<osg::Image> empty = new osg::Image;
    processor.compress(*empty, osg::Texture::USE_S3TC_DXT1_COMPRESSION, true, true, osgDB::ImageProcessor::USE_CPU,
                       osgDB::ImageProcessor::PRODUCTION);
    EXPECT_EQ(empty->data(), nullptr);
}

} // namespace
