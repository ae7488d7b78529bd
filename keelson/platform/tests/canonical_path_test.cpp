// Canonical names: links followed wherever they lie in a path (relative and absolute targets,
// a link to a link, a link followed by ".."), the part that does not exist kept as written,
// and a loop refused; a walk from a resolved base says what it found at the end.

#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/descriptor_io.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace kp = keelson::platform;

class CanonicalPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int error = 0;
        const auto folder = kp::makeTemporaryDirectory("ks-canonical-", error);
        ASSERT_TRUE(folder);
        made = *folder;
        // The temporary folder itself may lie behind a link (/tmp on some systems).
        const auto resolved = kp::resolvePath(made);
        ASSERT_TRUE(resolved);
        root = *resolved;
        ASSERT_EQ(kp::makeDirectory(root + "/a", 0755), 0);
        const int fd = kp::createNewFileDescriptor(root + "/a/f");
        ASSERT_GE(fd, 0);
        kp::closeDescriptor(fd);
        const std::vector<std::pair<std::string, std::string>> links = {
            {"a", "rel"},
            {root + "/a", "abs"},
            {"..", "a/up"},
            {"rel/f", "chain"},
            {"missing/x", "dangling"},
            {"loop2", "loop1"},
            {"loop1", "loop2"},
            // A target longer than the rest of the path it is spliced into.
            {"a/../a/./../a/../a/../a/../a/../a/../a/../a", "long"},
        };
        for (const auto& [target, link] : links) {
            ASSERT_EQ(kp::makeSymbolicLink(target, root + "/" + link), 0) << link;
            names.push_back(link);
        }
    }

    void TearDown() override
    {
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            kp::removeFile(root + "/" + *it);
        kp::removeFile(root + "/a/f");
        kp::removeDirectory(root + "/a");
        kp::removeDirectory(made);
    }

    std::string made, root;
    std::vector<std::string> names;
};

TEST_F(CanonicalPathTest, LinksAreFollowedWhereverTheyLie)
{
    struct Case {
        const char* path;      // below the test's folder
        const char* expected;  // below the test's folder; nullptr for no answer
    };
    const Case cases[] = {
        {"a/f", "a/f"},
        {"a/../a/f", "a/f"},
        {"a/", "a"},
        {"a/./f/", "a/f"},
        {"a/f/..", "a"},  // the kernel refuses a file as a folder; the name is still given
        {"rel/f", "a/f"},
        {"abs/f", "a/f"},
        {"rel/../a/f", "a/f"},  // ".." after a link leaves its target, not the link's folder
        {"a/up/a/f", "a/f"},
        {"chain", "a/f"},
        {"rel/", "a"},
        {"long/f", "a/f"},
        {"dangling/y", "missing/x/y"},
        {"missing/../rel/f", "a/f"},
        {"a/new/../f", "a/f"},
        {"a/new/file", "a/new/file"},
        {"missing", "missing"},
        {"loop1/x", nullptr},
        {"loop2", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = kp::resolvePath(root + "/" + c.path);
        if (!c.expected) {
            EXPECT_FALSE(got) << c.path << " gave " << got.value_or("");
            continue;
        }
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(*got, root + "/" + c.expected) << c.path;
        // The walk from a resolved base gives the same name without asking about the base.
        EXPECT_EQ(kp::resolvePathWithin(root, c.path), got) << c.path;
    }
}

TEST_F(CanonicalPathTest, TheRootAndDoubledSlashes)
{
    EXPECT_EQ(kp::resolvePath("/"), "/");
    EXPECT_EQ(kp::resolvePath("//"), "/");
    EXPECT_EQ(kp::resolvePath("/.."), "/");
    EXPECT_EQ(kp::resolvePath("/" + root + "//a///f"), root + "/a/f");
}

TEST_F(CanonicalPathTest, AWalkFromABaseSaysWhatItEndedOn)
{
    struct Case {
        const char* rest;
        kp::Existence expected;
    };
    const Case cases[] = {
        {"a/f", kp::Existence::Yes},
        {"chain", kp::Existence::Yes},
        {"a/none", kp::Existence::No},
        {"dangling", kp::Existence::No},
        {"a/..", kp::Existence::Unknown},
    };
    for (const Case& c : cases) {
        kp::Existence exists = kp::Existence::Unknown;
        EXPECT_TRUE(kp::resolvePathWithin(root, c.rest, &exists)) << c.rest;
        EXPECT_EQ(exists, c.expected) << c.rest;
    }
    kp::Existence exists = kp::Existence::Yes;
    EXPECT_FALSE(kp::resolvePathWithin("relative/base", "a/f", &exists)) << "a base must be absolute";
    EXPECT_EQ(exists, kp::Existence::Unknown);
}

} // namespace
