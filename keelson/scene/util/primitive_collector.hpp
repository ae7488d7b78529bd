#pragma once
// Turns the geometry of any drawable into a stream of points, lines and triangles in double
// precision: a drawable that accepts the collector hands over its vertex array and its
// primitive sets, and every primitive mode is expanded into its points, lines or triangles
// for the subclass's addPoint, addLine and addTriangle. Strips keep the vertex order of
// each triangle (the winding does not alternate); primitives naming a vertex beyond the
// array are dropped, the others pass; modes above 9 (polygon) are ignored.
//
// Threads: one collector per thread; it only reads the drawable.

#include <osg/PrimitiveSet>
#include <osg/Vec2>
#include <osg/Vec2d>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/Vec4d>

#include <cstdint>
#include <vector>

namespace keelson {

class PrimitiveCollector : public osg::PrimitiveFunctor
{
public:
    ~PrimitiveCollector() override = default;

    void setVertexArray(unsigned int count, const osg::Vec2* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec3* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec4* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec2d* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec3d* vertices) override;
    void setVertexArray(unsigned int count, const osg::Vec4d* vertices) override;

    void drawArrays(GLenum mode, GLint first, GLsizei count) override;
    void drawElements(GLenum mode, GLsizei count, const GLubyte* indices) override;
    void drawElements(GLenum mode, GLsizei count, const GLushort* indices) override;
    void drawElements(GLenum mode, GLsizei count, const GLuint* indices) override;

    /// Immediate-mode geometry: begin, vertices, end (which draws them as one array).
    void begin(GLenum mode);
    void vertex(const osg::Vec2& v);
    void vertex(const osg::Vec3& v);
    void vertex(const osg::Vec4& v);
    void vertex(float x, float y);
    void vertex(float x, float y, float z);
    void vertex(float x, float y, float z, float w);
    void end();

    void swap(PrimitiveCollector& other);

protected:
    void addPointIndex(unsigned i);
    void addLineIndex(unsigned i, unsigned j);
    void addTriangleIndex(unsigned i, unsigned j, unsigned k);
    void addQuadIndex(unsigned a, unsigned b, unsigned c, unsigned d);

    virtual void addPoint(const osg::Vec3d& v) = 0;
    virtual void addLine(const osg::Vec3d& v1, const osg::Vec3d& v2) = 0;
    virtual void addTriangle(const osg::Vec3d& v1, const osg::Vec3d& v2, const osg::Vec3d& v3) = 0;

private:
    template <typename Index>
    void drawIndexed(GLenum mode, GLsizei count, const Index* indices);

    std::vector<osg::Vec3d> _vertices;
    uint32_t _mode = 0;
};

} // namespace keelson
