/*
 * Turns picks on a model object into canvas mouse events and applies glow and event capture to the
 * group above the object's geode. Each pick handler locks the weak canvas pointer for the length
 * of its call, builds an event, fills in its position and passes it to the canvas. The last
 * position is shared by presses, wheel steps, releases, drags and hovers, so a delta spans
 * whichever of them came before.
 */
#include "keelson/canvas/object_placement.hpp"

#include <osgGA/GUIEventAdapter>

#include <algorithm>

namespace keelson::canvas {

// --- pick callback -------------------------------------------------------------------------

ObjectPickCallback::ObjectPickCallback(const CanvasWeakPtr& canvas) : KSPickCallback(2), _canvas(canvas) {}

void ObjectPickCallback::updatePosition(MouseEvent& event, const osg::Vec2d& uv)
{
    if (CanvasPtr canvas = _canvas.lock())
        updatePosition(*canvas, event, uv);
}

// With a 400 x 200 view, (0.25, 0.75) becomes x = 0.25 * 400 = 100 and y = (1 - 0.75) * 200 = 50.
// The delta is taken before the last position is overwritten; in the other order it would be zero.
void ObjectPickCallback::updatePosition(const Canvas& canvas, MouseEvent& event, const osg::Vec2d& uv)
{
    const double x = uv.x() * canvas.getViewWidth();
    const double y = (1.0 - uv.y()) * canvas.getViewHeight();
    const osg::Vec2f pos(static_cast<float>(x), static_cast<float>(y));
    _last_delta = pos - _last_pos;
    _last_pos = pos;
    event.client_pos = pos;
    event.delta = _last_delta;
}

bool ObjectPickCallback::buttonPressed(int, const osgGA::GUIEventAdapter& ea, const Info& info)
{
    CanvasPtr canvas = _canvas.lock();
    if (!canvas)
        return false;
    MouseEventPtr event(new MouseEvent(ea));
    updatePosition(*canvas, *event, info.uv);
    if (ea.getEventType() == osgGA::GUIEventAdapter::SCROLL) {
        const auto motion = ea.getScrollingMotion();
        if (motion != osgGA::GUIEventAdapter::SCROLL_UP && motion != osgGA::GUIEventAdapter::SCROLL_DOWN)
            return false;
        event->type = Event::WHEEL;
        // The step, 1 up or -1 down, replaces the movement that updatePosition stored, so this has
        // to come after that call.
        event->delta = osg::Vec2f(0, motion == osgGA::GUIEventAdapter::SCROLL_UP ? 1.f : -1.f);
    } else {
        event->type = Event::MOUSE_DOWN;
    }
    return canvas->handleMouseEvent(event);
}

void ObjectPickCallback::buttonReleased(int, const osgGA::GUIEventAdapter& ea, const Info* info)
{
    CanvasPtr canvas = _canvas.lock();
    if (!canvas || ea.getEventType() != osgGA::GUIEventAdapter::RELEASE)
        return;
    MouseEventPtr event(new MouseEvent(ea));
    event->type = Event::MOUSE_UP;
    // Without a hit the position falls outside the canvas: a 400 x 200 view gives (-400, 400). The
    // release is sent all the same, so the canvas learns of it.
    updatePosition(*canvas, *event, info ? info->uv : osg::Vec2d(-1, -1));
    canvas->handleMouseEvent(event);
}

void ObjectPickCallback::mouseMoved(const osgGA::GUIEventAdapter& ea, const Info* info)
{
    CanvasPtr canvas = _canvas.lock();
    if (!canvas || ea.getEventType() != osgGA::GUIEventAdapter::DRAG)
        return;
    MouseEventPtr event(new MouseEvent(ea));
    event->type = Event::DRAG;
    updatePosition(*canvas, *event, info ? info->uv : osg::Vec2d(-1, -1));
    canvas->handleMouseEvent(event);
}

// There is no hit to convert, so client position and delta stay zero, and the last position is
// left as it was for the next event to measure from.
void ObjectPickCallback::mouseLeave(const osg::Vec2d& windowPos)
{
    CanvasPtr canvas = _canvas.lock();
    if (!canvas)
        return;
    MouseEventPtr event(new MouseEvent);
    event->type = Event::MOUSE_LEAVE;
    event->screen_pos = osg::Vec2f(static_cast<float>(windowPos.x()), static_cast<float>(windowPos.y()));
    canvas->handleMouseEvent(event);
}

bool ObjectPickCallback::hover(const osg::Vec2d& windowPos, const Info& info)
{
    CanvasPtr canvas = _canvas.lock();
    if (!canvas)
        return false;
    MouseEventPtr event(new MouseEvent);
    event->type = Event::MOUSE_MOVE;
    event->screen_pos = osg::Vec2f(static_cast<float>(windowPos.x()), static_cast<float>(windowPos.y()));
    updatePosition(*canvas, *event, info.uv);
    return canvas->handleMouseEvent(event);
}

// --- placement -----------------------------------------------------------------------------

ObjectPlacement::ObjectPlacement(KSPropertyNode* node, osg::Group* group, const CanvasWeakPtr& canvas)
    : Placement(node), _group(group), _canvas(canvas)
{
    if (const KSPropertyNode* emission = node->getChild("emission"); emission && emission->hasValue())
        setEmission(emission->getFloatValue());
    if (const KSPropertyNode* capture = node->getChild("capture-events"); capture && capture->hasValue())
        setCaptureEvents(capture->getBoolValue());
}

ObjectPlacement::~ObjectPlacement()
{
    if (!_group)
        return;
    // The geode goes back under the object's group, in place of the canvas texture group.
    osg::ref_ptr<osg::Node> geode = _group->getNumChildren() ? _group->getChild(0) : nullptr;
    // A group without a parent has no place to return the geode to; it is only emptied.
    if (geode && _group->getNumParents()) {
        osg::Group* parent = _group->getParent(0);
        parent->addChild(geode.get());
        parent->removeChild(_group.get());
    }
    if (geode)
        _group->removeChild(geode.get());
}

bool ObjectPlacement::childChanged(KSPropertyNode* child)
{
    // Only direct children count; an "emission" deeper in the tree is not taken as this
    // placement's.
    if (!child || child->getParent() != _node.get())
        return false;
    const std::string name = child->getNameString();
    if (name == "emission") {
        setEmission(child->getFloatValue());
        return true;
    }
    if (name == "capture-events") {
        setCaptureEvents(child->getBoolValue());
        return true;
    }
    return false;
}

// The material is made on first use, so an object without an emission value keeps its own.
// OVERRIDE lets it win over unprotected materials on the geode below. Input is clamped: 1.5 gives
// 1 and -0.2 gives 0.
void ObjectPlacement::setEmission(float emission)
{
    if (!_material) {
        _material = new osg::Material;
        _material->setColorMode(osg::Material::OFF);
        _material->setDataVariance(osg::Object::DYNAMIC);
        _group->getOrCreateStateSet()->setAttribute(_material.get(),
                                                    osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    }
    // NaN counts as dark.
    const float e = emission > 0.f ? std::min(emission, 1.f) : 0.f;
    _material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(e, e, e, e));
}

// The callback is made once and kept when capture goes off, so its last position survives.
// Switching off before capture was ever on returns early and creates no user data.
void ObjectPlacement::setCaptureEvents(bool enable)
{
    if (enable && !_pick_cb)
        _pick_cb = new ObjectPickCallback(_canvas);
    if (!enable && !_scene_user_data)
        return;
    if (!_scene_user_data)
        _scene_user_data = KSSceneUserData::getOrCreateSceneUserData(_group.get());
    _scene_user_data->setPickCallback(enable ? _pick_cb.get() : nullptr);
}

} // namespace keelson::canvas
