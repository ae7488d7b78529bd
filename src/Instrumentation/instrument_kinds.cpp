/*
 * Keeps one process-wide table of factories that registrants fill, and builds a group's members by
 * looking up each configuration element in it. The table is searched linearly and keeps the order
 * of first registration.
 */
#include "src/Instrumentation/instrument_kinds.hpp"

#include "keelson/debug/logstream.hpp"

namespace {

std::vector<AVInstrumentKind>& kinds()
{
    // Constructed on first use, so registrants in other source files can add to it during static
    // initialisation in whatever order they run.
    static std::vector<AVInstrumentKind> table;
    return table;
}

} // namespace

void avRegisterInstrumentKind(AVInstrumentKind kind)
{
    for (AVInstrumentKind& k : kinds())
        if (k.element == kind.element) {
            k = std::move(kind);
            return;
        }
    kinds().push_back(std::move(kind));
}

// The pointer refers into the vector, so a later registration of a new kind may leave it dangling.
const AVInstrumentKind* avFindInstrumentKind(const std::string& element)
{
    for (const AVInstrumentKind& k : kinds())
        if (k.element == element)
            return &k;
    return nullptr;
}

std::vector<std::string> avInstrumentKindNames()
{
    std::vector<std::string> names;
    for (const AVInstrumentKind& k : kinds())
        names.push_back(k.element);
    return names;
}

int avBuildInstruments(KSSubsystemGroup& group, KSPropertyNode* root, bool* builtGps)
{
    int made = 0;
    for (int i = 0; i < root->nChildren(); ++i) {
        KSPropertyNode* element = root->getChild(i);
        const std::string kind = element->getNameString();
        // The cockpit displays read the same file for these.
        if (kind == "radar" || kind == "groundradar" || kind == "air-ground-radar" || kind == "navigation-display")
            continue;
        const AVInstrumentKind* k = avFindInstrumentKind(kind);
        if (!k) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "Unknown top level section in instrumentation: " << kind);
            continue;
        }
        std::string name = "instrument-" + std::to_string(i) + "-" + element->getStringValue("name", kind.c_str());
        const int number = element->getIntValue("number", 0);
        // A third child "adf" without a name but with number 1 becomes "instrument-2-adf[1]"; the
        // position keeps two otherwise equal elements apart.
        if (number > 0)
            name += "[" + std::to_string(number) + "]";
        group.set_subsystem(name, k->make(element), k->minInterval);
        ++made;
        // Never written as false here, so the caller must initialise the flag.
        if (builtGps && kind == "gps")
            *builtGps = true;
    }
    return made;
}
