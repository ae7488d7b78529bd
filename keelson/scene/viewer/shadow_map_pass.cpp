/*
 * Each frame the update side decides whether the pass casts and, if so, fits an orthographic light
 * camera around one slice of the view; the cull side then turns that camera's matrices into the
 * lookup matrix for receivers. They meet in the cull callback: the update stores the inverse main
 * view matrix and the casting flag there and the cull traversal reads both, so the update has to
 * run first. A change of casting also switches the receivers' define and the camera's clear mask.
 * The builder wires the parts together from a property tree.
 */
#include "keelson/scene/viewer/shadow_map_pass.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/viewer/compositor.hpp"

#include <osg/BoundingSphere>
#include <osg/LightSource>

#include <algorithm>
#include <cmath>

namespace keelson::compositor {

namespace {
const char* const kSunShadowsDefine = "AV_SUN_SHADOWS";
} // namespace

ShadowMapCullCallback::ShadowMapCullCallback(const std::string& passName)
    : _lightMatrix(new osg::Uniform(("av_LightMatrix_" + passName).c_str(), osg::Matrixf()))
{
}

osg::Matrixf ShadowMapCullCallback::computeLightMatrix(const osg::Camera& camera) const
{
    // OSG multiplies row vectors, so this reads left to right: main eye to world, to light eye, to
    // clip space. The last two factors take -1..1 to 0..1, for example 0.5 to (0.5 + 1) * 0.5 =
    // 0.75.
    return osg::Matrixf(_inverseView * camera.getViewMatrix() * camera.getProjectionMatrix() *
                        osg::Matrixd::translate(1.0, 1.0, 1.0) * osg::Matrixd::scale(0.5, 0.5, 0.5));
}

void ShadowMapCullCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (!_enabled || !_casting)
        return;
    traverse(node, nv);
    if (auto* camera = dynamic_cast<osg::Camera*>(node))
        _lightMatrix->set(computeLightMatrix(*camera));
}

void ShadowMapCullCallback::addReceiver(osg::StateSet* stateSet)
{
    if (!stateSet)
        return;
    // Changed between frames while a draw thread may still read it.
    stateSet->setDataVariance(osg::Object::DYNAMIC);
    // setCasting returns early when nothing changes, so a receiver that joins while the pass
    // already casts has to get its define here.
    if (_casting)
        stateSet->setDefine(kSunShadowsDefine);
    _receivers.emplace_back(stateSet);
}

void ShadowMapCullCallback::setCasting(bool casting)
{
    if (casting == _casting)
        return;
    _casting = casting;
    for (const auto& receiver : _receivers) {
        osg::ref_ptr<osg::StateSet> stateSet;
        if (!receiver.lock(stateSet))
            continue;
        if (casting)
            stateSet->setDefine(kSunShadowsDefine);
        else
            stateSet->removeDefine(kSunShadowsDefine);
    }
}

LightFinder::LightFinder(const std::string& name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _name(name) {}

void LightFinder::apply(osg::Node& node)
{
    // Ends the search at the first match and keeps later visits short. Once the light is destroyed
    // the observer turns invalid and the next visit searches anew.
    if (_light.valid())
        return;
    if (node.getName() == _name)
        if (auto* source = dynamic_cast<osg::LightSource*>(&node))
            _light = source->getLight();
    traverse(node);
}

osg::Light* LightFinder::getLight() const
{
    osg::ref_ptr<osg::Light> light;
    _light.lock(light);
    return light.get();
}

ShadowMapUpdateCallback::ShadowMapUpdateCallback(ShadowMapCullCallback* cullCallback, const std::string& lightName,
                                                 float nearM, float farM, double halfWidth, double halfHeight,
                                                 GLbitfield clearMask, const std::string& intensityLightName)
    : _cullCallback(cullCallback), _lightFinder(new LightFinder(lightName)),
      _intensityFinder(intensityLightName.empty() ? nullptr : new LightFinder(intensityLightName)), _near(nearM),
      _far(farM), _halfWidth(halfWidth), _halfHeight(halfHeight), _clearMask(clearMask)
{
}

bool ShadowMapUpdateCallback::givesDirectLight(const osg::Light& light)
{
    // Ambient and alpha do not count. A largest channel of 0.003 is below 1/255 (about 0.0039) and
    // gives false, 0.004 gives true.
    const float step = 1.0f / 255.0f;
    const osg::Vec4f& d = light.getDiffuse();
    const osg::Vec4f& s = light.getSpecular();
    return std::max({d.r(), d.g(), d.b(), s.r(), s.g(), s.b()}) >= step;
}

void ShadowMapUpdateCallback::updatePass(Pass& pass, const osg::Matrixd& viewMatrix,
                                         const osg::Matrixd& projectionMatrix)
{
    osg::Camera* camera = pass.camera.get();
    osg::ref_ptr<ShadowMapCullCallback> cull;
    // Without texels there is nothing to fit or snap to.
    if (!camera || !_cullCallback.lock(cull) || !cull->getEnabled() || _halfWidth <= 0.0 || _halfHeight <= 0.0)
        return;
    const bool casting = fitToSlice(*camera, *cull, viewMatrix, projectionMatrix);
    // The cull callback starts out not casting, so a first result of false would look unchanged
    // and leave the clear mask from the build in place; _settled forces that first write.
    if (!_settled || casting != cull->getCasting()) {
        _settled = true;
        cull->setCasting(casting);
        camera->setClearMask(casting ? _clearMask : 0);
    }
}

bool ShadowMapUpdateCallback::fitToSlice(osg::Camera& camera, ShadowMapCullCallback& cull,
                                         const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix)
{
    camera.accept(*_lightFinder);
    const osg::Light* light = _lightFinder->getLight();
    if (!light || light->getPosition().w() != 0.0f)
        return false;
    const osg::Light* intensity = nullptr;
    if (_intensityFinder) {
        camera.accept(*_intensityFinder);
        intensity = _intensityFinder->getLight();
    }
    if (!givesDirectLight(intensity ? *intensity : *light))
        return false;

    double left, right, bottom, top, zNear, zFar;
    // getFrustum fails on a matrix that is not a perspective one, and the divisions below need a
    // near distance above zero.
    if (!projectionMatrix.getFrustum(left, right, bottom, top, zNear, zFar) || zNear <= 0.0)
        return false;
    const osg::Matrixd inverseView = osg::Matrixd::inverse(viewMatrix);
    cull.setRealViewMatrixInverse(inverseView);

    // Two diagonally opposite corners of the slice's near rectangle and of its far one.
    const double a = _near / zNear;
    const double c = _far / zNear;
    // Built in eye space from the projection and the two distances alone, so the radius, and with
    // it the size of a texel, stays the same while the eye moves or turns.
    osg::BoundingSpheref sphere;
    sphere.expandBy(osg::Vec3f(float(left * a), float(bottom * a), -_near));
    sphere.expandBy(osg::Vec3f(float(right * c), float(top * c), -_far));
    sphere.expandBy(osg::Vec3f(float(left * c), float(bottom * c), -_far));
    sphere.expandBy(osg::Vec3f(float(right * a), float(top * a), -_near));
    const osg::Vec4f centre4 = osg::Vec4f(sphere.center(), 1.0f) * osg::Matrixf(inverseView);
    const osg::Vec3f centre(centre4.x(), centre4.y(), centre4.z());
    const float radius = sphere.radius();
    // Written as a negation so that a NaN radius is refused too. Near and far both 0, the
    // builder's defaults, give radius 0 and end here.
    if (!(radius > 0.0f))
        return false;

    osg::Vec3f towardsLight(light->getPosition().x(), light->getPosition().y(), light->getPosition().z());
    if (towardsLight.normalize() == 0.0f)
        return false;
    // With a radius of 50 the eye stands 60 from the centre and the sphere lies at depths 10 to
    // 110, within the planes set below at 1 and 500. Casters up to 9 beyond the sphere on the
    // light's side still land in the map.
    const osg::Vec3f eye = centre + towardsLight * (radius + 10.0f);
    // Looking along the up axis would leave the view without sideways axis: then north is up.
    osg::Vec3d up(0.0, 0.0, 1.0);
    if (std::fabs(towardsLight.z()) > 0.999f)
        up.set(0.0, 1.0, 0.0);
    camera.setViewMatrixAsLookAt(eye, centre, up);
    camera.setProjectionMatrixAsOrtho(-radius, radius, -radius, radius, 1.0, 10.0 * radius);

    // Put the world origin on a texel corner, so the shadow does not shimmer as the eye moves.
    const osg::Vec4d origin = osg::Vec4d(0, 0, 0, 1) * camera.getViewMatrix() * camera.getProjectionMatrix();
    // Clip position times half the size gives texels: x = 0.3 on a map 1024 wide is 153.6, floored
    // to 153, so dx is -0.6 / 512. The shift stays below one texel.
    const double dx = (std::floor(origin.x() * _halfWidth) - origin.x() * _halfWidth) / _halfWidth;
    const double dy = (std::floor(origin.y() * _halfHeight) - origin.y() * _halfHeight) / _halfHeight;
    camera.setProjectionMatrix(camera.getProjectionMatrix() * osg::Matrixd::translate(dx, dy, 0.0));
    return true;
}

osg::ref_ptr<Pass> ShadowMapPassBuilder::build(Compositor* compositor, const KSPropertyNode* root,
                                               const osgDB::Options* options)
{
    osg::ref_ptr<Pass> pass = PassBuilder::build(compositor, root, options);
    if (!pass)
        return nullptr;
    osg::Camera* camera = pass->camera.get();
    camera->setReferenceFrame(osg::Camera::ABSOLUTE_RF_INHERIT_VIEWPOINT);
    camera->setCullingMode(osg::CullSettings::ENABLE_ALL_CULLING);
    osg::ref_ptr<ShadowMapCullCallback> cull = new ShadowMapCullCallback(pass->name);
    camera->setCullCallback(cull.get());

    const osg::Viewport* viewport = camera->getViewport();
    const double width = viewport ? viewport->width() : 0.0;
    const double height = viewport ? viewport->height() : 0.0;
    if (!(width > 0.0) || !(height > 0.0)) {
        KS_LOG(KS_INPUT, KS_WARN, "ShadowMapPassBuilder::build: Pass '" << pass->name
                                      << "' has no viewport to draw into; it draws nothing");
        cull->setEnabled(false);
        pass->cullMask = 0;
        camera->setCullMask(0);
        camera->setCullMaskLeft(0);
        camera->setCullMaskRight(0);
        camera->setClearMask(0);
        camera->setNodeMask(0);
    }
    // The clear mask is read after the branch above, so a pass without a viewport hands on 0; its
    // half sizes of 0 also make updatePass return at once.
    pass->updateCallback = new ShadowMapUpdateCallback(cull.get(), root->getStringValue("light-name", ""),
                                                       root->getFloatValue("near-m", 0.0f),
                                                       root->getFloatValue("far-m", 0.0f), width / 2.0, height / 2.0,
                                                       camera->getClearMask(),
                                                       root->getStringValue("intensity-light-name", ""));
    return pass;
}

namespace {
// The constructor runs during static initialisation, so the type name is known without any code
// calling for it.
struct ShadowMapRegistration {
    ShadowMapRegistration() { getPassBuilderMap().emplace("shadow-map", KSSharedPtr<PassBuilder>(new ShadowMapPassBuilder)); }
} theShadowMapPass;
} // namespace

} // namespace keelson::compositor

// Named by the library's link options so the pass type registers in every program.
extern "C" void ks_link_shadow_map_pass() {}
