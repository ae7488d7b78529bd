// The shared state attributes keep their identity; the dummy textures hold their texels; the
// noise textures are shared per size and hold four octaves of gradient noise.

#include "keelson/scene/util/state_attribute_factory.hpp"

#include <gtest/gtest.h>

#include <osg/Image>

namespace {

using keelson::StateAttributeFactory;

TEST(StateAttributeFactory, SharedObjectsKeepTheirIdentityAndSettings)
{
    StateAttributeFactory* f = StateAttributeFactory::instance();
    ASSERT_EQ(f, StateAttributeFactory::instance());
    EXPECT_EQ(f->getStandardAlphaFunc()->getFunction(), osg::AlphaFunc::GREATER);
    EXPECT_FLOAT_EQ(f->getStandardAlphaFunc()->getReferenceValue(), 0.01f);
    EXPECT_EQ(f->getSmoothShadeModel()->getMode(), osg::ShadeModel::SMOOTH);
    EXPECT_EQ(f->getFlatShadeModel()->getMode(), osg::ShadeModel::FLAT);
    EXPECT_EQ(f->getStandardTexEnv()->getMode(), osg::TexEnv::MODULATE);
    EXPECT_EQ(f->getCullFaceFront()->getMode(), osg::CullFace::FRONT);
    EXPECT_EQ(f->getCullFaceBack()->getMode(), osg::CullFace::BACK);
    // Only writing is switched off. The depth comparison stays at LESS, so hidden fragments are
    // still rejected.
    EXPECT_FALSE(f->getDepthWritesDisabled()->getWriteMask());
    EXPECT_EQ(f->getDepthWritesDisabled()->getFunction(), osg::Depth::LESS);
    ASSERT_EQ(f->getWhiteColor()->size(), 1u);
    EXPECT_EQ((*f->getWhiteColor())[0], osg::Vec4(1, 1, 1, 1));
    // The casts give the different attribute types one common element type, which the braced list
    // needs. STATIC tells OpenSceneGraph that these shared objects are not going to be modified.
    for (const osg::Object* o : {static_cast<const osg::Object*>(f->getStandardBlendFunc()),
                                 static_cast<const osg::Object*>(f->getWhiteTexture()),
                                 static_cast<const osg::Object*>(f->getTransparentTexture()),
                                 static_cast<const osg::Object*>(f->getFlatShadeModel())})
        EXPECT_EQ(o->getDataVariance(), osg::Object::STATIC);

    // Both textures have luminance 255 and differ only in alpha, so the transparent one is white
    // with alpha 0, not black.
    const struct { osg::Texture2D* texture; unsigned char alpha; } dummies[] = {
        {f->getWhiteTexture(), 255}, {f->getTransparentTexture(), 0}};
    for (const auto& d : dummies) {
        const osg::Image* image = d.texture->getImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getPixelFormat(), GLenum(GL_LUMINANCE_ALPHA));
        EXPECT_EQ(image->s() * image->t(), 1);
        // A luminance-alpha texel is two bytes, luminance first. getColor spreads the luminance
        // over red, green and blue, giving (1, 1, 1, 0) for the transparent texture.
        EXPECT_EQ(image->data()[0], 255);
        EXPECT_EQ(image->data()[1], d.alpha);
        EXPECT_EQ(image->getColor(0, 0), osg::Vec4(1, 1, 1, d.alpha / 255.0f));
        EXPECT_EQ(d.texture->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
        EXPECT_EQ(d.texture->getWrap(osg::Texture::WRAP_T), osg::Texture::REPEAT);
    }
    EXPECT_NE(f->getWhiteTexture(), f->getTransparentTexture());
}

TEST(StateAttributeFactory, NoiseTexturesAreSharedPerSize)
{
    StateAttributeFactory* f = StateAttributeFactory::instance();
    osg::Texture3D* noise = f->noiseTexture(64);
    ASSERT_NE(noise, nullptr);
    // Asking again for a size returns the same texture, so a change made to it by one user reaches
    // all the others.
    EXPECT_EQ(f->noiseTexture(64), noise);
    osg::Texture3D* small = f->noiseTexture(32);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, noise);
    EXPECT_EQ(noise->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    EXPECT_EQ(noise->getWrap(osg::Texture::WRAP_R), osg::Texture::REPEAT);

    const osg::Image* image = noise->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->r(), 64);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
    // Gradient noise is 0 at lattice points, so texel (0,0,0) is half of each amplitude.
    const unsigned char* first = image->data(0, 0, 0);
    // Noise 0 sits in the middle of a channel's range: the first runs from 0 to 128, so its middle
    // is 64. Each further channel has half the amplitude of the one before, giving 32, 16 and 8.
    EXPECT_EQ(first[0], 64);
    EXPECT_EQ(first[1], 32);
    EXPECT_EQ(first[2], 16);
    EXPECT_EQ(first[3], 8);

    // Channel o stays within 128 / 2^o, apart from the rare values where the noise leaves
    // -1 to 1; and the noise does vary.
    const int limits[4] = {128, 64, 32, 16};
    size_t outside[4] = {}, texels = 64 * 64 * 64;
    // The lowest values start at the top of the byte range and the highest at 0, so the first
    // texel replaces both.
    int lowest[4] = {255, 255, 255, 255}, highest[4] = {};
    for (size_t t = 0; t < texels; ++t)
        for (int c = 0; c < 4; ++c) {
            // Texels are four bytes each with no padding between rows, so channel c of texel t is
            // at 4t + c.
            const int v = image->data()[4 * t + c];
            outside[c] += v > limits[c];
            lowest[c] = std::min(lowest[c], v);
            highest[c] = std::max(highest[c], v);
        }
    for (int c = 0; c < 4; ++c) {
        // With 262144 texels the bound is 262, so up to 261 values per channel may exceed the
        // limit.
        EXPECT_LT(outside[c], texels / 1000) << "channel " << c;
        // A constant channel would pass the limit check above, so each must also move more than 2
        // away from its middle both ways. For the last channel, with middle 8, that means a value
        // below 6 and one above 10.
        EXPECT_LT(lowest[c], limits[c] / 2 - 2) << "channel " << c;
        EXPECT_GT(highest[c], limits[c] / 2 + 2) << "channel " << c;
    }
}

TEST(StateAttributeFactory, NoiseSizesBelow32AreRefused)
{
    // 31 is just under the smallest accepted size, and -64 shows that the sign matters, since 64
    // is accepted. Refusal is a null pointer, so callers with a computed size must check the
    // result.
    for (int size : {0, 1, 16, 31, -64})
        EXPECT_EQ(StateAttributeFactory::instance()->noiseTexture(size), nullptr) << size;
}

} // namespace
