#pragma once
// The Zelsim flight model as the flight shell sees it: reads and solves the aircraft's Zelsim
// description (/sim/aircraft-dir + /sim/aero + ".xml", which must lie inside the aircraft's
// folder) at init, runs one model step per non-zero update, and translates between the
// interface's geodetic, feet-and-knots world and the model's earth-centred metres.
//
// A description that cannot be read or is malformed refuses the aircraft: the user is told
// with the reason, and the adapter then flies like the null model (it stays where it was
// put) so the simulator keeps running.
//
// Main thread only.

#include "src/FDM/flight.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zelsim {
class AVFDM;
class AVGround;
} // namespace zelsim

class Zelsim : public AVInterface
{
public:
    explicit Zelsim(double dt);
    ~Zelsim() override;

    void init() override;
    void reinit() override;
    void bind() override;
    void update(double dt) override;

    /// True when the description was refused and the adapter runs as the null model.
    bool refused() const { return _refused; }
    const std::string& refusal() const { return _refusal; }
    /// Why the last air start could not be trimmed (it then starts as its presets say); empty
    /// when it was trimmed or was no air start.
    const std::string& trimFailure() const { return _trimFailure; }
    zelsim::AVFDM* getReader() { return _fdm.get(); }

    /// The description file for an aircraft folder and an /sim/aero value, resolved through
    /// the resource providers; throws a ks_exception when the name leaves the folder.
    static KSPath descriptionPath(const std::string& aircraftDir, const std::string& aero);

private:
    struct GearProps
    {
        KSPropertyNode_ptr hasBrake, wow, compressionNorm, compressionM, casterAngleDeg, rollspeedMs, groundIsSolid,
            groundFrictionFactor;
    };

    void copyToModel(bool copyState);
    /// On the ground: moves the aircraft, standing still, to the height and pitch where its
    /// gear carries it. Left where it was when no rest is found.
    void restOnGear();
    void copyFromModel();
    void report();
    float startAirspeed();
    void trimAirStart();
    void environmentAir(float altitudeM, float& temperature, float& pressure, float& density) const;
    const float* ned();
    void airmassWind(const float ned[9], float out[3]) const;

    std::unique_ptr<zelsim::AVFDM> _fdm;
    zelsim::AVGround* _ground = nullptr; // owned by the model
    float _dt;
    double _simTime = 0;
    int _speedSetMode = 1;
    bool _refused = false;
    std::string _refusal;
    std::string _trimFailure;

    KSPropertyNode_ptr _crashed, _pressureInhg, _temperatureDegc, _densitySlugft3, _gearAglM, _gearAglFt, _pilotG, _vtrueKts,
        _speedSet;
    KSPropertyNode_ptr _catapultLaunchCmd, _launchbarPosition, _launchbarHoldbackPosition, _launchbarState,
        _launchbarStrop, _tailhookPosition;
    std::vector<GearProps> _gearProps;
    float _ned[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
