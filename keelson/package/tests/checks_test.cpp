// The checks on catalogue texts that become names on disk, and what a package entry's
// validation makes of them.

#include "keelson/package/checks.hpp"
#include "keelson/package/package.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace pkg = keelson::pkg;
using namespace std::string_view_literals;

// Runs tables of texts through isSafeName and isMd5Text, then builds package entries from small
// property lists and checks how those same kinds of text decide whether an entry is valid. The
// first two tests call the checks directly. The third goes the whole way from XML text through a
// property node to a Package, so it also covers which fields an entry must have. Each table row is
// traced by its own text or name, so a failure shows which row caused it.
TEST(PackageChecks, SafeNamesStayInsideTheirParent)
{
    // The rows with an embedded null need the sv suffix: "a\0b"sv is three characters long, while
    // a plain literal would end at the null and be tested as "a", a name that passes.
    const struct {
        std::string_view text;
        bool safe;
    } cases[] = {
        {"Petrel", true},      {"a.b", true},          {".hidden", true},      {"trailing.", true},
        {".", true},           {"a.b.c", true},        {"x-y_z 1", true},      {"", false},
        {"..", false},         {"a..b", false},        {"...", false},         {"end..", false},
        {"a/b", false},        {"/", false},           {"a\\b", false},        {"C:", false},
        {"a\0b"sv, false},     {"\0"sv, false},        {"../x", false},        {"x/..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(pkg::isSafeName(c.text), c.safe);
        // Asked again through a std::string, whose length also counts embedded nulls, so both
        // forms must give the same answer.
        EXPECT_EQ(pkg::isSafeName(std::string(c.text)), c.safe);
    }
}

TEST(PackageChecks, Md5TextIsThirtyTwoHexDigits)
{
    // The rows of 31 and 33 digits sit on either side of the required length. The row with the
    // null has 16 + 1 + 15 = 32 characters, so only the null can fail it. Its literal is split
    // because "\012" would be read as one octal escape.
    const struct {
        std::string_view text;
        bool anyCase;
        bool lowerOnly;
    } cases[] = {
        {"0123456789abcdef0123456789abcdef", true, true},
        {"0123456789ABCDEF0123456789abcdef", true, false},
        {"0123456789abcdef0123456789abcde", false, false},
        {"0123456789abcdef0123456789abcdef0", false, false},
        {"0123456789abcdef0123456789abcdeg", false, false},
        {"0123456789abcdef\0" "123456789abcdef"sv, false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // The second argument demands lowercase: with false, the row containing "ABCDEF" passes,
        // with true it fails.
        EXPECT_EQ(pkg::isMd5Text(c.text, false), c.anyCase);
        EXPECT_EQ(pkg::isMd5Text(c.text, true), c.lowerOnly);
    }
}

// An entry's validation and tags as read from its node: what validate() answers later
// agrees with what the entry was found to be when it was read.
TEST(PackageChecks, EntriesAreValidatedAndTaggedAsRead)
{
    // Mixed case on purpose: an entry's digest is accepted with uppercase digits.
    const std::string sum = "<md5>0123456789ABCDEF0123456789abcdef</md5>";
    // Tags are compared as a set, so neither order nor repeats count: Jet, JET, b and a come out
    // as a, b and jet, folded to lowercase. Invalid rows expect no tags because they list none.
    const struct {
        const char* name;
        std::string body;
        bool valid;
        std::set<std::string> tags;
    } cases[] = {
        {"plain", "<id>p</id><name>P</name><dir>P.d</dir>", true, {}},
        {"digest-and-path", "<id>p</id><name>P</name><dir>P</dir>" + sum + "<archive-path>a/b.c</archive-path>", true, {}},
        {"empty-digest", "<id>p</id><name>P</name><dir>P</dir><md5></md5>", true, {}},
        {"tags", "<id>p</id><name>P</name><dir>P</dir><tag>Jet</tag><tag>JET</tag><tag>b</tag><tag>a</tag>", true,
         {"a", "b", "jet"}},
        {"one-tag", "<id>p</id><name>P</name><dir>P</dir><tag>Ab</tag>", true, {"ab"}},
        {"no-id", "<name>P</name><dir>P</dir>", false, {}},
        {"no-name", "<id>p</id><dir>P</dir>", false, {}},
        {"empty-name", "<id>p</id><name></name><dir>P</dir>", false, {}},
        {"no-dir", "<id>p</id><name>P</name>", false, {}},
        {"empty-dir", "<id>p</id><name>P</name><dir></dir>", false, {}},
        {"dir-dots", "<id>p</id><name>P</name><dir>a..b</dir>", false, {}},
        {"dir-colon", "<id>p</id><name>P</name><dir>C:</dir>", false, {}},
        {"id-slash", "<id>a/p</id><name>P</name><dir>P</dir>", false, {}},
        {"second-dir-ignored", "<id>p</id><name>P</name><dir>P</dir><dir>../x</dir>", true, {}},
        {"bad-digest", "<id>p</id><name>P</name><dir>P</dir><md5>xyz</md5>", false, {}},
        {"bad-path", "<id>p</id><name>P</name><dir>P</dir><archive-path>a/../b</archive-path>", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "<PropertyList>" + c.body + "</PropertyList>";
        KSPropertyNode_ptr node(new KSPropertyNode);
        // The text is parsed from memory with its length given, and the entry then reads its
        // fields from the filled node.
        readProperties(text.data(), static_cast<int>(text.size()), node.get());
        pkg::PackageRef package(new pkg::Package(node, nullptr));
        EXPECT_EQ(package->validAsRead(), c.valid);
        // Asked after validAsRead, so the answer found while reading and the one worked out now
        // are held to the same expectation.
        EXPECT_EQ(package->validate(), c.valid);
        EXPECT_EQ(package->tags(), c.tags);
    }
}

} // namespace
