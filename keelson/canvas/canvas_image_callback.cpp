/*
 * Spaces image deliveries by a process-wide clock and keeps them in step with listeners that come
 * and go. The draw call moves the waiting list into _delivering and walks it with _next, marking
 * the current listener in _serving and dropping _mutex around each call. unsubscribe() reads the
 * same fields to cancel a pending call or wait out a running one.
 */
#include "keelson/canvas/canvas_image_callback.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace keelson::canvas {

namespace {

std::atomic<int> instances{0};

std::mutex clockMutex;
std::function<double()>& clockFunction()
{
    static std::function<double()> clock;
    return clock;
}

} // namespace

void CanvasImageCallback::setClock(std::function<double()> clock)
{
    std::lock_guard<std::mutex> lock(clockMutex);
    clockFunction() = std::move(clock);
}

double CanvasImageCallback::now()
{
    {
        // The clock runs with clockMutex held, so it must not call now() or setClock() itself.
        std::lock_guard<std::mutex> lock(clockMutex);
        if (clockFunction())
            return clockFunction()();
    }
    return KSTimeStamp::now().toSecs();
}

CanvasImageCallback::CanvasImageCallback(osg::Image* image)
    : _image(image), _last_delivery(now()), _instance(instances++)
{
    KS_LOG(KS_GENERAL, KS_INFO, "CanvasImageCallback created. instance is " << _instance);
}

void CanvasImageCallback::subscribe(CanvasImageReadyListener* listener)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _subscribers.push_back(listener);
}

void CanvasImageCallback::unsubscribe(CanvasImageReadyListener* listener)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _subscribers.erase(std::remove(_subscribers.begin(), _subscribers.end(), listener), _subscribers.end());
    // Not yet served in a running delivery: not served at all.
    _delivering.erase(std::remove(_delivering.begin() + static_cast<std::ptrdiff_t>(_next), _delivering.end(), listener),
                      _delivering.end());
    if (_delivery_thread == std::this_thread::get_id())
        return;  // from inside a delivery: waiting would never end
    // The wait gives up _mutex, which the delivery needs to clear _serving; if this listener is
    // not being served, it returns at once.
    _served.wait(lock, [&] { return _serving != listener; });
}

size_t CanvasImageCallback::subscriberCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _subscribers.size();
}

void CanvasImageCallback::operator()(osg::RenderInfo& info) const
{
    const double t = now();
    // A gap of exactly 0.125 s passes: after a stamp of 10.0, a draw at 10.1 is skipped and one at
    // 10.125 goes on.
    if (t - _last_delivery < kMinInterval)
        return;
    _last_delivery = t;
    std::unique_lock<std::mutex> lock(_mutex);
    KS_LOG(KS_GENERAL, KS_DEBUG,
           "CanvasImageCallback " << _instance << ": image available for " << _subscribers.size()
                                  << " subscribers. camera is " << info.getCurrentCamera());
    if (_subscribers.empty() || !_image)
        return;
    // The latest subscriber is served first.
    _delivering.assign(_subscribers.rbegin(), _subscribers.rend());
    // Emptied before the calls, so a listener subscribing again from imageReady waits for a later
    // draw.
    _subscribers.clear();
    _delivery_thread = std::this_thread::get_id();
    lock.unlock();

    osg::ref_ptr<osg::Image> copy = new osg::Image(*_image, osg::CopyOp::DEEP_COPY_ALL);
    lock.lock();
    while (_next < _delivering.size()) {
        // _next moves on before the lock is dropped, so unsubscribe() erases only unserved
        // entries: with three entries and _next at 1, removing the third ends the loop after the
        // second.
        CanvasImageReadyListener* listener = _delivering[_next++];
        _serving = listener;
        lock.unlock();
        if (!listener) {
            KS_LOG(KS_GENERAL, KS_WARN, "CanvasImageCallback subscriber null");
        } else {
            try {
                listener->imageReady(copy);
            } catch (const std::exception& e) {
                KS_LOG(KS_GENERAL, KS_WARN, "CanvasImageCallback: a subscriber failed: " << e.what());
            } catch (...) {
                KS_LOG(KS_GENERAL, KS_WARN, "CanvasImageCallback: a subscriber failed");
            }
        }
        lock.lock();
        _serving = nullptr;
        _served.notify_all();
    }
    _delivering.clear();
    _next = 0;
    _delivery_thread = std::thread::id();
}

} // namespace keelson::canvas
