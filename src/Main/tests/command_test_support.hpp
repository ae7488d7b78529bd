// Shared pieces of the command tests: a global state with the whitelist built over its
// temporary home and data folders, both command tables registered, and argument nodes
// written as lists of (path, text) pairs.
#pragma once

#include "test_support.hpp"

#include "src/Main/builtin_commands.hpp"
#include "src/Main/scene_commands.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <initializer_list>
#include <utility>

namespace avtest {

using Args = std::initializer_list<std::pair<const char*, const char*>>;

inline KSPropertyNode_ptr makeArgs(Args args)
{
    KSPropertyNode_ptr node(new KSPropertyNode());
    for (const auto& [path, text] : args)
        node->setStringValue(path, text);
    return node;
}

class CommandsTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        avRegisterBasicCommands();
        avRegisterSceneCommands();
    }

    bool run(const std::string& name, const KSPropertyNode_ptr& args)
    {
        return globals->getCommandMgr()->execute(name, args.get(), nullptr);
    }
    bool run(const std::string& name, Args args) { return run(name, makeArgs(args)); }
};

} // namespace avtest
