/*
 * Holds the process-wide rendering choices and turns the compression choice into a mode on a
 * texture. Loaders reach the one object through instance(), which creates it on first use; the
 * free functions at the end forward the filter level to that same object. Setters with a range
 * guard their field, so readers need no check.
 */
#include "keelson/scene/util/scene_features.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/ref_ptr>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace keelson {

KSSceneFeatures* KSSceneFeatures::instance()
{
    static std::atomic<KSSceneFeatures*> shared{nullptr};
    static std::mutex lock;
    static osg::ref_ptr<KSSceneFeatures> owner;
    // Once the object exists, callers return here without taking the lock. The acquire pairs with
    // the release store below, so a thread that sees the pointer also sees the constructed fields.
    if (KSSceneFeatures* features = shared.load(std::memory_order_acquire))
        return features;
    std::lock_guard<std::mutex> guard(lock);
    // Checked again under the lock: a thread that waited here finds the object made by the one
    // before it.
    if (!owner) {
        owner = new KSSceneFeatures;
        shared.store(owner.get(), std::memory_order_release);
    }
    return owner.get();
}

void KSSceneFeatures::applyTextureCompression(osg::Texture* texture) const
{
    if (_textureCacheActive && _textureCacheCompression) {
        // The cache compressed the image already.
        texture->setInternalFormatMode(osg::Texture::USE_IMAGE_DATA_FORMAT);
        return;
    }
    switch (_textureCompression) {
    case UseARBCompression: texture->setInternalFormatMode(osg::Texture::USE_ARB_COMPRESSION); break;
    case UseDXT1: texture->setInternalFormatMode(osg::Texture::USE_S3TC_DXT1_COMPRESSION); break;
    case UseDXT3: texture->setInternalFormatMode(osg::Texture::USE_S3TC_DXT3_COMPRESSION); break;
    case UseDXT5: texture->setInternalFormatMode(osg::Texture::USE_S3TC_DXT5_COMPRESSION); break;
    default: texture->setInternalFormatMode(osg::Texture::USE_IMAGE_DATA_FORMAT); break;
    }
}

void KSSceneFeatures::setMaxTextureSize(int size)
{
    // A refused size leaves the previous value in place, 4096 at first.
    if (size >= 1 && size <= 9999998)
        _maxTextureSize = size;
}

void KSSceneFeatures::setTextureFilter(int level)
{
    // For example, 32 becomes 16 and 0 becomes 1, each with a warning.
    const int limited = std::clamp(level, kMinTextureFilter, kMaxTextureFilter);
    if (limited != level)
        KS_LOG(KS_OPENGL, KS_WARN, "texture filter level " << level << " is outside " << kMinTextureFilter << " to "
                                                              << kMaxTextureFilter << "; using " << limited);
    _textureFilter = limited;
}

int getTextureFilterLevel()
{
    return KSSceneFeatures::instance()->getTextureFilter();
}

void setTextureFilterLevel(int level)
{
    KSSceneFeatures::instance()->setTextureFilter(level);
}

} // namespace keelson
