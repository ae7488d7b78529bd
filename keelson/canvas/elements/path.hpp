#pragma once
// The canvas element for vector shapes. Its geometry is a list of segment commands
// (vg/segments.hpp) with their coordinates, given as indexed "cmd" and "coord" children, as
// SVG path data in "svg", or, on a node named "rect", as a rectangle ("left", "top",
// "right", "bottom", "width", "height") with optional rounded corners ("border-...-radius").
// Stroke and fill come from inheritable styles ("stroke", "fill", "stroke-width", ...).
//
// The drawable draws through the vector layer (vg/openvg.hpp). Until its context exists
// (VGInitOperation), paths stay unbuilt and invisible; their bounds are those of their points
// and control points, so that the update traversal, which leaves out nodes without bounds,
// reaches them.
//
// Change flow: a property write sets a dirty bit; the element's update reads the lists
// (checked: only whole segments of known commands with finite coordinates are kept) and
// hands them to the drawable; the drawable's update callback (scene update traversal)
// builds the vector path and its bounds; the draw runs on the graphics thread.
//
// Threads: main thread, except the draw. Update and draw never run at the same time.

#include "keelson/canvas/elements/element.hpp"
#include "keelson/canvas/vg/openvg.hpp"
#include "keelson/math/rect.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace keelson::canvas {

class Path : public Element
{
public:
    static const std::string TYPE_NAME;
    class PathDrawable;

    Path(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle = {}, Element* parent = nullptr);
    ~Path() override;

    /// Registers the path styles, once per process.
    static void staticInit();

    /// Appends a "cmd" child with the command and a "coord" child per coordinate.
    Path& addSegment(uint8_t cmd, std::initializer_list<float> coords = {});
    Path& moveTo(float x, float y);
    Path& moveToRel(float dx, float dy);
    Path& lineTo(float x, float y);
    Path& lineToRel(float dx, float dy);
    Path& horizTo(float x);
    Path& horizToRel(float dx);
    Path& vertTo(float y);
    Path& vertToRel(float dy);
    Path& close();
    Path& setSVGPath(const std::string& svg);
    Path& setRect(const KSRect<float>& r);
    Path& setRoundRect(const KSRect<float>& r, float rx, float ry = -1);

    osg::BoundingBox getTransformedBounds(const osg::Matrix& m) const override;
    void valueChanged(KSPropertyNode* child) override;
    PathDrawable& drawable() const { return *_path; }
    const KSRect<float>& rect() const { return _rect; }

protected:
    enum PathAttributes : uint32_t { CMDS = 8, COORDS = 16, SVG = 32, RECT = 64 };

    using Element::childAdded;
    using Element::childChanged;
    using Element::childRemoved;

    void childAdded(KSPropertyNode* child) override;
    void childChanged(KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* child) override;
    void updateImpl(double dt) override;

private:
    void parseRectToVGPath();
    /// Horizontal and vertical radius of one corner; false for a square corner.
    bool getCornerRadius(const std::string& vert, const std::string& horiz, float& rx, float& ry) const;
    /// The lists of the "cmd" and "coord" children, or of the SVG text, checked and handed on.
    void setCheckedSegments(std::vector<uint8_t> cmds, std::vector<float> coords);

    /// Notes that a "cmd" or "coord" child came or went (true): the lists are read anew.
    bool segmentChildrenChanged(const KSPropertyNode* child);

    osg::ref_ptr<PathDrawable> _path;
    // The "cmd" and "coord" children in index order, kept between rebuilds while no child of
    // those names comes or goes, so that a rebuild after value changes (a map moving every
    // point) reads the values without collecting and ordering the children again.
    std::vector<KSPropertyNode_ptr> _cmd_nodes;
    std::vector<KSPropertyNode_ptr> _coord_nodes;
    bool _segment_nodes_stale = true;
    bool _hasSVG = false;
    bool _hasRect = false;
    // Empty until an edge is set: a minimum above any maximum.
    KSRect<float> _rect{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
                        {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()}};
};

class Path::PathDrawable : public osg::Drawable
{
public:
    enum DirtyBits : uint32_t { PATH = 1, STROKE_COLOR = 2, FILL_COLOR = 4, BOUNDING_BOX = 8 };

    explicit PathDrawable(Path* path);

    const char* className() const override { return "PathDrawable"; }
    const char* libraryName() const override { return "keelson::canvas"; }
    osg::Object* cloneType() const override { return new PathDrawable(_element); }
    osg::Object* clone(const osg::CopyOp&) const override { return new PathDrawable(_element); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const PathDrawable*>(obj); }

    // The styles.
    void setFill(const std::string& fill);
    void setFillOpacity(float opacity);
    void setFillRule(const std::string& rule);
    void setStroke(const std::string& stroke);
    void setStrokeOpacity(float opacity);
    void setStrokeWidth(float width);
    void setStrokeDashArray(const std::string& dashes);
    void setStrokeLinecap(const std::string& cap);
    void setStrokeLinejoin(const std::string& join);

    /// Copies both lists (checked by the caller) and marks path and bounds dirty.
    void setSegments(const std::vector<uint8_t>& cmds, const std::vector<float>& coords);
    /// Builds the vector path and the bounds when the context exists (update traversal).
    void update();

    osg::BoundingBox computeBoundingBox() const override;
    osg::BoundingBox getTransformedBounds(const osg::Matrix& m) const;
    void drawImplementation(osg::RenderInfo& renderInfo) const override;

    // What the draw will hand to the vector layer.
    vg::VGbitfield paintMode() const { return _mode; }
    uint8_t fillOpacity() const { return _fill_opacity; }
    uint8_t strokeOpacity() const { return _stroke_opacity; }
    vg::VGFillRule fillRule() const { return _fill_rule; }
    float strokeWidth() const { return _stroke_width; }
    vg::VGCapStyle capStyle() const { return _stroke_cap; }
    vg::VGJoinStyle joinStyle() const { return _stroke_join; }
    const std::vector<float>& dashArray() const { return _stroke_dash; }
    const osg::Vec4f& fillColor() const { return _fill_color; }
    const osg::Vec4f& strokeColor() const { return _stroke_color; }
    const std::vector<uint8_t>& commands() const { return _cmds; }
    const std::vector<float>& coordinates() const { return _coords; }
    uint32_t dirty() const { return _attributes_dirty; }

    /// Runs the drawable's update step in the scene graph's update traversal.
    struct PathUpdateCallback : osg::Drawable::UpdateCallback {
        void update(osg::NodeVisitor*, osg::Drawable* drawable) override;
    };

protected:
    ~PathDrawable() override;

private:
    void usePaint(vg::VGPaint& paint, const osg::Vec4f& color, uint8_t opacity, uint32_t dirtyBit,
                  vg::VGbitfield mode) const;
    bool setColor(const std::string& text, osg::Vec4f& color, vg::VGbitfield mode, uint32_t dirtyBit,
                  const char* what);

    Path* _element;
    vg::VGPath _vg_path = vg::VG_INVALID_HANDLE;
    mutable vg::VGPaint _paint = vg::VG_INVALID_HANDLE;
    mutable vg::VGPaint _paint_fill = vg::VG_INVALID_HANDLE;
    mutable uint32_t _attributes_dirty = ~0u;
    std::vector<uint8_t> _cmds;
    std::vector<float> _coords;
    vg::VGbitfield _mode = 0;
    osg::Vec4f _fill_color{0, 0, 0, 0};
    uint8_t _fill_opacity = 255;
    vg::VGFillRule _fill_rule = vg::VG_EVEN_ODD;
    osg::Vec4f _stroke_color{0, 0, 0, 0};
    uint8_t _stroke_opacity = 255;
    float _stroke_width = 1;
    std::vector<float> _stroke_dash;
    vg::VGCapStyle _stroke_cap = vg::VG_CAP_BUTT;
    vg::VGJoinStyle _stroke_join = vg::VG_JOIN_MITER;
};

/// The dash lengths of a "stroke-dasharray" text: numbers separated by runs of commas, tabs,
/// line feeds or spaces, up to the first thing that is no number.
std::vector<float> parseDashArray(const std::string& text);

} // namespace keelson::canvas
