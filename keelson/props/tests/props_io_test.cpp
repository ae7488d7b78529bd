// Property-list files: reading, writing, round trips and the subtree copies.

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The slash at the end lets a test append a bare file name. KS_TEST_DIR is joined to a string
// here, so the build has to define it as a string.
const std::string kData = std::string(KS_TEST_DIR) + "/data/";

// The returned pointer owns the tree, and the tests hand the reader and writer the raw pointer
// from get(). The variable holding the result therefore has to outlive each node pointer taken
// from the tree. Tests that loop over cases make a new root for each case, so no node or attribute
// bit carries over.
KSPropertyNode_ptr makeRoot()
{
    return KSPropertyNode_ptr(new KSPropertyNode);
}

// Passes the length along with the data, so the text is delimited by its size and not by a
// terminator. `extended` opens the wider set of types: "vec3d" is refused without it in
// ReaderErrors and read with it in LeafValuesByType.
void readText(const std::string& text, KSPropertyNode* node, bool extended = false)
{
    readProperties(text.data(), static_cast<int>(text.size()), node, 0, extended);
}

// The body goes in unescaped and unchecked. A caller that wants a literal "<" or "&" has to write
// the entity itself, and a body with unclosed elements gives a malformed document, which the depth
// and parse failure cases rely on.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<PropertyList>" + body + "</PropertyList>\n";
}

// A read that succeeds gives "(no error)", so a case that wrongly passes shows up as an ordinary
// mismatch of two strings. Another exception type is not caught here and fails the test through
// gtest.
std::string readError(const std::string& text, bool extended = false)
{
    auto root = makeRoot();
    try {
        readText(text, root.get(), extended);
    } catch (const ks_io_exception& e) {
        return e.getMessage();
    }
    return "(no error)";
}

// The defaults ask for the whole tree. The tests of selection pass false for `writeAll`, and then
// `mask` names the attribute bit that picks the nodes.
std::string written(const KSPropertyNode* node, bool writeAll = true, int mask = KSPropertyNode::ARCHIVE)
{
    std::ostringstream out;
    writeProperties(out, node, writeAll, mask);
    return out.str();
}

/// A folder of its own for each test, removed afterwards.
class TempDir
{
public:
    // mkdtemp fills in the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal. The pointer it returns leads into that local array;
    // assigning it to `path` copies the name before the array is gone.
    TempDir()
    {
        char pattern[] = "/tmp/props-io-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    // remove_all deletes symbolic links themselves and does not follow them, so tests that link
    // out of the folder, to /dev/full for example, leave the link's target alone.
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

// Runs Expat's xmlwf tool through the shell and returns what it printed; callers expect an empty
// string for a well-formed file. The redirections stand in this order so that error output lands
// in the report as well. The report is written beside `file`, so that folder has to be writable,
// and the quoting requires a path without single quotes.
std::string xmlwfReport(const std::string& file)
{
    const std::string report = file + ".xmlwf";
    const std::string command = "xmlwf '" + file + "' > '" + report + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(report);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the order of the list, so comparing the result with a literal vector checks the order in
// which getChildren gives the nodes as well as their indices.
std::vector<int> indices(const PropertyList& list)
{
    std::vector<int> out;
    for (const auto& n : list)
        out.push_back(n->getIndex());
    return out;
}

} // namespace

// The document is read into `original`, checked node by node, extended with a node that has two
// roles, written, and read again into `copy`. The checks of single values come first because
// comparing the two trees alone would not notice something the reader drops both times.
TEST(PropsIO, FileRoundTripIsWellFormedAndReadsBackEqual)
{
    auto original = makeRoot();
    readProperties(KSPath(kData + "aircraft.xml"), original.get());

    // What the document says, includes and index rules included.
    EXPECT_STREQ(original->getStringValue("sim/description"), "Test & \"trainer\" <one>");
    EXPECT_TRUE(original->getBoolValue("sim/only-in-defaults"));
    EXPECT_EQ(original->getLongValue("sim/gear-count"), 16);
    EXPECT_EQ(original->getType("sim/gear-count"), KSPropertyNode::LONG);
    EXPECT_TRUE(original->getNode("sim/flight-model")->getAttribute(KSPropertyNode::ARCHIVE));
    EXPECT_TRUE(original->getNode("sim/ratio")->getAttribute(KSPropertyNode::USERARCHIVE));
    EXPECT_TRUE(original->getNode("sim/factor")->getAttribute(KSPropertyNode::PRESERVE));
    EXPECT_FALSE(original->getNode("sim/locked")->getAttribute(KSPropertyNode::WRITE));
    EXPECT_EQ(original->getType("sim/empty"), KSPropertyNode::UNSPECIFIED);
    EXPECT_EQ(indices(original->getNode("engines")->getChildren("engine")), (std::vector<int>{0, 1, 5, 6}));
    // Compares node pointers, not values: the alias has to lead to the very node in this tree. The
    // same check on `copy` further down shows that a written alias finds its target inside the new
    // tree.
    EXPECT_EQ(original->getNode("controls/throttle")->getAliasTarget(), original->getNode("engines/engine[1]/rpm"));
    EXPECT_EQ(original->getDoubleValue("controls/mixture"), 850);
    EXPECT_STREQ(original->getStringValue("panel/_attr_/label"), "Q\"NH");
    EXPECT_STREQ(original->getStringValue("group/item[1]"), "two");
    EXPECT_STREQ(original->getStringValue("group/_attr_/colour"), "red");
    EXPECT_EQ(original->getNode("wrapper"), nullptr);
    EXPECT_STREQ(original->getStringValue("moved"), "1");
    EXPECT_EQ(original->getAttributes(), KSPropertyNode::READ | KSPropertyNode::WRITE);

    // A node with both a value and children is written as two elements.
    original->setIntValue("sim/both", 4);
    original->setStringValue("sim/both/child", "x");

    TempDir dir;
    // The folder "out" does not exist yet, so this also requires the writer to create the missing
    // parent folder.
    const std::string file = dir.path + "/out/aircraft.xml";
    writeProperties(KSPath(file), original.get(), true);
    // The writer goes through a temporary file of this name, as
    // FailedWritesAreReportedAndKeepTheOldFile uses too. After a successful write it must not be
    // left behind.
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    EXPECT_EQ(xmlwfReport(file), "");

    auto copy = makeRoot();
    readProperties(KSPath(file), copy.get());
    // Equal trees must also have equal hashes, so both functions are checked on the same pair. A
    // change that makes compare look at more or less of a node has to keep hash_value in step.
    EXPECT_TRUE(compare(*original, *copy));
    EXPECT_EQ(hash_value(*original), hash_value(*copy));
    EXPECT_EQ(copy->getIntValue("sim/both"), 4);
    EXPECT_EQ(copy->getNode("controls/throttle")->getAliasTarget(), copy->getNode("engines/engine[1]/rpm"));

    // Writing the copy again gives the same bytes.
    EXPECT_EQ(written(original.get()), written(copy.get()));
}

TEST(PropsIO, IndexRules)
{
    // An element without "n" gets the index after the highest one used so far for its name, not
    // after the last one seen: indices 3 and 1 are followed by 4. An "n" that names an existing
    // index reopens that node, so the third case has one child. An "n" that is not a number, as in
    // the last case, gives index 0 here.
    struct Case {
        const char* body;
        std::vector<int> expected;
    } cases[] = {
        {"<a/><a/><a n=\"5\"/><a/>", {0, 1, 5, 6}},
        {"<a n=\"3\"/><a n=\"1\"/><a/>", {1, 3, 4}},
        {"<a>1</a><a n=\"0\">2</a>", {0}},
        {"<a n=\"x\"/>", {0}},
    };
    // Many other names before them: the counts of an element with hundreds of child names.
    std::string many;
    // The names run from x0 to x299. Checking x299 later looks at the last one made, after the
    // reader has had to keep counts for 300 different names.
    for (int i = 0; i < 300; ++i)
        many += "<x" + std::to_string(i) + "/>";
    // A listener on the tree while it is read: the reader then looks each child up instead
    // of making the ones it knows to be new; both ways must give the same tree, and the
    // listener hears each node made once.
    struct AddCounter : KSPropertyChangeListener {
        // Counts the nodes added anywhere below the root. In these documents the elements are
        // direct children of the root, so the count can be compared with nChildren().
        int added = 0;
        void childAdded(KSPropertyNode*, KSPropertyNode*) override { ++added; }
    };
    for (const auto& c : cases) {
        for (const std::string& before : {std::string(), many}) {
            for (bool listened : {false, true}) {
                auto root = makeRoot();
                AddCounter counter;
                if (listened)
                    root->addChangeListener(&counter);
                // `before` stands on both sides of the case's body. The second round comes after
                // the first made x0 to x299 with index 0, so x299 must end with indices 0 and 1,
                // and the "a" nodes must be unaffected by the names around them.
                readText(document(before + c.body + before), root.get());
                EXPECT_EQ(indices(root->getChildren("a")), c.expected)
                    << c.body << (before.empty() ? "" : " after many") << (listened ? " listened" : "");
                if (!before.empty()) {
                    EXPECT_EQ(indices(root->getChildren("x299")), (std::vector<int>{0, 1}));
                }
                if (listened) {
                    // An element that reopens a node must not be announced again. For the body
                    // with "a" and then "a" with n="0", one node exists and one addition is heard.
                    EXPECT_EQ(counter.added, root->nChildren()) << c.body;
                }
            }
        }
    }
    // The loop above looks at indices alone. This shows that reopening a node replaces its value
    // with the later one.
    auto root = makeRoot();
    readText(document("<a>1</a><a n=\"0\">2</a>"), root.get());
    EXPECT_STREQ(root->getStringValue("a"), "2");
}

TEST(PropsIO, LeafValuesByType)
{
    // The expected text is the stored value formatted back, so it shows what the parse kept.
    // "12abc" gives 12 because the number ends at the first character that does not fit. "0x10" is
    // 16 as a long but 0 as an int, which stops at the x. Integers out of range stop at the
    // limits, such as 2147483647, and a missing vector component becomes 0. "True" is false: the
    // capital letter is not accepted.
    struct Case {
        const char* element;
        KSPropertyNode::Type type;
        const char* text;
    } cases[] = {
        {"<v type=\"bool\">True</v>", KSPropertyNode::BOOL, "false"},
        {"<v type=\"bool\">2</v>", KSPropertyNode::BOOL, "true"},
        {"<v type=\"long\">0x10</v>", KSPropertyNode::LONG, "16"},
        {"<v type=\"int\">12abc</v>", KSPropertyNode::INT, "12"},
        {"<v type=\"float\">0.25</v>", KSPropertyNode::FLOAT, "0.25"},
        {"<v type=\"string\"> spaced </v>", KSPropertyNode::STRING, " spaced "},
        {"<v>plain</v>", KSPropertyNode::UNSPECIFIED, "plain"},
        {"<v type=\"vec3d\">1 2</v>", KSPropertyNode::VEC3D, "1 2 0"},
        {"<v type=\"vec4d\">1 2 3 4</v>", KSPropertyNode::VEC4D, "1 2 3 4"},
        // Numbers read as the C library reads them, whatever form the text has.
        {"<v type=\"double\">2.5</v>", KSPropertyNode::DOUBLE, "2.5"},
        {"<v type=\"double\"> 1.5</v>", KSPropertyNode::DOUBLE, "1.5"},
        {"<v type=\"double\">+2.5</v>", KSPropertyNode::DOUBLE, "2.5"},
        {"<v type=\"double\">2.5junk</v>", KSPropertyNode::DOUBLE, "2.5"},
        {"<v type=\"double\">0x1p3</v>", KSPropertyNode::DOUBLE, "8"},
        {"<v type=\"double\">1e400</v>", KSPropertyNode::DOUBLE, "inf"},
        {"<v type=\"double\">4e-320</v>", KSPropertyNode::DOUBLE, "3.999955469e-320"},
        {"<v type=\"double\"></v>", KSPropertyNode::DOUBLE, "0"},
        {"<v type=\"float\">1e-50</v>", KSPropertyNode::FLOAT, "0"},
        {"<v type=\"int\">+7</v>", KSPropertyNode::INT, "7"},
        {"<v type=\"int\"> 42</v>", KSPropertyNode::INT, "42"},
        {"<v type=\"int\">3000000000</v>", KSPropertyNode::INT, "2147483647"},
        {"<v type=\"int\">-3000000000</v>", KSPropertyNode::INT, "-2147483648"},
        {"<v type=\"int\">0x10</v>", KSPropertyNode::INT, "0"},
        {"<v type=\"bool\">1</v>", KSPropertyNode::BOOL, "true"},
    };
    for (const auto& c : cases) {
        auto root = makeRoot();
        // The extended types are switched on for the whole table because of the vec3d and vec4d
        // rows; the other rows do not depend on it.
        readText(document(c.element), root.get(), true);
        EXPECT_EQ(root->getType("v"), c.type) << c.element;
        EXPECT_STREQ(root->getStringValue("v"), c.text) << c.element;
    }
    // An untyped leaf is parsed into the type the node already has.
    auto root = makeRoot();
    // The node is a double before the read, and the element names no type. The text "2.5"
    // therefore becomes the number 2.5 and the node stays a double, where a new node would have
    // become UNSPECIFIED, as in the "plain" row above. 2.5 is exact in binary, so comparing with
    // == is fine.
    root->setDoubleValue("v", 1);
    readText(document("<v>2.5</v>"), root.get());
    EXPECT_EQ(root->getType("v"), KSPropertyNode::DOUBLE);
    EXPECT_EQ(root->getDoubleValue("v"), 2.5);
}

TEST(PropsIO, ReaderErrors)
{
    // `extended` belongs to the row because the same type name can be an error or not: "vec3d" is
    // refused when it is false, while "number" is refused even when it is true. The messages are
    // compared whole, so rewording one in the reader means changing it here.
    struct Case {
        std::string text;
        bool extended;
        std::string message;
    } cases[] = {
        {"<?xml version=\"1.0\"?><props/>", false, "Root element name is props; expected PropertyList"},
        {document("<v type=\"vec3d\">1 2</v>"), false, "Unrecognized data type 'vec3d'"},
        {document("<v type=\"number\">1</v>"), true, "Unrecognized data type 'number'"},
        {document("<v archive=\"maybe\">1</v>"), false, "Unrecognized flag value 'maybe'"},
        {document("<v omit-node=\"yes\">1</v>"), false, "Unrecognized flag value 'yes'"},
        {document("<v xmlns:q=\"u\">1</v>"), false, "plain name expected instead of 'xmlns:q'"},
        {document("<a:b>1</a:b>"), false, "plain name expected instead of 'a:b'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readError(c.text, c.extended), c.message) << c.text;

    // The loop runs kMaxElementDepth + 1 times, enough to pass the limit by one. The elements are
    // never closed, yet the expected error is the depth: the reader has to stop on the way down,
    // before it could reach the missing end tags. The number in the expected text is written out,
    // so it has to change together with the constant.
    std::string deep;
    for (int i = 0; i <= keelson::props::kMaxElementDepth; ++i)
        deep += "<d>";
    EXPECT_EQ(readError(document(deep)), "Elements nested more than 1000 deep (includes counted)");

    // Empty documents change nothing but the start node's bits.
    for (const char* text : {"<PropertyList/>", "<PropertyList>just text</PropertyList>"}) {
        // The root starts with WRITE turned off and one child. After the read it has both READ and
        // WRITE again, the child is still there, and the text directly inside PropertyList has not
        // become a value, since the type stays NONE.
        auto root = makeRoot();
        root->setIntValue("keep", 1);
        root->setAttributes(KSPropertyNode::READ);
        readText(text, root.get());
        EXPECT_EQ(root->nChildren(), 1);
        EXPECT_EQ(root->getAttributes(), KSPropertyNode::READ | KSPropertyNode::WRITE);
        EXPECT_EQ(root->getType(), KSPropertyNode::NONE);
    }
}

// Both reads go into one tree that already has nodes, so the checks cover what a read replaces,
// what it leaves alone, and what it refuses with a logged message instead of an exception.
TEST(PropsIO, ExistingTreeIsOverlaid)
{
    auto root = makeRoot();
    root->setIntValue("x/deep", 1);
    root->setIntValue("other", 5);
    root->setIntValue("locked", 9);
    root->getNode("locked")->setAttribute(KSPropertyNode::WRITE, false);
    keelson::testing::LogCapture log;
    // "locked" has its WRITE bit off, so neither the 10 nor the child "inner" may reach the tree.
    // "x" already has a child, so its text is dropped without a message, which is why exactly two
    // messages are expected in total: this refusal and the failed alias of the next read.
    readText(document("<x>text ignored</x><locked>10<inner>1</inner></locked>"), root.get());
    readText(document("<bad alias=\"a$b\"/><after>1</after>"), root.get());
    auto messages = log.take();
    EXPECT_EQ(root->getIntValue("after"), 1);  // a failed alias does not end the read
    EXPECT_EQ(root->getType("x"), KSPropertyNode::NONE);  // x has children: no value
    EXPECT_EQ(root->getIntValue("other"), 5);
    EXPECT_EQ(root->getIntValue("locked"), 9);
    EXPECT_EQ(root->getNode("locked/inner"), nullptr);  // the whole element went elsewhere
    // An ASSERT, because the lines below index the first two messages and must not run on a
    // shorter list. They compare the start of each message with rfind at position 0, since the
    // rest is a location in the text that was read.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text.rfind("Not overwriting write-protected property /locked\n at ", 0), 0u);
    EXPECT_EQ(messages[1].text.rfind("Failed to set alias to a$b\n at ", 0), 0u);
}

TEST(PropsIO, ExtraAttributesAndTwoElementNodes)
{
    auto root = makeRoot();
    // An attribute the reader has no use for is kept as a child of "_attr_" below the element's
    // node. The writer turns such children back into attributes, so "foo" appears on the element
    // again and not as an element of its own.
    readText(document("<x foo=\"bar\">1</x>"), root.get());
    EXPECT_STREQ(root->getStringValue("x/_attr_/foo"), "bar");
    EXPECT_STREQ(root->getStringValue("x"), "1");
    EXPECT_EQ(written(root.get()),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <x n=\"0\" foo=\"bar\">1</x>\n</PropertyList>\n");

    // "n" has a value and a child, so it is written as two elements. Both carry n="0", because
    // without it the index rules would make the second one n[1]. "nothing" has neither value nor
    // children and is left out, while "empty" has an empty text and is written. The alias is
    // written as a path with its index, "/n[0]".
    auto both = makeRoot();
    both->setIntValue("n", 4);
    both->setStringValue("n/c", "a<b");
    both->getNode("nothing", true);
    both->setUnspecifiedValue("empty", "");
    both->getNode("al", true)->alias("/n");
    EXPECT_EQ(written(both.get()),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n"
              "  <n n=\"0\" type=\"int\">4</n>\n"
              "  <n n=\"0\">\n"
              "    <c type=\"string\">a&lt;b</c>\n"
              "  </n>\n"
              "  <empty></empty>\n"
              "  <al alias=\"/n[0]\"/>\n"
              "</PropertyList>\n");
    // Reading the text back has to join the two "n" elements into one node with value 4 and child
    // "c". The alias target is compared by pointer, so it must be that joined node.
    auto back = makeRoot();
    readText(written(both.get()), back.get());
    EXPECT_EQ(back->getIntValue("n"), 4);
    EXPECT_STREQ(back->getStringValue("n/c"), "a<b");
    EXPECT_EQ(back->getNode("al")->getAliasTarget(), back->getNode("n"));
}

TEST(PropsIO, WriterSelectsByArchiveBits)
{
    // "keep" has no archive bit itself but is written, without a type, because keep/a below it has
    // one. "keep/b" has no bit and is left out even though its sibling is written. The second call
    // uses the other bit as its mask and finds "user" alone, so the two bits select independently.
    auto root = makeRoot();
    root->setIntValue("keep/a", 1);
    root->getNode("keep/a")->setAttribute(KSPropertyNode::ARCHIVE, true);
    root->setIntValue("keep/b", 2);
    root->setIntValue("user", 3);
    root->getNode("user")->setAttribute(KSPropertyNode::USERARCHIVE, true);
    root->setIntValue("drop", 4);
    EXPECT_EQ(written(root.get(), false),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <keep>\n    <a type=\"int\">1</a>\n  </keep>\n"
              "</PropertyList>\n");
    EXPECT_EQ(written(root.get(), false, KSPropertyNode::USERARCHIVE),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <user type=\"int\">3</user>\n</PropertyList>\n");
}

TEST(PropsIO, AWriteThatRefusesANodeStopsThereAndAsksOnlyOfWrittenNodes)
{
    auto root = makeRoot();
    root->setIntValue("keep/a", 1);
    root->setStringValue("keep/_attr_/colour", "red");
    root->setIntValue("keep/b", 2);
    root->setIntValue("drop/c", 3); // not archived: never written, never asked
    // "keep" and "keep/_attr_" get no bit themselves. They take part in the write because of the
    // marked nodes below them, which is why refusing either of them by name also stops the write
    // in the cases that follow.
    for (const char* path : {"keep/a", "keep/b", "keep/_attr_/colour"})
        root->getNode(path)->setAttribute(KSPropertyNode::ARCHIVE, true);
    // `whole` is the expected return value. "none" matches no node, and "c" and "drop" name nodes
    // that are not selected, so refusing them changes nothing and the output equals a plain write.
    // The other four names belong to nodes that take part, so the write returns false.
    struct Case {
        const char* refused; // the name refused
        bool whole;
    } cases[] = {{"none", true}, {"c", true}, {"drop", true}, {"b", false}, {"keep", false}, {"colour", false},
                 {"_attr_", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        std::vector<std::string> asked;
        std::ostringstream out;
        // The callback records each name before it answers. A write that stops at once leaves the
        // refused name last in `asked`; one more question after the refusal would put another name
        // there.
        const bool whole = writePropertiesUnless(out, root.get(), false, KSPropertyNode::ARCHIVE,
                                                 [&](const KSPropertyNode* node) {
                                                     asked.push_back(node->getNameString());
                                                     return node->getNameString() == c.refused;
                                                 });
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "drop") + std::count(asked.begin(), asked.end(), "c"), 0);
        if (c.whole)
            EXPECT_EQ(out.str(), written(root.get(), false));
        else
            EXPECT_EQ(asked.back(), c.refused);
    }
}

TEST(PropsIO, AttributeValuesAndTextReadBackUnchanged)
{
    auto root = makeRoot();
    // An XML parser turns a raw tab or line break in an attribute value into a space, and a raw
    // "\r\n" in text into "\n". These values come back unchanged only if the writer puts such
    // characters out as character references, besides escaping quotes, "&" and "<".
    root->getNode("x/_attr_/label", true)->setStringValue("a \"quoted\"\tline\nnext & <more>");
    root->setIntValue("x", 1);
    root->setStringValue("text", "crlf\r\nline & <tag>");
    auto back = makeRoot();
    readText(written(root.get()), back.get());
    EXPECT_STREQ(back->getStringValue("x/_attr_/label"), "a \"quoted\"\tline\nnext & <more>");
    EXPECT_STREQ(back->getStringValue("text"), "crlf\r\nline & <tag>");
}

TEST(PropsIO, TextsADocumentCannotHoldAreWrittenAsReplacementCharacters)
{
    // The UTF-8 bytes of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    // An empty `readBack` means that the value has to come back as it is and that no warning may
    // be logged. Otherwise it is the text expected after the replacement.
    struct Case {
        const char* what;
        std::string value;
        std::string readBack;
    };
    // Bytes that are not valid UTF-8 are replaced one by one: the two bytes of the overlong form
    // give two characters, the surrogate's three bytes give three. U+FFFE and U+FFFF are
    // well-formed sequences that XML does not allow, so each gives one. The literal in the second
    // row is split because a hexadecimal escape takes in each hex digit that follows; "\x01" and
    // "b" joined would be read as a single escape.
    const Case cases[] = {
        {"kept as they are", "tab\tline\ncr\r\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\xC2\x85", ""},
        {"C0 controls", std::string("a\x01" "b\x1F" "c\x0B\x0C" "d\x1B"), "a" + fffd + "b" + fffd + "c" + fffd + fffd + "d" + fffd},
        {"a stray continuation byte", "x\x80y", "x" + fffd + "y"},
        {"a lead byte cut short", "x\xC3", "x" + fffd},
        {"a lead byte before ASCII", "\xE2\x82z", fffd + fffd + "z"},
        {"an overlong form", "\xC0\xAF", fffd + fffd},
        {"a surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"not a lead byte", "\xFF\xFE", fffd + fffd},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd},
        {"Latin-1 text", "caf\xE9", "caf" + fffd},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.readBack.empty() ? c.value : c.readBack;
        auto root = makeRoot();
        root->setStringValue("v", c.value);
        // The same value goes into an element's text and into an attribute, since the two are
        // written by different rules. Giving "w" a value of its own makes it an ordinary leaf
        // element that carries the attribute.
        root->setIntValue("w", 1);
        root->setStringValue("w/_attr_/label", c.value);
        keelson::testing::LogCapture log;
        const std::string file = dir.path + "/case" + std::to_string(n++) + ".xml";
        writeProperties(KSPath(file), root.get(), true);
        EXPECT_EQ(xmlwfReport(file), "");
        const auto messages = log.take();
        if (c.readBack.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            // Two properties hold the bad text, so two warnings are expected even where a value
            // has several bad bytes. The C0 row has five replacements in it and still gives one
            // warning for "v" and one for the label.
            ASSERT_EQ(messages.size(), 2u) << "one warning per property";
            EXPECT_EQ(messages[0].text.rfind("writeProperties: /v[0] holds characters", 0), 0u) << messages[0].text;
            EXPECT_EQ(messages[1].text.rfind("writeProperties: /w[0]/_attr_[0]/label[0] holds characters", 0), 0u)
                << messages[1].text;
        }
        auto back = makeRoot();
        readProperties(KSPath(file), back.get());
        EXPECT_EQ(back->getStringValue("v"), expected);
        EXPECT_EQ(back->getStringValue("w/_attr_/label"), expected);
    }
}

TEST(PropsIO, AttributesTheReaderActsOnAreNotWrittenFromAttrNodes)
{
    auto root = makeRoot();
    root->setIntValue("x", 1);
    // These six names mean something to the reader. Written back as attributes they would act on
    // the next read instead of being stored, "omit-node" for example by removing the element. The
    // type="int" in the expected text comes from the node's own type and not from the "type"
    // child, whose value is "y".
    for (const char* name : {"n", "type", "alias", "include", "omit-node", "archive"})
        root->setStringValue(std::string("x/_attr_/") + name, "y");
    root->setStringValue("x/_attr_/colour", "red");
    root->setStringValue("x/_attr_/colour[1]", "blue");
    keelson::testing::LogCapture log;
    EXPECT_EQ(written(root.get()),
              "<?xml version=\"1.0\"?>\n\n<PropertyList>\n  <x n=\"0\" colour=\"red\" type=\"int\">1</x>\n"
              "</PropertyList>\n");
    // Six warnings for the reserved names and one for colour[1]: an XML element can hold one
    // attribute of a given name, so the second colour has no place in the output.
    EXPECT_EQ(log.take().size(), 7u);
}

TEST(PropsIO, IncludeFailuresAreThrownAfterTheDocument)
{
    auto root = makeRoot();
    try {
        // A failed include does not stop the parse: the reader goes on to the end and throws then,
        // which is why "c" can be checked after the catch. FAIL() returns from the test, so if no
        // exception comes the checks below it are not reached.
        readProperties(KSPath(kData + "missing-include.xml"), root.get());
        FAIL() << "no error";
    } catch (const ks_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Cannot open file no-such-file.xml");
        EXPECT_EQ(std::string(e.getLocation().getPath()), kData + "missing-include.xml");
    }
    EXPECT_EQ(root->getIntValue("c"), 3);  // the rest of the document is in the tree

    // The file includes itself, which must be noticed by identity and not by running into the
    // depth limit; the expected message tells the two apart. As with the missing file, the element
    // after the include is still read.
    auto self = makeRoot();
    try {
        readProperties(KSPath(kData + "self.xml"), self.get());
        FAIL() << "no error";
    } catch (const ks_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("File includes itself: ", 0), 0u) << e.getMessage();
    }
    EXPECT_EQ(self->getIntValue("after"), 2);
}

TEST(PropsIO, AFileFromOutsideReadsAsAPlainReadButNamesNoOtherFile)
{
    TempDir dir;
    const std::string secret = dir.path + "/secret.xml";
    // The temporary stream is destroyed at the end of the statement, so the file is closed and
    // complete before the reads below refer to it.
    std::ofstream(secret) << document("<secret>s</secret>");
    // An empty `body` selects a document whose root element carries the include; the others are
    // wrapped by document(). An empty `error` still means that an exception is required, but with
    // whatever message the parser gives, since any text starts with the empty string.
    struct Case {
        const char* name;
        std::string body;
        const char* error; // start of the message, or null when the read succeeds
    } cases[] = {
        {"plain", "<a>1</a><b n=\"2\" type=\"int\">7</b><c><d>x</d></c>", nullptr},
        {"an include at the top", "", "include not allowed in this document: "},
        {"an include below", "<a>1</a><b include=\"" + secret + "\"/><c>3</c>", "include not allowed in this document: "},
        {"cut short", "<a>1</a><b>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.path + "/doc.xml";
        std::ofstream(file, std::ios::trunc)
            << (c.body.empty() ? "<?xml version=\"1.0\"?>\n<PropertyList include=\"" + secret + "\"><a>1</a></PropertyList>\n"
                               : document(c.body));
        auto untrusted = makeRoot();
        try {
            readUntrustedProperties(KSPath(file), untrusted.get());
            EXPECT_EQ(c.error, nullptr) << "no error";
        } catch (const ks_io_exception& e) {
            ASSERT_NE(c.error, nullptr) << e.getFormattedMessage();
            EXPECT_EQ(std::string(e.getMessage()).rfind(c.error, 0), 0u) << e.getMessage();
            EXPECT_EQ(std::string(e.getLocation().getPath()), file);
        }
        // The second argument is the fallback for a missing node. Getting "none" back shows that
        // nothing of the other file reached the tree, also in the cases where the read failed part
        // of the way.
        EXPECT_EQ(untrusted->getStringValue("secret", "none"), std::string("none"));
        // Where the read succeeds, a plain read of the same file must give the same tree; the
        // comparison goes through the written text, which covers names, indices, types and values.
        if (!c.error) {
            auto plain = makeRoot();
            readProperties(KSPath(file), plain.get());
            EXPECT_EQ(written(untrusted.get()), written(plain.get()));
        }
    }
    auto missing = makeRoot();
    EXPECT_THROW(readUntrustedProperties(KSPath(dir.path + "/none.xml"), missing.get()), ks_io_exception);
}

TEST(PropsIO, IncludeDepthIsLimited)
{
    TempDir dir;
    // Five files more than the limit, so the chain is certain to pass it. Each file includes the
    // next and the last includes none, so without the limit the read would end normally and the
    // test would fail on the missing error.
    const int files = keelson::props::kMaxIncludeDepth + 5;
    for (int i = 0; i < files; ++i) {
        std::ofstream out(dir.path + "/f" + std::to_string(i) + ".xml");
        out << "<PropertyList><level" << i << ">1</level" << i << ">";
        if (i + 1 < files)
            out << "<next include=\"f" << i + 1 << ".xml\"/>";
        out << "</PropertyList>\n";
    }
    auto root = makeRoot();
    try {
        readProperties(KSPath(dir.path + "/f0.xml"), root.get());
        FAIL() << "no error";
    } catch (const ks_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("Includes nested more than 32 deep at ", 0), 0u) << e.getMessage();
    }
    // f0.xml fills the root and each "next" goes one file further, so level3 from f3.xml lies
    // three steps down. It has to be there: what was read before the limit was reached stays in
    // the tree.
    EXPECT_NE(root->getNode("next/next/next/level3"), nullptr);
}

TEST(PropsIO, IncludesOfOneReadAreLimitedInNumberAndBytes)
{
    TempDir dir;
    // Eight small files, each including the next ten times: 10^8 includes without a limit.
    for (int i = 0; i < 8; ++i) {
        std::ofstream out(dir.path + "/bomb" + std::to_string(i) + ".xml");
        out << "<PropertyList><v>" << i << "</v>";
        // The test i < 7 leaves the last file without includes, so the nesting stays at eight
        // files, far below the depth limit. That way the count of included files is what stops the
        // read.
        for (int k = 0; i < 7 && k < 10; ++k)
            out << "<s n=\"" << k << "\" include=\"bomb" << i + 1 << ".xml\"/>";
        out << "</PropertyList>\n";
    }
    auto root = makeRoot();
    try {
        readProperties(KSPath(dir.path + "/bomb0.xml"), root.get());
        FAIL() << "no error";
    } catch (const ks_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()).rfind("More than 10000 included files in one read, at ", 0), 0u)
            << e.getMessage();
    }
    // Each file holds its own number in "v", and each "s" leads one file further, so three steps
    // from bomb0 reach bomb3 and the value 3. The first branch is read down to the bottom before
    // its siblings, so it is complete long before the limit.
    EXPECT_EQ(root->getIntValue("s[0]/s[0]/s[0]/v"), 3) << "what was read before the limit stays";

    // An included file that would take the read past its byte budget is not read at all.
    {
        std::ofstream out(dir.path + "/main.xml");
        out << "<PropertyList><a>1</a><big include=\"big.xml\"/><b>2</b></PropertyList>\n";
    }
    {
        std::ofstream big(dir.path + "/big.xml");
        big << "<PropertyList>";
    }
    // The file is made exactly as large as the whole budget, 256 * 1024 * 1024 = 268435456 bytes.
    // main.xml has already used some of that, so including this file must go over. Filling it up
    // happens after the stream above is closed, or a late write could change its contents.
    fs::resize_file(dir.path + "/big.xml", keelson::props::kMaxReadBytes);  // sparse: no disk used
    auto second = makeRoot();
    try {
        readProperties(KSPath(dir.path + "/main.xml"), second.get());
        FAIL() << "no error";
    } catch (const ks_io_exception& e) {
        EXPECT_EQ(std::string(e.getMessage()), "More than 268435456 bytes of files in one read, at " + dir.path + "/big.xml");
    }
    // "b" comes after the refused include, so the document that asked for it was still read to its
    // end.
    EXPECT_EQ(second->getIntValue("b"), 2);
}

TEST(PropsIO, IncludesThroughTheDocumentsFolderStayInIt)
{
    TempDir dir;
    fs::create_directories(dir.path + "/doc");
    fs::create_directories(dir.path + "/outside/deep");
    {
        std::ofstream secret(dir.path + "/outside/secret.xml");
        secret << "<PropertyList><secret>1</secret></PropertyList>\n";
        std::ofstream part(dir.path + "/outside/deep/part.xml");
        part << "<PropertyList><part>1</part></PropertyList>\n";
    }
    // The link makes two readings of "link/../secret.xml" possible. Shortened as text it is
    // doc/secret.xml, which does not exist; followed by the file system it goes through
    // outside/deep and up to outside/secret.xml, which does.
    fs::create_symlink(dir.path + "/outside/deep", dir.path + "/doc/link");
    // The three paths leave the folder in different ways: up from behind a link, through a link,
    // and plainly upwards. Each must fail with the path as the document wrote it, put nothing
    // below "x", and leave the rest of the document to be read.
    for (const char* include : {"link/../secret.xml", "link/part.xml", "../outside/secret.xml"}) {
        {
            std::ofstream main(dir.path + "/doc/main.xml");
            main << "<PropertyList><x include=\"" << include << "\"/><after>1</after></PropertyList>\n";
        }
        auto root = makeRoot();
        keelson::testing::LogCapture log;
        try {
            readProperties(KSPath(dir.path + "/doc/main.xml"), root.get());
            ADD_FAILURE() << "no error for " << include;
        } catch (const ks_io_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()), std::string("Cannot open file ") + include);
        }
        EXPECT_EQ(root->getNode("x/secret"), nullptr) << include;
        EXPECT_EQ(root->getNode("x/part"), nullptr) << include;
        EXPECT_EQ(root->getIntValue("after"), 1);
    }
}

namespace {
/// Everything a read puts into a subtree: names, indices, types, attribute bits, values
/// (read with reading turned on) and alias targets, in child order.
std::string described(KSPropertyNode* node)
{
    // The attribute bits are put into the text before the READ bit is touched below, so the
    // description shows the bits the read left.
    std::string text = node->getNameString() + "[" + std::to_string(node->getIndex()) + "] " +
                       getTypeName(node->getType()) + " " + std::to_string(node->getAttributes());
    if (node->isAlias()) {
        text += " -> " + node->getAliasTarget()->getPath();
    } else if (node->nChildren() == 0) {
        // The value of a node without READ could not be seen in the result, so the bit is set for
        // the moment of the call and the old bits are restored straight after. An alias is handled
        // by the branch before this one and is described by its target's path. A node with
        // children contributes no value.
        const int attributes = node->getAttributes();
        node->setAttribute(KSPropertyNode::READ, true);
        text += std::string(" '") + node->getStringValue() + "'";
        node->setAttributes(attributes);
    }
    text += "\n";
    for (int i = 0; i < node->nChildren(); ++i)
        text += described(node->getChild(i));
    return text;
}
} // namespace

TEST(PropsIO, ADocumentIncludedAgainAndAgainReadsAsEachReadWould)
{
    // The reader copies a document it has read twice in one read; what it makes must be
    // what reading the file there makes, including for documents a copy cannot carry.
    const struct {
        // Each document after the first has something that depends on more than its nodes' texts:
        // an alias to another part of the tree, values that may not be read, a node that refuses
        // its second value, or a further include.
        const char* what;
        const char* body;
    } documents[] = {
        {"plain", "<xsize type=\"double\">2048</xsize><flag type=\"bool\">true</flag><label type=\"string\">s</label>"
                  "<glyph><name>A</name><left>0.25</left></glyph><glyph n=\"3\"><name>B</name>"
                  "<left archive=\"y\" write=\"n\">0.5</left></glyph><group omit-node=\"y\"><moved>1</moved></group>"
                  "<empty/><odd x=\"1\">v</odd>"},
        {"alias", "<value>1</value><link alias=\"/target\"/>"},
        {"unreadable", "<hidden read=\"n\">5</hidden><traced trace-write=\"y\">6</traced>"},
        {"protected twice", "<p n=\"0\" write=\"n\">1</p><p n=\"0\">2</p>"},
        {"including", "<inner include=\"leaf.xml\"/>"},
    };
    // Each element group of the main document, read on its own, makes what it makes in the
    // main document, where the groups before it have included the same file: read, copied,
    // or read again after an element reopened what a read made.
    const std::vector<std::string> groups = {
        "<m n=\"0\"><pre>1</pre></m><m n=\"0\" include=\"table.xml\"/>",
        "<m n=\"1\" include=\"table.xml\"/><m n=\"1\"><glyph><name>X</name></glyph><label>y</label>"
        "<value>2</value><p n=\"0\">3</p></m>",
        "<m n=\"2\" include=\"table.xml\"><g omit-node=\"y\"><label>z</label></g></m>",
        "<m n=\"3\" include=\"table.xml\"><glyph n=\"3\"><left>9</left></glyph></m>",
        "<m n=\"4\" include=\"table.xml\"><post>2</post></m>",
        "<m n=\"5\" include=\"table.xml\" extra=\"1\"/>",
        "<m n=\"6\" extra=\"1\" include=\"table.xml\"/>",
        "<m n=\"7\" include=\"table.xml\"/><m n=\"8\" include=\"table.xml\"/>",
    };
    TempDir dir;
    std::ofstream(dir.path + "/leaf.xml") << "<PropertyList><leaf>1</leaf></PropertyList>\n";
    // Each document starts with "target", so that the alias "/target" in one of the tables has
    // something to lead to, in the main document as well as in a group read alone.
    auto write = [&](const std::string& name, const std::string& body) {
        std::ofstream(dir.path + "/" + name) << "<PropertyList><target>t</target>" << body << "</PropertyList>\n";
    };
    for (const auto& document : documents) {
        std::ofstream(dir.path + "/table.xml") << "<PropertyList>" << document.body << "</PropertyList>\n";
        std::string all;
        for (const std::string& group : groups)
            all += group;
        write("main.xml", all);
        keelson::testing::LogCapture log;
        auto root = makeRoot();
        readProperties(KSPath(dir.path + "/main.xml"), root.get());
        // Each group gives "m" an explicit index, so its nodes have the same index and path alone
        // as in the main document. Without that, descriptions holding indices and alias paths
        // could not be compared.
        for (size_t i = 0; i < groups.size(); ++i) {
            write("alone.xml", groups[i]);
            auto alone = makeRoot();
            readProperties(KSPath(dir.path + "/alone.xml"), alone.get());
            // alone.xml holds just the elements of one group, and getNode with false makes
            // nothing, so indices of other groups are skipped. For the last group the loop
            // compares m[7] and m[8].
            for (int n = 0; n <= 8; ++n)
                if (KSPropertyNode* expected = alone->getNode("m", n, false))
                    EXPECT_EQ(described(root->getNode("m", n, false)), described(expected))
                        << document.what << ", group " << i;
        }
    }
}

TEST(PropsIO, CopiesOfAnIncludedDocumentKeepWhatItsFirstReadMadeOnceThatIsChanged)
{
    // The later includes of a document are copied from the nodes its first read made: an
    // element that then changes those nodes (reopening them, or reading another document
    // into one) must leave the copies made after it as a plain read of the document makes
    // them. `changes` is what the first target gets after two copies; every other target is
    // compared with the document read on its own, the first with that read followed by the
    // changes.
    const struct {
        const char* what;
        const char* changes;
    } cases[] = {
        {"a glyph renamed and a child added", "<glyph><name>late</name></glyph><added>1</added>"},
        {"a value retyped", "<xsize type=\"int\">7</xsize>"},
        {"a document read into a glyph", "<glyph n=\"1\" include=\"leaf.xml\"/>"},
        {"a child of a glyph removed by omit-node", "<glyph><name omit-node=\"y\"><moved>2</moved></name></glyph>"},
        {"an alias made", "<glyph n=\"1\"><left alias=\"/target\"/></glyph>"},
    };
    TempDir dir;
    std::ofstream(dir.path + "/leaf.xml") << "<PropertyList><leaf>1</leaf></PropertyList>\n";
    std::ofstream(dir.path + "/table.xml")
        << "<PropertyList><xsize type=\"double\">2048</xsize><glyph><name>A</name><left>0.25</left></glyph>"
           "<glyph><name>B</name><left>0.5</left><right>0.75</right></glyph></PropertyList>\n";
    auto plain = makeRoot();
    readProperties(KSPath(dir.path + "/table.xml"), plain.get());
    for (const auto& c : cases) {
        // The order of elements is the point. m[0] is read, m[1] and m[2] follow, and then m[0] is
        // reopened and changed; m[3] and m[4] come after the change. If the copies shared the
        // nodes of m[0], the change would show up in the last two.
        std::ofstream(dir.path + "/main.xml")
            << "<PropertyList><target>t</target><m n=\"0\" include=\"table.xml\"/><m n=\"1\" include=\"table.xml\"/>"
               "<m n=\"2\" include=\"table.xml\"/><m n=\"0\">"
            << c.changes << "</m><m n=\"3\" include=\"table.xml\"/><m n=\"4\" include=\"table.xml\"/></PropertyList>\n";
        std::ofstream(dir.path + "/changes.xml") << "<PropertyList>" << c.changes << "</PropertyList>\n";
        keelson::testing::LogCapture log;
        auto root = makeRoot();
        readProperties(KSPath(dir.path + "/main.xml"), root.get());
        // Builds what m[0] should be by separate reads: the table first, then the changes on top.
        // The node sits at the same path, and "target" exists, so the case with the alias
        // "/target" resolves here too.
        auto changed = makeRoot();
        changed->setUnspecifiedValue("target", "t");
        KSPropertyNode* first = changed->getNode("m", 0, true);
        readProperties(KSPath(dir.path + "/table.xml"), first);
        readProperties(KSPath(dir.path + "/changes.xml"), first);
        // Describes the children without the node itself, because the trees compared start at
        // nodes of different names: "m" in one and an unnamed root in the other. A missing node
        // gives an empty text, so it shows as a mismatch.
        auto below = [](KSPropertyNode* node) {
            std::string text;
            for (int i = 0; node && i < node->nChildren(); ++i)
                text += described(node->getChild(i));
            return text;
        };
        EXPECT_EQ(below(root->getNode("m", 0, false)), below(first)) << c.what;
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(below(root->getNode("m", n, false)), below(plain.get())) << c.what << ", m[" << n << "]";
    }
}

TEST(PropsIO, TextsReadIntoQuietNodesAreWhatTheSetterStoresThere)
{
    // A read stores the text of an untyped leaf in place where nobody hears the node; the
    // same document read under a listener stores every text through the setter. Both reads
    // must give the same nodes: types, attributes, texts, every getter's reading and the
    // text counts.
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"texts of every kind",
         "<a></a><b>1.5</b><c>true</c><d> spaced </d><e>a text longer than the fifteen characters</e>"
         "<f>0x10</f><g>1e400</g><h>-7</h><i>nan</i>"},
        {"repeated and reopened leaves", "<a>1</a><a>2</a><a n=\"0\">3</a><a n=\"5\"></a><a n=\"5\">x</a>"},
        {"a typed leaf reopened untyped", "<a type=\"double\">1.5</a><a n=\"0\">2.25</a><b type=\"bool\">1</b><b n=\"0\">0</b>"},
        {"a protected and a traced leaf reopened",
         "<a write=\"n\">1</a><a n=\"0\">2</a><t trace-write=\"y\">1</t><t n=\"0\">2</t>"},
        {"an alias and a leaf below a reopened node", "<x>1</x><y alias=\"/x\"/><p><q>1</q></p><p n=\"0\"><r>2</r></p>"},
        {"a document included three times", "<m include=\"parts.xml\"/><m include=\"parts.xml\"/><m include=\"parts.xml\"/>"},
    };
    TempDir dir;
    std::ofstream(dir.path + "/parts.xml")
        << "<PropertyList><name>A</name><left>0.25</left><right>0.5</right><deep><er>text</er></deep></PropertyList>\n";
    // Attaching this listener is what sends the read down the other path. It also records the path
    // of each node whose value changes, in order, for the last check of the test.
    struct Listener : KSPropertyChangeListener {
        void valueChanged(KSPropertyNode* node) override { heard += node->getPath() + " "; }
        std::string heard;
    };
    // A std::function, because the lambda has to call itself for the children and captures the
    // variable by reference. `where` grows with the path, so a failure deep in the tree names the
    // node.
    std::function<void(const KSPropertyNode*, const KSPropertyNode*, const std::string&)> expectSame =
        [&](const KSPropertyNode* quiet, const KSPropertyNode* heard, const std::string& where) {
            // The ASSERT leaves this call of the function alone, not the test. That is enough to
            // keep the loop below from asking the second tree for a child it does not have.
            ASSERT_EQ(quiet->nChildren(), heard->nChildren()) << where;
            EXPECT_EQ(quiet->textChanges(), heard->textChanges()) << where;
            EXPECT_EQ(quiet->getType(), heard->getType()) << where;
            // The getters are compared one by one because an untyped text is converted separately
            // for each: "0x10" or "nan" may give different readings as int, long and double. Nodes
            // that may not be read and aliases are left out here; described() has already compared
            // them.
            if (quiet->getAttribute(KSPropertyNode::READ) && !quiet->isAlias()) {
                EXPECT_EQ(quiet->getBoolValue(), heard->getBoolValue()) << where;
                EXPECT_EQ(quiet->getIntValue(), heard->getIntValue()) << where;
                EXPECT_EQ(quiet->getLongValue(), heard->getLongValue()) << where;
                const double q = quiet->getDoubleValue(), h = heard->getDoubleValue();
                // The second half accepts two NaN values, which do not compare equal to
                // themselves. The text "nan" in the first case needs it.
                EXPECT_TRUE(q == h || (q != q && h != h)) << where;
                EXPECT_STREQ(quiet->getStringValue(), heard->getStringValue()) << where;
            }
            for (int i = 0; i < quiet->nChildren(); ++i)
                expectSame(quiet->getChild(i), heard->getChild(i), where + "/" + quiet->getChild(i)->getDisplayName());
        };
    for (const auto& c : cases) {
        std::ofstream(dir.path + "/main.xml") << document(c.body);
        keelson::testing::LogCapture log;
        auto quiet = makeRoot();
        readProperties(KSPath(dir.path + "/main.xml"), quiet.get());
        auto heard = makeRoot();
        Listener listener;
        heard->addChangeListener(&listener);
        readProperties(KSPath(dir.path + "/main.xml"), heard.get());
        // The listener is declared after `heard` and so is destroyed first; it has to be removed
        // while both exist. Removing it before the comparison also keeps it out of described(),
        // which may change attribute bits for a moment.
        heard->removeChangeListener(&listener);
        EXPECT_EQ(described(quiet.get()), described(heard.get())) << c.what;
        expectSame(quiet.get(), heard.get(), c.what);
    }
    // The read under a listener tells it of each text it stores.
    auto root = makeRoot();
    Listener listener;
    root->addChangeListener(&listener);
    readText(document("<a>1</a><b>x</b><c><d>2</d></c>"), root.get());
    root->removeChangeListener(&listener);
    // One entry for each leaf, in document order. "c" holds an element and no text, so it is not
    // in the list.
    EXPECT_EQ(listener.heard, "/a[0] /b[0] /c[0]/d[0] ");
}

namespace {
/// `described` with the text counts, of a tree read with documents left out of elements:
/// each document put where a plain read has it, in front of its element's own children
/// (whose text count it would have moved once a child).
std::string describedWith(KSPropertyNode* node, const KSIncludedDocuments& included)
{
    // Documents are found by the address of the element they were left out of, so `included` has
    // to belong to the same tree as `node`.
    const auto found = included.documents.find(node);
    auto* document = found == included.documents.end() ? nullptr : const_cast<KSPropertyNode*>(found->second.get());
    const int documentChildren = document ? document->nChildren() : 0;
    // Adds one to the text count for each child of the document, since a plain read would have
    // made those children in this node. An element with two own children whose document has three
    // is shown with its own count plus three.
    std::string text = node->getNameString() + "[" + std::to_string(node->getIndex()) + "] " +
                       getTypeName(node->getType()) + " " + std::to_string(node->getAttributes()) + " #" +
                       std::to_string(node->textChanges() + uint64_t(documentChildren));
    if (node->isAlias()) {
        text += " -> " + node->getAliasTarget()->getPath();
    } else if (node->nChildren() + documentChildren == 0) {
        // A node of a document may be read on other threads at once: only one that may not
        // be read is changed (and put back).
        const int attributes = node->getAttributes();
        if (!(attributes & KSPropertyNode::READ))
            node->setAttribute(KSPropertyNode::READ, true);
        text += std::string(" '") + node->getStringValue() + "'";
        if (!(attributes & KSPropertyNode::READ))
            node->setAttributes(attributes);
    }
    text += "\n";
    // The document's nodes are described with an empty set, since their addresses are not elements
    // of the tree. They come before the element's own children, as an include is read before the
    // content of its element.
    for (int i = 0; i < documentChildren; ++i)
        text += describedWith(document->getChild(i), {});
    for (int i = 0; i < node->nChildren(); ++i)
        text += describedWith(node->getChild(i), included);
    return text;
}
} // namespace

TEST(PropsIO, DocumentsLeftOutOfElementsAreWhatAPlainReadPutsThere)
{
    // A read may leave an element's document to its caller; the tree with each document put
    // in front of its element's own children must be the plain read's, node for node (text
    // counts too), and where anything of the read could tell (a child of one of the
    // document's names, the element reopened, an alias, a node moved by omit-node, a
    // failure) the reader puts the document in itself. Elements named "m" may be left out.
    const struct {
        // `leftOut` lists the elements whose document the reader may hand over, sorted by path. In
        // the case of the reopened element, m[1] is missing from the list because its second
        // opening might touch the document's nodes, so the reader puts the document into m[1]
        // itself.
        const char* what;
        const char* body;
        std::vector<std::string> leftOut;  // with the plain table
    } cases[] = {
        {"own children of other names", "<m include=\"t.xml\"><name>a</name></m><m include=\"t.xml\"><name>b</name>"
         "<tex>x</tex></m><m include=\"t.xml\"/>", {"/m[0]", "/m[1]", "/m[2]"}},
        {"a child of a document's name", "<m include=\"t.xml\"/><m include=\"t.xml\"><glyph><name>Z</name></glyph></m>", {"/m[0]"}},
        {"a name of the document after own children",
         "<m include=\"t.xml\"/><m include=\"t.xml\"><name>a</name><tex>x</tex><xsize>5</xsize><post>1</post></m>",
         {"/m[0]"}},
        {"the first element with an own child of a document's name",
         "<m include=\"t.xml\"><glyph n=\"7\"><name>x</name></glyph></m><m include=\"t.xml\"/>", {"/m[1]"}},
        {"the first element still open", "<m include=\"t.xml\"><m include=\"t.xml\"/><name>n</name></m>", {"/m[0]/m[0]"}},
        {"the element reopened", "<m include=\"t.xml\"/><m include=\"t.xml\"><name>a</name></m><m include=\"t.xml\"/>"
         "<m n=\"1\"><name>b</name></m>", {"/m[0]", "/m[2]"}},
        {"an alias into a document", "<m include=\"t.xml\"/><m include=\"t.xml\"/><m include=\"t.xml\"/>"
         "<link alias=\"/m[1]/glyph[1]/left\"/>", {}},
        {"a relative alias in an element", "<m include=\"t.xml\"/><m include=\"t.xml\"><a alias=\"../glyph/left\"/></m>", {}},
        {"omit-node on an ancestor", "<g omit-node=\"y\"><m include=\"t.xml\"/><m include=\"t.xml\"/></g><m include=\"t.xml\"/>",
         {"/m[2]"}},
        {"omit-node on the element", "<m include=\"t.xml\"/><m include=\"t.xml\" omit-node=\"y\"/>", {}},
        {"attributes after and before the include",
         "<m include=\"t.xml\"/><m include=\"t.xml\" extra=\"1\"><name>q</name></m><m extra=\"2\" include=\"t.xml\"/>",
         {"/m[0]", "/m[1]"}},
        {"an element the caller does not choose", "<m include=\"t.xml\"/><other include=\"t.xml\"/>", {}},
        {"elements in elements", "<m include=\"t.xml\"/><m include=\"t.xml\"><m include=\"t.xml\"><name>i</name></m></m>",
         {"/m[0]", "/m[1]", "/m[1]/m[0]"}},
        {"text beside the children", "<m include=\"t.xml\"/><m include=\"t.xml\">text</m>", {"/m[0]", "/m[1]"}},
        {"a typed element", "<m include=\"t.xml\"/><m include=\"t.xml\" type=\"double\"><name>d</name></m>", {"/m[0]", "/m[1]"}},
        {"an include that fails later", "<m include=\"t.xml\"/><m include=\"t.xml\"/><late include=\"missing.xml\"/>", {}},
        {"a document that does not parse", "<m include=\"t.xml\"/><m include=\"t.xml\"/><broken>", {}},
    };
    // `shared` tells whether a document of this kind can be left out of an element at all. Where
    // it is false the expected list is empty for each case, whatever the case itself names, and
    // the tree must still be right.
    const struct {
        const char* what;
        const char* body;
        bool shared;
    } tables[] = {
        {"a glyph table", "<xsize>2048</xsize><glyph><name>A</name><left>0.25</left></glyph>"
                          "<glyph n=\"3\"><name>B</name><left archive=\"y\">0.5</left></glyph><empty/>", true},
        {"a table with an alias", "<value>1</value><link alias=\"/target\"/>", false},
        {"a table with attributes of its root", "<_attr_><x>1</x></_attr_><value>1</value>", false},
        {"an empty table", "", false},
    };
    TempDir dir;
    const KSPropertyNode* root = nullptr;
    // One object serves all the reads of this test. A read therefore has to drop the documents of
    // the one before, and the check on getRootNode() would find an element left over from an
    // earlier tree.
    KSIncludedDocuments included;
    included.mayLeaveOut = [&](const KSPropertyNode* element) { return element->getNameString() == "m"; };
    for (const auto& table : tables) {
        std::ofstream(dir.path + "/t.xml") << "<PropertyList>" << table.body << "</PropertyList>\n";
        for (const auto& c : cases) {
            std::ofstream(dir.path + "/main.xml") << "<PropertyList><target>t</target>" << c.body << "</PropertyList>\n";
            const std::string what = std::string(table.what) + ", " + c.what;
            keelson::testing::LogCapture log;
            auto plain = makeRoot();
            // Both texts start the same, so comparing them covers two successful reads as well as
            // two failing ones. The tree is compared after a failure too, because what was read
            // before it stays.
            std::string plainError = "(none)", sharedError = "(none)";
            try {
                readProperties(KSPath(dir.path + "/main.xml"), plain.get());
            } catch (const ks_io_exception& e) {
                plainError = e.getMessage();
            }
            auto shared = makeRoot();
            root = shared.get();
            try {
                readProperties(KSPath(dir.path + "/main.xml"), shared.get(), included);
            } catch (const ks_io_exception& e) {
                sharedError = e.getMessage();
                // After an exception the caller gets no documents, so the tree has to be complete
                // without them. The cases with a missing file and a broken document reach this
                // line.
                EXPECT_TRUE(included.documents.empty()) << what;
            }
            EXPECT_EQ(sharedError, plainError) << what;
            EXPECT_EQ(describedWith(shared.get(), included), describedWith(plain.get(), {})) << what;
            std::vector<std::string> leftOut;
            for (const auto& [element, document] : included.documents) {
                leftOut.push_back(element->getPath());
                EXPECT_EQ(element->getRootNode(), root) << what;
            }
            // The order of the map has nothing to do with paths, so the list is sorted before it
            // is compared with the one written in the case.
            std::sort(leftOut.begin(), leftOut.end());
            EXPECT_EQ(leftOut, table.shared ? c.leftOut : std::vector<std::string>{}) << what;
        }
    }
}

TEST(PropsIO, DocumentsLeftOutOfElementsOfMixedDocumentsAreWhatAPlainReadPutsThere)
{
    // The cases above mixed at random (a fixed seed): elements that include the table,
    // reopen earlier ones, hold children of its names or of others, nest, links and
    // omit-node, in any order and depth. Each document read with elements left out, and the
    // documents put in, must be the plain read's tree.
    TempDir dir;
    std::ofstream(dir.path + "/t.xml") << "<PropertyList><xsize>2048</xsize><glyph><name>A</name><left>0.25</left>"
                                          "</glyph><glyph n=\"3\"><name>B</name></glyph></PropertyList>\n";
    // mt19937 gives the same sequence everywhere for a given seed, and pick() takes the remainder
    // directly instead of using a standard distribution, whose results may differ between
    // libraries. A failing round can therefore be repeated on another machine.
    std::mt19937 random(55);
    const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    std::function<std::string(int)> content = [&](int depth) {
        std::string text;
        // Makes one to four pieces at each level. Pieces with content of their own are chosen down
        // to depth 1; at depth 2 pick(6) allows just cases 0 to 5, which ends the recursion.
        for (int count = 1 + pick(4); count > 0; --count) {
            const std::string n = std::to_string(pick(4));
            // Built before the kind of piece is chosen, and so also when the piece does not use
            // it. Moving this into the cases would take fewer random numbers and change the
            // documents the seed stands for.
            const std::string inner = depth < 2 ? content(depth + 1) : "";
            switch (pick(depth < 2 ? 11 : 6)) {
            case 0: text += "<name>x</name>"; break;
            case 1: text += "<xsize>5</xsize>"; break;
            case 2: text += "<glyph n=\"" + n + "\"><left>1</left></glyph>"; break;
            case 3: text += "<m include=\"t.xml\"/>"; break;
            case 4: text += "<m n=\"" + n + "\" include=\"t.xml\"/>"; break;
            case 5: text += "words"; break;
            case 6: text += "<m include=\"t.xml\">" + inner + "</m>"; break;
            case 7: text += "<m n=\"" + n + "\">" + inner + "</m>"; break;
            case 8: text += "<g omit-node=\"y\">" + inner + "</g>"; break;
            case 9: text += pick(4) == 0 ? "<a alias=\"/m[" + n + "]/glyph/left\"/>" : "<tex>y</tex>"; break;
            case 10: text += "<m include=\"t.xml\" extra=\"" + n + "\">" + inner + "</m>"; break;
            }
        }
        return text;
    };
    KSIncludedDocuments included;
    included.mayLeaveOut = [](const KSPropertyNode* element) { return element->getNameString() == "m"; };
    int leftOut = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string body = content(0);
        std::ofstream(dir.path + "/main.xml") << "<PropertyList><target>t</target>" << body << "</PropertyList>\n";
        keelson::testing::LogCapture log;
        auto plain = makeRoot();
        readProperties(KSPath(dir.path + "/main.xml"), plain.get());
        auto shared = makeRoot();
        readProperties(KSPath(dir.path + "/main.xml"), shared.get(), included);
        leftOut += int(included.documents.size());
        // Stops at the first difference and prints the document that caused it, so the failing
        // body can be copied into a case of the test above.
        ASSERT_EQ(describedWith(shared.get(), included), describedWith(plain.get(), {})) << body;
    }
    // Without this the comparison would also pass if the reader left nothing out and put every
    // document in itself.
    EXPECT_GT(leftOut, 100) << "documents were left out in many of the reads";
}

namespace {
/// Sets the keep's limits for one test (with nothing kept yet) and puts the defaults back.
class KeepLimits
{
public:
    // The limits hold for the whole process, so the destructor matters when an ASSERT ends a test
    // early. It sets the defaults and not the limits found before, so two of these must not be
    // nested: the tests close the block of the first one before they make the second.
    explicit KeepLimits(const keelson::props::DocumentKeepLimits& limits) { keelson::props::setDocumentKeepLimits(limits); }
    ~KeepLimits() { keelson::props::setDocumentKeepLimits({}); }
};

/// Kept at once however recently the file changed (the tests set their times themselves).
keelson::props::DocumentKeepLimits settledAtOnce()
{
    keelson::props::DocumentKeepLimits limits;
    // The minus applies before the shift, which gives -1099511627776 nanoseconds, about 18 minutes
    // below zero. With a negative settling time a file changed a moment ago already counts as old
    // enough.
    limits.settleNanoseconds = -int64_t(1) << 40;
    return limits;
}

/// What a read of `file` makes (its error, else its tree with the documents put in),
/// read with documents left out of "m" elements when `leaving`.
std::string readDescribed(const std::string& file, bool leaving)
{
    // A failed read becomes a text with the prefix "error: ", so callers compare failures and
    // trees in the same way. Without `leaving` the set of documents stays empty and
    // describedWith() shows the tree as it was read, text counts included.
    auto root = makeRoot();
    KSIncludedDocuments included;
    included.mayLeaveOut = [](const KSPropertyNode* element) { return element->getNameString() == "m"; };
    try {
        if (leaving)
            readProperties(KSPath(file), root.get(), included);
        else
            readProperties(KSPath(file), root.get());
    } catch (const ks_io_exception& e) {
        return std::string("error: ") + e.getMessage();
    }
    return describedWith(root.get(), included);
}

/// Writes `text` to `file` with the modification time `modified`.
void writeFile(const std::string& file, const std::string& text, fs::file_time_type modified)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement. Were it
    // still open, its last write would replace the time set on the next line.
    std::ofstream(file) << text;
    fs::last_write_time(file, modified);
}
} // namespace

TEST(PropsIO, KeptDocumentsMakeWhatTheirFilesMake)
{
    // A document included several times by one read is kept for later reads: each later read
    // (leaving documents to its caller or not) must make the tree a read of the files
    // makes, node for node with text counts, errors too. What the keep holds must not
    // depend on which read put it there, so every read is done with the keep filled by
    // each kind of read before.
    const struct {
        // `kept` says whether a document of this kind may go into the keep. It is not the same as
        // being left out of elements: the empty table is kept here, though the test of left out
        // documents expects it to be put in.
        const char* what;
        const char* body;
        bool kept;
    } tables[] = {
        {"a glyph table", "<xsize>2048</xsize><glyph><name>A</name><left>0.25</left></glyph>"
                          "<glyph n=\"3\"><name>B</name><left>0.5</left></glyph><empty/>", true},
        {"a table with attribute bits", "<glyph><name>A</name><left archive=\"y\">0.5</left></glyph>", false},
        {"a table with typed values", "<glyph><name>A</name><left type=\"double\">0.5</left></glyph>", false},
        {"a table with an alias", "<value>1</value><link alias=\"/target\"/>", false},
        {"a table with attributes of its root", "<_attr_><x>1</x></_attr_><value>1</value>", false},
        {"an empty table", "", true},
    };
    const char* const bodies[] = {
        "<m include=\"t.xml\"><name>a</name></m><m include=\"t.xml\"><name>b</name><tex>x</tex></m><m include=\"t.xml\"/>",
        "<m include=\"t.xml\"/><m include=\"t.xml\"><glyph><name>Z</name></glyph></m>",
        "<m include=\"t.xml\"><glyph n=\"7\"><name>x</name></glyph></m><m include=\"t.xml\"/>",
        "<m include=\"t.xml\"><m include=\"t.xml\"/><name>n</name></m>",
        "<m include=\"t.xml\"/><m include=\"t.xml\"><name>a</name></m><m n=\"0\"><name>b</name></m>",
        "<m include=\"t.xml\"/><m include=\"t.xml\"/><link alias=\"/m[1]/glyph[1]/left\"/>",
        "<g omit-node=\"y\"><m include=\"t.xml\"/><m include=\"t.xml\"/></g><m include=\"t.xml\"/>",
        "<m include=\"t.xml\"/><m include=\"t.xml\" extra=\"1\"><name>q</name></m><m extra=\"2\" include=\"t.xml\"/>",
        "<m include=\"t.xml\"/><other include=\"t.xml\"/><other n=\"1\" include=\"t.xml\"><glyph>w</glyph></other>",
        "<m include=\"t.xml\"/><m include=\"t.xml\">text</m><m include=\"t.xml\" type=\"double\"/>",
        "<m include=\"t.xml\"><glyph n=\"3\"><left>9</left></glyph></m>",
        "<other include=\"t.xml\"/>",
        "<m include=\"t.xml\"/><m include=\"t.xml\"/><late include=\"missing.xml\"/>",
        "<m include=\"t.xml\"/><m include=\"t.xml\"/><broken>",
    };
    TempDir dir;
    const std::string main = dir.path + "/main.xml";
    KeepLimits limits(settledAtOnce());
    // A day in the past, with one more second for each table. The reads see a new time whenever
    // t.xml is written with another table under the same name.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    int tableNumber = 0;
    for (const auto& table : tables) {
        // Each table a time of its own: the file is replaced in place, size and all.
        writeFile(dir.path + "/t.xml", std::string("<PropertyList>") + table.body + "</PropertyList>\n",
                  old + std::chrono::seconds(++tableNumber));
        keelson::props::clearDocumentKeep();
        for (const char* body : bodies) {
            std::ofstream(main) << "<PropertyList><target>t</target>" << body << "</PropertyList>\n";
            keelson::testing::LogCapture log;
            // The expected descriptions are made with limits of zero, so they come from the files.
            // Each kind of read has a reference of its own, and a read using the keep is compared
            // with the one of its kind.
            keelson::props::setDocumentKeepLimits({0, 0, 0});  // nothing kept: the files as read
            const std::string plain = readDescribed(main, false), leaving = readDescribed(main, true);
            keelson::props::setDocumentKeepLimits(settledAtOnce());
            // The read that fills the keep is first a plain one and then one that leaves documents
            // out. After either, both kinds are read twice in turns, so a read that altered a kept
            // document would spoil the next one.
            for (const bool first : {false, true}) {
                keelson::props::clearDocumentKeep();
                readDescribed(main, first);  // fills the keep
                for (int round = 0; round < 2; ++round) {
                    EXPECT_EQ(readDescribed(main, false), plain) << table.what << ", " << body;
                    EXPECT_EQ(readDescribed(main, true), leaving) << table.what << ", " << body;
                }
            }
            // Kept: a table of text included more than once.
            const std::string text = body;
            // The name occurs at two places exactly when its first and last positions differ. The
            // bodies with a single include therefore expect nothing to be taken. The check needs
            // the count to start at zero for each body, which resetting the keep above provides.
            const bool twice = text.find("t.xml") != text.rfind("t.xml");
            EXPECT_EQ(keelson::props::documentKeepCounts().taken > 0, table.kept && twice) << table.what << ", " << body;
        }
    }
}

TEST(PropsIO, AKeptDocumentIsReadAgainWhenItsFileChanges)
{
    // Each use of a kept document compares the file's identity: any change (the content at
    // the same size with only the time a nanosecond later, the time alone, another file put
    // in its place with the same size and time, the file gone) reads the file again.
    TempDir dir;
    const std::string table = dir.path + "/t.xml", main = dir.path + "/main.xml";
    std::ofstream(main) << "<PropertyList><m include=\"t.xml\"/><m include=\"t.xml\"><name>n</name></m>"
                           "<m include=\"t.xml\"/></PropertyList>\n";
    // "0.25", "0.75" and "0.50" have the same length, so files made from them differ in content
    // and not in size; "0.125" makes the file one byte longer.
    const auto tableText = [](const char* left) {
        return std::string("<PropertyList><glyph><name>A</name><left>") + left + "</left></glyph></PropertyList>\n";
    };
    // What the same files make, read with nothing kept.
    std::map<std::string, std::pair<std::string, std::string>> made;
    {
        KeepLimits nothing({0, 0, 0});
        for (const char* left : {"0.25", "0.75", "0.50", "0.125"}) {
            std::ofstream(table) << tableText(left);
            made[left] = {readDescribed(main, false), readDescribed(main, true)};
        }
    }
    const auto expected = [&](const char* left) { return made.at(left); };
    KeepLimits limits(settledAtOnce());
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    writeFile(table, tableText("0.25"), when);
    const auto first = expected("0.25");
    EXPECT_EQ(readDescribed(main, true), first.second);
    // The table is included three times by the one read and still counts as one document kept.
    ASSERT_EQ(keelson::props::documentKeepCounts().kept, 1u);

    // The changes build on each other, so their order matters: the second touches the time alone
    // and still expects the "0.75" of the first. Where the old time is wanted, last_write_time is
    // evaluated as an argument, before the file is written. The renamed file has the same size and
    // time as the one it replaces, so its identity in the file system is what gives it away.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* left;  // the table's content after it
    } changes[] = {
        {"the content at the same size, a nanosecond later", [&] { writeFile(table, tableText("0.75"), when + std::chrono::nanoseconds(1)); }, "0.75"},
        {"the time alone", [&] { fs::last_write_time(table, when + std::chrono::nanoseconds(2)); }, "0.75"},
        {"another file of the same size and time in its place",
         [&] {
             writeFile(table + ".new", tableText("0.50"), fs::last_write_time(table));
             fs::rename(table + ".new", table);
         },
         "0.50"},
        {"a longer content at the same time", [&] { writeFile(table, tableText("0.125"), fs::last_write_time(table)); }, "0.125"},
    };
    for (const auto& c : changes) {
        const auto before = keelson::props::documentKeepCounts();
        c.change();
        const auto now = expected(c.left);
        EXPECT_EQ(readDescribed(main, true), now.second) << c.what;
        const auto after = keelson::props::documentKeepCounts();
        // These three counts together show that the old document was not used, that the new
        // content was kept, and that it replaced the old entry instead of standing beside it.
        EXPECT_EQ(after.taken, before.taken) << c.what << ": the file is read again";
        EXPECT_EQ(after.kept, before.kept + 1) << c.what << ": and kept as it is now";
        EXPECT_EQ(after.documents, 1u) << c.what;
        // The next reads take it as it is now.
        EXPECT_EQ(readDescribed(main, true), now.second) << c.what;
        EXPECT_EQ(readDescribed(main, false), now.first) << c.what;
        // Two more reads take two more documents: the count goes up once per read, although each
        // of them includes the table three times.
        EXPECT_EQ(keelson::props::documentKeepCounts().taken, after.taken + 2) << c.what;
    }
    fs::remove(table);
    keelson::testing::LogCapture log;
    EXPECT_EQ(readDescribed(main, true), "error: Cannot open file t.xml");
    EXPECT_EQ(readDescribed(main, false), "error: Cannot open file t.xml");
}

TEST(PropsIO, TheDocumentKeepKeepsSettledFilesWithinItsLimits)
{
    // A file changed within the settling time is not kept (a second change within one tick
    // of the file system's clock could leave its stat unchanged); beyond the limits the
    // document used longest ago goes first, and a file larger than the byte limit is never
    // kept. Each read makes what the files make.
    TempDir dir;
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::string plain[4];
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        // The markup takes 36 bytes and the text 10, 110, 210 or again 10, so the files have 46,
        // 146, 246 and 46 bytes. t0 and t1 together make 192 and fit into the 200 allowed later.
        writeFile(dir.path + "/t" + n + ".xml", "<PropertyList><v>" + std::string(size_t(10 + 100 * (i % 3)), 'x') +
                  "</v></PropertyList>", when);
        // Two includes in each main file, because a document has to be included more than once by
        // a read to be kept.
        std::ofstream(dir.path + "/main" + n + ".xml")
            << "<PropertyList><a include=\"t" << n << ".xml\"/><b include=\"t" << n << ".xml\"/></PropertyList>";
    }
    const auto read = [&](int i) { return readDescribed(dir.path + "/main" + std::to_string(i) + ".xml", false); };
    {
        KeepLimits limits({0, 0, 0});
        for (int i = 0; i < 4; ++i)
            plain[i] = read(i);
    }
    {
        keelson::props::DocumentKeepLimits settling;
        // About 146 years, so files a day old are still too recent. The reads have to be right
        // without the keep, and the count must stay at zero after both.
        settling.settleNanoseconds = int64_t(1) << 62;  // every file is too recent
        KeepLimits limits(settling);
        EXPECT_EQ(read(0), plain[0]);
        EXPECT_EQ(read(0), plain[0]);
        EXPECT_EQ(keelson::props::documentKeepCounts().kept, 0u);
    }
    keelson::props::DocumentKeepLimits two = settledAtOnce();
    two.documents = 2;
    two.bytes = 200;  // t2.xml (246 bytes) is never kept
    KeepLimits limits(two);
    // `taken` tells whether the read finds its table in the keep, and `documents` how many are
    // held afterwards. Before the first read of 3, the order of use is 1, then 0, so t1 goes and
    // t0 stays with t3. Reading 0 again makes t3 the older one, so it goes when 1 returns. Both
    // reads of 2 take nothing, as t2 is over the byte limit and pushes nothing out.
    const struct {
        int read;
        bool taken;
        size_t documents;
    } steps[] = {{0, false, 1}, {0, true, 1}, {1, false, 2}, {0, true, 2}, {2, false, 2}, {2, false, 2},
                 {1, true, 2}, {0, true, 2}, {3, false, 2} /* t1 out */, {0, true, 2}, {1, false, 2} /* t3 out */,
                 {0, true, 2}, {3, false, 2}};
    for (const auto& step : steps) {
        const auto before = keelson::props::documentKeepCounts();
        EXPECT_EQ(read(step.read), plain[step.read]) << step.read;
        const auto after = keelson::props::documentKeepCounts();
        EXPECT_EQ(after.taken - before.taken, step.taken ? 1u : 0u) << step.read;
        EXPECT_EQ(after.documents, step.documents) << step.read;
        EXPECT_LE(after.bytes, 200) << step.read;
    }
}

TEST(PropsIO, ReadsOnManyThreadsShareTheKeptDocuments)
{
    // The keep serves every thread: reads on several threads at once, some leaving the
    // documents to their caller and holding them while others read, one thread clearing the
    // keep now and then, each make what the files make.
    TempDir dir;
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
    writeFile(dir.path + "/t.xml", "<PropertyList><xsize>2048</xsize><glyph><name>A</name><left>0.25</left></glyph>"
                                   "<glyph><name>B</name><left>0.5</left></glyph></PropertyList>\n", when);
    const std::string main = dir.path + "/main.xml";
    std::ofstream(main) << "<PropertyList><m include=\"t.xml\"/><m include=\"t.xml\"><name>a</name></m>"
                           "<m include=\"t.xml\"><glyph><name>C</name></glyph></m><other include=\"t.xml\"/></PropertyList>\n";
    // The expected texts are made before a thread starts and are just read afterwards, so the
    // threads can share them without a lock.
    std::string plain, leaving;
    {
        KeepLimits nothing({0, 0, 0});
        plain = readDescribed(main, false);
        leaving = readDescribed(main, true);
    }
    KeepLimits limits(settledAtOnce());
    // The threads count mismatches instead of using gtest's checks; the main thread looks at the
    // total once they have ended.
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // `t` is captured by value because the loop changes it while the threads are starting. The
    // rest is captured by reference, which holds because the threads are joined before those
    // variables go out of scope.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // With t = 0 the odd rounds leave documents out and use places 1, 3, 5 and 7 in turn,
            // so a document is held for eight rounds before its place is used again. The tree it
            // belonged to is gone after its own round, and the keep may have been cleared, so the
            // document has to live on by itself.
            std::vector<KSIncludedDocuments> held(8);  // documents held while later reads run
            for (int i = 0; i < 200; ++i) {
                if ((i + t) % 2 == 0) {
                    wrong += readDescribed(main, false) != plain;
                    continue;
                }
                auto root = makeRoot();
                KSIncludedDocuments& included = held[size_t(i) % held.size()];
                included.mayLeaveOut = [](const KSPropertyNode* element) { return element->getNameString() == "m"; };
                readProperties(KSPath(main), root.get(), included);
                wrong += describedWith(root.get(), included) != leaving;
            }
        });
    std::thread clearing([&] {
        while (!done)
            keelson::props::clearDocumentKeep();
    });
    for (std::thread& thread : threads)
        thread.join();
    // Set after the readers have been joined, so the keep is being cleared for as long as they
    // run. Joining the clearing thread before setting it would wait without end.
    done = true;
    clearing.join();
    EXPECT_EQ(wrong, 0);
}

TEST(PropsIO, OmitNodeMovesChildrenToTheParent)
{
    TempDir dir;
    {
        std::ofstream out(dir.path + "/parts.xml");
        out << "<PropertyList><p>included</p><q>2</q></PropertyList>\n";
        std::ofstream main(dir.path + "/main.xml");
        // The omitted element lies between two "p" elements and includes another "p". Its children
        // get their index when they move up, so the included one becomes p[1] and the last one
        // p[2]; "q" has no sibling of its name and becomes q[0].
        main << "<PropertyList><p>first</p><g include=\"parts.xml\" omit-node=\"y\"/><p>last</p></PropertyList>\n";
    }
    auto root = makeRoot();
    readProperties(KSPath(dir.path + "/main.xml"), root.get());
    EXPECT_EQ(root->getNode("g"), nullptr);
    EXPECT_STREQ(root->getStringValue("p[0]"), "first");
    EXPECT_STREQ(root->getStringValue("p[1]"), "included");
    EXPECT_STREQ(root->getStringValue("p[2]"), "last");
    EXPECT_STREQ(root->getStringValue("q"), "2");
}

namespace {
/// A stream buffer that takes `room` bytes and then fails, like a full disk.
class FullBuffer : public std::streambuf
{
public:
    explicit FullBuffer(size_t room) : _room(room) {}

protected:
    // No put area is set, so each character written comes through here and `_room` counts bytes.
    // Returning eof makes the stream set its bad bit, which is how the writer can notice the
    // failure.
    int_type overflow(int_type c) override
    {
        if (_room == 0)
            return traits_type::eof();
        --_room;
        return c;
    }

private:
    size_t _room;
};
} // namespace

TEST(PropsIO, FailedWritesAreReportedAndKeepTheOldFile)
{
    auto root = makeRoot();
    // Longer than the 100 bytes the buffer takes, so the stream fails in the middle of the value,
    // and larger than nothing at all for the device that is always full.
    root->setStringValue("value", std::string(4096, 'x'));

    FullBuffer full(100);
    std::ostream cut(&full);
    EXPECT_THROW(writeProperties(cut, root.get(), true), ks_io_exception);

    TempDir dir;
    const std::string file = dir.path + "/settings.xml";
    {
        std::ofstream old(file);
        old << "old contents";
    }
    // The temporary file leads to a device that is always full.
    fs::create_symlink("/dev/full", file + ".tmp");
    try {
        writeProperties(KSPath(file), root.get(), true);
        FAIL() << "no error";
    } catch (const ks_io_exception& e) {
        EXPECT_STREQ(e.getMessage(), "Failed to write file");
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
    // symlink_status looks at the link itself. A plain exists(path) would follow it to /dev/full,
    // which exists whether or not the writer removed its temporary file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".tmp")));

    // The same write succeeds now that the link is gone, so the failed attempt left nothing behind
    // that blocks a later one.
    writeProperties(KSPath(file), root.get(), true);
    auto back = makeRoot();
    readProperties(KSPath(file), back.get());
    EXPECT_TRUE(compare(*root, *back));
}

TEST(PropsCopy, Subtrees)
{
    // "a/y" carries the bit on a leaf and "b" on a node with a child, which are the two ways the
    // copy by bits can select something. "a/x" and "c" carry none and must be left out of that
    // copy.
    auto from = makeRoot();
    from->setIntValue("a/x", 1);
    from->setDoubleValue("a/y", 2);
    from->getNode("a/y")->setAttribute(KSPropertyNode::PRESERVE, true);
    from->setStringValue("b/z", "t");
    from->getNode("b")->setAttribute(KSPropertyNode::PRESERVE, true);
    from->setBoolValue("c", true);
    from->getNode("al", true)->alias("/a/x");

    auto all = makeRoot();
    EXPECT_TRUE(copyProperties(from.get(), all.get()));
    EXPECT_EQ(all->getIntValue("a/x"), 1);
    EXPECT_FALSE(all->getNode("al")->isAlias());  // an alias copies its target's value
    EXPECT_EQ(all->getIntValue("al"), 1);
    EXPECT_TRUE(all->getNode("a/y")->getAttribute(KSPropertyNode::PRESERVE));

    auto preserved = makeRoot();
    // "a" has no bit but has to be made in the target, because the marked "y" needs a parent
    // there.
    EXPECT_TRUE(copyProperties(from.get(), preserved.get(), KSPropertyNode::PRESERVE));
    EXPECT_EQ(preserved->getNode("a/x"), nullptr);
    EXPECT_EQ(preserved->getDoubleValue("a/y"), 2);
    EXPECT_STREQ(preserved->getStringValue("b/z"), "t");  // everything below a marked node
    EXPECT_EQ(preserved->getNode("c"), nullptr);

    auto chosen = makeRoot();
    // Refusing "b" leaves out everything below it as well, since its child has no parent in the
    // target.
    EXPECT_TRUE(copyPropertiesIf(from.get(), chosen.get(),
                                 [](const KSPropertyNode* n) { return std::string(n->getName()) != "b"; }));
    EXPECT_EQ(chosen->getNode("b"), nullptr);
    EXPECT_EQ(chosen->getIntValue("a/x"), 1);

    // Into the source's own subtree: a snapshot of the source is copied, and the copy ends.
    struct IntoItself {
        const char* what;
        std::function<bool(KSPropertyNode*, KSPropertyNode*)> copy;
    };
    const IntoItself intoItself[] = {
        {"all", [](KSPropertyNode* a, KSPropertyNode* b) { return copyProperties(a, b); }},
        {"by bits", [](KSPropertyNode* a, KSPropertyNode* b) { return copyProperties(a, b, KSPropertyNode::PRESERVE); }},
        {"by predicate",
         [](KSPropertyNode* a, KSPropertyNode* b) { return copyPropertiesIf(a, b, [](const KSPropertyNode*) { return true; }); }},
    };
    for (const IntoItself& c : intoItself) {
        auto tree = makeRoot();
        KSPropertyNode* a = tree->getNode("a", true);
        a->setIntValue("x", 1);
        a->setIntValue("sub/y", 2);
        // The bit on "a" marks the whole subtree, so the copy by bits selects the same nodes as
        // the other two ways and one set of checks fits all three.
        a->setAttribute(KSPropertyNode::PRESERVE, true);
        // The source is x = 1 and sub/y = 2, and the target is "sub" itself. It receives x and a
        // new sub/sub with y = 2, and keeps its own y. Walking the live tree instead of a snapshot
        // would meet the new sub/sub and go on copying it one level deeper.
        EXPECT_TRUE(c.copy(a, a->getNode("sub"))) << c.what;
        EXPECT_EQ(a->getIntValue("sub/x"), 1) << c.what;
        EXPECT_EQ(a->getIntValue("sub/sub/y"), 2) << c.what;
        EXPECT_EQ(a->getIntValue("sub/y"), 2) << c.what;
        EXPECT_EQ(a->getNode("sub/sub/sub"), nullptr) << c.what << ": only what was there before";
        EXPECT_TRUE(c.copy(a, a)) << c.what;  // onto itself: nothing changes
        EXPECT_EQ(a->getNode("sub/sub/sub"), nullptr) << c.what;
    }

    // "a/x" refuses the value, so the result is false. "c" comes after "a" in the source and is
    // set all the same, so false means that something was not copied, not that the copy stopped
    // there.
    auto refusing = makeRoot();
    refusing->setIntValue("a/x", 0);
    refusing->getNode("a/x")->setAttribute(KSPropertyNode::WRITE, false);
    EXPECT_FALSE(copyProperties(from.get(), refusing.get()));
    EXPECT_TRUE(refusing->getBoolValue("c"));  // the copy went on after the failure
}
