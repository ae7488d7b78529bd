/*
 * Judges names, relative paths and MD5 digests by their characters alone, without looking at the
 * disk, and replaces a file's contents through a temporary file. The path check runs the name
 * check on each part, so changing the name rule changes both.
 */
#include "keelson/package/checks.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <fstream>
#include <string_view>

namespace keelson::pkg {

bool isSafeName(std::string_view text)
{
    // One pass: a catalogue checks two names of each of its thousands of packages, and a
    // search for each forbidden character was a pass over the name per character.
    if (text.empty())
        return false;
    char previous = '\0';
    for (const char c : text) {
        // Two dots in a row fail anywhere, so "a..b" is refused as well as "..", while "a.b.c"
        // passes.
        if (c == '/' || c == '\\' || c == ':' || c == '\0' || (c == '.' && previous == '.'))
            return false;
        previous = c;
    }
    return true;
}

bool isSafeRelativePath(const std::string& text)
{
    if (text.empty())
        return false;
    for (const std::string& part : strutils::split(text, "/"))
        if (!isSafeName(part))
            return false;
    return true;
}

bool isMd5Text(std::string_view text, bool lowerCaseOnly)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        // "A" to "F" pass only when lowerCaseOnly is false; mixed case then passes too.
        if (!digit && !lower && (lowerCaseOnly || !upper))
            return false;
    }
    return true;
}

bool replaceFileContents(const KSPath& target, const std::string& bytes)
{
    KSPath temporary = target;
    temporary.concat(".new");
    {
        std::ofstream out(temporary.utf8Str(), std::ios::binary | std::ios::trunc);
        out << bytes;
        // Closing flushes buffered bytes, so a write error that shows up only then is still caught
        // by the test below.
        out.close();
        if (!out) {
            KS_LOG(KS_IO, KS_ALERT, "failed to write " << temporary);
            if (temporary.exists())
                temporary.remove();
            return false;
        }
    }
    // Until this rename the target has not been touched, so every earlier failure leaves its old
    // contents.
    if (!temporary.rename(target)) {
        KS_LOG(KS_IO, KS_ALERT, "failed to replace " << target);
        temporary.remove();
        return false;
    }
    return true;
}

} // namespace keelson::pkg
