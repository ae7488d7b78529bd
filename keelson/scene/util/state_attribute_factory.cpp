#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/Image>

namespace keelson {

StateAttributeFactory* StateAttributeFactory::instance()
{
    static StateAttributeFactory factory;
    return &factory;
}

StateAttributeFactory::StateAttributeFactory()
{
    _standardAlphaFunc = new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f);
    _standardAlphaFunc->setDataVariance(osg::Object::STATIC);
    _smooth = new osg::ShadeModel(osg::ShadeModel::SMOOTH);
    _smooth->setDataVariance(osg::Object::STATIC);
    _standardBlendFunc = new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA,
                                            osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA);
    _standardBlendFunc->setDataVariance(osg::Object::STATIC);
    osg::ref_ptr<osg::Image> white = new osg::Image;
    white->allocateImage(1, 1, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE);
    white->data()[0] = 255;
    white->data()[1] = 255;
    _whiteTexture = new osg::Texture2D(white.get());
    _whiteTexture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    _whiteTexture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    _whiteTexture->setDataVariance(osg::Object::STATIC);
    _cullFaceFront = new osg::CullFace(osg::CullFace::FRONT);
    _cullFaceFront->setDataVariance(osg::Object::STATIC);
    _cullFaceBack = new osg::CullFace(osg::CullFace::BACK);
    _cullFaceBack->setDataVariance(osg::Object::STATIC);
}

} // namespace keelson
