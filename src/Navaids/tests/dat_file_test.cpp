#include "src/Navaids/dat_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using aerovane::leadingDouble;
using aerovane::leadingInt;

namespace {

// The number readers as they were, through the C library alone: what the readers must still
// give for every word.
bool plainDouble(const std::string& word, double& value)
{
    value = 0.0;
    const char* begin = word.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(parsed))
        return false;
    for (const char* p = begin; p < end; ++p)
        if (*p == 'x' || *p == 'X' || *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N')
            return false;
    value = parsed;
    return true;
}

bool plainInt(const std::string& word, int32_t& value)
{
    value = 0;
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

void expectSameAsPlain(const std::string& word)
{
    double got = -1.0, want = -1.0;
    const bool gotOk = leadingDouble(word, got), wantOk = plainDouble(word, want);
    EXPECT_EQ(gotOk, wantOk) << "'" << word << "'";
    // Bit for bit: the sign of a zero and the last bit of a rounding count.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "'" << word << "': " << got << " against " << want;
    int32_t gotInt = -1, wantInt = -1;
    EXPECT_EQ(leadingInt(word, gotInt), plainInt(word, wantInt)) << "'" << word << "'";
    EXPECT_EQ(gotInt, wantInt) << "'" << word << "'";
}

} // namespace

// The words of the data files and every form at the edges: signs, white space, points,
// exponents, hexadecimal, infinities, values out of range, words cut short.
TEST(DataFileNumbers, ReadTheSameAsTheCLibrary)
{
    const char* const words[] = {
        "", "0", "-0", "+0", "00", "7", "-7", "+7", " 7", "\t-7", "1.5", "-1.5", ".5", "-.5", "5.", ".", "-", "+",
        "-.", "e5", "1e5", "1E5", "1e+5", "1e-5", "1e", "1e+", "1.e3", "37.61900139", "-122.37489700", "0150.0300",
        "2999.7", "118.700", "00000000000000000000001.25", "1.7976931348623157e308", "1.7976931348623159e308",
        "1e308", "1e309", "-1e309", "1e-300", "4.9e-324", "2e-324", "1e-400", "2.2250738585072011e-308",
        "0.1000000000000000055511151231257827", "9007199254740993", "123456789012345678901234567890", "0x10",
        "0X1p3", "-0x1A", "0x", "inf", "-inf", "INF", "infinity", "nan", "-nan", "NaN(1)", "1.5x", "2n", "3i",
        "12abc", "4,5", "1_000", "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999",
        "1-2", "--1", "-+1", "1e5.5", "12 34", "\xEF\xBB\xBF" "5", "١٢"};
    for (const char* word : words)
        expectSameAsPlain(word);
    expectSameAsPlain(std::string("2\0" "5", 3));
}

// Random decimal words of every length, with and without exponents: long mantissas round
// at every bit.
TEST(DataFileNumbers, RandomDecimalsRoundAsTheCLibraryDoes)
{
    std::mt19937_64 rng(64);
    const std::string digits = "0123456789";
    std::uniform_int_distribution<int> digit(0, 9), length(1, 25), exponent(-330, 330), form(0, 7);
    for (int i = 0; i < 200000; ++i) {
        std::string word;
        const int shape = form(rng);
        if (shape & 1)
            word += '-';
        const int before = length(rng) - (shape == 2 ? 25 : 0);
        for (int d = 0; d < std::max(before, 0); ++d)
            word += digits[digit(rng)];
        if (shape & 2) {
            word += '.';
            for (int d = length(rng); d > 0; --d)
                word += digits[digit(rng)];
        }
        if (shape & 4)
            word += (digit(rng) < 5 ? "e" : "E") + std::to_string(exponent(rng));
        expectSameAsPlain(word);
        if (::testing::Test::HasFailure())
            break;
    }
}

namespace {

// The line reader as it was, a character at a time: what the reader must still give.
bool plainLine(std::istream& in, std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
    std::streambuf* buf = in.rdbuf();
    if (!buf || !in.good()) {
        in.setstate(std::ios::failbit);
        return false;
    }
    bool readAny = false;
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(readAny ? std::ios::eofbit : (std::ios::eofbit | std::ios::failbit));
            return readAny;
        }
        readAny = true;
        if (c == '\n')
            return true;
        if (line.size() < aerovane::kMaxDataLineLength)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
}

} // namespace

// Lines of every length about the reader's pieces and its bound, with and without a last
// line feed, carriage returns and zero bytes kept: the same lines, flags and stream states as
// a character at a time.
TEST(DataFileLines, ReadAsOneCharacterAtATime)
{
    const std::size_t bound = aerovane::kMaxDataLineLength;
    const std::size_t lengths[] = {0, 1, 2, 4094, 4095, 4096, 4097, 8190, 8191, 8192, bound - 1, bound, bound + 1,
                                   bound + 4095, 3 * bound + 7};
    std::vector<std::string> inputs = {"", "\n", "\n\n", "a", "a\n", "a\r\n", "a\r\nb", std::string("x\0y\n\0\n", 6),
                                       "1000 Version\n1 0 0 0 KSFO San Francisco\n99\n"};
    for (const std::size_t length : lengths) {
        std::string line(length, 'a');
        for (std::size_t i = 0; i < length; i += 997)
            line[i] = static_cast<char>('b' + i % 20);
        inputs.push_back(line);
        inputs.push_back(line + "\n");
        inputs.push_back(line + "\nnext");
        inputs.push_back("first\n" + line + "\r\n" + line);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::istringstream got(inputs[i]), want(inputs[i]);
        std::string gotLine, wantLine;
        for (int n = 0; n < 8; ++n) {
            bool gotLong = false, wantLong = false;
            const bool gotOk = aerovane::readDataLine(got, gotLine, gotLong);
            const bool wantOk = plainLine(want, wantLine, wantLong);
            ASSERT_EQ(gotOk, wantOk) << "input " << i << ", line " << n;
            ASSERT_EQ(gotLine, wantLine) << "input " << i << ", line " << n;
            ASSERT_EQ(gotLong, wantLong) << "input " << i << ", line " << n;
            ASSERT_EQ(got.rdstate(), want.rdstate()) << "input " << i << ", line " << n;
            if (!gotOk)
                break;
        }
    }
}

// Words split into a list kept from line to line are the words of a fresh split, whatever the
// list held before: longer lines, shorter ones, blank ones, tabs and carriage returns.
TEST(DataFileLines, WordsIntoAKeptListAreTheWordsOfAFreshSplit)
{
    const char* const lines[] = {"100 45.00 1 0 0.25 0 2 1 09L 51.4775 -0.4614 0 0 3 0 0 1 27R",
                                 "  1054  12345 ATIS  ",
                                 "",
                                 "\t \r",
                                 "a\tb\rc  d",
                                 "1 79 1 0 EGLL London Heathrow with a name much longer than any short string"};
    std::vector<std::string> kept;
    for (const char* line : lines) {
        aerovane::splitWordsInto(line, kept);
        EXPECT_EQ(kept, aerovane::splitWords(line)) << line;
    }
}
