/*
 * Turns a GET for a picture of a window or canvas into a request object that subscribes to its
 * image source and waits on the connection. The source hands over a captured image, which is
 * queued for the compressor together with the request's mailbox; the encoded bytes land there, and
 * poll() takes them out and writes the reply. A stream asks its source for the next image only
 * after the last one was written. Mailbox and callback each have their own lock, because capture,
 * encoding and reply run on different threads.
 */
#include "src/Network/http/screenshot_uri_handler.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <osg/GraphicsContext>
#include <osg/State>
#include <osg/Timer>
#include <osg/Viewport>
#include <osgViewer/Viewer>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace aerovane::http {

namespace {

const std::string kWindowKey = "ScreenshotUriHandler::ScreenshotRequest";
const std::string kCanvasKey = "ScreenshotUriHandler::CanvasImageRequest";

double timerSeconds() { return osg::Timer::instance()->time_s(); }
// Atomic because the draw thread reads it in the callback while another thread may store a new
// clock.
std::atomic<ScreenshotCallback::Clock> theClock{timerSeconds};

// Runs in the base initializer of both requests, before a camera or canvas is looked up, so an
// unserved type leaves no subscription behind. "PNG" gives "png", an empty text "jpg", and "gif"
// throws.
std::string checkedType(const std::string& requested)
{
    std::string type = ScreenshotUriHandler::servedType(requested);
    if (type.empty())
        throw ks_format_exception("Unsupported image type: " + requested, requested);
    return type;
}

// "canvasindex": -1 (a window) when absent; else its leading decimal integer (blanks, a sign,
// digits), 0 without digits.
int canvasIndexOf(const std::string& text)
{
    if (text.empty())
        return -1;
    // strtol stops at the first non-digit and saturates on overflow: "2abc" gives 2, "abc" 0, and
    // "99999999999" is cut to 1000000, which fits an int. An explicit "-1" equals the absent case
    // and picks a window.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return int(std::clamp<long>(value, -1000000, 1000000));
}

void startHead(const ImageRequest& request, Connection& connection)
{
    if (request.stream()) {
        connection.addHeader("Content-Type", std::string("multipart/x-mixed-replace; boundary=")
                                                 + ScreenshotUriHandler::kBoundary);
    } else {
        connection.addHeader("Content-Type", ScreenshotUriHandler::mediaType(request.type()));
        // The type is one of the served ones, so no other request text gets into this header.
        connection.addHeader("Content-Disposition", "inline; filename=\"vanesim-screen." + request.type() + "\"");
    }
}

// Hands the newest image of the request stored under `key` to its client; true ends the reply.
bool deliver(Connection& connection, const std::string& key, const char* what)
{
    KSSharedPtr<ImageRequest> request = dynamic_cast<ImageRequest*>(connection.getConnectionData(key).get());
    if (!request)
        return true;
    std::string bytes;
    const ImageMailbox::State state = request->take(bytes);
    // Nothing is encoded yet. The reply stays untouched, so a later poll can still choose between
    // an image head and a 500.
    if (state == ImageMailbox::State::Empty)
        return false;
    if (state == ImageMailbox::State::Failed) {
        KS_LOG(KS_NETWORK, KS_WARN, "ScreenshotUriHandler: the " << what << " could not be encoded as " << request->type());
        if (!request->headSent) {
            connection.setStatus(500);
            connection.addHeader("Content-Type", "text/plain");
            const std::string message = std::string("The ") + what + " could not be encoded as " + request->type();
            connection.write(message.data(), message.size());
        }
        connection.removeConnectionData(key);
        return true; // a stream that already sent images just ends
    }
    KS_LOG(KS_NETWORK, KS_DEBUG, what << " is ready, size=" << bytes.size());
    if (!request->headSent) {
        startHead(*request, connection);
        request->headSent = true;
    }
    if (!request->stream()) {
        connection.write(bytes.data(), bytes.size());
        connection.removeConnectionData(key);
        return true;
    }
    // The delimiter is CRLF, "--" and the declared boundary; before the first part the CRLF
    // is the preamble.
    const std::string part = std::string("\r\n--") + ScreenshotUriHandler::kBoundary + "\r\nContent-Type: "
                             + ScreenshotUriHandler::mediaType(request->type())
                             + "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
    connection.write(part.data(), part.size());
    connection.write(bytes.data(), bytes.size());
    // The next image is asked for only after this one was handed to the connection; false keeps
    // the reply open for it.
    request->renew();
    return false;
}

} // namespace

// --- ImageMailbox ----------------------------------------------------------------------------

void ImageMailbox::stringReady(const std::string& bytes)
{
    // Empty bytes mean that the encoding failed. Ready followed by a failure stays Ready; Failed
    // followed by bytes becomes Ready.
    std::lock_guard lock(_mutex);
    // A newer image replaces one not yet delivered; a failure never hides a finished one.
    if (!bytes.empty()) {
        _bytes = bytes;
        _state = State::Ready;
    } else if (_state == State::Empty) {
        _state = State::Failed;
    }
}

ImageMailbox::State ImageMailbox::take(std::string& bytes)
{
    std::lock_guard lock(_mutex);
    const State state = _state;
    // `bytes` is set only for Ready. A moved-from string has an unspecified value, hence the clear
    // below. A failure is reported once, as the box is Empty afterwards.
    if (state == State::Ready)
        bytes = std::move(_bytes);
    _bytes.clear();
    _state = State::Empty;
    return state;
}

// --- ScreenshotCallback ----------------------------------------------------------------------

void ScreenshotCallback::setClock(Clock clock) { theClock = clock ? clock : timerSeconds; }

ScreenshotCallback::ScreenshotCallback() : _lastCapture(theClock.load()()) {}

void ScreenshotCallback::subscribe(ImageReadyListener* listener)
{
    std::lock_guard lock(_mutex);
    _listeners.push_back(listener);
}

void ScreenshotCallback::unsubscribe(ImageReadyListener* listener)
{
    std::lock_guard lock(_mutex);
    _listeners.remove(listener);
}

void ScreenshotCallback::operator()(osg::RenderInfo& renderInfo) const
{
    // At 60 frames a second, seven frames after a capture make 0.117 s and are skipped; the eighth
    // makes 0.133 s and passes. _lastCapture is used outside the lock, so calls on one callback
    // must not overlap.
    const double now = theClock.load()();
    if (now - _lastCapture < kMinInterval)
        return;
    _lastCapture = now;
    {
        // Released before the read-back, so that subscribing on the main thread does not wait for
        // the pixels.
        std::lock_guard lock(_mutex);
        if (_listeners.empty())
            return;
    }
    // The camera's own viewport: the state's last one may be a pass's that drew elsewhere.
    const osg::Camera* camera = renderInfo.getCurrentCamera();
    const osg::Viewport* viewport = camera && camera->getViewport() ? camera->getViewport()
                                    : renderInfo.getState()           ? renderInfo.getState()->getCurrentViewport()
                                                                      : nullptr;
    // Viewport sizes are doubles, and 0.5 would be cut to 0 pixels below. The listeners stay in
    // the list for a later frame.
    if (!viewport || viewport->width() < 1 || viewport->height() < 1)
        return;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Needs a current graphics context, which a draw callback has. Packing 1 leaves no padding
    // between rows: 101 RGB pixels take 303 bytes, not 304.
    image->readPixels(int(viewport->x()), int(viewport->y()), int(viewport->width()), int(viewport->height()), GL_RGB,
                      GL_UNSIGNED_BYTE, 1);
    ++_captures;
    std::lock_guard lock(_mutex);
    // The lock is held through the loop, so a request being destroyed waits in unsubscribe()
    // rather than vanish under imageReady(). For the same reason imageReady() must not subscribe
    // again: it would take the mutex twice. An entry is popped even after a throw, or the loop
    // would not end.
    while (!_listeners.empty()) {
        try {
            _listeners.front()->imageReady(image);
        } catch (...) {
            // A listener's failure costs it this image only.
        }
        _listeners.pop_front();
    }
}

// --- requests --------------------------------------------------------------------------------

void ImageRequest::queueImage(osg::ref_ptr<osg::Image> image)
{
    // Runs on the capturing thread, so the slow encoding is only queued here. The task gets the
    // mailbox and not the request, which may be gone before the image is encoded.
    ImageCompressionTask task;
    task.listener = _mailbox;
    task.type = _type;
    task.image = std::move(image);
    ImageCompressor::instance().queue(std::move(task));
}

osg::Camera* ScreenshotRequest::findLastCamera(osgViewer::ViewerBase* viewer, const std::string& window)
{
    if (!viewer)
        return nullptr;
    osgViewer::ViewerBase::Contexts contexts;
    viewer->getContexts(contexts, true);
    if (contexts.empty())
        return nullptr;
    osg::GraphicsContext* context = contexts.front();
    if (!window.empty()) {
        auto named = std::find_if(contexts.begin(), contexts.end(), [&](osg::GraphicsContext* candidate) {
            return candidate->getTraits() && candidate->getTraits()->windowName == window;
        });
        if (named != contexts.end())
            context = *named;
        else
            KS_LOG(KS_NETWORK, KS_INFO, "requested window " << window << " not found, using first window");
    }
    KS_LOG(KS_NETWORK, KS_DEBUG, "Looking for last Camera of window '"
           << (context->getTraits() ? context->getTraits()->windowName : std::string()) << "'");
    osg::Camera* last = nullptr;
    for (osg::Camera* camera : context->getCameras()) {
        // The render order decides before its number: POST_RENDER with number 0 beats
        // NESTED_RENDER with 5. With both equal, the later camera in the list wins through the >=.
        if (!last || camera->getRenderOrder() > last->getRenderOrder()
            || (camera->getRenderOrder() == last->getRenderOrder() && camera->getRenderOrderNum() >= last->getRenderOrderNum()))
            last = camera;
    }
    return last;
}

ScreenshotRequest::ScreenshotRequest(const std::string& window, const std::string& type, bool stream)
    : ImageRequest(checkedType(type), stream)
{
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    osgViewer::ViewerBase* viewer = renderer && renderer->getViewer() ? renderer->getViewer()->getViewer() : nullptr;
    osg::Camera* camera = findLastCamera(viewer, window);
    if (!camera)
        throw ks_error("Can't find a camera for window '" + window + "'");
    // A callback already in place is kept: a ScreenshotCallback is shared, while another kind
    // makes the cast below give null and the request fail.
    if (!camera->getFinalDrawCallback())
        camera->setFinalDrawCallback(new ScreenshotCallback);
    _callback = dynamic_cast<ScreenshotCallback*>(camera->getFinalDrawCallback());
    if (!_callback)
        throw ks_error("Can't find ScreenshotCallback");
    // Comes last, because a constructor that throws runs no destructor, and a pointer subscribed
    // earlier would stay in the callback's list.
    _callback->subscribe(this);
}

ScreenshotRequest::~ScreenshotRequest()
{
    // Done in the destructor's body, while the mailbox still exists for a capture that is just
    // running.
    if (_callback)
        _callback->unsubscribe(this);
}

CanvasImageRequest::CanvasImageRequest(const std::string& type, int index, bool stream)
    : ImageRequest(checkedType(type), stream)
{
    KS_LOG(KS_NETWORK, KS_DEBUG, "CanvasImageRequest:");
    auto* manager = theGlobalState ? dynamic_cast<const keelson::canvas::CanvasImageSourceMgr*>(theGlobalState->getSubsystem("Canvas"))
                                   : nullptr;
    if (!manager)
        KS_LOG(KS_NETWORK, KS_WARN, "CanvasImage:CanvasMgr not found");
    else
        _canvas = manager->getCanvas(index);
    // A missing manager and an unknown index end alike, in the 500 of handleGetRequest().
    if (!_canvas)
        throw ks_error("CanvasImage:Canvas not found for index " + std::to_string(index));
    KS_LOG(KS_NETWORK, KS_DEBUG, "CanvasImage:Canvas found for index " << index);
    if (const KSPropertyNode* props = _canvas->getProps())
        KS_LOG(KS_NETWORK, KS_INFO, "CanvasImageRequest: node=" << props->getDisplayName() << ", canvasname ="
               << props->getStringValue("name", ""));
    // A refused subscription is no error here: subscribed() stays false and poll() tries again.
    renew();
}

CanvasImageRequest::~CanvasImageRequest()
{
    if (_canvas)
        _canvas->unsubscribe(this);
}

void CanvasImageRequest::imageReady(osg::ref_ptr<osg::Image> image)
{
    KS_LOG(KS_NETWORK, KS_DEBUG, "CanvasImage:imageReady");
    queueImage(std::move(image));
}

// --- the handler -----------------------------------------------------------------------------

const char* const ScreenshotUriHandler::kBoundary = "vanesim-screenshot-boundary";

ScreenshotUriHandler::~ScreenshotUriHandler() { ImageCompressor::instance().stop(); }

std::string ScreenshotUriHandler::servedType(const std::string& requested)
{
    std::string type = requested;
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (type.empty())
        return "jpg";
    return type == "jpg" || type == "jpeg" || type == "png" ? type : std::string();
}

std::string ScreenshotUriHandler::mediaType(const std::string& type)
{
    // Whatever is not "png" counts as JPEG, so pass only what servedType() returned.
    return type == "png" ? "image/png" : "image/jpeg";
}

bool ScreenshotUriHandler::handleGetRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection)
{
    ImageCompressor::instance().start();
    const std::string type = request.parameters.get("type");
    const std::string window = request.parameters.get("window");
    const bool stream = !request.parameters.get("stream").empty();
    const int index = canvasIndexOf(request.parameters.get("canvasindex"));
    KS_LOG(KS_NETWORK, KS_DEBUG, "new ScreenshotRequest(" << window << "," << type << "," << (stream ? 1 : 0) << ","
           << index << ")");
    KSSharedPtr<ImageRequest> made;
    try {
        if (index == -1)
            made = new ScreenshotRequest(window, type, stream);
        else
            made = new CanvasImageRequest(type, index, stream);
    } catch (const ks_format_exception& e) {
        KS_LOG(KS_NETWORK, KS_INFO, e.getFormattedMessage());
        response.headers["Content-Type"] = "text/plain";
        response.statusCode = 415;
        response.content = e.getFormattedMessage();
        return true;
    } catch (const ks_error& e) {
        KS_LOG(KS_NETWORK, KS_INFO, e.getFormattedMessage());
        response.headers["Content-Type"] = "text/plain";
        response.statusCode = 500;
        response.content = e.getFormattedMessage();
        return true;
    }
    // The head goes out with the first image, so that a failed capture can still answer 500.
    connection.setConnectionData(index == -1 ? kWindowKey : kCanvasKey, made);
    return false;
}

bool ScreenshotUriHandler::poll(Connection& connection)
{
    if (connection.getConnectionData(kWindowKey))
        return deliver(connection, kWindowKey, "Screenshot");
    if (KSSharedPtr<ConnectionData> data = connection.getConnectionData(kCanvasKey)) {
        auto* canvas = dynamic_cast<CanvasImageRequest*>(data.get());
        if (canvas && !canvas->subscribed()) {
            KS_LOG(KS_NETWORK, KS_INFO, "CanvasImageRequest: not connected. Resubscribing");
            canvas->renew();
        }
        return deliver(connection, kCanvasKey, "CanvasImage");
    }
    return true;
}

} // namespace aerovane::http
