#pragma once
// Objects made, configured and destroyed through the property tree. A PropertyBasedMgr
// watches the children of one name under its root: writing such a child creates an element
// (through the factory), values below it configure the element, removing it destroys the
// element. Canvases, canvas elements and canvas windows are managed so.
//
// Elements also carry the "data-" convention by which scripts keep free-form values on an
// element: the key myValue lives in the child "data-my-value".
//
// Threads: main thread only; everything arrives from property notifications or update().

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/weak_referenced.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PropertyBasedElement : public KSPropertyChangeListener, public virtual KSVirtualWeakReferenced
{
public:
    /// Keeps a handle on the node and listens to it.
    explicit PropertyBasedElement(KSPropertyNode* node);
    ~PropertyBasedElement() override;

    virtual void update(double dt) = 0;
    /// Called by the manager before it drops the element.
    virtual void onDestroy() {}

    KSPropertyNode* getProps() const { return _node.get(); }
    /// Removes the element's node from its parent (which, under a manager, destroys it).
    void removeNodeFromParent();
    /// Stops listening to the node (for subclasses going away early).
    void detachFromNode();

    /// The node of a data value, or null; an invalid key logs "Invalid data-prop name: <key>".
    KSPropertyNode* dataPropNode(const std::string& key, bool create);
    void setDataValue(const std::string& key, int64_t value);
    void setDataValue(const std::string& key, double value);
    void setDataValue(const std::string& key, const std::string& value);
    void setDataValue(const std::string& key, const char* value) { setDataValue(key, std::string(value)); }
    bool hasDataValue(const std::string& key);
    void removeDataValue(const std::string& key);

    /// myValue -> "data-my-value"; empty when a "-" is followed by a lower-case letter.
    static std::string dataKeyToAttributeName(const std::string& key);
    /// "data-my-value" -> myValue; empty without the "data-" prefix.
    static std::string dataAttributeToKey(const std::string& name);

protected:
    KSSharedPtr<KSPropertyNode> _node;

private:
    bool _listening = false;
};

using PropertyBasedElementPtr = KSSharedPtr<PropertyBasedElement>;

class PropertyBasedMgr : public KSSubsystem, public KSPropertyChangeListener
{
public:
    using ElementFactory = std::function<PropertyBasedElementPtr(KSPropertyNode*)>;

    /// Children of `root` named `name_elements` become elements made by `factory`.
    PropertyBasedMgr(KSSharedPtr<KSPropertyNode> root, std::string name_elements, ElementFactory factory);
    ~PropertyBasedMgr() override;

    /// Listens to the root and makes elements for the children that exist already.
    void init() override;
    /// Removes every managed child (destroying the elements) and stops listening.
    void shutdown() override;
    /// Updates every element in index order.
    void update(double dt) override;

    /// A new child at the first free index; its "name" child is set when `name` is not
    /// empty. The element made for it, or null.
    PropertyBasedElementPtr createElementNamed(const std::string& name);
    PropertyBasedElementPtr elementAt(size_t index) const;
    /// The first element whose node's "name" equals `name`; null for an empty name.
    PropertyBasedElementPtr findElementByName(const std::string& name) const;
    virtual const KSPropertyNode* propertyRoot() const { return _props.get(); }

    /// Child indices from 0 up to this bound are managed; others are refused, so a stray
    /// texture[2000000000] cannot make the manager allocate billions of slots.
    static constexpr int MAX_ELEMENTS = 1 << 16;

protected:
    virtual void onElementCreated(PropertyBasedElementPtr element) {}

    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

    KSSharedPtr<KSPropertyNode> _props;
    const std::string _name_elements;
    std::vector<PropertyBasedElementPtr> _elements;
    ElementFactory _element_factory;
};
