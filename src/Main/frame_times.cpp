/*
 * Measures each frame as the difference between clock readings in begin() and end(), which must
 * therefore be called in pairs on one thread. Frames gather in memory, and write() saves them
 * together after the loop.
 */
#include "src/Main/frame_times.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/filesystem.hpp"

#include <cstring>
#include <fstream>

void AVFrameTimes::begin()
{
    _wall = keelson::platform::monotonicNanoseconds();
    _cpu = keelson::platform::threadCpuNanoseconds();
}

void AVFrameTimes::end(bool sceneryLoaded)
{
    if (_frames.size() >= kMaxFrames) {
        if (!_warned)
            KS_LOG(KS_GENERAL, KS_WARN, "--frame-times keeps the first " << kMaxFrames << " frames only");
        _warned = true;
        return;
    }
    _frames.push_back({keelson::platform::monotonicNanoseconds() - _wall,
                       keelson::platform::threadCpuNanoseconds() - _cpu, sceneryLoaded});
}

bool AVFrameTimes::write() const
{
    // Kept beside the target so that the rename stays within one file system; a reader finds the
    // old file or the complete new one.
    const std::string temporary = _file + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const Frame& f : _frames)
            out << f.wallNs << ' ' << f.cpuNs << ' ' << (f.sceneryLoaded ? 1 : 0) << '\n';
        // Pushes buffered lines out first, so that an error such as a full disk shows in the test
        // below.
        out.flush();
        if (!out) {
            KS_LOG(KS_GENERAL, KS_ALERT, "--frame-times: cannot write '" << temporary << "'");
            keelson::platform::removeFile(temporary);
            return false;
        }
    }
    if (const int error = keelson::platform::renamePath(temporary, _file); error != 0) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "--frame-times: cannot write '" << _file << "': " << std::strerror(error));
        keelson::platform::removeFile(temporary);
        return false;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "frame times of " << _frames.size() << " frames written to '" << _file << "'");
    return true;
}
