#pragma once
// The Qt graphics window: with /sim/rendering/graphics-window-qt true the window system
// installs Qt5WindowingSystem before any window exists, and every graphics context the window
// builder asks for is a GraphicsWindowQt5, a scene-graph window whose native window is a
// GLWindow (a QWindow with an OpenGL surface) and whose context is a QOpenGLContext. GLWindow
// turns Qt's window, key and mouse events into events on the window's scene-graph event
// queue, so the rest of the simulator sees the same events as with the stock windows.
//
// Threads: Qt objects belong to the main thread, which makes the windows and processes their
// events in checkEvents; the GL context belongs to the thread that first makes it current
// (make-current from any other thread is refused); runOperations runs on that thread.

#include <osg/GraphicsContext>
#include <osg/OperationThread>
#include <osg/observer_ptr>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/ViewerBase>

#include <QCursor>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

class QKeyEvent;
class QOpenGLContext;

namespace aerovane {

class GraphicsWindowQt5;

/// Qt key codes to the scene graph's key symbols.
namespace QtKeyboardMap {
/// The scene-graph key of a Qt key event (0, with a warning, for an unmapped key without text).
int remapKey(const QKeyEvent* event);
} // namespace QtKeyboardMap

class GLWindow : public QWindow
{
    Q_OBJECT
public:
    GLWindow();
    ~GLWindow() override;

    virtual void attachGraphicsWindow(GraphicsWindowQt5* window);
    virtual const GraphicsWindowQt5* graphicsWindow() const { return _graphicsWindow; }
    virtual GraphicsWindowQt5* graphicsWindow() { return _graphicsWindow; }
    virtual void setForwardKeys(bool forward) { _forwardKeyEvents = forward; }

    double devicePixelRatioInUse() const { return _devicePixelRatio; }
    void setPrimaryWindow(bool primary) { _isPrimaryWindow = primary; }
    /// Tells the graphics window and its event queue the window's pixel size and position.
    void syncGeometry();

Q_SIGNALS:
    void beforeRendering();
    void afterRendering();

public Q_SLOTS:
    void onScreenChanged();
    void processUpdateEvent();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void setModifiers(Qt::KeyboardModifiers modifiers);
    void mouseEvent(QMouseEvent* event, int kind);

    friend class GraphicsWindowQt5;
    GraphicsWindowQt5* _graphicsWindow = nullptr;
    bool _forwardKeyEvents = false;
    double _devicePixelRatio = 1.0;
    bool _isPrimaryWindow = false;
};

class GraphicsWindowQt5 : public osgViewer::GraphicsWindow
{
public:
    /// What the window builder puts in the traits' inheritedWindowData.
    struct WindowData : public osg::Referenced {
        GLWindow* window = nullptr;  // not used
        bool createFullscreen = false;
        bool isPrimaryWindow = false;
    };

    explicit GraphicsWindowQt5(osg::GraphicsContext::Traits* traits);
    ~GraphicsWindowQt5() override;

    void runOperations() override;
    bool valid() const override { return _window != nullptr; }
    bool realizeImplementation() override;
    bool isRealizedImplementation() const override { return _realized; }
    void closeImplementation() override;
    bool makeCurrentImplementation() override;
    bool releaseContextImplementation() override;
    void swapBuffersImplementation() override;
    bool checkEvents() override;
    bool setWindowRectangleImplementation(int x, int y, int width, int height) override;
    void getWindowRectangle(int& x, int& y, int& width, int& height) override;
    bool setWindowDecorationImplementation(bool flag) override;
    bool getWindowDecoration() const override;
    void grabFocus() override;
    void grabFocusIfPointerInWindow() override {}
    void raiseWindow() override;
    void setWindowName(const std::string& name) override;
    std::string getWindowName() override;
    void useCursor(bool cursorOn) override;
    void setCursor(MouseCursor cursor) override;
    virtual void onContextReady() {}
    virtual void onViewerReplaced(osgViewer::ViewerBase* previous) { (void)previous; }

    osg::View* asView() override { return nullptr; }
    void requestRedraw() override;
    void requestContinuousUpdate(bool needed = true) override;
    void requestWarpPointer(float x, float y) override;

    void setViewer(osgViewer::ViewerBase* viewer);
    osgViewer::ViewerBase* viewer() const;
    bool continuousUpdate() const { return _continuousUpdate; }

    GLWindow* window() const { return _window.get(); }
    QOpenGLContext* context() const { return _context.get(); }
    static void switchFullScreen(osgViewer::GraphicsWindow* window, bool fullScreen);

private:
    friend class GLWindow;
    void createWindow();
    void setMakeCurrentPending() { _makeCurrentPending = true; }

    std::unique_ptr<GLWindow> _window;
    std::unique_ptr<QOpenGLContext> _context;
    QCursor _currentCursor{Qt::ArrowCursor};
    bool _realized = false;
    bool _makeCurrentPending = false;
    bool _continuousUpdate = false;
    osg::observer_ptr<osgViewer::ViewerBase> _viewer;
    bool _resyncPending = false;
};

/// The windowing system of the scene graph made of Qt windows (one per process).
class Qt5WindowingSystem : public osg::GraphicsContext::WindowingSystemInterface
{
public:
    static Qt5WindowingSystem* instance();
    /// Puts the Qt windowing system first, so every new graphics context is a Qt window; makes
    /// the Qt application when none exists.
    static void install();

    unsigned int getNumScreens(const osg::GraphicsContext::ScreenIdentifier& id) override;
    void getScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id,
                           osg::GraphicsContext::ScreenSettings& settings) override;
    bool setScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id,
                           const osg::GraphicsContext::ScreenSettings& settings) override;
    void enumerateScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id,
                                 osg::GraphicsContext::ScreenSettingsList& list) override;
    osg::GraphicsContext* createGraphicsContext(osg::GraphicsContext::Traits* traits) override;

protected:
    ~Qt5WindowingSystem() override;
};

/// A graphics operation that runs a callable once on a context's graphics thread.
class GraphicsFunctorWrapper : public osg::GraphicsOperation
{
public:
    GraphicsFunctorWrapper(const std::string& name, std::function<void(osg::GraphicsContext*)> callable)
        : osg::GraphicsOperation(name, false), _callable(std::move(callable))
    {
    }
    void operator()(osg::GraphicsContext* context) override { _callable(context); }

private:
    std::function<void(osg::GraphicsContext*)> _callable;
};

osg::ref_ptr<GraphicsFunctorWrapper> createGraphicsFunctor(const std::string& name,
                                                           std::function<void(osg::GraphicsContext*)> callable);

/// Qt's view of a scene-graph window and its GL context, for Qt code that draws into the
/// window (the in-window Qt Quick layer). A Qt graphics window lends its own GLWindow and
/// QOpenGLContext; for a stock X11 window Qt wraps the native window (QWindow::fromWinId)
/// and adopts its GLX context, and those new objects are the caller's. Null for other kinds
/// of window, or when Qt refuses (no Qt GUI application, a context Qt cannot adopt). The
/// context is adopted on the thread that has it current.
QOpenGLContext* adoptOsgContext(osg::GraphicsContext* context);
QWindow* adoptOsgWindow(osgViewer::GraphicsWindow* window);
/// Whether the two above lend the window's own objects (the caller must not delete them).
bool lendsQtObjects(const osg::GraphicsContext* context);

} // namespace aerovane
