// The scene features: the compression a texture is given, the driver's texture size and the
// limits of the filtering level.

#include "keelson/scene/util/scene_features.hpp"

#include <gtest/gtest.h>

#include <osg/Texture2D>

namespace {

using keelson::KSSceneFeatures;

TEST(SceneFeatures, CompressionFollowsKindAndCache)
{
    KSSceneFeatures* f = KSSceneFeatures::instance();
    ASSERT_EQ(f, KSSceneFeatures::instance());
    struct Case
    {
        KSSceneFeatures::TextureCompression kind;
        bool cache;
        osg::Texture::InternalFormatMode mode;
    };
    // The last row shows the cache flag overriding the kind: DXT3 with the cache active gives the
    // same mode as DoNotCompress.
    const Case cases[] = {
        {KSSceneFeatures::UseARBCompression, false, osg::Texture::USE_ARB_COMPRESSION},
        {KSSceneFeatures::UseDXT1, false, osg::Texture::USE_S3TC_DXT1_COMPRESSION},
        {KSSceneFeatures::UseDXT5, false, osg::Texture::USE_S3TC_DXT5_COMPRESSION},
        {KSSceneFeatures::DoNotCompress, false, osg::Texture::USE_IMAGE_DATA_FORMAT},
        {KSSceneFeatures::UseDXT3, true, osg::Texture::USE_IMAGE_DATA_FORMAT},
    };
    // Checks the initial setting, so it must run before the loop changes the shared instance.
    EXPECT_EQ(f->getTextureCompression(), KSSceneFeatures::UseARBCompression);
    for (const Case& c : cases) {
        f->setTextureCompression(c.kind);
        f->setTextureCacheActive(c.cache);
        // A new texture for each case, so that no mode is left over from the one before.
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
        f->applyTextureCompression(texture.get());
        EXPECT_EQ(texture->getInternalFormatMode(), c.mode) << int(c.kind);
    }
    // The instance outlives this test, so both settings are put back for whichever test runs next.
    f->setTextureCompression(KSSceneFeatures::UseARBCompression);
    f->setTextureCacheActive(false);
}

TEST(SceneFeatures, DriverSizeAndFilterLimits)
{
    KSSceneFeatures* f = KSSceneFeatures::instance();
    EXPECT_EQ(f->getMaxTextureSize(), 4096);
    // A size of 0 is ignored and the earlier value stays, while 16384 below is taken as given.
    f->setMaxTextureSize(0);
    EXPECT_EQ(f->getMaxTextureSize(), 4096);
    f->setMaxTextureSize(16384);
    EXPECT_EQ(f->getMaxTextureSize(), 16384);
    f->setMaxTextureSize(4096);

    EXPECT_EQ(keelson::getTextureFilterLevel(), 1);
    // Levels are clamped to 1..16: 0 and -3 become 1, 100000 becomes 16, and 8 and 16 stay. Naming
    // std::pair in the first element lets the others be plain braces.
    for (auto [given, kept] : {std::pair{8, 8}, {0, 1}, {-3, 1}, {100000, 16}, {16, 16}}) {
        // The free function writes to the same instance that f reads from.
        keelson::setTextureFilterLevel(given);
        EXPECT_EQ(f->getTextureFilter(), kept) << given;
    }
    keelson::setTextureFilterLevel(1);
}

} // namespace
