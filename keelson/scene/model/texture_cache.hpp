#pragma once
// The image read path of the model registry and its on-disk texture cache.
//
// Every image the scene graph reads by name is found through the data-file search and, when
// the cache is on (KSSceneFeatures), replaced by a DDS copy in the cache folder: made once,
// rounded up to powers of two, limited to the largest texture size, with mipmaps and S3TC
// compression (DXT1 for opaque images, DXT3 for transparent ones, DXT5 for normal maps).
// A copy is named after the SHA-1 of the source's content,
//
//     <cache>/<first two hex digits>/<40 hex digits>.cache.dds
//
// so identical images under several names share one file; a source that cannot be hashed
// gets "<cache>/<path below its root>.<mtime in hex>.cache.dds" (never outside the cache
// folder). "cache-index.txt" in the cache folder gets one line "<source>, <cache file>" for
// each copy made. Splash-screen images, ".dds" and ".gz" files are read as they are.
//
// A copy is written to a temporary name and renamed into place under a lock held per cache
// name, so no reader ever sees half a file; a copy that cannot be read is made again, and a
// copy that cannot be made leaves the source as the file that is read. A cache folder that
// cannot be written turns the cache off for the rest of the run, with one message.
//
// Threads: readImageThroughTextureCache runs on any thread (the main thread and the pager's
// threads at once). setTextureCacheImageProcessor is for start-up and tests, before reads.

#include <osg/Texture>
#include <osgDB/ImageProcessor>
#include <osgDB/ReaderWriter>

#include <string>

namespace keelson {

/// The registry's image read (after the per-extension callbacks).
osgDB::ReaderWriter::ReadResult readImageThroughTextureCache(const std::string& fileName,
                                                             const osgDB::Options* options);

/// The compressor of cache files. By default the scene graph's image processor, or, when it
/// has none, the libsquish one; null stores uncompressed images with a mipmap chain.
void setTextureCacheImageProcessor(osgDB::ImageProcessor* processor);

/// The cache file for a source whose content hash is `hash`.
std::string textureCacheFileForHash(const std::string& cacheDir, const std::string& hash);

/// Whether the cache was turned off after its folder could not be written; cleared when the
/// cache folder changes.
bool textureCacheDisabledByError();

} // namespace keelson
