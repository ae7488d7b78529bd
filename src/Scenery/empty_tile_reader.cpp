/*
 * Answers requests for ".stg" tiles with empty named groups through a reader registered with the
 * scene graph library. Installation happens at most once, and the kept reference doubles as the
 * record that it took place.
 */
#include "src/Scenery/empty_tile_reader.hpp"

#include <osg/Group>
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <cstdlib>

namespace {

class EmptyTileReader : public osgDB::ReaderWriter
{
public:
    EmptyTileReader() { supportsExtension("stg", "scenery tile (empty until the tile reader is installed)"); }
    const char* className() const override { return "empty scenery tiles"; }

    ReadResult readNode(const std::string& name, const Options*) const override
    {
        if (osgDB::getLowerCaseFileExtension(name) != "stg")
            return ReadResult::FILE_NOT_HANDLED;
        // Only tile names: a path names one tile file, which only a real reader can read.
        const std::string base = osgDB::getNameLessExtension(name);
        // "942050.stg" leaves "942050" and is answered with the group "terrain 942050";
        // "dir/942050.stg" keeps its folder and fails on the letters.
        if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos)
            return ReadResult::FILE_NOT_FOUND;
        osg::ref_ptr<osg::Group> terrain = new osg::Group;
        terrain->setName("terrain " + base);
        return terrain.get();
    }
};

osg::ref_ptr<EmptyTileReader> reader;

} // namespace

bool avEmptyTileReaderInstalled()
{
    return reader.valid();
}

bool avInstallEmptyTileReaderIfNeeded()
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    // Asked before the registry, which after an installation would find this very reader and make
    // a repeated call answer false.
    if (reader)
        return true;
    if (registry->getReaderWriterForExtension("stg"))
        return false;
    reader = new EmptyTileReader;
    registry->addReaderWriter(reader.get());
    return true;
}
