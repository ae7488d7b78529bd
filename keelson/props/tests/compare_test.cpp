// Subtrees as values: copies, comparison, hashing, text copies and stream output.

#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace {

// The tree comes back in a counted handle, so it is released when the test's local variable goes
// away; the plain node pointers taken from it must not be used after that.
KSPropertyNode_ptr makeRoot()
{
    return KSPropertyNode_ptr(new KSPropertyNode);
}

} // namespace

// Both trees get the same three paths and values, but in opposite order, so a comparison that
// walked the children by position would fail here. They have to be matched by name and index.
TEST(PropertyCompare, OrderOfChildrenDoesNotMatter)
{
    auto a = makeRoot(), b = makeRoot();
    a->setIntValue("x", 1);
    a->setStringValue("y[2]", "t");
    a->setDoubleValue("z/w", 0.5);
    b->setDoubleValue("z/w", 0.5);
    b->setStringValue("y[2]", "t");
    b->setIntValue("x", 1);
    EXPECT_TRUE(compare(*a, *b));
    EXPECT_EQ(hash_value(*a), hash_value(*b));
    b->setIntValue("x", 2);
    EXPECT_FALSE(compare(*a, *b));
    // Unequal trees may in principle share a hash, so this line holds for these particular values
    // and is not a general rule of hash_value.
    EXPECT_NE(hash_value(*a), hash_value(*b));
    b->setIntValue("x", 1);
    // With x equal again, the additional child alone must make the trees differ, so comparing the
    // names they share is not enough.
    b->setIntValue("extra", 1);
    EXPECT_FALSE(compare(*a, *b));
    a->setIntValue("other", 1);  // same count, different names
    EXPECT_FALSE(compare(*a, *b));
}

TEST(PropertyCompare, Values)
{
    auto root = makeRoot();
    KSPropertyNode* i = root->getNode("i", true);
    KSPropertyNode* d = root->getNode("d", true);
    KSPropertyNode* d2 = root->getNode("d2", true);
    KSPropertyNode* al = root->getNode("al", true);
    i->setIntValue(1);
    d->setDoubleValue(1.0);
    EXPECT_FALSE(compare(*i, *d));  // the types differ
    d->setDoubleValue(2.0);
    d2->setDoubleValue(2.0);
    // The alias has no number of its own here. Its equality with d can come only from reading
    // through to d2, which holds 2.0, and the hash must follow the same route.
    al->alias(d2);
    EXPECT_TRUE(compare(*al, *d));
    EXPECT_EQ(hash_value(*al), hash_value(*d));
    // The two zeros are equal as numbers although their bits differ, so a hash taken from the raw
    // bits would break the rule that equal nodes hash equally.
    d->setDoubleValue(-0.0);
    d2->setDoubleValue(0.0);
    EXPECT_TRUE(compare(*d, *d2));
    EXPECT_EQ(hash_value(*d), hash_value(*d2));

    // A NaN is unequal to itself, so the copy compares unequal although it was made from d.
    // Comparing d with itself still gives true, which a comparison of the two values alone could
    // not yield.
    d->setDoubleValue(NAN);
    KSPropertyNode_ptr copy(new KSPropertyNode(*d));
    EXPECT_FALSE(compare(*d, *copy));
    EXPECT_TRUE(compare(*d, *d));

    // Interior nodes compare by their children only.
    i->setIntValue("c", 1);
    // At this point i still holds the int 1 and d a NaN. Those values would make the nodes unequal
    // if they counted, so the equality shows that the single child c decides.
    d->setIntValue("c", 1);
    EXPECT_TRUE(compare(*i, *d));

    KSPropertyNode* v = root->getNode("v", true);
    KSPropertyNode* w = root->getNode("w", true);
    v->setValue(KSVec3<double>(1, 2, 3));
    w->setValue(KSVec3<double>(1, 2, 3));
    EXPECT_TRUE(compare(*v, *w));
    EXPECT_EQ(hash_value(*v), hash_value(*w));
    w->setValue(KSVec3<double>(1, 2, 4));
    EXPECT_FALSE(compare(*v, *w));
}

// A copied node keeps its name, index, value and attributes but stands alone: it has no parent,
// and the child made below n is not carried over.
TEST(PropertyCopy, CopyConstructor)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n[3]", true);
    n->setStringValue("text");
    n->setAttribute(KSPropertyNode::ARCHIVE, true);
    n->getChild("child", 0, true);
    KSPropertyNode_ptr copy(new KSPropertyNode(*n));
    EXPECT_STREQ(copy->getName(), "n");
    EXPECT_EQ(copy->getIndex(), 3);
    EXPECT_STREQ(copy->getStringValue(), "text");
    EXPECT_EQ(copy->getAttributes(), n->getAttributes());
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_EQ(copy->nChildren(), 0);

    double var = 2;
    KSPropertyNode* t = root->getNode("t", true);
    // Copying a tied node makes a second tie to the same variable. The first node is untied before
    // var changes to 6, so the new number can reach the copy only through its own tie.
    t->tie(KSRawValuePointer<double>(&var));
    KSPropertyNode_ptr tiedCopy(new KSPropertyNode(*t));
    EXPECT_TRUE(tiedCopy->isTied());
    t->untie();
    var = 6;
    EXPECT_EQ(tiedCopy->getDoubleValue(), 6);  // still tied to the same variable
    tiedCopy->untie();

    KSPropertyNode* vec = root->getNode("vec", true);
    vec->setValue(KSVec4<double>(1, 2, 3, 4));
    KSPropertyNode_ptr vecCopy(new KSPropertyNode(*vec));
    // Overwriting the first node afterwards shows that the copy holds its own vector and does not
    // share storage.
    vec->setValue(KSVec4<double>());
    EXPECT_EQ(vecCopy->getValue<KSVec4<double>>(), KSVec4<double>(1, 2, 3, 4));

    KSPropertyNode* al = root->getNode("al", true);
    al->alias(n);
    // The copy of an alias points straight at n, the target, and not at the alias it was made
    // from.
    KSPropertyNode_ptr aliasCopy(new KSPropertyNode(*al));
    EXPECT_EQ(aliasCopy->getAliasTarget(), n);
}

TEST(PropertyCopy, ValuesAsText)
{
    auto from = makeRoot();
    from->setIntValue("a[0]", 1);
    from->setIntValue("a[1]", 2);
    from->setDoubleValue("g/x", 0.5);
    auto empty = makeRoot();
    // Source indices are not kept. In the empty tree a[0] writes "1" to a, then a[1] writes "2"
    // over it, so one child is left.
    copyValuesAsText(from.get(), empty.get());
    EXPECT_EQ(empty->getChildren("a").size(), 1u);
    EXPECT_STREQ(empty->getStringValue("a"), "2");  // both land in a[0]
    EXPECT_EQ(empty->getType("a"), KSPropertyNode::STRING);
    EXPECT_STREQ(empty->getStringValue("g/x"), "0.5");

    auto onlyA1 = makeRoot();
    // With a[1] already present, the two values land behind it, at a[2] and a[3], rather than on
    // the indices 0 and 1 they had in the source.
    onlyA1->getNode("a[1]", true);
    copyValuesAsText(from.get(), onlyA1.get());
    EXPECT_STREQ(onlyA1->getStringValue("a[2]"), "1");
    EXPECT_STREQ(onlyA1->getStringValue("a[3]"), "2");

    auto typed = makeRoot();
    typed->setDoubleValue("g/x", 9);
    copyValuesAsText(from.get(), typed.get());
    EXPECT_EQ(typed->getType("g/x"), KSPropertyNode::DOUBLE);  // the destination converts
    EXPECT_EQ(typed->getDoubleValue("g/x"), 0.5);
}

TEST(PropertyCopy, StreamOutput)
{
    auto root = makeRoot();
    // Each row prepares one node and gives the text it must print. The last two rows expect no
    // output at all: one node has no value, the other has an int but may not be read.
    struct Case {
        const char* path;
        std::function<void(KSPropertyNode*)> set;
        const char* expected;
    } cases[] = {
        {"b", [](KSPropertyNode* n) { n->setBoolValue(true); }, "true"},
        {"d", [](KSPropertyNode* n) { n->setDoubleValue(1.0 / 3); }, "0.333"},
        {"s", [](KSPropertyNode* n) { n->setStringValue("txt"); }, "txt"},
        {"v", [](KSPropertyNode* n) { n->setValue(KSVec3<double>(1, 2, 3)); }, "1 2 3"},
        {"al", [&](KSPropertyNode* n) { n->alias(root->getNode("s")); }, "txt"},
        {"none", [](KSPropertyNode*) {}, ""},
        {"unreadable", [](KSPropertyNode* n) { n->setIntValue(3); n->setAttribute(KSPropertyNode::READ, false); }, ""},
    };
    // The rows share one tree and run in order. The "al" row looks up "s" without asking for it to
    // be created, so the "s" row has to stay ahead of it.
    for (const auto& c : cases) {
        KSPropertyNode* n = root->getNode(c.path, true);
        c.set(n);
        std::ostringstream out;
        // The node's number must obey the precision of the stream it is written to: with 3, one
        // third prints as 0.333.
        out.precision(3);
        out << *n;
        EXPECT_EQ(out.str(), c.expected) << c.path;
    }
}
