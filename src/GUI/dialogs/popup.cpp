/*
 * Turns mouse and key events on a dialog window into moves, resizes and widget clicks. checkHit
 * records the geometry, pointer and cursor at the press, and each later drag event is worked out
 * from those start values, so rounding and clamping never add up over a drag. A resize lays the
 * description out again and has the dialog copy the result to the widgets, while a move only
 * shifts the window. checkKey offers a key first to an input being edited, then to the widget
 * bound to it, then to PUI.
 */
#include "src/GUI/dialogs/popup.hpp"

#include "src/GUI/dialogs/layout.hpp"
#include "src/GUI/dialogs/pui_dialog.hpp"

#include "src/Main/av_props.hpp"
#include "src/Viewer/av_os.hpp"

#include "keelson/debug/logstream.hpp"

#include <plib/puAux.h>

#include <algorithm>

namespace {

constexpr int kShift = 2, kCtrl = 4;
constexpr int kLeft = 1, kRight = 2, kTop = 4, kBottom = 8;
// Under the mouse, these take the press for themselves unless Ctrl is held.
constexpr int kOwnPress = PUCLASS_BUTTON | PUCLASS_ONESHOT | PUCLASS_INPUT | PUCLASS_LARGEINPUT | PUCLASS_SCROLLBAR;

// checkHit picks at most one horizontal and one vertical edge, so opposite edges never meet and
// the eight cases cover each resize; 0 edges gives cursor 0.
int cursorForEdges(int edges)
{
    switch (edges) {
    case kLeft:
        return 7;
    case kRight:
        return 8;
    case kTop:
        return 5;
    case kBottom:
        return 6;
    case kTop | kLeft:
        return 9;
    case kTop | kRight:
        return 10;
    case kBottom | kLeft:
        return 11;
    case kBottom | kRight:
        return 12;
    default:
        return 0;
    }
}

// Child boxes are relative to their group, so the point is shifted by the group's lower left
// corner on the way down: point (130, 120) in a group at (100, 100) is tested as (30, 20) against
// its children. Boxes include their minimum and exclude their maximum. A hidden object hides its
// whole subtree.
int typesAt(puObject* object, int x, int y)
{
    if (!object->isVisible())
        return 0;
    const puBox* box = object->getABox();
    int types = 0;
    if (x >= box->min[0] && x < box->max[0] && y >= box->min[1] && y < box->max[1])
        types |= object->getType();
    if (object->getType() & PUCLASS_GROUP)
        for (puObject* child = static_cast<puGroup*>(object)->getFirstChild(); child; child = child->getNextObject())
            types |= typesAt(child, x - box->min[0], y - box->min[1]);
    return types;
}

} // namespace

avPopup::avPopup(AVPUIDialog* dialog, int x, int y, bool resizable, bool draggable)
    : puPopup(x, y), _draggable(draggable), _currentDialog(avGetNode("/sim/gui/dialogs/current-dialog", true)),
      _dialog(dialog), _resizable(resizable)
{
}

int avPopup::hitTypesAt(int x, int y) { return typesAt(this, x, y); }

int avPopup::checkHit(int button, int updown, int x, int y)
{
    int result = 0;
    if (updown != PU_DRAG || !_dragging) {
        // Drags that are not ours (a slider, a list's scroll bar) go on to the widgets.
        result = puPopup::checkHit(button, updown, x, y);
        // PUI's frames and texts take no hits: a press on the dialog's background is still
        // the dialog's (it makes it current and may drag it).
        if (updown == PU_DOWN && !result && isHit(x, y))
            result = 1;
        if (updown == PU_DOWN && result)
            _currentDialog->setStringValue(_dialog->getName());
    }
    if (!_draggable)
        return result;

    // A second press during a drag, such as another mouse button, ends the drag in place and does
    // not start a new one.
    if (updown == PU_DOWN && _dragging) {
        avSetMouseCursor(_savedCursor);
        _dragging = false;
        return result;
    }
    if (updown == PU_DOWN) {
        if (!result)
            return 0;
        const int modifiers = avGetKeyModifiers();
        const int hits = hitTypesAt(x, y);
        if (hits & PUCLASS_LIST)
            return result;
        if (!(modifiers & kCtrl) && (hits & kOwnPress))
            return result;

        getPosition(&_dlgX, &_dlgY);
        getSize(&_dlgWidth, &_dlgHeight);
        _savedCursor = avGetMouseCursor();
        _startX = x;
        _startY = y;
        _resizeEdges = 0;
        _dragging = true;
        // With no edges set the drag is a move, so Shift moves the dialog even when the press lies
        // in the resize margin.
        if ((modifiers & kShift) || !_resizable)
            return result;

        // Ctrl widens the margins to a third of the dialog: at width 300, presses less than 100
        // from the left or right take that side. A Ctrl press in the middle ninth takes the bottom
        // right corner instead.
        const int hmargin = (modifiers & kCtrl) ? _dlgWidth / 3 : 7;
        const int vmargin = (modifiers & kCtrl) ? _dlgHeight / 3 : 7;
        if (y - _dlgY < vmargin)
            _resizeEdges |= kBottom;
        else if (_dlgY + _dlgHeight - y < vmargin)
            _resizeEdges |= kTop;
        if (x - _dlgX < hmargin)
            _resizeEdges |= kLeft;
        else if (_dlgX + _dlgWidth - x < hmargin)
            _resizeEdges |= kRight;
        if (!_resizeEdges && (modifiers & kCtrl))
            _resizeEdges = kBottom | kRight;
        if (_resizeEdges) {
            _cursor = cursorForEdges(_resizeEdges);
            avSetMouseCursor(_cursor);
        }
        return result;
    }

    if (!_dragging)
        return result;
    if (updown != PU_DRAG) {
        avSetMouseCursor(_savedCursor);
        _dragging = false;
        return result;
    }

    GUIInfo* info = _dialog->infoOf(this);
    KSPropertyNode* description = info ? info->node.get() : nullptr;
    if (!_resizeEdges) {
        const int nx = _dlgX + x - _startX;
        const int ny = _dlgY + y - _startY;
        setPosition(nx, ny);
        // With x and y in the description, a later relayout finds a position there and no longer
        // centres the dialog.
        if (description) {
            description->setIntValue("x", nx);
            description->setIntValue("y", ny);
        }
        return 0;
    }
    if (!_resizable || !description)
        return 0;

    int width = _dlgWidth;
    int height = _dlgHeight;
    if (_resizeEdges & kLeft)
        width += _startX - x;
    else if (_resizeEdges & kRight)
        width += x - _startX;
    if (_resizeEdges & kTop)
        height += y - _startY;
    else if (_resizeEdges & kBottom)
        height += _startY - y;

    AVDialogLayout layout(description);
    const AVDialogLayout::Pass pass; // measured once for the size and the arrangement
    int pw = 0, ph = 0;
    layout.preferredSize(pw, ph);
    width = std::max(width, pw);
    height = std::max(height, ph);
    // The origin is derived after the clamp, so the edge opposite the dragged one stays put. A
    // dialog at x 100, width 300, with its left edge pulled 20 to the left gets width 320 and x
    // 80; its right edge stays at 400.
    int nx = _dlgX, ny = _dlgY;
    if (_resizeEdges & kLeft)
        nx += _dlgWidth - width;
    if (_resizeEdges & kBottom)
        ny += _dlgHeight - height;

    layout.arrange(nx, ny, width, height);
    setSize(width, height);
    setPosition(nx, ny);
    // applySize reads the geometry that arrange has just written, so it must follow it. The
    // background frame is the popup's first child and has no GUIInfo, so applySize passes over it
    // and it is sized by hand here.
    _dialog->applySize(this);
    if (puObject* frame = getFirstChild())
        frame->setSize(width, height);
    return 0;
}

puObject* avPopup::findActiveInput(puObject* object)
{
    if ((object->getType() & (PUCLASS_INPUT | PUCLASS_LARGEINPUT))) {
        auto* input = dynamic_cast<puInputBase*>(object);
        if (input && input->isAcceptingInput())
            return object;
    }
    if (object->getType() & PUCLASS_GROUP)
        for (puObject* child = static_cast<puGroup*>(object)->getFirstChild(); child; child = child->getNextObject())
            if (puObject* found = findActiveInput(child))
                return found;
    return nullptr;
}

puObject* avPopup::findKeyWidget(puObject* object, int key)
{
    // Children are searched before the object itself, so with a key bound twice the first match in
    // depth-first order gets it.
    if (object->getType() & PUCLASS_GROUP)
        for (puObject* child = static_cast<puGroup*>(object)->getFirstChild(); child; child = child->getNextObject())
            if (puObject* found = findKeyWidget(child, key))
                return found;
    const GUIInfo* info = _dialog->infoOf(object);
    return info && info->key == key ? object : nullptr;
}

int avPopup::checkKey(int key, int updown)
{
    if (updown == PU_UP || !isVisible() || !isActive() || getWindow() != puGetWindow())
        return 0;
    if (puObject* input = findActiveInput(this))
        return input->checkKey(key, updown);
    puObject* widget = findKeyWidget(this, key);
    if (!widget)
        return puPopup::checkKey(key, updown);
    // The box is in the parent's units, which is what checkHit expects. A box from 10 to 50 is
    // clicked at 30, as a press and a release so that the widget sees a whole click.
    const puBox* box = widget->getABox();
    const int cx = (box->min[0] + box->max[0]) / 2;
    const int cy = (box->min[1] + box->max[1]) / 2;
    widget->checkHit(PU_LEFT_BUTTON, PU_DOWN, cx, cy);
    widget->checkHit(PU_LEFT_BUTTON, PU_UP, cx, cy);
    return 1;
}
