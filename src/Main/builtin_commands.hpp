#pragma once
// The basic built-in commands: the property family most bindings use (toggle, assign,
// adjust, multiply, swap, scale, cycle, randomize, interpolate), saved flights and
// property-list files (through the path whitelist), pause and replay, view cycling, log
// control, the script command and the remote XML request.
//
// Every command takes (argument node, root node), answers true on success and false on
// failure with a log line, and never throws: bad property paths and file errors in the
// arguments are caught and logged.
//
// Threads: main thread only.

#include "keelson/props/props.hpp"

#include <string>

/// The script system's share of the "ember" command: the subsystem registered as "ember"
/// implements it.
class AVScriptCommandHandler
{
public:
    virtual ~AVScriptCommandHandler() = default;
    /// Compiles and runs the arguments' script text; whether it ran.
    virtual bool handleCommand(const KSPropertyNode* arg, KSPropertyNode* root) = 0;
};

/// What the replay commands ask of the subsystem registered as "replay".
class AVReplayControl
{
public:
    virtual ~AVReplayControl() = default;
    /// Enters or continues replay; clears the freeze flags.
    virtual bool start(bool newTape) = 0;
    virtual bool saveTape(const KSPropertyNode* arg) = 0;
    virtual bool loadTape(const KSPropertyNode* arg) = 0;
};

/// One row of a command table; the table ends with a row whose name is null.
struct AVCommandRow {
    const char* name;
    bool (*handler)(const KSPropertyNode* arg, KSPropertyNode* root);
};

extern const AVCommandRow kBuiltinCommands[];

/// Sets the command manager's implicit root to the global root, registers the table, ties
/// /command/view/next and /command/view/prev, and publishes the read-only
/// /sim/debug/profiler-available. A name already registered throws (ks_exception).
void avRegisterBasicCommands();

/// Ties the global bool at `path` (made when missing) to the accessors, either may be null.
void avTie(const std::string& path, bool (*getter)(), void (*setter)(bool), bool useDefault = true);

/// Splits a value for the adjusting commands: "all" keeps nothing, "integer" works on the
/// integer part (rounded toward zero), "decimal" on the rest. Other masks act as "all".
void avSplitByMask(double value, const std::string& mask, double& kept, double& modifiable);
/// Applies min, max, wrap and resolution of the arguments to a value.
double avApplyBounds(double value, const KSPropertyNode* arg);
