#pragma once
// Drawing panels without a window: a pbuffer context of a given size on the current X display,
// one frame drawn by a callback in window pixels (origin at the lower left, orthographic), and
// the frame's pixels read back. Used by panel-probe, the pixel tests and the benchmarks.
//
// Threads: one thread creates, draws and destroys it (single-threaded viewer).

#include <osg/Image>
#include <osg/State>

#include <functional>
#include <memory>

class AVPanel;

class AVPanelOffscreen
{
public:
    using DrawFunction = std::function<void(osg::State&)>;

    /// Null when the display gives no pbuffer context of that size.
    static std::unique_ptr<AVPanelOffscreen> create(int width, int height);
    ~AVPanelOffscreen();

    /// One frame: cleared to `clear` (RGBA), then `draw` with the model-view matrix at
    /// identity; the frame's pixels (RGBA bytes, rows bottom up) when `readBack` is set.
    osg::ref_ptr<osg::Image> frame(const DrawFunction& draw, bool readBack = true,
                                   const osg::Vec4& clear = osg::Vec4(0, 0, 0, 1));
    /// A frame of the screen panel as the panel node places it: scaled to the window by its
    /// aspect scale and moved by its offsets (/sim/startup/xsize and ysize set to this size).
    osg::ref_ptr<osg::Image> drawPanel(AVPanel& panel, bool readBack = true);

    int width() const;
    int height() const;

    struct Impl;

private:
    explicit AVPanelOffscreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};
