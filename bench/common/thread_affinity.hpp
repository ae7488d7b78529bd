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

#include <optional>
#include <utility>
#include <vector>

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

/// The processors the calling thread may run on, in ascending order.
inline std::vector<int> allowedProcessors()
{
    std::vector<int> cpus;
    cpu_set_t set;
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

/// Two processors for two threads (or a thread and a child process) that hand work to each
/// other, each kept on one of its own: the last two the program may use (the first ones take
/// more of the system's own work); none when it may use only one.
inline std::optional<std::pair<int, int>> lastTwoProcessors()
{
    const std::vector<int> cpus = allowedProcessors();
    if (cpus.size() < 2)
        return std::nullopt;
    return std::make_pair(cpus[cpus.size() - 1], cpus[cpus.size() - 2]);
}

/// Holds the calling thread to one processor while it lives, then puts back the affinity it
/// had. For two threads of a benchmark that hand work to each other, whose speed depends on
/// whether the scheduler puts them on one processor or two, and on which.
class PinThread
{
public:
    explicit PinThread(int cpu)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
    PinThread(const PinThread&) = delete;
    PinThread& operator=(const PinThread&) = delete;

private:
    KeepThreadAffinity _kept;  // made first: the affinity before the pin
};

} // namespace keelson::bench
