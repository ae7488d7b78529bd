// The Morse idents of the navigation receivers (ADF, VOR, DME, TACAN) and the marker
// receiver's keyed tones come from the sound library's tone generators: installing them here
// lets the receivers sound them in the "avionics" group wherever both libraries are linked.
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

// A sample of its own for every receiver that asks: a sample belongs to one group.
KSSharedPtr<KSSoundSample> makeMarkerTone(int kind)
{
    switch (kind) {
    case 1:
        return avMakeToneSample(AVBeacon::inner_data());
    case 2:
        return avMakeToneSample(AVBeacon::middle_data());
    case 3:
        return avMakeToneSample(AVBeacon::outer_data());
    default:
        return {};
    }
}

const bool installed = [] {
    avradio::setIdentToneMaker(makeMorseIdent);
    avradio::setMarkerToneMaker(makeMarkerTone);
    return true;
}();

} // namespace

// Named by the library's link options, so that the maker above is installed.
extern "C" void av_link_sound_radio_registrations() {}
