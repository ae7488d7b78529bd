#pragma once
// What the Qt Quick layer's event handler turns the scene graph's events into: Qt key codes
// and texts for the scene graph's key symbols (one sorted table, searched by bisection),
// Qt mouse buttons and keyboard modifiers, and the layer's logical size for a window size
// in device pixels.
//
// Threads: any; the key table is built once, on first use, under the static's guard.

#include <QSize>
#include <QString>
#include <Qt>

#include <vector>

namespace quick_input {

struct KeyEntry {
    int osgKey;
    int qtKey;
    QString text;
};

/// Digits, letters in both cases and the named keys, ascending by scene-graph key.
const std::vector<KeyEntry>& keyTable();

/// The Qt key and text of a scene-graph key; Qt key 0 and empty text, with the warning "no
/// mapping defined for OSG key:" and the code, for a key without an entry.
KeyEntry lookupKey(int osgKey);

/// A scene-graph mouse button (1 left, 2 middle, 4 right) as a Qt button; NoButton otherwise.
Qt::MouseButton qtButton(int osgButton);
/// A mask of held scene-graph buttons as Qt's mask, bit by bit.
Qt::MouseButtons qtButtons(unsigned osgMask);
/// Either shift, control, alt or meta of the scene graph's modifier mask; super and hyper
/// have no Qt counterpart and are dropped.
Qt::KeyboardModifiers qtModifiers(unsigned osgMask);

/// The layer's size in logical pixels for a window of `width` x `height` device pixels at
/// the device pixel ratio: divided in single precision and truncated toward zero.
QSize logicalSize(int width, int height, double devicePixelRatio);

} // namespace quick_input
