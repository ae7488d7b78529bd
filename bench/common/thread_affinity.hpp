#pragma once
// Puts back, when it goes, the processor affinity the calling thread had when it was made.
//
// The library's single-threaded viewer pins the thread that realizes it to the first
// processor, and the pin outlives the viewer. A GL context made later from the pinned thread
// sees one processor: the software rasteriser then starts no threads of its own and draws on
// that thread alone, in every window the program opens after the first. A benchmark that realizes such a viewer keeps one of these for as long as the viewer,
// so that what runs after it, ours or a reference, opens its window from an unpinned thread as
// the simulator does. Shared by the benchmarks that open windows in turns.

#include <pthread.h>
#include <sched.h>

namespace keelson::bench {

class KeepThreadAffinity
{
public:
    KeepThreadAffinity() { _kept = pthread_getaffinity_np(pthread_self(), sizeof(_set), &_set) == 0; }
    ~KeepThreadAffinity() { restore(); }
    /// Puts the kept affinity back now, on the calling thread.
    void restore() const
    {
        if (_kept)
            pthread_setaffinity_np(pthread_self(), sizeof(_set), &_set);
    }
    KeepThreadAffinity(const KeepThreadAffinity&) = delete;
    KeepThreadAffinity& operator=(const KeepThreadAffinity&) = delete;

private:
    cpu_set_t _set;
    bool _kept = false;
};

} // namespace keelson::bench
