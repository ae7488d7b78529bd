/*
 * Draws a QML scene inside the main window and feeds it events, splitting the work between two
 * threads. avCreateQuickLayer builds the drawable, setup wraps the window and creates the Qt
 * objects, and setSource loads the root item. On each FRAME event the handler calls frame, which
 * serves Qt's events and, if the scene is dirty, polishes it and queues a sync for the graphics
 * thread; drawImplementation then renders whatever was last synced. The GL side is initialised
 * late, by the first sync or draw, since it needs the graphics context. The handler and the reload
 * command find their target through currentDrawable.
 */
#include "src/GUI/quick/quick_drawable.hpp"

#include "src/GUI/quick/qml_module.hpp"
#include "src/GUI/quick/quick_drawable_p.hpp"
#include "src/GUI/quick/quick_input.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Viewer/av_event_handler.hpp"
#include "src/Viewer/graphics_window_qt5.hpp"
#include "src/Viewer/gui_overlays.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osg/State>
#include <osgViewer/Viewer>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qopenglcontext_p.h>

#include <plib/pu.h>

#include <algorithm>
#include <string>

namespace {

constexpr char kReloadCommand[] = "reload-quick-gui";

// Not an owner: setup stores the pointer and the destructor clears it, but only if it still names
// the drawable being destroyed.
QQuickDrawable* currentDrawable = nullptr;

/// Reloads the current drawable's root QML from disk at the main thread's next Qt event
/// processing; the one command follows the drawable across resets.
class ReloadCommand : public KSCommandMgr::Command
{
public:
    bool operator()(const KSPropertyNode*, KSPropertyNode*) override
    {
        // Deferred because QML itself can issue the command: a direct reload would delete the root
        // item while its script is still running. The drawable is looked up when the timer fires,
        // so one replaced in the meantime is not touched.
        QTimer::singleShot(0, [] {
            if (QQuickDrawable* drawable = QQuickDrawable::current())
                drawable->reload(QQuickDrawable::rootUrl());
        });
        return true;
    }
};

void registerReloadCommand()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    // The cast tells this file's command from another one under the same name. With ours in place
    // a further drawable has nothing to add.
    if (dynamic_cast<ReloadCommand*>(commands->getCommand(kReloadCommand)))
        return;
    try {
        commands->addCommandObject(kReloadCommand, std::make_unique<ReloadCommand>());
    } catch (const ks_exception& error) {
        KS_LOG(KS_GUI, KS_ALERT, "Qt Quick layer: " << error.getFormattedMessage());
    }
}

void removeReloadCommand()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    // A command of another type under this name is left alone.
    if (dynamic_cast<ReloadCommand*>(commands->getCommand(kReloadCommand)))
        commands->removeCommand(kReloadCommand);
}

/// Whether the root QML may be loaded: a local file where the simulator may read, or one
/// of the program's own resources.
bool readableRoot(const QUrl& url)
{
    if (url.scheme() == QLatin1String("qrc"))
        return true;
    // An empty URL, which rootUrl gives for an empty property, is no local file and is refused
    // here too.
    return url.isLocalFile() && !avValidatePath(url.toLocalFile().toStdString(), false).isNull();
}

/// Qt's record of the current context (the GL context itself is current already).
void makeQtCurrent(QOpenGLContext* context, QWindow* surface)
{
    // Only Qt's bookkeeping changes, without a platform call to switch contexts. The surface is
    // recorded as well because Qt asks the context for it while rendering.
    QOpenGLContextPrivate::setCurrentContext(context);
    QOpenGLContextPrivate::get(context)->surface = surface;
}

} // namespace

// ---- CustomRenderControl ---------------------------------------------------------------------

QWindow* CustomRenderControl::renderWindow(QPoint* offset)
{
    // The offscreen window has no place on the screen, so Qt asks here for the real one. The
    // offset is zero because the scene starts at the main window's top left corner.
    if (offset)
        *offset = QPoint(0, 0);
    return _mainWindow;
}

// ---- QQuickDrawablePrivate -------------------------------------------------------------------

QQuickDrawablePrivate::QQuickDrawablePrivate() = default;

QQuickDrawablePrivate::~QQuickDrawablePrivate()
{
    // The scene graph frees its GL resources as the window and the render control go: Qt
    // must see the adopted context as current meanwhile.
    const bool withContext = initialised && qtContext;
    if (withContext)
        makeQtCurrent(qtContext, mainWindow);
    // setParentItem gives the item a visual parent but no owner, so it is deleted by hand, and
    // before the engine that evaluates its bindings.
    delete rootItem.data();
    rootComponent.reset();
    qmlEngine.reset();
    quickWindow.reset();
    renderControl.reset();
    // Clears Qt's record before the context may be deleted, so that no dangling context stays
    // current on this thread.
    if (withContext)
        QOpenGLContextPrivate::setCurrentContext(nullptr);
    // The ownership flags are false when the graphics window lent its own Qt objects; those stay
    // with that window.
    if (ownsContext)
        delete qtContext;
    // setup stored this pointer in Qt's global state by hand, so it has to be taken back before
    // the window goes.
    if (QGuiApplicationPrivate::focus_window == mainWindow)
        QGuiApplicationPrivate::focus_window = nullptr;
    if (ownsMainWindow)
        delete mainWindow;
}

void QQuickDrawablePrivate::onComponentLoaded()
{
    const auto warnErrors = [this] {
        for (const QQmlError& error : rootComponent->errors())
            qWarning() << error.url() << error.line() << error;
    };
    // Errors are checked twice: here for a file that failed to load or compile, and after create()
    // for one that failed while its objects were being built, which can leave an object to delete.
    if (rootComponent->isError()) {
        warnErrors();
        return;
    }
    QObject* object = rootComponent->create();
    if (rootComponent->isError()) {
        warnErrors();
        delete object;
        return;
    }
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        rootItem = item;
        item->setParentItem(quickWindow->contentItem());
        // Marked by hand so that the next frame polishes and syncs the new item without waiting
        // for a change signal.
        sceneDirty = true;
        item->setSize(QSizeF(quickWindow->width(), quickWindow->height()));
        return;
    }
    // A root such as a plain QtObject has no visual parent to join and cannot be drawn, so it is
    // dropped and rootItem stays null.
    qWarning() << Q_FUNC_INFO << "root object not a QQuickItem" << object;
    delete object;
}

void QQuickDrawablePrivate::initRenderControl()
{
    osg::ref_ptr<osgViewer::GraphicsWindow> window;
    // contextFailed makes a failed adoption final: without it each draw would try again and log
    // the same line.
    if (!graphicsContext.lock(window) || contextFailed)
        return;
    qtContext = aerovane::adoptOsgContext(window.get());
    if (!qtContext) {
        contextFailed = true;
        KS_LOG(KS_GUI, KS_ALERT, "Qt Quick layer inactive: Qt cannot adopt the window's OpenGL context");
        return;
    }
    ownsContext = !aerovane::lendsQtObjects(window.get());
    renderControl->prepareThread(QThread::currentThread());
    // Qt requires the context to be current before initialize is called with it.
    makeQtCurrent(qtContext, mainWindow);
    renderControl->initialize(qtContext);
    initialised = true;
}

// Just a flag, so many changes between two frames cost one polish and one sync.
void QQuickDrawablePrivate::onSceneChanged() { sceneDirty = true; }

void QQuickDrawablePrivate::onRenderRequested()
{
    // Every draw renders anyway; said once, not at every request.
    if (!renderRequestLogged)
        qInfo() << Q_FUNC_INFO << "render requested: the layer renders at every draw";
    renderRequestLogged = true;
}

void QQuickDrawablePrivate::onWindowActiveFocusItemChanged()
{
    if (QQuickItem* item = quickWindow ? quickWindow->activeFocusItem() : nullptr)
        qInfo() << Q_FUNC_INFO << "Active focus item is now:" << item;
    else
        qInfo() << Q_FUNC_INFO << "Active focus cleared";
}

void QQuickDrawablePrivate::frame()
{
    // The stock windows' event loop is the scene graph's: Qt's timers, queued signals and
    // loads of the main thread are served here, once a frame.
    QCoreApplication::processEvents();
    // Tested after processEvents because the timers and signals served there may have changed the
    // scene. Events are served even while no scene is ready.
    if (!sceneReady() || !sceneDirty)
        return;
    osg::ref_ptr<osgViewer::GraphicsWindow> window;
    if (!graphicsContext.lock(window))
        return;
    // Polishing lays items out and may report changes itself; clearing the flag afterwards lets
    // the sync queued below cover those, instead of forcing another one next frame.
    renderControl->polishItems();
    sceneDirty = false;
    // The queued operation holds only an observer, so it neither keeps a replaced drawable alive
    // nor touches a deleted one: if the lock fails, the sync is skipped.
    osg::observer_ptr<QQuickDrawable> drawable(QQuickDrawable::current());
    window->add(aerovane::createGraphicsFunctor("Sync QQ2 Render control", [drawable](osg::GraphicsContext*) {
        osg::ref_ptr<QQuickDrawable> alive;
        if (drawable.lock(alive))
            alive->syncRenderControl();
    }));
}

void QQuickDrawablePrivate::sync()
{
    // sync and render both try this, so whichever the graphics thread reaches first does the
    // initialisation.
    if (!initialised)
        initRenderControl();
    if (!initialised)
        return;
    makeQtCurrent(qtContext, mainWindow);
    renderControl->sync();
}

void QQuickDrawablePrivate::render(osg::RenderInfo& renderInfo)
{
    if (!sceneReady())
        return;
    if (!initialised)
        initRenderControl();
    if (!initialised)
        return;
    if (QOpenGLContext::currentContext() != qtContext)
        makeQtCurrent(qtContext, mainWindow);
    QOpenGLFunctions* gl = qtContext->functions();
    // The scene graph's drawing left its own programs, buffers and modes bound, while Qt Quick
    // assumes a default state.
    quickWindow->resetOpenGLState();
    // These are GL's default pixel store values, which texture uploads rely on. If a row length of
    // 512 were left over, a 100 pixel wide RGBA image would be read with its rows 2048 bytes apart
    // instead of 400.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(0x0D02 /* GL_PACK_ROW_LENGTH */, 0);
    gl->glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, 0);
    renderControl->render();
    // Keeps Qt's own bindings from leaking into whatever is drawn next.
    quickWindow->resetOpenGLState();
    // Qt Quick changed the GL state behind the scene graph's back: its record is stale.
    if (osg::State* state = renderInfo.getState()) {
        state->dirtyAllModes();
        state->dirtyAllAttributes();
        state->dirtyAllVertexArrays();
        // The last program is remembered separately from the attributes; left in place, a matching
        // program would be taken as bound already and not be applied.
        state->setLastAppliedProgramObject(nullptr);
    }
}

// ---- QuickEventHandler -----------------------------------------------------------------------

bool QuickEventHandler::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter&, osg::Object*,
                               osg::NodeVisitor*)
{
    QQuickDrawable* drawable = QQuickDrawable::current();
    QQuickDrawablePrivate* d = drawable ? drawable->privatePart() : nullptr;
    if (!d)
        return false;
    using E = osgGA::GUIEventAdapter;
    const E::EventType type = ea.getEventType();
    // The frame step is the layer's own clock, whoever saw the frame first.
    if (type == E::FRAME) {
        d->frame();
        return false;
    }
    // Input taken by an earlier handler, such as a PUI dialog lying over the scene, is not offered
    // to QML as well.
    if (ea.getHandled())
        return false;
    if (!d->sceneReady())
        return false;

    const double ratio = d->mainWindow->devicePixelRatio();
    const float y = ea.getMouseYOrientation() == E::Y_INCREASING_UPWARDS ? float(ea.getWindowHeight()) - ea.getY()
                                                                         : ea.getY();
    // Events come in device pixels, possibly with y pointing up, while Qt wants logical pixels
    // with y down. In a window 900 high at ratio 2, a y-up event at (400, 700) has y = 900 - 700 =
    // 200 and becomes (200, 100); with the window at (100, 50), the screen point is (250, 125).
    const QPointF local(ea.getX() / ratio, y / ratio);
    const QPointF screen(ea.getWindowX() / ratio + local.x(), ea.getWindowY() / ratio + local.y());
    const Qt::KeyboardModifiers modifiers = quick_input::qtModifiers(unsigned(ea.getModKeyMask()));
    const Qt::MouseButtons held = quick_input::qtButtons(unsigned(ea.getButtonMask()));

    switch (type) {
    case E::PUSH:
    case E::RELEASE: {
        QMouseEvent event(type == E::PUSH ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, local,
                          screen, quick_input::qtButton(ea.getButton()), held, modifiers);
        QCoreApplication::sendEvent(d->quickWindow.get(), &event);
        // Qt leaves the event accepted only if an item took it. Returning that marks the event as
        // handled for the handlers that follow, so a click on an empty part of the scene still
        // reaches the 3D view.
        const bool consumed = event.isAccepted();
        // A click QML took ends a PUI field's key-taking, as a click on another widget does.
        if (consumed && type == E::PUSH)
            if (puObject* active = puActiveWidget())
                active->invokeDownCallback();
        return consumed;
    }
    case E::DRAG:
    case E::MOVE: {
        // A move has no button of its own, hence NoButton; the held buttons are what tell a drag
        // from a hover.
        QMouseEvent event(QEvent::MouseMove, local, local, screen, Qt::NoButton, held, modifiers);
        QCoreApplication::sendEvent(d->quickWindow.get(), &event);
        return event.isAccepted();
    }
    case E::KEYDOWN:
    case E::KEYUP: {
        // Without a focused item, keys are left to the simulator's own bindings.
        if (!d->quickWindow->activeFocusItem())
            return false;
        const quick_input::KeyEntry key = quick_input::lookupKey(ea.getKey());
        QKeyEvent event(type == E::KEYDOWN ? QEvent::KeyPress : QEvent::KeyRelease, key.qtKey, modifiers, key.text,
                        false, 1);
        QCoreApplication::sendEvent(d->quickWindow.get(), &event);
        return event.isAccepted();
    }
    default:
        // Double clicks, the wheel, resizes and the rest never reach QML.
        return false;
    }
}

// ---- QQuickDrawable --------------------------------------------------------------------------

QQuickDrawable::QQuickDrawable() : d(std::make_unique<QQuickDrawablePrivate>())
{
    // The scene can change between draws, so a display list would replay an old picture. DYNAMIC
    // data variance makes the viewer hold back the next update until this drawable has been drawn.
    setUseDisplayList(false);
    setSupportsDisplayList(false);
    setDataVariance(osg::Object::DYNAMIC);
    // Drawn over the whole window whatever the bound says.
    setCullingActive(false);
    // Bins draw in rising order, so a high number puts the QML above the camera's other content.
    getOrCreateStateSet()->setRenderBinDetails(1001, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);

    // Windows take the default format when they are constructed, so it must be set before setup
    // creates the QQuickWindow.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    QSurfaceFormat::setDefaultFormat(format);
    avRegisterQmlModule();
    registerReloadCommand();
}

QQuickDrawable::~QQuickDrawable()
{
    // After a reset the newer drawable is current, and the command and handler now serve it;
    // destroying the older one must not remove them.
    if (currentDrawable != this)
        return;
    currentDrawable = nullptr;
    removeReloadCommand();
    osg::ref_ptr<osgViewer::View> view;
    osg::ref_ptr<osgGA::GUIEventHandler> handler;
    // Both are observers, since the view or the handler may be gone before the drawable.
    if (d->view.lock(view) && d->eventHandler.lock(handler)) {
        auto& handlers = view->getEventHandlers();
        handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
    }
}

QQuickDrawable* QQuickDrawable::current() { return currentDrawable; }

QUrl QQuickDrawable::rootUrl()
{
    const std::string path = avGetString("/sim/gui/qml-root-path", "");
    if (path.empty())
        return {};
    // A relative path is resolved against the working directory: ui/Main.qml with the simulator
    // started in /opt/sim becomes /opt/sim/ui/Main.qml.
    return QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
}

bool QQuickDrawable::setup(osgViewer::GraphicsWindow* window, osgViewer::View* view)
{
    // Done before any check, so a failed set-up still replaces the earlier drawable, and the
    // reload command then finds an inert one.
    currentDrawable = this;
    if (!window || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        KS_LOG(KS_GUI, KS_ALERT, "Qt Quick layer inactive: there is no Qt GUI application or no window");
        return false;
    }
    d->mainWindow = aerovane::adoptOsgWindow(window);
    if (!d->mainWindow) {
        KS_LOG(KS_GUI, KS_ALERT, "Qt Quick layer inactive: Qt cannot wrap the window of kind " << window->className());
        return false;
    }
    d->ownsMainWindow = !aerovane::lendsQtObjects(window);
    d->mainWindow->setSurfaceType(QSurface::OpenGLSurface);
    // Set directly, as Qt may see no focus event for a window it merely wraps.
    QGuiApplicationPrivate::focus_window = d->mainWindow;
    d->graphicsContext = window;

    d->renderControl = std::make_unique<CustomRenderControl>(d->mainWindow);
    d->quickWindow = std::make_unique<QQuickWindow>(d->renderControl.get());
    // Otherwise Qt Quick would clear the framebuffer first and wipe out the 3D view already drawn
    // there.
    d->quickWindow->setClearBeforeRendering(false);
    d->qmlEngine = std::make_unique<QQmlEngine>();

    // Lets the root file import modules that lie beside it: for /data/ui/Main.qml the import path
    // is /data/ui.
    const std::string folder = KSPath(avGetString("/sim/gui/qml-root-path", "")).dir();
    KS_LOG(KS_GENERAL, KS_INFO, "Root QML dir:" << folder);
    if (!folder.empty())
        d->qmlEngine->addImportPath(QFileInfo(QString::fromStdString(folder)).absoluteFilePath());
    // Asynchronous creation, as in an asynchronous Loader, needs a controller to give it time, and
    // an engine made by hand has none.
    if (!d->qmlEngine->incubationController())
        d->qmlEngine->setIncubationController(d->quickWindow->incubationController());

    QObject::connect(d->renderControl.get(), &QQuickRenderControl::sceneChanged, d.get(),
                     &QQuickDrawablePrivate::onSceneChanged);
    QObject::connect(d->renderControl.get(), &QQuickRenderControl::renderRequested, d.get(),
                     &QQuickDrawablePrivate::onRenderRequested);

    if (view) {
        auto& handlers = view->getEventHandlers();
        // Handlers left by earlier drawables go first; two of them would call frame twice per
        // frame and send input to QML twice.
        handlers.erase(std::remove_if(handlers.begin(), handlers.end(),
                                      [](const osg::ref_ptr<osgGA::EventHandler>& handler) {
                                          return dynamic_cast<QuickEventHandler*>(handler.get()) != nullptr;
                                      }),
                       handlers.end());
        // After the overlays' handlers (the canvas windows' and PUI's, which put themselves
        // first), before the main window's, which takes every event it sees.
        osg::ref_ptr<QuickEventHandler> handler = new QuickEventHandler;
        const auto main = std::find_if(handlers.begin(), handlers.end(), [](const osg::ref_ptr<osgGA::EventHandler>& h) {
            return dynamic_cast<aerovane::AVEventHandler*>(h.get()) != nullptr;
        });
        // If the view has no main handler, find_if returns end() and the insertion simply appends.
        handlers.insert(main, handler.get());
        d->view = view;
        d->eventHandler = handler.get();
    }
    // No root item exists yet, so this sizes just the offscreen window; onComponentLoaded later
    // copies that size to the item.
    if (const osg::GraphicsContext::Traits* traits = window->getTraits())
        resize(traits->width, traits->height);
    return true;
}

void QQuickDrawable::setSource(const QUrl& url)
{
    if (!d->sceneReady())
        return;
    // Checked before anything is deleted, so a refused URL leaves the loaded scene in place.
    if (!readableRoot(url)) {
        KS_LOG(KS_GUI, KS_ALERT, "Qt Quick layer: refused to load " << url.toString().toStdString()
                                     << ": the root QML must lie in the data, aircraft or add-on folders");
        return;
    }
    // From here on the old scene is gone, even if the new file turns out to have errors.
    delete d->rootItem.data();
    d->rootItem = nullptr;
    d->rootComponent = std::make_unique<QQmlComponent>(d->qmlEngine.get(), url);
    // A component that is ready at once sends no later status change, so the handler is called
    // directly in that case.
    if (d->rootComponent->isLoading())
        QObject::connect(d->rootComponent.get(), &QQmlComponent::statusChanged, d.get(),
                         &QQuickDrawablePrivate::onComponentLoaded);
    else
        d->onComponentLoaded();
}

void QQuickDrawable::reload(const QUrl& url)
{
    if (!d->sceneReady())
        return;
    d->qmlEngine->clearComponentCache();
    setSource(url);
}

void QQuickDrawable::resize(int width, int height)
{
    if (!d->sceneReady())
        return;
    const QSize size = quick_input::logicalSize(width, height, d->mainWindow->devicePixelRatio());
    // The root item does not follow the window by itself, so both get the new size.
    if (d->rootItem)
        d->rootItem->setSize(QSizeF(size));
    d->quickWindow->setGeometry(0, 0, size.width(), size.height());
}

void QQuickDrawable::drawImplementation(osg::RenderInfo& renderInfo) const { d->render(renderInfo); }

void QQuickDrawable::syncRenderControl() { d->sync(); }

QQuickItem* QQuickDrawable::rootItem() const { return d->rootItem.data(); }

QQuickWindow* QQuickDrawable::quickWindow() const { return d->quickWindow.get(); }

bool QQuickDrawable::active() const { return d->sceneReady(); }

osg::ref_ptr<QQuickDrawable> avCreateQuickLayer(osgViewer::GraphicsWindow* window, osgViewer::View* view)
{
    if (avGetString("/sim/gui/qml-root-path", "").empty())
        return nullptr;
    // The process's one Qt application, made here when nothing needed Qt before.
    if (!QCoreApplication::instance())
        initApp(0, nullptr, false);
    osg::ref_ptr<QQuickDrawable> drawable = new QQuickDrawable;
    // A drawable whose set-up failed is still returned; it stays inert and draws nothing.
    if (drawable->setup(window, view))
        drawable->setSource(QQuickDrawable::rootUrl());
    return drawable;
}

namespace {

/// The renderer makes the layer through the viewer's maker once this library is linked.
struct LayerRegistration {
    // Runs during static initialisation, so the viewer can create and resize the layer through
    // these two functions without depending on this library.
    LayerRegistration()
    {
        aerovane::quickLayerMaker().create = [](osgViewer::GraphicsWindow* window, osgViewer::View* view) {
            return osg::ref_ptr<osg::Drawable>(avCreateQuickLayer(window, view).get());
        };
        aerovane::quickLayerMaker().resize = [](osg::Drawable* layer, int width, int height) {
            // A null layer or a drawable of another type fails the cast and is ignored.
            if (auto* drawable = dynamic_cast<QQuickDrawable*>(layer))
                drawable->resize(width, height);
        };
    }
} layerRegistration;

} // namespace

// Empty on purpose: a reference to this symbol makes the linker keep this object file from a
// static library, and with it the registration above.
extern "C" void av_link_quick_layer() {}
