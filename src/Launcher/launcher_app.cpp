/*
 * Brings up the one Qt application of the process, readies the launcher's settings and runs the
 * launcher window before or inside a flight. initApp does the groundwork in a fixed order: display
 * check, arguments, message handler, application, names, translations. runLauncherDialog then
 * prepares what the window relies on, shows it and turns the event loop's exit code into "start
 * the simulator" or not. The state shared between calls sits in a function-local AppState, and
 * theGlobalState carries scenery paths, package root and locale across to the simulator. The
 * functions that open the lock-file box or the launcher check for the application first and have
 * an answer ready when there is none.
 */
#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/addons/path_list_model.hpp"
#include "src/Launcher/argument_tokenizer.hpp"

#include "src/Launcher/aircraft/local_aircraft_cache.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/tips.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/launcher_main_window.hpp"
#include "src/Launcher/natural_earth_loader.hpp"
#include "src/Launcher/location/location_controller.hpp"

#include "src/Main/aircraft.hpp"
#include "src/Main/av_home.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/option_defaults.hpp"
#include "src/Main/options.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Network/http_client.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/package/root.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/x_window.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTimer>
#include <QTranslator>

#include <clocale>
#include <memory>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function; used inside
// a namespace, it would refer to a namespaced name that does not exist and fail to link.
static void initLauncherResources()
{
    Q_INIT_RESOURCE(launcher);
    Q_INIT_RESOURCE(launcher_translations);
}

namespace aerovane::launcher {

namespace {

// Keeps alive what QApplication holds by reference: it takes argc as a reference and keeps the
// argv pointer, so neither may be a local of initApp.
struct AppState {
    // Lives to the end of the process, exit handlers included (a lost display ends the
    // process through exit() while frames still use it).
    QApplication* app = nullptr;
    int argc = 0;
    std::vector<std::string> argvText;
    // Points into the strings of argvText, with a null pointer at the end. Changing argvText after
    // these are taken would leave the pointers dangling.
    std::vector<char*> argv;
    // Set only once a display has been found, so an initApp call that failed for want of one can
    // be repeated with success later.
    bool created = false;
    bool settingsPrepared = false;
};

AppState& state()
{
    static AppState s;
    return s;
}

// Returns a reference so that setRestartStarter can replace the function in place; until then it
// is the platform's startDetached.
std::function<bool(const std::vector<std::string>&)>& restartStarter()
{
    static std::function<bool(const std::vector<std::string>&)> starter = keelson::platform::startDetached;
    return starter;
}

// Installed by initApp as Qt's message handler. It maps Qt's severity to a log priority; KS_WARN
// stands as the start value for a type the switch does not list.
void forwardQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    ksDebugPriority priority = KS_WARN;
    switch (type) {
    case QtDebugMsg: priority = KS_DEBUG; break;
    case QtInfoMsg: priority = KS_INFO; break;
    case QtWarningMsg: priority = KS_WARN; break;
    case QtCriticalMsg: priority = KS_ALERT; break;
    case QtFatalMsg: priority = KS_POPUP; break;
    }
    // The check comes first so that the text is converted only for messages the log takes. Qt
    // leaves context.file null when a message carries no source position, hence the empty string.
    if (ksLogStream().wouldLog(KS_GUI, priority))
        ksLogStream().logCopyingFilename(KS_GUI, priority, context.file ? context.file : "", context.line,
                                         text.toStdString());
    // The message is logged before the process is ended, so the reason for the abort is on record.
    if (type == QtFatalMsg)
        std::abort();
}

// Looks in the compiled-in resources, so initLauncherResources must have run. QTranslator::load
// also tries shorter names: for "de_AT" it looks for "Aerovane_de_AT" and then for "Aerovane_de".
bool loadTranslation(QTranslator& translator, const QString& name)
{
    return translator.load(QStringLiteral("Aerovane_") + name, QStringLiteral(":/"));
}

// Goes through the user's languages in order of preference and stops at the first with a
// translation; if none has one, the English texts installed before stay in use.
void loadSystemLanguageTranslation()
{
    const QStringList languages = QLocale::system().uiLanguages();
    qWarning() << "UI languages:" << languages;
    for (const QString& language : languages) {
        // QLocale brings the entry into language_COUNTRY form: "de-AT" becomes "de_AT", and a bare
        // "de" gets its default country, "de_DE".
        const QString name = QLocale(language).name().replace(QLatin1Char('-'), QLatin1Char('_'));
        // Stays installed until the process ends.
        auto translator = std::make_unique<QTranslator>();
        // On failure the unique_ptr frees the translator at the end of the round; on success
        // release() gives it up, as installTranslator does not take ownership.
        if (loadTranslation(*translator, name)) {
            QCoreApplication::installTranslator(translator.release());
            return;
        }
    }
}

std::string argumentValue(const AppState& s, const std::string& prefix)
{
    return findArgValue(s.argc, s.argv.data(), prefix);
}

} // namespace

void initResources() { initLauncherResources(); }

// For the environment variable only its presence counts, not its value: AV_LAUNCHER=0 asks for the
// launcher as well.
bool launcherRequested(int argc, const char* const* argv)
{
    return hasArgument(argc, argv, "launcher") || keelson::platform::getEnv("AV_LAUNCHER").has_value();
}

// The first call that finds a display does the whole set-up; later calls skip to the settings. The
// caller's argv is copied, so it need not outlive the call.
void initApp(int argc, const char* const* argv, bool prepareSettings)
{
    AppState& s = state();
    if (!s.created) {
        // Without a display the Qt platform would end the process; the caller learns it from
        // the missing application.
        if (!keelson::platform::xDisplayReachable()) {
            KS_LOG(KS_GUI, KS_DEBUG, "no display: no Qt application");
            // Leaves before the settings are prepared too, even if the caller asked for them.
            return;
        }
        s.created = true;
        KS_GL_DRIVER_ALLOCATIONS;
        // Has to be in the environment before the application is made, since Qt reads its logging
        // rules while starting up.
        keelson::platform::setEnv("QT_LOGGING_RULES", "qt.qml.connections.warning=false");
        initLauncherResources();
        // Qt keeps the count and vector for the application's life.
        if (argc > 0 && argv)
            s.argvText.assign(argv, argv + argc);
        else
            s.argvText.assign({"vanesim"});
        // All strings are in place before any pointer is taken below; adding one afterwards could
        // move the others.
        s.argc = int(s.argvText.size());
        for (std::string& text : s.argvText)
            s.argv.push_back(text.data());
        s.argv.push_back(nullptr);
        qInstallMessageHandler(forwardQtMessage);
        // Qt heeds this attribute only if it is set before the application object exists.
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
        s.app = new QApplication(s.argc, s.argv.data());
        // QSettings objects made without arguments build their file name from the organisation and
        // application names, so both must be set before the first of them is used.
        QCoreApplication::setOrganizationName(QStringLiteral("Aerovane"));
        QCoreApplication::setApplicationName(QStringLiteral("Aerovane"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("vanesim.org"));
        QGuiApplication::setDesktopFileName(QStringLiteral("org.vanesim.Aerovane.desktop"));

        // English goes in first as the fallback. Qt searches translators in reverse order of
        // installation, so a language installed later wins and English fills its gaps.
        auto english = std::make_unique<QTranslator>(s.app);
        if (loadTranslation(*english, QStringLiteral("en_US")))
            QCoreApplication::installTranslator(english.release());
        else
            qWarning() << "Failed to load default (en) translations";

        // Reads the application's own copy of the arguments. The translation files use an
        // underscore, so "pt-BR" is looked up as "pt_BR".
        const QString language =
            QString::fromStdString(argumentValue(s, "--language")).replace(QLatin1Char('-'), QLatin1Char('_'));
        if (!language.isEmpty()) {
            auto chosen = std::make_unique<QTranslator>(s.app);
            const QString file = QStringLiteral("Aerovane_") + language;
            if (loadTranslation(*chosen, language)) {
                qInfo() << "Loaded translations based on --language from:" << file;
                QCoreApplication::installTranslator(chosen.release());
            } else {
                // A language asked for but not found leaves the texts in English; the system's
                // languages are not tried in its place.
                qInfo() << "--language was set, but no translations found at:" << file;
            }
        } else {
            loadSystemLanguageTranslation();
        }
        // Getting-started hints are written in English only.
        GettingStartedTip::setTipsAllowed(language.isEmpty() ? QLocale().name().startsWith(QLatin1String("en"))
                                                             : language.startsWith(QLatin1String("en")));
        qInfo() << "Getting-started hints" << (GettingStartedTip::tipsAllowed() ? "on" : "off");
        // Qt set the locale from the environment: numbers and sorting stay C's.
        std::setlocale(LC_NUMERIC, "C");
        std::setlocale(LC_COLLATE, "C");
    }
    // Outside the block above, so a later call can still prepare the settings when the first one
    // did not.
    if (prepareSettings)
        prepareLauncherSettings();
}

// Takes effect once. Without theGlobalState there is no user folder to point to, so it returns
// with the flag still unset and a later call can do the work.
void prepareLauncherSettings()
{
    AppState& s = state();
    if (s.settingsPrepared || !theGlobalState)
        return;
    s.settingsPrepared = true;
    // Saved locations in the settings hold quantities: their type must be known before the
    // settings file is first read.
    registerLocationStreamTypes();
    // Both calls only affect QSettings objects made afterwards; one made earlier would keep
    // reading and writing at the platform's default place.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(theGlobalState->getHomeDir().utf8Str()));
}

// Only gives message handling back to Qt. The created flag stays set, so a later initApp neither
// makes a second application nor installs the handler again.
void shutdownQtApp()
{
    if (!state().app)
        return;
    // The application stays to the end of the process: the flight's viewer windows may still
    // stand on it, and deleting it unloads the platform plugins under the blocks their
    // accessibility bridge keeps.
    qInstallMessageHandler(nullptr);
}

// ---- Graphics driver ------------------------------------------------------------------------

int classifyRenderer(const std::string& renderer, int majorVersion)
{
    // Compares the whole string, whereas the Intel test below looks at the start only, because
    // model names follow the maker's.
    if (renderer == "GDI Generic") {
        addCrashReportBreadcrumb("Detected GDI generic renderer", "info");
        return 2;
    }
    // rfind with position 0 is a "starts with" test. Only the major version counts: an Intel
    // renderer with major version 1 gives 3, with major version 2 it gives 0.
    if (renderer.rfind("Intel", 0) == 0 && majorVersion < 2) {
        addCrashReportBreadcrumb("Detected Intel < 2.1 renderer", "info");
        return 3;
    }
    return 0;
}

// Makes a throwaway context on an offscreen surface, so the driver is tried without a window
// appearing. The renderer string can be asked for only while the context is current.
int probeOpenGLDriver()
{
    KS_GL_DRIVER_ALLOCATIONS;
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create())
        return 1;
    QOffscreenSurface surface;
    // Takes the format the context really got, which may differ from the one requested, so that
    // surface and context match.
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface))
        return 1;
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // glGetString returns null on failure, and building a std::string from null in
    // classifyRenderer's argument would be undefined; this counts as no context.
    if (!renderer) {
        context.doneCurrent();
        return 1;
    }
    KS_LOG(KS_GUI, KS_INFO, "launcher: OpenGL renderer " << renderer);
    // Uses the version the driver granted, not the 2.1 asked for.
    const int result = classifyRenderer(renderer, context.format().majorVersion());
    context.doneCurrent();
    surface.destroy();
    return result;
}

// ---- Lock box and restart -------------------------------------------------------------------

LockFileChoice showLockFileDialog()
{
    KS_GL_DRIVER_ALLOCATIONS;
    addCrashReportBreadcrumb("showing lock-file dialog", "info");
    KS_LOG(KS_GUI, KS_INFO, "launcher: another copy holds the user folder: asking what to do");
    // A message box needs the widget application. Without it the answer is the one the Ok button
    // gives.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return LockFileChoice::Continue;
    QMessageBox box;
    box.setIconPixmap(QPixmap(QStringLiteral(":/app-icon-large")));
    box.setWindowTitle(QCoreApplication::translate("LockFileDialog", "Multiple copies of Aerovane running"));
    box.setText(QCoreApplication::translate(
        "LockFileDialog", "Aerovane has detected another copy is already running. This copy will run in read-only mode, "
                          "so downloads will not be possible, and settings will not be saved."));
    box.setInformativeText(QCoreApplication::translate(
        "LockFileDialog", "If you are sure another copy is not running on this computer, you can choose to reset the "
                          "lock file, and run this copy as normal. Alternatively, you can close this copy of the "
                          "software."));
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    QPushButton* reset = box.addButton(QMessageBox::Reset);
    QPushButton* close = box.addButton(QMessageBox::Close);
    box.setDefaultButton(ok);
    box.exec();
    // Compares button pointers, not exec's result. Whatever is neither Reset nor Close ends in
    // Continue, the default button's answer.
    if (box.clickedButton() == reset)
        return LockFileChoice::ResetLock;
    if (box.clickedButton() == close)
        return LockFileChoice::Quit;
    return LockFileChoice::Continue;
}

// An empty function puts the platform's startDetached back, so a test can undo its replacement by
// passing nullptr.
void setRestartStarter(std::function<bool(const std::vector<std::string>&)> starter)
{
    restartStarter() = starter ? std::move(starter) : keelson::platform::startDetached;
}

// The lock is given up before the new process starts: this one is still running then, and the new
// one would otherwise find the user folder held.
void restartWithLauncher()
{
    avCloseInstanceLock();
    if (!restartStarter()({QCoreApplication::applicationFilePath().toStdString(), "--launcher"}))
        KS_LOG(KS_GUI, KS_ALERT, "launcher: could not start the program again");
    // Only tells the event loop to end. runLauncherDialog sees -1, which is not above 0, and
    // returns false, so this process does not go on to fly. A failed start changes nothing in
    // this.
    QCoreApplication::exit(-1);
}

// ---- Before the launcher opens --------------------------------------------------------------

void applyLauncherSceneryPaths()
{
    if (!theGlobalState)
        return;
    // The list is rebuilt from nothing, so a repeated call does not add paths twice. The order is
    // the user's enabled folders, then the download folder's "Tilepull", then the data root's
    // "Scenery".
    theGlobalState->clearSceneryPaths();
    QSettings settings;
    for (const QString& path : PathListModel::readEnabledPaths(QStringLiteral("scenery-paths-v2")))
        theGlobalState->appendSceneryPath(KSPath::fromUtf8(path.toStdString()));
    QString download = settings.value(QStringLiteral("download-dir")).toString();
    if (download.isEmpty())
        download = QString::fromStdString(defaultDownloadDir().utf8Str());
    // With "download-dir" set to "/data/av" this is "/data/av/Tilepull". It is added only if it
    // exists and is not created here.
    const QDir tilepull(QDir(download).filePath(QStringLiteral("Tilepull")));
    if (tilepull.exists())
        theGlobalState->appendSceneryPath(KSPath::fromUtf8(tilepull.path().toStdString()));
    const KSPath scenery = theGlobalState->getDataRoot() / "Scenery";
    if (scenery.isDir())
        theGlobalState->appendSceneryPath(scenery);
}

// QT_TRANSLATE_NOOP only marks the texts for translation; translate() looks them up at each call,
// in the language installed by then. Rows are found by their phase number, so their order does not
// matter.
QString navCachePhaseLabel(int phase)
{
    static const struct {
        int phase;
        const char* label;
    } labels[] = {{1, QT_TRANSLATE_NOOP("initNavCache", "Reading airport data")},
                  {2, QT_TRANSLATE_NOOP("initNavCache", "Loading airports")},
                  {4, QT_TRANSLATE_NOOP("initNavCache", "Loading waypoint data")},
                  {3, QT_TRANSLATE_NOOP("initNavCache", "Loading navigation data")},
                  {5, QT_TRANSLATE_NOOP("initNavCache", "Loading point-of-interest data")}};
    for (const auto& entry : labels)
        if (entry.phase == phase)
            return QCoreApplication::translate("initNavCache", entry.label);
    return QCoreApplication::translate("initNavCache", "Initialising navigation data, this may take several minutes");
}

namespace {

// Minimum and maximum both 0 make the bar show activity without a percentage. The dialog is shown
// here, but the caller has to run exec() and end it with done().
std::unique_ptr<QProgressDialog> makeProgressDialog(const QString& label)
{
    auto dialog = std::make_unique<QProgressDialog>(label, QString(), 0, 0, nullptr,
                                                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                                        | Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setWindowTitle(navCachePhaseLabel(-1));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumWidth(600);
    // Without these two settings the dialog would reset and hide itself as soon as the value
    // reached the maximum, though further phases may follow.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setCancelButton(nullptr);
    dialog->show();
    return dialog;
}

} // namespace

// Runs up to two dialogs in turn: one waiting for another process, one for our own rebuild. Each
// exec() spins an event loop in which a timer does the polling.
void initNavCache()
{
    AVNavDataCache* cache = avEnsureNavDataCache();
    if (!cache)
        return;
    // otherProcessIsRebuilding is called through NavDataCache; for another kind of cache the cast
    // gives null and the wait is skipped.
    auto* navCache = dynamic_cast<NavDataCache*>(cache);
    if (navCache && navCache->otherProcessIsRebuilding()) {
        addCrashReportBreadcrumb("Launcher: showing wait for other process NavCache rebuild dialog", "info");
        auto dialog = makeProgressDialog(QCoreApplication::translate(
            "initNavCache", "Another copy of Aerovane is creating the navigation database. Waiting for it to finish."));
        QTimer timer;
        timer.setInterval(500);
        // The dialog as context object ties the connection to its life, so the lambda cannot run
        // after the dialog it uses is gone.
        QObject::connect(&timer, &QTimer::timeout, dialog.get(), [&] {
            if (!navCache->otherProcessIsRebuilding())
                dialog->done(0);
        });
        timer.start();
        dialog->exec();
        timer.stop();
        addCrashReportBreadcrumb("Launcher: done waiting for other process NavCache rebuild dialog", "info");
    }
    // Asked only after the wait, since the other process's work may have made a rebuild here
    // needless.
    if (!cache->isRebuildRequired())
        return;
    auto dialog = makeProgressDialog(navCachePhaseLabel(-1));
    dialog->setMaximum(100);
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, dialog.get(), [&] {
        // Called at each tick until it reports REBUILD_DONE, with its return value giving the
        // phase of the moment. Between ticks the event loop is free to repaint the dialog.
        const int phase = cache->rebuild();
        if (phase == REBUILD_DONE) {
            timer.stop();
            dialog->done(0);
            return;
        }
        const QString label = navCachePhaseLabel(phase);
        // Comparing first keeps the log to one line for a phase, where the timer would otherwise
        // write up to ten a second.
        if (dialog->labelText() != label) {
            dialog->setLabelText(label);
            KS_LOG(KS_GUI, KS_INFO, "launcher: navigation cache: " << label.toStdString());
        }
        // No percentage is shown while starting, so the bar goes back to plain activity; the other
        // branch restores the range of 100 before setting a value.
        if (phase == REBUILD_STARTING) {
            dialog->setValue(0);
            dialog->setMaximum(0);
        } else {
            dialog->setMaximum(100);
            dialog->setValue(cache->rebuildProgressPercent());
        }
    });
    timer.start();
    dialog->exec();
    timer.stop();
    addCrashReportBreadcrumb("Launcher nav-cache rebuild complete", "info");
    KS_LOG(KS_GUI, KS_INFO, "launcher: navigation cache rebuilt");
}

// ---- The launcher runs ----------------------------------------------------------------------

bool runLauncherDialog()
{
    // The GL driver's render threads and the desktop's session bus keep what they allocate
    // while the launcher's windows and dialogs show.
    KS_GL_DRIVER_ALLOCATIONS;
    // Returns true, as for a chosen flight, so a machine without a display still gets the
    // simulator.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: no Qt application (no display?): starting the simulator directly");
        return true;
    }
    if (probeOpenGLDriver() != 0) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: no usable OpenGL driver");
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Failed to find graphics drivers"),
                        QStringLiteral("This computer is missing suitable graphics drivers (OpenGL) to run Aerovane. "
                                       "Please download and install drivers from your graphics card vendor."),
                        QMessageBox::Ok);
        box.exec();
        return false;
    }
    applyLauncherSceneryPaths();
    initNavCache();

    Options* options = Options::instance();
    // A folder given on the command line wins: the page's control is switched off and the saved
    // one is not read. Otherwise the saved folder becomes the option before avInitPackageRoot
    // runs.
    if (options->isOptionSet("download-dir")) {
        LaunchConfig::setDownloadDirUIEnabled(false);
    } else {
        const QString dir = QSettings().value(QStringLiteral("download-dir")).toString();
        if (!dir.isEmpty())
            options->setOption("download-dir", dir.toStdString());
    }
    avInitPackageRoot();

    std::string language = options->valueForOption("language", "");
    // languageToString gives the English name of the language, such as "German", not a code such
    // as "de".
    if (language.empty())
        language = QLocale::languageToString(QLocale().language()).toStdString();
    theGlobalState->getLocale()->chooseLanguage(language);
    if (KSSharedPtr<pkg::Root> root = theGlobalState->getPackageRoot())
        root->setLocale(theGlobalState->getLocale()->getCurrentLanguage());

    // An "http" subsystem that is already registered is kept, so no second client is made.
    if (!theGlobalState->getSubsystem("http")) {
        auto* http = new AVHTTPClient;
        theGlobalState->addSubsystem("http", http, KSSubsystemMgr::GENERAL, 0);
        http->init();
    }

    // The maps' lines load while the launcher opens; the loader goes by itself once it has
    // handed them all over.
    QPointer<NaturalEarthDataLoaderThread> loader = new NaturalEarthDataLoaderThread;
    // The QPointer turns null when the loader deletes itself, which is how the code after the
    // event loop knows whether there is still one to stop.
    loader->start(QThread::InheritPriority);

    int code = 0;
    {
        // The surrounding block ends the window's life before the loader, the aircraft cache and
        // the scenery paths are taken down.
        LauncherMainWindow window(false);
        // A start location on the program's own command line wins over the Location page.
        bool locationGiven = false;
        for (const std::string& name : LauncherArgumentTokenizer::locationOptionNames())
            locationGiven = locationGiven || options->isOptionSet(name);
        window.controller()->location()->setLocationOnCommandLine(locationGiven);
        if (options->isOptionSet("enable-fullscreen"))
            window.showFullScreen();
        else
            window.show(); // it logs "launcher: window shown" with its first frame
        // Blocks until something calls exit: fly passes 1, quit 0 and restartWithLauncher -1.
        code = QCoreApplication::exec();
    }
    KS_LOG(KS_GUI, KS_INFO, "launcher: closed with " << code);
    // Whether the flight starts or the program ends, a loader still at work adds nothing
    // more: it is stopped after the file under way and goes with the lines it holds.
    if (loader) {
        loader->abandon();
        std::unique_ptr<NaturalEarthDataLoaderThread> stopped(loader.data());
    }
    LocalAircraftCache::destroyInstance(); // its scan stopped; the user's folders serve no more names
    // Covers both quitting (0) and restarting (-1); in neither case does this process fly.
    if (code <= 0)
        return false;
    // Reached only when a flight follows: the scenery paths and the locale filled for the launcher
    // are emptied before the caller goes on.
    theGlobalState->clearSceneryPaths();
    theGlobalState->getLocale()->clear();
    return true;
}

// Returns true only if the user chose to fly; false stands for quitting, no display or a launcher
// that is already open.
bool runInAppLauncherDialog()
{
    if (!QCoreApplication::instance()) {
        static const char* argv[] = {"vanesim", nullptr};
        initApp(1, argv, true);
    }
    // Also catches an initApp that found no display just above: instance() is then still null, and
    // so is the cast's result.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: no display to open the launcher on");
        return false;
    }
    // The open launcher runs the simulator's subsystems, so a server's client or a script
    // may ask for it again meanwhile: the open one is brought to the front instead of a
    // second one opening inside it.
    static LauncherMainWindow* open = nullptr;
    if (open) {
        KS_LOG(KS_GUI, KS_WARN, "launcher: already open in the flight");
        open->raise();
        open->requestActivate();
        return false;
    }
    KS_GL_DRIVER_ALLOCATIONS;
    LauncherMainWindow window(true);
    open = &window;
    // Clears the pointer however the function is left, an exception included. Declared after the
    // window, it is destroyed first, so "open" never points to a window already gone.
    struct Closed {
        ~Closed() { open = nullptr; }
    } closed;
    const bool fly = window.runModalInSimulator();
    KS_LOG(KS_GUI, KS_INFO, "launcher: closed in the flight, " << (fly ? "flying the new choice" : "nothing changed"));
    return fly;
}

} // namespace aerovane::launcher
