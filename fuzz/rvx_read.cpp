// RVX terrain files: any bytes read as an inflated file in memory and, when that succeeds,
// binned into tile geometry as the terrain loader does; the same bytes also go through a
// scratch file, so the gzip layer and the ".gz" fallback are reached too.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/scene/landdb/tile_geometry_bin.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    KSBinObject obj;
    try {
        obj.read_bin(data, size, "fuzz");
        osg::ref_ptr<keelson::KSTileGeometryBin> bins = new keelson::KSTileGeometryBin;
        if (bins->addSurfaceGroups(obj, nullptr))
            bins->surfaceNode(nullptr, false);
    } catch (const ks_exception&) {
    }
    const KSPath path(fuzz::writeScratchFile("tile.rvx.gz", data, size));
    try {
        KSBinObject fromFile;
        fromFile.read_bin(KSPath(path.utf8Str().substr(0, path.utf8Str().size() - 3)));
    } catch (const ks_exception&) {
    }
    return 0;
}
