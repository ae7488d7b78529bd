#pragma once
// The Qt side of QQuickDrawable: the render control, the QML engine and root component, the
// offscreen Qt Quick window and the main window and GL context Qt sees. Private to the layer.

#include "src/GUI/quick/quick_drawable.hpp"

#include <osg/observer_ptr>
#include <osgGA/GUIEventHandler>

#include <QObject>
#include <QPointer>
#include <QQuickRenderControl>

#include <atomic>
#include <memory>

class QOpenGLContext;
class QQmlComponent;
class QQmlEngine;
class QWindow;

/// Qt asks the render control which window the offscreen scene renders into: the main one,
/// at offset (0, 0).
class CustomRenderControl : public QQuickRenderControl
{
    Q_OBJECT
public:
    explicit CustomRenderControl(QWindow* mainWindow) : _mainWindow(mainWindow) {}
    QWindow* renderWindow(QPoint* offset) override;

private:
    QWindow* _mainWindow;
};

class QQuickDrawablePrivate : public QObject
{
    Q_OBJECT
public:
    QQuickDrawablePrivate();
    ~QQuickDrawablePrivate() override;

    bool sceneReady() const { return quickWindow != nullptr; }
    /// The FRAME step on the main thread: pending Qt events, then polish and a queued sync
    /// when the scene changed.
    void frame();
    /// The sync, on the graphics thread.
    void sync();
    /// The draw, on the graphics thread.
    void render(osg::RenderInfo& renderInfo);

    std::unique_ptr<CustomRenderControl> renderControl;
    std::unique_ptr<QQmlComponent> rootComponent;
    std::unique_ptr<QQmlEngine> qmlEngine;
    bool sceneDirty = true;
    QPointer<QQuickItem> rootItem;
    std::unique_ptr<QQuickWindow> quickWindow;
    QWindow* mainWindow = nullptr;
    bool ownsMainWindow = false;
    QOpenGLContext* qtContext = nullptr;
    bool ownsContext = false;
    osg::observer_ptr<osgViewer::GraphicsWindow> graphicsContext;
    std::atomic<bool> initialised{false};
    /// Adopting the GL context failed: the layer draws nothing.
    std::atomic<bool> contextFailed{false};
    bool renderRequestLogged = false;
    osg::observer_ptr<osgViewer::View> view;
    osg::observer_ptr<osgGA::GUIEventHandler> eventHandler;

public Q_SLOTS:
    void onComponentLoaded();
    void initRenderControl();
    void onSceneChanged();
    void onRenderRequested();
    void onWindowActiveFocusItemChanged();
};

/// Gives QML the events no earlier handler took; drives the current drawable's frame step.
class QuickEventHandler : public osgGA::GUIEventHandler
{
public:
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, osg::Object* object,
                osg::NodeVisitor* visitor) override;
    using osgGA::GUIEventHandler::handle;
};
