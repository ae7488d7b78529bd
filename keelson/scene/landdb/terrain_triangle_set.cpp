/*
 * Reads terrain triangles out of OSG geometry and scatters points over them. GetNodeTriangles
 * fills one set per effect geode; the scatter methods then walk the set's triangles through
 * surfaceAt and triangleAt and append to the caller's vectors. Every random number comes from the
 * set's own generator, so the result of a call depends on the calls made before it on the same
 * set. Attempts are charged to a limit per triangle and to a budget the caller can carry from one
 * call to the next.
 */
#include "keelson/scene/landdb/terrain_triangle_set.hpp"

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"

#include <osg/Image>

#include <algorithm>
#include <cmath>
#include <limits>

namespace keelson {

namespace {

// Triangle i with its (not normalised) normal, the normal's length and the area; false for
// a triangle the set cannot give or one too small to hold anything.
bool surfaceAt(const KSTerrainTriangleSet& set, unsigned i, osg::Vec3f c[3], osg::Vec2f uv[3], osg::Vec3f& n,
               float& length, float& area)
{
    if (!set.triangleAt(i, c, uv))
        return false;
    // The cross product is as long as twice the triangle's area: corners (0,0,0), (10,0,0),
    // (0,10,0) give n = (0,0,100) and an area of 50.
    n = (c[1] - c[0]) ^ (c[2] - c[0]);
    length = n.length();
    area = 0.5f * length;
    // The callers divide by the length, so degenerate triangles must stop here. An area that is
    // not a number fails the comparison too.
    return area > std::numeric_limits<float>::min();
}

} // namespace

KSTerrainTriangleSet::KSTerrainTriangleSet()
{
    mtInit(&generator, 123);
}

unsigned KSTerrainTriangleSet::triangleCount() const
{
    if (geometries.empty() || !geometries.front().valid() || geometries.front()->getNumPrimitiveSets() == 0)
        return 0;
    // Integer division drops an incomplete last triple: 8 indices make 2 triangles.
    return geometries.front()->getPrimitiveSet(0)->getNumIndices() / 3;
}

int KSTerrainTriangleSet::textureSetIndex() const
{
    if (geometries.empty() || !geometries.front().valid())
        return 0;
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometries.front()->getVertexArray());
    if (!vertices || vertices->empty())
        return 0;
    // Floor, not a plain cast, keeps the steps even across zero: x = -3.2 gives -4. The result can
    // be negative.
    return int(std::floor((*vertices)[0].x()));
}

// On false the outputs may already be partly written, so the caller must not use them. Missing
// texture coordinates are no failure; they read as (0, 0).
bool KSTerrainTriangleSet::triangleAt(unsigned i, osg::Vec3f corners[3], osg::Vec2f texcoords[3]) const
{
    if (i >= triangleCount())
        return false;
    const osg::Geometry& g = *geometries.front();
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
    const auto* uv = dynamic_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
    if (!vertices)
        return false;
    const osg::PrimitiveSet* primitives = g.getPrimitiveSet(0);
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned index = primitives->index(3 * i + k);
        if (index >= vertices->size())
            return false;
        corners[k] = (*vertices)[index];
        texcoords[k] = uv && index < uv->size() ? (*uv)[index] : osg::Vec2f();
    }
    return true;
}

osg::Vec4f maskColourAt(const osg::Image& image, float s, float t)
{
    const int width = image.s(), height = image.t();
    if (width <= 0 || height <= 0)
        return {1, 1, 1, 1};
    // The remainder keeps the sign of its left side, hence the correction below. With a width of
    // 256, s = 1.25 gives 320 and column 64, while s = -0.25 gives -64 and column 192.
    int column = int(float(width) * s) % width;
    if (column < 0)
        column += width;
    int row = int(float(height) * t) % height;
    if (row < 0)
        row += height;
    return image.getColor(unsigned(column), unsigned(row));
}

bool KSTerrainTriangleSet::randomSurfacePoints(float coverage, float offset, osg::Texture2D* mask,
                                               std::vector<osg::Vec3f>& points, unsigned long& budget)
{
    // Written as a negation so that NaN is refused along with zero and negative values. With a
    // coverage of zero the loop below would never bring k down.
    if (!(coverage > 0))
        return false;
    const osg::Image* image = mask ? mask->getImage() : nullptr;
    bool capped = false;
    const unsigned count = triangleCount();
    for (unsigned i = 0; i < count; ++i) {
        osg::Vec3f c[3];
        osg::Vec2f uv[3];
        osg::Vec3f n;
        float length = 0, area = 0;
        if (!surfaceAt(*this, i, c, uv, n, length, area))
            continue;
        const osg::Vec3f lift = n * (offset / length);
        // The random start turns the fraction of a point into a probability. For area 250 and
        // coverage 100, a draw of 0.3 starts k at 280 and gives 2 points, a draw of 0.7 starts it
        // at 320 and gives 3; the average is 2.5.
        float k = area + float(mtRandDouble(&generator)) * coverage;
        unsigned attempts = 0;
        while (k > coverage) {
            if (attempts == kMaxAttemptsPerTriangle || budget == 0) {
                capped = true;
                break;
            }
            ++attempts;
            --budget;
            float x = float(mtRandDouble(&generator));
            float y = float(mtRandDouble(&generator));
            // Folds the far half of the unit square back, so that all three weights are
            // non-negative and the points spread evenly: (0.8, 0.7) becomes (0.2, 0.3), with 0.5
            // left for the third corner.
            if (x + y > 1) {
                x = 1 - x;
                y = 1 - y;
            }
            const osg::Vec3f p = c[0] * x + c[1] * y + c[2] * (1 - x - y) + lift;
            // Paid before the mask is asked, so a rejected point is lost and the mask thins the
            // scatter. Paying only for kept points would retry until the full number was reached.
            k -= coverage;
            if (image) {
                const osg::Vec2f st = uv[0] * x + uv[1] * y + uv[2] * (1 - x - y);
                if (!(float(mtRandDouble(&generator)) < maskColourAt(*image, st.x(), st.y()).r()))
                    continue;
            }
            points.push_back(p);
        }
        if (budget == 0)
            break;
    }
    return capped;
}

bool KSTerrainTriangleSet::randomTreePoints(float coverage, osg::Texture2D* mask, float density, float cosMax,
                                            float cosZero, bool plantation, std::vector<osg::Vec3f>& points,
                                            std::vector<osg::Vec3f>& normals, unsigned long& budget)
{
    if (!(coverage > 0))
        return false;
    const osg::Image* image = mask ? mask->getImage() : nullptr;
    bool capped = false;
    const unsigned count = triangleCount();
    for (unsigned i = 0; i < count && budget > 0; ++i) {
        osg::Vec3f c[3];
        osg::Vec2f uv[3];
        osg::Vec3f n;
        float length = 0, area = 0;
        if (!surfaceAt(*this, i, c, uv, n, length, area))
            continue;
        const osg::Vec3f normal = n / length;
        // In the tile frame z is up, so this is the cosine of the slope angle: 1 on level ground,
        // smaller as it gets steeper.
        const float nz = normal.z();
        if (cosZero > nz)
            continue;
        // A linear ramp between the two limits: with cosMax 0.9 and cosZero 0.7, nz = 0.8 gives
        // 0.5. The divisor is positive here, since nz is at least cosZero and below cosMax.
        const float slope = cosMax > nz ? (nz - cosZero) / (cosMax - cosZero) : 1.0f;
        unsigned attempts = 0;
        // Shared by both ways of planting; it must be called before each attempt, kept or not.
        auto spend = [&] {
            if (attempts == kMaxAttemptsPerTriangle || budget == 0) {
                capped = true;
                return false;
            }
            ++attempts;
            --budget;
            return true;
        };
        if (plantation) {
            // The spacing in whole units: a coverage of 30 has the root 5.48 and gives rows 6
            // apart.
            const int w = std::max(1, int(std::ceil(std::sqrt(coverage))));
            const float minX = std::min({c[0].x(), c[1].x(), c[2].x()}), maxX = std::max({c[0].x(), c[1].x(), c[2].x()});
            const float minY = std::min({c[0].y(), c[1].y(), c[2].y()}), maxY = std::max({c[0].y(), c[1].y(), c[2].y()});
            const int x0 = int(std::floor(minX)), y0 = int(std::floor(minY));
            const int columns = int(std::ceil(maxX) - float(x0)) / w, rows = int(std::ceil(maxY) - float(y0)) / w;
            bool stop = false;
            for (int col = 0; col < columns && !stop; ++col)
                for (int row = 0; row < rows; ++row) {
                    const float x = float(x0 + col * w), y = float(y0 + row * w);
                    const float e1 = (c[0].y() - c[1].y()) * (x - c[1].x()) - (y - c[1].y()) * (c[0].x() - c[1].x());
                    const float e2 = (x - c[2].x()) * (c[1].y() - c[2].y()) - (y - c[2].y()) * (c[1].x() - c[2].x());
                    const float e3 = (c[2].y() - c[0].y()) * (x - c[0].x()) - (y - c[0].y()) * (c[2].x() - c[0].x());
                    // The three edge functions have one sign inside the triangle, whichever way
                    // its corners wind. Zero, a point on an edge, counts as inside.
                    if (!((e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0)))
                        continue;
                    if (!spend()) {
                        stop = true;
                        break;
                    }
                    if (!(std::fabs(n.z()) > 0))
                        continue;
                    // Solves the plane equation n * p = n * c[0] for z; between two vectors OSG's
                    // * is the dot product.
                    const float z = (n * c[0] - n.x() * x - n.y() * y) / n.z();
                    if (image && !(float(mtRandDouble(&generator)) < maskColourAt(*image, x, y).g()))
                        continue;
                    points.push_back({x, y, z});
                    normals.push_back(normal);
                }
            continue;
        }
        // As above, the draw rounds the fraction up or down at random: density 2, slope 0.5, area
        // 320 and coverage 100 ask for 6.4 trees, so 6 or, four times in ten, 7.
        const float wanted = float(mtRandDouble(&generator)) + density * density * slope * area / coverage;
        // A tiny coverage can overflow the quotient to infinity, which then plants nothing. The
        // count stays a double because it may be too large for an integer type.
        const double trees = std::isfinite(wanted) ? std::floor(double(wanted)) : 0.0;
        for (double t = 0; t < trees; t += 1) {
            if (!spend())
                break;
            float x = float(mtRandDouble(&generator));
            float y = float(mtRandDouble(&generator));
            if (x + y > 1) {
                x = 1 - x;
                y = 1 - y;
            }
            const osg::Vec3f p = c[0] * x + c[1] * y + c[2] * (1 - x - y);
            if (image) {
                const osg::Vec2f st = uv[0] * x + uv[1] * y + uv[2] * (1 - x - y);
                if (!(float(mtRandDouble(&generator)) < maskColourAt(*image, st.x(), st.y()).g()))
                    continue;
            }
            // Both vectors grow together, so a tree and its normal share an index as long as the
            // caller passes them in at equal length.
            points.push_back(p);
            normals.push_back(normal);
        }
    }
    return capped;
}

GetNodeTriangles::GetNodeTriangles(std::vector<KSTerrainTriangleSet>& sets)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _sets(sets)
{
}

void GetNodeTriangles::apply(osg::Node& node)
{
    if (auto* geode = dynamic_cast<EffectGeode*>(&node)) {
        // Each effect geode yields a set, even one without geometry or material; triangleCount is
        // then 0 and the scatter methods add nothing. The material is held by raw pointer, so the
        // set does not keep it alive as it does the geometries.
        KSTerrainTriangleSet set;
        if (Effect* effect = geode->getEffect())
            if (auto* data = dynamic_cast<const KSMaterialUserData*>(effect->getUserData()))
                set.material = const_cast<KSMaterial*>(data->getMaterial());
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            if (osg::Geometry* g = geode->getDrawable(i)->asGeometry())
                set.geometries.push_back(g);
        _sets.push_back(std::move(set));
    }
    traverse(node);
}

} // namespace keelson
