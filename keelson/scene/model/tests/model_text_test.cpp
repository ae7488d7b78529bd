// Text on models: literal labels, formatted property values and screened formats.

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_text.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osgUtil/UpdateVisitor>

#include <algorithm>

namespace {

// Builds model texts from small XML bodies and checks the string, alignment, draw mode and
// callback they end up with. A body is parsed into a property node, KSText::appendText turns that
// into a scene node, and the osgText::Text inside is then read back. Property values reach the
// text through an update traversal, so those cases must be updated before reading, while literal
// labels can be read at once.
KSSharedPtr<KSPropertyNode> element(const std::string& body)
{
    // The body becomes the children of the PropertyList root, so the returned node itself plays
    // the part of the model's text element.
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + body + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(text.c_str(), int(text.size()), node.get());
    return node;
}

// Accepts either the geode itself or a group, such as the transform made for offsets, whose first
// child is the geode. Gives null when neither holds or the first drawable is no text.
osgText::Text* textOf(osg::Node& node)
{
    osg::Geode* geode = node.asGeode();
    if (!geode && node.asGroup() && node.asGroup()->getNumChildren())
        geode = node.asGroup()->getChild(0)->asGeode();
    return geode ? dynamic_cast<osgText::Text*>(geode->getDrawable(0)) : nullptr;
}

// Runs one update traversal first, so that the node's callbacks fill in the current property
// value. The node must hold a text, as the result of textOf is used unchecked.
std::string shown(osg::Node& node)
{
    osgUtil::UpdateVisitor update;
    node.accept(update);
    return textOf(node)->getText().createUTF8EncodedString();
}

} // namespace

TEST(ModelText, FormatsPropertyValues)
{
    struct Case {
        std::string body;
        std::string value;  // set as text; numbers convert
        std::string shows;
    };
    const std::string number = "<type>number-value</type><property>/v</property>";
    // With scale and offset the value is 121.5 * 2 + 1 = 244. Truncation comes before formatting:
    // -2.7 shows -2, where %.0f alone would round to -3. A format that doesn't fit the value's
    // type, or takes two values, falls back to plain %f for numbers and the bare string for
    // strings. Long strings are cut to 254 characters.
    const Case cases[] = {
        {number + "<format>%.2f</format>", "121.5", "121.50"},
        {number + "<format>%.2f</format><scale>2</scale><offset>1</offset>", "121.5", "244.00"},
        {number + "<format>%.0f</format><truncate>true</truncate>", "-2.7", "-2"},
        {number + "<format>%.0f</format><truncate>true</truncate>", "2.7", "2"},
        {number + "<format>%n</format>", "121.5", "121.500000"},
        {number + "<format>%s</format>", "121.5", "121.500000"},
        {number + "<format>%f %f</format>", "1", "1.000000"},
        {number, "0.5", "0.500000"},
        {"<type>string-value</type><property>/v</property>", "COM1", "COM1"},
        {"<type>string-value</type><property>/v</property><format>[%s]</format>", "NAV", "[NAV]"},
        {"<type>string-value</type><property>/v</property><format>%d</format>", "NAV", "NAV"},
        {"<type>string-value</type><property>/v</property>", std::string(300, 'x'), std::string(254, 'x')},
    };
    for (const Case& c : cases) {
        KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        root->setStringValue("/v", c.value);
        model_test::IoLog log;  // refused formats are logged, not shown
        osg::ref_ptr<osg::Node> node = KSText::appendText(element(c.body).get(), root.get());
        ASSERT_TRUE(node);
        root->removeChild("v");  // the first update finds the property, whenever it is made
        root->setStringValue("/v", c.value);
        EXPECT_EQ(shown(*node), c.shows) << c.body;
    }
}

TEST(ModelText, LiteralLabelsAndSettings)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::Node> label = KSText::appendText(element("<text>ABC</text>").get(), root.get());
    EXPECT_EQ(label->getName(), "text");
    osgText::Text* text = textOf(*label);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->getText().createUTF8EncodedString(), "ABC");
    EXPECT_FLOAT_EQ(text->getCharacterHeight(), 1);
    // A literal never changes, so it carries no callback and costs nothing in update traversals.
    EXPECT_EQ(label->getUpdateCallback(), nullptr);

    // Taken from a text with no alignment element, to show below that the word "center" leaves the
    // alignment as it was.
    const osgText::TextBase::AlignmentType defaultAlignment = text->getAlignment();
    osg::ref_ptr<osg::Node> placed = KSText::appendText(
        element("<name>freq</name><alignment>center</alignment><draw-text>false</draw-text>"
                "<draw-boundingbox>true</draw-boundingbox><offsets><x-m>2</x-m></offsets>")
            .get(),
        root.get());
    // With offsets the returned node is the transform, and the name sits on it.
    EXPECT_EQ(placed->getName(), "freq");
    ASSERT_NE(dynamic_cast<osg::MatrixTransform*>(placed.get()), nullptr);
    EXPECT_EQ(textOf(*placed)->getAlignment(), defaultAlignment);
    // The whole mode is compared, so the TEXT bit must be gone as well as BOUNDINGBOX set.
    EXPECT_EQ(textOf(*placed)->getDrawMode(), unsigned(osgText::Text::BOUNDINGBOX));

    for (const char* word : {"baseline", "left-baseline"}) {
        osg::ref_ptr<osg::Node> node =
            KSText::appendText(element(std::string("<alignment>") + word + "</alignment>").get(), root.get());
        EXPECT_EQ(textOf(*node)->getAlignment(), osgText::TextBase::LEFT_BASE_LINE) << word;
    }

    // A value text without a property has nothing to show.
    osg::ref_ptr<osg::Node> empty = KSText::appendText(element("<type>number-value</type>").get(), root.get());
    EXPECT_EQ(empty->getUpdateCallback(), nullptr);
    EXPECT_EQ(textOf(*empty)->getText().size(), 0u);
}
