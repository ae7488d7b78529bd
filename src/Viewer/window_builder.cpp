/*
 * Turns window descriptions into open graphics contexts by laying a node's values over a copy of
 * the default traits, checking the result and recording the new window under its name. The adapter
 * and the builder are held in two process-wide references, and both must be set before a window
 * can be made. A request first looks for a window of the same name, so repeated requests share
 * one; a node that changes nothing leads to the default window. Sizes that could not be found out
 * travel on as zero and are refused just before the context would be created.
 */
#include "src/Viewer/window_builder.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/canvas/vg_init.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/props.hpp"

#include <climits>
#include <optional>
#include <string>

namespace aerovane {

namespace {

// This reference owns the adapter. Setting it to null or to another adapter drops the old one, and
// with it that adapter's references to its windows.
osg::ref_ptr<WindowSystemAdapter>& wsaSingleton()
{
    static osg::ref_ptr<WindowSystemAdapter> wsa;
    return wsa;
}
osg::ref_ptr<WindowBuilder>& builderSingleton()
{
    static osg::ref_ptr<WindowBuilder> builder;
    return builder;
}

// Null before the global state exists; propInt and propBool then return the caller's default.
KSPropertyNode* root() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }
int propInt(const char* path, int def)
{
    KSPropertyNode* r = root();
    return r ? r->getIntValue(path, def) : def;
}
bool propBool(const char* path, bool def)
{
    KSPropertyNode* r = root();
    return r ? r->getBoolValue(path, def) : def;
}

// Without a display named in DISPLAY the window library would try display 0, which may be
// somebody else's: no window is opened and no screen asked
// about then.
bool displayNamed()
{
    const std::optional<std::string> display = keelson::platform::getEnv("DISPLAY");
    return display && !display->empty();
}

// Both sizes stay 0 when no display is named or no windowing interface is present. A full-screen
// window then gets 0 x 0, which createWindow refuses.
void screenSize(const osg::GraphicsContext::Traits& traits, unsigned& width, unsigned& height)
{
    width = height = 0;
    if (!displayNamed())
        return;
    if (osg::GraphicsContext::WindowingSystemInterface* wsi = osg::GraphicsContext::getWindowingSystemInterface())
        wsi->getScreenResolution(traits, width, height);
}

// Tests presence, not value: a child holding false or 0 still counts as given, which is how
// buildWindow tells an explicit setting from an absent one.
bool has(const KSPropertyNode* node, const char* child) { return node && node->getNode(child) != nullptr; }

} // namespace

WindowSystemAdapter* WindowSystemAdapter::getWSA() { return wsaSingleton().get(); }
void WindowSystemAdapter::setWSA(WindowSystemAdapter* wsa) { wsaSingleton() = wsa; }

// Numbers start at 0 and no window is taken out of the list, so a window's number is also its
// position there. Names are not checked for duplicates; findWindow returns the earliest match.
GraphicsWindow* WindowSystemAdapter::registerWindow(osg::GraphicsContext* gc, const std::string& name)
{
    _windows.push_back(new GraphicsWindow(gc, name, _nextWindowID++));
    return _windows.back().get();
}

GraphicsWindow* WindowSystemAdapter::findWindow(const std::string& name) const
{
    for (const auto& w : _windows)
        if (w->name == name)
            return w.get();
    return nullptr;
}

const std::string& WindowBuilder::getDefaultWindowName()
{
    static const std::string name = "Aerovane";
    return name;
}

void WindowBuilder::initWindowBuilder(bool stencil) { builderSingleton() = new WindowBuilder(stencil); }
WindowBuilder* WindowBuilder::getWindowBuilder() { return builderSingleton().get(); }
void WindowBuilder::releaseWindowBuilder() { builderSingleton() = nullptr; }

// The properties are read once, here. Later changes to them reach new windows only after
// initWindowBuilder has made another builder.
WindowBuilder::WindowBuilder(bool stencil)
{
    _usingQt = propBool("/sim/rendering/graphics-window-qt", false);
    makeDefaultTraits(stencil);
}

void WindowBuilder::makeDefaultTraits(bool stencil)
{
    osg::DisplaySettings* ds = osg::DisplaySettings::instance().get();
    _defaultTraits = new osg::GraphicsContext::Traits(ds);
    osg::GraphicsContext::Traits* traits = _defaultTraits.get();
    traits->readDISPLAY();
    // A negative number means that none was specified, and display 0 or screen 0 is taken. This
    // has to be settled before screenSize asks about that screen.
    if (traits->displayNum < 0)
        traits->displayNum = 0;
    if (traits->screenNum < 0)
        traits->screenNum = 0;

    const int bpp = propInt("/sim/rendering/bits-per-pixel", 0);
    // An unset property gives 0 and so falls in the low branch: 5 bits per colour and 16 of depth.
    // A value of 24 or 32 gives 8 and 24.
    const unsigned colour = bpp <= 16 ? 5 : 8;
    traits->red = traits->green = traits->blue = colour;
    traits->depth = bpp <= 16 ? 16 : 24;
    if (stencil)
        traits->stencil = 8;
    traits->doubleBuffer = true;
    traits->mipMapGeneration = true;
    traits->windowName = getDefaultWindowName();
    // The value already in the traits, taken from the library's display settings, serves as the
    // default, so an unset property leaves it alone. The next two settings work the same way.
    traits->sampleBuffers = propInt("/sim/rendering/multi-sample-buffers", int(traits->sampleBuffers));
    traits->samples = propInt("/sim/rendering/multi-samples", int(traits->samples));
    traits->vsync = propBool("/sim/rendering/vsync-enable", traits->vsync);

    // The Qt window (a later addition) is served by the stock window system for now.
    const bool fullscreen = propBool("/sim/startup/fullscreen", false);
    unsigned screenWidth = 0, screenHeight = 0;
    screenSize(*traits, screenWidth, screenHeight);
    traits->windowDecoration = !fullscreen;
    if (fullscreen) {
        traits->width = int(screenWidth);
        traits->height = int(screenHeight);
        traits->supportsResize = false;
        traits->x = traits->y = 0;
        KS_LOG(KS_VIEW, KS_DEBUG, "Using full screen size for window: " << screenWidth << " x " << screenHeight);
    } else {
        const int w = propInt("/sim/startup/xsize", 0);
        const int h = propInt("/sim/startup/ysize", 0);
        traits->supportsResize = true;
        traits->width = w;
        traits->height = h;
        // The position is worked out only for a real size. On a 1920 x 1080 screen an 800 x 600
        // window lands at x = 1120 / 3 = 373 and y = 480 / 3 = 160; with an unknown screen both
        // are 0.
        if (w > 0 && h > 0) {
            traits->x = int(centredOffset(screenWidth, unsigned(w)));
            traits->y = int(centredOffset(screenHeight, unsigned(h)));
        }
        KS_LOG(KS_VIEW, KS_DEBUG, "Using initial window size: " << w << " x " << h);
    }
}

// The size is that of the screen named in the traits, so buildWindow must have copied the node's
// display and screen into them first.
void WindowBuilder::makeFullScreen(osg::GraphicsContext::Traits* traits, const KSPropertyNode* winNode) const
{
    traits->overrideRedirect = winNode->getBoolValue("overrideRedirect", false);
    unsigned w = 0, h = 0;
    screenSize(*traits, w, h);
    traits->windowDecoration = false;
    traits->width = int(w);
    traits->height = int(h);
    traits->supportsResize = false;
    traits->x = traits->y = 0;
}

// Called only when the node's fullscreen is absent or false. A side that is not given keeps its
// default: a node with only width 640 takes the default height. The result tells buildWindow
// whether the node asked for anything different from the default window.
bool WindowBuilder::setWindowSize(osg::GraphicsContext::Traits* traits, const KSPropertyNode* winNode) const
{
    bool changed = false;
    if (has(winNode, "fullscreen")) {  // present and false here
        traits->windowDecoration = true;
        changed = true;
    }
    // Comes after the fullscreen step so that an explicit decoration value wins over the border
    // that step restores.
    if (has(winNode, "decoration")) {
        traits->windowDecoration = winNode->getBoolValue("decoration");
        changed = true;
    }
    if (has(winNode, "width")) {
        traits->width = winNode->getIntValue("width");
        changed = true;
    }
    if (has(winNode, "height")) {
        traits->height = winNode->getIntValue("height");
        changed = true;
    }
    // Default traits made for a full-screen start forbid resizing; a window with its own settings
    // allows it again.
    if (changed)
        traits->supportsResize = true;
    return changed;
}

// Registers a window only once its context exists, so a failed attempt leaves nothing for
// findWindow to return. Sides of 1 and 16384 pass, 0 and 16385 do not. The adapter's list keeps
// the window alive; the caller gets a plain pointer.
GraphicsWindow* WindowBuilder::createWindow(osg::GraphicsContext::Traits* traits, bool gui)
{
    if (traits->width <= 0 || traits->height <= 0 || traits->width > kMaxWindowSide
        || traits->height > kMaxWindowSide) {
        KS_LOG(KS_VIEW, KS_ALERT,
               "window '" << traits->windowName << "': impossible size " << traits->width << " x " << traits->height
                          << " (each side 1 to " << kMaxWindowSide << ")");
        return nullptr;
    }
    WindowSystemAdapter* wsa = WindowSystemAdapter::getWSA();
    if (!wsa)
        return nullptr;
    if (!displayNamed()) {
        KS_LOG(KS_VIEW, KS_ALERT, "window '" << traits->windowName << "' could not be created: no display (DISPLAY is not set)");
        return nullptr;
    }
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits);
    if (!gc) {
        KS_LOG(KS_VIEW, KS_ALERT, "window '" << traits->windowName << "' could not be created");
        return nullptr;
    }
    GraphicsWindow* window = wsa->registerWindow(gc.get(), traits->windowName);
    if (gui)
        window->flags |= GraphicsWindow::GUI;
    return window;
}

GraphicsWindow* WindowBuilder::buildWindow(const KSPropertyNode* winNode)
{
    WindowSystemAdapter* wsa = WindowSystemAdapter::getWSA();
    // No node at all means the default window. A node without an adapter gives null, since there
    // is nowhere to register a window.
    if (!winNode || !wsa)
        return winNode ? nullptr : getDefaultWindow();
    std::string name;
    if (has(winNode, "window-name"))
        name = winNode->getStringValue("window-name");
    else if (has(winNode, "name"))
        name = winNode->getStringValue("name");
    // An existing window is returned as it is; the node's size, position and other settings are
    // not applied to it.
    if (!name.empty())
        if (GraphicsWindow* found = wsa->findWindow(name))
            return found;

    // Works on a copy, so one node's settings do not leak into the defaults used for the next
    // window.
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits(*_defaultTraits);
    bool screenGiven = false;
    if (has(winNode, "host-name")) {
        traits->hostName = winNode->getStringValue("host-name");
        screenGiven = true;
    }
    if (has(winNode, "display")) {
        traits->displayNum = winNode->getIntValue("display");
        screenGiven = true;
    }
    if (has(winNode, "screen")) {
        traits->screenNum = winNode->getIntValue("screen");
        screenGiven = true;
    }
    bool changed = false;
    if (winNode->getBoolValue("fullscreen", false)) {
        makeFullScreen(traits.get(), winNode);
        changed = true;
    } else {
        // setWindowSize must stay on the left of the ||. On the right it would be skipped whenever
        // a screen was given, and the node's size would be lost.
        changed = setWindowSize(traits.get(), winNode) || screenGiven;
    }
    const bool placed = has(winNode, "x") || has(winNode, "y");
    if (has(winNode, "x"))
        traits->x = winNode->getIntValue("x");
    if (has(winNode, "y"))
        traits->y = winNode->getIntValue("y");

    // A window that differs from the default but has no name of its own gets a numbered one,
    // "Aerovane0", then "Aerovane1", so that getDefaultWindow does not find it in place of the
    // main window. A position alone is enough for this.
    if (!name.empty() && name != traits->windowName) {
        traits->windowName = name;
        changed = true;
    } else if (changed || placed) {
        traits->windowName = getDefaultWindowName() + std::to_string(_windowNumber++);
        changed = true;
    }
    const bool guiGiven = has(winNode, "gui");
    const bool gui = winNode->getBoolValue("gui", false);
    // A gui child leads to createWindow even when its value is false; without one, an unchanged
    // node shares the default window.
    if (changed || guiGiven)
        return createWindow(traits.get(), gui);
    return getDefaultWindow();
}

GraphicsWindow* WindowBuilder::getDefaultWindow()
{
    WindowSystemAdapter* wsa = WindowSystemAdapter::getWSA();
    if (wsa)
        if (GraphicsWindow* found = wsa->findWindow(getDefaultWindowName()))
            return found;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits(*_defaultTraits);
    traits->windowName = getDefaultWindowName();
    if (GraphicsWindow* window = createWindow(traits.get(), false)) {
        // Canvas paths draw through the vector layer, whose context is made once, on the
        // main window's graphics thread.
        static bool vgQueued = false;
        if (!vgQueued) {
            window->gc->add(new keelson::canvas::VGInitOperation);
            vgQueued = true;
        }
        return window;
    }
    // fatalMessageBoxThenThrow does not return, so this message excludes the one about drivers,
    // and the function needs no return value at its end.
    if (!displayNamed())
        fatalMessageBoxThenThrow("Unable to create window", "There is no display to open the Aerovane window on (DISPLAY is not set). ",
                                 "Without a display, run with --disable-gui or under xvfb-run.");
    fatalMessageBoxThenThrow(
        "Unable to create window",
        "Aerovane was unable to create a window supporting 3D rendering (OpenGL). This is normally due to outdated "
        "graphics drivers, please check if updates are available. ",
        "Depending on your OS and graphics chipset, updates might come from AMD, nVidia or Intel. Without a display, "
        "run with --disable-gui or under xvfb-run.");
}

} // namespace aerovane
