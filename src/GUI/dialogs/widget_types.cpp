/*
 * Maps element names to widget kinds; registering a name twice keeps the later kind.
 */
#include "src/GUI/dialogs/widget_types.hpp"

#include <map>

namespace dialog_widgets {

namespace {
std::map<std::string, Kind>& kinds()
{
    // Local to the function, so static initialisers in other source files can register in whatever
    // order they run.
    static std::map<std::string, Kind> registry;
    return registry;
}
} // namespace

void registerKind(const std::string& name, Kind kind)
{
    kinds()[name] = kind;
}

const Kind* findKind(const std::string& name)
{
    auto it = kinds().find(name);
    return it == kinds().end() ? nullptr : &it->second;
}

} // namespace dialog_widgets
