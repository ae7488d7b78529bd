/*
 * Hosts the launcher's QML interface in a window, either for the stand-alone program or as a modal
 * step inside the simulator. The constructor creates the controller, restores its state, publishes
 * it and its helpers to QML as context properties, and loads the root document last. From then on
 * Qt signals drive the rest: load errors go to a reporter or a message box, the first frame is
 * logged, and the render thread records the graphics driver for crash reports. In the simulator a
 * nested event loop runs until the controller or a closed window ends it.
 */
#include "src/Launcher/launcher_main_window.hpp"

#include "src/Launcher/addons/addons_controller.hpp"
#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/launcher_notifications.hpp"
#include "src/Launcher/launcher_package_delegate.hpp"
#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Launcher/update_checker.hpp"
#include "src/Launcher/weather_scenarios.hpp"

#include "src/Main/crash_report.hpp"

#include "keelson/debug/logstream.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlFileSelector>

namespace {

// Holds the one reporter shared by all windows. While it is empty, load failures open a message
// box; setting an empty function brings that back.
std::function<void(const QString&)>& failureReporter()
{
    static std::function<void(const QString&)> reporter;
    return reporter;
}

// Finds out by trial whether Qt Quick Controls 2 is usable: a missing module shows up as a compile
// error, and a type that compiles but can't be instantiated also counts as absent.
bool haveQuickControls2(QQmlEngine* engine)
{
    QQmlComponent probe(engine);
    probe.setData("import QtQuick.Controls 2.0\nScrollBar {}\n", QUrl());
    if (probe.isError())
        return false;
    QObject* instance = probe.create();
    if (!instance)
        return false;
    instance->deleteLater();
    return true;
}

// glGetString returns null on failure, and building a std::string from null is undefined, so
// callers get an empty string instead.
const char* glString(QOpenGLFunctions* gl, GLenum name)
{
    const auto* text = reinterpret_cast<const char*>(gl->glGetString(name));
    return text ? text : "";
}

} // namespace

void LauncherMainWindow::setFailureReporter(std::function<void(const QString&)> reporter)
{
    failureReporter() = std::move(reporter);
}

LauncherMainWindow::LauncherMainWindow(bool inSimulator) : QQuickView()
{
    setTitle(QStringLiteral("Aerovane ") + QStringLiteral(VANESIM_VERSION));
    _controller = new LauncherController(this, this);
    aerovane::launcher::registerQmlModule();
    // The direct connection runs the slot on the thread that emits the signal, where the OpenGL
    // context is current. Queued to the GUI thread, it could find no current context.
    connect(this, &QQuickWindow::sceneGraphInitialized, this, &LauncherMainWindow::renderTheadSceneGraphInitialized,
            Qt::DirectConnection);
    // The render thread tells of each frame; the first one is told on the GUI thread.
    connect(this, &QQuickWindow::frameSwapped, this, &LauncherMainWindow::onFrameSwapped, Qt::QueuedConnection);

    if (!inSimulator) {
        auto* quitAction = new QAction(this);
        quitAction->setMenuRole(QAction::QuitRole);
        quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
        connect(quitAction, &QAction::triggered, _controller, &LauncherController::quit);
    }

    const bool controls2 = haveQuickControls2(engine());
    // Connected before setSource, so that an error raised while the document loads still reaches
    // the slot.
    connect(this, &QQuickView::statusChanged, this, &LauncherMainWindow::onQuickStatusChanged);
    _controller->restoreStartupState();
    setResizeMode(QQuickView::SizeRootObjectToView);
    engine()->addImportPath(QStringLiteral("qrc:///"));
    auto* selector = new QQmlFileSelector(engine(), this);
    selector->setExtraSelectors(controls2 ? QStringList{QStringLiteral("qt56"), QStringLiteral("qt57")}
                                          : QStringList{QStringLiteral("qt56")});

    // These names have to exist before setSource, because the QML bindings look them up as the
    // document is created.
    QQmlContext* context = engine()->rootContext();
    context->setContextProperty(QStringLiteral("_launcher"), _controller);
    context->setContextProperty(QStringLiteral("_config"), _controller->config());
    context->setContextProperty(QStringLiteral("_location"), _controller->location());
    context->setContextProperty(QStringLiteral("_osName"), QStringLiteral("linux"));
    context->setContextProperty(QStringLiteral("_haveCompositor"), true);
    // The notification queue first: the update check posts to it.
    context->setContextProperty(QStringLiteral("_notifications"), new LauncherNotificationsController(this, engine()));
    context->setContextProperty(QStringLiteral("_packages"), new LauncherPackageDelegate(this));
    UpdateChecker::registerQmlType();
    context->setContextProperty(QStringLiteral("_updates"), new UpdateChecker(this));
    context->setContextProperty(QStringLiteral("_weatherScenarios"), new aerovane::WeatherScenariosModel(this));
    // In the simulator the property exists but is null, so QML using it has to allow for that.
    context->setContextProperty(QStringLiteral("_addOns"), inSimulator ? nullptr : new AddOnsController(this, _controller->config()));
    setSource(QUrl(QStringLiteral("qrc:///qml/Launcher.qml")));
}

LauncherMainWindow::~LauncherMainWindow() = default;

bool LauncherMainWindow::event(QEvent* event)
{
    // Settings are saved before the base class handles the close.
    if (event->type() == QEvent::Close)
        _controller->saveSettings();
    return QQuickView::event(event);
}

void LauncherMainWindow::onQuickStatusChanged(QQuickView::Status status)
{
    if (status != QQuickView::Error)
        return;
    QString errors;
    for (const QQmlError& error : this->errors())
        errors += QLatin1Char('\n') + error.toString();
    KS_LOG(KS_GUI, KS_ALERT, "launcher: the user interface failed to load:" << errors.toStdString());
    const QString text =
        tr("Problems occurred loading the user interface. This is usually due to missing modules on your system. "
           "Please report this error to the Aerovane developer list or forum, and take care to mention your system "
           "distribution, etc. Please also include the information provided below.\n")
        + errors;
    if (failureReporter()) {
        failureReporter()(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("UI loading failures."), text, QMessageBox::Ok);
    box.exec();
}

// The window counts as shown once its first frame is swapped: before that its layouts may not
// have placed their items yet (they are laid out just before a frame is drawn), so a click
// that came sooner could miss the control drawn under it.
void LauncherMainWindow::onFrameSwapped()
{
    // frameSwapped keeps arriving for every frame; the flag limits the breadcrumb and log line to
    // one per window.
    if (_shown)
        return;
    _shown = true;
    addCrashReportBreadcrumb("Launcher: window shown", "info");
    KS_LOG(KS_GUI, KS_INFO, "launcher: window shown");
}

void LauncherMainWindow::renderTheadSceneGraphInitialized()
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        KS_LOG(KS_GUI, KS_WARN, "renderTheadSceneGraphInitialized: No current OpenGL context");
        return;
    }
    QOpenGLFunctions* gl = context->functions();
    const std::string renderer = glString(gl, GL_RENDERER);
    setCrashReportTag("qt-gl-vendor", glString(gl, GL_VENDOR));
    setCrashReportTag("qt-gl-renderer", renderer.c_str());
    setCrashReportTag("qt-gl-version", glString(gl, GL_VERSION));
    setCrashReportTag("qt-glsl-version", glString(gl, GL_SHADING_LANGUAGE_VERSION));
    static const char* const moduleTypes[] = {"Desktop", "GLES 2", "GLES 1"};
    const int type = int(QOpenGLContext::openGLModuleType());
    // A value outside the table falls back to entry 0: type 1 gives "GLES 2", while 3 or -1 would
    // give "Desktop".
    setCrashReportTag("qt-gl-module-type", moduleTypes[type >= 0 && type < 3 ? type : 0]);
}

bool LauncherMainWindow::runModalInSimulator()
{
    _controller->setInAppMode();
    show();
    // WaitForMoreEvents sleeps until something happens, so the loop doesn't spin, and both
    // conditions are tested again after each batch of events. The window must be shown first, or
    // isVisible would end the loop at once.
    while (_controller->keepRunningInAppMode() && isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The controller's result starts out true, so it can't be trusted alone: if the window is
    // closed while the controller still wants to run, the second test makes the answer false.
    return _controller->inAppResult() && !_controller->keepRunningInAppMode();
}
