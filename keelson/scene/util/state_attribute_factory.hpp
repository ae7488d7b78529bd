#pragma once
// The state attributes that many scene nodes share (alpha test, smooth shading, standard
// blending, the white texture, front and back face culling). Sharing one object per kind
// keeps state sorting cheap: the renderer sees identical pointers.
//
// Threads: instance() may be called from any thread (created once on first use); the
// attributes themselves are static and never changed after creation.

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/ShadeModel>
#include <osg/Texture2D>
#include <osg/ref_ptr>

namespace keelson {

class StateAttributeFactory
{
public:
    static StateAttributeFactory* instance();

    osg::AlphaFunc* getStandardAlphaFunc() const { return _standardAlphaFunc.get(); }
    osg::ShadeModel* getSmoothShadeModel() const { return _smooth.get(); }
    osg::BlendFunc* getStandardBlendFunc() const { return _standardBlendFunc.get(); }
    osg::Texture2D* getWhiteTexture() const { return _whiteTexture.get(); }
    osg::CullFace* getCullFaceFront() const { return _cullFaceFront.get(); }
    osg::CullFace* getCullFaceBack() const { return _cullFaceBack.get(); }

private:
    StateAttributeFactory();
    osg::ref_ptr<osg::AlphaFunc> _standardAlphaFunc;
    osg::ref_ptr<osg::ShadeModel> _smooth;
    osg::ref_ptr<osg::BlendFunc> _standardBlendFunc;
    osg::ref_ptr<osg::Texture2D> _whiteTexture;
    osg::ref_ptr<osg::CullFace> _cullFaceFront;
    osg::ref_ptr<osg::CullFace> _cullFaceBack;
};

} // namespace keelson
