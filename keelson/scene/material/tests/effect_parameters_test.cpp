// Value elements: parameter references, property paths, colours, and bindings that follow a
// property once the first effect geode has been updated.

#include "keelson/props/atomic_change_listener.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/tests/test_support.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/Group>
#include <osgUtil/UpdateVisitor>

namespace {

using keelson::Effect;
using keelson::UniformCache;
using keelson::test::effectFrom;
using keelson::test::LogCapture;
using testing::HasSubstr;

// Checks how the value elements of an effect's tree become colours, property paths and live
// uniforms. The first two tests call the helpers straight on parsed trees. The `Bindings` tests go
// the whole way: `bindParameter` looks an element up among the parameters, then either sets a
// plain value at once or queues a listener in `UniformCache`. The first update traversal over an
// effect geode attaches the queue to the property root, and from then on property changes reach
// the uniform. The cache and the root are process-wide, so the fixture sets them up and clears
// them around each test.
const char* const kRGB[] = {"r", "g", "b"};
const char* const kRGBA[] = {"r", "g", "b", "a"};

// `osg::Uniform::set` is overloaded and returns a bool, so these wrappers give `bindParameter` one
// plain function pointer for each value type.
void setFloat(osg::Uniform* u, float v) { u->set(v); }
void setVec3(osg::Uniform* u, const osg::Vec3f& v) { u->set(v); }
void setVec4(osg::Uniform* u, const osg::Vec4f& v) { u->set(v); }

// Missing components take defaults: `partial` has only r and g, so b reads 0 and a reads 1, and a
// three-vector likewise gets alpha 1. A string is no colour; it gives opaque black and an alert.
TEST(EffectParameters, ColoursFromChildrenOrVectors)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    root->setFloatValue("partial/r", 1.0f);
    root->setFloatValue("partial/g", 0.5f);
    root->getNode("vec3", true)->setValue(KSVec3<double>(0.2, 0.3, 0.4));
    root->getNode("vec4", true)->setValue(KSVec4<double>(0.1, 0.2, 0.3, 0.5));
    root->setStringValue("text", "red");
    const struct { const char* node; osg::Vec4f colour; } cases[] = {
        {"partial", {1, 0.5f, 0, 1}},
        {"vec3", {0.2f, 0.3f, 0.4f, 1}},
        {"vec4", {0.1f, 0.2f, 0.3f, 0.5f}},
        {"text", {0, 0, 0, 1}},
    };
    LogCapture log(KS_ALERT);
    // The comparison is exact; it holds because a double such as 0.2 narrowed to float is the same
    // number as the literal 0.2f.
    for (const auto& c : cases)
        EXPECT_EQ(keelson::readColor(root->getNode(c.node)), c.colour) << c.node;
    EXPECT_THAT(log.take(), HasSubstr("invalid color property text red"));
}

TEST(EffectParameters, ReferencesAndPropertyPaths)
{
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList>
        <parameters><shine>8</shine><fog><use>/environment/fog</use></fog></parameters>
        <a><use>shine</use></a><b><use>nothing</use></b><c>3</c>
      </PropertyList>)");
    const KSPropertyNode* root = effect->getRoot().get();
    // The result is the parameter node itself, not a copy, so pointers are compared. A reference
    // to an unknown parameter gives null, and an element without a use gives itself.
    EXPECT_EQ(keelson::resolveEffectParameter(effect.get(), root->getChild("a")), effect->getParameters()->getChild("shine"));
    EXPECT_EQ(keelson::resolveEffectParameter(effect.get(), root->getChild("b")), nullptr);
    EXPECT_EQ(keelson::resolveEffectParameter(effect.get(), root->getChild("c")), root->getChild("c"));
    // Without parameters an element with a use stands for itself.
    osg::ref_ptr<Effect> bare = effectFrom("<PropertyList><a><use>shine</use></a></PropertyList>");
    EXPECT_EQ(keelson::resolveEffectParameter(bare.get(), bare->getRoot()->getChild("a")), bare->getRoot()->getChild("a"));

    KSSharedPtr<KSPropertyNode> sim = new KSPropertyNode;
    // Only index 2 is created, so the expected paths below show that the node's real index is kept
    // in the prefix.
    KSPropertyNode* model = sim->getNode("models/model[2]", true);
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->setPropertyRoot(model);
    auto paths = keelson::test::effectFrom(R"(<PropertyList>
        <abs><use>/environment/fog</use></abs><rel><use>lights/strobe</use></rel>
        <one><use>/sim/colour</use></one><three><use>p</use><use>q</use><use>/r</use></three>
        <two><use>p</use><use>q</use></two><relparent><use>tint</use></relparent>
      </PropertyList>)");
    const KSPropertyNode* n = paths->getRoot().get();
    // An absolute path needs no options; a relative one is put behind the path of the options'
    // property root.
    EXPECT_EQ(keelson::boundPropertyPath(n->getChild("abs"), nullptr), "/environment/fog");
    EXPECT_EQ(keelson::boundPropertyPath(n->getChild("rel"), options.get()), "/models[0]/model[2]/lights/strobe");
    // Here the `use` element itself is passed. It has no use child of its own, so the path is
    // empty and nothing is thrown.
    EXPECT_EQ(keelson::boundPropertyPath(n->getChild("one")->getChild("use"), nullptr), "");
    // Caught by hand instead of with EXPECT_THROW, because the message has to name the relative
    // path that could not be resolved.
    try {
        keelson::boundPropertyPath(n->getChild("rel"), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const keelson::effect::BuilderException& e) {
        EXPECT_STREQ(e.getMessage(), "No property root to use with relative name lights/strobe");
    }
    // A single use names the parent, and each component name is appended to it.
    EXPECT_EQ(keelson::vectorPropertyPaths(n->getChild("one"), nullptr, 3, kRGB),
              (std::vector<std::string>{"/sim/colour/r", "/sim/colour/g", "/sim/colour/b"}));
    // With one use per component the names in `kRGB` are not appended. The relative entries come
    // back behind the first use, so p and q give p/p and p/q, while the absolute /r is kept as it
    // is.
    EXPECT_EQ(keelson::vectorPropertyPaths(n->getChild("three"), nullptr, 3, kRGB),
              (std::vector<std::string>{"p/p", "p/q", "/r"}));
    EXPECT_EQ(keelson::vectorPropertyPaths(n->getChild("relparent"), options.get(), 3, kRGB)[2],
              "/models[0]/model[2]/tint/b");
    // Two uses for three components are neither one parent nor a full set, so the list is empty;
    // `bindParameter` turns that case into an exception.
    EXPECT_TRUE(keelson::vectorPropertyPaths(n->getChild("two"), nullptr, 3, kRGB).empty());
}

// Gives each test a fresh property tree as the global root and an empty uniform cache, so that
// listeners from one test can't be counted or fired in the next.
class Bindings : public testing::Test
{
protected:
    void SetUp() override
    {
        UniformCache::instance()->reset();
        tree = new KSPropertyNode;
        keelson::setPropertyRoot(tree.get());
    }
    void TearDown() override
    {
        // The listeners are let go while `tree` is still alive, since the member is destroyed only
        // after this method returns.
        UniformCache::instance()->reset();
        keelson::setPropertyRoot(nullptr);
        // Vector changes wait for a delivery call; any left over would otherwise be delivered
        // during a later test.
        keelson::AtomicChangeListener::dropPendingChanges();
    }
    /// One update traversal over a scene holding an effect geode of `effect`.
    void update(Effect* effect)
    {
        // The scene is built on the first call only. A later call in the same test traverses the
        // same geode and ignores its `effect` argument.
        if (!scene) {
            scene = new osg::Group;
            geode = new keelson::EffectGeode;
            geode->setEffect(effect);
            scene->addChild(geode.get());
        }
        osgUtil::UpdateVisitor visitor;
        scene->accept(visitor);
    }
    KSSharedPtr<KSPropertyNode> tree;
    osg::ref_ptr<osg::Group> scene;
    osg::ref_ptr<keelson::EffectGeode> geode;
};

// Each element refers to a parameter, and the parameter in turn to a property: density leads to
// fog, and fog to /environment/fog.
TEST_F(Bindings, ListenersAttachAtTheFirstGeodeUpdateAndFollowTheProperty)
{
    osg::ref_ptr<Effect> effect = effectFrom(R"(<PropertyList>
        <parameters><fog><use>/environment/fog</use></fog><tint><use>/sim/tint</use></tint>
          <plain>0.25</plain></parameters>
        <density><use>fog</use></density><colour><use>tint</use></colour><fixed><use>plain</use></fixed>
      </PropertyList>)");
    // Set before anything is attached, so that the values seen after the update prove that
    // attaching also reads the current value.
    tree->setFloatValue("environment/fog", 0.5f);
    tree->setDoubleValue("sim/tint/r", 0.1);
    osg::ref_ptr<osg::Uniform> density = new osg::Uniform("density", 0.0f);
    osg::ref_ptr<osg::Uniform> colour = new osg::Uniform("colour", osg::Vec4f());
    osg::ref_ptr<osg::Uniform> fixed = new osg::Uniform("fixed", 0.0f);
    keelson::bindParameter<float>(effect.get(), effect->getRoot()->getChild("density"), density.get(), &setFloat, nullptr);
    keelson::bindParameter<osg::Vec4f>(effect.get(), effect->getRoot()->getChild("colour"), colour.get(), &setVec4,
                                       kRGBA, nullptr);
    keelson::bindParameter<float>(effect.get(), effect->getRoot()->getChild("fixed"), fixed.get(), &setFloat, nullptr);
    float f = -1;
    fixed->get(f);
    EXPECT_FLOAT_EQ(f, 0.25f);  // a plain value is set at once
    EXPECT_EQ(density->getDataVariance(), osg::Object::DYNAMIC);
    // Two, not three: density and colour each queue one listener, the colour's covering all four
    // components, while the plain value needs none.
    EXPECT_EQ(UniformCache::instance()->queuedCount(), 2u);

    // Nothing follows the tree before an effect geode was updated.
    density->get(f);
    EXPECT_FLOAT_EQ(f, 0.0f);
    update(effect.get());
    EXPECT_EQ(UniformCache::instance()->queuedCount(), 0u);
    // The callback that attaches the queue removes itself, so later frames don't pay for it.
    EXPECT_EQ(geode->getUpdateCallback(), nullptr);  // ran once
    density->get(f);
    EXPECT_FLOAT_EQ(f, 0.5f);
    osg::Vec4f c;
    colour->get(c);
    // Only r exists in the tree, so the other components read 0. That includes alpha, unlike
    // `readColor`, where a missing alpha is 1.
    EXPECT_EQ(c, osg::Vec4f(0.1f, 0, 0, 0));

    // A scalar binding writes the uniform as soon as the property changes, with no delivery step.
    tree->setFloatValue("environment/fog", 0.75f);
    density->get(f);
    EXPECT_FLOAT_EQ(f, 0.75f);
    // Vector components are applied once per frame, after the update.
    tree->setDoubleValue("sim/tint/g", 0.5);
    // Two components change before the delivery, and the uniform keeps its old value until then;
    // one delivery applies both.
    tree->setDoubleValue("sim/tint/a", 1.0);
    colour->get(c);
    EXPECT_EQ(c, osg::Vec4f(0.1f, 0, 0, 0));
    keelson::AtomicChangeListener::deliverPendingChanges();
    colour->get(c);
    EXPECT_EQ(c, osg::Vec4f(0.1f, 0.5f, 0, 1));
}

// With no property root the geode's update can't attach anything, so the listener must stay queued
// and not be lost.
TEST_F(Bindings, ListenersQueuedWithoutARootWaitForOne)
{
    keelson::setPropertyRoot(nullptr);
    osg::ref_ptr<Effect> effect = effectFrom("<PropertyList><v><use>/a</use></v></PropertyList>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform("u", 0.0f);
    keelson::bindParameter<float>(effect.get(), effect->getRoot()->getChild("v"), u.get(), &setFloat, nullptr);
    update(effect.get());
    EXPECT_EQ(UniformCache::instance()->queuedCount(), 1u);
    tree->setFloatValue("a", 2.0f);
    // The property was set before this call, so the 2 read below comes from attaching, not from a
    // change notification.
    UniformCache::instance()->attachQueuedListeners(tree.get());
    float f = 0;
    u->get(f);
    EXPECT_FLOAT_EQ(f, 2.0f);
}

// Parameter `p` has a child but no use, so it is neither a plain value nor a reference. The
// binding logs a warning, registers no listener and leaves the uniform at its starting 4.
TEST_F(Bindings, AValueWithChildrenButNoUseStaysUnbound)
{
    osg::ref_ptr<Effect> effect = effectFrom(
        "<PropertyList><parameters><p><x>1</x></p></parameters><v><use>p</use></v></PropertyList>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform("u", 4.0f);
    LogCapture log(KS_WARN);
    keelson::bindParameter<float>(effect.get(), effect->getRoot()->getChild("v"), u.get(), &setFloat, nullptr);
    EXPECT_EQ(UniformCache::instance()->listenerCount(), 0u);
    EXPECT_THAT(log.take(), HasSubstr("has children but no use"));
    update(effect.get());
    tree->setFloatValue("x", 9.0f);
    float f = 0;
    u->get(f);
    EXPECT_FLOAT_EQ(f, 4.0f);
}

// Two uses for a three-component value throw, whereas a literal vector needs no paths and is set
// at once.
TEST_F(Bindings, VectorBindingsNeedOneOrEveryComponent)
{
    osg::ref_ptr<Effect> effect = effectFrom("<PropertyList><v><use>/a</use><use>/b</use></v></PropertyList>");
    osg::ref_ptr<osg::Uniform> u = new osg::Uniform("u", osg::Vec3f());
    EXPECT_THROW(keelson::bindParameter<osg::Vec3f>(effect.get(), effect->getRoot()->getChild("v"), u.get(), &setVec3, kRGB,
                                                    nullptr),
                 keelson::effect::BuilderException);
    osg::ref_ptr<Effect> plain = effectFrom(R"(<PropertyList><v type="vec3d">0.2 0.3 0.4</v></PropertyList>)");
    keelson::bindParameter<osg::Vec3f>(plain.get(), plain->getRoot()->getChild("v"), u.get(), &setVec3, kRGB, nullptr);
    osg::Vec3f v;
    u->get(v);
    EXPECT_EQ(v, osg::Vec3f(0.2f, 0.3f, 0.4f));
}

TEST_F(Bindings, AResetLetsEveryListenerGo)
{
    osg::ref_ptr<Effect> effect = effectFrom("<PropertyList><v><use>/a</use></v><w><use>/b</use></w></PropertyList>");
    osg::ref_ptr<osg::Uniform> attached = new osg::Uniform("u", 0.0f);
    osg::ref_ptr<osg::Uniform> queued = new osg::Uniform("q", 0.0f);
    keelson::bindParameter<float>(effect.get(), effect->getRoot()->getChild("v"), attached.get(), &setFloat, nullptr);
    // The update comes between the two bindings on purpose: the first listener becomes attached
    // and the second stays queued, so the reset is tested on both states.
    update(effect.get());
    keelson::bindParameter<float>(effect.get(), effect->getRoot()->getChild("w"), queued.get(), &setFloat, nullptr);
    // A count above 1 shows that the binding holds its own reference to the uniform; after the
    // reset only the local pointer is left.
    EXPECT_GT(attached->referenceCount(), 1);
    EXPECT_GT(queued->referenceCount(), 1);
    EXPECT_EQ(tree->getNode("a")->nListeners(), 1);

    UniformCache::instance()->reset();
    EXPECT_EQ(UniformCache::instance()->listenerCount(), 0u);
    EXPECT_EQ(attached->referenceCount(), 1);
    EXPECT_EQ(queued->referenceCount(), 1);
    EXPECT_EQ(tree->getNode("a")->nListeners(), 0);
    // With the listener gone from the node, this change must not reach the uniform, which stays at
    // 0.
    tree->setFloatValue("a", 3.0f);
    float f = 0;
    attached->get(f);
    EXPECT_FLOAT_EQ(f, 0.0f);
}

} // namespace
