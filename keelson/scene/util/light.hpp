#pragma once
// The scene's light node: one point or spot light source of a model. It draws nothing; the
// effect cull visitor collects every light node it meets (instead of culling it as an ordinary
// node) so that the render pipeline can shade with them. The light sits at the origin of its
// parent transforms and shines along their -Z axis.
//
// Threads: built on the loading thread, then read by cull threads.

#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Vec4f>

#include <cstdint>

class KSLight : public osg::Node
{
public:
    enum Type : int32_t {
        POINT = 0,
        SPOT = 1
    };

    KSLight() = default;
    KSLight(const KSLight& rhs, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY)
        : osg::Node(rhs, copyop),
          _type(rhs._type),
          _range(rhs._range),
          _ambient(rhs._ambient),
          _diffuse(rhs._diffuse),
          _specular(rhs._specular),
          _constantAttenuation(rhs._constantAttenuation),
          _linearAttenuation(rhs._linearAttenuation),
          _quadraticAttenuation(rhs._quadraticAttenuation),
          _spotExponent(rhs._spotExponent),
          _spotCutoff(rhs._spotCutoff)
    {
    }
    // accept dispatches to the visitor's apply(osg::Node&), where the cull visitor finds it.
    META_Node(keelson, KSLight);

    Type getType() const { return _type; }
    void setType(Type type) { _type = type; }
    /// Reach of the light, metres.
    float getRange() const { return _range; }
    void setRange(float range) { _range = range; }
    const osg::Vec4f& getAmbient() const { return _ambient; }
    void setAmbient(const osg::Vec4f& colour) { _ambient = colour; }
    const osg::Vec4f& getDiffuse() const { return _diffuse; }
    void setDiffuse(const osg::Vec4f& colour) { _diffuse = colour; }
    const osg::Vec4f& getSpecular() const { return _specular; }
    void setSpecular(const osg::Vec4f& colour) { _specular = colour; }
    float getConstantAttenuation() const { return _constantAttenuation; }
    void setConstantAttenuation(float value) { _constantAttenuation = value; }
    float getLinearAttenuation() const { return _linearAttenuation; }
    void setLinearAttenuation(float value) { _linearAttenuation = value; }
    float getQuadraticAttenuation() const { return _quadraticAttenuation; }
    void setQuadraticAttenuation(float value) { _quadraticAttenuation = value; }
    float getSpotExponent() const { return _spotExponent; }
    void setSpotExponent(float value) { _spotExponent = value; }
    /// Half-angle of the spot cone, degrees.
    float getSpotCutoff() const { return _spotCutoff; }
    void setSpotCutoff(float degrees) { _spotCutoff = degrees; }

protected:
    ~KSLight() override = default;

private:
    Type _type = POINT;
    float _range = 0.0f;
    osg::Vec4f _ambient{0.05f, 0.05f, 0.05f, 1.0f};
    osg::Vec4f _diffuse{0.8f, 0.8f, 0.8f, 1.0f};
    osg::Vec4f _specular{0.05f, 0.05f, 0.05f, 1.0f};
    float _constantAttenuation = 1.0f;
    float _linearAttenuation = 0.0f;
    float _quadraticAttenuation = 0.0f;
    float _spotExponent = 0.0f;
    float _spotCutoff = 180.0f;
};
