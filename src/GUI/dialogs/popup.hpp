#pragma once
// The window of a non-modal dialog: a PUI pop-up that makes its dialog the current one when
// clicked, moves with the mouse (and resizes when the description allows, laying the dialog
// out again and leaving the new geometry in the description), and clicks the widget whose
// key the user presses. PUI's y axis points up: the bottom edge has the smaller y.
//
// Threads: main thread only, inside PUI's event handling.

#include <plib/pu.h>

#include "keelson/props/props.hpp"

class AVPUIDialog;

class avPopup : public puPopup
{
public:
    avPopup(AVPUIDialog* dialog, int x, int y, bool resizable, bool draggable);

    int checkHit(int button, int updown, int x, int y) override;
    int checkKey(int key, int updown) override;

    bool isDragging() const { return _dragging; }
    /// Resize edges of the drag in progress: 1 left, 2 right, 4 top, 8 bottom; 0 moves.
    int resizeEdges() const { return _resizeEdges; }

    /// PUI class bits of every visible object under the point (in the parent's units).
    int hitTypesAt(int x, int y);

private:
    puObject* findActiveInput(puObject* object);
    puObject* findKeyWidget(puObject* object, int key);

    bool _draggable;
    KSPropertyNode_ptr _currentDialog;
    AVPUIDialog* _dialog;
    bool _resizable;
    bool _dragging = false;
    int _resizeEdges = 0;
    int _savedCursor = 0;
    int _cursor = 0;
    int _dlgX = 0, _dlgY = 0, _dlgWidth = 0, _dlgHeight = 0;
    int _startX = 0, _startY = 0;
};
