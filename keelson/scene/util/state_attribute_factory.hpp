#pragma once
// The state attributes that many scene nodes share (alpha test, smooth and flat shading,
// standard blending, the standard texture environment, the white and the transparent
// texture, the white colour, front and back face culling, depth writes off) and the 3D noise
// textures. Sharing one object per kind keeps state sorting cheap: the renderer sees
// identical pointers. Callers put these objects into state sets as they are and never change
// them.
//
// Threads: instance() and the accessors may be called from any thread (the factory is made
// once on first use; the attributes are static and never changed after creation).
// noiseTexture() builds under a lock of its own, so it may be called from any thread too.

#include <osg/AlphaFunc>
#include <osg/Array>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/ShadeModel>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osg/Texture3D>
#include <osg/ref_ptr>

#include <map>
#include <mutex>

namespace keelson {

class StateAttributeFactory
{
public:
    static StateAttributeFactory* instance();

    /// Comparison greater, reference 0.01.
    osg::AlphaFunc* getStandardAlphaFunc() const { return _standardAlphaFunc.get(); }
    osg::ShadeModel* getSmoothShadeModel() const { return _smooth.get(); }
    osg::ShadeModel* getFlatShadeModel() const { return _flat.get(); }
    /// Source src-alpha, destination one-minus-src-alpha, for colour and alpha.
    osg::BlendFunc* getStandardBlendFunc() const { return _standardBlendFunc.get(); }
    /// GL_MODULATE.
    osg::TexEnv* getStandardTexEnv() const { return _standardTexEnv.get(); }
    /// 1x1 luminance-alpha (255, 255), wrap REPEAT.
    osg::Texture2D* getWhiteTexture() const { return _whiteTexture.get(); }
    /// 1x1 luminance-alpha (255, 0), wrap REPEAT.
    osg::Texture2D* getTransparentTexture() const { return _transparentTexture.get(); }
    /// One colour (1, 1, 1, 1).
    osg::Vec4Array* getWhiteColor() const { return _white.get(); }
    osg::CullFace* getCullFaceFront() const { return _cullFaceFront.get(); }
    osg::CullFace* getCullFaceBack() const { return _cullFaceBack.get(); }
    /// Function less, range 0 to 1, depth writes disabled.
    osg::Depth* getDepthWritesDisabled() const { return _depthWritesDisabled.get(); }

    /// The shared 3D noise texture of edge `size`: four octaves of gradient noise, one per
    /// colour channel, made on the first request of that size. Sizes below 32 cannot hold the
    /// finest octave and are refused (null and a warning).
    osg::Texture3D* noiseTexture(int size);

private:
    StateAttributeFactory();
    osg::ref_ptr<osg::AlphaFunc> _standardAlphaFunc;
    osg::ref_ptr<osg::ShadeModel> _smooth;
    osg::ref_ptr<osg::ShadeModel> _flat;
    osg::ref_ptr<osg::BlendFunc> _standardBlendFunc;
    osg::ref_ptr<osg::TexEnv> _standardTexEnv;
    osg::ref_ptr<osg::Texture2D> _whiteTexture;
    osg::ref_ptr<osg::Texture2D> _transparentTexture;
    osg::ref_ptr<osg::Vec4Array> _white;
    osg::ref_ptr<osg::CullFace> _cullFaceFront;
    osg::ref_ptr<osg::CullFace> _cullFaceBack;
    osg::ref_ptr<osg::Depth> _depthWritesDisabled;

    std::mutex _noiseLock;
    std::map<int, osg::ref_ptr<osg::Texture3D>> _noiseTextures;
};

/// The image of a noise texture of edge n (n >= 32): n^3 RGBA texels, octave o (0 to 3) in
/// channel o with lattice period 4 * 2^o and amplitude 0.5^(o+1).
osg::ref_ptr<osg::Image> buildNoiseImage(int n);

} // namespace keelson
