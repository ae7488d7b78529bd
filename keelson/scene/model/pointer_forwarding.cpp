// Pointer forwarding: presses and releases on a rectangle of a picked object reach the
// interactive images among its textures as image pointer events.

#include "keelson/scene/model/pick_animation.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"

#include <osg/Geode>
#include <osg/Image>
#include <osg/Texture>

#include <algorithm>
#include <cmath>

namespace {

// A missing corner reads as the origin and a missing coordinate as 0, so a configuration without
// corners gives edges of length zero.
KSVec3<double> readCorner(const KSPropertyNode* config, const char* name)
{
    const KSPropertyNode* corner = config->getChild(name);
    if (!corner)
        return {0, 0, 0};
    const double z = corner->getDoubleValue("z", 0), y = corner->getDoubleValue("y", 0), x = corner->getDoubleValue("x", 0);
    return {x, y, z};
}

double unitClamped(double value) { return std::clamp(value, 0.0, 1.0); }

// Bits of a pointer event's button mask that a press may set.
constexpr int kMaxButton = 30;

} // namespace

KSPickAnimation::VncCallback::VncCallback(const KSPropertyNode* config, KSPropertyNode*, osg::Group* group,
                                          KSCondition* condition)
    : KSPickCallback(2), _condition(condition), _group(group)
{
    KS_LOG(KS_IO, KS_DEBUG, "Configuring VNC callback");
    _topLeft = readCorner(config, "top-left");
    // Both edges start at the top-left corner, so three corners describe the rectangle and a
    // bottom-right one is not read.
    _xEdge = readCorner(config, "top-right") - _topLeft;
    _yEdge = readCorner(config, "bottom-left") - _topLeft;
    _squaredXLength = dot(_xEdge, _xEdge);
    _squaredYLength = dot(_yEdge, _yEdge);
    // Corners that are NaN, or so far apart that the squared length overflows, are treated like
    // coinciding ones: both lengths become 0, even if just one edge is unusable.
    if (!hasArea() || !std::isfinite(_squaredXLength) || !std::isfinite(_squaredYLength)) {
        _squaredXLength = _squaredYLength = 0;
        KS_LOG(KS_IO, KS_ALERT, "VNC action: the corners of its rectangle coincide; pointer events are not forwarded");
    }
}

bool KSPickAnimation::VncCallback::buttonPressed(int button, const osgGA::GUIEventAdapter&, const Info& info)
{
    if (_condition && !_condition->test())
        return false;
    KS_LOG(KS_IO, KS_DEBUG,
           "VNC pressed " << button << ": [ " << info.local.x() << ", " << info.local.y() << ", " << info.local.z() << " ]");
    if (!hasArea())
        return false;
    // The button becomes a shift count below; a negative count is undefined, and 31 would not fit
    // a signed 32-bit mask.
    if (button < 0 || button > kMaxButton) {
        KS_LOG(KS_IO, KS_DEV_WARN, "VNC pressed: no pointer button " << button);
        return false;
    }
    const KSVec3<double> d = info.local - _topLeft;
    // Projects the hit onto each edge as a fraction of its length. With an x edge of (2, 0, 0) and
    // a hit 0.5 along it, u is 1 / 4 = 0.25. Hits beyond an edge are clamped to it. Both fractions
    // stay in members because the release uses them again.
    _u = unitClamped(dot(d, _xEdge) / _squaredXLength);
    _v = unitClamped(dot(d, _yEdge) / _squaredYLength);
    osg::ref_ptr<osg::Group> group;
    if (!_group.lock(group))
        return false;
    // The mask holds just the pressed button: button 0 gives 1, button 2 gives 4.
    VncVisitor visitor(_u, _v, 1 << button);
    group->accept(visitor);
    // The press counts as taken only if an image accepted it; otherwise other callbacks can still
    // be offered it.
    return visitor.wasHandled();
}

void KSPickAnimation::VncCallback::buttonReleased(int, const osgGA::GUIEventAdapter&, const Info*)
{
    if ((_condition && !_condition->test()) || !hasArea())
        return;
    KS_LOG(KS_IO, KS_DEBUG, "VNC release");
    osg::ref_ptr<osg::Group> group;
    if (!_group.lock(group))
        return;
    // Mask 0 means no button is down. The event goes to the point of the press, wherever the
    // pointer is now.
    VncVisitor visitor(_u, _v, 0);
    group->accept(visitor);
}

VncVisitor::VncVisitor(double u, double v, int buttonMask)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _u(u), _v(v), _buttonMask(buttonMask)
{
    KS_LOG(KS_IO, KS_DEBUG, "VncVisitor constructor " << u << "," << v << " mask " << buttonMask);
}

// Looks at the node's own state first, then its children, its drawables from last to first, and
// finally its effect. The first image that accepts the event ends the search; siblings still
// visited after that return without descending.
void VncVisitor::apply(osg::Node& node)
{
    checkStateSet(node.getStateSet());
    if (_handled)
        return;
    traverse(node);
    if (_handled)
        return;
    if (osg::Geode* geode = node.asGeode())
        for (unsigned i = geode->getNumDrawables(); i-- > 0 && !_handled;)
            checkStateSet(geode->getDrawable(i)->getStateSet());
    if (auto* effectGeode = dynamic_cast<keelson::EffectGeode*>(&node))
        if (keelson::Effect* effect = effectGeode->getEffect())
            checkStateSet(effect->getDefaultStateSet());
}

void VncVisitor::checkStateSet(osg::StateSet* stateSet)
{
    if (!stateSet || _handled)
        return;
    // Only texture unit 0 and the texture's first image are considered.
    auto* texture = dynamic_cast<osg::Texture*>(stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    osg::Image* image = texture && texture->getNumImages() > 0 ? texture->getImage(0) : nullptr;
    if (!image)
        return;
    const int x = int(_u * image->s()), y = int(_v * image->t());
    // A plain osg::Image returns false here, so the search goes on past ordinary textures until an
    // interactive image accepts. On a 512 x 256 image, u 0.25 and v 0.5 give pixel 128, 128, with
    // y counted from the rectangle's top edge.
    _handled = image->sendPointerEvent(x, y, _buttonMask);
    KS_LOG(KS_IO, KS_DEBUG, "VncVisitor image said " << _handled << " to coord " << x << "," << y);
}
