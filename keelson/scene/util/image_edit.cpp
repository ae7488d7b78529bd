// Copies, conversions, cut-outs, filters and content tests of images. Everything goes through
// the pixel readers and writers except where the layouts match and a byte copy does the same.
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/image_layout.hpp"
#include "keelson/scene/util/image_utils.hpp"

#include <osg/CopyOp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#ifndef GL_UNSIGNED_INT_8_8_8_8
// The GL headers of some platforms stop at OpenGL 1.1 and lack the packed 32-bit types and
// GL_BGRA, which came with 1.2, so their standard values are supplied.
#define GL_UNSIGNED_INT_8_8_8_8 0x8035
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8_REV
#define GL_UNSIGNED_INT_8_8_8_8_REV 0x8367
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace keelson {

namespace {

using image_detail::copyUnNormalizedMark;
using image_detail::newImage;

bool hasPixels(const osg::Image* image)
{
    return image && image->data() && image->s() > 0 && image->t() > 0 && image->r() > 0;
}

/// Whole bytes per pixel, 0 for compressed or sub-byte layouts where a byte copy of a pixel
/// range means nothing.
std::size_t wholePixelBytes(const osg::Image* image)
{
    // Compressed formats have to be ruled out first: DXT5 takes 16 bytes for 16 pixels, and its
    // average of 8 bits would pass for one whole byte. RGB in GL_UNSIGNED_BYTE has 24 bits and
    // gives 3.
    if (ImageUtils::isCompressed(image))
        return 0;
    const unsigned bits = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType());
    return bits % 8 == 0 ? bits / 8 : 0;
}

GLint conversionInternalFormat(GLenum pixelFormat, GLenum dataType)
{
    if (dataType == GL_UNSIGNED_BYTE && pixelFormat == GL_RGB)
        return GL_RGB8;
    if (dataType == GL_UNSIGNED_BYTE && pixelFormat == GL_RGBA)
        return GL_RGBA8;
    return GLint(pixelFormat);
}

/// Calls f(s, t, r) for every pixel of level 0.
template <typename F>
void forEachPixel(const osg::Image* image, F&& f)
{
    // The callback may overwrite the pixel it is given, as in premultiplyAlpha(), provided no
    // later pixel's result depends on the old value.
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s)
                f(unsigned(s), unsigned(t), unsigned(r));
}

/// Four 8-bit channels in one 32-bit pixel: the layout the sharpening filter works on byte
/// by byte whatever the channel order.
bool fourByteChannels(const osg::Image* image)
{
    const GLenum f = image->getPixelFormat(), t = image->getDataType();
    if (f != GL_RGBA && f != GL_BGRA)
        return false;
    return t == GL_UNSIGNED_BYTE || t == GL_UNSIGNED_INT_8_8_8_8 || t == GL_UNSIGNED_INT_8_8_8_8_REV;
}

bool readableAndWritable(const osg::Image* image)
{
    return hasPixels(image) && ImageUtils::canRead(image) && ImageUtils::canWrite(image);
}

int clampedIndex(double v, int lo, int hi)
{
    // Both bounds are compared as doubles before the cast, because converting NaN or a value
    // beyond the range of int is undefined. With bounds 0 and 255, -3.0 gives 0, 300.0 gives 255
    // and 25.6 gives 25.
    if (!(v >= lo)) // also NaN
        return lo;
    return v > hi ? hi : int(v);
}

} // namespace

// ---- Copies and conversions -----------------------------------------------------------------

osg::ref_ptr<osg::Image> ImageUtils::cloneImage(const osg::Image* image)
{
    if (!image)
        return nullptr;
    osg::ref_ptr<osg::Image> copy = new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
    copy->dirty();
    return copy;
}

osg::ref_ptr<osg::Image> ImageUtils::convert(const osg::Image* image, GLenum pixelFormat, GLenum dataType)
{
    if (!image)
        return nullptr;
    if (image->getPixelFormat() == pixelFormat && image->getDataType() == dataType) {
        // A clone keeps the internal format too, so byte images need more than a matching format
        // and type. An RGBA byte image whose internal format is plain GL_RGBA goes on and is
        // rebuilt with GL_RGBA8; types other than GL_UNSIGNED_BYTE are cloned whatever theirs is.
        const GLint internal = image->getInternalTextureFormat();
        if (dataType != GL_UNSIGNED_BYTE || (pixelFormat == GL_RGB && internal == GL_RGB8) ||
            (pixelFormat == GL_RGBA && internal == GL_RGBA8))
            return cloneImage(image);
    }
    const unsigned s = unsigned(std::max(image->s(), 0)), t = unsigned(std::max(image->t(), 0)),
                   r = unsigned(std::max(image->r(), 0));
    // RGB8 to RGBA8 by bytes, when the rows hold nothing but their pixels.
    if (pixelFormat == GL_RGBA && dataType == GL_UNSIGNED_BYTE && image->getPixelFormat() == GL_RGB &&
        image->getDataType() == GL_UNSIGNED_BYTE && hasPixels(image) && image->getRowSizeInBytes() == 3 * s) {
        // The row test above turns away padded rows: 5 RGB pixels take 15 bytes, but 16 at packing
        // 4, and the single running pointer would then drift by one byte per row.
        osg::ref_ptr<osg::Image> result = newImage(s, t, r, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1);
        const unsigned char* from = image->data();
        unsigned char* to = result->data();
        const std::size_t count = std::size_t(s) * t * r;
        for (std::size_t n = 0; n < count; ++n, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
        copyUnNormalizedMark(image, result.get());
        return result;
    }
    // A size above zero without a buffer is refused, while an image with a zero dimension passes
    // and returns before any reader is made.
    if (!canRead(image) || !canWrite(pixelFormat, dataType) || (s * t * r > 0 && !image->data()))
        return nullptr;
    osg::ref_ptr<osg::Image> result =
        newImage(s, t, r, conversionInternalFormat(pixelFormat, dataType), pixelFormat, dataType, 1);
    copyUnNormalizedMark(image, result.get());
    if (!hasPixels(image))
        return result;
    const PixelReader reader(image);
    const PixelWriter writer(result.get());
    forEachPixel(image, [&](unsigned x, unsigned y, unsigned z) { writer.writePixel(reader.readPixel(x, y, z), x, y, z); });
    return result;
}

osg::ref_ptr<osg::Image> ImageUtils::convertToRGB8(const osg::Image* image)
{
    return convert(image, GL_RGB, GL_UNSIGNED_BYTE);
}

osg::ref_ptr<osg::Image> ImageUtils::convertToRGBA8(const osg::Image* image)
{
    return convert(image, GL_RGBA, GL_UNSIGNED_BYTE);
}

bool ImageUtils::copyAsSubImage(const osg::Image* source, osg::Image* destination, int column, int row)
{
    if (!hasPixels(source) || !hasPixels(destination) || column < 0 || row < 0)
        return false;
    // The source has to fit whole, since nothing is clipped: 64 columns placed at column 192 fit a
    // destination 256 wide, at 193 they do not. Layers are paired one to one, hence the equal
    // depth.
    if (destination->s() < column + source->s() || destination->t() < row + source->t() ||
        destination->r() != source->r())
        return false;
    const std::size_t pixelBytes = wholePixelBytes(source);
    if (source->getPacking() == destination->getPacking() && source->getDataType() == destination->getDataType() &&
        source->getPixelFormat() == destination->getPixelFormat() && pixelBytes > 0) {
        // Rows are copied one at a time because a destination row may be longer than a source row;
        // only the source's pixel bytes are moved, so the pixels to either side stay as they were.
        const std::size_t rowBytes = std::size_t(source->s()) * pixelBytes;
        for (int r = 0; r < source->r(); ++r)
            for (int j = 0; j < source->t(); ++j)
                std::memcpy(destination->data(column, row + j, r), source->data(0, j, r), rowBytes);
        destination->dirty();
        return true;
    }
    if (!canRead(source) || !canWrite(destination) || isCompressed(destination))
        return false;
    const PixelReader reader(source);
    const PixelWriter writer(destination);
    forEachPixel(source, [&](unsigned x, unsigned y, unsigned z) {
        writer.writePixel(reader.readPixel(x, y, z), unsigned(column) + x, unsigned(row) + y, z);
    });
    destination->dirty();
    return true;
}

osg::ref_ptr<osg::Image> ImageUtils::cropImage(const osg::Image* image, double minX, double minY, double maxX,
                                               double maxY, double& x0, double& y0, double& x1, double& y1)
{
    if (!hasPixels(image))
        return nullptr;
    const std::size_t pixelBytes = wholePixelBytes(image);
    const double w = maxX - minX, h = maxY - minY;
    if (pixelBytes == 0 || !(w > 0) || !(h > 0))
        return nullptr;
    const int W = image->s(), H = image->t();
    // The start is rounded down and the end up, so pixels only partly inside are kept. With W =
    // 256, minX = 0, maxX = 1, x0 = 0.1 and x1 = 0.3, the first column is floor(25.6) = 25 and the
    // width ceil(76.8) - 25 = 52.
    const int firstColumn = clampedIndex(std::floor((x0 - minX) / w * W), 0, W - 1);
    const int firstRow = clampedIndex(std::floor((y0 - minY) / h * H), 0, H - 1);
    int width = clampedIndex(std::ceil((x1 - minX) / w * W) - firstColumn, 0, W);
    int height = clampedIndex(std::ceil((y1 - minY) / h * H) - firstRow, 0, H);
    // Keeps the row copies inside the image when the window ends past its edge.
    width = std::min(width, W - firstColumn);
    height = std::min(height, H - firstRow);
    if (width == 0 || height == 0)
        return nullptr;

    // The order matters, as x1 and y1 are measured from the snapped x0 and y0. In the example x0
    // becomes 25 / 256 = 0.09766 and x1 becomes 77 / 256 = 0.30078.
    x0 = firstColumn * (w / W) + minX;
    y0 = firstRow * (h / H) + minY;
    x1 = x0 + width * (w / W);
    y1 = y0 + height * (h / H);

    osg::ref_ptr<osg::Image> result = newImage(unsigned(width), unsigned(height), unsigned(image->r()),
                                               image->getInternalTextureFormat(), image->getPixelFormat(),
                                               image->getDataType(), 1);
    copyUnNormalizedMark(image, result.get());
    for (int r = 0; r < image->r(); ++r)
        for (int j = 0; j < height; ++j)
            std::memcpy(result->data(0, j, r), image->data(firstColumn, firstRow + j, r), std::size_t(width) * pixelBytes);
    return result;
}

// Appends one image per layer to `output`, keeping what is already there. An image of depth 1 is
// not copied: the list then shares the caller's object, and edits through either are seen by both.
// Any other depth without a buffer adds nothing and still returns true.
bool ImageUtils::flattenImage(osg::Image* image, std::vector<osg::ref_ptr<osg::Image>>& output)
{
    if (!image)
        return false;
    if (image->r() == 1) {
        output.emplace_back(image);
        return true;
    }
    if (!image->data())
        return true;
    const std::size_t layerBytes = image->getImageSizeInBytes();
    for (int r = 0; r < image->r(); ++r) {
        osg::ref_ptr<osg::Image> layer = new osg::Image;
        layer->allocateImage(image->s(), image->t(), 1, image->getPixelFormat(), image->getDataType(),
                             image->getPacking());
        // The layer is copied as one block, so the sizes must agree; a mismatch ends here, before
        // the memcpy could overrun the new buffer.
        if (!layer->data() || layer->getImageSizeInBytes() != layerBytes)
            return false;
        layer->setRowLength(image->getRowLength());
        layer->setOrigin(image->getOrigin());
        layer->setWriteHint(image->getWriteHint());
        layer->setFileName(image->getFileName());
        layer->setPixelAspectRatio(image->getPixelAspectRatio());
        layer->setInternalTextureFormat(image->getInternalTextureFormat());
        copyUnNormalizedMark(image, layer.get());
        std::memcpy(layer->data(), image->data(0, 0, r), layerBytes);
        output.push_back(layer);
    }
    return true;
}

// ---- Creation -------------------------------------------------------------------------------

osg::ref_ptr<osg::Image> ImageUtils::createEmptyImage(int width, int height)
{
    // Negative sizes become 0 before the cast, which would otherwise turn -1 into a huge unsigned
    // size.
    return newImage(unsigned(std::max(width, 0)), unsigned(std::max(height, 0)), 1, GL_RGBA8, GL_RGBA,
                    GL_UNSIGNED_BYTE, 1);
}

osg::Image* ImageUtils::createEmptyImage()
{
    // One image is shared by all callers and kept alive by the static reference, so a change made
    // by one is seen by the rest. The overload with sizes makes a new image per call.
    static const osg::ref_ptr<osg::Image> empty = createEmptyImage(1, 1);
    return empty.get();
}

osg::ref_ptr<osg::Image> ImageUtils::createOnePixelImage(const osg::Vec4& colour)
{
    osg::ref_ptr<osg::Image> image = createEmptyImage(1, 1);
    PixelWriter(image.get()).writePixel(colour, 0, 0);
    return image;
}

// ---- Filters and combinations ---------------------------------------------------------------

osg::ref_ptr<osg::Image> ImageUtils::createSharpenedImage(const osg::Image* image)
{
    if (!image)
        return nullptr;
    if (!fourByteChannels(image)) {
        KS_LOG(KS_OPENGL, KS_WARN, "cannot sharpen image \"" << image->getFileName()
                                                          << "\": only images of four 8-bit channels can be sharpened");
        return nullptr;
    }
    osg::ref_ptr<osg::Image> result = cloneImage(image);
    if (!hasPixels(image))
        return result;
    // Border pixels lack a neighbour and keep their cloned values, so an image less than 3 pixels
    // wide or high comes back unchanged.
    for (int r = 0; r < image->r(); ++r)
        for (int t = 1; t < image->t() - 1; ++t)
            for (int s = 1; s < image->s() - 1; ++s) {
                // Neighbours are read from the original while results go to the clone, so pixels
                // already sharpened do not feed into the next ones.
                const unsigned char* c = image->data(s, t, r);
                const unsigned char* left = image->data(s - 1, t, r);
                const unsigned char* right = image->data(s + 1, t, r);
                const unsigned char* below = image->data(s, t - 1, r);
                const unsigned char* above = image->data(s, t + 1, r);
                unsigned char* out = result->data(s, t, r);
                for (int k = 0; k < 4; ++k) {
                    // The weights sum to 1, so flat areas keep their value; 100 among four
                    // neighbours of 90 becomes 500 - 360 = 140. The same sum serves all four
                    // bytes, alpha included, which is why channel order does not matter. The clamp
                    // stops a value such as 300 from wrapping.
                    const int v = 5 * c[k] - left[k] - right[k] - below[k] - above[k];
                    out[k] = static_cast<unsigned char>(std::clamp(v, 0, 255));
                }
            }
    return result;
}

osg::ref_ptr<osg::Image> ImageUtils::createBumpMap(const osg::Image* image)
{
    if (!readableAndWritable(image))
        return nullptr;
    osg::ref_ptr<osg::Image> result = cloneImage(image);
    const PixelReader reader(image);
    const PixelWriter writer(result.get());
    const int w = image->s(), h = image->t();
    // Rows before, own and after (rows count from the bottom), columns c - 1, c, c + 1.
    static constexpr float kWeights[3][3] = {{-1, -1, 0}, {-1, 0, 1}, {0, 1, 1}};
    for (int t = 0; t < h; ++t)
        for (int s = 0; s < w; ++s) {
            if (s == 0 || t == 0 || s == w - 1 || t == h - 1) {
                writer.writePixel(osg::Vec4(0.5f, 0.5f, 0.5f, 0.5f), unsigned(s), unsigned(t));
                continue;
            }
            osg::Vec4 sum;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += reader.readPixel(unsigned(s + dx), unsigned(t + dy)) * kWeights[dy + 1][dx + 1];
            // The weights cancel out, so a flat area sums to 0 and becomes 0.5 after the shift.
            // For channels in 0..1 the sum lies within -3..3, which keeps the shifted value within
            // 0.5 ± 1/3. Alpha has been filtered as well, so the pixel's own alpha is read again
            // for the result.
            sum = sum / 9.0f + osg::Vec4(0.5f, 0.5f, 0.5f, 0.5f);
            const osg::Vec4 own = reader.readPixel(unsigned(s), unsigned(t));
            writer.writePixel(osg::Vec4(sum.r() * 0.2989f, sum.g() * 0.587f, sum.b() * 0.114f, own.a()), unsigned(s),
                              unsigned(t));
        }
    return result;
}

bool ImageUtils::mix(osg::Image* destination, const osg::Image* source, float factor)
{
    if (!hasPixels(destination) || !hasPixels(source) || destination->s() != source->s() ||
        destination->t() != source->t() || destination->r() != source->r() || !canRead(source) ||
        !canRead(destination) || !canWrite(destination))
        return false;
    const float a = std::clamp(factor, 0.0f, 1.0f);
    const bool sourceAlpha = hasAlphaChannel(source), destinationAlpha = hasAlphaChannel(destination);
    const PixelReader from(source);
    // This reader and the writer share one image; mixing in place works because each pixel is read
    // before it is overwritten.
    const PixelReader into(destination);
    const PixelWriter writer(destination);
    forEachPixel(source, [&](unsigned s, unsigned t, unsigned r) {
        const osg::Vec4 sc = from.readPixel(s, t, r);
        const osg::Vec4 dc = into.readPixel(s, t, r);
        // Source alpha scales the factor: with factor 0.5 and source alpha 0.5, f is 0.25, and a
        // destination red of 0.8 mixed with 0.4 gives 0.6 + 0.1 = 0.7. A destination without alpha
        // counts as opaque, and the alpha written is the larger of f and the destination's.
        const float f = sourceAlpha ? sc.a() * a : a;
        const float da = destinationAlpha ? dc.a() : 1.0f;
        writer.writePixel(osg::Vec4(dc.r() * (1 - f) + sc.r() * f, dc.g() * (1 - f) + sc.g() * f,
                                    dc.b() * (1 - f) + sc.b() * f, std::max(f, da)),
                          s, t, r);
    });
    destination->dirty();
    return true;
}

bool ImageUtils::premultiplyAlpha(osg::Image* image)
{
    if (!readableAndWritable(image))
        return false;
    const PixelReader reader(image);
    const PixelWriter writer(image);
    forEachPixel(image, [&](unsigned s, unsigned t, unsigned r) {
        const osg::Vec4 c = reader.readPixel(s, t, r);
        // Nothing records that this was done: (0.8, 0.4, 0.2, 0.5) becomes (0.4, 0.2, 0.1, 0.5),
        // and a second call would halve the colours again.
        writer.writePixel(osg::Vec4(c.r() * c.a(), c.g() * c.a(), c.b() * c.a(), c.a()), s, t, r);
    });
    image->dirty();
    return true;
}

// Lets pixels at or below maxAlpha take the colour and alpha of a neighbour above it, first along
// rows and then along columns. The image is changed in place, so the column pass starts from what
// the row pass wrote.
bool ImageUtils::featherAlphaRegions(osg::Image* image, float maxAlpha)
{
    if (!readableAndWritable(image))
        return false;
    const PixelReader reader(image);
    const PixelWriter writer(image);
    // One walk along a line of `count` pixels, `at(i)` giving the pixel's coordinates.
    const auto walk = [&](int count, auto at) {
        for (int i = 0; i < count; ++i) {
            const auto [s, t, r] = at(i);
            if (reader.readPixel(s, t, r).a() > maxAlpha)
                continue;
            // The next pixel is tried first. This walk has not written it yet, so of a run of
            // faint pixels before a stronger one only the last changes: alphas 0, 0, 1 become 0,
            // 1, 1 when maxAlpha is 0.
            if (i + 1 < count) {
                const auto [ns, nt, nr] = at(i + 1);
                const osg::Vec4 next = reader.readPixel(ns, nt, nr);
                if (next.a() > maxAlpha) {
                    writer.writePixel(next, s, t, r);
                    continue;
                }
            }
            if (i > 0) {
                const auto [ps, pt, pr] = at(i - 1);
                const osg::Vec4 previous = reader.readPixel(ps, pt, pr);
                if (previous.a() > maxAlpha) {
                    writer.writePixel(previous, s, t, r);
                    return;
                }
            }
        }
    };
    struct Coord {
        unsigned s, t, r;
    };
    for (int r = 0; r < image->r(); ++r) {
        for (int t = 0; t < image->t(); ++t)
            walk(image->s(), [&](int i) { return Coord{unsigned(i), unsigned(t), unsigned(r)}; });
        for (int s = 0; s < image->s(); ++s)
            walk(image->t(), [&](int i) { return Coord{unsigned(s), unsigned(i), unsigned(r)}; });
    }
    image->dirty();
    return true;
}

// ---- Content tests --------------------------------------------------------------------------

bool ImageUtils::hasTransparency(const osg::Image* image, float threshold)
{
    if (!hasPixels(image) || !hasAlphaChannel(image) || !canRead(image))
        return false;
    const PixelReader reader(image);
    // The scan ends at the first pixel below the threshold; alpha equal to it does not count as
    // transparent.
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s)
                if (reader.readPixel(unsigned(s), unsigned(t), unsigned(r)).a() < threshold)
                    return true;
    return false;
}

bool ImageUtils::isEmptyImage(const osg::Image* image, float alphaThreshold)
{
    // An image without alpha or without a reader is never called empty, while a readable one with
    // no pixels is.
    if (!image || !hasAlphaChannel(image) || !canRead(image))
        return false;
    if (!hasPixels(image))
        return true;
    const PixelReader reader(image);
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s)
                if (reader.readPixel(unsigned(s), unsigned(t), unsigned(r)).a() > alphaThreshold)
                    return false;
    return true;
}

bool ImageUtils::isSingleColorImage(const osg::Image* image, float threshold)
{
    if (!image || !canRead(image))
        return false;
    // A zero dimension counts as one colour, as no pixels can differ; dimensions above zero
    // without a buffer give false.
    if (!hasPixels(image))
        return image->r() == 0 || image->s() == 0 || image->t() == 0;
    const PixelReader reader(image);
    const osg::Vec4 first = reader.readPixel(0, 0, 0);
    for (int r = 0; r < image->r(); ++r)
        for (int t = 0; t < image->t(); ++t)
            for (int s = 0; s < image->s(); ++s) {
                // Channels are compared with pixel (0, 0, 0), not with the neighbour, so a slow
                // gradient is noticed: with a threshold of 0.1, reds of 0.0, 0.06 and 0.12 fail at
                // the third.
                const osg::Vec4 c = reader.readPixel(unsigned(s), unsigned(t), unsigned(r));
                for (int k = 0; k < 4; ++k)
                    if (std::fabs(c[k] - first[k]) > threshold)
                        return false;
            }
    return true;
}

bool ImageUtils::areEquivalent(const osg::Image* a, const osg::Image* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Layout is compared before bytes, so the same picture stored in another format or packing is
    // not equivalent. Equal sizes also keep the memcmp within both buffers.
    if (a->s() != b->s() || a->t() != b->t() || a->r() != b->r() ||
        a->getInternalTextureFormat() != b->getInternalTextureFormat() || a->getPixelFormat() != b->getPixelFormat() ||
        a->getDataType() != b->getDataType() || a->getPacking() != b->getPacking() ||
        a->getImageSizeInBytes() != b->getImageSizeInBytes())
        return false;
    // Two images without buffers are equal here; a buffer on one side only makes them differ.
    if (!a->data() || !b->data())
        return a->data() == b->data();
    return std::memcmp(a->data(), b->data(), a->getImageSizeInBytes()) == 0;
}

} // namespace keelson
