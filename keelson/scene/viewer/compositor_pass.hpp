#pragma once
// A pass: one rendering step of a compositor, a camera with its settings, the buffers it
// reads (bindings) and writes (attachments) and an optional per-frame update callback.
// Passes are made from `pass` elements by builders registered under their type: "scene"
// draws the scene with an effect scheme, "quad" a full-screen quad with an effect,
// "shadow-map" a shadow map for a named light.
//
// A pass element that cannot be used (no or an unknown type, a cull mask that is not a
// 32-bit number, any other value that does not parse) is logged and left out; a binding or
// attachment that cannot be used is logged and left out of its pass.
//
// Threads: builders run on the main thread while the compositor is built; update callbacks
// on the main thread inside Compositor::update; cull callbacks in the pass camera's cull
// traversal (possibly a cull thread).

#include "keelson/props/props.hpp"
#include "keelson/scene/material/startup_tables.hpp"

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Matrixd>
#include <osg/NodeCallback>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <cstdint>
#include <optional>
#include <string>

namespace keelson::compositor {

class ClusteredShading;
class Compositor;

class Pass : public osg::Referenced
{
public:
    /// Called by Compositor::update every frame, before the shared uniforms change.
    class PassUpdateCallback : public virtual osg::Referenced
    {
    public:
        virtual void updatePass(Pass& pass, const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix) = 0;
    };

    /// The index of the `pass` element among the file's pass elements.
    int index = 0;
    std::string name;
    std::string type;
    std::string effectScheme;
    osg::ref_ptr<osg::Camera> camera;
    /// False makes the slave camera draw only its own children.
    bool useMastersSceneData = true;
    uint32_t cullMask = 0x00ffffff;
    /// Each frame the camera's masks become cullMask AND the view camera's masks.
    bool inheritCullMask = false;
    /// Each frame the camera's clear colour becomes the view camera's (the renderer sets it
    /// from the sky).
    bool inheritClearColor = false;
    /// Non-zero when the camera's viewport follows the screen size.
    float viewportWidthScale = 0.0f;
    float viewportHeightScale = 0.0f;
    osg::ref_ptr<PassUpdateCallback> updateCallback;
};

/// The pass of one `pass` element through the builder of its type, or null (logged).
osg::ref_ptr<Pass> buildPass(Compositor* compositor, const KSPropertyNode* root, const osgDB::Options* options);

/// The number a `cull-mask` text gives (base from its prefix: 0x hexadecimal, 0 octal, else
/// decimal; leading blanks skipped, trailing text ignored), or nothing when the text does not
/// begin with a number or the number does not fit in 32 bits.
std::optional<uint32_t> parseCullMask(const std::string& text);

/// The projection with its near and far planes moved to (slightly outside) near and far.
osg::Matrixd clampProjectionMatrix(const osg::Matrixd& projection, double zNear, double zFar);

/// The quad a quad pass draws: one covering triangle for the unit square at scale 1, else a
/// textured quad with texture coordinates up to (scale, scale).
osg::ref_ptr<osg::Geometry> createQuadGeometry(float left, float bottom, float width, float height, float scale);

/// The view direction and up vector of a cube-map face (0 to 5: +X, -X, +Y, -Y, +Z, -Z).
void cubeMapFaceAxes(int face, osg::Vec3d& direction, osg::Vec3d& up);

class ScenePassBuilder : public PassBuilder
{
public:
    osg::ref_ptr<Pass> build(Compositor* compositor, const KSPropertyNode* root, const osgDB::Options* options) override;
};

class QuadPassBuilder : public PassBuilder
{
public:
    osg::ref_ptr<Pass> build(Compositor* compositor, const KSPropertyNode* root, const osgDB::Options* options) override;
};

/// The scene pass camera's cull callback: traverses the scene, then sorts the lights the
/// effect cull visitor collected into the clustered-shading grid (when there is one).
class SceneCullCallback : public osg::NodeCallback
{
public:
    explicit SceneCullCallback(ClusteredShading* clusteredShading);
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    ClusteredShading* getClusteredShading() const;

protected:
    ~SceneCullCallback() override;

private:
    osg::ref_ptr<ClusteredShading> _clusteredShading;
};

/// Gives a scene pass camera the frame's matrices, or a cube-map face's, with the near and
/// far planes overridden where the pass sets them.
class SceneUpdateCallback : public Pass::PassUpdateCallback
{
public:
    SceneUpdateCallback(int cubemapFace, float zNear, float zFar)
        : _cubemapFace(cubemapFace), _zNear(zNear), _zFar(zFar)
    {
    }
    void updatePass(Pass& pass, const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix) override;

private:
    int _cubemapFace;
    float _zNear;
    float _zFar;
};

} // namespace keelson::compositor
