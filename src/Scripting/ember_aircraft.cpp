/*
 * Gives scripts access to the flight history by wrapping the subsystem in a script object. A
 * static object fills the aircraft hook, and when the script system calls that hook the class and
 * its hash are registered.
 */
#include "src/Scripting/ember_aircraft.hpp"

#include "src/Aircraft/history/flight_history.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_bindings.hpp"

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/ember/containers.hpp"

#include <vector>

namespace {

using HistoryGhost = ember::Ghost<AVFlightHistory>;

emRef history(emContext* c, emRef, int, emRef*)
{
    auto* found = theGlobalState ? dynamic_cast<AVFlightHistory*>(theGlobalState->getSubsystem("history")) : nullptr;
    if (!found)
        emRuntimeError(c, "Failed to get 'history' subsystem");
    // The script object holds a shared pointer, so the history stays alive as long as a script
    // keeps it.
    return HistoryGhost::create(c, KSSharedPtr<AVFlightHistory>(found));
}

// The constructor runs during static initialisation, which puts the hook in place before main()
// starts.
struct HookFiller {
    HookFiller() { avEmberBindingHooks().aircraft = [](emRef globals, emContext* c) { initEmberAircraft(globals, c); }; }
} hookFiller;

} // namespace

void initEmberAircraft(emRef globals, emContext* c)
{
    HistoryGhost::init("AVFlightHistory")
        .method("pathForHistory", HistoryGhost::Method([](AVFlightHistory& h, const ember::CallContext& cc) {
                    const double minEdge = cc.requireArg<double>(0);
                    const std::vector<KSGeod> path = h.pathForHistory(minEdge);
                    emRef out = emNewVector(cc.c_ctx());
                    for (const KSGeod& g : path)
                        emVec_append(out, ember::toEmberGeod(cc.c_ctx(), g));
                    return out;
                }));
    ember::Hash(globals, c).createHash("aircraft").set("history", emNativeFn(history));
}

// Referring to this empty function makes the linker take this object file out of a static library,
// and hookFiller with it.
extern "C" void av_link_ember_aircraft() {}
