#include "keelson/misc/simple_markdown.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SimpleMarkdown, ParagraphsBreaksAndLists)
{
    struct Case {
        std::string markdown, text;
    };
    const Case cases[] = {
        {"one\ntwo", "one two"},
        {"one  \ntwo", "one\ntwo"},  // two blanks keep the line break
        {"one\n\n\ntwo", "one\n\ntwo"},
        {"a \t  b", "a b"},
        {"  \n\nlead", "lead"},
        {"text\n* item\n+ next", "text\n\xE2\x80\xA2 item\n\xE2\x80\xA2 next"},
        {"- a\n- b", "\n\xE2\x80\xA2 a\n\xE2\x80\xA2 b"},
        {"a - b", "a - b"},  // a dash inside a line is text
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keelson::strutils::SimpleMarkdown::render(c.markdown), c.text) << c.markdown;
}

}  // namespace
