#pragma once
// The "shadow-map" pass: renders the scene from a directional light into the buffers it
// attaches (normally a depth buffer), for one slice of the view frustum between two
// distances. Each frame its update callback fits an orthographic light camera around the
// slice; its cull callback publishes the matrix that maps the main camera's eye coordinates
// to shadow-map texture coordinates as the uniform "av_LightMatrix_<pass name>", which scene
// passes take through `use-shadow-pass`.
//
// A pass without a viewport to draw into (nothing attached that sizes it) says so at build
// and draws nothing; its uniform stays the identity.
//
// The scene passes that take a shadow pass's matrix are its receivers: their state sets get
// the shader define "AV_SUN_SHADOWS" while the pass casts, so that their effects compile the
// shadow lookups in only then. The pass casts while its light is a directional one that
// gives direct light: when the sun's diffuse and specular colours are below one step of an
// 8-bit channel (the sun is down) a shadow would take nothing away, and the pass neither
// culls, clears nor draws.
//
// The light the shadow's direction comes from (`light-name`) need not be the one the scene is
// lit by: a sun kept white for the sky while a scene light carries the day's colours. The
// optional `intensity-light-name` names the light whose colours decide whether there is
// direct light; without it, or while no light of that name is found below the pass camera,
// the direction light's own colours decide.
//
// Threads: the update callback on the main thread inside Compositor::update, before the cull
// traversal of the same frame; the cull callback in the pass camera's cull traversal.

#include "keelson/scene/viewer/compositor_pass.hpp"

#include <osg/Light>
#include <osg/Matrixd>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/StateSet>
#include <osg/Uniform>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace keelson::compositor {

class ShadowMapCullCallback : public osg::NodeCallback
{
public:
    explicit ShadowMapCullCallback(const std::string& passName);
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    /// The product the uniform holds, for the camera's current matrices.
    osg::Matrixf computeLightMatrix(const osg::Camera& camera) const;

    void setRealViewMatrixInverse(const osg::Matrixd& matrix) { _inverseView = matrix; }
    const osg::Matrixd& getRealViewMatrixInverse() const { return _inverseView; }
    osg::Uniform* getLightMatrixUniform() const { return _lightMatrix.get(); }
    /// A disabled pass neither traverses nor changes its uniform.
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool getEnabled() const { return _enabled; }

    /// A state set that reads the shadow map: it has "AV_SUN_SHADOWS" while the pass casts.
    void addReceiver(osg::StateSet* stateSet);
    /// Whether the map is drawn this frame; a pass that does not cast does not traverse.
    void setCasting(bool casting);
    bool getCasting() const { return _casting; }

private:
    osg::Matrixd _inverseView;
    osg::ref_ptr<osg::Uniform> _lightMatrix;
    std::vector<osg::observer_ptr<osg::StateSet>> _receivers;
    bool _enabled = true;
    bool _casting = false;
};

/// Finds the light of a named light source below the node it visits, and remembers it
/// (weakly) until the light is destroyed.
class LightFinder : public osg::NodeVisitor
{
public:
    explicit LightFinder(const std::string& name);
    void apply(osg::Node& node) override;
    osg::Light* getLight() const;

private:
    std::string _name;
    osg::observer_ptr<osg::Light> _light;
};

class ShadowMapUpdateCallback : public Pass::PassUpdateCallback
{
public:
    ShadowMapUpdateCallback(ShadowMapCullCallback* cullCallback, const std::string& lightName, float nearM,
                            float farM, double halfWidth, double halfHeight, GLbitfield clearMask,
                            const std::string& intensityLightName = "");
    void updatePass(Pass& pass, const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix) override;

    /// Whether `light` gives light a shadow could take away.
    static bool givesDirectLight(const osg::Light& light);

private:
    /// Fits the light camera around the slice; false when there is nothing to cast.
    bool fitToSlice(osg::Camera& camera, ShadowMapCullCallback& cull, const osg::Matrixd& viewMatrix,
                    const osg::Matrixd& projectionMatrix);

    osg::observer_ptr<ShadowMapCullCallback> _cullCallback;
    osg::ref_ptr<LightFinder> _lightFinder;
    /// Null when the direction light's colours decide.
    osg::ref_ptr<LightFinder> _intensityFinder;
    float _near;
    float _far;
    double _halfWidth;
    double _halfHeight;
    GLbitfield _clearMask;
    /// Set once the first update has set the pass casting or not.
    bool _settled = false;
};

class ShadowMapPassBuilder : public PassBuilder
{
public:
    osg::ref_ptr<Pass> build(Compositor* compositor, const KSPropertyNode* root, const osgDB::Options* options) override;
};

} // namespace keelson::compositor
