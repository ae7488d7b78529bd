#pragma once
// A canvas in a dialog (element `canvas`): the widget makes a canvas of its own through the
// "Canvas" subsystem (named by the element's `name`, its texture twice the view), draws the
// canvas texture over its box, and hands the pointer to the canvas as canvas mouse events:
// presses, releases and drags of the three buttons, and wheel steps. Shift- and Ctrl-clicks
// belong to the dialog (they move and resize it) and reach no canvas. The element's
// `ember/load` script runs in the dialog's module with the canvas's node as its argument.
// Without `view` the view follows the widget's size; the texture size stays.
//
// Without the "Canvas" subsystem the widget draws nothing and takes no pointer.
//
// Threads: main thread only (PUI's drawing and input).

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/props/props.hpp"

#include <plib/pu.h>

#include <string>

class CanvasMgr;

namespace gui_widgets {

class CanvasWidget : public puObject
{
public:
    /// The box in PUI's min/max form; `module` is the dialog's script module.
    CanvasWidget(int x, int y, int maxX, int maxY, KSPropertyNode* description, const std::string& module);
    ~CanvasWidget() override;

    void draw(int dx, int dy) override;
    void doHit(int button, int updown, int x, int y) override;
    void setSize(int width, int height) override;

    const keelson::canvas::CanvasPtr& canvas() const { return _canvas; }
    /// Where each event goes (the canvas's own dispatch unless a test or benchmark puts
    /// another); the event, once filled.
    using Sink = bool (*)(keelson::canvas::Canvas& canvas, const keelson::canvas::MouseEventPtr& event);
    static void setEventSink(Sink sink);

private:
    /// A fresh event for the next pointer event: the last one refilled when nothing else
    /// kept it, a new one otherwise.
    const keelson::canvas::MouseEventPtr& nextEvent();

    CanvasMgr* _canvasMgr = nullptr;
    keelson::canvas::CanvasPtr _canvas;
    // The last event sent; drags come many a frame, and the canvas keeps none of them.
    keelson::canvas::MouseEventPtr _event;
    osg::Vec2f _lastPosition{0, 0};
    bool _viewFollowsSize = false;
    KSPropertyNode_ptr _timeNode;
    KSPropertyNode_ptr _screenHeightNode;
};

} // namespace gui_widgets
