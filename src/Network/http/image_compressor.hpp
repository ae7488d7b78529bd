#pragma once
// The screenshot encoder: one thread of its own that turns captured images into JPEG or PNG
// bytes with the scene graph's image writers (JPEG quality 80, PNG compression 9), so that
// neither the draw thread nor the main thread ever encodes.
//
// A task names its receiver weakly: a request whose client went away while its image was
// queued or being encoded simply receives nothing, and no thread waits for the other.
// A receiver always hears back once per task: the bytes, or an empty text when the writer
// failed or produced nothing.
//
// Threads: queue() from any thread (the draw thread); the receivers' stringReady() runs on
// the compressor's thread; start(), stop() and waitUntilIdle() from the main thread.

#include "keelson/threads/blocking_queue.hpp"
#include "keelson/threads/thread.hpp"

#include <osg/Image>
#include <osg/ref_ptr>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace aerovane::http {

/// Receives the encoded bytes of one image; empty bytes mean the encoding failed.
class StringReadyListener
{
public:
    virtual void stringReady(const std::string& bytes) = 0;
    virtual ~StringReadyListener() = default;
};

struct ImageCompressionTask
{
    std::weak_ptr<StringReadyListener> listener;
    /// The file extension of the writer, in lower case ("jpg", "png").
    std::string type;
    osg::ref_ptr<osg::Image> image;
    /// Ends the thread (queued by stop()).
    bool stop = false;
};

class ImageCompressor : private KSThread
{
public:
    /// The one compressor of the process.
    static ImageCompressor& instance();
    ~ImageCompressor() override;

    /// Starts the thread unless it runs.
    void start();
    /// Ends the thread once the tasks queued before are done; a later start() runs it again.
    void stop();
    bool isRunning() const { return isStarted(); }
    void queue(ImageCompressionTask task);
    /// Waits until every queued task is done (or the thread is not running). For tests and
    /// benchmarks that drive frames.
    void waitUntilIdle();
    /// While held, the thread takes no task: tests use it to end a request whose image is
    /// still queued.
    void hold(bool held);

    /// The writer's bytes of `image` for the extension `type`; empty when there is no such
    /// writer or it failed. Any thread.
    static std::string encode(const osg::Image& image, const std::string& type);

private:
    ImageCompressor() = default;
    void run() override;
    void finishedOne();

    KSBlockingQueue<ImageCompressionTask> _tasks;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::size_t _unfinished = 0; // queued and not yet done, under _mutex
    bool _held = false;          // under _mutex
};

} // namespace aerovane::http
