#include "src/Main/channel_request.hpp"

#include "keelson/io/net_port.hpp"

using keelson::PortUse;

std::string avChannelPortProblem(const std::vector<std::string>& fields)
{
    if (fields.empty())
        return {};
    const std::string& name = fields[0];
    if (name == "atcsim")  // the cockpit boards' request has no port
        return {};
    auto problem = [&](size_t index, PortUse use) {
        return index < fields.size() ? keelson::portProblem(fields[index], use) : std::string();
    };
    if (name == "multiplay")
        return fields.size() == 5 ? problem(4, PortUse::Fixed) : std::string();
    if (name == "props" || name == "telnet") {
        if (fields.size() == 2)
            return problem(1, PortUse::AnyFree);
        return fields.size() == 7 ? problem(5, PortUse::AnyFree) : std::string();
    }
    if (fields.size() < 6 || fields[1] != "socket")
        return {};
    // An output socket connects to its peer; one that reads listens (or binds) where asked.
    if (fields[2] == "out")
        return problem(5, PortUse::Fixed);
    if (fields[5].empty() || fields[5] == "any")
        return {};
    return problem(5, PortUse::AnyFree);
}
