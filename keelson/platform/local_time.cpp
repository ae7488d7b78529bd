/*
 * Converts through localtime_r into a local struct; a failed conversion gives day of month 0,
 * which no real date has.
 */
#include "keelson/platform/local_time.hpp"

namespace keelson::platform {

std::tm localBrokenDownTime(int64_t secondsSinceEpoch)
{
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    std::tm result{};
    if (!::localtime_r(&t, &result))
        return std::tm{};
    return result;
}

} // namespace keelson::platform
