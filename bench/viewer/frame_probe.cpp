// The frame benchmark's stopwatch: a small library loaded into the measured program
// (LD_PRELOAD), so that the simulator and the scene graph's stock viewer are timed by the
// same instrument at the same place, the buffer swap that ends each drawn frame.
//
// It wraps glXSwapBuffers. Once FRAME_PROBE_SKIP swaps have passed and, when
// FRAME_PROBE_START names a file, that file exists, it stamps FRAME_PROBE_FRAMES + 1 swaps
// and writes one line per frame to FRAME_PROBE_OUT (through a temporary file and a rename,
// so that the file appears whole):
//   wall_ns draw_cpu_ns main_cpu_ns process_cpu_ns
// the frame's wall time (swap to swap), the CPU time in it of the thread that swaps (the
// draw thread), of the program's main thread and of the whole process (the renderer's own
// threads included); then "rss_kb N" with the resident memory after the last frame. The
// program goes on drawing; the benchmark ends it.
//
// With a start file the program can be timed more than once: a start file whose first line
// names a file sends that batch there instead of to FRAME_PROBE_OUT, and once a batch is
// written the probe removes the start file (before the batch's file appears) and waits for
// the next one.
//
// With FRAME_PROBE_UNPIN=1 the thread that swaps is given back, as each batch starts, the
// processors the process was started with: the stock viewer pins the thread that sets up its
// single-threaded frame to the first processor once its window is made, where the simulator
// leaves its frame's thread wherever the scheduler puts it, so that on a shared machine the
// two frames ran one on a fixed processor and one on any.
//
// This is a measuring tool of the benchmarks only, so it talks to the C library directly.

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t nanoseconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Stamp {
    int64_t wall, draw, main, process;
};

long envNumber(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

long residentKilobytes()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kb;
}

class Probe
{
public:
    Probe()
    {
        // The library's constructor runs on the main thread, before main().
        if (pthread_getcpuclockid(pthread_self(), &_mainClock) != 0)
            _mainClock = CLOCK_THREAD_CPUTIME_ID;
        const char* out = std::getenv("FRAME_PROBE_OUT");
        _out = out ? out : "";
        const char* start = std::getenv("FRAME_PROBE_START");
        _startFile = start ? start : "";
        const char* hold = std::getenv("FRAME_PROBE_HOLD");
        _holdFile = hold ? hold : "";
        _skip = envNumber("FRAME_PROBE_SKIP", 0);
        _startSkip = envNumber("FRAME_PROBE_START_SKIP", 0);
        _frames = envNumber("FRAME_PROBE_FRAMES", 300);
        _unpin = envNumber("FRAME_PROBE_UNPIN", 0) != 0 && sched_getaffinity(0, sizeof _startAffinity, &_startAffinity) == 0;
        _stamps.reserve(size_t(_frames) + 1);
    }

    void swapped()
    {
        if (_out.empty() || _done)
            return;
        if (_skip > 0) {
            --_skip;
            return;
        }
        holdWhileAsked();
        if (!_started) {
            if (!_startFile.empty()) {
                if (access(_startFile.c_str(), F_OK) != 0)
                    return;
                _batchOut = firstLine(_startFile);
            }
            if (_batchOut.empty())
                _batchOut = _out;
            _started = true;
            _toSkip = _startSkip;
            if (_unpin)
                sched_setaffinity(0, sizeof _startAffinity, &_startAffinity);
        }
        if (_toSkip > 0) {
            --_toSkip;
            return;
        }
        _stamps.push_back({nanoseconds(CLOCK_MONOTONIC), nanoseconds(CLOCK_THREAD_CPUTIME_ID), nanoseconds(_mainClock),
                           nanoseconds(CLOCK_PROCESS_CPUTIME_ID)});
        if (long(_stamps.size()) > _frames)
            write();
    }

private:
    /// Stands still while the hold file exists, with the ".held" file saying so.
    void holdWhileAsked()
    {
        if (_holdFile.empty() || access(_holdFile.c_str(), F_OK) != 0)
            return;
        const std::string held = _holdFile + ".held";
        if (FILE* file = std::fopen(held.c_str(), "w"))
            std::fclose(file);
        const timespec pause{0, 1000000};
        while (access(_holdFile.c_str(), F_OK) == 0)
            nanosleep(&pause, nullptr);
        unlink(held.c_str());
    }

    static std::string firstLine(const std::string& path)
    {
        std::string line;
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            char text[4096];
            if (std::fgets(text, sizeof text, file))
                line = text;
            std::fclose(file);
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    void write()
    {
        const std::string out = _batchOut;
        // Armed again for the next start file, which the benchmark writes only once this batch
        // is there: the old one goes first.
        if (_startFile.empty()) {
            _done = true;
        } else {
            unlink(_startFile.c_str());
            _started = false;
            _batchOut.clear();
        }
        const std::vector<Stamp> stamps = std::move(_stamps);
        _stamps.clear();
        _stamps.reserve(size_t(_frames) + 1);
        const std::string temporary = out + ".part";
        FILE* file = std::fopen(temporary.c_str(), "w");
        if (!file)
            return;
        for (size_t i = 1; i < stamps.size(); ++i) {
            const Stamp& a = stamps[i - 1];
            const Stamp& b = stamps[i];
            std::fprintf(file, "%lld %lld %lld %lld\n", (long long)(b.wall - a.wall), (long long)(b.draw - a.draw),
                         (long long)(b.main - a.main), (long long)(b.process - a.process));
        }
        std::fprintf(file, "rss_kb %ld\n", residentKilobytes());
        std::fclose(file);
        std::rename(temporary.c_str(), out.c_str());
    }

    clockid_t _mainClock{};
    std::string _out, _startFile, _batchOut, _holdFile;
    long _skip = 0, _startSkip = 0, _toSkip = 0, _frames = 0;
    bool _started = false, _done = false, _unpin = false;
    cpu_set_t _startAffinity{};
    std::vector<Stamp> _stamps;
};

Probe& probe()
{
    static Probe p;
    return p;
}

// Made on the main thread when the library is loaded.
[[gnu::constructor]] void makeProbe() { probe(); }

} // namespace

extern "C" {

using SwapFunction = void (*)(void*, unsigned long);

// The program's own calls land here; the real function is the next one in the search order.
[[gnu::visibility("default")]] void glXSwapBuffers(void* display, unsigned long drawable)
{
    static const auto real = reinterpret_cast<SwapFunction>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (real)
        real(display, drawable);
    probe().swapped();
}

} // extern "C"
