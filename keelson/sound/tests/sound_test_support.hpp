// What the sound tests share: an OpenAL Soft set up from the test's own folder (never the
// user's configuration, no sound card: the null back-end or the loopback device), sox runs
// that make and measure the sound files, and a sink that collects the log.
#pragma once

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace soundtest {

/// The folder every test of the program works in, made once. OpenAL Soft reads its settings
/// from there: ALSOFT_CONF and XDG_CONFIG_HOME point at it and the null back-end is the only
/// one, before the first device is opened.
inline const keelson::Dir& workDir()
{
    static keelson::Dir dir = [] {
        keelson::Dir d = keelson::Dir::tempDir("ks-sound-test-");
        d.setRemoveOnDestroy();
        ks_ofstream(d.file("alsoft.conf")) << "# the sound tests' own settings\n";
        keelson::platform::setEnv("ALSOFT_CONF", d.file("alsoft.conf").utf8Str());
        keelson::platform::setEnv("XDG_CONFIG_HOME", d.path().utf8Str());
        keelson::platform::setEnv("XDG_CONFIG_DIRS", d.path().utf8Str());
        keelson::platform::setEnv("ALSOFT_DRIVERS", "null");
        return d;
    }();
    return dir;
}

inline KSPath file(const std::string& name) { return workDir().file(name); }

/// Runs a program (no shell); its standard output, or its standard error as well with
/// `withErrors` (sox prints its statistics there). `status` gets the exit status.
inline std::string run(std::vector<std::string> argv, int* status = nullptr, bool withErrors = false)
{
    if (withErrors) {
        std::vector<std::string> shell = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        shell.insert(shell.end(), argv.begin(), argv.end());
        argv = std::move(shell);
    }
    auto child = keelson::platform::ChildProcess::start(argv, true);
    if (!child) {
        if (status)
            *status = -1;
        return {};
    }
    std::string out, line;
    while (child->readLine(line))
        out += line + "\n";
    const int rc = child->wait();
    if (status)
        *status = rc;
    return out;
}

/// Makes a sound file with sox: `sox -n -r 22050 ARGS... FILE synth SECONDS sine 440`.
inline KSPath makeSine(const std::string& name, const std::vector<std::string>& args,
                       const std::string& seconds = "1")
{
    std::vector<std::string> argv = {"sox", "-n", "-r", "22050"};
    argv.insert(argv.end(), args.begin(), args.end());
    const KSPath out = file(name);
    for (const std::string& a : {out.utf8Str(), std::string("synth"), seconds, std::string("sine"),
                                 std::string("440")})
        argv.push_back(a);
    int status = 0;
    run(argv, &status);
    EXPECT_EQ(status, 0) << "sox could not make " << name;
    return out;
}

inline std::string readBytes(const KSPath& path)
{
    ks_ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return in.readAll();
}

inline void writeBytes(const KSPath& path, const std::string& bytes)
{
    ks_ofstream out(path, std::ios_base::out | std::ios_base::binary);
    out << bytes;
}

/// A copy compressed by gzip.
inline KSPath gzipCopy(const KSPath& from)
{
    const KSPath to(from.utf8Str() + ".gz");
    ks_gzofstream out(to);
    out << readBytes(from);
    return to;
}

/// A value of `sox FILE -n [EFFECTS] stat` ("RMS     amplitude" and so on).
inline double soxStat(const KSPath& path, const std::string& key)
{
    std::istringstream out(run({"sox", path.utf8Str(), "-n", "stat"}, nullptr, true));
    std::string line;
    while (std::getline(out, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    ADD_FAILURE() << key << " not in sox's statistics of " << path.utf8Str();
    return 0;
}

/// The frequency of the strongest bin of `sox FILE -n remix 1 stat -freq`.
inline double soxPeakFrequency(const KSPath& path)
{
    std::istringstream out(
        run({"sox", path.utf8Str(), "-n", "remix", "1", "stat", "-freq"}, nullptr, true));
    std::string line;
    double best = -1, peak = 0;
    while (std::getline(out, line)) {
        if (line.find(':') != std::string::npos)
            continue;
        std::istringstream fields(line);
        double f = 0, m = 0;
        if (fields >> f >> m && m > best) {
            best = m;
            peak = f;
        }
    }
    return peak;
}

struct LoggedMessage {
    uint32_t debugClass;
    int32_t priority;
    std::string text;
};

/// Collects everything logged from its construction on at `minimum` priority and above.
/// take() detaches the sink, which delivers every message logged before it.
class LogCapture
{
public:
    explicit LogCapture(int32_t minimum = KS_WARN)
        : _oldPriority(ksLogStream().getLogPriority()), _sink(std::make_unique<Sink>(minimum))
    {
        ksLogStream().setLogPriority(std::min(minimum, _oldPriority));
        ksLogStream().addCallback(_sink.get());
    }
    ~LogCapture() { take(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LoggedMessage> take()
    {
        if (_attached) {
            ksLogStream().removeCallback(_sink.get());
            ksLogStream().setLogPriority(_oldPriority);
            _attached = false;
        }
        return _sink->messages;
    }
    /// How many messages hold `text`.
    size_t count(const std::string& text)
    {
        size_t n = 0;
        for (const LoggedMessage& m : take())
            n += m.text.find(text) != std::string::npos;
        return n;
    }

private:
    class Sink : public keelson::LogCallback
    {
    public:
        explicit Sink(int32_t minimum) : LogCallback(KS_ALL, minimum) {}
        std::vector<LoggedMessage> messages;

    protected:
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back({c, p, msg});
        }
    };

    int32_t _oldPriority;
    std::unique_ptr<Sink> _sink;
    bool _attached = true;
};

} // namespace soundtest
