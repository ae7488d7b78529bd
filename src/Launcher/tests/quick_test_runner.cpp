#include "src/Launcher/tests/quick_test_runner.hpp"

#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/process.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <vector>

namespace avtest {

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    engine->rootContext()->setContextProperty(QStringLiteral("_launcher"), &launcher);
}

namespace {

/// The current test run again alone in a new process of this program: its exit status.
int runCurrentTestAlone()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::optional<std::string> self = keelson::platform::executablePath();
    if (!test || !self) {
        std::cerr << "a second QML test document in one process, and no way to run it in another\n";
        return 1;
    }
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (::testing::GTEST_FLAG(filter) == name) {
        std::cerr << "one test ran two QML test documents: Qt Quick Test captures messages for one\n";
        return 1;
    }
    std::string output;
    const int status = keelson::platform::runProgram({*self, "--gtest_filter=" + name}, &output);
    if (status != 0)
        std::cerr << output;
    return status;
}

} // namespace

int runQmlTest(const std::string& file)
{
    // Qt Quick Test starts capturing messages once a process, so the documents of a second run
    // would never see the warnings they expect: a later document runs its test in a new process.
    static bool ranHere = false;
    if (ranHere)
        return runCurrentTestAlone();
    ranHere = true;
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
