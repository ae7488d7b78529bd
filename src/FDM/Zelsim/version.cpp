/*
 * Translates between version names and comparable numbers through one table; an unknown name falls
 * back to 0 with an alert, while a number outside the table throws.
 */
#include "src/FDM/Zelsim/version.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <array>

namespace zelsim {

namespace {
// The position of a name is its number, so the order must follow the enum. The last entry is an
// alias: it sits at 4, which getByName() lowers to 3.
constexpr std::array<const char*, 5> kNames = {
    "ZELSIM_VERSION_ORIGINAL", "ZELSIM_VERSION_32", "2017.2", "2018.1", "ZELSIM_VERSION_CURRENT",
};
} // namespace

int Version::getByName(const std::string& name)
{
    for (int i = 0; i < int(kNames.size()); ++i)
        if (name == kNames[i])
            return i > ZELSIM_VERSION_CURRENT ? int(ZELSIM_VERSION_CURRENT) : i;
    KS_LOG(KS_FLIGHT, KS_ALERT, "Unknown zelsim version '" << name << "' ignored, using ZELSIM_VERSION_ORIGINAL");
    return ZELSIM_VERSION_ORIGINAL;
}

std::string Version::getName(int number)
{
    if (number < 0 || number >= int(kNames.size()))
        throw ks_range_exception("No zelsim version name at position " + std::to_string(number), "Zelsim");
    return kNames[number];
}

void Version::setVersion(const std::string& name)
{
    _version = getByName(name);
    KS_LOG(KS_FLIGHT, KS_ALERT, "This aircraft uses zelsim version '" << name << "' (" << _version << ")\n");
}

} // namespace zelsim
