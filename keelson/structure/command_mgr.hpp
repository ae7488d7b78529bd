#pragma once
// The process-wide registry of named commands. Subsystems, bindings, menus, dialogs and
// scripts act on each other through commands: looked up by name, run with an argument node
// and a root node, answering success or failure. The manager owns the command objects,
// contains every exception a command throws, supplies an implicit root node when the
// caller gives none, and queues commands that other threads ask to run on the main thread.
//
// Threads: the registry, execute() and executedQueuedCommands() belong to the main thread;
// queuedExecute() may be called from any thread.

#include "keelson/props/props.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class KSCommandMgr
{
public:
    /// A command: runs with the argument node and the root node (either may be null) and
    /// answers true on success. It may throw; execute() contains that.
    class Command
    {
    public:
        virtual ~Command() = default;
        virtual bool operator()(const KSPropertyNode* arg, KSPropertyNode* root) = 0;
    };

    using command_t = bool (*)(const KSPropertyNode* arg, KSPropertyNode* root);

    class FunctionCommand : public Command
    {
    public:
        explicit FunctionCommand(command_t fn) : _fn(fn) {}
        bool operator()(const KSPropertyNode* arg, KSPropertyNode* root) override { return _fn(arg, root); }

    private:
        command_t _fn;
    };

    /// Calls a member function of an owner it does not own; the owner removes the command
    /// before it goes.
    template <class ObjPtr, class MemFn>
    class MethodCommand : public Command
    {
    public:
        MethodCommand(const ObjPtr& owner, MemFn fn) : _owner(owner), _fn(fn) {}
        bool operator()(const KSPropertyNode* arg, KSPropertyNode* root) override
        {
            return ((*_owner).*_fn)(arg, root);
        }

    private:
        ObjPtr _owner;
        MemFn _fn;
    };

    /// Records itself as the process-wide manager.
    KSCommandMgr();
    KSCommandMgr(const KSCommandMgr&) = delete;
    KSCommandMgr& operator=(const KSCommandMgr&) = delete;
    /// Destroys the commands still registered and clears the process-wide record.
    virtual ~KSCommandMgr();

    /// The process-wide manager, made on first use.
    static KSCommandMgr* instance();

    virtual Command* getCommand(const std::string& name) const;
    /// Every registered name in ascending byte order.
    virtual std::vector<std::string> getCommandNames() const;
    /// Runs the command; false (and a log line) when it is unknown, throws or fails. A null
    /// root means the implicit root.
    virtual bool execute(const std::string& name, const KSPropertyNode* arg, KSPropertyNode* root) const;

    /// Registers and takes ownership; a name already registered throws ks_exception
    /// "duplicate command name:<name>" and leaves the object with the caller.
    void addCommandObject(const std::string& name, std::unique_ptr<Command>&& command);
    void addCommand(const std::string& name, command_t fn);
    template <class ObjPtr, class MemFn>
    void addCommand(const std::string& name, const ObjPtr& owner, MemFn fn)
    {
        addCommandObject(name, std::make_unique<MethodCommand<ObjPtr, MemFn>>(owner, fn));
    }
    /// Destroys the command; false when the name is not registered.
    bool removeCommand(const std::string& name);

    /// The root handed to commands executed without one (the global property root).
    void setImplicitRoot(KSPropertyNode* root);
    KSPropertyNode* implicitRoot() const { return _implicitRoot.get(); }

    /// Any thread: queues the command with a deep copy of `arg` taken now, to run at the
    /// next executedQueuedCommands().
    void queuedExecute(const std::string& name, const KSPropertyNode* arg);
    /// Main thread, once per frame: runs everything queued before the call, in queue order,
    /// with the implicit root. Commands queued meanwhile wait for the next call.
    void executedQueuedCommands();
    void executeQueuedCommands() { executedQueuedCommands(); }

private:
    KSSharedPtr<KSPropertyNode> _implicitRoot;
    std::vector<std::pair<std::string, KSSharedPtr<KSPropertyNode>>> _queue;
    std::mutex _queueLock;
    std::map<std::string, std::unique_ptr<Command>> _commands;
};
