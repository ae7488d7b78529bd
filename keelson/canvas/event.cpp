/*
 * Keeps one process-wide table that turns event type names into ids and back. The public functions
 * reach it through registry(), whose first call fills in the built-in names. After that only
 * getOrCreateType() adds rows; the other lookups answer 0 or "unknown" when they find nothing.
 */
#include "keelson/canvas/event.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace keelson::canvas {

namespace {

// Names by id (index id - 1) and ids by name, unique both ways.
struct TypeRegistry {
    std::vector<std::string> names;
    std::map<std::string, int, std::less<>> ids;

    // The name must be new: for a known one, names would grow while emplace() kept the old id.
    int add(const std::string& name)
    {
        names.push_back(name);
        int id = static_cast<int>(names.size());
        ids.emplace(name, id);
        return id;
    }
};

TypeRegistry& registry()
{
    // A function-local static is built once even under concurrent first calls.
    static TypeRegistry table = [] {
        TypeRegistry t;
        // The order must match Event::Type, because add() numbers from 1: mousedown gets 1 and
        // keypress 16.
        for (const char* name : {"mousedown", "mouseup", "click", "dblclick", "drag", "dragstart", "dragend",
                                 "wheel", "mousemove", "mouseover", "mouseout", "mouseenter", "mouseleave",
                                 "keydown", "keyup", "keypress"})
            t.add(name);
        return t;
    }();
    return table;
}

} // namespace

int Event::getOrCreateType(const std::string& name)
{
    TypeRegistry& reg = registry();
    auto it = reg.ids.find(name);
    if (it != reg.ids.end() && it->second != 0)
        return it->second;
    return reg.add(name);
}

int Event::strToType(const std::string& name)
{
    const TypeRegistry& reg = registry();
    auto it = reg.ids.find(name);
    return it == reg.ids.end() ? 0 : it->second;
}

std::string Event::typeToStr(int id)
{
    const TypeRegistry& reg = registry();
    if (id < 1 || static_cast<size_t>(id) > reg.names.size())
        return "unknown";
    return reg.names[static_cast<size_t>(id) - 1];
}

} // namespace keelson::canvas
