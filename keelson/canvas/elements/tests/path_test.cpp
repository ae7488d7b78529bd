#include "test_element.hpp"

#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/path.hpp"
#include "keelson/canvas/vg/segments.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace keelson::canvas;
using keelson::canvas::testing::logged;
using keelson::testing::LogCapture;
namespace vg = keelson::canvas::vg;

namespace {

class TestPath : public Path
{
public:
    explicit TestPath(KSPropertyNode* node) : Path(CanvasWeakPtr(), node) {}
    void update(double dt) { updateImpl(dt); }
};

class TestGroup : public Group
{
public:
    explicit TestGroup(KSPropertyNode* node) : Group(CanvasWeakPtr(), node) {}
};

struct PathFixture : ::testing::Test {
    KSPropertyNode_ptr root{new KSPropertyNode};
    KSPropertyNode* node = nullptr;
    std::unique_ptr<keelson::canvas::testing::Rooted<TestPath>> path;

    void make(const char* name = "path")
    {
        node = root->getChild(name, 0, true);
        path = std::make_unique<keelson::canvas::testing::Rooted<TestPath>>(node);
    }
    void update() { (*path)->update(0); }
    Path::PathDrawable& drawable() { return (*path)->drawable(); }
    std::vector<int> commands() { return {drawable().commands().begin(), drawable().commands().end()}; }
    const std::vector<float>& coords() { return drawable().coordinates(); }
};

constexpr float kMax = std::numeric_limits<float>::max();

} // namespace

TEST_F(PathFixture, StylesSetWhatTheDrawHandsToTheVectorLayer)
{
    make();
    // Neither stroke nor fill: nothing is drawn.
    EXPECT_EQ(drawable().paintMode(), 0u);
    node->setStringValue("stroke", "#ff0000");
    EXPECT_EQ(drawable().paintMode(), vg::VG_STROKE_PATH);
    EXPECT_FLOAT_EQ(drawable().strokeWidth(), 1);
    EXPECT_EQ(drawable().capStyle(), vg::VG_CAP_BUTT);
    EXPECT_EQ(drawable().joinStyle(), vg::VG_JOIN_MITER);
    EXPECT_EQ(drawable().strokeColor(), osg::Vec4f(1, 0, 0, 1));

    struct Opacity {
        const char* text;
        int byte;
    };
    for (const Opacity& o : {Opacity{"1.5", 255}, {"-1", 0}, {"0.5", 127}, {"1", 255}}) {
        node->setStringValue("fill-opacity", o.text);
        EXPECT_EQ(drawable().fillOpacity(), o.byte) << o.text;
        node->setStringValue("stroke-opacity", o.text);
        EXPECT_EQ(drawable().strokeOpacity(), o.byte) << o.text;
    }

    // An unknown colour is logged and the fill stays as it was; "none" and "" switch it off.
    node->setStringValue("fill", "#00ff00");
    EXPECT_EQ(drawable().paintMode(), vg::VG_STROKE_PATH | vg::VG_FILL_PATH);
    {
        LogCapture log;
        node->setStringValue("fill", "bogus");
        EXPECT_TRUE(logged(log.take(), "canvas::Path Unknown fill: bogus"));
    }
    EXPECT_EQ(drawable().fillColor(), osg::Vec4f(0, 1, 0, 1));
    EXPECT_EQ(drawable().paintMode(), vg::VG_STROKE_PATH | vg::VG_FILL_PATH);
    node->setStringValue("fill", "none");
    EXPECT_EQ(drawable().paintMode(), vg::VG_STROKE_PATH);
    node->setStringValue("stroke", "");
    EXPECT_EQ(drawable().paintMode(), 0u);

    struct Word {
        const char* style;
        const char* text;
        int expected;
        int (*read)(Path::PathDrawable&);
    };
    auto rule = [](Path::PathDrawable& d) { return int(d.fillRule()); };
    auto cap = [](Path::PathDrawable& d) { return int(d.capStyle()); };
    auto join = [](Path::PathDrawable& d) { return int(d.joinStyle()); };
    const Word words[] = {
        {"fill-rule", "pseudo-nonzero", vg::VG_NON_ZERO, rule}, {"fill-rule", "nonzero", vg::VG_EVEN_ODD, rule},
        {"fill-rule", "evenodd", vg::VG_EVEN_ODD, rule},         {"stroke-linecap", "round", vg::VG_CAP_ROUND, cap},
        {"stroke-linecap", "square", vg::VG_CAP_SQUARE, cap},    {"stroke-linecap", "Round", vg::VG_CAP_BUTT, cap},
        {"stroke-linejoin", "round", vg::VG_JOIN_ROUND, join},   {"stroke-linejoin", "bevel", vg::VG_JOIN_BEVEL, join},
        {"stroke-linejoin", "mitre", vg::VG_JOIN_MITER, join},
    };
    for (const Word& w : words) {
        node->setStringValue(w.style, w.text);
        EXPECT_EQ(w.read(drawable()), w.expected) << w.style << " " << w.text;
    }
    node->setStringValue("stroke-dasharray", "5,3");
    EXPECT_EQ(drawable().dashArray(), (std::vector<float>{5, 3}));
    node->setStringValue("stroke-width", "4");
    EXPECT_FLOAT_EQ(drawable().strokeWidth(), 4);
}

TEST(PathDashArrayTest, NumbersUpToTheFirstThatIsNone)
{
    struct Case {
        const char* text;
        std::vector<float> dashes;
    };
    const Case cases[] = {
        {"5,3", {5, 3}},        {"5 x 3", {5}},       {"", {}},          {" ,,5\t\n3 ", {5, 3}},
        {"1e1,2.5", {10, 2.5}}, {"-2 4", {-2, 4}},    {"x", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDashArray(c.text), c.dashes) << c.text;
}

// Styles of a group pass down to the paths below it; a path's own value wins.
TEST(PathStyleTest, GroupStylesAreInherited)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    keelson::canvas::testing::Rooted<TestGroup> group(root.get());
    root->setStringValue("stroke", "#0000ff");
    root->setStringValue("stroke-width", "3");
    KSPropertyNode* own = root->getChild("path", 0, true);
    own->setStringValue("stroke-width", "2");
    root->getChild("path", 1, true);
    ASSERT_EQ(group->numChildren(), 2u);
    auto* first = dynamic_cast<Path*>(group->getChildByIndex(0).get());
    auto* second = dynamic_cast<Path*>(group->getChildByIndex(1).get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->drawable().paintMode(), vg::VG_STROKE_PATH);
    EXPECT_FLOAT_EQ(second->drawable().strokeWidth(), 3);
    EXPECT_EQ(second->drawable().strokeColor(), osg::Vec4f(0, 0, 1, 1));
    EXPECT_FLOAT_EQ(first->drawable().strokeWidth(), 2);
}

TEST_F(PathFixture, CommandAndCoordinateListsAreCheckedAndRebuilt)
{
    make();
    (*path)->moveTo(10, 20).lineTo(30, 40).horizToRel(5).close();
    update();
    EXPECT_EQ(commands(), (std::vector<int>{2, 4, 7, 0}));
    EXPECT_EQ(coords(), (std::vector<float>{10, 20, 30, 40, 5}));
    EXPECT_TRUE(drawable().dirty() & Path::PathDrawable::PATH);

    // Removing the last coordinate leaves the relative line short: the segments before it
    // are drawn, the rest dropped with one warning.
    {
        LogCapture log;
        node->removeChild("coord", 4);
        update();
        const auto messages = log.take();
        EXPECT_EQ(messages.size(), 1u);
    }
    EXPECT_EQ(commands(), (std::vector<int>{2, 4}));
    EXPECT_EQ(coords(), (std::vector<float>{10, 20, 30, 40}));

    // A byte that is no segment command is refused with the rest of the list.
    node->getChild("cmd", 1)->setIntValue(26 + 256); // the low byte counts: 26
    {
        LogCapture log;
        update();
        EXPECT_EQ(log.take().size(), 1u);
    }
    EXPECT_EQ(commands(), (std::vector<int>{2}));

    // "svg" and "cmd" written before the same update: the SVG text wins, and from then on
    // every SVG change rebuilds the path.
    node->setStringValue("svg", "M 1 2 L 3 4");
    node->getChild("cmd", 1)->setIntValue(4);
    update();
    EXPECT_EQ(commands(), (std::vector<int>{2, 4}));
    EXPECT_EQ(coords(), (std::vector<float>{1, 2, 3, 4}));
    (*path)->setSVGPath("M 5 6 Z 7");
    update();
    EXPECT_EQ(commands(), (std::vector<int>{2, 0}));
}

// Geometry already on the node when the element is made (a copied or read-in subtree) is
// drawn without waiting for a change.
TEST_F(PathFixture, ChildrenPresentAtConstructionAreRead)
{
    KSPropertyNode* n = root->getChild("path", 0, true);
    n->setIntValue("cmd[0]", vg::MOVE_TO);
    n->setIntValue("cmd[1]", vg::LINE_TO);
    n->setFloatValue("coord[0]", 1);
    n->setFloatValue("coord[1]", 2);
    n->setFloatValue("coord[2]", 3);
    n->setFloatValue("coord[3]", 4);
    make();
    update();
    EXPECT_EQ(commands(), (std::vector<int>{2, 4}));

    KSPropertyNode* r = root->getChild("rect", 0, true);
    r->setDoubleValue("left", 1);
    r->setDoubleValue("top", 2);
    r->setDoubleValue("width", 10);
    r->setDoubleValue("height", 20);
    keelson::canvas::testing::Rooted<TestPath> rect(r);
    rect->update(0);
    EXPECT_EQ(rect->rect(), KSRect<float>::fromSize(1, 2, 10, 20));
    EXPECT_EQ(rect->drawable().coordinates(), (std::vector<float>{1, 2, 11, 22, 1}));
}

TEST_F(PathFixture, RectanglesWithAndWithoutRoundedCorners)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, double>> radii;
        std::vector<int> commands;
        std::vector<float> coords;
    };
    // The rectangle from (10, 20) to (50, 40).
    const Case cases[] = {
        {"square", {}, {2, 6, 8, 6, 0}, {10, 20, 50, 40, 10}},
        {"radius 5",
         {{"border-radius", 5}},
         {2, 19, 6, 19, 8, 19, 6, 19, 0},
         {10, 25, 5, 5, 0, 5, -5, 45, 5, 5, 0, 5, 5, 35, 5, 5, 0, -5, 5, 15, 5, 5, 0, -5, -5}},
        {"radii 5 and 2",
         {{"border-radius", 5}, {"border-radius", 2}},
         {2, 19, 6, 19, 8, 19, 6, 19, 0},
         {10, 22, 5, 2, 0, 5, -2, 45, 5, 2, 0, 5, 2, 38, 5, 2, 0, -5, 2, 15, 5, 2, 0, -5, -2}},
        {"top only, one corner named",
         {{"border-top-radius", 4}, {"border-top-right-radius", 0}},
         {2, 19, 6, 19, 8, 6, 0},
         {10, 24, 4, 4, 0, 4, -4, 50, 0, 0, 0, 0, 0, 40, 10}},
    };
    for (const Case& c : cases) {
        root = new KSPropertyNode;
        make("rect");
        node->setDoubleValue("left", 10);
        node->setDoubleValue("top", 20);
        node->setDoubleValue("right", 50);
        node->setDoubleValue("bottom", 40);
        int index = 0;
        for (const auto& [name, value] : c.radii)
            node->getChild(name, name == std::string("border-radius") ? index++ : 0, true)->setDoubleValue(value);
        update();
        EXPECT_EQ(commands(), c.commands) << c.name;
        EXPECT_EQ(coords(), c.coords) << c.name;
        path.reset();
    }

    // "width" before "left" adds to the empty rectangle's left edge; "cmd" and "svg" on a
    // rect only mark the rectangle.
    root = new KSPropertyNode;
    make("rect");
    node->setDoubleValue("width", 10);
    EXPECT_EQ((*path)->rect().r(), kMax + 10.0f);
    node->setDoubleValue("left", 0);
    node->setDoubleValue("top", 0);
    node->setDoubleValue("right", 4);
    node->setDoubleValue("bottom", 4);
    node->setStringValue("svg", "M 1 1 L 2 2");
    update();
    EXPECT_EQ(commands(), (std::vector<int>{2, 6, 8, 6, 0}));
    (*path)->setRoundRect(KSRect<float>::fromSize(0, 0, 8, 8), 2);
    EXPECT_DOUBLE_EQ(node->getDoubleValue("border-radius[1]"), 2);
    update();
    EXPECT_EQ(commands().size(), 9u);
}

// Until the vector layer's context exists a path is invisible, its bounds those of its points
// (the update traversal must reach it to build it); then the traversal builds it. Both grow
// by half the stroke width.
TEST_F(PathFixture, BoundsWaitForTheContext)
{
    make();
    node->setStringValue("stroke", "#000000");
    node->setStringValue("stroke-width", "4");
    node->setStringValue("svg", "M 10 20 L 30 60");
    update();
    if (!vg::hasContext()) {
        drawable().update();
        EXPECT_TRUE(drawable().dirty() & Path::PathDrawable::PATH);
        const osg::BoundingBox points = drawable().getBoundingBox();
        ASSERT_TRUE(points.valid());
        EXPECT_FLOAT_EQ(points.xMin(), 8);
        EXPECT_FLOAT_EQ(points.yMax(), 62);
        ASSERT_TRUE(vg::createContext(256, 256));
    }
    drawable().update();
    EXPECT_FALSE(drawable().dirty() & Path::PathDrawable::PATH);
    const osg::BoundingBox box = drawable().getBoundingBox();
    EXPECT_FLOAT_EQ(box.xMin(), 8);
    EXPECT_FLOAT_EQ(box.yMin(), 18);
    EXPECT_FLOAT_EQ(box.xMax(), 32);
    EXPECT_FLOAT_EQ(box.yMax(), 62);
}

TEST_F(PathFixture, TransformedBoundsWalkTheSegmentPoints)
{
    make();
    // A single arc: its ends only, not its bulge.
    drawable().setSegments({vg::MOVE_TO, vg::SCCWARC_TO}, {0, 0, 50, 50, 0, 10, 0});
    osg::BoundingBox box = (*path)->getTransformedBounds(osg::Matrix::translate(100, 200, 0));
    EXPECT_EQ(box.xMin(), 100);
    EXPECT_EQ(box.xMax(), 110);
    EXPECT_EQ(box.yMin(), 200);
    EXPECT_EQ(box.yMax(), 200);
    // Relative and horizontal forms add the current point; a scale applies to every point.
    drawable().setSegments({vg::MOVE_TO, vg::LINE_TO | vg::RELATIVE, vg::HLINE_TO | vg::RELATIVE, vg::VLINE_TO},
                           {1, 1, 2, 3, 4, -5});
    box = (*path)->getTransformedBounds(osg::Matrix::scale(2, 10, 1));
    EXPECT_EQ(box.xMin(), 2);
    EXPECT_EQ(box.xMax(), 14);
    EXPECT_EQ(box.yMin(), -50);
    EXPECT_EQ(box.yMax(), 40);
    // A type above the last segment kind gives the empty box; so does an empty list.
    drawable().setSegments({vg::MOVE_TO, 26}, {1, 1, 2});
    EXPECT_FALSE((*path)->getTransformedBounds(osg::Matrix::identity()).valid());
    drawable().setSegments({}, {});
    EXPECT_FALSE((*path)->getTransformedBounds(osg::Matrix::identity()).valid());
}


// The element keeps its list of segment children between rebuilds; every way the set of
// children can change in between must still be read in index order at the next update.
TEST_F(PathFixture, SegmentChildrenAddedRemovedOrMadeOutOfOrderAreReadAnew)
{
    struct Step {
        const char* what;
        void (*change)(KSPropertyNode* node);
        std::vector<int> commands;
        std::vector<float> coords;
    };
    const Step steps[] = {
        {"values only", [](KSPropertyNode* n) { n->setFloatValue("coord[1]", 7); }, {2, 4}, {1, 7, 3, 4}},
        {"a segment appended",
         [](KSPropertyNode* n) {
             n->setIntValue("cmd[2]", vg::LINE_TO);
             n->setFloatValue("coord[4]", 5);
             n->setFloatValue("coord[5]", 6);
         },
         {2, 4, 4},
         {1, 7, 3, 4, 5, 6}},
        {"a segment removed",
         [](KSPropertyNode* n) {
             n->removeChild("cmd", 2);
             n->removeChild("coord", 5);
             n->removeChild("coord", 4);
         },
         {2, 4},
         {1, 7, 3, 4}},
        // Made last but with the lowest indices: the list follows the indices.
        {"children made out of index order",
         [](KSPropertyNode* n) {
             n->removeChild("coord", 0);
             n->removeChild("coord", 1);
             n->setFloatValue("coord[1]", 9);
             n->setFloatValue("coord[0]", 8);
         },
         {2, 4},
         {8, 9, 3, 4}},
        // Made without a value: it counts as 0 at once.
        {"a bare child added",
         [](KSPropertyNode* n) {
             n->setIntValue("cmd[2]", vg::HLINE_TO);
             n->getChild("coord", 4, true);
         },
         {2, 4, 6},
         {8, 9, 3, 4, 0}},
        {"all removed", [](KSPropertyNode* n) { n->removeChildren("coord"); n->removeChildren("cmd"); }, {}, {}},
    };
    make();
    node->setIntValue("cmd[0]", vg::MOVE_TO);
    node->setIntValue("cmd[1]", vg::LINE_TO);
    for (int i = 0; i < 4; ++i)
        node->setFloatValue(("coord[" + std::to_string(i) + "]").c_str(), static_cast<float>(i + 1));
    update();
    ASSERT_EQ(coords(), (std::vector<float>{1, 2, 3, 4}));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(node);
        update();
        EXPECT_EQ(commands(), step.commands);
        EXPECT_EQ(coords(), step.coords);
    }
}
