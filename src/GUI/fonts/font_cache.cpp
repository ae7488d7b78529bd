/*
 * Answers font requests by name, size and slant with PUI fonts and keeps each answer as an entry
 * for later requests with the same key. A name is looked up among the loaded texture fonts, then
 * among the built-in ones, and otherwise gets a marked fallback that loadFonts can replace later.
 * The cache is made on first use and dropped by shutdown, which a static object registers; the
 * compiled-in fonts live outside it and survive that.
 */
#include "src/GUI/fonts/font_cache.hpp"

#include "src/GUI/fonts/builtin_glyphs.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/props.hpp"

#include <plib/fnt.h>
#include <plib/pu.h>

#include <array>
#include <cstring>
#include <tuple>

namespace {

std::unique_ptr<AVFontCache>& theCache()
{
    // Returned by reference so that shutdown can empty it; a call to instance after that makes a
    // new cache with no fonts loaded.
    static std::unique_ptr<AVFontCache> cache;
    return cache;
}

/// The glyph list plib's bitmap font takes: one pointer per code from 1, then null.
std::array<const GLubyte*, 256> glyphList(const AVGlyphTable& table)
{
    // Starts out all null, and the loop leaves the last slot untouched as the terminator. Code 65
    // lands at index 64.
    std::array<const GLubyte*, 256> glyphs{};
    for (size_t i = 0; i < 255; ++i)
        glyphs[i] = table.data + table.offsets[i];
    return glyphs;
}

/// A bitmap font over one of the compiled-in glyph tables, first character 1, made on first
/// use and kept for the whole run (as plib's own bitmap fonts are).
class CompiledFont
{
public:
    CompiledFont(const AVGlyphTable& table, float pointSize, float xorig, float yorig)
        : _glyphs(glyphList(table)), _font(_glyphs.data(), 1, table.rows, xorig, yorig), _handle(&_font, pointSize)
    {
    }
    puFont* handle() { return &_handle; }

private:
    // The order matters: the font is built on the glyph array and the handle on the font, so each
    // member must be constructed before the next.
    std::array<const GLubyte*, 256> _glyphs;
    fntBitmapFont _font;
    puFont _handle;
};

puFont* sans15()
{
    static CompiledFont font(kGuiSans15, 13.0f, -1.0f, 3.0f);
    return font.handle();
}
puFont* sans17()
{
    static CompiledFont font(kGuiSans17, 14.0f, 0.0f, 0.0f);
    return font.handle();
}
puFont* sansBold15()
{
    static CompiledFont font(kGuiSansBold15, 12.0f, 0.0f, 0.0f);
    return font.handle();
}

struct Builtin {
    const char* name;
    puFont* (*font)();
};

// Functions and not pointers, so a compiled-in font is made only when its name is asked for.
// "default" and "HELVETICA_12" differ: the first is plib's own font, the second a compiled-in one.
const Builtin kBuiltins[] = {
    {"default", [] { return &PUFONT_HELVETICA_12; }},
    {"FIXED_8x13", [] { return &PUFONT_8_BY_13; }},
    {"FIXED_9x15", [] { return &PUFONT_9_BY_15; }},
    {"TIMES_10", [] { return &PUFONT_TIMES_ROMAN_10; }},
    {"TIMES_24", [] { return &PUFONT_TIMES_ROMAN_24; }},
    {"HELVETICA_10", [] { return &PUFONT_HELVETICA_10; }},
    {"HELVETICA_12", sans15},
    {"HELVETICA_14", sans17},
    {"HELVETICA_18", [] { return &PUFONT_HELVETICA_18; }},
    {"SANS_12B", sansBold15},
};

struct Registration {
    Registration() { avSetFontCacheShutdown(&AVFontCache::shutdown); }
};

/// Why a texture font file cannot be handed to plib's loader, which believes the sizes in
/// the file's header; empty when its structure holds together.
std::string txfProblem(const std::string& bytes)
{
    constexpr size_t kHeader = 32, kGlyphInfo = 12;
    if (bytes.size() < kHeader || bytes.compare(0, 4, "\xfftxf") != 0)
        return "not a texture font";
    // Puts four bytes together lowest first, or highest first with swap, whatever the machine's
    // own byte order. The bytes 12 34 56 78 (hex) match the marker only with swap. The size check
    // above covers the furthest read, at offset 28.
    auto word = [&](size_t at, bool swap) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * (swap ? 3 - i : i));
        return int32_t(v);
    };
    const bool swap = word(4, false) != 0x12345678;
    if (swap && word(4, true) != 0x12345678)
        return "unknown byte order";
    // Signed, so a size with its top bit set turns negative and fails the lower bounds below.
    const int32_t format = word(8, swap), width = word(12, swap), height = word(16, swap), glyphs = word(28, swap);
    if (format != 0 && format != 1)
        return "unknown texel format " + std::to_string(format);
    constexpr int32_t kMaxSide = 8192;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return "texture of " + std::to_string(width) + " x " + std::to_string(height);
    if (glyphs < 1 || glyphs > 65535)
        return std::to_string(glyphs) + " glyphs";
    // Format 0 takes a byte per texel, format 1 a bit, with rows padded to whole bytes: 10 x 4
    // needs 40 or 8 bytes. With two glyphs the file must then hold at least 32 + 24 + 40 = 96 or
    // 64 bytes.
    const uint64_t texels = format == 0 ? uint64_t(width) * uint64_t(height) : uint64_t((width + 7) / 8) * uint64_t(height);
    if (bytes.size() < kHeader + kGlyphInfo * uint64_t(glyphs) + texels)
        return "truncated";
    return {};
}
const Registration registration;

} // namespace

bool AVFontCache::FontKey::operator<(const FontKey& o) const
{
    return std::tie(name, size, slant) < std::tie(o.name, o.size, o.slant);
}

AVFontCache* AVFontCache::instance()
{
    if (!theCache())
        theCache().reset(new AVFontCache);
    return theCache().get();
}

void AVFontCache::shutdown() { theCache().reset(); }

AVFontCache::~AVFontCache()
{
    _entries.clear(); // the handles first, then the fonts they draw with
    _texFonts.clear();
}

puFont* AVFontCache::builtinFont(const std::string& name)
{
    for (const Builtin& b : kBuiltins)
        if (name == b.name)
            return b.font();
    return nullptr;
}

const KSPath& AVFontCache::fontFolder()
{
    // The first call settles the folder for the life of the cache, so the global state must exist
    // by then unless AV_FONTS is set, which takes precedence.
    if (!_folderResolved) {
        if (std::optional<std::string> env = keelson::platform::getEnv("AV_FONTS"))
            _folder = KSPath(*env);
        else if (theGlobalState)
            _folder = theGlobalState->getDataRoot() / "Fonts";
        _folderResolved = true;
    }
    return _folder;
}

// Also run on entries already in use, hence the resets. Texture fonts win over built-in ones of
// the same name and get a handle of their own per size and slant, sharing the loaded font;
// built-in fonts ignore both values.
void AVFontCache::resolve(const FontKey& key, CachedFont& entry)
{
    entry.owned.reset();
    entry.texFont = nullptr;
    entry.fellBack = false;
    if (auto tex = _texFonts.find(key.name); tex != _texFonts.end()) {
        entry.texFont = tex->second.get();
        entry.owned = std::make_unique<puFont>(entry.texFont, key.size, key.slant);
        entry.puiFont = entry.owned.get();
    } else if (puFont* builtin = builtinFont(key.name)) {
        entry.puiFont = builtin;
    } else {
        entry.puiFont = &PUFONT_HELVETICA_12;
        entry.fellBack = true;
    }
}

AVFontCache::CachedFont& AVFontCache::answer(const FontKey& key)
{
    auto found = _entries.find(key);
    if (found != _entries.end())
        return *found->second;
    // Fallbacks are stored too, so an unknown name is resolved once and stays findable for
    // loadFonts.
    auto entry = std::make_unique<CachedFont>();
    resolve(key, *entry);
    return *_entries.emplace(key, std::move(entry)).first->second;
}

puFont* AVFontCache::getFont(const std::string& name, float size, float slant) { return answer({name, size, slant}).puiFont; }

puFont* AVFontCache::getFont(const KSPropertyNode* node)
{
    if (!node)
        return getFont("Helvetica.txf", 15.0f, 0.0f);
    return getFont(node->getStringValue("name", "Helvetica.txf"), node->getFloatValue("size", 15.0f),
                   node->getFloatValue("slant", 0.0f));
}

fntTexFont* AVFontCache::getTexFont(const std::string& name, float size, float slant)
{
    fontFolder();
    // Null when the name is not a loaded texture font, even though getFont would still answer with
    // a built-in or fallback font.
    return answer({name, size, slant}).texFont;
}

// Fonts are filed under their file name with its extension, as in "Helvetica.txf". Fallback
// entries are updated in place, but a puFont pointer handed out earlier still refers to the
// fallback, so its holder has to ask again.
bool AVFontCache::loadFonts()
{
    const KSPath& folder = fontFolder();
    for (const KSPath& file : keelson::Dir(folder).children(keelson::Dir::FilterFiles, ".txf")) {
        ks_ifstream in(file, std::ios::in | std::ios::binary);
        if (const std::string problem = txfProblem(in.readAll()); !problem.empty()) {
            KS_LOG(KS_GUI, KS_WARN, "texture font " << file << " skipped: " << problem);
            continue;
        }
        auto font = std::make_unique<fntTexFont>();
        if (font->load(file.utf8Str().c_str(), GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR))
            _texFonts[file.file()] = std::move(font);
    }
    // Requests that found nothing before the fonts were loaded get the loaded font now.
    for (auto& [key, entry] : _entries)
        if (entry->fellBack && _texFonts.count(key.name))
            resolve(key, *entry);
    // True even when files were skipped or failed to load.
    return true;
}
