#pragma once
// The simulator's main function: creates the global state, secures the user-data folder,
// loads configuration, resolves the aircraft, processes the options, installs the start-up
// steps as the frame loop's idle handler and runs the frame loop until the user quits; then
// tears the program down in a fixed order and answers the loop's exit status.
//
// Log files: vanesim.log in the user-data folder, with the eleven runs before it kept as
// vanesim_0.log (newest) to vanesim_10.log (oldest). A read-only home (another instance
// runs) gets no log file and is never rotated.
//
// Threads: main thread.

#include "keelson/props/props_listener.hpp"

#include <functional>
#include <string>

/// What the process entry runs the main initialisation in: every exception that escapes
/// `body` (the start-up, the frame loop) becomes a fatal-error report and status 1; what
/// the body returns otherwise is the status.
int avRunReportingFatalErrors(const std::function<int()>& body);

/// With --enable-fpe among the arguments, makes floating-point division by zero, overflow
/// and invalid operations trap (SIGFPE) from now on; a processor without traps is said on
/// standard error.
void avEnableFloatingPointTrapsWhenAsked(int argc, const char* const* argv);

/// Exit status: 0 after an early exit that is no error, 1 after a configuration, aircraft
/// or option error, else the frame loop's status. Fatal errors throw to the entry.
int avMainInit(int argc, char** argv);

/// Gives the start-up state machine and the reset what this part provides: the idle slot,
/// the main loop's entry, crash reporting, message boxes, and the configuration and aircraft
/// steps in their reset form (an aircraft that cannot be read again ends the program with
/// status 1).
void avInstallStartupServices();

/// Destroys the global state, which writes the user settings unless the home is read-only
/// (another instance owns it). Also what the at-exit clean-up runs after a fatal error.
void avDestroyGlobalState();

/// After a fatal error ended the start or the run (avMainInit left by an exception): tears
/// down what it left standing, in the order of a normal end, while every static it uses is
/// still there. Nothing once avMainInit has ended by itself.
void avShutdownAfterFatalError();

/// Opens vanesim.log in the home after rotating the older logs; the level ("bulk" ...
/// "alert", empty for info) is lowered to info when it is less verbose.
void avLogToHome(const std::string& level);
void avRotateLogFiles();
/// Publishes /sim/secure-flag (false only with --allow-ember-from-sockets), read-only.
void avApplySecureFlag();
/// Keeps a text property in upper case.
void avUpperCaseProperty(const char* path);
/// The airport, runway, tower and route input properties, kept in upper case: ids typed in
/// lower case still name their airport.
void avUpperCaseStartProperties();

class AVMakeUpperCase : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override;
};
