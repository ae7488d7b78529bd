#include "src/Viewer/graphics_window_x11.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/x_window.hpp"

#include <osgViewer/api/X11/GraphicsWindowX11>

#include <GL/glx.h>

#include <algorithm>
#include <atomic>

namespace aerovane {

namespace {

namespace kp = keelson::platform;

class X11Window : public osgViewer::GraphicsWindowX11
{
public:
    explicit X11Window(osg::GraphicsContext::Traits* traits) : GraphicsWindowX11(traits) {}

    /// True while the window is there; false once it is gone or closed. The first look
    /// starts a watch on the window (a few round trips, once); every later one reads only
    /// whether the server has told of its destruction since, without a round trip, so a
    /// frame does not wait on the server for it.
    bool present()
    {
        if (_gone || _closed)
            return false;
        const bool there = _watched == _window ? !kp::xWatchedWindowDestroyed(_display, _window)
                                               : kp::xWatchWindow(_display, _window);
        if (!there) {
            markGone();
            return false;
        }
        _watched = _window;
        return true;
    }

    /// While deferred, a swap only flushes the frame's commands: the driver's rasteriser
    /// threads draw it while this thread goes on with the next frame's simulation, and the
    /// frame reaches the window when presentPending() is called (by the next frame's drawing
    /// at the latest).
    void setSwapDeferred(bool deferred) { _deferSwap = deferred; }

    /// Swaps the buffers of a frame whose swap was deferred; false when none waits or the
    /// window is gone (its frame is then dropped). `look` asks the server first whether the
    /// window is still there (one round trip), for a caller that has not just looked. The
    /// binding of the calling thread is put back afterwards when it was another one.
    bool presentPending(bool look)
    {
        if (!_swapPending)
            return false;
        _swapPending = false;
        if (_gone || _closed || !_realized || (look && !present()))
            return false;
        Display* boundDisplay = glXGetCurrentDisplay();
        const GLXDrawable boundDraw = glXGetCurrentDrawable();
        const GLXDrawable boundRead = glXGetCurrentReadDrawable();
        const GLXContext bound = glXGetCurrentContext();
        const bool rebind = bound != _context || boundDraw != _window;
        if (rebind && !makeCurrentImplementation())
            return false;
        GraphicsWindowX11::swapBuffersImplementation();
        if (rebind && bound && boundDisplay)
            glXMakeContextCurrent(boundDisplay, boundDraw, boundRead, bound);
        return true;
    }

protected:
    bool realizeImplementation() override
    {
        if (!present())
            return false;
        return GraphicsWindowX11::realizeImplementation();
    }

    bool makeCurrentImplementation() override
    {
        if (_gone)
            return false;
        // Bound already: the driver keeps the binding and reads nothing of the window.
        if (glXGetCurrentContext() == _context && glXGetCurrentDrawable() == _window)
            return GraphicsWindowX11::makeCurrentImplementation();
        // A real binding reads the window's size: with the server held, the window found
        // here is still there when the driver asks.
        kp::XServerGrab hold(_display);
        if (!kp::xWindowExists(_display, _window)) {
            markGone();
            return false;
        }
        return GraphicsWindowX11::makeCurrentImplementation();
    }

    /// The frame's compiling and drawing. The library runs them even when the binding before
    /// them failed (the window went after the frame's look): without our context bound there
    /// is nothing to draw in, and on the first frame not even the GL entry points are loaded.
    /// The frame that waits in the back buffer for its swap is shown before the next one is
    /// drawn there.
    void runOperations() override
    {
        if (_gone || glXGetCurrentContext() != _context) {
            _swapPending = false;
            return;
        }
        presentPending(false); // the frame's look at the server came just before
        GraphicsWindowX11::runOperations();
    }

    void swapBuffersImplementation() override
    {
        if (_gone)
            return;
        if (_deferSwap) {
            glFlush();
            _swapPending = true;
            return;
        }
        _swapPending = false;
        GraphicsWindowX11::swapBuffersImplementation();
    }

    /// The context's own clear after a swap would wipe a frame that still waits for it.
    void clear() override
    {
        if (!_swapPending)
            GraphicsWindowX11::clear();
    }

    void closeImplementation() override
    {
        _closed = true;
        _swapPending = false;
        // Nothing to ask of a window that is gone, nor to destroy.
        if (_gone || !kp::xWindowExists(_display, _window))
            _window = 0;
        GraphicsWindowX11::closeImplementation();
    }

private:
    void markGone()
    {
        if (_gone.exchange(true))
            return;
        KS_LOG(KS_VIEW, KS_INFO,
               "window '" << (_traits.valid() ? _traits->windowName : std::string()) << "' is gone "
                          << "(another program destroyed it): nothing more is drawn in it");
        // Unbinding flushes the context and leaves the window alone. (The library may have
        // read the destroy event itself and kept the binding.)
        if (_display && glXGetCurrentContext() == _context)
            glXMakeCurrent(_display, 0, nullptr);
        _valid = false;
        _realized = false;
        _swapPending = false;
    }

    std::atomic<bool> _gone{false};
    bool _closed = false;
    bool _deferSwap = false;
    bool _swapPending = false;
    // The window whose destruction the server tells us of (0 before the first look).
    unsigned long _watched = 0;
};

class X11WindowingSystem : public osg::GraphicsContext::WindowingSystemInterface
{
public:
    explicit X11WindowingSystem(osg::GraphicsContext::WindowingSystemInterface* stock) : _stock(stock)
    {
        setName("X11");
    }

    unsigned int getNumScreens(const osg::GraphicsContext::ScreenIdentifier& screen) override
    {
        return _stock->getNumScreens(screen);
    }
    void getScreenSettings(const osg::GraphicsContext::ScreenIdentifier& screen,
                           osg::GraphicsContext::ScreenSettings& settings) override
    {
        _stock->getScreenSettings(screen, settings);
    }
    bool setScreenSettings(const osg::GraphicsContext::ScreenIdentifier& screen,
                           const osg::GraphicsContext::ScreenSettings& settings) override
    {
        return _stock->setScreenSettings(screen, settings);
    }
    void enumerateScreenSettings(const osg::GraphicsContext::ScreenIdentifier& screen,
                                 osg::GraphicsContext::ScreenSettingsList& list) override
    {
        _stock->enumerateScreenSettings(screen, list);
    }
    void setDisplaySettings(osg::DisplaySettings* settings) override { _stock->setDisplaySettings(settings); }
    osg::DisplaySettings* getDisplaySettings() const override { return _stock->getDisplaySettings(); }

    osg::GraphicsContext* createGraphicsContext(osg::GraphicsContext::Traits* traits) override
    {
        if (traits->pbuffer)
            return _stock->createGraphicsContext(traits);
        osg::ref_ptr<X11Window> window = new X11Window(traits);
        return window->valid() ? window.release() : nullptr;
    }

private:
    osg::ref_ptr<osg::GraphicsContext::WindowingSystemInterface> _stock;
};

} // namespace

void installX11WindowingSystem()
{
    static osg::ref_ptr<X11WindowingSystem> system;
    auto& interfaces = osg::GraphicsContext::getWindowingSystemInterfaces()->getInterfaces();
    if (!system) {
        auto stock = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& wsi) {
            return wsi->getName() == "X11";
        });
        if (stock == interfaces.end())
            return;
        system = new X11WindowingSystem(stock->get());
    }
    interfaces.erase(std::remove(interfaces.begin(), interfaces.end(), system), interfaces.end());
    interfaces.insert(interfaces.begin(), system);
}

bool confirmX11Windows(osgViewer::ViewerBase& viewer)
{
    osgViewer::ViewerBase::Contexts contexts;
    viewer.getContexts(contexts, false);
    bool allThere = true;
    for (osg::GraphicsContext* context : contexts)
        if (auto* window = dynamic_cast<X11Window*>(context); window && !window->present())
            allThere = false;
    return allThere;
}

void deferX11Swaps(osgViewer::ViewerBase& viewer, bool deferred)
{
    osgViewer::ViewerBase::Contexts contexts;
    viewer.getContexts(contexts, false);
    for (osg::GraphicsContext* context : contexts)
        if (auto* window = dynamic_cast<X11Window*>(context))
            window->setSwapDeferred(deferred);
}

bool presentDeferredX11Frames(osgViewer::ViewerBase& viewer)
{
    osgViewer::ViewerBase::Contexts contexts;
    viewer.getContexts(contexts, false);
    bool presented = false;
    for (osg::GraphicsContext* context : contexts)
        if (auto* window = dynamic_cast<X11Window*>(context))
            presented = window->presentPending(true) || presented;
    return presented;
}

} // namespace aerovane
