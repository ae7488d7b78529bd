#pragma once
// Hands the pixels a canvas drew to whoever subscribed for them. Installed as the final draw
// callback of a canvas camera whose colour buffer is also read back into an RGB image; after
// a draw, at most once per 0.125 s, every waiting listener gets one shared deep copy of
// that image, the latest subscriber first, and is then forgotten (one image per
// subscription).
//
// Threads: deliveries run on the draw thread, subscribing and unsubscribing on the main
// thread. The list is taken under the mutex and the listeners are called outside it, so a
// listener may subscribe again; unsubscribe() waits until no delivery to that listener runs
// (except when called from the delivery itself).

#include "keelson/canvas/canvas_image_source.hpp"

#include <osg/Camera>
#include <osg/Image>
#include <osg/RenderInfo>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keelson::canvas {

class CanvasImageCallback : public osg::Camera::DrawCallback
{
public:
    static constexpr double kMinInterval = 0.125;

    explicit CanvasImageCallback(osg::Image* image);

    void operator()(osg::RenderInfo& info) const override;

    void subscribe(CanvasImageReadyListener* listener);
    /// Removes every entry of the listener; returns once no delivery to it runs.
    void unsubscribe(CanvasImageReadyListener* listener);
    size_t subscriberCount() const;
    osg::Image* image() const { return _image.get(); }

    /// The clock deliveries are spaced by, in seconds (a steady clock unless set; tests
    /// drive it). Process-wide; an empty function restores the steady clock.
    static void setClock(std::function<double()> clock);
    static double now();

private:
    osg::ref_ptr<osg::Image> _image;
    mutable std::mutex _mutex;
    mutable std::condition_variable _served;
    mutable std::vector<CanvasImageReadyListener*> _subscribers;
    // The delivery running now: its listeners (served from _next on), the one being called
    // and the thread it runs on.
    mutable std::vector<CanvasImageReadyListener*> _delivering;
    mutable size_t _next = 0;
    mutable CanvasImageReadyListener* _serving = nullptr;
    mutable std::thread::id _delivery_thread;
    mutable double _last_delivery;
    int _instance;
};

} // namespace keelson::canvas
