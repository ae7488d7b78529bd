// The primitive collector: what each primitive mode of a drawable expands to.

#include "keelson/scene/util/primitive_collector.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>

#include <string>
#include <vector>

namespace {

// Records each primitive as the x coordinates of its vertices (vertex i sits at x = i).
class Recorder : public keelson::PrimitiveCollector
{
public:
    // Entries are appended in callback order, so comparing whole lists also checks the order of
    // the primitives and the order of the vertices within each one.
    std::vector<std::vector<double>> points, lines, triangles;
    using keelson::PrimitiveCollector::addTriangleIndex;

protected:
    void addPoint(const osg::Vec3d& v) override { points.push_back({v.x()}); }
    void addLine(const osg::Vec3d& a, const osg::Vec3d& b) override { lines.push_back({a.x(), b.x()}); }
    void addTriangle(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) override
    {
        triangles.push_back({a.x(), b.x(), c.x()});
    }
};

using Prims = std::vector<std::vector<double>>;

// Builds n vertices along the x axis. These small integers are exact as float, so the recorded
// doubles can be compared with ==.
osg::ref_ptr<osg::Vec3Array> row(int n)
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (int i = 0; i < n; ++i)
        v->push_back(osg::Vec3(float(i), 0, 0));
    return v;
}

TEST(PrimitiveCollector, ModesExpandAsCountedByHand)
{
    // The field vertices is the size of the array, while first and count give the range drawn,
    // which may reach past it. With 4 vertices and a count of 6, triangle (0, 1, 2) is kept and
    // (3, 4, 5) is dropped. The second strip triangle is (1, 2, 3) with no swap, so winding
    // alternates along a strip. A quad strip takes its corners as 0, 1, 3, 2, which gives (0, 1,
    // 3) and (0, 3, 2).
    struct Case {
        const char* what;
        GLenum mode;
        int vertices, first, count;
        Prims points, lines, triangles;
    } cases[] = {
        {"points", GL_POINTS, 3, 0, 3, {{0}, {1}, {2}}, {}, {}},
        {"lines, odd vertex left", GL_LINES, 5, 0, 5, {}, {{0, 1}, {2, 3}}, {}},
        {"line strip", GL_LINE_STRIP, 3, 0, 3, {}, {{0, 1}, {1, 2}}, {}},
        {"line loop", GL_LINE_LOOP, 3, 0, 3, {}, {{0, 1}, {1, 2}, {2, 0}}, {}},
        {"line loop of one", GL_LINE_LOOP, 1, 0, 1, {}, {{0, 0}}, {}},
        {"triangles, two left", GL_TRIANGLES, 5, 0, 5, {}, {}, {{0, 1, 2}}},
        {"triangles from 3", GL_TRIANGLES, 6, 3, 3, {}, {}, {{3, 4, 5}}},
        {"strip keeps its order", GL_TRIANGLE_STRIP, 4, 0, 4, {}, {}, {{0, 1, 2}, {1, 2, 3}}},
        {"fan", GL_TRIANGLE_FAN, 5, 0, 5, {}, {}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"polygon", GL_POLYGON, 4, 0, 4, {}, {}, {{0, 1, 2}, {0, 2, 3}}},
        {"quads", GL_QUADS, 8, 0, 8, {}, {}, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}}},
        {"quad strip", GL_QUAD_STRIP, 6, 0, 6, {}, {}, {{0, 1, 3}, {0, 3, 2}, {2, 3, 5}, {2, 5, 4}}},
        {"beyond the array", GL_TRIANGLES, 4, 0, 6, {}, {}, {{0, 1, 2}}},
        {"mode 10", 10, 4, 0, 4, {}, {}, {}},
        {"count 0", GL_POINTS, 4, 0, 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        g->setVertexArray(row(c.vertices).get());
        g->addPrimitiveSet(new osg::DrawArrays(c.mode, c.first, c.count));
        // A new recorder for each case, since its lists only grow.
        Recorder r;
        // The geometry hands over its vertex array first and then makes one draw call per
        // primitive set.
        g->accept(r);
        EXPECT_EQ(r.points, c.points) << c.what;
        EXPECT_EQ(r.lines, c.lines) << c.what;
        EXPECT_EQ(r.triangles, c.triangles) << c.what;
    }
}

TEST(PrimitiveCollector, IndexedSetsPassTheIndexValues)
{
    // Three index widths are used because each reaches the collector through its own drawElements
    // overload.
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(row(6).get());
    osg::ref_ptr<osg::DrawElementsUShort> fan = new osg::DrawElementsUShort(GL_TRIANGLE_FAN);
    // Descending indices tell index values from positions: the first triangle must be (5, 4, 3),
    // where positions would give (0, 1, 2).
    for (unsigned short i : {5, 4, 3, 2})
        fan->push_back(i);
    osg::ref_ptr<osg::DrawElementsUByte> loop = new osg::DrawElementsUByte(GL_LINE_LOOP);
    for (unsigned char i : {1, 3, 5})
        loop->push_back(i);
    osg::ref_ptr<osg::DrawElementsUInt> strip = new osg::DrawElementsUInt(GL_QUAD_STRIP);
    // Positions 2 to 5 hold 2, 3, 9, 4, so the second quad has corners 2, 3, 4, 9 and splits into
    // (2, 3, 4) and (2, 4, 9). Index 9 lies beyond the six vertices, which drops only the latter.
    for (unsigned i : {0u, 1u, 2u, 3u, 9u, 4u})
        strip->push_back(i);
    g->addPrimitiveSet(fan.get());
    g->addPrimitiveSet(loop.get());
    g->addPrimitiveSet(strip.get());
    Recorder r;
    g->accept(r);
    // The second quad (2, 3, 4, 9) keeps the triangle that names no missing vertex.
    EXPECT_EQ(r.triangles, (Prims{{5, 4, 3}, {5, 3, 2}, {0, 1, 3}, {0, 3, 2}, {2, 3, 4}}));
    EXPECT_EQ(r.lines, (Prims{{1, 3}, {3, 5}, {5, 1}}));

    Recorder none;
    // The cast picks one of the setVertexArray overloads, as a bare nullptr would be ambiguous.
    // Drawing 3 points from an array of 0 must yield nothing and read nothing.
    none.setVertexArray(0, static_cast<const osg::Vec3*>(nullptr));
    none.drawArrays(GL_POINTS, 0, 3);
    std::vector<osg::Vec3> three(3);
    none.setVertexArray(3, three.data());
    // Here the vertices are present and the index pointer is null, so this call must also return
    // without reading.
    none.drawElements(GL_TRIANGLES, 3, static_cast<const GLuint*>(nullptr));
    EXPECT_TRUE(none.points.empty() && none.triangles.empty());
}

TEST(PrimitiveCollector, VertexFormsAndImmediateMode)
{
    Recorder r;
    // Vec4 vertices are divided by w, so the first one, (2, 4, 6, 2), is recorded at x = 2 / 2 =
    // 1.
    const osg::Vec4 homogeneous[] = {{2, 4, 6, 2}, {1, 0, 0, 1}, {0, 0, 3, 3}};
    r.setVertexArray(3, homogeneous);
    r.drawArrays(GL_POINTS, 0, 1);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0][0], 1.0);

    // The array set above is still in place, with x values 1, 1, 0 after division. The expected
    // {0, 1, 2} can therefore come only from the vertices given between begin and end, the last
    // being 4 / 2 = 2.
    r.begin(GL_TRIANGLES);
    r.vertex(0.0f, 0.0f);
    r.vertex(1.0f, 0.0f, 0.0f);
    r.vertex(osg::Vec4(4, 0, 0, 2));
    r.end();
    EXPECT_EQ(r.triangles, (Prims{{0, 1, 2}}));
    // An empty begin/end pair must not emit the previous triangle again, so the count stays at 1.
    r.begin(GL_TRIANGLES);
    r.end();
    EXPECT_EQ(r.triangles.size(), 1u);
}

} // namespace
