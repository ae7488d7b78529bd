// The radio receivers join the table of instrument kinds: the navigation radio every frame,
// the marker beacon every 0.2 s, the DME every second.
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/radios/dme.hpp"
#include "src/Instrumentation/radios/marker_beacon.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

namespace {

template <class T>
KSSharedPtr<KSSubsystem> make(KSPropertyNode* e)
{
    return KSSharedPtr<KSSubsystem>(new T(e));
}

/// The classic receiver; the component receiver is not part of this simulator yet.
KSSharedPtr<KSSubsystem> makeNavRadio(KSPropertyNode* e)
{
    if (avGetBool("/instrumentation/use-new-navradio", false))
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "/instrumentation/use-new-navradio: the component navigation radio is not available; "
                                        "the classic one is used");
    return KSSharedPtr<KSSubsystem>(new AVNavRadio(e));
}

const bool registered = [] {
    avRegisterInstrumentKind({"nav-radio", makeNavRadio, 0});
    avRegisterInstrumentKind({"dme", make<DME>, 1.0});
    avRegisterInstrumentKind({"marker-beacon", make<AVMarkerBeacon>, 0.2});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_radio_kinds() {}
