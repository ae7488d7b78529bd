/*
 * Gives single pixels of osg images as RGBA colours, whatever the order and type of their stored
 * components, and builds resizing, mipmaps and quadrant upsampling on that. A PixelReader or
 * PixelWriter picks one function for the image's pixel format and data type when it is made, and
 * keeps the pixel, row and layer sizes and the value scale beside it. The not-normalised mark, a
 * user object on the image, enters that scale, so it must be set before the reader or writer is
 * made. Both mipmap builders lay out one block for all levels and fill it through resizeImage. The
 * visitor at the end walks from nodes through state sets and textures to their images.
 */
#include "keelson/scene/util/image_utils.hpp"
#include "keelson/scene/util/dxt_codec.hpp"
#include "keelson/scene/util/image_layout.hpp"

#include <osg/StateSet>
#include <osg/ValueObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#ifndef GL_UNSIGNED_INT_8_8_8_8_REV
#define GL_UNSIGNED_INT_8_8_8_8_REV 0x8367
#endif
#ifndef GL_UNSIGNED_BYTE_3_3_2
#define GL_UNSIGNED_BYTE_3_3_2 0x8032
#endif
#ifndef GL_UNSIGNED_SHORT_5_5_5_1
#define GL_UNSIGNED_SHORT_5_5_5_1 0x8034
#endif
#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#endif
#ifndef GL_BGR
#define GL_BGR 0x80E0
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace keelson {

namespace {

using image_detail::copyUnNormalizedMark;
using image_detail::newImage;

// The key of the mark in the image's user data. isUnNormalized and markAsUnNormalized both look it
// up, so data marked under another name reads as normalised.
constexpr const char* kUnNormalizedName = "Tarnwick.unnormalized";

using PixelReader = ImageUtils::PixelReader;
using PixelWriter = ImageUtils::PixelWriter;

// Components per pixel in memory and their order, by pixel format.
template <GLenum F>
constexpr int componentCount()
{
    if constexpr (F == GL_RGB || F == GL_BGR)
        return 3;
    else if constexpr (F == GL_RGBA || F == GL_BGRA)
        return 4;
    else if constexpr (F == GL_LUMINANCE_ALPHA)
        return 2;
    else
        return 1;
}

// Puts components in memory order into RGBA. Alpha alone gives white with that alpha, formats
// without alpha get 1, and the last branch spreads a single component over red, green and blue: a
// GL_RED value of 0.5 reads as (0.5, 0.5, 0.5, 1).
template <GLenum F>
osg::Vec4 assemble(const float* c)
{
    if constexpr (F == GL_ALPHA)
        return {1, 1, 1, c[0]};
    else if constexpr (F == GL_RGB)
        return {c[0], c[1], c[2], 1};
    else if constexpr (F == GL_RGBA)
        return {c[0], c[1], c[2], c[3]};
    else if constexpr (F == GL_LUMINANCE_ALPHA)
        return {c[0], c[0], c[0], c[1]};
    else if constexpr (F == GL_BGR)
        return {c[2], c[1], c[0], 1};
    else if constexpr (F == GL_BGRA)
        return {c[2], c[1], c[0], c[3]};
    else
        return {c[0], c[0], c[0], 1};
}

// The way back from assemble. The array needs room for four floats even for three-component
// formats, because the RGB and BGR branches also fill c[3]; writePlain then stores only the first
// componentCount of them. Single-component formats other than alpha keep red and drop the rest.
template <GLenum F>
void disassemble(const osg::Vec4& v, float* c)
{
    if constexpr (F == GL_ALPHA) {
        c[0] = v.a();
    } else if constexpr (F == GL_RGB || F == GL_RGBA) {
        c[0] = v.r(), c[1] = v.g(), c[2] = v.b(), c[3] = v.a();
    } else if constexpr (F == GL_LUMINANCE_ALPHA) {
        c[0] = v.r(), c[1] = v.a();
    } else if constexpr (F == GL_BGR || F == GL_BGRA) {
        c[0] = v.b(), c[1] = v.g(), c[2] = v.r(), c[3] = v.a();
    } else {
        c[0] = v.r();
    }
}

// Stored integer -> value multiplier of a normalised component type.
template <typename T>
constexpr double typeScale()
{
    // Signed types divide by their maximum plus one, so an int8_t of -128 reads as -1 and 127 as
    // 127/128. Unsigned types divide by the maximum itself, so a byte of 255 reads as 1.
    if constexpr (std::is_floating_point_v<T>)
        return 1.0;
    else if constexpr (std::is_signed_v<T>)
        return 1.0 / (double(std::numeric_limits<T>::max()) + 1.0);
    else
        return 1.0 / double(std::numeric_limits<T>::max());
}

// Fits a value already divided by the scale into the stored type. Integers are rounded and then
// held within the type's limits: 1.0 in an int8_t component arrives as 128 and is stored as 127.
template <typename T>
T storeValue(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return T(v);
    } else {
        // Clamping lets a NaN through, and converting one to an integer is undefined, so it
        // becomes 0 first.
        if (std::isnan(v))
            return T(0);
        // A double holds the limits of the 32-bit types exactly. A float would round the upper
        // ones up, and the cast after the clamp could then leave the type's range.
        const double lo = double(std::numeric_limits<T>::min());
        const double hi = double(std::numeric_limits<T>::max());
        return T(std::clamp(std::nearbyint(v), lo, hi));
    }
}

// Reads the components one by one and multiplies each by the reader's scale, which is 1 for images
// marked as not normalised. The memcpy is needed because rows can be packed to single bytes, so a
// component's address need not be aligned for its type.
template <GLenum F, typename T>
osg::Vec4 readPlain(const PixelReader& reader, unsigned s, unsigned t, unsigned r, unsigned m)
{
    const unsigned char* p = reader.data(s, t, r, m);
    float c[4] = {0, 0, 0, 0};
    for (int i = 0; i < componentCount<F>(); ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        c[i] = float(double(float(v)) * reader.scale());
    }
    return assemble<F>(c);
}

// Divides by the same scale that readPlain multiplies by, so a value comes back after a write up
// to rounding: 0.2 in a byte image becomes 51 and reads as 51/255.
template <GLenum F, typename T>
void writePlain(const PixelWriter& writer, const osg::Vec4& colour, unsigned s, unsigned t, unsigned r, unsigned m)
{
    unsigned char* p = writer.data(s, t, r, m);
    float c[4];
    disassemble<F>(colour, c);
    for (int i = 0; i < componentCount<F>(); ++i) {
        const T v = storeValue<T>(double(c[i]) / writer.scale());
        std::memcpy(p + i * sizeof(T), &v, sizeof(T));
    }
}

// Answers for a reader without an image or without an entry for its format and type. It touches no
// image data, so it also works where there is none.
osg::Vec4 readWhite(const PixelReader&, unsigned, unsigned, unsigned, unsigned)
{
    return {1, 1, 1, 1};
}

// The writer's counterpart: pixels written to an image without a matching entry are dropped
// without a sign, which is why callers ask canWrite first.
void writeNothing(const PixelWriter&, const osg::Vec4&, unsigned, unsigned, unsigned, unsigned) {}

// Red sits in the top three bits, green in the next three and blue in the lowest two: 0xE3 reads
// as (1, 0, 1, 1). The fields are scaled here, so neither the reader's scale nor the
// not-normalised mark has an effect.
osg::Vec4 read332(const PixelReader& reader, unsigned s, unsigned t, unsigned r, unsigned m)
{
    const uint8_t p = *reader.data(s, t, r, m);
    return {float((p >> 5) & 7) / 7.0f, float((p >> 2) & 7) / 7.0f, float(p & 3) / 3.0f, 1.0f};
}

// Turns a colour value into a bit field from 0 to maxValue. Clamping first keeps a value above 1
// from spilling into the neighbouring field; 0.5 in a five-bit field is 15.5 and rounds to 16 in
// the default rounding mode.
unsigned packedField(float v, unsigned maxValue)
{
    // As in storeValue, the clamp would not stop a NaN from reaching the integer conversion.
    if (std::isnan(v))
        return 0;
    return unsigned(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * float(maxValue)));
}

void write332(const PixelWriter& writer, const osg::Vec4& colour, unsigned s, unsigned t, unsigned r, unsigned m)
{
    *writer.data(s, t, r, m) =
        uint8_t(packedField(colour.r(), 7) << 5 | packedField(colour.g(), 7) << 2 | packedField(colour.b(), 3));
}

// Five bits each of red, green and blue from the top down, and alpha in the lowest bit: 0xF801
// reads as opaque red, (1, 0, 0, 1).
osg::Vec4 read5551(const PixelReader& reader, unsigned s, unsigned t, unsigned r, unsigned m)
{
    uint16_t p;
    std::memcpy(&p, reader.data(s, t, r, m), 2);
    return {float((p >> 11) & 31) / 31.0f, float((p >> 6) & 31) / 31.0f, float((p >> 1) & 31) / 31.0f, float(p & 1)};
}

// One bit of alpha is left, set from 0.15 upwards rather than from one half: an alpha of 0.2 is
// stored as 1 and reads back as fully opaque, while 0.1 becomes 0.
void write5551(const PixelWriter& writer, const osg::Vec4& colour, unsigned s, unsigned t, unsigned r, unsigned m)
{
    const uint16_t p = uint16_t(packedField(colour.r(), 31) << 11 | packedField(colour.g(), 31) << 6 |
                                packedField(colour.b(), 31) << 1 | (colour.a() >= 0.15f ? 1 : 0));
    std::memcpy(writer.data(s, t, r, m), &p, 2);
}

// Blocks of 4 × 4 pixels, ceil(width / 4) to a row; the base data whatever the layer or level.
// The colours are the 8-bit ones of the block decoder, so both read the same values. The
// format has no alpha: the transparent index reads opaque black.
osg::Vec4 readDxt1(const PixelReader& reader, unsigned s, unsigned t, unsigned, unsigned)
{
    const osg::Image* image = reader.image();
    // A width of 10 gives 3 blocks of 8 bytes to a row. Pixel (9, 5) then lies in block 1 * 3 + 2
    // = 5, which starts at byte 40, at place (1, 1) within it.
    const unsigned blocksPerRow = (unsigned(image->s()) + 3) / 4;
    const unsigned char* block = image->data() + 8 * (std::size_t(t / 4) * blocksPerRow + s / 4);
    uint8_t rgba[4];
    const uint32_t word = dxt1BlockPixel(block, s % 4, t % 4);
    std::memcpy(rgba, &word, 4);
    return {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, 1.0f};
}

// The packed types return the same function for every pixel format, since their bit layout already
// fixes the order of the components. A type without an entry gives nullptr, which chooseReader
// replaces.
template <GLenum F>
ImageUtils::ReadFunction readerForType(GLenum dataType)
{
    switch (dataType) {
    case GL_BYTE:
        return &readPlain<F, int8_t>;
    case GL_UNSIGNED_BYTE:
    // This packed type is read as separate bytes in memory order, which matches its layout on
    // little-endian machines.
    case GL_UNSIGNED_INT_8_8_8_8_REV:
        return &readPlain<F, uint8_t>;
    case GL_SHORT:
        return &readPlain<F, int16_t>;
    case GL_UNSIGNED_SHORT:
        return &readPlain<F, uint16_t>;
    case GL_INT:
        return &readPlain<F, int32_t>;
    case GL_UNSIGNED_INT:
        return &readPlain<F, uint32_t>;
    case GL_FLOAT:
        return &readPlain<F, float>;
    case GL_UNSIGNED_BYTE_3_3_2:
        return &read332;
    case GL_UNSIGNED_SHORT_5_5_5_1:
        return &read5551;
    default:
        return nullptr;
    }
}

// The types are those of readerForType without GL_UNSIGNED_INT_8_8_8_8_REV. An image of that type
// can therefore be read but not written, and resizeImage produces a GL_RGBA byte image from it
// when it makes the output itself.
template <GLenum F>
ImageUtils::WriteFunction writerForType(GLenum dataType)
{
    switch (dataType) {
    case GL_BYTE:
        return &writePlain<F, int8_t>;
    case GL_UNSIGNED_BYTE:
        return &writePlain<F, uint8_t>;
    case GL_SHORT:
        return &writePlain<F, int16_t>;
    case GL_UNSIGNED_SHORT:
        return &writePlain<F, uint16_t>;
    case GL_INT:
        return &writePlain<F, int32_t>;
    case GL_UNSIGNED_INT:
        return &writePlain<F, uint32_t>;
    case GL_FLOAT:
        return &writePlain<F, float>;
    case GL_UNSIGNED_BYTE_3_3_2:
        return &write332;
    case GL_UNSIGNED_SHORT_5_5_5_1:
        return &write5551;
    default:
        return nullptr;
    }
}

// The reader and writer tables: nullptr where the pair has no entry.
template <template <GLenum> class Pick, typename Fn>
Fn choose(GLenum pixelFormat, GLenum dataType)
{
    // Turns the run-time format into a template argument. A format added here also needs its
    // branch in componentCount, assemble and disassemble, whose last branches would otherwise
    // treat it as a single component.
    switch (pixelFormat) {
    case GL_DEPTH_COMPONENT:
        return Pick<GL_DEPTH_COMPONENT>::get(dataType);
    case GL_RED:
        return Pick<GL_RED>::get(dataType);
    case GL_ALPHA:
        return Pick<GL_ALPHA>::get(dataType);
    case GL_RGB:
        return Pick<GL_RGB>::get(dataType);
    case GL_RGBA:
        return Pick<GL_RGBA>::get(dataType);
    case GL_LUMINANCE:
        return Pick<GL_LUMINANCE>::get(dataType);
    case GL_LUMINANCE_ALPHA:
        return Pick<GL_LUMINANCE_ALPHA>::get(dataType);
    case GL_BGR:
        return Pick<GL_BGR>::get(dataType);
    case GL_BGRA:
        return Pick<GL_BGRA>::get(dataType);
    default:
        return nullptr;
    }
}

// Wraps the function template in a class, because choose takes a template as its parameter and C++
// allows only class or alias templates there.
template <GLenum F>
struct PickReader {
    static ImageUtils::ReadFunction get(GLenum type) { return readerForType<F>(type); }
};
template <GLenum F>
struct PickWriter {
    static ImageUtils::WriteFunction get(GLenum type) { return writerForType<F>(type); }
};

// Asks for the reader of unsigned bytes as a probe: each format in the table has one, so a
// non-null answer means that the format itself is known. Nothing is said about other data types.
bool knownReadFormat(GLenum pixelFormat)
{
    return pixelFormat == GL_COMPRESSED_RGB_S3TC_DXT1_EXT ||
           choose<PickReader, ImageUtils::ReadFunction>(pixelFormat, GL_UNSIGNED_BYTE) != nullptr;
}

// Never returns nullptr, so a PixelReader can call its function unchecked. DXT1 is handled before
// the table because its blocks do not depend on the data type.
ImageUtils::ReadFunction chooseReader(GLenum pixelFormat, GLenum dataType)
{
    if (pixelFormat == GL_COMPRESSED_RGB_S3TC_DXT1_EXT)
        return &readDxt1;
    ImageUtils::ReadFunction f = choose<PickReader, ImageUtils::ReadFunction>(pixelFormat, dataType);
    return f ? f : &readWhite;
}

// Unlike chooseReader this passes nullptr on, and canWrite relies on it. DXT1 has no entry, so
// compressed images are never written.
ImageUtils::WriteFunction chooseWriter(GLenum pixelFormat, GLenum dataType)
{
    return choose<PickWriter, ImageUtils::WriteFunction>(pixelFormat, dataType);
}

// The factor from stored number to value. Without normalising, a byte of 200 reads as 200 instead
// of 200/255. Floats and the packed types end in the default: floats are values already, and the
// packed readers scale their own fields. The integer cases must name the same C++ types as
// readerForType.
double componentScale(GLenum dataType, bool normalise)
{
    if (!normalise)
        return 1.0;
    switch (dataType) {
    case GL_BYTE:
        return typeScale<int8_t>();
    case GL_UNSIGNED_BYTE:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
        return typeScale<uint8_t>();
    case GL_SHORT:
        return typeScale<int16_t>();
    case GL_UNSIGNED_SHORT:
        return typeScale<uint16_t>();
    case GL_INT:
        return typeScale<int32_t>();
    case GL_UNSIGNED_INT:
        return typeScale<uint32_t>();
    default:
        return 1.0;
    }
}

// Rows of level m hold max(s >> m, 1) pixels (shifting the base row's bytes would overrun the
// level when the width is not a power of two).
std::size_t levelRowBytes(const osg::Image* image, unsigned m)
{
    return osg::Image::computeRowWidthInBytes(std::max(image->s() >> m, 1), image->getPixelFormat(),
                                              image->getDataType(), image->getPacking());
}

// Nothing is checked here: the pixel must lie within the image and the level must exist. The sizes
// kept by the reader or writer describe level 0 only, so a higher level works out its own row
// length.
const unsigned char* pixelAddress(const osg::Image* image, uint32_t pixelBytes, uint32_t rowBytes,
                                  uint32_t imageBytes, unsigned s, unsigned t, unsigned r, unsigned m)
{
    if (m == 0)
        return image->data() + std::size_t(s) * pixelBytes + std::size_t(t) * rowBytes + std::size_t(r) * imageBytes;
    // The layer r plays no part above level 0; writeExtent refuses deeper writes to those levels
    // for that reason.
    return image->getMipmapData(m) + std::size_t(s) * pixelBytes + std::size_t(t) * levelRowBytes(image, m);
}

// Bytes from the start of the image data to the end of the last pixel a width × height ×
// depth write at `level` touches; 0 when the level does not exist.
std::size_t writeExtent(const osg::Image* image, unsigned width, unsigned height, unsigned depth, unsigned level)
{
    // Width, height and depth must be at least 1, since one is subtracted from each without a
    // sign; resizeImage skips this check for empty sizes.
    const std::size_t pixelBytes = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) / 8;
    const std::size_t rowBytes = image->getRowSizeInBytes();
    // The offset of the last pixel plus that pixel. For 4 x 2 RGB bytes in rows of 12 this is 3 *
    // 3 + 1 * 12 + 3 = 24.
    if (level == 0)
        return std::size_t(width - 1) * pixelBytes + std::size_t(height - 1) * rowBytes +
               std::size_t(depth - 1) * image->getImageSizeInBytes() + pixelBytes;
    if (level >= image->getNumMipmapLevels() || depth > 1)
        return 0;
    return std::size_t(image->getMipmapData(level) - image->data()) + std::size_t(width - 1) * pixelBytes +
           std::size_t(height - 1) * levelRowBytes(image, level) + pixelBytes;
}

// Decides whether a caller's image can take the write before a byte of it changes. Format and type
// must equal the input's, since resizeImage does not convert into a given output.
bool outputFits(const osg::Image* input, const osg::Image* output, unsigned width, unsigned height, unsigned level)
{
    if (output->getPixelFormat() != input->getPixelFormat() || output->getDataType() != input->getDataType())
        return false;
    // The sides of a level are shifted down without a minimum of 1: an output 5 pixels wide has 2
    // at level 1, so a width of 3 is refused there.
    if (width > (unsigned(output->s()) >> level) || height > (unsigned(output->t()) >> level) ||
        unsigned(input->r()) > unsigned(output->r()) || output->data() == nullptr)
        return false;
    // The sides alone do not prove that the level exists or that its bytes lie within the
    // allocation, so the end of the write is compared with the whole block.
    const std::size_t extent = writeExtent(output, width, height, unsigned(input->r()), level);
    return extent != 0 && extent <= output->getTotalSizeInBytesIncludingMipmaps();
}

// The shared layout of both mipmap builders: one block, level i of (s >> i) × (t >> i) pixels.
osg::ref_ptr<osg::Image> mipmapLayout(const osg::Image* source)
{
    const unsigned s = unsigned(source->s()), t = unsigned(source->t());
    const int levels = osg::Image::computeNumberOfMipmapLevels(int(s), int(t), 1);
    const std::size_t pixelBytes = source->getRowSizeInBytes() / s;
    osg::Image::MipmapDataType offsets;
    std::size_t total = 0;
    for (int i = 0; i < levels; ++i) {
        // The scene graph's list of offsets starts with level 1, as level 0 always begins at 0.
        if (i > 0)
            offsets.push_back(unsigned(total));
        // A 4 x 4 RGBA byte image takes 64, 16 and 4 bytes, so the offsets are 64 and 80 and the
        // total is 84. When a side reaches 0 the level adds nothing: 4 x 1 has three levels, but
        // only the first holds pixels.
        total += std::size_t(s >> i) * std::size_t(t >> i) * pixelBytes;
    }
    auto* block = new unsigned char[total];
    std::memset(block, 0, total);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // The image takes the block over and frees it with delete[], so it must come from new[]. The
    // packing of 1 keeps the rows without padding, as the level sizes above assume.
    image->setImage(int(s), int(t), 1, source->getInternalTextureFormat(), source->getPixelFormat(),
                    source->getDataType(), block, osg::Image::USE_NEW_DELETE, 1);
    // Must follow setImage, which clears the list of levels.
    image->setMipmapLevels(offsets);
    copyUnNormalizedMark(source, image.get());
    return image;
}

// The result gets the source's own format and type, so the source must be writable as well as
// readable; this rules out DXT1. The positive width also guards the division by s in mipmapLayout.
bool mipmapSourceUsable(const osg::Image* image)
{
    return image && image->s() > 0 && image->t() > 0 && image->data() && ImageUtils::canRead(image) &&
           ImageUtils::canWrite(image);
}

} // namespace

// Without an image the reader keeps the white function and its other defaults. Otherwise sizes,
// mark and scale are taken once: a reader made before the image is marked or given another layout
// goes on using the old ones.
ImageUtils::PixelReader::PixelReader(const osg::Image* image) : _read(&readWhite), _image(image)
{
    if (!image)
        return;
    _read = chooseReader(image->getPixelFormat(), image->getDataType());
    _pixelBytes = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) / 8;
    _rowBytes = image->getRowSizeInBytes();
    _imageBytes = image->getImageSizeInBytes();
    _normalise = !isUnNormalized(image);
    _scale = componentScale(image->getDataType(), _normalise);
}

const unsigned char* ImageUtils::PixelReader::data(unsigned s, unsigned t, unsigned r, unsigned m) const
{
    return pixelAddress(_image, _pixelBytes, _rowBytes, _imageBytes, s, t, r, m);
}

// Maps 0 to 1 onto the centres of the first and last pixel, so u and v must stay in that range.
// For a width of 5, u = 0.3 gives x = 1.2: pixels 1 and 2 are mixed 0.8 to 0.2 with bilinear set,
// and pixel 1 is taken without it.
osg::Vec4 ImageUtils::PixelReader::sample(double u, double v, unsigned r, unsigned m) const
{
    const unsigned width = unsigned(_image->s()), height = unsigned(_image->t());
    const double x = u * double(width - 1), y = v * double(height - 1);
    if (!bilinear)
        return readPixel(unsigned(x), unsigned(y), r, m);
    auto neighbours = [](double c, unsigned size, unsigned& c0, unsigned& c1, float& f) {
        const float low = std::max(std::floor(float(c)), 0.0f);
        c0 = unsigned(low);
        c1 = std::min(c0 + 1, size - 1);
        // At the last pixel both neighbours are the same one; the weight of 0 avoids dividing by
        // zero.
        f = c1 > c0 ? float((c - double(c0)) / double(c1 - c0)) : 0.0f;
    };
    unsigned s0, s1, t0, t1;
    float fx, fy;
    neighbours(x, width, s0, s1, fx);
    neighbours(y, height, t0, t1, fy);
    const osg::Vec4 p00 = readPixel(s0, t0, r, m), p10 = readPixel(s1, t0, r, m);
    const osg::Vec4 p01 = readPixel(s0, t1, r, m), p11 = readPixel(s1, t1, r, m);
    return (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
}

// The function stays writeNothing unless the table has an entry, so an unsupported image can be
// given to a writer without being changed.
ImageUtils::PixelWriter::PixelWriter(osg::Image* image) : _image(image), _write(&writeNothing)
{
    if (!image)
        return;
    _pixelBytes = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) / 8;
    _rowBytes = image->getRowSizeInBytes();
    _imageBytes = image->getImageSizeInBytes();
    _normalise = !isUnNormalized(image);
    _scale = componentScale(image->getDataType(), _normalise);
    if (WriteFunction f = chooseWriter(image->getPixelFormat(), image->getDataType()))
        _write = f;
}

unsigned char* ImageUtils::PixelWriter::data(unsigned s, unsigned t, unsigned r, unsigned m) const
{
    // The cast only removes the const that pixelAddress adds; the constructor took the image as
    // writable.
    return const_cast<unsigned char*>(pixelAddress(_image, _pixelBytes, _rowBytes, _imageBytes, s, t, r, m));
}

// Only the pixel format counts. A known format with a data type outside the table still passes,
// and its pixels then read as white.
bool ImageUtils::canRead(GLenum pixelFormat, GLenum)
{
    return knownReadFormat(pixelFormat);
}

bool ImageUtils::canRead(const osg::Image* image)
{
    return image && canRead(image->getPixelFormat(), image->getDataType());
}

bool ImageUtils::canWrite(GLenum pixelFormat, GLenum dataType)
{
    return chooseWriter(pixelFormat, dataType) != nullptr;
}

bool ImageUtils::canWrite(const osg::Image* image)
{
    return image && canWrite(image->getPixelFormat(), image->getDataType());
}

bool ImageUtils::canConvert(const osg::Image* image, GLenum pixelFormat, GLenum dataType)
{
    return canRead(image) && canWrite(pixelFormat, dataType);
}

bool ImageUtils::sameFormat(const osg::Image* a, const osg::Image* b)
{
    return a && b && a->getPixelFormat() == b->getPixelFormat() && a->getDataType() == b->getDataType();
}

// sameFormat comes first and is false for a null image, so the sizes are read only when both
// exist. The internal formats are not compared.
bool ImageUtils::textureArrayCompatible(const osg::Image* a, const osg::Image* b)
{
    return sameFormat(a, b) && a->s() == b->s() && a->t() == b->t() && a->r() == b->r();
}

// Goes by the pixel format alone: an RGBA image whose pixels are all opaque still answers true.
bool ImageUtils::hasAlphaChannel(const osg::Image* image)
{
    if (!image)
        return false;
    switch (image->getPixelFormat()) {
    case GL_RGBA:
    case GL_LUMINANCE_ALPHA:
    case GL_BGRA:
    case 0x83F1: // DXT1 with alpha
    case 0x83F2: // DXT3
    case 0x83F3: // DXT5
    case 0x8C02: // PVRTC 4 bpp RGBA
    case 0x8C03: // PVRTC 2 bpp RGBA
        return true;
    default:
        return false;
    }
}

bool ImageUtils::isCompressed(const osg::Image* image)
{
    if (!image)
        return false;
    const GLenum f = image->getPixelFormat();
    // The ranges include both ends. A compressed image is not necessarily readable here: of these
    // formats only DXT1 without alpha has a reader.
    return (f >= 0x83F0 && f <= 0x83F3) || (f >= 0x84E9 && f <= 0x84EE) || (f >= 0x8C00 && f <= 0x8C03) ||
           (f >= 0x8DBB && f <= 0x8DBE);
}

// Looks at the internal format only, not at the data type: float pixels under an unsized format
// such as GL_RGBA answer false.
bool ImageUtils::isFloatingPointInternalFormat(GLint internalFormat)
{
    switch (internalFormat) {
    case 0x822D: // R16F
    case 0x822E: // R32F
    case 0x822F: // RG16F
    case 0x8230: // RG32F
    case 0x8C3A: // R11F_G11F_B10F
    case 0x8C3D: // RGB9_E5
    case 0x8CAC: // DEPTH_COMPONENT32F
    case 0x8CAD: // DEPTH32F_STENCIL8
        return true;
    default:
        // RGBA32F .. LUMINANCE_ALPHA16F
        return internalFormat >= 0x8814 && internalFormat <= 0x881F;
    }
}

bool ImageUtils::isPowerOfTwo(const osg::Image* image)
{
    if (!image)
        return false;
    // Subtracting one flips the lowest set bit and those below it, so a single bit leaves nothing:
    // 64 & 63 is 0, but 96 & 95 is 64. A side of 0 passes as well.
    const auto single = [](int v) { return (unsigned(v) & (unsigned(v) - 1)) == 0; };
    return single(image->s()) && single(image->t());
}

// Chooses by pixel format and total bits, so only RGBA of 32 bits and RGB of 24 qualify. In the
// other cases mode keeps the caller's value and the result is false.
bool ImageUtils::computeTextureCompressionMode(const osg::Image* image, osg::Texture::InternalFormatMode& mode)
{
    if (!image)
        return false;
    if (image->getPixelFormat() == GL_RGBA && image->getPixelSizeInBits() == 32) {
        mode = osg::Texture::USE_S3TC_DXT5_COMPRESSION;
        return true;
    }
    if (image->getPixelFormat() == GL_RGB && image->getPixelSizeInBits() == 24) {
        mode = osg::Texture::USE_S3TC_DXT1_COMPRESSION;
        return true;
    }
    return false;
}

// Gives byte images in RGB or RGBA a sized internal format; every other image keeps the one it
// has.
void ImageUtils::fixInternalFormat(osg::Image* image)
{
    if (!image || image->getDataType() != GL_UNSIGNED_BYTE)
        return;
    if (image->getPixelFormat() == GL_RGB)
        image->setInternalTextureFormat(GL_RGB8);
    else if (image->getPixelFormat() == GL_RGBA)
        image->setInternalTextureFormat(GL_RGBA8);
}

bool ImageUtils::isUnNormalized(const osg::Image* image)
{
    if (!image || !image->getUserDataContainer())
        return false;
    const auto* value =
        dynamic_cast<const osg::BoolValueObject*>(image->getUserDataContainer()->getUserObject(kUnNormalizedName));
    // A missing object, one of another class under the same name and a stored false all count as
    // normalised.
    return value && value->getValue();
}

void ImageUtils::markAsUnNormalized(osg::Image* image, bool value)
{
    if (!image)
        return;
    osg::UserDataContainer* container = image->getOrCreateUserDataContainer();
    // For a name that is not there the container returns its number of objects, which the
    // comparison below uses to tell replacing from adding. Marking an image twice thus leaves one
    // entry.
    const unsigned index = container->getUserObjectIndex(kUnNormalizedName);
    osg::ref_ptr<osg::BoolValueObject> object = new osg::BoolValueObject(kUnNormalizedName, value);
    if (index < container->getNumUserObjects())
        container->setUserObject(index, object.get());
    else
        container->addUserObject(object.get());
}

// Scales every layer of the input into level mipmapLevel of the output. A null output is replaced
// by a new image, in the input's format if that can be written and as RGBA bytes otherwise; a
// given one must pass outputFits. Bytes are copied when the layouts agree, and pixels go through a
// reader and a writer in the other cases.
bool ImageUtils::resizeImage(const osg::Image* input, unsigned width, unsigned height,
                             osg::ref_ptr<osg::Image>& output, unsigned mipmapLevel, bool bilinear)
{
    if (!input || !canRead(input) || input->data() == nullptr)
        return false;
    if (output.valid()) {
        if (!canWrite(output.get()))
            return false;
        if (width > 0 && height > 0 && !outputFits(input, output.get(), width, height, mipmapLevel))
            return false;
        output->setInternalTextureFormat(input->getInternalTextureFormat());
    } else {
        if (canWrite(input)) {
            output = newImage(width, height, unsigned(input->r()), input->getInternalTextureFormat(),
                              input->getPixelFormat(), input->getDataType(), input->getPacking());
            copyUnNormalizedMark(input, output.get());
        } else {
            output = newImage(width, height, unsigned(input->r()), GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1);
        }
        if (width > 0 && height > 0 && mipmapLevel > 0)
            return false; // a fresh image has no mipmap levels to fill
    }
    // An empty size is a success with nothing written. createMipmapBlendedImage needs this on
    // sides that are not equal: level 1 of a 4 x 1 image is 2 x 0.
    if (width == 0 || height == 0)
        return true;

    const unsigned inWidth = unsigned(input->s()), inHeight = unsigned(input->t()), depth = unsigned(input->r());
    // Same layout and size: the bytes as they stand.
    if (width == inWidth && height == inHeight && mipmapLevel == 0 && sameFormat(input, output.get()) &&
        input->getRowSizeInBytes() == output->getRowSizeInBytes() &&
        input->getImageSizeInBytes() == output->getImageSizeInBytes()) {
        // The image size covers one layer, hence the factor. Equal row and image sizes were
        // required above, so padding falls in the same places on both sides.
        std::memcpy(output->data(), input->data(), std::size_t(input->getImageSizeInBytes()) * depth);
        return true;
    }

    const PixelReader reader(input);
    const PixelWriter writer(output.get());
    // Rounding in the float division can bring a coordinate up to the size itself, one past the
    // last pixel, so it is brought back into the image.
    const auto clampSource = [](float c, unsigned size) {
        if (c >= float(size))
            c = float(size - 1);
        return std::max(c, 0.0f);
    };
    for (unsigned i = 0; i < height; ++i) {
        // Pixels map by their corner, not their centre: going from 8 rows to 4 the sources are 0,
        // 2, 4 and 6. Even the bilinear path then reads those rows alone and averages nothing.
        const float y = clampSource(float(i) / float(height) * float(inHeight), inHeight);
        for (unsigned j = 0; j < width; ++j) {
            const float x = clampSource(float(j) / float(width) * float(inWidth), inWidth);
            for (unsigned k = 0; k < depth; ++k) {
                osg::Vec4 colour;
                if (bilinear) {
                    const unsigned x1 = unsigned(std::min(std::ceil(x), float(inWidth - 1)));
                    const unsigned x0 = std::min(unsigned(std::floor(x)), x1);
                    const unsigned y1 = unsigned(std::min(std::ceil(y), float(inHeight - 1)));
                    const unsigned y0 = std::min(unsigned(std::floor(y)), y1);
                    const float wx1 = float(double(x) - x0), wx0 = float(double(x1) - x);
                    const float wy1 = float(double(y) - y0), wy0 = float(double(y1) - y);
                    // On a whole coordinate, or past the last pair of pixels, both neighbours
                    // coincide and their two weights add up to 0 instead of 1. The general formula
                    // would give black there, so each such axis is left out of the mix.
                    if (x0 == x1 && y0 == y1)
                        colour = reader.readPixel(x1, y1, k);
                    else if (x0 == x1)
                        colour = reader.readPixel(x0, y1, k) * wy1 + reader.readPixel(x0, y0, k) * wy0;
                    else if (y0 == y1)
                        colour = reader.readPixel(x1, y0, k) * wx1 + reader.readPixel(x0, y0, k) * wx0;
                    else
                        colour = (reader.readPixel(x1, y1, k) * wx1 + reader.readPixel(x0, y1, k) * wx0) * wy1 +
                                 (reader.readPixel(x1, y0, k) * wx1 + reader.readPixel(x0, y0, k) * wx0) * wy0;
                } else {
                    unsigned x0 = unsigned(x), y0 = unsigned(y);
                    // Takes the nearer neighbour: 1.7 goes to 2, while exactly 1.5 stays at 1
                    // because the comparison is strict. The minimum keeps the step up within the
                    // image.
                    if (std::ceil(x) - x < x - float(x0))
                        x0 = std::min(x0 + 1, inWidth - 1);
                    if (std::ceil(y) - y < y - float(y0))
                        y0 = std::min(y0 + 1, inHeight - 1);
                    colour = reader.readPixel(x0, y0, k);
                }
                writer.writePixel(colour, j, i, k, mipmapLevel);
            }
        }
    }
    return true;
}

// Builds each level from the one before by taking nearest pixels, so an 8 x 8 image gives level 1
// its pixels 0, 2, 4 and 6 in both directions. A source with several layers yields nullptr, since
// the layout has one layer and outputFits refuses the rest.
osg::ref_ptr<osg::Image> ImageUtils::createMipmapImage(const osg::Image* image)
{
    if (!mipmapSourceUsable(image))
        return nullptr;
    osg::ref_ptr<osg::Image> result = mipmapLayout(image);
    osg::ref_ptr<const osg::Image> current = image;
    unsigned c = unsigned(image->s()), d = unsigned(image->t());
    // The loop ends early once a side reaches 0; the remaining levels of a long, narrow image hold
    // no bytes.
    for (unsigned level = 0; level < result->getNumMipmapLevels() && c > 0 && d > 0; ++level) {
        if (!resizeImage(current.get(), c, d, result, level, false))
            return nullptr;
        // resizeImage reads only level 0 of its input, so the level just written cannot serve as
        // the next source inside result. The same picture is made again as an image of its own;
        // next must be null here so that a new image is allocated.
        osg::ref_ptr<osg::Image> next;
        if (!resizeImage(current.get(), c, d, next, 0, false))
            return nullptr;
        current = next;
        c >>= 1;
        d >>= 1;
    }
    return result;
}

// Level 0 comes from primary and the higher levels from secondary, or from primary when there is
// none. Each level is scaled bilinearly straight from the full picture, not from the level before.
// The secondary may differ in size but not in format or type, or outputFits refuses it and the
// result is nullptr.
osg::ref_ptr<osg::Image> ImageUtils::createMipmapBlendedImage(const osg::Image* primary, const osg::Image* secondary)
{
    if (!mipmapSourceUsable(primary) || (secondary && !canRead(secondary)))
        return nullptr;
    osg::ref_ptr<osg::Image> result = mipmapLayout(primary);
    for (unsigned level = 0; level < result->getNumMipmapLevels(); ++level) {
        const osg::Image* source = secondary && level > 0 ? secondary : primary;
        const unsigned w = unsigned(primary->s()) >> level, h = unsigned(primary->t()) >> level;
        if (!resizeImage(source, w, h, result, level, true))
            return nullptr;
    }
    return result;
}

namespace {

// The even position p of a side of length L lies between two known pixels: the cosine weight
// of the second and their positions.
struct Span {
    // Both are positions in the output, where these pixels have been written before they are read.
    unsigned first, second;
    float weight;
};

// Needs p of at least 1. Known pixels sit at odd positions, and first is the last one of the form
// 1 + n * span at or before p. With span 4 and p = 4, m is 3, so the pixels are 1 and 5 and the
// weight is (1 - cos(3π/4)) / 2, about 0.85. An even span keeps first odd.
Span spanAt(unsigned p, unsigned length, unsigned span)
{
    const unsigned m = (p - 1) % span;
    const unsigned first = p >= m ? p - m : 0;
    const unsigned second = std::min(first + span, length - 1);
    // Next to the end second is cut to the last position, which can make the distance shorter than
    // span; a distance of 0 gets weight 0 instead of a division by zero.
    const double d = double(second - first);
    const float weight = d > 0 ? float((1.0 - std::cos(double(m) / d * M_PI)) / 2.0) : 0.0f;
    return {first, second, weight};
}

// 0, 1, 3, 5, ...: one step from 0 and from length - 2, two elsewhere.
unsigned nextKnown(unsigned i, unsigned length)
{
    // For a length of 7 the walk is 0, 1, 3, 5, 6, so the closing edge is reached although it is
    // even.
    return i == 0 || i + 2 == length ? i + 1 : i + 2;
}

} // namespace

// Spreads one quarter of the input, with a border pixel on each side, over the output at double
// density. Source pixels are copied to the odd positions and the edges, and the even positions
// between them are then interpolated. The span is the distance, in output pixels, between the two
// pixels mixed.
bool ImageUtils::upsampleQuadrant(const osg::Image* input, osg::Image* output, unsigned quadrant, unsigned span)
{
    if (!input || !output || !canRead(input) || !canWrite(output) || !input->data() || !output->data() ||
        quadrant > 3 || span == 0 || input->s() < 2 || input->t() < 2)
        return false;
    const unsigned W = unsigned(input->s()), H = unsigned(input->t());
    const unsigned outW = unsigned(output->s()), outH = unsigned(output->t());
    // An input side of 10 gives hw = 4: seven source pixels are used, starting at 0 or at 3, and
    // the output must be at least 11 wide.
    const unsigned hw = (W - 2) / 2, hh = (H - 2) / 2;
    if (outW < 2 * hw + 3 || outH < 2 * hh + 3)
        return false;
    // Quadrants 0 and 2 take the low columns, 2 and 3 the low rows. The two halves overlap around
    // the middle because each carries its border.
    const unsigned x0 = (quadrant == 0 || quadrant == 2) ? 0 : W - (hw + 3);
    const unsigned y0 = (quadrant == 2 || quadrant == 3) ? 0 : H - (hh + 3);
    const PixelReader in(input);
    // Reads the image that writer is filling. The interpolation below works on pixels already
    // written, so the order of the passes matters.
    const PixelReader out(output);
    const PixelWriter writer(output);
    const auto copy = [&](unsigned ox, unsigned oy, unsigned ix, unsigned iy) {
        writer.writePixel(in.readPixel(ix, iy), ox, oy);
    };

    // Source pixels x0 + 1 to x0 + 5 of the example land on columns 1, 3, 5, 7 and 9. The border
    // pixels x0 and x0 + 6 go to the outermost columns, 0 and 10, in the copies that follow.
    for (unsigned i = 1; i <= hh + 1; ++i)
        for (unsigned j = 1; j <= hw + 1; ++j)
            copy(2 * j - 1, 2 * i - 1, x0 + j, y0 + i);
    copy(0, 0, x0, y0);
    copy(outW - 1, 0, x0 + hw + 2, y0);
    copy(0, outH - 1, x0, y0 + hh + 2);
    copy(outW - 1, outH - 1, x0 + hw + 2, y0 + hh + 2);
    for (unsigned k = 1; k <= hw + 1; ++k) {
        copy(2 * k - 1, 0, x0 + k, y0);
        copy(2 * k - 1, outH - 1, x0 + k, y0 + hh + 2);
    }
    for (unsigned k = 1; k <= hh + 1; ++k) {
        copy(0, 2 * k - 1, x0, y0 + k);
        copy(outW - 1, 2 * k - 1, x0 + hw + 2, y0 + k);
    }

    const auto horizontal = [&](unsigned c, unsigned row) {
        const Span sp = spanAt(c, outW, span);
        return out.readPixel(sp.first, row) * (1 - sp.weight) + out.readPixel(sp.second, row) * sp.weight;
    };
    const auto vertical = [&](unsigned column, unsigned r) {
        const Span sp = spanAt(r, outH, span);
        return out.readPixel(column, sp.first) * (1 - sp.weight) + out.readPixel(column, sp.second) * sp.weight;
    };
    // Fills the even columns, but only in rows that already hold source pixels: the first, the odd
    // ones and the last.
    for (unsigned c = 2; c + 2 < outW; c += 2)
        for (unsigned row = 0; row < outH; row = nextKnown(row, outH))
            writer.writePixel(horizontal(c, row), c, row);
    // The same for the even rows, in the columns that hold source pixels.
    for (unsigned r = 2; r + 2 < outH; r += 2)
        for (unsigned column = 0; column < outW; column = nextKnown(column, outW))
            writer.writePixel(vertical(column, r), column, r);
    // Where column and row are both even, both directions are averaged. The horizontal mix reads
    // pixels written by the vertical pass and the other way round, so this pass has to come last.
    for (unsigned c = 2; c + 2 < outW; c += 2)
        for (unsigned r = 2; r + 2 < outH; r += 2)
            writer.writePixel((horizontal(c, r) + vertical(c, r)) * 0.5f, c, r);
    return true;
}

TextureAndImageVisitor::TextureAndImageVisitor() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
{
    // With all bits set the override lets nodes through whose own mask is 0, so the images of
    // hidden parts are found too.
    setNodeMaskOverride(~0u);
}

// Handles the node's state before its children. No record is kept of what was seen, so a texture
// or image shared by several nodes is handed on once for each path to it.
void TextureAndImageVisitor::apply(osg::Node& node)
{
    if (osg::StateSet* stateSet = node.getStateSet())
        apply(*stateSet);
    traverse(node);
}

void TextureAndImageVisitor::apply(osg::StateSet& stateSet)
{
    const osg::StateSet::TextureAttributeList& units = stateSet.getTextureAttributeList();
    // Each unit maps attribute types to pairs of an attribute and its override flags. Not all of
    // these are textures, so the cast picks them out.
    for (const auto& unit : units)
        for (const auto& [type, attribute] : unit)
            if (auto* texture = dynamic_cast<osg::Texture*>(attribute.first.get()))
                apply(*texture);
}

void TextureAndImageVisitor::apply(osg::Texture& texture)
{
    // A texture can have image slots that are empty; those are skipped, so the next step always
    // gets an image.
    for (unsigned i = 0; i < texture.getNumImages(); ++i)
        if (osg::Image* image = texture.getImage(i))
            apply(*image);
}

// The walk ends here without doing anything to the image.
void TextureAndImageVisitor::apply(osg::Image&) {}

} // namespace keelson
