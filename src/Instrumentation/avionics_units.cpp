// The avionics unit of the instrumentation file whose own code comes later: the traffic alert
// and collision avoidance unit ("tcas"). It is made as a quiet member updated every 0.2 s, so
// that member names and positions stay what they will be; the first says once that it does
// nothing yet.
#include "src/Instrumentation/instrument_kinds.hpp"

#include "keelson/debug/logstream.hpp"

#include <atomic>
#include <string>

namespace {

class AvionicsUnitPlaceholder : public KSSubsystem
{
public:
    AvionicsUnitPlaceholder(const char* unit, std::atomic<bool>& logged)
    {
        if (!logged.exchange(true))
            KS_LOG(KS_INSTRUMENTS, KS_INFO, unit << ": not simulated yet, the element is kept as a silent member");
    }
    void update(double) override {}
};

std::atomic<bool> tcasLogged{false};

const bool registered = [] {
    avRegisterInstrumentKind({"tcas",
                              [](KSPropertyNode*) {
                                  return KSSharedPtr<KSSubsystem>(new AvionicsUnitPlaceholder("tcas", tcasLogged));
                              },
                              0.2});
    return true;
}();

} // namespace

// Named by the library's link options, so that the kinds above are linked in.
extern "C" void av_link_avionics_units() {}
