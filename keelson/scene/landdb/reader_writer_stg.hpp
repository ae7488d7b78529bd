#pragma once
// The tile index reader: the scene-graph plug-in for "<tile index>.stg". A request returns
// the whole node of one scenery tile: its terrain (or a generated sea when no scenery folder
// declares terrain for it) and, when the tile places models, signs or building lists, a
// paged node whose second child is built on demand from those entries.
//
//   tile.stg, in <scenery folder>/<type>/<e000n40/e007n47>/:
//     OBJECT_BASE 2954880.rvx                      the tile's terrain
//     OBJECT      EGLL.rvx                         further terrain (airports)
//     OBJECT_STATIC tower.xml lon lat elev hdg pitch roll
//     OBJECT_SHARED Models/x.ac lon lat elev hdg pitch roll     (and the _AGL forms)
//     OBJECT_SIGN text lon lat elev hdg size,  BUILDING_LIST file material lon lat elev
//
// Scenery folders come from the loader options' database path list, the type folders
// ("Objects", "Terrain") from its scenery path suffixes; every type folder of the first
// scenery folder with an OBJECT_BASE for the tile contributes, no later folder is read.
// Names in an STG file stay inside the file's scenery folder: an absolute name or one that
// climbs out with ".." is refused with a warning. Bad lines are reported with file and line
// and skipped; nothing stops the reading of the other lines and files.
//
// Threads: readNode runs on the pager's threads, several tiles at once; each request has its
// own collector and random state.

#include "keelson/bucket/bucket.hpp"
#include "keelson/scene/landdb/options_read_file_callback.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Group>
#include <osgDB/ReaderWriter>

#include <string>
#include <vector>

namespace keelson {

class ReaderWriterSTG : public osgDB::ReaderWriter
{
public:
    ReaderWriterSTG();
    const char* className() const override { return "STG Database reader"; }
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;

    /// A placed model of a tile, as its line gave it (elevation above the terrain already
    /// resolved for the _AGL forms).
    struct ModelEntry {
        std::string errorLocation, token, name;
        bool agl = false, proxy = false;
        double lon = 0, lat = 0, elev = 0, heading = 0, pitch = 0, roll = 0, range = 9000;
        osg::ref_ptr<KSReaderWriterOptions> options;
    };
    struct SignEntry {
        std::string token, name;
        bool agl = false;
        double lon = 0, lat = 0, elev = 0, heading = 0;
        int32_t size = -1;
    };
    struct BuildingListEntry {
        std::string path, material;
        double lon = 0, lat = 0, elev = 0;
    };

    /// The read-file callback of a tile's object node: it keeps the tile's entries and
    /// builds their group anew each time the pager asks for the node's dummy file (both
    /// arguments are ignored): "STG-group-A <index>" with the placed models in a depth-2
    /// quad tree of level-of-detail leaves (static models as proxy nodes the pager loads
    /// later, shared ones read at once), the tile's signs and one "rotateBuildings"
    /// transform per building list whose material exists. Always FILE_LOADED.
    /// Runs on the pager's threads; the entries never change once stored.
    class DelayLoadReadFileCallback : public OptionsReadFileCallback
    {
    public:
        ReadResult readNode(const std::string&, const osgDB::Options*) override;

        std::vector<ModelEntry> models;
        std::vector<SignEntry> signs;
        std::vector<BuildingListEntry> buildingLists;
        osg::ref_ptr<KSReaderWriterOptions> options;
        KSBucket tile;
    };

    static constexpr const char* kObjectsFileName = "Dummy name - use the stored data in the read file callback";
};

/// The tile of a file name "<index>.stg" (the invalid bucket for anything else).
KSBucket tileFromFileName(const std::string& name);

/// The height of the first surface of `node` under a position, 0 without one.
double terrainElevationAt(osg::Node* node, double lonDeg, double latDeg);

/// Whether the reader is registered (always, once the program runs).
bool stgReaderRegistered();

} // namespace keelson
