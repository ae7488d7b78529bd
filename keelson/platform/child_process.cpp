/*
 * Starts other programs and collects their output and exit status. Each start goes through
 * spawn(), which makes the optional pipe, creates the child and hands back its pid and the pipe's
 * read end. From there runProgram() reads the output to its end and then waits, a ChildProcess
 * hands out lines and waits when asked or destroyed, and startDetached() leaves the waiting to a
 * thread. A child must be waited for only once, because the system may then give its pid to
 * another process; _waited keeps track of that.
 */
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace keelson::platform {

namespace {

// The program started with an optional pipe on standard output (and on standard error too
// when `withErrors`); the pid or -1. The pipe is made close-on-exec, so that no other program
// started meanwhile by another thread holds its ends.
pid_t spawn(const std::vector<std::string>& argv, int* outputFd, bool withErrors = false,
            const ChildOptions& options = {})
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (outputFd && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = -1;
    bool spawned = false;
    if (options.endWithStarter) {
        // Only fork and exec can set the parent-death signal in the child. Between the two
        // the child calls nothing but async-signal-safe functions.
        const pid_t starter = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            // dup2 clears close-on-exec on the copy, so descriptor 1 stays open in the new program
            // while the original ends close.
            if (outputFd) {
                ::dup2(pipeFds[1], 1);
                if (withErrors)
                    ::dup2(pipeFds[1], 2);
            }
            if (options.discardErrors) {
                const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (null >= 0)
                    ::dup2(null, 2);
            }
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The starter may have ended before the signal was asked for.
            if (::getppid() != starter)
                ::_exit(127);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        spawned = pid > 0;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outputFd) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            if (withErrors)
                posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        }
        if (options.discardErrors)
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The parent must give up its write end: a pipe reports its end only when the last write end
    // is closed, so reading would never finish otherwise.
    if (outputFd) {
        ::close(pipeFds[1]);
        if (spawned)
            *outputFd = pipeFds[0];
        else
            ::close(pipeFds[0]);
    }
    return spawned ? pid : -1;
}

// An exit with status 3 gives 3; an end by a signal, such as SIGTERM, gives -1, as does a failing
// waitpid.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int runProgram(const std::vector<std::string>& argv, std::string* output)
{
    int fd = -1;
    const pid_t pid = spawn(argv, output ? &fd : nullptr, true);
    if (pid < 0)
        return -1;
    // Read before waiting: a child that fills the pipe blocks until someone reads, and would never
    // exit. The text is appended to what output already holds.
    if (output) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                output->append(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    return waitFor(pid);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, bool captureOutput)
{
    ChildOptions options;
    options.captureOutput = captureOutput;
    return start(argv, options);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options)
{
    int fd = -1;
    const pid_t pid = spawn(argv, options.captureOutput ? &fd : nullptr, false, options);
    if (pid < 0)
        return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fd));
}

ChildProcess::~ChildProcess()
{
    // The signal has to come first, since wait() blocks until the program is gone.
    if (!_waited) {
        terminate();
        wait();
    }
    if (_outputFd >= 0)
        ::close(_outputFd);
}

bool ChildProcess::readLine(std::string& line)
{
    return readLine(line, -1);
}

bool ChildProcess::readLine(std::string& line, int timeoutMs)
{
    if (_outputFd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered go out before the end or the time is looked at. If one read
        // brings "ab", a line feed and "cd", this call returns "ab", and "cd" stays in _pending
        // until its own line feed arrives.
        const size_t end = _pending.find('\n');
        if (end != std::string::npos) {
            line = _pending.substr(0, end);
            _pending.erase(0, end + 1);
            return true;
        }
        if (_ended)
            return false;
        // Recomputed each round, so partial lines and signals do not extend the wait: with 100 ms
        // asked and 60 used, poll gets 40. The clamp to 0 matters because poll takes a negative
        // time as endless.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{_outputFd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, timeoutMs < 0 ? -1 : int(std::max<int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        char buffer[512];
        const ssize_t n = ready < 0 ? -1 : ::read(_outputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that no write end is open any more; an error counts as the end too. A timeout
        // above leaves _ended unset, which is how ended() tells the two apart.
        if (n <= 0) {
            _ended = true;
            return false;
        }
        _pending.append(buffer, static_cast<size_t>(n));
    }
}

void ChildProcess::terminate()
{
    if (!_waited)
        ::kill(static_cast<pid_t>(_pid), SIGTERM);
}

void ChildProcess::kill()
{
    if (!_waited)
        ::kill(static_cast<pid_t>(_pid), SIGKILL);
}

int ChildProcess::wait()
{
    // Later calls return the status kept from the first.
    if (!_waited) {
        _status = waitFor(static_cast<pid_t>(_pid));
        _waited = true;
    }
    return _status;
}

bool startDetached(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, nullptr);
    if (pid < 0)
        return false;
    // The browser may outlive us or not; someone must collect its exit status.
    std::thread([pid] { waitFor(pid); }).detach();
    return true;
}

} // namespace keelson::platform
