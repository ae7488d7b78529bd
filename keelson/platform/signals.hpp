#pragma once
// Termination requests from outside (SIGINT from the terminal, SIGTERM from the system or
// a supervisor) and floating-point traps. The frame loop polls terminationRequested() once
// per frame and ends itself cleanly; nothing else runs inside the signal handler.
//
// Threads: install from the main thread; the query may be called from any thread.

namespace keelson::platform {

/// Installs handlers for SIGINT and SIGTERM that only record the request. A second signal
/// of either kind after the first restores the default action, so a loop that stopped
/// polling can still be interrupted.
void watchTerminationSignals();
/// The number of the first termination signal received, 0 when none.
int terminationRequested();
/// Forgets a recorded request (tests, and a process that asked the user and went on).
void clearTerminationRequest();
/// Sends the signal to the running process itself (tests of the handlers).
void raiseSignal(int signal);

/// Makes invalid operations, division by zero, overflow and underflow trap (SIGFPE);
/// inexact results stay quiet. False when the processor does not offer it.
bool enableFloatingPointTraps();

} // namespace keelson::platform
