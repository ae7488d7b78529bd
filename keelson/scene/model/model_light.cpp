/*
 * Builds the scene subtree of one configured light and teaches the .osg text reader and writer the
 * light node. ksAppendModelLight fills the light from the configuration first, then places it
 * under a matrix transform, and last sizes a wireframe shape from the finished light and hangs it
 * behind a switch that starts off. The switch's first update creates the property listener, which
 * from then on turns the shape on and off through a weak pointer. The text functions are driven by
 * two tables of keywords and accessors, so reading and writing share one list of fields.
 */
#include "keelson/scene/model/model_light.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/osg_text_io.hpp"
#include "keelson/scene/util/light.hpp"

#include <osg/Geode>
#include <osg/NodeCallback>
#include <osg/PolygonMode>
#include <osg/ShapeDrawable>
#include <osgDB/Registry>

#include <cmath>
#include <memory>

namespace {

constexpr float kDegToRad = 0.017453292f;

// Components fall back one by one: with a default of (0, 0, 0, 0), a colour that gives only r =
// 0.5 comes out as (0.5, 0, 0, 0), so its alpha stays 0 unless it is written too.
osg::Vec4 readColor(const KSPropertyNode* config, const char* name, const osg::Vec4& def)
{
    const KSPropertyNode* node = config->getChild(name);
    if (!node)
        return def;
    return {node->getFloatValue("r", def.r()), node->getFloatValue("g", def.g()), node->getFloatValue("b", def.b()),
            node->getFloatValue("a", def.a())};
}

// Made on the loading thread, the switch's update callback registers the debug listener on
// its first update, on the main thread, and owns it for as long as the switch lives.
class DebugListenerAttach : public osg::NodeCallback
{
public:
    explicit DebugListenerAttach(KSPropertyNode* root) : _root(root) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        // A set _root means that registration is still to come. It is cleared below, so later
        // updates go straight to traverse().
        if (_root) {
            // The cast is unchecked, so this callback may only be installed on an osg::Switch.
            _listener = std::make_unique<KSLightDebugListener>(static_cast<osg::Switch*>(node));
            _root->getNode("/sim/debug/show-light-volumes", true)->addChangeListener(_listener.get(), true);
            _root = nullptr;
        }
        // An update callback stands in for the node's own traversal; without this call, nested
        // callbacks and the nodes below the switch would get no update.
        traverse(node, nv);
    }

private:
    KSSharedPtr<KSPropertyNode> _root;
    // The listener lives as long as this callback, which the switch holds. It refers back to the
    // switch weakly, so the two do not keep each other alive.
    std::unique_ptr<KSLightDebugListener> _listener;
};

// Gives the rotation that turns -z to the configured direction. Angles win over a look-at point,
// which wins over a plain vector, and the presence of `pitch-deg` or `lookat-x-m` alone decides
// which form is read. `position` matters only for the look-at form.
osg::Matrix lightRotation(const KSPropertyNode* direction, const osg::Vec3& position)
{
    if (direction->hasValue("pitch-deg")) {
        osg::Matrix rotation;
        // The turns apply in the order written: about y, then x, then z. A pitch of 90 with the
        // other two at 0 turns -z to -x.
        rotation.makeRotate(direction->getFloatValue("pitch-deg") * kDegToRad, osg::Vec3(0, 1, 0),
                            direction->getFloatValue("roll-deg") * kDegToRad, osg::Vec3(1, 0, 0),
                            direction->getFloatValue("heading-deg") * kDegToRad, osg::Vec3(0, 0, 1));
        return rotation;
    }
    osg::Vec3 aim;
    // The look-at point is in the same coordinates as the position, so the difference is the aim:
    // a light at (-1.2, 0, 0) looking at the origin aims along (1.2, 0, 0).
    if (direction->hasValue("lookat-x-m"))
        aim = osg::Vec3(direction->getFloatValue("lookat-x-m"), direction->getFloatValue("lookat-y-m"),
                        direction->getFloatValue("lookat-z-m")) -
              position;
    else
        aim = osg::Vec3(direction->getFloatValue("x"), direction->getFloatValue("y"), direction->getFloatValue("z"));
    // The negated test also catches NaN, and the second one a squared length too big for a float,
    // such as that of a component of 1e20. None of these gives a usable direction, so the identity
    // is returned.
    if (!(aim.length2() > 0) || !std::isfinite(aim.length2())) {
        KS_LOG(KS_GENERAL, KS_WARN, "Light direction has no length; the light keeps shining along -z");
        return {};
    }
    osg::Matrix rotation;
    // Only the direction of `aim` counts, not its length: (-1, 0, 0) and (-5, 0, 0) both give a
    // quarter turn about y.
    rotation.makeRotate(osg::Vec3(0, 0, -1), aim);
    return rotation;
}

// Reads type, range and cutoff back from the light, so those must be set before the call. The
// shape is built around the light's own origin and -z axis and relies on sharing the light's
// transform.
osg::ref_ptr<osg::Switch> debugShape(const KSLight& light, const osg::Vec4& color)
{
    osg::ref_ptr<osg::Shape> shape;
    if (light.getType() == KSLight::SPOT)
        shape = new osg::Cone(osg::Vec3(0, 0, -0.75f * light.getRange()), light.getRange() * std::tan(light.getSpotCutoff() * kDegToRad),
                              light.getRange());
    else
        shape = new osg::Sphere(osg::Vec3(), light.getRange());
    osg::ref_ptr<osg::ShapeDrawable> drawable = new osg::ShapeDrawable(shape.get());
    drawable->setColor(color);
    osg::StateSet* state = drawable->getOrCreateStateSet();
    state->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE),
                                osg::StateAttribute::ON);
    // Without lighting the lines show the drawable's colour as given, whatever lights reach them.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(drawable.get());
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    sw->addChild(geode.get(), false);
    return sw;
}

} // namespace

// `config` must not be null, while `modelRoot` may be. The caller gets the transform, with the
// light as its first child and the debug switch as its second, and has to add it to the scene
// itself.
osg::ref_ptr<osg::MatrixTransform> ksAppendModelLight(const KSPropertyNode* config, KSPropertyNode* modelRoot)
{
    osg::ref_ptr<KSLight> light = new KSLight;
    if (const KSPropertyNode* type = config->getChild("type")) {
        const std::string value = type->getStringValue();
        // A missing or unknown type leaves the light with the type it was constructed with.
        if (value == "spot")
            light->setType(KSLight::SPOT);
        else if (value != "point")
            KS_LOG(KS_GENERAL, KS_ALERT, "ignoring unknown light type '" << value << "'");
    }
    // From here on a value absent from the configuration is set to 0, replacing whatever the light
    // was constructed with.
    light->setRange(config->getFloatValue("range-m", 0));
    light->setAmbient(readColor(config, "ambient", {0, 0, 0, 0}));
    light->setDiffuse(readColor(config, "diffuse", {0, 0, 0, 0}));
    light->setSpecular(readColor(config, "specular", {0, 0, 0, 0}));
    light->setConstantAttenuation(config->getFloatValue("attenuation/c", 0));
    light->setLinearAttenuation(config->getFloatValue("attenuation/l", 0));
    light->setQuadraticAttenuation(config->getFloatValue("attenuation/q", 0));
    light->setSpotExponent(config->getFloatValue("spot-exponent", 0));
    light->setSpotCutoff(config->getFloatValue("spot-cutoff", 0));

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->addChild(light.get());
    const osg::Vec3 position(config->getFloatValue("position/x-m", 0), config->getFloatValue("position/y-m", 0),
                             config->getFloatValue("position/z-m", 0));
    osg::Matrix rotation;
    if (const KSPropertyNode* direction = config->getChild("direction"))
        rotation = lightRotation(direction, position);
    // Row vectors meet the rotation first, then the translation, so the light turns in place. For
    // a light at (2, 0, 0) aimed along -x, the other order would swing its origin round to (0, 0,
    // -2).
    transform->setMatrix(rotation * osg::Matrix::translate(position));

    osg::ref_ptr<osg::Switch> sw = debugShape(*light, readColor(config, "debug-color", {1, 0, 0, 1}));
    transform->addChild(sw.get());
    KSPropertyNode* root = KSModelLib::propertyRoot() ? KSModelLib::propertyRoot() : modelRoot;
    // With neither root there is no callback, hence no listener, and the shape stays hidden.
    if (root)
        sw->setUpdateCallback(new DebugListenerAttach(root));
    transform->setName(config->getStringValue("name", "light"));
    return transform;
}

KSLightDebugListener::KSLightDebugListener(osg::Switch* debugSwitch) : _debugSwitch(debugSwitch) {}

KSLightDebugListener::~KSLightDebugListener() = default;

void KSLightDebugListener::valueChanged(KSPropertyNode* node)
{
    osg::ref_ptr<osg::Switch> sw;
    // Locking takes a reference for the length of the call, so the switch cannot be deleted
    // between the test and setValue. Child 0 is the shape that debugShape added.
    if (_debugSwitch.lock(sw))
        sw->setValue(0, node->getBoolValue());
}

// ---- .osg text ------------------------------------------------------------------------------

namespace {

struct LightNumber {
    const char* keyword;
    float (KSLight::*get)() const;
    void (KSLight::*set)(float);
};

// Rows are written in this order. A new number needs one row here, and both readLight and
// writeLight pick it up.
constexpr LightNumber kLightNumbers[] = {
    {"range", &KSLight::getRange, &KSLight::setRange},
    {"constantAttenuation", &KSLight::getConstantAttenuation, &KSLight::setConstantAttenuation},
    {"linearAttenuation", &KSLight::getLinearAttenuation, &KSLight::setLinearAttenuation},
    {"quadraticAttenuation", &KSLight::getQuadraticAttenuation, &KSLight::setQuadraticAttenuation},
    {"spotExponent", &KSLight::getSpotExponent, &KSLight::setSpotExponent},
    {"spotCutoff", &KSLight::getSpotCutoff, &KSLight::setSpotCutoff},
};

struct LightColour {
    const char* keyword;
    const osg::Vec4f& (KSLight::*get)() const;
    void (KSLight::*set)(const osg::Vec4f&);
};

constexpr LightColour kLightColours[] = {
    {"ambient", &KSLight::getAmbient, &KSLight::setAmbient},
    {"diffuse", &KSLight::getDiffuse, &KSLight::setDiffuse},
    {"specular", &KSLight::getSpecular, &KSLight::setSpecular},
};

// Tries each field once, in the order writeLight uses, and reports whether any was taken. Fields
// in another order are found on later calls, since the reader asks again after progress.
bool readLight(osg::Object& object, osgDB::Input& fr)
{
    auto& light = static_cast<KSLight&>(object);
    bool advanced = false;
    // Both words must match before anything is consumed, so an unknown type is left on the input.
    if (fr[0].matchWord("type") && (fr[1].matchWord("point") || fr[1].matchWord("spot"))) {
        light.setType(fr[1].matchWord("spot") ? KSLight::SPOT : KSLight::POINT);
        fr += 2;
        advanced = true;
    }
    for (const LightColour& c : kLightColours) {
        double v[4];
        bool present = false;
        // Giving up here does not undo anything: fields set earlier in this call stay set on the
        // light.
        if (!ksReadOsgNumbers(fr, c.keyword, 4, v, present))
            return false;
        if (present)
            (light.*c.set)(osg::Vec4f(float(v[0]), float(v[1]), float(v[2]), float(v[3])));
        advanced |= present;
    }
    for (const LightNumber& n : kLightNumbers) {
        double v = 0;
        bool present = false;
        if (!ksReadOsgNumbers(fr, n.keyword, 1, &v, present))
            return false;
        if (present)
            (light.*n.set)(float(v));
        advanced |= present;
    }
    return advanced;
}

bool writeLight(const osg::Object& object, osgDB::Output& fw)
{
    const auto& light = static_cast<const KSLight&>(object);
    fw.indent() << "type " << (light.getType() == KSLight::SPOT ? "spot" : "point") << std::endl;
    for (const LightColour& c : kLightColours) {
        const osg::Vec4f& v = (light.*c.get)();
        fw.indent() << c.keyword << " " << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << std::endl;
    }
    for (const LightNumber& n : kLightNumbers)
        fw.indent() << n.keyword << " " << (light.*n.get)() << std::endl;
    return true;
}

// Without an entry of its own the writer knew no light node and left the model's lights out
// of its dumps.
osgDB::RegisterDotOsgWrapperProxy lightProxy(new KSLight, "KSLight", "Object Node KSLight", &readLight, &writeLight);

} // namespace

// Named by the library's link options, so that the registration above is linked in.
extern "C" void ks_link_model_light() {}
