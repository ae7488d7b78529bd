// Texture files read by name through the model registry with the texture cache on: the
// first byte picks the extension (PNG, BMP, DDS, TGA, JPEG), the rest is the file. A file
// that reads is copied into a cache folder of the scratch folder, resized, compressed and
// read back (the cache folder is emptied after each input); every failure must leave a
// clean error.

#include "fuzz/fuzz_support.hpp"
#include "fuzz/image_support.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/util/scene_features.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    fuzz::quietSceneGraph();
    static const bool configured = [] {
        keelson::KSSceneFeatures* features = keelson::KSSceneFeatures::instance();
        features->setTextureCacheActive(true);
        features->setTextureCacheDir(fuzz::scratchFolder() / "cache");
        features->setMaxTextureSize(256); // raised to the smallest maximum, 2048
        return true;
    }();
    (void)configured;
    if (size < 1)
        return 0;
    static const char* kExtensions[] = {"png", "bmp", "dds", "tga", "jpg"};
    const std::string name = std::string("texture.") + kExtensions[data[0] % 5];
    const std::string path = fuzz::writeScratchFile(name, data + 1, size - 1);
    keelson::ModelRegistry::instance()->readImage(path, nullptr);
    // Every input makes its own cache file: empty the folder so a long run keeps its disk.
    keelson::Dir(fuzz::scratchFolder() / "cache").removeChildren();
    return 0;
}
