/*
 * Connects Qt windows to OpenSceneGraph: Qt5WindowingSystem is registered with OSG and makes a
 * GraphicsWindowQt5 for each accepted request, and that object owns one GLWindow plus the OpenGL
 * context drawn into it. Input flows from Qt to the scene: checkEvents runs Qt's event loop, the
 * GLWindow handlers translate what arrives, and the results go into the OSG event queue. Drawing
 * flows the other way: an update request on the GLWindow calls the viewer's frame, which comes
 * back through runOperations and swapBuffersImplementation. The two window objects point at each
 * other, so either side checks that its partner is still there before using it. Install has to run
 * before windows are requested, because it provides the QGuiApplication they need. The context is
 * created only when it is first made current, and it stays tied to that thread.
 */
#include "src/Viewer/graphics_window_qt5.hpp"

#include "src/Viewer/gl_driver_allocations.hpp"

#include "src/Main/av_props.hpp"

#include <osg/DeleteHandler>
#include <osg/Notify>
#include <osgGA/EventQueue>
#include <osgViewer/View>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QWheelEvent>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace aerovane {

namespace {

// Marks a window position left to the windowing system. One coordinate with this value is enough:
// createWindow then sets no position at all.
constexpr int kPlaceBySystem = INT_MAX;

// Maps Qt key codes to OSG key symbols for keys that have no usable character. The table is built
// on the first call and shared from then on.
const std::unordered_map<int, int>& keyTable()
{
    using K = osgGA::GUIEventAdapter::KeySymbol;
    static const std::unordered_map<int, int> table = [] {
        std::unordered_map<int, int> t = {
            {Qt::Key_Escape, K::KEY_Escape},       {Qt::Key_Tab, K::KEY_Tab},
            {Qt::Key_Backspace, K::KEY_BackSpace}, {Qt::Key_Return, K::KEY_Return},
            {Qt::Key_Enter, K::KEY_KP_Enter},      {Qt::Key_Insert, K::KEY_KP_Insert},
            {Qt::Key_Delete, K::KEY_Delete},       {Qt::Key_Home, K::KEY_Home},
            {Qt::Key_End, K::KEY_End},             {Qt::Key_Left, K::KEY_Left},
            {Qt::Key_Up, K::KEY_Up},               {Qt::Key_Right, K::KEY_Right},
            {Qt::Key_Down, K::KEY_Down},           {Qt::Key_PageUp, K::KEY_Page_Up},
            {Qt::Key_PageDown, K::KEY_Page_Down},  {Qt::Key_Shift, K::KEY_Shift_L},
            {Qt::Key_Control, K::KEY_Control_L},   {Qt::Key_Meta, K::KEY_Meta_L},
            {Qt::Key_Alt, K::KEY_Alt_L},           {Qt::Key_Super_L, K::KEY_Super_L},
            {Qt::Key_Super_R, K::KEY_Super_R},     {Qt::Key_Hyper_L, K::KEY_Hyper_L},
            {Qt::Key_Hyper_R, K::KEY_Hyper_R},     {Qt::Key_Space, K::KEY_Space},
        };
        // F1 to F20 are consecutive in both enumerations, so one offset serves both sides: i = 4
        // maps Qt's F5 to OSG's F5.
        for (int i = 0; i < 20; ++i)
            t[Qt::Key_F1 + i] = K::KEY_F1 + i;
        return t;
    }();
    return table;
}

Qt::WindowFlags decoratedFlags()
{
    // CustomizeWindowHint switches off Qt's default title bar hints, so each wanted button has to
    // be named here.
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint |
           Qt::WindowFullscreenButtonHint;
}

// Turns the OSG traits into a Qt surface format. It is only a request: the platform may give the
// window something different, which is why the context later takes its format from the window and
// not from here.
QSurfaceFormat formatFromTraits(const osg::GraphicsContext::Traits& traits)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setRedBufferSize(int(traits.red));
    format.setGreenBufferSize(int(traits.green));
    format.setBlueBufferSize(int(traits.blue));
    format.setDepthBufferSize(int(traits.depth));
    format.setStencilBufferSize(int(traits.stencil));
    format.setSamples(int(traits.samples));
    // Any wanted alpha is requested as a single bit, the least that still asks for an alpha
    // channel. With alpha = 8 the request is 1, with alpha = 0 it is 0.
    format.setAlphaBufferSize(traits.alpha > 0 ? 1 : 0);
    if (traits.doubleBuffer)
        format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setSwapInterval(traits.vsync ? 1 : 0);
    format.setStereo(traits.quadBufferStereo);
    return format;
}

// Gives null both for missing traits and for traits whose window data is absent or of another
// type. Callers then treat the window as an ordinary one, neither fullscreen nor primary.
const GraphicsWindowQt5::WindowData* windowDataOf(const osg::GraphicsContext::Traits* traits)
{
    return traits ? dynamic_cast<const GraphicsWindowQt5::WindowData*>(traits->inheritedWindowData.get()) : nullptr;
}

QScreen* screenFor(const osg::GraphicsContext::ScreenIdentifier& id)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // A screen number outside the list falls back to the primary screen: with two screens, 0 and 1
    // select one directly and 2 or -1 gives the primary. The result is null only when Qt reports
    // no primary screen, so callers still have to check it.
    if (id.screenNum >= 0 && id.screenNum < screens.size())
        return screens.at(id.screenNum);
    return QGuiApplication::primaryScreen();
}

} // namespace

// --- keys --------------------------------------------------------------------------------

int QtKeyboardMap::remapKey(const QKeyEvent* event)
{
    // The table is searched before the text because keys such as Escape and Backspace also carry
    // text, a control character, which would otherwise be returned instead of the OSG symbol.
    const auto& table = keyTable();
    if (auto it = table.find(event->key()); it != table.end())
        return it->second;
    const QString text = event->text();
    if (text.isEmpty()) {
        // A letter without text is turned into its control code. Qt::Key_A is 65, so A gives 1 and
        // C gives 3, up to 26 for Z.
        if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
            return event->key() - 64;
        qWarning() << Q_FUNC_INFO << "misssing mapping for key" << event->key();
        return 0;
    }
    // The cast to unsigned char keeps accented Latin-1 letters positive: é gives 233, where a
    // signed char would give -23.
    return static_cast<unsigned char>(text.at(0).toLatin1());
}

// --- GLWindow ----------------------------------------------------------------------------

GLWindow::GLWindow()
{
    // The signal reports later moves between screens; the direct call fetches the pixel ratio of
    // the screen the window starts on. No graphics window is attached yet, so the syncGeometry at
    // the end of that call does nothing.
    connect(this, &QWindow::screenChanged, this, &GLWindow::onScreenChanged);
    onScreenChanged();
}

// Covers the case where the GLWindow is deleted by someone other than its owner: the owner's
// unique_ptr gives up the pointer, so it is not deleted a second time. When the owner itself
// resets the pointer, it is already null by now and the test fails.
GLWindow::~GLWindow()
{
    if (_graphicsWindow && _graphicsWindow->_window.get() == this)
        _graphicsWindow->_window.release();
}

void GLWindow::attachGraphicsWindow(GraphicsWindowQt5* window) { _graphicsWindow = window; }

// Passes the window's current geometry on to OSG. It runs after each move, resize or screen
// change, and once more after a fullscreen start.
void GLWindow::syncGeometry()
{
    if (!_graphicsWindow)
        return;
    // Qt measures in device-independent units while the GL viewport needs real pixels: a window of
    // 800 x 600 on a screen with ratio 2 is reported as 1600 x 1200.
    const int w = int(width() * _devicePixelRatio), h = int(height() * _devicePixelRatio);
    // Resized updates the context's traits and the viewports of its cameras; the queued event
    // below informs the event handlers. Both need the same numbers, or picking and drawing would
    // disagree.
    _graphicsWindow->resized(x(), y(), w, h);
    osgGA::EventQueue* queue = _graphicsWindow->getEventQueue();
    queue->windowResize(x(), y(), w, h, queue->getTime());
    _graphicsWindow->requestRedraw();
    // Makes the next runOperations bind the context again even if it is still current, so that it
    // picks up the changed window surface.
    _graphicsWindow->setMakeCurrentPending();
}

void GLWindow::onScreenChanged()
{
    qWarning() << Q_FUNC_INFO << "screen changed";
    if (QScreen* s = screen())
        _devicePixelRatio = s->devicePixelRatio();
    if (_isPrimaryWindow)
        avSetDouble("/sim/rendering/gui-pixel-ratio", _devicePixelRatio);
    syncGeometry();
}

// Draws one frame for an update request. In continuous mode it asks for the next update
// afterwards, so the frames form a chain that keeps itself going until the mode is switched off.
void GLWindow::processUpdateEvent()
{
    osgViewer::ViewerBase* viewer = _graphicsWindow ? _graphicsWindow->viewer() : nullptr;
    if (viewer)
        viewer->frame();
    // The graphics window is tested again because the frame just drawn may have run code that
    // closed it.
    if (_graphicsWindow && _graphicsWindow->continuousUpdate())
        requestUpdate();
}

bool GLWindow::event(QEvent* event)
{
    // The property follows the state the window really has, so a change made through the desktop
    // reaches it as well as one made by switchFullScreen.
    if (event->type() == QEvent::WindowStateChange && _isPrimaryWindow)
        avSetBool("/sim/startup/fullscreen", windowState() == Qt::WindowFullScreen);
    else if (event->type() == QEvent::UpdateRequest)
        processUpdateEvent();
    else if (event->type() == QEvent::Close && _graphicsWindow)
        _graphicsWindow->getEventQueue()->closeWindow(_graphicsWindow->getEventQueue()->getTime());
    // The base class still gets the event after it has been looked at here; it is the one that
    // hands resize, key and mouse events to the handlers below.
    return QWindow::event(event);
}

void GLWindow::resizeEvent(QResizeEvent* event)
{
    QWindow::resizeEvent(event);
    syncGeometry();
}

void GLWindow::moveEvent(QMoveEvent* event)
{
    QWindow::moveEvent(event);
    syncGeometry();
}

// Copies Qt's modifier state into the queue's current event state, from which the next queued
// event takes it. The handlers therefore call this before they queue anything.
void GLWindow::setModifiers(Qt::KeyboardModifiers modifiers)
{
    if (!_graphicsWindow)
        return;
    using GEA = osgGA::GUIEventAdapter;
    GEA* state = _graphicsWindow->getEventQueue()->getCurrentEventState();
    unsigned mask = state->getModKeyMask();
    // Each OSG mask used here holds the left and the right bit of its key. Qt does not tell the
    // sides apart, so both are set or cleared together; other bits, such as the lock keys, stay as
    // they were.
    auto apply = [&](Qt::KeyboardModifier qt, unsigned bits) { mask = modifiers & qt ? mask | bits : mask & ~bits; };
    apply(Qt::ControlModifier, GEA::MODKEY_CTRL);
    apply(Qt::AltModifier, GEA::MODKEY_ALT);
    apply(Qt::ShiftModifier, GEA::MODKEY_SHIFT);
    state->setModKeyMask(mask);
}

void GLWindow::keyPressEvent(QKeyEvent* event)
{
    if (_graphicsWindow) {
        setModifiers(event->modifiers());
        osgGA::EventQueue* queue = _graphicsWindow->getEventQueue();
        // Auto-repeated presses are queued too, so a key held down gives several presses but,
        // because of the filter in keyReleaseEvent, only one release.
        queue->keyPress(QtKeyboardMap::remapKey(event), queue->getTime(), 0);
    }
    if (_forwardKeyEvents)
        QWindow::keyPressEvent(event);
}

void GLWindow::keyReleaseEvent(QKeyEvent* event)
{
    // While a key is held, Qt may send a release before each repeated press. Passing these on
    // would make the key look released although it is still down.
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    if (_graphicsWindow) {
        setModifiers(event->modifiers());
        osgGA::EventQueue* queue = _graphicsWindow->getEventQueue();
        queue->keyRelease(QtKeyboardMap::remapKey(event), queue->getTime(), 0);
    }
    if (_forwardKeyEvents)
        QWindow::keyReleaseEvent(event);
}

// Shared by the four mouse handlers. Kind is 0 for a press, 1 for a release, 2 for a double click,
// and any other value means motion.
void GLWindow::mouseEvent(QMouseEvent* event, int kind)
{
    if (!_graphicsWindow)
        return;
    setModifiers(event->modifiers());
    // Buttons other than left, middle and right keep the number 0; their events are still queued.
    int button = 0;
    switch (event->button()) {
    case Qt::LeftButton: button = 1; break;
    case Qt::MiddleButton: button = 2; break;
    case Qt::RightButton: button = 3; break;
    default: break;
    }
    // Scaled to the same real pixels that syncGeometry reports for the window size: at ratio 1.5
    // the point (100, 50) becomes (150, 75). Y still grows downwards, as realizeImplementation
    // tells the event state.
    const float x = float(event->x() * _devicePixelRatio), y = float(event->y() * _devicePixelRatio);
    osgGA::EventQueue* queue = _graphicsWindow->getEventQueue();
    switch (kind) {
    case 0: queue->mouseButtonPress(x, y, button, queue->getTime()); break;
    case 1: queue->mouseButtonRelease(x, y, button, queue->getTime()); break;
    case 2: queue->mouseDoubleButtonPress(x, y, button, queue->getTime()); break;
    default: queue->mouseMotion(x, y, queue->getTime()); break;
    }
}

void GLWindow::mousePressEvent(QMouseEvent* event) { mouseEvent(event, 0); }
void GLWindow::mouseReleaseEvent(QMouseEvent* event) { mouseEvent(event, 1); }
void GLWindow::mouseDoubleClickEvent(QMouseEvent* event) { mouseEvent(event, 2); }
void GLWindow::mouseMoveEvent(QMouseEvent* event) { mouseEvent(event, 3); }

void GLWindow::wheelEvent(QWheelEvent* event)
{
    if (!_graphicsWindow)
        return;
    setModifiers(event->modifiers());
    using GEA = osgGA::GUIEventAdapter;
    // One wheel event gives one scroll event, whatever the distance. Vertical movement wins: (30,
    // 120) is queued as a scroll up and its sideways part is dropped.
    const QPoint delta = event->angleDelta();
    GEA::ScrollingMotion motion;
    if (delta.y() != 0)
        motion = delta.y() > 0 ? GEA::SCROLL_UP : GEA::SCROLL_DOWN;
    else
        motion = delta.x() > 0 ? GEA::SCROLL_LEFT : GEA::SCROLL_RIGHT;
    osgGA::EventQueue* queue = _graphicsWindow->getEventQueue();
    queue->mouseScroll(motion, queue->getTime());
}

// --- GraphicsWindowQt5 -------------------------------------------------------------------

GraphicsWindowQt5::GraphicsWindowQt5(osg::GraphicsContext::Traits* traits)
{
    _traits = traits;
    createWindow();
}

void GraphicsWindowQt5::createWindow()
{
    KS_GL_DRIVER_ALLOCATIONS;
    // Surface type and format have to be set before create(), which makes the native window with
    // them; setting them afterwards would not change that window.
    _window = std::make_unique<GLWindow>();
    _window->setFlags(_traits->windowDecoration ? decoratedFlags() : Qt::Window | Qt::CustomizeWindowHint);
    _window->setSurfaceType(QSurface::OpenGLSurface);
    _window->setFormat(formatFromTraits(*_traits));
    _window->create();
    _window->setTitle(QString::fromLatin1(_traits->windowName.c_str()));
    if (_traits->x != kPlaceBySystem && _traits->y != kPlaceBySystem)
        _window->setPosition(_traits->x, _traits->y);
    const QSize size(_traits->width, _traits->height);
    if (_traits->supportsResize) {
        _window->resize(size);
    } else {
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        _window->setMinimumSize(size);
        _window->setMaximumSize(size);
    }
    if (const WindowData* data = windowDataOf(_traits.get())) {
        if (data->createFullscreen)
            _window->setWindowState(Qt::WindowFullScreen);
        _window->setPrimaryWindow(data->isPrimaryWindow);
        // The GLWindow constructor read the pixel ratio before the window was known to be the
        // primary one, so the property was not written then and is written here.
        if (data->isPrimaryWindow)
            avSetDouble("/sim/rendering/gui-pixel-ratio", _window->devicePixelRatioInUse());
    }
    // Until this call syncGeometry finds no graphics window and returns, so the position and size
    // set above are not reported as resizes while the state is still missing.
    _window->attachGraphicsWindow(this);
    useCursor(_traits->useCursor);

    // Each window gets its own state and a new context ID. OSG keeps GL object names per context
    // ID, and since contexts are not shared here, two windows must not use the same one.
    setState(new osg::State);
    getState()->setGraphicsContext(this);
    getState()->setContextID(osg::GraphicsContext::createNewContextID());
    getEventQueue()->syncWindowRectangleWithGraphicsContext();
}

GraphicsWindowQt5::~GraphicsWindowQt5()
{
    OSG_INFO << "destroying GraphicsWindowQt5" << std::endl;
    // Closing has to happen in this destructor: by the time the base class destructor runs, a
    // virtual call would no longer reach closeImplementation of this class.
    close(true);
    _viewer = nullptr;
    _context.reset();
    _window.reset();
}

// Runs the context's drawing work between two signals, so that listeners to beforeRendering and
// afterRendering can act around the scene's drawing.
void GraphicsWindowQt5::runOperations()
{
    // Rebinding is skipped when this context is already current and nothing is pending. With
    // several windows the current context often belongs to another one, and drawing without this
    // step would go there.
    if (_makeCurrentPending || QOpenGLContext::currentContext() != _context.get()) {
        makeCurrent();
        _makeCurrentPending = false;
    }
    if (_window)
        Q_EMIT _window->beforeRendering();
    osg::GraphicsContext::runOperations();
    if (_window)
        Q_EMIT _window->afterRendering();
}

bool GraphicsWindowQt5::realizeImplementation()
{
    if (!_window)
        return false;
    KS_GL_DRIVER_ALLOCATIONS;
    const WindowData* data = windowDataOf(_traits.get());
    if (data && data->createFullscreen) {
        _window->showFullScreen();
        // The event queue is synchronised below with the size in the traits, not the one
        // fullscreen gives. This flag makes the next checkEvents report the real geometry.
        _resyncPending = true;
    } else {
        _window->show();
    }
    getEventQueue()->syncWindowRectangleWithGraphicsContext();
    // Qt counts mouse y from the top edge. Declaring that here lets OSG convert it, so the mouse
    // handlers pass y on without flipping it.
    getEventQueue()->getCurrentEventState()->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);
    _realized = true;
    return true;
}

// Closing is final for this object: with the window gone, realizeImplementation and
// makeCurrentImplementation return false and the other window calls do nothing.
void GraphicsWindowQt5::closeImplementation()
{
    if (_window)
        _window->close();
    _window.reset();
    _context.reset();
    _realized = false;
}

bool GraphicsWindowQt5::makeCurrentImplementation()
{
    if (!_window)
        return false;
    // The context is made on first use and not with the window, so it belongs to the thread that
    // draws.
    if (!_context) {
        KS_GL_DRIVER_ALLOCATIONS;
        if (_traits->sharedContext.valid())
            qWarning() << Q_FUNC_INFO << "share contexts not supported";
        auto context = std::make_unique<QOpenGLContext>();
        // After create() the window reports the format it actually received, so context and
        // surface match even where the platform changed the request.
        context->setFormat(_window->format());
        if (!context->create()) {
            OSG_WARN << "GraphicsWindowQt5: Can't create QOpenGLContext'" << std::endl;
            return false;
        }
        // The member is set only once creation has succeeded. After a failure it stays null and
        // the next call tries again.
        _context = std::move(context);
        // The context is bound before onContextReady, so that hook can already use GL.
        _context->makeCurrent(_window.get());
        onContextReady();
    }
    // A QOpenGLContext can be made current only in the thread it belongs to, so a call from
    // elsewhere is logged and refused.
    if (_context->thread() != QThread::currentThread()) {
        qWarning() << Q_FUNC_INFO << "attempt to make context current on wrong thread";
        return false;
    }
    return _context->makeCurrent(_window.get());
}

bool GraphicsWindowQt5::releaseContextImplementation()
{
    if (_context)
        _context->doneCurrent();
    return true;
}

void GraphicsWindowQt5::swapBuffersImplementation()
{
    if (_context && _window)
        _context->swapBuffers(_window.get());
}

// Handles the pending events of the whole Qt application, not only those of this window. The
// handlers fill the OSG queues during this call.
bool GraphicsWindowQt5::checkEvents()
{
    if (_resyncPending && _window) {
        // Cleared first, so the extra report after a fullscreen start is made once.
        _resyncPending = false;
        _window->syncGeometry();
    }
    KS_GL_DRIVER_ALLOCATIONS;
    QCoreApplication::processEvents();
    return true;
}

bool GraphicsWindowQt5::setWindowRectangleImplementation(int x, int y, int width, int height)
{
    if (!_window)
        return false;
    qDebug() << "setWRI window geometry to " << x << "," << y << " w=" << width << " h=" << height;
    _window->setGeometry(x, y, width, height);
    return true;
}

// Without a window the four arguments keep the values the caller gave them.
void GraphicsWindowQt5::getWindowRectangle(int& x, int& y, int& width, int& height)
{
    if (!_window)
        return;
    const QRect r = _window->geometry();
    x = r.x();
    y = r.y();
    width = r.width();
    height = r.height();
}

bool GraphicsWindowQt5::setWindowDecorationImplementation(bool flag)
{
    _traits->windowDecoration = flag;
    if (!_window)
        return false;
    _window->setFlags(flag ? Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                           : Qt::Window | Qt::CustomizeWindowHint);
    return true;
}

bool GraphicsWindowQt5::getWindowDecoration() const { return _traits->windowDecoration; }

void GraphicsWindowQt5::grabFocus()
{
    if (_window)
        _window->requestActivate();
}

void GraphicsWindowQt5::raiseWindow()
{
    if (_window)
        _window->raise();
}

void GraphicsWindowQt5::setWindowName(const std::string& name)
{
    if (_window)
        _window->setTitle(QString::fromUtf8(name.c_str()));
}

std::string GraphicsWindowQt5::getWindowName() { return _window ? _window->title().toStdString() : std::string(); }

void GraphicsWindowQt5::useCursor(bool cursorOn)
{
    if (!_window)
        return;
    _traits->useCursor = cursorOn;
    // Hiding only swaps in a blank cursor. _currentCursor keeps the chosen shape, so showing the
    // cursor again brings it back.
    _window->setCursor(cursorOn ? _currentCursor : QCursor(Qt::BlankCursor));
}

void GraphicsWindowQt5::setCursor(MouseCursor cursor)
{
    if (!_window)
        return;
    // Indexed by the numeric value of MouseCursor, so the order has to follow that enumeration. It
    // has 23 entries, 0 to 22: value 10, the text cursor, gives the I-beam.
    static const Qt::CursorShape shapes[] = {
        Qt::ArrowCursor,     // InheritCursor (not used)
        Qt::BlankCursor,     Qt::ArrowCursor,    Qt::ArrowCursor,    Qt::SizeAllCursor,   Qt::ForbiddenCursor,
        Qt::WhatsThisCursor, Qt::ForbiddenCursor, Qt::SizeAllCursor, Qt::WaitCursor,      Qt::IBeamCursor,
        Qt::CrossCursor,     Qt::OpenHandCursor, Qt::SizeVerCursor,  Qt::SizeHorCursor,   Qt::UpArrowCursor,
        Qt::UpArrowCursor,   Qt::SizeHorCursor,  Qt::SizeHorCursor,  Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
        Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
    };
    if (cursor == InheritCursor)
        _window->unsetCursor();
    else if (int(cursor) >= 1 && int(cursor) <= 22)
        _currentCursor = QCursor(shapes[cursor]);
    _window->setCursor(_currentCursor);
}

void GraphicsWindowQt5::requestRedraw()
{
    if (_window)
        _window->requestUpdate();
}

// Switching on requests the first update and processUpdateEvent requests the following ones.
// Switching off only clears the flag, so an update already requested is still drawn.
void GraphicsWindowQt5::requestContinuousUpdate(bool needed)
{
    _continuousUpdate = needed;
    if (needed && _window)
        _window->requestUpdate();
}

void GraphicsWindowQt5::requestWarpPointer(float x, float y)
{
    if (_window)
        QCursor::setPos(_window->mapToGlobal(QPoint(int(x), int(y))));
    // Stores the new position in the queue's event state without adding a motion event, so the
    // next event starts from the right place.
    getEventQueue()->mouseWarped(x, y);
}

void GraphicsWindowQt5::setViewer(osgViewer::ViewerBase* viewer)
{
    // Holds the old viewer while it is being replaced, so onViewerReplaced gets a live object, or
    // null if there was none or it is already gone.
    osg::ref_ptr<osgViewer::ViewerBase> previous;
    _viewer.lock(previous);
    _viewer = viewer;
    onViewerReplaced(previous.get());
}

osgViewer::ViewerBase* GraphicsWindowQt5::viewer() const
{
    osg::ref_ptr<osgViewer::ViewerBase> viewer;
    return _viewer.lock(viewer) ? viewer.get() : nullptr;
}

void GraphicsWindowQt5::switchFullScreen(osgViewer::GraphicsWindow* window, bool fullScreen)
{
    // Windows of other types are left alone, as are those already closed.
    auto* qt = dynamic_cast<GraphicsWindowQt5*>(window);
    if (!qt || !qt->_window)
        return;
    if (fullScreen)
        qt->_window->showFullScreen();
    else
        qt->_window->showNormal();
}

// --- the windowing system ----------------------------------------------------------------

Qt5WindowingSystem* Qt5WindowingSystem::instance()
{
    // The static reference keeps the system alive for the whole process, even while install has it
    // out of OSG's list.
    static osg::ref_ptr<Qt5WindowingSystem> system = new Qt5WindowingSystem;
    return system.get();
}

void Qt5WindowingSystem::install()
{
    // An application that already exists is used as it is; otherwise one is created and never
    // deleted here.
    if (!QGuiApplication::instance()) {
        // The platform's session bus and input libraries keep what they allocate here.
        KS_GL_DRIVER_ALLOCATIONS;
        // Qt keeps the argument count and vector for the application's life.
        static int argc = 1;
        static char name[] = "vanesim";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    auto& interfaces = osg::GraphicsContext::getWindowingSystemInterfaces()->getInterfaces();
    Qt5WindowingSystem* system = instance();
    // Removing before inserting keeps a single entry however often install is called. It goes to
    // the front because OSG uses the first interface when none is asked for by name.
    interfaces.erase(std::remove(interfaces.begin(), interfaces.end(), system), interfaces.end());
    interfaces.insert(interfaces.begin(), system);
}

Qt5WindowingSystem::~Qt5WindowingSystem()
{
    if (osg::Referenced::getDeleteHandler()) {
        // The delete handler can hold objects back for some frames. With no more frames to come,
        // the count is set to 0 and what is still waiting is deleted now.
        osg::Referenced::getDeleteHandler()->setNumFramesToRetainObjects(0);
        osg::Referenced::getDeleteHandler()->flushAll();
    }
}

unsigned int Qt5WindowingSystem::getNumScreens(const osg::GraphicsContext::ScreenIdentifier&)
{
    return unsigned(QGuiApplication::screens().size());
}

// When there is no screen the settings are left untouched, so a caller cannot see the failure from
// this call.
void Qt5WindowingSystem::getScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id,
                                           osg::GraphicsContext::ScreenSettings& settings)
{
    QScreen* screen = screenFor(id);
    if (!screen) {
        qWarning() << Q_FUNC_INFO << "no screen for identifier" << QString::fromStdString(id.displayName());
        return;
    }
    settings.width = screen->size().width();
    settings.height = screen->size().height();
    settings.colorDepth = unsigned(screen->depth());
    settings.refreshRate = screen->refreshRate();
}

bool Qt5WindowingSystem::setScreenSettings(const osg::GraphicsContext::ScreenIdentifier&,
                                           const osg::GraphicsContext::ScreenSettings&)
{
    OSG_WARN << "osgQt: setScreenSettings() not implemented yet." << std::endl;
    return false;
}

void Qt5WindowingSystem::enumerateScreenSettings(const osg::GraphicsContext::ScreenIdentifier& id,
                                                 osg::GraphicsContext::ScreenSettingsList& list)
{
    list.clear();
    osg::GraphicsContext::ScreenSettings settings;
    // The screen is looked up here as well because getScreenSettings reports no failure; without
    // this test an unfilled entry would be added. The list holds only the mode in use, or nothing
    // without a screen.
    QScreen* screen = screenFor(id);
    if (!screen) {
        qWarning() << Q_FUNC_INFO << "no screen for identifier" << QString::fromStdString(id.displayName());
        return;
    }
    getScreenSettings(id, settings);
    list.push_back(settings);
}

osg::GraphicsContext* Qt5WindowingSystem::createGraphicsContext(osg::GraphicsContext::Traits* traits)
{
    if (traits->pbuffer) {
        OSG_WARN << "osgQt: createGraphicsContext - pbuffer not implemented yet." << std::endl;
        return nullptr;
    }
    // The ref_ptr deletes the window if it turns out invalid. On success release() hands it over
    // without deleting it, and the caller has to take the first lasting reference.
    osg::ref_ptr<GraphicsWindowQt5> window = new GraphicsWindowQt5(traits);
    if (window->valid())
        return window.release();
    qWarning() << Q_FUNC_INFO << "window is not valid";
    return nullptr;
}

osg::ref_ptr<GraphicsFunctorWrapper> createGraphicsFunctor(const std::string& name,
                                                           std::function<void(osg::GraphicsContext*)> callable)
{
    return new GraphicsFunctorWrapper(name, std::move(callable));
}

} // namespace aerovane
