/*
 * Hands out the one process-wide hooks object, constructed on first use.
 */
#include "src/FDM/Tessim/host_hooks.hpp"

namespace Tessim {

AVHostHooks& HostHooks()
{
    static AVHostHooks hooks;
    return hooks;
}

} // namespace Tessim
