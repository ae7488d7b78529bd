#pragma once
// The canvas element that holds other elements. Every child node of the group's node whose
// name has an element factory (childFactories(): "group" here, the other element types as
// they register) becomes a child element the moment it is added and is destroyed when it is
// removed. Children are drawn in the order of their scene nodes, which the group keeps
// sorted by each child's "z-index"; among equal values the one moved last is on top.
//
// Inheritable styles set on a group reach its descendants, also those made later, unless
// they hold a non-blank value of their own.
//
// Threads: main thread only.

#include "keelson/canvas/elements/element.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace keelson::canvas {

class Group;
using GroupPtr = KSSharedPtr<Group>;

class Group : public Element
{
public:
    static const std::string TYPE_NAME;

    Group(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle = {}, Element* parent = nullptr);
    ~Group() override;

    /// Registers the element types of this library in childFactories(), once per process.
    static void staticInit();

    /// The factory of a child type, or none; derived groups may answer other names.
    virtual ChildFactory getChildFactory(const std::string& type) const;

    /// A new child node of `type` at the first free index (and its "id" when not empty);
    /// the element made for it, or null.
    ElementPtr createChild(const std::string& type, const std::string& id = "");
    ElementPtr getChild(const KSPropertyNode* node) const;
    /// The first direct child, in drawing order, whose "id" is `id`.
    ElementPtr getChild(const std::string& id) const;
    ElementPtr getChildByIndex(size_t index) const;
    size_t numChildren() const;
    /// The direct child with `id` when it is of `type`; null (warned) when it is of another
    /// type; otherwise a new child.
    ElementPtr getOrCreateChild(const std::string& type, const std::string& id);
    /// The first element with `id` below the group: all direct children before any deeper
    /// element, each child group's subtree before the next child group's.
    ElementPtr getElementById(const std::string& id) const;

    // The same for an element class T: T::TYPE_NAME is the type, and the element is given
    // as a T (null when it is of another class).
    template <class T>
    KSSharedPtr<T> createChild(const std::string& id = "")
    {
        return as<T>(createChild(T::TYPE_NAME, id));
    }
    template <class T>
    KSSharedPtr<T> getChild(const std::string& id) const
    {
        return as<T>(getChild(id));
    }
    template <class T>
    KSSharedPtr<T> getOrCreateChild(const std::string& id)
    {
        return as<T>(getOrCreateChild(T::TYPE_NAME, id));
    }

    Group* asGroup() override { return this; }
    /// The children from the one drawn on top down, until one accepts.
    bool traverse(EventVisitor& visitor) override;
    void clearEventListener() override;
    bool setStyle(const KSPropertyNode* child, const StyleSetter* style = nullptr) override;
    osg::BoundingBox getTransformedBounds(const osg::Matrix& m) const override;

    /// A removed element child is destroyed with its node.
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

protected:
    using Element::childAdded;
    using Element::childRemoved;
    void childAdded(KSPropertyNode* child) override;
    void childChanged(KSPropertyNode* child) override;
    void updateImpl(double dt) override;

    /// Moves `element` among the children so that it lands after every neighbour with a
    /// z-index up to `z` and before every one with a greater z-index.
    void handleZIndexChanged(Element& element, int z);
    ElementPtr findChild(const KSPropertyNode* node, const std::string& id) const;
    /// The group's scene node, or null after a warning naming `operation` when it is gone.
    osg::MatrixTransform* liveNode(const char* operation) const;

private:
    template <class T>
    static KSSharedPtr<T> as(const ElementPtr& element)
    {
        return KSSharedPtr<T>(dynamic_cast<T*>(element.get()));
    }

    friend class Element;
    /// Notes `child` for the next update; the group asks its own group for one.
    void queueUpdate(Element& child);
    /// Whether the children of `element`'s kind are brought up to date only when marked
    /// dirty: groups, whose update does nothing else. Any other kind of child is updated
    /// every frame, with all its siblings.
    static bool updatesOnlyWhenDirty(const Element& element);

    /// getElementById below this group, the id's hash taken once.
    ElementPtr findById(const std::string& id, uint32_t idHash) const;
    /// The child element made for each child node (held by its scene node, not here).
    std::unordered_map<const KSPropertyNode*, WeakElementRef> _children_by_node;
    /// The children marked dirty since the last update, and how many children are of a
    /// kind updated every frame.
    std::vector<KSWeakPtr<Element>> _update_queue;
    int _children_updated_every_frame = 0;
};

} // namespace keelson::canvas
