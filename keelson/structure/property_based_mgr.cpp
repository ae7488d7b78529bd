/*
 * Keeps a vector of elements in step with the like-named children of a root node; the vector index
 * is the child index. The property tree drives it: childAdded calls the factory and fills a slot,
 * childRemoved empties it, and createElementNamed and shutdown merely edit the tree and rely on
 * those callbacks. init() must therefore run before elements are created. Each element holds its
 * node, listens to it, and stores free-form data in children whose names are converted from script
 * keys.
 */
#include "keelson/structure/property_based_mgr.hpp"

#include "keelson/debug/logstream.hpp"

#include <cctype>

// --- PropertyBasedElement ----------------------------------------------------------------------

PropertyBasedElement::PropertyBasedElement(KSPropertyNode* node) : _node(node)
{
    if (_node) {
        _node->addChangeListener(this);
        _listening = true;
    }
}

PropertyBasedElement::~PropertyBasedElement()
{
    detachFromNode();
    _node.reset();
}

void PropertyBasedElement::removeNodeFromParent()
{
    // Nothing happens without a node or for a node with no parent. Under a manager the removal
    // comes back through childRemoved, which gives up the manager's reference, so a caller that
    // goes on using the element needs a handle of its own.
    if (!_node)
        return;
    if (KSPropertyNode* parent = _node->getParent())
        parent->removeChild(_node->getNameString(), _node->getIndex());
}

void PropertyBasedElement::detachFromNode()
{
    // The flag lets a subclass detach early and the destructor detach again without removing the
    // listener twice.
    if (_node && _listening)
        _node->removeChangeListener(this);
    _listening = false;
}

std::string PropertyBasedElement::dataKeyToAttributeName(const std::string& key)
{
    std::string out = "data-";
    for (size_t i = 0; i < key.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        // Refused because the way back would be ambiguous: "my-value" would give "data-my-value",
        // the same name as myValue.
        if (c == '-' && i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1])))
            return {};
        if (std::isupper(c)) {
            out += '-';
            out += static_cast<char>(std::tolower(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string PropertyBasedElement::dataAttributeToKey(const std::string& name)
{
    static const std::string prefix = "data-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::string out;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Only a "-" before a lower-case letter marks a capital, and ++i consumes that letter;
        // other dashes are kept. So "data-a--b" gives "a-B", which converts back to "data-a--b".
        if (c == '-' && i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]))) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[++i])));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

KSPropertyNode* PropertyBasedElement::dataPropNode(const std::string& key, bool create)
{
    const std::string name = dataKeyToAttributeName(key);
    // A valid key always yields at least "data-", so an empty result can only mean a refused key.
    if (name.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "Invalid data-prop name: " << key);
        return nullptr;
    }
    if (!_node)
        return nullptr;
    try {
        return _node->getNode(name, create);
    } catch (const std::string& error) {
        // A key that is not a valid node name (a blank, a bracket, ...).
        KS_LOG(KS_GENERAL, KS_WARN, "Invalid data-prop name: " << key << ": " << error);
        return nullptr;
    }
}

void PropertyBasedElement::setDataValue(const std::string& key, int64_t value)
{
    if (KSPropertyNode* node = dataPropNode(key, true))
        node->setLongValue(value);
}

void PropertyBasedElement::setDataValue(const std::string& key, double value)
{
    if (KSPropertyNode* node = dataPropNode(key, true))
        node->setDoubleValue(value);
}

void PropertyBasedElement::setDataValue(const std::string& key, const std::string& value)
{
    if (KSPropertyNode* node = dataPropNode(key, true))
        node->setStringValue(value);
}

bool PropertyBasedElement::hasDataValue(const std::string& key)
{
    // Looks without creating, so asking leaves the tree unchanged. An invalid key is logged and
    // answers false.
    return dataPropNode(key, false) != nullptr;
}

void PropertyBasedElement::removeDataValue(const std::string& key)
{
    if (KSPropertyNode* node = dataPropNode(key, false))
        _node->removeChild(node);
}

// --- PropertyBasedMgr --------------------------------------------------------------------------

PropertyBasedMgr::PropertyBasedMgr(KSSharedPtr<KSPropertyNode> root, std::string name_elements,
                                   ElementFactory factory)
    : _props(std::move(root)), _name_elements(std::move(name_elements)), _element_factory(std::move(factory))
{
}

PropertyBasedMgr::~PropertyBasedMgr() = default;

void PropertyBasedMgr::init()
{
    // Listening comes first, so that the replay of the existing children reaches childAdded and
    // makes their elements.
    _props->addChangeListener(this);
    _props->fireCreatedRecursive();
}

void PropertyBasedMgr::shutdown()
{
    // The children go while the manager still listens; in the other order childRemoved would not
    // run and onDestroy() would be skipped.
    _props->removeAllChildren();
    _props->removeChangeListener(this);
}

// The copied handle keeps an element alive through its own update even if that update removes its
// node. Empty slots, left by removed or skipped indices, are passed over.
void PropertyBasedMgr::update(double dt)
{
    // By index: an element's update may create or remove elements.
    for (size_t i = 0; i < _elements.size(); ++i)
        if (PropertyBasedElementPtr element = _elements[i])
            element->update(dt);
}

PropertyBasedElementPtr PropertyBasedMgr::createElementNamed(const std::string& name)
{
    // The element is made by childAdded during this call, before "name" is written, so the factory
    // and onElementCreated do not see the name yet.
    KSPropertyNode* node = _props->addChild(_name_elements, 0, false);
    if (!name.empty())
        node->setStringValue("name", name);
    // Null when the index was refused or the factory made nothing; the new child node stays in the
    // tree either way.
    return elementAt(static_cast<size_t>(node->getIndex()));
}

PropertyBasedElementPtr PropertyBasedMgr::elementAt(size_t index) const
{
    return index < _elements.size() ? _elements[index] : PropertyBasedElementPtr();
}

PropertyBasedElementPtr PropertyBasedMgr::findElementByName(const std::string& name) const
{
    // A node without a name reads as "", so an empty name would otherwise match the first unnamed
    // element.
    if (name.empty())
        return {};
    for (const auto& element : _elements)
        if (element && element->getProps() && name == element->getProps()->getStringValue("name", ""))
            return element;
    return {};
}

void PropertyBasedMgr::childAdded(KSPropertyNode* parent, KSPropertyNode* child)
{
    // Notifications from deeper nodes arrive here too; only direct children of the root with the
    // managed name become elements.
    if (parent != _props.get() || child->getNameString() != _name_elements)
        return;
    const int index = child->getIndex();
    if (index < 0 || index >= MAX_ELEMENTS) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "Ignoring " << _name_elements << "[" << index << "]: index outside 0 to " << MAX_ELEMENTS - 1);
        return;
    }
    const size_t i = static_cast<size_t>(index);
    if (i >= _elements.size()) {
        // With 2 slots, a child at index 4 logs the warning and grows the vector to 5, leaving
        // slots 2 and 3 null until children with those indices appear.
        if (i > _elements.size())
            KS_LOG(KS_GENERAL, KS_WARN, "Skipping unused " << _name_elements << " slot(s)!");
        _elements.resize(i + 1);
    } else if (_elements[i]) {
        KS_LOG(KS_GENERAL, KS_WARN, _name_elements << "[" << index << "] already exists!");
        _elements[i]->onDestroy();
    }
    PropertyBasedElementPtr element = _element_factory ? _element_factory(child) : PropertyBasedElementPtr();
    _elements[i] = element;
    // Called even when there is no factory or it returned null, so an override must check its
    // argument.
    onElementCreated(element);
}

void PropertyBasedMgr::childRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (parent != _props.get()) {
        child->fireChildrenRemovedRecursive();
        return;
    }
    if (child->getNameString() != _name_elements)
        return;
    const int index = child->getIndex();
    // The slot is emptied but the vector is not shortened, so the elements behind it keep matching
    // their child indices.
    if (index >= 0 && static_cast<size_t>(index) < _elements.size()) {
        // Out of the slot first: onDestroy() may look the manager up.
        PropertyBasedElementPtr element = std::move(_elements[index]);
        _elements[index].reset();
        if (element)
            element->onDestroy();
    } else {
        KS_LOG(KS_GENERAL, KS_WARN, "can't removed unknown " << _name_elements << "[" << index << "]!");
    }
}
