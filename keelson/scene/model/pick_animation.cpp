/*
 * Wraps named model objects in groups and turns pointer events on them into property bindings. A
 * static registration makes the type known; apply then walks the model, moves each match under new
 * groups and has setupCallbacks hang the callbacks on the group's scene user data. After that the
 * callbacks work alone: a press fires the down bindings and restarts the repeat clock, updates
 * fire them again for a repeatable action, and a release fires the mod-up bindings. The highlight
 * groups share a single state set.
 */
#include "keelson/scene/model/pick_animation.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/Material>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/Uniform>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Highlight and proxy groups carry this mask, so a traversal whose mask lacks the bit passes them
// by.
constexpr unsigned kPickMask = 64;
constexpr double kDefaultInterval = 0.1;
// A stalled frame fires a held button's repeats at most this often; the rest is dropped.
constexpr int kMaxRepeatsPerUpdate = 100;

struct Registration {
    Registration()
    {
        KSAnimation::registerType("pick", [](KSModelLoadContext& c) { return new KSPickAnimation(c); });
    }
} theRegistration;

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_pick_animation() {}

// Built on the first call and then kept by the static reference; callers get a bare pointer. The
// mutex covers both the test and the building, because models are set up on loading threads. A
// change made through one highlight group would show on the others, as they hold the same object.
osg::StateSet* sharedHighlightStateSet()
{
    static std::mutex mutex;
    static osg::ref_ptr<osg::StateSet> stateSet;
    std::lock_guard<std::mutex> lock(mutex);
    if (stateSet)
        return stateSet.get();
    stateSet = new osg::StateSet;
    const auto on = osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE;
    // White takes the place of the object's own texture on unit 0, so its picture does not tint
    // the lines. PROTECTED keeps an override from higher up the scene from replacing it.
    stateSet->setTextureAttributeAndModes(0, keelson::StateAttributeFactory::instance()->getWhiteTexture(),
                                          on | osg::StateAttribute::PROTECTED);
    // The negative offset pulls the lines slightly toward the viewer; at equal depth they would
    // flicker against the solid faces. The LINE mode is the one that counts, since the polygons
    // are drawn as lines.
    stateSet->setAttribute(new osg::PolygonOffset(-1, -1), osg::StateAttribute::OVERRIDE);
    stateSet->setMode(GL_POLYGON_OFFSET_LINE, on);
    stateSet->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                           osg::StateAttribute::OVERRIDE);
    osg::ref_ptr<osg::Material> material = new osg::Material;
    // With the colour mode off, vertex colours do not feed the material. Black ambient and diffuse
    // with a yellow emission then give the same yellow in light and shade.
    material->setColorMode(osg::Material::OFF);
    material->setAmbient(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 1));
    material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 0.95f));
    material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(1, 1, 0, 1));
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0, 0, 0, 0));
    stateSet->setAttribute(material.get(), osg::StateAttribute::OVERRIDE | osg::StateAttribute::PROTECTED);
    osg::ref_ptr<osg::Uniform> colorMode = new osg::Uniform("colorMode", 0);
    colorMode->setDataVariance(osg::Object::STATIC);
    stateSet->addUniform(colorMode.get(), on);
    return stateSet.get();
}

KSBindingList readBindingChildren(const KSPropertyNode* node, KSPropertyNode* modelRoot)
{
    return node ? readBindingList(node->getChildren("binding"), modelRoot) : KSBindingList();
}

void readOptionalBindingList(const KSPropertyNode* node, KSPropertyNode* modelRoot, const std::string& name,
                             KSBindingList& list)
{
    // A child without bindings still replaces the list, with an empty one; only a missing child
    // leaves it as it was.
    if (const KSPropertyNode* child = node->getChild(name))
        list = readBindingChildren(child, modelRoot);
}

double readRepeatInterval(const KSPropertyNode* node)
{
    const double interval = node->getDoubleValue("interval-sec", kDefaultInterval);
    // Infinity is refused along with NaN, since no held time would ever exceed it. Zero and
    // negative values pass through to ksTakeRepeats.
    if (std::isfinite(interval))
        return interval;
    KS_LOG(KS_IO, KS_DEV_WARN, "Pick action: interval-sec is not a number; repeating every " << kDefaultInterval << " s");
    return kDefaultInterval;
}

int ksTakeRepeats(double& repeatTime, double interval, double dt)
{
    if (interval <= 0)
        return 1;
    // The negated comparison also catches NaN, which would otherwise stay in repeatTime until the
    // next press.
    if (!(dt > 0) || !std::isfinite(dt))
        return 0;
    repeatTime += dt;
    int n = 0;
    // With an interval of 0.1 a press sets repeatTime to -0.1. An update of 0.25 s brings it to
    // 0.15: one repeat is due and 0.05 is left over. The first repeat therefore needs more than
    // two intervals of holding.
    while (repeatTime > interval) {
        repeatTime -= interval;
        // Clearing the backlog keeps the next update from working it off. The cap also ends the
        // loop when the interval is too small for the subtraction to change repeatTime.
        if (++n == kMaxRepeatsPerUpdate) {
            repeatTime = 0;
            break;
        }
    }
    return n;
}

KSSharedPtr<KSPropertyNode> ksPointerParams(double x, double y)
{
    KSSharedPtr<KSPropertyNode> params = new KSPropertyNode;
    params->setDoubleValue("x", x);
    params->setDoubleValue("y", y);
    return params;
}

// ---- Animation ---------------------------------------------------------------------------

KSPickAnimation::KSPickAnimation(KSModelLoadContext& context) : KSAnimation(context), _condition(conditionFromConfig())
{
    for (const auto& child : configNode()->getChildren("proxy-name"))
        _proxyNames.push_back(child->getStringValue());
}

void KSPickAnimation::apply(osg::Group& group)
{
    if (objectNames().empty() && _proxyNames.empty())
        return;
    // Going down first wraps deeper matches before their parents, and the groups made below are
    // not walked again.
    traverse(group);
    // New groups are appended behind i, so counting down never visits them, and child i keeps its
    // index until it is removed.
    for (unsigned i = group.getNumChildren(); i-- > 0;) {
        osg::ref_ptr<osg::Node> child = group.getChild(i);
        const std::string name = child->getName();
        if (name.empty())
            continue;
        if (contains(objectNames(), name)) {
            install(*child);
            osg::ref_ptr<osg::Group> mainGroup = createMainGroup(&group);
            mainGroup->setName(name);
            // The main group has taken over the name; if the object kept it as well, a later
            // search by name would match both.
            child->setName("");
            if (configNode()->getBoolValue("visible", true)) {
                osg::ref_ptr<osg::Group> render = new osg::Group;
                render->setName("pick render group");
                render->addChild(child.get());
                mainGroup->addChild(render.get());
            }
            osg::ref_ptr<osg::Group> highlight = new osg::Group;
            highlight->setName("pick highlight group");
            highlight->setNodeMask(kPickMask);
            highlight->setStateSet(sharedHighlightStateSet());
            mainGroup->addChild(highlight.get());
            setupCallbacks(KSSceneUserData::getOrCreateSceneUserData(mainGroup.get()), mainGroup.get());
            highlight->addChild(child.get());
            group.removeChild(i);
        } else if (contains(_proxyNames, name)) {
            // A proxy name is used up by its first match, so a second object of that name stays as
            // it is unless the name is listed twice.
            _proxyNames.erase(std::find(_proxyNames.begin(), _proxyNames.end(), name));
            osg::ref_ptr<osg::Group> proxy = new osg::Group;
            group.addChild(proxy.get());
            proxy->setStateSet(sharedHighlightStateSet());
            proxy->setNodeMask(kPickMask);
            setupCallbacks(KSSceneUserData::getOrCreateSceneUserData(proxy.get()), proxy.get());
            proxy->addChild(child.get());
            group.removeChild(i);
        }
    }
}

// The parent's reference keeps the group alive after the local one ends. An override must add its
// group to the parent too, because apply does not.
osg::Group* KSPickAnimation::createMainGroup(osg::Group* parent)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    parent->addChild(group.get());
    return group.get();
}

void KSPickAnimation::setupCallbacks(KSSceneUserData* data, osg::Group* mainGroup)
{
    KSPropertyNode* root = modelRoot();
    KSSharedPtr<PickCallback> last;
    for (const auto& action : configNode()->getChildren("action")) {
        last = new PickCallback(action.get(), root, _condition.get());
        data->addPickCallback(last.get());
    }
    if (const KSPropertyNode* hovered = configNode()->getChild("hovered")) {
        // Hover bindings ride on the last action's callback. Without any action, one made from an
        // empty node carries them; it has no buttons and so refuses every press.
        if (!last) {
            const KSSharedPtr<KSPropertyNode> empty = new KSPropertyNode;
            last = new PickCallback(empty.get(), root, _condition.get());
            data->addPickCallback(last.get());
        }
        last->addHoverBindings(hovered, root);
    }
    for (const auto& vnc : configNode()->getChildren("vncaction"))
        data->addPickCallback(new VncCallback(vnc.get(), root, mainGroup, _condition.get()));
}

// ---- Pick callback -------------------------------------------------------------------------

KSPickAnimation::PickCallback::PickCallback(const KSPropertyNode* action, KSPropertyNode* modelRoot,
                                            KSCondition* condition)
    : KSPickCallback(1), _condition(condition), _repeatable(action->getBoolValue("repeatable", false)),
      _repeatInterval(readRepeatInterval(action))
{
    // An action that lists no button accepts no press, as buttonPressed looks the button up in
    // this set.
    for (const auto& button : action->getChildren("button"))
        _buttons.insert(button->getIntValue());
    _bindingsDown = readBindingChildren(action, modelRoot);
    readOptionalBindingList(action, modelRoot, "mod-up", _bindingsUp);
    if (action->hasValue("cursor"))
        _cursorName = action->getStringValue("cursor");
}

void KSPickAnimation::PickCallback::addHoverBindings(const KSPropertyNode* hover, KSPropertyNode* modelRoot)
{
    _hover = readBindingChildren(hover, modelRoot);
}

bool KSPickAnimation::PickCallback::buttonPressed(int button, const osgGA::GUIEventAdapter&, const Info&)
{
    // Refusing when no down binding is enabled leaves the press free for another callback.
    if (!holds() || !_buttons.count(button) || !anyBindingEnabled(_bindingsDown))
        return false;
    fireBindingList(_bindingsDown);
    _repeatTime = -_repeatInterval;
    return true;
}

void KSPickAnimation::PickCallback::update(double dt, int)
{
    // Time does not count while the condition fails, so no repeats pile up for the moment it holds
    // again.
    if (!holds() || !_repeatable)
        return;
    for (int n = ksTakeRepeats(_repeatTime, _repeatInterval, dt); n > 0; --n)
        fireBindingList(_bindingsDown);
}

void KSPickAnimation::PickCallback::buttonReleased(int, const osgGA::GUIEventAdapter&, const Info*)
{
    if (holds())
        fireBindingList(_bindingsUp);
}

bool KSPickAnimation::PickCallback::hover(const osg::Vec2d& windowPos, const Info&)
{
    if (!holds() || !anyBindingEnabled(_hover))
        return false;
    fireBindingList(_hover, ksPointerParams(windowPos.x(), windowPos.y()).get());
    return true;
}
