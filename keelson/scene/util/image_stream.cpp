// Images from a byte stream without a file name: the format is told by the file's first bytes
// and the scene graph's plug-in for that format reads the rest.
#include "keelson/scene/util/image_utils.hpp"

#include "keelson/debug/logstream.hpp"

#include <osgDB/Registry>

#include <algorithm>
#include <array>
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
    if (plausible && ImageUtils::sniffImageFormat(head, got) == "png" && !pngChunksComplete(stream, size)) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its PNG chunks end before the IEND chunk");
        plausible = false;
    }
    stream.clear();
    stream.seekg(0);
    return plausible;
}

} // namespace

bool ImageUtils::announcedSize(const unsigned char* head, std::size_t length, uint64_t& width, uint64_t& height)
{
    if (!head || length < kHeaderLength)
        return false;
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
        height = uint64_t(h < 0 ? -int64_t(h) : h); // negative: rows stored top down
        return true;
    }
    if (sniffImageFormat(head, length) == "jpg") {
        // The frame header (SOF0 .. SOF15 but DHT, JPG and DAC) gives height, then width; the
        // segments before it are skipped by their lengths, as far as the first bytes reach.
        std::size_t at = 2;
        while (at + 9 <= length && head[at] == 0xFF) {
            const unsigned marker = head[at + 1];
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                height = (uint64_t(head[at + 5]) << 8) | head[at + 6];
                width = (uint64_t(head[at + 7]) << 8) | head[at + 8];
                return true;
            }
            at += 2 + ((std::size_t(head[at + 2]) << 8) | head[at + 3]);
        }
        return false;
    }
    if (sniffImageFormat(head, length) == "gif") {
        width = uint64_t(head[6]) | (uint64_t(head[7]) << 8);
        height = uint64_t(head[8]) | (uint64_t(head[9]) << 8);
        return true;
    }
    return false;
}

bool ImageUtils::plausibleImageHeader(const unsigned char* head, std::size_t length, uint64_t fileSize,
                                      const std::string& name)
{
    uint64_t width = 0, height = 0;
    if (!announcedSize(head, length, width, height))
        return true;
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
        KS_LOG(KS_IO, KS_ALERT, "image \"" << name << "\" refused: its header announces " << width << " x " << height
                                          << " pixels, more than " << kMaxImagePixels);
        return false;
    }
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

} // namespace keelson
