/*
 * Writes the property tree to a stream and overlays a saved document on it again. Loading parses
 * into a separate tree, drops the settings reserved for the user, sets the start presets and only
 * then merges into the global tree node by node.
 */
#include "src/Main/saved_flight.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/user_settings.hpp"

#include "keelson/props/props_io.hpp"

namespace {

// As copyProperties, except that the attributes of nodes that already existed stay theirs.
bool copyKeepingAttributes(const KSPropertyNode* in, KSPropertyNode* out, bool created)
{
    // The value goes in before the attributes, because a new node's attributes may forbid writing.
    // A node that refuses its value ends the copy of its whole branch.
    if (!copyPropertyValue(in, out))
        return false;
    if (created)
        out->setAttributes(in->getAttributes());
    bool ok = true;
    for (const KSPropertyNode_ptr& child : in->getChildrenList()) {
        // Looked up without creating first: once the node has been made, new and existing ones can
        // no longer be told apart.
        KSPropertyNode* target = out->getChild(child->getNameString(), child->getIndex(), false);
        const bool isNew = target == nullptr;
        if (isNew)
            target = out->getChild(child->getNameString(), child->getIndex(), true);
        // A failed child is remembered but does not keep its siblings from being copied.
        if (!copyKeepingAttributes(child.get(), target, isNew))
            ok = false;
    }
    return ok;
}

} // namespace

bool avSaveFlight(std::ostream& output, bool writeAll)
{
    avSetBool("/sim/presets/onground", false);
    avSetArchiveFlag("/sim/presets/onground");
    avSetBool("/sim/presets/trim", false);
    avSetArchiveFlag("/sim/presets/trim");
    avSetString("/sim/presets/speed-set", "UVW");
    avSetArchiveFlag("/sim/presets/speed-set");
    try {
        writeProperties(output, theGlobalState->getPropRoot(), writeAll, KSPropertyNode::ARCHIVE);
    } catch (const ks_exception& e) {
        guiErrorMessage("Error saving flight: ", e);
        return false;
    }
    return true;
}

bool avLoadFlight(std::istream& input)
{
    // A detached tree takes the parse, so a document that breaks off halfway leaves no trace in
    // the global one.
    KSPropertyNode_ptr flight = new KSPropertyNode();
    try {
        readProperties(input, flight.get(), "", 0, false);
    } catch (const ks_exception& e) {
        guiErrorMessage("Error reading saved flight: ", e);
        return false;
    }
    avDropUserOnlySettings(flight.get(), "The saved flight");
    avSetBool("/sim/presets/onground", false);
    avSetBool("/sim/presets/trim", false);
    avSetString("/sim/presets/speed-set", "UVW");
    // The global root already exists, hence false: it keeps its own attributes.
    copyKeepingAttributes(flight.get(), theGlobalState->getPropRoot(), false);
    return true;
}
