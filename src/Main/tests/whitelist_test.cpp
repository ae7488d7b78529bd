// The whitelist of readable and writable paths, its start-up probes, and the low-pass step.

#include "src/Main/whitelist.hpp"

#include "src/Main/standins.hpp"
#include "test_support.hpp"

#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/links.hpp"

#include <cmath>

namespace {

struct Case {
    const char* relative;  // below the folder holding the home folder "h"
    bool write;
    bool allowed;
};

// The home folder is <base>/h; <base>/hx is a sibling whose name begins like it.
const Case kHomeCases[] = {
    {"h/x.sav", true, true},
    {"h/sub/x.sav", true, true},
    {"h/cache/a/b", true, true},
    {"h/.sav", true, true},
    {"h/Export/report.csv", true, true},
    {"h/aircraft-data/petrel.xml", true, true},
    {"h/Input/Joysticks/stick.xml", true, true},
    {"h/x.xml", true, false},
    {"h/state/x.txt", true, false},
    {"h", true, false},
    {"h/../x.log", true, false},
    {"h.sav", true, false},
    {"hx/a.sav", true, false},
    {"h", false, true},
    {"h/anything", false, true},
    {"h/a/b", false, true},
    {"h/sub/../x.log", true, true},
    // The simulator's own logs: readable, written only by the simulator.
    {"h/vanesim.log", true, false},
    {"h/vanesim_0.log", true, false},
    {"h/vanesim_10.log", true, false},
    {"h/Export/../vanesim.log", true, false},
    {"h/vanesim.log", false, true},
    {"h/vanesim_.log", true, true},
    {"h/vanesim_0a.log", true, true},
    {"h/Export/vanesim.log", true, true},
    {"hx/file", false, false},
    {"h/../hx/file", false, false},
};

class WhitelistTest : public avtest::GlobalsTest
{
protected:
    // Home folder `base`/h, data root `base`/data.
    void useBase(const KSPath& newBase)
    {
        base = newBase;
        globals->setHomeDir(base / "h");
        globals->setDataRoot(data);
        avInitAllowedPaths();
    }

    KSPath base;
};

void makeLink(const std::string& target, const std::string& linkPath)
{
    ASSERT_EQ(keelson::platform::makeSymbolicLink(target, linkPath), 0) << linkPath;
}

void checkTable(const KSPath& base)
{
    for (const Case& c : kHomeCases) {
        const KSPath path = base / c.relative;
        EXPECT_EQ(!avValidatePath(path, c.write).isNull(), c.allowed)
            << path.utf8Str() << (c.write ? " write" : " read");
    }
}

TEST_F(WhitelistTest, AnswersForAHomeFolderAsTheTablesSay)
{
    keelson::Dir(root / "h").create(0755);
    useBase(root);
    checkTable(root);
}

TEST_F(WhitelistTest, AnswersForTheLiteralHomeTmpH)
{
    // /tmp/h is only named, never created; when something is there already its answers
    // would depend on it, so the table is then run on our own folder only (above).
    if (keelson::platform::isSymbolicLink("/tmp/h") || keelson::platform::pathExists("/tmp/h"))
        GTEST_SKIP() << "/tmp/h exists on this machine";
    useBase(KSPath("/tmp"));
    checkTable(KSPath("/tmp"));
    EXPECT_EQ(avValidatePath(std::string("/tmp/h/x.sav"), true).utf8Str(), "/tmp/h/x.sav");
}

TEST_F(WhitelistTest, AllowedPathsComeBackInCanonicalForm)
{
    useBase(root);
    const std::string canonical = *keelson::platform::resolvePath((root / "h/x.sav").utf8Str());
    EXPECT_EQ(avValidatePath((root / "h/sub/.././x.sav").utf8Str(), true).utf8Str(), canonical);
}

TEST_F(WhitelistTest, SymbolicLinkInsideAnAllowedFolderCannotReachOutside)
{
    keelson::Dir(root / "h").create(0755);
    keelson::Dir(root / "secret").create(0755);
    avtest::writeFile(root / "secret/key.txt", "x");
    useBase(root);
    makeLink((root / "secret").utf8Str(), (root / "h/cache").utf8Str());
    makeLink((root / "secret").utf8Str(), (data / "escape").utf8Str());

    EXPECT_TRUE(avValidatePath(root / "h/cache/new.sav", true).isNull());
    EXPECT_TRUE(avValidatePath(root / "h/cache/key.txt", false).isNull());
    EXPECT_TRUE(avValidatePath(data / "escape/key.txt", false).isNull());
    // "link/.." is the folder above the link's target, as the kernel sees it.
    EXPECT_TRUE(avValidatePath(root / "h/cache/../h2.sav", true).isNull());
    // A link that stays inside is judged by its target, which is allowed.
    makeLink((root / "h").utf8Str(), (root / "h/self").utf8Str());
    EXPECT_FALSE(avValidatePath(root / "h/self/x.sav", true).isNull());
}

TEST_F(WhitelistTest, HomeReachedThroughALinkIsStillTheHome)
{
    keelson::Dir(root / "real").create(0755);
    makeLink((root / "real").utf8Str(), (root / "h").utf8Str());
    useBase(root);
    EXPECT_FALSE(avValidatePath(root / "h/x.sav", true).isNull());
    EXPECT_FALSE(avValidatePath(root / "real/x.sav", true).isNull());
    EXPECT_TRUE(avValidatePath(root / "h/x.xml", true).isNull());
}

TEST_F(WhitelistTest, LinkLoopIsRefused)
{
    keelson::Dir(root / "h").create(0755);
    useBase(root);
    makeLink((root / "h/loop").utf8Str(), (root / "h/loop").utf8Str());
    EXPECT_TRUE(avValidatePath(root / "h/loop/x.sav", true).isNull());
}

TEST_F(WhitelistTest, DotDotOutOfTheDataRootIsRefused)
{
    keelson::Dir(root / "outside").create(0755);
    useBase(root);
    EXPECT_FALSE(avValidatePath(data / "Aircraft/petrel/model.xml", false).isNull());
    EXPECT_TRUE(avValidatePath(data / "Aircraft/../../outside/file", false).isNull());
}

TEST_F(WhitelistTest, ReadAllowedFoldersAreReadableButNotWritable)
{
    keelson::Dir(root / "scenery").create(0755);
    globals->appendSceneryPath(root / "scenery");
    globals->appendSceneryPath(root / "missing-scenery");
    useBase(root);
    EXPECT_FALSE(avValidatePath(root / "scenery/Terrain/tile.stg", false).isNull());
    EXPECT_TRUE(avValidatePath(root / "scenery/x.sav", true).isNull());
    EXPECT_TRUE(avValidatePath(root / "missing-scenery/tile.stg", false).isNull());
}

TEST_F(WhitelistTest, RebuildingReplacesTheLists)
{
    useBase(root);
    const size_t readCount = avAllowedReadPatterns().size();
    avInitAllowedPaths();
    EXPECT_EQ(avAllowedReadPatterns().size(), readCount);
    EXPECT_EQ(avAllowedWritePatterns().size(), 10u);
}

TEST_F(WhitelistTest, HomeInsideTheDataRootFailsTheStartUpProbes)
{
    globals->setDataRoot(data);
    globals->setHomeDir(data / "home");
    try {
        avInitAllowedPaths();
        FAIL() << "the probes should have failed";
    } catch (const AVFatalError& e) {
        EXPECT_NE(std::string(e.getMessage()).find("must not be inside"), std::string::npos);
    }
}

TEST_F(WhitelistTest, EmptyFolderIsFatal)
{
    // A home folder but no data root yet: the start-up order was broken.
    EXPECT_THROW(avInitAllowedPaths(), AVFatalError);
}

TEST_F(WhitelistTest, UnresolvableHomeIsFatal)
{
    makeLink((root / "h").utf8Str(), (root / "h").utf8Str());  // a link to itself
    globals->setDataRoot(data);
    globals->setHomeDir(root / "h");
    EXPECT_THROW(avInitAllowedPaths(), AVFatalError);
}

TEST(WhitelistBeforeInit, EveryPathIsRefusedWhileTheListsAreEmpty)
{
    // What a process sees before its first avInitAllowedPaths: the other tests of this binary
    // build the lists, so the check runs in a fresh copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool refused = avAllowedReadPatterns().empty() && avAllowedWritePatterns().empty()
                                 && avValidatePath(std::string("/tmp/x.sav"), true).isNull()
                                 && avValidatePath(std::string("/tmp/x.sav"), false).isNull()
                                 && avValidatePath(std::string("/"), false).isNull();
            std::exit(refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LowPass, FollowsTheFirstOrderLag)
{
    struct {
        double ratio, expected;
    } cases[] = {{0.1, 11.0}, {1.0, 20.0 - 10.0 * std::exp(-1.0)}, {6.0, 20.0}, {-0.5, 10.0}, {-2.0, 20.0},
                 {0.2, 20.0 - 10.0 * std::exp(-0.2)}, {5.0, 20.0 - 10.0 * std::exp(-5.0)}};
    for (const auto& c : cases)
        EXPECT_NEAR(avGetLowPass(10.0, 20.0, c.ratio), c.expected, 1e-12) << c.ratio;
}

} // namespace
