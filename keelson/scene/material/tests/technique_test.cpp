// Technique validity per graphics context (queried on cull threads, validated by a queued
// operation), the context-only predicate elements, copies, and the batched cull.

#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/scene/material/tests/cull_setup.hpp"
#include "keelson/scene/material/tests/fake_context.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using keelson::Technique;
using keelson::test::CullSetup;
using keelson::test::FakeContext;
using namespace keelson::expression;

/// A technique whose predicate is the constant `value`, read without any GL.
osg::ref_ptr<Technique> constantTechnique(bool value)
{
    // With false the technique is not valid by itself, so its outcome has to come from the
    // predicate set below.
    osg::ref_ptr<Technique> t = new Technique(false);
    VariableLayout layout;
    // The constant reads no variable, so this entry has no effect on the value; it declares the
    // context id under the name the context predicates use.
    layout.addVariable("__contextId", INT);
    t->setValidityPredicate(new KSConstExpression<bool>(value), layout);
    return t;
}

// Follows the record of one context through its states: Untested before a query, Pending while the
// operation waits in the queue, then the outcome once the context has run it. The rows share one
// context, so each has to leave the queue empty for the next row's count of 1 to hold.
TEST(TechniqueValidity, FirstQueryQueuesOneValidationThenTheOutcomeStays)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();
    const struct { const char* what; osg::ref_ptr<Technique> t; Technique::ValidityStatus outcome; } cases[] = {
        {"true predicate", constantTechnique(true), Technique::Valid},
        {"false predicate", constantTechnique(false), Technique::Invalid},
        {"neither predicate nor always valid", new Technique(false), Technique::Invalid},
    };
    for (const auto& c : cases) {
        // Asked before the first query, because queryValidity itself moves the status from
        // Untested to Pending.
        EXPECT_EQ(c.t->currentValidity(info), Technique::Untested) << c.what;
        EXPECT_EQ(c.t->queryValidity(info), Technique::Pending) << c.what;
        // A second query while the validation is waiting must not queue another one; the count of
        // 1 below covers both calls.
        EXPECT_EQ(c.t->queryValidity(info), Technique::Pending) << c.what;
        EXPECT_EQ(gc->queued(), 1u) << c.what;
        gc->runOperations();
        EXPECT_EQ(gc->queued(), 0u) << c.what;
        EXPECT_EQ(c.t->queryValidity(info), c.outcome) << c.what;
        // Once the outcome is recorded a query just reads it, so the queue stays empty.
        EXPECT_EQ(gc->queued(), 0u) << c.what;
    }
    // An always valid technique answers at its first query, without the Pending step and without
    // an operation, which is why nothing is run here before the check.
    osg::ref_ptr<Technique> always = new Technique(true);
    EXPECT_EQ(always->queryValidity(info), Technique::Valid);
    EXPECT_EQ(gc->queued(), 0u);
}

/// A predicate during whose evaluation the technique is reset, as a property listener on
/// the main thread may do while the graphics thread evaluates.
struct ResettingPredicate : public KSExpression<bool>
{
    // Runs inside runOperations. It resets the technique in the middle of its own validation and
    // still yields true, so the validation ends with a result for a record that has been reset
    // meanwhile.
    void eval(bool& value, const Binding*) const override
    {
        // With resets at 1, the first evaluation sees 1 and resets; the second sees 0 and leaves
        // the technique alone, so the second validation can settle.
        if (resets-- > 0)
            technique->resetValidity();
        value = true;
    }
    // A plain pointer, since the technique is given this predicate and an owning pointer back
    // would close a cycle. It has to be set before the first evaluation.
    Technique* technique = nullptr;
    mutable int resets = 1;
};

// A result computed before a reset must not be stored after it. The first run therefore leaves the
// status Untested although the predicate gave true, and a new query starts over.
TEST(TechniqueValidity, AResetDuringValidationWins)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();
    osg::ref_ptr<Technique> t = new Technique(false);
    auto* predicate = new ResettingPredicate;
    predicate->technique = t.get();
    t->setValidityPredicate(predicate, VariableLayout());
    EXPECT_EQ(t->queryValidity(info), Technique::Pending);
    gc->runOperations();
    EXPECT_EQ(t->currentValidity(info), Technique::Untested);
    EXPECT_EQ(t->queryValidity(info), Technique::Pending);
    // The first run emptied the queue, so this 1 is the validation queued by the query after the
    // reset.
    EXPECT_EQ(gc->queued(), 1u);
    gc->runOperations();
    EXPECT_EQ(t->queryValidity(info), Technique::Valid);

    // Releasing the GL objects of this context makes it validate again.
    t->releaseGLObjects(gc->getState());
    EXPECT_EQ(t->currentValidity(info), Technique::Untested);
}

// The table is indexed by context id: id 5 needs the records 0 to 5, so a query takes a table of 1
// to a size of 6.
TEST(TechniqueValidity, ContextIdsBeyondTheTableGrowIt)
{
    osg::ref_ptr<Technique> t = constantTechnique(false);
    t->resizeGLObjectBuffers(1);
    EXPECT_EQ(t->contextCount(), 1u);
    osg::ref_ptr<FakeContext> gc = new FakeContext(5);
    osg::RenderInfo info = gc->renderInfo();
    EXPECT_EQ(t->queryValidity(info), Technique::Pending);
    EXPECT_EQ(t->contextCount(), 6u);
    gc->runOperations();
    EXPECT_EQ(t->queryValidity(info), Technique::Invalid);
    // Id 0 lies inside the grown table but was not queried, so the Invalid of id 5 must not show
    // up in its record.
    osg::ref_ptr<FakeContext> other = new FakeContext(0);
    osg::RenderInfo otherInfo = other->renderInfo();
    EXPECT_EQ(t->currentValidity(otherInfo), Technique::Untested);
}

TEST(TechniqueValidity, ManyCullThreadsQueueOneValidationPerContext)
{
    // Each thread asks on every context, so the table grows while others read it.
    osg::ref_ptr<Technique> t = constantTechnique(true);
    t->resizeGLObjectBuffers(1);
    constexpr unsigned kContexts = 40;
    // One graphics context stands behind the 40 states, so a single queue counts the validations
    // of all ids; the id is taken from each state.
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    std::vector<osg::ref_ptr<osg::State>> states;
    for (unsigned id = 0; id < kContexts; ++id) {
        states.push_back(new osg::State);
        states.back()->setGraphicsContext(gc.get());
        states.back()->setContextID(id);
    }
    std::atomic<int> pending{0};
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n)
        threads.emplace_back([&, n] {
            for (unsigned i = 0; i < kContexts; ++i) {
                // The threads start 5 ids apart: thread 7 begins at 35 and wraps to 0 after five
                // queries. Queries for high ids thus grow the table while other threads read low
                // ones.
                osg::RenderInfo info(states[(i + n * 5) % kContexts].get(), nullptr);
                // No operation runs before the joins, so each of the 8 * 40 = 320 queries has to
                // answer Pending, whichever thread queued the validation.
                pending += t->queryValidity(info) == Technique::Pending;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(t->contextCount(), size_t(kContexts));
    // Eight threads asked about each id, yet just one of them may win the step from Untested to
    // Pending and queue the operation.
    EXPECT_EQ(gc->queued(), size_t(kContexts));
    EXPECT_EQ(pending.load(), 8 * int(kContexts));
}

TEST(TechniqueValidity, CopiesKeepSchemeStatusesAndPredicate)
{
    osg::ref_ptr<FakeContext> gc = new FakeContext;
    osg::RenderInfo info = gc->renderInfo();
    osg::ref_ptr<Technique> t = constantTechnique(false);
    t->setScheme("night");
    t->passes.push_back(new keelson::Pass);
    // A validation is run before cloning so that there is an outcome to carry over; an Untested
    // record would look the same in a copy that had lost it.
    t->queryValidity(info);
    gc->runOperations();
    osg::ref_ptr<Technique> copy = static_cast<Technique*>(t->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(copy->getScheme(), "night");
    EXPECT_EQ(copy->getValidityPredicate(), t->getValidityPredicate());
    EXPECT_EQ(copy->currentValidity(info), Technique::Invalid);
    // A shallow copy shares the pass objects and the predicate by pointer, while the status
    // records are separate, as the reset below shows.
    EXPECT_EQ(copy->passes[0].get(), t->passes[0].get());
    // The copy's records are its own.
    copy->resetValidity();
    EXPECT_EQ(t->currentValidity(info), Technique::Invalid);
}

TEST(TechniquePredicates, TheContextElementsAreRegisteredAndUseTheContextSlot)
{
    const auto& map = ExpressionParser::ParserMapSingleton();
    for (const char* name : {"glversion", "extension-supported", "glsl-supported", "shader-language"})
        EXPECT_EQ(map.count(name), 1u) << name;

    auto cfg = keelson::test::tree("<PropertyList><and><extension-supported>GL_ARB_multitexture</extension-supported>"
                                   "<glsl-supported/></and><bad><extension-supported type=\"int\">3"
                                   "</extension-supported></bad></PropertyList>");
    ExpressionParser parser;
    // Declared before the read, so that both context elements under the "and" find this variable
    // and use its slot. The layout still having one entry afterwards shows that neither added its
    // own.
    parser.getBindingLayout().addVariable("__contextId", INT);
    KSSharedPtr<keelson::Expression> e = parser.read(cfg->getChild("and"));
    ASSERT_EQ(e->getType(), BOOL);
    EXPECT_EQ(parser.getBindingLayout().entries().size(), 1u);
    try {
        // The operand is the integer 3 where an extension's name, a string, is wanted, so the
        // parser has to refuse it while reading.
        parser.read(cfg->getChild("bad")->getChild(0));
        // Reached just when the read returned. ADD_FAILURE records the failure without leaving the
        // test, so the checks below still run.
        ADD_FAILURE() << "no parse error";
    } catch (const ParseError& error) {
        EXPECT_STREQ(error.getMessage(), "extension-supported expression has wrong type");
    }

    osg::ref_ptr<Technique> t = new Technique(false);
    // Builds "version or (a and b)": the operand at index 1 of the Or is an And with one operand
    // for each extension.
    t->setVersionOrExtensionsPredicate(2.0f, {"GL_ARB_a", "GL_ARB_b"});
    EXPECT_EQ(t->getContextIdLocation(), 0);
    const auto* either = dynamic_cast<const keelson::OrExpression*>(t->getValidityPredicate());
    ASSERT_NE(either, nullptr);
    ASSERT_EQ(either->getNumOperands(), 2u);
    const auto* all = dynamic_cast<const keelson::AndExpression*>(either->getOperand(1));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->getNumOperands(), 2u);
    // With no extensions there is no alternative to the version, so the predicate is the bare
    // comparison without an Or around it.
    t->setVersionOrExtensionsPredicate(1.5f, {});
    EXPECT_NE(dynamic_cast<const keelson::LessEqualExpression<float>*>(t->getValidityPredicate()), nullptr);
}

// Makes one triangle, 0.2 wide and 0.2 high in the plane y = 0 and centred on x, which gives the
// drawable a bounding box the view test can work on.
osg::ref_ptr<osg::Geometry> quad(float x)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({x - 0.1f, 0, -0.1f});
    v->push_back({x + 0.1f, 0, -0.1f});
    v->push_back({x + 0.1f, 0, 0.1f});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    return g;
}

// In OSG a cull callback returning true means that the drawable is culled.
struct CullAll : public osg::Drawable::CullCallback
{
    bool cull(osg::NodeVisitor*, osg::Drawable*, osg::RenderInfo*) const override { return true; }
};

TEST(TechniqueCull, DrawsInBatchesOf128ThroughEveryPass)
{
    osg::ref_ptr<Technique> t = new Technique(true);
    t->passes.push_back(new keelson::Pass);
    t->passes.push_back(new keelson::Pass);
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    // 300 drawables make two full batches and a rest of 44. Their x runs from 0 to 0.49, so they
    // stay close together.
    for (int i = 0; i < 300; ++i)
        geode->addDrawable(quad(0.01f * float(i % 50)).get());
    // One culled by its callback, one far outside the view, one without any vertices.
    geode->getDrawable(10)->setCullCallback(new CullAll);
    geode->setDrawable(20, quad(5000.0f).get());
    geode->setDrawable(30, new osg::Geometry);

    CullSetup setup(new osgUtil::CullVisitor);
    std::vector<long> batches;
    // The header has no increment: each call returns where the next batch starts, and the loop
    // ends when that is the end of the drawables.
    for (auto it = geode->drawablesBegin(); it != geode->drawablesEnd();) {
        auto next = t->cullDrawableBatch(it, geode->drawablesEnd(), setup.cv.get(), true);
        // Counts the drawables the call went through, not the leaves it made: the first batch is
        // 128 although culled drawables lie in it.
        batches.push_back(next - it);
        it = next;
    }
    EXPECT_EQ(batches, (std::vector<long>{128, 128, 44}));
    // Two of the 300 make no leaf, the one culled by its callback and the one outside the view.
    // The geometry without vertices has no valid bounding box to test and counts among the 298,
    // each drawn once in both passes.
    EXPECT_EQ(setup.leaves(), 2u * 298u);
    EXPECT_EQ(setup.graph->_children.size(), 2u);  // one state graph per pass
}

TEST(TechniqueCull, BufferUnitsApplyOnlyUnderTheEffectCullVisitor)
{
    osg::ref_ptr<Technique> t = new Technique(true);
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    pass->addBufferUnit(2, "depth");
    // No buffer of this name is added to the visitor below, so unit 3 has to end up without a
    // texture while unit 2 gets its own.
    pass->addBufferUnit(3, "missing");
    pass->addUniform(new osg::Uniform("sun", osg::Vec4f()));
    // Shares its name with the uniform above: the uniform holds zeros in the pass, and the cull
    // writes the transformed vector into the copy that is drawn.
    pass->addPositionedUniform("sun", osg::Vec4f(0, 0, 1, 0));
    t->passes.push_back(pass);
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->addDrawable(quad(0).get());
    osg::ref_ptr<osg::Texture2D> depth = new osg::Texture2D;

    {
        CullSetup plain(new osgUtil::CullVisitor);
        t->cullDrawableBatch(geode->drawablesBegin(), geode->drawablesEnd(), plain.cv.get(), true);
        ASSERT_EQ(plain.graph->_children.size(), 1u);
        // An ordinary cull visitor has no buffers to offer, so the drawables hang under the pass
        // itself and its units are ignored.
        EXPECT_EQ(plain.graph->_children.begin()->first, pass.get());
    }
    osg::ref_ptr<keelson::EffectCullVisitor> ecv = new keelson::EffectCullVisitor;
    ecv->addBuffer("depth", depth.get());
    CullSetup setup(ecv.get());
    t->cullDrawableBatch(geode->drawablesBegin(), geode->drawablesEnd(), setup.cv.get(), true);
    ASSERT_EQ(setup.graph->_children.size(), 1u);
    // The children of a state graph are keyed by state set, so the key is the state the drawables
    // will be drawn with.
    const osg::StateSet* drawn = setup.graph->_children.begin()->first;
    EXPECT_NE(drawn, pass.get());
    EXPECT_EQ(drawn->getTextureAttribute(2, osg::StateAttribute::TEXTURE), depth.get());
    EXPECT_EQ(drawn->getTextureAttribute(3, osg::StateAttribute::TEXTURE), nullptr);
    // The texture goes into a state set made for the cull. Written into the pass, it would show up
    // under other visitors that draw the same pass.
    EXPECT_EQ(pass->getTextureAttribute(2, osg::StateAttribute::TEXTURE), nullptr);
    osg::Vec4f sun, original;
    drawn->getUniform("sun")->get(sun);
    pass->getUniform("sun")->get(original);
    EXPECT_EQ(original, osg::Vec4f());
    // (0, 0, 1, 0) in eye space of a camera looking along +y: up is +y on screen.
    EXPECT_NEAR(sun.y(), 1.0f, 1e-6f);
    EXPECT_NEAR(sun.z(), 0.0f, 1e-6f);
}

// A buffer bound to a property gives its pass a unit after the pass was first drawn: the
// culls after that draw the pass with the buffer's texture, whichever way the unit came.
TEST(TechniqueCull, AUnitGivenLaterAppliesFromTheNextCull)
{
    osg::ref_ptr<osg::Texture2D> depth = new osg::Texture2D;
    osg::ref_ptr<keelson::EffectCullVisitor> ecv = new keelson::EffectCullVisitor;
    ecv->addBuffer("depth", depth.get());
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->addDrawable(quad(0).get());
    using Give = void (*)(keelson::Pass&);
    const struct {
        const char* what;
        Give give;
    } ways[] = {
        {"added", [](keelson::Pass& pass) { pass.addBufferUnit(2, "depth"); }},
        {"set", [](keelson::Pass& pass) { pass.setBufferUnit(2, "depth"); }},
    };
    for (const auto& way : ways) {
        // A new technique and pass for each way, so that the unit given in the first row cannot
        // answer for the second.
        osg::ref_ptr<Technique> t = new Technique(true);
        osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
        t->passes.push_back(pass);
        // Culls once and returns the state used. The setup and its graph die on return, so the
        // result is a ref_ptr that keeps the state set alive for the checks.
        const auto drawn = [&]() -> osg::ref_ptr<const osg::StateSet> {
            CullSetup setup(ecv.get());
            t->cullDrawableBatch(geode->drawablesBegin(), geode->drawablesEnd(), setup.cv.get(), true);
            if (setup.graph->_children.size() != 1u)
                return nullptr;
            return setup.graph->_children.begin()->first;
        };
        const osg::StateSet* own = pass.get();
        // This cull comes before the pass has a unit; whatever it leaves remembered about the pass
        // must not outlive the change on the next line.
        EXPECT_EQ(drawn().get(), own) << way.what;
        way.give(*pass);
        const osg::ref_ptr<const osg::StateSet> after = drawn();
        ASSERT_TRUE(after) << way.what;
        EXPECT_NE(after.get(), own) << way.what;
        EXPECT_EQ(after->getTextureAttribute(2, osg::StateAttribute::TEXTURE), depth.get()) << way.what;
    }
}

} // namespace
