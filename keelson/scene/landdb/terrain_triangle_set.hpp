#pragma once
// The triangles of one effect geode of a terrain tile, for scattering random lights (and
// other surface detail) over them. Every set draws from a Mersenne twister of its own,
// seeded with 123 when the set is made, so a tile always gets the same scatter.
//
// Only the first geometry of the geode is used: its vertex array, its texture coordinates of
// unit 0 and its first primitive set read as consecutive index triples, as the tile
// geometry bins build terrain.
//
// The attempts are capped: per triangle at kMaxAttemptsPerTriangle, and per call at the
// budget the caller passes, so a material with an absurdly small coverage cannot stall a
// pager thread. A call that hits a cap logs one warning.
//
// Threads: a set belongs to the call that made it.

#include "keelson/math/random.hpp"

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osg/ref_ptr>

#include <vector>

class KSMaterial;

namespace keelson {

struct KSTerrainTriangleSet {
    static constexpr unsigned kMaxAttemptsPerTriangle = 100000;

    KSTerrainTriangleSet();

    KSMTState generator;
    KSMaterial* material = nullptr;
    std::vector<osg::ref_ptr<osg::Geometry>> geometries;

    unsigned triangleCount() const;
    int textureSetIndex() const;
    /// Corners and texture coordinates of triangle i; false when the set cannot give it.
    bool triangleAt(unsigned i, osg::Vec3f corners[3], osg::Vec2f texcoords[3]) const;

    /// Points over every triangle, one per `coverage` square metres on average, lifted
    /// `offset` metres along the triangle's normal; with a mask, each point is kept with the
    /// probability of the mask's red channel there. `budget` counts down the attempts the
    /// caller still allows; true when a cap stopped the scatter.
    bool randomSurfacePoints(float coverage, float offset, osg::Texture2D* mask, std::vector<osg::Vec3f>& points,
                             unsigned long& budget);

    /// Tree positions and the unit normals of their triangles: random points (density^2
    /// times the slope factor per `coverage` square metres) or, for a plantation, a grid of
    /// rows ceil(sqrt(coverage)) metres apart. Triangles steeper than the zero-density angle
    /// get none; with a mask, a tree is kept with the probability of its green channel.
    bool randomTreePoints(float coverage, osg::Texture2D* mask, float density, float cosMax, float cosZero,
                          bool plantation, std::vector<osg::Vec3f>& points, std::vector<osg::Vec3f>& normals,
                          unsigned long& budget);
};

/// The colour of a mask at texture coordinates (s, t), wrapping around the image.
osg::Vec4f maskColourAt(const osg::Image& image, float s, float t);

/// Collects one triangle set per effect geode below a node, in traversal order.
class GetNodeTriangles : public osg::NodeVisitor
{
public:
    explicit GetNodeTriangles(std::vector<KSTerrainTriangleSet>& sets);
    using osg::NodeVisitor::apply;
    void apply(osg::Node& node) override;

private:
    std::vector<KSTerrainTriangleSet>& _sets;
};

} // namespace keelson
