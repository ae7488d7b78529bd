#pragma once
// The frame loop's own stopwatch (--frame-times=FILE): each simulated frame's wall time and
// the processor time the main thread spent in it, kept in memory while the loop runs and
// written when it ends, one line per frame:
//   wall_ns main_cpu_ns scenery_loaded
// so that a headless run shows what a frame of the simulation costs apart from drawing
// (the benchmarks read it). At most kMaxFrames frames are kept; later ones are dropped with
// one warning. The file is written through a temporary file and a rename; a file that
// cannot be written is reported in the log and the run ends as it would have.
//
// Threads: main thread only.

#include <cstdint>
#include <string>
#include <vector>

class AVFrameTimes
{
public:
    static constexpr size_t kMaxFrames = 1000000;

    explicit AVFrameTimes(std::string file) : _file(std::move(file)) {}

    /// Stamps the start of a frame.
    void begin();
    /// Stamps its end; `sceneryLoaded` is kept with it.
    void end(bool sceneryLoaded);
    /// Writes the kept frames; false (after a log message) when the file could not be written.
    bool write() const;

    size_t size() const { return _frames.size(); }

private:
    struct Frame {
        int64_t wallNs, cpuNs;
        bool sceneryLoaded;
    };
    std::string _file;
    std::vector<Frame> _frames;
    int64_t _wall = 0, _cpu = 0;
    bool _warned = false;
};
