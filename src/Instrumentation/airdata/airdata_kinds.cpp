// The air-data instruments join the table of instrument kinds under their element names,
// with the minimum update intervals the simulator runs them at.
#include "src/Instrumentation/airdata/airspeed_indicator.hpp"
#include "src/Instrumentation/airdata/altimeter.hpp"
#include "src/Instrumentation/airdata/drift_and_slip.hpp"
#include "src/Instrumentation/airdata/vertical_speed_indicator.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"

namespace {

template <class T>
KSSharedPtr<KSSubsystem> make(KSPropertyNode* e)
{
    return KSSharedPtr<KSSubsystem>(new T(e));
}

const bool registered = [] {
    avRegisterInstrumentKind({"airspeed-indicator", make<AirspeedIndicator>, 0});
    avRegisterInstrumentKind({"altimeter", [](KSPropertyNode* e) { return KSSharedPtr<KSSubsystem>(new Altimeter(e, "altimeter", 0)); }, 0});
    avRegisterInstrumentKind({"encoder", [](KSPropertyNode* e) { return KSSharedPtr<KSSubsystem>(new Altimeter(e, "encoder", 0)); }, 0.15});
    avRegisterInstrumentKind({"vertical-speed-indicator", make<VerticalSpeedIndicator>, 0});
    avRegisterInstrumentKind({"inst-vertical-speed-indicator", make<InstVerticalSpeedIndicator>, 0});
    avRegisterInstrumentKind({"gsdi", make<GSDI>, 0});
    avRegisterInstrumentKind({"slip-skid-ball", make<SlipSkidBall>, 0.03});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_airdata_kinds() {}
