// The fixed-function pass attributes: what each element sets on the pass, which objects are
// the factory's shared ones, and how bad elements fail.

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/pass_attribute_builder.hpp"
#include "keelson/scene/material/tests/test_support.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/ColorMask>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Material>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/ShadeModel>
#include <osg/Stencil>

namespace {

using keelson::Effect;
using keelson::Pass;
using keelson::StateAttributeFactory;
using keelson::test::firstPass;
using keelson::test::LogCapture;
using keelson::test::onePass;
using testing::HasSubstr;

// Gives null both when the pass has no attribute of that type and when the object is of another
// class, so the tests assert on the result before they read from it.
template <typename T>
const T* attr(const Pass* pass, osg::StateAttribute::Type type)
{
    return dynamic_cast<const T*>(pass->getAttribute(type));
}

TEST(PassAttributes, RegistryHoldsTheFixedFunctionElementsCaseSensitively)
{
    const auto& map = keelson::PassAttributeBuilder::passAttrMap();
    // The list checks presence alone; further names in the registry do not fail the test.
    for (const char* name : {"alpha-test", "alpha-to-coverage", "blend", "color-mask", "cull-face", "depth",
                             "rendering-hint", "lighting", "material", "name", "point", "vertex-program-point-size",
                             "polygon-mode", "polygon-offset", "render-bin", "shade-model", "stencil",
                             "vertex-program-two-side"})
        EXPECT_EQ(map.count(name), 1u) << name;
    // Lookup is by exact spelling. An element written this way in an effect is skipped with a
    // message, as a later test shows.
    EXPECT_EQ(map.count("Blend"), 0u);
}

TEST(PassAttributes, ModeElementsSwitchTheirMode)
{
    // The last two elements also take child elements; here they are given a bare boolean, which
    // must switch the mode as it does for the plain ones.
    const struct { const char* element; GLenum mode; } cases[] = {
        {"alpha-to-coverage", 0x809E},
        {"lighting", 0x0B50},
        {"vertex-program-point-size", 0x8642},
        {"vertex-program-two-side", 0x8643},
        {"alpha-test", 0x0BC0},
        {"blend", 0x0BE2},
    };
    for (const auto& c : cases)
        for (bool on : {true, false}) {
            const std::string e = c.element;
            osg::ref_ptr<Effect> effect = onePass("<" + e + ">" + (on ? "true" : "false") + "</" + e + ">");
            // A mode that was not set reads as INHERIT, so OFF here proves that false is written
            // into the pass rather than ignored.
            EXPECT_EQ(firstPass(effect.get())->getMode(c.mode), on ? osg::StateAttribute::ON : osg::StateAttribute::OFF)
                << e << " " << on;
        }
    // A value through a parameter; a reference to no parameter leaves the mode alone.
    osg::ref_ptr<Effect> viaParameter = onePass("<lighting><use>light</use></lighting>", "<light>true</light>");
    // The second argument of onePass holds the effect's parameters, and the use element looks its
    // value up there by name.
    EXPECT_EQ(firstPass(viaParameter.get())->getMode(GL_LIGHTING), osg::StateAttribute::ON);
    osg::ref_ptr<Effect> missing = onePass("<lighting><use>nothing</use></lighting>", "<light>true</light>");
    // The list must be empty: an OFF entry would override what the pass inherits from its parents.
    EXPECT_EQ(firstPass(missing.get())->getModeList().size(), 0u);
}

TEST(PassAttributes, AlphaTestSharesOnlyTheStandardFunction)
{
    // Sharing is judged by address: a pass that needs the usual function must hold this very
    // object, not an equal copy.
    const osg::AlphaFunc* standard = StateAttributeFactory::instance()->getStandardAlphaFunc();
    // The defaults show in the rows that leave something out. Without a reference, greater takes
    // 0.01 and is the shared object; without a comparison, the function is ALWAYS. Writing 0.01
    // out gives the shared object too, so the choice rests on the resulting values and not on
    // which elements are present.
    const struct {
        const char* xml;
        bool shared;
        osg::AlphaFunc::ComparisonFunction function;
        float reference;
    } cases[] = {
        {"<comparison>greater</comparison>", true, osg::AlphaFunc::GREATER, 0.01f},
        {"<comparison>greater</comparison><reference>0.01</reference>", true, osg::AlphaFunc::GREATER, 0.01f},
        {"<comparison>greater</comparison><reference>0.5</reference>", false, osg::AlphaFunc::GREATER, 0.5f},
        {"<comparison>greater</comparison><reference>1.0</reference>", false, osg::AlphaFunc::GREATER, 1.0f},
        {"<comparison>less</comparison><reference>0.25</reference>", false, osg::AlphaFunc::LESS, 0.25f},
        {"<reference>0.3</reference>", false, osg::AlphaFunc::ALWAYS, 0.3f},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<Effect> effect = onePass(std::string("<alpha-test>") + c.xml + "</alpha-test>");
        const Pass* pass = firstPass(effect.get());
        const auto* f = attr<osg::AlphaFunc>(pass, osg::StateAttribute::ALPHAFUNC);
        ASSERT_NE(f, nullptr) << c.xml;
        EXPECT_EQ(f == standard, c.shared) << c.xml;
        EXPECT_EQ(f->getFunction(), c.function) << c.xml;
        EXPECT_FLOAT_EQ(f->getReferenceValue(), c.reference) << c.xml;
        // No row has a mode element, so an alpha-test with children switches the test on by
        // itself.
        EXPECT_EQ(pass->getMode(GL_ALPHA_TEST), osg::StateAttribute::ON) << c.xml;
    }
    // With mode false the remaining children are not turned into an attribute: the pass gets the
    // OFF mode and no function.
    osg::ref_ptr<Effect> off = onePass("<alpha-test><mode>false</mode><comparison>less</comparison></alpha-test>");
    EXPECT_EQ(firstPass(off.get())->getMode(GL_ALPHA_TEST), osg::StateAttribute::OFF);
    EXPECT_EQ(firstPass(off.get())->getAttribute(osg::StateAttribute::ALPHAFUNC), nullptr);
}

TEST(PassAttributes, TheStandardBlendIsOneObjectAcrossEffects)
{
    const std::string blend =
        "<blend><source>src-alpha</source><destination>one-minus-src-alpha</destination></blend>";
    osg::ref_ptr<Effect> first = onePass(blend);
    // The source factor arrives through a parameter here, so the shared object must be chosen
    // after parameters are resolved, not from the element's text.
    osg::ref_ptr<Effect> second = onePass("<blend><source><use>s</use></source><destination>one-minus-src-alpha"
                                          "</destination></blend>",
                                          "<s>src-alpha</s>");
    const auto* a = attr<osg::BlendFunc>(firstPass(first.get()), osg::StateAttribute::BLENDFUNC);
    const auto* b = attr<osg::BlendFunc>(firstPass(second.get()), osg::StateAttribute::BLENDFUNC);
    EXPECT_EQ(a, StateAttributeFactory::instance()->getStandardBlendFunc());
    EXPECT_EQ(a, b);
    EXPECT_EQ(firstPass(first.get())->getMode(GL_BLEND), osg::StateAttribute::ON);

    // A separate alpha factor no longer matches the standard function, so the pass gets an object
    // of its own. Changing the shared one instead would alter the blending of the other effects
    // that hold it.
    osg::ref_ptr<Effect> own = onePass("<blend><source>src-alpha</source><destination>one-minus-src-alpha</destination>"
                                       "<source-alpha>one</source-alpha></blend>");
    const auto* c = attr<osg::BlendFunc>(firstPass(own.get()), osg::StateAttribute::BLENDFUNC);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(c->getSourceAlpha(), GLenum(GL_ONE));
    // The colour factor keeps src-alpha although the alpha factor is set to one.
    EXPECT_EQ(c->getSourceRGB(), GLenum(GL_SRC_ALPHA));

    osg::ref_ptr<Effect> off = onePass("<blend><mode>false</mode><source>one</source></blend>");
    EXPECT_EQ(firstPass(off.get())->getMode(GL_BLEND), osg::StateAttribute::OFF);
    // As with alpha-test, a false mode drops the function even though a source is given.
    EXPECT_EQ(firstPass(off.get())->getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
}

TEST(PassAttributes, DepthStencilPolygonAndMaterialTakeTheirKeywords)
{
    // One pass carries many elements at once, so the checks below also show that they do not
    // disturb one another. Values differ from the GL defaults where they can, since a default
    // would pass even if the element were ignored.
    osg::ref_ptr<Effect> effect = onePass(
        "<depth><function>lequal</function><near>0.1</near><far>0.9</far><write-mask>false</write-mask>"
        "<enabled>false</enabled></depth>"
        "<stencil><function>not-equal</function><value>3</value><stencil-fail>increase-wrap</stencil-fail>"
        "<z-fail>invert</z-fail><pass>replace</pass></stencil>"
        "<polygon-mode><front>line</front><back>point</back></polygon-mode>"
        "<material><ambient><r>0.5</r></ambient><ambient-back><g>1</g></ambient-back><shininess>12</shininess>"
        "<color-mode>off</color-mode></material>"
        "<rendering-hint>transparent</rendering-hint><name>glow</name>"
        "<render-bin><bin-number>7</bin-number><bin-name>DepthSortedBin</bin-name></render-bin>"
        "<cull-face>front</cull-face><shade-model>flat</shade-model>"
        "<color-mask><r>0</r><g>0</g><b>0</b><a>1</a></color-mask>"
        "<point><size>4</size><attenuation><x>1</x><y>0.5</y><z>0.25</z></attenuation></point>"
        "<polygon-offset><factor>-1</factor><units>-2</units></polygon-offset>");
    const Pass* pass = firstPass(effect.get());

    const auto* depth = attr<osg::Depth>(pass, osg::StateAttribute::DEPTH);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->getFunction(), osg::Depth::LEQUAL);
    EXPECT_DOUBLE_EQ(depth->getZNear(), 0.1);
    EXPECT_DOUBLE_EQ(depth->getZFar(), 0.9);
    EXPECT_FALSE(depth->getWriteMask());
    EXPECT_EQ(pass->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);  // enabled false keeps the settings

    const auto* stencil = attr<osg::Stencil>(pass, osg::StateAttribute::STENCIL);
    ASSERT_NE(stencil, nullptr);
    EXPECT_EQ(stencil->getFunction(), osg::Stencil::NOTEQUAL);
    // The reference is 3, not the default 0, so it must have come from the value element.
    EXPECT_EQ(stencil->getFunctionRef(), 3);
    EXPECT_EQ(stencil->getFunctionMask(), ~0u);  // an omitted mask compares all bits
    EXPECT_EQ(stencil->getStencilFailOperation(), GLenum(0x8507));
    EXPECT_EQ(stencil->getStencilPassAndDepthFailOperation(), osg::Stencil::INVERT);
    // Three different operations are used so that two of them swapped would show: stencil-fail,
    // z-fail and pass go to separate slots.
    EXPECT_EQ(stencil->getStencilPassAndDepthPassOperation(), osg::Stencil::REPLACE);

    const auto* polygon = attr<osg::PolygonMode>(pass, osg::StateAttribute::POLYGONMODE);
    ASSERT_NE(polygon, nullptr);
    // Front and back get different modes, which fails if one element is applied to both faces.
    EXPECT_EQ(polygon->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
    EXPECT_EQ(polygon->getMode(osg::PolygonMode::BACK), osg::PolygonMode::POINT);

    const auto* material = attr<osg::Material>(pass, osg::StateAttribute::MATERIAL);
    ASSERT_NE(material, nullptr);
    // Colour components left out become 0 and alpha becomes 1, so a lone r of 0.5 gives (0.5, 0,
    // 0, 1).
    EXPECT_EQ(material->getAmbient(osg::Material::FRONT), osg::Vec4(0.5f, 0, 0, 1));
    // The element with the -back suffix reaches the back face without touching the front value
    // checked above.
    EXPECT_EQ(material->getAmbient(osg::Material::BACK), osg::Vec4(0, 1, 0, 1));
    // Shininess has no suffix here and is read from the back face, so the plain element covers
    // that side as well.
    EXPECT_FLOAT_EQ(material->getShininess(osg::Material::BACK), 12.0f);
    // The material needs its color-mode: leaving it out fails the effect, as the table of bad
    // keywords shows.
    EXPECT_EQ(int(material->getColorMode()), 0x1603);

    EXPECT_EQ(pass->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    EXPECT_EQ(pass->getName(), "glow");
    EXPECT_EQ(pass->getBinNumber(), 7);
    EXPECT_EQ(pass->getBinName(), "DepthSortedBin");
    // Cull faces and shade models come from the factory, so the addresses are compared and not the
    // settings.
    EXPECT_EQ(pass->getAttribute(osg::StateAttribute::CULLFACE), StateAttributeFactory::instance()->getCullFaceFront());
    EXPECT_EQ(pass->getAttribute(osg::StateAttribute::SHADEMODEL),
              StateAttributeFactory::instance()->getFlatShadeModel());

    const auto* mask = attr<osg::ColorMask>(pass, osg::StateAttribute::COLORMASK);
    ASSERT_NE(mask, nullptr);
    // Red and blue are masked out while alpha stays writable, so a mask applied as a whole would
    // fail.
    EXPECT_FALSE(mask->getRedMask());
    EXPECT_FALSE(mask->getBlueMask());
    EXPECT_TRUE(mask->getAlphaMask());

    const auto* point = attr<osg::Point>(pass, osg::StateAttribute::POINT);
    ASSERT_NE(point, nullptr);
    EXPECT_FLOAT_EQ(point->getSize(), 4.0f);
    // x, y and z become the constant, linear and quadratic terms in that order.
    EXPECT_EQ(point->getDistanceAttenuation(), osg::Vec3(1, 0.5f, 0.25f));

    const auto* offset = attr<osg::PolygonOffset>(pass, osg::StateAttribute::POLYGONOFFSET);
    ASSERT_NE(offset, nullptr);
    EXPECT_FLOAT_EQ(offset->getFactor(), -1.0f);
    EXPECT_FLOAT_EQ(offset->getUnits(), -2.0f);
    // OVERRIDE makes the offset hold against a different setting of this mode in state sets
    // further down the graph, unless they are protected.
    EXPECT_EQ(pass->getMode(GL_POLYGON_OFFSET_FILL), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
}

TEST(PassAttributes, ShortElementsGetTheGLDefaultsAndAWarning)
{
    // Missing children are reported at warning level, so the capture has to start there and exist
    // before the effect is built.
    LogCapture log(KS_WARN);
    osg::ref_ptr<Effect> effect =
        onePass("<point><attenuation><x>2</x></attenuation></point><polygon-offset><units>3</units></polygon-offset>");
    const Pass* pass = firstPass(effect.get());
    const auto* point = attr<osg::Point>(pass, osg::StateAttribute::POINT);
    ASSERT_NE(point, nullptr);
    // x is taken as given and the missing y and z become 0, which means no falloff with distance.
    EXPECT_EQ(point->getDistanceAttenuation(), osg::Vec3(2, 0, 0));
    const auto* offset = attr<osg::PolygonOffset>(pass, osg::StateAttribute::POLYGONOFFSET);
    ASSERT_NE(offset, nullptr);
    // The missing factor becomes 0 and the given units still count; a short element is completed,
    // not dropped.
    EXPECT_FLOAT_EQ(offset->getFactor(), 0.0f);
    EXPECT_FLOAT_EQ(offset->getUnits(), 3.0f);
    const std::string text = log.take();
    // The message carries the element's path with its indices, so the right one can be found among
    // several passes.
    EXPECT_THAT(text, HasSubstr("/point[0]/attenuation[0] has no y"));
    EXPECT_THAT(text, HasSubstr("/point[0]/attenuation[0] has no z"));
    EXPECT_THAT(text, HasSubstr("/polygon-offset[0] has no factor"));
}

TEST(PassAttributes, ActiveSwitchesAnAttributeOff)
{
    // An attribute is left out when active resolves to false, written out or through a parameter.
    // A reference that names no parameter counts as active, so a misspelled name leaves the
    // attribute in place.
    const struct { const char* active; bool present; } cases[] = {
        {"<active>false</active>", false},
        {"<active>true</active>", true},
        {"<active><use>off</use></active>", false},
        {"<active><use>no-such-parameter</use></active>", true},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<Effect> effect =
            onePass(std::string("<depth>") + c.active + "<function>always</function></depth>", "<off>false</off>");
        // Presence alone is compared, as the depth function is the same in the four rows.
        EXPECT_EQ(firstPass(effect.get())->getAttribute(osg::StateAttribute::DEPTH) != nullptr, c.present) << c.active;
    }
}

TEST(PassAttributes, UnknownKeywordsAndUnreadableNumbersFailTheEffectWithTheElementsPath)
{
    // Each row breaks one rule. Keywords must match exactly, case included, so Keep is refused.
    // The first material has a good colour but no color-mode, which gives the empty property
    // message. A number must be readable to its end, so 0.5x fails instead of becoming 0.5, an
    // empty value is not taken as 0, and a bool node is not converted to a number.
    const struct { const char* pass; const char* message; } cases[] = {
        {"<depth><function>lequals</function></depth>", "findAttr: could not find attribute lequals"},
        {"<material><ambient><r>1</r></ambient></material>", "findAttr: empty property"},
        {"<polygon-mode><front/></polygon-mode>", "findAttr: no name for lookup"},
        {"<stencil><pass>Keep</pass></stencil>", "findAttr: could not find attribute Keep"},
        {"<rendering-hint>sorted</rendering-hint>", "findAttr: could not find attribute sorted"},
        {"<depth><near>abc</near></depth>", "unreadable number 'abc' (at /technique[0]/pass[0]/depth[0]/near[0])"},
        {"<material><diffuse><g>0.5x</g></diffuse><color-mode>off</color-mode></material>",
         "unreadable number '0.5x'"},
        {"<polygon-offset><factor type=\"bool\">true</factor><units>1</units></polygon-offset>",
         "a number was expected"},
        {"<stencil><value/></stencil>", "unreadable number ''"},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the message of one row from satisfying the check of
        // another.
        LogCapture log(KS_ALERT);
        osg::ref_ptr<Effect> effect = keelson::test::effectFrom(std::string("<PropertyList><technique><pass>") + c.pass +
                                                                "</pass></technique></PropertyList>");
        // A bad element fails the whole effect: realizing returns false and the effect stays
        // unrealized, in contrast to the unknown elements in the next test, which are passed over.
        EXPECT_FALSE(keelson::realizeEffect(effect.get(), nullptr)) << c.pass;
        EXPECT_FALSE(effect->isRealized()) << c.pass;
        const std::string text = log.take();
        EXPECT_THAT(text, HasSubstr(std::string("Error building technique: ") + c.message)) << c.pass;
        // This is a prefix: what follows it names the offending element, which differs from row to
        // row.
        EXPECT_THAT(text, HasSubstr("(at /technique[0]/pass[0]/")) << c.pass;
    }
}

TEST(PassAttributes, SofterProblemsAreLoggedAndSkipped)
{
    LogCapture log(KS_ALERT);
    // Five of these elements are faulty and two are good. The lighting comes before the faulty
    // ones and the blend after them, so both modes being on shows that the builder carries on past
    // a problem.
    osg::ref_ptr<Effect> effect =
        onePass("<lighting>true</lighting><sparkle>yes</sparkle><Blend>true</Blend><cull-face>sideways</cull-face>"
                "<shade-model>phong</shade-model><render-bin><bin-number>3</bin-number></render-bin>"
                "<blend>true</blend>");
    ASSERT_TRUE(effect->isRealized());
    const Pass* pass = firstPass(effect.get());
    EXPECT_EQ(pass->getMode(GL_LIGHTING), osg::StateAttribute::ON);
    // This comes from the lower-case blend; the capitalised one is reported as unknown.
    EXPECT_EQ(pass->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(pass->getAttribute(osg::StateAttribute::CULLFACE), nullptr);
    EXPECT_EQ(pass->getAttribute(osg::StateAttribute::SHADEMODEL), nullptr);
    // A bin number without a name is not applied, so the pass keeps taking its bin from its
    // parents.
    EXPECT_EQ(pass->getRenderBinMode(), osg::StateSet::INHERIT_RENDERBIN_DETAILS);
    const std::string text = log.take();
    for (const char* line : {"skipping unknown pass attribute sparkle", "skipping unknown pass attribute Blend",
                             "invalid cull face property sideways", "invalid shade model property phong",
                             "No render bin name specified in render bin section"})
        EXPECT_THAT(text, HasSubstr(line));
    // The number was given, so a complaint about it would be false.
    EXPECT_THAT(text, testing::Not(HasSubstr("No render bin number")));

    // A cull face that names no parameter switches culling off.
    osg::ref_ptr<Effect> unnamed = onePass("<cull-face><use>none</use></cull-face>", "<x>back</x>");
    // This differs from a lighting element with an unresolved reference, which leaves the mode
    // list empty: here an explicit OFF is stored.
    EXPECT_EQ(firstPass(unnamed.get())->getMode(GL_CULL_FACE), osg::StateAttribute::OFF);
}

} // namespace
