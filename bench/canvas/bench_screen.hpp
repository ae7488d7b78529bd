#pragma once
// One private X server and one offscreen viewer shared by a program's drawing benchmarks,
// started at the first use.

#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <memory>

namespace keelson::bench {

struct Screen {
    Screen()
    {
        display = keelson::platform::VirtualDisplay::start();
        if (display)
            offscreen = keelson::canvas::OffscreenViewer::create();
    }
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    std::unique_ptr<keelson::canvas::OffscreenViewer> offscreen;
};

inline Screen& screen()
{
    static Screen s;
    return s;
}

} // namespace keelson::bench
