#include "src/Addons/errors.hpp"

namespace aerovane::addons::errors {

// The default location: the throw hook sees every add-on error, with no place in a file.
error::error(const std::string& message, const std::string& origin)
    : ks_exception(message, origin, ks_location())
{
}

error::error(const char* message, const char* origin) : ks_exception(message, origin, ks_location()) {}

} // namespace aerovane::addons::errors
