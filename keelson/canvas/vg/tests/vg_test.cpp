#include "keelson/canvas/vg/geometry.hpp"
#include "keelson/canvas/vg/openvg.hpp"
#include "keelson/canvas/vg/segments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace keelson::canvas::vg;

namespace {

std::vector<Contour> flattenAll(const std::vector<uint8_t>& cmds, const std::vector<float>& coords, float tol = 0.05f)
{
    return flatten(cmds.data(), cmds.size(), coords.data(), tol);
}

// The x ranges covered by the stroke's quads (two triangles each), in order.
std::vector<std::pair<float, float>> quadSpans(const std::vector<Point>& tris)
{
    std::vector<std::pair<float, float>> spans;
    for (size_t i = 0; i + 6 <= tris.size(); i += 6) {
        float lo = tris[i].x, hi = tris[i].x;
        for (size_t j = i; j < i + 6; ++j) {
            lo = std::min(lo, tris[j].x);
            hi = std::max(hi, tris[j].x);
        }
        spans.emplace_back(lo, hi);
    }
    return spans;
}

} // namespace

// Arcs of every kind land on the circle through both ends, on the side the kind names
// ("counter-clockwise" runs through growing angles).
TEST(VgGeometryTest, ArcsRunOnTheirCircleOnTheNamedSide)
{
    struct Case {
        uint8_t cmd;
        float cx, cy; // the centre the arc must keep its distance to
        float midX, midY; // a point the arc passes near (its middle)
    };
    // From (0, 0) to (10, 0) with radius 5: the two half circles. Counter-clockwise runs
    // from angle pi up through 3 pi / 2, where y is -5.
    const float r = 5;
    const Case cases[] = {
        {SCCWARC_TO, 5, 0, 5, -5},
        {SCWARC_TO, 5, 0, 5, 5},
        {LCCWARC_TO, 5, 0, 5, -5},
        {LCWARC_TO, 5, 0, 5, 5},
    };
    for (const Case& c : cases) {
        const auto contours = flattenAll({MOVE_TO, c.cmd}, {0, 0, r, r, 0, 10, 0});
        ASSERT_EQ(contours.size(), 1u);
        const auto& pts = contours[0].points;
        ASSERT_GT(pts.size(), 8u) << int(c.cmd);
        float nearest = 1e9f;
        for (const Point& p : pts) {
            EXPECT_NEAR(std::hypot(p.x - c.cx, p.y - c.cy), r, 0.01f) << int(c.cmd);
            nearest = std::min(nearest, std::hypot(p.x - c.midX, p.y - c.midY));
        }
        EXPECT_LT(nearest, 0.2f) << int(c.cmd);
        EXPECT_EQ(pts.back(), (Point{10, 0}));
    }
    // A quarter circle (small) against the three-quarter one (large) between the same ends.
    const auto small = flattenAll({MOVE_TO, SCCWARC_TO}, {5, 0, 5, 5, 0, 0, 5});
    const auto large = flattenAll({MOVE_TO, LCCWARC_TO}, {5, 0, 5, 5, 0, 0, 5});
    auto arcLength = [](const std::vector<Point>& p) {
        double len = 0;
        for (size_t i = 1; i < p.size(); ++i)
            len += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
        return len;
    };
    EXPECT_NEAR(arcLength(small[0].points), M_PI * 5 / 2, 0.1);
    EXPECT_NEAR(arcLength(large[0].points), M_PI * 5 * 3 / 2, 0.1);
    // Radii too small for the ends grow until they reach; a zero radius draws a line.
    const auto grown = flattenAll({MOVE_TO, SCCWARC_TO}, {0, 0, 1, 1, 0, 10, 0});
    EXPECT_NEAR(arcLength(grown[0].points), M_PI * 5, 0.1);
    EXPECT_EQ(flattenAll({MOVE_TO, SCCWARC_TO}, {0, 0, 0, 3, 0, 10, 0})[0].points.size(), 2u);
}

TEST(VgGeometryTest, SubpathsRelativeSegmentsAndSmoothCurves)
{
    // Relative lines, a close, then a line starting a new subpath at the closed one's start.
    const auto c = flattenAll({MOVE_TO, LINE_TO | RELATIVE, HLINE_TO, VLINE_TO | RELATIVE, CLOSE_PATH, LINE_TO},
                              {1, 1, 4, 0, 2, 3, 9, 9});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(c[0].closed);
    EXPECT_EQ(c[0].points, (std::vector<Point>{{1, 1}, {5, 1}, {2, 1}, {2, 4}}));
    EXPECT_EQ(c[1].points, (std::vector<Point>{{1, 1}, {9, 9}}));
    // A smooth quad after a quad mirrors the control point: together one parabola-like
    // curve symmetric about x = 10, topping out at the first control point's half height.
    const auto q = flattenAll({MOVE_TO, QUAD_TO, SQUAD_TO}, {0, 0, 5, 10, 10, 10, 20, 0});
    float top = 0;
    for (const Point& p : q[0].points)
        top = std::max(top, p.y);
    EXPECT_FLOAT_EQ(top, 10);
    EXPECT_EQ(q[0].points.back(), (Point{20, 0}));
    // A foreign byte ends the walk.
    EXPECT_EQ(flattenAll({MOVE_TO, 26, LINE_TO}, {0, 0, 5, 5})[0].points.size(), 1u);
}

TEST(VgGeometryTest, DashesCutTheLineOnAndOff)
{
    const auto line = flattenAll({MOVE_TO, HLINE_TO}, {0, 10, 40});
    struct Case {
        std::vector<float> dashes;
        float phase;
        std::vector<std::pair<float, float>> spans;
    };
    const Case cases[] = {
        {{5, 3}, 0, {{0, 5}, {8, 13}, {16, 21}, {24, 29}, {32, 37}}},
        {{5, 3, 7}, 0, {{0, 5}, {8, 13}, {16, 21}, {24, 29}, {32, 37}}}, // an odd last length is ignored
        {{5, 3}, 6, {{2, 7}, {10, 15}, {18, 23}, {26, 31}, {34, 39}}},
        {{}, 0, {{0, 40}}},
        {{0, 0}, 0, {{0, 40}}},   // no length: solid
        {{-4, 10}, 0, {}},        // negative counts as 0: nothing on
    };
    for (const Case& c : cases) {
        StrokeStyle style;
        style.width = 3;
        style.dashes = c.dashes;
        style.dashPhase = c.phase;
        std::vector<Point> tris;
        strokeTriangles(line, style, 0.1f, tris);
        const auto spans = quadSpans(tris);
        ASSERT_EQ(spans.size(), c.spans.size()) << c.dashes.size() << " " << c.phase;
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].first, c.spans[i].first, 1e-4);
            EXPECT_NEAR(spans[i].second, c.spans[i].second, 1e-4);
        }
    }
}

TEST(VgGeometryTest, JoinsAndCapsReachWhereTheirStyleSays)
{
    // A right angle at (10, 0), width 2: the miter's tip is at (11, -1); a bevel stops at the
    // diagonal; a square cap reaches one half width past the ends.
    const auto corner = flattenAll({MOVE_TO, LINE_TO, LINE_TO}, {0, 0, 10, 0, 10, 10});
    struct Case {
        Join join;
        Cap cap;
        float miterLimit;
        Point min, max;
    };
    const Case cases[] = {
        {Join::MITER, Cap::BUTT, 4, {0, -1}, {11, 10}},
        {Join::BEVEL, Cap::BUTT, 4, {0, -1}, {11, 10}},
        {Join::MITER, Cap::SQUARE, 4, {-1, -1}, {11, 11}},
        {Join::ROUND, Cap::ROUND, 4, {-1, -1}, {11, 11}},
    };
    for (const Case& c : cases) {
        StrokeStyle style;
        style.width = 2;
        style.join = c.join;
        style.cap = c.cap;
        style.miterLimit = c.miterLimit;
        std::vector<Point> tris;
        strokeTriangles(corner, style, 0.01f, tris);
        Point min, max;
        ASSERT_TRUE(bounds(tris, min, max));
        EXPECT_NEAR(min.x, c.min.x, 0.01);
        EXPECT_NEAR(min.y, c.min.y, 0.01);
        EXPECT_NEAR(max.x, c.max.x, 0.01);
        EXPECT_NEAR(max.y, c.max.y, 0.01);
        // Only the miter covers the outer corner itself.
        const bool tip = std::any_of(tris.begin(), tris.end(), [](const Point& p) { return p == Point{11, -1}; });
        EXPECT_EQ(tip, c.join == Join::MITER) << int(c.join);
    }
    // A sharp turn beyond the miter limit falls back to a bevel: nothing far past the vertex.
    const auto spike = flattenAll({MOVE_TO, LINE_TO, LINE_TO}, {0, 0, 10, 0, 0, 1});
    StrokeStyle style;
    style.width = 2;
    std::vector<Point> tris;
    strokeTriangles(spike, style, 0.01f, tris);
    Point min, max;
    bounds(tris, min, max);
    EXPECT_LT(max.x, 11.1f);
}

// The context's entries: errors are kept oldest first and cleared by reading; nothing
// is appended from a list with a foreign byte; bounds of a path and of an empty one.
TEST(VgContextTest, ErrorsHandlesAndBounds)
{
    EXPECT_FALSE(hasContext());
    EXPECT_EQ(vgGetError(), VG_NO_CONTEXT_ERROR);
    EXPECT_EQ(vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, 0, 0, VG_PATH_CAPABILITY_ALL),
              VG_INVALID_HANDLE);
    EXPECT_FALSE(createContext(0, 10));
    ASSERT_TRUE(createContext(64, 32));
    EXPECT_TRUE(createContext(128, 128)); // a second call keeps the first
    EXPECT_TRUE(hasContext());
    EXPECT_EQ(vgGetError(), VG_NO_ERROR);

    const VGbitfield caps = VG_PATH_CAPABILITY_APPEND_TO | VG_PATH_CAPABILITY_PATH_BOUNDS;
    const VGPath path = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, 4, 8, caps);
    ASSERT_NE(path, VG_INVALID_HANDLE);
    VGfloat x = 9, y = 9, w = 9, h = 9;
    vgPathBounds(path, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<float>{x, y, w, h}), (std::vector<float>{0, 0, -1, -1}));

    const uint8_t bad[] = {MOVE_TO, 26};
    const float coords[] = {1, 2, 3, 4};
    vgAppendPathData(path, 2, bad, coords);
    vgDestroyPath(path + 100);
    EXPECT_EQ(vgGetError(), VG_ILLEGAL_ARGUMENT_ERROR);
    EXPECT_EQ(vgGetError(), VG_NO_ERROR);

    // A circle of radius 5 around (10, 20), as two half arcs.
    const uint8_t circle[] = {MOVE_TO, SCCWARC_TO, SCCWARC_TO, CLOSE_PATH};
    const float circleCoords[] = {5, 20, 5, 5, 0, 15, 20, 5, 5, 0, 5, 20};
    vgAppendPathData(path, 4, circle, circleCoords);
    vgPathBounds(path, &x, &y, &w, &h);
    EXPECT_NEAR(x, 5, 0.01);
    EXPECT_NEAR(y, 15, 0.01);
    EXPECT_NEAR(w, 10, 0.01);
    EXPECT_NEAR(h, 10, 0.01);
    EXPECT_EQ(vgGetError(), VG_NO_ERROR);

    // Without the capability asked for, bounds and appends are refused.
    const VGPath plain = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, 0, 0, 0);
    vgPathBounds(plain, &x, &y, &w, &h);
    EXPECT_EQ(vgGetError(), VG_PATH_CAPABILITY_ERROR);
    vgAppendPathData(plain, 4, circle, circleCoords);
    EXPECT_EQ(vgGetError(), VG_PATH_CAPABILITY_ERROR);

    const VGPaint paint = vgCreatePaint();
    const float red[] = {1, 0, 0, 1};
    vgSetParameterfv(paint, VG_PAINT_COLOR, 4, red);
    vgSetPaint(paint, VG_FILL_PATH | VG_STROKE_PATH);
    vgSeti(VG_STROKE_CAP_STYLE, VG_CAP_ROUND);
    EXPECT_EQ(vgGeti(VG_STROKE_CAP_STYLE), VG_CAP_ROUND);
    vgSeti(VG_STROKE_CAP_STYLE, 42);
    EXPECT_EQ(vgGetError(), VG_ILLEGAL_ARGUMENT_ERROR);
    vgSetfv(VG_STROKE_DASH_PATTERN, 0, nullptr);
    EXPECT_EQ(vgGetError(), VG_NO_ERROR);
    vgDestroyPaint(paint);
    vgDestroyPaint(paint);
    EXPECT_EQ(vgGetError(), VG_BAD_HANDLE_ERROR);
    vgDestroyPath(path);
    vgDestroyPath(plain);
}
