/*
 * Works out one cursor code from the wanted shape, the until-motion hiding and the visibility, and
 * pushes it to the viewer's windows. The setters change one of those three and hand the resulting
 * code to apply(), which maps it to a window-system shape. The set-cursor command uses the same
 * singleton, turning a name into a code through the table before calling setCursor().
 */
#include "src/Input/mouse_cursor.hpp"

#include "src/Main/av_props.hpp"
#include "src/Viewer/av_os.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <osgViewer/GraphicsWindow>

#include <string_view>

namespace {

struct NamedCursor {
    std::string_view name;
    int code;
};

constexpr NamedCursor kNames[] = {
    {"inherit", AVMouseCursor::INHERIT},
    {"hand", AVMouseCursor::HAND},
    {"closed-hand", AVMouseCursor::CLOSED_HAND},
    {"crosshair", AVMouseCursor::CROSSHAIR},
    {"text", AVMouseCursor::TEXT},
    {"left-right", AVMouseCursor::LEFT_RIGHT},
    {"drag-horizontal", AVMouseCursor::DRAG_HORIZONTAL},
    {"drag-vertical", AVMouseCursor::DRAG_VERTICAL},
};

bool onSetCursorCommand(const KSPropertyNode* arg, KSPropertyNode*)
{
    // Either coordinate alone causes a warp; the other falls back to its value in the status node.
    // With x=300 given and y=150 stored, the pointer goes to (300, 150) and both are written back.
    if (arg->hasValue("x") || arg->hasValue("y")) {
        KSPropertyNode* mouse = avGetNode("/devices/status/mice/mouse", true);
        KSPropertyNode* xNode = mouse->getNode("x", true);
        KSPropertyNode* yNode = mouse->getNode("y", true);
        const int x = arg->getIntValue("x", xNode->getIntValue());
        const int y = arg->getIntValue("y", yNode->getIntValue());
        avWarpMouse(x, y);
        xNode->setIntValue(x);
        yNode->setIntValue(y);
    }
    AVMouseCursor::instance()->setCursor(AVMouseCursor::cursorFromString(arg->getStringValue("cursor", "")));
    return true;
}

} // namespace

AVMouseCursor* AVMouseCursor::instance()
{
    static AVMouseCursor cursor;
    // A function-local static runs its initialiser once, so later calls to instance() skip the
    // command lookup.
    static const bool registered = [] {
        registerCommand();
        return true;
    }();
    (void)registered;
    return &cursor;
}

void AVMouseCursor::registerCommand()
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    if (!commands->getCommand("set-cursor"))
        commands->addCommandObject("set-cursor", std::make_unique<KSCommandMgr::FunctionCommand>(onSetCursorCommand));
}

int AVMouseCursor::cursorFromString(const std::string& name)
{
    for (const NamedCursor& entry : kNames)
        if (entry.name == name)
            return entry.code;
    KS_LOG(KS_GUI, KS_WARN, "unknown cursor:" << name);
    return INHERIT;
}

int AVMouseCursor::windowCursorFor(int code)
{
    using W = osgViewer::GraphicsWindow;
    switch (code) {
    case HAND: return W::HandCursor;
    case CLOSED_HAND: return W::CycleCursor;
    case CROSSHAIR: return W::CrosshairCursor;
    case TEXT: return W::TextCursor;
    case LEFT_RIGHT: return W::LeftRightCursor;
    case DRAG_HORIZONTAL: return W::LeftRightCursor;
    case DRAG_VERTICAL: return W::UpDownCursor;
    case HIDDEN: return W::NoCursor;
    default: return W::InheritCursor;
    }
}

void AVMouseCursor::apply(int code)
{
    osgViewer::Viewer* viewer = avOSViewer();
    if (!viewer)
        return;
    osgViewer::Viewer::Windows windows;
    viewer->getWindows(windows, true);
    const auto shape = osgViewer::GraphicsWindow::MouseCursor(windowCursorFor(code));
    for (osgViewer::GraphicsWindow* window : windows)
        window->setCursor(shape);
}

void AVMouseCursor::setCursor(int code)
{
    // The hover sets the cursor once per frame: the windows are only told of a change.
    if (code == _cursor && !_hidden && _applied)
        return;
    // _cursor starts as INHERIT, so _applied is what lets a first setCursor(INHERIT) through to
    // the windows.
    _applied = true;
    _cursor = code;
    // Setting a cursor, even the same one, ends the until-motion hiding. Invisibility from
    // setVisible(false) stays, because shown() still answers HIDDEN.
    _hidden = false;
    apply(shown());
}

void AVMouseCursor::setVisible(bool visible)
{
    if (visible == _visible)
        return;
    _visible = visible;
    apply(shown());
}

void AVMouseCursor::hideCursorUntilMouseMove()
{
    if (_hidden)
        return;
    // The flag is recorded even while the pointer is invisible, so a later setVisible(true) keeps
    // it hidden until motion. Only the window call is skipped then.
    _hidden = true;
    if (_visible)
        apply(HIDDEN);
}

void AVMouseCursor::mouseMoved()
{
    if (!_hidden)
        return;
    _hidden = false;
    apply(shown());
}
