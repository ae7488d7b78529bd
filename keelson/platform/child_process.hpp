#pragma once
// Programs started beside the running one: the web browser, test servers. The program and
// its arguments are handed over as separate strings and never pass through a shell, so no
// text an argument holds (quotes, semicolons, "$(...)") can change what is run.
//
// Threads: a ChildProcess belongs to the thread that started it, except that terminate()
// and kill() may be called from another thread (a watchdog); startDetached may be called
// from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keelson::platform {

/// How a program is started beside ours.
struct ChildOptions {
    /// The program's standard output is readable through ChildProcess::readLine().
    bool captureOutput = false;
    /// The program's standard error goes nowhere instead of to ours, so that nothing waiting
    /// for the end of our error output (a test runner reading it through a pipe) waits for
    /// this program too.
    bool discardErrors = false;
    /// The program is asked to end (SIGTERM) when the thread that started it ends, whether it
    /// returns, the process exits or it is killed: for a server that must never outlive its
    /// user. Start such a program from a thread that lives as long as it should.
    bool endWithStarter = false;
};

/// A started program the caller waits for or ends. Destroying it ends the program
/// (terminate, then wait) unless it was waited for already.
class ChildProcess
{
public:
    /// Starts argv[0] (searched in PATH) with the arguments. With `captureOutput` the
    /// program's standard output is readable through readLine(). Null when it could not be
    /// started.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               bool captureOutput = false);
    /// As start() above, with the options given.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Blocks until a whole line (without its line feed) arrived; false at the end of the
    /// output or without a captured output.
    bool readLine(std::string& line);
    /// As readLine, waiting `timeoutMs` at most for the line (0: only what has arrived,
    /// negative: as long as it takes); false at the end of the output or when no whole line
    /// came in time (ended() tells which).
    bool readLine(std::string& line, int timeoutMs);
    /// Whether the output has ended (or none is captured).
    bool ended() const { return _outputFd < 0 || _ended; }
    /// Asks the program to end (SIGTERM).
    void terminate();
    /// Ends the program at once (SIGKILL), for one that no longer answers. Like terminate(),
    /// it may be called from another thread while the owner waits.
    void kill();
    /// Waits for the end; the exit status, or -1 when it did not end normally.
    int wait();

private:
    ChildProcess(int64_t pid, int outputFd) : _pid(pid), _outputFd(outputFd) {}
    int64_t _pid;
    int _outputFd;
    std::atomic<bool> _waited = false;
    bool _ended = false;
    int _status = -1;
    std::string _pending;
};

/// Starts a program that runs on by itself (the web browser); nobody waits for it, and it
/// leaves no zombie behind. False when it could not be started.
bool startDetached(const std::vector<std::string>& argv);

} // namespace keelson::platform
