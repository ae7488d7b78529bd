// The magnetic compass, the clock and the radar altimeter join the table of instrument kinds;
// the clock runs every 0.25 s, the others every frame.
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/panel/clock.hpp"
#include "src/Instrumentation/panel/mag_compass.hpp"
#include "src/Instrumentation/panel/radar_altimeter.hpp"

namespace {

template <class T>
KSSharedPtr<KSSubsystem> make(KSPropertyNode* e)
{
    return KSSharedPtr<KSSubsystem>(new T(e));
}

const bool registered = [] {
    avRegisterInstrumentKind({"magnetic-compass", make<MagCompass>, 0});
    avRegisterInstrumentKind({"clock", make<Clock>, 0.25});
    avRegisterInstrumentKind({"radar-altimeter", make<RadarAltimeter>, 0});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_panel_kinds() {}
