// The Morse idents of the navigation receivers (ADF, VOR, DME, TACAN) and the marker
// receiver's keyed tones come from the sound library's tone generators, and the repeating
// idents of the VOR, localizer and DME receivers from its ident players: installing them here
// lets the receivers sound them in the "avionics" group wherever both libraries are linked.
#include "src/Instrumentation/radios/ident_tone.hpp"
#include "src/Sound/audioident.hpp"
#include "src/Sound/beacon.hpp"

#include <cmath>
#include <memory>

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

/// A receiver's repeating ident played by the sound library's ident player.
class PlayedIdent : public avradio::RepeatingIdent
{
public:
    explicit PlayedIdent(std::unique_ptr<AudioIdent> player) : _player(std::move(player)) {}
    void init() override { _player->init(); }
    void setIdent(const std::string& ident, float volume) override { _player->setIdent(ident, volume); }
    void update(double dt) override { _player->update(dt); }

private:
    std::unique_ptr<AudioIdent> _player;
};

std::unique_ptr<avradio::RepeatingIdent> makeRepeatingIdent(avradio::IdentKind kind, const std::string& sampleName)
{
    std::unique_ptr<AudioIdent> player;
    switch (kind) {
    case avradio::IdentKind::VOR:
        player = std::make_unique<VORAudioIdent>(sampleName);
        break;
    case avradio::IdentKind::Localizer:
        player = std::make_unique<LOCAudioIdent>(sampleName);
        break;
    case avradio::IdentKind::DME:
        player = std::make_unique<DMEAudioIdent>(sampleName);
        break;
    }
    return player ? std::make_unique<PlayedIdent>(std::move(player)) : nullptr;
}

const bool installed = [] {
    avradio::setIdentToneMaker(makeMorseIdent);
    avradio::setMarkerToneMaker(makeMarkerTone);
    avradio::setRepeatingIdentMaker(makeRepeatingIdent);
    return true;
}();

} // namespace

// Named by the library's link options, so that the maker above is installed.
extern "C" void av_link_sound_radio_registrations() {}
