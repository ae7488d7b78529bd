// Pixel access, resizing and mipmap images. The resize references are Pillow's (see
// data/make_resize_reference.py); the rest are hand-worked from the pixel formats.
#include "keelson/scene/util/image_utils.hpp"

#include <osg/Geode>
#include <osg/Group>
#include <osg/Texture2D>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using keelson::ImageUtils;

// Packing is 1, so rows carry no padding and a contiguous array can be copied straight in, even
// for 3-byte pixels. The caller must keep size within the image's total byte count, as nothing
// here checks it.
osg::ref_ptr<osg::Image> makeImage(int s, int t, GLenum format, GLenum type, const void* bytes = nullptr,
                                   std::size_t size = 0, int r = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, format, type, 1);
    // allocateImage leaves the memory uninitialised. Later tests compare untouched pixels and
    // refused outputs with zero, so the clear has to come before the optional copy.
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    if (bytes)
        std::memcpy(image->data(), bytes, size);
    return image;
}

// The tolerance is absolute and per component; 0 demands exact equality. The label is the only way
// to tell which table row failed.
void expectColour(const osg::Vec4& got, const osg::Vec4& want, float tolerance, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
}

TEST(PixelReader, ReadsEachLayoutThroughOneInterface)
{
    const uint8_t rgba[] = {255, 128, 0, 64};
    const uint8_t bgr[] = {10, 20, 30};
    // Signed components divide by 128, not 127: -128 gives exactly -1 and 127 gives 127/128, just
    // short of 1.
    const int8_t signedBytes[] = {-128, 127};
    const uint8_t packed332[] = {0xFF};
    // 0x1C is 000 111 00 in binary: the three green bits are full, with red and blue empty.
    const uint8_t green332[] = {0x1C};
    // 0xF801 is 11111 00000 00000 1: red fills the top five bits and alpha is the lowest one.
    const uint16_t packed5551[] = {0xF801};
    const float luminance[] = {0.25f};
    const uint32_t fullUint[] = {4294967295u};
    // Components the format lacks are filled in: a missing alpha reads as 1, luminance spreads
    // over red, green and blue, and alpha-only pixels get white. The last two rows expect plain
    // white, so the bytes they are given do not matter.
    const struct {
        const char* what;
        GLenum format, type;
        const void* bytes;
        std::size_t size;
        osg::Vec4 want;
    } cases[] = {
        {"rgba8", GL_RGBA, GL_UNSIGNED_BYTE, rgba, 4, {1, 128 / 255.f, 0, 64 / 255.f}},
        {"bgr8", GL_BGR, GL_UNSIGNED_BYTE, bgr, 3, {30 / 255.f, 20 / 255.f, 10 / 255.f, 1}},
        {"signed luminance alpha", GL_LUMINANCE_ALPHA, GL_BYTE, signedBytes, 2, {-1, -1, -1, 127 / 128.f}},
        {"3-3-2 white", GL_RGB, GL_UNSIGNED_BYTE_3_3_2, packed332, 1, {1, 1, 1, 1}},
        {"3-3-2 green", GL_RGB, GL_UNSIGNED_BYTE_3_3_2, green332, 1, {0, 1, 0, 1}},
        {"5-5-5-1 red", GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, packed5551, 2, {1, 0, 0, 1}},
        {"float luminance", GL_LUMINANCE, GL_FLOAT, luminance, 4, {0.25f, 0.25f, 0.25f, 1}},
        {"alpha uint32", GL_ALPHA, GL_UNSIGNED_INT, fullUint, 4, {1, 1, 1, 1}},
        {"half float: unlisted type", GL_RGBA, GL_HALF_FLOAT, rgba, 4, {1, 1, 1, 1}},
        {"unknown format", GL_INTENSITY, GL_UNSIGNED_BYTE, rgba, 1, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        auto image = makeImage(1, 1, c.format, c.type, c.bytes, c.size);
        expectColour(ImageUtils::PixelReader(image.get()).readPixel(0, 0), c.want, 1e-6f, c.what);
    }
    // Reading and writing are answered separately. RGBA half float counts as readable although the
    // table above expects it to come out white, so a true result does not promise decoded values.
    EXPECT_TRUE(ImageUtils::canRead(GL_RGBA, GL_HALF_FLOAT));
    EXPECT_FALSE(ImageUtils::canWrite(GL_RGBA, GL_HALF_FLOAT));
    EXPECT_FALSE(ImageUtils::canRead(GL_INTENSITY, GL_UNSIGNED_BYTE));
    EXPECT_FALSE(ImageUtils::canWrite(GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV));
    // A reader on a null image must give white for whatever coordinates it is asked, without
    // touching memory.
    EXPECT_EQ(ImageUtils::PixelReader(nullptr).readPixel(3, 4), osg::Vec4(1, 1, 1, 1));

    auto raw = makeImage(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba, 4);
    // The mark switches off the division by the type's maximum, so a stored 128 reads as 128 and
    // not as 128/255.
    ImageUtils::markAsUnNormalized(raw.get(), true);
    EXPECT_TRUE(ImageUtils::isUnNormalized(raw.get()));
    EXPECT_EQ(ImageUtils::PixelReader(raw.get()).readPixel(0, 0), osg::Vec4(255, 128, 0, 64));
    ImageUtils::markAsUnNormalized(raw.get(), false);
    EXPECT_FALSE(ImageUtils::isUnNormalized(raw.get()));
    // Setting and then clearing the mark must reuse one user object. A count of 2 would mean that
    // each call appends another entry, leaving the older one to be found first.
    EXPECT_EQ(raw->getUserDataContainer()->getNumUserObjects(), 1u);
}

TEST(PixelWriter, RoundsAndClampsIntoTheComponentRange)
{
    // Values are clamped, scaled and rounded: 0.5 × 255 = 127.5 stores 128, while a signed 1.0 ×
    // 128 = 128 must stop at 127. NaN has to end as 0. For 32 bits a float cannot hold 4294967295
    // and rounds it to 4294967296, so a plain float product would overflow the type.
    const struct {
        float value;
        GLenum type;
        // 64 bits wide, so that one field can hold both -128 and 4294967295.
        int64_t stored;
    } cases[] = {
        {1.5f, GL_UNSIGNED_BYTE, 255}, {0.5f, GL_UNSIGNED_BYTE, 128}, {-0.2f, GL_UNSIGNED_BYTE, 0},
        {-1.5f, GL_BYTE, -128},        {1.0f, GL_BYTE, 127},          {2.0f, GL_UNSIGNED_SHORT, 65535},
        {NAN, GL_UNSIGNED_BYTE, 0},    {1.0f, GL_UNSIGNED_INT, 4294967295},
    };
    for (const auto& c : cases) {
        auto image = makeImage(1, 1, GL_LUMINANCE, c.type);
        // A luminance pixel is stored from the red component, so the value under test goes there.
        ImageUtils::PixelWriter(image.get()).writePixel({c.value, 0, 0, 1}, 0, 0);
        int64_t got = 0;
        // The stored value is fetched from the raw bytes and not through PixelReader, so an error
        // shared by reader and writer cannot cancel out.
        switch (c.type) {
        case GL_BYTE: got = *reinterpret_cast<int8_t*>(image->data()); break;
        case GL_UNSIGNED_BYTE: got = *image->data(); break;
        case GL_UNSIGNED_SHORT: got = *reinterpret_cast<uint16_t*>(image->data()); break;
        default: got = *reinterpret_cast<uint32_t*>(image->data()); break;
        }
        EXPECT_EQ(got, c.stored) << c.value << " as type " << std::hex << c.type;
    }

    auto packed = makeImage(1, 1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1);
    // The single alpha bit does not switch at one half: 0.1 stores 0 and 0.15 already stores 1.
    // These two writes pin the threshold between them.
    ImageUtils::PixelWriter(packed.get()).writePixel({1, 0, 0, 0.1f}, 0, 0);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(packed->data()), 0xF800);
    ImageUtils::PixelWriter(packed.get()).writePixel({1, 0, 0, 0.15f}, 0, 0);
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(packed->data()), 0xF801);
    auto byte332 = makeImage(1, 1, GL_RGB, GL_UNSIGNED_BYTE_3_3_2);
    ImageUtils::PixelWriter(byte332.get()).writePixel({0, 1, 0, 1}, 0, 0);
    EXPECT_EQ(*byte332->data(), 0x1C);
    auto unknown = makeImage(1, 1, GL_RGBA, GL_HALF_FLOAT);
    ImageUtils::PixelWriter(unknown.get()).writePixel({1, 1, 1, 1}, 0, 0); // stores nothing
    EXPECT_EQ(*unknown->data(), 0);
}

TEST(PixelWriter, EveryWritableTypeRoundTripsWithinItsResolution)
{
    const osg::Vec4 colour(0.2f, 0.45f, 0.7f, 0.9f);
    // The resolution is one storage step of the type's coarsest channel. Rounding to nearest is
    // off by at most half a step, hence the division by 2 below. In 3-3-2 blue has two bits, so
    // its step is 1/3: 0.7 is stored as 2 and comes back as 0.667.
    const struct {
        GLenum type;
        float resolution;
    } cases[] = {
        {GL_BYTE, 1 / 128.f},          {GL_UNSIGNED_BYTE, 1 / 255.f}, {GL_SHORT, 1 / 32768.f},
        {GL_UNSIGNED_SHORT, 1 / 65535.f}, {GL_INT, 1e-6f},            {GL_UNSIGNED_INT, 1e-6f},
        {GL_FLOAT, 0},                 {GL_UNSIGNED_BYTE_3_3_2, 1 / 3.f}, {GL_UNSIGNED_SHORT_5_5_5_1, 1 / 31.f},
    };
    for (GLenum format : {GL_RGBA, GL_BGRA}) {
        for (const auto& c : cases) {
            // Two slices of 3 × 2 pixels, written at the very last one: 1 × 6 + 1 × 3 + 2 = index
            // 11 of 12. A wrong row or slice stride would land on another pixel or outside the
            // block.
            auto image = makeImage(3, 2, format, c.type, nullptr, 0, 2);
            ImageUtils::PixelWriter(image.get()).writePixel(colour, 2, 1, 1);
            osg::Vec4 want = colour;
            // 3-3-2 has no alpha bits, so alpha reads back as 1 whatever was written.
            if (c.type == GL_UNSIGNED_BYTE_3_3_2)
                want.a() = 1;
            // With one bit of alpha, 0.9 can only come back as 1.
            if (c.type == GL_UNSIGNED_SHORT_5_5_5_1)
                want.a() = 1;
            expectColour(ImageUtils::PixelReader(image.get()).readPixel(2, 1, 1), want, c.resolution / 2 + 1e-6f,
                         "round trip");
            // The first pixel must still be all zero bits, which shows that the write stayed in
            // its own pixel. Only 3-3-2 reads alpha 1 here, since it has none stored.
            expectColour(ImageUtils::PixelReader(image.get()).readPixel(0, 0, 0),
                         c.type == GL_UNSIGNED_BYTE_3_3_2 ? osg::Vec4(0, 0, 0, 1) : osg::Vec4(0, 0, 0, 0), 0,
                         "untouched neighbour");
        }
    }
}

TEST(ImagePredicates, DescribeFormats)
{
    for (GLint f : {0x822D, 0x822E, 0x822F, 0x8230, 0x8C3A, 0x8814, 0x881A, 0x881F})
        EXPECT_TRUE(ImageUtils::isFloatingPointInternalFormat(f)) << std::hex << f;
    // 0x8813 sits one below the accepted 0x8814, so a range check that starts one too early fails
    // here.
    for (GLint f : {GL_RGBA8, GL_RGB8, 0x8C10, 0x8C17, 0x8813})
        EXPECT_FALSE(ImageUtils::isFloatingPointInternalFormat(f)) << std::hex << f;

    osg::ref_ptr<osg::Image> empty = new osg::Image;
    // An image without any pixels counts as a power of two, whereas a null pointer further down
    // does not.
    EXPECT_TRUE(ImageUtils::isPowerOfTwo(empty.get()));
    EXPECT_TRUE(ImageUtils::isPowerOfTwo(makeImage(256, 1, GL_RGB, GL_UNSIGNED_BYTE).get()));
    EXPECT_FALSE(ImageUtils::isPowerOfTwo(makeImage(300, 256, GL_RGB, GL_UNSIGNED_BYTE).get()));
    EXPECT_FALSE(ImageUtils::isPowerOfTwo(nullptr));

    auto rgba = makeImage(2, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    auto rgb = makeImage(2, 2, GL_RGB, GL_UNSIGNED_BYTE);
    EXPECT_TRUE(ImageUtils::hasAlphaChannel(rgba.get()));
    EXPECT_FALSE(ImageUtils::hasAlphaChannel(rgb.get()));
    // Starts as a value that neither successful call should return, so a mode that was never
    // written shows up.
    osg::Texture::InternalFormatMode mode = osg::Texture::USE_IMAGE_DATA_FORMAT;
    // The alpha channel decides: without one DXT1 is chosen, with one DXT5. Float data is refused,
    // and the return value has to be checked before the mode is used.
    ASSERT_TRUE(ImageUtils::computeTextureCompressionMode(rgb.get(), mode));
    EXPECT_EQ(mode, osg::Texture::USE_S3TC_DXT1_COMPRESSION);
    ASSERT_TRUE(ImageUtils::computeTextureCompressionMode(rgba.get(), mode));
    EXPECT_EQ(mode, osg::Texture::USE_S3TC_DXT5_COMPRESSION);
    EXPECT_FALSE(ImageUtils::computeTextureCompressionMode(makeImage(2, 2, GL_RGBA, GL_FLOAT).get(), mode));
    ImageUtils::fixInternalFormat(rgb.get());
    EXPECT_EQ(rgb->getInternalTextureFormat(), GL_RGB8);
    EXPECT_FALSE(ImageUtils::sameFormat(rgb.get(), rgba.get()));
    EXPECT_TRUE(ImageUtils::textureArrayCompatible(rgba.get(), makeImage(2, 2, GL_RGBA, GL_UNSIGNED_BYTE).get()));
}

// Each DXT1 block is 8 bytes for 4 × 4 pixels: two 5-6-5 colours, low byte first, then four bytes
// of 2-bit indices. The caller must supply whole blocks, with partial ones at the edges counted in
// full.
osg::ref_ptr<osg::Image> dxt1Image(int s, int t, const std::vector<uint8_t>& blocks)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // The image takes ownership and frees the data with delete[], so it needs its own new[] copy
    // and cannot be given the vector's storage.
    auto* data = new unsigned char[blocks.size()];
    std::memcpy(data, blocks.data(), blocks.size());
    image->setImage(s, t, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, data,
                    osg::Image::USE_NEW_DELETE);
    return image;
}

TEST(PixelReader, DecodesDxt1Blocks)
{
    // The colours are 0xF800 (red) and 0x001F (blue). 0xE4 is 11 10 01 00, read from the low bits,
    // so the first row uses indices 0, 1, 2, 3. As the first colour is the larger number, indices
    // 2 and 3 are thirds: (2 × 255 + 0) / 3 = 170 and 85.
    auto red = dxt1Image(4, 4, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0});
    const osg::Vec4 row[] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {170 / 255.f, 0, 85 / 255.f, 1}, {85 / 255.f, 0, 170 / 255.f, 1}};
    for (unsigned s = 0; s < 4; ++s)
        expectColour(ImageUtils::PixelReader(red.get()).readPixel(s, 0), row[s], 1 / 255.f, "c0 > c1");
    // With the colours swapped the first is the smaller number, which selects the three-colour
    // mode: index 2 is the average, 255 / 2 = 127, and index 3 is black. The image is RGB, so that
    // black stays opaque.
    auto swapped = dxt1Image(4, 4, {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0, 0, 0});
    // The mean is taken in 8-bit integers, as the block decoder (and libsquish) take it.
    expectColour(ImageUtils::PixelReader(swapped.get()).readPixel(2, 0), {127 / 255.f, 0, 127 / 255.f, 1}, 1e-6f, "average");
    expectColour(ImageUtils::PixelReader(swapped.get()).readPixel(3, 0), {0, 0, 0, 1}, 0, "black");

    // 6 × 6: two blocks to a row; each block a solid colour (index 0 everywhere).
    std::vector<uint8_t> blocks;
    // Red, green, blue and white in 5-6-5, in block order.
    for (uint16_t c : {0xF800, 0x07E0, 0x001F, 0xFFFF})
        blocks.insert(blocks.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8), 0, 0, 0, 0, 0, 0});
    // Six pixels need two blocks a row, rounded up. Pixel (0, 4) is in block 1 × 2 + 0 = 2;
    // rounding 6 / 4 down to one block a row would find block 1 and return green.
    auto six = dxt1Image(6, 6, blocks);
    ImageUtils::PixelReader reader(six.get());
    expectColour(reader.readPixel(5, 0), {0, 1, 0, 1}, 0, "block 1");
    expectColour(reader.readPixel(0, 4), {0, 0, 1, 1}, 0, "block 2");
    expectColour(reader.readPixel(5, 5), {1, 1, 1, 1}, 0, "block 3");
}

TEST(PixelReader, SamplesNearestAndBilinear)
{
    // Each value is y × 3 + x, so a result names the pixel it came from.
    const float three[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto image = makeImage(3, 3, GL_LUMINANCE, GL_FLOAT, three, sizeof three);
    ImageUtils::PixelReader reader(image.get());
    EXPECT_EQ(reader.sample(0.5f, 0.5f).r(), 4);
    // A coordinate of 1 lands on the last column and not one past it.
    EXPECT_EQ(reader.sample(1.0, 0.0).r(), 2);
    reader.bilinear = true;
    EXPECT_EQ(reader.sample(0.5f, 0.5f).r(), 4);
    // Coordinates scale by width - 1: 0.25 × 2 = 0.5, halfway between the values 0 and 1.
    EXPECT_FLOAT_EQ(reader.sample(0.25, 0.0).r(), 0.5f);
    // The last value is 5 and not 3, so that the mean of all four, 2, differs from the mean of
    // either diagonal, 2.5 or 1.5.
    const float two[] = {0, 1, 2, 5};
    auto small = makeImage(2, 2, GL_LUMINANCE, GL_FLOAT, two, sizeof two);
    ImageUtils::PixelReader smallReader(small.get());
    smallReader.bilinear = true;
    EXPECT_FLOAT_EQ(smallReader.sample(0.5, 0.5).r(), 2);
}

struct ResizeReference {
    int w, h, outW, outH;
    bool bilinear;
    // Interleaved RGB, row by row: component c of pixel (x, y) is at (y × outW + x) × 3 + c. A
    // negative entry marks a component that is not compared.
    std::vector<int> pixels;
};

const ResizeReference kResizeReferences[] = {
#include "data/resize_reference.inc"
};

// The pattern of make_resize_reference.py.
osg::ref_ptr<osg::Image> pattern(int w, int h)
{
    auto image = makeImage(w, h, GL_RGB, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = image->data(x, y);
            // The formulas must stay equal to the script's, or the stored references no longer
            // apply. Channels and axes use different factors so that a swap shows: pixel (1, 1) is
            // 48, 76, 32.
            p[0] = uint8_t((x * 37 + y * 11) % 256);
            p[1] = uint8_t((x * 5 + y * 71) % 256);
            p[2] = uint8_t((x * x * 3 + y * 29) % 256);
        }
    return image;
}

TEST(ResizeImage, MatchesPillowWithTheSameMapping)
{
    for (const auto& ref : kResizeReferences) {
        auto input = pattern(ref.w, ref.h);
        // Set on the input so that the check below can show it being carried over to the output.
        input->setInternalTextureFormat(GL_RGB8);
        // A null output asks resizeImage to allocate one in the input's format.
        osg::ref_ptr<osg::Image> output;
        ASSERT_TRUE(ImageUtils::resizeImage(input.get(), unsigned(ref.outW), unsigned(ref.outH), output, 0,
                                            ref.bilinear));
        ASSERT_EQ(output->s(), ref.outW);
        ASSERT_EQ(output->getPixelFormat(), GLenum(GL_RGB));
        EXPECT_EQ(output->getInternalTextureFormat(), GL_RGB8);
        // Pillow truncates its bilinear sums where we round: one step apart at most.
        const int tolerance = ref.bilinear ? 1 : 0;
        for (int y = 0; y < ref.outH; ++y)
            for (int x = 0; x < ref.outW; ++x)
                for (int c = 0; c < 3; ++c)
                    if (const int want = ref.pixels[std::size_t((y * ref.outW + x) * 3 + c)]; want >= 0)
                        EXPECT_NEAR(output->data(x, y)[c], want, tolerance)
                        << ref.w << "x" << ref.h << " to " << ref.outW << "x" << ref.outH
                        << (ref.bilinear ? " bilinear" : " nearest") << " at " << x << "," << y;
    }
}

TEST(ResizeImage, FollowsTheSourceMappingOnFloatRows)
{
    const float four[] = {10, 20, 30, 40};
    const float two[] = {0, 100};
    // Output x reads source position x × width / outWidth. Halving four pixels hits 0 and 2
    // exactly, so even bilinear gives 10 and 30 with no averaging. Doubling two gives 0, 0.5, 1,
    // 1.5: bilinear yields 0, 50, 100 and then holds the last pixel, while nearest sends 0.5 to
    // pixel 0.
    const struct {
        const float* row;
        int width, outWidth;
        bool bilinear;
        std::vector<float> want;
    } cases[] = {
        {four, 4, 2, false, {10, 30}},
        {four, 4, 2, true, {10, 30}},
        {two, 2, 4, true, {0, 50, 100, 100}},
        {two, 2, 4, false, {0, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        auto input = makeImage(c.width, 1, GL_LUMINANCE, GL_FLOAT, c.row, sizeof(float) * std::size_t(c.width));
        osg::ref_ptr<osg::Image> output;
        ASSERT_TRUE(ImageUtils::resizeImage(input.get(), unsigned(c.outWidth), 1, output, 0, c.bilinear));
        for (int x = 0; x < c.outWidth; ++x)
            EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(output->data())[x], c.want[std::size_t(x)])
                << c.width << " to " << c.outWidth << " at " << x;
    }

    // Same size, level 0: the bytes as they stand, whatever the mode.
    auto input = pattern(8, 8);
    for (bool bilinear : {false, true}) {
        osg::ref_ptr<osg::Image> output;
        ASSERT_TRUE(ImageUtils::resizeImage(input.get(), 8, 8, output, 0, bilinear));
        EXPECT_EQ(std::memcmp(output->data(), input->data(), input->getTotalSizeInBytes()), 0);
    }
}

TEST(ResizeImage, RefusesOutputsItCannotFill)
{
    auto input = pattern(8, 8);
    // Each output breaks one condition. The fourth has the right size and format but a single
    // mipmap level, so level 1 does not exist.
    const struct {
        const char* what;
        osg::ref_ptr<osg::Image> output;
        unsigned level;
    } cases[] = {
        {"another format", makeImage(8, 8, GL_RGBA, GL_UNSIGNED_BYTE), 0},
        {"another data type", makeImage(8, 8, GL_RGB, GL_FLOAT), 0},
        {"too small", makeImage(4, 8, GL_RGB, GL_UNSIGNED_BYTE), 0},
        {"no such level", makeImage(8, 8, GL_RGB, GL_UNSIGNED_BYTE), 1},
        {"unwritable", makeImage(8, 8, GL_RGBA, GL_HALF_FLOAT), 0},
    };
    for (const auto& c : cases) {
        // resizeImage takes the pointer by reference and may replace it. Passing a copy lets the
        // test see that a refusal leaves both the pointer and the bytes alone.
        osg::ref_ptr<osg::Image> output = c.output;
        std::vector<unsigned char> before(output->data(), output->data() + output->getTotalSizeInBytes());
        EXPECT_FALSE(ImageUtils::resizeImage(input.get(), 8, 8, output, c.level, false)) << c.what;
        EXPECT_EQ(output.get(), c.output.get()) << c.what;
        EXPECT_EQ(std::memcmp(before.data(), output->data(), before.size()), 0) << c.what;
    }
    // A null output is acceptable in itself, so these two refusals come from the input: null, then
    // a format that cannot be read.
    osg::ref_ptr<osg::Image> none;
    EXPECT_FALSE(ImageUtils::resizeImage(nullptr, 4, 4, none));
    EXPECT_FALSE(ImageUtils::resizeImage(makeImage(2, 2, GL_INTENSITY, GL_UNSIGNED_BYTE).get(), 4, 4, none));

    // Readable but unwritable input: a new RGBA8 output.
    const uint8_t rev[] = {10, 20, 30, 40};
    // On a little-endian machine this type keeps red in the first byte, so the bytes are R, G, B,
    // A in memory. The single pixel fills the 2 × 2 output, and blue, 30, is byte 2 of its last
    // pixel.
    auto revInput = makeImage(1, 1, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, rev, 4);
    osg::ref_ptr<osg::Image> output;
    ASSERT_TRUE(ImageUtils::resizeImage(revInput.get(), 2, 2, output));
    EXPECT_EQ(output->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(output->getDataType(), GLenum(GL_UNSIGNED_BYTE));
    EXPECT_EQ(output->getInternalTextureFormat(), GL_RGBA8);
    EXPECT_EQ(output->data(1, 1)[2], 30);
}

TEST(MipmapImage, HoldsEveryLevelDownToOnePixel)
{
    auto source = makeImage(256, 256, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            unsigned char* p = source->data(x, y);
            // Red holds x and green holds y, so no two source pixels are equal and an exact match
            // proves the position.
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = 255;
        }
    auto mipmap = ImageUtils::createMipmapImage(source.get());
    ASSERT_TRUE(mipmap);
    // 256, 128 and so on down to 1 makes nine levels.
    ASSERT_EQ(mipmap->getNumMipmapLevels(), 9u);
    EXPECT_EQ(mipmap->getMipmapOffset(1), 256u * 256u * 4u);
    EXPECT_EQ(std::memcmp(mipmap->data(), source->data(), 256 * 256 * 4), 0);
    ImageUtils::PixelReader reader(mipmap.get());
    // Each level picks source pixels without averaging them: pixel (4, 6) of level 3 is source
    // pixel (32, 48).
    for (unsigned level = 1; level < 9; ++level) {
        const unsigned size = 256u >> level, step = 1u << level;
        // Only a sparse grid is checked. The lower bound of 1 keeps the loops moving on small
        // levels, where size / 5 is 0.
        for (unsigned y = 0; y < size; y += std::max(1u, size / 5))
            for (unsigned x = 0; x < size; x += std::max(1u, size / 7))
                EXPECT_EQ(reader.readPixel(x, y, 0, level), ImageUtils::PixelReader(source.get()).readPixel(x * step, y * step))
                    << "level " << level << " at " << x << "," << y;
    }

    auto tall = ImageUtils::createMipmapImage(makeImage(4, 16, GL_RGBA, GL_UNSIGNED_BYTE).get());
    ASSERT_TRUE(tall);
    // The longer side sets the count: 4 × 16, 2 × 8, 1 × 4, 1 × 2, 1 × 1. The shorter side stays
    // at 1 once it gets there.
    EXPECT_EQ(tall->getNumMipmapLevels(), 5u);

    // Odd sizes and 3-byte pixels: rows of each level are that level's width, so the last
    // row of level 1 stays inside the block.
    auto odd = pattern(3, 7);
    auto oddMipmap = ImageUtils::createMipmapImage(odd.get());
    ASSERT_TRUE(oddMipmap);
    // The sizes halve rounding down: 3 × 7, 1 × 3, 1 × 1.
    ASSERT_EQ(oddMipmap->getNumMipmapLevels(), 3u);
    ImageUtils::PixelReader oddReader(oddMipmap.get());
    // 7 / 3 = 2.33 goes to row 2 and 14 / 3 = 4.67 to row 5. Merely doubling y would give row 4
    // for the last one.
    const unsigned sourceRows[] = {0, 2, 5}; // y * 7 / 3, nearest
    for (unsigned y = 0; y < 3; ++y)
        EXPECT_EQ(oddReader.readPixel(0, y, 0, 1), ImageUtils::PixelReader(odd.get()).readPixel(0, sourceRows[y]));

    EXPECT_FALSE(ImageUtils::createMipmapImage(nullptr));
    osg::ref_ptr<osg::Image> empty = new osg::Image;
    EXPECT_FALSE(ImageUtils::createMipmapImage(empty.get()));
}

TEST(MipmapImage, KeepsTheUnNormalizedMarkAndRawValues)
{
    const uint16_t raw[] = {1000, 2000, 3000, 4000};
    auto source = makeImage(2, 2, GL_LUMINANCE, GL_UNSIGNED_SHORT, raw, sizeof raw);
    // Must precede the mipmap call. Without the mark 1000 would be clamped to 1 on writing and
    // stored as 65535.
    ImageUtils::markAsUnNormalized(source.get(), true);
    auto mipmap = ImageUtils::createMipmapImage(source.get());
    ASSERT_TRUE(mipmap);
    EXPECT_TRUE(ImageUtils::isUnNormalized(mipmap.get()));
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(mipmap->getMipmapData(1))[0], 1000);
    // Reading through PixelReader also depends on the mark having been copied; otherwise 1000
    // would come back as about 0.015.
    EXPECT_EQ(ImageUtils::PixelReader(mipmap.get()).readPixel(0, 0, 0, 1).r(), 1000);
}

TEST(MipmapImage, BlendsASecondImageIntoTheLowerLevels)
{
    const float ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float nines[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    auto primary = makeImage(4, 4, GL_LUMINANCE, GL_FLOAT, ones, sizeof ones);
    auto secondary = makeImage(4, 4, GL_LUMINANCE, GL_FLOAT, nines, sizeof nines);
    // Level 0 comes from the primary image and the levels below it from the secondary one. Both
    // are uniform, so the value read tells which image supplied a level.
    auto blended = ImageUtils::createMipmapBlendedImage(primary.get(), secondary.get());
    ASSERT_TRUE(blended);
    ASSERT_EQ(blended->getNumMipmapLevels(), 3u);
    ImageUtils::PixelReader reader(blended.get());
    EXPECT_EQ(reader.readPixel(3, 3).r(), 1);
    EXPECT_EQ(reader.readPixel(1, 1, 0, 1).r(), 9);
    EXPECT_EQ(reader.readPixel(0, 0, 0, 2).r(), 9);
    EXPECT_FALSE(ImageUtils::createMipmapBlendedImage(nullptr, secondary.get()));
}

TEST(UpsampleQuadrant, DoublesAQuadrantWithItsBorder)
{
    // A linear ramp: with a span of 2 every new pixel is the mean of its neighbours, so the
    // output is the ramp at the source positions 0, 1, 1.5, 2, 3 (shifted by the origin).
    std::vector<float> ramp;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            ramp.push_back(float(10 * x + y));
    auto input = makeImage(5, 5, GL_LUMINANCE, GL_FLOAT, ramp.data(), ramp.size() * sizeof(float));
    const float source[] = {0, 1, 1.5f, 2, 3};
    // The low bit of the quadrant picks the right half, and quadrants 0 and 1 take the higher
    // rows. For quadrant 1 the last output pixel is 10 × (1 + 3) + 1 + 3 = 44, the input's own
    // corner.
    const struct {
        unsigned quadrant;
        float originX, originY;
    } cases[] = {{0, 0, 1}, {1, 1, 1}, {2, 0, 0}, {3, 1, 0}};
    for (const auto& c : cases) {
        auto output = makeImage(5, 5, GL_LUMINANCE, GL_FLOAT);
        ASSERT_TRUE(ImageUtils::upsampleQuadrant(input.get(), output.get(), c.quadrant, 2));
        ImageUtils::PixelReader reader(output.get());
        for (unsigned y = 0; y < 5; ++y)
            for (unsigned x = 0; x < 5; ++x)
                EXPECT_FLOAT_EQ(reader.readPixel(x, y).r(), 10 * (c.originX + source[x]) + c.originY + source[y])
                    << "quadrant " << c.quadrant << " at " << x << "," << y;
    }
    // Refused in turn: an output whose size differs from the input's, a quadrant above 3 and a
    // span of 0.
    auto small = makeImage(4, 5, GL_LUMINANCE, GL_FLOAT);
    EXPECT_FALSE(ImageUtils::upsampleQuadrant(input.get(), small.get(), 0, 2));
    auto output = makeImage(5, 5, GL_LUMINANCE, GL_FLOAT);
    EXPECT_FALSE(ImageUtils::upsampleQuadrant(input.get(), output.get(), 4, 2));
    EXPECT_FALSE(ImageUtils::upsampleQuadrant(input.get(), output.get(), 0, 0));
}

TEST(TextureAndImageVisitor, ReachesImagesOfHiddenNodes)
{
    // Declaring one apply hides the inherited overloads, so the using line brings them back into
    // scope. The collected pointers own nothing; the textures and the local references keep the
    // images alive.
    struct Collect : keelson::TextureAndImageVisitor {
        using keelson::TextureAndImageVisitor::apply;
        void apply(osg::Image& image) override { seen.push_back(&image); }
        std::vector<osg::Image*> seen;
    };
    auto first = makeImage(1, 1, GL_RGB, GL_UNSIGNED_BYTE);
    auto second = makeImage(1, 1, GL_RGB, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> hidden = new osg::Geode;
    // A zero node mask makes an ordinary visitor skip the node, so this one has to override the
    // mask to get here.
    hidden->setNodeMask(0);
    hidden->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(first.get()));
    // Unit 1 is left empty on purpose: the search must go past a gap, and images are expected in
    // order of texture unit.
    hidden->getOrCreateStateSet()->setTextureAttribute(2, new osg::Texture2D(second.get()));
    root->addChild(hidden);
    Collect collect;
    root->accept(collect);
    ASSERT_EQ(collect.seen.size(), 2u);
    EXPECT_EQ(collect.seen[0], first.get());
    EXPECT_EQ(collect.seen[1], second.get());
}

} // namespace
