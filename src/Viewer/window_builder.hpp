#pragma once
// The windows of the simulator. The window builder turns a window description in the
// property tree (a `window` node, or a `camera` node without one) into a graphics context of
// the scene-graph library, starting from default settings made once from the rendering and
// start-up properties; the window-system adapter is the registry of the windows made so far,
// found again by name (a camera group rebuilt after a reset gets its windows back).
//
// Vocabulary of a window node: window-name (else name), host-name, display, screen,
// fullscreen, overrideRedirect, decoration, width, height, x, y, gui. A node with nothing
// that changes the defaults (or only the default name "Aerovane") is the default window.
//
// Failures: a window that cannot be made (no display, an impossible size) is logged and
// yields null; the camera group skips its camera. Only the default window's failure ends
// the program, through fatalMessageBoxThenThrow, with a hint to run without a window.
//
// Threads: main thread only.

#include <osg/GraphicsContext>
#include <osg/GraphicsThread>
#include <osg/ref_ptr>

#include <atomic>
#include <string>
#include <vector>

class KSPropertyNode;

namespace aerovane {

/// One window: its graphics context, name, number and flags.
class GraphicsWindow : public osg::Referenced
{
public:
    enum Flags : unsigned { GUI = 1 };
    GraphicsWindow(osg::GraphicsContext* gc, const std::string& name, int id, unsigned flags = 0)
        : gc(gc), name(name), id(id), flags(flags)
    {
    }
    osg::ref_ptr<osg::GraphicsContext> gc;
    std::string name;
    int id;
    unsigned flags;
};

class WindowSystemAdapter : public osg::Referenced
{
public:
    /// The process-wide adapter (null before the window system is prepared and after it is
    /// closed).
    static WindowSystemAdapter* getWSA();
    static void setWSA(WindowSystemAdapter* wsa);

    /// A new window with the next number, appended to the list.
    GraphicsWindow* registerWindow(osg::GraphicsContext* gc, const std::string& name);
    /// The first window of exactly that name, or null.
    GraphicsWindow* findWindow(const std::string& name) const;
    const std::vector<osg::ref_ptr<GraphicsWindow>>& windows() const { return _windows; }

private:
    std::vector<osg::ref_ptr<GraphicsWindow>> _windows;
    int _nextWindowID = 0;
};

class WindowBuilder : public osg::Referenced
{
public:
    /// Makes the process-wide builder (replacing the previous one); the default traits are
    /// made now from the properties.
    static void initWindowBuilder(bool stencil);
    static WindowBuilder* getWindowBuilder();
    static void releaseWindowBuilder();
    static const std::string& getDefaultWindowName();

    /// The window the node describes, found or made; null when it cannot be made.
    GraphicsWindow* buildWindow(const KSPropertyNode* winNode);
    /// The window named "Aerovane", made from the default traits when missing; ends the
    /// program when it cannot be made.
    GraphicsWindow* getDefaultWindow();
    const osg::GraphicsContext::Traits* getDefaultTraits() const { return _defaultTraits.get(); }

    /// Placement of a window of the given size on a screen: a third of the free space on
    /// each side, 0 when it does not fit.
    static unsigned centredOffset(unsigned screen, unsigned size) { return size < screen ? (screen - size) / 3 : 0; }

protected:
    explicit WindowBuilder(bool stencil);
    void makeDefaultTraits(bool stencil);
    void makeFullScreen(osg::GraphicsContext::Traits* traits, const KSPropertyNode* winNode) const;
    bool setWindowSize(osg::GraphicsContext::Traits* traits, const KSPropertyNode* winNode) const;
    GraphicsWindow* createWindow(osg::GraphicsContext::Traits* traits, bool gui);

    osg::ref_ptr<osg::GraphicsContext::Traits> _defaultTraits;
    int _windowNumber = 0;
    bool _usingQt = false;
};

/// An operation queued on a graphics context whose completion the caller can poll.
class GraphicsContextOperation : public osg::GraphicsOperation
{
public:
    explicit GraphicsContextOperation(const std::string& name) : osg::GraphicsOperation(name, false) {}
    void operator()(osg::GraphicsContext* gc) override
    {
        run(gc);
        ++_done;
    }
    virtual void run(osg::GraphicsContext* gc) = 0;
    bool isFinished() const { return _done != 0; }

private:
    std::atomic<int> _done{0};
};

/// The largest window side the builder accepts.
inline constexpr int kMaxWindowSide = 16384;

} // namespace aerovane
