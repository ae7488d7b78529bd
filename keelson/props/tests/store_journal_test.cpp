// The store journal: a watched node's first store is noted once, every open reader sees it
// whatever order they read in, and nothing is held for nobody.

#include "keelson/props/store_journal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> readAll(KSPropertyStoreJournal::Reader& reader, bool watchAgain)
{
    std::vector<std::string> names;
    reader.read([&](KSPropertyNode* node) {
        names.push_back(node->getName());
        if (watchAgain)
            node->watchNextStore();
    });
    return names;
}

using Names = std::vector<std::string>;

TEST(PropertyStoreJournal, FirstStoresAreNotedOnceAndEveryReaderSeesThem)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    KSPropertyNode* x = root->getNode("x", true);
    KSPropertyNode* y = root->getNode("y", true);
    x->setDoubleValue(0);
    y->setIntValue(0);

    // No reader: a watched store keeps nothing.
    x->watchNextStore();
    x->setDoubleValue(1);
    EXPECT_EQ(KSPropertyStoreJournal::size(), 0u);

    KSPropertyStoreJournal::Reader a, b;
    x->watchNextStore();
    y->watchNextStore();
    for (int i = 0; i < 3; ++i) {
        y->setIntValue(i + 10);
        x->setDoubleValue(i);
    }
    root->getNode("z", true)->setDoubleValue(1); // never watched
    EXPECT_EQ(readAll(a, true), (Names{"y", "x"}));
    // Watched again by a: the next store is noted again, and b, which has not read yet,
    // sees both notes.
    x->setDoubleValue(5);
    EXPECT_EQ(readAll(b, false), (Names{"y", "x", "x"}));
    EXPECT_EQ(readAll(a, false), (Names{"x"}));
    EXPECT_EQ(KSPropertyStoreJournal::size(), 0u); // both have passed every entry
    // y is still watched since a's first read; x was not watched again.
    x->setDoubleValue(6);
    y->setIntValue(7);
    y->setIntValue(8);
    EXPECT_EQ(readAll(a, false), (Names{"y"}));
    EXPECT_EQ(readAll(b, false), (Names{"y"}));
    // Nobody watches now: stores are plain.
    x->setDoubleValue(9);
    y->setIntValue(9);
    EXPECT_TRUE(readAll(a, false).empty());
    EXPECT_TRUE(readAll(b, false).empty());
}

TEST(PropertyStoreJournal, NotedNodesOutliveTheirTreeUntilRead)
{
    KSPropertyStoreJournal::Reader reader;
    {
        KSPropertyNode_ptr root(new KSPropertyNode);
        KSPropertyNode* gone = root->getNode("gone", true);
        gone->watchNextStore();
        gone->setStringValue("last");
        root->removeChild("gone");
    }
    std::vector<std::string> values;
    reader.read([&](KSPropertyNode* node) { values.push_back(node->getStringValue()); });
    EXPECT_EQ(values, std::vector<std::string>{""}); // removed nodes lose their value, not their life

    // A node nobody counts (one on the stack) is not held.
    KSPropertyNode local;
    local.watchNextStore();
    local.setDoubleValue(1);
    EXPECT_EQ(KSPropertyStoreJournal::size(), 0u);
}

} // namespace
