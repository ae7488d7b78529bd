// Images from a byte stream without a file name: the format is told by the file's first bytes
// and the scene graph's plug-in for that format reads the rest.
#include "keelson/scene/util/image_utils.hpp"

#include "keelson/debug/logstream.hpp"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <vector>

namespace keelson {

namespace {

constexpr std::size_t kSniffLength = 16;

bool startsWith(const unsigned char* head, const char* text, std::size_t n)
{
    return std::memcmp(head, text, n) == 0;
}

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Whether the GIF's blocks (the screen's colour table, extensions and images with their data
// sub-blocks) follow one another to the trailer within the stream, and no extension is
// empty. The scene graph's GIF reader takes the first sub-block of every extension for
// granted: an extension without one makes it read through a null pointer.
bool gifBlocksComplete(std::istream& stream, uint64_t size)
{
    std::vector<unsigned char> bytes(std::size_t(std::min<uint64_t>(size, 64u << 20)));
    stream.clear();
    stream.seekg(0);
    if (bytes.size() < 13 || !stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
        return false;
    std::size_t at = 13;
    auto colourTable = [&](unsigned char packed) {
        if (packed & 0x80)
            at += 3u << ((packed & 7) + 1);
    };
    // Data sub-blocks up to their zero terminator; false when the stream ends first.
    auto subBlocks = [&]() {
        while (at < bytes.size()) {
            const std::size_t length = bytes[at++];
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    colourTable(bytes[10]);
    while (at < bytes.size()) {
        switch (bytes[at++]) {
        case 0x3B: // trailer
            return true;
        case 0x21: // extension: its label, then at least one sub-block
            if (at + 1 >= bytes.size() || bytes[at + 1] == 0)
                return false;
            ++at;
            if (!subBlocks())
                return false;
            break;
        case 0x2C: // image: its descriptor, colour table, code size and data
            if (at + 9 >= bytes.size())
                return false;
            at += 9;
            colourTable(bytes[at - 1]);
            ++at; // the LZW code size
            if (!subBlocks())
                return false;
            break;
        default:
            return false;
        }
    }
    return false;
}

constexpr std::size_t kHeaderLength = 56;
// How much of a file the checks look at (the JPEG frame header may follow long tables).
constexpr std::size_t kProbeLength = 4096;

// Whether the PNG chunks (length, type, data, CRC) follow one another from the signature to
// an IEND chunk within the stream. The scene graph's PNG reader does not stop at the end of
// its input: a file cut short in certain chunks makes it read the missing bytes for ever.
// The chunks themselves are left to libpng.
bool pngChunksComplete(std::istream& stream, uint64_t size)
{
    uint64_t at = 8;
    while (at + 12 <= size) {
        unsigned char header[8];
        stream.clear();
        stream.seekg(std::streamoff(at));
        if (!stream.read(reinterpret_cast<char*>(header), sizeof header))
            return false;
        const uint64_t length = be32(header);
        if (std::memcmp(header + 4, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return false;
}

// The frame header's sides of a JPEG file (SOF0 .. SOF15 but DHT, JPG and DAC: height, then
// width), the segments before it skipped by their lengths. Between segments the markers are
// found as the decoder finds them: stray bytes before a marker's 0xFF, fill 0xFFs, stuffed
// zeros and markers without a length are passed over. A walk that stopped at the first stray
// byte left the sides unknown, and the decoder then trusted a frame whose sides overflow the
// scene graph's JPEG reader's buffer arithmetic. `read(offset, out, n)` gives n bytes at
// offset, false past the end; `at` starts after the image's start marker.
template <typename Read>
bool jpegFrameSize(Read&& read, std::size_t at, uint64_t& width, uint64_t& height)
{
    unsigned char b[9];
    for (int steps = 0; steps < (1 << 20); ++steps) {
        if (!read(at, b, 2))
            return false;
        if (b[0] != 0xFF || b[1] == 0xFF) {
            ++at;  // a stray byte, or a fill byte before the marker
            continue;
        }
        const unsigned marker = b[1];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // a stuffed zero, or a marker with no length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false;  // the image ends, or its data begins, before any frame
        if (!read(at, b, 4))
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (!read(at, b, 9))
                return false;
            height = (uint64_t(b[5]) << 8) | b[6];
            width = (uint64_t(b[7]) << 8) | b[8];
            return true;
        }
        at += 2 + ((std::size_t(b[2]) << 8) | b[3]);
    }
    return false;
}

// Whether a TGA file of `size` bytes holds the image its 18-byte header describes: a known
// image and colour-map type with a pixel size that type takes, non-empty sides, the
// identification field and colour map within the file, and then every pixel: stored as
// they are, or in run-length packets that end exactly at the image's last pixel. A
// colour-mapped image's indices lie within its map. TGA files carry no signature, and the
// scene graph's TGA reader trusts all of this: an identification field past the end of the
// file makes it allocate a negative length, packets cut short or running past the image
// make it read and write outside its buffers.
bool tgaPlausible(std::istream& stream, uint64_t size, const std::string& name)
{
    std::vector<unsigned char> bytes(std::size_t(std::min<uint64_t>(size, 64u << 20)));
    stream.clear();
    stream.seekg(0);
    const bool read = bytes.size() >= 18 && bytes.size() == size &&
                      stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    auto refuse = [&](const char* why) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its TGA data " << why);
        return false;
    };
    if (!read)
        return refuse("is shorter than its header, or longer than 64 MB");
    const unsigned char* head = bytes.data();
    auto le16 = [&](std::size_t at) { return uint64_t(head[at]) | (uint64_t(head[at + 1]) << 8); };
    const unsigned mapType = head[1], imageType = head[2], mapEntryBits = head[7], pixelBits = head[16];
    const unsigned kind = imageType & 7; // 1 colour-mapped, 2 true colour, 3 grey; +8 run-length
    const bool mapped = kind == 1;
    const bool typeAndPixel =
        (imageType & ~8u) == kind &&
        ((mapped && mapType == 1 && (pixelBits == 8 || pixelBits == 16)) ||
         (kind == 2 && (pixelBits == 15 || pixelBits == 16 || pixelBits == 24 || pixelBits == 32)) ||
         (kind == 3 && (pixelBits == 8 || pixelBits == 16)));
    const bool usualMap = mapType == 0 || (mapType == 1 && (mapEntryBits == 15 || mapEntryBits == 16 ||
                                                            mapEntryBits == 24 || mapEntryBits == 32));
    const uint64_t width = le16(12), height = le16(14), mapLength = le16(5);
    const uint64_t mapBytes = mapType == 1 ? mapLength * ((mapEntryBits + 7) / 8) : 0;
    uint64_t at = 18 + uint64_t(head[0]) + mapBytes;
    if (!typeAndPixel || !usualMap || width == 0 || height == 0 || (mapped && le16(3) != 0) || at > size)
        return refuse("header announces no image its bytes can hold");
    const uint64_t pixelBytes = (pixelBits + 7) / 8, pixels = width * height;
    // The indices of `count` stored pixels from `at` lie within the colour map.
    auto indicesInMap = [&](uint64_t from, uint64_t count) {
        for (uint64_t p = 0; mapped && p < count; ++p) {
            const uint64_t index = pixelBytes == 1 ? head[from + p] : le16(std::size_t(from + 2 * p));
            if (index >= mapLength)
                return false;
        }
        return true;
    };
    if (imageType < 8) {
        if (pixels * pixelBytes > size - at || !indicesInMap(at, pixels))
            return refuse("ends before its last pixel, or indexes past its colour map");
        return true;
    }
    for (uint64_t done = 0; done < pixels;) {
        if (at >= size)
            return refuse("ends before its last run-length packet");
        const unsigned packet = bytes[std::size_t(at++)];
        const uint64_t count = (packet & 0x7F) + 1, stored = packet & 0x80 ? 1 : count;
        if (count > pixels - done || stored * pixelBytes > size - at || !indicesInMap(at, stored))
            return refuse("has a run-length packet past its last pixel or its end, or past its colour map");
        at += stored * pixelBytes;
        done += count;
    }
    return true;
}

// The sides of a TIFF file's first image (tags ImageWidth 256 and ImageLength 257 of its
// first directory, short or long), the directory found at the offset the header gives;
// false when they cannot be read. `read(offset, out, n)` gives n bytes at offset, false
// past the end.
template <typename Read>
bool tiffFirstSize(Read&& read, uint64_t& width, uint64_t& height)
{
    unsigned char h[8];
    if (!read(0, h, 8))
        return false;
    const bool little = h[0] == 'I';
    auto u16 = [&](const unsigned char* p) { return little ? uint32_t(p[0] | p[1] << 8) : uint32_t(p[0] << 8 | p[1]); };
    auto u32 = [&](const unsigned char* p) { return little ? le32(p) : be32(p); };
    const uint64_t directory = u32(h + 4);
    unsigned char countBytes[2];
    if (!read(directory, countBytes, 2))
        return false;
    const uint32_t count = u16(countBytes);
    bool haveWidth = false, haveHeight = false;
    for (uint32_t i = 0; i < count && !(haveWidth && haveHeight); ++i) {
        unsigned char e[12];
        if (!read(directory + 2 + 12 * uint64_t(i), e, 12))
            return false;
        const uint32_t tag = u16(e), type = u16(e + 2);
        if (tag != 256 && tag != 257)
            continue;
        const uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        (tag == 256 ? width : height) = value;
        (tag == 256 ? haveWidth : haveHeight) = true;
    }
    return haveWidth && haveHeight;
}

bool headerPlausible(std::istream& stream, uint64_t size, const std::string& name)
{
    std::vector<unsigned char> probe(kProbeLength, 0);
    const unsigned char* head = probe.data();
    stream.clear();
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(probe.data()), std::streamsize(probe.size()));
    // A file shorter than the header reads as if zeros followed: its announced size still counts.
    const std::size_t got = stream.gcount() > 0 ? std::max(std::size_t(stream.gcount()), kHeaderLength) : 0;
    bool plausible = ImageUtils::plausibleImageHeader(head, got, size, name);
    // Bytes anywhere in the stream, for sides whose header lies past the first bytes.
    const auto readAt = [&](uint64_t offset, unsigned char* out, std::size_t n) {
        if (offset + n > size)
            return false;
        stream.clear();
        stream.seekg(std::streamoff(offset));
        return bool(stream.read(reinterpret_cast<char*>(out), std::streamsize(n)));
    };
    uint64_t width = 0, height = 0;
    const std::string format = ImageUtils::sniffImageFormat(head, got);
    // A JPEG frame past the first bytes (a long metadata segment before it), a TIFF directory
    // wherever the header points.
    const bool walked = plausible && ((format == "jpg" && !ImageUtils::announcedSize(head, got, width, height) &&
                                       jpegFrameSize(readAt, 2, width, height)) ||
                                      (format == "tif" && tiffFirstSize(readAt, width, height)));
    if (walked && !ImageUtils::plausibleSides(width, height, name))
        plausible = false;
    if (plausible && osgDB::getLowerCaseFileExtension(name) == "tga")
        plausible = tgaPlausible(stream, size, name);
    if (plausible && ImageUtils::sniffImageFormat(head, got) == "png" && !pngChunksComplete(stream, size)) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its PNG chunks end before the IEND chunk");
        plausible = false;
    }
    if (plausible && ImageUtils::sniffImageFormat(head, got) == "gif" && !gifBlocksComplete(stream, size)) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its GIF blocks are cut short, empty or unknown");
        plausible = false;
    }
    stream.clear();
    stream.seekg(0);
    return plausible;
}

} // namespace

namespace {

std::atomic<uint64_t> theMaxImagePixels{ImageUtils::kDefaultMaxImagePixels};

} // namespace

void ImageUtils::setMaxImagePixels(uint64_t pixels) { theMaxImagePixels = pixels ? pixels : kDefaultMaxImagePixels; }

uint64_t ImageUtils::maxImagePixels() { return theMaxImagePixels; }

bool ImageUtils::announcedSize(const unsigned char* head, std::size_t length, uint64_t& width, uint64_t& height)
{
    bool negative = false;
    return announcedSize(head, length, width, height, negative);
}

bool ImageUtils::announcedSize(const unsigned char* head, std::size_t length, uint64_t& width, uint64_t& height,
                               bool& negative)
{
    negative = false;
    if (!head || length < kHeaderLength)
        return false;
    // SGI: magic 474, then storage, bytes per channel, dimension and the three sides.
    if (head[0] == 0x01 && head[1] == 0xDA) {
        width = (uint64_t(head[6]) << 8) | head[7];
        height = (uint64_t(head[8]) << 8) | head[9];
        return true;
    }
    if (sniffImageFormat(head, length) == "png" && std::memcmp(head + 12, "IHDR", 4) == 0) {
        width = be32(head + 16);
        height = be32(head + 20);
        return true;
    }
    if (std::memcmp(head, "DDS ", 4) == 0) {
        height = le32(head + 12);
        width = le32(head + 16);
        return true;
    }
    if (sniffImageFormat(head, length) == "bmp") {
        const int32_t w = int32_t(le32(head + 18)), h = int32_t(le32(head + 22));
        width = uint64_t(w < 0 ? -int64_t(w) : w);
        height = uint64_t(h < 0 ? -int64_t(h) : h);
        negative = w < 0 || h < 0;
        return true;
    }
    if (sniffImageFormat(head, length) == "jpg") {
        std::size_t at = 2;
        return jpegFrameSize([&](uint64_t offset, unsigned char* out, std::size_t n) {
            if (offset + n > length)
                return false;
            std::memcpy(out, head + offset, n);
            return true;
        }, at, width, height);
    }
    if (sniffImageFormat(head, length) == "gif") {
        width = uint64_t(head[6]) | (uint64_t(head[7]) << 8);
        height = uint64_t(head[8]) | (uint64_t(head[9]) << 8);
        return true;
    }
    return false;
}

bool ImageUtils::plausibleSides(uint64_t width, uint64_t height, const std::string& name)
{
    const uint64_t most = maxImagePixels();
    if (width == 0 || height == 0) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its header announces " << width << " x " << height
                                          << " pixels, an empty image");
        return false;
    }
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > most) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its header announces " << width << " x " << height
                                          << " pixels, more than the " << most << " an image may have");
        return false;
    }
    return true;
}

bool ImageUtils::plausibleImageHeader(const unsigned char* head, std::size_t length, uint64_t fileSize,
                                      const std::string& name)
{
    uint64_t width = 0, height = 0;
    bool negative = false;
    if (!announcedSize(head, length, width, height, negative))
        return true;
    if (negative) {
        // The BMP plug-in does not read rows stored top down (a negative height): a small
        // image comes out upside down, a large one makes it write outside its buffer.
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its header announces a negative side");
        return false;
    }
    if (!plausibleSides(width, height, name))
        return false;
    // A BMP file has a positive width, one plane, a usual pixel size and compression, and its uncompressed
    // rows, announced image size and colour table fit in it (the BMP reader trusts them all).
    if (sniffImageFormat(head, length) == "bmp") {
        const uint64_t bits = uint64_t(head[28]) | (uint64_t(head[29]) << 8);
        const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
        const uint32_t compression = le32(head + 30);
        const bool uncompressed = compression == 0;
        const bool usualLayout = (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
                                 compression <= 3 && head[26] == 1 && head[27] == 0 && int32_t(le32(head + 18)) > 0;
        if (!usualLayout || (uncompressed && rowBytes * height > fileSize) || le32(head + 34) > fileSize ||
            le32(head + 46) > 256) {
            KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its header announces " << width << " x "
                                              << height << " pixels, more than its " << fileSize << " bytes hold");
            return false;
        }
    }
    // No DDS format packs a pixel into less than half a byte.
    if (std::memcmp(head, "DDS ", 4) == 0 && (fileSize < 128 || (width * height + 1) / 2 > fileSize - 128)) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its header announces " << width << " x " << height
                                          << " pixels, more than its " << fileSize << " bytes hold");
        return false;
    }
    return true;
}

bool ImageUtils::plausibleImageFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return true;
    const std::streamoff size = in.tellg();
    return headerPlausible(in, uint64_t(std::max<std::streamoff>(size, 0)), path);
}

osgDB::ReaderWriter::ReadResult ImageUtils::readImageFile(const std::string& fileName, const osgDB::Options* options)
{
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    const std::string found = osgDB::findDataFile(fileName, options);
    if (!found.empty() && !plausibleImageFile(found))
        return ReadResult("image \"" + found + "\" announces a size it cannot have");
    return osgDB::Registry::instance()->readImageImplementation(found.empty() ? fileName : found, options);
}

std::string ImageUtils::sniffImageFormat(const unsigned char* head, std::size_t length)
{
    if (!head || length < kSniffLength)
        return {};
    static const unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    switch (head[0]) {
    case 0xFF:
        return head[1] == 0xD8 && head[2] == 0xFF ? "jpg" : "";
    case 0x89:
        return std::memcmp(head, png, sizeof png) == 0 ? "png" : "";
    case 'G':
        return startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6) ? "gif" : "";
    case 'I':
        return startsWith(head, "II*", 3) && head[3] == 0 ? "tif" : "";
    case 'M':
        // The magic 42 of a big-endian header is not compared: any "MM\0" counts.
        return startsWith(head, "MM", 2) && head[2] == 0 ? "tif" : "";
    case 'B':
        return head[1] == 'M' ? "bmp" : "";
    default:
        return {};
    }
}

osgDB::ReaderWriter* ImageUtils::getReaderWriterForStream(std::istream& stream)
{
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff length = stream.tellg();
    stream.seekg(0, std::ios::beg);
    if (!stream || length < std::streamoff(kSniffLength))
        return nullptr;
    std::array<unsigned char, kSniffLength> head{};
    stream.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    const bool complete = stream.gcount() == std::streamsize(head.size());
    stream.clear();
    stream.seekg(0, std::ios::beg);
    if (!complete)
        return nullptr;
    const std::string extension = sniffImageFormat(head.data(), head.size());
    if (extension.empty())
        return nullptr;
    return osgDB::Registry::instance()->getReaderWriterForExtension(extension);
}

osg::ref_ptr<osg::Image> ImageUtils::readStream(std::istream& stream, const osgDB::Options* options)
{
    osgDB::ReaderWriter* readerWriter = getReaderWriterForStream(stream);
    if (!readerWriter)
        return nullptr;
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (!headerPlausible(stream, uint64_t(std::max<std::streamoff>(size, 0)), "(stream)"))
        return nullptr;
    osgDB::ReaderWriter::ReadResult result = readerWriter->readImage(stream, options);
    if (!result.validImage())
        return nullptr;
    return result.takeImage();
}

namespace {

// Programs that read images without the model registry (the probes and tools) still read
// every image file by name through the header check; the model registry, where linked,
// takes the scene graph's callback over and reads through the same check.
class CheckedImageReads : public osgDB::ReadFileCallback
{
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName, const osgDB::Options* options) override
    {
        return ImageUtils::readImageFile(fileName, options);
    }
};

struct CheckedImageReadsInstaller {
    CheckedImageReadsInstaller()
    {
        osgDB::Registry* registry = osgDB::Registry::instance();
        if (!registry->getReadFileCallback())
            registry->setReadFileCallback(new CheckedImageReads);
    }
} theCheckedImageReads;

} // namespace

} // namespace keelson
