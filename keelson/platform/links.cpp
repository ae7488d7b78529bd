/*
 * Hands both paths to symlink() and reads errno only on failure, since success does not set it.
 */
#include "keelson/platform/links.hpp"

#include <cerrno>
#include <unistd.h>

namespace keelson::platform {

int makeSymbolicLink(const std::string& target, const std::string& linkPath)
{
    return ::symlink(target.c_str(), linkPath.c_str()) == 0 ? 0 : errno;
}

} // namespace keelson::platform
