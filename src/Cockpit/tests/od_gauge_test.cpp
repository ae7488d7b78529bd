// The texture replacement that shows a canvas on model objects, on a model written by
// osgconv: which objects the filters choose, which texture unit is replaced, and that the
// model is as it was once the placement goes.

#include "src/Cockpit/od_gauge.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/canvas/object_placement.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/technique.hpp"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <sstream>

using avtest::LogCapture;
using keelson::canvas::ObjectPlacement;
using keelson::canvas::Placements;

namespace {

// The model's geodes as the model loader hands them on: effect geodes whose effect draws
// with the geode's own state.
class ToEffectGeodes : public osg::NodeVisitor
{
public:
    // A node visitor does not traverse by default. This mode reaches all children, including those
    // a switch or level of detail would leave out.
    ToEffectGeodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        if (dynamic_cast<keelson::EffectGeode*>(&geode))
            return;
        // The new geode shares the old one's drawables and takes over its state through the pass.
        // A geode without a state set gets an empty pass.
        osg::ref_ptr<keelson::EffectGeode> made = new keelson::EffectGeode;
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i)
            made->addDrawable(geode.getDrawable(i));
        osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
        osg::ref_ptr<keelson::Technique> technique = new keelson::Technique(true);
        technique->passes.push_back(new keelson::Pass);
        if (geode.getStateSet())
            technique->passes.back()->merge(*geode.getStateSet());
        effect->techniques.push_back(technique);
        made->setEffect(effect.get());
        replaced.emplace_back(&geode, made);
    }
    // Runs after the traversal has ended, because replacing children during it would change the
    // lists being walked.
    void swap()
    {
        // Each replaceChild takes one parent off the old geode, so parent 0 is the next one until
        // none is left. A geode visited through two parents is listed twice; its first entry moves
        // both parents and its second finds nothing to do.
        for (auto& [old, made] : replaced)
            while (old->getNumParents())
                old->getParent(0)->replaceChild(old.get(), made.get());
    }
    // The references keep the old geodes alive after their last parent has let go of them.
    std::vector<std::pair<osg::ref_ptr<osg::Geode>, osg::ref_ptr<keelson::EffectGeode>>> replaced;
};

// The graph as text in the "osg" format, so that two states of a model can be compared as strings.
// It is empty when no writer is found.
std::string dump(osg::Node* node)
{
    std::ostringstream out;
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("osg");
    EXPECT_TRUE(writer);
    if (writer)
        writer->writeNode(*node, out);
    return out.str();
}

// Builds the chain outside > unnamed group > model > named object > effect geode. replaceTexture()
// starts at `outside`, and the tests look at where its groups end up.
class ODGaugeTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        load();
    }
    /// A fresh copy of the model.
    void load()
    {
        // Read again on each call, since the tests rename images, edit state sets and rearrange
        // nodes.
        osg::ref_ptr<osg::Node> model = osgDB::readRefNodeFile(std::string(KS_TEST_DIR) + "/data/screen-model.osgt");
        ASSERT_TRUE(model && model->asGroup());
        this->model = model->asGroup();
        ToEffectGeodes effects;
        this->model->accept(effects);
        effects.swap();
        // The scenery holds a model below unnamed transforms of its own.
        outside = new osg::Group;
        outside->setName("outside");
        osg::ref_ptr<osg::Group> placementTransform = new osg::Group;
        outside->addChild(placementTransform.get());
        placementTransform->addChild(this->model.get());
        // Has no image: the tests only compare its address with what the state sets hold.
        texture = new osg::Texture2D;
        // The same node comes back on each load(), with the values set earlier still in it.
        placement = props()->getNode("canvas/placement", true);
    }
    // Looks at the model's direct children only, and gives null when none has the name.
    osg::Group* object(const std::string& name)
    {
        for (unsigned i = 0; i < model->getNumChildren(); ++i)
            if (model->getChild(i)->getName() == name)
                return model->getChild(i)->asGroup();
        return nullptr;
    }
    Placements replace()
    {
        return AVODGauge::replaceTexture(outside.get(), placement, texture.get(), nullptr, {});
    }
    // Names the object each placement changed. The placement's group sits between the object and
    // its geode, so its first parent is the object; "?" marks a group that is in no graph.
    static std::vector<std::string> objectsOf(const Placements& placements)
    {
        std::vector<std::string> names;
        for (const auto& p : placements) {
            osg::Group* group = static_cast<ObjectPlacement*>(p.get())->getGroup();
            names.push_back(group->getNumParents() ? group->getParent(0)->getName() : "?");
        }
        return names;
    }

    osg::ref_ptr<osg::Group> model, outside;
    osg::ref_ptr<osg::Texture2D> texture;
    // Owned by the property tree.
    KSPropertyNode* placement = nullptr;
};

TEST_F(ODGaugeTest, TheFiltersChooseTheObjects)
{
    struct Case {
        const char* texture;
        const char* node;
        const char* parent;
        std::vector<std::string> replaced;
    };
    // Criteria given together must all hold: screen.png and knob each choose an object alone, but
    // together they choose none.
    const Case cases[] = {
        {"Dir/SCREEN.PNG", "", "", {"screen"}},  // file name only, letter case ignored
        {"knob.png", "", "", {"knob"}},
        {"", "knob", "", {"knob"}},
        {"", "screen", "", {"screen"}},
        {"", "", "screen", {"screen"}},
        {"screen.png", "knob", "", {}},
        {"other.png", "", "", {}},
        {"", "", "outside", {}},  // above the model's first unnamed group
    };
    for (const Case& c : cases) {
        load();
        // All three are set for each case, because the property node outlives load() and would
        // carry over the last case's filters.
        placement->setStringValue("texture", c.texture);
        placement->setStringValue("node", c.node);
        placement->setStringValue("parent", c.parent);
        // The temporary placements live until the end of the statement, so their groups are still
        // in the graph while objectsOf() reads the parents' names.
        EXPECT_EQ(objectsOf(replace()), c.replaced) << c.texture << "|" << c.node << "|" << c.parent;
    }
}

// The texture filter against the file name the model's image carries: only the part after
// the last slash or backslash counts, whole, in any letter case.
TEST_F(ODGaugeTest, TheTextureFilterMatchesTheImagesSimpleFileName)
{
    struct Case {
        const char* image;
        const char* filter;
        bool replaced;
    };
    const Case cases[] = {
        {"/tmp/screen-model/screen.png", "screen.png", true},
        {"screen.png", "screen.png", true},
        {"/screen.png", "Screen.PNG", true},
        {"Models\\Screen.PNG", "screen.png", true},
        {"C:\\textures/screen.png", "screen.png", true},
        {"textures/a\\screen.png", "other/screen.png", true},  // the filter's folder is dropped too
        {"screen.png", "C:\\Models\\screen.png", true},
        {"screen.png/", "screen.png", false},                  // nothing after the last separator
        {"screen.png\\knob.png", "screen.png", false},
        {"Models/myscreen.png", "screen.png", false},
        {"Models/screen.png.bak", "screen.png", false},
        {"Models/screen.pn", "screen.png", false},
        {"", "screen.png", false},
    };
    for (const Case& c : cases) {
        load();
        // The cast relies on load() having swapped in effect geodes and on no placement being
        // there yet, as its group would be child 0 instead.
        auto* geode = static_cast<keelson::EffectGeode*>(object("screen")->getChild(0));
        auto* screen = static_cast<osg::Texture2D*>(
            geode->getEffect()->getDefaultStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_TRUE(screen && screen->getImage());
        // Only the name held in memory changes; no file of that name is needed.
        screen->getImage()->setFileName(c.image);
        placement->setStringValue("texture", c.filter);
        EXPECT_EQ(objectsOf(replace()), c.replaced ? std::vector<std::string>{"screen"} : std::vector<std::string>{})
            << c.image << " | " << c.filter;
    }
}

// No filter is set on the placement node, so both objects are taken, in the model's order.
TEST_F(ODGaugeTest, WithoutCriteriaEveryTextureIsReplacedWithAWarning)
{
    LogCapture log(KS_WARN);
    const Placements placements = replace();
    EXPECT_EQ(objectsOf(placements), (std::vector<std::string>{"screen", "knob"}));
    EXPECT_TRUE(LogCapture::contains(log.take(), "No filter criterion for replacing texture.  Every texture will be replaced!"));
}

TEST_F(ODGaugeTest, OneUnitIsReplacedTheFirstThatMatches)
{
    auto* geode = static_cast<keelson::EffectGeode*>(object("screen")->getChild(0));
    osg::StateSet* state = geode->getEffect()->getDefaultStateSet();
    // Units 0 and 1 now show the same texture, so both match the filter and only the order decides
    // between them.
    state->setTextureAttribute(1, state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    placement->setStringValue("texture", "screen.png");
    Placements placements = replace();
    ASSERT_EQ(placements.size(), 1u);
    osg::Group* group = static_cast<ObjectPlacement*>(placements[0].get())->getGroup();
    EXPECT_EQ(group->getName(), "canvas texture group");
    EXPECT_EQ(group->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE), texture.get());
    // The group overrides the replaced unit alone; unit 1 keeps coming from the geode's own
    // effect.
    EXPECT_EQ(group->getStateSet()->getTextureAttribute(1, osg::StateAttribute::TEXTURE), nullptr);
    // Takes the first group out of the graph before the same object is searched again.
    placements.clear();

    // A unit that shows the canvas already is passed over.
    state->setTextureAttribute(0, texture.get());
    placements = replace();
    ASSERT_EQ(placements.size(), 1u);
    group = static_cast<ObjectPlacement*>(placements[0].get())->getGroup();
    EXPECT_EQ(group->getStateSet()->getTextureAttribute(1, osg::StateAttribute::TEXTURE), texture.get());
}

TEST_F(ODGaugeTest, AnObjectWrappedByAPickAnimationGoesByItsOwnName)
{
    // knob > pick render group > (unnamed) > geode, as the pick animation leaves it.
    osg::Group* knob = object("knob");
    // Holds the geode while it has no parent: replaceChild drops the knob's reference before
    // `inner` takes one.
    osg::ref_ptr<osg::Node> geode = knob->getChild(0);
    osg::ref_ptr<osg::Group> wrapper = new osg::Group, inner = new osg::Group;
    wrapper->setName("pick render group");
    knob->replaceChild(geode.get(), wrapper.get());
    wrapper->addChild(inner.get());
    inner->addChild(geode.get());

    placement->setStringValue("node", "knob");
    const Placements placements = replace();
    ASSERT_EQ(placements.size(), 1u);
    // The group goes directly above the geode, below the unnamed group, although the name that
    // matched is two levels further up. objectsOf() would read the unnamed parent here, so the
    // node itself is compared.
    EXPECT_EQ(static_cast<ObjectPlacement*>(placements[0].get())->getGroup()->getParent(0), inner.get());
}

// Compares text dumps from before, during and after the placement, with a cull callback and an
// emission value so that their traces must go too.
TEST_F(ODGaugeTest, TheModelIsAsItWasOnceThePlacementGoes)
{
    const std::string before = dump(model.get());
    ASSERT_FALSE(before.empty());
    osg::ref_ptr<osg::NodeCallback> cull = new osg::NodeCallback;
    placement->setStringValue("texture", "screen.png");
    placement->setDoubleValue("emission", 0.5);
    Placements placements = AVODGauge::replaceTexture(outside.get(), placement, texture.get(), cull.get(), {});
    ASSERT_EQ(placements.size(), 1u);
    osg::Group* group = static_cast<ObjectPlacement*>(placements[0].get())->getGroup();
    EXPECT_EQ(group->getCullCallback(), cull.get());
    // Shows that the dump does see the replacement; without this the equality at the end would
    // prove nothing.
    EXPECT_NE(dump(model.get()), before);
    // Destroying the placement is what restores the model; no other call is made.
    placements.clear();
    EXPECT_EQ(dump(model.get()), before);
}

} // namespace
