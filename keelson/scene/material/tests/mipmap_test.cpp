// Mipmap chains: reductions checked against Pillow's own figures, the refusals, and the
// values a chain must not lose (alpha of luminance-alpha images, bright sums).

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/mipmap.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osgDB/ReadFile>

#include <cstdlib>
#include <fstream>

namespace {

using keelson::ChannelReduction;
using keelson::ChannelReductions;
using keelson::buildMipmapChain;
using keelson::test::LogCapture;

// The directory comes from the build as a macro without a trailing slash, so file names are
// appended with a leading one.
const std::string kImages = KS_TEXTURE_IMAGES;
constexpr ChannelReduction A = ChannelReduction::Auto;

// Fills the four slots, red first and alpha last, with the same reduction.
ChannelReductions all(ChannelReduction f)
{
    return {f, f, f, f};
}

// The bytes are copied without a check against the image size, so a list must hold no more than s
// * t texels. An empty list leaves the pixels unset and the caller has to fill them.
osg::ref_ptr<osg::Image> image(int s, int t, GLenum format, std::initializer_list<unsigned char> bytes)
{
    osg::ref_ptr<osg::Image> out = new osg::Image;
    // Packing 1 leaves no padding at the row ends. With a packing of 4, a one-texel RGB row would
    // take 4 bytes instead of 3 and a plain copy would misplace later rows.
    out->allocateImage(s, t, 1, format, GL_UNSIGNED_BYTE, 1);
    std::copy(bytes.begin(), bytes.end(), out->data());
    return out;
}

TEST(MipmapChain, MaxGivesTheMaximaPillowReports)
{
    osg::ref_ptr<osg::Image> source = osgDB::readRefImageFile(kImages + "/rgba4x2.png");
    ASSERT_TRUE(source);
    osg::ref_ptr<osg::Image> chain = buildMipmapChain(source.get(), all(ChannelReduction::Max));
    ASSERT_NE(chain, source);
    // 4x2 goes to 2x1 and then 1x1, so there are three levels.
    ASSERT_EQ(chain->getNumMipmapLevels(), 3u);
    // The offsets are in bytes from the base level: 4 * 2 * 4 = 32 for level 1, and 2 * 1 * 4 = 8
    // more for level 2. Level 0 has no entry.
    EXPECT_THAT(chain->getMipmapLevels(), testing::ElementsAre(32, 40));
    std::ifstream extrema(kImages + "/rgba4x2_max.txt");
    // The maximum of maxima is the maximum of the whole image, so the 1x1 level can be held
    // against a single figure per channel.
    const unsigned char* last = chain->getMipmapData(2);
    for (int c = 0; c < 4; ++c) {
        // A missing or short file leaves -1 in place, which no byte can equal, so the test fails
        // instead of passing on nothing.
        int expected = -1;
        extrema >> expected;
        EXPECT_EQ(last[c], expected) << "channel " << c;
    }
    EXPECT_EQ(chain->getFileName(), source->getFileName());
}

TEST(MipmapChain, AverageEqualsPillowsBoxReductionLevelByLevel)
{
    osg::ref_ptr<osg::Image> source = osgDB::readRefImageFile(kImages + "/rgba2048.png");
    ASSERT_TRUE(source);
    osg::ref_ptr<osg::Image> chain = buildMipmapChain(source.get(), all(ChannelReduction::Average));
    // 2048 is 2 to the 11th: eleven halvings and the base level.
    ASSERT_EQ(chain->getNumMipmapLevels(), 12u);
    for (unsigned level = 1; level < 12; ++level) {
        osg::ref_ptr<osg::Image> ref =
            osgDB::readRefImageFile(kImages + "/rgba2048_level" + std::to_string(level) + ".png");
        ASSERT_TRUE(ref);
        ASSERT_EQ(ref->s(), 2048 >> level);
        const unsigned char* ours = chain->getMipmapData(level);
        // Keeping the largest difference gives one failure per level instead of one per byte. A
        // difference of 1 is let through for rounding.
        int worst = 0;
        for (size_t i = 0; i < ref->getImageSizeInBytes(); ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(ref->data()[i])));
        EXPECT_LE(worst, 1) << "level " << level;
    }
}

TEST(MipmapChain, ShapesAndCombinations)
{
    {
        LogCapture log(KS_WARN);
        osg::ref_ptr<osg::Image> odd = osgDB::readRefImageFile(kImages + "/rgb3x4.png");
        // A width of 3 cannot be halved evenly, so the caller gets its own image back, still
        // without mipmaps, and a warning.
        EXPECT_EQ(buildMipmapChain(odd.get(), all(ChannelReduction::Average)), odd);
        EXPECT_FALSE(odd->isMipmap());
        EXPECT_THAT(log.take(), testing::HasSubstr("mipmapping: texture size not a power-of-two: "));
    }
    osg::ref_ptr<osg::Image> one = image(1, 1, GL_RGB, {10, 20, 30});
    osg::ref_ptr<osg::Image> single = buildMipmapChain(one.get(), all(ChannelReduction::Min));
    // There is nothing to reduce in a single texel, yet the result is a new image with one level,
    // not the source.
    EXPECT_NE(single, one);
    EXPECT_EQ(single->getNumMipmapLevels(), 1u);
    EXPECT_EQ(single->data()[2], 30);

    // With four Auto slots no chain is built and the source itself comes back.
    EXPECT_EQ(buildMipmapChain(one.get(), all(A)), one);
    // An RGB image stores three colours, and setting one of them while the others stay Auto is
    // refused, even at 1x1 where no reduction would run.
    EXPECT_THROW(buildMipmapChain(one.get(), {ChannelReduction::Average, A, A, A}), keelson::effect::BuilderException);
    EXPECT_THROW(buildMipmapChain(one.get(), {A, ChannelReduction::Max, A, A}), keelson::effect::BuilderException);
    osg::ref_ptr<osg::Image> lum = image(2, 2, GL_LUMINANCE, {0, 10, 20, 32});
    osg::ref_ptr<osg::Image> lumChain = buildMipmapChain(lum.get(), {ChannelReduction::Average, A, A, A});
    EXPECT_EQ(lumChain->getMipmapData(1)[0], 16) << "only red is stored: 62 / 4 rounded up";

    // A column: only the samples of the one column count.
    osg::ref_ptr<osg::Image> column = image(1, 4, GL_LUMINANCE, {0, 100, 200, 250});
    osg::ref_ptr<osg::Image> columnChain = buildMipmapChain(column.get(), all(ChannelReduction::Average));
    // (0 + 100) / 2 = 50 and (200 + 250) / 2 = 225. Counting a second, absent column as zeros
    // would give 25 for the first.
    EXPECT_EQ(columnChain->getMipmapData(1)[0], 50);
    EXPECT_EQ(columnChain->getMipmapData(1)[1], 225);
}

TEST(MipmapChain, AlphaSurvivesEveryLevelAndSumsSaturate)
{
    osg::ref_ptr<osg::Image> la = image(4, 4, GL_LUMINANCE_ALPHA, {});
    // Two bytes per texel, luminance first and alpha second.
    for (int i = 0; i < 16; ++i) {
        la->data()[2 * i] = 100;
        la->data()[2 * i + 1] = 200;
    }
    // These three reductions leave a constant image unchanged, so any other value at a lower level
    // means a channel was lost or mixed up. Sum and Product would change it and are tested apart.
    for (ChannelReduction f : {ChannelReduction::Average, ChannelReduction::Max, ChannelReduction::Min}) {
        osg::ref_ptr<osg::Image> chain = buildMipmapChain(la.get(), {f, f, A, A});
        for (unsigned level = 1; level < chain->getNumMipmapLevels(); ++level) {
            EXPECT_EQ(chain->getMipmapData(level)[0], 100) << "level " << level;
            EXPECT_EQ(chain->getMipmapData(level)[1], 200) << "level " << level;
        }
    }
    osg::ref_ptr<osg::Image> alpha = image(2, 2, GL_ALPHA, {40, 80, 120, 160});
    // The one stored channel of an alpha image is driven by the first slot, not the fourth: the
    // maximum is 160, where an average would be 100.
    EXPECT_EQ(buildMipmapChain(alpha.get(), {ChannelReduction::Max, A, A, A})->getMipmapData(1)[0], 160);

    // Four texels of 0.4 sum to 1.6: the brightest value, not a wrapped dark one.
    osg::ref_ptr<osg::Image> bright = image(2, 2, GL_LUMINANCE, {102, 102, 102, 102});
    // 4 * 102 = 408 is held at 255; wrapping at 256 would give 152.
    EXPECT_EQ(buildMipmapChain(bright.get(), all(ChannelReduction::Sum))->getMipmapData(1)[0], 255);
    osg::ref_ptr<osg::Image> dim = image(2, 2, GL_LUMINANCE, {128, 255, 255, 255});
    // Bytes are multiplied as fractions of 255, so the three full texels count as 1.0 and 128
    // remains.
    EXPECT_EQ(buildMipmapChain(dim.get(), all(ChannelReduction::Product))->getMipmapData(1)[0], 128);
}

TEST(MipmapChain, FunctionsAreReadThroughTheParameters)
{
    osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(R"(<PropertyList>
        <parameters><f>max</f></parameters>
        <c><function-r><use>f</use></function-r><function-a>sum</function-a></c>
        <bad><function-g>median</function-g></bad></PropertyList>)");
    // Red goes through the parameter f, alpha is written out, and green has no element and so
    // stays Auto.
    const ChannelReductions r = keelson::readChannelReductions(effect.get(), effect->getRoot()->getChild("c"), nullptr);
    EXPECT_EQ(r[0], ChannelReduction::Max);
    EXPECT_EQ(r[1], A);
    EXPECT_EQ(r[3], ChannelReduction::Sum);
    try {
        keelson::readChannelReductions(effect.get(), effect->getRoot()->getChild("bad"), nullptr);
        // Reached when the unknown function was accepted without an exception.
        FAIL();
    } catch (const keelson::effect::BuilderException& e) {
        EXPECT_EQ(e.getMessage(), std::string("findAttr: could not find attribute median"));
    }
}

} // namespace
