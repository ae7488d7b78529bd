// A tiny markdown-to-plain-text renderer for short help and description texts (the script
// function parse_markdown). It knows paragraphs, hard line breaks (two blanks before a line
// end) and list items ("*", "+" or "-" at the start of a line, shown as bullets); everything
// else is copied, with runs of blanks and single line ends folded into one space.
//
// Threads: any thread; render() keeps no state between calls.

#pragma once

#include <string>

namespace keelson::strutils {

class SimpleMarkdown
{
public:
    static std::string render(const std::string& text);
};

}  // namespace keelson::strutils
