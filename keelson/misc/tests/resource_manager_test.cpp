/*
 * Follows resource names through the process-wide ResourceManager: the order in which providers
 * are asked, the confinement of names to the served folders, and what happens when folders or
 * providers change. The manager is shared state, so the fixture resets it before and after each
 * test to keep providers from leaking into the next. Lookups return names with links resolved, so
 * expected paths go through opened() before they are compared. Providers are handed over as raw
 * pointers and belong to the manager until removeProvider() gives them back.
 */
#include "keelson/misc/resource_manager.hpp"

#include "log_capture.hpp"
#include "scratch_folder.hpp"

#include "keelson/platform/canonical_path.hpp"

#include <gtest/gtest.h>

using keelson::BasePathProvider;
using keelson::ResourceManager;
using keelson::ResourceProvider;
using namespace keelson::testing;

namespace {

// Answers every name with its own tag, and records that it was asked.
class TagProvider : public ResourceProvider
{
public:
    // `asked` belongs to the test and must outlive the last lookup that reaches this provider.
    TagProvider(int priority, std::string tag, std::vector<std::string>* asked)
        : ResourceProvider(priority), _tag(std::move(tag)), _asked(asked) {}
    // The null path means "not found here", so the search moves on and a single lookup visits
    // every provider. The method is const, yet it can record the call because the list lies behind
    // a pointer.
    KSPath resolve(const std::string&, const KSPath&) const override
    {
        _asked->push_back(_tag);
        return KSPath();
    }

private:
    std::string _tag;
    std::vector<std::string>* _asked;
};

// The name the kernel reaches for a path, as lookups return it.
std::string opened(const std::string& path)
{
    // A name that cannot be resolved gives a readable mismatch in the test output, where value()
    // would throw.
    return keelson::platform::resolvePath(path).value_or("(unresolvable)");
}

class ResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { ResourceManager::reset(); }
    // Runs before `dir` is destroyed, so the manager lets go of its folders while they still
    // exist.
    void TearDown() override { ResourceManager::reset(); }
    ScratchFolder dir;
};

TEST_F(ResourceManagerTest, ProvidersAreAskedByPriorityThenInsertionOrder)
{
    std::vector<std::string> asked;
    ResourceManager* rm = ResourceManager::instance();
    // The order of adding is mixed on purpose: neither insertion order nor its reverse gives the
    // expected result. Higher priorities come first, and the two providers with 1000 keep the
    // order in which they were added.
    rm->addProvider(new TagProvider(0, "0", &asked));
    rm->addProvider(new TagProvider(1000, "1000a", &asked));
    rm->addProvider(new TagProvider(10, "10", &asked));
    rm->addProvider(new TagProvider(1000, "1000b", &asked));
    rm->addProvider(new TagProvider(-10, "-10", &asked));
    EXPECT_TRUE(rm->findPath("anything").isNull());
    EXPECT_EQ(asked, (std::vector<std::string>{"1000a", "1000b", "10", "0", "-10"}));
}

TEST_F(ResourceManagerTest, ContextFirstThenFirstAnsweringProvider)
{
    writeFile(dir / "context/Models/m.ac", "context");
    writeFile(dir / "high/Models/m.ac", "high");
    writeFile(dir / "low/Models/m.ac", "low");
    writeFile(dir / "low/only-low.xml", "");
    ResourceManager* rm = ResourceManager::instance();
    // The low priority is added first, so insertion order alone would pick the wrong
    // "Models/m.ac".
    rm->addBasePath(KSPath(dir / "low"), 0);
    rm->addBasePath(KSPath(dir / "high"), 1000);

    // The context folder wins even over the provider with priority 1000.
    EXPECT_EQ(rm->findPath("Models/m.ac", KSPath(dir / "context")).utf8Str(),
              opened(dir / "context/Models/m.ac"));
    EXPECT_EQ(rm->findPath("Models/m.ac").utf8Str(), opened(dir / "high/Models/m.ac"));
    // Neither the context nor the high folder has this file, so the search has to fall through to
    // the last provider.
    EXPECT_EQ(rm->findPath("only-low.xml", KSPath(dir / "context")).utf8Str(),
              opened(dir / "low/only-low.xml"));
    EXPECT_TRUE(rm->findPath("missing.xml").isNull());

    // A provider can be asked directly, without the manager, and gives a resolved name as well.
    const BasePathProvider base(KSPath(dir / "low"), 0);
    EXPECT_EQ(base.resolve("Models/m.ac", KSPath()).utf8Str(), opened(dir / "low/Models/m.ac"));
    EXPECT_TRUE(base.resolve("Models/none.ac", KSPath()).isNull());
}

TEST_F(ResourceManagerTest, NamesNeverLeaveTheFoldersTheirProvidersServe)
{
    writeFile(dir / "data/Aircraft/petrel/Models/petrel.xml", "");
    writeFile(dir / "data/Sounds/engine.wav", "");
    // The file really exists just outside "data", so a null answer for it cannot be put down to a
    // missing file.
    writeFile(dir / "secret.txt", "not data");
    writeFile(dir / "elsewhere/deep/x.xml", "");
    // This is what "link/../secret.xml" opens when the link is followed first: "elsewhere/deep"
    // and then up one. Judged by its text alone, the name would seem to stay in "data".
    writeFile(dir / "elsewhere/secret.xml", "not data either");
    // Links inside the data folder: one to a folder outside it, one to a folder inside it.
    std::filesystem::create_symlink(dir / "elsewhere/deep", dir / "data/link");
    // A link that ends inside the served folder is allowed, and the answer is the name of its
    // target.
    std::filesystem::create_symlink(dir / "data/Sounds", dir / "data/Aircraft/petrel/sounds");
    ResourceManager* rm = ResourceManager::instance();
    rm->addBasePath(KSPath(dir / "data"), 0);
    // Three ".." lead from here up to "data", which is why "../../../Sounds/engine.wav" is still
    // inside a served folder although it leaves the context.
    const KSPath context(dir / "data/Aircraft/petrel/Models");

    struct Case {
        std::string resource;
        bool withContext;
        std::string found;  // "" when refused
    };
    const Case cases[] = {
        // ".." that stays inside a served folder is how data files name their neighbours;
        // the lookup gives the normalised name.
        {"Aircraft/petrel/../../Sounds/engine.wav", false, "data/Sounds/engine.wav"},
        {"../../../Sounds/engine.wav", true, "data/Sounds/engine.wav"},
        {"Aircraft/petrel/sounds/engine.wav", false, "data/Sounds/engine.wav"},
        {"../sounds/engine.wav", true, "data/Sounds/engine.wav"},
        {"../secret.txt", false, ""},
        {"Sounds/../../secret.txt", false, ""},
        {"../../../../../secret.txt", true, ""},
        // A link that points out of the folder leads nowhere, with ".." after it or not.
        {"link/../secret.xml", false, ""},
        {"link/x.xml", false, ""},
        {"../../../link/../secret.xml", true, ""},
        {"../../../link/x.xml", true, ""},
    };
    // The second pass answers from the folders the first one resolved and kept.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            LogCapture log;
            const KSPath found = rm->findPath(c.resource, c.withContext ? context : KSPath());
            // A null path alone would also fit a missing file; the "refused: " text with the name
            // shows that the lookup turned it down.
            if (c.found.empty()) {
                EXPECT_TRUE(found.isNull()) << c.resource << " gave " << found.utf8Str();
                const auto messages = log.take();
                // Has to stop the test when the list is empty, since at(0) would throw.
                ASSERT_FALSE(messages.empty()) << c.resource;
                EXPECT_NE(messages.at(0).text.find("refused: " + c.resource), std::string::npos) << c.resource;
            } else {
                EXPECT_EQ(found.utf8Str(), opened(dir / c.found)) << c.resource;
                // An accepted name must not leave a warning behind.
                EXPECT_TRUE(log.take().empty()) << c.resource;
            }
        }
}

TEST_F(ResourceManagerTest, ResolvingBelowAResolvedFolderAnswersAsTheWholeNameDoes)
{
    using keelson::platform::Existence;
    writeFile(dir / "data/Effects/a.eff", "");
    writeFile(dir / "outside/b.eff", "");
    // Leads out of "data". resolvePathWithin() is expected to follow it just as resolvePath()
    // does, so it only resolves; it does not confine.
    std::filesystem::create_symlink(dir / "outside", dir / "data/out");
    // A relative link target is read from the folder that holds the link.
    std::filesystem::create_symlink("Effects/a.eff", dir / "data/to-a");
    // Points to itself, so following it never ends at a file.
    std::filesystem::create_symlink("loop", dir / "data/loop");
    std::filesystem::create_symlink(dir / "data", dir / "served");  // the folder itself a link
    for (const std::string& folder : {dir / "data", dir / "served"}) {
        // resolvePathWithin() starts from a folder that is already resolved; the last check in
        // this test shows that a relative one is refused.
        const std::string top = opened(folder);
        // Some names leave and return: "out/../data/Effects/a.eff" goes to "outside", up to the
        // scratch folder and back into "data". Others pass through a missing folder or go on below
        // a plain file.
        for (const std::string rest : {"Effects/a.eff", "Effects/none.eff", "Effects", "Effects/.", "Effects/..",
                                       "out/b.eff", "out/../data/Effects/a.eff", "to-a", "to-a/x",
                                       "missing/../Effects/a.eff", "../data/./Effects//a.eff", "", "loop"}) {
            Existence known = Existence::Unknown;
            const auto below = keelson::platform::resolvePathWithin(top, rest, &known);
            const auto whole = keelson::platform::resolvePath(folder + "/" + rest);
            // Optionals are compared, so both ways must also agree on when there is no answer.
            EXPECT_EQ(below, whole) << folder << " + " << rest;
            // `known` may stay Unknown, but when it says Yes or No it has to match the disk.
            if (below && known != Existence::Unknown)
                EXPECT_EQ(known == Existence::Yes, std::filesystem::exists(*below)) << folder << " + " << rest;
        }
    }
    EXPECT_FALSE(keelson::platform::resolvePathWithin("relative", "x").has_value());
}

TEST_F(ResourceManagerTest, AServedFolderPointedElsewhereIsFollowedOnceReported)
{
    writeFile(dir / "first/Effects/e.eff", "");
    writeFile(dir / "second/Effects/e.eff", "");
    writeFile(dir / "second/Effects/only-second.eff", "");
    std::filesystem::create_symlink(dir / "first", dir / "data");
    ResourceManager* rm = ResourceManager::instance();
    rm->addBasePath(KSPath(dir / "data"), 0);
    // This lookup makes the manager resolve "data" to "first", so that there is an old answer to
    // get rid of.
    EXPECT_EQ(rm->findPath("Effects/e.eff").utf8Str(), opened(dir / "first/Effects/e.eff"));

    std::filesystem::remove(dir / "data");
    std::filesystem::create_symlink(dir / "second", dir / "data");
    // Must come after the link has been replaced; it tells the manager that the folders it
    // resolved earlier may lead elsewhere now.
    ResourceManager::foldersChanged();
    EXPECT_EQ(rm->findPath("Effects/e.eff").utf8Str(), opened(dir / "second/Effects/e.eff"));
    EXPECT_EQ(rm->findPath("Effects/only-second.eff").utf8Str(), opened(dir / "second/Effects/only-second.eff"));
    // Links inside the served folder are followed at every lookup, never kept.
    std::filesystem::create_symlink(dir / "first", dir / "second/back");
    LogCapture log;
    // The file exists, but "back" leads into "first", which is no longer served, so the name is
    // refused and a warning logged. No foldersChanged() call was needed for the new link.
    EXPECT_TRUE(rm->findPath("back/Effects/e.eff").isNull());
    EXPECT_FALSE(log.take().empty());
}

TEST_F(ResourceManagerTest, RemoveResetAndDirectDestruction)
{
    std::vector<std::string> asked;
    ResourceManager* rm = ResourceManager::instance();
    EXPECT_TRUE(ResourceManager::haveInstance());
    auto own = std::make_unique<TagProvider>(5, "own", &asked);
    // Until removeProvider() both `own` and the manager hold this pointer, so it must be removed
    // before either of them deletes it.
    rm->addProvider(own.get());
    rm->removeProvider(own.get());  // ownership back: `own` deletes it
    // Only the side effect matters: had the provider still been registered, `asked` would hold
    // "own".
    rm->findPath("x");
    EXPECT_TRUE(asked.empty());

    TagProvider stranger(1, "stranger", &asked);
    LogCapture log;
    // The object lives on the stack and was never added, so the manager may only log and must not
    // delete it.
    rm->removeProvider(&stranger);
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "unknown provider doing remove");

    rm->addBasePath(KSPath(dir.path()), 0);
    // Destroys the manager, so `rm` must not be used after this line.
    ResourceManager::reset();
    EXPECT_FALSE(ResourceManager::haveInstance());
    writeFile(dir / "f", "");
    // The file does exist in the folder served before, so the null answer shows that the new
    // manager did not inherit it.
    EXPECT_TRUE(ResourceManager::instance()->findPath("f").isNull());  // a new, empty manager

    // Deleting the object directly must also clear the shared pointer; otherwise the reset() in
    // TearDown() would meet a dead manager.
    delete ResourceManager::instance();  // the shutdown path of the global state
    EXPECT_FALSE(ResourceManager::haveInstance());
}

TEST_F(ResourceManagerTest, FoldersGenerationMovesWithEveryChangeOfFolders)
{
    std::vector<std::string> asked;
    ResourceManager* rm = ResourceManager::instance();
    uint64_t seen = ResourceManager::foldersGeneration();
    // Stores the value it has just read, so each check covers only what was done since the
    // previous one.
    auto moved = [&seen] {
        const uint64_t now = ResourceManager::foldersGeneration();
        const bool changed = now != seen;
        seen = now;
        return changed;
    };
    rm->findPath("x");
    EXPECT_FALSE(moved()) << "a lookup changes nothing";
    rm->addBasePath(KSPath(dir.path()), 0);
    EXPECT_TRUE(moved()) << "added";
    auto own = std::make_unique<TagProvider>(5, "own", &asked);
    rm->addProvider(own.get());
    EXPECT_TRUE(moved()) << "added";
    rm->removeProvider(own.get());
    EXPECT_TRUE(moved()) << "removed";
    ResourceManager::foldersChanged();
    EXPECT_TRUE(moved()) << "reported by a provider's owner";
    // The generation must not start again with the new manager, or a reader that kept the old
    // number could take stale folders for current ones.
    ResourceManager::reset();
    EXPECT_TRUE(moved()) << "reset: a new manager must not look like the old one";
    // reset() left no manager, so instance() makes a new one here, and this step covers both its
    // creation and its end.
    delete ResourceManager::instance();
    EXPECT_TRUE(moved()) << "destroyed";
}

}  // namespace
