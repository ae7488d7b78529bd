#pragma once
// The one place where the rendering set-up tells the scene code which optional features to
// use: the texture compression asked of the driver, the largest texture size, the on-disk
// texture cache and what it compresses, how scenery lights are drawn, and the texture
// filtering (anisotropy) level every texture loader gives its textures.
//
// Threads: instance() may be called from any thread (made once, under a lock, on first
// use). The fields are plain values written at start-up or by property changes on the main
// thread and read elsewhere without locks.

#include "keelson/misc/path.hpp"

#include <osg/Referenced>
#include <osg/Texture>

namespace keelson {

class KSSceneFeatures : public osg::Referenced
{
public:
    enum TextureCompression {
        DoNotCompress = 0,
        UseARBCompression = 1,
        UseDXT1 = 2,
        UseDXT3 = 3,
        UseDXT5 = 4
    };

    /// Anisotropy levels a texture may be given.
    static constexpr int kMinTextureFilter = 1;
    static constexpr int kMaxTextureFilter = 16;

    static KSSceneFeatures* instance();

    TextureCompression getTextureCompression() const { return _textureCompression; }
    void setTextureCompression(TextureCompression kind) { _textureCompression = kind; }
    /// The kind of a texture, sized by its image, that a loader should ask for.
    void applyTextureCompression(osg::Texture* texture) const;

    int getMaxTextureSize() const { return _maxTextureSize; }
    /// A driver's GL_MAX_TEXTURE_SIZE; answers outside 1 to 9999998 are ignored.
    void setMaxTextureSize(int size);

    const KSPath& getTextureCacheDir() const { return _textureCacheDir; }
    void setTextureCacheDir(const KSPath& dir) { _textureCacheDir = dir; }
    bool getTextureCacheCompressionActive() const { return _textureCacheCompression; }
    void setTextureCacheCompressionActive(bool on) { _textureCacheCompression = on; }
    bool getTextureCacheCompressionActiveTransparent() const { return _textureCacheCompressionTransparent; }
    void setTextureCacheCompressionActiveTransparent(bool on) { _textureCacheCompressionTransparent = on; }
    bool getTextureCacheActive() const { return _textureCacheActive; }
    void setTextureCacheActive(bool on) { _textureCacheActive = on; }

    bool getEnablePointSpriteLights() const { return _pointSpriteLights; }
    void setEnablePointSpriteLights(bool on) { _pointSpriteLights = on; }
    bool getEnableTriangleDirectionalLights() const { return _triangleDirectionalLights; }
    void setEnableTriangleDirectionalLights(bool on) { _triangleDirectionalLights = on; }
    bool getEnableDistanceAttenuationLights() const { return _distanceAttenuationLights; }
    void setEnableDistanceAttenuationLights(bool on) { _distanceAttenuationLights = on; }

    /// The maximum anisotropy of every texture loaded from now on.
    int getTextureFilter() const { return _textureFilter; }
    /// Levels outside 1 to 16 are limited to that range, with a warning: a driver gets no
    /// anisotropy it cannot give.
    void setTextureFilter(int level);

private:
    KSSceneFeatures() = default;
    ~KSSceneFeatures() override = default;

    TextureCompression _textureCompression = UseARBCompression;
    int _maxTextureSize = 4096;
    KSPath _textureCacheDir;
    bool _textureCacheCompression = true;
    bool _textureCacheCompressionTransparent = true;
    bool _textureCacheActive = false;
    bool _pointSpriteLights = true;
    bool _triangleDirectionalLights = true;
    bool _distanceAttenuationLights = true;
    int _textureFilter = 1;
};

/// The texture filter level, for the property binding of "/sim/rendering/filtering".
int getTextureFilterLevel();
void setTextureFilterLevel(int level);

} // namespace keelson
