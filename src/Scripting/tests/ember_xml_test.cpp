// parsexml: the event sequence of a file, reader errors, callback errors and the whitelist.

#include "ember_test_support.hpp"

namespace {

using avtest::LogCapture;

class EmberXml : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        start();
        eval("globals.events = \"\"; "
             "globals.onStart = func(name, atts) { var k = keys(atts); sort(k, cmp); events ~= \"start \" ~ name; "
             "  foreach (var a; k) events ~= \" \" ~ a ~ \"=\" ~ atts[a]; events ~= \"|\"; }; "
             "globals.onEnd = func(name) { events ~= \"end \" ~ name ~ \"|\"; }; "
             "globals.onData = func(text) { events ~= \"data \" ~ text ~ \"|\"; }; "
             "globals.onPi = func(target, data) { events ~= \"pi \" ~ target ~ \" \" ~ data ~ \"|\"; };");
    }
    std::string file(const std::string& name, const std::string& text)
    {
        avtest::writeFile(data / name, text);
        return (data / name).utf8Str();
    }
};

TEST_F(EmberXml, EventsFollowTheDocument)
{
    // The sequence Python's xml.parsers.expat reports for the same file:
    //   [('start','a',[('x','1')]), ('start','b',[]), ('data','t'), ('data','&'), ('data','u'),
    //    ('end','b'), ('pi','pi','d'), ('end','a')]
    const std::string path = file("doc.xml", "<a x=\"1\"><b>t&amp;u</b><?pi d?></a>");
    EXPECT_EQ(eval("parsexml(\"" + path + "\", onStart, onEnd, onData, onPi, 42)"), path);
    EXPECT_EQ(eval("events"), "start a x=1|start b|data t|data &|data u|end b|pi pi d|end a|");
    // Only some callbacks, or none.
    eval("events = \"\"; parsexml(\"" + path + "\", nil, onEnd);");
    EXPECT_EQ(eval("events"), "end b|end a|");
    EXPECT_EQ(eval("parsexml(\"" + path + "\")"), path);
    // A global function is a function too.
    EXPECT_EQ(eval("parsexml(\"" + path + "\", nil, nil, print) != nil"), "1");
}

TEST_F(EmberXml, RepeatedNamesStayTheirOwn)
{
    // Names that repeat come as one string each: a callback that tries to change one gets an
    // error, and later elements keep their names; the attribute hashes stay separate.
    const std::string path = file("rows.xml", "<r><e k=\"1\" j=\"a\"/><e k=\"2\"/><f k=\"3\"/></r>");
    eval("events = \"\"; parsexml(\"" + path + "\", func(name, atts) {"
         "  var err = []; call(func { name[0] = 88; }, [], nil, nil, err); atts[\"n\"] = size(keys(atts));"
         "  onStart(name, atts); events ~= (size(err) ? err[0] : \"changed\") ~ \"|\"; }, onEnd);");
    EXPECT_EQ(eval("events"), "start r n=0|cannot change immutable string|start e k=1 j=a n=2|cannot change immutable string|end e|"
              "start e k=2 n=1|cannot change immutable string|end e|start f k=3 n=1|cannot change immutable string|end f|end r|");
    // More distinct names than the reader keeps at hand, each coming back many times.
    std::string text = "<r>", expected;
    for (int round = 0; round < 20; ++round)
        for (int i = 0; i < 150; ++i) {
            const std::string name = "n" + std::to_string(i * 7919 % 1000);
            text += "<" + name + " " + name + "a=\"" + std::to_string(round) + "\"/>";
            expected += name + ":" + name + "a=" + std::to_string(round) + "|";
        }
    const std::string many = file("many-names.xml", text + "</r>");
    eval("events = \"\"; parsexml(\"" + many + "\", func(name, atts) {"
         "  foreach (var a; keys(atts)) events ~= name ~ \":\" ~ a ~ \"=\" ~ atts[a] ~ \"|\"; });");
    EXPECT_EQ(eval("events"), expected);
}

TEST_F(EmberXml, BlankTextsAreSharedOthersTheCallbacksOwn)
{
    // Each text as the callback got it, then what changing its first byte did. The blanks
    // between elements (a line feed, a run of one blank) come as one string each and cannot
    // be changed; any other text is the callback's own to change, and a changed one does not
    // reach later texts.
    const std::string run(33, ' ');
    struct Case {
        std::string document;
        std::string events;
    };
    const Case cases[] = {
        {"<r>\n  <e>a b</e>\n  <e/>\n</r>",
         "[\n]immutable|[  ]immutable|[a b]X b|[\n]immutable|[  ]immutable|[\n]immutable|"},
        {"<r>\t\t<e>\t\t</e>\t\t</r>", "[\t\t]immutable|[\t\t]immutable|[\t\t]immutable|"},
        // Mixed blanks, and a run longer than those kept, are made afresh.
        {"<r> \t<e> \t</e></r>", "[ \t]X\t|[ \t]X\t|"},
        {"<r>" + run + "<e/>" + run + "</r>", "[" + run + "]X" + run.substr(1) + "|[" + run + "]X" + run.substr(1) + "|"},
        // A blank from a reference is a blank like any other.
        {"<r>&#32;<e>x&#10;</e></r>", "[ ]immutable|[x]X|[\n]immutable|"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = file("blanks" + std::to_string(index++) + ".xml", c.document);
        eval("events = \"\"; parsexml(\"" + path + "\", nil, nil, func(text) {"
             "  events ~= \"[\" ~ text ~ \"]\"; var err = [];"
             "  call(func { text[0] = 88; }, [], nil, nil, err);"
             "  events ~= (size(err) ? \"immutable\" : text) ~ \"|\"; });");
        EXPECT_EQ(eval("events"), c.events) << c.document;
    }
}

TEST_F(EmberXml, FailuresRaiseTheirTexts)
{
    const std::string bad = file("bad.xml", "<a><b></a>");
    const std::string error = errorOf("parsexml(\"" + bad + "\");");
    EXPECT_EQ(error.rfind("parsexml(): file '" + bad + "' ", 0), 0u) << error;
    EXPECT_NE(error.find("mismatched tag"), std::string::npos) << error;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_EQ(errorOf("parsexml(\"" + (data / "missing.xml").utf8Str() + "\");")
                  .find("Failed to open file"), std::string("parsexml(): file '" + (data / "missing.xml").utf8Str() + "' ").size());
    EXPECT_EQ(errorOf("parsexml();"), "parsexml(): path argument missing or not a string");
    EXPECT_EQ(errorOf("parsexml(1);"), "parsexml(): path argument missing or not a string");
    for (const char* callback : {"1", "\"f\"", "{}", "[]"})
        EXPECT_EQ(errorOf(std::string("parsexml(\"x.xml\", ") + callback + ");"),
                  "parsexml(): callback argument not a function")
            << callback;
    LogCapture log(KS_ALERT);
    EXPECT_EQ(errorOf("parsexml(\"/etc/passwd\");"), "parsexml(): access denied (unauthorized directory)");
    EXPECT_TRUE(LogCapture::contains(log.take(), "parsexml(): reading '/etc/passwd' denied"));
}

TEST_F(EmberXml, CallbackErrorStopsTheParse)
{
    const std::string path = file("many.xml", "<r><e/><e/><e/><e/><e/></r>");
    EXPECT_EQ(errorOf("globals.starts = 0; globals.ends = 0; parsexml(\"" + path + "\", "
                      "func { starts += 1; if (starts == 3) die(\"third start\"); }, func { ends += 1; });"),
              "third start");
    EXPECT_EQ(eval("starts ~ \" \" ~ ends"), "3 1");
    // A callback may parse another file; the outer parse goes on.
    const std::string inner = file("inner.xml", "<i/>");
    eval("events = \"\"; parsexml(\"" + path + "\", func(n) { if (n == \"r\") parsexml(\"" + inner +
         "\", onStart); events ~= n; });");
    EXPECT_EQ(eval("events"), "start i|reeeee");
}

} // namespace
