#pragma once
// Shared pieces of the fuzz targets: a quiet log, a scratch folder of the process's own for
// readers that only take files, and a sink for what a reader prints.
//
// Every target runs one input at a time on the fuzzer's thread.

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/path.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <streambuf>
#include <string>

namespace fuzz {

/// Turns the process-wide log off: the log thread would only slow every run down.
inline void quietLog()
{
    static const bool once = [] {
        ksLogStream().setLogLevels(KS_NONE, KS_MANDATORY_INFO + 1);
        return true;
    }();
    (void)once;
}

/// A folder only this process uses, removed when the process ends normally.
inline const KSPath& scratchFolder()
{
    static keelson::Dir dir = [] {
        keelson::Dir d = keelson::Dir::tempDir("vanesim-fuzz");
        d.setRemoveOnDestroy();
        return d;
    }();
    static const KSPath path = dir.path();
    return path;
}

/// Writes the bytes to `name` in the scratch folder and returns its full path.
inline std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = (scratchFolder() / name).utf8Str();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

/// Swallows everything written to it.
class NullBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace fuzz
