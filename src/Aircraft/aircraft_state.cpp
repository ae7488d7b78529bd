/*
 * Finds a starting state by one of its names and copies its overlay onto the root of the property
 * tree. The wanted name is read from the tree at each call, so the name and the state nodes must
 * be in place before applyInitialState runs. An unknown name ends in a log line and a message box,
 * with nothing copied.
 */
#include "src/Aircraft/aircraft_state.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

KSPropertyNode* findInitialState(const std::string& name)
{
    KSPropertyNode* sim = avGetNode("/sim", false);
    if (!sim)
        return nullptr;
    // Returns a raw pointer to a node the tree owns, so it holds only while the state stays there.
    for (const KSPropertyNode_ptr& state : sim->getChildren("state"))
        for (const KSPropertyNode_ptr& candidate : state->getChildren("name"))
            if (candidate->getStringValue() == name)
                return state.get();
    return nullptr;
}

bool hasInitialState(const std::string& name) { return findInitialState(name) != nullptr; }

void applyInitialState()
{
    const std::string name = avGetString("/sim/aircraft-state");
    if (name.empty())
        return;
    KSPropertyNode* state = findInitialState(name);
    if (!state) {
        KS_LOG(KS_AIRCRAFT, KS_WARN, "missing state node for:" << name);
        modalMessageBox("Unknown aircraft state",
                        "The selected aircraft (" + avGetString("/sim/aircraft") + ") does not have a state '" + name
                            + "'",
                        "");
        return;
    }
    KS_LOG(KS_AIRCRAFT, KS_INFO, "Applying aircraft state:" << name);
    // Values that cannot be stored (a read-only target, a value of the wrong kind) are
    // skipped; the rest of the overlay is still copied.
    if (const KSPropertyNode* overlay = state->getChild("overlay", 0))
        copyProperties(overlay, theGlobalState->getPropRoot());
}
