#pragma once
// Random buildings, drawn by instancing: every building is one instance of a fixed 52-vertex
// box template, and the building effect's vertex shader stretches, turns, roofs and
// textures each instance from four per-instance attributes (12 floats):
//   10  position (x, y, z)
//   11  (depth, width, height)
//   12  (pack(rotation, wall offset x, wall offset y), pitch, pack(wall gain x, y, roof offset x))
//   13  (pack(roof offset y, depth gain, roof factor A), roof factor B, 0)
// where pack carries three values of [0, 1] in 1/128 steps in one float (packTexCoords3).
//
// A KSBuildingBin holds the buildings of one material in one tile: read from a building list
// file (one building per line: x y z heading-deg type [width depth height pitch roof-shape
// roof-orientation floors wall-index roof-index], "#" starts a comment; plain or gzip) or
// added by the tile-details scatter. A random building of a position is the same on every
// run: its draws come from a generator seeded by the position. makeBuildingsTransform turns
// bins into a quad tree of level-of-detail leaves, each one instanced draw.
//
// Bad lines (unreadable, non-finite or absurd values) are logged with the file and line and
// skipped; a missing file leaves the bin empty. Headings are wrapped into one turn.
//
// Threads: bins are filled and turned into nodes on the pager's threads, several tiles at
// once; a bin belongs to its caller. The effect cache is locked and the name counters are
// atomic.

#include "keelson/misc/path.hpp"
#include "keelson/scene/material/mat.hpp"

#include <osg/Drawable>
#include <osg/Group>
#include <osg/Matrixd>
#include <osg/MatrixTransform>
#include <osg/Vec2f>
#include <osg/Vec3f>
#include <osgDB/Options>

#include <cmath>
#include <string>
#include <vector>

namespace keelson {

/// One building, 17 floats.
struct BuildingRecord
{
    osg::Vec3f position;
    float width = 0, depth = 0, height = 0;
    float pitch = 0;     ///< roof height, 0 for a flat roof
    float rotation = 0;  ///< heading as a fraction of a turn, 0 .. 1
    osg::Vec2f wallOffset, roofOffset, wallGain;
    float depthGain = 0;
    float roofA = 1, roofB = 1;
};

/// r(p) + 129 r(q) + 129^2 r(s), r(v) = floor(v x 128 + 0.5) (v x 128 in single precision).
inline float packTexCoords3(float p, float q, float s)
{
    auto r = [](float v) { return std::floor(double(v * 128.0f) + 0.5); };
    return float(r(p) + 129.0 * r(q) + 129.0 * 129.0 * r(s));
}

class KSBuildingBin
{
public:
    enum BuildingType { SMALL = 0, MEDIUM = 1, LARGE = 2 };

    /// An empty bin for a material's buildings.
    KSBuildingBin(const KSMaterial* material, bool useVBOs);
    /// A bin filled from a building list file.
    KSBuildingBin(const KSPath& listFile, const KSMaterial* material, bool useVBOs);

    /// A building of a size class whose size, floors, roof and textures come from draws
    /// seeded by its position.
    void addRandomBuilding(const osg::Vec3f& position, float rotation, int type);
    /// Random buildings at these places, in order: the same as addRandomBuilding for each.
    struct RandomPlace {
        osg::Vec3f position;
        float rotation;
        int type;
    };
    void addRandomBuildings(const std::vector<RandomPlace>& places);
    void addBuilding(const osg::Vec3f& position, float rotation, int type, float width, float depth, float height,
                     float pitch, int floors, int roofShape, int roofOrientation, int wallIndex, int roofIndex);

    /// The size class of a draw r in [0, 1) by the material's ratios.
    int buildingTypeFor(float r) const;
    float maxBuildingWidth(int type) const;
    float maxBuildingDepth(int type) const;
    /// The size classes as read once from the material, for a run of many draws: typeFor(r)
    /// is buildingTypeFor(r), width and depth the classes' maxBuildingWidth and maxBuildingDepth.
    struct SizeClasses {
        double smallBelow = 1, mediumBelow = 1;
        float width[3] = {0, 0, 0}, depth[3] = {0, 0, 0};
        int typeFor(float r) const
        {
            const int notSmall = !(smallBelow > r);
            return notSmall + (notSmall & int(!(r < mediumBelow)));
        }
    };
    SizeClasses sizeClasses() const;
    size_t buildingCount() const { return _buildings.size(); }
    const std::vector<BuildingRecord>& buildings() const { return _buildings; }
    const std::string& materialName() const { return _materialName; }

    /// A group "BuildingsGroup_<n>" holding the bin's quad tree, positions mapped by m.
    osg::ref_ptr<osg::Group> makeBuildingsNode(const osg::Matrixd& m, const osgDB::Options* options) const;

private:
    /// A building of a type with the limits of its size class, its sizes drawn by draw().
    template <typename Limits, typename Draw>
    void addDrawnBuilding(const osg::Vec3f& position, float rotation, int type, const Limits& c, Draw&& draw);
    bool readLine(const std::string& line, const KSPath& path, int lineNumber);

    KSSharedPtr<const KSMaterial> _material;
    std::string _materialName;
    std::string _texture, _lightMap;
    std::string _textureName, _lightMapName;
    float _range = 0;
    std::vector<BuildingRecord> _buildings;
};

/// A transform with m holding the buildings of every bin, mapped by the inverse of m.
osg::ref_ptr<osg::MatrixTransform> makeBuildingsTransform(const std::vector<const KSBuildingBin*>& bins,
                                                          const osg::Matrixd& m, const osgDB::Options* options);

/// The box of a building geometry's instances: each position (attribute 10) grown by its
/// building's reach, however turned, its height and roof, and its footing.
class BuildingBoundingBoxCallback : public osg::Drawable::ComputeBoundingBoxCallback
{
public:
    BuildingBoundingBoxCallback() = default;
    BuildingBoundingBoxCallback(const BuildingBoundingBoxCallback&, const osg::CopyOp&) {}
    META_Object(keelson, BuildingBoundingBoxCallback);

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;
};

/// The instance attribute indices of building geometries.
inline constexpr unsigned kBuildingAttributeFirst = 10;
inline constexpr unsigned kBuildingAttributeCount = 4;

} // namespace keelson
