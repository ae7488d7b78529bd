#include "src/Input/mouse_cursor.hpp"

#include "src/Viewer/av_os.hpp"

#include "keelson/debug/logstream.hpp"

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

} // namespace

AVMouseCursor* AVMouseCursor::instance()
{
    static AVMouseCursor cursor;
    return &cursor;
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
    _applied = true;
    _cursor = code;
    _hidden = false;
    apply(code);
}

void AVMouseCursor::hideCursorUntilMouseMove()
{
    if (_hidden)
        return;
    _hidden = true;
    apply(HIDDEN);
}

void AVMouseCursor::mouseMoved()
{
    if (!_hidden)
        return;
    _hidden = false;
    apply(_cursor);
}
