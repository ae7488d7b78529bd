/*
 * Lets scripts build a property condition from a configuration node and ask for its truth, by
 * wrapping the condition read from the node in a ghost whose `test` evaluates it anew at each
 * call.
 */
#include "src/Scripting/ember_condition.hpp"

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_props.hpp"

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/props/condition.hpp"

#include <exception>
#include <string>

namespace {

using ConditionGhost = ember::Ghost<KSCondition>;

emRef createCondition(emContext* c, emRef, int argc, emRef* args)
{
    KSPropertyNode* node = argc > 0 ? ghostToPropNode(args[0]) : nullptr;
    // The global tree stands in only for an absent second argument. One that is given but is no
    // property-node ghost leaves `root` null and is refused.
    KSPropertyNode* root = argc > 1 ? ghostToPropNode(args[1]) : theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (!node || !root)
        emRuntimeError(c, "createCondition: invalid argument(s)");
    // Holds a copy of the message, since the exception is gone once its handler ends and the
    // script error is raised after that.
    std::string failure;
    try {
        return ConditionGhost::create(c, KSSharedPtr<KSCondition>(ksReadCondition(root, node)));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (const std::string& text) {  // the property layer's refusal of a bad name
        failure = text;
    }
    emRuntimeError(c, "createCondition: %s", failure.c_str());
}

struct HookFiller {
    HookFiller() { avEmberBindingHooks().condition = [](emRef globals, emContext* c) { initEmberCondition(globals, c); }; }
} hookFiller;

} // namespace

emRef initEmberCondition(emRef globals, emContext* c)
{
    ConditionGhost::init("Condition").method("test", ConditionGhost::Method([](KSCondition& condition, const ember::CallContext&) {
        return emNum(condition.test() ? 1 : 0);
    }));
    ember::Hash(globals, c).set("_createCondition", emNativeFn(createCondition));
    return emNil();
}

extern "C" void av_link_ember_condition() {}
