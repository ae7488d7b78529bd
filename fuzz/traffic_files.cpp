// Traffic files as downloaded data hands them over. The first byte chooses the reader: even
// an XML traffic file in a sub-folder of a traffic folder (its includes reach the other
// files there), odd the line format; the rest is the file. Every flight that was kept has a
// positive period and stays in its window once shifted; every aircraft a key.

#include "fuzz/globals_support.hpp"

#include "src/Traffic/traffic_files.hpp"

#include "keelson/debug/exception.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int64_t kWednesdayNoon = 1704283200;

const AVTrafficParseSettings& settings()
{
    static const AVTrafficParseSettings made = [] {
        const fuzz::GlobalState& state = fuzz::globalState();
        keelson::Dir(state.data / "AI" / "Aircraft").create(0755);
        keelson::Dir(state.data / "AI" / "Traffic" / "P").create(0755);
        std::ofstream((state.data / "AI" / "Aircraft" / "m.xml").utf8Str()) << "<PropertyList/>";
        std::ofstream((state.data / "AI" / "Traffic" / "P" / "shared.xml").utf8Str())
            << "<t><aircraft><model>Aircraft/m.xml</model><registration>C-GSHR</registration></aircraft></t>";
        AVTrafficParseSettings s;
        s.aiFolders = {state.data / "AI"};
        s.clock = AVTrafficClock::at(kWednesdayNoon);
        return s;
    }();
    return made;
}

void check(const AVTrafficContainers& got)
{
    for (const auto& s : got.scheduledAircraft)
        if (s->getFlightIdentifier().empty())
            std::abort();
    for (const auto& [key, list] : got.flights)
        for (const auto& f : list) {
            if (f->getRepeatPeriod() <= 0)
                std::abort();
            const int64_t duration = f->getArrivalTime() - f->getDepartureTime();
            f->shiftIntoWindow(kWednesdayNoon);
            if (f->getArrivalTime() - f->getDepartureTime() != duration)
                std::abort();
            if (f->getArrivalTime() < kWednesdayNoon || f->getArrivalTime() > kWednesdayNoon + f->getRepeatPeriod())
                std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const AVTrafficParseSettings& s = settings();
    const fuzz::GlobalState& state = fuzz::globalState();
    AVTrafficContainers got;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const KSPath file = state.data / "AI" / "Traffic" / "P" / "fuzz.xml";
        std::ofstream(file.utf8Str(), std::ios::binary | std::ios::trunc) << body;
        ScheduleParseThread parser(got, s);
        try {
            parser.parseFile(file, state.data / "AI" / "Traffic");
        } catch (const ks_throwable&) {
        }
    } else {
        const KSPath file = state.data / "fuzz.conf";
        std::ofstream(file.utf8Str(), std::ios::binary | std::ios::trunc) << body;
        avReadTrafficConfFile(file, got, s);
    }
    check(got);
    return 0;
}
