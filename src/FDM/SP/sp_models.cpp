// The small built-in models enter the flight shell's selection here.

#include "src/FDM/SP/acms.hpp"
#include "src/FDM/SP/ada.hpp"
#include "src/FDM/SP/balloon.hpp"
#include "src/FDM/fdm_shell.hpp"

namespace {

struct Registration {
    Registration()
    {
        avRegisterFlightModel("ada", [](const AVFlightModelArgs&) -> AVInterface* { return new AVADA; });
        avRegisterFlightModel("acms", [](const AVFlightModelArgs&) -> AVInterface* { return new AVACMS; });
        avRegisterFlightModel("magic", [](const AVFlightModelArgs&) -> AVInterface* { return new AVMagicCarpet; });
        avRegisterFlightModel("balloon", [](const AVFlightModelArgs& a) -> AVInterface* { return new AVBalloonSim(a.dt); });
    }
} registration;

} // namespace

// Keeps this object file (and so the registrations) in every program that links the library.
extern "C" void ks_link_fdm_sp_models() {}
