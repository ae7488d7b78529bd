/*
 * Keeps the number of the first termination signal in one atomic, set by the handler and read by
 * polling. Clearing it makes the next signal a first one again. The floating-point traps are
 * separate and share no state with it.
 */
#include "keelson/platform/signals.hpp"

#include <atomic>
#include <cfenv>
#include <csignal>

namespace keelson::platform {

namespace {

std::atomic<int> requested{0};

extern "C" void onTerminationSignal(int signal)
{
    int expected = 0;
    // The exchange succeeds only while 0 is stored, so a later SIGTERM cannot overwrite a recorded
    // SIGINT.
    if (!requested.compare_exchange_strong(expected, signal)) {
        // Asked twice: end the process the default way.
        std::signal(signal, SIG_DFL);
        // The signal is blocked while its handler runs, so the default action takes effect once
        // the handler returns.
        std::raise(signal);
    }
}

} // namespace

void watchTerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int terminationRequested() { return requested.load(); }

void clearTerminationRequest() { requested.store(0); }

void raiseSignal(int signal) { std::raise(signal); }

bool enableFloatingPointTraps()
{
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
    // The call returns the previously enabled set, which may be 0, so only -1 means failure.
    return feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW) != -1;
#else
    return false;
#endif
}

} // namespace keelson::platform
