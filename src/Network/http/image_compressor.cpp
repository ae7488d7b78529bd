/*
 * Encodes queued images one at a time on a single background thread and hands the bytes to each
 * task's listener. A task goes from queue() through _tasks to run(), which calls encode() and then
 * stringReady(). _unfinished counts a task from queue() until run() is through with it, and
 * waitUntilIdle() waits on that count; _held makes run() pause. Both are guarded by _mutex and
 * announced through _changed. stop() ends the thread with a marker task sent through the same
 * queue, so start() can run it again.
 */
#include "src/Network/http/image_compressor.hpp"

#include "keelson/debug/logstream.hpp"

#include <osgDB/Options>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <sstream>

namespace aerovane::http {

ImageCompressor& ImageCompressor::instance()
{
    static ImageCompressor compressor;
    return compressor;
}

ImageCompressor::~ImageCompressor() { stop(); }

void ImageCompressor::start()
{
    if (!isStarted())
        KSThread::start();
}

void ImageCompressor::stop()
{
    if (!isStarted())
        return;
    ImageCompressionTask last;
    last.stop = true;
    queue(std::move(last));
    // A held thread would never reach the marker, and join() would wait forever.
    hold(false);
    join();
}

void ImageCompressor::queue(ImageCompressionTask task)
{
    {
        std::lock_guard lock(_mutex);
        // Counted before the push: otherwise the thread could finish the task first and take the
        // unsigned count below zero.
        ++_unfinished;
    }
    _tasks.push(std::move(task));
}

void ImageCompressor::waitUntilIdle()
{
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _unfinished == 0 || !isStarted(); });
}

void ImageCompressor::hold(bool held)
{
    {
        std::lock_guard lock(_mutex);
        _held = held;
    }
    _changed.notify_all();
}

void ImageCompressor::finishedOne()
{
    {
        std::lock_guard lock(_mutex);
        --_unfinished;
    }
    _changed.notify_all();
}

std::string ImageCompressor::encode(const osg::Image& image, const std::string& type)
{
    static const osg::ref_ptr<osgDB::Options> options = new osgDB::Options("JPEG_QUALITY 80 PNG_COMPRESSION 9");
    if (!image.data() || image.s() < 1 || image.t() < 1) {
        KS_LOG(KS_NETWORK, KS_WARN, "ImageCompressor: no image to write as " << type);
        return {};
    }
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension(type);
    if (!writer) {
        KS_LOG(KS_NETWORK, KS_WARN, "ImageCompressor: no image writer for " << type);
        return {};
    }
    std::ostringstream bytes;
    const osgDB::ReaderWriter::WriteResult result = writer->writeImage(image, bytes, options.get());
    if (result.status() != osgDB::ReaderWriter::WriteResult::FILE_SAVED) {
        KS_LOG(KS_NETWORK, KS_WARN, "ImageCompressor: writing " << type << " failed: " << result.message());
        return {};
    }
    return std::move(bytes).str();
}

void ImageCompressor::run()
{
    KS_LOG(KS_NETWORK, KS_DEBUG, "ImageCompressor is running");
    for (;;) {
        ImageCompressionTask task = _tasks.pop();
        {
            // The hold is checked after the pop, so a held thread can already have one task in
            // hand, still counted as unfinished.
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [this] { return !_held; });
        }
        if (task.stop) {
            finishedOne();
            break;
        }
        KS_LOG(KS_NETWORK, KS_DEBUG, "ImageCompressor has an image");
        // A receiver that is already gone costs no encoding.
        if (!task.listener.expired() && task.image) {
            KS_LOG(KS_NETWORK, KS_DEBUG, "ImageCompressor compressing to " << task.type);
            const std::string bytes = encode(*task.image, task.type);
            if (const std::shared_ptr<StringReadyListener> listener = task.listener.lock())
                listener->stringReady(bytes);
            KS_LOG(KS_NETWORK, KS_DEBUG, "ImageCompressor done for this image" << task.type);
        }
        // The image is released before the count drops, so waitUntilIdle() does not return while
        // this task still refers to it.
        task.image = nullptr;
        finishedOne();
    }
    // Tasks queued after the stop marker wait for the next start.
}

} // namespace aerovane::http
