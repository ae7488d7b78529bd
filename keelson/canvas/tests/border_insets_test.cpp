// Border lists as elements and windows read them: side copying, percent, keywords, and
// texts that give no value.

#include "keelson/canvas/border_insets.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using keelson::canvas::BorderInsets;
using keelson::canvas::IntRect;

namespace {

struct ParseCase {
    const char* text;
    BorderInsets::Offsets offsets;
    const char* keyword;
};

} // namespace

TEST(BorderInsets, SidesAreCopiedAndKeywordsKept)
{
    const ParseCase cases[] = {
        {"10", {10, 10, 10, 10}, ""},
        {"10 20", {10, 20, 10, 20}, ""},
        {"10 20 30", {10, 20, 30, 20}, ""},
        {"10 20 30 40", {10, 20, 30, 40}, ""},
        {"10 20 30 40 50", {10, 20, 30, 40}, ""},      // a fifth number is not read
        {"10 20 30 40 fill", {10, 20, 30, 40}, ""},    // nor a keyword after the fourth
        {"10 fill", {10, 10, 10, 10}, "fill"},
        {"fill 10", {10, 10, 10, 10}, "fill"},
        {"fill\t\n 10  repeat", {10, 10, 10, 10}, "repeat"},  // the later keyword wins
        {"-5", {0, 0, 0, 0}, ""},
        {"5px", {5, 5, 5, 5}, ""},
        {"-nan", {0, 0, 0, 0}, ""},
        {"none", {0, 0, 0, 0}, ""},
        {"10 20 none", {0, 0, 0, 0}, ""},
        {"   ", {0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const BorderInsets insets = BorderInsets::parse(c.text);
        EXPECT_TRUE(insets.isValid());
        EXPECT_EQ(insets.offsets(), c.offsets);
        EXPECT_EQ(insets.keyword(), c.keyword);
    }
}

TEST(BorderInsets, NoneAndEmptyTexts)
{
    EXPECT_FALSE(BorderInsets::parse("").isValid());
    EXPECT_EQ(BorderInsets::parse(""), BorderInsets());
    EXPECT_TRUE(BorderInsets().isNone());
    EXPECT_TRUE(BorderInsets::parse("none").isNone());
    EXPECT_TRUE(BorderInsets::parse(" ").isNone());
    EXPECT_FALSE(BorderInsets::parse("0 0 0 1").isNone());
}

TEST(BorderInsets, PercentSidesScaleWithTheRectangle)
{
    const IntRect size{10, 20, 210, 120};  // 200 wide, 100 high
    const BorderInsets percent = BorderInsets::parse("25%");
    EXPECT_EQ(percent.offsets(), (BorderInsets::Offsets{0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_EQ(percent.percent(), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(percent.toAbsolute(size), (BorderInsets::Offsets{25, 50, 25, 50}));
    EXPECT_EQ(percent.toRelative(size), (BorderInsets::Offsets{0.25f, 0.25f, 0.25f, 0.25f}));

    const BorderInsets pixels = BorderInsets::parse("10");
    EXPECT_EQ(pixels.toAbsolute(size), (BorderInsets::Offsets{10, 10, 10, 10}));
    EXPECT_EQ(pixels.toRelative(size), (BorderInsets::Offsets{0.1f, 0.05f, 0.1f, 0.05f}));

    // Mixed units keep their flags through the copies: "10 50%" is 10 px top and bottom.
    const BorderInsets mixed = BorderInsets::parse("10 50%");
    EXPECT_EQ(mixed.toAbsolute(size), (BorderInsets::Offsets{10, 100, 10, 100}));

    // Not valid gives zeros; an empty rectangle gives no infinities.
    EXPECT_EQ(BorderInsets().toAbsolute(size), (BorderInsets::Offsets{}));
    EXPECT_EQ(BorderInsets().toRelative(size), (BorderInsets::Offsets{}));
    EXPECT_EQ(pixels.toRelative(IntRect{}), (BorderInsets::Offsets{}));
}

TEST(BorderInsets, TextsThatAreNoNumberOrTooLargeGiveNoValue)
{
    for (const char* text : {"%", "#", "10 #", "10 20 .%"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(BorderInsets::parse(text), std::invalid_argument);
    }
    for (const char* text : {"1e50", "10 -1e50", "+inf", "10 1e39%"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(BorderInsets::parse(text), std::out_of_range);
    }
    // A caller assigning the result keeps what it had.
    BorderInsets kept = BorderInsets::parse("7");
    try {
        kept = BorderInsets::parse("%");
    } catch (const std::invalid_argument&) {
    }
    EXPECT_EQ(kept.offsets(), (BorderInsets::Offsets{7, 7, 7, 7}));
}
