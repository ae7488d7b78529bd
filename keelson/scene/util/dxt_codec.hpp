#pragma once
// S3TC (DXT1, DXT3, DXT5) texture blocks: a decoder for DXT1 images and an image processor
// that compresses images into any of the three with libsquish. The processor stands where the
// scene graph's texture-compression plug-in would: the texture cache hands it an image and
// gets back the same image object holding the compressed levels.
//
// Block layout (DXT1): 4 × 4 pixels in 8 bytes, two RGB 5-6-5 end colours and 32 bits of
// 2-bit indices, pixel (x, y) of the block at bit 2 × (x + 4 y). A row of an image of width w
// holds ceil(w / 4) blocks; a partial block at the right or top edge is decoded only where it
// covers the image. Colours are expanded to 8 bits by bit replication and the two middle
// colours are (2 c0 + c1) / 3 and (c0 + 2 c1) / 3 (c0 > c1), or their mean and transparent
// black (c0 <= c1), all in integers.
//
// Threads: any; the processor keeps no state between calls.

#include <osg/Image>
#include <osg/Texture>
#include <osgDB/ImageProcessor>

#include <cstddef>
#include <cstdint>

namespace keelson {

/// Bytes of the DXT1 blocks of a width × height image.
std::size_t dxt1StorageBytes(int width, int height);

/// Colour of pixel (x, y), 0..3 each, of one 8-byte DXT1 block as bytes r, g, b, a in
/// memory order.
uint32_t dxt1BlockPixel(const uint8_t* block, unsigned x, unsigned y);

/// Decodes DXT1 blocks into width × height RGBA8 pixels, rows in block order (row 0 first).
/// `blockBytes` is the size of `blocks`; false, and nothing written, when it is too small.
bool decodeDxt1(const uint8_t* blocks, std::size_t blockBytes, int width, int height, uint8_t* rgba);

/// Compresses images with libsquish (range fit for FASTEST, cluster fit for NORMAL and
/// PRODUCTION, iterative cluster fit for HIGHEST). compress() reads any image the pixel
/// readers can read; an image it cannot read, of zero size or of a mode other than DXT1,
/// DXT3 and DXT5, is left as it was.
class KSDxtImageProcessor : public osgDB::ImageProcessor
{
public:
    KSDxtImageProcessor() = default;
    KSDxtImageProcessor(const KSDxtImageProcessor& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY)
        : osgDB::ImageProcessor(other, copyop)
    {
    }
    META_Object(keelson, KSDxtImageProcessor);

    void compress(osg::Image& image, osg::Texture::InternalFormatMode compressedFormat, bool generateMipMap,
                  bool resizeToPowerOfTwo, CompressionMethod method, CompressionQuality quality) override;
    /// Replaces the image by RGBA8 with a box-filtered mipmap chain down to 1 × 1.
    void generateMipMap(osg::Image& image, bool resizeToPowerOfTwo, CompressionMethod method) override;
};

} // namespace keelson
