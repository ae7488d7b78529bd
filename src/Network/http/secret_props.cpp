#include "src/Network/http/secret_props.hpp"

#include "src/Main/option_handlers.hpp"

#include <cstring>

namespace aerovane::http {

bool isSecretProperty(const KSPropertyNode* node)
{
    // The names first, so that an ordinary node costs one comparison or two.
    const char* name = node->getName();
    if (std::strcmp(name, "authentication") != 0 && std::strcmp(name, "password") != 0)
        return false;
    const std::string path = node->getPath(true);
    return path == kProxyAuthenticationProperty || path == "/sim/avcom/register/password";
}

std::string shownValue(const KSPropertyNode* node)
{
    return isSecretProperty(node) ? kSecretText : node->getStringValue();
}

} // namespace aerovane::http
