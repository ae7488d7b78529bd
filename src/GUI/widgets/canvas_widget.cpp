#include "src/GUI/widgets/canvas_widget.hpp"
#include "src/GUI/widgets/key_modifiers.hpp"

#include "src/Canvas/canvas_mgr.hpp"
#include "src/GUI/dialogs/widget_types.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/color.hpp"

#include <GL/gl.h>

using gui_widgets::CanvasWidget;
using keelson::canvas::MouseEvent;

namespace {

bool deliverToCanvas(keelson::canvas::Canvas& canvas, const keelson::canvas::MouseEventPtr& event)
{
    return canvas.handleMouseEvent(event);
}

CanvasWidget::Sink eventSink = deliverToCanvas;

puObject* makeCanvasWidget(KSPropertyNode* description, int x, int y, int width, int height, const std::string& module)
{
    return new CanvasWidget(x, y, x + width, y + height, description, module);
}

struct Registration {
    Registration() { dialog_widgets::registerKind("canvas", {nullptr, false, makeCanvasWidget}); }
} registration;

} // namespace

void CanvasWidget::setEventSink(Sink sink) { eventSink = sink ? sink : deliverToCanvas; }

CanvasWidget::CanvasWidget(int x, int y, int maxX, int maxY, KSPropertyNode* description, const std::string& module)
    : puObject(x, y, maxX, maxY)
{
    _canvasMgr = theGlobalState ? dynamic_cast<CanvasMgr*>(theGlobalState->getSubsystem("Canvas")) : nullptr;
    if (!_canvasMgr) {
        KS_LOG(KS_GENERAL, KS_ALERT, "CanvasWidget: failed to get canvas manager!");
        return;
    }
    _viewFollowsSize = !description->getChild("view");
    const std::string name = description->getStringValue("name", "gui-anonymous");
    _canvas = _canvasMgr->createCanvas(name);
    if (!_canvas)
        return;

    const int viewWidth = description->getIntValue("view[0]", maxX - x);
    const int viewHeight = description->getIntValue("view[1]", maxY - y);
    KSPropertyNode* props = _canvas->getProps();
    props->setIntValue("size[0]", 2 * viewWidth);
    props->setIntValue("size[1]", 2 * viewHeight);
    props->setIntValue("view[0]", viewWidth);
    props->setIntValue("view[1]", viewHeight);
    props->setBoolValue("render-always", true);
    props->setStringValue("name", name);

    const KSPropertyNode* ember = description->getChild("ember");
    if (!ember)
        return;
    auto* scripts = dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember"));
    if (!scripts) {
        KS_LOG(KS_GENERAL, KS_ALERT, "CanvasWidget: Failed to get ember subsystem!");
        return;
    }
    const std::string file = "__canvas:" + name;
    if (const KSPropertyNode* load = ember->getChild("load")) {
        const std::string source = load->getStringValue();
        if (source.empty()) {
            KS_LOG(KS_GUI, KS_ALERT, "Empty 'load' script for Canvas widget:" << name);
            return;
        }
        scripts->handleCommand(module.c_str(), file.c_str(), source.c_str(), props);
    }
}

CanvasWidget::~CanvasWidget()
{
    // The manager destroys a canvas whose node leaves its tree.
    if (_canvas)
        _canvas->removeNodeFromParent();
}

void CanvasWidget::setSize(int width, int height)
{
    puObject::setSize(width, height);
    if (_canvas && _viewFollowsSize) {
        _canvas->getProps()->setIntValue("view[0]", width);
        _canvas->getProps()->setIntValue("view[1]", height);
    }
}

void CanvasWidget::draw(int dx, int dy)
{
    if (!_canvas)
        return;
    // The dialogs are drawn into a texture laid over the scene by its alpha (premultiplied).
    // The canvas's texture holds its picture over its background, and the edges of what it
    // drew leave an alpha below 1 even over an opaque background. So an opaque canvas (its
    // background's alpha is 1) is copied as it is and its alpha set to 1: the scene never shows
    // through it. A translucent one lies over the dialog by its own alpha.
    osg::Vec4 background(0, 0, 0, 1);
    keelson::parseColor(_canvas->getProps()->getStringValue("background", ""), background);
    const bool opaque = background.a() >= 1.0f;
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, _canvasMgr->getCanvasTexId(_canvas));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (opaque) {
        glDisable(GL_BLEND);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    const float x0 = float(dx + abox.min[0]), y0 = float(dy + abox.min[1]);
    const float x1 = float(dx + abox.max[0]), y1 = float(dy + abox.max[1]);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0);
    glTexCoord2f(1, 0);
    glVertex2f(x1, y0);
    glTexCoord2f(1, 1);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 1);
    glVertex2f(x0, y1);
    glEnd();
    if (opaque) {
        glDisable(GL_TEXTURE_2D);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glColor4f(1, 1, 1, 1);
        glRectf(x0, y0, x1, y1);
    }
    glPopAttrib();
}

void CanvasWidget::doHit(int button, int updown, int x, int y)
{
    puObject::doHit(button, updown, x, y);
    if (!_canvas)
        return;
    // Shift and Ctrl drags move and resize the dialog.
    if (gui_widgets::keyModifiers() & (gui_widgets::kShift | gui_widgets::kCtrl))
        return;

    if (!_timeNode)
        _timeNode = avGetNode("/sim/time/elapsed-sec");
    if (!_screenHeightNode)
        _screenHeightNode = avGetNode("/sim/gui/canvas/size[1]");

    // A handle of its own for the dispatch: a listener may close the dialog, widget and all.
    const keelson::canvas::MouseEventPtr event = nextEvent();
    event->time = _timeNode ? _timeNode->getDoubleValue() : 0.0;
    const int screenHeight = _screenHeightNode ? _screenHeightNode->getIntValue() : 0;
    event->screen_pos.set(float(x), float(screenHeight - y));
    event->client_pos.set(float(x - abox.min[0]), float(abox.max[1] - y));
    event->delta = event->screen_pos - _lastPosition;
    _lastPosition = event->screen_pos;

    switch (button) {
    case PU_LEFT_BUTTON:
    case PU_MIDDLE_BUTTON:
    case PU_RIGHT_BUTTON:
        event->button = button;
        if (updown == PU_DOWN) {
            event->type = MouseEvent::MOUSE_DOWN;
            puSetActiveWidget(this, x, y);
        } else if (updown == PU_UP) {
            event->type = MouseEvent::MOUSE_UP;
            puDeactivateWidget();
        } else if (updown == PU_DRAG) {
            event->type = MouseEvent::DRAG;
        } else {
            KS_LOG(KS_INPUT, KS_WARN, "CanvasWidget: Unknown updown: " << updown);
            return;
        }
        break;
    case 3:
    case 4:
        if (updown != PU_DOWN)
            return;
        event->type = MouseEvent::WHEEL;
        event->delta.y() = button == 3 ? 1.0f : -1.0f;
        break;
    default:
        KS_LOG(KS_INPUT, KS_WARN, "CanvasWidget: Unknown button: " << button);
        return;
    }
    eventSink(*_canvas, event);
}

const keelson::canvas::MouseEventPtr& CanvasWidget::nextEvent()
{
    // One reference is the widget's own: no listener or script holds the last event, so
    // refilling it is the same to every reader as a new one, without the allocation.
    if (_event && _event.getNumRefs() == 1)
        _event->reset();
    else
        _event = new MouseEvent;
    return _event;
}

extern "C" void av_link_canvas_widget() {}
