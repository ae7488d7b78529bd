// Kept apart from the Qt graphics window: the X11 and GLX headers' macros (KeyPress, None,
// Bool) clash with Qt's event names.
#include "src/Viewer/graphics_window_qt5.hpp"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QVariant>
#include <QWindow>
#include <QtPlatformHeaders/QGLXNativeContext>

#include <osgViewer/api/X11/GraphicsWindowX11>

#include <memory>

namespace aerovane {

// True means the adopt functions below return the window's existing Qt objects; for an X11 window
// they build new wrappers.
bool lendsQtObjects(const osg::GraphicsContext* context)
{
    return dynamic_cast<const GraphicsWindowQt5*>(context) != nullptr;
}

QWindow* adoptOsgWindow(osgViewer::GraphicsWindow* window)
{
    if (auto* qt = dynamic_cast<GraphicsWindowQt5*>(window))
        return qt->window();
    auto* x11 = dynamic_cast<osgViewer::GraphicsWindowX11*>(window);
    // The X11 window id is zero until the window exists, and it means something to Qt only on its
    // "xcb" platform. On "wayland", for example, the result is null.
    if (!x11 || !x11->getWindow() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return QWindow::fromWinId(WId(x11->getWindow()));
}

QOpenGLContext* adoptOsgContext(osg::GraphicsContext* context)
{
    if (auto* qt = dynamic_cast<GraphicsWindowQt5*>(context))
        return qt->context();
    auto* x11 = dynamic_cast<osgViewer::GraphicsWindowX11*>(context);
    if (!x11 || !x11->getContext() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())
        || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // The unique_ptr frees the wrapper if create() fails; on success release() hands it to the
    // caller, who must delete it.
    auto adopted = std::make_unique<QOpenGLContext>();
    // The handle has to be set before create(), which then wraps the existing GLX context instead
    // of making a new one.
    adopted->setNativeHandle(
        QVariant::fromValue(QGLXNativeContext(x11->getContext(), x11->getDisplay(), x11->getWindow())));
    if (!adopted->create())
        return nullptr;
    return adopted.release();
}

} // namespace aerovane
