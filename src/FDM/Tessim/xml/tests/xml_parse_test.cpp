#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"
#include "src/FDM/Tessim/host_hooks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace Tessim;
using keelson::testing::ScratchFolder;
using keelson::testing::writeFile;
using keelson::testing::readFile;
using keelson::testing::runTool;
using keelson::testing::quoted;

namespace {

Element_ptr parse(const std::string& file)
{
    AVXMLParse parser;
    return LoadTessimDocument(KSPath(file), parser);
}

std::vector<std::string> lines(Element* el)
{
    std::vector<std::string> v;
    for (unsigned i = 0; i < el->GetNumDataLines(); ++i)
        v.push_back(el->GetDataLine(i));
    return v;
}

} // namespace

TEST(XMLParse, DataLinesAreTrimmedLinesInDocumentOrder)
{
    ScratchFolder dir;
    writeFile(dir / "d.xml",
              "<a>\n"
              "  <t>  1.0 2.0 \n\n  3.0  </t>\n"
              "  <w> \n\t </w>\n"
              "  before <c>x</c> after\n"
              "</a>\n");
    Element_ptr root = parse(dir / "d.xml");
    ASSERT_TRUE(root);
    EXPECT_EQ(lines(root->FindChild("t")), (std::vector<std::string>{"1.0 2.0", "3.0"}));
    EXPECT_EQ(root->FindChild("w")->GetNumDataLines(), 0u);
    EXPECT_EQ(lines(root.get()), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(lines(root->FindChild("c")), (std::vector<std::string>{"x"}));
    EXPECT_EQ(root->FindChild("c")->GetLineNumber(), 7);
    EXPECT_EQ(root->FindChild("c")->GetFileName(), dir / "d.xml");
    EXPECT_EQ(root->FindChild("c")->GetParent(), root.get());

    // A name without extension is read with ".xml"; a file that is not there gives null.
    EXPECT_TRUE(parse(dir / "d"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse(dir / "none.xml"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not open file: " + (dir / "none.xml") + "\n");
}

// Blanks are passed a word at a time where they are spaces: runs shorter than, as long as
// and longer than a word, other blanks inside and at the end of a run, text that the parser
// hands over in several pieces (references, CDATA, carriage returns), and text at the very end
// of the file's bytes.
TEST(XMLParse, DataLinesOfEveryKindOfBlankRun)
{
    struct Case {
        const char* text;  // the content of <t>
        std::vector<std::string> lines;
    };
    const std::string eight(8, ' ');
    const Case cases[] = {
        {"       x", {"x"}},                                   // seven spaces
        {"        x", {"x"}},                                  // eight
        {"                 x  ", {"x"}},                       // seventeen, and two after
        {"\n              1 2\n              3 4\n", {"1 2", "3 4"}},  // a table's rows
        {"   \t   \t  \t     y \t z\t\n", {"y \t z"}},          // tabs inside a run
        {"       \t", {}},                                     // a word of blanks, a tab last
        {"        \n        \n", {}},                          // only blanks, over words
        {"a &amp; b\n   &lt;c&gt;   ", {"a & b", "<c>"}},      // pieces from references
        {"  <![CDATA[  p  q  ]]>  r  ", {"p  q    r"}},         // pieces from a CDATA section
        {"\r\n   one\r\n   two   \r\n", {"one", "two"}},       // carriage returns become line feeds
        {"            &#32;&#32;&#32;&#32;&#32;&#32;&#32;&#32;&#32;v", {"v"}},  // spaces from references
        {"ab\xc3\xa9\n        cd", {"ab\xc3\xa9", "cd"}},        // text beside non-ASCII bytes
    };
    ScratchFolder dir;
    int index = 0;
    for (const Case& c : cases) {
        const std::string file = dir / ("t" + std::to_string(index++) + ".xml");
        writeFile(file, std::string("<t>") + c.text + "</t>");
        Element_ptr root = parse(file);
        ASSERT_TRUE(root) << c.text;
        EXPECT_EQ(lines(root.get()), c.lines) << c.text;
    }
    // A file whose last bytes are a run of blanks shorter than a word, with no line feed.
    const std::string file = dir / "end.xml";
    writeFile(file, "<t>" + eight + "w</t>   ");
    Element_ptr root = parse(file);
    ASSERT_TRUE(root);
    EXPECT_EQ(lines(root.get()), std::vector<std::string>{"w"});
}

TEST(XMLParse, ProbeDumpsTheTree)
{
    ScratchFolder dir;
    writeFile(dir / "f.xml", "<fdm_config version=\"2.0\" name=\"petrel\">\n <metrics>\n  <wingarea unit=\"FT2\"> 174 "
                             "</wingarea>\n </metrics>\n <note>  1.0 2.0 \n\n  3.0  </note>\n</fdm_config>\n");
    ASSERT_EQ(runTool(std::string(TESSIM_PROBE) + " xml-dump " + quoted(dir / "f.xml") + " > " + quoted(dir / "out")), 0);
    EXPECT_EQ(readFile(dir / "out"), "   Element Name: fdm_config  name = petrel  version = 2.0\n"
                                     "     Element Name: metrics\n"
                                     "       Element Name: wingarea  unit = FT2\n"
                                     "       174\n"
                                     "     Element Name: note\n"
                                     "     1.0 2.0\n"
                                     "     3.0\n");
}

TEST(XMLParse, ProbeConvertsAndReportsLocatedErrors)
{
    ScratchFolder dir;
    writeFile(dir / "u.xml", "<fdm_config>\n  <metrics>\n    <span unit=\"ft\">35</span>\n  </metrics>\n</fdm_config>\n");
    const std::string probe = TESSIM_PROBE;
    ASSERT_EQ(runTool(probe + " convert 1 FT M > " + quoted(dir / "out")), 0);
    EXPECT_EQ(readFile(dir / "out"), "0.304799999536704\n");
    EXPECT_EQ(runTool(probe + " value " + quoted(dir / "u.xml") + " metrics/span M 2> " + quoted(dir / "err")), 1);
    EXPECT_EQ(readFile(dir / "err"),
              "\nIn file " + (dir / "u.xml") + ": line 3\nSupplied unit: \"ft\" does not exist (typo?).\n");
}

// Positions of malformed files are those of expat's own checker, xmlwf.
TEST(XMLParse, MalformedFilesFailWhereXmlwfSays)
{
    ScratchFolder dir;
    const char* documents[] = {
        "<fdm_config>\n  <metrics>\n  </metric>\n</fdm_config>\n",
        "<a>\n<b x=\"1\" x=\"2\"/></a>",
        "<a>\n  <b>text</b>\n",
    };
    int index = 0;
    for (const char* text : documents) {
        const std::string file = dir / ("bad" + std::to_string(index++) + ".xml");
        writeFile(file, text);
        ASSERT_EQ(runTool("xmlwf " + quoted(file) + " > " + quoted(file + ".out")), 2);
        std::string expected = readFile(file + ".out");
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        try {
            parse(file);
            ADD_FAILURE() << text;
        } catch (const ks_io_exception& e) {
            const ks_location& at = e.getLocation();
            EXPECT_EQ(std::string(at.getPath()) + ":" + std::to_string(at.getLine()) + ":" +
                          std::to_string(at.getColumn()) + ": " + e.getMessage(),
                      expected);
        }
    }
}

TEST(XMLParse, ResolveXMLFilePathAddsTheExtension)
{
    ScratchFolder dir;
    writeFile(dir / "engine.xml", "<engine/>");
    writeFile(dir / "engine.XML.xml", "<engine/>");
    const KSPath folder(dir.path());
    EXPECT_EQ(ResolveXMLFilePath(folder, "engine").utf8Str(), dir / "engine.xml");
    EXPECT_EQ(ResolveXMLFilePath(folder, "engine.xml").utf8Str(), dir / "engine.xml");
    EXPECT_EQ(ResolveXMLFilePath(folder, "engine.XML").utf8Str(), dir / "engine.XML.xml");
    EXPECT_TRUE(ResolveXMLFilePath(folder, "wing").isNull());
}

TEST(IncludeLoader, ReadsEachFileOnceAndAttachesItsRoot)
{
    ScratchFolder dir;
    writeFile(dir / "ac/sys/pump.xml", "<system name=\"pump\"><rate>3</rate></system>");
    writeFile(dir / "ac/ac.xml", "<fdm_config>\n <system file=\"sys/pump\"/>\n <system file=\"sys/../sys/pump.xml\"/>\n"
                                 " <engines file=\"sys/pump\"/>\n <inline/>\n</fdm_config>\n");
    Element_ptr root = parse(dir / "ac/ac.xml");
    AVFolderIncludeOwner owner(KSPath(dir / "ac"));
    AVIncludeLoader loader(&owner);

    Element* inl = root->FindChild("inline");
    EXPECT_EQ(loader.Open(inl), inl);
    Element* s1 = root->GetChild(0);
    Element* s2 = root->GetChild(1);
    Element* d1 = loader.Open(s1);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->GetNumChildren(), 1u);
    EXPECT_EQ(s1->GetNumChildren(), 0u);  // same name: merged by the model, not attached
    Element* d2 = loader.Open(s2);
    ASSERT_NE(d2, nullptr);  // ".." inside the folder is fine

    Element* engines = root->FindChild("engines");
    Element* d3 = loader.Open(engines);
    EXPECT_EQ(d3, d1);  // read once: the cached root
    EXPECT_EQ(engines->GetNumChildren(), 1u);
    EXPECT_EQ(d3->GetParent(), engines);

    Element missing("system");
    missing.PutAttribute("file", "nothing");
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.Open(&missing), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open file: nothing"), std::string::npos);
}

TEST(IncludeLoader, RefusesFilesOutsideTheAllowedFolders)
{
    ScratchFolder dir;
    writeFile(dir / "secret.xml", "<system/>");
    writeFile(dir / "data/shared.xml", "<system/>");
    writeFile(dir / "ac/ac.xml", "<fdm_config/>");
    AVFolderIncludeOwner owner(KSPath(dir / "ac"));
    AVIncludeLoader loader(&owner);
    const std::string refused[] = {"../secret", dir / "secret.xml", "/etc/passwd"};
    for (const std::string& file : refused) {
        Element el("system");
        el.SetFileName("ac.xml");
        el.SetLineNumber(3);
        el.PutAttribute("file", file);
        try {
            loader.Open(&el);
            ADD_FAILURE() << file << " was opened";
        } catch (const AVElementError& e) {
            EXPECT_EQ(e.getLocation().getLine(), 3) << file;
        }
    }
    // A file named without its folder includes from the current folder.
    writeFile(dir / "ac/sys/pump.xml", "<system name=\"pump\"/>");
    writeFile(dir / "ac/ac.xml", "<fdm_config>\n <system file=\"sys/pump\"/>\n</fdm_config>\n");
    ASSERT_EQ(runTool("cd " + quoted(dir / "ac") + " && " + TESSIM_PROBE + " includes ac.xml > " + quoted(dir / "out") +
                      " 2> " + quoted(dir / "err")),
              0)
        << readFile(dir / "err");
    EXPECT_NE(readFile(dir / "out").find("pump"), std::string::npos) << readFile(dir / "out");
    EXPECT_EQ(readFile(dir / "err"), "");

    // The data folder the host names is allowed too.
    HostHooks().readableFolders = {KSPath(dir / "data")};
    Element el("system");
    el.PutAttribute("file", "../data/shared");
    EXPECT_NE(loader.Open(&el), nullptr);
    HostHooks().readableFolders.clear();
}

namespace {

// An element with the same name, file, line, attributes and lines as `from`, and copies of
// its children: a tree made the way elements are made on their own.
Element_ptr madeCopy(Element* from)
{
    Element_ptr to = new Element(from->GetName());
    to->SetFileName(from->GetFileName());
    to->SetLineNumber(from->GetLineNumber());
    for (const auto& [name, value] : from->GetAttributes())
        to->PutAttribute(std::string(name), std::string(value));
    for (unsigned i = 0; i < from->GetNumDataLines(); ++i)
        to->AppendDataLine(from->GetDataLine(i));
    for (unsigned i = 0; i < from->GetNumChildren(); ++i) {
        Element_ptr child = madeCopy(from->GetChild(i));
        child->SetParent(to.get());
        to->AddChild(child.get());
    }
    return to;
}

// What every read of the element gives, its subtree's included.
void expectSameReads(Element* read, Element* made, const std::string& where)
{
    EXPECT_EQ(read->DumpText(), made->DumpText()) << where;
    ASSERT_EQ(read->GetNumChildren(), made->GetNumChildren()) << where;
    EXPECT_EQ(read->GetFileName(), made->GetFileName()) << where;
    EXPECT_EQ(read->GetLineNumber(), made->GetLineNumber()) << where;
    for (const auto& [name, value] : made->GetAttributes()) {
        EXPECT_TRUE(read->HasAttribute(std::string(name))) << where << " " << name;
        EXPECT_EQ(read->GetAttribute(std::string(name)), std::string(value)) << where << " " << name;
    }
    EXPECT_FALSE(read->HasAttribute("absent")) << where;
    EXPECT_EQ(read->GetAttribute("absent"), "") << where;
    EXPECT_EQ(lines(read), lines(made)) << where;
    for (unsigned i = 0; i < read->GetNumChildren(); ++i) {
        EXPECT_EQ(read->GetChild(i)->GetParent(), read) << where;
        expectSameReads(read->GetChild(i), made->GetChild(i), where + "/" + read->GetChild(i)->GetName());
    }
}

} // namespace

// However the parser hands a text over, in one piece or many (a piece per byte, pieces
// that end inside a run of blanks or between a line's last byte and its line feed, pieces
// of several lines and line feeds at any byte of a long piece), and whatever children cut
// it, an element's lines are the pieces between its line feeds, blanks trimmed at both
// ends, empty ones dropped.
TEST(XMLParse, DataLinesOfTextsInAnyPieces)
{
    const auto expected = [](const std::vector<std::string>& runs) {
        std::vector<std::string> want;
        for (const std::string& run : runs) {
            size_t at = 0;
            while (at <= run.size()) {
                const size_t stop = std::min(run.find('\n', at), run.size());
                std::string line = run.substr(at, stop - at);
                const size_t first = line.find_first_not_of(" \t\v\f\r");
                if (first != std::string::npos)
                    want.push_back(line.substr(first, line.find_last_not_of(" \t\v\f\r") + 1 - first));
                at = stop + 1;
            }
        }
        return want;
    };
    std::mt19937 rng(11);
    const char alphabet[] = {' ', ' ', ' ', '\t', '\n', '\n', '\r', '\v', '\f', 'x', '1', '.', '-', '\xc3', '\xa9'};
    XMLAttributesDefault none;
    for (int round = 0; round < 2000; ++round) {
        // The texts of <t> between its children.
        std::vector<std::string> runs(1 + rng() % 3);
        for (std::string& run : runs) {
            run.resize(rng() % 80);
            for (char& c : run)
                c = alphabet[rng() % sizeof alphabet];
            if (rng() % 4 == 0)
                run = std::string(rng() % 40, ' ') + "row " + std::to_string(round) + std::string(rng() % 9, ' ') + "\n";
        }
        AVXMLParse parser;
        parser.startXML();
        parser.startElement("t", none);
        for (size_t r = 0; r < runs.size(); ++r) {
            if (r > 0) {
                parser.startElement("c", none);
                parser.endElement("c");
            }
            for (size_t at = 0; at < runs[r].size();) {
                const size_t length = 1 + rng() % (round % 3 == 0 ? 1 : round % 3 == 1 ? 20 : 120);
                const std::string piece = runs[r].substr(at, length);
                parser.data(piece.data(), static_cast<int>(piece.size()));
                at += piece.size();
            }
        }
        parser.endElement("t");
        Element* t = parser.document();
        ASSERT_TRUE(t);
        EXPECT_EQ(lines(t), expected(runs)) << "round " << round;
        EXPECT_EQ(t->GetNumChildren(), runs.size() - 1);
        for (unsigned i = 0; i < t->GetNumChildren(); ++i)
            EXPECT_EQ(t->GetChild(i)->GetNumDataLines(), 0u);
    }
}

// A read document's elements read as elements made one by one from the same parts do, and
// give the tree each document is known to give: attributes listed by name, texts cut into
// trimmed lines across references, CDATA and children, and a deep nesting.
TEST(XMLParse, ReadTreesReadAsTreesMadeElementByElement)
{
    ScratchFolder dir;
    std::string deep, deepDump;
    for (int i = 0; i < 300; ++i) {
        deep += "<n d=\"" + std::to_string(i) + "\">";
        deepDump += std::string(3 + 2 * i, ' ') + "Element Name: n  d = " + std::to_string(i) + "\n";
    }
    deep += "leaf";
    deepDump += std::string(3 + 2 * 299, ' ') + "leaf\n";
    for (int i = 0; i < 300; ++i)
        deep += "</n>";
    struct Case {
        const char* what;
        std::string text;
        std::string dump;
    } cases[] = {
        {"attributes, listed by name", "<a z=\"1\" b=\"two\" m=\"&lt;3&gt;\" a=\"\">\n  <b k=\"v\" c=\"w\"/>\n</a>\n",
         "   Element Name: a  a =   b = two  m = <3>  z = 1\n     Element Name: b  c = w  k = v\n"},
        {"empty elements", "<r><e/><e></e><e> </e><e>\n\n</e></r>",
         "   Element Name: r\n     Element Name: e\n     Element Name: e\n     Element Name: e\n"
         "     Element Name: e\n"},
        {"mixed text", "<p>one <i>two</i> three<br/>four\n five <i>six</i></p>",
         "   Element Name: p\n   one\n   three\n   four\n   five\n     Element Name: i\n     two\n"
         "     Element Name: br\n     Element Name: i\n     six\n"},
        {"entities and character references", "<t>&amp; &lt;x&gt; &#65;&#x42; &quot;\n  &#32;&#32;z&#9;</t>",
         "   Element Name: t\n   & <x> AB \"\n   z\n"},
        {"CDATA", "<t><![CDATA[ a <b> \n  c ]]> tail\n<![CDATA[]]><u/><![CDATA[x]]></t>",
         "   Element Name: t\n   a <b>\n   c  tail\n   x\n     Element Name: u\n"},
        {"deep nesting", deep, deepDump},
        {"a table's rows", "<tableData>\n    0.0  1.0\n    0.5  2.0 \n  1.0  3.0</tableData>",
         "   Element Name: tableData\n   0.0  1.0\n   0.5  2.0\n   1.0  3.0\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string file = dir / ("doc" + std::to_string(index++) + ".xml");
        writeFile(file, c.text);
        Element_ptr root = parse(file);
        ASSERT_TRUE(root) << c.what;
        EXPECT_EQ(root->DumpText(), c.dump) << c.what;
        Element_ptr made = madeCopy(root.get());
        expectSameReads(root.get(), made.get(), c.what);
    }
}

// An element kept after its document and its reader are gone keeps what it read; changes
// made to a read element (attributes put, replaced, inherited, lines and children added)
// read as they do on an element made on its own.
TEST(XMLParse, KeptElementsOutliveTheirDocumentAndTakeChanges)
{
    ScratchFolder dir;
    writeFile(dir / "k.xml", "<a>\n <b x=\"1\">\n  <c unit=\"FT\" w=\"2\">  12.5  </c>\n </b>\n</a>\n");
    Element_ptr kept;
    {
        AVXMLParse parser;
        Element_ptr root = LoadTessimDocument(KSPath(dir / "k.xml"), parser);
        ASSERT_TRUE(root);
        kept = root->FindChild("b")->FindChild("c");
        parser.reset();
    }
    EXPECT_EQ(kept->GetName(), "c");
    EXPECT_EQ(kept->GetParent(), nullptr);  // its parent went with the document
    EXPECT_EQ(kept->GetFileName(), dir / "k.xml");
    EXPECT_EQ(kept->GetLineNumber(), 3);
    EXPECT_DOUBLE_EQ(kept->GetDataNumber(), 12.5);
    EXPECT_EQ(kept->GetAttribute("unit"), "FT");

    Element_ptr made = madeCopy(kept.get());
    Element other("o");
    other.PutAttribute("a", "from other");
    other.PutAttribute("w", "not taken");
    other.PutAttribute("zz", "last");
    for (Element* e : {kept.get(), made.get()}) {
        e->PutAttribute("m", "put between");
        e->PutAttribute("w", "put over");
        EXPECT_TRUE(e->ReplaceAttribute("unit", "M"));
        EXPECT_FALSE(e->ReplaceAttribute("none", "x"));
        e->AddNewAttribute("unit", "not over");
        e->InheritAttributes(&other);
        e->AppendDataLine("  more");
        Element_ptr child = new Element("d");
        child->SetParent(e);
        e->AddChild(child.get());
    }
    EXPECT_EQ(kept->DumpText(), "   Element Name: c  a = from other  m = put between  unit = M  w = put over  zz = last\n"
                                "   12.5\n   more\n     Element Name: d\n");
    expectSameReads(kept.get(), made.get(), "changed");
}

// A reader's elements share their names and hold their texts in their blocks: elements of many
// names (more than a block's cache of names holds, alike in their ends and middles), each with
// attributes and lines of its own, read as written; renaming one, changing its attributes or
// adding lines to it, after the reader is gone, leaves every other element as it was.
TEST(XMLParse, ElementsOfOneBlockKeepTheirOwnNamesAndTexts)
{
    ScratchFolder dir;
    std::mt19937 rng(7);
    struct Written {
        std::string name, attribute;
        std::vector<std::string> lines;
    };
    std::vector<Written> written;
    std::string text = "<root>\n";
    for (int i = 0; i < 1500; ++i) {
        const int k = int(rng() % 150);
        Written w{"n" + std::string(size_t(k % 5), 'a' + char(k % 26)) + "_" + std::to_string(k % 9) + "z",
                  std::string(size_t(rng() % 30), 'v') + std::to_string(i), {}};
        text += "<" + w.name + " b=\"" + w.attribute + "\" a=\"" + std::to_string(i) + "\">";
        for (int l = int(rng() % 4); l > 0; --l) {
            w.lines.push_back(std::to_string(i) + std::string(size_t(rng() % 70), '.') + std::to_string(l));
            text += "\n   " + w.lines.back() + "  ";
        }
        text += "</" + w.name + ">\n";
        written.push_back(std::move(w));
    }
    writeFile(dir / "n.xml", text + "</root>\n");
    Element_ptr root;
    {
        AVXMLParse parser;
        root = LoadTessimDocument(KSPath(dir / "n.xml"), parser);
    }
    ASSERT_TRUE(root);
    ASSERT_EQ(root->GetNumChildren(), written.size());
    const auto expectAsWritten = [&](const char* when) {
        for (unsigned i = 0; i < written.size(); ++i) {
            Element* e = root->GetChild(i);
            EXPECT_EQ(e->GetName(), written[i].name) << when << " " << i;
            EXPECT_EQ(e->GetAttribute("a"), std::to_string(i)) << when << " " << i;
            EXPECT_EQ(e->GetAttribute("b"), written[i].attribute) << when << " " << i;
            EXPECT_EQ(lines(e), written[i].lines) << when << " " << i;
        }
    };
    expectAsWritten("read");
    for (unsigned i = 1; i < written.size(); i += 3) {
        Element* e = root->GetChild(i);
        e->SetName(written[i].name + "_renamed");
        written[i].name += "_renamed";
        e->PutAttribute("b", "put " + std::to_string(i));
        written[i].attribute = "put " + std::to_string(i);
        e->PutAttribute("c", "new");
        e->AppendDataLine("added");
        written[i].lines.push_back("added");
    }
    expectAsWritten("changed");
}

// Bad documents give the front end's located error, and the reader reads a good one after.
// A reader makes the elements of its documents side by side in blocks: elements kept from
// two documents of one reader, spread over many blocks, read as they were after the reader
// and the documents are gone, keep their own file, and may go on another thread.
TEST(XMLParse, KeptElementsOfManyBlocksOutliveTheirReader)
{
    ScratchFolder dir;
    const auto document = [](int count, const std::string& tag) {
        std::string text = "<root>\n";
        for (int i = 0; i < count; ++i)
            text += " <" + tag + " i=\"" + std::to_string(i) + "\">" + std::string(i % 40, 'x') + std::to_string(i) +
                    "</" + tag + ">\n";
        return text + "</root>\n";
    };
    writeFile(dir / "one.xml", document(3000, "e"));
    writeFile(dir / "two.xml", document(700, "f"));
    struct Kept {
        Element_ptr element;
        int i;
        std::string file;
    };
    std::vector<Kept> kept;
    {
        AVXMLParse parser;
        for (const auto& [file, every] : {std::pair<std::string, int>{"one.xml", 7}, {"two.xml", 5}}) {
            Element_ptr root = LoadTessimDocument(KSPath(dir / file), parser);
            ASSERT_TRUE(root);
            for (int i = 0; i < int(root->GetNumChildren()); i += every)
                kept.push_back({root->GetChild(unsigned(i)), i, dir / file});
        }
    }
    ASSERT_EQ(kept.size(), 429u + 140u);
    for (const Kept& k : kept) {
        EXPECT_EQ(k.element->GetName(), k.file == dir / "one.xml" ? "e" : "f");
        EXPECT_EQ(k.element->GetAttribute("i"), std::to_string(k.i));
        EXPECT_EQ(k.element->GetDataLine(0), std::string(k.i % 40, 'x') + std::to_string(k.i));
        EXPECT_EQ(k.element->GetFileName(), k.file);
        EXPECT_EQ(k.element->GetLineNumber(), k.i + 2);
        EXPECT_EQ(k.element->GetParent(), nullptr);
    }
    // A kept element named after another file leaves its neighbours' names as they were.
    kept[1].element->SetFileName("renamed.xml");
    EXPECT_EQ(kept[1].element->GetFileName(), "renamed.xml");
    EXPECT_EQ(kept[0].element->GetFileName(), dir / "one.xml");
    EXPECT_EQ(kept[2].element->GetFileName(), dir / "one.xml");
    std::vector<Kept> theirs(kept.begin(), kept.begin() + long(kept.size() / 2));
    kept.erase(kept.begin(), kept.begin() + long(kept.size() / 2));
    std::thread([list = std::move(theirs)]() mutable { list.clear(); }).join();
    kept.clear();
}

TEST(XMLParse, BadDocumentsFailClearlyAndTheReaderGoesOn)
{
    ScratchFolder dir;
    struct Case {
        const char* text;
        const char* message;
        int line;
    } cases[] = {
        {"<a>\n<b>&nope;</b></a>", "undefined entity", 2},
        {"<a>\n<b></a>", "mismatched tag", 2},
        {"<a>\n <b x=\"1\" x=\"2\"/>", "duplicate attribute", 2},
        {"<a><![CDATA[x</a>", "unclosed CDATA section", 1},
        {"<a><b>text</b>", "no element found", 1},
        {"", "no element found", 1},
    };
    AVXMLParse parser;
    writeFile(dir / "good.xml", "<g><h>1</h></g>");
    int index = 0;
    for (const Case& c : cases) {
        const std::string file = dir / ("bad" + std::to_string(index++) + ".xml");
        writeFile(file, c.text);
        parser.reset();
        try {
            LoadTessimDocument(KSPath(file), parser);
            ADD_FAILURE() << c.text;
        } catch (const ks_io_exception& e) {
            EXPECT_EQ(std::string(e.getMessage()), c.message) << c.text;
            EXPECT_EQ(e.getLocation().getLine(), c.line) << c.text;
            EXPECT_EQ(std::string(e.getLocation().getPath()), file) << c.text;
        }
        parser.reset();
        Element_ptr good = LoadTessimDocument(KSPath(dir / "good.xml"), parser);
        ASSERT_TRUE(good) << c.text;
        EXPECT_EQ(good->DumpText(), "   Element Name: g\n     Element Name: h\n     1\n") << c.text;
    }
}
