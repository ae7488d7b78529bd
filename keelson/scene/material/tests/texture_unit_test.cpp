// The texture-unit pass attribute: which unit an element lands on, its environment,
// combiner and coordinate generator, and the round trip from a plain state set.

#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/tests/test_support.hpp"
#include "keelson/scene/material/texture_unit.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/PointSprite>
#include <osg/TexEnv>
#include <osg/TexEnvCombine>
#include <osg/TexGen>
#include <osg/Texture2D>
#include <osg/TextureCubeMap>
#include <osgDB/ReadFile>

namespace {

using keelson::Effect;
using keelson::Pass;
using keelson::test::LogCapture;
using testing::HasSubstr;

// The folder comes from a build-time definition. The fixture hands it to the resource manager as a
// base path, and the round-trip test also joins file names to it directly.
const std::string kImages = KS_TEXTURE_IMAGES;

// Every test runs against a fresh ResourceManager that knows only the test image folder. The
// fixture owns the last effect it made, so the raw Pass pointers the tests work with stay usable
// until the next call of pass() or the end of the test.
class TextureUnitTest : public testing::Test
{
protected:
    // The reset comes before instance(), so the base path is added to a new manager and not on top
    // of paths an earlier test left.
    void SetUp() override
    {
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(kImages));
    }
    // Without this the image folder would stay registered for whatever test runs next in the same
    // process.
    void TearDown() override { keelson::ResourceManager::reset(); }

    /// The first pass of an effect made by makeEffect from `passXml` (a pass's children),
    /// or null when the effect fails.
    Pass* pass(const std::string& passXml, const std::string& parameters = "")
    {
        const std::string xml = "<PropertyList><parameters>" + parameters + "</parameters><technique><pass>" +
                                passXml + "</pass></technique></PropertyList>";
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        readProperties(xml.data(), int(xml.size()), tree.get(), 0, true);
        // Assigning drops the fixture's reference to the previous effect, so a Pass pointer from
        // an earlier call must not be used after this one.
        _effect = keelson::makeEffect(tree.get(), true, nullptr);
        return _effect ? keelson::test::firstPass(_effect.get()) : nullptr;
    }

    // Gives null both for a unit that holds nothing and for an attribute that is not a texture, as
    // dynamic_cast passes null through. The pass itself is dereferenced and must not be null.
    static osg::Texture* texture(Pass* p, int unit)
    {
        return dynamic_cast<osg::Texture*>(p->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
    }

    osg::ref_ptr<Effect> _effect;
};

// With neither unit nor name, an element takes its position among the pass's texture units. An
// explicit unit wins over a name, and a name counts only if a number can be read from its start.
TEST_F(TextureUnitTest, UnitsFollowPositionUnitAndName)
{
    Pass* p = pass("<texture-unit><image>strip.png</image></texture-unit>"
                   "<texture-unit><image>rgb64.png</image></texture-unit>"
                   "<texture-unit><image>slice3.png</image></texture-unit>");
    ASSERT_TRUE(p);
    ASSERT_TRUE(texture(p, 0) && texture(p, 1) && texture(p, 2));
    EXPECT_THAT(texture(p, 0)->getImage(0)->getFileName(), HasSubstr("strip.png"));
    EXPECT_THAT(texture(p, 1)->getImage(0)->getFileName(), HasSubstr("rgb64.png"));
    EXPECT_THAT(texture(p, 2)->getImage(0)->getFileName(), HasSubstr("slice3.png"));
    // Three elements fill units 0 to 2 and nothing spills into the next.
    EXPECT_EQ(texture(p, 3), nullptr);

    struct Case
    {
        const char* children;
        int unit;
        const char* logged;
    };
    // Names follow std::stoi: leading space is skipped and reading stops at the first non-digit,
    // so " 3x" gives 3. "diffuse" has no digits and 99999999999 exceeds the int maximum of
    // 2147483647; both fall back to the position, which is 0 for the only element of the pass.
    const Case cases[] = {
        {"<unit>3</unit><name>1</name>", 3, ""},
        {"<name>1</name>", 1, ""},
        {"<name> 3x</name>", 3, ""},
        {"<name>diffuse</name>", 0, "can't decode name as texture unit invalid stoi argument"},
        {"<name>99999999999</name>", 0, "can't decode name as texture unit stoi argument out of range"},
    };
    for (const Case& c : cases) {
        // A capture per case ties each message to the element that caused it.
        LogCapture log(KS_ALERT);
        p = pass(std::string("<texture-unit><type>white</type>") + c.children + "</texture-unit>");
        ASSERT_TRUE(p) << c.children;
        EXPECT_TRUE(texture(p, c.unit)) << c.children;
        EXPECT_THAT(log.take(), HasSubstr(c.logged)) << c.children;
    }
}

// A refused unit costs only its own element: the effect and its pass are still made. The numbers
// tried lie just past both ends of the range, 32 and -1, and far outside it; 31 is the last one
// accepted.
TEST_F(TextureUnitTest, UnitsBeyondTheDriversAreRefused)
{
    for (const char* unit : {"100000", "32", "-1"}) {
        LogCapture log(KS_ALERT);
        Pass* p = pass(std::string("<texture-unit><type>white</type><unit>") + unit + "</unit></texture-unit>");
        ASSERT_TRUE(p);
        // The list is indexed by unit and grows to the highest one set, so empty means that no
        // attribute was stored at any unit.
        EXPECT_TRUE(p->getTextureAttributeList().empty()) << unit;
        EXPECT_THAT(log.take(), HasSubstr("is outside 0 to 31")) << unit;
    }
    EXPECT_TRUE(texture(pass("<texture-unit><type>white</type><unit>31</unit></texture-unit>"), 31));
}

TEST_F(TextureUnitTest, BuilderErrorsGiveWhiteAndUnknownTypesNothing)
{
    LogCapture log(KS_DEBUG);
    // The image name is good, so the unknown filter keyword is the only error. It is caught while
    // building the texture and does not fail the effect.
    Pass* p = pass("<texture-unit><image>rgb64.png</image><filter>bilinear</filter></texture-unit>");
    ASSERT_TRUE(p);
    // Compares pointers: the fallback is the factory's shared white texture, not a new one that
    // looks the same.
    EXPECT_EQ(texture(p, 0), keelson::StateAttributeFactory::instance()->getWhiteTexture());
    EXPECT_THAT(log.take(), HasSubstr("findAttr: could not find attribute bilinear, maybe the reader did not set the "
                                      "filename attribute, using white for type '2d'"));

    // An unknown type loses only the texture; the environment of the same element is still set on
    // unit 0.
    p = pass("<texture-unit><type>volume</type><environment><mode>add</mode></environment></texture-unit>");
    ASSERT_TRUE(p);
    EXPECT_EQ(texture(p, 0), nullptr);
    EXPECT_TRUE(p->getTextureAttribute(0, osg::StateAttribute::TEXENV));

    // An inactive element is skipped whole: its valid type, point sprite and environment all leave
    // no trace.
    p = pass("<texture-unit><active>false</active><type>white</type><point-sprite>true</point-sprite>"
             "<environment><mode>add</mode></environment></texture-unit>");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->getTextureAttributeList().empty());
}

TEST_F(TextureUnitTest, EnvironmentCombinerAndCoordinateGeneration)
{
    Pass* p = pass(R"(<texture-unit><type>white</type><point-sprite>true</point-sprite>
        <environment><mode>modulate</mode><color type="vec4d">1 0 0 1</color></environment></texture-unit>
        <texture-unit><type>white</type><environment><mode>blend</mode><color type="vec4d">1 0 0 1</color></environment>
        </texture-unit><texture-unit><type>white</type><texenv-combine><combine-rgb>interpolate</combine-rgb><constant-color type="vec4d">0 0.5 0 1</constant-color></texenv-combine>
        <texgen><mode>eye-linear</mode><planes><s type="vec4d">1 0 0 0</s><t type="vec4d">0 1 0 0</t></planes></texgen>
        </texture-unit>)");
    ASSERT_TRUE(p);
    // The environment colour matters only in blend mode, so a modulate environment can share the
    // standard object even though a colour is given. Unit 1 blends, and so needs an object of its
    // own that keeps the colour.
    EXPECT_EQ(p->getTextureAttribute(0, osg::StateAttribute::TEXENV),
              keelson::StateAttributeFactory::instance()->getStandardTexEnv());
    EXPECT_TRUE(p->getTextureAttribute(0, osg::StateAttribute::POINTSPRITE));
    auto* env = dynamic_cast<const osg::TexEnv*>(p->getTextureAttribute(1, osg::StateAttribute::TEXENV));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->getMode(), osg::TexEnv::BLEND);
    EXPECT_EQ(env->getColor(), osg::Vec4(1, 0, 0, 1));

    // TexEnvCombine is stored under the same attribute type as TexEnv, so a unit holds one or the
    // other and the cast tells which.
    auto* combine = dynamic_cast<const osg::TexEnvCombine*>(p->getTextureAttribute(2, osg::StateAttribute::TEXENV));
    ASSERT_TRUE(combine);
    EXPECT_EQ(combine->getCombine_RGB(), GLint(GL_INTERPOLATE));
    // The element names no alpha combiner, so this is the default of TexEnvCombine.
    EXPECT_EQ(combine->getCombine_Alpha(), GLint(GL_MODULATE));
    EXPECT_EQ(combine->getConstantColor(), osg::Vec4(0, 0.5f, 0, 1));

    auto* gen = dynamic_cast<const osg::TexGen*>(p->getTextureAttribute(2, osg::StateAttribute::TEXGEN));
    ASSERT_TRUE(gen);
    EXPECT_EQ(gen->getMode(), osg::TexGen::EYE_LINEAR);
    EXPECT_EQ(gen->getPlane(osg::TexGen::S).asVec4(), osg::Vec4d(1, 0, 0, 0));
    EXPECT_EQ(gen->getPlane(osg::TexGen::T).asVec4(), osg::Vec4d(0, 1, 0, 0));
}

// Unlike a bad filter inside the texture, a bad keyword in the combiner, coordinate generator or
// environment fails the whole effect, so pass() returns null. The type is valid in each case,
// which leaves the added element as the only cause.
TEST_F(TextureUnitTest, KeywordErrorsFailTheEffect)
{
    struct Case
    {
        const char* element;
        const char* logged;
    };
    const Case cases[] = {
        {"<texenv-combine><source0-rgb>primary-color</source0-rgb></texenv-combine>",
         "Error building technique: findAttr: could not find attribute primary-color"},
        {"<texgen><mode>eye-linear</mode><planes><u type=\"vec4d\">1 0 0 0</u></planes></texgen>",
         "findAttr: could not find attribute u"},
        {"<texgen><planes/></texgen>", "findAttr: empty property"},
        {"<environment><mode>mix</mode></environment>", "findAttr: could not find attribute mix"},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        EXPECT_EQ(pass(std::string("<texture-unit><type>white</type>") + c.element + "</texture-unit>"), nullptr)
            << c.element;
        EXPECT_THAT(log.take(), HasSubstr(c.logged));
    }
}

TEST_F(TextureUnitTest, StateSetTextureConvertsBackIntoParametersThatRebuildIt)
{
    // As a model reader records it: the name it was asked for.
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(kImages + "/rgb64.png");
    image->setFileName("rgb64.png");
    osg::ref_ptr<osg::Texture2D> original = new osg::Texture2D(image.get());
    original->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
    original->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    // REPEAT is not the OSG default for wrapping, so finding it on the rebuilt texture shows that
    // the value travelled through the parameters.
    for (auto wrap : {osg::Texture::WRAP_S, osg::Texture::WRAP_T, osg::Texture::WRAP_R})
        original->setWrap(wrap, osg::Texture::REPEAT);
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    ss->setTextureAttributeAndModes(0, original.get());

    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    ASSERT_TRUE(keelson::stateSetToEffectParameters(root.get(), ss.get()));
    const KSPropertyNode* written = root->getNode("parameters/texture");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->getIntValue("unit"), 0);
    EXPECT_TRUE(written->getBoolValue("active"));
    EXPECT_STREQ(written->getStringValue("type"), "2d");
    EXPECT_STREQ(written->getStringValue("filter"), "linear-mipmap-linear");
    EXPECT_STREQ(written->getStringValue("wrap-r"), "repeat");

    // Each "use" path is looked up below the parameters node, so texture/type reads the
    // parameters/texture/type written above.
    const std::string xml = R"(<technique><pass><texture-unit>
        <type><use>texture/type</use></type> <image><use>texture/image</use></image>
        <filter><use>texture/filter</use></filter> <mag-filter><use>texture/mag-filter</use></mag-filter>
        <wrap-s><use>texture/wrap-s</use></wrap-s> <wrap-t><use>texture/wrap-t</use></wrap-t>
        <wrap-r><use>texture/wrap-r</use></wrap-r></texture-unit></pass></technique>)";
    const std::string doc = "<PropertyList>" + xml + "</PropertyList>";
    // Read into the same root, so the technique joins the parameters already there. pass() would
    // start from an empty tree, which is why the effect is made by hand here.
    readProperties(doc.data(), int(doc.size()), root.get(), 0, true);
    osg::ref_ptr<Effect> effect = keelson::makeEffect(root.get(), true, nullptr);
    ASSERT_TRUE(effect);
    osg::Texture* rebuilt = texture(keelson::test::firstPass(effect.get()), 0);
    ASSERT_TRUE(dynamic_cast<osg::Texture2D*>(rebuilt));
    EXPECT_THAT(rebuilt->getImage(0)->getFileName(), HasSubstr("rgb64.png"));
    for (auto wrap : {osg::Texture::WRAP_S, osg::Texture::WRAP_T, osg::Texture::WRAP_R})
        EXPECT_EQ(rebuilt->getWrap(wrap), osg::Texture::REPEAT);
    EXPECT_EQ(rebuilt->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR_MIPMAP_LINEAR);

    // A model's texture found in its folder has the folder in its file name; the effect,
    // which refuses absolute names, gets the name in the folder.
    image->setFileName(kImages + "/rgb64.png");
    // The state set reaches this same image through its texture, so renaming the image is enough
    // and the set need not be rebuilt.
    ASSERT_TRUE(keelson::stateSetToEffectParameters(root.get(), ss.get()));
    EXPECT_STREQ(root->getNode("parameters/texture")->getStringValue("image"), "rgb64.png");

    // No 2D texture, or one without an image.
    struct Case
    {
        // A raw pointer with no owner until a state set takes it. That set frees the attribute at
        // the end of its loop turn, so each entry can be used only once.
        osg::StateAttribute* attribute;
        const char* type;
    };
    // A cube map counts as no 2D texture, just like an empty state set.
    const Case cases[] = {{nullptr, ""}, {new osg::TextureCubeMap, ""}, {new osg::Texture2D, "white"}};
    for (const Case& c : cases) {
        osg::ref_ptr<osg::StateSet> plain = new osg::StateSet;
        if (c.attribute)
            plain->setTextureAttributeAndModes(0, c.attribute);
        KSSharedPtr<KSPropertyNode> params = new KSPropertyNode;
        // False also for the texture without an image, although that case still writes a usable
        // white type.
        EXPECT_FALSE(keelson::writeTextureParameters(params.get(), plain.get()));
        // The fallback is the opposite of what is expected, so a value that was never written
        // fails the check.
        EXPECT_FALSE(params->getBoolValue("texture/active", true));
        EXPECT_STREQ(params->getStringValue("texture/type", ""), c.type);
        // Without a texture the effect samples none (an empty unit reads black); a texture
        // without an image is drawn white.
        EXPECT_EQ(params->getBoolValue("textured", true), c.attribute && std::string(c.type) == "white");
    }
}

} // namespace
