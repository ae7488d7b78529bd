#pragma once
// Texture builders: each `texture-unit` element of an effect pass names a texture type
// ("2d", "cubemap", "noise", ...) whose builder makes the texture object. Builders read the
// common texture parameters (image, filters, wrap modes, internal format, mipmap control),
// find and load the image files, and keep caches so that equal requests share one texture
// object (and one GL texture); they also hand out the built-in textures (white,
// transparent, 3D noise, light sprite) and the placeholder of a compositor buffer.
//
//   <texture-unit> <type>2d</type> <image>Textures/Terrain/grass.png</image>
//     <filter>linear-mipmap-linear</filter> <wrap-s>repeat</wrap-s> <wrap-t>repeat</wrap-t>
//   </texture-unit>
//
// Image names are resolved through the resource manager only, in its providers' folders and
// then in the loader options' database path (absolute names and names that lead out of those
// folders are refused); the caches hold weak references, so a texture
// nothing uses any more is freed and read again on the next request.
//
// Errors: a keyword missing from its table, a cube map without images or an unreadable cube
// cross throw keelson::effect::BuilderException (the texture-unit builder then uses white);
// a missing or unreadable image file is logged and gives null (no texture on the unit).
//
// Threads: builders run on whichever thread builds an effect (main or a database pager
// thread); each cache has its own lock, so builds may run on several threads at once. Each
// thread also remembers the file textures it was handed by the texts asked for, so a unit
// asked for again costs one lookup and no lock. The registry is filled during static
// initialisation and only read afterwards.

#include "keelson/scene/material/mipmap.hpp"
#include "keelson/scene/util/effect_keywords.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/Image>
#include <osg/Texture>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

class KSPropertyNode;

namespace keelson {

class Effect;
class Pass;

/// A builder of one kind of state object for an effect.
template <typename T>
class EffectBuilder : public KSReferenced
{
public:
    virtual ~EffectBuilder() = default;
    /// A new or shared object, or null; may throw effect::BuilderException.
    virtual osg::ref_ptr<T> build(Effect* effect, Pass* pass, const KSPropertyNode* props,
                                  const osgDB::Options* options) = 0;
};

class TextureBuilder : public EffectBuilder<osg::Texture>
{
public:
    /// The builders by type name: a handful, so a lookup compares each name's length and
    /// first eight characters, and the rest only where those agree.
    class Registry
    {
    public:
        /// Adds `builder` under `name`; a name already present keeps its builder.
        void emplace(std::string_view name, TextureBuilder* builder);
        /// The builder of `name`, or null.
        TextureBuilder* find(std::string_view name) const
        {
            const uint64_t head = headOf(name);
            for (const Entry& entry : _entries)
                if (entry.head == head && entry.name.size() == name.size() &&
                    (name.size() <= 8 || name.compare(8, std::string_view::npos, entry.name.data() + 8,
                                                      entry.name.size() - 8) == 0))
                    return entry.builder.get();
            return nullptr;
        }

    private:
        /// The first eight characters (fewer for a shorter name), one to a byte.
        static uint64_t headOf(std::string_view name)
        {
            uint64_t head = 0;
            for (size_t i = 0; i < name.size() && i < 8; ++i)
                head |= uint64_t(static_cast<unsigned char>(name[i])) << (8 * i);
            return head;
        }
        struct Entry
        {
            uint64_t head;
            std::string name;
            KSSharedPtr<TextureBuilder> builder;
        };
        std::vector<Entry> _entries;
    };
    /// The builders by type name, made on first use.
    static Registry& registry();
    /// The texture the builder of `type` makes; null for a type nobody registered.
    static osg::ref_ptr<osg::Texture> buildByType(Effect* effect, Pass* pass, const std::string& type,
                                                  const KSPropertyNode* props, const osgDB::Options* options);

    /// Registers a builder from a static object; a name already present keeps its builder.
    template <typename B>
    struct Registrar
    {
        explicit Registrar(const char* name) { registry().emplace(name, new B); }
    };
};

/// Everything that makes two file textures different; equal keys share one texture.
struct TextureKey
{
    std::string path; // the resolved image file, empty when none was found
    int minFilter = 0;
    int magFilter = 0;
    int wrapS = 0;
    int wrapT = 0;
    int wrapR = 0;
    std::string type; // "1d", "2d", "3d"
    std::array<int, 4> mipmap{};
    int normalized = 0;

    auto tie() const { return std::tie(path, minFilter, magFilter, wrapS, wrapT, wrapR, type, mipmap, normalized); }
    bool operator<(const TextureKey& o) const { return tie() < o.tie(); }
    bool operator==(const TextureKey& o) const { return tie() == o.tie(); }
};

/// "linear", "linear-mipmap-linear", ..., as GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, ...
const EffectKeywordTable& textureFilterTable();
/// "clamp", "clamp-to-border", "clamp-to-edge", "mirror", "repeat".
const EffectKeywordTable& textureWrapTable();

/// The file an image name from an effect or material file stands for, through the resource
/// manager: its providers first, then each folder of the options' database path (a name
/// never leads out of the folder it is found in); "" for an empty, absolute or unknown name.
/// Names found are remembered while the resource manager's folders stay the same; a name
/// not found is looked up again at each call.
std::string findTextureFile(const std::string& name, const osgDB::Options* options = nullptr);
/// Forgets every name findTextureFile remembered (files moved or removed while running).
void clearTextureFileCache();

/// The key of a `texture-unit` element for a texture of `type`.
TextureKey makeTextureKey(const Effect* effect, const KSPropertyNode* props, const osgDB::Options* options,
                          const std::string& type);
/// Loads the key's image into a 1D or 2D texture and gives it the key's settings, the
/// compression of the scene features and their anisotropy. False (texture unchanged) when
/// there is no file or it cannot be read.
bool loadTextureImage(const TextureKey& key, osg::Texture* texture, const osgDB::Options* options);

/// Copies a width x height block of pixels from (sx, sy) of `src` to (dx, dy) of `dst`; the
/// block must lie inside both images, which share a pixel format.
void copyImageRegion(const osg::Image* src, int sx, int sy, int width, int height, osg::Image* dst, int dx, int dy);

/// The 2^n x 2^n GL_ALPHA light-sprite image with all its mipmap levels.
osg::ref_ptr<osg::Image> makeLightSpriteImage(int n);
/// One level (2^k square, `channels` bytes a pixel) of the light sprite: a soft round spot.
void fillLightSprite(unsigned char* buffer, int k, int channels);

/// Texture units an effect may use: every unit of a pass costs space in its state sets, so
/// numbers beyond what drivers offer are refused.
constexpr int kMaxTextureUnits = 32;

} // namespace keelson
