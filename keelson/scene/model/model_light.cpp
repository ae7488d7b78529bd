#include "keelson/scene/model/model_light.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/model/model_lib.hpp"

#include <osg/Geode>
#include <osg/NodeCallback>
#include <osg/PolygonMode>
#include <osg/ShapeDrawable>

#include <cmath>
#include <memory>

namespace {

constexpr float kDegToRad = 0.017453292f;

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
        if (_root) {
            _listener = std::make_unique<KSLightDebugListener>(static_cast<osg::Switch*>(node));
            _root->getNode("/sim/debug/show-light-volumes", true)->addChangeListener(_listener.get(), true);
            _root = nullptr;
        }
        traverse(node, nv);
    }

private:
    KSSharedPtr<KSPropertyNode> _root;
    std::unique_ptr<KSLightDebugListener> _listener;
};

osg::Matrix lightRotation(const KSPropertyNode* direction, const osg::Vec3& position)
{
    if (direction->hasValue("pitch-deg")) {
        osg::Matrix rotation;
        rotation.makeRotate(direction->getFloatValue("pitch-deg") * kDegToRad, osg::Vec3(0, 1, 0),
                            direction->getFloatValue("roll-deg") * kDegToRad, osg::Vec3(1, 0, 0),
                            direction->getFloatValue("heading-deg") * kDegToRad, osg::Vec3(0, 0, 1));
        return rotation;
    }
    osg::Vec3 aim;
    if (direction->hasValue("lookat-x-m"))
        aim = osg::Vec3(direction->getFloatValue("lookat-x-m"), direction->getFloatValue("lookat-y-m"),
                        direction->getFloatValue("lookat-z-m")) -
              position;
    else
        aim = osg::Vec3(direction->getFloatValue("x"), direction->getFloatValue("y"), direction->getFloatValue("z"));
    if (!(aim.length2() > 0) || !std::isfinite(aim.length2())) {
        KS_LOG(KS_GENERAL, KS_WARN, "Light direction has no length; the light keeps shining along -z");
        return {};
    }
    osg::Matrix rotation;
    rotation.makeRotate(osg::Vec3(0, 0, -1), aim);
    return rotation;
}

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
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(drawable.get());
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    sw->addChild(geode.get(), false);
    return sw;
}

} // namespace

osg::ref_ptr<osg::MatrixTransform> ksAppendModelLight(const KSPropertyNode* config, KSPropertyNode* modelRoot)
{
    osg::ref_ptr<KSLight> light = new KSLight;
    if (const KSPropertyNode* type = config->getChild("type")) {
        const std::string value = type->getStringValue();
        if (value == "spot")
            light->setType(KSLight::SPOT);
        else if (value != "point")
            KS_LOG(KS_GENERAL, KS_ALERT, "ignoring unknown light type '" << value << "'");
    }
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
    transform->setMatrix(rotation * osg::Matrix::translate(position));

    osg::ref_ptr<osg::Switch> sw = debugShape(*light, readColor(config, "debug-color", {1, 0, 0, 1}));
    transform->addChild(sw.get());
    KSPropertyNode* root = KSModelLib::propertyRoot() ? KSModelLib::propertyRoot() : modelRoot;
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
    if (_debugSwitch.lock(sw))
        sw->setValue(0, node->getBoolValue());
}
