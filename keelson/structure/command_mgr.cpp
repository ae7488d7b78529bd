/*
 * Keeps commands by name and runs them at once through execute, or later through a queue that
 * executedQueuedCommands empties. The constructor records the current manager in one shared
 * pointer, and instance() makes a manager when that pointer is null. Queued commands also end up
 * in execute, so both ways share its root substitution and exception handling.
 */
#include "keelson/structure/command_mgr.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <exception>

namespace {
KSCommandMgr* g_commandMgr = nullptr;

// Holds only the manager that instance() makes; one constructed elsewhere sets g_commandMgr but
// stays with its maker.
std::unique_ptr<KSCommandMgr>& ownedInstance()
{
    static std::unique_ptr<KSCommandMgr> owned;
    return owned;
}
} // namespace

KSCommandMgr::KSCommandMgr()
{
    g_commandMgr = this;
}

KSCommandMgr::~KSCommandMgr()
{
    // A manager constructed later has taken over the record and must keep it.
    if (g_commandMgr == this)
        g_commandMgr = nullptr;
    // Whoever deletes the manager instance() made takes it over: the holder must not
    // delete it a second time.
    if (ownedInstance().get() == this)
        (void)ownedInstance().release();
}

KSCommandMgr* KSCommandMgr::instance()
{
    // The constructor sets g_commandMgr itself, so the pointer is not null after this.
    if (!g_commandMgr)
        ownedInstance() = std::make_unique<KSCommandMgr>();
    return g_commandMgr;
}

// The map keeps ownership: the pointer is good until the command is removed or the manager goes.
KSCommandMgr::Command* KSCommandMgr::getCommand(const std::string& name) const
{
    auto it = _commands.find(name);
    return it == _commands.end() ? nullptr : it->second.get();
}

std::vector<std::string> KSCommandMgr::getCommandNames() const
{
    std::vector<std::string> names;
    names.reserve(_commands.size());
    for (const auto& entry : _commands)
        names.push_back(entry.first);
    return names;
}

void KSCommandMgr::addCommandObject(const std::string& name, std::unique_ptr<Command>&& command)
{
    // Checked before emplace, which may move from the pointer even when the key exists and so
    // destroy the caller's command.
    if (_commands.count(name))
        throw ks_exception("duplicate command name:" + name);
    _commands.emplace(name, std::move(command));
}

void KSCommandMgr::addCommand(const std::string& name, command_t fn)
{
    addCommandObject(name, std::make_unique<FunctionCommand>(fn));
}

bool KSCommandMgr::removeCommand(const std::string& name)
{
    auto it = _commands.find(name);
    if (it == _commands.end())
        return false;
    // Out of the map first: a command's destructor may look the registry up.
    std::unique_ptr<Command> gone = std::move(it->second);
    _commands.erase(it);
    return true;
}

void KSCommandMgr::setImplicitRoot(KSPropertyNode* root)
{
    _implicitRoot = root;
}

bool KSCommandMgr::execute(const std::string& name, const KSPropertyNode* arg, KSPropertyNode* root) const
{
    Command* command = getCommand(name);
    if (!command) {
        KS_LOG(KS_GENERAL, KS_WARN, "command not found: '" << name << "'");
        return false;
    }
    if (!root)
        root = _implicitRoot.get();
    try {
        return (*command)(arg, root);
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "command '" << name << "' failed with exception\n\tmessage:" << e.getMessage() << " (from "
                           << e.getOrigin() << ")");
    } catch (const std::exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "command '" << name << "' failed with exception: " << e.what());
    } catch (...) {
        KS_LOG(KS_GENERAL, KS_ALERT, "command '" << name << "' failed with unknown exception.");
    }
    return false;
}

void KSCommandMgr::queuedExecute(const std::string& name, const KSPropertyNode* arg)
{
    // The queue's own copy, so that the caller may change or drop its node at once.
    KSSharedPtr<KSPropertyNode> copy(new KSPropertyNode);
    // A null arg is queued as an empty node, so the command later receives a node, not null.
    if (arg)
        copyProperties(arg, copy.get());
    std::lock_guard lock(_queueLock);
    _queue.emplace_back(name, std::move(copy));
}

void KSCommandMgr::executedQueuedCommands()
{
    std::vector<std::pair<std::string, KSSharedPtr<KSPropertyNode>>> pending;
    {
        std::lock_guard lock(_queueLock);
        // Swapping lets the commands run with the lock released; one that calls queuedExecute
        // would otherwise lock a mutex its own thread holds. With A and B queued and A queueing C,
        // this call runs A and B and leaves C in _queue.
        pending.swap(_queue);
    }
    for (const auto& [name, arg] : pending)
        if (!execute(name, arg.get(), nullptr))
            KS_LOG(KS_GENERAL, KS_WARN, "queued execute of command " << name << "failed");
}
