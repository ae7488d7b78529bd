// The fitting attribute of pictures: alignments, meet or slice, and the texts that fall
// back to the default with a warning.

#include "keelson/misc/svg_preserve_aspect_ratio.hpp"

#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>

using keelson::SVGpreserveAspectRatio;
using keelson::testing::LogCapture;
using Align = SVGpreserveAspectRatio::Align;

namespace {

// Feeds short attribute texts to SVGpreserveAspectRatio::parse() and compares the alignments, the
// meet flag and the logged messages with what is expected. The first test walks a table of
// AspectCase rows, the second looks for the note about 'defer', and the third checks the kind
// predicates and equality on parsed values. Where messages matter, a LogCapture is opened before
// parse() runs and emptied with take() right after it.
struct AspectCase {
    const char* text;
    Align x;
    Align y;
    bool meet;
    const char* warning;  // the one warning logged, or "" for none
};

} // namespace

TEST(SVGpreserveAspectRatio, TextsGiveAlignmentsOrTheDefaultWithAWarning)
{
    const auto MIN = SVGpreserveAspectRatio::ALIGN_MIN;
    const auto MID = SVGpreserveAspectRatio::ALIGN_MID;
    const auto MAX = SVGpreserveAspectRatio::ALIGN_MAX;
    const auto NONE = SVGpreserveAspectRatio::ALIGN_NONE;
    // A row that fails to parse expects the whole default (NONE, NONE, meet) even where part of
    // the text is well formed: 'xMaxYMax Slice' loses its alignment to the capital S. A token too
    // many is milder: 'xMidYMid meet extra' keeps its value and only warns.
    const AspectCase cases[] = {
        {"", NONE, NONE, true, ""},
        {"xMidYMid", MID, MID, true, ""},
        {"xMinYMax slice", MIN, MAX, false, ""},
        {" \txMaxYMin\n meet ", MAX, MIN, true, ""},
        {"none", NONE, NONE, true, ""},
        {"none slice", NONE, NONE, false, ""},
        {"xMidYMid meet extra", MID, MID, true,
         "SVGpreserveAspectRatio: Ignoring superfluous token 'extra'"},
        {"xmidymid", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'xmidymid'"},
        {"xMidYmid", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'xMidYmid'"},
        {"xMid", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'xMid'"},
        {"meet", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'meet'"},
        {"defer defer", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'defer defer'"},
        {"xMinYMin slice", MIN, MIN, false, ""},
        {"yMinxMin", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'yMinxMin'"},
        {"xMaxYMax Slice", NONE, NONE, true, "SVGpreserveAspectRatio: Failed to parse: 'xMaxYMax Slice'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log(KS_WARN);
        const SVGpreserveAspectRatio value = SVGpreserveAspectRatio::parse(c.text);
        const auto messages = log.take();
        EXPECT_EQ(value.alignX(), c.x);
        EXPECT_EQ(value.alignY(), c.y);
        EXPECT_EQ(value.meet(), c.meet);
        // The count is asserted, not just expected, because messages[0] is read next and would not
        // exist in an empty list.
        if (*c.warning) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.warning);
            EXPECT_EQ(messages[0].debugClass, KS_GENERAL);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST(SVGpreserveAspectRatio, DeferIsNotedAndIgnored)
{
    // The note has priority KS_INFO, so the capture is opened at that level, not at KS_WARN as for
    // the table.
    LogCapture log(KS_INFO);
    const SVGpreserveAspectRatio value = SVGpreserveAspectRatio::parse("defer xMaxYMin meet");
    const auto messages = log.take();
    EXPECT_EQ(value.alignX(), SVGpreserveAspectRatio::ALIGN_MAX);
    EXPECT_EQ(value.alignY(), SVGpreserveAspectRatio::ALIGN_MIN);
    EXPECT_TRUE(value.isMeet());
    bool noted = false;
    for (const auto& m : messages)
        noted = noted || (m.text == "SVGpreserveAspectRatio: 'defer' is ignored." && m.priority == KS_INFO);
    EXPECT_TRUE(noted);
}

TEST(SVGpreserveAspectRatio, KindsAndEquality)
{
    // isMeet() and meet() differ here: the table expects meet() to be true for 'none', yet a
    // stretched value is of neither the meet nor the slice kind.
    const auto stretch = SVGpreserveAspectRatio::parse("none");
    EXPECT_TRUE(stretch.isStretch());
    EXPECT_FALSE(stretch.isMeet());
    EXPECT_FALSE(stretch.isSlice());
    const auto slice = SVGpreserveAspectRatio::parse("xMinYMin slice");
    EXPECT_TRUE(slice.isSlice());
    EXPECT_FALSE(slice.isMeet());
    EXPECT_TRUE(SVGpreserveAspectRatio::parse("xMidYMid").isMeet());

    // Meet counts only when the picture is not stretched.
    EXPECT_EQ(SVGpreserveAspectRatio::parse("none slice"), SVGpreserveAspectRatio::parse("none meet"));
    EXPECT_NE(SVGpreserveAspectRatio::parse("xMinYMin slice"),
              SVGpreserveAspectRatio::parse("xMinYMin meet"));
    // Both texts leave out the keyword and so mean meet; the vertical alignment alone makes them
    // unequal.
    EXPECT_NE(SVGpreserveAspectRatio::parse("xMinYMin"), SVGpreserveAspectRatio::parse("xMinYMid"));
}
