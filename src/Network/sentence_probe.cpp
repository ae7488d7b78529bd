// sentence-probe: runs one I/O channel of the channel manager on a driven clock, outside
// the simulator, for feeding GPS and flight-log readers by hand or from a test.
//
//   sentence-probe CHANNEL --time SECONDS [--set PATH=VALUE]... [--updates N] [--dt SECONDS]
//                  [--print PATH]...
//
// CHANNEL is a channel request as the command line gives it ("nmea,file,out,1,o.nmea").
// --time sets the simulated UTC clock (seconds since 1970); each --set writes a number to a
// property before the first update. The manager then runs N updates (default 1) of --dt
// seconds of real time each (default 1) and shuts the channel down; each --print property
// is printed as PATH=VALUE after the last update. Errors go to standard error with exit
// status 1; bad usage gives 2.

#include "src/Network/io_manager.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: sentence-probe CHANNEL --time SECONDS [--set PATH=VALUE]... [--updates N] "
                         "[--dt SECONDS] [--print PATH]...\n");
    return 2;
}

bool number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *text != 0 && *end == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string request = argv[1];
    double time = 0;
    double updates = 1;
    double dt = 1;
    std::vector<std::pair<std::string, double>> sets;
    std::vector<std::string> prints;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        double v = 0;
        if (arg == "--time" && number(value, time)) {
        } else if (arg == "--updates" && number(value, updates) && updates >= 0 && updates <= 1e6) {
        } else if (arg == "--dt" && number(value, dt) && dt > 0) {
        } else if (arg == "--print") {
            prints.emplace_back(value);
        } else if (arg == "--set") {
            const char* eq = std::strchr(value, '=');
            if (!eq || !number(eq + 1, v))
                return usage();
            sets.emplace_back(std::string(value, size_t(eq - value)), v);
        } else {
            return usage();
        }
    }

    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    auto clock = std::make_unique<KSTime>(KSGeod(), std::string(), time_t(time));
    clock->update(KSGeod(), time_t(time), 0);
    globals->setTimeOfDay(std::move(clock));
    for (const auto& [path, v] : sets)
        avSetDouble(path, v);
    avGetNode("/sim/time/delta-realtime-sec", true)->setDoubleValue(dt);

    int status = 0;
    {
        AVIO io;
        io.init();
        if (!io.addChannelFromConfig(request)) {
            std::fprintf(stderr, "sentence-probe: no channel made for '%s'\n", request.c_str());
            status = 1;
        } else {
            for (int i = 0; i < int(updates); ++i)
                io.update(dt);
        }
        io.shutdown();
    }
    for (const std::string& path : prints)
        std::printf("%s=%.9g\n", path.c_str(), avGetDouble(path));
    theGlobalState = nullptr;
    return status;
}
