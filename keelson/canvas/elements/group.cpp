#include "keelson/canvas/elements/group.hpp"

#include "keelson/debug/logstream.hpp"

#include <vector>

namespace keelson::canvas {

namespace {

ElementPtr elementOf(osg::Node* node)
{
    if (!node)
        return {};
    auto* data = dynamic_cast<Element::OSGUserData*>(node->getUserData());
    return data ? data->element : ElementPtr();
}

int zIndexOf(osg::Node* node)
{
    ElementPtr element = elementOf(node);
    return element ? element->getProps()->getIntValue("z-index", 0) : 0;
}

std::string idOf(const Element& element)
{
    return element.getProps()->getStringValue("id", "");
}

} // namespace

Group::Group(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : Element(canvas, node, parentStyle, parent)
{
    staticInit();
}

Group::~Group() = default;

void Group::staticInit()
{
    static const bool done = [] {
        childFactories()[names::GROUP] = [](Group& parent, KSPropertyNode* node) -> ElementPtr {
            return ElementPtr(new Group(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
        };
        return true;
    }();
    (void)done;
}

ChildFactory Group::getChildFactory(const std::string& type) const
{
    const auto& factories = childFactories();
    auto it = factories.find(type);
    return it == factories.end() ? ChildFactory() : it->second;
}

osg::MatrixTransform* Group::liveNode(const char* operation) const
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node && operation)
        KS_LOG(KS_GENERAL, KS_WARN, "canvas::Group::" << operation << ": Group has expired.");
    return node;
}

ElementPtr Group::createChild(const std::string& type, const std::string& id)
{
    KSPropertyNode* node = _node->addChild(type, 0, false);
    if (!id.empty())
        node->setStringValue("id", id);
    return getChild(node);
}

ElementPtr Group::getChild(const KSPropertyNode* node) const
{
    return findChild(node, "");
}

ElementPtr Group::getChild(const std::string& id) const
{
    return findChild(nullptr, id);
}

size_t Group::numChildren() const
{
    osg::MatrixTransform* node = getSceneNode();
    return node ? node->getNumChildren() : 0;
}

ElementPtr Group::getChildByIndex(size_t index) const
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node || index >= node->getNumChildren())
        return {};
    return elementOf(node->getChild(static_cast<unsigned>(index)));
}

ElementPtr Group::findChild(const KSPropertyNode* prop, const std::string& id) const
{
    osg::MatrixTransform* node = liveNode("findChild");
    if (!node)
        return {};
    for (unsigned i = 0; i < node->getNumChildren(); ++i) {
        ElementPtr element = elementOf(node->getChild(i));
        if (!element)
            continue;
        if (prop ? element->getProps() == prop : idOf(*element) == id)
            return element;
    }
    return {};
}

ElementPtr Group::getOrCreateChild(const std::string& type, const std::string& id)
{
    if (ElementPtr child = getChild(id)) {
        if (child->getProps()->getNameString() == type)
            return child;
        KS_LOG(KS_GENERAL, KS_WARN,
               "Group::getOrCreateChild: type missmatch! ('" << type << "' != '" << child->getProps()->getNameString()
                                                             << "', id = '" << id << "')");
        return {};
    }
    return createChild(type, id);
}

ElementPtr Group::getElementById(const std::string& id) const
{
    osg::MatrixTransform* node = liveNode("getElementById");
    if (!node)
        return {};
    std::vector<Group*> groups;
    for (unsigned i = 0; i < node->getNumChildren(); ++i) {
        auto* data = dynamic_cast<OSGUserData*>(node->getChild(i)->getUserData());
        if (!data || !data->element)
            continue;
        Element* element = data->element.get();
        if (element->getProps()->getStringValue("id", "") == id)
            return data->element;
        if (auto* group = dynamic_cast<Group*>(element))
            groups.push_back(group);
    }
    for (Group* group : groups)
        if (ElementPtr found = group->getElementById(id))
            return found;
    return {};
}

void Group::clearEventListener()
{
    Element::clearEventListener();
    osg::MatrixTransform* node = liveNode("clearEventListener");
    if (!node)
        return;
    for (unsigned i = 0; i < node->getNumChildren(); ++i)
        if (ElementPtr element = elementOf(node->getChild(i)))
            element->clearEventListener();
}

bool Group::setStyle(const KSPropertyNode* child, const StyleSetter* style)
{
    if (!mayApplyStyle(child))
        return false;
    if (!style)
        style = findStyle(child->getNameString());
    bool handled = runStyleSetters(child, style);
    if (!style || !style->inheritable)
        return handled;
    osg::MatrixTransform* node = liveNode("setStyle");
    if (!node)
        return false;
    for (unsigned i = 0; i < node->getNumChildren(); ++i)
        if (ElementPtr element = elementOf(node->getChild(i)))
            handled |= element->setStyle(child, style);
    return handled;
}

osg::BoundingBox Group::getTransformedBounds(const osg::Matrix& m) const
{
    osg::BoundingBox box;
    osg::MatrixTransform* node = liveNode("getTransformedBounds");
    if (!node)
        return box;
    for (unsigned i = 0; i < node->getNumChildren(); ++i) {
        ElementPtr element = elementOf(node->getChild(i));
        if (!element || !element->isVisible())
            continue;
        const osg::BoundingBox childBox = element->getTransformedBounds(element->getTransformMatrix() * m);
        if (childBox.valid())
            box.expandBy(childBox);
    }
    return box;
}

void Group::childAdded(KSPropertyNode* child)
{
    if (child->getParent() != _node.get())
        return;
    if (ChildFactory factory = getChildFactory(child->getNameString())) {
        osg::MatrixTransform* node = liveNode("childAdded");
        if (!node)
            return;
        ElementPtr element = factory(*this, child);
        if (!element)
            return;
        node->addChild(element->releaseSceneNode());
        handleZIndexChanged(element, 0);
        return;
    }
    if (const StyleSetter* style = findStyle(child->getNameString()); style && style->inheritable)
        _style[child->getNameString()] = child;
}

void Group::childRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (parent != _node.get() || child->getNameString() == names::TF) {
        Element::childRemoved(parent, child);
        return;
    }
    if (!getChildFactory(child->getNameString())) {
        _style.erase(child->getNameString());
        Element::childRemoved(parent, child);
        return;
    }
    if (!getSceneNode())
        return;
    if (ElementPtr element = getChild(child))
        element->onDestroy();
    else
        KS_LOG(KS_OPENGL, KS_WARN,
               "can't removed unknown child " << child->getNameString() << "[" << child->getIndex() << "]");
}

void Group::childChanged(KSPropertyNode* child)
{
    KSPropertyNode* parent = child->getParent();
    if (parent && parent->getParent() == _node.get() && child->getNameString() == "z-index")
        handleZIndexChanged(getChild(parent), child->getIntValue());
}

void Group::handleZIndexChanged(const ElementPtr& element, int z)
{
    osg::MatrixTransform* node = getSceneNode();
    if (!element || !node)
        return;
    osg::MatrixTransform* childNode = element->getSceneNode();
    const unsigned n = node->getNumChildren();
    const unsigned old = childNode ? node->getChildIndex(childNode) : n;
    if (old >= n)
        return;
    unsigned pos = old;
    // Up: over every following child with a z-index of z or less.
    for (unsigned i = old + 1; i < n && zIndexOf(node->getChild(i)) <= z; ++i)
        pos = i;
    // Down: before every preceding child with a greater z-index.
    if (pos == old)
        for (unsigned i = old; i > 0 && zIndexOf(node->getChild(i - 1)) > z; --i)
            pos = i - 1;
    if (pos == old)
        return;
    osg::ref_ptr<osg::Node> keep = childNode;
    node->removeChild(old);
    node->insertChild(pos, keep.get());
    KS_LOG(KS_GENERAL, KS_DEBUG, "canvas::Group: Moved element " << old << " to position " << pos);
}

void Group::updateImpl(double dt)
{
    Element::updateImpl(dt);
    for (size_t i = 0; i < numChildren(); ++i)
        if (ElementPtr element = getChildByIndex(i))
            element->update(dt);
}

} // namespace keelson::canvas
