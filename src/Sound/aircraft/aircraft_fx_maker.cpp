// The user aircraft's sound effects for the aircraft model: its effects stand-in becomes the
// sound library's AVFX group, which reads the aircraft's sound configuration, registers with
// the sound manager and plays the sounds; what the model tells the effects every frame
// (place, attitude, speed, air) goes on to the group.
#include "src/Model/aircraft_fx.hpp"
#include "src/Sound/av_fx.hpp"

namespace {

class SoundAircraftFX : public AVAircraftFX
{
public:
    explicit SoundAircraftFX(const std::string& groupName) : AVAircraftFX(groupName), _fx(new AVFX(groupName)) {}
    // The group's sounds hold the group: unbinding here lets both go also when the owner
    // never unbound.
    ~SoundAircraftFX() override { _fx->unbind(); }

    void init() override { _fx->init(); }
    void reinit() override { _fx->reinit(); }
    void unbind() override { _fx->unbind(); }

    void setPosition(const KSGeod& position) override
    {
        AVAircraftFX::setPosition(position);
        _fx->set_position(position);
    }
    void setOrientation(const KSQuat<double>& orientation) override
    {
        AVAircraftFX::setOrientation(orientation);
        _fx->set_orientation(orientation);
    }
    void setVelocity(const KSVec3<double>& velocity) override
    {
        AVAircraftFX::setVelocity(velocity);
        _fx->set_velocity(velocity);
    }
    void setAtmosphere(float temperatureDegC, float humidity, float pressureKPa) override
    {
        AVAircraftFX::setAtmosphere(temperatureDegC, humidity, pressureKPa);
        _fx->set_atmosphere(temperatureDegC, humidity, pressureKPa);
    }

private:
    KSSharedPtr<AVFX> _fx;
};

KSSharedPtr<AVAircraftFX> makeSoundAircraftFX(const std::string& groupName)
{
    return KSSharedPtr<AVAircraftFX>(new SoundAircraftFX(groupName));
}

const bool installed = [] {
    avSetAircraftFXMaker(makeSoundAircraftFX);
    return true;
}();

} // namespace

// Named by the library's link options, so that the maker above is installed.
extern "C" void av_link_sound_aircraft_registrations() {}
