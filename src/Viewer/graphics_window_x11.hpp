#pragma once
// The stock X11 window of the scene-graph library, made safe against another program
// destroying it (a window tool, a test, a session ending). Nothing stops another client from
// destroying our window at any moment, and the library learns of it late or never (it misses
// the destroy event when the window goes before its events are selected). Binding the GL
// context to a window that is gone makes the software GL driver size its buffers from a
// window size it could not read, and it then writes past them.
//
// So the window watches for its own destruction: the server tells the window's connection
// of it unasked, and before each frame's drawing the window reads whether it has (no round
// trip; the frame does not wait on the server). Before the window is closed, and for every
// real binding of the context, it asks the server itself, the binding with the server held
// after a look that the window is still there. A window found gone is no longer valid nor realized:
// the viewer draws in it no more (and ends the run once no window is left), nothing is bound
// to it, and its GL objects are dropped without binding it.
//
// A window may defer its swaps for the single-threaded frame: the frame's drawing then ends
// with a flush, the driver's rasteriser threads draw it while the main thread runs the next
// frame's simulation, and the buffers are swapped when the next frame is drawn (or sooner,
// through presentDeferredX11Frames). The picture is the same; it reaches the window later
// by the simulation's time. Nothing reads the window between the flush and the swap: the
// screenshots read the back buffer in the frame's drawing.
//
// The window system that makes them passes the library's own X11 one its screens, display
// settings and pixel buffers. (The X headers stay inside the source: their macros clash with
// ordinary names.)
//
// Threads: main thread; the context's binding on the thread that draws.

#include <osgViewer/ViewerBase>

namespace aerovane {

/// Puts the window system that makes these windows before the library's X11 one (once;
/// later calls only put it back in front). Nothing when the library has no X11 windows.
void installX11WindowingSystem();

/// Reads whether each of the viewer's windows made here is still there (from the destroy
/// events the server has sent; the first look at a window starts its watch with a round
/// trip); a window found gone is given up as above. True while none is gone.
bool confirmX11Windows(osgViewer::ViewerBase& viewer);

/// Makes the viewer's windows made here flush instead of swapping at the end of a frame's
/// drawing (deferred), or swap there as usual. The main thread draws (single-threaded).
void deferX11Swaps(osgViewer::ViewerBase& viewer, bool deferred);

/// Swaps the buffers of each of the viewer's windows whose last frame waits for it; true when
/// one did. Windows that are gone drop their frame.
bool presentDeferredX11Frames(osgViewer::ViewerBase& viewer);

} // namespace aerovane
