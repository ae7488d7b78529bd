// Texture builders: the built-in textures, 3D strips and cube maps cut as ImageMagick cuts
// them, the caches, buffer placeholders, and what bad images and names give.

#include "keelson/misc/resolved_path_cache.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/tests/test_support.hpp"
#include "keelson/scene/material/texture_builder.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/Texture1D>
#include <osg/Texture2D>
#include <osg/Texture3D>
#include <osg/TextureCubeMap>
#include <osgDB/ReadFile>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace {

using keelson::Effect;
using keelson::Pass;
using keelson::TextureBuilder;
using keelson::test::effectFrom;
using keelson::test::LogCapture;
using testing::HasSubstr;

// Has to be an absolute path: the test of the loaders' folders expects a name starting with it to
// be refused as absolute.
const std::string kImages = KS_TEXTURE_IMAGES;

/// The resource manager serves the test images; each test builds from one texture-unit tree.
class TextureBuilderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The resource manager is shared by the whole process, so folders left by an earlier test
        // would otherwise take part in the lookups of this one.
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(kImages));
    }
    void TearDown() override { keelson::ResourceManager::reset(); }

    /// The texture of a texture-unit element `xml` (its children) of type `type`.
    osg::ref_ptr<osg::Texture> build(const std::string& type, const std::string& xml,
                                     const std::string& parameters = "")
    {
        // Each call makes a new tree, so two equal calls come from different nodes and can share a
        // texture just through a cache that goes by content. The effect is kept in a member
        // because tests fetch the unit node from it after the call.
        _effect = effectFrom("<PropertyList><parameters>" + parameters + "</parameters><texture-unit>" + xml +
                             "</texture-unit></PropertyList>");
        // A new pass for each call, so the list of buffer units starts empty.
        _pass = new Pass;
        return TextureBuilder::buildByType(_effect.get(), _pass.get(), type, _effect->getRoot()->getChild("texture-unit"),
                                           nullptr);
    }

    osg::ref_ptr<Effect> _effect;
    osg::ref_ptr<Pass> _pass;
};

osg::ref_ptr<osg::Image> readPng(const std::string& name)
{
    // A file that cannot be read is reported by the EXPECT, and the null returned then makes
    // samePixels answer false instead of being read.
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(kImages + "/" + name);
    EXPECT_TRUE(image) << name;
    return image;
}

/// Whether `block` holds the same pixels as `ref`, row by row; with `flipped`, the rows of
/// `ref` bottom to top.
bool samePixels(const osg::Image* block, const osg::Image* ref, bool flipped = false)
{
    // Null images, other sizes and other pixel formats count as different, which also keeps the
    // row comparison below within both images.
    if (!block || !ref || block->s() != ref->s() || block->t() != ref->t() ||
        block->getPixelFormat() != ref->getPixelFormat())
        return false;
    const size_t row = block->getRowSizeInBytes();
    // Rows are fetched one at a time because the images may be stored in opposite vertical order.
    // With flipped and a height of 100, row 0 of block meets row 99 of ref.
    for (int y = 0; y < block->t(); ++y)
        if (std::memcmp(block->data(0, y), ref->data(0, flipped ? ref->t() - 1 - y : y), row) != 0)
            return false;
    return true;
}

// Checks the memory layout of a sprite of 2^6 = 64 texels a side with its mipmaps in one buffer,
// then sample values of single levels.
TEST(LightSprite, BufferLevelsAndValues)
{
    osg::ref_ptr<osg::Image> image = keelson::makeLightSpriteImage(6);
    EXPECT_EQ(image->s(), 64);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_ALPHA));
    // One byte a texel over seven levels: 4096 + 1024 + 256 + 64 + 16 + 4 + 1 = 5461.
    EXPECT_EQ(image->getTotalSizeInBytesIncludingMipmaps(), 5461u);
    // The offsets of levels 1 to 6, each being the end of the level before it: 4096, then 4096 +
    // 1024 = 5120, and so on. Level 0 starts at 0 and has no entry.
    EXPECT_THAT(image->getMipmapLevels(), testing::ElementsAre(4096, 5120, 5376, 5440, 5456, 5460));

    // Level 4 is 64 >> 4 = 4 texels wide, so its 16 bytes can be compared whole: empty corners, a
    // faint rim and a full centre.
    const unsigned char* level4 = image->getMipmapData(4);
    const unsigned char expected[16] = {0, 63, 63, 0, 63, 255, 255, 63, 63, 255, 255, 63, 0, 63, 63, 0};
    EXPECT_EQ(std::memcmp(level4, expected, 16), 0);
    // The last two levels have 4 texels and 1 texel. They are fully opaque, so a light does not
    // fade out when it gets small on the screen.
    for (unsigned level : {5u, 6u})
        for (int i = 0; i < (level == 5 ? 4 : 1); ++i)
            EXPECT_EQ(image->getMipmapData(level)[i], 255);
    // Row 31 is one of the two middle rows, and columns 31 and 32 lie on both sides of the centre.
    // Column 52 mirrors column 11 (63 - 52), one step further out than column 12, hence 15 against
    // 27.
    const unsigned char* row31 = image->data() + 31 * 64;
    EXPECT_EQ(row31[0], 0);
    EXPECT_EQ(row31[12], 27);
    EXPECT_EQ(row31[31], 255);
    EXPECT_EQ(row31[32], 255);
    EXPECT_EQ(row31[52], 15);
}

TEST_F(TextureBuilderTest, BuiltInTexturesAreShared)
{
    osg::ref_ptr<osg::Texture> sprite = build("light-sprite", "");
    // The image element has no say for a built-in type: the shared texture comes back although the
    // named file is not among the test images' uses here.
    EXPECT_EQ(build("light-sprite", "<image>ignored.png</image>"), sprite);
    EXPECT_EQ(sprite->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP);

    auto* factory = keelson::StateAttributeFactory::instance();
    EXPECT_EQ(build("white", ""), factory->getWhiteTexture());
    EXPECT_EQ(build("transparent", ""), factory->getTransparentTexture());

    // Kept in a variable so that the texture is still alive when the same size is asked for again.
    osg::ref_ptr<osg::Texture> noise32 = build("noise", "<size>32</size>");
    EXPECT_EQ(build("noise", "<size>32</size>"), noise32);
    EXPECT_EQ(noise32->getImage(0)->s(), 32);
    // Without a size the noise is 64 texels deep; r() is the depth, so this also shows that the
    // noise is a volume.
    EXPECT_EQ(build("noise", "")->getImage(0)->r(), 64);
    EXPECT_EQ(build("volume", ""), nullptr) << "an unregistered type gives no texture";
}

TEST_F(TextureBuilderTest, StripBecomesA3DTextureWhoseSliceIsTheCrop)
{
    osg::ref_ptr<osg::Texture> texture = build("3d", "<image>strip.png</image>");
    auto* tex3d = dynamic_cast<osg::Texture3D*>(texture.get());
    ASSERT_TRUE(tex3d);
    const osg::Image* volume = tex3d->getImage();
    EXPECT_EQ(volume->s(), 16);
    EXPECT_EQ(volume->t(), 16);
    EXPECT_EQ(volume->r(), 16);
    // The slice is copied out into an image of its own, since samePixels compares flat images. It
    // has the volume's format and a packing of 1, so its rows follow each other without padding.
    osg::ref_ptr<osg::Image> slice = new osg::Image;
    slice->allocateImage(16, 16, 1, volume->getPixelFormat(), volume->getDataType(), 1);
    // data(0, 0, 3) is the first byte of the fourth slice, and the length is that of a single
    // slice.
    std::memcpy(slice->data(), volume->data(0, 0, 3), slice->getImageSizeInBytes());
    EXPECT_TRUE(samePixels(slice.get(), readPng("slice3.png").get()));
    // The first texture is still held here, so an equal request from a new tree has to give the
    // same object.
    EXPECT_EQ(build("3d", "<image>strip.png</image>"), texture) << "cached";
}

struct CubeFace
{
    osg::TextureCubeMap::Face face;
    const char* file;
};
// Pairs each face with the crop expected for it; both ways of building a cube map are checked
// against the same files.
const CubeFace kFaces[] = {
    {osg::TextureCubeMap::POSITIVE_X, "face_px.png"}, {osg::TextureCubeMap::NEGATIVE_X, "face_nx.png"},
    {osg::TextureCubeMap::POSITIVE_Y, "face_py.png"}, {osg::TextureCubeMap::NEGATIVE_Y, "face_ny.png"},
    {osg::TextureCubeMap::POSITIVE_Z, "face_pz.png"}, {osg::TextureCubeMap::NEGATIVE_Z, "face_nz.png"},
};

TEST_F(TextureBuilderTest, CrossAndSixFacesGiveImageMagicksCrops)
{
    // The cross's faces are counted from the top of the picture and stored top row first;
    // face files are stored as the image reader gives them, bottom row first.
    osg::ref_ptr<osg::Texture> crossTexture = build("cubemap", "<image>cross.png</image>");
    auto* cross = dynamic_cast<osg::TextureCubeMap*>(crossTexture.get());
    ASSERT_TRUE(cross);
    // Both elements are given, and the separate faces win. The check below shows it: these faces
    // match the crops unflipped, whereas faces cut from the cross are stored the other way up.
    osg::ref_ptr<osg::Texture> sixTexture = build("cubemap", R"(<images>
        <positive-x>face_px.png</positive-x> <negative-x>face_nx.png</negative-x>
        <positive-y>face_py.png</positive-y> <negative-y>face_ny.png</negative-y>
        <positive-z>face_pz.png</positive-z> <negative-z>face_nz.png</negative-z></images>
        <image>cross.png</image>)");
    auto* six = dynamic_cast<osg::TextureCubeMap*>(sixTexture.get());
    ASSERT_TRUE(six);
    for (const CubeFace& face : kFaces) {
        osg::ref_ptr<osg::Image> crop = readPng(face.file);
        EXPECT_EQ(cross->getImage(face.face)->s(), 100);
        EXPECT_TRUE(samePixels(cross->getImage(face.face), crop.get(), true)) << face.file;
        EXPECT_TRUE(samePixels(six->getImage(face.face), crop.get())) << face.file;
    }
    // The wrap in the third direction matters for a cube map as well; clamping to the edge keeps
    // the sides of a face from blending with its opposite side.
    EXPECT_EQ(cross->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(six->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);
}

TEST_F(TextureBuilderTest, CubeMapErrors)
{
    // Unlike a plain texture without an image, a cube map with neither faces nor a cross is an
    // error.
    EXPECT_THROW(build("cubemap", ""), keelson::effect::BuilderException);
    EXPECT_THROW(build("cubemap", "<image>missing.png</image>"), keelson::effect::BuilderException);
    EXPECT_THROW(build("cubemap", "<image>rgba4x2.png</image>"), keelson::effect::BuilderException) << "too small";
    // No readable face: an error, and nothing cached that a later build would return.
    EXPECT_THROW(build("cubemap", "<images><positive-x>missing.png</positive-x></images>"),
                 keelson::effect::BuilderException);
    EXPECT_THROW(build("cubemap", "<images><positive-x>truncated.png</positive-x></images>"),
                 keelson::effect::BuilderException);
    // One readable face of the six is enough for a texture. It comes after the failed builds, so
    // nothing they left behind may stand in its way.
    EXPECT_TRUE(build("cubemap", "<images><positive-x>face_px.png</positive-x></images>"));
}

TEST_F(TextureBuilderTest, TypesAreFoundByTheirWholeName)
{
    struct Case
    {
        std::string type;
        bool known;
    };
    // The wrong names are near misses: a prefix, another case, a trailing blank, a letter changed
    // or added at the end. The last one needs its length of 3 given, as a plain C string would
    // stop at the NUL and be "2d" itself.
    const Case cases[] = {
        {"1d", true},           {"2d", true},          {"3d", true},          {"cubemap", true},
        {"buffer", true},       {"light-sprite", true}, {"noise", true},       {"white", true},
        {"transparent", true},  {"", false},           {"2", false},          {"2D", false},
        {"2d ", false},         {"4d", false},         {"cubemaps", false},   {"cubema", false},
        {"light-spritz", false}, {"light-sprit", false}, {"transparenT", false}, {std::string("2d\0", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(TextureBuilder::registry().find(c.type) != nullptr, c.known);
        // The image named here is a readable file, so the missing texture can come just from the
        // unknown type.
        if (!c.known) {
            EXPECT_FALSE(build(c.type, "<image>rgb64.png</image>")) << "no builder, no texture";
        }
    }
    // The same builder is found whether the name comes as a literal or as a std::string.
    EXPECT_EQ(TextureBuilder::registry().find("2d"), TextureBuilder::registry().find(std::string("2d")));
    EXPECT_NE(TextureBuilder::registry().find("1d"), TextureBuilder::registry().find("2d"));
}

// The cache is asked through new trees each time, so sharing depends on the type and on what the
// elements say. The texture itself belongs to its users, and the cache merely finds it while one
// of them holds it.
TEST_F(TextureBuilderTest, EqualRequestsShareOneTextureUntilItDies)
{
    const std::string unit = "<image>rgb64.png</image><filter>nearest</filter><wrap-s>repeat</wrap-s>";
    osg::ref_ptr<osg::Texture> first = build("2d", unit);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
    EXPECT_EQ(first->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    // The unit says nothing about wrap-t, so it gets the default clamp and does not follow wrap-s.
    EXPECT_EQ(first->getWrap(osg::Texture::WRAP_T), osg::Texture::CLAMP);
    EXPECT_EQ(build("2d", unit), first);
    EXPECT_EQ(build("2d", "<image>./rgb64.png</image><filter>nearest</filter><wrap-s>repeat</wrap-s>"), first)
        << "the key is the resolved file";
    // The wrap-r mode is part of the key although a 2D texture has no third direction, so this
    // request gets a texture of its own.
    EXPECT_NE(build("2d", unit + "<wrap-r>repeat</wrap-r>"), first);
    EXPECT_NE(build("1d", unit), first);

    // An observer_ptr does not own the texture, so it turns invalid as soon as the last owner lets
    // go.
    osg::observer_ptr<osg::Texture> weak = first.get();
    first = nullptr;
    EXPECT_FALSE(weak.valid()) << "the cache holds no strong reference";
    // The dead entry must be neither returned nor in the way: the image is loaded again under the
    // same key.
    EXPECT_TRUE(build("2d", unit)) << "read again";
}

// Here one node is asked about repeatedly while its elements change in place. What was remembered
// for the node has to be recognised as outdated after each change, and a return to the first texts
// has to lead back to the first texture.
TEST_F(TextureBuilderTest, AUnitAskedAgainFollowsEveryChangeOfItsElements)
{
    osg::ref_ptr<osg::Texture> first =
        build("2d", "<image>rgb64.png</image><wrap-s>repeat</wrap-s>", "<texture><image>rgb31x512.png</image></texture>");
    ASSERT_TRUE(first);
    KSPropertyNode* unit = _effect->getRoot()->getChild("texture-unit");
    // Asks with the same effect, pass and node as the first build, unlike build(), which would
    // make a new tree.
    auto again = [&] { return TextureBuilder::buildByType(_effect.get(), _pass.get(), "2d", unit, nullptr); };
    EXPECT_EQ(again(), first);

    unit->setStringValue("wrap-s", "mirror");
    osg::ref_ptr<osg::Texture> changed = again();
    EXPECT_EQ(changed->getWrap(osg::Texture::WRAP_S), osg::Texture::MIRROR);
    unit->setStringValue("image", "rgb32x512.png");
    changed = again();
    EXPECT_EQ(changed->getImage(0)->s(), 32);
    // The last argument creates the missing child, so this changes the list of elements and not
    // merely a text.
    unit->getChild("filter", 0, true)->setStringValue("nearest");
    changed = again();
    EXPECT_EQ(changed->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
    // The earlier changes are still in force: the new filter comes with the image of width 32 set
    // before.
    EXPECT_EQ(changed->getImage(0)->s(), 32);

    // A parameter is read at every request.
    unit->getChild("image")->getChild("use", 0, true)->setStringValue("texture/image");
    // The "use" child now decides: it leads to the parameter naming the image of width 31, and the
    // unit's own text, naming the one of width 32, is passed over.
    EXPECT_EQ(again()->getImage(0)->s(), 31);
    // Changes the parameter alone. No node of the unit is touched, so comparing the unit's own
    // elements with remembered ones would miss it.
    _effect->getParameters()->setStringValue("texture/image", "rgb64.png");
    EXPECT_EQ(again()->getImage(0)->s(), 64);

    // Puts the unit back to the texts it was first built with. The first texture is still held, so
    // the same object must come back.
    unit->getChild("image")->removeChild("use");
    unit->setStringValue("image", "rgb64.png");
    unit->removeChild("filter");
    unit->setStringValue("wrap-s", "repeat");
    EXPECT_EQ(again(), first) << "the first texts again";

    // Another thread gets the same texture, and reads it again once it died.
    osg::ref_ptr<osg::Texture> there;
    // The thread is joined at once, so there is no race here; it tests that a thread which has not
    // yet asked about the unit finds the shared texture.
    std::thread([&] { there = again(); }).join();
    EXPECT_EQ(there, first);
    osg::observer_ptr<osg::Texture> weak = first.get();
    // The other thread's result owns the same texture, so it has to be dropped too or the texture
    // would live on.
    first = there = changed = nullptr;
    ASSERT_FALSE(weak.valid());
    std::thread([&] { there = again(); }).join();
    ASSERT_TRUE(there);
    // The main thread last got the texture that has died. It has to find the one built by the
    // other thread instead.
    EXPECT_EQ(again(), there);
}

TEST_F(TextureBuilderTest, ATextureDyingOnOneThreadIsNeverHandedOutOnAnother)
{
    // One thread asks for a unit over and over while another keeps dropping its texture
    // and asking anew: what the first is handed is always a live texture of the unit,
    // never one being freed (the sanitizers see any read of a freed one).
    osg::ref_ptr<osg::Texture> held = build("2d", "<image>rgb64.png</image><wrap-s>mirror</wrap-s>");
    ASSERT_TRUE(held);
    // The tree is not changed from here on; both threads just read it, and the sole thing that
    // varies is the life of the texture.
    const KSPropertyNode* unit = _effect->getRoot()->getChild("texture-unit");
    auto ask = [&] { return TextureBuilder::buildByType(_effect.get(), _pass.get(), "2d", unit, nullptr); };
    constexpr int kRounds = 5000;
    std::atomic<bool> done{false};
    // Plain integers are enough: the asking thread alone changes them, and they are read after the
    // join.
    int handedOut = 0, wrong = 0;
    std::thread asker([&] {
        while (!done.load(std::memory_order_acquire)) {
            // Holding a reference while looking at the texture means that the main thread may fail
            // to free it in that round.
            const osg::ref_ptr<osg::Texture> texture = ask();
            ++handedOut;
            // No texture, another image or another wrap mode are all wrong answers for this unit,
            // which stays the same throughout.
            if (!texture || texture->getImage(0)->s() != 64 ||
                texture->getWrap(osg::Texture::WRAP_S) != osg::Texture::MIRROR)
                ++wrong;
        }
    });
    int died = 0;
    for (int round = 0; round < kRounds; ++round) {
        osg::observer_ptr<osg::Texture> weak = held.get();
        held = nullptr;
        // Counts the rounds in which the texture really died. When the other thread holds a
        // reference at that moment it survives, so the number depends on timing and is recorded at
        // the end, not checked.
        died += !weak.valid();
        held = ask();
        ASSERT_TRUE(held) << round;
    }
    // The release store pairs with the acquire load in the asking thread's loop and ends it after
    // its current round.
    done.store(true, std::memory_order_release);
    asker.join();
    EXPECT_EQ(wrong, 0) << "of " << handedOut;
    // Without a single answer, a count of 0 wrong ones would show nothing.
    EXPECT_GT(handedOut, 0);
    RecordProperty("texturesFreed", died);
}

TEST_F(TextureBuilderTest, ParametersAreFollowedAndKeywordsChecked)
{
    // The image is named through a parameter that exists, the magnification filter through one
    // that does not. The first is followed, the second falls back to the default without an error.
    osg::ref_ptr<osg::Texture> texture =
        build("2d", "<image><use>texture/image</use></image><mag-filter><use>texture/mag</use></mag-filter>",
              "<texture><image>rgb64.png</image></texture>");
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR) << "a use naming nothing: default";
    try {
        // The keywords are matched with their case, so "LINEAR" is not "linear". The message has
        // to name the word that was not found.
        build("2d", "<image>rgb64.png</image><filter>LINEAR</filter>");
        FAIL();
    } catch (const keelson::effect::BuilderException& e) {
        EXPECT_EQ(e.getMessage(), std::string("findAttr: could not find attribute LINEAR"));
    }
    // An element that is there but empty is an unknown keyword and throws, whereas a missing
    // element gives the default.
    EXPECT_THROW(build("2d", "<image>rgb64.png</image><wrap-s></wrap-s>"), keelson::effect::BuilderException);
}

TEST_F(TextureBuilderTest, MissingRefusedAndBrokenImagesGiveNoTexture)
{
    struct Case
    {
        const char* image;
        const char* logged;
    };
    // Absolute names and names that climb out of the folders are reported like a file that does
    // not exist. The truncated image is found and fails later, while being read, hence its other
    // message.
    const Case cases[] = {
        {"missing.png", "Texture file not found: 'missing.png'"},
        {"/etc/passwd", "Texture file not found: '/etc/passwd'"},
        {"../../../../../../etc/passwd", "Texture file not found: '../../../../../../etc/passwd'"},
        {"truncated.png", "failed to load effect texture file "},
    };
    for (const Case& c : cases) {
        for (const char* type : {"2d", "3d"}) {
            // A new capture for each build, so that a message left from the row before cannot
            // satisfy this check.
            LogCapture log(KS_ALERT);
            EXPECT_EQ(build(type, std::string("<image>") + c.image + "</image>"), nullptr) << c.image;
            EXPECT_THAT(log.take(), HasSubstr(c.logged)) << c.image;
        }
    }
    LogCapture log(KS_ALERT);
    EXPECT_EQ(build("2d", "<filter>nearest</filter>"), nullptr);
    EXPECT_EQ(log.take(), "") << "no image: no texture and no message";
    EXPECT_EQ(build("3d", "<image>rgb3x4.png</image>"), nullptr) << "no square slices";
}

TEST_F(TextureBuilderTest, CompressionFromThirtyTwoTexelsAndAnisotropyFromTheFeatures)
{
    // The setting is shared by the process, so it is raised for the two builds and put back to 1
    // before the checks. The anisotropy of 4 still seen below was therefore taken when the texture
    // was built.
    keelson::KSSceneFeatures::instance()->setTextureFilter(4);
    osg::ref_ptr<osg::Texture> narrow = build("2d", "<image>rgb31x512.png</image>");
    osg::ref_ptr<osg::Texture> wide = build("2d", "<image>rgb32x512.png</image>");
    keelson::KSSceneFeatures::instance()->setTextureFilter(1);
    // Both images are 512 texels in one direction, so the shorter side decides: 31 stays
    // uncompressed and 32 is the first width to be compressed.
    EXPECT_EQ(narrow->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
    EXPECT_EQ(wide->getInternalFormatMode(), osg::Texture::USE_ARB_COMPRESSION);
    EXPECT_EQ(wide->getMaxAnisotropy(), 4.0f);
}

TEST_F(TextureBuilderTest, BufferUnitsByNameAndByProperty)
{
    LogCapture log(KS_ALERT);
    // The white texture is a placeholder. What counts is the pair of unit and name recorded in the
    // pass, from which an EffectCullVisitor puts in the real buffer at cull time.
    EXPECT_EQ(build("buffer", "<unit>2</unit><name>depth</name>"),
              keelson::StateAttributeFactory::instance()->getWhiteTexture());
    EXPECT_THAT(_pass->getBufferUnitList(), testing::ElementsAre(std::make_pair(2, std::string("depth"))));
    // A name without a unit still gives a texture, along with an alert; a unit without a name,
    // tested below, gives none.
    EXPECT_TRUE(build("buffer", "<name>color</name>"));
    EXPECT_THAT(log.take(), HasSubstr("no texture unit"));
    EXPECT_EQ(build("buffer", "<unit>1</unit>"), nullptr);

    // A bound name: the unit's entry follows the property, one entry however often it changes.
    keelson::UniformCache::instance()->reset();
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    // The name is reached in two steps: the unit uses the parameter "buffer", and that parameter
    // uses the property /sim/buffer. The property tree is not known to the build, so the listener
    // is queued until it is attached below.
    build("buffer", "<unit>3</unit><name><use>buffer</use></name>", "<buffer><use>/sim/buffer</use></buffer>");
    root->setStringValue("/sim/buffer", "shadow");
    // Attached after the property got its first value, so both the value found now and the later
    // changes have to reach the pass.
    keelson::UniformCache::instance()->attachQueuedListeners(root.get());
    root->setStringValue("/sim/buffer", "bloom");
    root->setStringValue("/sim/buffer", "ssao");
    // Three names went through the property. The entry of unit 3 is replaced each time, so one
    // pair with the last name is left.
    EXPECT_THAT(_pass->getBufferUnitList(), testing::ElementsAre(std::make_pair(3, std::string("ssao"))));
    // The cache outlives this test; the reset drops what ties it to the local property tree.
    keelson::UniformCache::instance()->reset();
}

} // namespace

namespace {

TEST(TextureFiles, TheLoadersFoldersAreSearchedWithoutLeavingThem)
{
    // Starts without served folders, so a file can be found just through the folders in the
    // options.
    keelson::ResourceManager::reset();
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->getDatabasePathList().push_back(kImages);
    EXPECT_EQ(keelson::findTextureFile("rgb64.png"), "");
    EXPECT_THAT(keelson::findTextureFile("rgb64.png", options.get()), testing::EndsWith("/rgb64.png"));
    // Makes sure that the file outside the folder exists. Without this, the empty answer on the
    // next line could simply mean a missing file.
    ASSERT_TRUE(std::filesystem::exists(kImages + "/../CTestTestfile.cmake"));
    EXPECT_EQ(keelson::findTextureFile("../CTestTestfile.cmake", options.get()), "") << "outside the folder";
    // The same file was found a few lines above by its relative name, so it is the absolute form
    // that is refused.
    EXPECT_EQ(keelson::findTextureFile(kImages + "/rgb64.png", options.get()), "") << "absolute";
    keelson::ResourceManager::reset();
}

} // namespace

namespace {

namespace fs = std::filesystem;

/// Two folders of texture files for the lookups that remember what they found.
class RememberedTextureFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        keelson::ResourceManager::reset();
        // The process id keeps test processes running side by side out of each other's folders.
        _dir = fs::temp_directory_path() / ("texture-files-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(_dir);
        for (const char* folder : {"a", "b", "a/Textures", "b/Textures"})
            fs::create_directories(_dir / folder);
    }
    void TearDown() override
    {
        // The manager goes first, so that it does not serve folders that are being deleted.
        keelson::ResourceManager::reset();
        fs::remove_all(_dir);
    }
    void write(const std::string& relative)
    {
        // The content is a single letter and no image: enough for tests that look up names,
        // whereas tests that build textures copy real images.
        std::ofstream(_dir / relative) << "x";
    }
    // Gives the path in the resolved form that the lookup answers with, links followed. The file
    // has to exist, since canonical throws otherwise.
    std::string at(const std::string& relative) const { return fs::canonical(_dir / relative).string(); }
    KSPath folder(const char* name) const { return KSPath((_dir / name).string()); }

    fs::path _dir;
};

/// A provider serving whichever folder it is pointed at, as the current-aircraft one does.
class MovableProvider : public keelson::ResourceProvider
{
public:
    explicit MovableProvider(KSPath root) : ResourceProvider(1000), _root(std::move(root)) {}
    KSPath resolve(const std::string& resource, const KSPath&) const override
    {
        // The answer depends on _root alone, so paths remembered from here go out of date as soon
        // as _root changes.
        return candidateWithin(_root, resource);
    }
    PathList roots() const override { return {_root}; }
    // Tests set this directly. Setting it tells nobody, so ResourceManager::foldersChanged() has
    // to follow for remembered paths to be dropped.
    KSPath _root;
};

// The same relative name exists in both folders, so the path returned tells which folder answered.
// Each change of folders comes after the name has been remembered, which is when an old answer
// could come back.
TEST_F(RememberedTextureFiles, AnswersFollowEveryChangeOfFolders)
{
    write("a/Textures/grass.png");
    write("b/Textures/grass.png");
    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    resources->addBasePath(folder("a"));
    EXPECT_EQ(keelson::findTextureFile("Textures/grass.png"), at("a/Textures/grass.png"));
    EXPECT_EQ(keelson::findTextureFile("Textures/grass.png"), at("a/Textures/grass.png")) << "asked again";

    // A folder of higher priority added later answers first.
    resources->addBasePath(folder("b"), 10);
    EXPECT_EQ(keelson::findTextureFile("Textures/grass.png"), at("b/Textures/grass.png"));

    // With no folder left, nothing remembered leads anywhere.
    keelson::ResourceManager::reset();
    EXPECT_EQ(keelson::findTextureFile("Textures/grass.png"), "");

    // A provider whose folder follows outside state reports the move.
    auto* movable = new MovableProvider(folder("a"));
    keelson::ResourceManager::instance()->addProvider(movable);
    EXPECT_EQ(keelson::findTextureFile("Textures/grass.png"), at("a/Textures/grass.png"));
    // Moving the folder is not enough by itself; the call on the next line is what makes the
    // remembered path invalid.
    movable->_root = folder("b");
    keelson::ResourceManager::foldersChanged();
    EXPECT_EQ(keelson::findTextureFile("Textures/grass.png"), at("b/Textures/grass.png"));
}

TEST_F(RememberedTextureFiles, UnitsAskedAgainFollowTheFolders)
{
    // The width of the image tells which file was used: for t.png 64 means folder a and 32 folder
    // b, for own.png 64 means a and 31 b.
    fs::copy_file(kImages + "/rgb64.png", _dir / "a/Textures/t.png");
    fs::copy_file(kImages + "/rgb32x512.png", _dir / "b/Textures/t.png");
    fs::copy_file(kImages + "/rgb64.png", _dir / "a/own.png");
    fs::copy_file(kImages + "/rgb31x512.png", _dir / "b/own.png");
    osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(
        "<PropertyList><texture-unit><image>Textures/t.png</image></texture-unit>"
        "<texture-unit><image>own.png</image></texture-unit></PropertyList>");
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    // Returns 0 when there is no texture, so that a miss can be compared like a width. The texture
    // is let go on return.
    auto width = [&](int unit, const osgDB::Options* options = nullptr) {
        osg::ref_ptr<osg::Texture> texture = keelson::TextureBuilder::buildByType(
            effect.get(), pass.get(), "2d", effect->getRoot()->getChild("texture-unit", unit), options);
        return texture ? texture->getImage(0)->s() : 0;
    };
    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    resources->addBasePath(folder("a"));
    EXPECT_EQ(width(0), 64);
    EXPECT_EQ(width(0), 64);
    resources->addBasePath(folder("b"), 10);
    EXPECT_EQ(width(0), 32) << "the folder added first";

    // The file goes away while its texture lives: forgetting the names finds the other one.
    osg::ref_ptr<osg::Texture> alive = keelson::TextureBuilder::buildByType(
        effect.get(), pass.get(), "2d", effect->getRoot()->getChild("texture-unit", 0), nullptr);
    // The texture read from b is held above, so the cache could still hand it out. After the names
    // are forgotten, the lookup no longer finds the file in b and goes on to a.
    fs::remove(_dir / "b/Textures/t.png");
    keelson::clearTextureFileCache();
    EXPECT_EQ(width(0), 64);

    // One name, two loaders' folders.
    osg::ref_ptr<osgDB::Options> inA = new osgDB::Options;
    inA->getDatabasePathList().push_back((_dir / "a").string());
    osg::ref_ptr<osgDB::Options> inB = new osgDB::Options;
    inB->getDatabasePathList().push_back((_dir / "b").string());
    keelson::ResourceManager::reset();
    // The second round asks for names remembered in the first one. Each loader has to get its own
    // folder's file, and a request without a loader none, as no folder is served.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(width(1, inA.get()), 64);
        EXPECT_EQ(width(1, inB.get()), 31);
        EXPECT_EQ(width(1), 0);
    }
}

TEST_F(RememberedTextureFiles, AUnitAskedAgainWithLoaderFoldersIsLookedUpAsAFirstRequestOfThem)
{
    // The name is found in b, and the texture stays alive; then a file of that name appears
    // in a, searched first. Asked with loader folders, the unit gets what a first request of
    // those folders gets, as a fresh copy of the tree does, not its answer without them.
    fs::copy_file(kImages + "/rgb32x512.png", _dir / "b/t.png");
    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    // Folder a is searched first but has no t.png yet, so the first lookup goes on to b.
    resources->addBasePath(folder("a"), 10);
    resources->addBasePath(folder("b"));
    const std::string xml = "<PropertyList><texture-unit><image>t.png</image></texture-unit></PropertyList>";
    osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(xml);
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    auto build = [&](keelson::Effect* from, const osgDB::Options* options) {
        return keelson::TextureBuilder::buildByType(from, pass.get(), "2d", from->getRoot()->getChild("texture-unit"),
                                                    options);
    };
    const osg::ref_ptr<osg::Texture> withoutFolders = build(effect.get(), nullptr);
    ASSERT_TRUE(withoutFolders);
    EXPECT_EQ(withoutFolders->getImage(0)->s(), 32);
    EXPECT_EQ(build(effect.get(), nullptr), withoutFolders);

    // The new file changes no folder, so the manager is told nothing and what was remembered
    // without loader folders stays as it is.
    fs::copy_file(kImages + "/rgb64.png", _dir / "a/t.png");
    osg::ref_ptr<osgDB::Options> inA = new osgDB::Options;
    inA->getDatabasePathList().push_back((_dir / "a").string());
    // A new tree has nothing remembered for its node, so this shows what a first request with
    // these folders gives: the image in a, 64 wide.
    const osg::ref_ptr<osg::Texture> fresh = build(keelson::test::effectFrom(xml).get(), inA.get());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->getImage(0)->s(), 64);
    // The old node remembers a texture of width 32 for requests without folders. Asked with
    // folders, it must not use that answer.
    EXPECT_EQ(build(effect.get(), inA.get()), fresh);
}

/// A provider that moves to another folder during its first lookup, reporting it, and answers
/// that lookup from the folder it left: folders changing while a unit is being built.
class MovingDuringLookup : public MovableProvider
{
public:
    MovingDuringLookup(KSPath from, KSPath to) : MovableProvider(std::move(from)), _to(std::move(to)) {}
    KSPath resolve(const std::string& resource, const KSPath& context) const override
    {
        // The answer is taken before the move, so the first lookup returns a path in the old
        // folder although the change has been reported by the time it returns.
        const KSPath found = MovableProvider::resolve(resource, context);
        if (!_moved) {
            _moved = true;
            // resolve is const, yet the move has to happen inside it. The cast is defined because
            // the provider is created as a non-const object.
            const_cast<MovingDuringLookup*>(this)->_root = _to;
            keelson::ResourceManager::foldersChanged();
        }
        return found;
    }
    KSPath _to;
    mutable bool _moved = false;
};

// A path found before a change of folders may be used by the build under way, but must not be
// remembered as an answer for the folders after it. The first request thus gives 64 from a, and
// the next one 32 from b.
TEST_F(RememberedTextureFiles, FoldersMovingWhileAUnitIsBuiltLeaveItsAnswerOld)
{
    fs::copy_file(kImages + "/rgb64.png", _dir / "a/Textures/t.png");
    fs::copy_file(kImages + "/rgb32x512.png", _dir / "b/Textures/t.png");
    keelson::ResourceManager::instance()->addProvider(new MovingDuringLookup(folder("a"), folder("b")));
    osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(
        "<PropertyList><texture-unit><image>Textures/t.png</image><wrap-s>repeat</wrap-s></texture-unit>"
        "</PropertyList>");
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    auto ask = [&] {
        return keelson::TextureBuilder::buildByType(effect.get(), pass.get(), "2d",
                                                    effect->getRoot()->getChild("texture-unit"), nullptr);
    };
    // Both textures stay alive, so that only what the memos kept decides.
    const osg::ref_ptr<osg::Texture> during = ask();
    ASSERT_TRUE(during);
    EXPECT_EQ(during->getImage(0)->s(), 64) << "found before the move";
    const osg::ref_ptr<osg::Texture> after = ask();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->getImage(0)->s(), 32) << "the folder served since";
    // With the folders at rest, the new answer stays the same from one request to the next.
    EXPECT_EQ(ask(), after);
}

TEST_F(RememberedTextureFiles, AUnitAskedAgainGivesWhatAFreshTreeGivesAfterEachChange)
{
    fs::copy_file(kImages + "/rgb64.png", _dir / "a/Textures/t.png");
    fs::copy_file(kImages + "/rgb32x512.png", _dir / "b/Textures/t.png");
    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    resources->addBasePath(folder("a"));
    osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(
        "<PropertyList><texture-unit><image>Textures/t.png</image><wrap-s>repeat</wrap-s></texture-unit>"
        "</PropertyList>");
    KSPropertyNode* unit = effect->getRoot()->getChild("texture-unit");
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    auto again = [&] { return keelson::TextureBuilder::buildByType(effect.get(), pass.get(), "2d", unit, nullptr); };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        int width; // of the image the unit should get, 0 for none
    };
    // The changes add up, as each row works on what the one before left. "The image appeared"
    // changes a file and no element, so a miss must be looked up again; "a folder added before"
    // changes neither the file named nor an element, and the same name moves from a to b.
    const std::vector<Step> steps{
        {"as written", [] {}, 64},
        {"a wrap mode changed", [&] { unit->setStringValue("wrap-s", "mirror"); }, 64},
        {"a filter added", [&] { unit->getChild("filter", 0, true)->setStringValue("nearest"); }, 64},
        {"the filter changed", [&] { unit->setStringValue("filter", "linear"); }, 64},
        {"a missing image", [&] { unit->setStringValue("image", "Textures/late.png"); }, 0},
        {"the image appeared", [&] { fs::copy_file(kImages + "/rgb31x512.png", _dir / "a/Textures/late.png"); }, 31},
        {"the image named again", [&] { unit->setStringValue("image", "Textures/t.png"); }, 64},
        {"a folder added before", [&] { resources->addBasePath(folder("b"), 10); }, 32},
        {"the filter removed", [&] { unit->removeChild("filter"); }, 32},
    };
    // Keeps the texture of the step before alive while the next one is asked for. A wrong answer
    // from memory would therefore still be a live texture, and the checks can catch it.
    osg::ref_ptr<osg::Texture> held;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        osg::ref_ptr<osg::Texture> asked = again();
        ASSERT_EQ(asked ? asked->getImage(0)->s() : 0, step.width);
        EXPECT_EQ(again(), asked) << "asked a third time";
        // A copy of the unit's tree as it stands now is a first request of this node.
        osg::ref_ptr<keelson::Effect> copy = new keelson::Effect;
        KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        // The copy is taken after the change, so both trees say the same and have to lead to the
        // same texture.
        copyProperties(effect->getRoot().get(), root.get());
        copy->setRoot(root);
        osg::ref_ptr<osg::Texture> fresh = keelson::TextureBuilder::buildByType(
            copy.get(), pass.get(), "2d", root->getChild("texture-unit"), nullptr);
        EXPECT_EQ(fresh, asked) << "one key, one texture";
        if (asked) {
            // The second argument is what an absent filter stands for, which covers the rows
            // before the filter is added and after it is removed.
            const char* filter = unit->getStringValue("filter", "linear-mipmap-linear");
            EXPECT_EQ(asked->getFilter(osg::Texture::MIN_FILTER),
                      std::strcmp(filter, "nearest") == 0       ? osg::Texture::NEAREST
                      : std::strcmp(filter, "linear") == 0      ? osg::Texture::LINEAR
                                                                : osg::Texture::LINEAR_MIPMAP_LINEAR);
            EXPECT_EQ(asked->getWrap(osg::Texture::WRAP_S), std::strcmp(unit->getStringValue("wrap-s"), "mirror") == 0
                                                                ? osg::Texture::MIRROR
                                                                : osg::Texture::REPEAT);
        }
        held = asked; // the cache's textures die with their last user
    }
}

TEST_F(TextureBuilderTest, ThousandsOfUnitsAskedAgainEachGetTheirOwnTexture)
{
    // More units than one thread remembers: the memo grows, then forgets all and starts over.
    constexpr int kUnits = 5000;
    std::string xml = "<PropertyList>";
    // Two images and two wrap modes give four different textures for the 5000 units. Most units
    // share a texture with others, so mixing up two of them shows in the checks when they differ
    // in either.
    for (int u = 0; u < kUnits; ++u)
        xml += std::string("<texture-unit><image>") + (u % 3 == 0 ? "rgb64.png" : "rgb32x512.png") +
               "</image><wrap-s>" + (u % 2 ? "repeat" : "clamp") + "</wrap-s></texture-unit>";
    osg::ref_ptr<Effect> effect = effectFrom(xml + "</PropertyList>");
    const PropertyList units = effect->getRoot()->getChildren("texture-unit");
    ASSERT_EQ(int(units.size()), kUnits);
    osg::ref_ptr<Pass> pass = new Pass;
    // Holding the results keeps the four textures alive, so a request answered by the cache after
    // the memo forgot a unit gives the same object too.
    std::vector<osg::ref_ptr<osg::Texture>> first;
    for (const auto& unit : units)
        first.push_back(TextureBuilder::buildByType(effect.get(), pass.get(), "2d", unit.get(), nullptr));
    // Two rounds in the order of the first requests: a unit the memo has dropped meanwhile has to
    // be built again to the same result.
    for (int round = 0; round < 2; ++round)
        for (int u = 0; u < kUnits; ++u) {
            osg::ref_ptr<osg::Texture> texture =
                TextureBuilder::buildByType(effect.get(), pass.get(), "2d", units[u].get(), nullptr);
            ASSERT_TRUE(texture) << u;
            ASSERT_EQ(texture, first[u]) << u;
            ASSERT_EQ(texture->getImage(0)->s(), u % 3 == 0 ? 64 : 32) << u;
            ASSERT_EQ(texture->getWrap(osg::Texture::WRAP_S), u % 2 ? osg::Texture::REPEAT : osg::Texture::CLAMP) << u;
        }
    // One unit changed among thousands remembered (just asked again, so surely among them):
    // it alone gets another texture.
    EXPECT_EQ(TextureBuilder::buildByType(effect.get(), pass.get(), "2d", units[7].get(), nullptr), first[7]);
    // Unit 7 had the image of width 32 and repeat (7 % 3 = 1, 7 % 2 = 1). Its neighbour, unit 8,
    // has the same image with clamp and must keep its texture.
    units[7]->setStringValue("wrap-s", "mirror");
    EXPECT_EQ(TextureBuilder::buildByType(effect.get(), pass.get(), "2d", units[7].get(), nullptr)
                  ->getWrap(osg::Texture::WRAP_S),
              osg::Texture::MIRROR);
    EXPECT_EQ(TextureBuilder::buildByType(effect.get(), pass.get(), "2d", units[8].get(), nullptr), first[8]);
}

TEST_F(RememberedTextureFiles, AUnitAskedAgainNoticesAnyOneCharacterOfItsTextChanged)
{
    // Image names of 5 to 24 characters, each changed at every place in turn: a name of
    // no file gives no texture, the name written back the first texture again.
    keelson::ResourceManager::instance()->addBasePath(folder("a"));
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    for (size_t length = 5; length <= 24; ++length) {
        // The ending takes four characters, so the shortest name is "t.png" and the longest has
        // twenty letters before the ending.
        const std::string name = std::string(length - 4, 't') + ".png";
        fs::copy_file(kImages + "/rgb64.png", _dir / "a" / name);
        osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(
            "<PropertyList><texture-unit><image>" + name + "</image></texture-unit></PropertyList>");
        KSPropertyNode* unit = effect->getRoot()->getChild("texture-unit");
        auto again = [&] { return keelson::TextureBuilder::buildByType(effect.get(), pass.get(), "2d", unit, nullptr); };
        const osg::ref_ptr<osg::Texture> first = again();
        ASSERT_TRUE(first) << name;
        for (size_t at = 0; at < length; ++at) {
            std::string changed = name;
            // The length stays the same, so the characters themselves have to be compared. A 't'
            // becomes 'u' and another character 'x', which does not occur in the names: "t.png"
            // gives "u.png", "txpng", "t.xng" and so on.
            changed[at] = changed[at] == 't' ? 'u' : 'x';
            unit->setStringValue("image", changed);
            EXPECT_FALSE(again()) << changed;
            unit->setStringValue("image", name);
            // The first texture is still held, so the restored name has to lead to the same object
            // and not to a second copy of it.
            EXPECT_EQ(again(), first) << name;
        }
    }
}

TEST_F(RememberedTextureFiles, AUnitAskedAgainNoticesEveryKindOfChangeOfAnElement)
{
    // Each row starts from a unit asked for once (so that it is remembered), then makes its
    // changes one by one, asking again after each: ties and aliases change what an element
    // reads without a store to it, and attributes and clears change it without a new text.
    fs::copy_file(kImages + "/rgb64.png", _dir / "a/t.png");
    fs::copy_file(kImages + "/rgb31x512.png", _dir / "a/u.png");
    keelson::ResourceManager::instance()->addBasePath(folder("a"));
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    // Declared outside the rows, because the image node is tied to its address and reads it for as
    // long as the tie lasts.
    const char* variable = nullptr;
    struct Step
    {
        std::function<void(KSPropertyNode* image, KSPropertyNode* other)> change;
        int width; // of the image the unit should get, 0 for none
    };
    struct Row
    {
        const char* what;
        std::vector<Step> steps;
    };
    // The variable is set before the tie, so the node reads "u.png" at once. Later steps change
    // the variable alone, which the node is not told about.
    const auto tie = [&](KSPropertyNode* image, KSPropertyNode*) {
        variable = "u.png";
        image->tie(KSRawValuePointer<const char*>(&variable), false);
    };
    // Width 64 stands for t.png, 31 for u.png and 0 for no texture. Untying leaves the node with
    // the text it last read, so a later change of the variable has no effect; unaliasing leaves it
    // without a text. The number 2 names no file in the folder.
    const std::vector<Row> rows{
        {"a text stored", {{[](KSPropertyNode* image, KSPropertyNode*) { image->setStringValue("u.png"); }, 31}}},
        {"tied to a variable", {{tie, 31}, {[&](KSPropertyNode*, KSPropertyNode*) { variable = "t.png"; }, 64}}},
        {"untied", {{tie, 31}, {[](KSPropertyNode* image, KSPropertyNode*) { image->untie(); }, 31},
                    {[&](KSPropertyNode*, KSPropertyNode*) { variable = "t.png"; }, 31}}},
        {"aliased", {{[](KSPropertyNode* image, KSPropertyNode* other) { image->alias(other); }, 31},
                     {[](KSPropertyNode*, KSPropertyNode* other) { other->setStringValue("t.png"); }, 64},
                     {[](KSPropertyNode* image, KSPropertyNode*) { image->unalias(); }, 0}}},
        {"made unreadable", {{[](KSPropertyNode* image, KSPropertyNode*) { image->setAttribute(KSPropertyNode::READ, false); }, 0},
                             {[](KSPropertyNode* image, KSPropertyNode*) { image->setAttribute(KSPropertyNode::READ, true); }, 64}}},
        {"cleared", {{[](KSPropertyNode* image, KSPropertyNode*) { image->clearValue(); }, 0},
                     {[](KSPropertyNode* image, KSPropertyNode*) { image->setStringValue("u.png"); }, 31}}},
        {"given a number", {{[](KSPropertyNode* image, KSPropertyNode*) { image->setDoubleValue(2); }, 0}}},
        {"made again", {{[](KSPropertyNode* image, KSPropertyNode*) {
                             // The parent is taken first, since the image node may be gone once it
                             // is removed. The new child has the same name and index, so just the
                             // node itself and its text differ.
                             KSPropertyNode* unit = image->getParent();
                             unit->removeChild("image");
                             unit->getChild("image", 0, true)->setStringValue("u.png");
                         }, 31}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        osg::ref_ptr<keelson::Effect> effect = keelson::test::effectFrom(
            "<PropertyList><texture-unit><image>t.png</image><wrap-s>repeat</wrap-s></texture-unit>"
            "<other>u.png</other></PropertyList>");
        KSPropertyNode* unit = effect->getRoot()->getChild("texture-unit");
        auto again = [&] { return keelson::TextureBuilder::buildByType(effect.get(), pass.get(), "2d", unit, nullptr); };
        osg::ref_ptr<osg::Texture> held = again();
        ASSERT_TRUE(held);
        ASSERT_EQ(held->getImage(0)->s(), 64);
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // The image node is looked up for each step, as a step may have replaced it.
            row.steps[i].change(unit->getChild("image"), effect->getRoot()->getChild("other"));
            osg::ref_ptr<osg::Texture> asked = again();
            ASSERT_EQ(asked ? asked->getImage(0)->s() : 0, row.steps[i].width);
            EXPECT_EQ(again(), asked) << "asked a third time";
            held = asked; // the cache's textures die with their last user
        }
        unit->getChild("image")->untie(); // before `variable` goes
    }
}

// The number of children stays at 10: nine notes and the image at first, then one note less and a
// wrap mode more. A check of the count, or of the first few children, would miss the change for
// some of the nine places.
TEST_F(TextureBuilderTest, AUnitOfManyChildrenNoticesOneReplacedAtAnyPlace)
{
    // Nine other elements before the image; one of them goes and a wrap mode comes last, so
    // the unit has as many children as before and only their list tells the change.
    for (int gone = 0; gone < 9; ++gone) {
        SCOPED_TRACE(gone);
        std::string xml = "<PropertyList><texture-unit>";
        for (int i = 0; i < 9; ++i)
            xml += "<note-" + std::to_string(i) + ">x</note-" + std::to_string(i) + ">";
        osg::ref_ptr<Effect> effect = effectFrom(xml + "<image>rgb64.png</image></texture-unit></PropertyList>");
        KSPropertyNode* unit = effect->getRoot()->getChild("texture-unit");
        osg::ref_ptr<Pass> pass = new Pass;
        auto again = [&] { return TextureBuilder::buildByType(effect.get(), pass.get(), "2d", unit, nullptr); };
        const osg::ref_ptr<osg::Texture> first = again();
        ASSERT_TRUE(first);
        // Without a wrap mode the unit gets clamp. The repeat seen after the change can therefore
        // come just from the new element.
        ASSERT_EQ(first->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP);
        ASSERT_EQ(again(), first);
        ASSERT_TRUE(unit->removeChild("note-" + std::to_string(gone)));
        // A missing child is added at the end of the list, so the children behind the removed note
        // move up by one.
        unit->getChild("wrap-s", 0, true)->setStringValue("repeat");
        ASSERT_EQ(unit->nChildren(), 10);
        const osg::ref_ptr<osg::Texture> asked = again();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
        EXPECT_EQ(again(), asked);
    }
}

TEST_F(TextureBuilderTest, AUnitAskedAgainByAnotherTypeNameGetsWhatThatNameGives)
{
    // What a unit gave as "2d" answers the next "2d" only: any other name, a near miss of
    // it included, gets what its own builder (or the lack of one) gives.
    const osg::ref_ptr<osg::Texture> first = build("2d", "<image>rgb64.png</image><wrap-s>repeat</wrap-s>");
    ASSERT_TRUE(dynamic_cast<osg::Texture2D*>(first.get()));
    const KSPropertyNode* unit = _effect->getRoot()->getChild("texture-unit");
    // Keeps the node and its elements the same and varies the type name alone, so the name has to
    // be part of what is remembered.
    auto ask = [&](const std::string& type) {
        return TextureBuilder::buildByType(_effect.get(), _pass.get(), type, unit, nullptr);
    };
    // Some of these have the length of "2d", some begin with it, and one equals it up to a NUL, so
    // neither the length nor a comparison as C strings would tell them apart from it.
    const std::string unknown[] = {"2D", "2d ", " 2d", "d2", "2", "", std::string("2d\0", 3), "2d-extra-long"};
    for (const std::string& type : unknown) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(ask(type)) << "no builder, no texture";
        // Asked after each unknown name, so that a name without a builder cannot have replaced or
        // spoiled the answer for "2d".
        EXPECT_EQ(ask("2d"), first);
    }
    // The 1D builder reads the same elements, so it gives the same wrap mode in a texture of
    // another class.
    const osg::ref_ptr<osg::Texture> line = ask("1d");
    ASSERT_TRUE(dynamic_cast<osg::Texture1D*>(line.get()));
    EXPECT_EQ(line->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    EXPECT_EQ(ask("1d"), line);
    EXPECT_EQ(ask("2d"), first);
    // The white builder needs no unit at all: called with null it gives the same shared texture.
    EXPECT_EQ(ask("white"), TextureBuilder::buildByType(_effect.get(), _pass.get(), "white", nullptr, nullptr));
    EXPECT_EQ(ask("2d"), first);
}

TEST_F(TextureBuilderTest, ATextureThatDiesAfterTheMemoGrewIsBuiltAnew)
{
    // The memo's table grows several times while the first unit's texture is alive; when it
    // dies afterwards, its unit gets a new live texture, never the freed one.
    osg::ref_ptr<osg::Texture> first = build("2d", "<image>rgb64.png</image><wrap-s>mirror</wrap-s>");
    ASSERT_TRUE(first);
    const osg::ref_ptr<Effect> effect = _effect;
    const KSPropertyNode* unit = effect->getRoot()->getChild("texture-unit");
    auto ask = [&] { return TextureBuilder::buildByType(effect.get(), _pass.get(), "2d", unit, nullptr); };
    std::string xml = "<PropertyList>";
    // 600 nodes naming the same image: one texture, but a separate thing to remember for each
    // node, which is what makes the table grow.
    for (int u = 0; u < 600; ++u)
        xml += "<texture-unit><image>rgb32x512.png</image></texture-unit>";
    const osg::ref_ptr<Effect> others = effectFrom(xml + "</PropertyList>");
    std::vector<osg::ref_ptr<osg::Texture>> held;
    for (const auto& other : others->getRoot()->getChildren("texture-unit"))
        held.push_back(TextureBuilder::buildByType(others.get(), _pass.get(), "2d", other.get(), nullptr));
    // The entry of the first unit has to survive being moved into the larger tables.
    EXPECT_EQ(ask(), first) << "answered across the growth";

    osg::observer_ptr<osg::Texture> weak = first.get();
    // This was the last owner, as the 600 other units hold a texture of another image. What the
    // memo keeps about the first one now refers to a dead texture.
    first = nullptr;
    ASSERT_FALSE(weak.valid());
    const osg::ref_ptr<osg::Texture> again = ask();
    ASSERT_TRUE(again);
    // The width of 64 and the mirror mode show that the new texture was built from this unit and
    // not taken from one of the others.
    EXPECT_EQ(again->getImage(0)->s(), 64);
    EXPECT_EQ(again->getWrap(osg::Texture::WRAP_S), osg::Texture::MIRROR);
    EXPECT_EQ(ask(), again);
}

/// The lookup with its key made afresh at every call, in a cache of its own: the name, then
/// each folder of the options after a NUL; found names kept under the folders' generation.
class PlainTextureFiles
{
public:
    // The model against which findTextureFile is compared. Served folders are searched first, then
    // the options' folders in their order, and the first hit wins.
    std::string find(const std::string& name, const osgDB::Options* options)
    {
        // Empty names, absolute ones and names with a colon are refused before a key is made or a
        // folder searched.
        if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos)
            return {};
        // The name "t.png" with the folders /x and /y gives "t.png", NUL, "/x", NUL, "/y". A path
        // cannot contain a NUL, so different lists cannot run together into one key, and the order
        // of the folders counts too.
        std::string key = name;
        if (options)
            for (const std::string& folder : options->getDatabasePathList())
                key.append(1, '\0').append(folder);
        // Read before the search. If the folders change during it, the path is stored under the
        // old generation and does not answer requests made under the new one.
        const uint64_t generation = keelson::ResourceManager::foldersGeneration();
        std::string path;
        if (_cache.find(key, generation, path))
            return path;
        const keelson::ResourceManager* resources = keelson::ResourceManager::instance();
        KSPath found = resources->findPath(name);
        if (found.isNull() && options)
            for (const std::string& folder : options->getDatabasePathList()) {
                // An empty folder is passed over in the search but still has its place in the key.
                if (folder.empty())
                    continue;
                found = resources->findPath(name, KSPath(folder));
                if (!found.isNull())
                    break;
            }
        path = found.utf8Str();
        // Just hits are kept. A name that was not found is searched for again next time, so a file
        // written later is seen.
        if (!path.empty())
            _cache.store(key, generation, path);
        return path;
    }
    // Has to be called together with clearTextureFileCache(), or one side would still give paths
    // of removed files that the other has forgotten.
    void clear() { _cache.clear(); }

private:
    keelson::ResolvedPathCache _cache;
};

/// A provider that serves nothing, but looks a texture up itself in another loader's folder
/// whenever it is asked: lookups made while one is under way.
class LookingUpProvider : public keelson::ResourceProvider
{
public:
    explicit LookingUpProvider(std::string folder) : ResourceProvider(2000), _options(new osgDB::Options)
    {
        _options->getDatabasePathList().push_back(std::move(folder));
    }
    KSPath resolve(const std::string& resource, const KSPath&) const override
    {
        // The nested lookup comes back to this provider with "nested.png". Without this condition
        // it would start another one, and so on without end.
        if (resource != "nested.png")
            keelson::findTextureFile("nested.png", _options.get());
        // An empty path means not found, so the outer lookup goes on as if this provider were not
        // there.
        return {};
    }

private:
    osg::ref_ptr<osgDB::Options> _options;
};

TEST_F(RememberedTextureFiles, AnswersAreThoseOfTheKeyMadeAfreshAsFoldersAndFilesChange)
{
    // Seeded steps: loaders' folder lists changed in place or made anew, files written and
    // removed, folders served and dropped, names forgotten; every lookup between them must
    // answer what the plain lookup answers, stale answers for removed files included.
    for (const char* extra : {"c", "c/Textures", "a/sub", "c/sub"})
        fs::create_directories(_dir / extra);
    // The lists may hold an empty entry and a folder lying inside another one, two cases in which
    // keys or searches could easily go wrong.
    const std::vector<std::string> folders = {(_dir / "a").string(), (_dir / "b").string(), (_dir / "c").string(),
                                              "", (_dir / "a/sub").string()};
    const std::vector<std::string> files = {"t.png", "Textures/t.png", "sub/t.png", "Textures/u.png", "nested.png"};
    // Never "nested.png": the provider's own lookups are not the plain lookup's.
    const std::vector<std::string> names = {"t.png",   "Textures/t.png", "sub/t.png", "Textures/u.png", "../t.png",
                                            "/t.png",  "c:t.png",        "",          "Textures/../t.png"};
    const std::vector<const char*> served = {"a", "b", "c"};

    // Both sides have to start empty: paths remembered by earlier tests would be known to one of
    // them alone.
    keelson::clearTextureFileCache();
    PlainTextureFiles plain;
    // A fixed seed makes the run repeat the same steps, so the step number in a failure can be
    // traced again.
    std::mt19937 random(55);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    std::vector<osg::ref_ptr<osgDB::Options>> loaders = {new osgDB::Options, new osgDB::Options};
    size_t lookups = 0, found = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Of the 16 numbers, 0 to 7 change something and the other half look a name up, so several
        // lookups often fall between two changes.
        switch (pick(16)) {
        case 0: { // a loader's folders changed in place
            // The list is changed through a reference, so the options object stays the same while
            // its folders differ. An answer remembered by the object's address alone would be
            // wrong from here on.
            osgDB::FilePathList& list = loaders[pick(loaders.size())]->getDatabasePathList();
            list.clear();
            // Zero to three folders, and the same one may come twice.
            for (size_t n = pick(4); n > 0; --n)
                list.push_back(folders[pick(folders.size())]);
            break;
        }
        case 1: { // a loader made anew, with the folders of another
            // The two picks may name the same loader, which is then simply replaced by an equal
            // one. An object made later may also get the address of one freed here.
            const size_t at = pick(loaders.size());
            osg::ref_ptr<osgDB::Options> made = new osgDB::Options;
            made->getDatabasePathList() = loaders[pick(loaders.size())]->getDatabasePathList();
            loaders[at] = made;
            break;
        }
        case 2:
        // Folder b has no "sub", so writing b/sub/t.png fails without an error and leaves no file;
        // the other targets have their folders.
        case 3: write(std::string(served[pick(served.size())]) + "/" + files[pick(files.size())]); break;
        // Removing a file that is not there does nothing, so the step needs no check beforehand.
        case 4: fs::remove(_dir / served[pick(served.size())] / files[pick(files.size())]); break;
        // A folder may be added more than once and with a different priority from 0 to 2, so the
        // order of the search changes as well.
        case 5: keelson::ResourceManager::instance()->addBasePath(folder(served[pick(served.size())]), int(pick(3))); break;
        case 6:
            // One step in 64 on average resets the manager, about 47 of the 3000, which leaves
            // time in between for folders to pile up.
            if (pick(4) == 0) {
                keelson::ResourceManager::reset();
                // After half of the resets a provider is added that makes lookups of its own while
                // one is under way; these must not disturb the outer lookup's key or answer.
                if (pick(2) == 0)
                    keelson::ResourceManager::instance()->addProvider(new LookingUpProvider(folders[pick(3)]));
            }
            break;
        case 7:
            if (pick(4) == 0) {
                keelson::clearTextureFileCache();
                plain.clear();
            }
            break;
        default: {
            const std::string& name = names[pick(names.size())];
            const osgDB::Options* options = pick(5) == 0 ? nullptr : loaders[pick(loaders.size())].get();
            // Nothing changes between the plain lookup and the two that follow, so the three see
            // the same files and folders.
            const std::string expected = plain.find(name, options);
            ASSERT_EQ(keelson::findTextureFile(name, options), expected) << name;
            // Right after the first request, so this one is the most likely to be answered from
            // memory.
            ASSERT_EQ(keelson::findTextureFile(name, options), expected) << name << ", asked again";
            ++lookups;
            found += !expected.empty();
        }
        }
    }
    // The steps reach both kinds of answer.
    EXPECT_GT(found, lookups / 10);
    // Some answers have to be empty as well. Three of the nine names, the absolute, the empty and
    // the one with a colon, can give nothing else.
    EXPECT_LT(found, lookups);
}

TEST_F(RememberedTextureFiles, MissesAreAskedAgainAndTheLoadersFoldersKeepTheirOwnAnswers)
{
    keelson::ResourceManager::instance()->addBasePath(folder("a"));
    // The miss must not be remembered, or the file written on the next line would stay unseen.
    EXPECT_EQ(keelson::findTextureFile("Textures/late.png"), "");
    write("a/Textures/late.png"); // written after the first request, as a download is
    EXPECT_EQ(keelson::findTextureFile("Textures/late.png"), at("a/Textures/late.png"));

    // One name, two loaders' folders: each answer belongs to its folders.
    write("b/own.png");
    osg::ref_ptr<osgDB::Options> inB = new osgDB::Options;
    inB->getDatabasePathList().push_back((_dir / "b").string());
    EXPECT_EQ(keelson::findTextureFile("own.png", inB.get()), at("b/own.png"));
    // Right after the hit with folder b, the same name without options has to miss: the folders
    // are part of the question.
    EXPECT_EQ(keelson::findTextureFile("own.png"), "");
    osg::ref_ptr<osgDB::Options> inA = new osgDB::Options;
    inA->getDatabasePathList().push_back((_dir / "a").string());
    EXPECT_EQ(keelson::findTextureFile("own.png", inA.get()), "");
    // The file exists and was found above through folder b; reached from a by climbing out, it is
    // refused.
    EXPECT_EQ(keelson::findTextureFile("../b/own.png", inA.get()), "") << "outside the folder";

    // Clearing forgets files removed while running.
    fs::remove(_dir / "a/Textures/late.png");
    // Removing a file changes no folder and is not reported, so a path already found may be
    // answered until it is forgotten here.
    keelson::clearTextureFileCache();
    EXPECT_EQ(keelson::findTextureFile("Textures/late.png"), "");
}

} // namespace
