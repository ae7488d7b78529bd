// The font cache's answers without a graphics context: built-in names, the fallback, one
// handle per request, the font folder.

#include "src/GUI/fonts/builtin_glyphs.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/new_gui.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"

#include <plib/pu.h>

#include <gtest/gtest.h>

namespace {

// Gives each test a new font cache and an environment without AV_FONTS, so that neither the user's
// setting nor an earlier test decides which folder is used.
class FontCacheTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        saved = keelson::platform::getEnv("AV_FONTS");
        keelson::platform::unsetEnv("AV_FONTS");
        // The cache is one shared instance. Dropping it here makes the next instance() start under
        // the environment set above.
        AVFontCache::shutdown();
    }
    void TearDown() override
    {
        AVFontCache::shutdown();
        // An unset variable and one set to an empty text are different states, so the optional
        // records which of the two to restore.
        if (saved)
            keelson::platform::setEnv("AV_FONTS", *saved);
        else
            keelson::platform::unsetEnv("AV_FONTS");
        GlobalsTest::TearDown();
    }
    std::optional<std::string> saved;
};

TEST_F(FontCacheTest, BuiltinNamesGiveTheirStaticHandles)
{
    AVFontCache* cache = AVFontCache::instance();
    // A built-in font has one fixed size, so the 30 and the slant of 0.5 do not change which
    // handle is returned.
    EXPECT_EQ(cache->getFont("FIXED_8x13", 30, 0.5f), &PUFONT_8_BY_13);
    // Built-in fonts are not texture fonts, so the same name gives null here.
    EXPECT_EQ(cache->getTexFont("FIXED_8x13", 30, 0.5f), nullptr);
    EXPECT_EQ(cache->getFont("TIMES_24"), &PUFONT_TIMES_ROMAN_24);
    EXPECT_EQ(cache->getFont("default"), &PUFONT_HELVETICA_12);
    // Names are exact: anything else is the default font.
    EXPECT_EQ(cache->getFont("fixed_8x13"), &PUFONT_HELVETICA_12);
    EXPECT_EQ(cache->getFont("nothing.txf"), &PUFONT_HELVETICA_12);
    EXPECT_EQ(cache->getTexFont("nothing.txf"), nullptr);
}

TEST_F(FontCacheTest, NodesAndTheFolder)
{
    AVFontCache* cache = AVFontCache::instance();
    // The cast selects the overload that takes a node; a null node gives the default font.
    EXPECT_EQ(cache->getFont(static_cast<const KSPropertyNode*>(nullptr)), &PUFONT_HELVETICA_12);
    KSPropertyNode_ptr node = avtest::propertyList("<name>HELVETICA_18</name><size>40</size>");
    EXPECT_EQ(cache->getFont(node.get()), &PUFONT_HELVETICA_18);
    // Without AV_FONTS the folder is "Fonts" below the data root.
    EXPECT_EQ(cache->fontFolder(), data / "Fonts");

    // The running cache is dropped before the variable changes, so that the next instance() takes
    // the new folder.
    AVFontCache::shutdown();
    keelson::platform::setEnv("AV_FONTS", (root / "elsewhere").utf8Str());
    EXPECT_EQ(AVFontCache::instance()->fontFolder(), root / "elsewhere");
    // No folder at all: nothing to load, and no texture font appears.
    EXPECT_TRUE(AVFontCache::instance()->loadFonts());
    EXPECT_EQ(AVFontCache::instance()->getTexFont("Helvetica.txf"), nullptr);
}

TEST_F(FontCacheTest, TheStyleFontComesFromTheCache)
{
    avSetString("/sim/gui/style[0]/fonts/gui/name", "FIXED_9x15");
    NewGUI gui;
    // Constructing the GUI does not choose a font yet; setStyle() reads the property and asks the
    // cache.
    EXPECT_EQ(gui.getStyleFont(), nullptr);
    gui.setStyle();
    EXPECT_EQ(gui.getStyleFont(), &PUFONT_9_BY_15);
    // setStyle() also hands the font to PUI as its default, which is checked through the legend's
    // point size.
    puFont legend, label;
    puGetDefaultFonts(&legend, &label);
    EXPECT_EQ(legend.getPointSize(), PUFONT_9_BY_15.getPointSize());
}

TEST_F(FontCacheTest, CompiledInFontsMeasureByTheirTables)
{
    struct Case {
        const char* name;
        const AVGlyphTable& table;
        float pointSize;
    } cases[] = {{"HELVETICA_12", kGuiSans15, 13}, {"HELVETICA_14", kGuiSans17, 14}, {"SANS_12B", kGuiSansBold15, 12}};
    AVFontCache* cache = AVFontCache::instance();
    // The text is Latin-1: each \xe9 is a single byte, 233, and is measured through table entry
    // 232.
    const std::string text = "Vanesim 1.0 (\xe9t\xe9)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        puFont* font = cache->getFont(c.name, 40, 0.3f);
        EXPECT_EQ(font, AVFontCache::builtinFont(c.name)); // static: size and slant play no part
        // HELVETICA_12 is a compiled-in font of its own here, so getting PUI's Helvetica would
        // mean that the lookup had fallen back to the default.
        EXPECT_NE(font, &PUFONT_HELVETICA_12);
        EXPECT_EQ(font->getPointSize(), c.pointSize);
        // The first glyph is code 1: each character advances by its own table entry.
        int advances = 0;
        // The loop variable is unsigned because 0xe9 would be negative in a signed char and index
        // before the table. The first byte at a glyph's offset is its advance.
        for (unsigned char ch : text)
            advances += c.table.data[c.table.offsets[ch - 1]];
        EXPECT_EQ(font->getFloatStringWidth(text.c_str()), float(advances));
        // Shows that the table is proportional: with equal advances, a wrong glyph index would go
        // unnoticed in the sum above.
        EXPECT_GT(c.table.data[c.table.offsets['W' - 1]], c.table.data[c.table.offsets['i' - 1]]);
    }
    EXPECT_NE(AVFontCache::builtinFont("HELVETICA_12"), AVFontCache::builtinFont("SANS_12B"));
}

TEST_F(FontCacheTest, TheFontToolWritesTheShippedFontsAgain)
{
    // The source root lies three levels above the folder of this test.
    const KSPath source = KSPath(KS_TEST_DIR) / ".." / ".." / "..";
    const KSPath glyphs = root / "builtin_glyphs.cpp";
    std::string output;
    // The tool writes below the test's temporary root, so the shipped files are only read.
    ASSERT_EQ(keelson::platform::runProgram({"/usr/bin/python3", (source / "tools" / "make_gui_fonts.py").utf8Str(),
                                             "--data", root.utf8Str(), "--source", glyphs.utf8Str()},
                                            &output),
              0)
        << output;
    for (const char* file : {"Helvetica.txf", "typewriter.txf", "LICENSE"}) {
        SCOPED_TRACE(file);
        const std::string made = avtest::readFile(root / "Fonts" / file);
        // Two empty texts would compare equal, so an empty result is ruled out first.
        EXPECT_FALSE(made.empty());
        // A plain comparison inside EXPECT_TRUE keeps the binary contents out of the failure
        // message.
        EXPECT_TRUE(made == avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Fonts" / file));
    }
    EXPECT_EQ(avtest::readFile(glyphs), avtest::readFile(source / "src" / "GUI" / "fonts" / "builtin_glyphs.cpp"));
}

/// A texture font header: magic, byte order, format, texture size, ascent, descent, glyphs.
std::string txfHeader(int32_t format, int32_t width, int32_t height, int32_t glyphs)
{
    std::string bytes = "\xfftxf";
    // Seven four-byte fields in this machine's byte order follow the four magic bytes, so the
    // header is 32 bytes long.
    for (int32_t v : {0x12345678, format, width, height, 20, 4, glyphs})
        bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

TEST_F(FontCacheTest, BrokenTextureFontsAreSkippedWithTheirReason)
{
    const KSPath folder = root / "fonts";
    keelson::Dir(folder).create(0755);
    const std::string shipped = avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Fonts" / "Helvetica.txf");
    // Makes sure that the shipped font was really read, since the "short" case cuts one byte off
    // its end.
    ASSERT_GT(shipped.size(), 1000u);
    // Each entry is meant to fail for the reason beside it. The huge texture would need 2^60
    // texels, more than a 32-bit product can hold, and is refused for its size although its data
    // is short as well. In "order.txf" the 28 bytes fill all seven fields, so the length is that
    // of a full header and only the byte order mark is wrong.
    const struct {
        const char* file;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"text.txf", "<PropertyList/>", "not a texture font"},
        {"short.txf", shipped.substr(0, shipped.size() - 1), "truncated"},
        {"header-only.txf", txfHeader(0, 512, 256, 10), "truncated"},
        {"huge.txf", txfHeader(0, 1 << 30, 1 << 30, 10) + std::string(200, '\0'), "texture of 1073741824 x 1073741824"},
        {"negative.txf", txfHeader(1, -8, 8, 10), "texture of -8 x 8"},
        {"no-glyphs.txf", txfHeader(0, 8, 8, 0) + std::string(64, '\0'), "0 glyphs"},
        {"format.txf", txfHeader(7, 8, 8, 1) + std::string(76, '\0'), "unknown texel format 7"},
        {"order.txf", "\xfftxf" + std::string(28, '\1'), "unknown byte order"},
    };
    for (const auto& c : cases)
        avtest::writeFile(folder / c.file, c.bytes);
    // Set before the first instance() of this test, since SetUp has shut the cache down.
    keelson::platform::setEnv("AV_FONTS", folder.utf8Str());
    avtest::LogCapture log(KS_WARN);
    // No graphics context is needed: nothing broken reaches the loader.
    EXPECT_TRUE(AVFontCache::instance()->loadFonts());
    const std::vector<avtest::LoggedMessage> messages = log.take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(AVFontCache::instance()->getTexFont(c.file), nullptr);
        // The file name and the reason are matched together, so a message about another file
        // cannot satisfy the check.
        EXPECT_TRUE(avtest::LogCapture::contains(messages, std::string(c.file) + "\" skipped: " + c.reason));
    }
}

} // namespace
