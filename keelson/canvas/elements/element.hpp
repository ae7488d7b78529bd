#pragma once
// The base of everything drawn on a canvas. An element is bound to one property node and
// listens to it: writing properties below that node is how scripts, dialogs and instruments
// change it. It owns one MatrixTransform of the canvas scene graph carrying its transform
// stack ("tf[i]"), visibility, blend state and clip rectangle; subclasses hang their
// drawable below it.
//
// Ownership: the scene node's user data holds the element, so an element lives while its
// node is in the scene graph (or someone else holds it); the element only observes its node.
//
// Hot path: property notifications only set dirty bits; update() rebuilds the matrix and
// blend function once a frame when they changed. Hidden elements do no work.
//
// Threads: main thread only. The clip's scissor is read on the draw thread through a copy
// taken in the update traversal (relative_scissor.hpp).
//
// Errors: bad values are logged or read as their type's default; the element keeps its
// last good state.

#include "keelson/canvas/elements/relative_scissor.hpp"
#include "keelson/canvas/event.hpp"
#include "keelson/scene/material/startup_tables.hpp"
#include "keelson/structure/property_based_mgr.hpp"

#include <osg/BoundingBox>
#include <osg/Drawable>
#include <osg/MatrixTransform>
#include <osg/observer_ptr>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace keelson::canvas {

class Canvas;
class EventVisitor;
using CanvasWeakPtr = KSWeakPtr<Canvas>;
class Element;
using ElementPtr = KSSharedPtr<Element>;

/// A weak handle on an element beside the element's address, which peek() answers without
/// taking a reference.
struct WeakElementRef {
    WeakElementRef() = default;
    explicit WeakElementRef(Element* element);
    /// A strong handle, or null once the element is gone.
    ElementPtr lock() const noexcept;
    /// The element while it lives (no reference taken), else null.
    Element* peek() const noexcept { return weak.expired() ? nullptr : element; }

    KSWeakPtr<Element> weak;
    Element* element = nullptr;
};

/// An element's scene node. A group keeps its children in ascending z-index order and
/// beside them, in the same order, the z-index each was placed by: its searches halve over
/// those numbers without visiting the children, and a child changes places with one rotation
/// of the child list, which swaps the handles (a removal and an insertion would count every
/// handle up and down again that moves over). A second list beside them holds each child's
/// key: its id hash and, in the two low bits, whether it is an element node and whether it
/// holds element nodes. A change of places moves these three lists and nothing else.
class ElementNode : public osg::MatrixTransform
{
public:
    /// The z-index the child at `i` was placed by (0 for one placed by nobody).
    int childZIndex(unsigned i) const { return i < _child_z.size() ? _child_z[i] : 0; }
    /// Whether the child at `i` may have the id whose hash is `idHash` (false: it has not).
    bool childMayHaveId(unsigned i, uint32_t idHash) const
    {
        return i >= _child_key.size() || ((_child_key[i] ^ idHash) & kKeyHashMask) == 0;
    }
    /// Whether the child at `i` may hold element nodes below it (false: it holds none).
    bool childMayHaveElements(unsigned i) const
    {
        return i >= _child_key.size() || (_child_key[i] & kKeyHasElements);
    }
    /// The element of the child at `i`, or null when that child is no element node.
    Element* childElement(unsigned i) const
    {
        return i < _child_key.size() && (_child_key[i] & kKeyIsElement)
                   ? static_cast<const ElementNode*>(_children[i].get())->_element
                   : nullptr;
    }
    /// Asks for the line of the child at `i` that links it to its element, a step before a
    /// hit test gets there (prefetchChildElement() the step after).
    void prefetchChild(unsigned i) const
    {
        if (i < _child_key.size() && (_child_key[i] & kKeyIsElement))
            __builtin_prefetch(&static_cast<const ElementNode*>(_children[i].get())->_element);
    }
    /// Asks for the lines of the element of the child at `i` that a hit test reads.
    inline void prefetchChildElement(unsigned i) const;
    /// Takes the element's id: kept as its hash here and in each parent's list beside it.
    void setId(const std::string& id);
    static uint32_t idHash(const std::string& id) { return static_cast<uint32_t>(std::hash<std::string>()(id)); }
    /// The index of `child`, looked for among the children placed by its own z-index first;
    /// getNumChildren() when it is not a child.
    unsigned findChild(const osg::Node* child) const;
    /// The same for a child known to be an element node.
    unsigned findChild(const ElementNode* child) const;
    /// Places the child at `from` by `z`: at `to`, the others keeping their order. False when
    /// either index is out of range.
    bool moveChild(unsigned from, unsigned to, int z);

protected:
    ~ElementNode() override = default;
    void childRemoved(unsigned pos, unsigned count) override;
    void childInserted(unsigned pos) override;
    /// Replacing a child keeps the lists beside the children in step.
    bool setChild(unsigned i, osg::Node* node) override;

private:
    friend class Element;
    /// Tells each parent whether this node holds element nodes.
    void elementChildrenChanged();

    // A child's key: the high bits of its id hash, whether it is an element node, and
    // whether it holds element nodes itself (searches skip the subtrees that cannot hold an
    // element without visiting them). One list where there were three: a change of places
    // moves each list once, and a byte list's move cost about what a word list's did.
    static constexpr uint32_t kKeyIsElement = 1u;
    static constexpr uint32_t kKeyHasElements = 2u;
    static constexpr uint32_t kKeyHashMask = ~3u;
    static uint32_t childKey(uint32_t idHash, bool isElement, bool hasElements)
    {
        return (idHash & kKeyHashMask) | (isElement ? kKeyIsElement : 0u) | (hasElements ? kKeyHasElements : 0u);
    }
    /// The index of `child`, among the children from `first` to `last` placed by its own
    /// z-index; `last` when it is not among them.
    unsigned findInRun(const ElementNode* child, unsigned first, unsigned last) const;

    std::vector<int> _child_z;
    std::vector<uint32_t> _child_key;
    unsigned _element_children = 0;
    uint32_t _id_hash = idHash(std::string());
    // The element whose node this is: the node's user data holds it, so it lives at least
    // as long as the node.
    Element* _element = nullptr;
    // What this node was placed by in its parent.
    int _placed_z = 0;
    // Where in its parent this node was last found or put: where the parent's search for it
    // starts. Only a hint; a wrong one costs a longer search.
    mutable unsigned _index_hint = 0;
};

class Element : public PropertyBasedElement
{
public:
    /// Inheritable style values an ancestor supplies, by style name.
    using Style = std::map<std::string, KSPropertyNode_ptr>;
    using EventListener = std::function<void(const EventPtr&)>;
    using ReferenceFrame = RelativeScissor::ReferenceFrame;

    enum TransformType : int32_t { TT_NONE = 0, TT_MATRIX, TT_TRANSLATE, TT_ROTATE, TT_SCALE };

    /// The scene node's user data: the scene graph's hold on the element.
    class OSGUserData : public osg::Referenced
    {
    public:
        explicit OSGUserData(ElementPtr e) : element(std::move(e)) {}
        ElementPtr element;
    };

    ~Element() override = 0;

    void valueChanged(KSPropertyNode* node) override;
    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

    /// Runs updateImpl when visible.
    void update(double dt) override;
    /// Leaves the scene graph, hides the node and stops listening.
    void onDestroy() override;

    virtual void clearEventListener();
    /// Runs the listeners of the event's type in registration order; false without any.
    virtual bool handleEvent(const EventPtr& event);
    /// The visitor's apply() when the element is visible, else false.
    virtual bool accept(EventVisitor& visitor);
    /// The parent's accept(); true at the root.
    virtual bool ascend(EventVisitor& visitor);
    /// Passes the visitor to the children (groups); true for a plain element.
    virtual bool traverse(EventVisitor& visitor);
    /// Sends `event` to this element and, while it bubbles, its ancestors (through the
    /// canvas); false when the canvas is gone.
    bool dispatchEvent(const EventPtr& event);
    /// Gives this element the keyboard focus of its canvas; nothing once the canvas is gone.
    void setFocus();
    virtual bool hitBound(const osg::Vec2f& global, const osg::Vec2f& parent, const osg::Vec2f& local) const;
    virtual void setVisible(bool visible);
    virtual bool isVisible() const;
    /// Applies one style value; false when it may not apply or no setter fits.
    virtual bool setStyle(const KSPropertyNode* child, const StyleSetter* style = nullptr);
    virtual osg::BoundingBox getTransformedBounds(const osg::Matrix& m) const;
    virtual osg::StateSet* getOrCreateStateSet();

    ElementPtr getParent() const { return _parent.lock(); }
    /// The "id" property, kept as it is written (groups search children by it).
    const std::string& getId() const { return _id; }
    /// This element as a group, or null (cheaper than a cast on the search paths).
    virtual Group* asGroup() { return nullptr; }
    CanvasWeakPtr getCanvas() const { return _canvas; }
    const Style& inheritedStyles() const { return _style; }

    /// Registers `callback` for the named type (a new name becomes a custom type).
    bool addEventListener(const std::string& type, const EventListener& callback);
    size_t countListeners(int type) const;

    /// Asks for the lines of this element a hit test reads (its class, its node's and its
    /// drawable's links and its inverse matrix), before it gets there.
    void prefetchHitData() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(&_scene_node);
        __builtin_prefetch(&_drawable);
        __builtin_prefetch(&_inverse);
        __builtin_prefetch(reinterpret_cast<const char*>(&_inverse) + 64);
    }
    osg::BoundingBox getBoundingBox() const;
    osg::BoundingBox getTightBoundingBox();
    /// The element's transform node: the attached one, else the one not yet handed over.
    /// Main thread: the node is dropped only there, so the observer's unlocked read is enough.
    /// Inline: each step of a hit test asks for it three times.
    osg::MatrixTransform* getSceneNode() const
    {
        if (osg::MatrixTransform* node = _scene_node.get())
            return node;
        return _new_scene_node.get();
    }
    /// Hands the new scene node to whoever attaches it (the parent group, the canvas);
    /// until then the element holds it. Null after the first call.
    osg::ref_ptr<osg::MatrixTransform> releaseSceneNode()
    {
        // osg::ref_ptr has no move: drop the element's hold explicitly, or node and element
        // would hold each other for ever.
        osg::ref_ptr<osg::MatrixTransform> node = _new_scene_node;
        _new_scene_node = nullptr;
        return node;
    }
    void setDrawable(osg::Drawable* drawable);
    osg::Drawable* getDrawable() const { return _drawable.get(); }

    // Transforms: tf[0] acts on a point first; the matrix maps element to parent coordinates.
    osg::Matrix getTransformMatrix();
    osg::Vec2f toLocalPosition(const osg::Vec2f& parentPos);
    const std::vector<int32_t>& transformTypes() const { return _transform_types; }
    void setTfTranslation(int index, float x, float y);
    void setTfRotation(int index, float radians);
    void setTfEnabled(int index, bool enabled);

    // Clipping.
    void setClip(const std::string& clip);
    void setClipReference(ReferenceFrame frame);
    static ReferenceFrame readReferenceFrame(const KSPropertyNode* node);
    const RelativeScissor* scissor() const { return _scissor.get(); }

    // Styles: one registry (styleSetters()) shared by every element class.
    using TypedSetter = std::function<bool(Element&, const KSPropertyNode*)>;
    /// Appends `setter` to the setters of `name`; the first that fits an element runs.
    static void registerStyle(const std::string& name, const std::string& animationType, TypedSetter setter,
                              bool inheritable);
    /// The same for a member function of class C taking one value (std::string, bool, int,
    /// float or ReferenceFrame); it fits only elements of class C.
    template <typename C, typename V>
    static void registerStyle(const std::string& name, const std::string& animationType, void (C::*method)(V),
                              bool inheritable = false)
    {
        registerStyle(name, animationType, [method](Element& e, const KSPropertyNode* node) {
            C* target = dynamic_cast<C*>(&e);
            if (!target)
                return false;
            (target->*method)(readStyleValue<std::decay_t<V>>(node));
            return true;
        }, inheritable);
    }
    static void registerStyles();
    static const StyleSetter* findStyle(const std::string& name);
    bool mayApplyStyle(const KSPropertyNode* child) const;
    bool runStyleSetters(const KSPropertyNode* child, const StyleSetter* style);
    static bool isEmptyStyleValue(const KSPropertyNode* node);
    const KSPropertyNode* inheritedStyleNode(const KSPropertyNode* child) const;
    void setupStyle();

    template <typename V>
    static V readStyleValue(const KSPropertyNode* node);

protected:
    Element(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent);

    // Hooks for subclasses: a node below the element that is neither a transform nor a style.
    virtual void childAdded(KSPropertyNode* child) {}
    virtual void childRemoved(KSPropertyNode* child) {}
    virtual void childChanged(KSPropertyNode* child) {}
    /// The per-frame work; subclasses extend it and call it.
    virtual void updateImpl(double dt);

    /// Brings the node's matrix up to the "tf" values when they changed.
    void rebuildMatrix()
    {
        if (_attributes_dirty & TRANSFORM)
            rebuildDirtyMatrix();
    }
    void rebuildDirtyMatrix();

    enum DirtyBits : uint32_t { TRANSFORM = 1, BLEND_FUNC = 2 };
    /// Sets dirty bits (none: asks for an update only) and puts the element in its group's
    /// list of children to update, once until it is updated.
    void markDirty(uint32_t bits);

    CanvasWeakPtr _canvas;
    WeakElementRef _parent;
    uint32_t _attributes_dirty = 0;
    osg::observer_ptr<osg::MatrixTransform> _scene_node;
    osg::ref_ptr<osg::MatrixTransform> _new_scene_node;
    std::vector<int32_t> _transform_types;
    Style _style;
    osg::ref_ptr<RelativeScissor> _scissor;
    /// The listeners of each event type. A dispatch holds the list it walks; adding a
    /// listener meanwhile copies the list first, so the walk never sees it change.
    using ListenerList = std::vector<EventListener>;
    std::map<int, std::shared_ptr<ListenerList>> _listener;
    osg::ref_ptr<osg::Drawable> _drawable;

private:
    void updateBlendFunc();

    friend class Group;
    std::string _id;
    // In the parent group's list of children to update.
    bool _update_queued = false;
    osg::Matrix _inverse;
    bool _inverse_dirty = true;
};

template <>
std::string Element::readStyleValue<std::string>(const KSPropertyNode* node);
template <>
bool Element::readStyleValue<bool>(const KSPropertyNode* node);
template <>
int Element::readStyleValue<int>(const KSPropertyNode* node);
template <>
float Element::readStyleValue<float>(const KSPropertyNode* node);
template <>
Element::ReferenceFrame Element::readStyleValue<Element::ReferenceFrame>(const KSPropertyNode* node);

inline WeakElementRef::WeakElementRef(Element* e) : weak(e), element(e) {}

inline ElementPtr WeakElementRef::lock() const noexcept { return weak.lock(); }

void ElementNode::prefetchChildElement(unsigned i) const
{
    if (const Element* element = childElement(i))
        element->prefetchHitData();
}

} // namespace keelson::canvas
