// Compiled zone files: any file read as a zone, then local times computed from it across the
// whole range of instants, including those past its last transition (the closing rule).

#include "fuzz/fuzz_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/timing/zonefile.hpp"

#include <cstdint>
#include <ctime>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const std::string path = fuzz::writeScratchFile("zone", data, size);
    if (!avtzfile_read(path.c_str()))
        return 0;
    static const int64_t instants[] = {
        std::numeric_limits<int64_t>::min(), -(int64_t(1) << 59), -2208988800, -1, 0, 68256000,
        946684800, 2147483647, 2147483648, 4102444800, int64_t(1) << 40, int64_t(1) << 59,
        std::numeric_limits<int64_t>::max()};
    for (int64_t t : instants) {
        const AvtzLocalType local = avtzfile_compute(t);
        std::tm out;
        avtz_split_time(t, int64_t(local.utcOffset) - local.leapCorrection, out);
    }
    for (time_t t : {time_t(0), time_t(1700000000), time_t(4102444800)}) {
        try {
            avLocaltime(&t, path.c_str());
        } catch (const ks_exception&) {
        }
    }
    return 0;
}
