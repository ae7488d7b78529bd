// The launcher's hot paths against plain Qt doing the same without the launcher:
//  - a driven minute of the open launcher (12,000 turns of the event loop, each with the
//    5 ms subsystem step) against the same QML in a plain QQuickView whose loop turns as
//    often without the step;
//  - collecting 500 arguments from a page and handing them to the option store against
//    building the same QStringList of their texts.
// Everything runs on Qt's offscreen platform, on one thread.

#include "bench/common/ratio_reporter.hpp"

#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/launcher_controller.hpp"
#include "src/Launcher/launcher_main_window.hpp"
#include "src/Launcher/location/location_controller.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/options.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <QApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSettings>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kMinuteOfSteps = 60 * 1000 / 5;
constexpr int kArguments = 500;

struct World {
    World()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        static int argc = 1;
        static char name[] = "launcher_bench";
        static char* argv[] = {name, nullptr};
        // As the program's own, the application lives to the end of the process: deleted by
        // this object's exit handler, it would run Qt's post routines after the statics of the
        // Quick Controls loaded later are gone (the style's theme is deleted a second time).
        app = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Aerovane"));
        QCoreApplication::setApplicationName(QStringLiteral("Aerovane"));
        tmp = keelson::Dir::tempDir("launcher-bench");
        tmp.setRemoveOnDestroy();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(tmp.path().utf8Str()));
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(tmp.path());
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        aerovane::launcher::initResources();
    }
    QApplication* app = nullptr;
    keelson::Dir tmp;
    std::unique_ptr<AVGlobals> globals;
};

World& world()
{
    static World w;
    return w;
}

void BM_Launcher_IdleMinute(benchmark::State& state)
{
    world();
    LauncherMainWindow window(false);
    // The loop turns are driven here; the controller's own timer would add turns of its own.
    window.controller()->findChild<QTimer*>(QStringLiteral("subsystem-idle-timer"))->stop();
    for (auto _ : state) {
        for (int i = 0; i < kMinuteOfSteps; ++i) {
            window.controller()->idleStep();
            QCoreApplication::processEvents();
        }
    }
}

void BM_PlainView_IdleMinute(benchmark::State& state)
{
    world();
    // The same documents and context objects, without the launcher window or its pump.
    LauncherController controller(nullptr, nullptr);
    controller.findChild<QTimer*>(QStringLiteral("subsystem-idle-timer"))->stop();
    controller.restoreStartupState();
    aerovane::launcher::registerQmlModule();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:///"));
    QQmlContext* context = view.engine()->rootContext();
    context->setContextProperty(QStringLiteral("_launcher"), &controller);
    context->setContextProperty(QStringLiteral("_config"), controller.config());
    context->setContextProperty(QStringLiteral("_location"), controller.location());
    context->setContextProperty(QStringLiteral("_osName"), QStringLiteral("linux"));
    context->setContextProperty(QStringLiteral("_haveCompositor"), true);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:///qml/Launcher.qml")));
    for (auto _ : state) {
        for (int i = 0; i < kMinuteOfSteps; ++i)
            QCoreApplication::processEvents();
    }
}

QString argValue(int i) { return QStringLiteral("/sim/bench/value[%1]=%2").arg(i).arg(i * 3); }

void BM_Launcher_CollectAndHandOver(benchmark::State& state)
{
    world();
    LaunchConfig config;
    QObject::connect(&config, &LaunchConfig::collect, [&config] {
        for (int i = 0; i < kArguments; ++i)
            config.setArg(QStringLiteral("prop"), argValue(i));
    });
    for (auto _ : state) {
        config.clearArgs();
        Q_EMIT config.collect();
        config.applyToOptionStore();
        state.PauseTiming();
        Options::reset();
        state.ResumeTiming();
    }
}

void BM_QStringList_Build(benchmark::State& state)
{
    for (auto _ : state) {
        QStringList list;
        for (int i = 0; i < kArguments; ++i)
            list.push_back(QStringLiteral("--prop:") + argValue(i));
        benchmark::DoNotOptimize(list);
    }
}

BENCHMARK(BM_Launcher_IdleMinute)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PlainView_IdleMinute)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_Launcher_CollectAndHandOver)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_QStringList_Build)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Launcher_IdleMinute", "BM_PlainView_IdleMinute", "a driven minute of the open launcher (5 ms subsystem pump)",
         "the same QML in a plain QQuickView without the pump", 1.5},
        {"BM_Launcher_CollectAndHandOver", "BM_QStringList_Build", "collect and hand over 500 launch arguments",
         "building the same QStringList", 2.0},
    });
}
