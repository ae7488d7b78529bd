#pragma once
// A window of the canvas desktop: an image element that shows a content canvas, optionally
// inside a decoration, and a layout item so that layouts can size it.
//
// Decoration: a border ("decoration-border", a border list such as "10" or "5 10") and a
// soft shadow ("shadow-radius", "shadow-inset") are drawn by a second canvas of the canvas
// manager, "window-decoration", made when either is wanted and destroyed when neither is.
// The window then shows that canvas, which shows the content through its image "content";
// the border is whatever is drawn in its group "decoration" (moved by the shadow width),
// the shadow its image "shadow" (data/gui/images/shadow.png as a nine-part slice, tinted
// black, below everything else). The window's "size" is the content plus border and
// "outset" the shadow width, so the picture is drawn larger than the window by the shadow
// on every side. The decoration is rebuilt at the next update after one of its properties
// ("decoration-border", "shadow-*", "content-size") was written, not before.
//
// Resizing: handleResize() only writes the requested edges to "resize-top", "resize-right",
// "resize-bottom", "resize-left" and "resize-status"; whoever owns the window listens to
// them and changes its size.
//
// Events: mouse events arrive in desktop coordinates (screen_pos); the window gives its
// listeners and its content positions relative to its own origin.
//
// Errors: without a canvas manager (the system adapter's subsystem "Canvas") no decoration
// can be made: "canvas::Window: no canvas manager!" is logged and the window keeps its
// looks. A border text that does not parse is logged and the old border kept.
//
// Threads: main thread only.

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/image.hpp"
#include "keelson/canvas/layout/layout_item.hpp"

#include <osg/Vec2f>

#include <cstdint>
#include <string>

namespace keelson::canvas {

class Window;
using WindowPtr = KSSharedPtr<Window>;
using WindowWeakPtr = KSWeakPtr<Window>;

class Window : public Image, public LayoutItem
{
public:
    static const std::string TYPE_NAME;  ///< "window"

    /// Edges being dragged; RESIZE_INIT starts a drag, RESIZE_NONE ends it.
    enum Resize : uint8_t {
        RESIZE_NONE = 0,
        RESIZE_LEFT = 1,
        RESIZE_RIGHT = 2,
        RESIZE_TOP = 4,
        RESIZE_BOTTOM = 8,
        RESIZE_INIT = 16,
    };

    /// The image file of the shadow, as the system adapter reads images.
    static constexpr const char* kShadowImage = "gui/images/shadow.png";

    Window(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle = {}, Element* parent = nullptr);
    /// Destroys the decoration canvas.
    ~Window() override;

    /// A window for the "window" child `node` of `parent`: the child factory a desktop
    /// group answers for that name.
    static ElementPtr create(Group& parent, KSPropertyNode* node);

    // Both bases have these; the element's are meant.
    using Element::getCanvas;
    using Element::getParent;

    void valueChanged(KSPropertyNode* node) override;
    /// Rebuilds the decoration when it is dirty, then the element update.
    void update(double dt) override;
    /// Mouse positions become relative to the window, then the image forwards the event.
    bool handleEvent(const EventPtr& event) override;
    /// The layout item's visibility (explicitly hidden, or a hidden parent layout) decides
    /// whether the element shows.
    void setVisible(bool visible) override;
    bool isVisible() const override;

    /// The canvas the window shows (weakly held; null: none). A layout given before gets it.
    void setCanvasContent(const CanvasPtr& canvas);
    CanvasWeakPtr getCanvasContent() const { return _canvas_content; }
    /// The "window-decoration" canvas, null while the window has no decoration.
    CanvasPtr getCanvasDecoration() const { return _canvas_decoration; }

    /// Lays out the content canvas; kept until a content canvas is set when none lives.
    void setLayout(const LayoutItemRef& layout);

    bool isResizable() const { return _resizable; }
    bool isCapturingEvents() const { return _capture_events; }

    /// Where the window sits on the desktop: the translation of its transformation.
    osg::Vec2f getPosition() const;
    /// The image region moved to the window's position: its rectangle on the desktop.
    Rect getScreenRegion() const;

    /// Writes the edges a border drag asks for: mode RESIZE_INIT (with the edges) records
    /// the current region and sets "resize-status" 1; each dragged edge gets its start
    /// value plus `offset` (the pointer's movement since the drag began); RESIZE_NONE sets
    /// "resize-status" 0 only.
    void handleResize(uint8_t mode, const osg::Vec2f& offset = {0, 0});
    /// Puts the window above the others of its "z-index" (0 when it has none).
    void raise();

protected:
    /// A parent layout shown or hidden shows or hides the element with it.
    void visibilityChanged(bool visible) override;

private:
    enum WindowDirtyBits : uint32_t { DECORATION = 1 };

    void updateDecoration();
    /// Drops the decoration canvas (its node removed from the manager) and its images.
    void destroyDecoration();
    /// The image child `id` of the decoration canvas's root group, made when missing.
    KSSharedPtr<Image> decorationImage(const std::string& id);

    uint32_t _window_dirty = 0;
    CanvasPtr _canvas_decoration;
    CanvasWeakPtr _canvas_content;
    LayoutItemRef _layout;
    KSSharedPtr<Image> _image_content;
    KSSharedPtr<Image> _image_shadow;
    bool _resizable = false;
    bool _capture_events = true;
    KSPropertyNode_ptr _resize_top, _resize_right, _resize_bottom, _resize_left, _resize_status;
    BorderInsets _decoration_border;
};

} // namespace keelson::canvas
