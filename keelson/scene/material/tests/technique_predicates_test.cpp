// Predicates on simulator properties: the technique follows the property and is validated
// again after it changes; predicates that are not boolean or use unknown elements leave the
// technique invalid and the next one is drawn.

#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/tests/fake_context.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using keelson::Effect;
using keelson::Technique;
using keelson::test::effectFrom;
using keelson::test::FakeContext;
using keelson::test::LogCapture;
using testing::HasSubstr;

// Gives each test a property tree of its own, installed as the global root, so values written by
// one test are not seen by the next.
class PropertyPredicates : public testing::Test
{
protected:
    void SetUp() override
    {
        _root = new KSPropertyNode;
        // The root is handed over as a plain pointer, while the member keeps the tree alive for
        // the length of the test.
        keelson::setPropertyRoot(_root.get());
    }
    // Runs before the member is destroyed, so the global root does not point at a tree that is
    // gone.
    void TearDown() override { keelson::setPropertyRoot(nullptr); }
    KSSharedPtr<KSPropertyNode> _root;
};

TEST_F(PropertyPredicates, APropertyLeafFollowsItsPropertyAndRevalidates)
{
    // Written before the effect is built, so the first validation finds false.
    _root->setBoolValue("/sim/rendering/shaders", false);
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList>
      <technique n="0"><predicate><property>/sim/rendering/shaders</property></predicate><pass/></technique>
      <technique n="1"><pass/></technique></PropertyList>)");
    // Building parses the predicates but does not evaluate them; that waits for a graphics
    // context.
    ASSERT_TRUE(effect->buildTechniques(nullptr));
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();
    Technique* shaders = effect->techniques[0].get();

    // Asking for a technique also queues the validation of the untested one on the context, and
    // runOperations below carries it out.
    EXPECT_EQ(effect->selectTechnique(info, ""), effect->techniques[1].get());  // pending: the fallback
    gc->runOperations();
    EXPECT_EQ(shaders->currentValidity(info), Technique::Invalid);

    // Frame 1: the main thread writes; frame 2: validated again and chosen.
    _root->setBoolValue("/sim/rendering/shaders", true);
    // The write alone puts the technique back to Untested; no frame has to pass in between.
    EXPECT_EQ(shaders->currentValidity(info), Technique::Untested);
    // Not yet validated again, so the fallback is still drawn, and this call queues the new
    // validation. Without it the next runOperations would have nothing to run for this technique.
    EXPECT_EQ(effect->selectTechnique(info, ""), effect->techniques[1].get());
    gc->runOperations();
    EXPECT_EQ(effect->selectTechnique(info, ""), shaders);
}

TEST_F(PropertyPredicates, BadPredicatesLeaveTheTechniqueInvalid)
{
    struct Case {
        const char* predicate;
        const char* message;
    };
    // A version is a number and a float property is a float, so neither can stand as a condition.
    // In the second row the inner element is fine and the message names the unknown wrapper, not.
    const Case cases[] = {
        {"<glversion/>", "parsing technique predicate technique predicate is not a boolean expression"},
        {"<not><glsl-supported/></not>", "parsing technique predicate unknown expression not"},
        {"<float-property>/sim/x</float-property>", "technique predicate is not a boolean expression"},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        osg::ref_ptr<Effect> effect = effectFrom(std::string("<PropertyList><technique><predicate>") + c.predicate +
                                                 "</predicate><pass/></technique><technique><pass/></technique></PropertyList>");
        // A bad predicate is logged but does not fail the build, so the effect stays usable
        // through its second technique.
        ASSERT_TRUE(effect->buildTechniques(nullptr));
        EXPECT_THAT(log.take(), HasSubstr(c.message)) << c.predicate;
        osg::ref_ptr<FakeContext> gc = new FakeContext;
        osg::RenderInfo info = gc->renderInfo();
        // The returned technique is ignored; the call is made to queue validation.
        effect->selectTechnique(info, "");
        gc->runOperations();
        EXPECT_EQ(effect->techniques[0]->currentValidity(info), Technique::Invalid) << c.predicate;
        // Asked again after validation, so the fallback is now chosen because the first is
        // Invalid, not because it is pending.
        EXPECT_EQ(effect->selectTechnique(info, ""), effect->techniques[1].get()) << c.predicate;
    }

    // equal between an int value and a float property compares as floats.
    _root->setFloatValue("/sim/level", 2.0f);
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList><technique><predicate>
        <equal><value type="int">2</value><float-property>/sim/level</float-property></equal>
      </predicate><pass/></technique></PropertyList>)");
    ASSERT_TRUE(effect->buildTechniques(nullptr));
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();
    effect->selectTechnique(info, "");
    gc->runOperations();
    // Valid rather than merely not Invalid: the mixed comparison was parsed, evaluated and found
    // true.
    EXPECT_EQ(effect->techniques[0]->currentValidity(info), Technique::Valid);
}

} // namespace
