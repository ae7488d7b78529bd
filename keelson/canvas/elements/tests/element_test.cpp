/*
 * Drives single canvas elements through their property nodes and checks what comes out: hook
 * counts, transform matrices, blend and scissor attributes, hit results and log lines. The fixture
 * builds a fresh tree with one element on it, so a test writes to props and reads the answer from
 * el. Transform kinds and clips show at once on the write, blends are read after update(), and the
 * scissor box needs an update traversal. Blend factors are compared with the GL header and
 * matrices with a case file made with cairo.
 */
#include "test_element.hpp"

#include "keelson/canvas/elements/clip_rect.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <gtest/gtest.h>
#include <osg/BlendFunc>
#include <osgUtil/UpdateVisitor>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

using namespace keelson::canvas;
using keelson::canvas::testing::Rooted;
using keelson::canvas::testing::logged;
using keelson::canvas::testing::TestElement;
using keelson::testing::LogCapture;

namespace {

// Members are built in the order they stand and destroyed in reverse: root must exist before props
// is looked up in it, props before el is made on it, and el goes before the tree. props is a plain
// pointer, valid only as long as root holds the tree.
class ElementTest : public ::testing::Test
{
protected:
    KSPropertyNode_ptr root{new KSPropertyNode};
    KSPropertyNode* props = root->getChild("element", 0, true);
    Rooted<TestElement> el{props};
};

} // namespace

// Three writes create three new nodes, yet both counters end at 1: names starting with data- raise
// neither the added nor the changed hook.
TEST_F(ElementTest, DataPropertiesReachNothingOtherNamesReachHooks)
{
    props->setStringValue("data-id", "x");
    props->setIntValue("data-value", 3);
    EXPECT_EQ(el->hookChanged, 0);
    props->setIntValue("other", 1);
    EXPECT_EQ(el->hookChanged, 1);
    EXPECT_EQ(el->hookAdded, 1);
}

TEST_F(ElementTest, TransformKindsFollowTheTfNodes)
{
    // Creating index 2 alone gives a list of three, because a slot's position is the node's index;
    // slots 0 and 1 hold kind 0 with no node behind them.
    KSPropertyNode* tf2 = props->getChild("tf", 2, true);
    EXPECT_EQ(el->transformTypes(), (std::vector<int32_t>{0, 0, 0}));
    // The kind follows from the component written: rot turns slot 2 from 0 into 3. The added hook
    // stays at 0 because tf nodes are not passed on to it.
    tf2->setDoubleValue("rot", 1.0);
    EXPECT_EQ(el->transformTypes(), (std::vector<int32_t>{0, 0, 3}));
    EXPECT_EQ(el->hookAdded, 0);

    // With the only real node gone the empty slots before it go too, so the list shrinks from
    // three to none, not to two.
    props->removeChild("tf", 2);
    EXPECT_TRUE(el->transformTypes().empty());

    props->getChild("tf", 2, true);
    // The stray node has index 5, past the end of a list of three, and hangs in another tree, so
    // childRemoved is called by hand. The list must keep its length.
    KSPropertyNode_ptr elsewhere(new KSPropertyNode);
    LogCapture log;
    el.element->childRemoved(props, elsewhere->getChild("tf", 5, true));
    // A removal of a transform the element does not know changes nothing and is reported.
    EXPECT_TRUE(logged(log.take(), "Element::childRemoved: unknown transform: "));
    EXPECT_EQ(el->transformTypes().size(), 3u);
}

TEST_F(ElementTest, ListenersRunInOrderAThrowingOneDoesNotStopTheNext)
{
    EventPtr click(new MouseEvent);
    click->type = Event::CLICK;
    // The answer tells whether a listener was there to run: false with none, and true further down
    // although the first listener throws.
    EXPECT_FALSE(el->handleEvent(click));
    std::vector<int> calls;
    auto second = [&](const EventPtr&) { calls.push_back(2); };
    // Records its call before throwing, so calls proves that it ran. The exception has to stay
    // inside handleEvent, or it would end the test before the other listeners are checked.
    el->addEventListener("click", [&](const EventPtr&) {
        calls.push_back(1);
        throw std::runtime_error("boom");
    });
    el->addEventListener("click", second);
    // A callable registered twice is kept twice, hence three listeners and the calls 1, 2, 2.
    el->addEventListener("click", second);
    EXPECT_EQ(el->countListeners(Event::CLICK), 3u);
    LogCapture log;
    EXPECT_TRUE(el->handleEvent(click));
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
    EXPECT_TRUE(logged(log.take(), "canvas::Element: event handler error: 'boom'"));
    el->clearEventListener();
    EXPECT_FALSE(el->handleEvent(click));
}

TEST_F(ElementTest, HitBoundIncludesTheBoxEdgeAndHonoursTheClip)
{
    el->setDrawable(keelson::canvas::testing::box(0, 0, 10, 20).get());
    // The box is judged by the third point: the first two stay at 0, 0 while the third alone turns
    // the answer from true at 10, 20 to false at x 10.001.
    const osg::Vec2f any(0, 0);
    EXPECT_TRUE(el->hitBound(any, any, {10, 20}));
    EXPECT_TRUE(el->hitBound(any, any, {0, 0}));
    EXPECT_FALSE(el->hitBound(any, any, {10.001f, 5}));
    // This clip covers 0 to 5 on both axes. The point 6, 6 still lies in the 10 by 20 box, so the
    // refusal comes from the clip, and the second point at 0, 0 does not change that. The point 5,
    // 5 is the clip's corner and counts as inside.
    el->setClip("rect(0, 5, 5, 0)");
    EXPECT_FALSE(el->hitBound({6, 6}, any, {6, 6}));
    EXPECT_TRUE(el->hitBound({5, 5}, any, {5, 5}));
}

TEST_F(ElementTest, EmptyBoxWithoutDrawableOnceTheNodeIsGone)
{
    el->onDestroy();
    // The holder's own reference to the scene node is dropped as well, so the element is
    // questioned with its node gone.
    el.sceneNode = nullptr;
    const osg::BoundingBox box = el->getBoundingBox();
    // An empty osg box is inverted: its minimum is the largest float and its maximum the negative
    // of that, which marks it as invalid.
    EXPECT_FLOAT_EQ(box.xMin(), 3.4028235e38f);
    EXPECT_FLOAT_EQ(box.xMax(), -3.4028235e38f);
    EXPECT_FALSE(el->isVisible());
    // The property node is still there and can be written, but the write must no longer reach the
    // hook of a destroyed element.
    props->setIntValue("other", 1);
    EXPECT_EQ(el->hookChanged, 0);
}

TEST_F(ElementTest, UpdateWriteRunsAtOnceOnlyWhenVisible)
{
    // The write itself is the trigger, with no call of update() in the test. Once the element is
    // hidden the same write runs nothing, so the count stays at 1.
    props->setIntValue("update", 1);
    EXPECT_EQ(el->updates, 1);
    props->setBoolValue("visible", false);
    EXPECT_FALSE(el->isVisible());
    props->setIntValue("update", 1);
    EXPECT_EQ(el->updates, 1);
}

TEST_F(ElementTest, SourceAlphaPairIsTheSharedStandardBlend)
{
    props->setStringValue("blend-source", "src-alpha");
    props->setStringValue("blend-destination", "one-minus-src-alpha");
    el->update(0.1);
    const osg::StateAttribute* blend = el->getSceneNode()->getStateSet()->getAttribute(osg::StateAttribute::BLENDFUNC);
    // Compares addresses, not factors: this pair must give the factory's one shared object, and an
    // equal blend made separately would fail.
    EXPECT_EQ(blend, keelson::StateAttributeFactory::instance()->getStandardBlendFunc());
}

TEST_F(ElementTest, UnknownBlendNameIsLoggedOnceAndThePreviousBlendStays)
{
    // A valid pair comes first, so that there is a blend to keep when the bad name arrives.
    props->setStringValue("blend-source", "one");
    props->setStringValue("blend-destination", "src-color");
    el->update(0.1);
    auto* ss = el->getSceneNode()->getStateSet();
    const auto* before = dynamic_cast<const osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(before, nullptr);

    // Capturing starts after the valid pair. The two updates that follow matter: a bad name
    // reported again at each update would give a count of 2.
    LogCapture log;
    props->setStringValue("blend-destination", "no-such-factor");
    el->update(0.1);
    el->update(0.1);
    int count = 0;
    for (const auto& m : log.take())
        if (m.text.find("no-such-factor") != std::string::npos) {
            ++count;
            // The message has to carry the path of the element's node, so that a wrong name can be
            // traced to its place in the tree.
            EXPECT_NE(m.text.find(props->getPath()), std::string::npos) << m.text;
        }
    EXPECT_EQ(count, 1);
    const auto* after = dynamic_cast<const osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    // The same object must still be attached, and the next check shows that its factor was not
    // altered in place either.
    ASSERT_EQ(after, before);
    EXPECT_EQ(after->getDestinationRGB(), static_cast<GLenum>(GL_SRC_COLOR));
}

TEST_F(ElementTest, BlendFactorNamesHaveTheValuesOfTheGlHeader)
{
    // Read the values from Mesa's header itself rather than from the macros we compiled with.
    std::ifstream header("/usr/include/GL/gl.h");
    // A machine without the header fails here; the test is not skipped.
    ASSERT_TRUE(header) << "GL/gl.h not installed";
    std::map<std::string, unsigned> defines;
    // Group 1 is the name, group 2 a hexadecimal or decimal number. Base 0 in stoul below accepts
    // both forms: 0x0302 gives 770 and 1 gives 1.
    const std::regex define(R"(#define\s+(GL_\w+)\s+(0x[0-9A-Fa-f]+|\d+))");
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        // emplace keeps the first value when a name is defined more than once.
        if (std::regex_search(line, m, define))
            defines.emplace(m[1], static_cast<unsigned>(std::stoul(m[2], nullptr, 0)));
    }
    const char* names[] = {"zero", "one", "src-color", "one-minus-src-color", "dst-color", "one-minus-dst-color",
                           "src-alpha", "one-minus-src-alpha", "dst-alpha", "one-minus-dst-alpha",
                           "src-alpha-saturate", "constant-color", "one-minus-constant-color", "constant-alpha",
                           "one-minus-constant-alpha"};
    for (const char* name : names) {
        std::string glName = "GL_" + std::string(name);
        // Turns one-minus-src-alpha into GL_ONE_MINUS_SRC_ALPHA. The cast to unsigned char is
        // needed because toupper is undefined for negative char values.
        for (char& c : glName)
            c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Without this check defines[glName] below would insert a missing name as 0, which is also
        // the value of GL_ZERO, so a gap could pass as a match.
        ASSERT_TRUE(defines.count(glName)) << glName;
        props->setStringValue("blend-source", name);
        props->setStringValue("blend-destination", "zero");
        el->update(0.1);
        const auto* blend = dynamic_cast<const osg::BlendFunc*>(
            el->getSceneNode()->getStateSet()->getAttribute(osg::StateAttribute::BLENDFUNC));
        ASSERT_NE(blend, nullptr);
        EXPECT_EQ(blend->getSource(), defines[glName]) << name;
    }
}

// --- transforms ------------------------------------------------------------------------------

TEST_F(ElementTest, TranslateThenRotateMapsAPointIntoTheParent)
{
    // Slot 0 acts on the point first: 1, 0 moves to 11, 0, and the quarter turn of slot 1 takes
    // that to 0, 11. The opposite order would give 10, 1. toLocalPosition must undo both steps and
    // lead back to 1, 0.
    el->setTfTranslation(0, 10, 0);
    el->setTfRotation(1, static_cast<float>(M_PI / 2));
    const osg::Vec3d p = osg::Vec3d(1, 0, 0) * el->getTransformMatrix();
    EXPECT_NEAR(p.x(), 0, 1e-6);
    EXPECT_NEAR(p.y(), 11, 1e-6);
    const osg::Vec2f back = el->toLocalPosition({0, 11});
    EXPECT_NEAR(back.x(), 1, 1e-5);
    EXPECT_NEAR(back.y(), 0, 1e-5);
}

TEST_F(ElementTest, TransformDefaultsPrecisionAndEnabled)
{
    EXPECT_TRUE(el->getTransformMatrix().isIdentity());
    EXPECT_EQ(el->toLocalPosition({3, 4}), osg::Vec2f(3, 4));
    KSPropertyNode* tf = props->getChild("tf", 0, true);
    // Only the first scale component is written; the second follows it, so both diagonal entries
    // are 2 and not 2 and 1.
    tf->setDoubleValue("s[0]", 2);
    EXPECT_EQ(el->getTransformMatrix()(0, 0), 2);
    EXPECT_EQ(el->getTransformMatrix()(1, 1), 2);
    // A disabled node stays in the tree but adds nothing to the matrix. It remains disabled, so
    // the checks below see slot 1 alone.
    tf->setBoolValue("enabled", false);
    EXPECT_TRUE(el->getTransformMatrix().isIdentity());
    KSPropertyNode* tf1 = props->getChild("tf", 1, true);
    tf1->setDoubleValue("t[0]", 0.1);
    // The expected number is 0.1 rounded to single precision: components pass through a float, and
    // a full double would miss it by about 1.5e-9.
    EXPECT_NEAR(el->getTransformMatrix()(3, 0), 0.100000001490116, 1e-15);
    // Components that are not numbers read as their defaults.
    tf1->setDoubleValue("t[0]", std::nan(""));
    tf1->setStringValue("t[1]", "abc");
    EXPECT_TRUE(el->getTransformMatrix().isIdentity());
    // A finite double beyond the range of a float also falls back to the default 0 instead of
    // becoming infinity.
    tf1->setDoubleValue("t[0]", 1e300);
    EXPECT_TRUE(el->getTransformMatrix().isIdentity());
}

TEST_F(ElementTest, RandomStacksMatchCairo)
{
    // Made by make_matrix_cases.py with python3-cairo (the command is in the script).
    std::ifstream in(std::string(KS_TEST_DIR) + "/data/matrix_cases.txt");
    ASSERT_TRUE(in);
    int cases = 0;
    for (std::string line; std::getline(in, line); ++cases) {
        // Clears the stack of the previous line; a longer one would otherwise leave its last
        // transforms behind.
        props->removeChildren("tf");
        const size_t eq = line.find('=');
        std::istringstream ops(line.substr(0, eq));
        int index = 0;
        for (std::string op; ops >> op; ++index) {
            KSPropertyNode* tf = props->getChild("tf", index, true);
            // Takes the next number of the line. Each call is a statement of its own, which fixes
            // the order in which the components are read.
            auto read = [&] {
                double v;
                ops >> v;
                return v;
            };
            if (op == "t") {
                tf->setDoubleValue("t[0]", read());
                tf->setDoubleValue("t[1]", read());
            } else if (op == "r") {
                tf->setDoubleValue("rot", read());
            } else if (op == "s") {
                tf->setDoubleValue("s[0]", read());
                tf->setDoubleValue("s[1]", read());
            } else {
                // Any operation other than t, r and s is read as a full matrix of six numbers.
                for (int k = 0; k < 6; ++k)
                    tf->getChild("m", k, true)->setDoubleValue(read());
            }
            std::string sep;
            // Swallows the token between two operations. After the last one nothing is left to
            // read, the stream fails, and the loop ends at its next read.
            ops >> sep;
        }
        std::istringstream expected(line.substr(eq + 1));
        double xx, yx, xy, yy, x0, y0;
        expected >> xx >> yx >> xy >> yy >> x0 >> y0;
        const osg::Matrix m = el->getTransformMatrix();
        // osg multiplies row vectors, so the translation sits in row 3 and cairo's yx is found at
        // row 0, column 1.
        const double got[] = {m(0, 0), m(0, 1), m(1, 0), m(1, 1), m(3, 0), m(3, 1)};
        const double want[] = {xx, yx, xy, yy, x0, y0};
        // The tolerance is absolute up to size 1 and relative above it: 1e-6 for an expected 0.5,
        // but 5e-4 for 500.
        for (int k = 0; k < 6; ++k)
            ASSERT_NEAR(got[k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << line;
    }
    // Guards against a shortened or empty case file, with which the loop would pass without
    // comparing enough.
    EXPECT_EQ(cases, 200);
}

// --- clipping --------------------------------------------------------------------------------

TEST(ClipRect, ParsesCssRectsAndRefusesTheRest)
{
    // Texts give top, right, bottom, left, while the rect holds x, y, width, height. So 10, 100,
    // 50, 20 becomes x 20, y 10, width 100 - 20 = 80 and height 50 - 10 = 40. A size of 0 is
    // accepted, and a nan edge is refused as a negative size.
    const struct {
        const char* text;
        ClipParse result;
        ClipRect rect;
    } cases[] = {
        {"rect(10, 100, 50, 20)", ClipParse::Rect, {20, 10, 80, 40}},
        {"rect(10px 100px 50px 20px)", ClipParse::Rect, {20, 10, 80, 40}},
        {"rect(1, 2, 3, 4, 5)", ClipParse::Rect, {4, 1, -2, 2}},
        {"rect(5, 5, 5, 5)", ClipParse::Rect, {5, 5, 0, 0}},
        {"", ClipParse::Auto, {}},
        {"auto", ClipParse::Auto, {}},
        {"rect(1, 2, 3)", ClipParse::Invalid, {}},
        {"Rect(1, 2, 3, 4)", ClipParse::Invalid, {}},
        {"rect(1, 2, 3, 4", ClipParse::Invalid, {}},
        {"rect()", ClipParse::Invalid, {}},
        {"rect(a, b, c, d)", ClipParse::Invalid, {}},
        {"rect(0, 10, 20, 30)", ClipParse::Negative, {}},
        {"rect(20, 10, 0, 0)", ClipParse::Negative, {}},
        {"rect(nan, 10, 20, 0)", ClipParse::Negative, {}},
        {"rect(0, 1e300, 20, 0)", ClipParse::Invalid, {}},
        {"rect(0, inf, 20, 0)", ClipParse::Invalid, {}},
    };
    for (const auto& c : cases) {
        // The value -1 marks an untouched rect: no accepted case has x at -1, so finding it
        // afterwards shows that a refused or auto text wrote nothing there.
        ClipRect rect{-1, -1, -1, -1};
        const ClipParse result = parseClipRect(c.text, rect);
        if (std::string(c.text) == "rect(1, 2, 3, 4, 5)") {
            // right 2 minus left 4 is negative: the fifth number is never read.
            EXPECT_EQ(result, ClipParse::Negative);
            continue;
        }
        EXPECT_EQ(result, c.result) << c.text;
        if (c.result == ClipParse::Rect) {
            EXPECT_EQ(rect.x, c.rect.x) << c.text;
            EXPECT_EQ(rect.y, c.rect.y) << c.text;
            EXPECT_EQ(rect.width, c.rect.width) << c.text;
            EXPECT_EQ(rect.height, c.rect.height) << c.text;
        } else {
            EXPECT_EQ(rect.x, -1) << c.text;
        }
    }
    ClipRect rect;
    // Here the width is 9 - 4 = 5, so the surplus fifth number does no harm and the text is
    // accepted.
    ASSERT_EQ(parseClipRect("rect(1, 9, 3, 4, 5)", rect), ClipParse::Rect);
    EXPECT_EQ(rect.x, 4);
    EXPECT_EQ(rect.width, 5);
}

TEST_F(ElementTest, InvalidClipsAreLoggedAndTheOldClipStays)
{
    // Sets the clip that has to survive each of the bad texts below.
    props->setStringValue("clip", "rect(10, 100, 50, 20)");
    ASSERT_NE(el->scissor(), nullptr);
    const struct {
        const char* text;
        const char* message;
    } bad[] = {{"rect(1, 2, 3)", "Canvas: invalid clip: rect(1, 2, 3)"},
               {"Rect(1, 2, 3, 4)", "Canvas: invalid clip: Rect(1, 2, 3, 4)"},
               {"rect(1, 2, 3, 4", "Canvas: invalid clip: rect(1, 2, 3, 4"},
               {"rect(0, 10, 20, 30)", "Canvas: negative clip size: rect(0, 10, 20, 30)"}};
    for (const auto& c : bad) {
        // A new capture for each text, so a message is matched with the write that caused it.
        LogCapture log;
        props->setStringValue("clip", c.text);
        EXPECT_TRUE(logged(log.take(), c.message)) << c.text;
        const RelativeScissor* s = el->scissor();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->x(), 20);
        EXPECT_EQ(s->y(), 10);
        EXPECT_EQ(s->width(), 80);
        EXPECT_EQ(s->height(), 40);
    }
    props->setStringValue("clip", "auto");
    EXPECT_EQ(el->scissor(), nullptr);
    // The attribute must leave the state set too, or the node would go on being clipped after the
    // element has dropped its scissor.
    EXPECT_EQ(el->getSceneNode()->getStateSet()->getAttribute(osg::StateAttribute::SCISSOR), nullptr);
}

TEST_F(ElementTest, ClipFrameAppliesWhenTheClipComesAndOutOfRangeReadsZero)
{
    // The frame is written before there is a clip to hold it; the element must still use it when
    // the clip arrives.
    props->setIntValue("clip-frame", 2);
    props->setStringValue("clip", "rect(0, 10, 10, 0)");
    ASSERT_NE(el->scissor(), nullptr);
    EXPECT_EQ(el->scissor()->frame(), RelativeScissor::LOCAL);
    LogCapture log;
    props->setIntValue("clip-frame", 3);
    EXPECT_TRUE(logged(log.take(), "Invalid value for enum (canvas::Element::ReferenceFrame, val = 3)"));
    // An out of range frame does not keep the previous LOCAL, unlike a bad clip text, which leaves
    // the old clip alone.
    EXPECT_EQ(el->scissor()->frame(), RelativeScissor::GLOBAL);
    props->removeChild("clip");
    EXPECT_EQ(el->scissor(), nullptr);
}

TEST_F(ElementTest, TheDrawSideReadsOnlyWhatTheUpdateTraversalCopied)
{
    props->setStringValue("clip", "rect(10, 100, 50, 20)");
    const RelativeScissor* s = el->scissor();
    // The projection spans 200 by 100 units on a viewport of 200 by 100 pixels, so one unit is one
    // pixel and the box can be compared with the clip's own numbers.
    osg::Matrixd ortho = osg::Matrixd::ortho2D(0, 200, 0, 100);
    int box[4];
    EXPECT_FALSE(s->scissorBox(ortho, 200, 100, box)) << "drew values the update traversal never copied";

    osgUtil::UpdateVisitor update;
    el.sceneNode->accept(update);
    ASSERT_TRUE(s->scissorBox(ortho, 200, 100, box));
    EXPECT_EQ(box[0], 20);
    EXPECT_EQ(box[1], 10);
    EXPECT_EQ(box[2], 80);
    EXPECT_EQ(box[3], 40);

    // A later write reaches the draw side only through the next update traversal.
    props->setStringValue("clip", "rect(0, 50, 50, 0)");
    // The write has set a width of 50, but the box still shows the 80 of the last traversal.
    ASSERT_TRUE(s->scissorBox(ortho, 200, 100, box));
    EXPECT_EQ(box[2], 80);
    el.sceneNode->accept(update);
    ASSERT_TRUE(s->scissorBox(ortho, 200, 100, box));
    EXPECT_EQ(box[2], 50);
}

// --- styles ----------------------------------------------------------------------------------

namespace {
// This class and ThirdElement are siblings: neither derives from the other, so a setter of one can
// never fit an object of the other.
class OtherElement : public TestElement
{
public:
    using TestElement::TestElement;
    std::string style;
    void setTestStyle(const std::string& v) { style = v; }
};
class ThirdElement : public TestElement
{
public:
    using TestElement::TestElement;
    std::string style;
    void setTestStyle(const std::string& v) { style = v; }
};
} // namespace

TEST(ElementStyles, OnlyTheSetterThatFitsTheClassRuns)
{
    // Both setters go under one name and the second does not replace the first. Registration
    // belongs to Element as a class, not to one object, so the name is one made for this test.
    Element::registerStyle("test-fit-style", "", &OtherElement::setTestStyle);
    Element::registerStyle("test-fit-style", "", &ThirdElement::setTestStyle);
    KSPropertyNode_ptr root(new KSPropertyNode);
    Rooted<ThirdElement> third(root->getChild("a", 0, true));
    Rooted<OtherElement> other(root->getChild("b", 0, true));
    root->setStringValue("a/test-fit-style", "x");
    root->setStringValue("b/test-fit-style", "y");
    EXPECT_EQ(third->style, "x");
    EXPECT_EQ(other->style, "y");
    // A plain TestElement is the base of both classes, so neither setter fits it and setStyle
    // answers false.
    Rooted<TestElement> plain(root->getChild("c", 0, true));
    EXPECT_FALSE(plain->setStyle(root->getChild("c")->getChild("test-fit-style", 0, true)));
    EXPECT_EQ(Element::findStyle("never-registered"), nullptr);
    EXPECT_FALSE(plain->runStyleSetters(root->getChild("c")->getChild("never-registered", 0, true), nullptr));
}

TEST(ElementStyles, ChangingTheAnimationTypeWarnsAndKeepsTheNewer)
{
    LogCapture log;
    Element::registerStyle("test-anim", "color", [](Element&, const KSPropertyNode*) { return true; }, false);
    Element::registerStyle("test-anim", "numeric", [](Element&, const KSPropertyNode*) { return true; }, false);
    // An empty animation type leaves the known one in place, so numeric stays, while the
    // inheritable flag does change from false to true.
    Element::registerStyle("test-anim", "", [](Element&, const KSPropertyNode*) { return true; }, true);
    EXPECT_TRUE(logged(log.take(), "changing animation type for 'test-anim': color -> numeric"));
    EXPECT_EQ(Element::findStyle("test-anim")->animationType, "numeric");
    EXPECT_TRUE(Element::findStyle("test-anim")->inheritable);
}

TEST_F(ElementTest, BlankOrRemovedVisibleHides)
{
    EXPECT_TRUE(el->isVisible());
    props->setStringValue("visible", "   ");
    EXPECT_FALSE(el->isVisible());
    // The blank text is not kept: after the write the node has no value at all.
    EXPECT_FALSE(props->getChild("visible")->hasValue());
    props->setBoolValue("visible", true);
    EXPECT_TRUE(el->isVisible());
    // Removing the node does not bring back the visible state the element had before any write.
    props->removeChild("visible");
    EXPECT_FALSE(el->isVisible());
}
