/*
 * Draws a vector path described by the children of a property node: raw "cmd" and "coord" values,
 * an "svg" string or a rectangle. Changes to the node only set dirty bits on the element;
 * updateImpl() later turns the marked source into a command list and a coordinate list and hands
 * them to the drawable. The drawable has dirty bits of its own: its update callback builds the vg
 * path from the lists, and drawImplementation() draws only a path that is up to date. Styles
 * bypass the element's bits and go straight to the drawable's setters.
 */
#include "keelson/canvas/elements/path.hpp"

#include "keelson/canvas/elements/path_data.hpp"
#include "keelson/canvas/elements/svg_path.hpp"
#include "keelson/canvas/vg/segments.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/scene/util/color.hpp"

#include <osg/State>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace keelson::canvas {

const std::string Path::TYPE_NAME = "path";

namespace {

using namespace vg;

// vgAppendPathData() needs the append capability and vgPathBounds() the bounds one. Clearing a
// path sets its capabilities anew, so the same set is passed on creation and on each clear.
constexpr VGbitfield kCapabilities =
    VG_PATH_CAPABILITY_APPEND_TO | VG_PATH_CAPABILITY_MODIFY | VG_PATH_CAPABILITY_PATH_BOUNDS;

// Registers a style whose value is read as V without reference or const, then passed to the given
// setter of the drawable. The temporary lives until the setter returns, so a setter taking a
// reference must copy what it keeps. An element that is not a Path answers false.
template <typename V>
void pathStyle(const char* name, const char* animationType, void (Path::PathDrawable::*set)(V))
{
    Element::registerStyle(name, animationType, [set](Element& e, const KSPropertyNode* node) {
        auto* path = dynamic_cast<Path*>(&e);
        if (!path)
            return false;
        (path->drawable().*set)(Element::readStyleValue<std::decay_t<V>>(node));
        return true;
    }, true);
}

// Opacity 0..1 as a byte: clamped, times 255, truncated.
uint8_t opacityByte(float opacity)
{
    // std::clamp lets a NaN through, and converting that to an integer is undefined, so it is
    // caught first. An opacity of 0.5 gives 127.5 and is kept as 127.
    if (std::isnan(opacity))
        return 0;
    return static_cast<uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * 255);
}

osg::BoundingBox emptyBox()
{
    return osg::BoundingBox();
}

} // namespace

// Reads numbers separated by any run of commas, tabs, newlines and spaces, and stops at the first
// thing that is not a number while keeping what came before: "4,2 x 7" gives 4 and 2. Empty text
// gives an empty list, which drawImplementation() passes on as a pattern of length 0.
std::vector<float> parseDashArray(const std::string& text)
{
    std::vector<float> dashes;
    const char* p = text.c_str();
    while (true) {
        p += std::strspn(p, ",\t\n ");
        if (!*p)
            break;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        dashes.push_back(static_cast<float>(v));
        p = end;
    }
    return dashes;
}

// --- the element ---------------------------------------------------------------------------

Path::Path(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : Element(canvas, node, parentStyle, parent), _path(new PathDrawable(this))
{
    // The order matters: the styles must be registered before setupStyle() looks for them. They
    // are applied in this body because the cast to Path in pathStyle() cannot succeed while the
    // Element base is still being constructed.
    staticInit();
    setDrawable(_path.get());
    setupStyle();
    // Geometry the node held before the element was made (a subtree copied or read in)
    // counts as just written, in the order of the children.
    if (_node)
        for (int i = 0; i < _node->nChildren(); ++i)
            if (KSPropertyNode* child = _node->getChild(i); child && !findStyle(child->getNameString()))
                childChanged(child);
}

Path::~Path()
{
    // The drawable may outlive the element in the scene graph's caches.
    if (_path)
        _path->setUpdateCallback(nullptr);
}

void Path::staticInit()
{
    // The initialiser of a local static runs once, at the first call, so making further paths does
    // not register the styles again.
    static const bool done = [] {
        using D = PathDrawable;
        pathStyle<const std::string&>("fill", "color", &D::setFill);
        pathStyle<float>("fill-opacity", "numeric", &D::setFillOpacity);
        pathStyle<const std::string&>("fill-rule", "", &D::setFillRule);
        pathStyle<const std::string&>("stroke", "color", &D::setStroke);
        pathStyle<float>("stroke-opacity", "numeric", &D::setStrokeOpacity);
        pathStyle<float>("stroke-width", "numeric", &D::setStrokeWidth);
        pathStyle<const std::string&>("stroke-dasharray", "", &D::setStrokeDashArray);
        pathStyle<const std::string&>("stroke-linecap", "", &D::setStrokeLinecap);
        pathStyle<const std::string&>("stroke-linejoin", "", &D::setStrokeLinejoin);
        return true;
    }();
    (void)done;
}

// Appends one "cmd" child and then its coordinates as "coord" children. The two kinds are read
// back as separate lists, so what ties a coordinate to its command is only its place: each command
// takes the next few values in turn. The count given here must therefore match the command.
Path& Path::addSegment(uint8_t cmd, std::initializer_list<float> coords)
{
    _node->addChild("cmd")->setIntValue(cmd);
    for (float c : coords)
        _node->addChild("coord")->setFloatValue(c);
    return *this;
}

Path& Path::moveTo(float x, float y) { return addSegment(MOVE_TO, {x, y}); }
Path& Path::moveToRel(float dx, float dy) { return addSegment(MOVE_TO | RELATIVE, {dx, dy}); }
Path& Path::lineTo(float x, float y) { return addSegment(LINE_TO, {x, y}); }
Path& Path::lineToRel(float dx, float dy) { return addSegment(LINE_TO | RELATIVE, {dx, dy}); }
Path& Path::horizTo(float x) { return addSegment(HLINE_TO, {x}); }
Path& Path::horizToRel(float dx) { return addSegment(HLINE_TO | RELATIVE, {dx}); }
Path& Path::vertTo(float y) { return addSegment(VLINE_TO, {y}); }
Path& Path::vertToRel(float dy) { return addSegment(VLINE_TO | RELATIVE, {dy}); }
Path& Path::close() { return addSegment(CLOSE_PATH); }

Path& Path::setSVGPath(const std::string& svg)
{
    _node->setStringValue("svg", svg);
    _hasSVG = true;
    markDirty(SVG);
    return *this;
}

Path& Path::setRect(const KSRect<float>& r)
{
    _rect = r;
    _hasRect = true;
    markDirty(RECT);
    return *this;
}

Path& Path::setRoundRect(const KSRect<float>& r, float rx, float ry)
{
    setRect(r);
    _node->setDoubleValue("border-radius[0]", rx);
    // A negative ry means that none was given, and the corner takes rx for both radii.
    _node->setDoubleValue("border-radius[1]", ry < 0 ? rx : ry);
    return *this;
}

osg::BoundingBox Path::getTransformedBounds(const osg::Matrix& m) const
{
    return _path->getTransformedBounds(m);
}

namespace {

/// Whether a child's name is `name`: a length test, then a compare of known length.
template <size_t N>
bool named(const std::string& own, const char (&name)[N])
{
    // N counts the terminating zero of the literal: for "coord" it is 6 and the length compared is
    // 5. The length test comes first, so memcmp never reads past the end of a shorter name.
    return own.size() == N - 1 && std::memcmp(own.data(), name, N - 1) == 0;
}

} // namespace

void Path::valueChanged(KSPropertyNode* child)
{
    // Segment values are written by the thousand (a map moving every point of a route):
    // they go straight to the dirty bits, past the element's checks for ids, styles and
    // updates, none of which has their names.
    if (child->getParent() == _node.get() && (named(child->getNameString(), "coord") || named(child->getNameString(), "cmd"))) {
        childChanged(child);
        return;
    }
    Element::valueChanged(child);
}

void Path::childChanged(KSPropertyNode* child)
{
    // A child being removed with all its siblings has lost its parent already.
    if (child->getParent() != _node.get() && child->getParent() != nullptr)
        return;
    const std::string& name = child->getNameString();
    // Radii are not stored here; getCornerRadius() reads them from the node when the rectangle is
    // rebuilt, so marking it is enough. On a path without a rectangle the bit has no effect, since
    // updateImpl() also asks for _hasRect.
    if (name.starts_with("border-")) {
        markDirty(RECT);
        return;
    }
    // On a node named "rect" every other child ends in this branch, so "cmd", "coord" and "svg"
    // are not looked at there. Width and height are turned into a right and bottom edge at once,
    // from the left and top held at that moment: with left 10, a width of 30 sets right to 40.
    if (named(_node->getNameString(), "rect")) {
        _hasRect = true;
        const auto value = static_cast<float>(child->getDoubleValue());
        if (name == "left")
            _rect.setLeft(value);
        else if (name == "top")
            _rect.setTop(value);
        else if (name == "right")
            _rect.setRight(value);
        else if (name == "bottom")
            _rect.setBottom(value);
        else if (name == "width")
            _rect.setRight(_rect.l() + static_cast<float>(child->getDoubleValue()));
        else if (name == "height")
            _rect.setBottom(_rect.t() + static_cast<float>(child->getDoubleValue()));
        markDirty(RECT);
        return;
    }
    if (named(name, "cmd")) {
        markDirty(CMDS);
    } else if (named(name, "coord")) {
        markDirty(COORDS);
    } else if (name == "svg") {
        _hasSVG = true;
        markDirty(SVG);
    }
}

// Tells whether the child is a segment value and, if so, makes the cached node lists stale. A mere
// change of value does not come through here, so the lists survive it and updateImpl() only reads
// the nodes again.
bool Path::segmentChildrenChanged(const KSPropertyNode* child)
{
    const std::string& name = child->getNameString();
    if (name != "cmd" && name != "coord")
        return false;
    _segment_nodes_stale = true;
    return true;
}

void Path::childAdded(KSPropertyNode* child)
{
    // A segment child made without a value yet still counts, as 0.
    if (segmentChildrenChanged(child) && child->getParent() == _node.get())
        childChanged(child);
}

// The lists are made stale first, so the update that childChanged() asks for collects the nodes
// afresh and leaves the removed one out.
void Path::childRemoved(KSPropertyNode* child)
{
    segmentChildrenChanged(child);
    childChanged(child);
}

// completeSegments() answers how many leading commands to keep and describes what it found in
// `problem`. The rest of the commands are cut off before the lists reach the drawable, and the
// node's path goes into the warning.
void Path::setCheckedSegments(std::vector<uint8_t> cmds, std::vector<float> coords)
{
    std::string problem;
    const size_t keep = completeSegments(cmds, coords, problem);
    if (!problem.empty())
        KS_LOG(KS_GENERAL, KS_WARN, "canvas::Path " << _node->getPath() << ": " << problem);
    cmds.resize(keep);
    _path->setSegments(cmds, coords);
}

// Each source replaces the drawable's whole lists, so when several are dirty in one update the
// last one handled stays: the rectangle over the SVG string, and that over the raw segments. Each
// bit is cleared only after its source has been handed on.
void Path::updateImpl(double dt)
{
    Element::updateImpl(dt);
    if (_attributes_dirty & (CMDS | COORDS)) {
        // Looking the children up by name is the costly part, so it is done only after a segment
        // child came or went. The lists hold counted pointers, which keep the nodes alive between
        // updates.
        if (_segment_nodes_stale) {
            _coord_nodes.clear();
            _cmd_nodes.clear();
            for (KSPropertyNode* c : _node->childrenNamed("coord"))
                _coord_nodes.emplace_back(c);
            for (KSPropertyNode* c : _node->childrenNamed("cmd"))
                _cmd_nodes.emplace_back(c);
            _segment_nodes_stale = false;
        }
        std::vector<uint8_t> cmds;
        std::vector<float> coords;
        cmds.reserve(_cmd_nodes.size());
        coords.reserve(_coord_nodes.size());
        for (const KSPropertyNode_ptr& c : _coord_nodes)
            coords.push_back(c->getFloatValue());
        // Only the low byte of the integer is kept, as commands are bytes: 258 becomes 2.
        for (const KSPropertyNode_ptr& c : _cmd_nodes)
            cmds.push_back(static_cast<uint8_t>(c->getIntValue() & 0xff));
        setCheckedSegments(std::move(cmds), std::move(coords));
        _attributes_dirty &= ~(CMDS | COORDS);
    }
    if (_hasSVG && (_attributes_dirty & SVG)) {
        std::vector<uint8_t> cmds;
        std::vector<float> coords;
        parseSVGPath(_node->getStringValue("svg", ""), cmds, coords);
        _path->setSegments(cmds, coords);
        _attributes_dirty &= ~SVG;
    }
    if (_hasRect && (_attributes_dirty & RECT)) {
        parseRectToVGPath();
        _attributes_dirty &= ~RECT;
    }
}

// Looks for the most specific name first: for the top left corner "border-top-left-radius", then
// "border-top-radius", then "border-radius". The first value is rx and a second one, if there is
// one, ry; otherwise ry equals rx. On false rx and ry are left as they were.
bool Path::getCornerRadius(const std::string& vert, const std::string& horiz, float& rx, float& ry) const
{
    std::string name = "border-" + vert + "-" + horiz + "-radius";
    if (!_node->getChild(name)) {
        name = "border-" + vert + "-radius";
        if (!_node->getChild(name))
            name = "border-radius";
    }
    const PropertyList values = _node->getChildren(name);
    if (values.empty())
        return false;
    rx = static_cast<float>(values[0]->getDoubleValue());
    ry = values.size() > 1 ? static_cast<float>(values[1]->getDoubleValue()) : rx;
    return true;
}

// Runs from the top left clockwise, each edge stopping short of a rounded corner. For a rectangle
// from (0, 0) to (100, 50) with radius 10 it starts at (0, 10), arcs to (10, 0), runs to x 90,
// arcs to (100, 10), runs to y 40, arcs to (90, 50), runs to x 10 and arcs to (0, 40); the close
// draws the left edge back to (0, 10).
void Path::parseRectToVGPath()
{
    std::vector<uint8_t> cmds;
    std::vector<float> coords;
    const float l = _rect.l(), t = _rect.t(), r = _rect.r(), b = _rect.b();
    auto arc = [&](float rx, float ry, float dx, float dy) {
        // An arc takes five values: both radii, a rotation, here 0, and the end point, which is
        // relative to the start of the arc.
        cmds.push_back(SCCWARC_TO | RELATIVE);
        coords.insert(coords.end(), {rx, ry, 0, dx, dy});
    };
    float rx = 0, ry = 0;
    if (getCornerRadius("top", "left", rx, ry)) {
        cmds.push_back(MOVE_TO);
        coords.insert(coords.end(), {l, t + ry});
        arc(rx, ry, rx, -ry);
    } else {
        cmds.push_back(MOVE_TO);
        coords.insert(coords.end(), {l, t});
    }
    if (getCornerRadius("top", "right", rx, ry)) {
        cmds.push_back(HLINE_TO);
        coords.push_back(r - rx);
        arc(rx, ry, rx, ry);
    } else {
        cmds.push_back(HLINE_TO);
        coords.push_back(r);
    }
    if (getCornerRadius("bottom", "right", rx, ry)) {
        cmds.push_back(VLINE_TO);
        coords.push_back(b - ry);
        arc(rx, ry, -rx, ry);
    } else {
        cmds.push_back(VLINE_TO);
        coords.push_back(b);
    }
    if (getCornerRadius("bottom", "left", rx, ry)) {
        cmds.push_back(HLINE_TO);
        coords.push_back(l + rx);
        arc(rx, ry, -rx, -ry);
    } else {
        cmds.push_back(HLINE_TO);
        coords.push_back(l);
    }
    cmds.push_back(CLOSE_PATH);
    // An empty or huge rectangle gives coordinates beyond float: checked like any list.
    setCheckedSegments(std::move(cmds), std::move(coords));
}

// --- the drawable --------------------------------------------------------------------------

Path::PathDrawable::PathDrawable(Path* path) : _element(path)
{
    // A display list would replay old calls, while the segments, colours and stroke settings here
    // may change between frames. The dynamic variance tells OSG that the object is altered during
    // updates, so threaded drawing must be finished with it first.
    setSupportsDisplayList(false);
    setDataVariance(osg::Object::DYNAMIC);
    setUpdateCallback(new PathUpdateCallback);
}

Path::PathDrawable::~PathDrawable()
{
    // The handles belong to the vector layer and are given back only while hasContext() holds.
    // Each is tested by itself, because the path is made in update() and each paint only when
    // first drawn with.
    if (!hasContext())
        return;
    if (_vg_path != VG_INVALID_HANDLE)
        vgDestroyPath(_vg_path);
    if (_paint != VG_INVALID_HANDLE)
        vgDestroyPaint(_paint);
    if (_paint_fill != VG_INVALID_HANDLE)
        vgDestroyPaint(_paint_fill);
}

bool Path::PathDrawable::setColor(const std::string& text, osg::Vec4f& color, VGbitfield mode, uint32_t dirtyBit,
                                  const char* what)
{
    // Empty text or "none" switches this kind of painting off but leaves the stored colour alone.
    // Text that cannot be parsed changes nothing, so the last good colour and mode stay in force.
    if (text.empty() || text == "none") {
        _mode &= ~mode;
        return true;
    }
    osg::Vec4 parsed;
    if (!parseColor(text, parsed)) {
        KS_LOG(KS_GENERAL, KS_WARN, "canvas::Path Unknown " << what << ": " << text);
        return false;
    }
    color = parsed;
    _mode |= mode;
    _attributes_dirty |= dirtyBit;
    return true;
}

void Path::PathDrawable::setFill(const std::string& fill)
{
    setColor(fill, _fill_color, VG_FILL_PATH, FILL_COLOR, "fill");
}

void Path::PathDrawable::setFillOpacity(float opacity)
{
    _fill_opacity = opacityByte(opacity);
    _attributes_dirty |= FILL_COLOR;
}

void Path::PathDrawable::setFillRule(const std::string& rule)
{
    // Any text other than "pseudo-nonzero" selects the even-odd rule.
    _fill_rule = rule == "pseudo-nonzero" ? VG_NON_ZERO : VG_EVEN_ODD;
}

void Path::PathDrawable::setStroke(const std::string& stroke)
{
    setColor(stroke, _stroke_color, VG_STROKE_PATH, STROKE_COLOR, "stroke");
}

void Path::PathDrawable::setStrokeOpacity(float opacity)
{
    _stroke_opacity = opacityByte(opacity);
    _attributes_dirty |= STROKE_COLOR;
}

void Path::PathDrawable::setStrokeWidth(float width)
{
    _stroke_width = width;
    _attributes_dirty |= BOUNDING_BOX;
}

void Path::PathDrawable::setStrokeDashArray(const std::string& dashes)
{
    _stroke_dash = parseDashArray(dashes);
}

void Path::PathDrawable::setStrokeLinecap(const std::string& cap)
{
    _stroke_cap = cap == "round" ? VG_CAP_ROUND : cap == "square" ? VG_CAP_SQUARE : VG_CAP_BUTT;
}

void Path::PathDrawable::setStrokeLinejoin(const std::string& join)
{
    _stroke_join = join == "round" ? VG_JOIN_ROUND : join == "bevel" ? VG_JOIN_BEVEL : VG_JOIN_MITER;
}

// Copies the lists and marks the built path as out of date. Until update() has rebuilt it,
// drawImplementation() draws nothing and the bounds come from the copied points.
void Path::PathDrawable::setSegments(const std::vector<uint8_t>& cmds, const std::vector<float>& coords)
{
    _cmds = cmds;
    _coords = coords;
    _attributes_dirty |= PATH | BOUNDING_BOX;
    dirtyBound();
}

void Path::PathDrawable::update()
{
    // Leaving early keeps the dirty bits, so the path is built by the first update that finds a
    // context.
    if (!hasContext())
        return;
    if (_attributes_dirty & PATH) {
        if (_vg_path == VG_INVALID_HANDLE)
            _vg_path = vgCreatePath(VG_PATH_FORMAT_STANDARD, VG_PATH_DATATYPE_F, 1, 0, static_cast<VGint>(_cmds.size()),
                                    static_cast<VGint>(_coords.size()), kCapabilities);
        else
            vgClearPath(_vg_path, kCapabilities);
        // With either list empty nothing is appended, and the created or cleared path stays empty.
        if (!_cmds.empty() && !_coords.empty())
            vgAppendPathData(_vg_path, static_cast<VGint>(_cmds.size()), _cmds.data(), _coords.data());
        // This bit must go before the bounds are asked for below, or computeBoundingBox() would
        // still take the points in place of the built path.
        _attributes_dirty &= ~PATH;
        _attributes_dirty |= BOUNDING_BOX;
    }
    if (_attributes_dirty & BOUNDING_BOX) {
        // OSG caches the box, so it is marked dirty first; asking for it then runs
        // computeBoundingBox() here, which clears the bounds bit.
        dirtyBound();
        getBoundingBox();
    }
}

osg::BoundingBox Path::PathDrawable::computeBoundingBox() const
{
    // Until the vector layer has built the path, the box of its points and control points.
    // A path needs a bound from the start: the scene's update traversal leaves out nodes
    // without one, and only that traversal builds the path.
    if (_vg_path == VG_INVALID_HANDLE || (_attributes_dirty & PATH)) {
        // This branch leaves the bounds bit set, so update() works the box out again once the path
        // is built.
        osg::BoundingBox box = getTransformedBounds(osg::Matrix::identity());
        if (!box.valid())
            return emptyBox();
        const float half = _stroke_width * 0.5f;
        return osg::BoundingBox(box.xMin() - half, box.yMin() - half, -0.1f, box.xMax() + half, box.yMax() + half, 0.1f);
    }
    // A negative width or height stands for no bounds, which is what an empty path reports.
    // Otherwise half the stroke width is added on each side: x 10, w 20 and a stroke of 4 give 8
    // to 32. The small depth keeps the box from being flat.
    VGfloat x = 0, y = 0, w = -1, h = -1;
    vgPathBounds(_vg_path, &x, &y, &w, &h);
    _attributes_dirty &= ~BOUNDING_BOX;
    if (w < 0 || h < 0)
        return emptyBox();
    const float half = _stroke_width * 0.5f;
    return osg::BoundingBox(x - half, y - half, -0.1f, x + w + half, y + h + half, 0.1f);
}

osg::BoundingBox Path::PathDrawable::getTransformedBounds(const osg::Matrix& m) const
{
    osg::BoundingBox box;
    if (_cmds.empty())
        return box;
    osg::Vec2f current(0, 0), start(0, 0);
    size_t k = 0;
    // Only the box gets the transformed point. The returned point is absolute but untransformed,
    // because it becomes the pen position to which later relative coordinates are added.
    auto add = [&](osg::Vec2f p, bool rel) {
        if (rel)
            p += current;
        const double x = p.x(), y = p.y();
        box.expandBy(static_cast<float>(x * m(0, 0) + y * m(1, 0) + m(3, 0)),
                     static_cast<float>(x * m(0, 1) + y * m(1, 1) + m(3, 1)), 0.0f);
        return p;
    };
    // Walks the commands with k as the index of the next unread coordinate. The pen moves only
    // after a whole segment, so all points of a relative curve are offsets from the start of that
    // segment.
    for (size_t i = 0; i < _cmds.size() && k < _coords.size(); ++i) {
        const uint8_t cmd = _cmds[i];
        const int type = cmd & ~RELATIVE;
        if (type > LCWARC_TO)
            return emptyBox();
        const int n = coordinateCount(cmd);
        // The lists were checked when they were set; stay inside them all the same.
        if (n < 0 || k + static_cast<size_t>(n) > _coords.size())
            break;
        const bool rel = cmd & RELATIVE;
        const float* c = _coords.data() + k;
        osg::Vec2f last = current;
        switch (type) {
        // Closing takes the pen back to where the subpath began, so a relative command after it
        // starts from there.
        case CLOSE_PATH: last = start; break;
        case MOVE_TO:
        case LINE_TO:
        case SQUAD_TO: last = add({c[0], c[1]}, rel); break;
        // The single value is made absolute by hand and passed as such, since add() would offset
        // the other axis as well. With the pen at (10, 5), a relative 3 gives (13, 5).
        case HLINE_TO: last = add({c[0] + (rel ? current.x() : 0), current.y()}, false); break;
        case VLINE_TO: last = add({current.x(), c[0] + (rel ? current.y() : 0)}, false); break;
        case QUAD_TO:
        case SCUBIC_TO:
            add({c[0], c[1]}, rel);
            last = add({c[2], c[3]}, rel);
            break;
        case CUBIC_TO:
            add({c[0], c[1]}, rel);
            add({c[2], c[3]}, rel);
            last = add({c[4], c[5]}, rel);
            break;
        // The arc commands remain: c[0] to c[2] are their radii and rotation, and the end point
        // starts at c[3].
        default: last = add({c[3], c[4]}, rel);
        }
        current = last;
        if (type == MOVE_TO)
            start = last;
        k += static_cast<size_t>(n);
    }
    return box;
}

void Path::PathDrawable::usePaint(VGPaint& paint, const osg::Vec4f& color, uint8_t opacity, uint32_t dirtyBit,
                                  VGbitfield mode) const
{
    // The colour goes to the paint only when it changed.
    if (_attributes_dirty & dirtyBit) {
        if (paint == VG_INVALID_HANDLE)
            paint = vgCreatePaint();
        osg::Vec4f rgba = color;
        // The style's opacity multiplies the alpha of the colour itself: an alpha of 0.5 with
        // opacity byte 127 gives about 0.25.
        rgba.a() *= opacity / 255.0f;
        vgSetParameterfv(paint, VG_PAINT_COLOR, 4, rgba.ptr());
        _attributes_dirty &= ~dirtyBit;
    }
    vgSetPaint(paint, mode);
}

void Path::PathDrawable::drawImplementation(osg::RenderInfo& renderInfo) const
{
    if ((_attributes_dirty & PATH) || _vg_path == VG_INVALID_HANDLE)
        return;
    osg::State* state = renderInfo.getState();
    // The vg calls work outside osg::State, so arrays and buffers that OSG left bound are released
    // through it first, which keeps its record right. The modes and blend function are noted here
    // to be restored after drawing.
    state->setActiveTextureUnit(0);
    state->setClientActiveTextureUnit(0);
    state->disableAllVertexArrays();
    state->unbindVertexBufferObject();
    state->unbindElementBufferObject();
    const bool blend = state->getLastAppliedMode(GL_BLEND);
    const bool stencil = state->getLastAppliedMode(GL_STENCIL_TEST);
    const osg::StateAttribute* blendFunc = state->getLastAppliedAttribute(osg::StateAttribute::BLENDFUNC);

    if (_mode & VG_STROKE_PATH) {
        usePaint(_paint, _stroke_color, _stroke_opacity, STROKE_COLOR, VG_STROKE_PATH);
        vgSetf(VG_STROKE_LINE_WIDTH, _stroke_width);
        vgSeti(VG_STROKE_CAP_STYLE, _stroke_cap);
        vgSeti(VG_STROKE_JOIN_STYLE, _stroke_join);
        vgSetfv(VG_STROKE_DASH_PATTERN, static_cast<VGint>(_stroke_dash.size()),
                _stroke_dash.empty() ? nullptr : _stroke_dash.data());
    }
    if (_mode & VG_FILL_PATH) {
        usePaint(_paint_fill, _fill_color, _fill_opacity, FILL_COLOR, VG_FILL_PATH);
        vgSeti(VG_FILL_RULE, _fill_rule);
    }
    // With neither fill nor stroke switched on, the mode is 0 and there is nothing to draw.
    if (_mode != 0)
        vgDrawPath(_vg_path, _mode);
    if (const VGErrorCode err = vgGetError(); err != VG_NO_ERROR)
        KS_LOG(KS_OPENGL, KS_ALERT, "vgError: " << static_cast<int>(err));

    // osg::State skips modes it believes are already set, so those it had on are switched on again
    // directly in OpenGL.
    if (blend)
        glEnable(GL_BLEND);
    if (stencil)
        glEnable(GL_STENCIL_TEST);
    if (blendFunc)
        blendFunc->apply(*state);
}

// Runs in the update traversal, ahead of drawing, and does nothing for a drawable of another type.
void Path::PathDrawable::PathUpdateCallback::update(osg::NodeVisitor*, osg::Drawable* drawable)
{
    if (auto* path = dynamic_cast<PathDrawable*>(drawable))
        path->update();
}

} // namespace keelson::canvas
