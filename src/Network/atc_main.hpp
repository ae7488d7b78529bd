#pragma once
// AVATCMain, the protocol "atcsim": up to two cockpit interface boards of the ATC
// flight-simulator hardware, each with an input side (levers, knobs, switches) and an output
// side (meters, lamps, radio displays). Every cycle, 30 times a second, it takes the lock of
// each board in use, reads the input images and turns them into properties, runs the
// script hook atcsim.update() so aircraft scripts can react, turns properties into the
// output images, writes them and gives the locks back. A board whose lock is refused is
// skipped for that cycle; the hook and the other board run on.
//
// The request is "atcsim,[no-]pedals,input0,input1,output0,output1": an empty name means
// the board side does not exist. A name that is a property-list file is read into the
// side's configuration ("/input/atc-board[n]" or "/output/atc-board[n]") before the side
// opens. The boards are reached through an AVATCDevice: by default the driver's files
// under "/input/atcsim/driver-root" (the driver's own folder unless set).
//
// Errors: boards that cannot be reached (a lock file missing) leave the protocol disabled
// with a message, and the simulator runs on; so does a lock file that fails to close.
//
// Threads: the main loop only (the channel manager's update).

#include "src/Network/atc_driver.hpp"
#include "src/Network/atc_inputs.hpp"
#include "src/Network/atc_outputs.hpp"
#include "src/Network/protocol.hpp"

#include "keelson/ember/value.hpp"
#include "keelson/misc/path.hpp"

#include <memory>
#include <string>
#include <vector>

class AVEmberSys;

/// A script hook: the function of a script module, called as "module.function()" through
/// the script system's contained call (errors while it runs are the script system's to
/// log). The function is the one the loaded module holds at each run, so a module loaded
/// again is the one called, and nothing is compiled per run. While the module or its
/// function is missing the hook waits without running, said once in the log, so an
/// aircraft without the module gets no error on every cycle.
class AVScriptHook
{
public:
    AVScriptHook(std::string module, std::string function);
    ~AVScriptHook();
    AVScriptHook(const AVScriptHook&) = delete;
    AVScriptHook& operator=(const AVScriptHook&) = delete;

    /// Runs the hook with the live script system: false when there is none, true when the
    /// function ran or the hook waited.
    bool run();
    /// "module.function()".
    std::string text() const { return _module + "." + _function + "()"; }

private:
    void release();
    // The rare steps of a run, out of line so that the run of every cycle stays short: the
    // names made for a new script system, and the wait for a function not loaded noted.
    __attribute__((noinline)) void makeNames(AVEmberSys* sys);
    __attribute__((noinline)) void noteWaiting();

    std::string _module, _function;
    bool _waitLogged = false;
    // The two names as script strings, kept for the system they were made in.
    std::weak_ptr<AVEmberSys> _madeFor;
    AVEmberSys* _sys = nullptr;
    const void* _globalsAt = nullptr;
    emRef _moduleKey, _functionKey;
    int _moduleGc = -1, _functionGc = -1;
    // Where the two names were found last, in the globals and in the module: tried first
    // each cycle, and only ever used where the entry there still has the name's key.
    uint32_t _moduleAt = 0, _functionAt = 0;
    // The module and function found last, the two entries they were found in and the
    // interpreter's member epoch they were found in: both namespaces are watched, so while
    // the epoch stands neither lost a key or its store and nothing was collected, and the
    // entries are read without a lookup. A value written over either (the module loaded
    // again, the function replaced) is seen as the entry's value no longer being the one
    // kept. Between runs the kept values are only compared, never followed.
    // Epoch 0: no entries kept.
    uint64_t _keptEpoch = 0;
    emHashEntry* _moduleEntry = nullptr;
    emHashEntry* _functionEntry = nullptr;
    emRef _keptModule, _keptFunction;
    bool keptEntriesHold() const;
    // Finds the module and function (false while either is missing) and keeps them.
    __attribute__((noinline)) bool lookUp();
};

class AVATCMain : public AVProtocol
{
public:
    /// The protocol for the request's fields (field 0 "atcsim"): null, with the usage
    /// message logged, when it has another count than six. Sets
    /// "/input/atcsim/ignore-pedal-controls" from the first option field.
    static std::unique_ptr<AVATCMain> fromRequest(const std::vector<std::string>& fields, bool fromCommand);

    AVATCMain(KSPath input0, KSPath input1, KSPath output0, KSPath output1);
    ~AVATCMain() override;

    /// Reaches the boards through this device instead of the driver's files; before open.
    void setDevice(std::unique_ptr<AVATCDevice> device) { _device = std::move(device); }
    /// Configuration names from a command are read only where the path whitelist allows.
    void setFromCommand(bool fromCommand) { _fromCommand = fromCommand; }

    bool open() override;
    bool process() override;
    bool close() override;
    /// Reads every board side's entries again.
    void reinit() override;

    AVATCInput* input(int board) const { return _input[board].get(); }
    AVATCOutput* output(int board) const { return _output[board].get(); }

    /// Takes a board's lock: the bytes read, 1 when it is held ("Lock failed" otherwise).
    int atcLock(int board);
    /// Gives it back: the bytes written ("Release failed" when not 1).
    int atcRelease(int board);

private:
    // Reads a configuration file into the side's node when the name is one.
    void loadConfiguration(const KSPath& name, const std::string& node);

    KSPath _inputConfig[2];
    KSPath _outputConfig[2];
    std::unique_ptr<AVATCInput> _input[2];
    std::unique_ptr<AVATCOutput> _output[2];
    std::unique_ptr<AVATCDevice> _device;
    AVScriptHook _hook{"atcsim", "update"};
    bool _fromCommand = false;
    bool _devicesOpen = false;
};
