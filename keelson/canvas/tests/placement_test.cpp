// Placements of a canvas: which factory builds a "placement" node, what its status says,
// when a change rebuilds it, and that removed and rebuilt nodes leave nothing behind.

#include "canvas_fixture.hpp"

#include "keelson/canvas/placement.hpp"

using namespace keelson::canvas;
using keelson::testing::LogCapture;

namespace {

// Checks how a canvas turns its "placement" nodes into Placement objects, using factories that
// only count. A factory registered by the fixture raises built and returns a TestPlacement, whose
// destructor raises destroyed and whose childChanged answers with applies. A test edits the
// properties of a node, runs a frame to let the canvas act on the change, and reads the counters.
// The factories and placements refer to Counts members of the fixture, so TearDown has to take the
// factories out of the shared registry.
struct Counts {
    int built = 0;
    int destroyed = 0;
    bool applies = false;
};

class TestPlacement : public Placement
{
public:
    TestPlacement(KSPropertyNode* node, Counts& counts) : Placement(node), _counts(counts) {}
    ~TestPlacement() override { ++_counts.destroyed; }
    bool childChanged(KSPropertyNode*) override { return _counts.applies; }

private:
    Counts& _counts;
};

class PlacementTest : public keelson::canvas::testing::CanvasFixture
{
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        factory("object", object);
        canvas = sizedCanvas(32, 32);
    }
    // The canvas goes first, while the counters its placements refer to still exist. The registry
    // outlives the test, so a factory left in it would hold a dangling reference.
    void TearDown() override
    {
        canvas.reset();
        CanvasFixture::TearDown();
        for (const char* type : {"object", "window", "none"})
            placementFactories().erase(type);
    }
    // With matches false the factory runs and is counted but returns an empty list, which the
    // canvas reports as "No match".
    void factory(const std::string& type, Counts& counts, bool matches = true)
    {
        Canvas::addPlacementFactory(type, [&counts, matches](KSPropertyNode* node, CanvasPtr c) {
            EXPECT_TRUE(c);
            ++counts.built;
            Placements out;
            if (matches)
                out.push_back(std::make_shared<TestPlacement>(node, counts));
            return out;
        });
    }
    // Creates the node at exactly this index, gaps allowed; the same index is used with
    // canvas->placements().
    KSPropertyNode* placement(int index, const char* type = nullptr)
    {
        KSPropertyNode* node = canvas->getProps()->getChild("placement", index, true);
        if (type)
            node->setStringValue("type", type);
        return node;
    }
    void frame() { mgr->update(0); }

    Counts object, window, none;
    CanvasPtr canvas;
};

} // namespace

TEST_F(PlacementTest, TheTypeChoosesTheFactoryAndTheStatusTellsWhatCameOfIt)
{
    // A node without a type is built by the "object" factory.
    KSPropertyNode* plain = placement(0);
    KSPropertyNode* unknown = placement(1, "window");
    factory("none", none, false);
    KSPropertyNode* empty = placement(2, "none");
    frame();
    EXPECT_EQ(object.built, 1);
    EXPECT_EQ(canvas->placements(0).size(), 1u);
    EXPECT_STREQ(plain->getStringValue("status-msg"), "Ok");
    EXPECT_STREQ(unknown->getStringValue("status-msg"), "Unknown placement type");
    EXPECT_TRUE(canvas->placements(1).empty());
    EXPECT_STREQ(empty->getStringValue("status-msg"), "No match");

    // A factory registered later builds nothing until the node changes (reloading passes
    // over empty placements); the canvas's own status write did not queue it again.
    factory("window", window);
    frame();
    canvas->reloadPlacements();
    frame();
    EXPECT_EQ(window.built, 0);
    // The reload did rebuild the object placement, so the zero for "window" is not for want of a
    // reload.
    EXPECT_EQ(object.built, 2);
    unknown->setIntValue("z", 1);
    frame();
    EXPECT_EQ(window.built, 1);
    EXPECT_STREQ(unknown->getStringValue("status-msg"), "Ok");
    EXPECT_EQ(object.built, 2);
}

TEST_F(PlacementTest, ChangesRebuildOnlyWhatThePlacementCannotApplyAndQueueOnce)
{
    KSPropertyNode* node = placement(2);
    frame();
    ASSERT_EQ(object.built, 1);

    // The living placement reads this flag through its reference, so it now accepts the change and
    // is kept.
    object.applies = true;
    node->setIntValue("a", 1);
    frame();
    EXPECT_EQ(object.built, 1);

    object.applies = false;
    node->setIntValue("a", 2);
    // A second change within the same frame; both together cost one rebuild.
    node->setIntValue("b", 3);
    frame();
    EXPECT_EQ(object.built, 2);
    EXPECT_EQ(object.destroyed, 1);

    // A new texture (a new size) rebuilds every placement.
    canvas->getProps()->setIntValue("size[0]", 64);
    frame();
    frame();
    EXPECT_EQ(object.built, 3);

    // Removed: the placement undoes itself; one removed before its build is never built.
    canvas->getProps()->removeChild(node);
    // Checked without a frame in between: removal destroys the placement at once. The other two
    // destructions came from the rebuilds.
    EXPECT_EQ(object.destroyed, 3);
    EXPECT_TRUE(canvas->placements(2).empty());
    KSPropertyNode* late = placement(4);
    canvas->getProps()->removeChild(late);
    frame();
    EXPECT_EQ(object.built, 3);
}

TEST_F(PlacementTest, ReplacingAndRemovingFactoriesWarn)
{
    LogCapture log;
    // The new factory counts into window, so the last two checks show which of them was used.
    factory("object", window);
    Canvas::removePlacementFactory("missing");
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Canvas::addPlacementFactory: replace existing factory 'object'");
    EXPECT_EQ(messages[1].text, "Canvas::removePlacementFactory: no such factory 'missing'");
    placement(0);
    frame();
    EXPECT_EQ(object.built, 0);
    EXPECT_EQ(window.built, 1);
}
