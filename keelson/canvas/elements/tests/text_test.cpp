// The text element against FreeType as Pillow drives it (references made by
// make_text_reference.py): widths, caret positions and line steps of DejaVu Sans; and its
// styles.

#include "test_element.hpp"

#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>

using keelson::canvas::ChildFactory;
using keelson::canvas::CanvasWeakPtr;
using keelson::canvas::Group;
using keelson::canvas::ProbeAdapter;
using keelson::canvas::sourceFontDir;
using keelson::canvas::Text;
using keelson::canvas::testing::logged;
using keelson::canvas::testing::Rooted;
using keelson::testing::LogCapture;

namespace {

// Reads pairs of key and number until an extraction fails. A file that cannot be opened therefore
// gives an empty map, not an error, and a malformed number silently ends the list there.
std::map<std::string, double> references()
{
    std::map<std::string, double> out;
    std::ifstream in(std::string(KS_TEST_DIR) + "/data/text_reference.txt");
    std::string key;
    double value;
    while (in >> key >> value)
        out[key] = value;
    return out;
}

// Rooted builds its element from a node alone, so this supplies the one-argument constructor that
// Text lacks.
struct TextRoot : Text {
    explicit TextRoot(KSPropertyNode* node) : Text(CanvasWeakPtr(), node) {}
};

// A root group whose "text" children are real text elements, whatever stand-in another
// test put in the shared factory table.
struct TextGroup : Group {
    explicit TextGroup(KSPropertyNode* node) : Group(CanvasWeakPtr(), node) {}
    // Types other than text go to Group's own lookup. The element made for text gets this group's
    // inherited styles and the group as its parent, so the inheritance test below runs through the
    // real constructor.
    ChildFactory getChildFactory(const std::string& type) const override
    {
        if (type != Text::TYPE_NAME)
            return Group::getChildFactory(type);
        return [](Group& parent, KSPropertyNode* node) -> keelson::canvas::ElementPtr {
            return keelson::canvas::ElementPtr(new Text(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
        };
    }
};

class TextTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The adapter is shared by the whole process: it must be in place before a test sets a
        // font, and it is taken out again after the suite so that later suites do not find it.
        keelson::canvas::setSystemAdapter(std::make_shared<ProbeAdapter>(sourceFontDir(), nullptr));
    }
    static void TearDownTestSuite() { keelson::canvas::setSystemAdapter(nullptr); }

    /// DejaVu Sans at character size `size` and font resolution 32, the values written
    /// before the element is made.
    Rooted<TextRoot> make(const std::string& text, float size = 32)
    {
        // The child count serves as the next index, so each call within a test gets a node of its
        // own and several texts can live side by side.
        KSPropertyNode* node = root->getChild("text", root->nChildren(), true);
        node->setStringValue("font", "DejaVuSans.ttf");
        node->setFloatValue("character-size", size);
        node->setIntValue("font-resolution", 32);
        node->setStringValue("text", text);
        // Returned as a temporary, which C++17 constructs directly in the caller's variable. A
        // real copy would share the element, and each copy's destructor would call onDestroy on
        // it.
        return Rooted<TextRoot>(node);
    }

    KSPropertyNode_ptr root{new KSPropertyNode};
    std::map<std::string, double> ref = references();
};

} // namespace

TEST_F(TextTest, WidthIsFreeTypesAdvanceOfTheString)
{
    // Indexing a missing key would insert 0 and show up as a wrong width, so an unread reference
    // file is caught here first.
    ASSERT_FALSE(ref.empty());
    Rooted<TextRoot> hello = make("Hello");
    const osg::BoundingBox box = hello->getBoundingBox();
    // The box runs from the first pen position to the last, which is why it can be compared with a
    // sum of advances; the ink alone would be narrower or wider by the bearings.
    EXPECT_NEAR(box.xMax() - box.xMin(), ref["hello_length"], 1.0);
}

TEST_F(TextTest, CaretsSitAtLetterEdgesAndThePenAfterTheLine)
{
    Rooted<TextRoot> abc = make("abc");
    EXPECT_EQ(abc->lineCount(), 1u);
    EXPECT_EQ(abc->lineLength(0), 3u);
    EXPECT_NEAR(abc->getCursorPos(0, 3).x(), ref["abc_length"], 1.0);
    // An index beyond the line is clamped to its length, here 99 to 3.
    EXPECT_EQ(abc->getCursorPos(0, 99), abc->getCursorPos(0, 3));
    const auto& glyphs = abc->drawable()->glyphs();
    ASSERT_EQ(glyphs.size(), 3u);
    // The first caret stands at the left edge of the ink, not at the pen position, which differs
    // from it by the bearing.
    EXPECT_EQ(abc->getCursorPos(0, 0).x(), glyphs[0].left);
    const float x1 = abc->getCursorPos(0, 1).x(), x2 = abc->getCursorPos(0, 2).x();
    EXPECT_LT(abc->getCursorPos(0, 0).x(), x1);
    EXPECT_LT(x1, x2);
    EXPECT_LT(x2, abc->getCursorPos(0, 3).x());
    // A line past the last: x 0 on that line's baseline.
    EXPECT_EQ(abc->getCursorPos(4, 0), osg::Vec2f(0, 4 * abc->drawable()->lineStep()));

    // Nearest carets: before 60 % of the first advance the start, beyond the last the end.
    EXPECT_EQ(abc->getNearestCursor({glyphs[0].left + 1, 0}), abc->getCursorPos(0, 0));
    EXPECT_EQ(abc->getNearestCursor({500, 0}), abc->getCursorPos(0, 3));
}

TEST_F(TextTest, LineHeightSetsTheStepBetweenBaselines)
{
    Rooted<TextRoot> lines = make("one\ntwo\nthree", 20);
    lines->getProps()->setFloatValue("line-height", 1.5);
    // The style counts whole line steps while osgText stores the extra gap, so 1.5 becomes 0.5.
    // With size 20 the step is (1 + 0.5) * 20 = 30.
    EXPECT_FLOAT_EQ(lines->drawable()->getLineSpacing(), 0.5f);
    EXPECT_FLOAT_EQ(lines->drawable()->lineStep(), 30);
    EXPECT_EQ(lines->lineCount(), 3u);
    EXPECT_FLOAT_EQ(lines->getCursorPos(1, 0).y() - lines->getCursorPos(0, 0).y(), 30);
    EXPECT_EQ(lines->lineLength(2), 5u);
    // Far above the first line is line 0, far below the last the last.
    EXPECT_EQ(lines->getNearestCursor({0, -1000}).y(), lines->getCursorPos(0, 0).y());
    EXPECT_EQ(lines->getNearestCursor({0, 1000}).y(), lines->getCursorPos(2, 0).y());
}

TEST_F(TextTest, SizeForWidthWrapsAndAnswersForEmptyTextsAndMissingFonts)
{
    Rooted<TextRoot> words = make("wide words");
    const int oneLine = words->heightForWidth(INT_MAX);
    const int wrapped = words->heightForWidth(30);  // narrower than either word
    // Another line adds about one character size, 32 here; asking for 20 leaves room for letters
    // that reach less far up or down.
    EXPECT_GT(wrapped, oneLine + 20);
    EXPECT_GT(words->maxWidth(), 100);
    EXPECT_EQ(words->drawable()->getMaximumWidth(), 0.0f);  // restored

    Rooted<TextRoot> empty = make("");
    EXPECT_EQ(empty->maxWidth(), 0);

    LogCapture log;
    Rooted<TextRoot> fontless = make("abc");
    fontless->getProps()->setStringValue("font", "NoSuchFont.ttf");
    EXPECT_TRUE(logged(log.take(), "NoSuchFont.ttf"));
    // A failed lookup replaces the earlier font instead of keeping it. The size is then -1, which
    // callers can tell from the 0 of an empty text.
    EXPECT_EQ(fontless->maxWidth(), -1);
    EXPECT_EQ(fontless->heightForWidth(100), -1);

    // Characters the font has no glyph for place nothing: no size, and no overflow.
    Rooted<TextRoot> unplaceable = make("\n\n");
    EXPECT_EQ(unplaceable->maxWidth(), 0);
}

TEST_F(TextTest, AlignmentKeywordsAreExactAndOthersAreLeftBaseline)
{
    Rooted<TextRoot> t = make("x");
    struct Case {
        const char* value;
        osgText::TextBase::AlignmentType alignment;
        bool warns;
    };
    const Case cases[] = {
        {"center-center", osgText::TextBase::CENTER_CENTER, false},
        {"right-bottom-baseline", osgText::TextBase::RIGHT_BOTTOM_BASE_LINE, false},
        {"Left-Top", osgText::TextBase::LEFT_BASE_LINE, true},
        {"left-top ", osgText::TextBase::LEFT_BASE_LINE, true},
        {"", osgText::TextBase::LEFT_BASE_LINE, false},
    };
    for (const Case& c : cases) {
        // Starts every case from an alignment none of them expects, so a left baseline result must
        // come from the value under test. It precedes the log capture to keep its own messages
        // out.
        t->getProps()->setStringValue("alignment", "left-top");
        LogCapture log;
        t->getProps()->setStringValue("alignment", c.value);
        EXPECT_EQ(t->drawable()->getAlignment(), c.alignment) << c.value;
        EXPECT_EQ(logged(log.take(), "canvas::Text: unknown alignment"), c.warns) << c.value;
    }
}

TEST_F(TextTest, ColourStylesKeepTheOldColourAndStrokeNeedsAColour)
{
    Rooted<TextRoot> t = make("x");
    KSPropertyNode* props = t->getProps();
    props->setStringValue("fill", "#ff0000");
    props->setStringValue("fill", "not a colour");
    EXPECT_EQ(t->drawable()->getColor(), osg::Vec4(1, 0, 0, 1));
    props->setStringValue("background", "#0000ff");
    props->setStringValue("background", "");
    EXPECT_EQ(t->drawable()->getBoundingBoxColor(), osg::Vec4(0, 0, 1, 1));
    props->setStringValue("stroke", "red");
    EXPECT_EQ(t->drawable()->getBackdropType(), osgText::Text::OUTLINE);
    EXPECT_EQ(t->drawable()->getBackdropColor(), osg::Vec4(1, 0, 0, 1));
    // An unreadable stroke acts like none, unlike an unreadable fill. Setting red again on each
    // pass makes sure there is an outline to remove.
    for (const char* none : {"none", "nothing"}) {
        props->setStringValue("stroke", "red");
        props->setStringValue("stroke", none);
        EXPECT_EQ(t->drawable()->getBackdropType(), osgText::Text::NONE) << none;
    }
    EXPECT_EQ(t->drawable()->getFontWidth(), 32u);
    EXPECT_EQ(t->drawable()->getFontHeight(), 32u);
}

TEST_F(TextTest, GroupsPassInheritedStylesButNotTheText)
{
    Rooted<TextGroup> group(root->getChild("group", 0, true));
    KSPropertyNode* props = group->getProps();
    // Both styles are set before the child element exists, so it receives them through its
    // constructor rather than through a later change.
    props->setStringValue("fill", "#00ff00");
    props->setStringValue("text", "not for children");
    KSPropertyNode* child = props->getChild("text", 0, true);
    keelson::canvas::ElementPtr element = group->getChild(child);
    auto* text = dynamic_cast<Text*>(element.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->drawable()->getColor(), osg::Vec4(0, 1, 0, 1));
    // The text style is registered as not inheritable, so the group's string stops at the group
    // while its fill goes through.
    EXPECT_TRUE(text->drawable()->getText().empty());
    // Blend settings go on the element's transform node, not on the drawable.
    osg::StateSet* state = text->getOrCreateStateSet();
    ASSERT_TRUE(state);
    EXPECT_EQ(state, text->getSceneNode()->getStateSet());
}
