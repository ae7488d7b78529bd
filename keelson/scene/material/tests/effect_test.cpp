// Effects, techniques and passes built from property trees: the order of techniques and
// passes, the choice of a technique per scheme and context, copies, and the parameters read
// back from a plain state set.

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/tests/fake_context.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Material>
#include <osg/ShadeModel>
#include <osgDB/Output>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using keelson::Effect;
using keelson::Pass;
using keelson::Technique;
using keelson::test::effectFrom;
using keelson::test::FakeContext;
using testing::HasSubstr;

// Builds effects from small property trees and checks what comes out, from technique order and
// selection to copies, parameters read from a state set and the .osg text. `effectFrom` only gives
// an effect its tree; the techniques and passes exist after `buildTechniques`, so each test that
// looks at them calls that first. A technique with a predicate is not decided on the first query:
// it stays pending until the context's queued operations have run, which the tests trigger by hand
// through `FakeContext`.
TEST(Effect, TechniquesAndPassesAreBuiltInIndexOrder)
{
    // The elements are listed as 5, 0, 2 so that document order and index order differ; the built
    // order must be 0, 2, 5.
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList>
        <technique n="5"><scheme>night</scheme><pass><name>five</name></pass></technique>
        <technique n="0"><pass n="1"><name>b</name></pass><pass n="0"><name>a</name></pass></technique>
        <technique n="2"><name>lit</name><pass><lighting>true</lighting></pass></technique>
      </PropertyList>)");
    ASSERT_TRUE(effect->buildTechniques(nullptr));
    ASSERT_TRUE(effect->isRealized());
    ASSERT_EQ(effect->techniques.size(), 3u);
    EXPECT_EQ(effect->techniques[0]->getName(), "0");
    EXPECT_EQ(effect->techniques[1]->getName(), "lit");
    // An unnamed technique is named after its position in the built list, not its index: n="5"
    // comes third and is called 2.
    EXPECT_EQ(effect->techniques[2]->getName(), "2");
    EXPECT_EQ(effect->techniques[2]->getScheme(), "night");
    ASSERT_EQ(effect->techniques[0]->passes.size(), 2u);
    EXPECT_EQ(effect->techniques[0]->passes[0]->getName(), "a");
    EXPECT_EQ(effect->techniques[0]->passes[1]->getName(), "b");
    // No technique here has a predicate, and without one a technique counts as valid in every
    // context.
    for (const auto& t : effect->techniques)
        EXPECT_TRUE(t->getAlwaysValid());
    // The default state set is here the first pass of the last technique, even though that
    // technique belongs to the night scheme.
    EXPECT_EQ(effect->getDefaultStateSet(), effect->techniques[2]->passes[0].get());

    // A second build builds nothing.
    effect->buildTechniques(nullptr);
    EXPECT_EQ(effect->techniques.size(), 3u);
}

// Technique 0 has a predicate and technique 2 does not, so which of them wins the default scheme
// shows whether validation has finished.
TEST(Effect, SelectTechniqueTakesTheFirstValidOfExactlyTheScheme)
{
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList>
        <technique n="0"><predicate><value type="bool">true</value></predicate><pass/></technique>
        <technique n="1"><scheme>night</scheme><pass/></technique>
        <technique n="2"><pass/></technique>
      </PropertyList>)");
    effect->buildTechniques(nullptr);
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();

    // Technique 0 is being validated: the effect falls through to the always-valid one.
    EXPECT_EQ(effect->selectTechnique(info, ""), effect->techniques[2].get());
    EXPECT_EQ(effect->selectTechnique(info, "night"), effect->techniques[1].get());
    // Scheme names are compared with case, and an unknown scheme gives null instead of falling
    // back to the default one.
    EXPECT_EQ(effect->selectTechnique(info, "Night"), nullptr);
    EXPECT_EQ(effect->selectTechnique(info, "shadow"), nullptr);
    // The queries above queued the validation on the context; running it makes technique 0 valid,
    // and being earlier it now wins over technique 2.
    gc->runOperations();
    EXPECT_EQ(effect->selectTechnique(info, ""), effect->techniques[0].get());

    // An effect without techniques still builds and counts as realized; selection and the default
    // state set then give null, which callers must expect.
    osg::ref_ptr<Effect> empty = effectFrom("<PropertyList/>");
    EXPECT_TRUE(empty->buildTechniques(nullptr));
    EXPECT_TRUE(empty->isRealized());
    EXPECT_EQ(empty->selectTechnique(info, ""), nullptr);
    EXPECT_EQ(empty->getDefaultStateSet(), nullptr);
}

// Three predicates fail in different ways: an unknown expression, a value that is an int and not a
// bool, and an empty element. None may make its technique valid by default.
TEST(Effect, PredicatesThatDoNotParseLeaveTheTechniqueInvalid)
{
    keelson::test::LogCapture log(KS_ALERT);
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList>
        <technique n="0"><predicate><frobnicate/></predicate><pass/></technique>
        <technique n="1"><predicate><value type="int">3</value></predicate><pass/></technique>
        <technique n="2"><predicate/><pass/></technique>
      </PropertyList>)");
    effect->buildTechniques(nullptr);
    EXPECT_THAT(log.take(), HasSubstr("parsing technique predicate unknown expression frobnicate"));
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();
    for (const auto& t : effect->techniques) {
        EXPECT_FALSE(t->getAlwaysValid());
        EXPECT_EQ(t->getValidityPredicate(), nullptr);
        // Even without a usable predicate the first query only reports pending; the invalid result
        // comes once the context's operations have run.
        EXPECT_EQ(t->queryValidity(info), Technique::Pending);
    }
    gc->runOperations();
    for (const auto& t : effect->techniques)
        EXPECT_EQ(t->queryValidity(info), Technique::Invalid);
}

// A shallow copy shares the property tree, the parameters and the technique objects, so a change
// to a shared technique shows in both effects. A deep copy gets techniques of its own.
TEST(Effect, CopiesShareTheTreeAndPassCopiesDropTheirCullTimeLists)
{
    osg::ref_ptr<Effect> effect = effectFrom("<PropertyList><parameters/><technique><pass/></technique></PropertyList>");
    effect->setName("Effects/model-default");
    effect->setGenerator(Effect::TANGENT, 6);
    effect->buildTechniques(nullptr);
    osg::ref_ptr<Effect> copy = static_cast<Effect*>(effect->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(copy->getName(), "Effects/model-default clone");
    EXPECT_EQ(copy->getRoot().get(), effect->getRoot().get());
    EXPECT_EQ(copy->getParameters().get(), effect->getParameters().get());
    EXPECT_TRUE(copy->isRealized());
    EXPECT_EQ(copy->generatorLocation(Effect::TANGENT), 6);
    // -1 means that no location was asked for; the copy must not invent one for a generator the
    // source never set.
    EXPECT_EQ(copy->generatorLocation(Effect::BINORMAL), -1);
    EXPECT_EQ(copy->techniques[0].get(), effect->techniques[0].get());
    osg::ref_ptr<Effect> deep = static_cast<Effect*>(effect->clone(osg::CopyOp::DEEP_COPY_ALL));
    EXPECT_NE(deep->techniques[0].get(), effect->techniques[0].get());
    EXPECT_EQ(deep->techniques[0]->passes.size(), 1u);

    osg::ref_ptr<Pass> pass = new Pass;
    pass->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    pass->addBufferUnit(2, "depth");
    pass->addPositionedUniform("fg_SunPosition", osg::Vec4f(0, 0, 1, 0));
    osg::ref_ptr<Pass> passCopy = static_cast<Pass*>(pass->clone(osg::CopyOp::SHALLOW_COPY));
    // The copy keeps ordinary state such as modes, but the buffer units and positioned uniforms
    // added above are not carried over.
    EXPECT_EQ(passCopy->getMode(GL_LIGHTING), osg::StateAttribute::ON);
    EXPECT_TRUE(passCopy->getBufferUnitList().empty());
    EXPECT_TRUE(passCopy->getPositionedUniformMap().empty());
}

// An empty state set must still yield a full set of parameters with defaults, and a filled one
// must have its attributes translated to their names.
TEST(Effect, StateSetsBecomeEffectParameters)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::StateSet> empty = new osg::StateSet;
    ASSERT_TRUE(keelson::stateSetToEffectParameters(root.get(), empty.get()));
    const KSPropertyNode* p = root->getChild("parameters");
    ASSERT_NE(p, nullptr);
    // The second argument is what a missing node would return. Passing true while expecting false
    // proves that the node was written, not just absent.
    EXPECT_FALSE(p->getBoolValue("material/active", true));
    EXPECT_STREQ(p->getStringValue("shade-model"), "smooth");
    EXPECT_STREQ(p->getStringValue("cull-face"), "off");
    // Two-sided follows culling: it is true here with cull-face off, and false below, where back
    // faces are culled.
    EXPECT_TRUE(p->getBoolValue("vertex-program-two-side"));
    EXPECT_FALSE(p->getBoolValue("blend/active", true));
    EXPECT_STREQ(p->getStringValue("rendering-hint"), "default");

    osg::ref_ptr<osg::StateSet> full = new osg::StateSet;
    osg::ref_ptr<osg::Material> material = new osg::Material;
    // Quarters are exact in binary, so the float components survive widening to double and blue
    // can be compared as exactly 0.75.
    material->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.25f, 0.5f, 0.75f, 1));
    material->setShininess(osg::Material::FRONT_AND_BACK, 20);
    full->setAttribute(material.get());
    full->setAttribute(new osg::ShadeModel(osg::ShadeModel::FLAT));
    full->setAttribute(new osg::CullFace(osg::CullFace::BACK));
    full->setAttribute(new osg::BlendFunc(GL_ONE, GL_ZERO));
    full->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    KSSharedPtr<KSPropertyNode> second = new KSPropertyNode;
    keelson::stateSetToEffectParameters(second.get(), full.get());
    p = second->getChild("parameters");
    EXPECT_TRUE(p->getBoolValue("material/active"));
    const KSVec4<double> diffuse = p->getNode("material/diffuse")->getValue<KSVec4<double>>();
    EXPECT_DOUBLE_EQ(diffuse[2], 0.75);
    EXPECT_FLOAT_EQ(p->getFloatValue("material/shininess"), 20.0f);
    EXPECT_STREQ(p->getStringValue("material/color-mode"), "diffuse");
    EXPECT_STREQ(p->getStringValue("shade-model"), "flat");
    EXPECT_STREQ(p->getStringValue("cull-face"), "back");
    EXPECT_FALSE(p->getBoolValue("vertex-program-two-side", true));
    EXPECT_STREQ(p->getStringValue("blend/source"), "one");
    EXPECT_STREQ(p->getStringValue("blend/destination"), "zero");
    EXPECT_STREQ(p->getStringValue("rendering-hint"), "transparent");
}

// The two techniques differ in both respects, so each written value can come from only one of
// them: the first is always valid with two passes, the second has a predicate and no pass.
TEST(Effect, DotOsgWritersDescribeTechniquesAndPasses)
{
    osg::ref_ptr<Effect> effect = effectFrom(
        "<PropertyList><technique><pass/><pass/></technique><technique><predicate><value type=\"bool\">true"
        "</value></predicate></technique></PropertyList>");
    effect->buildTechniques(nullptr);
    const std::string file = keelson::test::scratchFile("effect_writer.osg");
    {
        // The inner scope closes the output before the file is read; text still in the stream's
        // buffer would otherwise be missing.
        osgDB::Output out(file.c_str());
        ASSERT_TRUE(out.writeObject(*effect));
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // The text is already in memory, so the file is removed before the checks and a failed one
    // leaves nothing behind.
    std::filesystem::remove(file);
    EXPECT_THAT(s, HasSubstr("keelson::Effect {"));
    EXPECT_THAT(s, HasSubstr("techniques 2\n"));
    EXPECT_THAT(s, HasSubstr("alwaysValid TRUE\n"));
    EXPECT_THAT(s, HasSubstr("alwaysValid FALSE\n"));
    EXPECT_THAT(s, HasSubstr("num_passes 2\n"));
    EXPECT_THAT(s, HasSubstr("num_passes 0\n"));
    EXPECT_THAT(s, HasSubstr("keelson::Pass {"));
}

} // namespace
