/*
 * Builds the sea mesh of one tile and wraps it in an effect geode under a transform that places it
 * on the earth. makeOceanTile looks up the material, whose width scales the texture, then has
 * OceanGrid fill its arrays: buildPoints first, buildSkirts next, since the skirts are derived
 * from the finished border points. The arrays and the index list then go into one geometry. The
 * tile's centre and orientation are used twice, to bring points into the local frame and to set
 * the transform, and both uses must agree.
 */
#include "keelson/scene/landdb/ocean_tile.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/landdb/tex_coords.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/bvh_build_visitor.hpp"

#include <osg/Geometry>

#include <algorithm>
#include <cmath>
#include <vector>

namespace keelson {

namespace {

constexpr double kTileHeightDeg = 0.125;

/// The generator's working record: the points of the grid and the vertex arrays, where the
/// point (row r, column c) is element L + 1 + (L + 2) r + c.
class OceanGrid
{
public:
    // Each of the N rows has L points and two skirt vertices, and the south and north skirts add L
    // each: 5 x 5 gives 5 * 7 + 10 = 45.
    OceanGrid(int latPoints, int lonPoints)
        : N(latPoints), L(lonPoints), vertexCount(L * (N + 2) + 2 * N), geod(size_t(N * L)),
          local(size_t(N * L)), normals(size_t(N * L)), vertices(new osg::Vec3Array(unsigned(vertexCount))),
          normalArray(new osg::Vec3Array(unsigned(vertexCount))), texArray(new osg::Vec2Array(unsigned(vertexCount)))
    {
    }

    // For 5 x 5, element(1, 2) is 6 + 7 + 2 = 15. One less than column 0 is the row's west skirt
    // vertex, and one more than the last column its east one.
    int element(int r, int c) const { return L + 1 + (L + 2) * r + c; }
    osg::Vec3& vertex(int r, int c) { return (*vertices)[unsigned(element(r, c))]; }
    osg::Vec3& normal(int r, int c) { return (*normalArray)[unsigned(element(r, c))]; }
    osg::Vec2& tex(int r, int c) { return (*texArray)[unsigned(element(r, c))]; }

    // Fills the grid's vertices, normals and texture coordinates, leaving the skirt elements for
    // buildSkirts. `C` is the tile's centre in earth-centred axes and `O` its orientation. N and L
    // must be at least 2, as both are divided by after subtracting 1.
    void buildPoints(const KSGeod& centre, const KSVec3<double>& C, const KSQuat<double>& O, double widthDeg,
                     double textureWidth, double levelM)
    {
        const double lon0 = centre.getLongitudeDeg() - widthDeg / 2;
        const double lat0 = centre.getLatitudeDeg() - kTileHeightDeg / 2;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < L; ++j) {
                const size_t k = size_t(i * L + j);
                geod[k] = KSGeod::fromDegM(lon0 + j * widthDeg / (L - 1), lat0 + i * kTileHeightDeg / (N - 1), levelM);
                const KSVec3<double> P = KSVec3<double>::fromGeod(geod[k]);
                // Subtracting the centre in double precision before narrowing to float keeps the
                // small offsets exact; earth-centred values run to millions of metres.
                local[k] = O.rotateBack(P - C);
                normals[k] = KSVec3<float>(O.rotateBack(normalize(P)));
            }
        std::vector<int32_t> indices(size_t(N * L));
        for (size_t k = 0; k < indices.size(); ++k)
            indices[k] = int32_t(k);
        // The scale is 1 for a texture 1000 m wide and 2 for one of 500 m.
        const std::vector<KSVec2<float>> tc =
            ksCalcTexCoords(centre.getLatitudeDeg(), geod, indices, 1000.0 / textureWidth);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < L; ++j) {
                const size_t k = size_t(i * L + j);
                vertex(i, j).set(float(local[k].x()), float(local[k].y()), float(local[k].z()));
                normal(i, j).set(normals[k].x(), normals[k].y(), normals[k].z());
                tex(i, j).set(tc[k].x(), tc[k].y());
            }
    }

    /// The skirt vertex `e` below the edge point (a, i); (b, c) is its neighbour inward.
    void skirtPoint(int a, int i, int b, int c, int e, double textureWidth)
    {
        const osg::Vec3 P = vertex(a, i);
        const osg::Vec3 n = normal(a, i);
        osg::Vec3 d;
        // The inward neighbour tells the edge: the same column means south or north, otherwise
        // west or east. The direction d then runs clockwise round the tile seen from above, which
        // makes n ^ d point outwards on all four edges.
        if (c == i) {
            // South or north edge: towards the lower column, then round the tile.
            d = i == 0 ? P - vertex(a, i + 1) : vertex(a, i - 1) - P;
            if (a > b)
                d = -d;
        } else {
            // West or east edge: towards the higher row, then round the tile.
            d = a == 0 ? vertex(a + 1, i) - P : P - vertex(a - 1, i);
            if (i > c)
                d = -d;
        }
        // Where neighbouring points coincide d stays zero, and the skirt vertex hangs straight
        // down with no outward part.
        if (d.length() > 0)
            d.normalize();
        (*vertices)[unsigned(e)] = P - n * 150.0f + (n ^ d) * 40.0f;
        (*normalArray)[unsigned(e)] = n;
        // The skirt's slant length is the root of 150² + 40² = 24100, about 155 m. Moving the
        // texture coordinate outwards by that length, 0.155 for a 1000 m texture, carries the
        // pattern on without stretching.
        const float g = float(std::sqrt(24100.0) / textureWidth);
        osg::Vec2 t = tex(a, i);
        if (c == i)
            t.y() += a > b ? g : -g;
        else
            t.x() += i > c ? g : -g;
        (*texArray)[unsigned(e)] = t;
    }

    // Needs the results of buildPoints. A corner point is visited twice, once for each of its
    // edges, and gets a separate skirt vertex in each.
    void buildSkirts(double textureWidth)
    {
        // The first north skirt element, just after the last row's east skirt: 5 + 7 * 5 = 40 for
        // 5 x 5.
        const int north = L + (L + 2) * N;
        for (int i = 0; i < L; ++i) {
            skirtPoint(0, i, 1, i, i, textureWidth);
            skirtPoint(N - 1, i, N - 2, i, north + i, textureWidth);
        }
        for (int j = 0; j < N; ++j) {
            skirtPoint(j, 0, j, 1, element(j, 0) - 1, textureWidth);
            skirtPoint(j, L - 1, j, L - 2, element(j, L - 1) + 1, textureWidth);
        }
    }

    // Lists triangles from south to north, counter-clockwise from above, following the layout of
    // element(). It reads only N and L, so it does not depend on the arrays being filled.
    osg::ref_ptr<osg::DrawElementsUShort> indices() const
    {
        osg::ref_ptr<osg::DrawElementsUShort> list = new osg::DrawElementsUShort(GL_TRIANGLES);
        auto tri = [&](int a, int b, int c) {
            // The cast holds because makeOceanTile limits the grid to 100 x 100 points, which is
            // 10400 vertices.
            list->push_back(GLushort(a));
            list->push_back(GLushort(b));
            list->push_back(GLushort(c));
        };
        // South skirt to row 0; for 5 x 5 the first pair is 0, 1, 6 and 6, 1, 7.
        for (int k = 1; k < L; ++k) {
            tri(k - 1, k, k + L);
            tri(k + L, k, k + L + 1);
        }
        // Each band between two rows runs from the west skirt to the east skirt, so it has L + 1
        // quads. The first for 5 x 5 is 5, 6, 12 and 12, 6, 13.
        for (int r = 0; r < N - 1; ++r)
            for (int q = 0; q <= L; ++q) {
                const int s = L + (L + 2) * r + q;
                tri(s, s + 1, s + L + 2);
                tri(s + L + 2, s + 1, s + L + 3);
            }
        // Last row to north skirt. The step up is L + 1, not L + 2, as only the row's east skirt
        // vertex lies between its points and the north skirt: 34, 35, 40 for 5 x 5.
        for (int k = 0; k < L - 1; ++k) {
            const int a = element(N - 1, 0) + k;
            tri(a, a + 1, a + L + 1);
            tri(a + L + 1, a + 1, a + L + 2);
        }
        return list;
    }

    // Members are initialised in the order declared here, and vertexCount is computed from N and L
    // and sizes the arrays, so these three must stay first.
    const int N, L, vertexCount;
    std::vector<KSGeod> geod;
    std::vector<KSVec3<double>> local;
    std::vector<KSVec3<float>> normals;
    osg::ref_ptr<osg::Vec3Array> vertices;
    osg::ref_ptr<osg::Vec3Array> normalArray;
    osg::ref_ptr<osg::Vec2Array> texArray;
};

} // namespace

osg::ref_ptr<osg::MatrixTransform> makeOceanTile(double centreLonDeg, double centreLatDeg, double widthDeg,
                                                 const KSMaterialLib* matlib, int latPoints, int lonPoints,
                                                 double levelM)
{
    // The layout needs a grid of at least 2 x 2 points, and 16-bit indices.
    latPoints = std::clamp(latPoints, 2, 100);
    lonPoints = std::clamp(lonPoints, 2, 100);
    // The origin stays at elevation 0 whatever `levelM` is; the level enters only through the
    // grid's points.
    const KSGeod centre = KSGeod::fromDegM(centreLonDeg, centreLatDeg, 0);

    // Stays in force when there is no material or its width is not positive, which also keeps the
    // texture scale from a division by zero.
    double textureWidth = 1000;
    Effect* effect = nullptr;
    KSMaterial* material = nullptr;
    if (matlib) {
        osg::ref_ptr<KSMaterialCache> cache = matlib->generateMatCache(centre);
        material = cache->find("Ocean");
    }
    if (material) {
        if (material->get_xsize() > 0)
            textureWidth = material->get_xsize();
        effect = material->getEffect();
    } else {
        // Also reached without a material library. Building goes on, with a null effect.
        KS_LOG(KS_TERRAIN, KS_ALERT, "Ack! unknown use material name = Ocean");
    }

    const KSVec3<double> C = KSVec3<double>::fromGeod(centre);
    const KSQuat<double> O = tileOrientation(C);
    OceanGrid grid(latPoints, lonPoints);
    grid.buildPoints(centre, C, O, widthDeg, textureWidth, levelM);
    grid.buildSkirts(textureWidth);

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setVertexArray(grid.vertices.get());
    geometry->setNormalArray(grid.normalArray.get(), osg::Array::BIND_PER_VERTEX);
    // One white colour serves the whole geometry.
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->setTexCoordArray(0, grid.texArray.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(grid.indices().get());

    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setName("Ocean tile");
    geode->setEffect(effect);
    geode->addDrawable(geometry.get());
    geode->runGenerators(geometry.get());

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setName("Ocean");
    // OSG applies the left matrix first: the mesh is turned from the tile's axes to the earth's,
    // then moved to the centre, undoing the subtraction and rotateBack in buildPoints.
    transform->setMatrix(osg::Matrix::rotate(osg::Quat(O.x(), O.y(), O.z(), O.w())) *
                         osg::Matrix::translate(C.x(), C.y(), C.z()));
    transform->setNodeMask(kTileNodeMask);
    transform->addChild(geode.get());
    // Comes after the geode is attached, so that the tree is built over the mesh below the
    // transform.
    buildBoundingVolumes(*transform, false);
    return transform;
}

} // namespace keelson
