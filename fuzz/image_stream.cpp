// Image files read from a stream without a name: the first bytes pick the plug-in (PNG, JPEG,
// GIF, TIFF, BMP), which reads the rest; whatever image comes back then goes through the
// conversions a caller would run on it.

#include "fuzz/fuzz_support.hpp"
#include "fuzz/image_support.hpp"

#include "keelson/scene/util/image_utils.hpp"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    fuzz::quietSceneGraph();
    // Images announcing more than a million pixels are left out: the plug-ins take seconds to
    // decode that many pixels of noise (the product's own limit is far higher).
    std::vector<unsigned char> head(data, data + std::min<size_t>(size, 4096));
    head.resize(std::max<size_t>(head.size(), 64), 0);
    uint64_t width = 0, height = 0;
    if (keelson::ImageUtils::announcedSize(head.data(), head.size(), width, height) && width * height > (1u << 20))
        return 0;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    osg::ref_ptr<osg::Image> image = keelson::ImageUtils::readStream(stream);
    // Small images only: the plug-ins' own limits decide what a huge header allocates.
    if (!image.valid() || !image->data() || std::size_t(image->s()) * std::size_t(image->t()) > (1u << 18))
        return 0;
    osg::ref_ptr<osg::Image> rgba = keelson::ImageUtils::convertToRGBA8(image.get());
    if (rgba.valid()) {
        keelson::ImageUtils::createSharpenedImage(rgba.get());
        keelson::ImageUtils::hasTransparency(rgba.get());
    }
    keelson::ImageUtils::createMipmapImage(image.get());
    return 0;
}
