// The one Qt application of this test program. Qt allows one application a process, and the
// first one fixes the platform plug-in and Qt Quick's renderer: a model test that made a bare
// QCoreApplication, or a picture test that made a GUI application of its own, left every later
// suite of the same run with an application it could not draw with. So every suite asks for
// this one: a GUI application on an X server of the program's own, drawing Qt Quick with the
// software renderer, alive to the end of the program.
#pragma once

#include "keelson/platform/virtual_display.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

namespace avtest {

/// False when no X server could be started for it.
inline bool ensureTestApplication()
{
    if (QCoreApplication::instance())
        return true;
    // Kept, like the application: ended at exit while Qt's event thread still reads from it,
    // the server would break a connection Qt still holds. It ends with the process.
    static keelson::platform::VirtualDisplay* display = keelson::platform::VirtualDisplay::start().release();
    if (!display)
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "av_launcher_aircraft_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv); // lives to the end of the program
    return true;
}

} // namespace avtest
