#pragma once
// What the renderer lays over the scene in the GUI camera: the PUI dialogs' camera and the
// main 2D panel (made by the panel library through the start-up services' createMainPanel,
// when it is linked).
//
// Threads: main thread, while the renderer builds its scene.

#include <osgViewer/View>

namespace aerovane {

class PUICamera;

/// Adds both to the default camera group's GUI camera; the PUI camera, or null (and nothing
/// added) without a GUI camera.
PUICamera* addGuiOverlays(osgViewer::View* viewer);

} // namespace aerovane
