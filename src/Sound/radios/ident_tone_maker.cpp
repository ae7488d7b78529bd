// The Morse idents of the navigation receivers (ADF, VOR, DME, TACAN) come from the sound
// library's tone generator: installing it here lets the receivers sound their idents in the
// "avionics" group wherever both libraries are linked.
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Sound/beacon.hpp"

#include <cmath>

namespace {

KSSharedPtr<KSSoundSample> makeMorseIdent(const std::string& ident, double toneHz)
{
    if (ident.empty() || !std::isfinite(toneHz) || toneHz < 1 || toneHz > 20000)
        return {};
    return AVMorse::instance()->make_ident(ident, int(std::lround(toneHz)));
}

const bool installed = [] {
    avradio::setIdentToneMaker(makeMorseIdent);
    return true;
}();

} // namespace

// Named by the library's link options, so that the maker above is installed.
extern "C" void av_link_sound_radio_registrations() {}
