// Node names, path resolution, child creation and removal.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// The returned pointer owns the tree. The raw node pointers the tests take from it hold no
// reference, so they are good only while the node stays in the tree or something else keeps it.
KSPropertyNode_ptr makeRoot()
{
    return KSPropertyNode_ptr(new KSPropertyNode);
}

// Gives the text getNode throws. "(no error)" means only that nothing was thrown: a lookup that
// finds no node ends there too. With `create` left at true, the components before a bad one may
// already have been made when the text comes back.
std::string pathError(KSPropertyNode* node, const std::string& path, bool create = true)
{
    try {
        node->getNode(path, create);
    } catch (const std::string& text) {
        return text;
    }
    return "(no error)";
}

// Keeps the list's own order, so comparing the result checks the order as well as the indices.
std::vector<int> indices(const PropertyList& list)
{
    std::vector<int> out;
    for (const auto& n : list)
        out.push_back(n->getIndex());
    return out;
}

} // namespace

// Resolves paths from different starting nodes without asking for creation, so a path that names
// no node must give null.
TEST(PropertyPath, ResolvesComponents)
{
    auto root = makeRoot();
    KSPropertyNode* b = root->getNode("a/b", true);
    ASSERT_NE(b, nullptr);
    KSPropertyNode* a = root->getChild("a");
    // An empty path and "." stay at the start, and a leading "/" goes to the root from wherever
    // the lookup starts. Doubled and trailing separators add no component, "[]" counts as index 0,
    // and text between "]" and the next separator is passed over. "../../a/b" from b goes to a, to
    // the root, and down again to b.
    struct Case {
        KSPropertyNode* from;
        const char* path;
        KSPropertyNode* expected;
    } cases[] = {
        {a, "", a},
        {a, ".", a},
        {b, "/", root.get()},
        {root.get(), "a//b/", b},
        {root.get(), "/a/./b", b},
        {b, "..", a},
        {b, "../../a/b", b},
        {root.get(), "a[0]/b[]", b},
        {root.get(), "a[0]junk/b", b},
        {root.get(), "a/c", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.from->getNode(c.path), c.expected) << c.path;
}

// Below the root a lookup by a child's plain name takes a shorter way than the walk of a
// path; it must answer what the walk answers: the child of index 0, a name with a '.' in it
// as one component, nothing made unless asked, and the errors of a name that is not plain.
TEST(PropertyPath, PlainNamesBelowTheRootFindWhatTheirPathsFind)
{
    auto root = makeRoot();
    KSPropertyNode* e = root->getNode("e", true);
    KSPropertyNode* xm = e->getNode("x-m", true);
    // Made through getChild, which takes the whole text as one name, so the '.' becomes part of
    // the name.
    KSPropertyNode* dotted = e->getChild("a.b", 0, true);
    KSPropertyNode* f0 = e->getChild("f", 0, true);
    KSPropertyNode* f1 = e->getChild("f", 1, true);
    // The name "h" has a child of index 1 and none of index 0, so plain "h" must give null and not
    // the one child that carries the name.
    KSPropertyNode* h1 = e->getChild("h", 1, true);
    const KSPropertyNode* constE = e;
    struct Case {
        const char* path;
        const KSPropertyNode* expected;
    } cases[] = {
        {"x-m", xm}, {"a.b", dotted}, {"f", f0}, {"f[1]", f1}, {"f[0]", f0}, {"h", nullptr},
        {"h[1]", h1}, {"g", nullptr}, {"x", nullptr}, {"x-m/", xm}, {"./x-m", xm}, {"..", root.get()},
    };
    // Each path is asked twice, relative from e and as an absolute path from the root, and both
    // must give the same node. "x" must not match "x-m", of which it is only the beginning.
    for (const auto& c : cases) {
        EXPECT_EQ(constE->getNode(c.path), c.expected) << c.path;
        EXPECT_EQ(root->getNode(std::string("/e/") + c.path), c.expected) << c.path;
    }
    EXPECT_EQ(e->getNode("f", 1, false), f1);
    // The children are x-m, a.b, f[0], f[1] and h[1]; a sixth would mean that one of the lookups
    // above had made a node.
    EXPECT_EQ(e->nChildren(), 5);

    // Made when asked, with index 0, once.
    KSPropertyNode* h0 = e->getNode("h", true);
    ASSERT_NE(h0, nullptr);
    EXPECT_EQ(h0->getIndex(), 0);
    EXPECT_EQ(h0->getNameString(), "h");
    EXPECT_EQ(e->getNode("h", true), h0);
    EXPECT_EQ(e->getNode("h", 1, true), h1);
    // Only h[0] is new: asking again with creation on gives the child already there, for h[0] as
    // for h[1].
    EXPECT_EQ(e->nChildren(), 6);

    // One name starts with a digit and the other holds a space. Creation is on in both calls, so
    // the count below also shows that a refused name leaves no child behind.
    EXPECT_NE(pathError(e, "9x"), "(no error)");
    EXPECT_NE(pathError(e, "x m"), "(no error)");
    EXPECT_EQ(e->nChildren(), 6);
}

// Errors of getNode arrive as std::string, and their whole text is compared. Errors about a name
// also tell the full path, with indices, of the node under which the name was to be looked up,
// which is why some rows start from y and not from the root.
TEST(PropertyPath, ErrorsAreThrownAsText)
{
    auto root = makeRoot();
    root->getNode("x/y", true);
    KSPropertyNode* y = root->getNode("x/y");
    struct Case {
        KSPropertyNode* from;
        const char* path;
        std::string message;
    } cases[] = {
        {root.get(), "..", "attempt to move past root with '..'"},
        {root.get(), "a[1", "unterminated index (looking for ']')"},
        {root.get(), "a[x]", "unterminated index (looking for ']')"},
        {root.get(), ".x", "illegal character after . or .."},
        {root.get(), "...", "illegal character after . or .."},
        {y, "1abc", "'1' found in propertyname after '/x[0]/y[0]'\nname must begin with alpha or '_'"},
        {y, "ab$c", "'$' found in propertyname after '/x[0]/y[0]'\nname may contain only ._- and alphanumeric characters"},
        // Digits past the int range are an error, not a wrapped index.
        {root.get(), "a[2147483648]", "index out of range in property path component 'a[2147483648]'"},
        {root.get(), "a[99999999999999999999999]", "index out of range in property path component 'a[99999999999999999999999]'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathError(c.from, c.path), c.message) << c.path;
    // 2147483647, the largest int, is still a valid index; the failing row above is one more than
    // that. The row of 23 nines would not fit in 64 bits either, so a wider counter alone would
    // not catch it.
    EXPECT_NE(root->getNode("a[2147483647]", true), nullptr);
    EXPECT_EQ(root->getNode("a[2147483647]")->getIndex(), 2147483647);
}

TEST(PropertyPath, NamesOfEveryLengthAreFoundWhereverThePathHoldsThem)
{
    // The name hash reads a path's text in words, up to the path's end or beyond a name:
    // the node made with a name must be found by every path that holds it.
    auto root = makeRoot();
    // Length 1 gives "n", length 4 gives "nbcd". Each name begins with all the shorter ones made
    // before it, so a lookup that compared only a beginning would give an older node.
    for (size_t length = 1; length <= 20; ++length) {
        std::string name = "n";
        for (size_t i = 1; i < length; ++i)
            name += static_cast<char>('a' + i % 26);
        KSPropertyNode* made = root->getChild(name, 0, true);
        made->getChild("leaf", 0, true);
        SCOPED_TRACE(name);
        EXPECT_EQ(root->getNode(name), made) << "at the end of the path";
        EXPECT_EQ(root->getNode(name + "/leaf"), made->getChild("leaf")) << "inside the path";
        EXPECT_EQ(root->getNode("/" + name + "[0]"), made) << "before an index";
        // The view ends after `length` characters while its buffer goes on with "xyz". The lookup
        // must stop at the view's end and not at the end of the text behind it. The temporary
        // string lives until the statement is done, so the view stays valid during the call.
        EXPECT_EQ(root->getNode(std::string_view((name + "xyz").data(), length)), made) << "before other text";
    }
}

// Lookups remember the paths they resolved (see KSPropertyPathCache): what they give must
// never differ from a fresh walk, whatever happened to the tree in between.
TEST(PropertyPath, RememberedPathsFollowRemovalsAndRecreation)
{
    auto root = makeRoot();
    // Despite its name, `a` is the node c at the end of the path.
    KSPropertyNode* a = root->getNode("/a/b/c", true);
    EXPECT_EQ(root->getNode("/a/b/c"), a);
    EXPECT_EQ(root->getNode("a/b/c"), a) << "relative from the root";
    EXPECT_EQ(root->getNode("a[0]/b/./c"), a) << "another spelling";
    EXPECT_EQ(root->getNode("a/b")->getNode("/a/b/c"), a) << "absolute from inside the tree";

    // Holding the removed child keeps the old b and c alive for now, so the next lookups show that
    // a path is forgotten on removal and not merely when its node is freed.
    KSPropertyNode_ptr removed = root->getNode("a")->removeChild("b");
    EXPECT_EQ(root->getNode("/a/b/c"), nullptr) << "gone after the removal";
    EXPECT_EQ(root->getNode("a/b/c"), nullptr);
    // The same path now leads to a new node. An answer remembered from before the removal would
    // give the old one.
    KSPropertyNode* again = root->getNode("/a/b/c", true);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(root->getNode("/a/b/c"), again);
    removed.reset();  // the old nodes are freed: nothing may still point at them
    EXPECT_EQ(root->getNode("/a/b/c"), again);

    // Removing all children at once is a different call from removeChild, and it must make
    // remembered paths below the node invalid just the same.
    root->getNode("a")->removeAllChildren();
    EXPECT_EQ(root->getNode("/a/b/c"), nullptr);

    // Thousands of paths evict one another and the memory grows; every answer stays right.
    std::vector<KSPropertyNode*> made;
    for (int i = 0; i < 5000; ++i)
        made.push_back(root->getNode("/many/n[" + std::to_string(i) + "]/v", true));
    // The second round asks for each path again after the other 4999 have been looked up in
    // between. ASSERT ends the test at the first wrong answer instead of reporting thousands.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(root->getNode("/many/n[" + std::to_string(i) + "]/v"), made[i]) << i;
}

TEST(PropertyPath, ANodeRemovedWhileAPathIsMadeIsNotRemembered)
{
    // A listener that removes each node as soon as it is made: the walk still gives the node
    // it made, but a later lookup must not find it.
    struct Remover : KSPropertyChangeListener {
        // Called while getNode is still making the path, so the child leaves the tree before the
        // lookup that made it has returned.
        void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override
        {
            if (std::string(child->getName()) == "doomed")
                held.push_back(parent->removeChild(child->getName(), child->getIndex()));
        }
        // Holds the removed nodes. Without it nothing would own the new node after its removal,
        // and the pointer getNode returns would dangle.
        PropertyList held;
    } remover;
    auto root = makeRoot();
    root->addChangeListener(&remover);
    // The node is no longer in the tree at this point; the pointer is good only because the
    // listener holds the node.
    KSPropertyNode* made = root->getNode("/doomed", true);
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(root->getNode("/doomed"), nullptr);
    root->removeChangeListener(&remover);
    // Frees the removed node. The lookup after it would touch freed memory if the path had been
    // remembered when it was made.
    remover.held.clear();
    EXPECT_EQ(root->getNode("/doomed"), nullptr);
}

TEST(PropertyPath, TreesGrowAtMostAThousandLevelsDeep)
{
    // Builds a relative path of that many components, each "d": path(3) is "d/d/d".
    auto path = [](int components) {
        std::string text;
        for (int i = 0; i < components; ++i)
            text += i ? "/d" : "d";
        return text;
    };
    const std::string tooDeep = "property tree deeper than 1000 levels: cannot make 'd' there";
    auto root = makeRoot();
    // Exactly 1000 components below the root are still allowed; the node at the end of them is the
    // deepest a tree can have.
    KSPropertyNode* deepest = root->getNode(path(1000), true);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(pathError(root.get(), path(1001)), tooDeep);
    EXPECT_EQ(pathError(root.get(), path(100000)), tooDeep) << "refused at the limit, not after";
    // The depth counts from the root and not from the node the lookup starts at, so a single
    // component is already too much here. "../e" makes a sibling at level 1000 and is accepted.
    EXPECT_EQ(pathError(deepest, "e"), "property tree deeper than 1000 levels: cannot make 'e' there");
    EXPECT_EQ(pathError(deepest, "../e"), "(no error)");
    EXPECT_EQ(pathError(root.get(), path(100000), false), "(no error)") << "looking does not make";

    // A tree at the limit is still walked whole by the subtree operations.
    deepest->setIntValue(5);
    // Copying, comparing and hashing must each reach the last level. The value 5 sits on the
    // deepest node, so a walk that stopped early would lose it.
    auto copy = makeRoot();
    EXPECT_TRUE(copyProperties(root.get(), copy.get()));
    EXPECT_EQ(copy->getIntValue(path(1000)), 5);
    EXPECT_TRUE(compare(*root, *copy));
    EXPECT_EQ(hash_value(*root), hash_value(*copy));
}

// A failing path is not rolled back: "made" and "also" are created before "bad$" is read, and they
// stay.
TEST(PropertyPath, FailedPathKeepsNodesMadeBeforeTheError)
{
    auto root = makeRoot();
    EXPECT_EQ(pathError(root.get(), "made/also/bad$"),
              "'$' found in propertyname after '/made[0]/also[0]'\nname may contain only ._- and alphanumeric characters");
    EXPECT_NE(root->getNode("made/also"), nullptr);
}

// An index given as an argument applies to the last component and wins over the index written
// there: "y[2]/x[3]" with 5 gives /y[2]/x[5], and y keeps its 2.
TEST(PropertyPath, GivenIndexReplacesTheLastSuffix)
{
    auto root = makeRoot();
    EXPECT_EQ(root->getNode("x[3]", 5, true)->getIndex(), 5);
    KSPropertyNode* x = root->getNode("y[2]/x[3]", 5, true);
    EXPECT_EQ(x->getPath(), "/y[2]/x[5]");
    EXPECT_EQ(root->getNode("y[2]/x/", 5, false), x);  // trailing separators do not count
}

// The simplified forms leave out an index of 0 and no other: elevator[0] becomes "elevator", while
// a[3] keeps its index. The root renders as an empty string.
TEST(PropertyPath, RendersPaths)
{
    auto root = makeRoot();
    KSPropertyNode* e = root->getNode("controls/flight/elevator", true);
    EXPECT_EQ(e->getPath(), "/controls[0]/flight[0]/elevator[0]");
    EXPECT_EQ(e->getPath(true), "/controls/flight/elevator");
    EXPECT_EQ(root->getNode("a[3]", true)->getPath(true), "/a[3]");
    EXPECT_EQ(root->getPath(), "");
    EXPECT_EQ(e->getDisplayName(true), "elevator");
    EXPECT_EQ(e->getDisplayName(false), "elevator[0]");
    EXPECT_EQ(e->getRootNode(), root.get());
}

// getChild takes one name and not a path, so separators and indices are refused like any other bad
// character, and so is an empty name.
TEST(PropertyNode, PlainNamesAreChecked)
{
    auto root = makeRoot();
    for (const char* bad : {"", "1a", "a b", "a/b", "a[0]"}) {
        try {
            root->getChild(bad, 0, true);
            // Reached only if getChild did not throw. It records a failure and lets the loop go on
            // to the next name.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::string& text) {
            EXPECT_EQ(text, std::string("plain name expected instead of '") + bad + "'");
        }
    }
    EXPECT_NE(root->getChild("_a-b.c9", 0, true), nullptr);
}

// getChild with a number takes a position in the list, and with a text a name and an index, 0 if
// none is given. A position outside the list, below or above, gives null.
TEST(PropertyNode, ChildLookupAndCreation)
{
    auto root = makeRoot();
    KSPropertyNode* a0 = root->getChild("a", 0, true);
    KSPropertyNode* a1 = root->getChild("a", 1, true);
    KSPropertyNode* b = root->getChild("b", 0, true);
    EXPECT_EQ(root->getChild("a", 0, true), a0);  // never a second child with the same pair
    EXPECT_EQ(root->nChildren(), 3);
    EXPECT_EQ(root->getChild(1), a1);
    EXPECT_EQ(root->getChild(3), nullptr);
    EXPECT_EQ(root->getChild(-1), nullptr);
    EXPECT_EQ(root->getChild("b"), b);
    EXPECT_EQ(root->getChild("c"), nullptr);
    EXPECT_EQ(b->getPosition(), 2);
    EXPECT_EQ(root->getPosition(), 0);
    // Index 5 is made before index 3, so the two lie in the child list in the wrong order;
    // getChildren must still sort them by index.
    root->getChild("a", 5, true);
    root->getChild("a", 3, true);
    EXPECT_EQ(indices(root->getChildren("a")), (std::vector<int>{0, 1, 3, 5}));
}

TEST(PropertyNode, ChildrenOfOneNameAreThoseAPlainScanFinds)
{
    // What a scan of every child gives: names agreeing in their first 1024 characters,
    // in index order (equal indices in the order they were made).
    auto scan = [](const KSPropertyNode* parent, std::string_view name) {
        PropertyList found;
        for (const auto& child : parent->getChildrenList())
            if (std::string_view(child->getNameString()).substr(0, 1024) == name.substr(0, 1024))
                found.push_back(child);
        // The sort must be stable: among children of equal index the one made first has to come
        // first.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a->getIndex() < b->getIndex(); });
        return found;
    };
    // The two long names agree in their first 1024 characters and differ after them, so a lookup
    // by either one must give the children of both.
    const std::string longName(1030, 'n');
    const std::string otherLong = std::string(1024, 'n') + "x";
    auto root = makeRoot();
    for (const auto& [name, index] : std::vector<std::pair<std::string, int>>{
             {"a", 3}, {"aa", 0}, {"a", 0}, {"b", 0}, {"a", 7}, {"A", 0}, {"a", 1}, {"ab", 2},
             {longName, 0}, {otherLong, 1}, {std::string(1023, 'n'), 0}})
        root->getChild(name, index, true);
    // Some of the names asked have no child of exactly that name. "c" and the empty name find
    // nothing, while 1024 times 'n' finds both long names, whose beginnings match. 1023 times 'n'
    // is shorter than the limit and finds only its own child.
    for (const std::string& name : {std::string("a"), std::string("aa"), std::string("b"), std::string("A"),
                                    std::string("c"), std::string(""), longName, otherLong,
                                    std::string(1023, 'n'), std::string(1024, 'n')}) {
        SCOPED_TRACE(name.substr(0, 8) + " (" + std::to_string(name.size()) + ")");
        EXPECT_EQ(root->getChildren(name), scan(root.get(), name));
    }
    EXPECT_EQ(indices(root->getChildren("a")), (std::vector<int>{0, 1, 3, 7}));
    EXPECT_EQ(root->getChildren(longName).size(), 2u) << "two names sharing their first 1024 characters";
    root->removeChild("a", 3);
    EXPECT_EQ(indices(root->getChildren("a")), (std::vector<int>{0, 1, 7}));
}

TEST(PropertyNode, ChildrenWalkedInPlaceAreTheOnesGetChildrenLists)
{
    // Each tree is made step by step (a child made, aliased or removed); every name asked
    // must give, walked in place, the very nodes getChildren lists, in its order.
    struct Step {
        std::string name;
        int index;
        // Make is the default, so a row gives a third member only for the other two. Remove needs
        // the child to be there; Alias makes it if it is missing and then points it at t[0].
        enum { Make, Remove, Alias } what = Make;
    };
    // Names with one key hash, so that only their names tell their children apart: two of
    // different lengths, and pairs of one length each (the name compare takes each length
    // range its own way).
    const std::string same1 = "n70939", same2 = "n120319";
    const std::vector<std::pair<std::string, std::string>> sameLength = {
        {"ae6f", "au76"}, {"aac3m", "abd46"}, {"aaaaaaap", "aaaaaaa0"}, {"aaaaaaaaaf2b", "aaaaaaaaalma"},
        {"aaaaaaaaaaaaabw5m", "aaaaaaaaaaaaab087"}};
    // The rows with these names mean something only while the hashes are equal. Should the hash
    // function change, this stops the test until other colliding names are put in.
    ASSERT_EQ(ksPropertyNameHash(same1), ksPropertyNameHash(same2));
    std::vector<Step> sameLengthSteps;
    for (const auto& [one, other] : sameLength) {
        ASSERT_EQ(ksPropertyNameHash(one), ksPropertyNameHash(other)) << one;
        // The order is one[0], other[0], other[1], one[1]: the children of the first name are
        // parted by those of the second, so a walk has to step over neighbours that share its
        // hash.
        sameLengthSteps.insert(sameLengthSteps.end(), {{one, 0}, {other, 0}, {other, 1}, {one, 1}});
    }
    const std::string longName(1030, 'n');
    const std::string otherLong = std::string(1024, 'n') + "x";
    std::vector<Step> longList, longListBackwards;
    // In the first list every third child is "b", starting with i = 0, and the rest are "a"; each
    // name's indices rise but have gaps. The second list runs from index 39 down to 0, so each
    // child is out of order with the one before.
    for (int i = 0; i < 40; ++i) {
        longList.push_back({i % 3 ? "a" : "b", i});
        longListBackwards.push_back({"a", 39 - i});
    }
    const struct Tree {
        const char* what;
        std::vector<Step> steps;
    } trees[] = {
        {"no children", {}},
        {"one name in index order", {{"a", 0}, {"a", 1}, {"a", 2}}},
        {"indices out of order", {{"a", 3}, {"a", 0}, {"a", 7}, {"a", 1}}},
        {"negative indices", {{"a", -2}, {"a", 0}, {"a", -5}}},
        {"names interleaved", {{"a", 0}, {"b", 0}, {"a", 1}, {"ab", 0}, {"a", 2}, {"A", 0}, {"aa", 4}}},
        {"names interleaved, out of order", {{"b", 1}, {"a", 2}, {"b", 0}, {"a", 1}, {"b", 5}}},
        {"children removed", {{"a", 0}, {"a", 1}, {"b", 0}, {"a", 2}, {"a", 3}, {"a", 0, Step::Remove},
                              {"a", 2, Step::Remove}}},
        {"every child of a name removed", {{"a", 0}, {"b", 0}, {"a", 1}, {"a", 0, Step::Remove}, {"a", 1, Step::Remove}}},
        {"a child removed and made again", {{"a", 0}, {"a", 1}, {"a", 2}, {"a", 0, Step::Remove}, {"a", 0}}},
        {"aliases among the children", {{"t", 0}, {"a", 0}, {"a", 1}, {"a", 1, Step::Alias}, {"b", 0, Step::Alias}}},
        {"names of one hash, each in order", {{same1, 0}, {same2, 1}, {same1, 2}, {same2, 3}}},
        {"names of one hash, one out of order", {{same1, 0}, {same2, 5}, {same1, 1}, {same2, 0}}},
        {"names of one hash and length", sameLengthSteps},
        {"long names", {{longName, 0}, {otherLong, 1}, {std::string(1023, 'n'), 0}, {longName, 2}}},
        {"long names out of order", {{otherLong, 3}, {longName, 1}}},
        {"a long list", longList},
        {"a long list made backwards", longListBackwards},
    };
    // Each name is asked of each tree, also where the tree has no such child, so the empty range
    // is checked as often as the filled ones.
    std::vector<std::string> asked = {"a", "b", "A", "aa", "ab", "t", "c", "", same1, same2, longName,
                                      otherLong, std::string(1023, 'n'), std::string(1024, 'n')};
    for (const auto& [one, other] : sameLength)
        asked.insert(asked.end(), {one, other});
    for (const Tree& tree : trees) {
        SCOPED_TRACE(tree.what);
        auto root = makeRoot();
        for (const Step& step : tree.steps) {
            // A removal that finds no child fails the test, so a row with a mistaken step cannot
            // pass unnoticed.
            if (step.what == Step::Remove)
                ASSERT_TRUE(root->removeChild(step.name, step.index));
            else if (step.what == Step::Alias)
                ASSERT_TRUE(root->getChild(step.name, step.index, true)->alias(root->getChild("t", 0, true)));
            else
                root->getChild(step.name, step.index, true);
        }
        for (const std::string& name : asked) {
            SCOPED_TRACE(name.substr(0, 8) + " (" + std::to_string(name.size()) + ")");
            std::vector<KSPropertyNode*> listed;
            // The list getChildren returns is a temporary. Raw pointers can be kept from it
            // because the tree still owns the nodes.
            for (const auto& child : root->getChildren(name))
                listed.push_back(child.get());
            // The tree must not change while the range is in use here: it walks the parent's
            // children in place, unlike getChildren, which returns a list.
            const KSPropertyNode::ChildrenNamed range = root->childrenNamed(name);
            const std::vector<KSPropertyNode*> walked(range.begin(), range.end());
            EXPECT_EQ(walked, listed);
            EXPECT_EQ(std::vector<KSPropertyNode*>(range.begin(), range.end()), listed) << "walked again";
            EXPECT_EQ(range.size(), listed.size());
            EXPECT_EQ(range.empty(), listed.empty());
        }
    }
}

// With append off, a new child takes the first free index from minIndex up; with append on, one
// past the highest in use, but never less than minIndex.
TEST(PropertyNode, AddChildPicksIndices)
{
    struct Case {
        int minIndex;
        bool append;
        int expected;
    } cases[] = {{0, false, 1}, {0, true, 3}, {5, true, 5}, {2, false, 3}, {-4, false, -4}};
    // The children are x[0] and x[2] each time. From 0 the first gap is 1; appending gives 3, or 5
    // when 5 is the minimum; from 2 the next free index is 3; -4 is free and is taken as it
    // stands.
    for (const auto& c : cases) {
        auto root = makeRoot();
        root->getChild("x", 0, true);
        root->getChild("x", 2, true);
        EXPECT_EQ(root->addChild("x", c.minIndex, c.append)->getIndex(), c.expected)
            << c.minIndex << " " << c.append;
    }
    auto root = makeRoot();
    root->getChild("x", 0, true);
    root->getChild("x", 2, true);
    // Two children from index 0 take 1 and 3, passing over the 2 in use. Appending then starts
    // after 3 and gives 4 and 5.
    EXPECT_EQ(indices(root->addChildren("x", 2, 0, false)), (std::vector<int>{1, 3}));
    EXPECT_EQ(indices(root->addChildren("x", 2, 0, true)), (std::vector<int>{4, 5}));
    // At the top of the index range nothing wraps round.
    root->getChild("y", 2147483646, true);
    // Only 2147483647 is left above the last child, which is too little for three. The result is
    // an empty list, not a shorter one and not one with negative indices.
    EXPECT_EQ(indices(root->addChildren("y", 3, 0, true)), std::vector<int>{});
}

// Appending looks for the highest index of its name among the children whose name hashes
// alike: two names of one hash ("n70939" and "n120319"), either holding the highest index,
// in a list short enough for the keys kept in place and in one long enough for a table.
TEST(PropertyNode, AppendedChildrenSkipOtherNamesOfTheSameHash)
{
    ASSERT_EQ(ksPropertyNameHash("n70939"), ksPropertyNameHash("n120319"));
    struct Made {
        const char* name;
        int index;
    };
    struct Case {
        std::vector<Made> children;
        const char* appended;
        // In the first row "n70939" goes up to 2 and the other name to 5, so the new index is 3;
        // counting the other name in would give 6. A name with no child yet starts at 0, even
        // beside a sibling of the same hash.
        int expected;
    } cases[] = {
        {{{"n70939", 0}, {"n70939", 2}, {"n120319", 5}}, "n70939", 3},
        {{{"n70939", 0}, {"n70939", 2}, {"n120319", 5}}, "n120319", 6},
        {{{"n120319", 0}, {"n70939", 4}}, "n120319", 1},
        {{{"n120319", 3}}, "n70939", 0},
        {{{"n70939", 7}, {"n120319", 1}}, "n70939", 8},
        {{}, "n70939", 0},
    };
    // Forty "pad" children push the list past the length at which it gets a table, so each case
    // runs with both ways of finding the children.
    for (const size_t padding : {size_t(0), size_t(40)}) {
        for (const Case& c : cases) {
            auto root = makeRoot();
            for (size_t i = 0; i < padding; ++i)
                root->getChild("pad", static_cast<int>(i), true);
            for (const Made& m : c.children)
                root->getChild(m.name, m.index, true);
            // Called with the name alone, addChild appends: the expected indices are one past the
            // highest and not the first gap.
            const KSPropertyNode* made = root->addChild(c.appended);
            EXPECT_EQ(made->getIndex(), c.expected) << c.appended << " after " << c.children.size()
                                                    << " children, padding " << padding;
            EXPECT_EQ(made->getNameString(), c.appended);
        }
    }
}

// Long child lists remember how far a name's indices are taken; every index addChild hands
// out is checked against the first free one of the indices actually in use.
TEST(PropertyNode, AddChildHandsOutTheFirstFreeIndexOfLongLists)
{
    // Drives one tree and keeps beside it, in `used`, the indices each name has taken. Changes
    // must go through the methods here, or the two no longer agree and the expected indices are
    // wrong.
    struct Tree {
        KSPropertyNode_ptr root = makeRoot();
        std::map<std::string, std::set<int>> used;
        // Works out the first free index by plain counting in `used`, then asks addChild for it. A
        // failing ASSERT leaves only this method, so the steps after it still run and may report
        // further failures.
        void add(const std::string& name, int minIndex = 0)
        {
            int expected = minIndex;
            while (used[name].count(expected))
                ++expected;
            KSPropertyNode* made = root->addChild(name, minIndex, false);
            ASSERT_NE(made, nullptr);
            ASSERT_EQ(made->getIndex(), expected) << name << " from " << minIndex;
            used[name].insert(expected);
        }
        void addMany(const std::string& name, int count)
        {
            for (int i = 0; i < count; ++i)
                add(name);
        }
        // Makes a child at an index of the caller's choice through getChild, without addChild's
        // search for a free one. This is how a step leaves holes or fills indices ahead of the
        // search.
        void put(const std::string& name, int index)
        {
            root->getChild(name, index, true);
            used[name].insert(index);
        }
        void remove(const std::string& name, int index)
        {
            ASSERT_TRUE(root->removeChild(name, index)) << name << "[" << index << "]";
            used[name].erase(index);
        }
    };
    struct Case {
        const char* what;
        void (*steps)(Tree&);
    } cases[] = {
        {"dense", [](Tree& t) { t.addMany("x", 300); }},
        {"holes", [](Tree& t) {
             // Leaves 40 and 70 out of 0 to 99. The four children added after that must take 40,
             // 70, 100 and 101.
             for (int i = 0; i < 100; ++i)
                 if (i != 40 && i != 70)
                     t.put("x", i);
             t.addMany("x", 4);
         }},
        {"removed last", [](Tree& t) {
             t.addMany("x", 100);
             // The highest index becomes free again, so the next two are 99 and 100.
             t.remove("x", 99);
             t.addMany("x", 2);
         }},
        {"removed first", [](Tree& t) {
             t.addMany("x", 100);
             // The freed 0 is far below where the search had got to, yet it must be handed out
             // first; the child after it gets 100.
             t.remove("x", 0);
             t.addMany("x", 2);
         }},
        {"removed in the middle, then a smaller index asked", [](Tree& t) {
             t.addMany("x", 100);
             // Indices 0 to 99 are taken, so asking from 50 gives 100. With 20 removed, asking
             // from 10 gives 20 and then 101. A remembered search start must therefore go back
             // when a lower index is freed.
             t.add("x", 50);
             t.remove("x", 20);
             t.add("x", 10);
             t.add("x", 10);
         }},
        {"explicit indices out of order", [](Tree& t) {
             // 0 to 49 are taken, then 52, 50, 51 and 54 in that order. The three children added
             // must get 53, 55 and 56.
             t.addMany("x", 50);
             t.put("x", 52);
             t.put("x", 50);
             t.put("x", 51);
             t.put("x", 54);
             t.addMany("x", 3);
         }},
        {"minimum indices", [](Tree& t) {
             // From 0 to 99 taken, the results are 100, 200, 101, 201, 150, -3 and -2. A search
             // that started high must not make a later one from a lower minimum skip free indices,
             // and a negative minimum is searched like any other.
             t.addMany("x", 100);
             t.add("x", 10);
             t.add("x", 200);
             t.add("x", 0);
             t.add("x", 201);
             t.add("x", 150);
             t.add("x", -3);
             t.add("x", -3);
         }},
        {"names mixed, more than are remembered", [](Tree& t) {
             // Each of the six names reaches index 29. After the two removals "c" must take 7
             // again and "a" 29, while the other four go on to 30.
             const char* names[] = {"a", "b", "c", "d", "e", "f"};
             for (int round = 0; round < 30; ++round)
                 for (const char* name : names)
                     t.add(name);
             t.remove("c", 7);
             t.remove("a", 29);
             for (const char* name : names)
                 t.add(name);
         }},
        {"a sibling of another name removed", [](Tree& t) {
             t.addMany("x", 60);
             t.addMany("y", 60);
             // Removing y[3] must not disturb x, which goes on with 60 and 61; y fills 3 first and
             // then takes 60.
             t.remove("y", 3);
             t.addMany("x", 2);
             t.addMany("y", 2);
         }},
        {"all of a name removed", [](Tree& t) {
             t.addMany("x", 60);
             t.addMany("y", 10);
             t.root->removeChildren("x");
             // removeChildren is called on the root directly, so the record has to be cleared by
             // hand. The next three indices then start from 0 again.
             t.used.erase("x");
             t.addMany("x", 3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree tree;
        c.steps(tree);
    }
}

// The ways to remove a child, by name and index, by position, by pointer, by name alone and all at
// once, and what a removed node still reports afterwards.
TEST(PropertyNode, RemovingChildren)
{
    auto root = makeRoot();
    KSPropertyNode_ptr x = root->getNode("a/x", true);
    x->setDoubleValue(3);
    KSPropertyNode* a = root->getChild("a");
    a->getChild("x", 1, true);
    a->getChild("y", 0, true);

    // There is no x[7] and no position 9. Removing what is not there gives an empty pointer and no
    // error.
    EXPECT_FALSE(a->removeChild("x", 7));
    EXPECT_FALSE(a->removeChild(9));
    KSPropertyNode_ptr removed = a->removeChild("x", 0);
    ASSERT_EQ(removed, x);
    EXPECT_TRUE(x->getAttribute(KSPropertyNode::REMOVED));
    // The value goes with the removal: the node held a double before.
    EXPECT_EQ(x->getType(), KSPropertyNode::NONE);
    EXPECT_EQ(x->getPath(), "/a[0]/x[0]");  // still reports its former place
    // A removed node is no longer in its former parent's list and answers with that list's length,
    // here 2, which is no valid position in it.
    EXPECT_EQ(x->getPosition(), a->nChildren());
    EXPECT_EQ(a->nChildren(), 2);
    // Positions close up after a removal: y stood at 2 and moves to 1, while the index in its name
    // stays 0.
    EXPECT_EQ(a->getChild("y")->getPosition(), 1);

    KSPropertyNode_ptr y = a->getChild("y");
    // The second call with the same pointer must refuse, although the node still reports this
    // parent.
    EXPECT_TRUE(a->removeChild(y.get()));
    EXPECT_FALSE(a->removeChild(y.get()));

    a->getChild("x", 4, true);
    a->getChild("x", 2, true);
    // x[1] is left from before, and 4 was made ahead of 2. The removed children come back sorted
    // by index and not in the order they were made.
    EXPECT_EQ(indices(a->removeChildren("x")), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(a->nChildren(), 0);

    KSPropertyNode_ptr q = a->getChild("q", 0, true);
    // Unlike removeChild, this cuts the link to the parent, so the node has no parent and an empty
    // path afterwards. Both calls set the REMOVED attribute.
    a->removeAllChildren();
    EXPECT_EQ(q->getParent(), nullptr);
    EXPECT_EQ(q->getPath(), "");
    EXPECT_TRUE(q->getAttribute(KSPropertyNode::REMOVED));
}

TEST(PropertyNode, RemovedNodeOutlivingItsFormerParentStaysUsable)
{
    KSPropertyNode_ptr orphan;
    {
        auto root = makeRoot();
        orphan = root->getNode("a/b/c", true);
        // c is removed from b first, then a from the root. Nothing keeps a, so it goes away at
        // once; b must live on, because the removed c still refers to it.
        root->getNode("a/b")->removeChild("c", 0);
        root->removeChild("a", 0);
    }
    // The former parents are still reachable and valid, not dangling.
    // c still reaches b, which lost its own parent when a went away and is now a top node.
    ASSERT_NE(orphan->getParent(), nullptr);
    EXPECT_STREQ(orphan->getParent()->getName(), "b");
    EXPECT_EQ(orphan->getParent()->getParent(), nullptr);
    // b is now the top of what is left, and a top node's own name is not part of a path.
    EXPECT_EQ(orphan->getPath(), "/c[0]");
    EXPECT_TRUE(orphan->setIntValue(4));
}

// Here the child is never removed; its root is destroyed while the test still holds the child. The
// child must then report no parent, where a link left in place would point at freed memory.
TEST(PropertyNode, DestroyedParentClearsTheLinksOfItsChildren)
{
    KSPropertyNode_ptr child;
    {
        auto root = makeRoot();
        child = root->getNode("a", true);
    }
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->getPath(), "");
}

// A root may be a plain local object and not only one held by a KSPropertyNode_ptr. Removal and
// the paths of removed nodes must work the same below it.
TEST(PropertyNode, StackRootWorks)
{
    KSPropertyNode root;
    root.setIntValue("a/b", 3);
    KSPropertyNode_ptr b = root.getNode("a/b");
    root.getChild("a")->removeChild("b", 0);
    // The path leads nowhere after the removal, so the given default comes back and not the 3 the
    // node had held.
    EXPECT_EQ(root.getIntValue("a/b", -1), -1);
    EXPECT_EQ(b->getPath(), "/a[0]/b[0]");
}

TEST(PropertyNode, LongChildListsFindTheSameChildren)
{
    // Long lists look children up through an index; it must agree with the list at every
    // step of creations and removals.
    auto root = makeRoot();
    std::vector<std::pair<std::string, int>> model;  // the expected list, in order
    // The fixed seed makes each run take the same steps, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps by definition, which the generator relies on. Its lowest bits
        // repeat after a short period, so the lowest eight are dropped before the small remainders
        // are taken.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int step = 0; step < 8000; ++step) {
        // 40 names with 60 indices give 2400 pairs. Over 8000 steps pairs come up again often
        // enough that removals and lookups hit existing children as well as missing ones.
        const std::string name = "n" + std::to_string(next() % 40);
        const int index = static_cast<int>(next() % 60);
        const auto at = std::find(model.begin(), model.end(), std::make_pair(name, index));
        // Two of the four outcomes create and one removes, so the list grows long while children
        // keep leaving it at arbitrary places.
        switch (next() % 4) {
        case 0:
        case 1:
            root->getChild(name, index, true);
            // A pair that is already there must not be added again: getChild gives the existing
            // child, and the list keeps its order.
            if (at == model.end())
                model.emplace_back(name, index);
            break;
        case 2:
            EXPECT_EQ(static_cast<bool>(root->removeChild(name, index)), at != model.end());
            if (at != model.end())
                model.erase(at);
            break;
        default: {
            KSPropertyNode* found = root->getChild(name, index);
            ASSERT_EQ(found != nullptr, at != model.end()) << name << "[" << index << "]";
            if (found) {
                // The place in the model is the position the node must report, so removals have to
                // renumber the children after the gap.
                EXPECT_EQ(found->getPosition(), at - model.begin());
            }
        }
        }
    }
    ASSERT_EQ(root->nChildren(), static_cast<int>(model.size()));
    // Looks each child up by name and index and again by position; both must lead to the same
    // node.
    for (size_t i = 0; i < model.size(); ++i)
        EXPECT_EQ(root->getChild(model[i].first, model[i].second), root->getChild(static_cast<int>(i)));
    // The index must be emptied with the list: a stale entry would still find a node here, or hide
    // the one made next.
    root->removeAllChildren();
    EXPECT_EQ(root->getChild("n1", 1), nullptr);
    root->getChild("n1", 1, true);
    EXPECT_NE(root->getChild("n1", 1), nullptr);
}

TEST(PropertyNode, ChildListsOfEveryLengthKeepTheirChildrenThroughEveryChange)
{
    // A node's children made, removed and made again while the list's length moves through
    // every range (none, one, a few, the few the node keeps its keys for in place and one
    // more, past the lookup table's start and back down to none), against a list kept here.
    // After every step each child must be found where the list says, by position, by name and
    // index, by path (through the root's memory of paths) and among its name's children.
    auto root = makeRoot();
    KSPropertyNode* parent = root->getChild("p", 0, true);
    // One child as the test expects it. Its place in `model` is its position in the parent, so the
    // order of the entries matters.
    struct Expected {
        std::string name;
        int index;
        KSPropertyNode* node;
    };
    std::vector<Expected> model;
    const std::vector<std::string> names = {"a", "b", "value-long-name", "c"};
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Gives the first entry with this name and index, or the end of the model. Callers that follow
    // the result without a test take the key from an entry that is in the model.
    auto firstOf = [&](const std::string& name, int index) {
        return std::find_if(model.begin(), model.end(),
                            [&](const Expected& e) { return e.name == name && e.index == index; });
    };
    // Run after each change. A failed ASSERT leaves only this lambda, so the walk goes on and
    // later checks may fail as a result; the first failure is the one to look at.
    auto check = [&](const std::string& what) {
        SCOPED_TRACE(what + " with " + std::to_string(model.size()) + " children");
        ASSERT_EQ(parent->nChildren(), static_cast<int>(model.size()));
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(parent->getChild(static_cast<int>(i)), model[i].node) << i;
            EXPECT_EQ(parent->getChildrenList()[i].get(), model[i].node);
            EXPECT_EQ(model[i].node->getPosition(), static_cast<int>(i));
            EXPECT_EQ(model[i].node->getParent(), parent);
            // Equal keys (an exhausted index) give the first child that has them.
            KSPropertyNode* first = firstOf(model[i].name, model[i].index)->node;
            EXPECT_EQ(parent->getChild(model[i].name, model[i].index), first);
            EXPECT_EQ(root->getNode("/p/" + model[i].name + "[" + std::to_string(model[i].index) + "]"), first);
        }
        for (const std::string& name : names) {
            std::vector<KSPropertyNode*> expected;
            for (const Expected& e : model)
                if (e.name == name)
                    expected.push_back(e.node);
            std::stable_sort(expected.begin(), expected.end(),
                             [](const KSPropertyNode* a, const KSPropertyNode* b) { return a->getIndex() < b->getIndex(); });
            std::vector<KSPropertyNode*> listed;
            for (const auto& child : parent->getChildren(name))
                listed.push_back(child.get());
            EXPECT_EQ(listed, expected) << name;
            const KSPropertyNode::ChildrenNamed range = parent->childrenNamed(name);
            EXPECT_EQ(std::vector<KSPropertyNode*>(range.begin(), range.end()), expected) << name;
            // Asks for indices the name does not have, by name and by path. The same paths are
            // asked after each step, so an answer remembered from before a removal, or a null from
            // before a creation, would be caught.
            for (int index : {0, 1, 5, 9, 60})
                if (firstOf(name, index) == model.end()) {
                    EXPECT_EQ(parent->getChild(name, index), nullptr) << name << "[" << index << "]";
                    EXPECT_EQ(root->getNode("/p/" + name + "[" + std::to_string(index) + "]"), nullptr);
                }
        }
    };
    check("at the start");
    // The lengths the list is driven to in turn: up, down and up again over each boundary.
    const size_t lengths[] = {1, 0, 3, 4, 5, 2, 4, 9, 3, 0, 8, 33, 36, 6, 40, 1, 5, 0, 4};
    for (const size_t target : lengths) {
        // A step need not bring the length closer: creating may hit a child that exists, and
        // removing a whole name may go below the target, after which the loop adds again. The
        // limit of 400 keeps a broken list from looping forever.
        for (int step = 0; step < 400 && model.size() != target; ++step) {
            const std::string& name = names[next() % names.size()];
            if (model.size() < target) {
                if (next() % 3 == 0) {
                    // Appended: one past the highest index its name has in the list, else 0.
                    int highest = -1;
                    for (const Expected& e : model)
                        if (e.name == name)
                            highest = std::max(highest, e.index);
                    KSPropertyNode* made = parent->addChild(name);
                    EXPECT_EQ(made->getIndex(), highest + 1) << "addChild(" << name << ")";
                    model.push_back({name, made->getIndex(), made});
                    check("addChild(" + name + ")");
                } else {
                    const int index = static_cast<int>(next() % 10);
                    KSPropertyNode* got = parent->getChild(name, index, true);
                    // getChild with creation on may have returned a child that was already there;
                    // the model then stays as it is.
                    if (firstOf(name, index) == model.end())
                        model.push_back({name, index, got});
                    check("getChild(" + name + ", " + std::to_string(index) + ", true)");
                }
                continue;
            }
            // The list is longer than the target here, so it is not empty and the remainder is
            // well defined.
            const size_t at = next() % model.size();
            // Keeps the node alive after its removal, so that its pointer can be compared and its
            // former parent asked for below.
            const KSPropertyNode_ptr held = model[at].node;
            switch (next() % 4) {
            case 0:
                EXPECT_EQ(parent->removeChild(static_cast<int>(at)), held);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 1: {
                // Removal by name and index takes the first child with that key, which need not be
                // the one at the chosen position. The model drops that same entry.
                const auto first = firstOf(model[at].name, model[at].index);
                EXPECT_EQ(parent->removeChild(model[at].name, model[at].index).get(), first->node);
                model.erase(first);
                break;
            }
            case 2:
                EXPECT_TRUE(parent->removeChild(held.get()));
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            // The alias target is the next child in the list, going round to the first at the end.
            // Whether the alias was accepted is not checked; what counts is that removal by name
            // still finds the child.
            default: {
                // A child made an alias of another keeps its place; then its name goes.
                held->alias(model[(at + 1) % model.size()].node);
                // A copy is needed: erase_if moves the entries of the model while it compares, so
                // a reference into one of them would change its text on the way.
                const std::string gone = model[at].name;
                parent->removeChildren(gone);
                std::erase_if(model, [&](const Expected& e) { return e.name == gone; });
            }
            }
            EXPECT_EQ(held->getParent(), parent) << "a removed child reports its former parent";
            check("a removal");
        }
        ASSERT_EQ(model.size(), target) << "not reached";
    }
    parent->removeAllChildren();
    model.clear();
    check("after removeAllChildren");
    KSPropertyNode* again = parent->getChild("a", 0, true);
    model.push_back({"a", 0, again});
    check("made again");
}

TEST(PropertyNode, TreesReadOfEveryShapeHoldTheChildrenTheTextNames)
{
    // Lists of every length read from text, each element's children in the order written
    // and indexed per name as written: the tree must be the one made child by child.
    for (const int count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 33, 64, 100}) {
        SCOPED_TRACE(count);
        std::string text = "<?xml version=\"1.0\"?><PropertyList><target>t</target><p>";
        auto expected = makeRoot();
        // The text gives no types, so the values are set as unspecified ones to match what the
        // reader stores.
        expected->getChild("target", 0, true)->setUnspecifiedValue("t");
        KSPropertyNode* p = expected->getChild("p", 0, true);
        const char* names[] = {"a", "b", "a", "colour", "a", "b"};
        std::vector<int> counters(4, 0);
        auto slot = [](const std::string& name) { return name == "a" ? 0 : name == "b" ? 1 : 2; };
        for (int i = 0; i < count; ++i) {
            const std::string name = names[i % 6];
            // The index is how many children of that name came earlier. Counting through the six
            // names gives a[0], b[0], a[1], colour[0], a[2], b[1], and then a[3].
            const int index = counters[slot(name)]++;
            text += "<" + name + ">";
            KSPropertyNode* child = p->getChild(name, index, true);
            if (name == "colour") {
                // Four children of its own: the common small interior node.
                for (const char* part : {"red", "green", "blue", "alpha"}) {
                    text += std::string("<") + part + ">" + std::to_string(i) + "</" + part + ">";
                    child->getChild(part, 0, true)->setUnspecifiedValue(std::to_string(i));
                }
            } else {
                text += std::to_string(i);
                child->setUnspecifiedValue(std::to_string(i));
            }
            text += "</" + name + ">";
        }
        text += "<link alias=\"/target\"/></p></PropertyList>";
        auto read = makeRoot();
        readProperties(text.data(), static_cast<int>(text.size()), read.get());
        KSPropertyNode* readP = read->getChild("p");
        ASSERT_NE(readP, nullptr);
        // One more than `count`, for the link written last. With a count of 0 the link is the only
        // child.
        ASSERT_EQ(readP->nChildren(), count + 1);
        for (int i = 0; i < count; ++i) {
            const KSPropertyNode* want = p->getChild(i);
            const KSPropertyNode* got = readP->getChild(i);
            EXPECT_EQ(got->getNameString(), want->getNameString()) << i;
            EXPECT_EQ(got->getIndex(), want->getIndex()) << i;
            // The same child must be found by name and index as by position, which checks the
            // lookup data built by the reader and not just the list.
            EXPECT_EQ(readP->getChild(want->getNameString(), want->getIndex()), got) << i;
            EXPECT_EQ(got->nChildren(), want->nChildren()) << i;
        }
        KSPropertyNode* link = readP->getChild("link");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->getAliasTarget(), read->getNode("/target"));
        // The expected tree has no link, so it goes before the two are compared. It stood last, so
        // the positions of the others do not change.
        readP->removeChild("link", 0);
        EXPECT_TRUE(compare(*read, *expected));
        for (const char* name : {"a", "b", "colour"}) {
            PropertyList wanted = p->getChildren(name), got = readP->getChildren(name);
            ASSERT_EQ(got.size(), wanted.size()) << name;
            // The nodes belong to different trees and cannot be compared by pointer; equal paths
            // mean equal names and indices all the way up.
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i]->getPath(), wanted[i]->getPath()) << name;
        }
    }
}

TEST(PropertyNode, ElementsThatGaveTheirChildrenToADocumentFindTheirOwnOnly)
{
    // A read that leaves documents to its caller moves the nodes the first include made to
    // the document's own root at the second include. The first element keeps only its own
    // children, and finds them, and none of the document's, by every lookup; the document's
    // root finds all of its own. Tables of every length, elements with few and more children.
    char pattern[] = "/tmp/props-moved-children-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array and
    // is read only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Gone with the test, also when an assertion ends it early.
    const struct Remove {
        std::string dir;
        // As a destructor it also runs when a failed ASSERT returns from the test, so the
        // directory does not stay behind.
        ~Remove() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    for (const int glyphs : {1, 3, 4, 5, 9, 40}) {
        for (const int own : {0, 1, 3, 4, 5, 12}) {
            SCOPED_TRACE(std::to_string(glyphs) + " glyphs, " + std::to_string(own) + " own children");
            std::string table = "<PropertyList>";
            for (int g = 0; g < glyphs; ++g)
                table += "<glyph><name>" + std::to_string(g) + "</name></glyph>";
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before it is read below.
            std::ofstream(dir + "/t.xml") << table << "</PropertyList>\n";
            std::string first;
            std::vector<std::pair<std::string, int>> expected;
            for (int i = 0; i < own; ++i) {
                // The names alternate, and each counts its own indices: i = 0 to 4 gives
                // colour[0], tex[0], colour[1], tex[1], colour[2].
                const std::string name = i % 2 ? "tex" : "colour";
                expected.emplace_back(name, i / 2);
                first += "<" + name + ">" + std::to_string(i) + "</" + name + ">";
            }
            // Two elements include the same file. The first also has children of its own, written
            // after the include; the second is what makes the reader move the included nodes away
            // from the first.
            std::ofstream(dir + "/main.xml")
                << "<PropertyList><m include=\"t.xml\">" << first << "</m><m include=\"t.xml\"/></PropertyList>\n";
            KSIncludedDocuments included;
            // Lets the reader leave the document out of elements named "m"; what is left out is
            // then found in `included.documents` under the element.
            included.mayLeaveOut = [](const KSPropertyNode* element) { return element->getNameString() == "m"; };
            auto root = makeRoot();
            readProperties(KSPath(dir + "/main.xml"), root.get(), included);
            KSPropertyNode* m = root->getChild("m", 0);
            ASSERT_NE(m, nullptr);
            const auto document = included.documents.find(m);
            ASSERT_NE(document, included.documents.end());
            ASSERT_EQ(m->nChildren(), own);
            for (int i = 0; i < own; ++i) {
                const auto& [name, index] = expected[size_t(i)];
                EXPECT_EQ(m->getChild(name, index), m->getChild(i)) << name << "[" << index << "]";
                EXPECT_EQ(m->getChild(i)->getStringValue(), std::to_string(i));
                EXPECT_EQ(root->getNode("/m/" + name + "[" + std::to_string(index) + "]"), m->getChild(i));
            }
            for (const char* name : {"colour", "tex"}) {
                const KSPropertyNode::ChildrenNamed range = m->childrenNamed(name);
                EXPECT_EQ(range.size(), size_t(std::count_if(expected.begin(), expected.end(),
                                                             [&](const auto& e) { return e.first == name; })));
            }
            // Runs one past the last glyph, so an index the document never had is asked for too.
            // Both the child lookup and the path lookup must come back empty, although these nodes
            // once hung below m.
            for (int g = 0; g <= glyphs; ++g) {
                EXPECT_EQ(m->getChild("glyph", g), nullptr) << g;
                EXPECT_EQ(root->getNode("/m/glyph[" + std::to_string(g) + "]"), nullptr) << g;
            }
            EXPECT_TRUE(m->getChildren("glyph").empty());
            EXPECT_TRUE(m->childrenNamed("glyph").empty());
            // The document's own root, kept alive by `included`. Its children must be found by
            // name again after the move, with the same indices as in the file.
            const KSPropertyNode* table0 = document->second.get();
            ASSERT_EQ(table0->nChildren(), glyphs);
            for (int g = 0; g < glyphs; ++g) {
                ASSERT_EQ(table0->getChild("glyph", g), table0->getChild(g)) << g;
                EXPECT_EQ(table0->getChild(g)->getChild("name")->getStringValue(), std::to_string(g));
            }
            EXPECT_EQ(table0->getChildren("glyph").size(), size_t(glyphs));
        }
    }
}
