#include "src/GUI/fonts/font_cache.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/props.hpp"

#include <plib/fnt.h>
#include <plib/pu.h>

#include <cstring>
#include <tuple>

namespace {

std::unique_ptr<AVFontCache>& theCache()
{
    static std::unique_ptr<AVFontCache> cache;
    return cache;
}

struct Builtin {
    const char* name;
    puFont* font;
};

// The three sans fonts of 12, 14 and bold 12 points use plib's 12-point Helvetica until
// their own glyph tables are compiled in.
const Builtin kBuiltins[] = {
    {"default", &PUFONT_HELVETICA_12},      {"FIXED_8x13", &PUFONT_8_BY_13},
    {"FIXED_9x15", &PUFONT_9_BY_15},        {"TIMES_10", &PUFONT_TIMES_ROMAN_10},
    {"TIMES_24", &PUFONT_TIMES_ROMAN_24},   {"HELVETICA_10", &PUFONT_HELVETICA_10},
    {"HELVETICA_12", &PUFONT_HELVETICA_12}, {"HELVETICA_14", &PUFONT_HELVETICA_12},
    {"HELVETICA_18", &PUFONT_HELVETICA_18}, {"SANS_12B", &PUFONT_HELVETICA_12},
};

struct Registration {
    Registration() { avSetFontCacheShutdown(&AVFontCache::shutdown); }
};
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
            return b.font;
    return nullptr;
}

const KSPath& AVFontCache::fontFolder()
{
    if (!_folderResolved) {
        if (std::optional<std::string> env = keelson::platform::getEnv("AV_FONTS"))
            _folder = KSPath(*env);
        else if (theGlobalState)
            _folder = theGlobalState->getDataRoot() / "Fonts";
        _folderResolved = true;
    }
    return _folder;
}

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
    return answer({name, size, slant}).texFont;
}

bool AVFontCache::loadFonts()
{
    const KSPath& folder = fontFolder();
    for (const KSPath& file : keelson::Dir(folder).children(keelson::Dir::FilterFiles, ".txf")) {
        auto font = std::make_unique<fntTexFont>();
        if (font->load(file.utf8Str().c_str(), GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR))
            _texFonts[file.file()] = std::move(font);
    }
    // Requests that found nothing before the fonts were loaded get the loaded font now.
    for (auto& [key, entry] : _entries)
        if (entry->fellBack && _texFonts.count(key.name))
            resolve(key, *entry);
    return true;
}
