// The radio receivers join the table of instrument kinds: the navigation radio (classic or
// component, as "/instrumentation/use-new-navradio" says when the file is read) every frame,
// the marker beacon every 0.2 s, the DME every second.
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/radios/dme.hpp"
#include "src/Instrumentation/radios/marker_beacon.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Instrumentation/radios/nav_radio_component.hpp"

namespace {

template <class T>
KSSharedPtr<KSSubsystem> make(KSPropertyNode* e)
{
    return KSSharedPtr<KSSubsystem>(new T(e));
}

const bool registered = [] {
    avRegisterInstrumentKind({"nav-radio", Instrumentation::NavRadio::createInstance, 0});
    avRegisterInstrumentKind({"dme", make<DME>, 1.0});
    avRegisterInstrumentKind({"marker-beacon", make<AVMarkerBeacon>, 0.2});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_radio_kinds() {}
