/*
 * Turns presses, releases and hovering on a textured surface into bindings that receive the
 * texture coordinates of the hit. setupCallbacks makes one TouchPickCallback per configured action
 * and hands it to the scene user data. ksHitTextureCoords computes the coordinates from an
 * intersection, and kNoTextureCoords marks a failure, which the press and hover handlers test for
 * before they fire anything. The repeat clock is shared between buttonPressed, which resets it,
 * and update, which draws repeats from it.
 */
#include "keelson/scene/model/touch_animation.hpp"

#include "keelson/scene/model/transforms.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/Geometry>

#include <algorithm>

namespace {

struct Registration {
    Registration()
    {
        KSAnimation::registerType("touch", [](KSModelLoadContext& c) { return new KSTouchAnimation(c); });
    }
} theRegistration;

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_touch_animation() {}

osg::Vec2d ksHitTextureCoords(const osgUtil::LineSegmentIntersector::Intersection& hit)
{
    // A null geometry falls through to the vertex check below, so a hit without a drawable and one
    // on another kind of drawable end in the same warning.
    const osg::Geometry* geometry = hit.drawable.valid() ? hit.drawable->asGeometry() : nullptr;
    const auto* vertices = geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    if (!vertices) {
        KS_LOG(KS_INPUT, KS_WARN, "Unable to get vertices for intersection.");
        return kNoTextureCoords;
    }
    // The hit names the corners of the primitive it met with a weight each (the intersector
    // leaves out corners of weight 0).
    if (hit.indexList.empty() || hit.indexList.size() != hit.ratioList.size()) {
        KS_LOG(KS_INPUT, KS_WARN, "Intersection has insufficient indices to work with.");
        return kNoTextureCoords;
    }
    const auto* coords = dynamic_cast<const osg::Vec2Array*>(geometry->getTexCoordArray(0));
    // The indices come from the hit, and the coordinate array may be shorter than the vertex
    // array, so each one is checked before it is used.
    if (!coords || std::any_of(hit.indexList.begin(), hit.indexList.end(), [&](unsigned i) { return i >= coords->size(); })) {
        KS_LOG(KS_INPUT, KS_WARN, "Unable to get texcoords for intersection.");
        return kNoTextureCoords;
    }
    // Starts at (0, 0) and adds the weighted corners: u values 0, 1 and 1 with weights 0.5, 0.25
    // and 0.25 give u = 0.5.
    osg::Vec2f uv;
    for (size_t i = 0; i < hit.indexList.size(); ++i)
        uv += (*coords)[hit.indexList[i]] * float(hit.ratioList[i]);
    return osg::Vec2d(uv);
}

KSTouchAnimation::KSTouchAnimation(KSModelLoadContext& context) : KSPickAnimation(context) {}

osg::Group* KSTouchAnimation::createMainGroup(osg::Group* parent)
{
    // A rotation left at rest: a plain group that later animations can still turn.
    osg::ref_ptr<KSRotateTransform> group = new KSRotateTransform;
    parent->addChild(group.get());
    return group.get();
}

void KSTouchAnimation::setupCallbacks(KSSceneUserData* data, osg::Group*)
{
    // Keeps the callback of the last action, which is the one that takes the hover bindings, so a
    // hover does not fire them once per action.
    KSSharedPtr<TouchPickCallback> last;
    for (const auto& action : configNode()->getChildren("action")) {
        last = new TouchPickCallback(action.get(), modelRoot());
        data->addPickCallback(last.get());
    }
    if (const KSPropertyNode* hovered = configNode()->getChild("hovered")) {
        if (!last) {
            // Without any action a callback is made from an empty node. It has no touch ids, so it
            // refuses every press and serves hovering alone.
            const KSSharedPtr<KSPropertyNode> empty = new KSPropertyNode;
            last = new TouchPickCallback(empty.get(), modelRoot());
            data->addPickCallback(last.get());
        }
        last->addHoverBindings(hovered, modelRoot());
    }
}

TouchPickCallback::TouchPickCallback(const KSPropertyNode* action, KSPropertyNode* modelRoot)
    : KSPickCallback(1), _repeatable(action->getBoolValue("repeatable", false)),
      _repeatInterval(readRepeatInterval(action))
{
    // An action without "touch" children leaves the set empty and so answers no press; repeated
    // ids collapse into one.
    for (const auto& id : action->getChildren("touch"))
        _touchIds.insert(id->getIntValue());
    _touchActions = readBindingChildren(action, modelRoot);
    readOptionalBindingList(action, modelRoot, "mod-up", _releaseActions);
    if (action->hasValue("cursor"))
        _cursorName = action->getStringValue("cursor");
}

void TouchPickCallback::addHoverBindings(const KSPropertyNode* hover, KSPropertyNode* modelRoot)
{
    // Replaces the list rather than adding to it, so a second call drops the bindings of the
    // first.
    _hover = readBindingChildren(hover, modelRoot);
}

bool TouchPickCallback::buttonPressed(int touchId, const osgGA::GUIEventAdapter&, const Info& info)
{
    // A press is refused, and nothing fires, when the id is not listed, no binding is enabled or
    // the hit has no texture coordinates.
    if (!_touchIds.count(touchId) || !anyBindingEnabled(_touchActions) || info.uv == kNoTextureCoords)
        return false;
    const KSSharedPtr<KSPropertyNode> params = ksPointerParams(info.uv.x(), info.uv.y());
    // The clock restarts one interval below zero, at -0.1 for an interval of 0.1 s, so time left
    // from an earlier press does not count towards this one.
    _repeatTime = -_repeatInterval;
    fireBindingList(_touchActions, params.get());
    return true;
}

void TouchPickCallback::update(double dt, int)
{
    if (!_repeatable)
        return;
    // A long frame may be due several repeats, which all fire here; a count of 0 fires none.
    for (int n = ksTakeRepeats(_repeatTime, _repeatInterval, dt); n > 0; --n)
        fireBindingList(_touchActions);
}

void TouchPickCallback::buttonReleased(int, const osgGA::GUIEventAdapter&, const Info* info)
{
    // Without a hit the bindings still run, with an empty node in place of the coordinates.
    const KSSharedPtr<KSPropertyNode> params = info ? ksPointerParams(info->uv.x(), info->uv.y()) : new KSPropertyNode;
    fireBindingList(_releaseActions, params.get());
}

bool TouchPickCallback::hover(const osg::Vec2d&, const Info& info)
{
    if (!anyBindingEnabled(_hover) || info.uv == kNoTextureCoords)
        return false;
    // The temporary that owns the parameters lives until the end of the full expression, so the
    // raw pointer is valid throughout the call.
    fireBindingList(_hover, ksPointerParams(info.uv.x(), info.uv.y()).get());
    return true;
}
