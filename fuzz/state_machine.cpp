// State machines read from property lists: the input read as a property-list document (as
// an aircraft's files hold one), a machine made from it below a fresh tree, and updated for
// a few frames while the properties its conditions may test change. Its bindings run one
// command of the target's own, "sm-record", which only counts; other commands are unknown
// (a binding's failure is logged). A malformed description (ks_exception) is a normal end.

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/state_machine.hpp"

#include <cstdint>
#include <sstream>
#include <string>

namespace {

int recorded = 0;

bool record(const KSPropertyNode*, KSPropertyNode*)
{
    ++recorded;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    static const bool commands = [] {
        KSCommandMgr::instance()->addCommand("sm-record", record);
        return true;
    }();
    (void)commands;
    if (size > 16384)
        return 0;
    KSPropertyNode_ptr description(new KSPropertyNode);
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
        readProperties(in, description.get(), std::string(FUZZ_CORPUS_DIR) + "/input.xml");
    } catch (const ks_exception&) {
        return 0;
    }
    KSPropertyNode_ptr root(new KSPropertyNode);
    KSSharedPtr<keelson::StateMachine> machine;
    try {
        machine = keelson::StateMachine::create(description.get(), root.get());
    } catch (const ks_exception&) {
        return 0;
    }
    if (!machine)
        return 0;
    // The starter of the seeds: switched on, spinning up, cut off.
    const char* const changes[][2] = {{"controls/starter", "1"}, {"engine/rpm", "600"}, {"controls/cutoff", "1"},
                                      {"controls/starter", "0"}, {"never", "1"}};
    for (const auto& change : changes) {
        root->setStringValue(change[0], change[1]);
        machine->update(0.1);
    }
    return 0;
}
