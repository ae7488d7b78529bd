// The radio receivers join the table of instrument kinds: the navigation radio (classic or
// component, as "/instrumentation/use-new-navradio" says when the file is read) every frame,
// the marker beacon every 0.2 s, the DME every second; the direction finders (the ADF every
// 0.15 s, the KR-87 every frame), the TACAN and the transponder every 0.2 s. A "KT-70" element is
// a transponder with the KT-70's annunciators and aliases.
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/radios/adf.hpp"
#include "src/Instrumentation/radios/dme.hpp"
#include "src/Instrumentation/radios/kr87.hpp"
#include "src/Instrumentation/radios/marker_beacon.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Instrumentation/radios/nav_radio_component.hpp"
#include "src/Instrumentation/radios/tacan.hpp"
#include "src/Instrumentation/radios/transponder.hpp"

#include "keelson/debug/logstream.hpp"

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
    avRegisterInstrumentKind({"adf", make<ADF>, 0.15});
    avRegisterInstrumentKind({"KR-87", make<AVKR_87>, 0});
    avRegisterInstrumentKind({"tacan", make<TACAN>, 0.2});
    avRegisterInstrumentKind({"transponder", make<Transponder>, 0.2});
    avRegisterInstrumentKind({"KT-70",
                              [](KSPropertyNode* e) {
                                  KS_LOG(KS_INSTRUMENTS, KS_DEV_WARN,
                                         "KT-70 legacy instrument compatibility. Please update aircraft to use "
                                         "transponder directly");
                                  if (e)
                                      e->setBoolValue("kt70-compatibility", true);
                                  return make<Transponder>(e);
                              },
                              0.2});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_radio_kinds() {}
