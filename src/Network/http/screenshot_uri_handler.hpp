#pragma once
// Screenshots for web front ends: GET <prefix>?type=jpg|jpeg|png&window=NAME answers what a
// window shows as one image (JPEG by default, as image/jpeg; PNG as image/png), named
// vanesim-screen.<type>; with "stream" set it answers an endless multipart/x-mixed-replace
// stream in which each new image replaces the previous one; with "canvasindex" the image is
// one canvas's instead of a window's.
//
// An image passes three threads: the draw thread reads the window back at the end of its last
// camera's drawing (ScreenshotCallback, at most every 0.125 s and only while a request
// waits), the compressor thread encodes it (ImageCompressor), and the main thread writes the
// bytes from the handler's poll. Requests sharing a window share its callback and capture:
// each receives its own copy of the next image.
//
// Safety: only the types jpg, jpeg and png are served (others get 415, so no request text
// picks a writer plug-in); the compressor reaches a request only through a weak reference,
// so a request whose client closed while its image was queued is never written to and nobody
// waits for the compressor; a capture that produced no bytes ends its request with 500 (or
// ends a stream that already sent images).
//
// Threads: the handler and the requests on the main thread; see ScreenshotCallback.

#include "keelson/canvas/canvas_image_source.hpp"
#include "src/Network/http/image_compressor.hpp"
#include "src/Network/http/uri_handler.hpp"

#include <osg/Camera>
#include <osg/Image>
#include <osgViewer/ViewerBase>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace aerovane::http {

/// Receives one captured image (on the draw thread).
class ImageReadyListener
{
public:
    virtual void imageReady(osg::ref_ptr<osg::Image> image) = 0;
    virtual ~ImageReadyListener() = default;
};

/// The latest encoded image of a request, shared with the compressor's tasks.
class ImageMailbox : public StringReadyListener
{
public:
    enum class State { Empty, Ready, Failed };
    void stringReady(const std::string& bytes) override;
    /// Ready moves the newest bytes into `bytes` and empties the box.
    State take(std::string& bytes);

private:
    std::mutex _mutex;
    std::string _bytes;
    State _state = State::Empty;
};

/// The final draw callback of a window's last camera: reads the frame back for the waiting
/// listeners, each of which gets the image once per subscription.
///
/// Threads: subscribe and unsubscribe on the main thread, the call on the draw thread; the
/// listener list is under the callback's mutex, and unsubscribe() waits for a running call.
class ScreenshotCallback : public osg::Camera::DrawCallback
{
public:
    /// Seconds of a monotonic clock; tests drive their own.
    using Clock = double (*)();
    static void setClock(Clock clock);
    static constexpr double kMinInterval = 0.125;

    ScreenshotCallback();
    void operator()(osg::RenderInfo& renderInfo) const override;
    void subscribe(ImageReadyListener* listener);
    void unsubscribe(ImageReadyListener* listener);
    /// The frames read back so far.
    uint64_t captureCount() const { return _captures; }

private:
    mutable std::mutex _mutex;
    mutable std::list<ImageReadyListener*> _listeners;
    mutable double _lastCapture;
    mutable std::atomic<uint64_t> _captures{0};
};

/// What the two kinds of request share: the served type, the stream flag, the mailbox the
/// compressor fills, and whether the reply's head went out.
class ImageRequest : public ConnectionData
{
public:
    ImageRequest(std::string type, bool stream) : _type(std::move(type)), _stream(stream) {}
    const std::string& type() const { return _type; }
    bool stream() const { return _stream; }
    /// Asks the source for the next image.
    virtual void renew() = 0;
    /// Under the mailbox's lock: the newest encoded image, leaving the box empty.
    ImageMailbox::State take(std::string& bytes) { return _mailbox->take(bytes); }
    bool headSent = false;

protected:
    void queueImage(osg::ref_ptr<osg::Image> image);
    std::string _type;
    bool _stream;
    std::shared_ptr<ImageMailbox> _mailbox = std::make_shared<ImageMailbox>();
};

/// One client's request for a window's image or stream, stored on its connection.
class ScreenshotRequest : public ImageRequest, public ImageReadyListener
{
public:
    /// Throws ks_format_exception for a type that is not served, ks_error without a camera.
    ScreenshotRequest(const std::string& window, const std::string& type, bool stream);
    ~ScreenshotRequest() override;

    void imageReady(osg::ref_ptr<osg::Image> image) override { queueImage(std::move(image)); }
    ImageMailbox::State takeScreenshot(std::string& bytes) { return take(bytes); }
    void renew() override { _callback->subscribe(this); }
    ScreenshotCallback* callback() const { return _callback.get(); }

    /// The camera that draws last into the named window (the first window when none has
    /// that name), or null without a window.
    static osg::Camera* findLastCamera(osgViewer::ViewerBase* viewer, const std::string& window);

private:
    osg::ref_ptr<ScreenshotCallback> _callback;
};

/// One client's request for a canvas's image or stream.
class CanvasImageRequest : public ImageRequest, public keelson::canvas::CanvasImageReadyListener
{
public:
    /// Throws ks_format_exception for a type that is not served, ks_error without a canvas.
    CanvasImageRequest(const std::string& type, int index, bool stream);
    ~CanvasImageRequest() override;

    void imageReady(osg::ref_ptr<osg::Image> image) override;
    ImageMailbox::State takeCanvasImage(std::string& bytes) { return take(bytes); }
    void renew() override { _subscribed = _canvas && _canvas->subscribe(this); }
    bool subscribed() const { return _subscribed; }

private:
    KSSharedPtr<keelson::canvas::CanvasImageSource> _canvas;
    bool _subscribed = false;
};

class ScreenshotUriHandler : public URIHandler
{
public:
    explicit ScreenshotUriHandler(const std::string& uri) : URIHandler(uri) {}
    /// Stops the compressor thread; a later request starts it again.
    ~ScreenshotUriHandler() override;

    bool handleGetRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;
    bool poll(Connection& connection) override;

    /// The served type for a request's "type" (empty: "jpg"), or empty when not served.
    static std::string servedType(const std::string& requested);
    /// "image/jpeg" or "image/png".
    static std::string mediaType(const std::string& type);
    static const char* const kBoundary;
};

} // namespace aerovane::http
