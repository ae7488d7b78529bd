// The vector layer's context: handles of paths and paints, the drawing parameters, the
// error code, and the drawing itself. A fill is drawn by counting windings in the stencil
// buffer (triangles fanned from each subpath's first point) and then covering the counted
// pixels with the paint; a stroke is the union of its triangles, marked in the stencil and
// covered the same way, so overlapping pieces blend once. Every cover resets the stencil it
// used to 0.

#include "keelson/canvas/vg/geometry.hpp"
#include "keelson/canvas/vg/openvg.hpp"
#include "keelson/canvas/vg/segments.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

namespace keelson::canvas::vg {

namespace {

// Geometry cached for one drawing scale; rebuilt when the path, the stroke or the scale
// changes.
struct PathObject {
    // Only bits of VG_PATH_CAPABILITY_ALL are kept; vgAppendPathData() and vgPathBounds() refuse
    // to work when their bit is absent.
    VGbitfield capabilities = 0;
    // Scale and bias are applied once, when coordinates are appended, so `coords` already holds
    // path units and no later step uses them again.
    float scale = 1;
    float bias = 0;
    // `coords` holds, in order, the floats these commands consume according to coordinateCount().
    // flatten() walks both in step and is given no length for `coords`, so the two must change
    // together.
    std::vector<uint8_t> commands;
    std::vector<float> coords;
    // Goes up with each change to the commands or coordinates. The cached revisions below start at
    // all ones, which differs from 0, so the first draw builds the geometry.
    uint64_t revision = 0;

    // Fill geometry.
    uint64_t fillRevision = ~uint64_t(0);
    int fillScaleStep = 0;
    std::vector<Point> fill;
    // Box of the triangles, meaningful only while `fill` is not empty; drawFill() checks that
    // before using it.
    Point fillMin, fillMax;
    // Stroke geometry and what it was built for.
    uint64_t strokeRevision = ~uint64_t(0);
    int strokeScaleStep = 0;
    // A copy, so that a later change of the context's stroke parameters shows up as a difference
    // in sameStroke().
    StrokeStyle strokeStyle;
    std::vector<Point> stroke;
    Point strokeMin, strokeMax;
};

struct PaintObject {
    // Opaque black, the same colour paintColor() gives when no paint is bound.
    std::array<float, 4> color{0, 0, 0, 1};
};

struct Context {
    VGint width = 0;
    VGint height = 0;
    VGErrorCode error = VG_NO_ERROR;
    // One counter serves paths and paints, so until it wraps a handle names at most one object,
    // and a paint passed as a path ends in VG_BAD_HANDLE_ERROR.
    VGHandle next = 1;
    std::unordered_map<VGHandle, std::unique_ptr<PathObject>> paths;
    std::unordered_map<VGHandle, std::unique_ptr<PaintObject>> paints;
    // Bound paints are held as handles and looked up at each draw, so a new colour on a bound
    // paint takes effect without rebinding it or rebuilding geometry.
    VGPaint fillPaint = VG_INVALID_HANDLE;
    VGPaint strokePaint = VG_INVALID_HANDLE;
    VGFillRule fillRule = VG_EVEN_ODD;
    StrokeStyle stroke;
    // Point buffer of vgPathBounds(), kept between calls to reuse its memory; its content means
    // nothing outside that call.
    std::vector<Point> scratch;
};

// Null until createContext() succeeds. Until then the vg functions do nothing or return a neutral
// value, and vgGetError() answers VG_NO_CONTEXT_ERROR.
std::unique_ptr<Context> g_context;

// The first error stays until vgGetError() reads it; later ones are dropped. Without a context
// there is nowhere to store one.
void setError(VGErrorCode code)
{
    if (g_context && g_context->error == VG_NO_ERROR)
        g_context->error = code;
}

// The object of a handle in `table`, or null with VG_BAD_HANDLE_ERROR.
template <typename Table>
auto* findIn(Table& table, VGHandle handle)
{
    using Object = typename Table::mapped_type::element_type;
    // The casts give each return the same pointer type, which the deduced `auto*` needs; a bare
    // nullptr would not compile.
    if (!g_context)
        return static_cast<Object*>(nullptr);
    auto it = table.find(handle);
    if (it == table.end()) {
        setError(VG_BAD_HANDLE_ERROR);
        return static_cast<Object*>(nullptr);
    }
    return it->second.get();
}

PathObject* findPath(VGPath handle)
{
    // The context is tested before `paths` is named, since forming that reference would
    // dereference null.
    return g_context ? findIn(g_context->paths, handle) : nullptr;
}

PaintObject* findPaint(VGPaint handle)
{
    return g_context ? findIn(g_context->paints, handle) : nullptr;
}

VGHandle newHandle()
{
    VGHandle h = g_context->next++;
    // On wrapping, the counter skips VG_INVALID_HANDLE, so no object gets the value that stands
    // for failure.
    if (g_context->next == VG_INVALID_HANDLE)
        g_context->next = 1;
    return h;
}

// Geometry tolerance in path units: a fifth of a pixel at the drawing scale. Scales are
// taken in quarter octaves so that small zooms reuse the cached geometry.
constexpr float kPixelTolerance = 0.2f;
// In path units rather than pixels, so that vgPathBounds() answers the same whatever the OpenGL
// transformation is.
constexpr float kBoundsTolerance = 0.05f;

// Four steps double the scale and halve the tolerance: step 0 gives 0.2 path units, step 4 gives
// 0.1 and step -4 gives 0.4.
float toleranceForStep(int step)
{
    return kPixelTolerance / std::exp2(step / 4.0f);
}

// The quarter-octave step of the current OpenGL transformation's largest axis scale from
// path units to window pixels.
int currentScaleStep()
{
    // OpenGL returns matrices column by column, so the element at (row, column) has the index
    // column * 4 + row.
    GLfloat mv[16], pr[16];
    GLint vp[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    glGetFloatv(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    // Columns 0 and 1 of projection * modelview, rows 0 and 1, in window pixels.
    double m[2][2];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += pr[k * 4 + r] * mv[c * 4 + k];
            // Normalized device coordinates span two units across the viewport, hence half its
            // width or height per unit.
            m[r][c] = sum * (r == 0 ? vp[2] : vp[3]) * 0.5;
        }
    // The lengths of the transformed unit axes, which a rotation leaves unchanged.
    const double sx = std::hypot(m[0][0], m[1][0]), sy = std::hypot(m[0][1], m[1][1]);
    const double s = std::max(sx, sy);
    // Written as a negated test so that NaN is caught too; a collapsed or invalid transformation
    // falls back to step 0 before log2 sees it.
    if (!(s > 0) || !std::isfinite(s))
        return 0;
    // Rounded down: a scale of 3 gives log2(3) * 4 = 6.34, so step 6, a tolerance of 0.071 path
    // units and an error of about 0.21 pixels. The clamp limits the scale considered to 2^-20
    // through 2^20.
    return std::clamp(static_cast<int>(std::floor(std::log2(s) * 4)), -80, 80);
}

// A style field that shapes the triangles has to be compared here, or changing it would leave
// buildStroke() with the old ones.
bool sameStroke(const StrokeStyle& a, const StrokeStyle& b)
{
    return a.width == b.width && a.cap == b.cap && a.join == b.join && a.miterLimit == b.miterLimit &&
           a.dashes == b.dashes && a.dashPhase == b.dashPhase;
}

std::vector<Contour> contoursOf(const PathObject& p, float tolerance)
{
    return flatten(p.commands.data(), p.commands.size(), p.coords.data(), tolerance);
}

// The cache key is the path's revision and the step, so a zoom that stays within one quarter
// octave returns at once.
void buildFill(PathObject& p, int step)
{
    if (p.fillRevision == p.revision && p.fillScaleStep == step)
        return;
    // fillTriangles() appends, so the old triangles have to go first.
    p.fill.clear();
    fillTriangles(contoursOf(p, toleranceForStep(step)), p.fill);
    // Without triangles bounds() leaves the box as it was; drawFill() then returns before using
    // it.
    bounds(p.fill, p.fillMin, p.fillMax);
    p.fillRevision = p.revision;
    p.fillScaleStep = step;
}

// The style is part of the key here. Each path caches one stroke, so drawing it in two styles by
// turns rebuilds it every time.
void buildStroke(PathObject& p, int step, const StrokeStyle& style)
{
    if (p.strokeRevision == p.revision && p.strokeScaleStep == step && sameStroke(p.strokeStyle, style))
        return;
    p.stroke.clear();
    const float tol = toleranceForStep(step);
    strokeTriangles(contoursOf(p, tol), style, tol, p.stroke);
    bounds(p.stroke, p.strokeMin, p.strokeMax);
    p.strokeRevision = p.revision;
    p.strokeScaleStep = step;
    p.strokeStyle = style;
}

// Fills the stencil-marked pixels inside the box with `color` and clears their marks.
void cover(const Point& min, const Point& max, const std::array<float, 4>& color)
{
    // The marking passes turned colour writes off; the paint needs them on.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A mirroring transformation reverses the orientation of the box, and culling could then drop
    // it.
    glDisable(GL_CULL_FACE);
    glStencilFunc(GL_NOTEQUAL, 0, 0xff);
    // Passing pixels are painted and zeroed; failing ones already hold 0, so the same operation
    // leaves them unchanged. Clearing all eight bits depends on the callers leaving the stencil
    // mask at 0xff.
    glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
    glColor4f(color[0], color[1], color[2], color[3]);
    const GLfloat box[8] = {min.x, min.y, max.x, min.y, max.x, max.y, min.x, max.y};
    // glDrawArrays() reads client arrays before it returns, so a local array is enough;
    // vgDrawPath() restores the caller's vertex pointer afterwards.
    glVertexPointer(2, GL_FLOAT, 0, box);
    glDrawArrays(GL_QUADS, 0, 4);
}

// Works under the stencil and culling state set by the caller, with the vertex array enabled by
// vgDrawPath(). Point has to begin with x and y as two adjacent floats.
void drawTriangles(const std::vector<Point>& tris)
{
    glVertexPointer(2, GL_FLOAT, sizeof(Point), tris.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(tris.size()));
}

// Expects geometry from buildFill() and a stencil of 0 under the path, since the marks are counted
// up from whatever is there.
void drawFill(PathObject& p, const std::array<float, 4>& color, VGFillRule rule)
{
    if (p.fill.empty())
        return;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilMask(0xff);
    glStencilFunc(GL_ALWAYS, 0, 0xff);
    if (rule == VG_EVEN_ODD) {
        // Each triangle flips bit 0: a pixel under two of them ends at 0 and stays unpainted, one
        // under three ends at 1.
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        glStencilMask(0x01);
        drawTriangles(p.fill);
        glStencilMask(0xff);
    } else {
        // Windings counted up by the triangles of one orientation and down by the other.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        // Wrapping lets a count pass below zero: a pixel under one back-facing triangle goes from
        // 0 to 255 and is painted, while one front-facing and one back-facing triangle return it
        // to 0. A clamping decrement would lose the negative counts.
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR_WRAP);
        drawTriangles(p.fill);
        glCullFace(GL_FRONT);
        glStencilOp(GL_KEEP, GL_KEEP, GL_DECR_WRAP);
        drawTriangles(p.fill);
        glDisable(GL_CULL_FACE);
    }
    cover(p.fillMin, p.fillMax, color);
}

void drawStroke(PathObject& p, const std::array<float, 4>& color)
{
    if (p.stroke.empty())
        return;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilMask(0xff);
    // GL_REPLACE writes the reference value, so a pixel holds 1 however many triangles touch it.
    glStencilFunc(GL_ALWAYS, 1, 0xff);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    drawTriangles(p.stroke);
    cover(p.strokeMin, p.strokeMax, color);
}

// Unlike findPaint(), a miss records no error: drawing with no paint bound is allowed and gives
// opaque black.
std::array<float, 4> paintColor(VGPaint handle)
{
    if (g_context) {
        auto it = g_context->paints.find(handle);
        if (it != g_context->paints.end())
            return it->second->color;
    }
    return {0, 0, 0, 1};
}

} // namespace

bool createContext(VGint width, VGint height)
{
    // An existing context is kept with its old size, whatever the arguments are.
    if (g_context)
        return true;
    if (width <= 0 || height <= 0)
        return false;
    g_context = std::make_unique<Context>();
    g_context->width = width;
    g_context->height = height;
    return true;
}

bool hasContext()
{
    return g_context != nullptr;
}

VGErrorCode vgGetError()
{
    if (!g_context)
        return VG_NO_CONTEXT_ERROR;
    const VGErrorCode e = g_context->error;
    // Reading clears the error, so that setError() can record the next one.
    g_context->error = VG_NO_ERROR;
    return e;
}

void vgSetf(VGParamType type, VGfloat value)
{
    if (!g_context)
        return;
    StrokeStyle& s = g_context->stroke;
    switch (type) {
    case VG_STROKE_LINE_WIDTH:
        // Infinity and NaN become 0, and with a width of 0 the stroker produces no triangles.
        s.width = std::isfinite(value) ? std::max(0.0f, value) : 0;
        break;
    case VG_STROKE_MITER_LIMIT:
        // The ratio Stroker::join() compares with the limit is at least 1, so a smaller limit
        // would change nothing further.
        s.miterLimit = std::isfinite(value) ? std::max(1.0f, value) : 1;
        break;
    case VG_STROKE_DASH_PHASE:
        s.dashPhase = std::isfinite(value) ? value : 0;
        break;
    default:
        // vgSeti() sends back only the three types handled above; a type forwarded by both
        // functions would recurse without end.
        vgSeti(type, static_cast<VGint>(value));
    }
}

void vgSeti(VGParamType type, VGint value)
{
    if (!g_context)
        return;
    StrokeStyle& s = g_context->stroke;
    switch (type) {
    case VG_FILL_RULE:
        if (value == VG_EVEN_ODD || value == VG_NON_ZERO)
            g_context->fillRule = static_cast<VGFillRule>(value);
        else
            setError(VG_ILLEGAL_ARGUMENT_ERROR);
        break;
    case VG_STROKE_CAP_STYLE:
        // The subtraction needs Cap to list its values from 0 in the order of the VG constants;
        // vgGeti() adds the base back. Join follows the same rule.
        if (value == VG_CAP_BUTT || value == VG_CAP_ROUND || value == VG_CAP_SQUARE)
            s.cap = static_cast<Cap>(value - VG_CAP_BUTT);
        else
            setError(VG_ILLEGAL_ARGUMENT_ERROR);
        break;
    case VG_STROKE_JOIN_STYLE:
        if (value == VG_JOIN_MITER || value == VG_JOIN_ROUND || value == VG_JOIN_BEVEL)
            s.join = static_cast<Join>(value - VG_JOIN_MITER);
        else
            setError(VG_ILLEGAL_ARGUMENT_ERROR);
        break;
    case VG_STROKE_LINE_WIDTH:
    case VG_STROKE_MITER_LIMIT:
    case VG_STROKE_DASH_PHASE:
        // The float setter holds the range checks, so a width of -3 is stored as 0 by either
        // route.
        vgSetf(type, static_cast<VGfloat>(value));
        break;
    case VG_STROKE_DASH_PHASE_RESET:
    case VG_MATRIX_MODE:
    case VG_IMAGE_QUALITY:
    case VG_RENDERING_QUALITY:
    case VG_BLEND_MODE:
    case VG_IMAGE_MODE:
        break; // accepted, without effect in this layer
    default:
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
    }
}

void vgSetfv(VGParamType type, VGint count, const VGfloat* values)
{
    if (!g_context)
        return;
    // A count of 0 with null values passes: for the dash pattern it is an empty list, which turns
    // dashing off.
    if (count < 0 || (count > 0 && !values)) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (type == VG_STROKE_DASH_PATTERN) {
        // Stored as given; Stroker turns negative lengths into 0 and ignores the last of an odd
        // count.
        g_context->stroke.dashes.assign(values, values + count);
        return;
    }
    if (type == VG_SCISSOR_RECTS)
        return; // scissoring is the caller's (OpenGL's)
    if (count != 1) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    vgSetf(type, values[0]);
}

VGfloat vgGetf(VGParamType type)
{
    if (!g_context)
        return 0;
    const StrokeStyle& s = g_context->stroke;
    switch (type) {
    case VG_STROKE_LINE_WIDTH: return s.width;
    case VG_STROKE_MITER_LIMIT: return s.miterLimit;
    case VG_STROKE_DASH_PHASE: return s.dashPhase;
    // The width is answered above because vgGeti() truncates it: 2.7 would read back as 2.
    default: return static_cast<VGfloat>(vgGeti(type));
    }
}

VGint vgGeti(VGParamType type)
{
    if (!g_context)
        return 0;
    const StrokeStyle& s = g_context->stroke;
    switch (type) {
    case VG_FILL_RULE: return g_context->fillRule;
    case VG_STROKE_CAP_STYLE: return VG_CAP_BUTT + static_cast<VGint>(s.cap);
    case VG_STROKE_JOIN_STYLE: return VG_JOIN_MITER + static_cast<VGint>(s.join);
    case VG_STROKE_LINE_WIDTH: return static_cast<VGint>(s.width);
    default: setError(VG_ILLEGAL_ARGUMENT_ERROR); return 0;
    }
}

VGPath vgCreatePath(VGint pathFormat, VGPathDatatype datatype, VGfloat scale, VGfloat bias,
                    VGint segmentCapacityHint, VGint coordCapacityHint, VGbitfield capabilities)
{
    if (!g_context)
        return VG_INVALID_HANDLE;
    if (pathFormat != VG_PATH_FORMAT_STANDARD || datatype != VG_PATH_DATATYPE_F) {
        // Only the float form of the standard format is kept by this layer.
        setError(VG_UNSUPPORTED_PATH_FORMAT_ERROR);
        return VG_INVALID_HANDLE;
    }
    // A scale of 0 would map every coordinate to the bias.
    if (scale == 0 || !std::isfinite(scale) || !std::isfinite(bias)) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return VG_INVALID_HANDLE;
    }
    auto path = std::make_unique<PathObject>();
    path->capabilities = capabilities & VG_PATH_CAPABILITY_ALL;
    path->scale = scale;
    path->bias = bias;
    // The hints only reserve memory. They are capped so that a huge value doesn't allocate much up
    // front; the vectors can still grow past the cap.
    if (segmentCapacityHint > 0)
        path->commands.reserve(std::min(segmentCapacityHint, 1 << 20));
    if (coordCapacityHint > 0)
        path->coords.reserve(std::min(coordCapacityHint, 1 << 22));
    const VGHandle h = newHandle();
    g_context->paths.emplace(h, std::move(path));
    return h;
}

void vgClearPath(VGPath handle, VGbitfield capabilities)
{
    if (PathObject* p = findPath(handle)) {
        p->commands.clear();
        p->coords.clear();
        p->capabilities = capabilities & VG_PATH_CAPABILITY_ALL;
        // Counted up rather than set back to 0, since a cached revision could otherwise match the
        // new content.
        ++p->revision;
    }
}

void vgDestroyPath(VGPath handle)
{
    if (findPath(handle))
        g_context->paths.erase(handle);
}

void vgAppendPathData(VGPath handle, VGint numSegments, const VGubyte* pathSegments, const void* pathData)
{
    PathObject* p = findPath(handle);
    if (!p)
        return;
    if (!(p->capabilities & VG_PATH_CAPABILITY_APPEND_TO)) {
        setError(VG_PATH_CAPABILITY_ERROR);
        return;
    }
    if (numSegments <= 0 || !pathSegments) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    // All segments are checked and their floats counted before the path is touched, so a rejected
    // call leaves it unchanged.
    size_t needed = 0;
    for (VGint i = 0; i < numSegments; ++i) {
        const int n = coordinateCount(pathSegments[i]);
        if (n < 0) {
            setError(VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
        needed += static_cast<size_t>(n);
    }
    // Null data is accepted when none of the segments takes coordinates.
    if (needed > 0 && !pathData) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const auto* data = static_cast<const float*>(pathData);
    p->commands.insert(p->commands.end(), pathSegments, pathSegments + numSegments);
    p->coords.reserve(p->coords.size() + needed);
    // With scale 0.5 and bias 10, an input of 4 is stored as 12.
    for (size_t i = 0; i < needed; ++i)
        p->coords.push_back(data[i] * p->scale + p->bias);
    ++p->revision;
}

void vgPathBounds(VGPath handle, VGfloat* minX, VGfloat* minY, VGfloat* width, VGfloat* height)
{
    PathObject* p = findPath(handle);
    if (!p)
        return;
    if (!minX || !minY || !width || !height) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (!(p->capabilities & VG_PATH_CAPABILITY_PATH_BOUNDS)) {
        setError(VG_PATH_CAPABILITY_ERROR);
        return;
    }
    std::vector<Point>& all = g_context->scratch;
    all.clear();
    // Curves are measured where they run, not at their control points, and the stroke width is not
    // included.
    for (const Contour& c : flatten(p->commands.data(), p->commands.size(), p->coords.data(), kBoundsTolerance))
        all.insert(all.end(), c.points.begin(), c.points.end());
    Point min, max;
    // A size of -1 marks a path without points, which keeps it distinct from a single point with
    // its size of 0.
    if (!bounds(all, min, max)) {
        *minX = 0;
        *minY = 0;
        *width = -1;
        *height = -1;
        return;
    }
    *minX = min.x;
    *minY = min.y;
    *width = max.x - min.x;
    *height = max.y - min.y;
}

void vgDrawPath(VGPath handle, VGbitfield paintModes)
{
    PathObject* p = findPath(handle);
    if (!p)
        return;
    // Checked before any OpenGL state is pushed, so a rejected call has nothing to restore.
    if (paintModes == 0 || (paintModes & ~VGbitfield(VG_STROKE_PATH | VG_FILL_PATH))) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    const int step = currentScaleStep();
    // These groups hold the server state changed below and in the draw helpers: enables, colour
    // and depth masks, stencil setup, current colour, culling and polygon mode. A new state change
    // needs its group here, or it leaks to the caller.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT |
                 GL_DEPTH_BUFFER_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_ALPHA_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The blend function is not set, so the caller's applies.
    glEnable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    // Arrays the caller left enabled would otherwise be read by glDrawArrays() along with the
    // vertices.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The fill goes first so that the stroke lies over it. Its cover() has zeroed the stencil by
    // then, which the stroke's marks rely on.
    if (paintModes & VG_FILL_PATH) {
        buildFill(*p, step);
        drawFill(*p, paintColor(g_context->fillPaint), g_context->fillRule);
    }
    if (paintModes & VG_STROKE_PATH) {
        buildStroke(*p, step, g_context->stroke);
        drawStroke(*p, paintColor(g_context->strokePaint));
    }
    glPopClientAttrib();
    glPopAttrib();
}

VGPaint vgCreatePaint()
{
    if (!g_context)
        return VG_INVALID_HANDLE;
    const VGHandle h = newHandle();
    g_context->paints.emplace(h, std::make_unique<PaintObject>());
    return h;
}

void vgDestroyPaint(VGPaint handle)
{
    if (!findPaint(handle))
        return;
    g_context->paints.erase(handle);
    // Otherwise the slot would keep the number, and a paint created after the handle counter
    // wrapped could take it over.
    if (g_context->fillPaint == handle)
        g_context->fillPaint = VG_INVALID_HANDLE;
    if (g_context->strokePaint == handle)
        g_context->strokePaint = VG_INVALID_HANDLE;
}

void vgSetParameterfv(VGHandle object, VGint paramType, VGint count, const VGfloat* values)
{
    PaintObject* paint = findPaint(object);
    if (!paint)
        return;
    if (paramType == VG_PAINT_COLOR) {
        if (count != 4 || !values) {
            setError(VG_ILLEGAL_ARGUMENT_ERROR);
            return;
        }
        // Non-finite components become 0 and the rest are clamped: {1.5, -0.2, 0.5, 1} is stored
        // as {1, 0, 0.5, 1}.
        for (int i = 0; i < 4; ++i)
            paint->color[i] = std::isfinite(values[i]) ? std::clamp(values[i], 0.0f, 1.0f) : 0;
        return;
    }
    if (paramType == VG_PAINT_TYPE && count == 1 && values) {
        vgSetParameteri(object, paramType, static_cast<VGint>(values[0]));
        return;
    }
    setError(VG_ILLEGAL_ARGUMENT_ERROR);
}

// Checks the request but stores nothing, since PaintObject holds only a colour.
void vgSetParameteri(VGHandle object, VGint paramType, VGint value)
{
    if (!findPaint(object))
        return;
    // Colour paints only.
    if (paramType != VG_PAINT_TYPE || value != VG_PAINT_TYPE_COLOR)
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
}

void vgSetPaint(VGPaint paint, VGbitfield paintModes)
{
    if (!g_context)
        return;
    // VG_INVALID_HANDLE skips the lookup and unbinds, after which draws use opaque black.
    if (paint != VG_INVALID_HANDLE && !findPaint(paint))
        return;
    if (paintModes == 0 || (paintModes & ~VGbitfield(VG_STROKE_PATH | VG_FILL_PATH))) {
        setError(VG_ILLEGAL_ARGUMENT_ERROR);
        return;
    }
    if (paintModes & VG_FILL_PATH)
        g_context->fillPaint = paint;
    if (paintModes & VG_STROKE_PATH)
        g_context->strokePaint = paint;
}

} // namespace keelson::canvas::vg
