#pragma once
// The paged earth: the scene-graph plug-in for ".spt" names. "earth.spt" (any folder) is the
// whole earth as one scene graph that pages itself in; a box name such as
// "e000n42-12x12.spt" is one rectangle of it. Boxes are cut along a fixed ladder of
// subdivision levels (360, 180, 36, 12, 4, 2, 1, 0.5, 0.25, 0.125 degrees wide); at the page
// levels (3, 5, 7 by default) a box becomes a paged node whose far child is a coarse stand-in
// (a level-of-detail terrain file "LOD/.../<box>.rvx.gz" or ".flt" from the scenery folders,
// or, with "Keelson::AV_EARTH" "ON", a sea-level shell textured with the world image) and
// whose near child is the box's own ".spt" name, read again by this plug-in when the viewer
// comes close. A box of one tile loads that tile's "<index>.stg".
//
// Loader option keys (plug-in string data; absent means default):
//   Keelson::SPT_PAGE_LEVELS       unsigned levels separated by white space (3 5 7)
//   Keelson::SPT_RANGE_MULTIPLIER  switch distance as a multiple of a box's radius (2)
//   Keelson::AV_EARTH              "ON": boxes without a terrain stand-in show the shell
//   Keelson::AV_WORLD_TEXTURE      the shell's image (default under Keelson::AV_ROOT:
//                                  Textures/Globe/world.topo.bathy.200407.3x4096x2048.png)
// "state.spt" read as an object is the shell's shared state set (kept in the object cache).
//
// Errors: a name that is neither "earth" nor a box, a box of no area, and a box in which
// nothing at all could be built answer FILE_NOT_FOUND; the reader never answers "loaded"
// without a node.
//
// Threads: the reader is stateless and runs on the pager's threads, several at once; the cull
// callback runs in the cull traversal and reads only the node's bound and the eye point.

#include <osg/BoundingSphere>
#include <osg/NodeCallback>
#include <osg/StateSet>
#include <osgDB/ReaderWriter>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KSBucket;

namespace keelson {

/// A rectangle of the earth's surface in units of 1/8 degree: longitude = lonOffset / 8 - 180,
/// latitude = latOffset / 8 - 90. The whole earth is (0, 0, 2880, 1440).
struct TileBox {
    uint32_t lonOffset = 0;
    uint32_t latOffset = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    static constexpr uint32_t kLonUnits = 2880;
    static constexpr uint32_t kLatUnits = 1440;
    static constexpr unsigned kLevels = 10;

    static TileBox earth() { return {0, 0, kLonUnits, kLatUnits}; }
    /// Subdivision factors per level (0 at level 9: no finer level).
    static unsigned lonFactor(unsigned level);
    static unsigned latFactor(unsigned level);
    /// The size in units of a cell of a level (2880 x 1440 at level 0, 1 x 1 at level 9).
    static uint32_t cellWidth(unsigned level);
    static uint32_t cellHeight(unsigned level);
    /// The width in units of a scenery bucket in the row whose south edge is at that latitude.
    static uint32_t bucketWidthAt(double rowSouthLatDeg);

    unsigned lonLevel() const;
    unsigned latLevel() const;
    bool withinBucketWidth() const;
    unsigned startLevel() const;
    bool isBucketSize() const;
    KSBucket bucket() const;
    TileBox parentAt(unsigned level) const;
    /// The next finer boxes, in rows from the south and columns from the west; at most 25.
    std::vector<TileBox> subdivide() const;
    /// Earth-centred, single precision, over the box from 1000 m below to 10000 m above the
    /// ellipsoid.
    osg::BoundingSphere boundingSphere() const;
    /// No box for an empty one; two where it reaches past longitude 180.
    std::vector<TileBox> splitAtAntimeridian() const;

    /// The name form: e000n42-12x12, w122.5n37.5-0.5x0.5, ...
    std::string text() const;
    /// The box a name form gives; nothing when it does not read.
    static std::optional<TileBox> parse(std::string_view text);

    bool operator==(const TileBox&) const = default;
};

/// The options of one request.
class SptOptions
{
public:
    explicit SptOptions(const osgDB::Options* options);
    const osgDB::Options* options() const { return _options; }
    const std::vector<unsigned>& pageLevels() const { return _pageLevels; }
    float rangeMultiplier() const;
    /// "LOD/<level-3 parent>/<level-5 parent>/.../<box>" (without extension).
    std::string lodPathOf(const TileBox& box) const;

private:
    const osgDB::Options* _options;
    std::vector<unsigned> _pageLevels;
};

class ReaderWriterSPT : public osgDB::ReaderWriter
{
public:
    ReaderWriterSPT();
    const char* className() const override { return "keelson::ReaderWriterSPT"; }
    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;

    /// Lets the cull traversal into a paged box only when its bound can be above the horizon
    /// of a sphere slightly below sea level.
    class CullCallback : public osg::NodeCallback
    {
    public:
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
        /// The horizon test on its own: eye and bound in earth-centred metres.
        static bool isVisible(const osg::Vec3f& eye, const osg::BoundingSphere& bound);
    };

    /// The squared horizon radius and the squared reach past it (single precision).
    static constexpr float kHorizonRadius2 = float(6377687.0f) * float(6377687.0f);
    static constexpr float kReach2 = float(6387137.0f) * float(6387137.0f) - float(6377687.0f) * float(6377687.0f);
};

/// The sea-level shell over a box, or nothing unless "Keelson::AV_EARTH" is "ON".
osg::ref_ptr<osg::Node> makeSeaLevelShell(const TileBox& box, const SptOptions& options);

/// True once the plug-in is registered; linking a caller of this keeps the registration.
bool sptReaderRegistered();

} // namespace keelson
