// Images from a byte stream without a file name: the format is told by the file's first bytes
// and the scene graph's plug-in for that format reads the rest.
#include "keelson/scene/util/image_utils.hpp"

#include <osgDB/Registry>

#include <array>
#include <cstring>

namespace keelson {

namespace {

constexpr std::size_t kSniffLength = 16;

bool startsWith(const unsigned char* head, const char* text, std::size_t n)
{
    return std::memcmp(head, text, n) == 0;
}

} // namespace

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
    osgDB::ReaderWriter::ReadResult result = readerWriter->readImage(stream, options);
    if (!result.validImage())
        return nullptr;
    return result.takeImage();
}

} // namespace keelson
