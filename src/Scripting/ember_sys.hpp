#pragma once
// The script system: the subsystem "ember" through which the Ember interpreter meets the
// simulator. It builds the global namespace every script sees (the interpreter's
// libraries, the log-level constants, the global functions, the "props" module and the
// bindings other subsystems hook in), loads the data folder's Ember/*.emb files and the
// modules configured under /ember, and is the one entry through which the rest of the
// program compiles script text, runs it and calls script functions.
//
// Every call of script code from native code is contained: a script runtime error goes to
// the runtime-error handler (logged with its back-trace) and the call yields nil; a C++
// exception thrown by native code during the call is caught and logged. Operations that
// run code report whether the code ran to its end. A call from the simulator that runs past
// /sim/ember/time-limit-sec (an endless loop) fails with a located error, so the frame ends
// and the simulator can still be stopped; no script string grows past
// /sim/ember/max-string-bytes.
//
// There is one instance (instance()); it stays in the init group for the program's life
// and is made again by the post-initialisation after a reset.
//
// Threads: everything runs on the main thread except queueModelDataLoad and
// queueModelDataUnload, which model loaders call from their own threads.

#include "src/Main/builtin_commands.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/ember/value.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/threads/blocking_queue.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct emContext;
class AVEmberSys;
class AVEmberListener;
class EmberTimer;
class TimerObj;

/// The script side of one loaded model: its load script runs when the model has loaded,
/// its unload script when the model goes. Model loaders make these, possibly on their own
/// threads, and hand them to the script system's queues; the scripts run on the main
/// thread, one per frame.
class AVEmberModelData : public KSReferenced
{
public:
    /// `modelRoot` is the branch the model belongs to (given to the scripts as the command
    /// argument and first argument), `modelProps` the model file's own properties (second
    /// argument); `fileName` names the scripts in error messages (the module name when empty).
    AVEmberModelData(std::string loadScript, std::string unloadScript, KSPropertyNode* modelRoot = nullptr,
                     KSPropertyNode* modelProps = nullptr, std::string fileName = {});
    virtual ~AVEmberModelData();

    /// Runs the load script in a module of its own ("__model" and the module id), which
    /// holds "_module_id"; a model without a load script still gets its module. A script
    /// error is logged by the script system and the module stays.
    virtual void load();
    /// Runs the unload script in that module, then removes the module; nothing when the
    /// load never ran.
    virtual void unload();

    const std::string& moduleName() const { return _module; }
    unsigned moduleId() const { return _id; }
    bool isLoaded() const { return _loaded; }
    /// The live model data with that module id, null when none (any thread).
    static AVEmberModelData* getByModuleId(unsigned id);

protected:
    /// Fills the model's fresh module (a hash) before its load script runs; main thread.
    virtual void prepareModule(emContext* c, emRef module);

private:
    std::string _loadScript;
    std::string _unloadScript;
    KSPropertyNode_ptr _root;
    KSPropertyNode_ptr _props;
    std::string _fileName;
    unsigned _id;
    std::string _module;
    bool _loaded = false;
};
using AVEmberModelDataPtr = KSSharedPtr<AVEmberModelData>;

/// A command whose body is a script function ("addcommand"); owned by the command manager.
/// Keeps its function from the collector while it lives.
class EmberCommand : public KSCommandMgr::Command
{
public:
    EmberCommand(AVEmberSys* sys, emRef function, std::string name);
    ~EmberCommand() override;
    /// Calls the function with the argument as a props.Node; true whatever it did.
    bool operator()(const KSPropertyNode* arg, KSPropertyNode* root) override;

private:
    AVEmberSys* _sys;
    emRef _function;
    int _key;
    std::string _name;
};

class AVEmberSys : public KSSubsystem, public AVScriptCommandHandler
{
public:
    static const char* staticSubsystemClassId() { return "ember"; }

    AVEmberSys();
    ~AVEmberSys() override;

    /// The live script system, or null.
    static AVEmberSys* instance();

    void init() override;
    void shutdown() override;
    void update(double dt) override;

    /// The "ember" command: the argument's "script" child run in the module named by its
    /// "module" child (a fresh scope when empty). False when the script failed.
    bool handleCommand(const KSPropertyNode* arg, KSPropertyNode* root) override;
    bool handleCommand(const char* moduleName, const char* fileName, const char* source,
                       const KSPropertyNode* arg = nullptr, KSPropertyNode* root = nullptr);

    // --- modules -------------------------------------------------------------------------
    /// Compiles source text as `fileName`; nil on a parse error, which is logged and
    /// written to `errors` as "Ember parse error: <text> in <file>, line <n>".
    emRef parse(emContext* c, const char* fileName, const char* source, int length, std::string& errors);
    /// Runs the source in the module's namespace (made when missing and stored after the
    /// run, also when the run failed). False when it did not compile, the system is not
    /// initialised, or the code failed.
    bool createModule(const char* moduleName, const char* fileName, const char* source, int length,
                      const KSPropertyNode* arg = nullptr, int argc = 0, emRef* args = nullptr);
    /// Reads a whole file and runs it as module code; false for a missing file or a failure.
    bool loadModule(const KSPath& path, const char* moduleName);
    void deleteModule(const char* moduleName);
    /// The module's namespace hash, nil when there is none.
    emRef getModule(const char* moduleName) const;
    /// Compiles and runs text in a fresh scope; `output` gets the result when it is a
    /// string or a number. False when the text did not compile or failed.
    bool parseAndRun(const std::string& source, std::string& output, std::string& errors);
    bool parseAndRun(const std::string& source);

    // --- calls (all contained: nil on failure) -----------------------------------------------
    emRef callMethod(emRef function, emRef me, int argc, emRef* args, emRef locals);
    emRef call(emRef function, int argc, emRef* args, emRef locals);
    emRef callMethodWithContext(emContext* c, emRef function, emRef me, int argc, emRef* args, emRef locals);
    emRef callWithContext(emContext* c, emRef function, int argc, emRef* args, emRef locals);
    /// As the call operations; `failed` tells whether the script failed.
    emRef callMethodWithContext(emContext* c, emRef function, emRef me, int argc, emRef* args, emRef locals,
                                bool& failed);

    /// Protects a script value from the collector until gcRelease(key).
    int gcSave(emRef value);
    void gcRelease(int key);

    // --- nodes for scripts ---------------------------------------------------------------------
    /// A property-node ghost of the node (nil for null).
    emRef propNodeGhost(KSPropertyNode* node);
    /// The node as an object of the props module's node class, through props.wrapNode.
    emRef wrappedPropsNode(KSPropertyNode* node);
    /// The node the running command or module code was given (read by "_cmdarg").
    KSPropertyNode* commandArgument() const { return _cmdArg.get(); }
    /// Sets the command argument. A node nobody counts (one on the caller's stack) is
    /// replaced by a counted copy: scripts may keep what they are given, and a counted
    /// reference to a stack node would delete it. Arguments are read-only, so the copy
    /// reads the same.
    void setCommandArgument(const KSPropertyNode* node);
    /// A new hash of the props module's native functions.
    emRef makePropsModule();

    // --- script commands ---------------------------------------------------------------------
    /// Registers a command that runs the function; a name a script already added is logged
    /// and kept. Throws ks_exception when the command manager holds the name for another
    /// command (the caller turns that into a script error).
    void addCommand(emRef function, const std::string& name);
    bool removeCommand(const std::string& name);

    // --- listeners and timers ----------------------------------------------------------------
    /// "_setlistener"(property, function, init = 0, type = 1): the new listener's id.
    emRef setListener(emContext* c, int argc, emRef* args);
    /// "removelistener"(id): the number of listeners left.
    emRef removeListener(emContext* c, int argc, emRef* args);
    /// "settimer"(function, delay, realtime = false).
    void setTimer(emContext* c, int argc, emRef* args);
    void timerExpired(uint64_t id);
    void addPersistentTimer(TimerObj* timer) { _persistentTimers.push_back(timer); }
    void removePersistentTimer(TimerObj* timer) { std::erase(_persistentTimers, timer); }
    const std::vector<TimerObj*>& persistentTimers() const { return _persistentTimers; }
    /// Takes every timer object's task out of the event manager (the objects stay).
    void stopPersistentTimers();
    /// A context for one host-started call, and its return. Returned contexts are kept for
    /// the next calls with their cache of free objects, so a busy caller (a listener on a
    /// node written every frame) does not take a fresh batch of objects per call.
    emContext* takeCallContext();
    void giveCallContext(emContext* c);
    /// The context listener calls keep between calls: a listener takes it (leaving null)
    /// for its call and puts it back after; one heard inside another's call finds null and
    /// takes a context from the pool.
    emContext*& listenerContext() { return _listenerContext; }
    /// Logs a failed host-started call on `c` with its script back-trace: the script's own
    /// error, or the text of a host exception that left the call.
    void reportCallError(emContext* c);
    void reportHostFailure(emContext* c, const std::string& failure);

    /// A weak reference to this system, for objects that may outlive it.
    std::weak_ptr<AVEmberSys> weakSelf() const { return _self; }

    // --- model scripts (any thread) ----------------------------------------------------------
    void queueModelDataLoad(const AVEmberModelDataPtr& data);
    void queueModelDataUnload(const AVEmberModelDataPtr& data);

    // --- state ---------------------------------------------------------------------------------
    bool isInitialized() const { return _inited; }
    emRef globals() const { return _globals; }
    emContext* context() const { return _context; }
    /// The kept "ember" log messages (the GUI's log list reads them).
    keelson::BufferedLogCallback* log() const { return _log.get(); }

    /// Loads the modules configured under /ember, then one module node.
    void loadPropertyScripts();
    void loadPropertyScripts(KSPropertyNode* moduleNode);
    /// Loads the data-folder script directory (files named by `priority` first).
    void loadScriptDirectory(const KSPath& dir, KSPropertyNode* priority);
    /// Registers the .emb files of a sub-directory as the (disabled unless configured)
    /// module `moduleName`.
    void addModule(const std::string& moduleName, const PathList& files);

private:
    class ModuleListener;

    void dropState();
    void cancelOneShotTimers();
    /// Gives the interpreter the script limits of /sim/ember (made with their defaults when
    /// missing): the time one call from the simulator may run, and the longest string.
    void applyLimits();

    KSLockedQueue<AVEmberModelDataPtr> _loadQueue;
    KSLockedQueue<AVEmberModelDataPtr> _unloadQueue;
    std::atomic<bool> _delayLoad{false};
    std::map<int, std::unique_ptr<AVEmberListener>> _listeners;
    std::vector<std::unique_ptr<AVEmberListener>> _deadListeners;
    std::vector<std::unique_ptr<ModuleListener>> _moduleListeners;
    bool _inited = false;
    emContext* _context = nullptr;
    emRef _globals;
    emRef _stringLib;
    KSPropertyNode_ptr _cmdArg;
    KSPropertyNode_ptr _timeLimit;
    KSPropertyNode_ptr _maxString;
    std::unique_ptr<keelson::BufferedLogCallback> _log;
    std::map<std::string, EmberCommand*> _commands;
    emRef _wrapNodeFunc;
    int _wrapNodeKey = -1;
    std::map<uint64_t, std::unique_ptr<EmberTimer>> _oneShotTimers;
    uint64_t _nextTimerId = 0;
    std::vector<TimerObj*> _persistentTimers;
    std::shared_ptr<AVEmberSys> _self;  // owns nothing: the source of weakSelf()
    std::vector<emContext*> _idleContexts;
    emContext* _listenerContext = nullptr;
};

/// Logs the back-trace of a failed context ("  at <file>, line <n>", then "  called from:
/// ..." outwards) and appends "<file>, line <n>" for each frame to `lines`.
void logEmberStack(emContext* c, std::vector<std::string>& lines);
