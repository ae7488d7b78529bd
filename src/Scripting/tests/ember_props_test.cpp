// The props module: values of every type in and out, relative paths, children, attributes,
// aliases, subtrees from hashes and vectors, and the error texts of misuse.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"
#include "src/Scripting/ember_props.hpp"

#include "keelson/ember/heap.hpp"
#include "keelson/props/props_io.hpp"

#include <cmath>
#include <sstream>

namespace {

using avtest::LogCapture;

// Runs short Ember scripts against the raw props._ functions and checks the text of the last
// expression, the error text, or the tree as C++ sees it. SetUp starts the interpreter and makes
// /test before each test; within one test, later statements often depend on nodes that earlier
// ones left, so their order matters. The same node is reached from two sides: scripts get it as n
// through on() and errorOf(), and C++ holds it as node, so a value can be stored on one side and
// read on the other. The raw functions take the ghost first and a vector of the other arguments
// second, while the last test goes through the Node class.
class EmberProps : public avtest::EmberTest
{
protected:
    // The order counts: the base fixture comes first, the Node class is asked for before start(),
    // and the interpreter's context and globals are used only after it.
    void SetUp() override
    {
        EmberTest::SetUp();
        withNodeClass();
        start();
        // The second argument creates /test, so the pointer can be used without a null check in
        // the tests.
        node = avGetNode("/test", true);
        // Scripts cannot make a NaN themselves (the math library refuses them).
        emInterpScope counted;
        // Makes `nan` a global name, which lets the script bodies below pass a NaN as an ordinary
        // argument.
        emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
    }

    // Runs `body` with `n` bound to the ghost of /test.
    std::string on(const std::string& body)
    {
        // The 1 in the argument vector asks for creation. The result is the value of the last
        // expression in the body as text, so several results can be joined with ~ and checked as
        // one string.
        return eval("var n = props._getNode(props._globals(), [\"/test\", 1]); " + body);
    }
    // The error text of a body that must fail ("" when it did not).
    std::string errorOf(const std::string& body)
    {
        // The qualified call is needed because this method hides the base one of the same name;
        // unqualified, it would call itself without end.
        return EmberTest::errorOf("var n = props._getNode(props._globals(), [\"/test\", 1]); " + body);
    }

    // Not owned here: the tree holds the node, so a test may empty /test but must not remove it
    // while still using this pointer.
    KSPropertyNode* node = nullptr;
};

TEST_F(EmberProps, ValuesOfEveryTypeGoInAndComeOut)
{
    struct Case {
        const char* name;
        const char* store;  // script statement on n
        const char* type;
        const char* value;  // what _getValue shows
    };
    // Int stores cut toward zero: "3.7" gives 3 and -3.7 gives -3, where rounding down would give
    // -4. In a vector, the numeric text "2" counts as 2 and the unreadable "x" becomes 0, which is
    // why the 3-vector reads back as 1 2 0.
    const Case cases[] = {
        {"number", "props._setValue(n, [\"v\", 5]);", "DOUBLE", "5"},
        {"text", "props._setValue(n, [\"v\", \"x y\"]);", "STRING", "x y"},
        {"int", "props._setIntValue(n, [\"v\", \"3.7\"]);", "INT", "3"},
        {"negative int", "props._setIntValue(n, [\"v\", -3.7]);", "INT", "-3"},
        {"bool", "props._setBoolValue(n, [\"v\", \"\"]);", "BOOL", "1"},
        {"double", "props._setDoubleValue(n, [\"v\", 0.25]);", "DOUBLE", "0.25"},
        {"3-vector", "props._setValue(n, [\"v\", [1, \"2\", \"x\"]]);", "VEC3D", "1 2 0"},
        {"4-vector", "props._setValue(n, [\"v\", [1, 2, 3, 4]]);", "VEC4D", "1 2 3 4"},
    };
    for (const Case& c : cases) {
        // Starts each case without the node of the previous one, so the type found afterwards
        // comes from this store alone.
        node->removeChildren("v");
        EXPECT_EQ(on(std::string(c.store) + " props._getType(n, [\"v\"]);"), c.type) << c.name;
        // Vectors are joined by spaces, with the fourth component added only when there is one;
        // scalars are shown as they are.
        EXPECT_EQ(on("var v = props._getValue(n, [\"v\"]); isvec(v) ? v[0] ~ \" \" ~ v[1] ~ \" \" ~ v[2] ~ "
                     "(size(v) > 3 ? \" \" ~ v[3] : \"\") : v;"),
                  c.value)
            << c.name;
    }
    // Values the tree holds already.
    node->setLongValue("long", 1234567890123LL);
    node->setFloatValue("float", 0.5f);
    node->setUnspecifiedValue("text", "7");
    // The digits after the comma are two answers: a long counts as an int (1) and as numeric (1).
    EXPECT_EQ(on("props._getValue(n, [\"long\"]) ~ \",\" ~ props._isInt(n, [\"long\"]) ~ props._isNumeric(n, [\"long\"])"),
              "1234567890123,11");
    // Reads as 0.5, then 0 because a float is no int, then FLOAT.
    EXPECT_EQ(on("props._getValue(n, [\"float\"]) ~ props._isInt(n, [\"float\"]) ~ props._getType(n, [\"float\"])"),
              "0.50FLOAT");
    // Reads as UNSPECIFIED, then 7, then 0: being numeric depends on the node's type, not on
    // whether its text looks like a number.
    EXPECT_EQ(on("props._getType(n, [\"text\"]) ~ props._getValue(n, [\"text\"]) ~ props._isNumeric(n, [\"text\"])"),
              "UNSPECIFIED70");
    node->setBoolValue("flag", true);
    // A bool is not numeric either, although _adjustValue accepts one. A new node that was never
    // given a value has type NONE.
    EXPECT_EQ(on("props._isNumeric(n, [\"flag\"]) ~ props._getType(props._new(), [])"), "0NONE");
}

TEST_F(EmberProps, MisuseRaisesItsText)
{
    node->setIntValue("i", 1);
    node->setBoolValue("b", false);
    // C++ can put a NaN into the tree although the script setters refuse it; the read at the end
    // of this test needs such a node.
    node->setDoubleValue("nan", std::nan(""));
    struct Case {
        const char* body;
        const char* error;
    };
    // The cases run in order on the same /test, and i and b come from the lines above. The texts
    // are compared whole, so a changed message must be changed here too. In the last case, ".."
    // from /test still reaches the root; only the step up from the root itself raises the error.
    const Case cases[] = {
        {"props._getValue(n);", "bad argument to props function"},
        {"props._getValue(1, []);", "bad argument to props function"},
        {"props._setValue(n, [\"v\", [1, 2]]);", "props.setValue() vector value has wrong size"},
        {"props._setValue(n, [\"v\", nil]);", "props.setValue() called with unsupported value nil"},
        {"props._setValue(n, [\"v\", {}]);", "props.setValue() called with unsupported value hash"},
        {"props._setValue(n, [\"v\", func {}]);", "props.setValue() called with unsupported value func"},
        {"props._setValue(n, [\"v\", nan]);", "props.setValue() passed a NaN"},
        {"props._setIntValue(n, [\"v\", \"x\"]);", "props.setIntValue() with non-number"},
        {"props._setDoubleValue(n, [\"v\", nil]);", "props.setDoubleValue() with non-number"},
        {"props._setDoubleValue(n, [\"v\", nan]);", "props.setDoubleValue() passed a NaN"},
        {"props._setValue(n, [\"v\", 1e999]);", "props.setValue() passed inf for /test/v: not a finite number"},
        {"props._setValue(n, [\"v\", \"-inf\"]);",
         "props.setValue() passed the text '-inf' for /test/v: it reads as -inf, not a finite number"},
        {"props._setDoubleValue(n, [\"v\", -1e999]);", "props.setDoubleValue() passed -inf for /test/v: not a finite number"},
        {"props._setDoubleValue(n, [\"v\", \"1e999\"]);", "props.setDoubleValue() passed inf for /test/v: not a finite number"},
        {"props._toggleBoolValue(n, [\"i\"]);", "props.toggleBoolValue() on non-bool prop"},
        {"props._adjustValue(n, [\"i\", \"x\"]);", "props.adjustValue() with non-number"},
        {"props._adjustValue(n, [\"i\", nan]);", "props.adjustValue() passed a NaN"},
        {"props._setValue(n, [\"s\", \"t\"]); props._adjustValue(n, [\"s\", 1]);", "props.adjustValue() called on non-numeric type"},
        {"props._setValues(n, [1]);", "props.setValues() with non-hash"},
        {"props._setChildren(n, [1, 2]);", "props.setChildren() with non-string first argument"},
        {"props._getAttribute(n, [\"bogus\"]);", "props.getAttribute() with invalid attribute"},
        {"props._setAttribute(n, [\"protected\", 1]);", "props.setAttribute() with invalid attribute"},
        {"props._addChildren(n, [\"c\", \"many\"]);", "props.addChildren() missing number of children"},
        {"props._addChildren(n, [\"c\", 1e9]);", "props.addChildren() with too many children"},
        {"props._alias(n, [props]);", "props.alias() with bad argument"},
        {"props._getNode(n, [\"..\"]); props._getValue(props._globals(), [\"../x\"]);", "attempt to move past root with '..'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.body), c.error) << c.body;
    // The tree's own text for a bad name.
    EXPECT_EQ(errorOf("props._setValue(n, [\"a b\", 1]);").rfind("' ' found in propertyname", 0), 0u);
    LogCapture log(KS_ALERT);
    // Reading a NaN does not raise: the script gets nil and the alert log names the property. The
    // capture must exist before the read to catch that line.
    EXPECT_EQ(on("props._getValue(n, [\"nan\"]) == nil"), "1");
    EXPECT_TRUE(LogCapture::contains(log.take(), "Ember getValue: property /test[0]/nan[0] is NaN"));
}

TEST_F(EmberProps, RelativePathsResolveAndLeaveTheArgumentVector)
{
    // A read of a missing path gives nil and makes nothing; a store makes it.
    EXPECT_EQ(on("props._getValue(n, [\"a/b\"]) == nil"), "1");
    // Not even the parent a of the missing a/b was made by the read.
    EXPECT_EQ(node->getNode("a"), nullptr);
    // The result is 1 for the store, 1 for the size and 5 for the first element: the path was
    // taken out of the caller's own vector. A script that keeps such a vector can't pass it again
    // as path and value.
    EXPECT_EQ(on("var argv = [\"a/b[2]\", 5]; props._setValue(n, argv) ~ size(argv) ~ argv[0]"), "115");
    EXPECT_EQ(node->getNode("a/b[2]")->getType(), KSPropertyNode::DOUBLE);
    // One element only: no path, the element is the value.
    EXPECT_EQ(on("props._setValue(n, [\"plain\"]); props._getValue(n, []);"), "plain");
    // Children by name and index, created only on request.
    EXPECT_EQ(on("props._getIndex(props._getChild(n, [\"c\", nil, 1]), [])"), "0");
    EXPECT_EQ(on("props._getChild(n, [\"c\", 2]) == nil"), "1");
    // A name that is not a string gives nil here, not an error.
    EXPECT_EQ(on("props._getChild(n, [3]) == nil"), "1");
    EXPECT_EQ(on("props._getName(props._getParent(props._getChild(n, [\"c\"]), []), [])"), "test");
    EXPECT_EQ(on("props._getParent(props._globals(), []) == nil"), "1");
    EXPECT_EQ(on("props._getIndex(props._getNode(n, [\"x[4]\", 1]), [])"), "4");
    EXPECT_EQ(on("props._getNode(n, [\"y\"]) == nil"), "1");
    // The two ghosts are fetched by different paths, so this checks that _equals goes by the node
    // behind them.
    EXPECT_EQ(on("props._equals(props._getNode(n, [\"x[4]\"]), [props._getNode(props._globals(), [\"/test/x[4]\"])])"),
              "1");
}

TEST_F(EmberProps, ChildrenAreAddedListedAndRemoved)
{
    // Reads as 3 children, the last of them with index 2.
    EXPECT_EQ(on("var kids = props._addChildren(n, [\"k\", 3]); size(kids) ~ props._getIndex(kids[2], [])"), "32");
    EXPECT_EQ(on("props._getIndex(props._addChild(n, [\"k\", \"10\"]), [])"), "10");
    EXPECT_EQ(on("props._getIndex(props._addChild(n, [\"k\", 0, 0]), [])"), "3");  // first free index
    // A negative count adds nothing and gives an empty vector, whereas a count that is too large
    // raises an error.
    EXPECT_EQ(on("size(props._addChildren(n, [\"k\", -2]))"), "0");
    // Both sizes are 5: k has the indices 0, 1, 2, 3 and 10, and /test has no other children yet.
    EXPECT_EQ(on("size(props._getChildren(n, [\"k\"])) ~ size(props._getChildren(n, []))"), "55");
    EXPECT_EQ(on("props._getName(props._removeChild(n, [\"k\", 10]), [])"), "k");
    EXPECT_EQ(on("props._removeChild(n, [\"k\", \"1\"]) == nil"), "1");  // a numeric string is no index
    // Protection is set from C++ because scripts are refused the "protected" attribute. This k[1]
    // must survive the removals below.
    node->getChild("k", 1)->setAttribute(KSPropertyNode::PROTECTED, true);
    EXPECT_EQ(errorOf("props._removeChild(n, [\"k\", 1]);"), "props.Node.removeChild() called on protected child k of /test[0]");
    node->setIntValue("z", 1);
    LogCapture log(KS_ALERT);
    // Without a name: last position first, protected children stay.
    EXPECT_EQ(on("var gone = props._removeChildren(n, []); var names = \"\"; "
                 "foreach (var g; gone) names ~= props._getName(g, []) ~ props._getIndex(g, []); names;"),
              "z0k3k2k0");
    EXPECT_TRUE(LogCapture::contains(log.take(), "props.Node.removeChildren: node /test[0]/k[1] is protected"));
    node->setIntValue("w", 1);
    // _removeAllChildren returns the node itself, hence the name test. The count of 1 is the
    // protected k[1]; w is gone.
    EXPECT_EQ(on("props._getName(props._removeAllChildren(n, []), []) ~ props._getAttribute(n, [\"children\"])"), "test1");
}

TEST_F(EmberProps, AttributesReadAndWrite)
{
    EXPECT_EQ(on("props._getAttribute(n, [])"), "3");
    EXPECT_EQ(on("props._getAttribute(n, [\"last\"])"), "512");
    // Held by its parent and by one ghost.
    EXPECT_EQ(on("props._getAttribute(props._addChild(n, [\"fresh\"]), [\"references\"])"), "2");
    // Setting the whole mask returns the old one, 3. Of 511, only 255 is kept: the bit worth 256
    // is not taken from a script.
    EXPECT_EQ(on("props._setAttribute(n, [511]) ~ \",\" ~ props._getAttribute(n, [])"), "3,255");
    // A named attribute also returns its old state: 1, left on by the mask above, and then 0 when
    // read again.
    EXPECT_EQ(on("props._setAttribute(n, [\"archive\", 0]) ~ props._getAttribute(n, [\"archive\"])"), "10");
    EXPECT_EQ(on("props._setAttribute(n, [3]); props._getAttribute(n, [\"writable\"])"), "1");
    node->getNode("locked", true)->setAttribute(KSPropertyNode::PROTECTED, true);
    EXPECT_EQ(errorOf("props._setAttribute(n, [\"locked\", \"archive\", 1]);"),
              "props.setAttribute() called on protected property /test[0]/locked[0]");
    EXPECT_EQ(errorOf("props._alias(props._getNode(n, [\"locked\"]), [\"/x\"]);"),
              "props.Node.alias() called on protected property /test[0]/locked[0]");
    node->setAttribute(KSPropertyNode::WRITE, false);
    // Writing to a node without the write attribute returns 0 and raises nothing, so a script has
    // to look at the result.
    EXPECT_EQ(on("props._setValue(n, [1])"), "0");
}

TEST_F(EmberProps, AliasesAndTogglesAndAdjustments)
{
    EXPECT_EQ(on("props._setValue(n, [\"pos\", [1, 2, 3]])"), "1");
    // The alias reports the type of its target, VEC3D, between two ones: the call succeeded, and
    // the alias attribute is set.
    EXPECT_EQ(on("var a = props._getNode(n, [\"alias\", 1]); props._alias(a, [\"/test/pos\"]) ~ "
                 "props._getType(a, []) ~ props._getAttribute(a, [\"alias\"])"),
              "1VEC3D1");
    EXPECT_EQ(on("var v = props._getValue(n, [\"alias\"]); v[0] ~ v[1] ~ v[2]"), "123");
    EXPECT_EQ(on("props._getName(props._getAliasTarget(props._getNode(n, [\"alias\"]), []), [])"), "pos");
    // Aliasing to a missing path creates that path, as the next check confirms. The first _unalias
    // succeeds and the second returns 0 because nothing is left to undo.
    EXPECT_EQ(on("props._alias(n, [\"/made/by/alias\"]) ~ props._unalias(n, []) ~ props._unalias(n, [])"), "110");
    EXPECT_NE(avGetNode("/made/by/alias"), nullptr);
    EXPECT_EQ(on("props._getAliasTarget(n, []) == nil"), "1");
    node->setBoolValue("b", false);
    EXPECT_EQ(on("props._toggleBoolValue(n, [\"b\"]); props._getValue(n, [\"b\"])"), "1");
    node->setBoolValue("b", false);
    EXPECT_EQ(on("props._adjustValue(n, [\"b\", 1]); props._getValue(n, [\"b\"])"), "1");
    node->setIntValue("i", 5);
    // 5 - 2.5 is 2.5, which the int node holds as 2.
    EXPECT_EQ(on("props._adjustValue(n, [\"i\", -2.5]); props._getValue(n, [\"i\"])"), "2");
}

TEST_F(EmberProps, HashesAndVectorsBecomeSubtrees)
{
    // A nested hash becomes a nested path, so y: {z: ...} ends up at y/z.
    EXPECT_EQ(on("props._setValues(n, [{x: 1, y: {z: \"deep\"}}]);"), "1");
    EXPECT_EQ(node->getNode("x")->getType(), KSPropertyNode::DOUBLE);
    EXPECT_STREQ(node->getStringValue("y/z"), "deep");
    // A vector becomes children of one name with indices from 0, so the third element, 3, is at
    // a[2].
    EXPECT_EQ(on("props._setChildren(n, [\"a\", [1, 2, 3]])"), "1");
    EXPECT_EQ(node->getChildren("a").size(), 3u);
    EXPECT_EQ(node->getDoubleValue("a[2]"), 3);
    // With nil as the value the call returns nil, yet the child e is still created.
    EXPECT_EQ(on("props._setChildren(n, [\"e\", nil]) == nil"), "1");
    EXPECT_NE(node->getNode("e"), nullptr);
    EXPECT_EQ(on("props._setValues(n, [{}]) == nil"), "1");
    // The formatted name "<name>[0]" must fit 1023 characters.
    const std::string fits(1020, 'q'), tooLong(1021, 'q');
    EXPECT_EQ(on("props._setChildren(n, [\"" + fits + "\", [1]])"), "1");
    EXPECT_EQ(errorOf("props._setChildren(n, [\"" + tooLong + "\", [1]]);"),
              "Failed to create buffer for property name in setChildren");
}

TEST_F(EmberProps, VectorValueIsWrittenAsItsComponents)
{
    // "<failed>" is what on() gives when the script raises an error; two components match neither
    // vector type.
    EXPECT_EQ(on("props._setValue(n, [\"pos\", [1, 2]]);"), "<failed>");
    EXPECT_EQ(on("props._setValue(n, [\"pos\", [1, \"2\", nil]])"), "1");
    EXPECT_EQ(node->getNode("pos")->getType(), KSPropertyNode::VEC3D);
    std::ostringstream file;
    writeProperties(file, node, true);
    // The angle brackets make the three components the whole content of one element, with nil
    // written as 0.
    EXPECT_NE(file.str().find(">1 2 0<"), std::string::npos) << file.str();
}

TEST_F(EmberProps, NodeClassWrapsGhosts)
{
    avGetNode("/test/speed", true)->setDoubleValue(120);
    // Uses eval() directly because n must be a Node object here, not the raw ghost that on()
    // binds. The result is 120, then test, then /test/speed.
    EXPECT_EQ(eval("var n = props.globals().getNode(\"test\"); n.getNode(\"speed\").getValue() ~ n.getName() ~ "
                   "n.getNode(\"speed\").getPath()"),
              "120test/test/speed");
    // A node made by new() can be used without being in the tree; the result is the value 2
    // followed by one child.
    EXPECT_EQ(eval("var n = props.Node.new(); n.setValue(\"a\", 2); n.getNode(\"a\").getValue() ~ size(n.getChildren())"),
              "21");
    // A ghost keeps its node alive (emptied, detached) after the tree let it go.
    EXPECT_EQ(eval("var s = props.globals().getNode(\"test/speed\"); props.globals().getNode(\"test\").removeChildren(); "
                   "(s.getValue() == nil) ~ s.getParent().getName() ~ s.setValue(3) ~ s.getValue()"),
              "1test13");
    // A value that is no ghost gives a null pointer, so callers in C++ have to check the result.
    EXPECT_EQ(ghostToPropNode(emNum(1)), nullptr);
}

} // namespace
