// Map-line shapefiles (coastlines, rivers, lakes, urban outlines): any bytes as a plain
// shapefile, read into the reader's image of the file, and the same bytes gzip-compressed,
// read through zlib as the reader streams compressed files. A polygon file's type word picks
// the closed reading, anything else the open one.

#include "fuzz/fuzz_support.hpp"

#include "src/Navaids/polyline.hpp"

#include "keelson/debug/exception.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

void readLines(const std::string& path, bool closed)
{
    aerovane::PolyLineList lines;
    try {
        aerovane::SHPParser::parsePolyLines(KSPath(path), aerovane::PolyLine::RIVER, lines, closed);
    } catch (const ks_exception&) {
        // a file that does not read adds nothing
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    int32_t shapeType = 0;
    if (size >= 36)
        std::memcpy(&shapeType, data + 32, sizeof shapeType); // little-endian, as the file stores it
    const bool closed = shapeType == 5;

    readLines(fuzz::writeScratchFile("lines.shp", data, size), closed);

    const std::string packed = (fuzz::scratchFolder() / "lines-packed.shp").utf8Str();
    if (gzFile gz = gzopen(packed.c_str(), "wb1")) {
        if (size > 0)
            gzwrite(gz, data, unsigned(size));
        gzclose(gz);
        readLines(packed, closed);
    }
    return 0;
}
