#include "keelson/misc/simple_markdown.hpp"

namespace keelson::strutils {

std::string SimpleMarkdown::render(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    int blanks = 0;    // spaces and tabs since the last emitted character
    int newlines = 0;  // line feeds since the last emitted character

    for (char c : text) {
        if (c == ' ' || c == '\t') {
            ++blanks;
            continue;
        }
        if (c == '\n') {
            if (!lineStart && blanks >= 2) {
                out += '\n';  // hard line break
                lineStart = true;
            }
            ++newlines;
            blanks = 0;
            continue;
        }

        int n = out.empty() ? 0 : newlines;
        if (n >= 2) {
            out += "\n\n";  // paragraph break
            lineStart = true;
            n = 0;
        }
        if ((lineStart || n >= 1) && (c == '*' || c == '+' || c == '-')) {
            out += "\n\xE2\x80\xA2";  // list item: a bullet on a new line
        } else {
            if (!lineStart && (blanks > 0 || n >= 1))
                out += ' ';
            out += c;
        }
        lineStart = false;
        blanks = 0;
        newlines = 0;
    }
    return out;
}

}  // namespace keelson::strutils
