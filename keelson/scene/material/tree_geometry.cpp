#include "keelson/scene/material/tree_geometry.hpp"

#include "keelson/math/random.hpp"
#include "keelson/scene/material/effect_geode.hpp"

#include <osg/BufferObject>
#include <osg/Matrix>

#include <algorithm>
#include <mutex>

namespace keelson {

namespace {

constexpr float kHalfTurnAngle = 1.5707964f;  // pi / 2 in single precision
constexpr float kShadowSetAngle = -1.0f;

std::mutex& templateMutex()
{
    static std::mutex mutex;
    return mutex;
}

osg::ref_ptr<osg::Geometry>& sharedTemplate()
{
    static osg::ref_ptr<osg::Geometry> geometry;
    return geometry;
}

/// 1600 unit quads standing on the origin in the y-z plane, of random height (0.5 to 1.5
/// times the tree height) and random texture offset; the same layout on every run.
osg::ref_ptr<osg::Geometry> createTreeTemplate()
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
    vertices->reserve(4 * kTreesPerGeometry);
    texcoords->reserve(4 * kTreesPerGeometry);
    KSMTState random;
    mtInit(&random, 123);
    for (int i = 0; i < kTreesPerGeometry; ++i) {
        const double r1 = mtRandDouble(&random);
        const double r2 = mtRandDouble(&random);
        const float h = float((r1 + r2) * 0.5 + 0.5);
        const float w = h * 0.5f;
        const float u = float(mtRandDouble(&random));
        vertices->push_back({0, -w, 0});
        vertices->push_back({0, w, 0});
        vertices->push_back({0, w, h});
        vertices->push_back({0, -w, h});
        texcoords->push_back({u, 0});
        texcoords->push_back({u + 1, 0});
        texcoords->push_back({u + 1, 0.234f});
        texcoords->push_back({u, 0.234f});
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("tree template");
    geometry->setVertexArray(vertices.get());
    geometry->setTexCoordArray(0, texcoords.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setComputeBoundingBoxCallback(new TreesBoundingBoxCallback);
    // Set here, under the template lock: it gives the shared arrays their buffer objects,
    // which copies made on other threads then only read.
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
    return geometry;
}

bool drawsNothing(const osg::Drawable& drawable)
{
    const osg::Geometry* geometry = drawable.asGeometry();
    if (!geometry)
        return false;
    for (unsigned i = 0; i < geometry->getNumPrimitiveSets(); ++i)
        if (geometry->getPrimitiveSet(i)->getNumIndices() != 0)
            return false;
    return true;
}

/// Empty per-vertex arrays (positions, and normals when asked) for a new tree geometry.
/// They get a buffer object of the geometry's own before they are set: the copy of the
/// template would otherwise put them into the template's, the one its vertices use, whose
/// list then holds every live tree geometry's arrays (each new array scans it, and a draw
/// after any forest loads may upload all of them again), and which pager threads building
/// forests at once would grow together outside the template lock.
void addPerVertexArrays(osg::Geometry& geometry, bool withNormals)
{
    osg::ref_ptr<osg::VertexBufferObject> own = new osg::VertexBufferObject;
    osg::ref_ptr<osg::Vec3Array> positions = new osg::Vec3Array;
    positions->setVertexBufferObject(own.get());
    geometry.setColorArray(positions.get(), osg::Array::BIND_PER_VERTEX);
    if (withNormals) {
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
        normals->setVertexBufferObject(own.get());
        geometry.setSecondaryColorArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    }
}

/// The copy of a tree geometry's layout: the template's vertices and texture coordinates
/// shared, the size and the turns copied, draw sets of the same modes with no vertices, and
/// empty per-vertex arrays with a buffer object of their own, as addPerVertexArrays makes
/// them. Handed to the geometry's copy constructor, which takes every piece in one step (a
/// setter for each would drop the GL objects of a geometry never drawn, every time). The
/// flags stay a shallow copy's: with DEEP_COPY_ARRAYS the copy constructor would give every
/// array without a buffer object (the size, the turns) the template's.
class LayoutCopy : public osg::CopyOp
{
public:
    explicit LayoutCopy(const osg::Geometry& like) : _like(like) {}

    osg::Array* operator()(const osg::Array* array) const override
    {
        if (!array)
            return nullptr;
        if (array == _like.getColorArray() || array == _like.getSecondaryColorArray()) {
            osg::ref_ptr<osg::Vec3Array> empty = new osg::Vec3Array;
            empty->setBinding(osg::Array::BIND_PER_VERTEX);
            empty->setVertexBufferObject(_own.get());
            return empty.release();
        }
        if (array == _like.getVertexArray() || array == _like.getTexCoordArray(0))
            return const_cast<osg::Array*>(array);
        return osg::clone(array, osg::CopyOp::DEEP_COPY_ALL);
    }
    osg::PrimitiveSet* operator()(const osg::PrimitiveSet* set) const override
    {
        if (const auto* draw = dynamic_cast<const osg::DrawArrays*>(set))
            return new osg::DrawArrays(draw->getMode(), draw->getFirst(), 0, draw->getNumInstances());
        return set ? osg::clone(set, osg::CopyOp::DEEP_COPY_ALL) : nullptr;
    }

private:
    const osg::Geometry& _like;
    const osg::ref_ptr<osg::VertexBufferObject> _own = new osg::VertexBufferObject;
};

} // namespace

osg::ref_ptr<osg::Geometry> createTreeGeometryLike(const osg::Geometry& like)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry(like, LayoutCopy(like));
    geometry->setName("trees");
    geometry->dirtyBound();
    return geometry;
}

osg::ref_ptr<osg::Geometry> createTreeGeometry(float width, float height, int varieties, VegetationFlags flags)
{
    osg::ref_ptr<osg::Geometry> geometry;
    {
        std::lock_guard lock(templateMutex());
        osg::ref_ptr<osg::Geometry>& shared = sharedTemplate();
        if (!shared)
            shared = createTreeTemplate();
        geometry = new osg::Geometry(*shared, osg::CopyOp::SHALLOW_COPY);
    }
    geometry->setName("trees");
    osg::ref_ptr<osg::Vec3Array> params = new osg::Vec3Array;
    params->push_back({width, height, float(varieties)});
    geometry->setNormalArray(params.get(), osg::Array::BIND_OVERALL);
    addPerVertexArrays(*geometry, flags.shadows || flags.normals);
    osg::ref_ptr<osg::FloatArray> angles = new osg::FloatArray;
    angles->push_back(0);
    angles->push_back(kHalfTurnAngle);
    angles->push_back(flags.shadows ? kShadowSetAngle : 0.0f);
    geometry->setFogCoordArray(angles.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
    // The draw sets go straight into the list: addPrimitiveSet would drop the GL objects and
    // vertex array states of a geometry that has none yet (it has never been drawn) on every
    // set, and grow the list one set at a time. The bound is marked stale once, as it did.
    osg::Geometry::PrimitiveSetList& sets = geometry->getPrimitiveSetList();
    sets.reserve(flags.shadows ? 3 : 2);
    for (int i = 0; i < (flags.shadows ? 3 : 2); ++i)
        sets.push_back(new osg::DrawArrays(GL_QUADS, 0, 0));
    geometry->dirtyBound();
    return geometry;
}

unsigned treeCount(const osg::Geometry& geometry)
{
    const osg::Array* positions = geometry.getColorArray();
    return positions ? positions->getNumElements() / 4 : 0;
}

TreeGeodeWriter::TreeGeodeWriter(osg::Geode* geode) : _geode(geode)
{
    if (geode && geode->getNumDrawables() > 0)
        attach(geode->getDrawable(geode->getNumDrawables() - 1)->asGeometry());
}

bool TreeGeodeWriter::attach(osg::Geometry* geometry)
{
    _geometry = nullptr;
    auto* positions = geometry ? dynamic_cast<osg::Vec3Array*>(geometry->getColorArray()) : nullptr;
    auto* params = geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getNormalArray()) : nullptr;
    if (!positions || !params || params->empty() || !geometry->getVertexArray())
        return false;
    _geometry = geometry;
    _positionArray = positions;
    _normalArray = dynamic_cast<osg::Vec3Array*>(geometry->getSecondaryColorArray());
    _withNormals = _normalArray != nullptr;
    _capacity = geometry->getVertexArray()->getNumElements();
    _setCount = 0;
    for (unsigned i = 0; i < geometry->getNumPrimitiveSets() && _setCount < 3; ++i)
        if (auto* draw = dynamic_cast<osg::DrawArrays*>(geometry->getPrimitiveSet(i)))
            _sets[_setCount++] = draw;
    return true;
}

bool TreeGeodeWriter::makeRoom()
{
    if (!_geometry)
        return false;
    if (!_held) {
        _positions.swap(_positionArray->asVector());
        if (_withNormals)
            _normals.swap(_normalArray->asVector());
        _held = true;
        // A geometry takes trees while its colour array is shorter than its vertex array.
        _room = _positions.size() < _capacity ? (_capacity - _positions.size() + 3) / 4 : 0;
        _taken = _room;
        reserve();
        if (_room > 0)
            return true;
    }
    // Full: a new geometry with the same trees' size, texture and layout takes the trees.
    finish();
    osg::ref_ptr<osg::Geometry> next = createTreeGeometryLike(*_geometry);
    _geode->addDrawable(next.get());
    return attach(next.get()) && makeRoom();
}

void TreeGeodeWriter::expect(size_t trees)
{
    _expected = trees;
    _taken = _room;
    if (_held)
        reserve();
}

void TreeGeodeWriter::reserve()
{
    if (_expected == 0)
        return;
    const size_t wanted = std::min(_positions.size() + 4 * _expected, std::max(_capacity, _positions.size()));
    _positions.reserve(wanted);
    if (_withNormals)
        _normals.reserve(wanted);
}

void TreeGeodeWriter::finish()
{
    if (!_held)
        return;
    _expected -= std::min(_expected, _taken - _room);
    _positions.swap(_positionArray->asVector());
    if (_withNormals)
        _normals.swap(_normalArray->asVector());
    _held = false;
    _room = 0;
    for (unsigned i = 0; i < _setCount; ++i)
        _sets[i]->setCount(GLsizei(_positionArray->size()));
    _geometry->dirtyBound();
}

void addTreeToLeafGeode(osg::Geode* geode, const osg::Vec3f& position, const osg::Vec3f& normal)
{
    TreeGeodeWriter(geode).add(position, normal);
}

void clearSharedTreeGeometry()
{
    std::lock_guard lock(templateMutex());
    sharedTemplate() = nullptr;
}

osg::BoundingBox TreesBoundingBoxCallback::computeBound(const osg::Drawable& drawable) const
{
    osg::BoundingBox box;
    const osg::Geometry* geometry = drawable.asGeometry();
    if (!geometry)
        return box;
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    const auto* positions = dynamic_cast<const osg::Vec3Array*>(geometry->getColorArray());
    const auto* params = dynamic_cast<const osg::Vec3Array*>(geometry->getNormalArray());
    const auto* angles = dynamic_cast<const osg::FloatArray*>(geometry->getFogCoordArray());
    if (!vertices || !positions || !params || params->empty() || !angles)
        return box;
    const float width = params->front().x();
    const float height = params->front().y();
    for (unsigned i = 0; i < geometry->getNumPrimitiveSets() && i < angles->size(); ++i) {
        const auto* draw = dynamic_cast<const osg::DrawArrays*>(geometry->getPrimitiveSet(i));
        if (!draw)
            continue;
        const osg::Matrix m = osg::Matrix::scale(width, width, height) *
                              osg::Matrix::rotate(double((*angles)[i]), osg::Vec3d(0, 0, 1));
        const size_t end = std::min({size_t(draw->getFirst()) + size_t(draw->getCount()), vertices->size(),
                                     positions->size()});
        for (size_t k = size_t(draw->getFirst()); k < end; ++k)
            box.expandBy((*vertices)[k] * m + (*positions)[k]);
    }
    return box;
}

void QuadTreeCleaner::apply(osg::Group& group)
{
    for (unsigned i = group.getNumChildren(); i-- > 0;) {
        const auto* geode = dynamic_cast<const EffectGeode*>(group.getChild(i));
        if (!geode)
            continue;
        bool empty = true;
        for (unsigned d = 0; d < geode->getNumDrawables() && empty; ++d)
            empty = drawsNothing(*geode->getDrawable(d));
        if (empty)
            group.removeChild(i);
    }
    traverse(group);
}

} // namespace keelson
