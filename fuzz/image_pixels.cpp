// Pixel data of any layout: the input picks a pixel format, a data type and a size, and the
// rest of it is the pixel data (zero-filled when short, as an image's data never is), then
// every image operation runs on it. DXT1 blocks also go to the block decoder with the size
// the input gives, however few bytes follow.

#include "fuzz/fuzz_support.hpp"
#include "fuzz/image_support.hpp"

#include "keelson/scene/util/dxt_codec.hpp"
#include "keelson/scene/util/image_utils.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using keelson::ImageUtils;

constexpr GLenum kFormats[] = {GL_DEPTH_COMPONENT, GL_RED, GL_ALPHA, GL_RGB, GL_RGBA, GL_LUMINANCE,
                               GL_LUMINANCE_ALPHA, 0x80E0 /* BGR */, 0x80E1 /* BGRA */, 0x83F0 /* DXT1 */,
                               0x83F3 /* DXT5 */};
constexpr GLenum kTypes[] = {GL_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_INT,
                             GL_FLOAT, 0x8032 /* 3-3-2 */, 0x8034 /* 5-5-5-1 */, 0x8367 /* 8888_REV */};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    fuzz::quietSceneGraph();
    if (size < 6)
        return 0;
    const GLenum format = kFormats[data[0] % std::size(kFormats)];
    const GLenum type = kTypes[data[1] % std::size(kTypes)];
    const int s = 1 + data[2] % 24, t = 1 + data[3] % 24, r = 1 + data[4] % 3;
    const uint8_t flags = data[5];
    data += 6;
    size -= 6;

    std::vector<uint8_t> rgba(std::size_t(s) * t * 4);
    keelson::decodeDxt1(data, size, s, t, rgba.data());

    osg::ref_ptr<osg::Image> image = new osg::Image;
    const bool compressed = format == 0x83F0 || format == 0x83F3;
    if (compressed) {
        // Whole blocks, as the DDS reader gives them (allocateImage counts too few bytes for
        // sizes that are not multiples of 4).
        const std::size_t blocks = osg::Image::computeImageSizeInBytes(s, t, r, format, type, 1);
        image->setImage(s, t, r, GLint(format), format, type, new unsigned char[blocks], osg::Image::USE_NEW_DELETE, 1);
    } else {
        image->allocateImage(s, t, r, format, type, 1 + (flags & 3));
    }
    if (!image->data())
        return 0;
    const std::size_t bytes = compressed
                                  ? osg::Image::computeImageSizeInBytes(s, t, r, format, type, 1)
                                  : std::size_t(image->getTotalSizeInBytes());
    std::memset(image->data(), 0, bytes);
    std::memcpy(image->data(), data, std::min(bytes, size));
    if (flags & 4)
        ImageUtils::markAsUnNormalized(image.get(), true);

    if (ImageUtils::canRead(image.get())) {
        const ImageUtils::PixelReader reader(image.get());
        for (int y = 0; y < t; ++y)
            for (int x = 0; x < s; ++x)
                reader.readPixel(unsigned(x), unsigned(y), unsigned(r - 1));
    }
    osg::ref_ptr<osg::Image> converted = ImageUtils::convertToRGBA8(image.get());
    ImageUtils::convert(image.get(), GL_LUMINANCE, GL_FLOAT);
    double x0 = (flags >> 3) & 7, y0 = 1, x1 = 9, y1 = 5;
    ImageUtils::cropImage(image.get(), 0, 0, 8, 8, x0, y0, x1, y1);
    ImageUtils::createSharpenedImage(image.get());
    ImageUtils::createBumpMap(image.get());
    ImageUtils::featherAlphaRegions(image.get(), 0.5f);
    ImageUtils::premultiplyAlpha(image.get());
    ImageUtils::isSingleColorImage(image.get());
    ImageUtils::isEmptyImage(image.get());
    if (converted.valid())
        ImageUtils::mix(converted.get(), image.get(), 0.5f);
    osg::ref_ptr<osg::Image> resized;
    ImageUtils::resizeImage(image.get(), unsigned(1 + (flags >> 4)), unsigned(1 + (flags & 15)), resized, 0, flags & 8);
    ImageUtils::createMipmapImage(image.get());
    osg::ref_ptr<osg::Image> big = ImageUtils::createEmptyImage(s + 4, t + 4);
    ImageUtils::copyAsSubImage(image.get(), big.get(), flags & 3, (flags >> 2) & 3);
    std::vector<osg::ref_ptr<osg::Image>> layers;
    ImageUtils::flattenImage(image.get(), layers);
    return 0;
}
