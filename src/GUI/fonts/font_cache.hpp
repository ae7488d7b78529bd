#pragma once
// The process-wide font cache of the dialogs, the GUI style, the panels and the HUD: the
// built-in bitmap fonts by name ("default", "FIXED_8x13", ...) and the texture fonts (TXF) of
// the font folder by file name ("Helvetica.txf"). One PUI font handle is made per distinct
// (name, size, slant) request and kept for the life of the cache. Main/graphics thread only;
// loadFonts needs the OpenGL context current (loading makes textures).

#include "keelson/misc/path.hpp"

#include <map>
#include <memory>
#include <string>

class KSPropertyNode;
class fntTexFont;
class puFont;

class AVFontCache
{
public:
    static AVFontCache* instance();
    /// Destroys the cache; a later instance() makes a new, empty one.
    static void shutdown();

    ~AVFontCache();

    /// Never null: an unknown name gives the "default" built-in font.
    puFont* getFont(const std::string& name, float size = 15.0f, float slant = 0.0f);
    /// Children "name" (default "Helvetica.txf"), "size" (15) and "slant" (0); null: defaults.
    puFont* getFont(const KSPropertyNode* node);
    /// The texture font behind the answer; null for built-in fonts and unknown names.
    fntTexFont* getTexFont(const std::string& name, float size = 15.0f, float slant = 0.0f);
    /// Loads every ".txf" file of the font folder; true.
    bool loadFonts();

    /// $AV_FONTS when set, else the data folder's "Fonts"; resolved once.
    const KSPath& fontFolder();
    /// The built-in handle of a name, or null.
    static puFont* builtinFont(const std::string& name);

private:
    AVFontCache() = default;
    struct FontKey {
        std::string name;
        float size;
        float slant;
        bool operator<(const FontKey& o) const;
    };
    struct CachedFont {
        puFont* puiFont = nullptr;
        fntTexFont* texFont = nullptr;
        std::unique_ptr<puFont> owned;
        bool fellBack = false; // the name matched nothing when asked
    };
    CachedFont& answer(const FontKey& key);
    void resolve(const FontKey& key, CachedFont& entry);

    KSPath _folder;
    bool _folderResolved = false;
    std::map<std::string, std::unique_ptr<fntTexFont>> _texFonts;
    std::map<FontKey, std::unique_ptr<CachedFont>> _entries;
};
