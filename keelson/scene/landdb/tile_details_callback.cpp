#include "keelson/scene/landdb/tile_details_callback.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/object_quad_tree.hpp"
#include "keelson/scene/landdb/pt_lights.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tree_bin.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/ground_lights.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/matmodel.hpp"
#include "keelson/scene/model/model_nodes.hpp"

#include <osg/Group>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osgUtil/Simplifier>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace keelson {

std::atomic<unsigned> KSTileDetailsCallback::_liveCount{0};

KSTileDetailsCallback::KSTileDetailsCallback()
{
    ++_liveCount;
}

KSTileDetailsCallback::~KSTileDetailsCallback()
{
    const unsigned left = --_liveCount;
    KS_LOG(KS_TERRAIN, KS_DEBUG, "KSTileDetailsCallback::~KSTileDetailsCallback() num cbs left " << left);
}

namespace {

KSVec4<float> pointLightColour(const KSMaterialCache* cache, const std::string& name)
{
    if (const KSMaterial* material = cache ? cache->find(name) : nullptr) {
        const osg::Vec4f& e = material->get_emission();
        return {e.r(), e.g(), e.b(), e.a()};
    }
    return {1, 1, 1, 0.8f};
}

osg::Vec4f materialEmission(const KSMaterialCache* cache, const char* name, const osg::Vec4f& fallback)
{
    const KSMaterial* material = cache ? cache->find(name) : nullptr;
    return material ? material->get_emission() : fallback;
}

// Light lists of the point groups, skipping (with one message per group) indices that
// point outside the object's arrays: a damaged tile loses those lights, not the process.
class LightGroupReader
{
public:
    explicit LightGroupReader(const KSBinObject& obj) : _obj(obj) {}

    void addPoints(KSPointLightList& lights, const KSVec4<float>& colour, std::size_t g)
    {
        bool bad = false;
        for (int i : _obj.pt_vertices[g]) {
            if (i < 0 || std::size_t(i) >= _obj.nodes.size()) {
                bad = true;
                continue;
            }
            lights.push_back({static_cast<KSVec3<float>>(_obj.nodes[std::size_t(i)]), colour});
        }
        if (bad)
            report(g);
    }

    void addDirectional(KSDirectionalLightList& lights, const KSVec4<float>& colour, std::size_t g)
    {
        const auto& vertices = _obj.pt_vertices[g];
        const auto& normals = _obj.pt_normals[g];
        const bool ownNormals = normals.size() == vertices.size();
        bool bad = false;
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const int i = vertices[k];
            const int n = ownNormals ? normals[k] : i;
            if (i < 0 || std::size_t(i) >= _obj.nodes.size() || n < 0 || std::size_t(n) >= _obj.normals.size()) {
                bad = true;
                continue;
            }
            lights.push_back(
                {static_cast<KSVec3<float>>(_obj.nodes[std::size_t(i)]), _obj.normals[std::size_t(n)], colour});
        }
        if (bad)
            report(g);
    }

private:
    void report(std::size_t g) const
    {
        KS_LOG(KS_TERRAIN, KS_ALERT,
               "Skipping lights of point group " << g << " (" << _obj.pt_materials[g]
                                                 << ") whose indices lie outside the tile's vertices or normals");
    }
    const KSBinObject& _obj;
};

} // namespace

bool KSTileDetailsCallback::addLightGroups(const KSBinObject& obj, const KSMaterialCache* cache)
{
    if (obj.pt_vertices.size() != obj.pt_normals.size()) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Group list sizes for points do not match!");
        return false;
    }
    LightGroupReader reader(obj);
    for (std::size_t g = 0; g < obj.pt_vertices.size(); ++g) {
        const std::string name = g < obj.pt_materials.size() ? obj.pt_materials[g] : std::string();
        const KSVec4<float> colour = pointLightColour(cache, name);
        if (name.size() >= 3 && name.compare(0, 3, "RWY") != 0) {
            reader.addPoints(_tileLights, colour, g);
        } else if (name == "RWY_BLUE_TAXIWAY_LIGHTS" || name == "RWY_GREEN_TAXIWAY_LIGHTS") {
            reader.addDirectional(_taxiwayLights, colour, g);
        } else if (name == "RWY_VASI_LIGHTS") {
            reader.addDirectional(_vasiLights.emplace_back(), colour, g);
        } else if (name == "RWY_SEQUENCED_LIGHTS") {
            reader.addDirectional(_sequencedLights.emplace_back(), colour, g);
        } else if (name == "RWY_ODALS_LIGHTS") {
            reader.addPoints(_odalsLights.emplace_back(), colour, g);
        } else if (name == "RWY_YELLOW_PULSE_LIGHTS") {
            reader.addDirectional(_pulseLights.emplace_back(), colour, g);
        } else if (name == "RWY_GUARD_LIGHTS") {
            reader.addDirectional(_guardLights.emplace_back(), colour, g);
        } else if (name == "RWY_REIL_LIGHTS") {
            reader.addDirectional(_reilLights.emplace_back(), colour, g);
        } else {
            reader.addDirectional(_runwayLights, colour, g);
        }
    }
    return true;
}

void KSTileDetailsCallback::scatterSurfaceLights(std::vector<KSTerrainTriangleSet>& sets, KSPointLightList& lights)
{
    // At most this many attempts for the whole tile: a few times what the densest real
    // city needs, and a bound on a pager thread's time.
    unsigned long budget = 2000000;
    bool capped = false;
    KSMTState g;
    mtInit(&g, 123);
    std::vector<osg::Vec3f> points;
    for (KSTerrainTriangleSet& set : sets) {
        if (!set.material || !(set.material->get_light_coverage() > 0))
            continue;
        points.clear();
        osg::Texture2D* mask = set.material->get_one_object_mask(set.textureSetIndex());
        capped |= set.randomSurfacePoints(float(set.material->get_light_coverage()), 3.0f, mask, points, budget);
        for (const osg::Vec3f& p : points) {
            const double a = mtRandDouble(&g);
            const double b = mtRandDouble(&g);
            const float alpha = float(1 - 0.2 * b * b);
            KSVec4<float> colour(0.9f, 0.2f, 0.2f, alpha);
            if (a > 0.5)
                colour = {0.9f, 0.9f, 0.3f, alpha};
            else if (a > 0.15)
                colour = {0.9f, 0.9f, 0.8f, alpha};
            else if (a > 0.05)
                colour = {0.9f, 0.6f, 0.2f, alpha};
            lights.push_back({{p.x(), p.y(), p.z()}, colour});
        }
    }
    if (capped)
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Random surface lights stopped at the attempt limit: a material's light-coverage is too small for "
               "its triangles");
}

void KSTileDetailsCallback::scatterTrees(std::vector<KSTerrainTriangleSet>& sets, float density, TreeBinList& forest)
{
    // A bound on a pager thread's time: ten times the trees of a fully wooded tile at the
    // usual coverage.
    unsigned long budget = 20000000;
    bool capped = false;
    std::vector<osg::Vec3f> points, normals;
    for (KSTerrainTriangleSet& set : sets) {
        const KSMaterial* m = set.material;
        if (!m || !(m->get_wood_coverage() > 0) || !(density > 0))
            continue;
        TreeBin* bin = nullptr;
        for (const auto& b : forest)
            if (b->texture == m->get_tree_texture() && b->effect == m->get_tree_effect() &&
                b->varieties == m->get_tree_varieties() && b->range == m->get_tree_range() &&
                double(b->width) == m->get_tree_width() && double(b->height) == m->get_tree_height()) {
                bin = b.get();
                break;
            }
        if (!bin) {
            bin = forest.emplace_back(std::make_unique<TreeBin>(*m)).get();
            KS_LOG(KS_TERRAIN, KS_DEBUG, "Tree texture " << m->get_tree_texture());
            KS_LOG(KS_TERRAIN, KS_DEBUG, "Tree effect " << m->get_tree_effect());
        }
        points.clear();
        normals.clear();
        capped |= set.randomTreePoints(float(m->get_wood_coverage()),
                                       set.material->get_one_object_mask(set.textureSetIndex()), density,
                                       float(m->get_cos_tree_max_density_slope_angle()),
                                       float(m->get_cos_tree_zero_density_slope_angle()), m->get_is_plantation(),
                                       points, normals, budget);
        for (std::size_t i = 0; i < points.size(); ++i)
            bin->trees.push_back({{points[i].x(), points[i].y(), points[i].z()},
                                  {normals[i].x(), normals[i].y(), normals[i].z()}});
    }
    if (capped)
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Random trees stopped at the attempt limit: a material's wood-coverage is too small for its triangles");
}

namespace {

// One triangle as the object and building scatter sees it: corners, texture coordinates,
// the two edges from the first corner and their texture steps, the area and the z of the
// unit normal.
struct ScatterTriangle {
    osg::Vec3f c[3];
    osg::Vec2f uv[3];
    osg::Vec3f e1, e2;
    osg::Vec2f u1, u2;
    float area = 0;
    float nz = 0;
    // The squared lengths of the edges c0-c1, c1-c2 and c2-c0.
    float edge2[3] = {0, 0, 0};
    // Their lengths, and the heights over them: twice the area over each edge's length.
    float edgeLength[3] = {0, 0, 0};
    float height[3] = {0, 0, 0};

    osg::Vec3f at(float x, float y) const { return c[0] + e1 * x + e2 * y; }
    osg::Vec2f uvAt(float x, float y) const { return uv[0] + u1 * x + u2 * y; }

    // The distance to the nearest edge line of the point at(x, y), (x, y) inside the
    // triangle: each barycentric weight times the height over the edge facing its corner.
    float edgeDistanceAt(float x, float y) const
    {
        return std::min({y * height[0], (1 - x - y) * height[1], x * height[2]});
    }

    // Whether p lies closer than r to one of the three edge lines: the distance to the line
    // through a and b is |(p - a) x (p - b)| / |b - a|, compared squared.
    bool nearEdge(const osg::Vec3f& p, float r) const
    {
        if (!(r > 0))
            return false;
        // All three at once: which edge a random footprint comes near is no pattern to branch on.
        const float r2 = r * r;
        return bool(int(r2 * edge2[0] > ((p - c[0]) ^ (p - c[1])).length2()) |
                    int(r2 * edge2[1] > ((p - c[1]) ^ (p - c[2])).length2()) |
                    int(r2 * edge2[2] > ((p - c[2]) ^ (p - c[0])).length2()));
    }
};

// The cosine and sine of an angle given in whole turns, to a few units in the last place
// of a float: the turn is cut to an eighth of a circle either side of a quarter, where short
// series suffice. Building footprints are turned by a draw for every attempt.
void cosSinOfTurns(float turns, float& c, float& s)
{
    if (!(std::fabs(turns) < 1e5f)) {
        const float a = turns * 2 * osg::PIf;
        c = std::cos(a), s = std::sin(a);
        return;
    }
    const float y = turns * 4;
    const std::int32_t quarters = std::int32_t(y + (y < 0 ? -0.5f : 0.5f));
    const float a = (y - float(quarters)) * (osg::PIf / 2);  // within +-pi/4
    const float a2 = a * a;
    const float sa = a * (1 + a2 * (-1.0f / 6 + a2 * (1.0f / 120 + a2 * (-1.0f / 5040))));
    const float ca = 1 + a2 * (-0.5f + a2 * (1.0f / 24 + a2 * (-1.0f / 720 + a2 * (1.0f / 40320))));
    // The quarter turn by a table rather than a branch, which a random draw would mislead.
    static constexpr float kCosOfCos[4] = {1, 0, -1, 0}, kCosOfSin[4] = {0, -1, 0, 1};
    static constexpr float kSinOfCos[4] = {0, 1, 0, -1}, kSinOfSin[4] = {1, 0, -1, 0};
    const unsigned q = unsigned(quarters) & 3u;
    c = kCosOfCos[q] * ca + kCosOfSin[q] * sa;
    s = kSinOfCos[q] * ca + kSinOfSin[q] * sa;
}

bool finite(const osg::Vec3f& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// A set's triangles as KSTerrainTriangleSet::triangleAt gives them, with the arrays and the
// primitive set looked up once for the whole set instead of once a triangle.
class TriangleReader
{
public:
    explicit TriangleReader(const KSTerrainTriangleSet& set) : _count(set.triangleCount())
    {
        if (_count == 0)
            return;
        const osg::Geometry& g = *set.geometries.front();
        _vertices = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
        _uv = dynamic_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
        _primitives = g.getPrimitiveSet(0);
        if (const auto* arrays = dynamic_cast<const osg::DrawArrays*>(_primitives))
            _first = unsigned(arrays->getFirst()), _plain = true;
    }

    unsigned count() const { return _count; }

    bool at(unsigned i, osg::Vec3f corners[3], osg::Vec2f texcoords[3]) const
    {
        if (i >= _count || !_vertices)
            return false;
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned index = _plain ? _first + 3 * i + k : _primitives->index(3 * i + k);
            if (index >= _vertices->size())
                return false;
            corners[k] = (*_vertices)[index];
            texcoords[k] = _uv && index < _uv->size() ? (*_uv)[index] : osg::Vec2f();
        }
        return true;
    }

private:
    unsigned _count;
    const osg::Vec3Array* _vertices = nullptr;
    const osg::Vec2Array* _uv = nullptr;
    const osg::PrimitiveSet* _primitives = nullptr;
    unsigned _first = 0;
    bool _plain = false;
};

// Triangle i of a set; false when the set cannot give it or its corners are not numbers.
bool scatterTriangleAt(const TriangleReader& set, unsigned i, ScatterTriangle& t)
{
    if (!set.at(i, t.c, t.uv) || !finite(t.c[0]) || !finite(t.c[1]) || !finite(t.c[2]))
        return false;
    t.e1 = t.c[1] - t.c[0];
    t.e2 = t.c[2] - t.c[0];
    t.u1 = t.uv[1] - t.uv[0];
    t.u2 = t.uv[2] - t.uv[0];
    t.edge2[0] = t.e1.length2();
    t.edge2[1] = (t.c[2] - t.c[1]).length2();
    t.edge2[2] = t.e2.length2();
    const osg::Vec3f n = t.e1 ^ t.e2;
    const float length = n.length();
    t.area = 0.5f * length;
    t.nz = length > 0 ? n.z() / length : 0;
    for (int e = 0; e < 3; ++e) {
        t.edgeLength[e] = std::sqrt(t.edge2[e]);
        t.height[e] = t.edge2[e] > 0 ? length / t.edgeLength[e] : 0;
    }
    return true;
}

// A generator's draws as float(mtRandDouble(&state)), tempered and scaled a twist's worth
// at a time rather than one by one. Between draws the generator can be lent to code that
// draws from it itself: share() hands it over placed after the last value drawn here.
class FloatDraws
{
public:
    explicit FloatDraws(KSMTState& state) : _state(state) {}

    float operator()()
    {
        if (_next >= KS_MT_WORDS)
            refill();
        return _values[_next++];
    }

    KSMTState* share()
    {
        if (_next < KS_MT_WORDS) {
            _state.index = _next;
            _next = KS_MT_WORDS;
        }
        return &_state;
    }

private:
    void refill()
    {
        if (_state.index >= KS_MT_WORDS)
            mtRegenerate(&_state);
        _next = std::max(_state.index, 0);
        // The tempering of mtRand32, and mtRandDouble's scale.
        for (int i = _next; i < KS_MT_WORDS; ++i) {
            uint32_t y = _state.words[i];
            y ^= y >> 11;
            y ^= (y << 7) & 0x9d2c5680u;
            y ^= (y << 15) & 0xefc60000u;
            y ^= y >> 18;
            _values[i] = float(y * 2.3283064370807974e-10);
        }
        _state.index = KS_MT_WORDS;
    }

    KSMTState& _state;
    int _next = KS_MT_WORDS;
    float _values[KS_MT_WORDS];
};

// Discs (centre and radius) placed in one triangle. A few are checked one by one; once a
// triangle holds more, they are also kept in cells of a grid over x and y, so that a
// triangle holding thousands of buildings is not checked pair by pair. Discs overlap when
// the distance of their centres (in three dimensions) is below the sum of their radii.
class PlacedDiscs
{
public:
    void clear()
    {
        _discs.clear();
        if (!_cells.empty())
            _cells.clear();
        _maxRadius = 0;
    }

    void add(const osg::Vec3f& centre, float radius)
    {
        _discs.push_back({centre, radius});
        _maxRadius = std::max(_maxRadius, radius);
        if (_discs.size() > kFew) {
            if (_cells.empty())
                for (const Disc& d : _discs)
                    _cells[key(cellOf(d.centre.x()), cellOf(d.centre.y()))].push_back(d);
            else
                _cells[key(cellOf(centre.x()), cellOf(centre.y()))].push_back({centre, radius});
        }
    }

    /// Whether a disc of radius r at p would overlap one placed before.
    bool overlaps(const osg::Vec3f& p, float r) const
    {
        // Few discs: look at every one.
        if (_discs.size() <= kFew) {
            bool near = false;
            for (const Disc& d : _discs) {
                const float reach = r + d.radius;
                near |= reach * reach > (d.centre - p).length2();
            }
            return near;
        }
        return overlapsMany(p, r);
    }

private:
    bool overlapsMany(const osg::Vec3f& p, float r) const
    {
        auto near = [&](const Disc& d) {
            const float reach = r + d.radius;
            return reach * reach > (d.centre - p).length2();
        };
        const double span = std::ceil((double(r) + double(_maxRadius)) / kCell);
        // A reach over more cells than there are discs: look at every disc.
        if (!(span < 1000) || (2 * span + 1) * (2 * span + 1) > double(_discs.size()))
            return std::any_of(_discs.begin(), _discs.end(), near);
        const std::int64_t cx = cellOf(p.x()), cy = cellOf(p.y()), n = std::int64_t(span);
        for (std::int64_t i = cx - n; i <= cx + n; ++i)
            for (std::int64_t j = cy - n; j <= cy + n; ++j) {
                const auto it = _cells.find(key(i, j));
                if (it != _cells.end() && std::any_of(it->second.begin(), it->second.end(), near))
                    return true;
            }
        return false;
    }

    static constexpr float kCell = 64;
    static constexpr std::size_t kFew = 32;
    struct Disc {
        osg::Vec3f centre;
        float radius;
    };
    static std::int64_t cellOf(float v)
    {
        return std::int64_t(std::clamp(std::floor(double(v) / kCell), -1e9, 1e9));
    }
    static std::uint64_t key(std::int64_t i, std::int64_t j)
    {
        return (std::uint64_t(i) << 32) ^ (std::uint64_t(j) & 0xffffffffu);
    }
    std::vector<Disc> _discs;
    std::unordered_map<std::uint64_t, std::vector<Disc>> _cells;
    float _maxRadius = 0;
};

// A triangle's building attempts as drawn, side by side: where each front stands in the
// triangle (x, y), its turn and size class; then its front and footprint centre in the
// tile. Room is kept for whole vectors of them.
struct BuildingAttempts {
    static constexpr std::size_t kLanes = 8;
    std::vector<float> x, y, rotation;
    std::vector<std::int32_t> type;
    std::vector<float> front[3], centre[3];
    std::size_t count = 0;

    void clear() { count = 0; }
    void add(float ax, float ay, float turn, int sizeClass)
    {
        if (count == x.size()) {
            const std::size_t size = std::max<std::size_t>(4 * kLanes, 2 * x.size());
            x.resize(size), y.resize(size), rotation.resize(size), type.resize(size);
            for (int k = 0; k < 3; ++k)
                front[k].resize(size), centre[k].resize(size);
        }
        x[count] = ax, y[count] = ay, rotation[count] = turn, type[count] = sizeClass;
        ++count;
    }
    osg::Vec3f frontOf(std::size_t i) const { return {front[0][i], front[1][i], front[2][i]}; }
    osg::Vec3f centreOf(std::size_t i) const { return {centre[0][i], centre[1][i], centre[2][i]}; }
};

// Attempt i of a triangle: its front and footprint centre, and whether the footprint keeps
// clear of the edges.
bool fitsOne(const ScatterTriangle& t, const KSBuildingBin::SizeClasses& sizes, BuildingAttempts& a, std::size_t i)
{
    const int type = a.type[i];
    const float radius = sizes.width[type];
    const float depth = sizes.depth[type];
    // The footprint's centre lies depth / 2 from its front, whichever way it is turned: that
    // settles most attempts without the exact test, far inside the edges or too near one.
    // The tolerance covers the rounding of the exact test.
    const float reach = std::fabs(depth) / 2;
    const float tolerance = 0.05f + 1e-4f * (radius + reach);
    const float inner = t.edgeDistanceAt(a.x[i], a.y[i]);
    if (radius > 0 && inner + reach < radius - tolerance)
        return false;
    const bool clear = !(radius > 0) || inner - reach > radius + tolerance;
    float cosTurn = 0, sinTurn = 0;
    cosSinOfTurns(-a.rotation[i], cosTurn, sinTurn);
    const osg::Vec3f front = t.at(a.x[i], a.y[i]);
    const osg::Vec3f centre = front + osg::Vec3f(-depth / 2 * cosTurn, -depth / 2 * sinTurn, 0);
    for (int k = 0; k < 3; ++k)
        a.front[k][i] = front[k], a.centre[k][i] = centre[k];
    return clear || !t.nearEdge(centre, radius);
}

// The attempts of a triangle whose footprints keep clear of its edges, their indices in
// order into `fitting` (room for all attempts), with every attempt's front and centre:
// fitsOne for each, worked a vector of attempts at a time with the same single-precision
// steps, so that no branch waits on a random outcome.
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) std::size_t
fittingBuildings(const ScatterTriangle& t, const KSBuildingBin::SizeClasses& sizes, BuildingAttempts& a,
                 std::uint32_t* fitting)
{
    constexpr std::size_t kLanes = BuildingAttempts::kLanes;
    static_assert(sizeof(Floats) == kLanes * sizeof(float));
    // Lane-wise choices are written `mask ? yes : no`; no helper functions, which would pass
    // vectors outside this function's instruction set.
    const Floats zero = Floats{} + 0.0f, one = zero + 1.0f, minusOne = zero - 1.0f;
    Floats width[3], depthOf[3];
    for (int c = 0; c < 3; ++c)
        width[c] = zero + sizes.width[c], depthOf[c] = zero + sizes.depth[c];
    std::size_t fits = 0;
    for (std::size_t first = 0; first < a.count; first += kLanes) {
        const std::size_t lanes = std::min(kLanes, a.count - first);
        Floats x, y, turns;
        Ints type;
        std::memcpy(&x, &a.x[first], sizeof x);
        std::memcpy(&y, &a.y[first], sizeof y);
        std::memcpy(&turns, &a.rotation[first], sizeof turns);
        std::memcpy(&type, &a.type[first], sizeof type);
        // Lanes past the last attempt hold whatever was there: worked as attempts at the
        // first corner, and never read.
        for (std::size_t l = lanes; l < kLanes; ++l)
            x[l] = 0, y[l] = 0, turns[l] = 0, type[l] = 0;
        bool plain = true;
        for (std::size_t l = 0; l < lanes; ++l)
            plain &= std::fabs(turns[l]) < 1e5f && type[l] >= 0 && type[l] <= 2;
        if (!plain) {
            for (std::size_t l = 0; l < lanes; ++l) {
                fitting[fits] = std::uint32_t(first + l);
                fits += std::size_t(fitsOne(t, sizes, a, first + l));
            }
            continue;
        }
        const Ints small = type == 0, medium = type == 1;
        const Floats radius = small ? width[0] : medium ? width[1] : width[2];
        const Floats depth = small ? depthOf[0] : medium ? depthOf[1] : depthOf[2];
        const Floats reach = reinterpret_cast<Floats>(reinterpret_cast<Ints>(depth) & 0x7fffffff) / 2;
        const Floats tolerance = 0.05f + 1e-4f * (radius + reach);
        // t.edgeDistanceAt(x, y): the first of the smallest.
        const Floats h0 = y * t.height[0], h1 = (1 - x - y) * t.height[1], h2 = x * t.height[2];
        const Floats h01 = h1 < h0 ? h1 : h0;
        const Floats inner = h2 < h01 ? h2 : h01;
        const Ints sized = radius > 0;
        const Ints tooNear = sized & (inner + reach < radius - tolerance);
        const Ints clear = ~sized | (inner - reach > radius + tolerance);

        // cosSinOfTurns(-turns)
        const Floats q4 = -turns * 4;
        const Ints quarters = __builtin_convertvector(q4 + (q4 < 0 ? zero - 0.5f : zero + 0.5f), Ints);
        const Floats angle = (q4 - __builtin_convertvector(quarters, Floats)) * (osg::PIf / 2);
        const Floats a2 = angle * angle;
        const Floats sa = angle * (1 + a2 * (-1.0f / 6 + a2 * (1.0f / 120 + a2 * (-1.0f / 5040))));
        const Floats ca = 1 + a2 * (-0.5f + a2 * (1.0f / 24 + a2 * (-1.0f / 720 + a2 * (1.0f / 40320))));
        const Ints q = quarters & 3;
        const Ints q0 = q == 0, q1 = q == 1, q2 = q == 2, q3 = q == 3;
        const Floats cosOfCos = q0 ? one : q2 ? minusOne : zero;
        const Floats cosOfSin = q1 ? minusOne : q3 ? one : zero;
        const Floats sinOfCos = q1 ? one : q3 ? minusOne : zero;
        const Floats sinOfSin = q0 ? one : q2 ? minusOne : zero;
        const Floats cosTurn = cosOfCos * ca + cosOfSin * sa;
        const Floats sinTurn = sinOfCos * ca + sinOfSin * sa;

        const Floats fx = t.c[0].x() + t.e1.x() * x + t.e2.x() * y;
        const Floats fy = t.c[0].y() + t.e1.y() * x + t.e2.y() * y;
        const Floats fz = t.c[0].z() + t.e1.z() * x + t.e2.z() * y;
        const Floats half = -depth / 2;
        const Floats cx = fx + half * cosTurn, cy = fy + half * sinTurn, cz = fz + 0.0f;

        // t.nearEdge(centre, radius)
        const Floats r2 = radius * radius;
        Floats d[3][3];
        for (int k = 0; k < 3; ++k)
            d[k][0] = cx - t.c[k].x(), d[k][1] = cy - t.c[k].y(), d[k][2] = cz - t.c[k].z();
        Ints near = zero != zero;
        for (int k = 0; k < 3; ++k) {
            // |(p - c[k]) x (p - c[k + 1])|^2, as osg's cross product and length2.
            const Floats* u = d[k];
            const Floats* v = d[(k + 1) % 3];
            const Floats px = u[1] * v[2] - u[2] * v[1], py = u[2] * v[0] - u[0] * v[2], pz = u[0] * v[1] - u[1] * v[0];
            near |= r2 * t.edge2[k] > px * px + py * py + pz * pz;
        }
        near &= sized;
        const Ints fit = ~tooNear & (clear | ~near);
        const Floats* made[6] = {&fx, &fy, &fz, &cx, &cy, &cz};
        for (int k = 0; k < 3; ++k) {
            std::memcpy(&a.front[k][first], made[k], sizeof(Floats));
            std::memcpy(&a.centre[k][first], made[3 + k], sizeof(Floats));
        }
        for (std::size_t l = 0; l < lanes; ++l) {
            fitting[fits] = std::uint32_t(first + l);
            fits += std::size_t(fit[l] != 0);
        }
    }
    return fits;
}

} // namespace

void KSTileDetailsCallback::scatterObjectsAndBuildings(std::vector<KSTerrainTriangleSet>& sets,
                                                       float buildingDensity, bool objects, bool buildings,
                                                       bool useVBOs, RandomModelList& models,
                                                       std::vector<std::unique_ptr<KSBuildingBin>>& bins)
{
    // A bound on a pager thread's time, for the whole tile: far more objects and buildings
    // than the densest town needs.
    unsigned long budget = 2000000;
    bool capped = false;
    KSMTState g;
    mtInit(&g, 123);
    FloatDraws draw(g);
    PlacedDiscs placedObjects, placedBuildings;
    // A set's buildings are made together once it is scattered: nothing placed depends on
    // the sizes drawn for the buildings before it.
    std::vector<KSBuildingBin::RandomPlace> placedInSet;
    BuildingAttempts attemptsInTriangle;
    std::vector<std::uint32_t> fitting;
    for (KSTerrainTriangleSet& set : sets) {
        KSMaterial* m = set.material;
        if (!m)
            continue;
        const float coverage = float(m->get_building_coverage());
        const std::size_t groups = m->get_object_group_count();
        if (!(coverage > 0) && groups == 0)
            continue;
        KSBuildingBin* bin = nullptr;
        if (coverage > 0)
            bin = bins.emplace_back(std::make_unique<KSBuildingBin>(m, useVBOs)).get();
        unsigned long droppedByMask = 0, droppedByObject = 0, droppedByBuilding = 0;
        const KSBuildingBin::SizeClasses sizes = bin ? bin->sizeClasses() : KSBuildingBin::SizeClasses();
        // The spacing of the grid the buildings are placed along.
        const float step = std::sqrt(coverage) / buildingDensity;
        placedInSet.clear();
        osg::Texture2D* mask = m->get_one_object_mask(set.textureSetIndex());
        const osg::Image* image = mask ? mask->getImage() : nullptr;
        const float cosMax = float(m->get_cos_object_max_density_slope_angle());
        const float cosZero = float(m->get_cos_object_zero_density_slope_angle());
        const TriangleReader triangles(set);
        const unsigned count = triangles.count();
        for (unsigned i = 0; i < count && budget > 0; ++i) {
            ScatterTriangle t;
            if (!scatterTriangleAt(triangles, i, t) || cosZero > t.nz)
                continue;
            const float slope = cosMax > t.nz ? (t.nz - cosZero) / (cosMax - cosZero) : 1.0f;
            if (!(t.area > std::numeric_limits<float>::min()))
                continue;
            // Spacing is kept inside one triangle only.
            placedObjects.clear();
            placedBuildings.clear();
            auto spend = [&](unsigned& attempts) {
                if (attempts == KSTerrainTriangleSet::kMaxAttemptsPerTriangle || budget == 0) {
                    capped = true;
                    return false;
                }
                ++attempts;
                --budget;
                return true;
            };

            for (std::size_t gi = 0; objects && gi < groups; ++gi) {
                const KSMatModelGroup* group = m->get_object_group(gi);
                for (int oi = 0; oi < group->get_object_count(); ++oi) {
                    KSMatModel* model = group->get_object(oi);
                    unsigned attempts = 0;
                    for (float k = t.area * slope / float(model->get_coverage_m2()) + draw(); k > 1; k -= 1) {
                        if (!spend(attempts))
                            break;
                        float x = draw(), y = draw();
                        if (x + y > 1) {
                            x = 1 - x;
                            y = 1 - y;
                        }
                        const osg::Vec3f p = t.at(x, y);
                        float rotation = draw();
                        const float spacing = float(model->get_spacing_m());
                        if (t.nearEdge(p, spacing))
                            continue;
                        if (image) {
                            const osg::Vec2f st = t.uvAt(x, y);
                            const osg::Vec4f colour = maskColourAt(*image, st.x(), st.y());
                            if (draw() > colour.b())
                                continue;
                            rotation = colour.r();
                        }
                        if (placedObjects.overlaps(p, spacing))
                            continue;
                        placedObjects.add(p, spacing);
                        const double range = model->get_randomized_range_m(draw.share());
                        models.push_back({p, model, int(std::clamp(range, 0.0, 2e9)), rotation});
                    }
                }
            }

            if (!buildings || !bin || !(buildingDensity > 0))
                continue;
            float k = draw() + buildingDensity * buildingDensity * slope * t.area / coverage;
            if (!(k >= 1))
                continue;
            const float l1 = t.edgeLength[0], l2 = t.edgeLength[2];
            const float cosA = std::clamp((t.e1 * t.e2) / (l2 * l1), -1.0f, 1.0f);
            const float sinA = std::sqrt(1 - cosA * cosA);
            const float du = std::min(1.0f, step / l1 / sinA), dv = std::min(1.0f, step / l2);
            float x = -draw() * du;
            float y = draw() * dv;
            unsigned attempts = 0;
            // First every attempt's draws, which depend on nothing placed; then the test
            // against the triangle's edges for all of them at once, with no branch on the
            // random outcome; then the spacing, in order, for those that fit.
            attemptsInTriangle.clear();
            for (; k > 1; k -= 1) {
                if (!spend(attempts))
                    break;
                // The next step of a grid over the triangle, jittered.
                x += du;
                if (x + y > 1) {
                    x = draw() * du;
                    y += dv;
                }
                if (y > 1)
                    y = draw() * dv * (1 - x);
                if (x + y > 1) {
                    x = draw();
                    y = draw() * (1 - x);
                }
                float rotation = draw();
                if (image) {
                    const osg::Vec2f st = t.uvAt(x, y);
                    const osg::Vec4f colour = maskColourAt(*image, st.x(), st.y());
                    if (!(draw() < colour.b())) {
                        ++droppedByMask;
                        continue;
                    }
                    rotation = colour.r();
                }
                attemptsInTriangle.add(x, y, rotation, sizes.typeFor(draw()));
            }
            fitting.resize(attemptsInTriangle.count);
            const std::size_t fits = fittingBuildings(t, sizes, attemptsInTriangle, fitting.data());
            for (std::size_t f = 0; f < fits; ++f) {
                const std::size_t a = fitting[f];
                const int type = attemptsInTriangle.type[a];
                const float radius = sizes.width[type];
                const osg::Vec3f centre = attemptsInTriangle.centreOf(a);
                if (placedBuildings.overlaps(centre, radius)) {
                    ++droppedByBuilding;
                    continue;
                }
                if (placedObjects.overlaps(centre, radius)) {
                    ++droppedByObject;
                    continue;
                }
                placedBuildings.add(centre, radius);
                placedInSet.push_back({attemptsInTriangle.frontOf(a), attemptsInTriangle.rotation[a], type});
            }
        }
        if (bin)
            bin->addRandomBuildings(placedInSet);
        if (bin && bin->buildingCount() > 0) {
            KS_LOG(KS_TERRAIN, KS_DEBUG, "computed Random Buildings: " << bin->buildingCount());
            KS_LOG(KS_TERRAIN, KS_DEBUG, "  Dropped due to mask: " << droppedByMask);
            KS_LOG(KS_TERRAIN, KS_DEBUG, "  Dropped due to random object: " << droppedByObject);
            KS_LOG(KS_TERRAIN, KS_DEBUG, "  Dropped due to other buildings: " << droppedByBuilding);
        }
    }
    if (capped)
        KS_LOG(KS_TERRAIN, KS_WARN,
               "Random objects and buildings stopped at the attempt limit: a material's building-coverage is too "
               "small for its triangles");
}

namespace {

// A placed random object with the distance it shows from, grouped by where it stands.
struct PlacedModel {
    osg::ref_ptr<osg::MatrixTransform> node;
    osg::Vec3f position;
    int range;
};
struct PlacedModelXY {
    osg::Vec2f operator()(const PlacedModel& m) const
    {
        const osg::BoundingSphere& bound = m.node->getBound();
        const osg::Vec3f c = bound.valid() ? osg::Vec3f(bound.center()) : m.position;
        return {c.x(), c.y()};
    }
};
struct MakePlacedModelLeaf {
    osg::ref_ptr<osg::LOD> operator()() const { return new osg::LOD; }
};
struct AddPlacedModel {
    void operator()(osg::LOD* leaf, const PlacedModel& m) const { leaf->addChild(m.node.get(), 0, float(m.range)); }
};

// The placed objects under a quad tree of level-of-detail leaves; null when there are none.
osg::ref_ptr<osg::Group> randomObjectsNode(const RandomModelList& entries, KSPropertyNode* propRoot)
{
    KSMTState g;
    mtInit(&g, 123);
    std::vector<PlacedModel> placed;
    placed.reserve(entries.size());
    for (const RandomModelEntry& e : entries) {
        osg::Node* model = e.model ? e.model->get_random_model(propRoot, &g) : nullptr;
        if (!model)
            continue;
        osg::Matrixd matrix = osg::Matrixd::translate(osg::Vec3d(e.position));
        if (e.model->get_heading_type() == KSMatModel::Random)
            matrix.preMultRotate(osg::Quat(mtRandDouble(&g) * 2 * osg::PI, osg::Vec3d(0, 0, 1)));
        else if (e.model->get_heading_type() == KSMatModel::Mask)
            matrix.preMultRotate(osg::Quat(-double(e.rotation) * 2 * osg::PI, osg::Vec3d(0, 0, 1)));
        osg::ref_ptr<osg::MatrixTransform> node = new osg::MatrixTransform(matrix);
        node->setName("positionRandomModel");
        node->addChild(model);
        placed.push_back({node, e.position, e.range});
    }
    if (placed.empty())
        return nullptr;
    ObjectQuadTree<PlacedModel, PlacedModelXY, MakePlacedModelLeaf, AddPlacedModel> tree(2);
    tree.buildTree(placed.begin(), placed.end());
    osg::ref_ptr<osg::Group> root = tree.getRoot();
    root->setName("Random objects");
    return root;
}

} // namespace

osg::ref_ptr<osg::Node> KSTileDetailsCallback::buildObjectLOD(std::vector<KSTerrainTriangleSet>& sets) const
{
    KSPropertyNode* props = _options.valid() ? _options->getPropertyRoot() : nullptr;
    const bool objects = props && props->getBoolValue("/sim/rendering/random-objects", false);
    const bool vegetation = props && props->getBoolValue("/sim/rendering/random-vegetation", false);
    const float density = props ? props->getFloatValue("/sim/rendering/vegetation-density", 1.0f) : 1.0f;
    const bool buildings = props && props->getBoolValue("/sim/rendering/random-buildings", false);
    const float buildingDensity = props ? props->getFloatValue("/sim/rendering/building-density", 1.0f) : 1.0f;
    const float rough = props ? props->getFloatValue("/sim/rendering/static-lod/rough", 9000.0f) : 9000.0f;
    const bool haveMaterials = _options.valid() && _options->getMaterialLib().get();
    // Read through a const view: the other lookup inserts into the options shared by the
    // pager's threads.
    const osgDB::Options* options = _options.get();
    const bool useVBOs = options && options->getPluginStringData("Keelson::USE_VBOS") == "ON";

    osg::ref_ptr<osg::Node> randomObjects, randomBuildings, trees;
    if (haveMaterials && (objects || buildings)) {
        RandomModelList models;
        std::vector<std::unique_ptr<KSBuildingBin>> bins;
        scatterObjectsAndBuildings(sets, buildingDensity, objects, buildings, useVBOs, models, bins);
        randomObjects = randomObjectsNode(models, props ? props->getRootNode() : nullptr);
        // Bins that received no building (a density of 0, a mask with no room) add nothing.
        std::vector<const KSBuildingBin*> filled;
        for (const auto& bin : bins)
            if (bin->buildingCount() > 0)
                filled.push_back(bin.get());
        if (!filled.empty()) {
            osg::ref_ptr<osg::MatrixTransform> node =
                makeBuildingsTransform(filled, osg::Matrixd::identity(), _options.get());
            node->setName("Random buildings");
            randomBuildings = node;
        }
    }
    if (vegetation && haveMaterials) {
        TreeBinList forest;
        scatterTrees(sets, density, forest);
        if (!forest.empty()) {
            osg::ref_ptr<osg::MatrixTransform> node = createForest(forest, osg::Matrixd::identity(), _options.get());
            if (node.valid()) {
                node->setName("Random trees");
                trees = node;
            }
        }
    }
    if (!randomObjects.valid() && !trees.valid() && !randomBuildings.valid())
        return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    const float range = 2 * rough + 14000;
    for (const osg::ref_ptr<osg::Node>& node : {randomObjects, trees, randomBuildings})
        if (node.valid())
            lod->addChild(node.get(), 0, range);
    lod->setNodeMask(9);
    return lod;
}

osg::ref_ptr<osg::Node> KSTileDetailsCallback::buildLightLOD(std::vector<KSTerrainTriangleSet>& sets,
                                                             const KSMaterialCache* cache) const
{
    namespace plb = KSPointLightBuilder;
    KSPointLightList randomLights;
    scatterSurfaceLights(sets, randomLights);

    osg::ref_ptr<KSOffsetTransform> lights = new KSOffsetTransform(0.94);
    GroundLightManager* manager = GroundLightManager::instance();
    const osgDB::Options* options = _options.get();

    osg::ref_ptr<Effect> omni;
    auto omniEffect = [&] {
        if (!omni)
            omni = plb::lightEffect(24, osg::Vec3f(1, 0.001f, 0.00001f), 1, 8, false, options);
        return omni.get();
    };
    auto field = [&](osg::StateSet* state, unsigned mask, std::initializer_list<osg::ref_ptr<osg::Geometry>> drawables) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setStateSet(state);
        group->setNodeMask(mask);
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(omniEffect());
        for (const auto& d : drawables)
            if (d.valid())
                geode->addDrawable(d.get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    };
    if (!_tileLights.empty() || !randomLights.empty())
        field(manager->getGroundLightStateSet(), GroundLightManager::GROUND_LIGHTS_1,
              {plb::pointLights(_tileLights, 1, 0), plb::pointLights(randomLights, 4, -0.3f)});
    if (!randomLights.empty()) {
        field(manager->getGroundLightStateSet(), GroundLightManager::GROUND_LIGHTS_2,
              {plb::pointLights(randomLights, 2, -0.15f)});
        field(manager->getGroundLightStateSet(), GroundLightManager::GROUND_LIGHTS_3,
              {plb::pointLights(randomLights, 1, 0)});
    }

    if (!_vasiLights.empty()) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(plb::lightEffect(24, osg::Vec3f(1, 0.0001f, 0.000001f), 1, 24, true, options).get());
        const osg::Vec4f red = materialEmission(cache, "RWY_RED_LIGHTS", {1, 0, 0, 1});
        const osg::Vec4f white = materialEmission(cache, "RWY_WHITE_LIGHTS", {1, 1, 1, 1});
        for (const KSDirectionalLightList& vasi : _vasiLights)
            if (osg::ref_ptr<KSVasiDrawable> drawable = plb::vasiNode(vasi, {0, 0, 1}, red, white))
                geode->addDrawable(drawable.get());
        geode->setStateSet(manager->getRunwayLightStateSet());
        lights->addChild(geode.get());
    }

    osg::ref_ptr<Effect> directional;
    if (!_runwayLights.empty() || !_taxiwayLights.empty())
        directional = plb::lightEffect(16, osg::Vec3f(1, 0.001f, 0.0002f), 1, 16, true, options);

    if (!_runwayLights.empty() || !_sequencedLights.empty() || !_reilLights.empty() || !_odalsLights.empty() ||
        !_pulseLights.empty() || !_guardLights.empty()) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setStateSet(manager->getRunwayLightStateSet());
        group->setNodeMask(GroundLightManager::RUNWAY_LIGHTS);
        auto add = [&](osg::ref_ptr<osg::Node> node) {
            if (node.valid())
                group->addChild(node.get());
        };
        for (const auto& l : _sequencedLights)
            add(plb::sequencedLights(l, options));
        for (const auto& l : _reilLights)
            add(plb::reilLights(l, options));
        for (const auto& l : _pulseLights)
            add(plb::pulseLights(l, options));
        for (const auto& l : _guardLights)
            add(plb::guardLights(l, options));
        for (const auto& l : _odalsLights)
            add(plb::odalsLights(l, options));
        if (!_runwayLights.empty()) {
            osg::ref_ptr<EffectGeode> geode = new EffectGeode;
            geode->setEffect(directional.get());
            geode->addDrawable(plb::directionalLights(_runwayLights).get());
            group->addChild(geode.get());
        }
        lights->addChild(group.get());
    }
    if (!_taxiwayLights.empty()) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setStateSet(manager->getTaxiLightStateSet());
        group->setNodeMask(GroundLightManager::RUNWAY_LIGHTS);
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->setEffect(directional.get());
        geode->addDrawable(plb::directionalLights(_taxiwayLights).get());
        group->addChild(geode.get());
        lights->addChild(group.get());
    }
    if (lights->getNumChildren() == 0)
        return nullptr;
    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(lights.get(), 0, 60000);
    lod->setNodeMask(0x5780);
    return lod;
}

osg::ref_ptr<osg::Node> KSTileDetailsCallback::rebuildNearTerrain() const
{
    if (!_loadTerrain)
        return nullptr;
    KSBinObject obj;
    try {
        obj.read_bin(KSPath(_path));
    } catch (const ks_exception& e) {
        KS_LOG(KS_TERRAIN, KS_WARN, "error reading:" << _path << ":" << e.getFormattedMessage());
        return nullptr;
    }
    bool ok = false;
    osg::ref_ptr<osg::Node> surface = makeTileSurface(obj, _options.get(), ok);
    if (!surface.valid())
        return nullptr;
    const KSPropertyNode* props = _options.valid() ? _options->getPropertyRoot() : nullptr;
    if (props && props->getBoolValue("/sim/rendering/terrain/simplifier/enabled-near", false)) {
        osgUtil::Simplifier simplifier(props->getDoubleValue("/sim/rendering/terrain/simplifier/ratio", 0.001),
                                       props->getDoubleValue("/sim/rendering/terrain/simplifier/max-error", 2000),
                                       props->getDoubleValue("/sim/rendering/terrain/simplifier/max-length", 1000));
        surface->accept(simplifier);
    }
    return surface;
}

osgDB::ReaderWriter::ReadResult KSTileDetailsCallback::readNode(const std::string&, const osgDB::Options*)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setDataVariance(osg::Object::STATIC);
    // The details are built anew on every read, random lights included: the scatter is
    // deterministic for a tile, so a tile the pager expired and reads again looks the same.
    std::vector<KSTerrainTriangleSet> sets;
    if (_terrainNode.valid()) {
        GetNodeTriangles collect(sets);
        _terrainNode->accept(collect);
    }
    osg::ref_ptr<KSMaterialCache> cache;
    if (_options.valid())
        if (KSSharedPtr<KSMaterialLib> matlib = _options->getMaterialLib(); matlib.get())
            cache = matlib->generateMatCache(KSGeodesy::cartToGeod(_gbs_center));
    if (osg::ref_ptr<osg::Node> nearTerrain = rebuildNearTerrain(); nearTerrain.valid())
        group->addChild(nearTerrain.get());
    if (osg::ref_ptr<osg::Node> lights = buildLightLOD(sets, cache.get()); lights.valid())
        group->addChild(lights.get());
    if (osg::ref_ptr<osg::Node> objects = buildObjectLOD(sets); objects.valid())
        group->addChild(objects.get());
    return osgDB::ReaderWriter::ReadResult(group.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
}

} // namespace keelson
