#pragma once
// What the screenshot handler needs of the canvases: the manager (the subsystem "Canvas")
// hands out a canvas by index, and a canvas renders to an image for its subscribers, one
// image per subscription, handed over on the draw thread. The canvas system implements
// these (Canvas, CanvasMgr); the handler knows nothing more of it.
//
// Threads: getCanvas, subscribe and unsubscribe on the main thread; imageReady on the draw
// thread. unsubscribe() returns only when no imageReady call for that listener is running.

#include "keelson/props/props.hpp"
#include "keelson/threads/weak_referenced.hpp"

#include <osg/Image>
#include <osg/ref_ptr>

namespace keelson::canvas {

class CanvasImageReadyListener
{
public:
    virtual void imageReady(osg::ref_ptr<osg::Image> image) = 0;
    virtual ~CanvasImageReadyListener() = default;
};

/// One canvas as an image source (a virtual base: a canvas is counted once through all of
/// its bases).
class CanvasImageSource : public virtual KSVirtualWeakReferenced
{
public:
    virtual ~CanvasImageSource() = default;
    /// Makes the canvas render to an image; true when the listener will get the next one.
    virtual bool subscribe(CanvasImageReadyListener* listener) = 0;
    virtual void unsubscribe(CanvasImageReadyListener* listener) = 0;
    /// The canvas's property node; may be null.
    virtual KSPropertyNode* getProps() const = 0;
};

/// The canvas manager as an image source.
class CanvasImageSourceMgr
{
public:
    virtual ~CanvasImageSourceMgr() = default;
    /// The canvas at that index of the manager's list; null when out of range or not a canvas.
    virtual KSSharedPtr<CanvasImageSource> getCanvas(int index) const = 0;
};

} // namespace keelson::canvas
