#pragma once
// The in-window Qt Quick layer: a QML scene drawn over the 3D view inside the main window,
// with the main window's own OpenGL context; there is no second window. QQuickDrawable is
// a scene-graph drawable in the GUI camera (render bin 1001). Qt Quick renders through a
// render control on behalf of an offscreen QQuickWindow straight into the framebuffer the
// GUI camera draws. The layer's event handler, the last of the view's handlers, gives QML
// the mouse and keys no earlier handler took, processes the main thread's Qt events and
// drives Qt Quick's polish and sync once per frame in which the scene changed.
//
// The layer exists only when /sim/gui/qml-root-path names the root QML file, which must lie
// where the simulator may read (data, aircraft and add-on folders): its scripts run any
// command and write any property through "System". Where Qt cannot wrap the scene graph's
// window or adopt its GL context the layer stays inert, with one log line.
//
// One drawable is current at a time (the latest set up; a reset makes a new one): the
// command "reload-quick-gui" and the one event handler follow it.
//
// Threads: construction, set-up, loading, resizing, the event handler and the reload run
// on the main thread; the draw, the render control's first initialisation and the sync run
// on the graphics thread.

#include <osg/Drawable>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>

#include <QUrl>

#include <memory>

class QQuickDrawablePrivate;
class QQuickItem;
class QQuickWindow;

class QQuickDrawable : public osg::Drawable
{
public:
    QQuickDrawable();

    osg::Object* cloneType() const override { return nullptr; }
    osg::Object* clone(const osg::CopyOp&) const override { return nullptr; }
    bool isSameKindAs(const osg::Object* object) const override
    {
        return dynamic_cast<const QQuickDrawable*>(object) != nullptr;
    }
    const char* libraryName() const override { return "aerovane"; }
    const char* className() const override { return "QQuickDrawable"; }

    /// Attaches the layer to the graphics window and appends its event handler to the
    /// view's; false (the layer inert) when Qt cannot wrap the window or there is no Qt
    /// application.
    bool setup(osgViewer::GraphicsWindow* window, osgViewer::View* view);
    /// Loads the root QML from the URL, replacing what was loaded. A local file outside the
    /// readable folders is refused with a log line.
    void setSource(const QUrl& url);
    /// setSource after the engine's component cache is cleared: edits on disk are read.
    void reload(const QUrl& url);
    /// The main window's new size in device pixels.
    void resize(int width, int height);

    void drawImplementation(osg::RenderInfo& renderInfo) const override;

    /// The drawable the command and the event handler follow; null when none is set up.
    static QQuickDrawable* current();
    /// The local-file URL of /sim/gui/qml-root-path, made absolute.
    static QUrl rootUrl();

    // For tests and the benchmark.
    QQuickItem* rootItem() const;
    QQuickWindow* quickWindow() const;
    bool active() const;

protected:
    ~QQuickDrawable() override;

private:
    friend class QuickEventHandler;
    friend class QQuickDrawablePrivate;
    QQuickDrawablePrivate* privatePart() const { return d.get(); }
    /// The queued sync, on the graphics thread.
    void syncRenderControl();

    std::unique_ptr<QQuickDrawablePrivate> d;
};

/// The layer as the renderer makes it: when /sim/gui/qml-root-path is not empty, a drawable
/// set up on the window and the view and loaded from that path; null otherwise.
osg::ref_ptr<QQuickDrawable> avCreateQuickLayer(osgViewer::GraphicsWindow* window, osgViewer::View* view);
