// The navigation display's configuration language: how symbol definitions and rules are
// read, how rules match states, and what label templates give (against glibc's printf).

#include "src/Cockpit/nd/nav_display.hpp"
#include "src/Cockpit/nd/symbol_rules.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace {

// Builds a NavDisplay from a snippet of configuration, so that a test can inspect the definitions
// and rules read from it. make() replaces the display of an earlier call, and references taken
// from that one die with it.
class SymbolRules : public avtest::GlobalsTest
{
protected:
    void TearDown() override
    {
        // The display is destroyed first, while the globals that the base class tears down are
        // still there, and before the panel's texture cache is emptied.
        nd.reset();
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }
    NavDisplay& make(const std::string& symbols)
    {
        // The owner of the property list is a temporary of this statement, so nothing here keeps
        // the list alive once the display is constructed.
        nd = std::make_unique<NavDisplay>(
            avtest::propertyList("<symbols>" + symbols + "</symbols>").get());
        return *nd;
    }
    // at() throws on an index past the end, so a definition that was not read fails the test
    // instead of giving a bad reference.
    const SymbolDefinition& def(size_t i) const { return *nd->definitions().at(i); }

    std::unique_ptr<NavDisplay> nd;
};

} // namespace

TEST_F(SymbolRules, DefinitionsTakeTheirCornersTextureCoordinatesAndDefaults)
{
    make("<symbol><width>10</width></symbol>"
         "<symbol/>"
         "<symbol><x0>-2</x0><y1>7</y1><width>4</width><height>6</height></symbol>"
         "<symbol><texture-size>256</texture-size><u0>32</u0><u1>64</u1><v1>128</v1>"
         "<stretch-symbol>true</stretch-symbol><v2>64</v2><y3>9</y3></symbol>"
         "<symbol><color><red>0.5</red><alpha>0.25</alpha></color><text>x</text>"
         "<text-color><green>0</green></text-color><text-align>Center-Center</text-align></symbol>"
         "<symbol><text>{id}</text><text-align>right-top</text-align><limit>3</limit></symbol>");
    ASSERT_EQ(nd->definitions().size(), 6u);
    // A width of 10 alone gives a square from -5 to 5 on both axes, and an empty symbol runs from
    // 0 to 5. In the third, the height of 6 gives -3 to 3 although y1 was written as 7.
    const struct {
        float x0, y0, x1, y1;
    } corners[] = {{-5, -5, 5, 5}, {0, 0, 5, 5}, {-2, -3, 2, 3}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(def(i).x0, corners[i].x0);
        EXPECT_FLOAT_EQ(def(i).y0, corners[i].y0);
        EXPECT_FLOAT_EQ(def(i).x1, corners[i].x1);
        EXPECT_FLOAT_EQ(def(i).y1, corners[i].y1);
    }
    // Texels are divided by the texture size of 256: 32 gives 0.125, 64 gives 0.25 and 128 gives
    // 0.5, while the absent v0 stays 0.
    EXPECT_FLOAT_EQ(def(3).u0, 0.125f);
    EXPECT_FLOAT_EQ(def(3).u1, 0.25f);
    EXPECT_FLOAT_EQ(def(3).v0, 0.0f);
    EXPECT_FLOAT_EQ(def(3).v1, 0.5f);
    // The stretch part scales its texture coordinates too (64 / 256), but y3 is a position and is
    // kept as written.
    EXPECT_DOUBLE_EQ(def(3).v2, 0.25);
    EXPECT_DOUBLE_EQ(def(3).y3, 9.0);

    // Colours default channel by channel; the label's from the symbol's.
    EXPECT_EQ(def(4).colour, osg::Vec4f(0.5f, 1, 1, 0.25f));
    // Red 0.5 and alpha 0.25 come from the symbol's colour, green 0 from the label's own, and blue
    // is the default 1 that the symbol's colour also took.
    EXPECT_EQ(def(4).textColour, osg::Vec4f(0.5f, 0, 1, 0.25f));
    EXPECT_EQ(def(4).lineColour, def(4).colour);
    // "Center-Center" with capitals is not taken as an alignment name, so the label gets the left
    // base line; "right-top" below is recognised.
    EXPECT_EQ(def(4).alignment, osgText::Text::LEFT_BASE_LINE);
    EXPECT_EQ(def(5).alignment, osgText::Text::RIGHT_TOP);
    EXPECT_TRUE(def(5).hasText);
    EXPECT_FALSE(def(1).hasText);
    EXPECT_TRUE(def(1).roundPos);
    // A limit count of 0 is what a symbol without a "limit" entry gets.
    EXPECT_EQ(def(1).limitCount, 0);
    EXPECT_EQ(def(5).limitCount, 3);
}

TEST_F(SymbolRules, ASizeOfZeroTakesTheSymbolTexturesOwnSize)
{
    // Without "texture-size" nor the instrument's "symbol-texture-size" the texels are
    // divided by the loaded sheet's size (256 x 256), not by 0.
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    make("<symbol><u0>32</u0><u1>64</u1><v0>224</v0><v1>256</v1></symbol>");
    // The sheet is loaded by init(), which needs the data root set above. The image is asserted
    // first, so that a sheet that failed to load is not mistaken for wrong arithmetic: 224 / 256
    // is 0.875.
    nd->init();
    ASSERT_TRUE(nd->symbolTexture()->getImage());
    EXPECT_FLOAT_EQ(def(0).u0, 0.125f);
    EXPECT_FLOAT_EQ(def(0).u1, 0.25f);
    EXPECT_FLOAT_EQ(def(0).v0, 0.875f);
    EXPECT_FLOAT_EQ(def(0).v1, 1.0f);
}

TEST_F(SymbolRules, RulesBindByIdTheLastDefinitionOfAnIdWinningAndBadOnesAreDropped)
{
    avtest::LogCapture log;
    // Four rules are written out and the VOR symbol implies a fifth, as it carries a type itself.
    // The two symbols with the id "a" have no type and so imply none.
    make("<rule><type>Airport</type><symbol>a</symbol></rule>"
         "<symbol><id>a</id><width>4</width></symbol>"
         "<symbol><id>a</id><width>8</width></symbol>"
         "<symbol><type>VOR</type><width>6</width><state>tuned</state><state>!nav2</state></symbol>"
         "<rule><symbol>a</symbol></rule>"
         "<rule><type>fix</type><symbol>nowhere</symbol></rule>"
         "<rule><type>ndb</type></rule>");
    const auto messages = log.take();
    // What remains is the implied VOR rule and the airport rule; the one without a type, the one
    // naming "nowhere" and the one without a symbol are dropped.
    ASSERT_EQ(nd->rules().size(), 2u);
    // The implicit rule of the VOR symbol comes first, read with its own type and states.
    const SymbolMatchRule& vor = *nd->rules()[0];
    // Types are stored in lower case, whatever the case in the configuration.
    EXPECT_EQ(vor.type, "vor");
    EXPECT_EQ(vor.definition, nd->definitions()[2].get());
    // A leading "!" puts a state among the excluded ones, and the mark itself is not stored.
    EXPECT_EQ(vor.required, NDStateSet{"tuned"});
    EXPECT_EQ(vor.excluded, NDStateSet{"nav2"});
    // The rule read before its symbols still finds the second "a".
    EXPECT_EQ(nd->rules()[1]->type, "airport");
    EXPECT_EQ(nd->rules()[1]->definition, nd->definitions()[1].get());
    // A rule starts disabled, even without a condition, until checkEnabled() has been called on
    // it.
    EXPECT_FALSE(nd->rules()[1]->enabled);

    EXPECT_TRUE(avtest::LogCapture::contains(messages, "symbol rule has missing/unknown definition id:nowhere"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "symbol rule has missing/unknown definition id:"));
    // The text without an id is the beginning of the one that ends in "nowhere", so finding both
    // proves little; the count shows that there really were two warnings.
    int warnings = 0;
    for (const auto& m : messages)
        warnings += m.text.find("symbol rule has missing") != std::string::npos;
    EXPECT_EQ(warnings, 2) << "the rule without type is dropped silently";
}

TEST_F(SymbolRules, StatesMatchRequiredAndExcludedSets)
{
    SymbolMatchRule rule;
    rule.required = {"tuned"};
    rule.excluded = {"nav2"};
    // A match needs the required state present and the excluded one absent. Extra states such as
    // "nav1" do no harm, and an empty set fails because "tuned" is missing.
    const struct {
        NDStateSet states;
        bool matches;
    } cases[] = {
        {{"tuned", "nav1"}, true},          {{"tuned", "nav2"}, false}, {{"tuned", "nav1", "nav2"}, false},
        {{}, false},                        {{"nav1"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule.statesMatch(c.states), c.matches) << c.states.size();
    // With both sets empty there is nothing to violate, so any state matches.
    EXPECT_TRUE(SymbolMatchRule().statesMatch({"anything"}));
}

TEST_F(SymbolRules, EnableConditionsAreEvaluatedFromTheRoot)
{
    make("<symbol><id>s</id></symbol>"
         "<rule><type>fix</type><symbol>s</symbol><enable><property>/controls/nd/fixes</property></enable></rule>"
         "<rule><type>vor</type><symbol>s</symbol></rule>");
    SymbolMatchRule& fixes = *nd->rules()[0];
    // checkEnabled() tells whether the rule's state changed, not whether it is enabled. The
    // property is unset and the rule started disabled, so there is no change yet.
    EXPECT_FALSE(fixes.checkEnabled());
    EXPECT_FALSE(fixes.enabled);
    avSetBool("/controls/nd/fixes", true);
    EXPECT_TRUE(fixes.checkEnabled());
    EXPECT_TRUE(fixes.enabled);
    EXPECT_FALSE(fixes.checkEnabled()) << "unchanged";
    EXPECT_FALSE(nd->rules()[1]->checkEnabled()) << "a rule without condition never counts as changed";
    // The call above switched this rule on although it returned false, so code that waits for a
    // change would miss it.
    EXPECT_TRUE(nd->rules()[1]->enabled);
}

namespace {

std::string printed(const char* format, int value)
{
    // The longest text asked for is the most negative double with 99 decimals: a sign, 309 digits,
    // a point and 99 digits make 410 characters, which fit.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// A separate overload for double, because a variadic call does not convert its argument: %f given
// an int, or %d given a double, would be undefined behaviour.
std::string printed(const char* format, double value)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

TEST_F(SymbolRules, LabelTemplatesReplacePropertiesAsPrintfDoes)
{
    KSPropertyNode_ptr node = new KSPropertyNode;
    node->setStringValue("id", "28L");
    node->setDoubleValue("heading-deg", 284.7);
    node->setDoubleValue("frequency-mhz", 115.9);
    node->setDoubleValue("distance-nm", 12.345);
    node->setStringValue("name", "Vancouver");
    node->setIntValue("flight-level", 50);
    // %d cuts 284.7 to 284. Text inside the braces may surround the conversion: [%5.3s] takes
    // three letters and pads them to five. An unclosed brace replaces the whole label, while a
    // missing property or an unsupported format (%n, %x, a * width, two conversions or none) only
    // empties its own replacement.
    const struct {
        const char* text;
        std::string label;
    } cases[] = {
        {"{id}/{heading-deg:%03d}", "28L/" + printed("%03d", 284)},
        {"{id} {frequency-mhz:%.2f}", "28L " + printed("%.2f", 115.9)},
        {"{distance-nm:%.1f} nm", printed("%.1f", 12.345) + " nm"},
        {"FL{flight-level:%03d}", "FL" + printed("%03d", 50)},
        {"{name:%-12s}|", "Vancouver   |"},
        {"{name:[%5.3s]}", "[  Van]"},
        {"R{radial", "bad replacement"},
        {"a}b", "a}b"},
        {"no braces", "no braces"},
        {"{missing}/{missing:%d}", "/"},
        {"{heading-deg:%n}", ""},
        {"{heading-deg:%d %d}", ""},
        {"{heading-deg:%%d}", ""},
        // The format's letter chooses the value: a number's text, a text's number.
        {"{heading-deg:%s}", "284.7"},
        {"{name:%f}", printed("%f", 0.0)},
        {"{heading-deg:%x}", ""},
        {"{heading-deg:%*d}", ""},
        {"{heading-deg:100%%=%.0f}", printed("100%%=%.0f", 284.7)},
        {"{bad path!}", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NDLabelTemplate(c.text).expand(node.get()), c.label) << c.text;
    // Without a node each replacement is empty, and the text between them stays.
    EXPECT_EQ(NDLabelTemplate("{id}:{id:%s}").expand(nullptr), ":");

    // A conversion wider than a label is cut to 511 characters.
    EXPECT_EQ(formatLabelValue(node->getNode("heading-deg"), "%600d").size(), 511u);
    EXPECT_EQ(formatLabelValue(node->getNode("heading-deg"), "%05.1f"), printed("%05.1f", 284.7));
    EXPECT_EQ(formatLabelValue(nullptr, "%d"), "");
}

// Bare fixed formats are written without printf; every value must still read as printf
// writes it: exact ties of the binary value round to even, near-ties by their true value,
// signs of zero and of small negatives kept, non-finite values and huge ones as printf has them.
TEST_F(SymbolRules, FixedFormatLabelsMatchPrintfForEveryValue)
{
    // With two decimals 0.125 is an exact tie and gives 0.12, and 0.375 gives 0.38. 2.675 is
    // stored slightly below its decimal value and gives 2.67, and -0.001 gives -0.00.
    const double values[] = {0.0,     -0.0,      0.125,   0.375,    2.5,      0.5,      1.5,      0.005,
                             2.675,   1.005,     -0.125,  -2.675,   -0.001,   -0.004,   115.9,    108.05,
                             123.456, 1e-300,    -1e-300, 4.9e-324, 1e22,     1e300,    -1.7976931348623157e308,
                             9.995,   999999.995, 0.05,   std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    // Bare precisions stand beside formats with a width, flags, trailing text or another letter,
    // so both the direct path and the printf path are compared.
    const char* const formats[] = {"%.2f", "%f", "%.0f", "%.f", "%.1f", "%.3f", "%.17f", "%.99f",
                                   "%8.2f", "%-8.2f|", "%+.2f", "% .2f", "%#.0f", "%.2e", "%g", "%a", "%F", "%.2F"};
    KSPropertyNode_ptr node = new KSPropertyNode;
    for (const char* format : formats) {
        // One template serves all values of a format, so expanding it must leave nothing behind
        // for the next; the angle brackets show that the text around the value survives.
        const NDLabelTemplate label(std::string("<{v:") + format + "}>");
        for (const double v : values) {
            node->setDoubleValue("v", v);
            EXPECT_EQ(label.expand(node.get()), "<" + printed(format, v) + ">") << format << " of " << v;
            // The same value also goes straight to formatLabelValue(), so the two entry points
            // must agree.
            EXPECT_EQ(formatLabelValue(node->getNode("v"), format), printed(format, v)) << format << " of " << v;
        }
    }
    // A text or an int read through a fixed format, and a missing value, as before.
    node->setStringValue("t", "12.345");
    node->setIntValue("i", -7);
    // The string is read as the number 12.345 and the int as -7.0, while the missing property
    // leaves nothing after the last slash.
    EXPECT_EQ(NDLabelTemplate("{t:%.2f}/{i:%.1f}/{gone:%.2f}").expand(node.get()),
              printed("%.2f", 12.345) + "/" + printed("%.1f", -7.0) + "/");
}
