// The JSON form of property nodes: what is written for each kind of node, what the reader
// creates and stores, and which names it refuses before writing anything.

#include "src/Network/http/json_props.hpp"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace aerovane::http {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The result owns the tree, and is null when the text is not JSON. Passing parse(...).get()
// straight to a call is fine, as the temporary lives until the end of that statement, but nothing
// may keep the pointer beyond it.
Json parse(const std::string& text)
{
    return Json(cJSON_Parse(text.c_str()), cJSON_Delete);
}

// Copies the text and frees cJSON's buffer. The tree must not be null, because a std::string can't
// be built from the null that cJSON would return.
std::string compact(const cJSON* json)
{
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json), cJSON_free);
    return text.get();
}

// googletest builds a new fixture for each test, so each starts from an empty tree of its own and
// needs neither a server nor the simulator's globals.
class JsonPropsTest : public ::testing::Test
{
protected:
    KSPropertyNode_ptr root{new KSPropertyNode};
};

TEST_F(JsonPropsTest, EachKindOfNodeIsWrittenAsItsJsonForm)
{
    root->setDoubleValue("a/nan", std::nan(""));
    root->setIntValue("a/seven", 7);
    root->setStringValue("a/text", "12");
    root->setBoolValue("a/flag", true);
    // Created without a value, this node is written with type "-" and no "value" key at all,
    // unlike the NaN node, which keeps its type and has the value null.
    root->getNode("a/empty", true);
    root->getNode("a/item", 2, true)->setIntValue(-3);
    // An alias is written with its own path and name but with the value and type of its target.
    root->getNode("a/link", true)->alias(root->getNode("a/seven"));
    struct Case { const char* path; double ts; const char* json; };
    // A negative time leaves "ts" out, while 0 is a real stamp and is written. The index shows in
    // the path only when it isn't 0, as in "/a/item[2]". Whole texts are compared, so the order of
    // the keys is fixed too.
    const Case cases[] = {
        {"a/nan", -1, R"({"path":"/a/nan","name":"nan","value":null,"type":"double","index":0,"nChildren":0})"},
        {"a/seven", -1, R"({"path":"/a/seven","name":"seven","value":7,"type":"int","index":0,"nChildren":0})"},
        {"a/text", -1, R"({"path":"/a/text","name":"text","value":"12","type":"string","index":0,"nChildren":0})"},
        {"a/flag", 0, R"({"path":"/a/flag","name":"flag","value":true,"type":"bool","index":0,"ts":0,"nChildren":0})"},
        {"a/empty", -1, R"({"path":"/a/empty","name":"empty","type":"-","index":0,"nChildren":0})"},
        {"a/item[2]", 12.5, R"({"path":"/a/item[2]","name":"item","value":-3,"type":"int","index":2,"ts":12.5,"nChildren":0})"},
        {"a/link", -1, R"({"path":"/a/link","name":"link","value":7,"type":"int","index":0,"nChildren":0})"},
    };
    for (const Case& c : cases) {
        // nodeToJson hands over a new tree that the caller must delete.
        Json json(nodeToJson(root->getNode(c.path), 3, c.ts), cJSON_Delete);
        EXPECT_EQ(compact(json.get()), c.json) << c.path;
    }
}

TEST_F(JsonPropsTest, DepthDecidesHowManyLevelsOfChildrenAreWritten)
{
    // real is created before elapsed, so it is the first child below.
    root->setIntValue("sim/time/real/second", 5);
    root->setIntValue("sim/time/elapsed", 1);
    struct Case { int depth; bool children; bool grandChildren; };
    for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        Json json(nodeToJson(root->getNode("sim/time"), c.depth), cJSON_Delete);
        // The count is written at any depth, so a reader can tell that children exist even when
        // depth 0 leaves them out.
        EXPECT_EQ(cJSON_GetObjectItem(json.get(), "nChildren")->valueint, 2);
        const cJSON* children = cJSON_GetObjectItem(json.get(), "children");
        ASSERT_EQ(children != nullptr, c.children) << c.depth;
        if (!children)
            continue;
        const cJSON* real = cJSON_GetArrayItem(children, 0);
        EXPECT_STREQ(cJSON_GetObjectItem(real, "path")->valuestring, "/sim/time/real");
        EXPECT_EQ(cJSON_GetObjectItem(real, "children") != nullptr, c.grandChildren) << c.depth;
    }
    Json rootJson(nodeToJson(root.get(), 0), cJSON_Delete);
    EXPECT_STREQ(cJSON_GetObjectItem(rootJson.get(), "path")->valuestring, "");
    EXPECT_EQ(nodeToJsonString(false, root->getNode("sim/time/elapsed"), 0),
              R"({"path":"/sim/time/elapsed","name":"elapsed","value":1,"type":"int","index":0,"nChildren":0})");
    // The indented form follows cJSON's layout, with a tab before each key and another after the
    // colon.
    EXPECT_NE(nodeToJsonString(true, root->getNode("sim/time/elapsed"), 0).find("\n\t\"name\":\t\"elapsed\""),
              std::string::npos);
    // The printed form spells numbers itself: non-finite ones must still be null.
    root->setDoubleValue("n/inf", HUGE_VAL);
    root->setDoubleValue("n/nan", std::nan(""));
    // 0.1 has no exact binary form, yet it must be printed as 0.1 and not with a tail of digits.
    // The comma in the expected text makes sure that the number ends there.
    root->setDoubleValue("n/tenth", 0.1);
    root->setDoubleValue("n/big", 1e300);
    const std::string printed = nodeToJsonString(false, root->getNode("n"), 1, 0);
    for (const char* text : {R"("name":"inf","value":null)", R"("name":"nan","value":null)", R"("value":0.1,)",
                             R"("value":1e+300,)", R"("ts":0,)"})
        EXPECT_NE(printed.find(text), std::string::npos) << text << " in " << printed;
    EXPECT_TRUE(parse(printed));
}

TEST_F(JsonPropsTest, ThePrintedFormHoldsTheDocumentOfLargeTreesAndLongTexts)
{
    // Past the printer's first buffer and the text blocks, long texts among short ones,
    // texts that need escapes; printed twice over, so that the second reuses what the
    // first left.
    KSPropertyNode* big = root->getNode("big", true);
    // The texts hold quotes, backslashes and a two-byte UTF-8 letter. The numbers run from -7 to
    // 92.75 in steps of 0.25, so whole, fractional, negative and zero values all occur.
    for (int i = 0; i < 400; ++i) {
        big->getNode("v", i, true)->setStringValue("\"quoted\" \\ caf\xc3\xa9 " + std::to_string(i));
        big->getNode("d", i, true)->setDoubleValue(i * 0.25 - 7);
    }
    big->setStringValue("long", std::string(20000, 'x'));
    big->setStringValue("longer", std::string(70000, 'y'));
    for (int round = 0; round < 2; ++round) {
        for (bool indent : {false, true}) {
            // The two sides are made in different ways, one as a cJSON tree and one as printed
            // text parsed again, so an error in the printer can't hide in both.
            Json document(nodeToJson(big, 1), cJSON_Delete);
            Json printed = parse(nodeToJsonString(indent, big, 1));
            ASSERT_TRUE(printed) << "round " << round;
            // cJSON_Compare looks at content and ignores layout, which lets the indented text be
            // held against the same tree.
            EXPECT_TRUE(cJSON_Compare(printed.get(), document.get(), true)) << "round " << round << " indent " << indent;
        }
    }
}

TEST_F(JsonPropsTest, TheViewIsThePrintedTextUntilTheNextPrint)
{
    // Small documents in the print buffer, one past it in the library's, and small ones
    // again after it: each view must read the whole text of its own document, and hold it
    // while nothing else is printed.
    root->setIntValue("a/seven", 7);
    root->setStringValue("a/text", "\"quoted\" caf\xc3\xa9");
    root->setStringValue("huge", std::string(90000, 'z'));
    struct Case { const char* path; bool indent; int depth; double ts; };
    // The order matters: small documents come before and after the two of 90000 characters, so the
    // view has to switch to the other buffer and back.
    const Case cases[] = {
        {"a/seven", false, 0, -1}, {"a", true, 1, 2.5}, {"huge", false, 0, 0},
        {"huge", true, 0, -1}, {"a/text", false, 0, 0}, {"a", false, 1, -1},
    };
    for (const Case& c : cases) {
        const KSPropertyNode* node = root->getNode(c.path);
        const std::string expected = compact(Json(nodeToJson(node, c.depth, c.ts), cJSON_Delete).get());
        const std::string_view view = nodeToJsonView(c.indent, node, c.depth, c.ts);
        // The copy is taken at once, because nodeToJsonString below prints again and the view may
        // not be used after that.
        const std::string held(view);
        Json printed = parse(held);
        ASSERT_TRUE(printed) << c.path;
        // Parsing and printing compactly removes the indentation, so both layouts can be compared
        // with one expected text.
        EXPECT_EQ(compact(printed.get()), expected) << c.path;
        EXPECT_EQ(nodeToJsonString(c.indent, node, c.depth, c.ts), held) << c.path;
    }
    EXPECT_EQ(nodeToJsonView(false, nullptr, 0), "null");
}

TEST_F(JsonPropsTest, KeptFormsFollowEveryChangeOfTheNodesTheyShow)
{
    KSPropertyNode* n = root->getNode("n", true);
    n->setDoubleValue("d", 1.5);
    n->setStringValue("s", "text");
    n->setBoolValue("b", true);
    n->setIntValue("deep/i", 3);
    n->setIntValue("deep/below/j", 4);
    // The changes build on each other, and the first does nothing, so the forms are printed once
    // before anything moves. 0.0 and -0.0 compare equal while NaN differs even from itself, so a
    // cache that relied on == alone would misjudge those steps. The node j lies three levels below
    // n, deeper than any form asked for, so a change to it must leave the texts as they are.
    const std::function<void()> changes[] = {
        [] {},
        [&] { n->setDoubleValue("d", 2.5); },
        [&] { n->setDoubleValue("d", 0.0); },
        [&] { n->setDoubleValue("d", -0.0); },
        [&] { n->setDoubleValue("d", std::nan("")); },
        [&] { n->setStringValue("s", "other"); },
        [&] { n->setBoolValue("b", false); },
        [&] { n->setIntValue("deep/i", 5); },
        [&] { n->setIntValue("deep/below/j", 6); },
        [&] { n->getNode("added", true); },
        [&] { n->getNode("added")->setStringValue("now a value"); },
        [&] { n->removeChild("added"); },
        [&] { n->getNode("added", true); }, // a new node where the old one was
        [&] { n->getNode("s")->setIntValue(12); },
        [&] { n->removeChild("deep"); },
    };
    // Indent, depth and time stamp all shape the text, so a kept form may answer only for the same
    // three.
    struct Ask { bool indent; int depth; double ts; };
    const Ask asks[] = {{false, 0, -1}, {false, 1, -1}, {false, 2, -1}, {true, 2, -1}, {false, 2, 3}}; // all kept
    // One cache serves all the rounds; a new one in each round would have no old form to return by
    // mistake.
    JsonFormCache forms;
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        changes[i]();
        // A fresh print is the reference. Even depth 0 has to notice nodes that come and go,
        // because it shows nChildren.
        for (const Ask& a : asks)
            ASSERT_EQ(forms.print(a.indent, n, a.depth, a.ts), nodeToJsonString(a.indent, n, a.depth, a.ts))
                << "change " << i << " depth " << a.depth;
    }
    EXPECT_EQ(forms.print(false, nullptr, 1), "null");
}

TEST_F(JsonPropsTest, TypeNamesAndValuesAlone)
{
    // Codes 0 to 11 have names, and numbers on either side of that range give "?" instead of
    // reading past the names.
    EXPECT_STREQ(jsonTypeName(0), "-");
    EXPECT_STREQ(jsonTypeName(8), "unspecified");
    EXPECT_STREQ(jsonTypeName(11), "vec4d");
    EXPECT_STREQ(jsonTypeName(12), "?");
    EXPECT_STREQ(jsonTypeName(-1), "?");
    root->setDoubleValue("d", 2.5);
    Json value(nodeValueToJson(root->getNode("d")), cJSON_Delete);
    EXPECT_EQ(compact(value.get()), "2.5");
    Json none(nodeValueToJson(root->getNode("e", true)), cJSON_Delete);
    // cJSON_IsNull is false for a null pointer, so this proves that a node without a value yields
    // a real JSON null item, which the caller owns.
    EXPECT_TRUE(cJSON_IsNull(none.get()));
}

TEST_F(JsonPropsTest, TheReaderCreatesNamedNodesAndStoresValues)
{
    KSPropertyNode* x = root->getNode("x", true);
    // The name is trimmed and may be a path whose missing nodes are created on the way. A JSON
    // number is stored as a double even when it is whole.
    jsonToNode(parse(R"({"name":" a/b ","value":1})").get(), x);
    ASSERT_TRUE(root->getNode("x/a/b"));
    EXPECT_EQ(root->getNode("x/a/b")->getType(), KSPropertyNode::DOUBLE);
    EXPECT_EQ(root->getDoubleValue("x/a/b"), 1);

    jsonToNode(parse(R"({"name":"c","index":2,"value":"on"})").get(), x);
    EXPECT_STREQ(root->getStringValue("x/c[2]"), "on");

    // Keys are found whatever their case.
    jsonToNode(parse(R"({"NAME":"caps","VALUE":true})").get(), x);
    EXPECT_TRUE(root->getBoolValue("x/caps"));

    // Without a name the value goes to the addressed node itself.
    jsonToNode(parse(R"({"value":true})").get(), x);
    EXPECT_TRUE(x->getBoolValue());

    // When an entry has children, its own value is passed over: q is stored, but p stays without
    // the 5.
    jsonToNode(parse(R"({"name":"p","value":5,"children":[{"name":"q","value":"k"}]})").get(), x);
    EXPECT_STREQ(root->getStringValue("x/p/q"), "k");
    EXPECT_FALSE(root->getNode("x/p")->hasValue());

    // A negative index drops the entry together with everything below it.
    jsonToNode(parse(R"({"name":"gone","index":-1,"children":[{"name":"q","value":1}]})").get(), x);
    EXPECT_FALSE(root->getNode("x/gone"));

    // A written object can be sent back as it is.
    root->setDoubleValue("src/v", 4);
    Json written(nodeToJson(root->getNode("src"), 2), cJSON_Delete);
    // Only the children are applied, so the outer name "src" plays no part and v lands under copy.
    jsonChildrenToNode(written.get(), root->getNode("copy", true));
    EXPECT_EQ(root->getDoubleValue("copy/v"), 4);

    // A null or an array is no value to store: the node is created but stays empty.
    for (const char* ignored : {R"({"name":"n","value":null})", R"({"name":"m","value":[1]})"}) {
        jsonToNode(parse(ignored).get(), x);
    }
    EXPECT_FALSE(root->getNode("x/n")->hasValue());
    EXPECT_FALSE(root->getNode("x/m")->hasValue());
}

TEST_F(JsonPropsTest, NamesThatLeaveTheNodeOrThatTheTreeRefusesAndEndlessNumbersAreFound)
{
    struct Case { const char* json; bool ok; const char* reason; };
    // Steps are counted along the path: "a/../../y" goes down one and up two, so it ends above the
    // start, while "." stays in place. "..[0]" is refused as a name and is not counted as a step
    // up. The entry with index -1 passes despite its "../y", as the reader would drop it whole.
    // 1e308 still fits a double, and 1e999 becomes infinite.
    const Case cases[] = {
        {R"({"name":"a/b","value":1})", true, ""},
        {R"({"name":"../y","value":1})", false, "leaves the addressed node"},
        {R"({"name":"a/../../y","value":1})", false, "leaves the addressed node"},
        {R"({"name":"/sim/y","value":1})", false, "relative to the addressed node"},
        {R"({"children":[{"name":"ok"},{"name":"deep","children":[{"name":"..","value":1}]}]})", false, "leaves"},
        {R"({"name":"bad name!","value":1})", false, "invalid name 'bad name!'"},
        {R"({"name":"x[/y","value":1})", false, "invalid name"},
        {R"({"name":"dropped","index":-1,"children":[{"name":"../y"}]})", true, ""},
        {R"({"name":"..[0]/y","value":1})", false, "invalid name '..[0]/y'"},
        {R"({"children":[{"name":"a/..[0]/..[0]","value":1}]})", false, "invalid name"},
        {R"({"name":".","value":1})", true, ""},
        {R"({"name":"v","value":1e999})", false, "the value of 'v' is not a finite number"},
        {R"({"children":[{"name":"v","value":-1e999}]})", false, "not a finite number"},
        {R"({"value":1e999})", false, "the value is not a finite number"},
        {R"({"name":"v","value":1e308})", true, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        // The check gets the document but no node, so it can't write anything. For accepted cases
        // the reason is "", which find() matches in any text.
        EXPECT_EQ(checkJsonWrite(parse(c.json).get(), error), c.ok) << c.json;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << ": " << error;
    }
}

} // namespace
} // namespace aerovane::http
