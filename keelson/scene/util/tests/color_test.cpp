// Colour texts: the three notations in one table, the named colours, and what failures leave;
// the colour interpolation's written texts; the update-once callback; the widened bound.

#include "keelson/scene/util/color.hpp"
#include "keelson/scene/util/color_interpolator.hpp"
#include "keelson/scene/util/enlarge_bounding_box.hpp"
#include "keelson/scene/util/update_once_callback.hpp"

#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osgUtil/UpdateVisitor>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using keelson::parseColor;

// Checks the parsing of colour texts, the interpolator that writes such texts, a node callback
// that removes itself after one run, and a callback that widens the bound of a drawable. The
// parsing tests compare components with tables of expected values, and this sentinel fills the
// output beforehand, so a failed parse that wrote anything shows up. The interpolation tests drive
// a local manager and compare the strings it produces. The two callback tests use real scene graph
// objects and look at ownership and bounds.
constexpr float kUnset = -7.0f;  // what `out` holds before a parse

TEST(ParseColor, NotationsAndFailures)
{
    struct Case {
        const char* text;
        bool ok;
        osg::Vec4 color;  // expected when ok
    };
    // Hex pieces are divided by 255, so 80 is 128 / 255, about 0.502, and not the exact 0.5 that
    // the named colours use.
    const float c80 = 128.0f / 255, c0f = 15.0f / 255;
    // In the bracket notation the first three numbers are divided by 255 and the fourth is taken
    // as it is, with or without the "a" in the name. Missing channels become 0 and a missing alpha
    // 1, so "rgb(10)" is (10 / 255, 0, 0, 1). Values above 255 are kept, but those that do not fit
    // a finite float are refused: 1e39 is beyond the float maximum of about 3.4e38.
    const Case cases[] = {
        {"#ff8000", true, {1, c80, 0, 1}},
        {"#ff800080", true, {1, c80, 0, c80}},
        {"#f80", true, {248.0f / 255, 0, 0, 1}},        // "f8" and "0": no short form
        {"#", true, {0, 0, 0, 1}},
        {"#zz0000", true, {0, 0, 0, 1}},
        {"#0f0f0f0f0f", true, {c0f, c0f, c0f, c0f}},     // a fifth piece is ignored
        {"rgb(255, 128, 0)", true, {1, c80, 0, 1}},
        {"rgb(255 128 0)", true, {1, c80, 0, 1}},
        {"rgb(255,,128,0)", true, {1, c80, 0, 1}},
        {"rgb(255,\t128\n0)", true, {1, c80, 0, 1}},
        {"rgba(255,0,0,0.5)", true, {1, 0, 0, 0.5f}},
        {"rgb(255,0,0,0.5)", true, {1, 0, 0, 0.5f}},
        {"rgba(255,0,0)", true, {1, 0, 0, 1}},
        {"rgb(300,0,0)", true, {300.0f / 255, 0, 0, 1}},
        {"rgb(1,2,3,0.5,9)", true, {1.0f / 255, 2.0f / 255, 3.0f / 255, 0.5f}},
        {"rgb(12px,0,0)", true, {12.0f / 255, 0, 0, 1}},
        {"rgb()", true, {0, 0, 0, 1}},
        {"rgb(10)", true, {10.0f / 255, 0, 0, 1}},
        {" red ", true, {1, 0, 0, 1}},
        {"\t\nblue\r\n", true, {0, 0, 1, 1}},
        {"Red", false, {}},
        {"RED", false, {}},
        {"grey", false, {}},
        {"rgb(255,0,0", false, {}},
        {"hsl(0,0,0)", false, {}},
        {"RGB(255,0,0)", false, {}},
        {"rgb(red,0,0)", false, {}},
        {"rgb(1e39,0,0)", false, {}},
        {"rgb(nan,0,0)", false, {}},
        {"rgb(0,inf,0)", false, {}},
        {"", false, {}},
        {"   ", false, {}},
        {")", false, {}},
    };
    for (const Case& c : cases) {
        osg::Vec4 out(kUnset, kUnset, kUnset, kUnset);
        EXPECT_EQ(parseColor(c.text, out), c.ok) << '"' << c.text << '"';
        // A refused text must leave all four components at the sentinel, so a caller can put a
        // default in the output before parsing.
        const osg::Vec4 expected = c.ok ? c.color : osg::Vec4(kUnset, kUnset, kUnset, kUnset);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], expected[i], 1e-6) << '"' << c.text << "\" component " << i;
    }
}

TEST(ParseColor, TheSixteenNames)
{
    struct Case {
        const char* name;
        float r, g, b;
    };
    const Case cases[] = {
        {"black", 0, 0, 0},      {"silver", 0.75f, 0.75f, 0.75f}, {"gray", 0.5f, 0.5f, 0.5f}, {"white", 1, 1, 1},
        {"maroon", 0.5f, 0, 0},  {"red", 1, 0, 0},                {"purple", 0.5f, 0, 0.5f},  {"fuchsia", 1, 0, 1},
        {"green", 0, 0.5f, 0},   {"lime", 0, 1, 0},               {"olive", 0.5f, 0.5f, 0},   {"yellow", 1, 1, 0},
        {"navy", 0, 0, 0.5f},    {"blue", 0, 0, 1},               {"teal", 0, 0.5f, 0.5f},    {"aqua", 0, 1, 1},
    };
    for (const Case& c : cases) {
        osg::Vec4 out;
        ASSERT_TRUE(parseColor(c.name, out)) << c.name;
        // An exact comparison works here because 0, 0.5, 0.75 and 1 have exact float values.
        EXPECT_EQ(out, osg::Vec4(c.r, c.g, c.b, 1)) << c.name;
    }
}

// The text written by one step to progress t of an interpolation of a second from `from` (no
// value when null) to `to`, through the manager's protocol, for each t of `at`.
std::vector<std::string> interpolate(const char* from, const char* to, const std::vector<double>& at)
{
    // The manager is local, so the "color" factory has to be registered on it before
    // makeInterpolator asks for that name, and nothing outlasts the call.
    PropertyInterpolationMgr mgr;
    mgr.addInterpolatorFactory<keelson::ColorInterpolator>("color");
    KSSharedPtr<KSPropertyNode> target = new KSPropertyNode;
    target->setStringValue(to);
    std::vector<std::string> texts;
    // Each t gets a new property and a new interpolator, because an update writes its result into
    // the property. The texts are therefore single steps from the start, not steps that build on
    // each other.
    for (double t : at) {
        KSSharedPtr<KSPropertyNode> prop = new KSPropertyNode;
        if (from)
            prop->setStringValue(from);
        // A duration of one second with linear easing makes the time step equal to the progress:
        // 0.5 is halfway.
        PropertyInterpolatorRef interp = mgr.makeInterpolator("color", *target, 1.0, "linear");
        // Returning the short list makes the caller's comparison fail rather than calling through
        // an empty reference.
        if (!interp)
            return texts;
        interp->update(*prop, t);
        texts.emplace_back(prop->getStringValue());
    }
    return texts;
}

TEST(ColorInterpolator, WritesTheColourOfEachStep)
{
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> texts;  // at 0, 0.5 and 1
        bool warns;
    };
    // Channels are cut down to whole numbers, not rounded: halfway from red to blue is 127.5,
    // written as 127. The rgba form appears only while alpha differs from 1, so half-transparent
    // black to white passes rgba(127,127,127,0.75) and ends as rgb(255,255,255).
    const Case cases[] = {
        {"red", "blue", {"rgb(255,0,0)", "rgb(127,0,127)", "rgb(0,0,255)"}, false},
        {"#0000ff", "rgba(255,255,255,0.5)", {"rgb(0,0,255)", "rgba(127,127,255,0.75)", "rgba(255,255,255,0.5)"},
         false},
        {"rgba(0,0,0,0.5)", "white", {"rgba(0,0,0,0.5)", "rgba(127,127,127,0.75)", "rgb(255,255,255)"}, false},
        // A target that is no colour: towards the fresh end colour, zero.
        {"red", "nonsense", {"rgb(255,0,0)", "rgba(127,0,0,0.5)", "rgba(0,0,0,0)"}, true},
        // A start that is no colour: the end colour throughout.
        {"nonsense", "lime", {"rgb(0,255,0)", "rgb(0,255,0)", "rgb(0,255,0)"}, false},
        {nullptr, "lime", {"rgb(0,255,0)", "rgb(0,255,0)", "rgb(0,255,0)"}, false},
        // Unclamped colours far beyond int range write bounded numbers.
        {"rgb(-1e30,0,0)", "rgb(1e30,0,0)", {"rgb(-2147483648,0,0)", "rgb(0,0,0)", "rgb(2147483647,0,0)"}, false},
    };
    for (const Case& c : cases) {
        // A new capture for each row, made before the interpolation runs, keeps a warning of one
        // row from counting for the next.
        keelson::testing::LogCapture log;
        EXPECT_EQ(interpolate(c.from, c.to, {0.0, 0.5, 1.0}), c.texts) << (c.from ? c.from : "(none)") << " to " << c.to;
        bool warned = false;
        // Looks for the one message among whatever was logged; only an end colour that fails to
        // parse gives it, not a bad or absent start.
        for (const auto& m : log.take())
            warned = warned || m.text == "ColorInterpolator: failed to parse end color.";
        EXPECT_EQ(warned, c.warns) << c.to;
    }
}

TEST(UpdateOnceCallback, RunsOnceAndLeavesTheChain)
{
    // The counter lives outside the callback, since the callback is destroyed after its run and a
    // member could not be read any more.
    struct Counting : keelson::UpdateOnceCallback {
        int* runs;
        explicit Counting(int* r) : runs(r) {}
        void doUpdate(osg::Node*, osg::NodeVisitor*) override { ++*runs; }
    };
    struct Nested : osg::NodeCallback {
        int runs = 0;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++runs;
            traverse(node, nv);
        }
    };
    // Without a nested callback the node must end up with none; with one, the nested callback must
    // move up into the place of the removed one.
    for (bool withNested : {false, true}) {
        int runs = 0;
        osg::ref_ptr<osg::Group> node = new osg::Group;
        osg::ref_ptr<osg::Group> child = new osg::Group;
        node->addChild(child.get());
        osg::ref_ptr<Counting> once = new Counting(&runs);
        osg::ref_ptr<Nested> nested = new Nested;
        node->setUpdateCallback(once.get());
        if (withNested)
            once->addNestedCallback(nested.get());
        osg::observer_ptr<Counting> watch(once.get());
        // Drops the test's own reference, leaving the node as the owner, so that the observer can
        // show whether leaving the chain really destroys the object.
        once = nullptr;
        // The child is reached in every traversal: the chain goes on after the work.
        struct ChildSeen : osg::NodeCallback {
            int seen = 0;
            void operator()(osg::Node* n, osg::NodeVisitor* nv) override
            {
                ++seen;
                traverse(n, nv);
            }
        };
        osg::ref_ptr<ChildSeen> seen = new ChildSeen;
        child->setUpdateCallback(seen.get());
        // The first traversal does the work and unlinks the callback; the other two show that it
        // does not run again. The nested callback counts three, so it also ran in the first
        // traversal, behind the callback that was leaving.
        for (int frame = 0; frame < 3; ++frame) {
            osgUtil::UpdateVisitor update;
            node->accept(update);
        }
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(watch.valid()) << "the callback is released after its run";
        EXPECT_EQ(seen->seen, 3);
        EXPECT_EQ(node->getUpdateCallback(), withNested ? nested.get() : nullptr);
        EXPECT_EQ(nested->runs, withNested ? 3 : 0);
    }
    osg::ref_ptr<keelson::UpdateOnceCallback> plain = new keelson::UpdateOnceCallback;
    EXPECT_STREQ(plain->className(), "UpdateOnceCallback");
    EXPECT_STREQ(plain->libraryName(), "keelson");
}

TEST(EnlargeBoundingBox, WidensAValidBoxOnly)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back({0, 0, 0});
    vertices->push_back({1, 1, 1});
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 2));
    osg::ref_ptr<KSEnlargeBoundingBox> enlarge = new KSEnlargeBoundingBox(2.0f);
    const osg::BoundingBox box = enlarge->computeBound(*geometry);
    // The offset is applied on both sides of each axis: 0 - 2 = -2 and 1 + 2 = 3.
    EXPECT_EQ(box._min, osg::Vec3(-2, -2, -2));
    EXPECT_EQ(box._max, osg::Vec3(3, 3, 3));
    geometry->setComputeBoundingBoxCallback(enlarge.get());
    // The bound is cached, so it must be marked dirty before the geometry asks the newly set
    // callback.
    geometry->dirtyBound();
    EXPECT_EQ(geometry->getBoundingBox()._max, osg::Vec3(3, 3, 3));

    osg::ref_ptr<osg::Geometry> empty = new osg::Geometry;
    // An empty box has its minimum above its maximum, and widening must not turn it into one that
    // looks valid.
    EXPECT_FALSE(enlarge->computeBound(*empty).valid());

    osg::ref_ptr<KSEnlargeBoundingBox> copy = static_cast<KSEnlargeBoundingBox*>(enlarge->clone(osg::CopyOp()));
    EXPECT_EQ(copy->getOffset(), 2.0f);
    // cloneType makes a default object, whose offset is 0, while clone carries the offset of 2
    // along.
    osg::ref_ptr<KSEnlargeBoundingBox> fresh = static_cast<KSEnlargeBoundingBox*>(enlarge->cloneType());
    EXPECT_EQ(fresh->getOffset(), 0.0f);
    EXPECT_STREQ(enlarge->className(), "KSEnlargeBoundingBox");
    EXPECT_STREQ(enlarge->libraryName(), "osg");
}

} // namespace
