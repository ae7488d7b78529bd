#pragma once
// The geometry trees are drawn with. Every tree is two vertical quads crossed at right
// angles (a third, the shadow, when vegetation shadows are on); all trees share one
// template of 1600 quads of random size and texture offset, and a tree geometry is a
// shallow copy of it that adds only its per-tree arrays:
//   normal array (overall)        (width, height, varieties) of the trees
//   colour array (per vertex)     the position of the tree that owns each vertex
//   secondary colour (per vertex) the terrain normal under it, with shadows or normals on
//   fog coordinates (per set)     0, pi/2 and -1 (shadows) or 0: each draw set's turn
// and two or three quad draws over the used vertices. The template's vertices and texture
// coordinates share one buffer object, uploaded once for every forest; the per-vertex arrays
// of each geometry have a buffer object of their own, so a new forest uploads only its own
// trees and leaves the template's buffer as it was. The tree effect's vertex shader
// places, turns and scales the quads from those; TreesBoundingBoxCallback gives the scene
// graph the box they will fill.
//
// The vegetation flags decide the layout of new geometries: the caller that builds a
// forest passes its own flags (read from its loader's properties), so forests built at once
// on several pager threads never see each other's settings; a geometry keeps its layout,
// so trees added to it later follow it.
//
// Threads: any loading thread. The template is made, copied and released under one lock;
// everything else works on geometries the calling thread owns.

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Vec3f>
#include <osg/ref_ptr>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace keelson {

/// What tree geometries carry beyond the two crossed quads.
struct VegetationFlags
{
    bool shadows = false;  ///< a third, flat draw set and the terrain normals
    bool normals = false;  ///< the terrain normals
};

/// The number of trees one tree geometry holds.
inline constexpr int kTreesPerGeometry = 1600;

/// A new geometry without trees for trees of that size and texture.
osg::ref_ptr<osg::Geometry> createTreeGeometry(float width, float height, int varieties, VegetationFlags flags);

/// A new geometry without trees laid out as `like`, a tree geometry: the same template quads
/// (those of like, even after clearSharedTreeGeometry), copies of its size and turn arrays
/// and of its draw sets (drawing nothing) and per-vertex arrays of its own, empty. What
/// createTreeGeometry gives for like's size, texture and flags, made by one copy instead of
/// a setter for each piece (each setter drops the GL objects of a geometry never drawn).
osg::ref_ptr<osg::Geometry> createTreeGeometryLike(const osg::Geometry& like);

/// Adds one tree to the last geometry of a tree geode, first adding a new geometry of the
/// same size, texture and layout when that one is full. Nothing for a geode whose last
/// drawable is not a tree geometry. For geometries still being built: the arrays are not
/// marked for another upload.
void addTreeToLeafGeode(osg::Geode* geode, const osg::Vec3f& position, const osg::Vec3f& normal);

/// The number of trees a tree geometry holds.
unsigned treeCount(const osg::Geometry& geometry);

/// Adds trees to one tree geode as addTreeToLeafGeode does, keeping the last geometry's
/// arrays at hand between trees (the forest builder's loop): while it writes, the writer
/// holds that geometry's colour and secondary colour arrays' contents itself, so a loop
/// over many geodes touches little more than the writer and the new entries. The contents,
/// the draw counts and the bound go back to the geometry when the writer is done with it
/// (the next geometry, finish, or its end). An invalid writer (a geode whose last drawable
/// is no tree geometry) adds nothing.
class TreeGeodeWriter
{
public:
    explicit TreeGeodeWriter(osg::Geode* geode);
    ~TreeGeodeWriter() { finish(); }
    TreeGeodeWriter(const TreeGeodeWriter&) = delete;
    TreeGeodeWriter& operator=(const TreeGeodeWriter&) = delete;

    bool valid() const { return _geometry != nullptr; }
    /// Announces how many trees are still to come, so each geometry's arrays are allocated
    /// once at the size they will have.
    void expect(size_t trees);
    void add(const osg::Vec3f& position, const osg::Vec3f& normal)
    {
        if (_room == 0 && !makeRoom())
            return;
        --_room;
        if (_withNormals)
            _normals.insert(_normals.end(), 4, normal);
        _positions.insert(_positions.end(), 4, position);
    }

    /// add(positions[i], normals[i]) for i in [0, count); normals may be null when the
    /// writer's geometries carry none (withNormals()).
    void addRun(const osg::Vec3f* positions, const osg::Vec3f* normals, size_t count)
    {
        while (count > 0) {
            if (_room == 0 && !makeRoom())
                return;
            const size_t n = std::min(count, _room);
            _room -= n;
            appendFourEach(_positions, positions, n);
            if (_withNormals)
                appendFourEach(_normals, normals, n);
            positions += n;
            if (normals)
                normals += n;
            count -= n;
        }
    }
    bool withNormals() const { return _withNormals; }

    /// Hands the contents back to the current geometry and sets its draw counts and bound;
    /// the writer takes them again on its next tree.
    void finish();

private:
    /// Each of values[0 .. n) four times over, appended in one stretch. A piece of trees at a
    /// time is laid out four times over in a buffer within the first-level cache (three
    /// 16-byte stores a tree, shuffled from one 16-byte load of the tree's position), and the
    /// piece is copied from there into new entries at the vector's end in one block.
    /// Appended through an iterator that handed out each value four times, every entry's
    /// copy first worked out its source from its index, and the pass ran slower; appended by
    /// an insert from the buffer, the vector copied its entries one by one (osg::Vec3f has a
    /// constructor of its own, so the copy is no block copy), 28 instructions a tree.
    static void appendFourEach(std::vector<osg::Vec3f>& to, const osg::Vec3f* values, size_t n)
    {
        using Quad = float __attribute__((vector_size(16)));
        static_assert(sizeof(osg::Vec3f) == 3 * sizeof(float) && std::is_trivially_copyable_v<osg::Vec3f>);
        constexpr size_t kPiece = 128;
        alignas(16) unsigned char stage[kPiece * 4 * sizeof(osg::Vec3f)];
        const auto stageOne = [&](size_t i, const Quad& v) {
            const Quad first = __builtin_shufflevector(v, v, 0, 1, 2, 0);
            const Quad second = __builtin_shufflevector(v, v, 1, 2, 0, 1);
            const Quad third = __builtin_shufflevector(v, v, 2, 0, 1, 2);
            unsigned char* out = stage + i * 3 * sizeof(Quad);
            std::memcpy(out, &first, sizeof first);
            std::memcpy(out + sizeof(Quad), &second, sizeof second);
            std::memcpy(out + 2 * sizeof(Quad), &third, sizeof third);
        };
        while (n > 0) {
            const size_t k = std::min(n, kPiece);
            // Every position but the last of all is read with the first float of the next one,
            // which the shuffles drop; the last is read as its own three floats.
            const size_t wide = k == n ? k - 1 : k;
            for (size_t i = 0; i < wide; ++i) {
                Quad v;
                std::memcpy(&v, reinterpret_cast<const unsigned char*>(values + i), sizeof v);
                stageOne(i, v);
            }
            if (wide < k)
                stageOne(wide, Quad{values[wide].x(), values[wide].y(), values[wide].z(), 0.0f});
            // resize value-initialises the new entries before the copy overwrites them: the
            // compiler keeps osg::Vec3f's zeroing loop (three 16-byte stores a tree, 6 of the
            // 83 million instructions of a build of 10^6 trees), and the std::vector of an
            // osg::Vec3Array has no way to grow without it. An insert from the buffer instead
            // copies entry by entry and ran slower; stores straight into the resized entries,
            // without the buffer, ran no faster.
            const size_t at = to.size();
            to.resize(at + 4 * k);
            std::memcpy(to.data() + at, stage, 4 * k * sizeof(osg::Vec3f));
            values += k;
            n -= k;
        }
    }
    bool attach(osg::Geometry* geometry);
    /// Takes the current geometry's contents, or attaches a new geometry when it is full;
    /// false when no tree can be added.
    bool makeRoom();
    void reserve();

    // What every tree touches first, in one cache line.
    std::vector<osg::Vec3f> _positions;  ///< the contents of _positionArray while held
    std::vector<osg::Vec3f> _normals;    ///< and of _normalArray
    size_t _room = 0;                    ///< trees the held geometry still takes
    bool _withNormals = false;
    bool _held = false;

    osg::Geode* _geode = nullptr;
    osg::Geometry* _geometry = nullptr;
    osg::Vec3Array* _positionArray = nullptr;
    osg::Vec3Array* _normalArray = nullptr;
    osg::DrawArrays* _sets[3] = {};
    unsigned _setCount = 0;
    size_t _capacity = 0;  ///< vertices of the template
    size_t _expected = 0;  ///< trees still to come, as of the last take
    size_t _taken = 0;     ///< the held geometry's room when it was taken
};

/// Releases the shared template; geometries made before keep theirs, the next one made
/// gets a new template with the same layout.
void clearSharedTreeGeometry();

/// The box of the quads a tree geometry's shader draws: each draw set's template quads,
/// scaled by the tree size and turned by the set's angle, at each tree's position.
class TreesBoundingBoxCallback : public osg::Drawable::ComputeBoundingBoxCallback
{
public:
    TreesBoundingBoxCallback() = default;
    TreesBoundingBoxCallback(const TreesBoundingBoxCallback&, const osg::CopyOp&) {}
    META_Object(keelson, TreesBoundingBoxCallback);

    osg::BoundingBox computeBound(const osg::Drawable& drawable) const override;
};

/// Removes from every group the effect geodes that hold nothing to draw: all of whose
/// drawables are geometries without any index in their draw sets (or that have no
/// drawables). Geodes holding another kind of drawable stay.
class QuadTreeCleaner : public osg::NodeVisitor
{
public:
    QuadTreeCleaner() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Group& group) override;
};

} // namespace keelson
