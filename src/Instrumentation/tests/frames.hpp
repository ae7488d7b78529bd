// Driving an instrument's frames in a test: a whole number of frames for a span of
// simulated time, each one the test's own step (the update, then the clock advanced).
#pragma once

#include <cmath>

namespace avtest {

/// Runs `frame` once per frame of `dt` seconds for `seconds`, rounded to whole frames.
template <class Frame>
void runFrames(double seconds, double dt, Frame frame)
{
    for (int i = 0, n = int(std::lround(seconds / dt)); i < n; ++i)
        frame();
}

} // namespace avtest
