#pragma once

// The geometry behind the vector layer's drawing, without any OpenGL: segment lists become
// polylines (curves and arcs cut into chords no farther than a tolerance from the curve),
// polylines become triangles whose covered area, counted by winding, is the fill, and
// triangles whose union is the stroke (with caps, joins and dashes).
//
// Threads: plain functions over their arguments.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keelson::canvas::vg {

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

// One subpath as a polyline. `closed` when it ended with a close segment (a fill closes
// every subpath anyway).
struct Contour {
    std::vector<Point> points;
    bool closed = false;
};

enum class Cap : uint8_t { BUTT, ROUND, SQUARE };
enum class Join : uint8_t { MITER, ROUND, BEVEL };

struct StrokeStyle {
    float width = 1;
    Cap cap = Cap::BUTT;
    Join join = Join::MITER;
    float miterLimit = 4;
    // On and off lengths in turn; an odd last length is ignored, negative lengths count as 0,
    // and a pattern without positive total length draws solid. The pattern runs on from one
    // subpath to the next, starting `dashPhase` into it.
    std::vector<float> dashes;
    float dashPhase = 0;
};

// The subpaths of `count` segments whose coordinates are read in turn from `coords`
// (the caller has checked that they are complete). Unknown command bytes end the walk.
// Curves and arcs are cut into chords that keep within `tolerance` of the curve.
std::vector<Contour> flatten(const uint8_t* commands, size_t count, const float* coords, float tolerance);

// Triangles (three points each, appended to `out`) whose winding count at a point is that
// of the subpaths, each taken as closed.
void fillTriangles(const std::vector<Contour>& contours, std::vector<Point>& out);

// Triangles whose union is the stroke of the subpaths.
void strokeTriangles(const std::vector<Contour>& contours, const StrokeStyle& style, float tolerance,
                     std::vector<Point>& out);

// Smallest box around `points`; false when there are none.
bool bounds(const std::vector<Point>& points, Point& min, Point& max);

} // namespace keelson::canvas::vg
