// Tile index (STG) files: any bytes as the one STG file of a tile in a scratch scenery
// folder, read through the tile index reader as the tile manager asks for the tile. Names
// the lines give stay inside the scratch folder; terrain files they name mostly do not
// exist and are reported.

#include "fuzz/fuzz_support.hpp"

#include "keelson/scene/landdb/reader_writer_stg.hpp"

#include <osgDB/Options>

#include <cstdint>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static const std::string scenery = (fuzz::scratchFolder() / "Scenery").utf8Str();
    static const bool made = [] {
        std::filesystem::create_directories(scenery + "/Terrain/e000n00/e000n00");
        return true;
    }();
    (void)made;
    fuzz::writeScratchFile("Scenery/Terrain/e000n00/e000n00/2954880.stg", data, size);
    static osg::ref_ptr<keelson::KSReaderWriterOptions> options = [] {
        osg::ref_ptr<keelson::KSReaderWriterOptions> o = keelson::KSReaderWriterOptions::copyOrCreate();
        o->getDatabasePathList().assign(1, scenery);
        o->setSceneryPathSuffixes({"Objects", "Terrain"});
        o->setPluginStringData("Keelson::LOD_RANGE_DETAILED", "1500");
        o->setPluginStringData("Keelson::LOD_RANGE_ROUGH", "10500");
        return o;
    }();
    static osg::ref_ptr<keelson::ReaderWriterSTG> reader = new keelson::ReaderWriterSTG;
    reader->readNode("2954880.stg", options.get());
    return 0;
}
