#pragma once
// An off-screen drawing context: a pbuffer on the display $DISPLAY names, for the probes,
// benchmarks and pixel tests that draw without a window.
// Threads: any; the context is made current by its user.

#include <osg/GraphicsContext>

/// A single-buffered RGBA8 pbuffer of width × height on the display's default screen, not yet
/// realized; depthBits, when not negative, sets its depth buffer (else the traits' default).
/// Null when the display gives no such context.
osg::ref_ptr<osg::GraphicsContext> ksCreatePbufferContext(int width, int height, int depthBits = -1);
