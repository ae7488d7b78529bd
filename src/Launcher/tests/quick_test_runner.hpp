// Runs one QML test document (QtTest's TestCase) in this test program's Qt application, with
// the launcher's QML types registered.
#pragma once

#include "src/Launcher/qml_module.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"

#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <string>
#include <vector>

namespace avtest {

/// The number of failed QML test functions (0 when all passed).
inline int runQmlTest(const std::string& file)
{
    // Fontconfig keeps its caches, made while the scene draws text, to the end of the process.
    KS_GL_DRIVER_ALLOCATIONS;
    aerovane::launcher::registerQmlModule();
    // Qt's offscreen platform has no OpenGL: the scene is drawn by Qt Quick's software renderer.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    const std::string path = std::string(KS_TEST_DIR) + "/qml/" + file;
    std::vector<std::string> args = {"av_launcher_qml", "-input", path};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return quick_test_main(int(args.size()), argv.data(), "av_launcher_qml", nullptr);
}

} // namespace avtest
