// The panel GPS unit driven by any script of button presses, knob turns, flown time steps and
// receiver values (NaN, infinite or huge among them): every page is drawn after each step and
// no flight plan may lose a waypoint's identifier. Each byte is one step; a step that writes a
// value takes the next eight bytes as a double.

#include "fuzz/fuzz_support.hpp"

#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    {
        auto area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
        KSSharedPtr<KLN89> unit = new KLN89(area);
        unit->bind();
        unit->init();
        void (KLN89::*const buttons[])() = {
            &KLN89::MsgPressed,  &KLN89::OBSPressed, &KLN89::AltPressed,  &KLN89::NrstPressed,
            &KLN89::DtoPressed,  &KLN89::ClrPressed, &KLN89::EntPressed,  &KLN89::CrsrPressed,
            &KLN89::Knob1Left1,  &KLN89::Knob1Right1, &KLN89::Knob2Left1, &KLN89::Knob2Right1};
        const char* values[] = {"/instrumentation/gps/indicated-latitude-deg",
                                "/instrumentation/gps/indicated-longitude-deg",
                                "/instrumentation/gps/indicated-ground-speed-kt",
                                "/instrumentation/gps/indicated-track-true-deg"};
        for (size_t i = 0; i < size; ++i) {
            const uint8_t step = data[i];
            if (step < 12 * 16) {
                (unit.get()->*buttons[step % 12])();
            } else if (step < 240) {
                unit->update((step - 192) * 0.1);
            } else if (step < 248) {
                double v = 0;
                if (i + 8 < size)
                    std::memcpy(&v, data + i + 1, sizeof v);
                i += 8;
                avSetDouble(values[step % 4], v);
            } else if (step < 252) {
                avSetBool("/instrumentation/kln89/scan-pull", step & 1);
            } else {
                unit->_mapOrientation = step % 3;
            }
        }
        unit->update(0.1);
        for (const auto& plan : unit->_flightPlans)
            for (const GPSWaypoint& wp : plan->waypoints)
                if (wp.id.empty())
                    std::abort();
        unit->unbind();
    }
    theGlobalState = nullptr;
    return 0;
}
