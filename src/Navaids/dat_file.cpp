#include "src/Navaids/dat_file.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <algorithm>

namespace aerovane {

bool readDataLine(std::istream& in, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    if (!in.rdbuf() || !in.good()) {
        in.setstate(std::ios::failbit);
        return false;
    }
    // The stream's own line reader finds the line feed in its buffer a stretch at a time (a
    // character at a time cost more than the inflating of the file); pieces of a long line
    // are joined up to the bound, the rest read and dropped.
    char piece[4096];
    bool readAny = false;
    for (;;) {
        in.getline(piece, sizeof piece);
        const std::ios::iostate state = in.rdstate();
        const bool atEnd = (state & std::ios::eofbit) != 0;
        const bool full = !atEnd && (state & std::ios::failbit) != 0;
        // Without an end or a full piece the line feed was read: it is counted, not kept.
        const std::size_t kept = static_cast<std::size_t>(in.gcount()) - (atEnd || full ? 0 : 1);
        if (in.gcount() > 0)
            readAny = true;
        const std::size_t room = kMaxDataLineLength - line.size();
        line.append(piece, std::min(kept, room));
        if (kept > room)
            tooLong = true;
        if (state & std::ios::badbit)
            return readAny;
        if (atEnd) {
            // A last line without its line feed is a line; only nothing at all fails.
            in.clear(readAny ? std::ios::eofbit : (std::ios::eofbit | std::ios::failbit));
            return readAny;
        }
        if (!full)
            return true;
        in.clear(state & ~std::ios::failbit);
    }
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
} // namespace

namespace {

bool startsPlainNumber(const char* p) { return (*p >= '0' && *p <= '9') || *p == '-' || *p == '.'; }

// The slow path of leadingDouble: the C library's reader and its every form.
bool leadingDoubleByStrtod(const std::string& word, double& value)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(parsed))
        return false;
    // Only decimal numbers: strtod also takes "inf", "nan" and hexadecimal forms.
    for (const char* p = begin; p < end; ++p)
        if (*p == 'x' || *p == 'X' || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N')
            return false;
    value = parsed;
    return true;
}

bool leadingIntByStrtoll(const std::string& word, int32_t& value)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

} // namespace

// A word that starts with a digit, a minus or a point, read in full by std::from_chars (which
// rounds as the C library does: the same double), is read without the C library's reader,
// which costs some fourfold. Everything else takes that reader as before: white space or a
// plus in front, a number out of range, and a stop where the C reader might read on (the 'x'
// of a hexadecimal form; "inf" and "nan" are refused either way).
bool leadingDouble(const std::string& word, double& value)
{
    value = 0.0;
    const char* begin = word.c_str();
    if (startsPlainNumber(begin)) {
        double parsed = 0.0;
        const auto [end, error] = std::from_chars(begin, begin + word.size(), parsed, std::chars_format::general);
        if (error == std::errc() && *end != 'x' && *end != 'X') {
            if (!std::isfinite(parsed))
                return false;
            value = parsed;
            return true;
        }
    }
    return leadingDoubleByStrtod(word, value);
}

// The same for an integer: digits or a minus in front read by std::from_chars; white space, a
// plus or a number out of range by the C library's reader.
bool leadingInt(const std::string& word, int32_t& value)
{
    value = 0;
    const char* begin = word.c_str();
    if ((*begin >= '0' && *begin <= '9') || *begin == '-') {
        int32_t parsed = 0;
        const auto [end, error] = std::from_chars(begin, begin + word.size(), parsed, 10);
        if (error == std::errc()) {
            value = parsed;
            return true;
        }
    }
    return leadingIntByStrtoll(word, value);
}

std::vector<std::string> splitWords(const std::string& line, std::size_t maxParts)
{
    const std::size_t n = line.size();
    // Counted first, so that the list is made once: a runway line has 26 words, and growing
    // to them moved the words five times.
    std::size_t count = 0;
    for (std::size_t j = 0; j < n; ++j)
        if (!isBlank(line[j]) && (j == 0 || isBlank(line[j - 1])))
            ++count;
    if (maxParts > 0)
        count = std::min(count, maxParts);
    std::vector<std::string> words;
    words.reserve(count);
    std::size_t i = 0;
    while (i < n) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        if (maxParts > 0 && words.size() + 1 == maxParts) {
            std::size_t last = n;
            while (last > i && isBlank(line[last - 1]))
                --last;
            words.emplace_back(line, i, last - i);
            break;
        }
        const std::size_t start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        words.emplace_back(line, start, i - start);
    }
    return words;
}

void splitWordsInto(std::string_view line, std::vector<std::string>& words)
{
    const std::size_t n = line.size();
    std::size_t count = 0;
    for (std::size_t j = 0; j < n; ++j)
        if (!isBlank(line[j]) && (j == 0 || isBlank(line[j - 1])))
            ++count;
    words.resize(count);
    std::size_t i = 0;
    for (std::size_t k = 0; k < count; ++k) {
        while (isBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        words[k].assign(line.data() + start, i - start);
    }
}

} // namespace aerovane
