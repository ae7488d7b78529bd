/*
 * Turns property writes into fields and dirty marks, and acts on them once a frame in update(). A
 * new size raises CREATE_PENDING, which makes the next update build the render target; changed
 * placements wait in a queue that the end of update() empties. The status bits gate all of this:
 * with a size missing or a failed build, update() returns before it touches elements or
 * placements. Drawing hangs on two marks, seen and changed, which many methods raise and update()
 * consumes.
 */
#include "keelson/canvas/canvas.hpp"

#include "keelson/canvas/canvas_image_callback.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/color.hpp"

#include <osg/NodeVisitor>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace keelson::canvas {

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// The first match wins, from what blocks the canvas most to least. With only a width given the
// status is 1 + 4 = 5, which reads "Missing size-y" and not "Creation pending...".
const char* statusMessage(int status)
{
    if ((status & Canvas::MISSING_SIZE_X) && (status & Canvas::MISSING_SIZE_Y))
        return "Missing size";
    if (status & Canvas::MISSING_SIZE_X)
        return "Missing size-x";
    if (status & Canvas::MISSING_SIZE_Y)
        return "Missing size-y";
    if (status & Canvas::CREATE_FAILED)
        return "Creating render target failed";
    if (status & Canvas::CREATE_PENDING)
        return "Creation pending...";
    return "Ok";
}

// Null also when the camera has a final draw callback of another type. A non-null answer tells
// attachImageCallback that its work is done already.
CanvasImageCallback* imageCallback(osg::Camera* camera)
{
    return camera ? dynamic_cast<CanvasImageCallback*>(camera->getFinalDrawCallback()) : nullptr;
}

// Inserts a live canvas once; an expired handle is refused.
bool insertCanvas(std::vector<KSWeakPtr<Canvas>>& set, const KSWeakPtr<Canvas>& canvas)
{
    if (canvas.expired())
        return false;
    if (std::find(set.begin(), set.end(), canvas) == set.end())
        set.push_back(canvas);
    return true;
}

void eraseCanvas(std::vector<KSWeakPtr<Canvas>>& set, const KSWeakPtr<Canvas>& canvas)
{
    set.erase(std::remove(set.begin(), set.end(), canvas), set.end());
}

} // namespace

// Holds the canvas weakly, so a node that still carries the callback does not keep the canvas
// alive. The traversal goes on in every case; without it nothing below the node would be culled or
// drawn.
void Canvas::CullCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (nv->getTraversalMask() & 0x1000)
        if (CanvasPtr canvas = _canvas.lock())
            canvas->enableRendering();
    traverse(node, nv);
}

Canvas::Canvas(KSPropertyNode* node)
    : PropertyBasedElement(node), _cull_callback(new CullCallback(KSWeakPtr<Canvas>(this)))
{
    // The root group works on the same property node as the canvas. Its scene node is kept here so
    // that buildRenderTarget can hang it under the camera.
    _root_group = new Group(KSWeakPtr<Canvas>(this), node);
    _root_node = _root_group->releaseSceneNode();
    // The canvas is the only listener on its node; it hands the root group what is not its
    // own.
    _root_group->detachFromNode();
    statusChild("status")->setIntValue(0);
    // Both sizes start at -1, so update() does nothing until each has been set to a positive
    // value.
    setStatusFlags(MISSING_SIZE_X | MISSING_SIZE_Y);
}

Canvas::~Canvas()
{
    // Placements undo what they show first, while the texture still exists.
    _dirty_placements.clear();
    _placements.clear();
    _child_canvases.clear();
    _parent_canvases.clear();
    _cull_callback = nullptr;
    _focus_element.reset();
    _layout.reset();
    if (_root_group)
        _root_group->onDestroy();
    _root_group.reset();
    _root_node = nullptr;
    _texture.clear();
    detachFromNode();
}

// Listeners go before the group is told of its end. The group itself is kept until the destructor,
// which tells it again and releases it.
void Canvas::onDestroy()
{
    if (_root_group) {
        _root_group->clearEventListener();
        _root_group->onDestroy();
    }
}

// --- status ------------------------------------------------------------------------------

KSPropertyNode* Canvas::statusChild(const char* name)
{
    return _node->getChild(name, 0, true);
}

// Changes only the given bits: clearing CREATE_PENDING in 5 leaves 4. Both nodes are rewritten on
// each call; valueChanged ignores names that begin with "status", so this does not mark the canvas
// as changed.
void Canvas::setStatusFlags(int flags, bool set)
{
    if (set)
        _status |= flags;
    else
        _status &= ~flags;
    statusChild("status")->setIntValue(_status);
    statusChild("status-msg")->setStringValue(statusMessage(_status));
}

// --- sizes -------------------------------------------------------------------------------

void Canvas::setSizeX(int sx)
{
    // Writing the same size again must not cost a new render target.
    if (_size_x == sx)
        return;
    _size_x = sx;
    // Pending is raised even for a size of 0 or less; MISSING_SIZE_X then holds the build back
    // until a positive width arrives. Clearing CREATE_FAILED lets update() try again after a size
    // that could not be built.
    setStatusFlags(CREATE_PENDING);
    setStatusFlags(MISSING_SIZE_X, sx <= 0);
    setStatusFlags(CREATE_FAILED, false);
}

// Works as setSizeX does, with the height's own missing bit, so that the two sizes may arrive in
// either order.
void Canvas::setSizeY(int sy)
{
    if (_size_y == sy)
        return;
    _size_y = sy;
    setStatusFlags(CREATE_PENDING);
    setStatusFlags(MISSING_SIZE_Y, sy <= 0);
    setStatusFlags(CREATE_FAILED, false);
}

// A new view size needs no new render target, so no status bit changes. The texture takes width
// and height as a pair; while only one has been written, the other goes along as -1.
void Canvas::setViewWidth(int w)
{
    if (_view_width == w)
        return;
    _view_width = w;
    _texture.setViewSize(_view_width, _view_height);
}

void Canvas::setViewHeight(int h)
{
    if (_view_height == h)
        return;
    _view_height = h;
    _texture.setViewSize(_view_width, _view_height);
}

// --- canvas links, groups, focus ---------------------------------------------------------

void Canvas::addParentCanvas(const KSWeakPtr<Canvas>& canvas)
{
    if (!insertCanvas(_parent_canvases, canvas))
        KS_LOG(KS_GENERAL, KS_WARN, "Canvas::addParentCanvas(" << _node->getPath() << "): got an expired parent!");
}

void Canvas::addChildCanvas(const KSWeakPtr<Canvas>& canvas)
{
    if (!insertCanvas(_child_canvases, canvas))
        KS_LOG(KS_GENERAL, KS_WARN, "Canvas::addChildCanvas(" << _node->getPath() << "):  got an expired child!");
}

void Canvas::removeParentCanvas(const KSWeakPtr<Canvas>& canvas)
{
    eraseCanvas(_parent_canvases, canvas);
}

void Canvas::removeChildCanvas(const KSWeakPtr<Canvas>& canvas)
{
    eraseCanvas(_child_canvases, canvas);
}

GroupPtr Canvas::createGroup(const std::string& name)
{
    return _root_group->createChild<Group>(name);
}

GroupPtr Canvas::getGroup(const std::string& name)
{
    return _root_group->getChild<Group>(name);
}

GroupPtr Canvas::getOrCreateGroup(const std::string& name)
{
    if (GroupPtr group = getGroup(name))
        return group;
    return createGroup(name);
}

void Canvas::setLayout(const LayoutItemRef& layout)
{
    _layout = layout;
    if (_layout)
        _layout->setCanvas(CanvasWeakRef(this));
}

void Canvas::setFocusElement(const ElementPtr& element)
{
    // Null passes this test and clears the focus, after which keys go to the root group.
    if (element && !(element->getCanvas() == KSWeakPtr<Canvas>(this))) {
        KS_LOG(KS_GUI, KS_WARN, "setFocusElement: element not from this canvas");
        return;
    }
    _focus_element = element;
}

void Canvas::enableRendering(bool force)
{
    // Seen alone does not make the camera draw: update() also needs the changed mark, which only
    // `force` sets here.
    _visible.store(true);
    if (force)
        _render_dirty.store(true);
}

// --- events ------------------------------------------------------------------------------

bool Canvas::addEventListener(const std::string& type, const Element::EventListener& callback)
{
    if (!_root_group)
        throw std::runtime_error("Canvas::addEventListener: no root group!");
    return _root_group->addEventListener(type, callback);
}

bool Canvas::dispatchEvent(const EventPtr& event)
{
    if (!_root_group)
        throw std::runtime_error("Canvas::dispatchEvent: no root group!");
    return _root_group->dispatchEvent(event);
}

bool Canvas::handleMouseEvent(const MouseEventPtr& event)
{
    if (!_root_group || !event)
        return false;
    const osg::Vec2f pos = event->getClientPos();
    if (!std::isfinite(pos.x()) || !std::isfinite(pos.y()))
        return false;
    // Starting at the root group, the visitor gathers the path of elements under the position, and
    // the dispatcher then works along that path.
    EventVisitor visitor(EventVisitor::ModeDown, pos, _root_group);
    if (!_root_group->accept(visitor))
        return false;
    return _event_dispatcher.handleEvent(event, visitor.path());
}

bool Canvas::handleKeyboardEvent(const KeyboardEventPtr& event)
{
    // The focus is held weakly: once the focused element is gone the lock fails and the root group
    // takes the keys.
    ElementPtr target = _focus_element.lock();
    if (!target)
        target = _root_group;
    return target && event && target->dispatchEvent(event);
}

bool Canvas::propagateEvent(const EventPtr& event, const EventPath& path)
{
    return _event_dispatcher.propagateEvent(event, path);
}

// --- property notifications --------------------------------------------------------------

void Canvas::valueChanged(KSPropertyNode* node)
{
    const std::string& name = node->getNameString();
    // Must come before the changed mark is set: setStatusFlags writes such nodes itself, and each
    // write would otherwise ask for a redraw. It also covers the "status-msg" that buildPlacements
    // writes into a placement node, which would otherwise reach placementChanged and could queue
    // the same placement again.
    if (startsWith(name, "status") || startsWith(name, "data-"))
        return;
    _render_dirty.store(true);
    KSPropertyNode* parent = node->getParent();
    // Only direct children of a placement node right under the canvas are handled here; deeper
    // ones go on to the root group.
    if (parent && parent->getNameString() == "placement" && parent->getParent() == _node.get()) {
        placementChanged(parent, node);
        return;
    }
    if (!_root_group)
        return;
    // Below this point the node is a direct child of the canvas node; everything deeper belongs to
    // the elements.
    if (parent != _node.get()) {
        _root_group->valueChanged(node);
        return;
    }
    const int index = node->getIndex();
    // size[0] is the width and size[1] the height; other indices are ignored.
    if (name == "size") {
        if (index == 0)
            setSizeX(node->getIntValue());
        else if (index == 1)
            setSizeY(node->getIntValue());
    } else if (name == "view") {
        if (index == 0)
            setViewWidth(node->getIntValue());
        else if (index == 1)
            setViewHeight(node->getIntValue());
    } else if (name == "background") {
        // Before the first build there is no camera to set; buildRenderTarget reads the colour
        // from the node then. Text that does not parse leaves the camera's colour alone.
        osg::Vec4 color;
        if (_texture.getCamera() && parseColor(node->getStringValue(), color))
            _texture.getCamera()->setClearColor(color);
    } else if (name == "mipmapping" || name == "coverage-samples" || name == "color-samples") {
        // Only noted, so that writing all three in one frame leads to a single change of the
        // sampling.
        _sampling_dirty = true;
    } else if (name == "anisotropy") {
        _texture.setTextureAnisotropy(node->getFloatValue());
    } else if (name == "additive-blend") {
        _texture.setAdditiveBlending(node->getBoolValue());
    } else if (name == "render-always") {
        _render_always = node->getBoolValue();
    } else if (name == "update") {
        // Any write runs an update at once with no time passed, whatever the value. It consumes
        // the seen and changed marks just as the frame's own update does.
        _root_group->update(0);
        update(0);
    } else if (name == "freeze") {
        _texture.setRenderEnabled(node->getBoolValue());
    } else if (name != "name" && name != "render-to-image") {
        // What the canvas does not know is left to the root group. "name" and "render-to-image"
        // stop here, since the canvas reads them from the node when it needs them.
        _root_group->valueChanged(node);
    }
}

void Canvas::childAdded(KSPropertyNode* parent, KSPropertyNode* child)
{
    if (parent == _node.get() && child->getNameString() == "placement") {
        // Queued rather than built, because the type and the other children of a new node may be
        // written after it is added.
        queuePlacement(child);
        return;
    }
    if (!_root_group)
        return;
    // Deeper additions too: the root group records its own transform components so.
    static_cast<Element&>(*_root_group).childAdded(parent, child);
}

void Canvas::childRemoved(KSPropertyNode* parent, KSPropertyNode* child)
{
    _render_dirty.store(true);
    if (parent == _node.get() && child->getNameString() == "placement") {
        // A node removed before its build is dropped; built placements undo their effect.
        _dirty_placements.erase(std::remove_if(_dirty_placements.begin(), _dirty_placements.end(),
                                               [child](const KSPropertyNode_ptr& n) { return n.get() == child; }),
                                _dirty_placements.end());
        // The list is emptied but keeps its slot: _placements is addressed by node index, and
        // erasing slot 0 would hand the placements of node 1 to node 0.
        if (const auto index = static_cast<size_t>(child->getIndex()); index < _placements.size())
            _placements[index].clear();
        return;
    }
    if (!_root_group)
        return;
    _root_group->childRemoved(parent, child);
}

// --- render to image ---------------------------------------------------------------------

namespace {

std::string address(const void* p)
{
    std::ostringstream out;
    out << p;
    return out.str();
}

} // namespace

// Runs after each successful build and attaches at most once, since an existing callback ends it
// early.
void Canvas::attachImageCallback()
{
    osg::Camera* camera = _texture.getCamera();
    if (!camera || !_node->getBoolValue("render-to-image", false) || imageCallback(camera))
        return;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // The final 1 is the row packing: rows follow each other without padding, so a width of 101
    // gives rows of 303 bytes.
    image->allocateImage(_size_x, _size_y, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    camera->attach(osg::Camera::COLOR_BUFFER, image.get());
    // The camera may have been set up for drawing already; this makes OSG take up the new
    // attachment.
    camera->dirtyAttachmentMap();
    camera->setFinalDrawCallback(new CanvasImageCallback(image.get()));
    KS_LOG(KS_GENERAL, KS_INFO,
           "CanvasImage: attached image and draw callback to camera " << address(camera) << " for canvas "
                                                                     << _node->getStringValue("name", "")
                                                                     << ". Ready for subscriber now.");
}

bool Canvas::subscribe(CanvasImageReadyListener* listener)
{
    osg::Camera* camera = _texture.getCamera();
    KS_LOG(KS_GENERAL, KS_DEBUG,
           "CanvasImage: subscribe to canvas " << _node->getStringValue("name", "") << ", camera =" << address(camera));
    // The callback is made only by a build, so the pending bit sends the next update through
    // buildRenderTarget even though the size is unchanged.
    if (!_node->getBoolValue("render-to-image", false)) {
        KS_LOG(KS_GENERAL, KS_INFO, "CanvasImage: Setting render-to-image");
        _node->setBoolValue("render-to-image", true);
        setStatusFlags(CREATE_PENDING);
    }
    CanvasImageCallback* callback = imageCallback(camera);
    // The listener is not remembered in this case; the caller has to subscribe again after an
    // update has made the callback.
    if (!callback)
        return false;
    KS_LOG(KS_GENERAL, KS_DEBUG, "CanvasImage: adding subscriber to camera draw callback");
    callback->subscribe(listener);
    // Drawn in the next frame even when nothing shows the canvas.
    _render_dirty.store(true);
    _visible.store(true);
    return true;
}

void Canvas::unsubscribe(CanvasImageReadyListener* listener)
{
    KS_LOG(KS_GENERAL, KS_DEBUG, "CanvasImage: unsubscribe");
    osg::Camera* camera = _texture.getCamera();
    if (CanvasImageCallback* callback = imageCallback(camera)) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "CanvasImage: unsubscribe from camera " << address(camera));
        callback->unsubscribe(listener);
    }
}

// --- placements ----------------------------------------------------------------------------

void Canvas::addPlacementFactory(const std::string& type, PlacementFactory factory)
{
    auto& factories = placementFactories();
    if (factories.count(type))
        KS_LOG(KS_GENERAL, KS_WARN, "Canvas::addPlacementFactory: replace existing factory '" << type << "'");
    factories[type] = std::move(factory);
}

void Canvas::removePlacementFactory(const std::string& type)
{
    if (!placementFactories().erase(type))
        KS_LOG(KS_GENERAL, KS_WARN, "Canvas::removePlacementFactory: no such factory '" << type << "'");
}

const Placements& Canvas::placements(size_t index) const
{
    // A static empty list gives the returned reference something lasting to point to. References
    // into _placements hold only until buildPlacements grows the vector.
    static const Placements none;
    return index < _placements.size() ? _placements[index] : none;
}

void Canvas::queuePlacement(KSPropertyNode* node)
{
    // Several writes to one placement within a frame lead to one build. The queue holds counted
    // references, so a queued node stays alive until its turn.
    if (std::none_of(_dirty_placements.begin(), _dirty_placements.end(),
                     [node](const KSPropertyNode_ptr& n) { return n.get() == node; }))
        _dirty_placements.emplace_back(node);
}

void Canvas::reloadPlacements(const std::string& type)
{
    for (const Placements& list : _placements) {
        // Empty lists have no placement to ask for its node; retryEmptyPlacements covers them. The
        // first placement stands for its list, as one factory call made them all from one node.
        if (list.empty() || !list.front())
            continue;
        KSPropertyNode* node = list.front()->getProps();
        if (!node)
            continue;
        const KSPropertyNode* typeNode = node->getChild("type");
        if (type.empty() || !typeNode || type == typeNode->getStringValue())
            queuePlacement(node);
    }
}

void Canvas::retryEmptyPlacements(const std::string& type)
{
    // Walks the property nodes and not the built lists, since a placement that built nothing has
    // no entry to ask. An index past the end counts as empty as well.
    for (KSPropertyNode* node : _node->childrenNamed("placement"))
        if (placements(static_cast<size_t>(node->getIndex())).empty() && type == node->getStringValue("type", "object"))
            queuePlacement(node);
}

void Canvas::placementChanged(KSPropertyNode* placement, KSPropertyNode* child)
{
    const auto index = static_cast<size_t>(placement->getIndex());
    if (index < _placements.size() && !_placements[index].empty()) {
        bool applied = true;
        // Every placement of the node is told of the change, even after one has declined it. A
        // single refusal is enough to have the whole node built anew.
        for (const PlacementPtr& p : _placements[index])
            if (p && p->getProps() == placement && !p->childChanged(child))
                applied = false;
        if (applied)
            return;
    }
    queuePlacement(placement);
}

void Canvas::buildPlacements()
{
    // What a factory queues while it builds (it wrote into its own node) waits for the next
    // frame, so that such a factory cannot keep this loop going.
    std::vector<KSPropertyNode_ptr> queued;
    queued.swap(_dirty_placements);
    // Taken from the back, so the node queued last is built first.
    while (!queued.empty()) {
        KSPropertyNode_ptr node = queued.back();
        queued.pop_back();
        if (node->getParent() != _node.get())
            continue;  // removed meanwhile
        const auto index = static_cast<size_t>(node->getIndex());
        // The old placements go before the factory runs. If they were only replaced at the end,
        // they would undo their effect after the new ones had taken hold. Growing fills gaps with
        // empty lists: index 3 after a single list gives four slots, with 1 and 2 empty.
        if (index < _placements.size())
            _placements[index].clear();
        else
            _placements.resize(index + 1);
        const std::string type = node->getStringValue("type", "object");
        const auto& factories = placementFactories();
        auto factory = factories.find(type);
        if (factory == factories.end() || !factory->second) {
            node->setStringValue("status-msg", "Unknown placement type");
            // The slot stays empty, which lets retryEmptyPlacements find this node once a factory
            // for its type is there.
            continue;
        }
        // An empty result is no error: it is stored like any other and can be tried again later.
        Placements made = factory->second(node.get(), CanvasPtr(this));
        node->setStringValue("status-msg", made.empty() ? "No match" : "Ok");
        _placements[index] = std::move(made);
    }
}

// --- the frame ---------------------------------------------------------------------------

osg::Vec4 Canvas::backgroundColor() const
{
    osg::Vec4 color(0, 0, 0, 1);
    parseColor(_node->getStringValue("background", ""), color);
    return color;
}

void Canvas::buildRenderTarget()
{
    // A size no texture can have leaves the target as it is: the last good picture stays.
    if (!ODGauge::validSize(_size_x, _size_y)) {
        KS_LOG(KS_OPENGL, KS_ALERT,
               "Canvas " << _node->getPath() << ": cannot make a " << _size_x << " x " << _size_y << " texture");
        // CREATE_PENDING stays set beside the failure, making 9 from 1 + 8. When a new size clears
        // CREATE_FAILED, the pending bit brings update() back here.
        setStatusFlags(CREATE_FAILED);
        return;
    }
    // A new size of a built target makes a new texture: every placement binds it again.
    const bool rebuilt = _texture.isAvailable();
    _texture.setSize(_size_x, _size_y);
    // First build only: an existing target gets just its new size from setSize.
    if (!_texture.isAvailable()) {
        _texture.setImageCoordinates(true);
        _texture.setStencilEnabled(true);
        _texture.allocRT(nullptr);
    }
    if (osg::Camera* camera = _texture.getCamera()) {
        // OSG draws PRE_RENDER cameras with lower numbers first, so the canvas at index 0 is drawn
        // before the one at index 3.
        camera->setRenderOrder(osg::Camera::PRE_RENDER, _node->getIndex());
        camera->setClearColor(backgroundColor());
        // A build without a new size (render-to-image switched on) keeps the camera.
        if (!camera->containsNode(_root_node.get()))
            camera->addChild(_root_node.get());
    }
    // Asked again after allocRT, since the allocation itself can fail.
    if (!_texture.isAvailable()) {
        setStatusFlags(CREATE_FAILED);
        return;
    }
    // Needs the camera, so it can only follow the allocation.
    attachImageCallback();
    setStatusFlags(STATUS_OK);
    setStatusFlags(CREATE_PENDING, false);
    // The new target holds no picture yet, whatever was drawn before.
    _render_dirty.store(true);
    // Only queued here; the buildPlacements call at the end of the same update binds the new
    // texture.
    if (rebuilt)
        reloadPlacements();
}

void Canvas::applySampling()
{
    // All three are read afresh, whichever was written; a missing node means no mipmaps or 0
    // samples.
    _texture.setSampling(_node->getBoolValue("mipmapping", false), _node->getIntValue("coverage-samples", 0),
                         _node->getIntValue("color-samples", 0));
    _sampling_dirty = false;
    _render_dirty.store(true);
}

void Canvas::update(double dt)
{
    // Nothing below runs in these states, neither elements nor placements, so changes made
    // meanwhile stay queued until the canvas can be built.
    if (_status & (MISSING_SIZE_X | MISSING_SIZE_Y | CREATE_FAILED))
        return;
    if (_status & CREATE_PENDING) {
        buildRenderTarget();
        if (_status & CREATE_FAILED)
            return;
    }
    // Comes before the elements are updated, so they work with this frame's geometry.
    if (_layout)
        _layout->setGeometry(LayoutRect(0, 0, _view_width, _view_height));
    // While subscribers wait for an image the canvas draws, seen or not: a delivery needs a
    // draw after the interval.
    if (CanvasImageCallback* callback = imageCallback(_texture.getCamera()); callback && callback->subscriberCount()) {
        _visible.store(true);
        _render_dirty.store(true);
    }
    // Read and cleared in one step: a mark set by the culling thread between a separate read and
    // write would be lost. The exchange stands first, so the mark is also consumed when
    // "render-always" is set.
    if (_visible.exchange(false) || _render_always) {
        // Consumed only when seen: a hidden canvas keeps its changed mark and draws once it is
        // shown again.
        const bool dirty = _render_dirty.exchange(false);
        // Canvases shown within this one count as seen when it is seen. Expired handles are
        // skipped.
        for (const auto& weak : _child_canvases)
            if (CanvasPtr child = weak.lock())
                child->_visible.store(true);
        // The parents' pictures contain this one, so they have to be drawn again when it changes.
        if (dirty)
            for (const auto& weak : _parent_canvases)
                if (CanvasPtr parent = weak.lock())
                    parent->_render_dirty.store(true);
        // Seen but unchanged turns the camera off, and the texture keeps its last picture. A fresh
        // canvas has both marks set and draws; if nothing is marked by the next update, drawing
        // stops.
        _texture.setRenderEnabled(dirty);
    } else {
        _texture.setRenderEnabled(false);
    }
    // Elements are updated whether or not the camera draws in this frame.
    _root_group->update(dt);
    // Comes after the decision to draw, so the changed mark that applySampling raises counts from
    // the next update on.
    if (_sampling_dirty)
        applySampling();
    // Runs last, when the render target exists and a rebuild above has queued its placements.
    buildPlacements();
}

} // namespace keelson::canvas
