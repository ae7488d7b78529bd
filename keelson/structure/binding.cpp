/*
 * Reads bindings from configuration nodes and runs their commands. Each fire overload tests the
 * condition first, so a refused firing leaves the argument node untouched, then writes its own
 * input there and hands over to innerFire, which looks up the command and runs it. The list
 * functions apply the same steps to several bindings, in order.
 */
#include "keelson/structure/binding.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"

KSBinding::KSBinding() : _arg(new KSPropertyNode) {}

KSBinding::KSBinding(const std::string& commandName) : _command_name(commandName) {}

KSBinding::KSBinding(KSPropertyNode* node, KSPropertyNode* root) { read(node, root); }

KSBinding::~KSBinding() = default;

void KSBinding::read(KSPropertyNode* node, KSPropertyNode* root)
{
    if (const KSPropertyNode* conditionNode = node->getChild("condition", 0))
        setCondition(ksReadCondition(root, conditionNode));
    _command_name = node->getStringValue("command", "");
    if (_command_name.empty())
        KS_LOG(KS_INPUT, KS_DEV_ALERT, "No command supplied for binding.");
    _arg = node;
    _root = root;
    // The cached node belongs to the previous argument node; if kept, it would draw later settings
    // away from the new one.
    _setting.reset();
}

void KSBinding::clear()
{
    _arg.reset();
    _root.reset();
    _setting.reset();
}

bool KSBinding::fire()
{
    return test() && innerFire();
}

bool KSBinding::fire(double setting)
{
    if (!test())
        return false;
    if (_arg) {
        if (!_setting)
            _setting = _arg->getChild("setting", 0, true);
        _setting->setDoubleValue(setting);
    }
    return innerFire();
}

bool KSBinding::fire(double offset, double max)
{
    if (!test())
        return false;
    // With offset 5 and max 20 the command finds 0.25 here. Without an argument node the write is
    // skipped and the command still runs.
    if (_arg)
        _arg->setDoubleValue("offset", offset / max);
    return innerFire();
}

bool KSBinding::fire(const KSPropertyNode* params)
{
    if (!test())
        return false;
    if (params && _arg)
        copyProperties(params, _arg.get());
    return innerFire();
}

bool KSBinding::innerFire() const
{
    // Calls the command directly, not through KSCommandMgr::execute, so a null root reaches it as
    // null: the implicit root is not filled in.
    KSCommandMgr::Command* command = KSCommandMgr::instance()->getCommand(_command_name);
    if (!command) {
        KS_LOG(KS_INPUT, KS_WARN, "No command found for binding:" << _command_name);
        return false;
    }
    try {
        if (!(*command)(_arg.get(), _root.get())) {
            KS_LOG(KS_INPUT, KS_ALERT, "Failed to execute command " << _command_name);
            return false;
        }
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "command '" << _command_name << "' failed with exception\n"
                           << "\tmessage:" << e.getMessage() << " (from " << e.getOrigin() << ")");
        return false;
    }
    return true;
}

KSBindingList readBindingList(const PropertyList& nodes, KSPropertyNode* root)
{
    KSBindingList result;
    // With room reserved, emplace_back need not reallocate while the new binding is still a bare
    // pointer.
    result.reserve(nodes.size());
    for (const auto& node : nodes)
        result.emplace_back(new KSBinding(node.get(), root));
    return result;
}

void fireBindingList(const KSBindingList& bindings, const KSPropertyNode* params)
{
    // Indexing and rereading size() let a command append to this list; iterators would dangle once
    // the vector reallocates.
    for (size_t i = 0; i < bindings.size(); ++i) {
        const KSBinding_ptr binding = bindings[i];  // alive even if its command drops it
        binding->fire(params);
    }
}

void fireBindingList(const KSBindingList& bindings, double offset, double max)
{
    for (size_t i = 0; i < bindings.size(); ++i) {
        const KSBinding_ptr binding = bindings[i];
        binding->fire(offset, max);
    }
}

// Stops at the first binding whose test passes and fires nothing; an empty list answers false.
bool anyBindingEnabled(const KSBindingList& bindings)
{
    for (const auto& binding : bindings)
        if (binding->test())
            return true;
    return false;
}

void clearBindingList(const KSBindingList& bindings)
{
    for (const auto& binding : bindings)
        binding->clear();
}
