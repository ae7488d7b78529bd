/*
 * Turns path segments into triangles in two stages. flatten() feeds the commands to a Flattener,
 * which tracks the pen and emits contours of points whose chords stay near the curves. Those
 * contours then go either to fillTriangles(), which fans each one, or to strokeTriangles(), where
 * a Stroker cuts dashes and adds a quad per segment plus joins and caps. The triangles may
 * overlap, so whoever draws them has to merge them. Work is done in doubles and rounded to float
 * points on output.
 */
#include "keelson/canvas/vg/geometry.hpp"

#include "keelson/canvas/vg/segments.hpp"

#include <algorithm>
#include <cmath>

namespace keelson::canvas::vg {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Limits the pieces of one curve or circle, so that a huge size or tiny tolerance can't produce
// points without bound.
constexpr int kMaxPieces = 1024;

struct Vec {
    double x = 0;
    double y = 0;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
// Its sign tells the direction of a turn from `a` to `b`, which join() uses to find the outer
// side.
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return std::hypot(a.x, a.y); }
Point toPoint(Vec v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
Vec toVec(Point p) { return {p.x, p.y}; }

// Splitting a curve into n pieces divides its chord error by n squared, hence the square root. A
// straight curve has size 0 and gets one piece, as do NaN and infinity.
int piecesFor(double size, double tolerance)
{
    if (!(size > 0) || !std::isfinite(size))
        return 1;
    const double n = std::ceil(std::sqrt(size / tolerance));
    return static_cast<int>(std::clamp(n, 1.0, double(kMaxPieces)));
}

// Chords of a circle of radius r keep within `tolerance` with this many per full turn.
int circlePieces(double r, double tolerance)
{
    // Returning here for small circles also keeps the argument of acos between 0 and 1.
    if (!(r > tolerance))
        return 8;
    // A chord over the angle s runs r * (1 - cos(s / 2)) inside the circle. Radius 10 and
    // tolerance 0.2 give a step of 0.40 and 16 pieces.
    const double step = 2 * std::acos(1 - tolerance / r);
    return static_cast<int>(std::clamp(std::ceil(2 * kPi / step), 8.0, double(kMaxPieces)));
}

// `_current` is the pen, `_start` the point close() returns to, and `_control` the last control
// point, which smooth curves reflect. Lines, moves and arcs set `_control` to the pen, so a
// reflection after them falls on the pen itself.
class Flattener
{
public:
    explicit Flattener(double tolerance) : _tol(tolerance > 0 && std::isfinite(tolerance) ? tolerance : 0.25) {}

    void moveTo(Vec p)
    {
        // A move with nothing after it still leaves a contour of one point, which counts for
        // bounds but gives no triangles.
        endContour();
        _contour.points.push_back(toPoint(p));
        _start = _current = _control = p;
    }
    void lineTo(Vec p)
    {
        begin();
        _contour.points.push_back(toPoint(p));
        _current = _control = p;
    }
    void close()
    {
        if (!_contour.points.empty()) {
            _contour.closed = true;
            endContour();
        }
        // The contour is empty now, so a following segment starts a new one here through begin().
        _current = _control = _start;
    }
    void quad(Vec c, Vec p)
    {
        begin();
        const Vec a = _current;
        // The chord error is |a - 2c + p| / (4 * n * n). For (0,0), (50,100), (100,0) and
        // tolerance 0.2 the length is 200, and 200 / 0.8 = 250 gives 16 pieces.
        const int n = piecesFor(length(a - c * 2 + p), 4 * _tol);
        for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n, u = 1 - t;
            _contour.points.push_back(toPoint(a * (u * u) + c * (2 * u * t) + p * (t * t)));
        }
        _current = p;
        _control = c;
    }
    void cubic(Vec c1, Vec c2, Vec p)
    {
        begin();
        const Vec a = _current;
        // The larger of the two second differences bounds the bend along the whole cubic; the
        // chord error is at most 3 * dd / (4 * n * n).
        const double dd = std::max(length(a - c1 * 2 + c2), length(c1 - c2 * 2 + p));
        const int n = piecesFor(3 * dd, 4 * _tol);
        for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n, u = 1 - t;
            _contour.points.push_back(
                toPoint(a * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + p * (t * t * t)));
        }
        _current = p;
        _control = c2;
    }
    // An elliptical arc from the current point to `p` (endpoint form).
    void arc(double rx, double ry, double rotDeg, Vec p, bool large, bool ccw)
    {
        const Vec a = _current;
        rx = std::fabs(rx);
        ry = std::fabs(ry);
        // Equal end points define no ellipse, so nothing is drawn, but the subpath is still
        // opened.
        if (a.x == p.x && a.y == p.y) {
            begin();
            _control = _current;
            return;
        }
        if (!(rx > 0) || !(ry > 0) || !std::isfinite(rx) || !std::isfinite(ry)) {
            lineTo(p);
            return;
        }
        begin();
        const double phi = rotDeg * kPi / 180, cs = std::cos(phi), sn = std::sin(phi);
        const Vec h = (a - p) * 0.5;
        // Half the chord in the ellipse's own axes, where the two end points are q and -q around
        // the chord's middle.
        const Vec q{cs * h.x + sn * h.y, -sn * h.x + cs * h.y};
        const double lambda = q.x * q.x / (rx * rx) + q.y * q.y / (ry * ry);
        // Radii too small to reach both ends grow by the same factor: radii of 5 with ends 20
        // apart give lambda 4 and become 10.
        if (lambda > 1) {
            rx *= std::sqrt(lambda);
            ry *= std::sqrt(lambda);
        }
        const double num = rx * rx * ry * ry - rx * rx * q.y * q.y - ry * ry * q.x * q.x;
        const double den = rx * rx * q.y * q.y + ry * ry * q.x * q.x;
        // When the radii only just reach, rounding can make `num` slightly negative; the max keeps
        // the root real and puts the centre on the chord's middle.
        double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
        // Two centres fit the end points and radii; the sign picks the one whose arc has both the
        // wanted size and direction.
        if (large == ccw)
            k = -k;
        const Vec cq{k * rx * q.y / ry, -k * ry * q.x / rx};
        const Vec mid = (a + p) * 0.5;
        const Vec centre{cs * cq.x - sn * cq.y + mid.x, sn * cq.x + cs * cq.y + mid.y};
        const double t1 = std::atan2((q.y - cq.y) / ry, (q.x - cq.x) / rx);
        const double t2 = std::atan2((-q.y - cq.y) / ry, (-q.x - cq.x) / rx);
        // A full turn is added or taken off when the sign disagrees with the direction: 170 to
        // -170 degrees is -340, which becomes 20 counterclockwise.
        double sweep = t2 - t1;
        if (ccw && sweep < 0)
            sweep += 2 * kPi;
        else if (!ccw && sweep > 0)
            sweep -= 2 * kPi;
        const int perTurn = circlePieces(std::max(rx, ry), _tol);
        const int n = std::clamp(static_cast<int>(std::ceil(std::fabs(sweep) / (2 * kPi) * perTurn)), 1, kMaxPieces);
        for (int i = 1; i < n; ++i) {
            const double t = t1 + sweep * i / n;
            const double ex = rx * std::cos(t), ey = ry * std::sin(t);
            _contour.points.push_back(toPoint({centre.x + cs * ex - sn * ey, centre.y + sn * ex + cs * ey}));
        }
        // The given end point is used rather than one computed from the angle, so the next segment
        // meets it without a rounding gap.
        _contour.points.push_back(toPoint(p));
        _current = _control = p;
    }

    Vec current() const { return _current; }
    Vec control() const { return _control; }

    std::vector<Contour> finish()
    {
        endContour();
        // The contours are moved out, so the flattener is spent after this call.
        return std::move(_out);
    }

private:
    // A segment after a close (or at the very start) opens a subpath at the current point.
    void begin()
    {
        if (_contour.points.empty()) {
            _contour.points.push_back(toPoint(_current));
            _start = _current;
        }
    }
    void endContour()
    {
        if (!_contour.points.empty())
            _out.push_back(std::move(_contour));
        // Moving from the contour leaves its `closed` flag set, so a fresh object is needed to
        // keep the flag out of the next subpath.
        _contour = Contour();
    }

    double _tol;
    Vec _start, _current, _control;
    Contour _contour;
    std::vector<Contour> _out;
};

// --- strokes -------------------------------------------------------------------------------

class Stroker
{
public:
    // Keeps references to `style` and `out`, so both must outlive the stroker.
    Stroker(const StrokeStyle& style, double tolerance, std::vector<Point>& out)
        : _style(style), _hw(style.width * 0.5), _tol(tolerance > 0 && std::isfinite(tolerance) ? tolerance : 0.25),
          _out(out)
    {
        double total = 0;
        // Lengths work in pairs of dash and gap, so three lengths use two and a single one gives a
        // solid line.
        const size_t even = style.dashes.size() & ~size_t(1);
        for (size_t i = 0; i < even; ++i) {
            _dashes.push_back(std::max(0.0f, style.dashes[i]));
            total += _dashes.back();
        }
        // A pattern of total length 0 would never advance along the line in dash(), so it is
        // dropped and the stroke is solid.
        if (!(total > 0) || !std::isfinite(total)) {
            _dashes.clear();
            return;
        }
        // Where the pattern starts: `dashPhase` into it.
        double phase = std::fmod(std::max(0.0, double(style.dashPhase)), total);
        // With dashes {4, 2} and phase 11, fmod leaves 5; the dash uses up 4, so the start is 1
        // into the gap with 1 left.
        while (phase >= _dashes[_dash] && phase > 0) {
            phase -= _dashes[_dash];
            _dash = (_dash + 1) % _dashes.size();
        }
        _dashLeft = _dashes[_dash] - phase;
    }

    void contour(const Contour& c)
    {
        // Repeated points are dropped because a segment of length 0 has no direction, and
        // normalizing it would divide by 0.
        std::vector<Point> pts;
        pts.reserve(c.points.size() + 1);
        for (const Point& p : c.points)
            if (pts.empty() || !(p == pts.back()))
                pts.push_back(p);
        if (c.closed && pts.size() > 1 && pts.front() == pts.back())
            pts.pop_back();
        if (pts.size() < 2 || !(_hw > 0))
            return;
        if (_dashes.empty()) {
            polyline(pts, c.closed);
            return;
        }
        // dash() walks an open line, so the closing edge is added as a point; dashes that meet
        // there get caps, not a join.
        if (c.closed)
            pts.push_back(pts.front());
        dash(pts);
    }

private:
    void dash(const std::vector<Point>& pts)
    {
        std::vector<Point> piece;
        if (on())
            piece.push_back(pts[0]);
        for (size_t i = 1; i < pts.size(); ++i) {
            const Vec a = toVec(pts[i - 1]), b = toVec(pts[i]);
            const double len = length(b - a);
            double at = 0;
            // With dashes {4, 2} on a segment of length 10 the cuts fall at 4 and 6: a dash from 0
            // to 4 is emitted, the gap ends at 6, and a new piece runs on to 10 and around the
            // corner if more points follow.
            while (len - at > _dashLeft) {
                at += _dashLeft;
                const Point cut = toPoint(a + (b - a) * (at / len));
                if (on()) {
                    piece.push_back(cut);
                    polyline(piece, false);
                    piece.clear();
                } else {
                    piece.push_back(cut);
                }
                _dash = (_dash + 1) % _dashes.size();
                _dashLeft = _dashes[_dash];
                if (!on())
                    piece.clear();
            }
            _dashLeft -= len - at;
            if (on())
                piece.push_back(pts[i]);
        }
        if (on() && piece.size() > 1)
            polyline(piece, false);
    }
    // Even entries are dashes and odd ones gaps; this holds across the wrap because the
    // constructor keeps an even count.
    bool on() const { return (_dash & 1) == 0; }

    void tri(Vec a, Vec b, Vec c)
    {
        _out.push_back(toPoint(a));
        _out.push_back(toPoint(b));
        _out.push_back(toPoint(c));
    }
    void quad(Vec a, Vec b, Vec c, Vec d)
    {
        tri(a, b, c);
        tri(a, c, d);
    }
    void disc(Vec centre)
    {
        const int n = circlePieces(_hw, _tol);
        Vec prev{centre.x + _hw, centre.y};
        for (int i = 1; i <= n; ++i) {
            const double t = 2 * kPi * i / n;
            const Vec next{centre.x + _hw * std::cos(t), centre.y + _hw * std::sin(t)};
            tri(centre, prev, next);
            prev = next;
        }
    }

    // Works on its own copy, since it removes repeats, which cuts rounded to float can create.
    void polyline(std::vector<Point> pts, bool closed)
    {
        pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
        if (pts.size() < 2)
            return;
        const size_t n = pts.size();
        const size_t segments = closed ? n : n - 1;
        for (size_t i = 0; i < segments; ++i) {
            const Vec a = toVec(pts[i]), b = toVec(pts[(i + 1) % n]);
            const Vec d = (b - a) * (1 / length(b - a));
            const Vec nrm{-d.y * _hw, d.x * _hw};
            quad(a + nrm, b + nrm, b - nrm, a - nrm);
        }
        // An open line has joins only at its inner points; a closed one has them at every point,
        // with neighbours taken modulo n.
        for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i)
            join(toVec(pts[(i + n - 1) % n]), toVec(pts[i]), toVec(pts[(i + 1) % n]));
        if (!closed) {
            cap(toVec(pts[0]), toVec(pts[1]));
            cap(toVec(pts[n - 1]), toVec(pts[n - 2]));
        }
    }

    // The cap at `end`, whose segment comes from `inner`.
    void cap(Vec end, Vec inner)
    {
        if (_style.cap == Cap::BUTT)
            return;
        if (_style.cap == Cap::ROUND) {
            disc(end);
            return;
        }
        // A square cap reaches half the width past the end, in the direction away from `inner`.
        const Vec d = (end - inner) * (_hw / length(end - inner));
        const Vec nrm{-d.y, d.x};
        quad(end + nrm, end + nrm + d, end - nrm + d, end - nrm);
    }

    void join(Vec a, Vec p, Vec b)
    {
        const Vec d0 = (p - a) * (1 / length(p - a)), d1 = (b - p) * (1 / length(b - p));
        const double turn = cross(d0, d1);
        if (_style.join == Join::ROUND) {
            disc(p);
            return;
        }
        // Going straight on, the two quads already meet edge to edge.
        if (turn == 0 && dot(d0, d1) > 0)
            return;
        // The outer side of the turn.
        const double s = turn > 0 ? -1 : 1;
        // For a turn from (1,0) to (0,1), `turn` is 1 and s is -1, so n0 is (0,-_hw) and n1 is
        // (_hw,0), the corners on the outside.
        const Vec n0{-d0.y * _hw * s, d0.x * _hw * s}, n1{-d1.y * _hw * s, d1.x * _hw * s};
        const Vec e0 = p + n0, e1 = p + n1;
        const double c = dot(d0, d1); // cosine of the turn
        if (_style.join == Join::MITER && c > -1) {
            // Miter length over stroke width: a right angle has c = 0 and a ratio of 1.41.
            // Excluding c = -1 avoids dividing by 0 on a full reversal; that case and ratios over
            // the limit get the bevel below.
            const double ratio = std::sqrt(2 / (1 + c));
            if (ratio <= _style.miterLimit) {
                const Vec tip = p + (n0 + n1) * (1 / (1 + c));
                quad(p, e0, tip, e1);
                return;
            }
        }
        tri(p, e0, e1);
    }

    const StrokeStyle& _style;
    double _hw;
    double _tol;
    std::vector<Point>& _out;
    std::vector<double> _dashes;
    size_t _dash = 0;
    double _dashLeft = 0;
};

} // namespace

std::vector<Contour> flatten(const uint8_t* commands, size_t count, const float* coords, float tolerance)
{
    Flattener f(tolerance);
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t cmd = commands[i];
        const int n = coordinateCount(cmd);
        // Without a coordinate count the start of the next segment's data is unknown, so the rest
        // is skipped.
        if (n < 0)
            break;
        const bool rel = cmd & RELATIVE;
        // The pen for relative segments, zero for absolute ones.
        const Vec o = rel ? f.current() : Vec{};
        const float* c = coords + k;
        auto pt = [&](int j) { return Vec{c[j] + o.x, c[j + 1] + o.y}; };
        switch (cmd & ~RELATIVE) {
        case CLOSE_PATH: f.close(); break;
        case MOVE_TO: f.moveTo(pt(0)); break;
        case LINE_TO: f.lineTo(pt(0)); break;
        case HLINE_TO: f.lineTo({c[0] + o.x, f.current().y}); break;
        case VLINE_TO: f.lineTo({f.current().x, c[0] + o.y}); break;
        case QUAD_TO: f.quad(pt(0), pt(2)); break;
        case CUBIC_TO: f.cubic(pt(0), pt(2), pt(4)); break;
        // The reflected control point is already absolute, so it doesn't go through pt().
        case SQUAD_TO: f.quad(f.current() * 2 - f.control(), pt(0)); break;
        case SCUBIC_TO: f.cubic(f.current() * 2 - f.control(), pt(0), pt(2)); break;
        default: {
            const int type = cmd & ~RELATIVE;
            // Radii and rotation are not positions and take no offset; only the end point does.
            f.arc(c[0], c[1], c[2], pt(3), type == LCCWARC_TO || type == LCWARC_TO,
                  type == SCCWARC_TO || type == LCCWARC_TO);
        }
        }
        k += static_cast<size_t>(n);
    }
    return f.finish();
}

// Appends to `out`. `closed` is not looked at, so open contours fill as if closed, and fewer than
// three points give nothing. On concave contours triangles also fall outside the shape, and they
// cancel only when windings are counted.
void fillTriangles(const std::vector<Contour>& contours, std::vector<Point>& out)
{
    for (const Contour& c : contours) {
        const std::vector<Point>& p = c.points;
        for (size_t i = 2; i < p.size(); ++i) {
            out.push_back(p[0]);
            out.push_back(p[i - 1]);
            out.push_back(p[i]);
        }
    }
}

void strokeTriangles(const std::vector<Contour>& contours, const StrokeStyle& style, float tolerance,
                     std::vector<Point>& out)
{
    // One stroker serves all contours, so the dash pattern runs on from one subpath into the next.
    Stroker stroker(style, tolerance, out);
    for (const Contour& c : contours)
        stroker.contour(c);
}

// With no points it returns false and leaves `min` and `max` untouched.
bool bounds(const std::vector<Point>& points, Point& min, Point& max)
{
    if (points.empty())
        return false;
    min = max = points[0];
    for (const Point& p : points) {
        min.x = std::min(min.x, p.x);
        min.y = std::min(min.y, p.y);
        max.x = std::max(max.x, p.x);
        max.y = std::max(max.y, p.y);
    }
    return true;
}

} // namespace keelson::canvas::vg
