/*
 * Stores vertices as double-precision positions, walks the primitive mode and calls the subclass
 * with positions, not indices. Array and indexed draws both go through expand and differ only in
 * how they look up an index; the results pass through the add...Index methods, where bounds are
 * checked. setVertexArray must come before a draw, which does nothing while the array is empty.
 * begin, vertex and end use the same array, so begin discards what setVertexArray stored.
 */
#include "keelson/scene/util/primitive_collector.hpp"

#include <utility>

namespace keelson {
namespace {

constexpr GLenum kLastMode = 9; // GL_POLYGON

osg::Vec3d toVec3d(const osg::Vec2& v) { return {v.x(), v.y(), 0}; }
osg::Vec3d toVec3d(const osg::Vec3& v) { return {v.x(), v.y(), v.z()}; }
// Homogeneous points are divided by w, so (2, 4, 6, 2) becomes (1, 2, 3). Widening w first makes
// the division run in double, without rounding to float.
osg::Vec3d toVec3d(const osg::Vec4& v)
{
    const double w = v.w();
    return {v.x() / w, v.y() / w, v.z() / w};
}
osg::Vec3d toVec3d(const osg::Vec2d& v) { return {v.x(), v.y(), 0}; }
osg::Vec3d toVec3d(const osg::Vec3d& v) { return v; }
osg::Vec3d toVec3d(const osg::Vec4d& v) { return {v.x() / v.w(), v.y() / v.w(), v.z() / v.w()}; }

template <typename V>
void fill(std::vector<osg::Vec3d>& into, unsigned int count, const V* vertices)
{
    // Each array replaces the last one; no pointer into the drawable's memory is kept after the
    // copy.
    into.clear();
    into.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        into.push_back(toVec3d(vertices[i]));
}

// Walks one primitive mode over positions 0..count-1, handing the index at each position
// (`at`) to the collector's index operations.
template <typename At, typename Point, typename Line, typename Triangle, typename Quad>
void expand(GLenum mode, long count, At at, Point point, Line line, Triangle triangle, Quad quad)
{
    // count is signed so that count - 2 or count - 3 goes negative for short input and the loop is
    // skipped. Leftover vertices are ignored: 7 under GL_TRIANGLES give triangles at 0 and 3 only.
    switch (mode) {
    case GL_POINTS:
        for (long i = 0; i < count; ++i)
            point(at(i));
        break;
    case GL_LINES:
        for (long i = 0; i < count - 1; i += 2)
            line(at(i), at(i + 1));
        break;
    case GL_LINE_STRIP:
        for (long i = 0; i < count - 1; ++i)
            line(at(i), at(i + 1));
        break;
    case GL_LINE_LOOP:
        for (long i = 0; i < count - 1; ++i)
            line(at(i), at(i + 1));
        // Closes the loop. This needs a count of at least 1, which both callers ensure; a single
        // vertex gives one line from itself to itself.
        line(at(count - 1), at(0));
        break;
    case GL_TRIANGLES:
        for (long i = 0; i < count - 2; i += 3)
            triangle(at(i), at(i + 1), at(i + 2));
        break;
    case GL_TRIANGLE_STRIP:
        for (long i = 0; i < count - 2; ++i)
            triangle(at(i), at(i + 1), at(i + 2));
        break;
    case GL_TRIANGLE_FAN:
    case kLastMode:
        // A fan around the first vertex: 5 vertices give (0,1,2), (0,2,3) and (0,3,4). This fills
        // a polygon's outline when it is convex, as OpenGL requires.
        for (long i = 0; i < count - 2; ++i)
            triangle(at(0), at(i + 1), at(i + 2));
        break;
    case GL_QUADS:
        for (long i = 0; i < count - 3; i += 4)
            quad(at(i), at(i + 1), at(i + 2), at(i + 3));
        break;
    case GL_QUAD_STRIP:
        // The strip's vertices come in pairs across it, so the last two are swapped to go round
        // the outline: 6 vertices give (0,1,3,2) and (2,3,5,4).
        for (long i = 0; i < count - 3; i += 2)
            quad(at(i), at(i + 1), at(i + 3), at(i + 2));
        break;
    default:
        break;
    }
}

} // namespace

void PrimitiveCollector::setVertexArray(unsigned int count, const osg::Vec2* v) { fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned int count, const osg::Vec3* v) { fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned int count, const osg::Vec4* v) { fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned int count, const osg::Vec2d* v) { fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned int count, const osg::Vec3d* v) { fill(_vertices, count, v); }
void PrimitiveCollector::setVertexArray(unsigned int count, const osg::Vec4d* v) { fill(_vertices, count, v); }

void PrimitiveCollector::drawArrays(GLenum mode, GLint first, GLsizei count)
{
    if (_vertices.empty() || count <= 0 || mode > kLastMode)
        return;
    const auto base = unsigned(first);
    expand(
        mode, count, [base](long i) { return unsigned(base + unsigned(i)); },
        [this](unsigned i) { addPointIndex(i); }, [this](unsigned i, unsigned j) { addLineIndex(i, j); },
        [this](unsigned i, unsigned j, unsigned k) { addTriangleIndex(i, j, k); },
        [this](unsigned a, unsigned b, unsigned c, unsigned d) { addQuadIndex(a, b, c, d); });
}

template <typename Index>
void PrimitiveCollector::drawIndexed(GLenum mode, GLsizei count, const Index* indices)
{
    if (_vertices.empty() || !indices || count <= 0 || mode > kLastMode)
        return;
    expand(
        mode, count, [indices](long i) { return unsigned(indices[i]); },
        [this](unsigned i) { addPointIndex(i); }, [this](unsigned i, unsigned j) { addLineIndex(i, j); },
        [this](unsigned i, unsigned j, unsigned k) { addTriangleIndex(i, j, k); },
        [this](unsigned a, unsigned b, unsigned c, unsigned d) { addQuadIndex(a, b, c, d); });
}

void PrimitiveCollector::drawElements(GLenum mode, GLsizei count, const GLubyte* indices)
{
    drawIndexed(mode, count, indices);
}

void PrimitiveCollector::drawElements(GLenum mode, GLsizei count, const GLushort* indices)
{
    drawIndexed(mode, count, indices);
}

void PrimitiveCollector::drawElements(GLenum mode, GLsizei count, const GLuint* indices)
{
    drawIndexed(mode, count, indices);
}

void PrimitiveCollector::begin(GLenum mode)
{
    _mode = mode;
    _vertices.clear();
}

void PrimitiveCollector::vertex(const osg::Vec2& v) { _vertices.push_back(toVec3d(v)); }
void PrimitiveCollector::vertex(const osg::Vec3& v) { _vertices.push_back(toVec3d(v)); }
void PrimitiveCollector::vertex(const osg::Vec4& v) { _vertices.push_back(toVec3d(v)); }
void PrimitiveCollector::vertex(float x, float y) { _vertices.emplace_back(x, y, 0); }
void PrimitiveCollector::vertex(float x, float y, float z) { _vertices.emplace_back(x, y, z); }
// Goes through Vec4 to get the division by w.
void PrimitiveCollector::vertex(float x, float y, float z, float w) { vertex(osg::Vec4(x, y, z, w)); }

void PrimitiveCollector::end()
{
    // The vertices stay stored after the draw, until the next begin or setVertexArray.
    if (!_vertices.empty())
        drawArrays(_mode, 0, GLsizei(_vertices.size()));
}

void PrimitiveCollector::swap(PrimitiveCollector& other)
{
    // Only the vertices and mode change hands; whatever a subclass has gathered stays where it is.
    _vertices.swap(other._vertices);
    std::swap(_mode, other._mode);
}

void PrimitiveCollector::addPointIndex(unsigned i)
{
    if (i < _vertices.size())
        addPoint(_vertices[i]);
}

void PrimitiveCollector::addLineIndex(unsigned i, unsigned j)
{
    if (i < _vertices.size() && j < _vertices.size())
        addLine(_vertices[i], _vertices[j]);
}

void PrimitiveCollector::addTriangleIndex(unsigned i, unsigned j, unsigned k)
{
    if (i < _vertices.size() && j < _vertices.size() && k < _vertices.size())
        addTriangle(_vertices[i], _vertices[j], _vertices[k]);
}

// Splits along the a-c diagonal. Each half is checked separately, so if only b is out of range the
// triangle a, c, d still passes.
void PrimitiveCollector::addQuadIndex(unsigned a, unsigned b, unsigned c, unsigned d)
{
    addTriangleIndex(a, b, c);
    addTriangleIndex(a, c, d);
}

} // namespace keelson
