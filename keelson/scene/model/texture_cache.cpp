/*
 * Reads images and keeps a resized copy with mipmaps of each suitable one on disk, so that later
 * reads skip the work. readImageThroughTextureCache finds the source, names its cache file by
 * content hash, or by path and time when there is no hash, and returns that file if it can be
 * read. Otherwise it makes the file under a lock for that name and reads the result, falling back
 * to the source when no usable file comes of it. The image processor and the folder that could not
 * be written are shared by the whole process, each behind its own mutex.
 */
#include "keelson/scene/model/texture_cache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/sha1.hpp"
#include "keelson/scene/material/mipmap.hpp"
#include "keelson/scene/model/file_hash_cache.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/util/dxt_codec.hpp"
#include "keelson/scene/util/image_utils.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "keelson/scene/util/scene_features.hpp"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace keelson {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

constexpr int kMinimumMaxTextureSize = 2048;
// The largest side nextPowerOfTwo may be given. Above 2^31 its shift would run to 0 and the loop
// would never end.
constexpr unsigned kLargestSide = 1u << 30;

// ---- Process-wide state -------------------------------------------------------------------

struct ProcessorSlot {
    std::once_flag fetched;
    std::mutex lock;
    osg::ref_ptr<osgDB::ImageProcessor> processor;
    bool setByCaller = false;
};

ProcessorSlot& processorSlot()
{
    static ProcessorSlot slot;
    return slot;
}

osg::ref_ptr<osgDB::ImageProcessor> imageProcessor()
{
    ProcessorSlot& slot = processorSlot();
    // The lock is taken inside call_once too, because setTextureCacheImageProcessor writes the
    // slot without the once_flag. A choice the caller made first is left in place, even a null
    // one; otherwise KSDxtImageProcessor fills in when the registry has none. So null is returned
    // only after a caller has set null.
    std::call_once(slot.fetched, [&] {
        std::lock_guard guard(slot.lock);
        if (slot.setByCaller)
            return;
        slot.processor = osgDB::Registry::instance()->getImageProcessor();
        if (!slot.processor.valid())
            slot.processor = new KSDxtImageProcessor;
    });
    std::lock_guard guard(slot.lock);
    return slot.processor;
}

/// The cache folder that failed to be written (empty while none did).
struct DisabledState {
    std::mutex lock;
    std::string folder;
};

DisabledState& disabledState()
{
    static DisabledState state;
    return state;
}

bool cacheFolderDisabled(const std::string& folder)
{
    DisabledState& state = disabledState();
    std::lock_guard guard(state.lock);
    return !state.folder.empty() && state.folder == folder;
}

void disableCacheFolder(const std::string& folder, const std::string& why)
{
    // Only the folder that failed last is remembered, so pointing the setting at another folder
    // brings the cache back without a restart. Repeated failures of the same folder are logged
    // once.
    DisabledState& state = disabledState();
    std::lock_guard guard(state.lock);
    if (state.folder == folder)
        return;
    state.folder = folder;
    KS_LOG(KS_IO, KS_ALERT, "Texture cache turned off: cannot write to the cache folder \"" << folder << "\" (" << why
                                                                                              << ")");
}

/// One lock per cache name (striped): the making of one cache file is never overlapped by
/// another thread making or checking the same file.
std::mutex& cacheNameLock(const std::string& cacheName)
{
    // Names share 64 locks by hash, so unrelated files may wait for each other. For the same
    // reason a thread must not take a second name's lock while it holds one: both could be the
    // same mutex.
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string>{}(cacheName) % locks.size()];
}

std::mutex& indexLock()
{
    static std::mutex lock;
    return lock;
}

std::string temporaryName(const std::string& cacheName)
{
    // The random tag separates processes that use one cache folder, the counter separates calls
    // within a process. The name ends in .dds because osgDB picks the writer by extension, and it
    // begins with the cache name so that the later rename stays within one folder.
    static const uint32_t tag = std::random_device{}();
    static std::atomic<uint32_t> counter{0};
    std::ostringstream name;
    name << cacheName << ".tmp-" << std::hex << tag << '-' << counter.fetch_add(1) << ".dds";
    return name.str();
}

// ---- Names --------------------------------------------------------------------------------

std::string fileSha1(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        KS_LOG(KS_IO, KS_ALERT, "KSFile::computeHash: Failed to open " << path);
        return {};
    }
    KSSHA1Context ctx;
    sha1Init(&ctx);
    std::vector<char> block(1048576);
    // The last block is usually short: that read sets the stream's fail bit, but gcount still
    // tells how many bytes came, so they are hashed before the loop ends. A real read error gives
    // an empty string, which callers take as having no hash.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        if (in.gcount() > 0)
            sha1Write(&ctx, block.data(), std::size_t(in.gcount()));
    }
    if (in.bad())
        return {};
    const uint8_t* digest = sha1Result(&ctx);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Two digits for each byte, high half first: 0xa7 becomes "a7", and a SHA-1 gives 40
    // characters.
    for (int i = 0; i < KS_SHA1_HASH_LENGTH; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string hashOf(const std::string& path)
{
    FileHashCache& hashes = FileHashCache::instance();
    if (std::optional<std::string> known = hashes.get(path))
        return *known;
    const std::string hash = fileSha1(path);
    // An empty hash is not stored, so the next read tries again. When another path has the same
    // content, both share one cache file, since its name depends on the hash alone; the message
    // below just tells of it.
    if (hash.empty())
        return hash;
    hashes.insert(path, hash);
    if (std::optional<std::string> other = hashes.findKey(hash); other && *other != path)
        KS_LOG(KS_IO, KS_INFO, " Already have " << hash << " : " << *other << " not " << path);
    return hash;
}

/// The path-and-time name of a source that has no hash; empty when the name would leave the
/// cache folder.
std::string pathAndTimeName(const std::string& cacheDir, const std::string& path)
{
    // The source's path below its root is repeated under the cache folder, with the modification
    // time in hex added: a changed file gets a new name, and its old cache file is no longer
    // looked up.
    const std::string relative = osgDB::getPathRelative(osgDB::getPathRoot(path), path);
    std::ostringstream name;
    name << cacheDir << "/" << relative << "." << std::hex << KSPath(path).modTime() << ".cache.dds";
    const KSPath normal = KSPath(name.str()).lexicallyNormal();
    // A ".." anywhere in the relative path is turned down, as is a name that lands outside
    // cacheDir once normalised. The empty result makes the caller read the source directly.
    if (!normal.isWithin(KSPath(cacheDir).lexicallyNormal()) || relative.find("..") != std::string::npos) {
        KS_LOG(KS_IO, KS_WARN, "texture cache: " << path << " has no cache name inside " << cacheDir);
        return {};
    }
    return name.str();
}

// ---- Making a cache file ------------------------------------------------------------------

/// Reads an image file, refusing first one whose header announces an impossible size.
ReadResult readFrom(const std::string& path, const osgDB::Options* options)
{
    return ImageUtils::readImageFile(path, options);
}


// Filled once per read, so that a setting changed halfway can't name the file in one folder and
// report an error for another.
struct CacheSettings {
    int maxTextureSize;
    bool compressSolid;
    bool compressTransparent;
    std::string cacheDir;
};

// Rounds up: 300 gives 512, 512 stays, 0 gives 1.
unsigned nextPowerOfTwo(unsigned v)
{
    unsigned p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

const KSReaderWriterOptions* ourOptions(const osgDB::Options* options)
{
    return dynamic_cast<const KSReaderWriterOptions*>(options);
}

/// The image to store, sized and ready for compression; null when this source is not cached
/// (each reason logged).
osg::ref_ptr<osg::Image> prepareImage(const std::string& path, const osgDB::Options* options,
                                      const CacheSettings& settings, bool& normalMap, bool& transparent)
{
    ReadResult read = readFrom(path, options);
    if (!read.validImage())
        return nullptr;
    osg::ref_ptr<osg::Image> image = read.getImage();
    transparent = image->isImageTranslucent();
    bool compress = transparent ? settings.compressTransparent : settings.compressSolid;
    const unsigned bits = osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType());
    // Images of 8-bit greyscale or 16-bit 5-6-5 colour are left out here, 24-bit RGB goes on.
    if (bits <= 16) {
        KS_LOG(KS_IO, KS_INFO, "Ignoring " << path << " for inclusion into the texture cache because pixel density too low at "
                                           << bits << " bits per pixek");
        compress = false;
    }
    normalMap = false;
    // The load origin matters for effects: a translucent image of a normalized effect is marked as
    // a normal map, which selects DXT5 in makeCacheFile, while a translucent one of a plain effect
    // is not cached.
    if (const KSReaderWriterOptions* ours = ourOptions(options)) {
        const auto origin = ours->getLoadOriginHint();
        if (transparent && origin == KSReaderWriterOptions::NormalizedEffectTexture)
            normalMap = true;
        if (origin == KSReaderWriterOptions::EffectTexture) {
            if (transparent) {
                KS_LOG(KS_IO, KS_INFO, "From effects transparent " << path << " will generate mipmap only");
                return nullptr;
            }
            KS_LOG(KS_IO, KS_INFO, "From effects " << path << " will generate mipmap only");
        }
    }
    if (!compress)
        return nullptr;
    // Has to come before the conversion to unsigned and the rounding: a negative side would turn
    // into a huge one, and nextPowerOfTwo needs at most kLargestSide.
    if (image->s() <= 0 || image->t() <= 0 || unsigned(image->s()) > kLargestSide || unsigned(image->t()) > kLargestSide) {
        KS_LOG(KS_IO, KS_DEV_WARN, path << " has no size the texture cache can store: " << image->s() << ","
                                        << image->t());
        return nullptr;
    }

    // Powers of two over the whole size.
    unsigned width = unsigned(image->s()), height = unsigned(image->t());
    std::string note;
    if (nextPowerOfTwo(width) != width) {
        width = nextPowerOfTwo(width);
        note += " not POT: resized width to " + std::to_string(width);
    }
    if (nextPowerOfTwo(height) != height) {
        height = nextPowerOfTwo(height);
        note += " not POT: resized height to " + std::to_string(height);
    }
    if (!note.empty())
        KS_LOG(KS_IO, KS_DEV_WARN, note << " " << path);

    // Height is dealt with first, then width, each time dividing both sides by one factor to keep
    // the proportions. With a limit of 2048, 4096 x 8192 gets factor 4 and becomes 1024 x 2048. A
    // narrow image can reach 0: 2 x 8192 gives 0 x 2048, which the test against 4 below catches.
    const unsigned maxSize = unsigned(settings.maxTextureSize);
    if (height > maxSize) {
        KS_LOG(KS_IO, KS_DEV_WARN, "Image texture too high (max " << maxSize << ") " << width << "," << height << " "
                                                                  << path);
        const unsigned factor = height / maxSize;
        height /= factor;
        width /= factor;
    }
    if (width > maxSize) {
        KS_LOG(KS_IO, KS_DEV_WARN, "Image texture too wide (max " << maxSize << ") " << width << "," << height << " "
                                                                  << path);
        const unsigned factor = width / maxSize;
        width /= factor;
        height /= factor;
    }
    // The DXT formats work in blocks of 4 x 4 texels, so an image with a smaller side is not
    // stored.
    if (width < 4 || height < 4) {
        KS_LOG(KS_IO, KS_DEV_WARN, path << " too small " << width << "," << height);
        return nullptr;
    }
    if (width != unsigned(image->s()) || height != unsigned(image->t())) {
        osg::ref_ptr<osg::Image> resized;
        if (ImageUtils::resizeImage(image.get(), width, height, resized, 0, true))
            image = resized;
    }
    return image;
}

/// Writes `image` to `cacheName` through a temporary file; true when the cache file is in
/// place.
bool writeCacheFile(osg::Image& image, const std::string& cacheName, const std::string& cacheDir,
                    const osgDB::Options* options)
{
    KSPath target(cacheName);
    if (const int error = target.createDir(0755)) {
        disableCacheFolder(cacheDir, "folder creation failed, error " + std::to_string(error));
        return false;
    }
    // A copy takes the extra option, since the caller's options also serve the reads and must not
    // carry it.
    osg::ref_ptr<osgDB::Options> writeOptions =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    std::string optionString = writeOptions->getOptionString();
    optionString += optionString.empty() ? "ddsNoAutoFlipWrite" : " ddsNoAutoFlipWrite";
    writeOptions->setOptionString(optionString);

    const std::string temporary = temporaryName(cacheName);
    const osgDB::ReaderWriter::WriteResult written =
        osgDB::Registry::instance()->writeImage(image, temporary, writeOptions.get());
    KSPath written_file(temporary);
    if (!written.success()) {
        written_file.remove();
        // Tells a folder that can't be written, which turns the cache off so that later images
        // don't each try and fail, from trouble with this one file, which leaves the cache on.
        if (!KSPath(target.dir()).canWrite())
            disableCacheFolder(cacheDir, "cannot write " + temporary);
        else
            KS_LOG(KS_IO, KS_WARN, "texture cache: writing " << cacheName << " failed: " << written.message());
        return false;
    }
    // The final name appears once the data is complete. The first look in
    // readImageThroughTextureCache takes no lock and could otherwise meet a half-written file.
    if (!written_file.rename(target)) {
        written_file.remove();
        return false;
    }
    // The index is a record on the side: if it can't be opened, the cache file still counts as
    // made. It lists the source by the image's file name, which makeCacheFile sets before this
    // call.
    std::lock_guard guard(indexLock());
    std::ofstream index(cacheDir + "/cache-index.txt", std::ios::app);
    if (index)
        index << image.getFileName() << ", " << cacheName << "\n";
    return true;
}

/// Makes the cache file of `path`; true when it is in place.
bool makeCacheFile(const std::string& path, const std::string& cacheName, const osgDB::Options* options,
                   const CacheSettings& settings)
{
    bool normalMap = false, transparent = false;
    osg::ref_ptr<osg::Image> image = prepareImage(path, options, settings, normalMap, transparent);
    if (!image.valid())
        return false;
    const osg::Texture::InternalFormatMode format = normalMap ? osg::Texture::USE_S3TC_DXT5_COMPRESSION
                                                    : transparent ? osg::Texture::USE_S3TC_DXT3_COMPRESSION
                                                                  : osg::Texture::USE_S3TC_DXT1_COMPRESSION;
    try {
        // compress works on the image in place; its two flags ask for mipmaps and power-of-two
        // sides. With a null processor the image is stored uncompressed, its mipmaps averaged in
        // all four channels.
        if (osg::ref_ptr<osgDB::ImageProcessor> processor = imageProcessor()) {
            KS_LOG(KS_IO, KS_DEV_ALERT, "Creating " << int(format) << " for " << path);
            processor->compress(*image, format, true, true, osgDB::ImageProcessor::USE_CPU,
                                osgDB::ImageProcessor::PRODUCTION);
            KS_LOG(KS_IO, KS_INFO, "-- finished creating DDS: " << cacheName);
        } else {
            KS_LOG(KS_IO, KS_INFO,
                   "Texture compression plugin (osg_nvtt) not available; storing uncompressed image: " << path);
            const ChannelReductions average{ChannelReduction::Average, ChannelReduction::Average,
                                            ChannelReduction::Average, ChannelReduction::Average};
            image = buildMipmapChain(image.get(), average);
        }
        image->setFileName(path);
        return writeCacheFile(*image, cacheName, settings.cacheDir, options);
    } catch (const std::exception& e) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "Exception processing " << path << " may be corrupted: " << e.what());
    }
    return false;
}


/// The image of an existing, readable cache file, carrying the source's name.
std::optional<ReadResult> readCacheFile(const std::string& cacheName, const std::string& source,
                                        const osgDB::Options* options, bool reportBroken)
{
    if (!osgDB::fileExists(cacheName))
        return std::nullopt;
    ReadResult cached = readFrom(cacheName, options);
    // A broken cache file counts as absent and is made again. The look without the lock keeps
    // silent about it, as another look under the lock follows and reports it.
    if (!cached.validImage()) {
        if (reportBroken)
            KS_LOG(KS_IO, KS_WARN, "texture cache file " << cacheName << " of " << source
                                                          << " cannot be read; making it again");
        return std::nullopt;
    }
    cached.getImage()->setFileName(source);
    KS_LOG(KS_IO, KS_BULK,
           (cached.loadedFromCache() ? "Returning cached image \"" : "Reading image \"") << source << "\"");
    return cached;
}

bool usesCache(const std::string& fileName, const osgDB::Options* options, const CacheSettings& settings, bool active)
{
    if (!active || settings.cacheDir.empty() || cacheFolderDisabled(settings.cacheDir))
        return false;
    if (const KSReaderWriterOptions* ours = ourOptions(options))
        if (ours->getLoadOriginHint() == KSReaderWriterOptions::SplashScreen)
            return false;
    // DDS files are read directly; for a name such as a.dds.gz the extension seen here is gz.
    const std::string extension = osgDB::getFileExtension(fileName);
    return extension != "dds" && extension != "gz";
}

} // namespace

void setTextureCacheImageProcessor(osgDB::ImageProcessor* processor)
{
    ProcessorSlot& slot = processorSlot();
    std::lock_guard guard(slot.lock);
    // Set even when the processor is null, so that a later first use of imageProcessor doesn't
    // overwrite the choice.
    slot.setByCaller = true;
    slot.processor = processor;
}

std::string textureCacheFileForHash(const std::string& cacheDir, const std::string& hash)
{
    // The first two digits make a subfolder, which spreads the files over up to 256 of them: a
    // hash beginning ab12 goes into the folder ab.
    return cacheDir + "/" + hash.substr(0, 2) + "/" + hash + ".cache.dds";
}

bool textureCacheDisabledByError()
{
    DisabledState& state = disabledState();
    std::lock_guard guard(state.lock);
    return !state.folder.empty() && state.folder == KSSceneFeatures::instance()->getTextureCacheDir().utf8Str();
}

ReadResult readImageThroughTextureCache(const std::string& fileName, const osgDB::Options* options)
{
    const KSSceneFeatures* features = KSSceneFeatures::instance();
    const CacheSettings settings{std::max(features->getMaxTextureSize(), kMinimumMaxTextureSize),
                                 features->getTextureCacheCompressionActive(),
                                 features->getTextureCacheCompressionActiveTransparent(),
                                 features->getTextureCacheDir().utf8Str()};
    // Readers and effect builders hand over names they already resolved; only relative names
    // go through the data-file search (which refuses absolute ones).
    const std::string source =
        osgDB::isAbsolutePath(fileName) ? fileName : KSModelLib::findDataFile(fileName, options, KSPath());
    if (source.empty() || !osgDB::fileExists(source)) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "Cannot find image file \"" << fileName << "\"");
        return ReadResult::FILE_NOT_FOUND;
    }

    std::string path = source;
    if (usesCache(fileName, options, settings, features->getTextureCacheActive())) {
        const std::string hash = hashOf(source);
        const std::string cacheName =
            hash.empty() ? pathAndTimeName(settings.cacheDir, source) : textureCacheFileForHash(settings.cacheDir, hash);
        if (!cacheName.empty()) {
            if (std::optional<ReadResult> cached = readCacheFile(cacheName, source, options, false))
                return *cached;
            // Made under the name's lock: a second reader waits for the first one's file.
            std::lock_guard guard(cacheNameLock(cacheName));
            if (std::optional<ReadResult> cached = readCacheFile(cacheName, source, options, true))
                return *cached;
            // If no file was made, `path` stays the source. Either way the read below happens
            // after the lock is released.
            if (makeCacheFile(source, cacheName, options, settings))
                path = cacheName;
        }
    }

    ReadResult result = readFrom(path, options);
    // A new cache file that can't be read is no error for the caller: the source is read in its
    // place, and its result is what counts.
    if (!result.validImage() && path != source) {
        KS_LOG(KS_IO, KS_WARN, "texture cache file " << path << " cannot be read; reading " << source);
        path = source;
        result = readFrom(path, options);
    }
    if (!result.validImage()) {
        KS_LOG(KS_IO, KS_DEV_WARN, "Image loading failed:" << result.message());
        return result;
    }
    result.getImage()->setFileName(source);
    KS_LOG(KS_IO, KS_BULK,
           (result.loadedFromCache() ? "Returning cached image \"" : "Reading image \"") << source << "\"");
    return result;
}

} // namespace keelson
