#include "keelson/canvas/elements/group.hpp"

#include "keelson/canvas/elements/image.hpp"
#include "keelson/canvas/elements/map.hpp"
#include "keelson/canvas/elements/path.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/debug/logstream.hpp"

#include <typeinfo>
#include <vector>

namespace keelson::canvas {

const std::string Group::TYPE_NAME = names::GROUP;

namespace {

ElementPtr elementOf(osg::Node* node)
{
    if (!node)
        return {};
    auto* data = dynamic_cast<Element::OSGUserData*>(node->getUserData());
    return data ? data->element : ElementPtr();
}

Element* rawElementOf(osg::Node* node)
{
    auto* data = dynamic_cast<Element::OSGUserData*>(node->getUserData());
    return data ? data->element.get() : nullptr;
}

bool hasId(const Element& element, const std::string& id)
{
    return element.getId() == id;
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
        // Its styles first, so that groups made before any text element pass them on. An
        // entry set before (a stand-in) stays.
        Text::staticInit();
        childFactories().try_emplace(Text::TYPE_NAME, [](Group& parent, KSPropertyNode* node) -> ElementPtr {
            return ElementPtr(new Text(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
        });
        Image::staticInit();
        childFactories().try_emplace(Image::TYPE_NAME, [](Group& parent, KSPropertyNode* node) -> ElementPtr {
            return ElementPtr(new Image(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
        });
        // A path draws its node's rectangle when that node is named "rect".
        Path::staticInit();
        for (const char* type : {Path::TYPE_NAME.c_str(), "rect"})
            childFactories().try_emplace(type, [](Group& parent, KSPropertyNode* node) -> ElementPtr {
                return ElementPtr(new Path(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
            });
        childFactories().try_emplace(Map::TYPE_NAME, [](Group& parent, KSPropertyNode* node) -> ElementPtr {
            return ElementPtr(new Map(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
        });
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
    // The child made for a node is remembered; a node look-up needs no walk of the children.
    auto it = _children_by_node.find(node);
    if (it != _children_by_node.end())
        // Elements live on the main thread: one still counted cannot go before its handle
        // is taken.
        if (Element* child = it->second.peek()) {
            osg::MatrixTransform* own = getSceneNode();
            osg::MatrixTransform* childNode = child->getSceneNode();
            if (own && childNode && childNode->getNumParents() && childNode->getParent(0) == own)
                return ElementPtr(child);
        }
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
        if (prop ? element->getProps() == prop : hasId(*element, id))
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
    return findById(id, ElementNode::idHash(id));
}

ElementPtr Group::findById(const std::string& id, uint32_t idHash) const
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return {};
    std::vector<Group*> groups;
    const auto* ordered = dynamic_cast<const ElementNode*>(node);
    for (unsigned i = 0; i < node->getNumChildren(); ++i) {
        // Each child's id hash lies beside the others: only a child that may have the id is
        // looked at.
        if (ordered && !ordered->childMayHaveId(i, idHash)) {
            if (!ordered->childMayHaveElements(i))
                continue;
            const osg::Group* childNode = node->getChild(i)->asGroup();
            if (!childNode || !childNode->getNumChildren())
                continue;
        }
        Element* element = rawElementOf(node->getChild(i));
        if (!element)
            continue;
        if ((!ordered || ordered->childMayHaveId(i, idHash)) && hasId(*element, id))
            return ElementPtr(element);
        // A group without children has nothing more to search.
        if (Group* group = element->asGroup())
            if (const osg::Group* childNode = node->getChild(i)->asGroup(); childNode && childNode->getNumChildren())
                groups.push_back(group);
    }
    for (Group* group : groups)
        if (ElementPtr found = group->findById(id, idHash))
            return found;
    return {};
}

bool Group::traverse(EventVisitor& visitor)
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return false;
    // The hit test's inner loop: element nodes hand over their element without a look at the
    // user data. The children lie wherever they were allocated, and each step reads a few
    // lines of the child's node and element: those of the next two are asked for ahead, the
    // node's link two steps before and the element's lines one step before they are read.
    if (const auto* ordered = dynamic_cast<const ElementNode*>(node)) {
        for (unsigned i = node->getNumChildren(); i-- > 0;) {
            if (i >= 2)
                ordered->prefetchChild(i - 2);
            if (i >= 1)
                ordered->prefetchChildElement(i - 1);
            if (Element* element = ordered->childElement(i))
                if (element->accept(visitor))
                    return true;
        }
        return false;
    }
    for (unsigned i = node->getNumChildren(); i-- > 0;)
        if (Element* element = rawElementOf(node->getChild(i)))
            if (element->accept(visitor))
                return true;
    return false;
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
        _children_by_node[child] = WeakElementRef(element.get());
        handleZIndexChanged(*element, 0);
        if (updatesOnlyWhenDirty(*element))
            element->markDirty(0);
        else
            ++_children_updated_every_frame;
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
    ElementPtr element = getChild(child);
    _children_by_node.erase(child);
    if (element && !updatesOnlyWhenDirty(*element))
        --_children_updated_every_frame;
    if (element)
        element->onDestroy();
    else
        KS_LOG(KS_OPENGL, KS_WARN,
               "can't removed unknown child " << child->getNameString() << "[" << child->getIndex() << "]");
}

void Group::childChanged(KSPropertyNode*)
{
    // A child's "z-index" is passed on by the child element itself (it knows its group), so
    // the group has nothing to look up here; subclasses still call this.
}

void Group::handleZIndexChanged(Element& element, int z)
{
    auto* node = dynamic_cast<ElementNode*>(getSceneNode());
    if (!node)
        return;
    // Every element's scene node is the ElementNode it made.
    const auto* childNode = static_cast<const ElementNode*>(element.getSceneNode());
    const unsigned n = node->getNumChildren();
    const unsigned old = childNode ? node->findChild(childNode) : n;
    if (old >= n)
        return;
    // The children are kept in ascending z-index order, so both searches halve: up, past
    // every following child with a z-index of z or less; down, before every preceding child
    // with a greater one.
    auto firstAbove = [&](unsigned lo, unsigned hi) {
        while (lo < hi) {
            const unsigned mid = lo + (hi - lo) / 2;
            if (node->childZIndex(mid) <= z)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    unsigned pos = old;
    const unsigned up = firstAbove(old + 1, n);
    if (up > old + 1)
        pos = up - 1;
    else if (old > 0) {
        const unsigned down = firstAbove(0, old);
        if (down < old)
            pos = down;
    }
    node->moveChild(old, pos, z);
    if (pos != old)
        KS_LOG(KS_GENERAL, KS_DEBUG, "canvas::Group: Moved element " << old << " to position " << pos);
}

bool Group::updatesOnlyWhenDirty(const Element& element)
{
    return typeid(element) == typeid(Group);
}

void Group::queueUpdate(Element& child)
{
    _update_queue.emplace_back(&child);
    markDirty(0);
}

void Group::updateImpl(double dt)
{
    Element::updateImpl(dt);
    // A group of groups updates the children marked dirty; any other (and an update asked
    // for through the "update" property) updates every child, as drawing children may
    // change without a mark.
    std::vector<KSWeakPtr<Element>> queued;
    queued.swap(_update_queue);
    if (_children_updated_every_frame > 0 || dt == 0) {
        for (const KSWeakPtr<Element>& weak : queued)
            if (ElementPtr element = weak.lock())
                element->_update_queued = false;
        for (size_t i = 0; i < numChildren(); ++i)
            if (ElementPtr element = getChildByIndex(i)) {
                element->_update_queued = false;
                element->update(dt);
            }
        return;
    }
    for (const KSWeakPtr<Element>& weak : queued)
        if (ElementPtr element = weak.lock()) {
            element->_update_queued = false;
            element->update(dt);
        }
}

} // namespace keelson::canvas
