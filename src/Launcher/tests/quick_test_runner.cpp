#include "src/Launcher/tests/quick_test_runner.hpp"

#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <vector>

namespace avtest {

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    engine->rootContext()->setContextProperty(QStringLiteral("_launcher"), &launcher);
}

int runQmlTest(const std::string& file)
{
    // Fontconfig keeps its caches, made while the scene draws text, to the end of the process.
    KS_GL_DRIVER_ALLOCATIONS;
    aerovane::launcher::registerQmlModule();
    aerovane::launcher::initResources();
    // Qt's offscreen platform has no OpenGL: the scene is drawn by Qt Quick's software renderer.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    const std::string path = std::string(KS_TEST_DIR) + "/qml/" + file;
    std::vector<std::string> args = {"av_launcher_qml", "-input", path};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    QmlTestSetup setup;
    return quick_test_main_with_setup(int(args.size()), argv.data(), "av_launcher_qml", nullptr, &setup);
}

} // namespace avtest
