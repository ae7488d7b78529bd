// The gyro instruments join the table of instrument kinds under their element names; all run
// every frame.
#include "src/Instrumentation/gyros/attitude_indicator.hpp"
#include "src/Instrumentation/gyros/heading_indicators.hpp"
#include "src/Instrumentation/gyros/master_reference_gyro.hpp"
#include "src/Instrumentation/gyros/turn_indicator.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"

namespace {

template <class T>
KSSharedPtr<KSSubsystem> make(KSPropertyNode* e)
{
    return KSSharedPtr<KSSubsystem>(new T(e));
}

const bool registered = [] {
    avRegisterInstrumentKind({"attitude-indicator", make<AttitudeIndicator>, 0});
    avRegisterInstrumentKind({"heading-indicator", make<HeadingIndicator>, 0});
    avRegisterInstrumentKind({"heading-indicator-fg", make<HeadingIndicatorFG>, 0});
    avRegisterInstrumentKind({"heading-indicator-dg", make<HeadingIndicatorDG>, 0});
    avRegisterInstrumentKind({"turn-indicator", make<TurnIndicator>, 0});
    avRegisterInstrumentKind({"master-reference-gyro", make<MasterReferenceGyro>, 0});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_gyro_kinds() {}
