// image-probe: runs one image operation from the command line on files the scene graph's
// plug-ins read and write.
//
//   image-probe convert <in> <out> --to rgba8|rgb8|rgba-float|luminance8
//   image-probe sniff <file>                  prints the format its first bytes name, or "none"
//   image-probe mipmap <in> [--reduce auto|average|sum|product|min|max] [--dump <prefix>]
//                                             prints each level's size; --dump writes level n
//                                             to <prefix>-<n>.png
//
// Exit status 0 on success, 1 for a file that cannot be read, converted or written, 2 for a
// wrong command line; every failure is told on stderr with the file's name.

#include "keelson/scene/material/mipmap.hpp"
#include "keelson/scene/util/image_utils.hpp"

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using keelson::ImageUtils;

int usage()
{
    std::cerr << "usage: image-probe convert <in> <out> --to rgba8|rgb8|rgba-float|luminance8\n"
                 "       image-probe sniff <file>\n"
                 "       image-probe mipmap <in> [--reduce auto|average|sum|product|min|max] [--dump <prefix>]\n";
    // Returned so that callers can write return usage() and exit with the wrong-command-line
    // status.
    return 2;
}

// Reads a file or reports it, so callers only turn null into exit status 1. An image object
// without pixel data counts as unreadable too.
osg::ref_ptr<osg::Image> readOrTell(const std::string& file)
{
    osgDB::ReaderWriter::ReadResult read = ImageUtils::readImageFile(file, nullptr);
    // The ref_ptr takes its own reference, so the image outlives the read result.
    osg::ref_ptr<osg::Image> image = read.validImage() ? read.getImage() : nullptr;
    if (!image.valid() || !image->data())
        std::cerr << "image-probe: cannot read image \"" << file << "\"\n";
    return image.valid() && image->data() ? image : nullptr;
}

bool writeOrTell(const osg::Image& image, const std::string& file)
{
    if (osgDB::writeImageFile(image, file))
        return true;
    std::cerr << "image-probe: cannot write image \"" << file << "\"\n";
    return false;
}

int convert(const std::string& in, const std::string& out, const std::string& to)
{
    static const std::map<std::string, std::pair<GLenum, GLenum>> targets = {
        {"rgba8", {GL_RGBA, GL_UNSIGNED_BYTE}},
        {"rgb8", {GL_RGB, GL_UNSIGNED_BYTE}},
        {"rgba-float", {GL_RGBA, GL_FLOAT}},
        {"luminance8", {GL_LUMINANCE, GL_UNSIGNED_BYTE}},
    };
    // Looked up before the file is touched, so a wrong format name exits with 2 even when the
    // input is also unreadable.
    const auto target = targets.find(to);
    if (target == targets.end()) {
        std::cerr << "image-probe: unknown target format \"" << to << "\"\n";
        return 2;
    }
    osg::ref_ptr<osg::Image> image = readOrTell(in);
    if (!image)
        return 1;
    osg::ref_ptr<osg::Image> converted = ImageUtils::convert(image.get(), target->second.first, target->second.second);
    if (!converted.valid()) {
        std::cerr << "image-probe: \"" << in << "\" cannot be converted to " << to << "\n";
        return 1;
    }
    if (!writeOrTell(*converted, out))
        return 1;
    std::cout << in << " " << image->s() << "x" << image->t() << " -> " << out << " " << to << "\n";
    return 0;
}

int sniff(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "image-probe: cannot open \"" << file << "\"\n";
        return 1;
    }
    // A file shorter than 16 bytes makes read fail, but gcount still holds what arrived: a 5-byte
    // file is sniffed with length 5, an empty one with 0.
    char head[16] = {};
    in.read(head, sizeof head);
    const std::string format =
        ImageUtils::sniffImageFormat(reinterpret_cast<const unsigned char*>(head), std::size_t(in.gcount()));
    std::cout << (format.empty() ? "none" : format) << "\n";
    return 0;
}

// Level m of a mipmapped image as an image of its own.
osg::ref_ptr<osg::Image> levelImage(const osg::Image& image, unsigned m)
{
    // Halves each side per level but never below 1: level 2 of an 8x2 image is 2x1, not 2x0.
    const int w = std::max(image.s() >> m, 1), h = std::max(image.t() >> m, 1);
    osg::ref_ptr<osg::Image> level = new osg::Image;
    // Format, type and packing must match the source, since the new image's total size decides how
    // many bytes memcpy takes from the level. Depth is 1, so only the first slice of a level is
    // copied.
    level->allocateImage(w, h, 1, image.getPixelFormat(), image.getDataType(), image.getPacking());
    level->setInternalTextureFormat(image.getInternalTextureFormat());
    std::memcpy(level->data(), m == 0 ? image.data() : image.getMipmapData(m), level->getTotalSizeInBytes());
    return level;
}

int mipmap(const std::string& in, const std::string& reduce, const std::string& dump)
{
    int value = 0;
    // Like convert, this checks the name before reading, so a wrong one exits with 2 whatever the
    // file holds.
    if (!keelson::mipmapFunctionTable().find(reduce, value)) {
        std::cerr << "image-probe: unknown reduction \"" << reduce << "\"\n";
        return 2;
    }
    osg::ref_ptr<osg::Image> image = readOrTell(in);
    if (!image)
        return 1;
    const auto f = static_cast<keelson::ChannelReduction>(value);
    osg::ref_ptr<osg::Image> chain;
    try {
        // The one reduction goes to all four channels. A standard exception from the build becomes
        // a message and status 1 rather than ending the program.
        chain = keelson::buildMipmapChain(image.get(), {f, f, f, f});
    } catch (const std::exception& e) {
        std::cerr << "image-probe: \"" << in << "\": " << e.what() << "\n";
        return 1;
    }
    if (!chain.valid() || !chain->isMipmap()) {
        std::cerr << "image-probe: \"" << in << "\" has no mipmap chain (sides must be powers of two, the "
                  << "reduction other than auto)\n";
        return 1;
    }
    // Each size is printed before its file is written, and the first failed write stops the loop,
    // leaving the files of earlier levels in place.
    for (unsigned m = 0; m < chain->getNumMipmapLevels(); ++m) {
        std::cout << "level " << m << " " << std::max(chain->s() >> m, 1) << "x" << std::max(chain->t() >> m, 1)
                  << "\n";
        if (!dump.empty() && !writeOrTell(*levelImage(*chain, m), dump + "-" + std::to_string(m) + ".png"))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string& command = args[0];
    // The argument count is part of the match, so a known command with too few arguments falls
    // through to usage.
    if (command == "sniff" && args.size() == 2)
        return sniff(args[1]);
    if (command == "convert" && args.size() == 5 && args[3] == "--to")
        return convert(args[1], args[2], args[4]);
    if (command == "mipmap" && args.size() >= 2) {
        std::string reduce = "average", dump;
        // Options come in name and value pairs after the input; a name without a value, such as a
        // trailing --dump, gives usage. A repeated option keeps its last value.
        for (std::size_t i = 2; i < args.size(); i += 2) {
            if (i + 1 >= args.size())
                return usage();
            if (args[i] == "--reduce")
                reduce = args[i + 1];
            else if (args[i] == "--dump")
                dump = args[i + 1];
            else
                return usage();
        }
        return mipmap(args[1], reduce, dump);
    }
    return usage();
}
