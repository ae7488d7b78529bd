/*
 * Keeps the process's one viewer and the GUI event handler as shared state and drives them through
 * start-up, frames and shutdown. avOSOpenWindow must come first: it installs the windowing system
 * and makes the event handler that avOSCreateViewer uses unchecked. avOSInit then fetches the
 * property nodes on which the frame statistics and the deferred swap depend. In avOSFrame control
 * runs from the idle handler through the renderer or view update to the viewer's event, update and
 * drawing traversals. The end of the viewer, from whichever side, is passed on through
 * avRequestExit with the stored exit status.
 */
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/gl_driver_allocations.hpp"
#include "src/Viewer/graphics_window_qt5.hpp"
#include "src/Viewer/graphics_window_x11.hpp"

#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/view.hpp"
#include "src/Viewer/window_builder.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/util/update_visitor.hpp"
#include "keelson/timing/timestamp.hpp"

#include <osg/DisplaySettings>
#include <osg/Group>
#include <osg/Notify>
#include <osgDB/DatabasePager>

#include <algorithm>
#include <cctype>
#include <cstring>


namespace {

using aerovane::AVEventHandler;
using aerovane::CameraGroup;
using aerovane::WindowBuilder;
using aerovane::WindowSystemAdapter;

osg::ref_ptr<osgViewer::Viewer> viewer;
osg::ref_ptr<AVEventHandler> eventHandler;
// The status avOSFrame passes on whenever it finds the viewer done. It stays 0 when windows are
// simply closed; avOSExit replaces it, so the later request from the frame loop repeats the same
// status.
int exitStatus = 0;
bool useQt = false;
int currentCursor = 0;
// The window rectangle to return to when leaving full screen. avOSFullScreen overwrites it on
// entering; the initial values serve a window that was already undecorated at the first toggle,
// which then becomes 800 by 600 at 0, 0.
int savedX = 0, savedY = 0, savedWidth = 800, savedHeight = 600;
// Null until avOSInit and again after avOSCloseWindow, so their users test them before reading.
KSPropertyNode_ptr hostAvg, frameCount, hostTotal, frameCountReset, frameWait;
KSPropertyNode_ptr positionFinalized;
KSPropertyNode_ptr deferredSwap;

// A non-null result also proves that theGlobalState is set; avOSInit relies on that after its
// single check.
KSPropertyNode* root() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

// Carries changes of the notify-level property over to the library. Unknown text ends up as the
// warning level through avNotifyLevelFromText.
class NotifyLevelListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override
    {
        osg::setNotifyLevel(osg::NotifySeverity(avNotifyLevelFromText(node->getStringValue())));
    }
};

// Accessors of the display settings the properties are tied to.
template <typename T, T (osg::DisplaySettings::*Get)() const, void (osg::DisplaySettings::*Set)(T)>
class DisplaySetting : public KSRawValue<T>
{
public:
    T getValue() const override { return (osg::DisplaySettings::instance().get()->*Get)(); }
    bool setValue(T value) override
    {
        (osg::DisplaySettings::instance().get()->*Set)(value);
        return true;
    }
    // The accessors hold no state, since the getter and setter are template arguments and the
    // settings object is looked up on each call. A fresh object is therefore a full clone.
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<DisplaySetting>(); }
};

// Offers the stereo mode, which the library keeps as a flag plus an enumeration, as one text
// property.
class StereoModeValue : public KSRawValue<const char*>
{
public:
    const char* getValue() const override
    {
        // The text is kept in a member because only a pointer is returned: a local string would be
        // gone before the caller read it. The pointer holds until the next getValue on the same
        // object.
        _text = avGetStereoMode();
        return _text.c_str();
    }
    bool setValue(const char* value) override
    {
        // A null pointer becomes the empty text, which matches no mode name and so turns stereo
        // off.
        avSetStereoMode(value ? value : "");
        return true;
    }
    std::unique_ptr<KSRaw> clone() const override { return std::make_unique<StereoModeValue>(); }

private:
    mutable std::string _text;
};

// Binds one display setting to its property, creating the node if needed. A failure is only
// logged, and the remaining settings are still tied.
template <class Raw>
void tieDisplay(KSPropertyNode* r, const char* name)
{
    const std::string path = std::string("/sim/rendering/osg-displaysettings/") + name;
    // avOSInit runs again after a full reset, when the node may still carry the earlier tie; that
    // one is released before the new one is made.
    KSPropertyNode* node = r->getNode(path, true);
    if (node->isTied())
        node->untie();
    Raw raw;
    if (!node->tie(raw, true))
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << " to object methods");
}

// The order is that of osg::DisplaySettings::StereoMode, because the index is cast to and from the
// enumeration: LEFT_EYE at index 4 is mode 4. Inserting or reordering a name would select the
// wrong mode.
const char* const kStereoModes[] = {"QUAD_BUFFER",      "ANAGLYPHIC",          "HORIZONTAL_SPLIT",
                                    "VERTICAL_SPLIT",   "LEFT_EYE",            "RIGHT_EYE",
                                    "HORIZONTAL_INTERLACE", "VERTICAL_INTERLACE", "CHECKERBOARD"};

KSTimeStamp (*frameClock)() = nullptr;
KSTimeStamp frameNow() { return frameClock ? frameClock() : KSTimeStamp::now(); }

// The time the idle handler spent showing the frame drawn before it (a paced wait shows it
// first): the swap's, not the simulation's.
KSTimeStamp presentingInIdle;

// Installed by avOSInit as the frame presenter, so a paced wait can show the deferred frame before
// it sleeps. The time is added only when a frame was really shown, and updateFrameStatistics takes
// it off the idle time.
void presentPendingFrame()
{
    if (!viewer)
        return;
    const KSTimeStamp start = frameNow();
    if (aerovane::presentDeferredX11Frames(*viewer))
        presentingInIdle += frameNow() - start;
}

// Adds one idle call to the running average of host time. With a total of 60 ms over 4 frames, an
// idle call of 28 ms that spent 3 ms presenting and 5 ms waiting gives elapsed 25, adds 20, and
// leaves 80 over 5 frames: an average of 16 ms.
void updateFrameStatistics(const KSTimeStamp& start)
{
    // Frames before the position is final are left out, so the loading phase does not weigh on the
    // average.
    if (!positionFinalized || !positionFinalized->getBoolValue() || !hostAvg || !frameCount || !hostTotal
        || !frameCountReset)
        return;
    int count = frameCount->getIntValue();
    double total = hostTotal->getDoubleValue();
    if (frameCountReset->getBoolValue()) {
        frameCountReset->setBoolValue(false);
        count = 0;
        total = 0;
    }
    // Truncated to whole milliseconds: an idle call of 0.9 ms counts as 0 and adds neither time
    // nor a frame.
    const int elapsed = int((frameNow() - start - presentingInIdle).toSecs() * 1000.0);
    const int wait = frameWait ? frameWait->getIntValue() : 0;
    if (elapsed > 0) {
        total += elapsed - wait;
        hostTotal->setDoubleValue(total);
        frameCount->setIntValue(++count);
        hostAvg->setDoubleValue(total / count);
    }
}

/// True when the viewer had windows and every one of them has been given up (another
/// program destroyed it). Such a viewer must not be realized again: the library would open a
/// new window across all screens in their place.
bool allWindowsGone(osgViewer::ViewerBase& v)
{
    // The first list holds every context the viewer knows, the second only those still valid. A
    // viewer that never had a window gives two empty lists and false, so its first realize can go
    // ahead.
    osgViewer::ViewerBase::Contexts all, valid;
    v.getContexts(all, false);
    v.getContexts(valid, true);
    return !all.empty() && valid.empty();
}

} // namespace

// ---- tables -------------------------------------------------------------------------------

int avCursorForCode(int code)
{
    using W = osgViewer::GraphicsWindow;
    // Codes outside 0 to 12 fall back to the inherited cursor, so 99 leaves the shape to the
    // parent window.
    switch (code) {
    case 0: return W::NoCursor;
    case 1: return W::RightArrowCursor;
    case 2: return W::WaitCursor;
    case 3: return W::CrosshairCursor;
    case 4: return W::LeftRightCursor;
    case 5: return W::TopSideCursor;
    case 6: return W::BottomSideCursor;
    case 7: return W::LeftSideCursor;
    case 8: return W::RightSideCursor;
    case 9: return W::TopLeftCorner;
    case 10: return W::TopRightCorner;
    case 11: return W::BottomLeftCorner;
    case 12: return W::BottomRightCorner;
    default: return W::InheritCursor;
    }
}

// The comparison is case-sensitive, and anything unmatched, the empty text included, gives
// SingleThreaded. That is also the one model under which avOSFrame defers the swap.
osgViewer::ViewerBase::ThreadingModel avThreadingModelFromText(const std::string& text)
{
    using V = osgViewer::ViewerBase;
    if (text == "AutomaticSelection")
        return V::AutomaticSelection;
    if (text == "CullDrawThreadPerContext")
        return V::CullDrawThreadPerContext;
    if (text == "DrawThreadPerContext")
        return V::DrawThreadPerContext;
    if (text == "CullThreadPerCameraDrawThreadPerContext")
        return V::CullThreadPerCameraDrawThreadPerContext;
    return V::SingleThreaded;
}

int avNotifyLevelFromText(const std::string& text)
{
    std::string lower = text;
    // The character goes through unsigned char because std::tolower is undefined for negative
    // values, which a plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "fatal")
        return osg::FATAL;
    if (lower == "warn")
        return osg::WARN;
    if (lower == "notice")
        return osg::NOTICE;
    if (lower == "info")
        return osg::INFO;
    if (lower == "debug" || lower == "debug-info")
        return osg::DEBUG_INFO;
    return osg::WARN;
}

std::string avGetStereoMode()
{
    // The stereo flag decides first: a stored mode counts for nothing while stereo is off. The
    // range check keeps a mode beyond the table from indexing past its end.
    const osg::DisplaySettings* ds = osg::DisplaySettings::instance().get();
    const int mode = int(ds->getStereoMode());
    if (!ds->getStereo() || mode < 0 || mode >= int(std::size(kStereoModes)))
        return "OFF";
    return kStereoModes[mode];
}

// Names must match the table exactly. "OFF", the empty text and unknown names all reach the end,
// where stereo is switched off and the mode goes back to index 0.
void avSetStereoMode(const std::string& mode)
{
    osg::DisplaySettings* ds = osg::DisplaySettings::instance().get();
    for (int i = 0; i < int(std::size(kStereoModes)); ++i)
        if (mode == kStereoModes[i]) {
            ds->setStereo(true);
            ds->setStereoMode(osg::DisplaySettings::StereoMode(i));
            return;
        }
    ds->setStereo(false);
    ds->setStereoMode(osg::DisplaySettings::StereoMode(0));
}

void NotifyLogger::notify(osg::NotifySeverity severity, const char* message)
{
    if (std::strstr(message, "the final reference count was")) {
        // A scene object was deleted while something still used it: going on would draw
        // from freed memory.
        KS_LOG(KS_OPENGL, KS_ALERT, message);
        throw ks_exception(message);
    }
    // Library messages usually end in a newline, which the log line does not need: "abc\n" becomes
    // "abc". The search runs from the end, so earlier newlines of a multi-line message stay.
    std::string text = message;
    if (const size_t cut = text.rfind('\n'); cut != std::string::npos)
        text.resize(cut);
    // Severities not listed below, such as fatal, are logged as alerts.
    ksDebugPriority priority = KS_ALERT;
    switch (severity) {
    case osg::WARN: priority = KS_WARN; break;
    case osg::NOTICE:
    case osg::INFO: priority = KS_INFO; break;
    case osg::DEBUG_INFO:
    case osg::DEBUG_FP: priority = KS_DEBUG; break;
    default: priority = KS_ALERT; break;
    }
    KS_LOG(KS_OSG, priority, text);
}

// ---- life cycle -----------------------------------------------------------------------------

osgViewer::Viewer* avOSViewer() { return viewer.get(); }
AVEventHandler* avOSEventHandler() { return eventHandler.get(); }

// Chooses the windowing system before any window exists, as the library asks the installed one
// whenever a context is made. The command line arguments are not used.
void avOSOpenWindow(int, char**)
{
    KSPropertyNode* r = root();
    useQt = r && r->getBoolValue("/sim/rendering/graphics-window-qt", false);
    if (useQt) {
        KS_LOG(KS_OPENGL, KS_INFO, "Using Qt implementation of GraphicsWindow");
        aerovane::Qt5WindowingSystem::install();
    } else {
        KS_LOG(KS_OPENGL, KS_INFO, "Using stock OSG implementation of GraphicsWindow");
        aerovane::installX11WindowingSystem();
    }
    if (r)
        r->setDoubleValue("/sim/rendering/gui-pixel-ratio", 1.0);
    // A handler from an earlier call is kept, and with it the key and mouse handlers registered on
    // it.
    if (!eventHandler)
        eventHandler = new AVEventHandler;
    eventHandler->setChangeStatsCameraRenderOrder(true);
    WindowSystemAdapter::setWSA(new WindowSystemAdapter);
}

// Builds the viewer and its windows but does not realize them; the first avOSFrame does that. The
// event handler and the window adapter must already exist from avOSOpenWindow.
void avOSCreateViewer(bool stencil)
{
    osg::setNotifyHandler(new NotifyLogger);
    viewer = new osgViewer::Viewer;
    // The viewer pages with the scenery's own pager, so tiles load and expire with the frames
    // the viewer draws; without a scenery viewer a plain pager serves the window alone.
    osgDB::DatabasePager* sceneryPager = nullptr;
    if (theGlobalState && theGlobalState->getRenderer() && theGlobalState->getRenderer()->getViewer())
        sceneryPager = theGlobalState->getRenderer()->getViewer()->getSceneryPager();
    viewer->setDatabasePager(sceneryPager ? sceneryPager : new osgDB::DatabasePager);
    KSPropertyNode* r = root();
    // Without a property tree the mode is empty, which avThreadingModelFromText turns into
    // SingleThreaded.
    const std::string mode = r ? r->getStringValue("/sim/rendering/multithreading-mode", "SingleThreaded") : "";
    avSetCrashReportTag("osg-thread-mode", mode);
    // The library would otherwise pin the thread that sets up the viewer's threading (the main
    // thread) to the first processor, and every thread the simulator starts after that (the
    // speech workers, the log writer, the job threads) would inherit the pin and share that one
    // processor with the frame. The scheduler places the threads.
    viewer->setUseConfigureAffinity(false);
    viewer->setThreadingModel(avThreadingModelFromText(mode));
    {
        KS_GL_DRIVER_ALLOCATIONS;
        // The builder must be ready before the camera group is built, as the group's windows come
        // from it; the window count tested below is known only afterwards.
        WindowBuilder::initWindowBuilder(stencil);
        CameraGroup::buildCameraGroup(viewer.get());
    }
    // With several windows, or none, a resize must not reach the renderer, so resizing is left on
    // only for a single window.
    if (WindowSystemAdapter::getWSA()->windows().size() != 1)
        eventHandler->setResizable(false);
    // The library would otherwise rescale the projection matrix on each window resize; here the
    // projection belongs to the simulator.
    viewer->getCamera()->setProjectionResizePolicy(osg::Camera::FIXED);
    viewer->addEventHandler(eventHandler.get());
    // By default the library ends the viewer on Escape. With 0 no key does, and Escape reaches the
    // simulator's key handler like any other.
    viewer->setKeyEventSetsDone(0);
    // The update traversal leaves out what lies beyond the visibility.
    osg::ref_ptr<KSUpdateVisitor> update = new KSUpdateVisitor;
    update->setFrameStamp(viewer->getFrameStamp());
    viewer->setUpdateVisitor(update.get());
    osg::ref_ptr<osg::Group> sceneRoot = new osg::Group;
    sceneRoot->setName("viewerSceneRoot");
    viewer->setSceneData(sceneRoot.get());
    if (theGlobalState && theGlobalState->getRenderer() && theGlobalState->getRenderer()->getViewer())
        theGlobalState->getRenderer()->getViewer()->setViewer(viewer.get());
    // The master projection until the view sets its own: the default field of view.
    if (CameraGroup* group = CameraGroup::getDefault()) {
        // The group's ratio is height over width while the library wants width over height, hence
        // the inverse: 0.75 gives 1.33. A ratio of 0 or less would give no usable matrix, so 4 to
        // 3 is taken instead.
        const double aspect = group->getMasterAspectRatio();
        viewer->getCamera()->setProjectionMatrixAsPerspective(55.0, aspect > 0 ? 1.0 / aspect : 4.0 / 3.0,
                                                              group->getZNear(), group->getZFar());
    }
}

// Fetches the nodes and ties the settings. It must be repeatable, because a full reset calls it
// again on the property tree of that moment.
void avOSInit()
{
    KSPropertyNode* r = root();
    if (!r)
        return;
    KSPropertyNode* level = r->getNode("/sim/rendering/osg-notify-level", true);
    hostAvg = r->getNode("/sim/rendering/sim-host-avg-ms", true);
    frameCount = r->getNode("/sim/rendering/sim-frame-count", true);
    hostTotal = r->getNode("/sim/rendering/sim-host-total-ms", true);
    frameCountReset = r->getNode("/sim/rendering/sim-frame-count-reset", true);
    frameWait = r->getNode("/sim/time/frame-wait-ms", true);
    positionFinalized = r->getNode("/sim/position-finalized", true);
    deferredSwap = r->getNode("/sim/rendering/deferred-swap", true);
    frameCountReset->setBoolValue(false);
    avSetFramePresenter(presentPendingFrame);

    auto* listener = new NotifyLevelListener;
    // The listener is handed to the global state's cleanup list; nothing here deletes it.
    theGlobalState->addListenerToCleanup(listener);
    level->addChangeListener(listener, true);

    // The start-up size properties are brought into line with the GUI viewport actually obtained,
    // which can differ from the size asked for.
    if (osg::Camera* gui = aerovane::getGUICamera(CameraGroup::getDefault()))
        if (const osg::Viewport* vp = gui->getViewport()) {
            r->setIntValue("/sim/startup/xsize", int(vp->width()));
            r->setIntValue("/sim/startup/ysize", int(vp->height()));
        }

    using DS = osg::DisplaySettings;
    tieDisplay<DisplaySetting<float, &DS::getEyeSeparation, &DS::setEyeSeparation>>(r, "eye-separation");
    tieDisplay<DisplaySetting<float, &DS::getScreenDistance, &DS::setScreenDistance>>(r, "screen-distance");
    tieDisplay<DisplaySetting<float, &DS::getScreenWidth, &DS::setScreenWidth>>(r, "screen-width");
    tieDisplay<DisplaySetting<float, &DS::getScreenHeight, &DS::setScreenHeight>>(r, "screen-height");
    tieDisplay<StereoModeValue>(r, "stereo-mode");
    tieDisplay<DisplaySetting<bool, &DS::getDoubleBuffer, &DS::setDoubleBuffer>>(r, "double-buffer");
    tieDisplay<DisplaySetting<bool, &DS::getDepthBuffer, &DS::setDepthBuffer>>(r, "depth-buffer");
    tieDisplay<DisplaySetting<bool, &DS::getRGB, &DS::setRGB>>(r, "rgb");
}

void avOSFrame(void (*idle)())
{
    // Without a viewer the simulation still advances: the idle handler runs, untimed, and nothing
    // is drawn.
    if (!viewer) {
        if (idle)
            idle();
        return;
    }
    // This has to precede the isRealized test. A viewer whose windows were all destroyed also
    // reports itself as not realized, and would be realized again below.
    if (allWindowsGone(*viewer)) {
        viewer->setDone(true);
        avRequestExit(exitStatus);
        return;
    }
    if (!viewer->isRealized()) {
        // Keeps the graphics context current between frames instead of releasing it at the end of
        // each.
        viewer->setReleaseContextAtEndOfFrameHint(false);
        KS_GL_DRIVER_ALLOCATIONS;
        viewer->realize();
        for (const auto& window : WindowSystemAdapter::getWSA()->windows())
            if (window->gc && window->gc->isRealized())
                KS_LOG(KS_VIEW, KS_INFO, "window '" << window->name << "' mapped");
    }
    if (idle) {
        // Cleared before the clock starts, so only presenting done within this idle call is taken
        // off its time.
        presentingInIdle = KSTimeStamp();
        const KSTimeStamp start = frameNow();
        idle();
        updateFrameStatistics(start);
    }
    // The viewer is done once its windows are gone (closed by the user or destroyed): the
    // frame loop ends with it.
    if (viewer->done()) {
        avRequestExit(exitStatus);
        return;
    }
    // The renderer's per-frame update. A renderer without a scene of its own (tools, tests)
    // leaves it here: the eye from the current view (the view manager has placed the
    // cameras; before the views exist, the global state's view position looking along the
    // earth's axes), the visibility from the environment.
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    if (renderer)
        renderer->update();
    // A null renderer also fails the cast, so a missing renderer takes this path too. A
    // RendererCompositor sets the view data by itself.
    if (theGlobalState && !dynamic_cast<aerovane::RendererCompositor*>(renderer)) {
        auto* view = dynamic_cast<aerovane::View*>(theGlobalState->getCurrentView());
        const KSVec3<double> eye = view ? view->eye_position() : theGlobalState->getViewPositionCart();
        // Without a view the default quaternion stands for no rotation, which matches the
        // unrotated group update further down.
        const KSQuat<double> orientation = view ? view->eye_orientation() : KSQuat<double>();
        // The cast finds the visitor avOSCreateViewer installed; should another one be in place,
        // the view data is skipped.
        if (auto* update = dynamic_cast<KSUpdateVisitor*>(viewer->getUpdateVisitor())) {
            update->setViewData(eye, orientation);
            update->setVisibility(theGlobalState->getPropRoot()->getDoubleValue("/environment/visibility-m", 10000));
        }
        if (CameraGroup* group = CameraGroup::getDefault(); group && !view)
            group->update(osg::Vec3d(eye.x(), eye.y(), eye.z()), osg::Quat());
    }
    // The viewer's frame, with the drawing (the driver's part) apart.
    viewer->advance(theGlobalState ? theGlobalState->getElapsedSimSeconds() : USE_REFERENCE_TIME);
    // Events are read after the idle handler, so a key pressed now affects the simulation in the
    // next frame. A close request seen here can mark the viewer done, which the test before
    // drawing picks up.
    viewer->eventTraversal();
    viewer->updateTraversal();
    // Another program may have destroyed a window since its events were read: the viewer
    // draws only in windows that are there (and is done when none is left).
    aerovane::confirmX11Windows(*viewer);
    if (!viewer->done()) {
        // Drawn on this thread, the frame may end with a flush instead of a swap: the driver's
        // threads rasterise it while the next frame's simulation runs here, and its swap comes
        // before the next frame's drawing (or before a paced wait).
        const bool defer = deferredSwap && deferredSwap->getBoolValue()
                           && viewer->getThreadingModel() == osgViewer::ViewerBase::SingleThreaded;
        // Deferral is switched on only around the drawing, so drawing from elsewhere, such as
        // avOSDrawFrame, still swaps at once.
        if (defer)
            aerovane::deferX11Swaps(*viewer, true);
        KS_GL_DRIVER_ALLOCATIONS;
        viewer->renderingTraversals();
        if (defer)
            aerovane::deferX11Swaps(*viewer, false);
    }
    if (viewer->done())
        avRequestExit(exitStatus);
}

// Unlike avOSFrame this neither realizes the viewer nor asks for the program's exit. It returns
// false before the first avOSFrame, and also when the window check finds the viewer done, in which
// case nothing was drawn.
bool avOSDrawFrame()
{
    if (!viewer || !viewer->isRealized() || viewer->done())
        return false;
    if (AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr)
        renderer->update();
    viewer->advance(theGlobalState ? theGlobalState->getElapsedSimSeconds() : USE_REFERENCE_TIME);
    viewer->updateTraversal();
    aerovane::confirmX11Windows(*viewer);
    if (viewer->done())
        return false;
    KS_GL_DRIVER_ALLOCATIONS;
    viewer->renderingTraversals();
    return true;
}

// The current frame is not cut short: the done flag and the exit request are seen by the loop.
// Cancelling the pager stops its loading threads, and library messages go back to the standard
// handler instead of the log.
void avOSExit(int status)
{
    if (viewer) {
        viewer->setDone(true);
        if (osgDB::DatabasePager* pager = viewer->getDatabasePager())
            pager->cancel();
    }
    exitStatus = status;
    osg::setNotifyHandler(new osg::StandardNotifyHandler);
    avRequestExit(status);
}

void avOSCloseWindow()
{
    KS_GL_DRIVER_ALLOCATIONS;
    if (viewer) {
        // Drawing threads must stop before their windows and cameras are taken away below.
        viewer->stopThreading();
        // Closing a window binds it to release its GL objects: not one that is gone.
        aerovane::confirmX11Windows(*viewer);
    }
    avAddCrashBreadcrumb("avOSCloseWindow, clearing camera group", "info");
    CameraGroup::setDefault(nullptr);
    WindowSystemAdapter::setWSA(nullptr);
    WindowBuilder::releaseWindowBuilder();
    // The renderer's view was given this viewer in avOSCreateViewer and must let go of it before
    // the reference here is dropped.
    if (theGlobalState && theGlobalState->getRenderer() && theGlobalState->getRenderer()->getViewer())
        theGlobalState->getRenderer()->getViewer()->setViewer(nullptr);
    viewer = nullptr;
    // The nodes are released so that none outlives its property tree, and the presenter is removed
    // because the viewer it serves is gone. The event handler stays, with its registered handlers.
    hostAvg.reset();
    frameCount.reset();
    hostTotal.reset();
    frameCountReset.reset();
    frameWait.reset();
    positionFinalized.reset();
    deferredSwap.reset();
    avSetFramePresenter(nullptr);
}

// Toggles the first valid window only. Whether it is full screen is read from its decoration, not
// from a stored flag: an undecorated window counts as full screen.
void avOSFullScreen()
{
    if (!viewer)
        return;
    osgViewer::Viewer::Windows windows;
    viewer->getWindows(windows, true);
    if (windows.empty())
        return;
    osgViewer::GraphicsWindow* window = windows.front();
    osg::GraphicsContext::WindowingSystemInterface* wsi = osg::GraphicsContext::getWindowingSystemInterface();
    if (!wsi) {
        KS_LOG(KS_VIEW, KS_ALERT, "ERROR: No WindowSystemInterface available. Cannot toggle window fullscreen.");
        return;
    }
    unsigned screenWidth = 0, screenHeight = 0;
    // The window's own traits name its screen; the DISPLAY setting is the fallback. The resolution
    // of that screen becomes the full-screen size.
    osg::GraphicsContext::ScreenIdentifier screen;
    if (window->getTraits())
        screen = *window->getTraits();
    else
        screen.readDISPLAY();
    wsi->getScreenResolution(screen, screenWidth, screenHeight);
    int x = 0, y = 0, width = 0, height = 0;
    window->getWindowRectangle(x, y, width, height);
    const bool isFullScreen = !window->getWindowDecoration();
    KS_LOG(KS_VIEW, KS_DEBUG,
           "Toggling fullscreen. Previous window rectangle (" << x << ", " << y << ") x (" << width << ", " << height
                                                              << "), fullscreen: " << (isFullScreen ? 1 : 0)
                                                              << ", number of screens: " << wsi->getNumScreens());
    if (isFullScreen) {
        // A saved position that would push the window past the screen edge goes back to 0: on a
        // screen 1920 wide, x 1500 with width 800 reaches 2300. A negative sum, such as -900 +
        // 800, turns into a huge unsigned number and is caught as well.
        if (unsigned(savedX + savedWidth) > screenWidth)
            savedX = 0;
        if (unsigned(savedY + savedHeight) > screenHeight)
            savedY = 0;
        x = savedX, y = savedY, width = savedWidth, height = savedHeight;
    } else {
        savedX = x, savedY = y, savedWidth = width, savedHeight = height;
        x = 0, y = 0, width = int(screenWidth), height = int(screenHeight);
    }
    // isFullScreen still describes the state before the toggle, so its negation is the new state.
    // For the same reason it can be passed unchanged as the new decoration: leaving full screen
    // brings the frame back.
    if (KSPropertyNode* r = root()) {
        r->setIntValue("/sim/startup/xsize", width);
        r->setIntValue("/sim/startup/ysize", height);
        r->setBoolValue("/sim/startup/fullscreen", !isFullScreen);
    }
    window->setWindowDecoration(isFullScreen);
    window->setWindowRectangle(x, y, width, height);
    window->grabFocusIfPointerInWindow();
}

void avSetMouseCursor(int code)
{
    // The code is stored as given, even without a viewer or when it is unknown, so
    // avGetMouseCursor returns what was last asked for and not the library's shape.
    currentCursor = code;
    if (!viewer)
        return;
    osgViewer::Viewer::Windows windows;
    viewer->getWindows(windows, true);
    for (osgViewer::GraphicsWindow* w : windows)
        w->setCursor(osgViewer::GraphicsWindow::MouseCursor(avCursorForCode(code)));
}

int avGetMouseCursor() { return currentCursor; }
// Reports 0, no modifiers, until avOSOpenWindow has made the event handler.
int avGetKeyModifiers() { return eventHandler ? eventHandler->getCurrentModifiers() : 0; }

void avOSSetClock(KSTimeStamp (*clock)()) { frameClock = clock; }

// Takes GUI coordinates and does nothing while there is no camera group.
void avWarpMouse(int x, int y)
{
    if (CameraGroup* group = CameraGroup::getDefault())
        group->warpGUIPointer(x, y);
}

// The handler lives in the event handler, so this and the two mouse registrations have no effect
// before avOSOpenWindow. Registering again replaces the earlier handler.
void avRegisterKeyHandler(aerovane::AVKeyHandler handler)
{
    if (eventHandler)
        eventHandler->setKeyHandler(handler);
}
void avRegisterMouseClickHandler(aerovane::AVMouseClickHandler handler)
{
    if (eventHandler)
        eventHandler->setMouseClickHandler(handler);
}
void avRegisterMouseMotionHandler(aerovane::AVMouseMotionHandler handler)
{
    if (eventHandler)
        eventHandler->setMouseMotionHandler(handler);
}
