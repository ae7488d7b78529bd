// The table of folders asked for: counts, removal marks, growth, and joined lookups that
// must agree with lookups of the whole text.

#include "keelson/scene/tsync/directory_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TsyncDirectorySet, CountsAndRemovals)
{
    KSDirectorySet set;
    // Each add() counts, so two of them need two remove() calls before the name is gone; a third
    // finds nothing and returns false.
    set.add("Models");
    set.add("Models");
    EXPECT_TRUE(set.remove("Models"));
    EXPECT_TRUE(set.contains("Models")); // asked twice, answered once
    EXPECT_TRUE(set.remove("Models"));
    EXPECT_FALSE(set.contains("Models"));
    EXPECT_FALSE(set.remove("Models"));
    EXPECT_EQ(set.size(), 0u);
}

TEST(TsyncDirectorySet, AgreesWithAReferenceSetThroughChurnAndGrowth)
{
    KSDirectorySet set;
    std::set<std::string> reference;
    // A fixed seed makes each run take the same steps, so a failure can be repeated.
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, which would spoil the
        // remainders taken below.
        return x >> 8;
    };
    for (int step = 0; step < 20000; ++step) {
        const std::string name = "Terrain/e" + std::to_string(next() % 3000);
        if (next() % 3 == 0) {
            // Names not held are removed too: both sides must then report that nothing went.
            EXPECT_EQ(set.remove(name), reference.erase(name) == 1) << name;
        } else if (!reference.count(name)) {
            // std::set keeps no counts, so a second add() would make the two disagree at the next
            // removal.
            set.add(name);
            reference.insert(name);
        }
    }
    EXPECT_EQ(set.size(), reference.size());
    for (int i = 0; i < 3000; ++i) {
        const std::string tail = "e" + std::to_string(i);
        const bool present = reference.count("Terrain/" + tail) == 1;
        EXPECT_EQ(set.contains("Terrain/" + tail), present) << i;
        EXPECT_EQ(set.containsJoined("Terrain", tail), present) << i;
        // Joined, this reads "Terrai/n/e5" for i = 5, a name never added.
        EXPECT_FALSE(set.containsJoined("Terrai", "n/" + tail)); // other split, other name
    }
    const std::string longName(300, 'x');
    set.add("Objects/" + longName);
    EXPECT_TRUE(set.containsJoined("Objects", longName));
    set.clear();
    EXPECT_FALSE(set.containsJoined("Objects", longName));
}

} // namespace
