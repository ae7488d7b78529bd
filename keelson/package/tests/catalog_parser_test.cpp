// Reading a catalogue file while it arrives, on the parser's own thread: in any pieces it
// gives the tree a whole read gives; a file cut short, not XML, or naming a local file to
// include gives none; a parse given up on ends without its file.

#include "keelson/package/catalog_parser.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using keelson::pkg::CatalogParser;

std::string written(const KSPropertyNode* node)
{
    std::ostringstream out;
    writeProperties(out, node, true);
    return out.str();
}

std::string catalogue()
{
    std::string text = "<?xml version=\"1.0\"?>\n<PropertyList><id>c</id><version>1.*</version>\n";
    for (int i = 0; i < 300; ++i)
        text += "<package><id>p" + std::to_string(i) + "</id><name>Plane &amp; " + std::to_string(i) +
                "</name><dir>P" + std::to_string(i) + "</dir><tag>t" + std::to_string(i % 3) + "</tag></package>\n";
    return text + "</PropertyList>\n";
}

KSPropertyNode_ptr parseInPieces(const std::string& text, size_t piece, std::string* error = nullptr)
{
    CatalogParser parser;
    EXPECT_TRUE(parser.start());
    for (size_t at = 0; at < text.size(); at += piece)
        parser.feed(text.data() + at, std::min(piece, text.size() - at));
    return parser.finish(error);
}

TEST(CatalogParser, PiecesOfAnySizeGiveTheTreeOfAWholeRead)
{
    const std::string text = catalogue();
    KSPropertyNode_ptr whole(new KSPropertyNode);
    readUntrustedProperties(text.data(), text.size(), whole.get());
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), text.size()}) {
        SCOPED_TRACE(piece);
        const KSPropertyNode_ptr tree = parseInPieces(text, piece);
        ASSERT_TRUE(tree);
        EXPECT_EQ(written(tree.get()), written(whole.get()));
    }
}

TEST(CatalogParser, FilesThatDoNotReadGiveNoTree)
{
    const std::string text = catalogue();
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"cut short", text.substr(0, text.size() / 2)},
        {"not XML", "this is not a catalogue"},
        {"empty", ""},
        {"an include", "<?xml version=\"1.0\"?>\n<PropertyList include=\"/etc/passwd\"><id>c</id></PropertyList>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(parseInPieces(c.body, 100, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CatalogParser, AParseGivenUpOnEndsWithoutItsFile)
{
    const std::string text = catalogue();
    {
        CatalogParser parser;
        ASSERT_TRUE(parser.start());
        parser.feed(text.data(), text.size() / 3);
        parser.abandon(); // the thread waits for more and must end
        EXPECT_FALSE(parser.finish());
    }
    {
        CatalogParser parser; // the destructor gives up on it
        ASSERT_TRUE(parser.start());
        parser.feed(text.data(), 10);
    }
    CatalogParser never; // never started
    EXPECT_FALSE(never.finish());

    // All turns taken by parses waiting for bytes: one more, given up on while it waits for
    // its turn, ends (the thread giving it up is the one that would feed the others).
    std::vector<std::unique_ptr<CatalogParser>> running;
    for (int i = 0; i < CatalogParser::kMaxParsing; ++i) {
        running.push_back(std::make_unique<CatalogParser>());
        ASSERT_TRUE(running.back()->start());
        running.back()->feed(text.data(), 100);
    }
    for (int spins = 0; CatalogParser::parsesRunning() < CatalogParser::kMaxParsing && spins < 10000000; ++spins)
        std::this_thread::yield();
    ASSERT_EQ(CatalogParser::parsesRunning(), CatalogParser::kMaxParsing);
    CatalogParser late;
    ASSERT_TRUE(late.start());
    late.feed(text.data(), 100);
    late.abandon();
    EXPECT_FALSE(late.finish());
    // The others end with their input.
    for (const auto& p : running) {
        p->feed(text.data() + 100, text.size() - 100);
        EXPECT_TRUE(p->finish());
    }
    EXPECT_EQ(CatalogParser::parsesRunning(), 0);
}

} // namespace
