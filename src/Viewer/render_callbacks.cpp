/*
 * Copies property values, fog and lighting into OpenSceneGraph state during traversal. The
 * property-driven callbacks look up their node once, on construction, and read it again at each
 * call, so a changed setting shows at the next one. The state callbacks cast without checking, so
 * each must be attached to the attribute type it expects. The two node callbacks must call
 * traverse() themselves for the traversal to reach the children.
 */
#include "src/Viewer/render_callbacks.hpp"

#include "src/Main/globals.hpp"
#include "src/Time/light.hpp"

#include "keelson/scene/util/update_visitor.hpp"

#include <osg/Fog>
#include <osg/Hint>
#include <osg/LightModel>
#include <osg/LightSource>
#include <osg/PolygonMode>
#include <osg/Switch>

#include <cstring>

namespace {
// Creates the property if it is missing. With no property root it returns a detached node, so
// callers need no null check, but a callback built that early does not follow the tree later.
KSPropertyNode_ptr node(const char* path)
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    return root ? root->getNode(path, true) : new KSPropertyNode;
}
} // namespace

// Shared by all instances, and off until other code sets it.
bool AVScenerySwitchCallback::scenery_enabled = false;

AVFogEnableUpdateCallback::AVFogEnableUpdateCallback() : _fogEnabled(node("/sim/rendering/fog")) {}

void AVFogEnableUpdateCallback::operator()(osg::StateSet* stateSet, osg::NodeVisitor*)
{
    // Only the exact text "disabled" turns fog off; an empty or unknown value leaves it on.
    const bool off = std::strcmp(_fogEnabled->getStringValue(), "disabled") == 0;
    stateSet->setMode(GL_FOG, off ? osg::StateAttribute::OFF : osg::StateAttribute::ON);
}

void AVFogUpdateCallback::operator()(osg::StateAttribute* sa, osg::NodeVisitor* nv)
{
    auto* fog = static_cast<osg::Fog*>(sa);
    const auto* visitor = dynamic_cast<const KSUpdateVisitor*>(nv);
    // The colour and density come from the visitor itself, so under any other visitor type the fog
    // keeps its last values.
    if (!visitor)
        return;
    fog->setMode(osg::Fog::EXP2);
    fog->setColor(visitor->fogColor);
    fog->setDensity(float(visitor->getFogExp2Density()));
}

AVHintUpdateCallback::AVHintUpdateCallback(const char* property) : _mode(node(property)) {}

void AVHintUpdateCallback::operator()(osg::StateAttribute* sa, osg::NodeVisitor*)
{
    auto* hint = static_cast<osg::Hint*>(sa);
    const char* mode = _mode->getStringValue();
    if (std::strcmp(mode, "nicest") == 0)
        hint->setMode(GL_NICEST);
    else if (std::strcmp(mode, "fastest") == 0)
        hint->setMode(GL_FASTEST);
    else
        hint->setMode(GL_DONT_CARE);
}

AVLightModelUpdateCallback::AVLightModelUpdateCallback() : _specular(node("/sim/rendering/specular-highlight")) {}

void AVLightModelUpdateCallback::operator()(osg::StateAttribute* sa, osg::NodeVisitor*)
{
    auto* model = static_cast<osg::LightModel*>(sa);
    model->setAmbientIntensity(osg::Vec4(0, 0, 0, 1));
    model->setLocalViewer(false);
    model->setTwoSided(true);
    // A separate specular colour is added after texturing, so dark textures do not dim the
    // highlights.
    model->setColorControl(_specular->getBoolValue() ? osg::LightModel::SEPARATE_SPECULAR_COLOR
                                                     : osg::LightModel::SINGLE_COLOR);
}

AVWireFrameModeUpdateCallback::AVWireFrameModeUpdateCallback() : _wireframe(node("/sim/rendering/wireframe")) {}

void AVWireFrameModeUpdateCallback::operator()(osg::StateAttribute* sa, osg::NodeVisitor*)
{
    auto* mode = static_cast<osg::PolygonMode*>(sa);
    mode->setMode(osg::PolygonMode::FRONT_AND_BACK,
                  _wireframe->getBoolValue() ? osg::PolygonMode::LINE : osg::PolygonMode::FILL);
}

void AVLightSourceUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    auto* lighting = theGlobalState ? dynamic_cast<AVLight*>(theGlobalState->getSubsystem("lighting")) : nullptr;
    if (!lighting)
        return;
    auto* source = dynamic_cast<osg::LightSource*>(node);
    if (osg::Light* light = source ? source->getLight() : nullptr) {
        // The sun variant gives pure white diffuse light, with no ambient or specular part.
        if (_sun) {
            light->setAmbient(osg::Vec4(0, 0, 0, 0));
            light->setDiffuse(osg::Vec4(1, 1, 1, 1));
            light->setSpecular(osg::Vec4(0, 0, 0, 0));
        } else {
            light->setAmbient(lighting->scene_ambient());
            light->setDiffuse(lighting->scene_diffuse());
            light->setSpecular(lighting->scene_specular());
        }
        const osg::Vec4f& sun = lighting->sun_vec();
        // A w of 0 makes the light directional: xyz is the direction towards it, and distance
        // plays no part.
        light->setPosition(osg::Vec4(sun[0], sun[1], sun[2], 0));
    }
    traverse(node, nv);
}

void AVScenerySwitchCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    auto* sw = static_cast<osg::Switch*>(node);
    sw->setValue(0, scenery_enabled);
    // While scenery is off, the traversal stops here and nothing below the switch is updated.
    if (scenery_enabled)
        traverse(node, nv);
}
