// Conversion, cut-outs, filters, blends and content tests of images, and reading an image
// from a stream by its first bytes. Pixel references are Pillow's (data/make_edit_reference.py)
// and the stream samples ImageMagick's (data/make_stream_files.sh).
#include "keelson/scene/util/image_utils.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

#include "data/edit_reference.inc"

using keelson::ImageUtils;

// Checks the image tools: conversion, cropping, splitting, filters, blends, content tests,
// recognition of formats, and the refusal of files whose headers do not fit their content.
// makeImage builds tightly packed inputs, bytesOf turns results into vectors, and these are
// compared with stored reference pixels or values worked out by hand. The stream and file tests
// take small sample files or build headers byte by byte, alter sizes or cut data, and expect a
// refusal before any plug-in decodes them. The pixel limit is global state, so the test that
// lowers it also puts it back.
osg::ref_ptr<osg::Image> makeImage(int s, int t, GLenum format, GLenum type, const void* bytes = nullptr, int r = 1)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, format, type, 1);
    // allocateImage does not clear its memory, and tests that expect black or clear pixels rely on
    // zeros.
    std::memset(image->data(), 0, image->getTotalSizeInBytes());
    // The source must hold the full size of the image: with a packing of 1 that is s x t x r x
    // bytes per pixel, for example 100 bytes for 5 x 5 RGBA.
    if (bytes)
        std::memcpy(image->data(), bytes, image->getTotalSizeInBytes());
    return image;
}

osg::ref_ptr<osg::Image> editSource(const uint8_t* bytes = kEditSource)
{
    return makeImage(kEditW, kEditH, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
}

// Takes the whole buffer, so row padding and further layers would be part of the comparison.
std::vector<uint8_t> bytesOf(const osg::Image* image)
{
    return {image->data(), image->data() + image->getTotalSizeInBytes()};
}

std::vector<uint8_t> bytesOf(const uint8_t* begin, std::size_t n) { return {begin, begin + n}; }

// A file that cannot be opened gives an empty string, not an error; tests that go on to use
// offsets depend on the sample being there.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kData = std::string(KS_TEST_DIR) + "/data/";

TEST(ImageConvert, RgbToRgbaMatchesPillow)
{
    osg::ref_ptr<osg::Image> png = osgDB::readImageFile(kData + "rgb_pattern.png");
    ASSERT_TRUE(png.valid());
    ASSERT_EQ(png->getPixelFormat(), GLenum(GL_RGB));
    // The fast byte path (tightly packed rows) and the pixel path (rows padded to 4 bytes).
    osg::ref_ptr<osg::Image> padded = new osg::Image;
    padded->allocateImage(png->s(), png->t(), 1, GL_RGB, GL_UNSIGNED_BYTE, 4);
    // Copied row by row, because the rows of the two images may start at different distances; one
    // copy of the whole block would then shift the pixels.
    for (int t = 0; t < png->t(); ++t)
        std::memcpy(padded->data(0, t), png->data(0, t), 3 * std::size_t(png->s()));
    for (const osg::Image* source : {static_cast<const osg::Image*>(png.get()), static_cast<const osg::Image*>(padded.get())}) {
        osg::ref_ptr<osg::Image> rgba = ImageUtils::convertToRGBA8(source);
        ASSERT_TRUE(rgba.valid());
        EXPECT_EQ(rgba->getInternalTextureFormat(), GL_RGBA8);
        EXPECT_EQ(bytesOf(rgba.get()), bytesOf(kRgbPatternRgba, sizeof kRgbPatternRgba));
    }
    const uint8_t first[] = {10, 20, 30, 40, 50, 60};
    // The temporary image lives until the end of the full expression, so the raw pointer it
    // converts to is valid during the call.
    osg::ref_ptr<osg::Image> two = ImageUtils::convertToRGBA8(makeImage(2, 1, GL_RGB, GL_UNSIGNED_BYTE, first));
    EXPECT_EQ(bytesOf(two.get()), (std::vector<uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
}

TEST(ImageConvert, GeneralPathFormatsAndRefusals)
{
    const float half[] = {0.5f};
    // One luminance value fills red, green and blue, and the absent alpha counts as 1.
    osg::ref_ptr<osg::Image> rgba = ImageUtils::convertToRGBA8(makeImage(1, 1, GL_LUMINANCE, GL_FLOAT, half));
    ASSERT_TRUE(rgba.valid());
    // Writes round to the nearest step: 0.5 × 255 = 127.5 gives 128.
    EXPECT_EQ(bytesOf(rgba.get()), (std::vector<uint8_t>{128, 128, 128, 255}));

    osg::ref_ptr<osg::Image> floats = ImageUtils::convert(rgba.get(), GL_RGBA, GL_FLOAT);
    ASSERT_TRUE(floats.valid());
    // The internal format follows the requested pixel format here, whereas convertToRGBA8 sets the
    // sized GL_RGBA8.
    EXPECT_EQ(floats->getInternalTextureFormat(), GLint(GL_RGBA));
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(floats->data())[3], 1.0f);

    // Same format and type: a copy, with its own data and the user values along.
    ImageUtils::markAsUnNormalized(floats.get(), true);
    osg::ref_ptr<osg::Image> copy = ImageUtils::convert(floats.get(), GL_RGBA, GL_FLOAT);
    ASSERT_TRUE(copy.valid());
    // A different buffer, so that editing the result cannot change the source.
    EXPECT_NE(copy->data(), floats->data());
    EXPECT_TRUE(ImageUtils::isUnNormalized(copy.get()));

    EXPECT_FALSE(ImageUtils::convert(nullptr, GL_RGBA, GL_UNSIGNED_BYTE).valid());
    // No reader for the source (DXT5 blocks), no writer for the target.
    EXPECT_FALSE(ImageUtils::convertToRGBA8(makeImage(4, 4, 0x83F3, GL_UNSIGNED_BYTE)).valid());
    // The source is readable here, so this refusal comes from the target type alone.
    EXPECT_FALSE(ImageUtils::convert(rgba.get(), GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV).valid());
}

TEST(ImageEdit, CropMatchesPillowAndSnapsTheExtent)
{
    osg::ref_ptr<osg::Image> source = editSource();
    double x0 = 2.3, y0 = 1.5, x1 = 6.2, y1 = 4.9;
    // The last four arguments go in as the wanted extent and come back as the extent really cut,
    // moved to pixel borders. The image extent is its size in pixels, so one unit is one pixel
    // here.
    osg::ref_ptr<osg::Image> cut = ImageUtils::cropImage(source.get(), 0, 0, kEditW, kEditH, x0, y0, x1, y1);
    ASSERT_TRUE(cut.valid());
    ASSERT_EQ(cut->s(), kCropW);
    ASSERT_EQ(cut->t(), kCropH);
    EXPECT_EQ(bytesOf(cut.get()), bytesOf(kCropped, sizeof kCropped));
    EXPECT_DOUBLE_EQ(x0, kCropColumn);
    EXPECT_DOUBLE_EQ(y0, kCropRow);
    EXPECT_DOUBLE_EQ(x1, kCropColumn + kCropW);
    EXPECT_DOUBLE_EQ(y1, kCropRow + kCropH);

    // 100 × 100 over (0, 0)-(10, 10): columns 20..50, rows 30..39.
    osg::ref_ptr<osg::Image> big = makeImage(100, 100, GL_RGB, GL_UNSIGNED_BYTE);
    x0 = 2.05, y0 = 3.0, x1 = 5.01, y1 = 4.0;
    cut = ImageUtils::cropImage(big.get(), 0, 0, 10, 10, x0, y0, x1, y1);
    ASSERT_TRUE(cut.valid());
    // Ten pixels make one unit. The left edge 2.05 is at 20.5, inside column 20, and the right
    // edge 5.01 at 50.1, inside column 50, so 31 columns are cut and the extent becomes 2.0 to
    // 5.1. The upper edge 4.0 lies exactly on a pixel border, so row 40 is not added and 10 rows
    // remain.
    EXPECT_EQ(cut->s(), 31);
    EXPECT_EQ(cut->t(), 10);
    EXPECT_NEAR(x0, 2.0, 1e-12);
    EXPECT_NEAR(x1, 5.1, 1e-12);
    EXPECT_NEAR(y0, 3.0, 1e-12);
    EXPECT_NEAR(y1, 4.0, 1e-12);

    // Nothing cut, an empty or reversed extent of the image: absent, wanted extent kept.
    const struct {
        // In order: a wanted extent left of the image, a wanted extent without width, an image
        // extent without width, by which a scale could not be computed, and a reversed image
        // extent.
        double minX, maxX, x0, x1;
    } empty[] = {{0, 10, -5, -1}, {0, 10, 5, 5}, {5, 5, 1, 2}, {10, 0, 1, 2}};
    for (const auto& c : empty) {
        // Copies, because the call may write to its arguments and the row's own values are needed
        // for the comparison.
        double a = c.x0, b = 0, d = c.x1, e = 1;
        EXPECT_FALSE(ImageUtils::cropImage(big.get(), c.minX, 0, c.maxX, 10, a, b, d, e).valid()) << c.x0;
        EXPECT_EQ(a, c.x0);
        EXPECT_EQ(d, c.x1);
    }
}

TEST(ImageEdit, SplitGivesEachLayerInOrder)
{
    // Three layers of 4 x 3 RGBA pixels, 48 bytes each, lie one after the other in the reference
    // data, which is why layer k starts at 48 x k.
    osg::ref_ptr<osg::Image> stack = makeImage(4, 3, GL_RGBA, GL_UNSIGNED_BYTE, kLayers, 3);
    stack->setFileName("stack.png");
    std::vector<osg::ref_ptr<osg::Image>> layers;
    ASSERT_TRUE(ImageUtils::flattenImage(stack.get(), layers));
    ASSERT_EQ(layers.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(layers[k]->r(), 1);
        EXPECT_EQ(layers[k]->getFileName(), "stack.png");
        EXPECT_EQ(bytesOf(layers[k].get()), bytesOf(kLayers + 48 * k, 48)) << "layer " << k;
    }
    // A single layer is appended as itself.
    osg::ref_ptr<osg::Image> one = editSource();
    ASSERT_TRUE(ImageUtils::flattenImage(one.get(), layers));
    // The list is added to, not cleared, so the new entry is the last one. It is the same object
    // and not a copy: a later edit of the entry also changes the source.
    EXPECT_EQ(layers.back().get(), one.get());
    EXPECT_FALSE(ImageUtils::flattenImage(nullptr, layers));
}

TEST(ImageEdit, CopyAsSubImagePlacesPixelsOrRefuses)
{
    const uint8_t red[] = {255, 0, 0, 255, 255, 0, 0, 255};
    osg::ref_ptr<osg::Image> piece = makeImage(2, 1, GL_RGBA, GL_UNSIGNED_BYTE, red);
    // Byte copy into the same layout, pixel copy into another.
    osg::ref_ptr<osg::Image> same = makeImage(4, 3, GL_RGBA, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Image> other = makeImage(4, 3, GL_RGB, GL_FLOAT);
    for (osg::Image* destination : {same.get(), other.get()}) {
        // The piece is 2 pixels wide and goes to columns 2 and 3 of 4, so it ends exactly at the
        // right edge, the last position that fits.
        ASSERT_TRUE(ImageUtils::copyAsSubImage(piece.get(), destination, 2, 1));
        const ImageUtils::PixelReader reader(destination);
        // The RGB destination stores no alpha; the reader gives 1 for it, so the same expectation
        // holds for both layouts.
        EXPECT_EQ(reader.readPixel(2, 1), osg::Vec4(1, 0, 0, 1));
        EXPECT_EQ(reader.readPixel(3, 1), osg::Vec4(1, 0, 0, 1));
        // The pixels to the left of the piece and in the next row must still be black.
        EXPECT_EQ(reader.readPixel(1, 1).r(), 0.0f);
        EXPECT_EQ(reader.readPixel(2, 2).r(), 0.0f);
    }
    osg::ref_ptr<osg::Image> four = makeImage(4, 4, GL_RGBA, GL_UNSIGNED_BYTE);
    osg::ref_ptr<osg::Image> eight = makeImage(8, 8, GL_RGBA, GL_UNSIGNED_BYTE);
    // Columns 5 to 8 would be needed, and the last column is 7.
    EXPECT_FALSE(ImageUtils::copyAsSubImage(four.get(), eight.get(), 5, 0));
    EXPECT_FALSE(ImageUtils::copyAsSubImage(four.get(), eight.get(), -1, 0));
    // The sides would fit; the refusal comes from the second layer of the destination.
    EXPECT_FALSE(ImageUtils::copyAsSubImage(four.get(), makeImage(8, 8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr, 2), 0, 0));
    EXPECT_FALSE(ImageUtils::copyAsSubImage(nullptr, eight.get(), 0, 0));
}

TEST(ImageEdit, SharpenMatchesPillowAndRefusesOtherLayouts)
{
    osg::ref_ptr<osg::Image> sharp = ImageUtils::createSharpenedImage(editSource().get());
    ASSERT_TRUE(sharp.valid());
    EXPECT_EQ(bytesOf(sharp.get()), bytesOf(kSharpened, sizeof kSharpened));

    // One bright pixel on black: 5 × brighter (clamped), its neighbours clamped to 0.
    std::vector<uint8_t> dot(5 * 5 * 4, 0);
    // The centre pixel, column 2 of row 2, starts at byte (2 x 5 + 2) x 4 = 48.
    for (int k = 0; k < 4; ++k)
        dot[(2 * 5 + 2) * 4 + k] = 40;
    osg::ref_ptr<osg::Image> out = ImageUtils::createSharpenedImage(makeImage(5, 5, GL_RGBA, GL_UNSIGNED_BYTE, dot.data()).get());
    ASSERT_TRUE(out.valid());
    // 5 x 40 = 200 still fits a byte. A direct neighbour gets 5 x 0 - 40 = -40, which must become
    // 0 and not wrap to 216; the last check shows that alpha is filtered like the colours.
    EXPECT_EQ(out->data(2, 2)[0], 200);
    EXPECT_EQ(out->data(2, 1)[0], 0);
    EXPECT_EQ(out->data(1, 2)[3], 0);

    // RGB and luminance pixels are not four bytes: refused, not read past the end.
    EXPECT_FALSE(ImageUtils::createSharpenedImage(makeImage(5, 5, GL_RGB, GL_UNSIGNED_BYTE).get()).valid());
    EXPECT_FALSE(ImageUtils::createSharpenedImage(makeImage(5, 5, GL_LUMINANCE, GL_UNSIGNED_BYTE).get()).valid());
    EXPECT_FALSE(ImageUtils::createSharpenedImage(makeImage(5, 5, GL_RGBA, GL_FLOAT).get()).valid());
}

TEST(ImageEdit, MixMatchesPillowTranscription)
{
    osg::ref_ptr<osg::Image> destination = editSource();
    // Blends into the first image in place; the second is only read.
    ASSERT_TRUE(ImageUtils::mix(destination.get(), editSource(kEditOther).get(), 0.75f));
    // Pillow's side computes in double, the blend in float: one step apart at most.
    const std::vector<uint8_t> got = bytesOf(destination.get());
    ASSERT_EQ(got.size(), sizeof kMixed);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], kMixed[i], 1) << "byte " << i;

    // Opaque red without alpha into blue of alpha 0.2 at 0.5.
    const float red[] = {1, 0, 0};
    const float blue[] = {0, 0, 1, 0.2f};
    osg::ref_ptr<osg::Image> into = makeImage(1, 1, GL_RGBA, GL_FLOAT, blue);
    // The missing source alpha counts as 1, so the weight is 0.5: red is 0 x 0.5 + 1 x 0.5 and
    // blue 1 x 0.5 + 0 x 0.5. The destination's alpha of 0.2 does not weight the colours. The
    // resulting alpha is 0.5, the larger of the weight and 0.2, where interpolating the alphas
    // would have given 0.6.
    ASSERT_TRUE(ImageUtils::mix(into.get(), makeImage(1, 1, GL_RGB, GL_FLOAT, red).get(), 0.5f));
    const float* blended = reinterpret_cast<const float*>(into->data());
    EXPECT_FLOAT_EQ(blended[0], 0.5f);
    EXPECT_FLOAT_EQ(blended[1], 0.0f);
    EXPECT_FLOAT_EQ(blended[2], 0.5f);
    EXPECT_FLOAT_EQ(blended[3], 0.5f);

    // Both images are valid here, but their sizes differ.
    EXPECT_FALSE(ImageUtils::mix(into.get(), editSource().get(), 0.5f));
    EXPECT_FALSE(ImageUtils::mix(nullptr, into.get(), 0.5f));
}

TEST(ImageEdit, FeatherPremultiplyAndBumpMap)
{
    const uint8_t A[] = {200, 10, 10, 255}, B[] = {10, 10, 200, 255}, C[] = {0, 0, 0, 0};
    // Joins whole pixels to one row of bytes, so the cases below can be read pixel by pixel.
    const auto row = [](std::initializer_list<const uint8_t*> pixels) {
        std::vector<uint8_t> bytes;
        for (const uint8_t* p : pixels)
            bytes.insert(bytes.end(), p, p + 4);
        return bytes;
    };
    const struct {
        // The border grows by a single pixel. In C C B the middle pixel takes the colour and alpha
        // of B, while the first, which has only a clear neighbour, stays clear.
        std::vector<uint8_t> in, want;
    } cases[] = {
        {row({A, C, C, B}), row({A, A, C, B})}, // the copy from the left ends the walk
        {row({C, C, B}), row({C, B, B})},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Image> image = makeImage(int(c.in.size() / 4), 1, GL_RGBA, GL_UNSIGNED_BYTE, c.in.data());
        ASSERT_TRUE(ImageUtils::featherAlphaRegions(image.get(), 0.0f));
        EXPECT_EQ(bytesOf(image.get()), c.want);
    }

    const uint8_t half[] = {200, 100, 50, 128};
    osg::ref_ptr<osg::Image> pre = makeImage(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, half);
    ASSERT_TRUE(ImageUtils::premultiplyAlpha(pre.get()));
    // Each colour is multiplied by 128 / 255: 200 gives 100.4, 100 gives 50.2 and 50 gives 25.1.
    // Alpha itself is not changed.
    EXPECT_EQ(bytesOf(pre.get()), (std::vector<uint8_t>{100, 50, 25, 128}));

    // A uniform image has no relief: the inner pixel is 0.5 weighted per channel.
    std::vector<float> grey(3 * 3 * 4, 0.25f);
    // 3 x 3 is the smallest size with an inner pixel, one that has neighbours on all sides. The
    // border is plain 0.5 in all channels, while the inner pixel keeps the alpha of its source,
    // 0.25.
    osg::ref_ptr<osg::Image> bump = ImageUtils::createBumpMap(makeImage(3, 3, GL_RGBA, GL_FLOAT, grey.data()).get());
    ASSERT_TRUE(bump.valid());
    const ImageUtils::PixelReader reader(bump.get());
    EXPECT_EQ(reader.readPixel(0, 0), osg::Vec4(0.5f, 0.5f, 0.5f, 0.5f));
    const osg::Vec4 inner = reader.readPixel(1, 1);
    EXPECT_NEAR(inner.r(), 0.5f * 0.2989f, 1e-6);
    EXPECT_NEAR(inner.g(), 0.5f * 0.587f, 1e-6);
    EXPECT_NEAR(inner.b(), 0.5f * 0.114f, 1e-6);
    EXPECT_FLOAT_EQ(inner.a(), 0.25f);

    EXPECT_FALSE(ImageUtils::premultiplyAlpha(makeImage(2, 2, 0x83F3, GL_UNSIGNED_BYTE).get()));
    EXPECT_FALSE(ImageUtils::featherAlphaRegions(nullptr, 0));
    EXPECT_FALSE(ImageUtils::createBumpMap(nullptr).valid());
}

TEST(ImageContent, TransparencyEmptinessColourAndEquivalence)
{
    osg::ref_ptr<osg::Image> empty = ImageUtils::createEmptyImage(3, 2);
    EXPECT_EQ(empty->getInternalTextureFormat(), GL_RGBA8);
    EXPECT_TRUE(ImageUtils::isEmptyImage(empty.get()));
    EXPECT_TRUE(ImageUtils::hasTransparency(empty.get()));
    EXPECT_TRUE(ImageUtils::isSingleColorImage(empty.get()));
    // Without a size both calls return the same shared image, so a caller must not draw into it.
    // The 3 x 2 image above is written to below and has to be one of its own.
    EXPECT_EQ(ImageUtils::createEmptyImage(), ImageUtils::createEmptyImage());

    osg::ref_ptr<osg::Image> dot = ImageUtils::createOnePixelImage(osg::Vec4(1, 0, 0, 1));
    EXPECT_EQ(bytesOf(dot.get()), (std::vector<uint8_t>{255, 0, 0, 255}));
    ASSERT_TRUE(ImageUtils::copyAsSubImage(dot.get(), empty.get(), 2, 1));
    EXPECT_FALSE(ImageUtils::isEmptyImage(empty.get()));
    EXPECT_FALSE(ImageUtils::isSingleColorImage(empty.get()));
    // Five of the six pixels are still clear, and one such pixel is enough.
    EXPECT_TRUE(ImageUtils::hasTransparency(empty.get()));

    // RGB has no alpha channel: neither empty nor transparent.
    osg::ref_ptr<osg::Image> rgb = makeImage(2, 2, GL_RGB, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(ImageUtils::isEmptyImage(rgb.get()));
    EXPECT_FALSE(ImageUtils::hasTransparency(rgb.get()));

    // Equivalence looks at the first layer only.
    std::vector<uint8_t> layers(2 * 2 * 4 * 2, 7);
    osg::ref_ptr<osg::Image> a = makeImage(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, layers.data(), 2);
    layers.back() = 9;
    osg::ref_ptr<osg::Image> b = makeImage(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, layers.data(), 2);
    EXPECT_TRUE(ImageUtils::areEquivalent(a.get(), b.get()));
    layers.front() = 9;
    EXPECT_FALSE(ImageUtils::areEquivalent(a.get(), makeImage(2, 2, GL_RGBA, GL_UNSIGNED_BYTE, layers.data(), 2).get()));
    EXPECT_FALSE(ImageUtils::areEquivalent(a.get(), rgb.get()));
    // Two null images count as equal, one null image and a real one do not.
    EXPECT_TRUE(ImageUtils::areEquivalent(nullptr, nullptr));
    EXPECT_FALSE(ImageUtils::areEquivalent(a.get(), nullptr));
}

// ---- Streams ----------------------------------------------------------------------------

TEST(ImageStream, NamesFormatsByTheirFirstBytes)
{
    for (const char* ext : {"png", "jpg", "gif", "tif", "bmp"}) {
        const std::string bytes = readFile(kData + "stream_sample." + ext);
        ASSERT_GE(bytes.size(), 16u) << ext;
        EXPECT_EQ(ImageUtils::sniffImageFormat(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), ext);
    }
    const auto sniff = [](std::string head) {
        // Heads shorter than 16 bytes are refused for their length alone, so they are filled up;
        // otherwise an empty answer would say nothing about the bytes tested.
        head.resize(std::max<std::size_t>(head.size(), 16), 'x');
        return ImageUtils::sniffImageFormat(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    };
    // Heads that contain a zero byte are built with an explicit length, since a plain literal
    // would end at that byte.
    const struct {
        std::string head;
        const char* want;
    } cases[] = {
        {"GIF88a", ""},
        {"GIF87a", "gif"},
        {std::string("MM\0\x2B", 4), "tif"}, // the fourth byte is not compared
        {std::string("II\x2A\x01", 4), ""},
        {"BMP", "bmp"},
        {"\xFF\xD8\xFE", ""},
        {"hello", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sniff(c.head), c.want) << c.head;

    const std::string png = readFile(kData + "stream_sample.png");
    // The same PNG bytes on both sides of the limit: 15 are too few, 16 are enough.
    EXPECT_EQ(ImageUtils::sniffImageFormat(reinterpret_cast<const unsigned char*>(png.data()), 15), "");
    EXPECT_EQ(ImageUtils::sniffImageFormat(reinterpret_cast<const unsigned char*>(png.data()), 16), "png");
}

TEST(ImageStream, ReadsImagesFromStreamsAndLeavesThemAtTheStart)
{
    for (const char* ext : {"png", "gif", "tif", "bmp", "jpg"}) {
        std::istringstream stream(readFile(kData + "stream_sample." + ext));
        EXPECT_NE(ImageUtils::getReaderWriterForStream(stream), nullptr) << ext;
        // Finding the plug-in reads the first bytes, so the position has to go back to the start,
        // or the plug-in would begin in the middle of the header.
        EXPECT_EQ(stream.tellg(), 0) << ext;
        osg::ref_ptr<osg::Image> image = ImageUtils::readStream(stream);
        ASSERT_TRUE(image.valid()) << ext;
        EXPECT_EQ(image->s(), 6) << ext;
        EXPECT_EQ(image->t(), 5) << ext;
    }
    std::istringstream shortPng(readFile(kData + "stream_sample.png").substr(0, 15));
    EXPECT_EQ(ImageUtils::getReaderWriterForStream(shortPng), nullptr);
    // A PNG signature on garbage: the plug-in refuses it, nothing is returned.
    std::string broken = readFile(kData + "stream_sample.png").substr(0, 40);
    // The first 40 bytes hold the signature and the whole header chunk, so the format is
    // recognised and the failure comes from what follows.
    broken += std::string(100, '\x7f');
    std::istringstream garbage(broken);
    EXPECT_FALSE(ImageUtils::readStream(garbage).valid());
}

TEST(ImageStream, LyingAndCutFilesAreRefusedBeforeTheReaderAllocatesOrLoops)
{
    // A PNG whose last chunk is cut short (found by the fuzzer): the PNG plug-in would read
    // the missing bytes for ever.
    EXPECT_FALSE(ImageUtils::plausibleImageFile(kData + "cut_text_chunk.png"));
    std::istringstream cut(readFile(kData + "cut_text_chunk.png"));
    EXPECT_FALSE(ImageUtils::readStream(cut).valid());
    EXPECT_TRUE(ImageUtils::plausibleImageFile(kData + "stream_sample.png"));

    // Overwrites two neighbouring 4-byte sides in a copy of the file, in the byte order of the
    // format: 100000 is 0x000186A0, written as 00 01 86 A0 in a PNG and in reverse in a BMP or
    // DDS.
    const auto withSize = [](std::string bytes, std::size_t at, uint32_t w, uint32_t h, bool bigEndian) {
        for (int i = 0; i < 4; ++i) {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            bytes[at + i] = char((w >> shift) & 0xFF);
            bytes[at + 4 + i] = char((h >> shift) & 0xFF);
        }
        return bytes;
    };
    const std::string png = readFile(kData + "stream_sample.png");
    const std::string dds = readFile(kData + "dxt1_8x8.dds");
    // The sides start at byte 16 in a PNG, after the signature, chunk length and chunk name, at 12
    // in a DDS and at 18 in a BMP. The DDS row announces 64 x 64, which needs 256 blocks or 2048
    // bytes, far more than the blocks of an 8 x 8 image. Order matters: the first row is used
    // again below.
    const struct {
        const char* what;
        std::string bytes;
        bool plausible;
    } cases[] = {
        {"png 100000 x 100000", withSize(png, 16, 100000, 100000, true), false},
        {"png 16384 x 16384", withSize(png, 16, 16384, 16384, true), true}, // the reader's to refuse
        {"dds larger than its data", withSize(dds, 12, 64, 64, false), false},
        {"dds as it is", dds, true},
        {"png 0 x 5", withSize(png, 16, 0, 5, true), false},
        {"bmp 0 x 1862270976", withSize(readFile(kData + "stream_sample.bmp"), 18, 0, 1862270976, false), false},
        {"bmp 6 x 500, rows missing", withSize(readFile(kData + "stream_sample.bmp"), 18, 6, 500, false), false},
        {"bmp as it is", readFile(kData + "stream_sample.bmp"), true},
        {"jpeg as it is", readFile(kData + "stream_sample.jpg"), true},
    };
    for (const auto& c : cases) {
        const auto* head = reinterpret_cast<const unsigned char*>(c.bytes.data());
        // The size is passed twice because the bytes at hand are the whole file.
        EXPECT_EQ(ImageUtils::plausibleImageHeader(head, c.bytes.size(), c.bytes.size(), c.what), c.plausible) << c.what;
    }
    uint64_t w = 0, h = 0;
    const std::string jpeg = readFile(kData + "stream_sample.jpg");
    ASSERT_TRUE(ImageUtils::announcedSize(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), w, h));
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(h, 5u);
    std::istringstream huge(cases[0].bytes);
    EXPECT_FALSE(ImageUtils::readStream(huge).valid());

    // The frame is found past stray bytes, fill bytes and a long metadata segment, as the
    // decoder finds it (a stray byte, found by the fuzzer, hid a frame of 31238 x 65281 whose
    // size overflowed the JPEG plug-in's buffer arithmetic).
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // One stray byte and two fill bytes go directly before the marker; a marker may be preceded by
    // any number of 0xFF bytes.
    const std::string stray = jpeg.substr(0, sof) + "\x7F\xFF\xFF" + jpeg.substr(sof);
    // The length field 0x1F42 counts its own two bytes, so 0x1F40 bytes of content follow. The
    // segment goes right after the two bytes that open the file.
    const std::string app1 = std::string("\xFF\xE1\x1F\x42", 4) + std::string(0x1F40, 'x');
    const std::string longMetadata = jpeg.substr(0, 2) + app1 + jpeg.substr(2);
    for (const auto& [what, bytes] : {std::pair{"stray bytes", stray}, std::pair{"long metadata", longMetadata}}) {
        if (what == std::string("stray bytes")) {
            ASSERT_TRUE(ImageUtils::announcedSize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), w, h));
            // Packs both sides into one number: 6 x 10 + 5 = 65.
            EXPECT_EQ(w * 10 + h, 65u) << what;
        }
        std::istringstream fine(bytes);
        EXPECT_TRUE(ImageUtils::readStream(fine).valid()) << what;
        std::string lying = bytes;
        // Searched anew, because the inserted bytes have moved the frame.
        const std::size_t at = lying.find("\xFF\xC0", 2);
        // The marker takes two bytes, the segment length two and the sample precision one, so the
        // height is at 5 and the width at 7, high byte first: 0xFF01 is 65281 and 0x7A06 is 31238.
        // The unchanged file was read just before, so only these sides can cause the refusal.
        lying[at + 5] = char(0xFF), lying[at + 6] = char(0x01), lying[at + 7] = char(0x7A), lying[at + 8] = char(0x06);
        std::istringstream in(lying);
        EXPECT_FALSE(ImageUtils::readStream(in).valid()) << what;
    }

    // GIFs whose blocks do not reach the trailer, or with an extension that has no data (found
    // by the fuzzer: the GIF plug-in reads through a null pointer on it), are refused.
    const std::string gif = readFile(kData + "stream_sample.gif");
    // Keeps the 13 bytes of signature and screen description and the colour table, then adds an
    // extension that ends at once and the trailer. The low three bits of byte 10 give the table
    // size: a value of n means 2 to the power n + 1 colours of 3 bytes, so 7 means 768 bytes.
    const std::string emptyExtension = gif.substr(0, 13 + (3 << ((uint8_t(gif[10]) & 7) + 1))) + std::string("\x21\xF9\x00\x3B", 4);
    // The second file loses its last four bytes, the trailer among them; the third keeps its
    // length but has another byte in the trailer's place.
    for (const std::string& bad : {emptyExtension, gif.substr(0, gif.size() - 4), gif.substr(0, gif.size() - 1) + "x"}) {
        std::istringstream in(bad);
        EXPECT_FALSE(ImageUtils::readStream(in).valid());
    }
}

// Header-only files, a few dozen bytes each, that announce images no texture has: each read
// by name (the one checked read, and the scene graph's own read, which goes through it) is
// refused before a plug-in allocates for the pixels.
std::string le(uint64_t v, int n)
{
    // The lowest byte comes first: 70 in four bytes is 46 00 00 00 in hex. n may be at most 8, as
    // a larger shift of a 64-bit value is undefined.
    std::string out;
    for (int i = 0; i < n; ++i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}

std::string be(uint64_t v, int n)
{
    // The highest byte comes first: 13 in four bytes is 00 00 00 0D in hex. The same limit of 8
    // bytes holds.
    std::string out;
    for (int i = n - 1; i >= 0; --i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}

/// A BMP file header and information header (24 bits, uncompressed) without pixels: 70 bytes.
std::string bmpHeader(int32_t width, int32_t height)
{
    // 14 bytes of file header and 40 of information header make the pixel offset 54; the 16 zeros
    // bring the total to the 70 announced. Negative sides go through uint32_t, which keeps their
    // two's complement bits, and a negative height marks rows stored from the top.
    return "BM" + le(70, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(uint32_t(width), 4) + le(uint32_t(height), 4) +
           le(1, 2) + le(24, 2) + le(0, 4) + le(0, 4) + le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4) +
           std::string(16, '\0');
}

/// A PNG signature, its IHDR chunk (8-bit RGB) and an IEND chunk.
std::string pngHeader(uint32_t width, uint32_t height)
{
    // Both binary strings are given a length: the five bytes after the sides contain zeros, at
    // which a plain literal would end.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(width, 4) + be(height, 4) +
           std::string("\x08\x02\x00\x00\x00", 5) + be(0, 4) + be(0, 4) + "IEND" + be(0xAE426082, 4);
}

/// A little-endian TIFF header and a first directory giving the sides (long values).
std::string tiffHeader(uint32_t width, uint32_t height)
{
    // The directory starts at byte 8 and has two entries of 12 bytes: tag, type, count and value.
    // Tag 256 is the width and 257 the height, and the zero after them says that no further
    // directory follows.
    return std::string("II*\0", 4) + le(8, 4) + le(2, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(width, 4) +
           le(257, 2) + le(4, 2) + le(1, 4) + le(height, 4) + le(0, 4) + std::string(40, '\0');
}

/// An SGI header (magic 474, one byte per channel, three channels) padded to 512 bytes.
std::string sgiHeader(uint16_t width, uint16_t height)
{
    // The fields take 12 bytes, high byte first. Each side has 16 bits, so 65535 is the largest
    // this format can announce.
    std::string bytes = be(474, 2) + std::string("\x00\x01", 2) + be(3, 2) + be(width, 2) + be(height, 2) + be(3, 2);
    return bytes + std::string(512 - bytes.size(), '\0');
}

TEST(ImageStream, HeadersOfHugeEmptyOrNegativeImagesAreRefusedOnEveryRead)
{
    // The number of pixels is not the only bound: "tall.png" has 16 x 2097152 = 33554432 pixels,
    // fewer than the 16384 x 16384 accepted above, and is refused for its long side. The BMP rows
    // show that a negative width is refused, and that a negative height does not hide a huge one.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"wide.bmp", bmpHeader(100000, -100000)},
        {"negative.bmp", bmpHeader(-4, 4)},
        {"flat.bmp", bmpHeader(4, 0)},
        {"huge.png", pngHeader(30000, 30000)},
        {"empty.png", pngHeader(0, 30000)},
        {"tall.png", pngHeader(16, 1u << 21)},
        {"huge.tif", tiffHeader(100000, 100000)},
        {"huge.rgb", sgiHeader(60000, 60000)},
    };
    keelson::testing::ScratchFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / c.name;
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before it is read.
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(ImageUtils::plausibleImageFile(path));
        osgDB::ReaderWriter::ReadResult read = ImageUtils::readImageFile(path, nullptr);
        EXPECT_FALSE(read.validImage());
        // The message has to name the file, so that a user can tell which of many images was
        // refused.
        EXPECT_NE(read.message().find(path), std::string::npos) << read.message();
        EXPECT_FALSE(osgDB::readRefImageFile(path).valid());
        std::istringstream stream(c.bytes);
        EXPECT_FALSE(ImageUtils::readStream(stream).valid());
    }

    // The bound is a setting: below the 30 pixels of the sample it refuses the sample too,
    // which reads again once the default is back.
    const std::string sample = kData + "stream_sample.png";
    // The sample has 6 x 5 = 30 pixels, so 29 is the largest bound that still refuses it. The
    // bound holds for the whole process; the checks up to the reset do not end the test when they
    // fail, so it is always put back.
    ImageUtils::setMaxImagePixels(29);
    EXPECT_FALSE(ImageUtils::readImageFile(sample, nullptr).validImage());
    // Zero stands for the default, not for "no pixels".
    ImageUtils::setMaxImagePixels(0);
    EXPECT_EQ(ImageUtils::maxImagePixels(), ImageUtils::kDefaultMaxImagePixels);
    EXPECT_TRUE(ImageUtils::readImageFile(sample, nullptr).validImage());
    EXPECT_TRUE(osgDB::readRefImageFile(sample).valid());
}

// TGA files have no signature, so they are checked by the file's extension, pixel by pixel.
TEST(ImageStream, TgaFilesThatDoNotHoldTheirImageAreRefused)
{
    // A 2 x 2 image of the given type: true colour (2, 10) at 24 bits, colour-mapped (1, 9)
    // at 8 bits with a map of two 24-bit entries; 10 and 9 are the run-length forms.
    const auto tga = [](unsigned type, unsigned idLength, unsigned height, std::string pixels) {
        // The run-length forms are the plain types plus 8, so the low three bits are the same: 1
        // and 9 are colour-mapped, 2 and 10 are not.
        const bool mapped = (type & 7) == 1;
        // The header has 18 bytes. Sides and map length are two-byte fields, low byte first, and
        // as the values here fit one byte only the low one is set.
        std::string bytes(18, '\0');
        bytes[0] = char(idLength);
        bytes[1] = char(mapped);
        bytes[2] = char(type);
        bytes[5] = char(mapped ? 2 : 0), bytes[7] = char(mapped ? 24 : 0);
        bytes[12] = 2;
        bytes[14] = char(height);
        bytes[16] = char(mapped ? 8 : 24);
        // The order is fixed by the format: header, identification field, colour map, pixels. The
        // map is 2 entries of 3 bytes.
        return bytes + std::string(idLength, 'i') + (mapped ? std::string(6, '\x7f') : "") + pixels;
    };
    const std::string pixels(12, '\x40');
    // The high bit of a packet's first byte marks a run, and the low seven bits are the number of
    // pixels less one. 0x81 is a run of two, followed by one 3-byte pixel, and 0x01 announces two
    // stored pixels, 6 bytes. Both strings thus cover the four pixels exactly.
    const std::string run = std::string("\x81\x40\x40\x40\x81\x40\x40\x40", 8), raw = "\x01" + pixels.substr(0, 6) + "\x81" + pixels.substr(0, 3);
    // The refused rows each break one rule. A first byte of 0x82 makes a run of three, and with
    // the run of two after it that is five pixels for a 2 x 2 image. The map has entries 0 and 1,
    // so index 2 is past its end, both as a stored pixel and as the value of a run. An
    // identification field of 71 bytes cannot fit in a file of 64.
    const struct {
        const char* what;
        std::string bytes;
        bool plausible;
    } cases[] = {
        {"true colour", tga(2, 0, 2, pixels), true},
        {"run-length: two runs", tga(10, 0, 2, run), true},
        {"run-length: two runs after an identification field", tga(10, 3, 2, run), true},
        {"run-length: stored pixels, then a run", tga(10, 0, 2, raw), true},
        {"colour-mapped", tga(1, 0, 2, std::string("\x00\x01\x01\x00", 4)), true},
        {"colour-mapped run-length", tga(9, 0, 2, std::string("\x83\x01", 2)), true},
        {"identification field past the end (found by the fuzzer)", tga(10, 71, 2, "").substr(0, 64), false},
        {"run-length: no packets", tga(10, 0, 2, ""), false},
        {"run-length: a packet cut short", tga(10, 0, 2, run.substr(0, 7)), false},
        {"run-length: a run past the last pixel (found by the fuzzer)", tga(10, 0, 2, "\x82" + run.substr(1)), false},
        {"run-length: packets ending before the last pixel", tga(10, 0, 2, run.substr(0, 4)), false},
        {"pixels missing", tga(2, 0, 2, pixels.substr(0, 11)), false},
        {"an index past the colour map", tga(1, 0, 2, std::string("\x00\x01\x02\x00", 4)), false},
        {"a run of an index past the colour map", tga(9, 0, 2, std::string("\x83\x02", 2)), false},
        {"height 0", tga(2, 0, 0, pixels), false},
        {"no image type", tga(0, 0, 2, pixels), false},
        {"shorter than its header", tga(2, 0, 2, "").substr(0, 10), false},
    };
    keelson::testing::ScratchFolder scratch;
    for (const auto& c : cases) {
        // The extension in capitals shows that the check does not depend on case. The same file is
        // used for all rows, and opening it for writing empties it first.
        const std::string path = scratch / "image.TGA";
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(ImageUtils::plausibleImageFile(path), c.plausible) << c.what;
    }
    // These are the places of the accepted rows, so new accepted rows have to be added here too,
    // and rows put in before them shift the numbers. Reading them through osgDB shows that the
    // check lets pass files that the plug-in really decodes.
    for (const std::size_t good : {0, 1, 2, 3, 4, 5}) {
        std::ofstream(scratch / "good.tga", std::ios::binary) << cases[good].bytes;
        osg::ref_ptr<osg::Image> image = osgDB::readImageFile(scratch / "good.tga");
        ASSERT_TRUE(image.valid()) << cases[good].what;
        EXPECT_EQ(image->s(), 2) << cases[good].what;
        EXPECT_EQ(image->t(), 2) << cases[good].what;
    }
}

} // namespace
