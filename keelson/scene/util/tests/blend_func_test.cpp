// Blend functions from factor names: the one keyword table against the GL headers, the shared
// standard function, and how the six factor nodes combine.

#include "keelson/scene/util/blend_func.hpp"
#include "keelson/scene/util/effect_keywords.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <gtest/gtest.h>

#include <osg/BlendFunc>
#include <GL/gl.h>
#include <GL/glext.h>

namespace {

using keelson::parseBlendFunc;

// Checks how blend factor names held in property nodes become an osg::BlendFunc on a state set.
// The factor helper wraps a name in a node, parseBlendFunc reads up to six such nodes and sets
// both the attribute and the GL_BLEND mode, and blendOf fetches the attribute back for comparison.
// The tests go from single names, through combinations and the shared standard function, to names
// that are refused. Each table row works on a new state set, so the only object shared between
// rows is the factory's own blend function.
KSSharedPtr<KSPropertyNode> factor(const char* name)
{
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    node->setStringValue(name);
    return node;
}

// Gives null both when no blend function is set and when the attribute has another type. The state
// set owns the result, so it must outlive the pointer.
const osg::BlendFunc* blendOf(const osg::StateSet& ss)
{
    return dynamic_cast<const osg::BlendFunc*>(ss.getAttribute(osg::StateAttribute::BLENDFUNC));
}

TEST(BlendFunc, EveryFactorNameGivesTheHeadersValue)
{
    const struct { const char* name; GLenum value; } cases[] = {
        {"zero", GL_ZERO},
        {"one", GL_ONE},
        {"src-color", GL_SRC_COLOR},
        {"one-minus-src-color", GL_ONE_MINUS_SRC_COLOR},
        {"src-alpha", GL_SRC_ALPHA},
        {"one-minus-src-alpha", GL_ONE_MINUS_SRC_ALPHA},
        {"dst-alpha", GL_DST_ALPHA},
        {"one-minus-dst-alpha", GL_ONE_MINUS_DST_ALPHA},
        {"dst-color", GL_DST_COLOR},
        {"one-minus-dst-color", GL_ONE_MINUS_DST_COLOR},
        {"src-alpha-saturate", GL_SRC_ALPHA_SATURATE},
        {"constant-color", GL_CONSTANT_COLOR},
        {"one-minus-constant-color", GL_ONE_MINUS_CONSTANT_COLOR},
        {"constant-alpha", GL_CONSTANT_ALPHA},
        {"one-minus-constant-alpha", GL_ONE_MINUS_CONSTANT_ALPHA},
    };
    // Equal sizes close the list in the other direction: a name added to the table without a row
    // here fails, while the loop catches a name that is missing or has another value.
    EXPECT_EQ(keelson::blendFactorTable().entries().size(), std::size(cases));
    for (const auto& c : cases) {
        osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
        // With only the source given, its factor must reach both the RGB and the alpha source,
        // hence the two getters below.
        ASSERT_TRUE(parseBlendFunc(ss.get(), factor(c.name).get(), nullptr));
        const osg::BlendFunc* blend = blendOf(*ss);
        ASSERT_NE(blend, nullptr) << c.name;
        EXPECT_EQ(blend->getSource(), c.value) << c.name;
        EXPECT_EQ(blend->getSourceAlpha(), c.value) << c.name;
        // The way back from value to name works only while the table holds one name per value.
        EXPECT_EQ(keelson::findAttrName(keelson::blendFactorTable(), int(c.value)), c.name);
        EXPECT_EQ(ss->getMode(GL_BLEND), osg::StateAttribute::ON) << c.name;
    }
}

TEST(BlendFunc, FactorsCombine)
{
    const GLenum SA = GL_SRC_ALPHA, OMSA = GL_ONE_MINUS_SRC_ALPHA;
    // Each of the four results is resolved on its own: the specific factor first, then the general
    // one, then the default. For "zero" with source-rgb "one", the RGB source is GL_ONE, the alpha
    // source falls back to GL_ZERO, and both destinations take the default.
    const struct {
        const char* what;
        const char* names[6];  // source, destination, source-rgb, destination-rgb, source-alpha, destination-alpha
        GLenum srcRGB, dstRGB, srcAlpha, dstAlpha;
        // Equal factors do not decide this: the row with nothing given ends with the standard four
        // factors but must get an object of its own.
        bool shared;
    } cases[] = {
        {"nothing given: a new default function", {}, SA, OMSA, SA, OMSA, false},
        {"the standard pair is the shared one", {"src-alpha", "one-minus-src-alpha"}, SA, OMSA, SA, OMSA, true},
        {"the pair plus an alpha source", {"src-alpha", "one-minus-src-alpha", nullptr, nullptr, "one"}, SA, OMSA,
         GL_ONE, OMSA, false},
        {"source alone", {"one"}, GL_ONE, OMSA, GL_ONE, OMSA, false},
        {"a specific factor wins", {"zero", nullptr, "one"}, GL_ONE, OMSA, GL_ZERO, OMSA, false},
        {"only source-rgb", {nullptr, nullptr, "dst-color"}, GL_DST_COLOR, OMSA, SA, OMSA, false},
        {"all four specific", {nullptr, nullptr, "one", "zero", "dst-alpha", "src-color"}, GL_ONE, GL_ZERO,
         GL_DST_ALPHA, GL_SRC_COLOR, false},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each row starts with six empty references; a name left
        // out of the row is a null pointer, its node stays empty, and the parser gets null for
        // "not given".
        KSSharedPtr<KSPropertyNode> nodes[6];
        for (int i = 0; i < 6; ++i)
            if (c.names[i])
                nodes[i] = factor(c.names[i]);
        osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
        ASSERT_TRUE(parseBlendFunc(ss.get(), nodes[0].get(), nodes[1].get(), nodes[2].get(), nodes[3].get(),
                                   nodes[4].get(), nodes[5].get()))
            << c.what;
        const osg::BlendFunc* blend = blendOf(*ss);
        ASSERT_NE(blend, nullptr) << c.what;
        EXPECT_EQ(blend->getSourceRGB(), c.srcRGB) << c.what;
        EXPECT_EQ(blend->getDestinationRGB(), c.dstRGB) << c.what;
        EXPECT_EQ(blend->getSourceAlpha(), c.srcAlpha) << c.what;
        EXPECT_EQ(blend->getDestinationAlpha(), c.dstAlpha) << c.what;
        // Compares addresses, not factors.
        EXPECT_EQ(blend == keelson::StateAttributeFactory::instance()->getStandardBlendFunc(), c.shared) << c.what;
        EXPECT_EQ(ss->getMode(GL_BLEND), osg::StateAttribute::ON) << c.what;
    }
}

TEST(BlendFunc, BadNamesThrowAndChangeNothing)
{
    // Without a state set the call returns false instead of throwing, even when all six names are
    // good.
    EXPECT_FALSE(parseBlendFunc(nullptr, factor("one").get(), factor("zero").get(), factor("one").get(),
                                factor("one").get(), factor("one").get(), factor("one").get()));

    KSSharedPtr<KSPropertyNode> empty = new KSPropertyNode;
    // In the last row the source is valid and only the later alpha source is not, so a parser that
    // applied factors while still reading them would leave something behind.
    const struct { const char* what; KSSharedPtr<KSPropertyNode> source, alpha; const char* message; } cases[] = {
        {"another case", factor("ONE"), nullptr, "findAttr: could not find attribute ONE"},
        {"no text", empty, nullptr, "findAttr: no name for lookup"},
        {"a bad late factor", factor("one"), factor("half"), "findAttr: could not find attribute half"},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
        try {
            parseBlendFunc(ss.get(), c.source.get(), nullptr, nullptr, nullptr, c.alpha.get());
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const keelson::effect::BuilderException& e) {
            EXPECT_STREQ(e.getMessage(), c.message) << c.what;
        }
        // Attribute and mode are stored apart in a state set, so both are checked to be untouched.
        EXPECT_EQ(blendOf(*ss), nullptr) << c.what;
        EXPECT_EQ(ss->getModeList().size(), 0u) << c.what;
    }
}

} // namespace
