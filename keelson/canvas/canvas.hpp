#pragma once
// One render-to-texture surface whose whole state lives in a property subtree (a "texture"
// node under the canvas manager's node). Writes below that node change the canvas; its
// element tree hangs off a root group bound to the same node. Once a frame the canvas
// (re)builds its render target when a size changed, decides whether its camera draws, and
// updates its elements. Pointer and key events reach the elements through its dispatcher.
//
// Status: "status" holds the bits below and "status-msg" the text of the most important one;
// a removed status node is made again at the next status write.
//
// Rendering only when needed: the camera draws in a frame only when the canvas was seen in
// the frame before (cull callback, enableRendering) or "render-always" is set, and only when
// something changed since its last drawing. A fresh canvas draws once.
//
// Threads: main thread, except the cull callback and enableRendering, which run during
// culling and only set the two atomic flags that update() reads and clears.

#include "keelson/canvas/canvas_image_source.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/event_dispatcher.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/canvas/layout/layout_item.hpp"
#include "keelson/canvas/od_gauge.hpp"
#include "keelson/canvas/placement.hpp"
#include "keelson/canvas/system_adapter.hpp"
#include "keelson/ember/bind_object.hpp"
#include "keelson/structure/property_based_mgr.hpp"

#include <osg/NodeCallback>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>

namespace keelson::canvas {

class CanvasMgr;
class Canvas;
using CanvasPtr = KSSharedPtr<Canvas>;
using KeyboardEventPtr = KSSharedPtr<KeyboardEvent>;

class Canvas : public PropertyBasedElement, public ember::Object, public CanvasImageSource
{
public:
    enum StatusFlags : int {
        STATUS_OK = 0,
        CREATE_PENDING = 1,
        MISSING_SIZE_X = 2,
        MISSING_SIZE_Y = 4,
        CREATE_FAILED = 8,
    };

    /// Installed on whatever shows the canvas texture: marks the canvas seen when a
    /// traversal with mask bit 0x1000 passes.
    class CullCallback : public osg::NodeCallback
    {
    public:
        explicit CullCallback(const KSWeakPtr<Canvas>& canvas) : _canvas(canvas) {}
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        KSWeakPtr<Canvas> _canvas;
    };

    explicit Canvas(KSPropertyNode* node);
    ~Canvas() override;

    void setCanvasMgr(CanvasMgr* mgr) { _canvas_mgr = mgr; }
    CanvasMgr* getCanvasMgr() const { return _canvas_mgr; }

    static SystemAdapterPtr getSystemAdapter() { return systemAdapter(); }
    static void setSystemAdapter(SystemAdapterPtr adapter) { canvas::setSystemAdapter(std::move(adapter)); }

    bool isInit() const { return _texture.isAvailable(); }
    bool isRendering() const { return _texture.isAvailable(); }
    osg::Texture2D* getTexture() const { return _texture.getTexture(); }
    osg::ref_ptr<CullCallback> getCullCallback() const { return _cull_callback; }
    ODGauge& renderTarget() { return _texture; }

    void addParentCanvas(const KSWeakPtr<Canvas>& canvas);
    void addChildCanvas(const KSWeakPtr<Canvas>& canvas);
    void removeParentCanvas(const KSWeakPtr<Canvas>& canvas);
    void removeChildCanvas(const KSWeakPtr<Canvas>& canvas);

    GroupPtr getRootGroup() const { return _root_group; }
    GroupPtr createGroup(const std::string& name = "");
    GroupPtr getGroup(const std::string& name);
    GroupPtr getOrCreateGroup(const std::string& name);

    /// A layout filling the view (null: none); each update gives it the view rectangle.
    void setLayout(const LayoutItemRef& layout);
    LayoutItemRef getLayout() const { return _layout; }

    /// Null or an element of this canvas; others are refused (warned) and the focus stays.
    void setFocusElement(const ElementPtr& element);
    void clearFocusElement() { _focus_element.reset(); }

    /// Marks the canvas seen (render next frame); with `force` also changed.
    void enableRendering(bool force = false);

    void update(double dt) override;
    void onDestroy() override;

    /// Throws std::runtime_error without a root group.
    bool addEventListener(const std::string& type, const Element::EventListener& callback);
    bool dispatchEvent(const EventPtr& event);
    /// Hit test at the event's client position, then the dispatcher; false when the root
    /// group is hidden, the type is not one taken from outside, or the position is not a
    /// number.
    bool handleMouseEvent(const MouseEventPtr& event);
    /// To the focus element, else the root group.
    bool handleKeyboardEvent(const KeyboardEventPtr& event);
    bool propagateEvent(const EventPtr& event, const EventPath& path);

    // Placements. The factories are shared by every canvas of the process.
    /// Stores the factory under `type`, replacing (with a warning) one already there.
    static void addPlacementFactory(const std::string& type, PlacementFactory factory);
    /// Erases it (a warning when there is none); placements already built stay.
    static void removePlacementFactory(const std::string& type);
    /// Queues for rebuilding every built placement of that type ("" for all; a node without
    /// "type" counts as any type).
    void reloadPlacements(const std::string& type = std::string());
    /// Queues again every placement of that type that built nothing (none matched, or no
    /// factory was there); a node without "type" is an "object" placement.
    void retryEmptyPlacements(const std::string& type);
    /// The placements built for the "placement" node of that index (empty when none).
    const Placements& placements(size_t index) const;

    // Render to image: the first subscription switches "render-to-image" on (the next
    // update attaches an image and a CanvasImageCallback to the camera) and answers false;
    // once the callback is there a subscription answers true and the listener gets one
    // image after a later draw.
    bool subscribe(CanvasImageReadyListener* listener) override;
    void unsubscribe(CanvasImageReadyListener* listener) override;
    KSPropertyNode* getProps() const override { return PropertyBasedElement::getProps(); }

    void setSizeX(int sx);
    void setSizeY(int sy);
    int getSizeX() const { return _size_x; }
    int getSizeY() const { return _size_y; }
    void setViewWidth(int w);
    void setViewHeight(int h);
    int getViewWidth() const { return _texture.getViewSize().first; }
    int getViewHeight() const { return _texture.getViewSize().second; }
    /// (0, 0) to the view size.
    LayoutRect getViewport() const { return LayoutRect(0, 0, getViewWidth(), getViewHeight()); }

    int status() const { return _status; }
    /// Sets (or clears) `flags` in "status" and rewrites "status-msg".
    void setStatusFlags(int flags, bool set = true);

    void valueChanged(KSPropertyNode* node) override;
    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

private:
    void buildRenderTarget();
    void attachImageCallback();
    void queuePlacement(KSPropertyNode* node);
    void placementChanged(KSPropertyNode* placement, KSPropertyNode* child);
    void buildPlacements();
    void applySampling();
    osg::Vec4 backgroundColor() const;
    KSPropertyNode* statusChild(const char* name);

    CanvasMgr* _canvas_mgr = nullptr;
    EventDispatcher _event_dispatcher;
    int _size_x = -1;
    int _size_y = -1;
    int _view_width = -1;
    int _view_height = -1;
    int _status = 0;
    bool _sampling_dirty = false;
    std::atomic<bool> _render_dirty{true};
    std::atomic<bool> _visible{true};
    ODGauge _texture;
    GroupPtr _root_group;
    osg::ref_ptr<osg::MatrixTransform> _root_node;
    ElementWeakPtr _focus_element;
    LayoutItemRef _layout;
    osg::ref_ptr<CullCallback> _cull_callback;
    bool _render_always = false;
    std::vector<KSWeakPtr<Canvas>> _parent_canvases;
    std::vector<KSWeakPtr<Canvas>> _child_canvases;
    // By placement index; the nodes waiting to be built are held until then.
    std::vector<Placements> _placements;
    std::vector<KSPropertyNode_ptr> _dirty_placements;
};

} // namespace keelson::canvas
