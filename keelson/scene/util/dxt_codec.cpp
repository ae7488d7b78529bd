/*
 * Decodes DXT1 blocks to RGBA8 and, as an osgDB image processor, compresses images through squish
 * or builds their mipmaps. Both decoders share one palette routine that assembles pixels as
 * little-endian words, so big-endian hosts need a final byte swap. Both processor methods take the
 * same path: convert the image to packed RGBA8, box-filter the levels, then replace the image's
 * data with all levels in one buffer.
 */
#include "keelson/scene/util/dxt_codec.hpp"

#include "keelson/scene/util/image_utils.hpp"

#include <squish.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#endif
#ifndef GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#endif
#ifndef GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace keelson {

namespace {

inline uint32_t expand565(uint16_t c)
{
    // The top bits are repeated in the low ones so the full range is reached: a five-bit 31
    // becomes 255, 16 becomes 132 and 0 stays 0.
    const uint32_t r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
    const uint32_t r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4), b = (b5 << 3) | (b5 >> 2);
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

inline uint32_t mixChannels(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t div)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // The weights add up to div, so the quotient fits its byte and cannot spill into the next
        // channel. Division truncates: 255 and 0 with weights 2 and 1 over 3 give 170.
        out |= ((wa * ca + wb * cb) / div) << shift;
    }
    return out | 0xFF000000u;
}

// The four colours of a block as little-endian RGBA words.
inline void blockPalette(const uint8_t* block, uint32_t palette[4])
{
    const uint16_t c0 = uint16_t(block[0] | (block[1] << 8)), c1 = uint16_t(block[2] | (block[3] << 8));
    palette[0] = expand565(c0);
    palette[1] = expand565(c1);
    // The order of the two stored colours selects the block's mode, so they are compared as raw
    // 16-bit values before expansion. Equal values take the second branch, where index 3 is
    // transparent black.
    if (c0 > c1) {
        palette[2] = mixChannels(palette[0], palette[1], 2, 1, 3);
        palette[3] = mixChannels(palette[0], palette[1], 1, 2, 3);
    } else {
        palette[2] = mixChannels(palette[0], palette[1], 1, 1, 2);
        palette[3] = 0;
    }
}

int squishFlags(osg::Texture::InternalFormatMode mode, osgDB::ImageProcessor::CompressionQuality quality)
{
    int flags = 0;
    switch (mode) {
    case osg::Texture::USE_S3TC_DXT1_COMPRESSION:
        flags = squish::kDxt1;
        break;
    case osg::Texture::USE_S3TC_DXT3_COMPRESSION:
        flags = squish::kDxt3;
        break;
    case osg::Texture::USE_S3TC_DXT5_COMPRESSION:
        flags = squish::kDxt5;
        break;
    default:
        // Zero is no valid flag set here, and compress takes it as a format it does not handle.
        return 0;
    }
    switch (quality) {
    case osgDB::ImageProcessor::FASTEST:
        return flags | squish::kColourRangeFit;
    case osgDB::ImageProcessor::HIGHEST:
        return flags | squish::kColourIterativeClusterFit;
    default:
        return flags | squish::kColourClusterFit;
    }
}

GLenum compressedPixelFormat(osg::Texture::InternalFormatMode mode)
{
    switch (mode) {
    case osg::Texture::USE_S3TC_DXT1_COMPRESSION:
        return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    case osg::Texture::USE_S3TC_DXT3_COMPRESSION:
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    // compress rejects other modes through squishFlags before it comes here, so the default stands
    // for DXT5 alone.
    default:
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    }
}

unsigned nextPowerOfTwo(unsigned v)
{
    unsigned p = 1;
    // The bound stops at the highest bit, because one more shift would give 0 and the loop would
    // never end. 300 becomes 512, and 0 becomes 1.
    while (p < v && p < (1u << 31))
        p <<= 1;
    return p;
}

/// One RGBA8 level after another, each half the size of the one before (at least 1).
struct Rgba8Levels {
    // Entry i here belongs to entry i of sizes, so both must grow together.
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<std::pair<int, int>> sizes;
};

Rgba8Levels boxFilteredLevels(const uint8_t* base, int width, int height, bool allLevels)
{
    Rgba8Levels levels;
    levels.pixels.emplace_back(base, base + std::size_t(width) * height * 4);
    levels.sizes.emplace_back(width, height);
    // A side that reaches 1 stays there while the other goes on halving: 4x1 is followed by 2x1
    // and 1x1.
    while (allLevels && (width > 1 || height > 1)) {
        const std::vector<uint8_t>& from = levels.pixels.back();
        const int w = std::max(width / 2, 1), h = std::max(height / 2, 1);
        std::vector<uint8_t> to(std::size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The clamp repeats the single column or row when a side is already 1. With an odd
                // width of 5 the next level has 2 pixels, taken from columns 0 to 3.
                const int x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
                const int y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
                for (int k = 0; k < 4; ++k) {
                    const unsigned sum = from[(std::size_t(y0) * width + x0) * 4 + k] +
                                         from[(std::size_t(y0) * width + x1) * 4 + k] +
                                         from[(std::size_t(y1) * width + x0) * 4 + k] +
                                         from[(std::size_t(y1) * width + x1) * 4 + k];
                    // Adding 2 rounds to nearest: samples 0, 0, 1, 1 give 1. Four times 255 still
                    // gives 255.
                    to[(std::size_t(y) * w + x) * 4 + k] = uint8_t((sum + 2) / 4);
                }
            }
        // This may reallocate the vector and invalidate the reference `from`, so it has to follow
        // the last read. The sizes below also change only now, as the loops index the previous
        // level with them.
        levels.pixels.push_back(std::move(to));
        levels.sizes.emplace_back(w, h);
        width = w;
        height = h;
    }
    return levels;
}

/// The image as tightly packed RGBA8, resized to powers of two when asked; null when it
/// cannot be read.
osg::ref_ptr<osg::Image> rgba8Base(const osg::Image& image, bool resizeToPowerOfTwo)
{
    if (image.s() <= 0 || image.t() <= 0 || !image.data() || !ImageUtils::canRead(&image))
        return nullptr;
    osg::ref_ptr<osg::Image> rgba = ImageUtils::convertToRGBA8(&image);
    // The filter and squish both step by exactly four bytes per pixel, so an image with padded
    // rows is refused.
    if (!rgba.valid() || rgba->getRowSizeInBytes() != 4u * unsigned(rgba->s()))
        return nullptr;
    if (resizeToPowerOfTwo) {
        const unsigned w = nextPowerOfTwo(unsigned(rgba->s())), h = nextPowerOfTwo(unsigned(rgba->t()));
        if (w != unsigned(rgba->s()) || h != unsigned(rgba->t())) {
            osg::ref_ptr<osg::Image> resized;
            if (!ImageUtils::resizeImage(rgba.get(), w, h, resized, 0, true))
                return nullptr;
            rgba = resized;
        }
    }
    return rgba;
}

/// Puts the levels, one block after another, into `image` as its data.
void storeLevels(osg::Image& image, const std::vector<std::vector<uint8_t>>& levels, int width, int height,
                 GLenum format, const osg::Image& source)
{
    std::size_t total = 0;
    osg::Image::MipmapDataType offsets;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The offsets leave out the first level, which starts at 0. An 8x8 DXT1 image with all
        // levels has 32, 8, 8 and 8 bytes, giving offsets 32, 40 and 48 and a total of 56.
        if (i > 0)
            offsets.push_back(unsigned(total));
        total += levels[i].size();
    }
    // The image takes ownership below and frees the buffer with delete[], as USE_NEW_DELETE
    // requires.
    auto* data = new unsigned char[total];
    std::size_t at = 0;
    for (const auto& level : levels) {
        std::memcpy(data + at, level.data(), level.size());
        at += level.size();
    }
    // Both callers pass the same object as image and source, so these are copied before setImage
    // changes it.
    const osg::Image::Origin origin = source.getOrigin();
    const std::string fileName = source.getFileName();
    image.setImage(width, height, 1, GLint(format), format, GL_UNSIGNED_BYTE, data, osg::Image::USE_NEW_DELETE, 1);
    // This must follow setImage, which clears the mipmap offsets.
    image.setMipmapLevels(offsets);
    image.setOrigin(origin);
    image.setFileName(fileName);
    image.dirty();
}

} // namespace

std::size_t dxt1StorageBytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // A partly covered block takes its full 8 bytes: 5x3 pixels need 2x1 blocks, or 16 bytes.
    return std::size_t((width + 3) / 4) * std::size_t((height + 3) / 4) * 8;
}

uint32_t dxt1BlockPixel(const uint8_t* block, unsigned x, unsigned y)
{
    uint32_t palette[4];
    blockPalette(block, palette);
    // Only the low two bits of x and y count, so image coordinates may be passed once the right
    // block is chosen. For x 1 and y 2 the bit is 18, which is byte 6 of the block, shifted by 2.
    const unsigned bit = 2 * ((x & 3) + 4 * (y & 3));
    const unsigned index = (block[4 + bit / 8] >> (bit % 8)) & 3;
    uint32_t word = palette[index];
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    return word;
}

bool decodeDxt1(const uint8_t* blocks, std::size_t blockBytes, int width, int height, uint8_t* rgba)
{
    // The input must cover every block, including partial ones at the edges. The capacity of rgba
    // cannot be checked here: the caller provides width * height * 4 bytes, aligned for 32-bit
    // words.
    if (width <= 0 || height <= 0 || !blocks || !rgba || blockBytes < dxt1StorageBytes(width, height))
        return false;
    const int blocksPerRow = (width + 3) / 4;
    const int blockRows = (height + 3) / 4;
    auto* out = reinterpret_cast<uint32_t*>(rgba);
    for (int by = 0; by < blockRows; ++by) {
        // Blocks at the right and bottom edges are cut to the image. At width 6 the second block
        // writes two columns, so nothing lands in the next row.
        const int rows = std::min(4, height - 4 * by);
        for (int bx = 0; bx < blocksPerRow; ++bx) {
            const uint8_t* block = blocks + 8 * (std::size_t(by) * blocksPerRow + bx);
            uint32_t palette[4];
            blockPalette(block, palette);
            const uint32_t indices = uint32_t(block[4]) | (uint32_t(block[5]) << 8) | (uint32_t(block[6]) << 16) |
                                     (uint32_t(block[7]) << 24);
            const int columns = std::min(4, width - 4 * bx);
            uint32_t* origin = out + std::size_t(4 * by) * width + 4 * bx;
            if (columns == 4) {
                for (int y = 0; y < rows; ++y) {
                    // Each row of a block has one byte of indices, with the leftmost pixel in its
                    // lowest two bits.
                    const uint32_t row = indices >> (8 * y);
                    uint32_t pixels[4] = {palette[row & 3], palette[(row >> 2) & 3], palette[(row >> 4) & 3],
                                          palette[(row >> 6) & 3]};
                    std::memcpy(origin + std::size_t(y) * width, pixels, sizeof pixels);
                }
            } else {
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < columns; ++x)
                        origin[std::size_t(y) * width + x] = palette[(indices >> (2 * (x + 4 * y))) & 3];
            }
        }
    }
    // Words were assembled as little-endian RGBA; on a big-endian host swap them into bytes.
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i)
            out[i] = __builtin_bswap32(out[i]);
    }
    return true;
}

void KSDxtImageProcessor::compress(osg::Image& image, osg::Texture::InternalFormatMode compressedFormat,
                                   bool generateMipMap, bool resizeToPowerOfTwo, CompressionMethod,
                                   CompressionQuality quality)
{
    // An unsupported format or an unreadable image returns with the image untouched and no error
    // reported, since its data is replaced only in the last step.
    const int flags = squishFlags(compressedFormat, quality);
    if (flags == 0)
        return;
    osg::ref_ptr<osg::Image> base = rgba8Base(image, resizeToPowerOfTwo);
    if (!base.valid())
        return;
    const Rgba8Levels levels = boxFilteredLevels(base->data(), base->s(), base->t(), generateMipMap);
    std::vector<std::vector<uint8_t>> blocks;
    for (std::size_t i = 0; i < levels.pixels.size(); ++i) {
        const auto [w, h] = levels.sizes[i];
        // squish counts whole blocks, so even a 1x1 level gets a full one, and CompressImage
        // relies on the buffer having this size.
        blocks.emplace_back(std::size_t(squish::GetStorageRequirements(w, h, flags)));
        squish::CompressImage(levels.pixels[i].data(), w, h, blocks.back().data(), flags);
    }
    storeLevels(image, blocks, base->s(), base->t(), compressedPixelFormat(compressedFormat), image);
}

void KSDxtImageProcessor::generateMipMap(osg::Image& image, bool resizeToPowerOfTwo, CompressionMethod)
{
    osg::ref_ptr<osg::Image> base = rgba8Base(image, resizeToPowerOfTwo);
    if (!base.valid())
        return;
    // The levels are computed from the converted copy and stored uncompressed, down to 1x1.
    const Rgba8Levels levels = boxFilteredLevels(base->data(), base->s(), base->t(), true);
    storeLevels(image, levels.pixels, base->s(), base->t(), GL_RGBA, image);
    // Set after storeLevels, which passes the unsized GL_RGBA as the internal format too.
    image.setInternalTextureFormat(GL_RGBA8);
}

} // namespace keelson
