/*
 * A window is an image that shows its content canvas directly while it has neither border nor
 * shadow, and otherwise shows a decoration canvas in which the content is one image beside the
 * border group and the shadow. Changes to border, shadow or content size only set a dirty flag in
 * valueChanged; the next update then rebuilds everything once through updateDecoration, which also
 * writes the window's own size. The content canvas is held weakly, so each use locks it first, and
 * a layout given before any content waits here until a canvas arrives. Resizing only publishes the
 * wanted edges in the resize-* properties and leaves the size alone.
 */
#include "keelson/canvas/window.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace keelson::canvas {

const std::string Window::TYPE_NAME = "window";

namespace {

// A float truncated towards zero into an int; NaN gives 0 and the ends saturate.
int truncInt(double v)
{
    // NaN must go first: it fails both range comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(v))
        return 0;
    // The comparisons are made in double, before the cast, because converting a value outside the
    // int range is undefined behaviour.
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// A pixel count from a float property: rounded to the nearest whole pixel.
int roundedPixels(double v)
{
    // Adding a half and then truncating takes 1.4 to 1 and 1.5 to 2.
    return truncInt(v + 0.5);
}

bool startsWith(const std::string& s, const char* prefix)
{
    // With start position 0, rfind can match only at the very beginning, so it does not search the
    // rest of the string.
    return s.rfind(prefix, 0) == 0;
}

// Writes that would not change a value are left out: every write reaches the listeners of
// the node (elements re-reading styles, groups re-sorting by z-index), and a rebuilt
// decoration mostly rewrites what it had.
void setInt(KSPropertyNode* node, const char* name, int value)
{
    // A missing child, or one of another type holding an equal value, is still written, so
    // afterwards the node exists with type INT. The name may carry an index, as in "size[0]".
    const KSPropertyNode* child = node->getNode(name);
    if (!child || child->getType() != KSPropertyNode::INT || child->getIntValue() != value)
        node->setIntValue(name, value);
}

void setFloat(KSPropertyNode* node, const char* name, float value)
{
    const KSPropertyNode* child = node->getNode(name);
    if (!child || child->getType() != KSPropertyNode::FLOAT || child->getFloatValue() != value)
        node->setFloatValue(name, value);
}

void setString(KSPropertyNode* node, const char* name, const char* value)
{
    const KSPropertyNode* child = node->getNode(name);
    // The string_view makes this a comparison of characters; two bare char pointers would be
    // compared by address.
    if (!child || child->getType() != KSPropertyNode::STRING || child->getStringValue() != std::string_view(value))
        node->setStringValue(name, value);
}

} // namespace

// The five resize nodes are created if absent, so handleResize can write through them without
// checking.
Window::Window(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : Image(canvas, node, parentStyle, parent),
      _resize_top(node->getChild("resize-top", 0, true)),
      _resize_right(node->getChild("resize-right", 0, true)),
      _resize_bottom(node->getChild("resize-bottom", 0, true)),
      _resize_left(node->getChild("resize-left", 0, true)),
      _resize_status(node->getChild("resize-status", 0, true))
{
    // The window always shows the whole canvas it draws.
    node->setFloatValue("source/right", 1.0f);
    node->setFloatValue("source/bottom", 1.0f);
    node->setBoolValue("source/normalized", true);
    // A node read in before the window was made brings its settings along.
    for (int i = 0; i < node->nChildren(); ++i) {
        // Settings are replayed through the same handler as later changes. Those for border,
        // shadow and content size only mark the decoration dirty, so no decoration canvas is built
        // during construction.
        KSPropertyNode* child = node->getChild(i);
        const std::string& name = child->getNameString();
        if (name == "resize" || name == "capture-events" || name == "decoration-border" ||
            startsWith(name, "shadow-") || name == "content-size")
            valueChanged(child);
    }
}

Window::~Window()
{
    destroyDecoration();
    _image_content.reset();
    _image_shadow.reset();
}

ElementPtr Window::create(Group& parent, KSPropertyNode* node)
{
    return ElementPtr(new Window(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
}

// --- property notifications -----------------------------------------------------------------

void Window::valueChanged(KSPropertyNode* node)
{
    // Only direct children of the window's node are window settings; a deeper node that happens to
    // be named "resize", for example, goes to the Image part.
    if (node->getParent() != _node.get()) {
        Image::valueChanged(node);
        return;
    }
    const std::string& name = node->getNameString();
    if (name == "resize") {
        _resizable = node->getBoolValue();
    } else if (name == "capture-events") {
        _capture_events = node->getBoolValue();
    } else if (name == "update") {
        // Writing any value to "update" runs a pending rebuild at once, with no time passed,
        // instead of waiting for the next regular update.
        update(0);
    } else if (name == "decoration-border") {
        try {
            // If parse throws, the assignment never happens and the member keeps its previous
            // border; the rebuild requested below then uses that one.
            _decoration_border = BorderInsets::parse(node->getStringValue());
        } catch (const std::exception& e) {
            KS_LOG(KS_GUI, KS_WARN, "canvas::Window: invalid decoration-border '" << node->getStringValue()
                                                                                << "' kept the old border");
        }
        _window_dirty |= DECORATION;
        markDirty(0);
    } else if (startsWith(name, "shadow-") || name == "content-size") {
        // Several of these writes before the next update cost a single rebuild.
        _window_dirty |= DECORATION;
        markDirty(0);
    } else {
        Image::valueChanged(node);
    }
}

void Window::update(double dt)
{
    // The decoration goes first so that Image::update already works with the canvas and size
    // written here.
    if (_window_dirty & DECORATION) {
        updateDecoration();
        _window_dirty &= ~DECORATION;
    }
    Image::update(dt);
}

bool Window::handleEvent(const EventPtr& event)
{
    if (auto* mouse = dynamic_cast<MouseEvent*>(event.get())) {
        // Screen position minus window position: a click at (120, 80) on a window at (100, 50)
        // becomes (20, 30). The event itself is changed, and this must happen before the Image
        // part handles it.
        const osg::Vec2f pos = mouse->screen_pos - getPosition();
        mouse->client_pos = pos;
        mouse->local_pos = pos;
    }
    return Image::handleEvent(event);
}

void Window::setVisible(bool visible)
{
    LayoutItem::setVisible(visible);
    // The image follows the layout item's resulting VISIBLE flag, not the argument, so the layout
    // side has the last word.
    Image::setVisible(LayoutItem::flags() & LayoutItem::VISIBLE);
}

bool Window::isVisible() const
{
    return Image::isVisible();
}

void Window::visibilityChanged(bool visible)
{
    Image::setVisible(visible);
}

// --- content and layout ---------------------------------------------------------------------

void Window::setCanvasContent(const CanvasPtr& canvas)
{
    _canvas_content = canvas;
    // A layout that was set while there was no content is handed over now and then forgotten here.
    if (_layout && canvas) {
        canvas->setLayout(_layout);
        _layout.reset();
    }
    // In a decorated window the window itself shows the decoration canvas, so new content must go
    // to the inner image or it would replace the frame.
    if (_image_content)
        _image_content->showCanvas(canvas);
    else
        showCanvas(canvas);
}

void Window::setLayout(const LayoutItemRef& layout)
{
    if (CanvasPtr content = _canvas_content.lock()) {
        content->setLayout(layout);
        _layout.reset();
    } else {
        _layout = layout;
    }
}

// --- position and resizing ------------------------------------------------------------------

osg::Vec2f Window::getPosition() const
{
    // The position is the translation row of the transform matrix; the const_cast is needed
    // because getTransformMatrix is not const.
    const osg::Matrix m = const_cast<Window*>(this)->getTransformMatrix();
    return {static_cast<float>(m(3, 0)), static_cast<float>(m(3, 1))};
}

Image::Rect Window::getScreenRegion() const
{
    const osg::Vec2f pos = getPosition();
    Rect r = getRegion();
    r.left += pos.x();
    r.right += pos.x();
    r.top += pos.y();
    r.bottom += pos.y();
    return r;
}

// `mode` is a set of bits. The offset is added to the current region, not to the edge published
// last, so while the region stays the same it must be the whole distance since the start of the
// drag. With the right edge at 300, an x offset of 25.7 publishes 325.
void Window::handleResize(uint8_t mode, const osg::Vec2f& offset)
{
    if (mode == RESIZE_NONE) {
        _resize_status->setIntValue(0);
        return;
    }
    const Rect& r = getRegion();
    // The start publishes all four edges, so those not being dragged hold valid values too, before
    // the status turns to 1.
    if (mode & RESIZE_INIT) {
        _resize_top->setIntValue(truncInt(r.top));
        _resize_right->setIntValue(truncInt(r.right));
        _resize_bottom->setIntValue(truncInt(r.bottom));
        _resize_left->setIntValue(truncInt(r.left));
        _resize_status->setIntValue(1);
    }
    // Of two opposite edges only one can move: bottom wins over top, and right over left.
    if (mode & RESIZE_BOTTOM)
        _resize_bottom->setIntValue(truncInt(double(r.bottom) + offset.y()));
    else if (mode & RESIZE_TOP)
        _resize_top->setIntValue(truncInt(double(r.top) + offset.y()));
    if (mode & RESIZE_RIGHT)
        _resize_right->setIntValue(truncInt(double(r.right) + offset.x()));
    else if (mode & RESIZE_LEFT)
        _resize_left->setIntValue(truncInt(double(r.left) + offset.x()));
}

void Window::raise()
{
    // Rewriting the value moves the window above the others of the same z-index.
    KSPropertyNode* z = _node->getChild("z-index", 0, true);
    z->setIntValue(z->getIntValue());
}

// --- decoration -----------------------------------------------------------------------------

KSSharedPtr<Image> Window::decorationImage(const std::string& id)
{
    GroupPtr root = _canvas_decoration ? _canvas_decoration->getRootGroup() : GroupPtr();
    if (!root)
        return {};
    // An existing child with this id is reused; if it is not an Image, the cast yields an empty
    // pointer, which callers check for.
    ElementPtr element = root->getOrCreateChild(Image::TYPE_NAME, id);
    return KSSharedPtr<Image>(dynamic_cast<Image*>(element.get()));
}

void Window::destroyDecoration()
{
    _image_content.reset();
    _image_shadow.reset();
    if (!_canvas_decoration)
        return;
    // The member is emptied before the node is removed, so anything that runs during removal finds
    // no decoration, while the local pointer keeps the canvas alive until the end.
    CanvasPtr decoration = std::move(_canvas_decoration);
    _canvas_decoration.reset();
    decoration->removeNodeFromParent();
}

void Window::updateDecoration()
{
    // Radii that round to less than 2 count as no shadow: 1.4 gives 1 and is dropped, 1.5 gives 2
    // and stays.
    int shadow = roundedPixels(_node->getFloatValue("shadow-radius", 0));
    if (shadow < 2)
        shadow = 0;

    CanvasPtr content = _canvas_content.lock();
    int width = 400, height = 300;
    if (content) {
        // A canvas whose view was never set shows its whole texture.
        width = content->getViewWidth() > 0 ? content->getViewWidth() : content->getSizeX();
        height = content->getViewHeight() > 0 ? content->getViewHeight() : content->getSizeY();
    }
    // Each axis is overridden on its own, so content-size[0] alone changes the width and leaves
    // the height from the content or the default.
    if (const KSPropertyNode* w = _node->getChild("content-size", 0))
        width = w->getIntValue();
    if (const KSPropertyNode* h = _node->getChild("content-size", 1))
        height = h->getIntValue();

    if (_decoration_border.isNone() && shadow == 0) {
        const bool wasDecorated = static_cast<bool>(_canvas_decoration);
        // The window switches to the content before the decoration canvas it may still be showing
        // is destroyed.
        showCanvas(content);
        setInt(_node.get(), "size[0]", width);
        setInt(_node.get(), "size[1]", height);
        // Without a decoration nothing is drawn around the window.
        if (wasDecorated)
            setInt(_node.get(), "outset", 0);
        destroyDecoration();
        return;
    }

    // The canvas and its content image are made once; later rebuilds only adjust sizes and
    // offsets.
    if (!_canvas_decoration) {
        SystemAdapterPtr adapter = Canvas::getSystemAdapter();
        auto* mgr = dynamic_cast<CanvasMgr*>(adapter ? adapter->getSubsystem("Canvas") : nullptr);
        if (!mgr) {
            KS_LOG(KS_GENERAL, KS_WARN, "canvas::Window: no canvas manager!");
            return;
        }
        _canvas_decoration = mgr->createCanvas("window-decoration");
        if (!_canvas_decoration)
            return;
        setString(_canvas_decoration->getProps(), "background", "rgba(0,0,0,0)");
        showCanvas(_canvas_decoration);

        _image_content = decorationImage("content");
        if (_image_content) {
            _image_content->showCanvas(content);
            _canvas_decoration->setFocusElement(ElementPtr(_image_content.get()));
            setInt(_image_content->getProps(), "z-index", 1);
        }
    }

    // The canvas begins at the outer edge of the shadow, so the border group is moved in by the
    // shadow on both axes.
    if (GroupPtr border = _canvas_decoration->getOrCreateGroup("decoration")) {
        setFloat(border->getProps(), "tf/t[0]", static_cast<float>(shadow));
        setFloat(border->getProps(), "tf/t[1]", static_cast<float>(shadow));
    }

    // top, right, bottom, left in pixels of the content view.
    const BorderInsets::Offsets border = _decoration_border.toAbsolute(IntRect{0, 0, width, height});
    // For 400x300 content, borders of 20 on top and 5 elsewhere, and a shadow of 10, the outer
    // size is 430x345.
    const int outerWidth = truncInt(double(float(width) + border[3] + border[1] + 2.0f * float(shadow)));
    const int outerHeight = truncInt(double(float(height) + border[0] + border[2] + 2.0f * float(shadow)));

    KSPropertyNode* decoration = _canvas_decoration->getProps();
    setInt(decoration, "size[0]", outerWidth);
    setInt(decoration, "size[1]", outerHeight);
    setInt(decoration, "view[0]", outerWidth);
    setInt(decoration, "view[1]", outerHeight);

    // The window's size leaves the shadow out (410x325 in that example) and reports it as outset
    // instead. The 64-bit arithmetic keeps doubling the shadow from overflowing.
    setInt(_node.get(), "size[0]", saturatedInt(int64_t(outerWidth) - 2 * int64_t(shadow)));
    setInt(_node.get(), "size[1]", saturatedInt(int64_t(outerHeight) - 2 * int64_t(shadow)));
    setInt(_node.get(), "outset", shadow);

    if (_image_content) {
        KSPropertyNode* image = _image_content->getProps();
        // The content sits inside both shadow and border: x 15 and y 30 in the same example.
        setInt(image, "x", truncInt(double(border[3]) + shadow));
        setInt(image, "y", truncInt(double(border[0]) + shadow));
        setInt(image, "size[0]", width);
        setInt(image, "size[1]", height);
    }

    if (shadow > 0) {
        int inset = roundedPixels(_node->getFloatValue("shadow-inset", 0));
        if (inset < 0)
            inset = 0;
        if (!_image_shadow)
            _image_shadow = decorationImage("shadow");
        if (_image_shadow) {
            KSPropertyNode* image = _image_shadow->getProps();
            // Written once: each write of "src" reads the picture again.
            setString(image, "src", kShadowImage);
            setFloat(image, "slice", 7);
            setString(image, "fill", "#000000");
            // An inset of 5 with a shadow of 10 gives slices 15 wide; the addition saturates for
            // huge settings.
            setFloat(image, "slice-width", static_cast<float>(saturatedAdd(inset, shadow)));
            setInt(image, "size[0]", outerWidth);
            setInt(image, "size[1]", outerHeight);
            // Below the content image, which has z-index 1.
            setInt(image, "z-index", -1);
        }
    } else if (_image_shadow) {
        // Reached when a border remains but the shadow was turned off. Dropping the pointer as
        // well lets a later shadow create a fresh image.
        _image_shadow->removeNodeFromParent();
        _image_shadow.reset();
    }
}

} // namespace keelson::canvas
