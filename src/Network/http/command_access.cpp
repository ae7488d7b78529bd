#include "src/Network/http/command_access.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/script_commands.hpp"

namespace aerovane::http {

namespace {

bool isLoopback(const std::string& address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

} // namespace

bool commandAllowed(const std::string& command, const std::string& remoteAddress, std::string& why)
{
    if (!isLoopback(remoteAddress) && !avGetBool("/sim/allow-remote-commands", false)) {
        why = "commands are not allowed from remote clients (start with --allow-remote-commands)";
        return false;
    }
    if (avCommandRunsScript(command) && avGetBool("/sim/secure-flag", true)) {
        why = "the simulator runs in secure mode; script commands are blocked";
        return false;
    }
    return true;
}

} // namespace aerovane::http
