#include "keelson/canvas/elements/element.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/elements/clip_rect.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/event_visitor.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/blend_func.hpp"
#include "keelson/scene/util/effect_keywords.hpp"

#include <osg/Geode>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <type_traits>

namespace keelson::canvas {

namespace {

const std::string kBlendPrefix = "blend-";
const std::string kDataPrefix = "data-";

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A component read as a finite double, else its default.
double component(const KSPropertyNode* tf, const char* name, int index, double fallback)
{
    const KSPropertyNode* node = tf->getChild(name, index);
    if (!node || !node->hasValue())
        return fallback;
    const double v = node->getDoubleValue();
    return std::isfinite(v) ? v : fallback;
}

// The same for components used in single precision: values beyond it read as the default.
float floatComponent(const KSPropertyNode* tf, const char* name, int index, float fallback)
{
    const double v = component(tf, name, index, fallback);
    return std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v) : fallback;
}

// The listener lists being walked on this thread, innermost first. A walk runs over the
// element's own list, neither copied nor counted; a change to that element's listeners
// meanwhile (a listener adding one or clearing them, or the element going) first puts the
// walked list aside here, so the change goes to a copy and the walk ends over the list as it
// started.
struct ListenerWalk {
    const Element* element;
    int type;
    std::shared_ptr<const void> kept;
    ListenerWalk* outer;
};
thread_local ListenerWalk* t_listenerWalks = nullptr;

// Puts aside every list of `element` a walk is on (of `type`, or of any type if negative).
template <typename ListenerMap>
void keepWalkedLists(const Element* element, const ListenerMap& listeners, int type)
{
    for (ListenerWalk* walk = t_listenerWalks; walk; walk = walk->outer) {
        if (walk->element != element || walk->kept || (type >= 0 && walk->type != type))
            continue;
        auto it = listeners.find(walk->type);
        if (it != listeners.end())
            walk->kept = it->second;
    }
}

// Whether the render bin of a node below `parent`'s is settled by an element above: the bin
// details an element node carries with OVERRIDE_RENDERBIN_DETAILS decide the bin of all that
// is culled below it, and the cull reads no bin details of the nodes below it.
bool binSettledAbove(const Element* parent)
{
    ElementPtr holder;
    for (const Element* e = parent; e; holder = e->getParent(), e = holder.get()) {
        const osg::MatrixTransform* node = e->getSceneNode();
        const osg::StateSet* ss = node ? node->getStateSet() : nullptr;
        if (ss && (ss->getRenderBinMode() & osg::StateSet::OVERRIDE_RENDERBIN_DETAILS))
            return true;
    }
    return false;
}

} // namespace

template <>
std::string Element::readStyleValue<std::string>(const KSPropertyNode* node)
{
    return node ? node->getStringValue() : "";
}
template <>
bool Element::readStyleValue<bool>(const KSPropertyNode* node)
{
    return node && node->getBoolValue();
}
template <>
int Element::readStyleValue<int>(const KSPropertyNode* node)
{
    return node ? node->getIntValue() : 0;
}
template <>
float Element::readStyleValue<float>(const KSPropertyNode* node)
{
    return node ? node->getFloatValue() : 0.0f;
}
template <>
Element::ReferenceFrame Element::readStyleValue<Element::ReferenceFrame>(const KSPropertyNode* node)
{
    return readReferenceFrame(node);
}

unsigned ElementNode::findChild(const osg::Node* child) const
{
    if (const auto* placed = dynamic_cast<const ElementNode*>(child))
        return findChild(placed);
    return getChildIndex(child);
}

unsigned ElementNode::findChild(const ElementNode* child) const
{
    const unsigned n = getNumChildren();
    if (_child_z.size() != n)
        return getChildIndex(child);
    const auto range = std::equal_range(_child_z.begin(), _child_z.end(), child->_placed_z);
    const auto first = static_cast<unsigned>(range.first - _child_z.begin());
    const auto last = static_cast<unsigned>(range.second - _child_z.begin());
    const unsigned i = findInRun(child, first, last);
    return i < last ? i : getChildIndex(child);
}

unsigned ElementNode::findInRun(const ElementNode* child, unsigned first, unsigned last) const
{
    // Many children may share a z-index (all of them, in a group nobody sorts), and every
    // move of another child over this one shifts it a place: among thousands it is found
    // hundreds of places from where it was last seen. So the run is searched outwards from
    // there a block of handles above and a block below at a time, each block compared whole
    // without a branch per handle. A node is a child of a group once.
    constexpr unsigned kBlock = 16;
    const osg::Node* const* handles = reinterpret_cast<const osg::Node* const*>(_children.data());
    const auto found = [&](unsigned from, unsigned to) {
        bool hit = false;
        if (to - from == kBlock)
            for (unsigned k = 0; k < kBlock; ++k)
                hit |= handles[from + k] == child;
        else
            for (unsigned i = from; i < to; ++i)
                hit |= handles[i] == child;
        if (!hit)
            return to;
        while (handles[from] != child)
            ++from;
        return child->_index_hint = from;
    };
    unsigned up = std::clamp(child->_index_hint, first, last);
    unsigned down = up;
    while (up < last || down > first) {
        if (up < last) {
            const unsigned end = std::min(last, up + kBlock);
            if (const unsigned i = found(up, end); i < end)
                return i;
            up = end;
        }
        if (down > first) {
            const unsigned begin = down - std::min(down - first, kBlock);
            if (const unsigned i = found(begin, down); i < down)
                return i;
            down = begin;
        }
    }
    return last;
}

bool ElementNode::moveChild(unsigned from, unsigned to, int z)
{
    const size_t n = _children.size();
    if (from >= n || to >= n || _child_z.size() != n)
        return false;
    if (_child_key.size() != n ? dynamic_cast<ElementNode*>(_children[from].get()) != nullptr
                               : (_child_key[from] & kKeyIsElement) != 0) {
        auto* placed = static_cast<ElementNode*>(_children[from].get());
        placed->_placed_z = z;
        placed->_index_hint = to;
    }
    _child_z[from] = z;
    // The bound, the parents and the update counts stay what they were: only the order
    // changes. A handle is its pointer alone, so the handles move as the pointers they hold
    // (one block move, each count as it was).
    static_assert(sizeof(osg::ref_ptr<osg::Node>) == sizeof(osg::Node*)
                  && std::is_standard_layout_v<osg::ref_ptr<osg::Node>>);
    const auto rotate = [from, to](auto* first) {
        if (from < to)
            std::rotate(first + from, first + from + 1, first + to + 1);
        else if (to < from)
            std::rotate(first + to, first + from, first + from + 1);
    };
    rotate(reinterpret_cast<osg::Node**>(_children.data()));
    rotate(_child_z.data());
    if (_child_key.size() == n)
        rotate(_child_key.data());
    return true;
}

void ElementNode::setId(const std::string& id)
{
    _id_hash = idHash(id);
    for (unsigned p = 0; p < getNumParents(); ++p)
        if (auto* parent = dynamic_cast<ElementNode*>(getParent(p))) {
            const unsigned i = parent->findChild(this);
            if (i < parent->_child_key.size())
                parent->_child_key[i] = (parent->_child_key[i] & ~kKeyHashMask) | (_id_hash & kKeyHashMask);
        }
}

void ElementNode::elementChildrenChanged()
{
    const bool has = _element_children > 0;
    for (unsigned p = 0; p < getNumParents(); ++p)
        if (auto* parent = dynamic_cast<ElementNode*>(getParent(p))) {
            const unsigned i = parent->findChild(this);
            if (i < parent->_child_key.size())
                parent->_child_key[i] = has ? parent->_child_key[i] | kKeyHasElements
                                            : parent->_child_key[i] & ~kKeyHasElements;
        }
}

void ElementNode::childRemoved(unsigned pos, unsigned count)
{
    const bool had = _element_children > 0;
    for (size_t i = pos; i < _child_key.size() && i < size_t(pos) + count; ++i)
        _element_children -= (_child_key[i] & kKeyIsElement) != 0;
    const auto erase = [pos, count](auto& list) {
        if (pos < list.size())
            list.erase(list.begin() + pos, list.begin() + std::min<size_t>(list.size(), size_t(pos) + count));
    };
    erase(_child_z);
    erase(_child_key);
    if (had && _element_children == 0)
        elementChildrenChanged();
}

bool ElementNode::setChild(unsigned i, osg::Node* node)
{
    if (i >= _children.size() || !node)
        return osg::MatrixTransform::setChild(i, node);
    childRemoved(i, 1);
    const bool replaced = osg::MatrixTransform::setChild(i, node);
    childInserted(i);
    return replaced;
}

void ElementNode::childInserted(unsigned pos)
{
    const auto* placed = pos < _children.size() ? dynamic_cast<const ElementNode*>(_children[pos].get()) : nullptr;
    if (placed)
        placed->_index_hint = pos;
    _child_z.insert(_child_z.begin() + std::min<size_t>(pos, _child_z.size()), placed ? placed->_placed_z : 0);
    // A node that is no element node may hold anything.
    _child_key.insert(_child_key.begin() + std::min<size_t>(pos, _child_key.size()),
                      placed ? childKey(placed->_id_hash, true, placed->_element_children > 0)
                             : childKey(idHash(std::string()), false, true));
    if (placed && ++_element_children == 1)
        elementChildrenChanged();
}

Element::Element(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : PropertyBasedElement(node), _canvas(canvas), _parent(parent), _new_scene_node(new ElementNode),
      _style(parentStyle)
{
    _scene_node = _new_scene_node.get();
    registerStyles();
    if (node)
        if (const KSPropertyNode* id = node->getChild("id"))
            _id = id->getStringValue();
    static_cast<ElementNode*>(_new_scene_node.get())->setId(_id);
    static_cast<ElementNode*>(_new_scene_node.get())->_element = this;
    KS_LOG(KS_OPENGL, KS_DEBUG, "New canvas element " << (node ? node->getPath() : std::string()));
    osg::MatrixTransform* sceneNode = _new_scene_node.get();
    // Everything below an element draws in the order of the scene (PreOrderBin). Only an
    // element whose bin nothing above settles carries the bin: a state set on every element
    // node, empty but for bin details the cull does not read, gave each drawable a state of
    // its own, and the draw changed state (the shader defines and all) at every element.
    if (!binSettledAbove(parent))
        sceneNode->getOrCreateStateSet()->setRenderBinDetails(0, "PreOrderBin", osg::StateSet::OVERRIDE_RENDERBIN_DETAILS);
    sceneNode->setUserData(new OSGUserData(ElementPtr(this)));
}

Element::~Element()
{
    keepWalkedLists(this, _listener, -1);
}

// --- property notifications -------------------------------------------------------------

void Element::valueChanged(KSPropertyNode* child)
{
    KSPropertyNode* parent = child->getParent();
    if (parent == _node.get()) {
        const std::string& name = child->getNameString();
        if (startsWith(name, kDataPrefix))
            return;
        // The element passes its own new z-index to the group holding it: the group, hearing
        // the same write, would first have to look up which child the node belongs to.
        if (name == "z-index")
            if (auto* group = dynamic_cast<Group*>(_parent.peek()))
                group->handleZIndexChanged(*this, child->getIntValue());
        if (name == "id" && child->getIndex() == 0) {
            _id = child->getStringValue();
            if (auto* own = dynamic_cast<ElementNode*>(getSceneNode()))
                own->setId(_id);
        }
        if (const StyleSetter* style = findStyle(name)) {
            const KSPropertyNode* styleNode = child;
            if (isEmptyStyleValue(child)) {
                child->clearValue();
                styleNode = inheritedStyleNode(child);
            }
            setStyle(styleNode, style);
            return;
        }
        if (name == "update") {
            update(0);
            return;
        }
        if (startsWith(name, kBlendPrefix)) {
            markDirty(BLEND_FUNC);
            return;
        }
    } else if (parent && parent->getParent() == _node.get() && parent->getNameString() == names::TF) {
        markDirty(TRANSFORM);
        return;
    }
    childChanged(child);
}

void Element::childAdded(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (parent == _node.get() && child->getNameString() == names::TF) {
        const auto index = static_cast<size_t>(child->getIndex());
        if (index >= _transform_types.size())
            _transform_types.resize(index + 1, TT_NONE);
        _transform_types[index] = TT_NONE;
        markDirty(TRANSFORM);
        return;
    }
    if (parent->getParent() == _node.get() && parent->getNameString() == names::TF) {
        const auto index = static_cast<size_t>(parent->getIndex());
        if (index >= _transform_types.size())
            _transform_types.resize(index + 1, TT_NONE);
        const std::string& name = child->getNameString();
        if (name == "m")
            _transform_types[index] = TT_MATRIX;
        else if (name == "t")
            _transform_types[index] = TT_TRANSLATE;
        else if (name == "rot")
            _transform_types[index] = TT_ROTATE;
        else if (name == "s")
            _transform_types[index] = TT_SCALE;
        markDirty(TRANSFORM);
        return;
    }
    if (parent == _node.get() && startsWith(child->getNameString(), kDataPrefix))
        return;
    childAdded(child);
}

void Element::childRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (parent == _node.get() && child->getNameString() == "id" && child->getIndex() == 0) {
        _id.clear();
        if (auto* own = dynamic_cast<ElementNode*>(getSceneNode()))
            own->setId(_id);
    }
    if (parent == _node.get()) {
        if (child->getNameString() != names::TF) {
            if (const StyleSetter* style = findStyle(child->getNameString()))
                if (setStyle(inheritedStyleNode(child), style))
                    return;
        } else {
            const auto index = static_cast<size_t>(child->getIndex());
            if (index < _transform_types.size()) {
                _transform_types[index] = TT_NONE;
                while (!_transform_types.empty() && _transform_types.back() == TT_NONE)
                    _transform_types.pop_back();
                markDirty(TRANSFORM);
            } else {
                KS_LOG(KS_GENERAL, KS_WARN, "Element::childRemoved: unknown transform: " << child->getPath());
            }
            return;
        }
    }
    if (parent == _node.get() && startsWith(child->getNameString(), kDataPrefix))
        return;
    childRemoved(child);
}

// --- update --------------------------------------------------------------------------------

void Element::markDirty(uint32_t bits)
{
    _attributes_dirty |= bits;
    if (_update_queued)
        return;
    if (ElementPtr parent = _parent.lock())
        if (Group* group = parent->asGroup()) {
            _update_queued = true;
            group->queueUpdate(*this);
        }
}

void Element::update(double dt)
{
    if (isVisible())
        updateImpl(dt);
}

void Element::updateImpl(double dt)
{
    rebuildMatrix();
    if (dt == 0 && _drawable)
        _drawable->getBound();
    if (_attributes_dirty & BLEND_FUNC)
        updateBlendFunc();
}

void Element::updateBlendFunc()
{
    // The bit clears whatever happens: a bad factor name is reported once per write, not on
    // every frame until it is corrected.
    _attributes_dirty &= ~BLEND_FUNC;
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return;
    const KSPropertyNode* props = _node.get();
    try {
        parseBlendFunc(node->getOrCreateStateSet(), props->getChild("blend-source"),
                       props->getChild("blend-destination"), props->getChild("blend-source-rgb"),
                       props->getChild("blend-destination-rgb"), props->getChild("blend-source-alpha"),
                       props->getChild("blend-destination-alpha"));
    } catch (const effect::BuilderException& e) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "canvas::Element: invalid blend function at " << props->getPath() << ": " << e.getFormattedMessage());
    }
}

void Element::onDestroy()
{
    // Keep this element alive until the end: the node's user data may hold its last handle.
    ElementPtr self(this);
    osg::ref_ptr<osg::MatrixTransform> node = getSceneNode();
    _new_scene_node = nullptr;
    if (!node)
        return;
    while (node->getNumParents() > 0)
        node->getParent(0)->removeChild(node.get());
    node->setNodeMask(0);
    detachFromNode();
    _parent = WeakElementRef();
    _scene_node = nullptr;
}

// --- events ------------------------------------------------------------------------------

bool Element::addEventListener(const std::string& type, const EventListener& callback)
{
    KS_LOG(KS_GENERAL, KS_INFO, "addEventListener(" << _node->getPath() << ", " << type << ")");
    const int id = Event::getOrCreateType(type);
    std::shared_ptr<ListenerList>& list = _listener[id];
    // A dispatch walking the list keeps it aside first: it ends over the list it started with.
    keepWalkedLists(this, _listener, id);
    if (!list)
        list = std::make_shared<ListenerList>();
    else if (list.use_count() > 1)
        list = std::make_shared<ListenerList>(*list);
    list->push_back(callback);
    return true;
}

void Element::clearEventListener()
{
    keepWalkedLists(this, _listener, -1);
    _listener.clear();
}

size_t Element::countListeners(int type) const
{
    auto it = _listener.find(type);
    return it == _listener.end() ? 0 : it->second->size();
}

bool Element::handleEvent(const EventPtr& event)
{
    auto it = _listener.find(event->getType());
    if (it == _listener.end())
        return false;
    // A listener may add or clear listeners: the walk is registered, so that such a change
    // first puts this list aside and goes to a copy (keepWalkedLists).
    const ListenerList& listeners = *it->second;
    ListenerWalk walk{this, it->first, {}, t_listenerWalks};
    t_listenerWalks = &walk;
    struct EndWalk {
        ListenerWalk& walk;
        ~EndWalk() { t_listenerWalks = walk.outer; }
    } endWalk{walk};
    for (const EventListener& listener : listeners) {
        try {
            listener(event);
        } catch (const std::exception& e) {
            KS_LOG(KS_GENERAL, KS_WARN, "canvas::Element: event handler error: '" << e.what() << "'");
        }
    }
    return true;
}

bool Element::accept(EventVisitor& visitor)
{
    return isVisible() && visitor.apply(*this);
}

bool Element::ascend(EventVisitor& visitor)
{
    ElementPtr parent = getParent();
    return parent ? parent->accept(visitor) : true;
}

bool Element::traverse(EventVisitor&)
{
    return true;
}

bool Element::dispatchEvent(const EventPtr& event)
{
    if (dynamic_cast<MouseEvent*>(event.get())) {
        // Mouse events carry a local position for each element: the dispatcher's walk.
        KSSharedPtr<Canvas> canvas = _canvas.lock();
        if (!canvas)
            return false;
        EventPath path;
        for (ElementPtr e(this); e; e = e->getParent())
            path.push_back({ElementWeakPtr(e), osg::Vec2f(0, 0)});
        std::reverse(path.begin(), path.end());
        return canvas->propagateEvent(event, path);
    }
    if (_canvas.expired())
        return false;
    // The path from this element to the root is fixed before any listener runs and held by
    // one strong count per element for the dispatch (a weak handle made, locked and dropped
    // per element cost four locked operations). An element every other owner let go of on
    // the way (taken out of the tree by a listener) hears nothing more, as with weak handles:
    // it is let go of at its turn, which is when it goes. Most paths fit on the stack.
    constexpr size_t kInline = 16;
    ElementPtr inlinePath[kInline];
    std::vector<ElementPtr> longPath;
    size_t depth = 0;
    for (Element* e = this; e; e = e->_parent.peek()) {
        if (depth < kInline) {
            inlinePath[depth] = ElementPtr(e);
        } else {
            if (depth == kInline)
                longPath.assign(std::make_move_iterator(inlinePath), std::make_move_iterator(inlinePath + kInline));
            longPath.emplace_back(e);
        }
        ++depth;
    }
    ElementPtr* path = depth > kInline ? longPath.data() : inlinePath;
    event->target = this;
    const bool bubbles = event->canBubble();
    for (size_t i = 0; i < depth; ++i) {
        Element* element = path[i].get();
        if (KSWeakReferenced::ksRefCount(element) > 1) {
            event->current_target = element;
            element->handleEvent(event);
            if (event->propagationStopped())
                break;
        } else {
            path[i] = nullptr;
        }
        if (!bubbles)
            break;
    }
    return true;
}

void Element::setFocus()
{
    if (KSSharedPtr<Canvas> canvas = _canvas.lock())
        canvas->setFocusElement(ElementPtr(this));
}

// --- hit tests, bounds and the scene node -------------------------------------------------

bool Element::hitBound(const osg::Vec2f& global, const osg::Vec2f& parent, const osg::Vec2f& local) const
{
    if (_scissor && !_scissor->contains(global, parent, local))
        return false;
    const osg::Vec3f pos(local, 0);
    if (_drawable) {
        const osg::BoundingBox& box = _drawable->getBoundingBox();
        return box.valid() && box.contains(pos);
    }
    if (osg::MatrixTransform* node = getSceneNode()) {
        const osg::BoundingSphere& sphere = node->getBound();
        return sphere.valid() && (osg::Vec3f(parent, 0) - osg::Vec3f(sphere.center())).length2() <=
                                     sphere.radius() * sphere.radius();
    }
    return false;
}

osg::BoundingBox Element::getBoundingBox() const
{
    if (_drawable)
        return _drawable->getBoundingBox();
    osg::BoundingBox box;
    if (osg::MatrixTransform* node = getSceneNode())
        if (node->getBound().valid())
            box.expandBy(node->getBound());
    return box;
}

osg::BoundingBox Element::getTransformedBounds(const osg::Matrix& m) const
{
    osg::BoundingBox out;
    if (!_drawable)
        return out;
    const osg::BoundingBox& box = _drawable->getBoundingBox();
    for (int i = 0; i < 4; ++i)
        out.expandBy(box.corner(i) * m);
    return out;
}

osg::BoundingBox Element::getTightBoundingBox()
{
    return getTransformedBounds(getTransformMatrix());
}

osg::StateSet* Element::getOrCreateStateSet()
{
    if (_drawable)
        return _drawable->getOrCreateStateSet();
    if (osg::MatrixTransform* node = getSceneNode())
        return node->getOrCreateStateSet();
    return nullptr;
}

void Element::setVisible(bool visible)
{
    if (osg::MatrixTransform* node = getSceneNode())
        node->setNodeMask(visible ? 0xFFFFFFFFu : 0u);
    // What changed while it was hidden is brought up to date.
    if (visible)
        markDirty(0);
}

bool Element::isVisible() const
{
    osg::MatrixTransform* node = getSceneNode();
    return node && node->getNodeMask() != 0;
}

void Element::setDrawable(osg::Drawable* drawable)
{
    _drawable = drawable;
    if (!drawable) {
        KS_LOG(KS_OPENGL, KS_WARN, "canvas::Element::setDrawable: NULL drawable");
        return;
    }
    osg::MatrixTransform* node = getSceneNode();
    if (!node) {
        KS_LOG(KS_OPENGL, KS_WARN, "canvas::Element::setDrawable: NULL scenegroup");
        return;
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(drawable);
    node->addChild(geode);
}

// --- transforms --------------------------------------------------------------------------

void Element::rebuildDirtyMatrix()
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return;
    osg::Matrix m;
    for (size_t i = 0; i < _transform_types.size(); ++i) {
        const int32_t kind = _transform_types[i];
        if (kind == TT_NONE)
            continue;
        KSPropertyNode* tf = _node->getChild(names::TF, static_cast<int>(i), true);
        if (!tf->getBoolValue("enabled", true))
            continue;
        osg::Matrix t;
        switch (kind) {
        case TT_MATRIX: {
            double c[9];
            for (int k = 0; k < 9; ++k)
                c[k] = component(tf, "m", k, (k == 0 || k == 3 || k == 8) ? 1.0 : 0.0);
            t.set(c[0], c[1], 0, c[6], c[2], c[3], 0, c[7], 0, 0, 1, 0, c[4], c[5], 0, c[8]);
            break;
        }
        case TT_TRANSLATE:
            t.makeTranslate(floatComponent(tf, "t", 0, 0), floatComponent(tf, "t", 1, 0), 0);
            break;
        case TT_ROTATE: {
            const double a = component(tf, "rot", 0, 0);
            const double c = std::cos(a), s = std::sin(a);
            t.set(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
            break;
        }
        case TT_SCALE: {
            const float sx = floatComponent(tf, "s", 0, 1);
            const double sy = component(tf, "s", 1, sx);
            t.makeScale(sx, sy, 1);
            break;
        }
        default: continue;
        }
        m = m * t;
    }
    node->setMatrix(m);
    _inverse_dirty = true;
    _attributes_dirty &= ~TRANSFORM;
}

osg::Matrix Element::getTransformMatrix()
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return osg::Matrix();
    rebuildMatrix();
    return node->getMatrix();
}

osg::Vec2f Element::toLocalPosition(const osg::Vec2f& pos)
{
    osg::MatrixTransform* node = getSceneNode();
    if (!node)
        return pos;
    rebuildMatrix();
    if (_inverse_dirty) {
        _inverse.invert(node->getMatrix());
        _inverse_dirty = false;
    }
    const osg::Matrix& n = _inverse;
    return osg::Vec2f(n(0, 0) * pos.x() + n(1, 0) * pos.y() + n(3, 0), n(0, 1) * pos.x() + n(1, 1) * pos.y() + n(3, 1));
}

void Element::setTfTranslation(int index, float x, float y)
{
    KSPropertyNode* tf = _node->getChild(names::TF, index, true);
    tf->getChild("t", 0, true)->setDoubleValue(x);
    tf->getChild("t", 1, true)->setDoubleValue(y);
}

void Element::setTfRotation(int index, float radians)
{
    _node->getChild(names::TF, index, true)->getChild("rot", 0, true)->setDoubleValue(radians);
}

void Element::setTfEnabled(int index, bool enabled)
{
    _node->getChild(names::TF, index, true)->getChild("enabled", 0, true)->setBoolValue(enabled);
}

// --- clipping ----------------------------------------------------------------------------

void Element::setClip(const std::string& clip)
{
    if (!getSceneNode())
        return;
    osg::StateSet* ss = getOrCreateStateSet();
    if (!ss)
        return;
    ClipRect rect;
    switch (parseClipRect(clip, rect)) {
    case ClipParse::Auto:
        if (_scissor)
            ss->removeAttribute(_scissor.get());
        _scissor = nullptr;
        return;
    case ClipParse::Invalid:
        KS_LOG(KS_GENERAL, KS_WARN, "Canvas: invalid clip: " << clip);
        return;
    case ClipParse::Negative:
        KS_LOG(KS_GENERAL, KS_WARN, "Canvas: negative clip size: " << clip);
        return;
    case ClipParse::Rect: break;
    }
    if (!_scissor)
        _scissor = new RelativeScissor(getSceneNode());
    _scissor->setRect(rect.x, rect.y, rect.width, rect.height);
    if (KSPropertyNode* frame = _node->getChild("clip-frame", 0))
        valueChanged(frame);
    else
        _scissor->setFrame(RelativeScissor::GLOBAL);
    ss->setAttributeAndModes(_scissor.get(), osg::StateAttribute::ON);
}

void Element::setClipReference(ReferenceFrame frame)
{
    if (_scissor)
        _scissor->setFrame(frame);
}

Element::ReferenceFrame Element::readReferenceFrame(const KSPropertyNode* node)
{
    const int value = node ? node->getIntValue() : 0;
    if (value >= 0 && value <= 2)
        return static_cast<ReferenceFrame>(value);
    KS_LOG(KS_GENERAL, KS_WARN,
           "Invalid value for enum (canvas::Element::ReferenceFrame, val = " << value << ")");
    return RelativeScissor::GLOBAL;
}

// --- styles ------------------------------------------------------------------------------

void Element::registerStyle(const std::string& name, const std::string& animationType, TypedSetter setter,
                            bool inheritable)
{
    StyleSetter& entry = styleSetters()[name];
    if (!animationType.empty()) {
        if (!entry.animationType.empty() && entry.animationType != animationType)
            KS_LOG(KS_GENERAL, KS_WARN,
                   "changing animation type for '" << name << "': " << entry.animationType << " -> " << animationType);
        entry.animationType = animationType;
    }
    entry.inheritable = inheritable;
    if (!entry.setter) {
        entry.setter = std::move(setter);
        return;
    }
    // Earlier setters are tried first; the first that fits the element's class decides.
    entry.setter = [earlier = std::move(entry.setter), later = std::move(setter)](Element& e,
                                                                                   const KSPropertyNode* node) {
        return earlier(e, node) || later(e, node);
    };
}

void Element::registerStyles()
{
    static const bool done = [] {
        registerStyle("clip", "", &Element::setClip);
        registerStyle("clip-frame", "", &Element::setClipReference);
        registerStyle("visible", "", &Element::setVisible);
        return true;
    }();
    (void)done;
}

const StyleSetter* Element::findStyle(const std::string& name)
{
    const auto& table = styleSetters();
    auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

bool Element::setStyle(const KSPropertyNode* child, const StyleSetter* style)
{
    return mayApplyStyle(child) && runStyleSetters(child, style);
}

bool Element::mayApplyStyle(const KSPropertyNode* child) const
{
    if (child->getParent() == _node.get())
        return true;
    return isEmptyStyleValue(_node->getChild(child->getNameString(), 0));
}

bool Element::runStyleSetters(const KSPropertyNode* child, const StyleSetter* style)
{
    if (!style)
        style = findStyle(child->getNameString());
    return style && style->setter && style->setter(*this, child);
}

bool Element::isEmptyStyleValue(const KSPropertyNode* node)
{
    if (!node)
        return true;
    for (const char* p = node->getStringValue(); *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

const KSPropertyNode* Element::inheritedStyleNode(const KSPropertyNode* child) const
{
    if (ElementPtr parent = getParent()) {
        auto it = parent->_style.find(child->getNameString());
        if (it != parent->_style.end())
            return it->second.get();
    }
    return child;
}

void Element::setupStyle()
{
    for (const auto& [name, node] : _style)
        setStyle(node.get(), nullptr);
    // Values the node held before the element was made (a subtree copied or read in).
    if (!_node)
        return;
    for (int i = 0; i < _node->nChildren(); ++i) {
        const KSPropertyNode* child = _node->getChild(i);
        if (child->getIndex() != 0 || isEmptyStyleValue(child))
            continue;
        if (const StyleSetter* style = findStyle(child->getNameString()))
            setStyle(child, style);
    }
}

} // namespace keelson::canvas
