#pragma once
// The paged read-file callback of one terrain tile. The terrain loader makes one per tile
// with surface geometry, hands it the tile's point-light groups and attaches it to the
// tile's "pagedObjectLOD" node through the node's database options. When the viewer comes
// within range the pager asks that node for the dummy file kDetailsFileName, and the read
// reaches readNode, which builds the tile's details group: a full-detail copy of the surface
// where only the distant terrain was simplified, the light level-of-detail node (airport,
// runway and random lights) and the object level-of-detail node (random objects, trees and
// random buildings).
//
// Threads: filled by the loader on a pager thread, then read-only; readNode runs on the
// pager's threads and builds everything anew on each call.

#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/math/vec4.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Node>
#include <osg/Vec3f>
#include <osg/ref_ptr>
#include <osgDB/ReadFile>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class KSMaterialCache;
class KSMatModel;

namespace keelson {

class KSBuildingBin;
struct KSTerrainTriangleSet;
struct TreeBin;

/// A light at a point of the tile frame.
struct KSPointLight {
    KSVec3<float> position;
    KSVec4<float> colour;
};
/// A light that shines along a normal.
struct KSDirectionalLight {
    KSVec3<float> position;
    KSVec3<float> normal;
    KSVec4<float> colour;
};
using KSPointLightList = std::vector<KSPointLight>;
using KSDirectionalLightList = std::vector<KSDirectionalLight>;

/// One placed random object: where it stands (tile frame), which of the material's objects
/// it is, from how far it shows (metres) and its heading in turns (0 .. 1).
struct RandomModelEntry {
    osg::Vec3f position;
    KSMatModel* model = nullptr;
    int range = 0;
    float rotation = 0;
};
using RandomModelList = std::vector<RandomModelEntry>;

class KSTileDetailsCallback : public osgDB::ReadFileCallback
{
public:
    static constexpr const char* kDetailsFileName = "Dummy filename for random objects callback";

    KSTileDetailsCallback();

    osgDB::ReaderWriter::ReadResult readNode(const std::string& fileName, const osgDB::Options* options) override;

    /// Sorts the object's point groups into the light lists by material name (plain tile
    /// lights, runway, taxiway, slope-indicator and flashing groups); false, adding
    /// nothing, when the point group lists disagree in length. Indices outside the
    /// object's vertex or normal lists are logged and their lights skipped.
    bool addLightGroups(const KSBinObject& obj, const KSMaterialCache* cache);

    /// The light level-of-detail node: tile, random, runway, taxiway, slope-indicator and
    /// flashing lights in groups whose node masks the light level switches (0x80, 0x100,
    /// 0x200 ground lights, 0x400 runway and taxiway lights), visible to 60 km; null when
    /// the tile has no lights.
    osg::ref_ptr<osg::Node> buildLightLOD(std::vector<KSTerrainTriangleSet>& sets,
                                          const KSMaterialCache* cache) const;

    /// The object level-of-detail node (node mask 9, visible to 2 x rough + 14000 m): random
    /// objects ("/sim/rendering/random-objects"), random trees over wooded materials
    /// ("/sim/rendering/random-vegetation") and random buildings
    /// ("/sim/rendering/random-buildings"), in that order; null when there is nothing to show.
    osg::ref_ptr<osg::Node> buildObjectLOD(std::vector<KSTerrainTriangleSet>& sets) const;

    /// Trees over the triangles whose material has a wood coverage, into the bin of the
    /// material's tree parameters (new bins appended); the same tile gives the same trees.
    static void scatterTrees(std::vector<KSTerrainTriangleSet>& sets, float density, std::vector<std::unique_ptr<TreeBin>>& forest);

    /// Random objects of the materials' object groups and random buildings of the materials
    /// with a building coverage, each kept clear of its triangle's edges and of the objects
    /// and buildings already standing in the triangle; the object mask's blue channel thins
    /// them and its red channel turns them. One bin per material set with a building
    /// coverage is appended, even when it stays empty. The same tile gives the same result.
    static void scatterObjectsAndBuildings(std::vector<KSTerrainTriangleSet>& sets, float buildingDensity,
                                           bool objects, bool buildings, bool useVBOs, RandomModelList& models,
                                           std::vector<std::unique_ptr<KSBuildingBin>>& bins);

    /// Random lights over the triangles whose material has a light coverage, with colours
    /// from a generator of their own: the same tile gives the same lights on every call.
    static void scatterSurfaceLights(std::vector<KSTerrainTriangleSet>& sets, KSPointLightList& lights);

    /// The surface read again at full detail, when only the far terrain was simplified;
    /// null otherwise or when the file no longer reads.
    osg::ref_ptr<osg::Node> rebuildNearTerrain() const;

    /// The number of callbacks alive in the process.
    static unsigned liveCount() { return _liveCount.load(); }

    osg::ref_ptr<KSReaderWriterOptions> _options;
    std::string _path;
    bool _loadTerrain = false;
    osg::ref_ptr<osg::Node> _terrainNode;
    KSVec3<double> _gbs_center;
    bool _lightsScattered = false;
    bool _objectsScattered = false;
    KSPointLightList _tileLights;
    KSDirectionalLightList _runwayLights;
    KSDirectionalLightList _taxiwayLights;
    std::vector<KSDirectionalLightList> _vasiLights;
    std::vector<KSDirectionalLightList> _sequencedLights;
    std::vector<KSPointLightList> _odalsLights;
    std::vector<KSDirectionalLightList> _pulseLights;
    std::vector<KSDirectionalLightList> _guardLights;
    std::vector<KSDirectionalLightList> _reilLights;

protected:
    ~KSTileDetailsCallback() override;

private:
    static std::atomic<unsigned> _liveCount;
};

} // namespace keelson
