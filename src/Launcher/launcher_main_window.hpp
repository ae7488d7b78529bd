#pragma once
// LauncherMainWindow: the launcher's top-level Qt Quick view. It makes the controller, the
// objects the QML reaches by name (`_launcher`, `_config`, `_location`, `_osName`,
// `_haveCompositor`), picks the QML file variants by whether Qt Quick Controls 2 is there,
// loads "qrc:///qml/Launcher.qml", reports loading failures in one box, records the graphics
// driver's identity for crash reports, has the controller save the launcher's state when the
// window closes, and logs "launcher: window shown" once its first frame is on the screen (its
// items laid out and drawn, so a click lands on what the user sees).
//
// Threads: GUI thread, except the scene-graph slot, which runs on the render thread.

#include <QQuickView>

#include <functional>

class LauncherController;

class LauncherMainWindow : public QQuickView
{
    Q_OBJECT
public:
    explicit LauncherMainWindow(bool inSimulator);
    ~LauncherMainWindow() override;

    LauncherController* controller() const { return _controller; }
    /// Shows the window and processes events until the user flies or quits in the simulator;
    /// true when the user flew.
    bool runModalInSimulator();

    /// How loading failures are shown (a modal box unless a test sets another).
    static void setFailureReporter(std::function<void(const QString& text)> reporter);

protected:
    bool event(QEvent* event) override;

private Q_SLOTS:
    void onQuickStatusChanged(QQuickView::Status status);
    void renderTheadSceneGraphInitialized();
    void onFrameSwapped();

private:
    LauncherController* _controller = nullptr;
    bool _shown = false;
};
