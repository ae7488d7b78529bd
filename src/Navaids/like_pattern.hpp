#pragma once
// User text inside an SQL LIKE pattern: the cache's searches match "%" and "_" typed by the
// user as those characters, never as wildcards. The text is escaped with a backslash and the
// statement says so with an ESCAPE clause; the pattern is always bound, never pasted in.

#include <string>

namespace navsql {

/// The clause that goes after "LIKE ?n" of a statement given an escaped pattern.
inline constexpr const char* kLikeEscape = " ESCAPE '\\'";

/// `text` with "%", "_" and the backslash escaped, to go inside a LIKE pattern.
inline std::string escapeLike(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 1);
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace navsql
