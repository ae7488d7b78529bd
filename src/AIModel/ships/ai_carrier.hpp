#pragma once
// An aircraft carrier: a ship that, under AI control, keeps to its operating box on its base
// course and turns into the wind for launches and recoveries on command
// ("controls/turn-to-launch-hdg", also reached as "controls/in-to-wind", and
// "controls/turn-to-recovery-hdg"); without AI control (or under outside control) it steers
// whatever heading and speed its "controls/tgt-*" properties hold. Every frame it computes the
// wind over its deck from the surface wind, moves its deck lifts and, while the user's launch
// bar is engaged, its jet-blast deflectors, and computes what its optical landing aid shows
// the viewer's eye.
//
// The look-ups start positions need: carriers of the registered scenarios (by name or pennant
// number, before any AI object exists) and live carriers with their deck parking spots and
// landing aid.
//
// Units: metres in the body frame (x forward, y right, z down), degrees, knots.
//
// Threads: main thread only.

#include "src/AIModel/ships/ai_ship.hpp"
#include "src/AIModel/ships/carrier_laws.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

#include <functional>
#include <string>
#include <vector>

class AVAICarrier : public AVAIShip
{
public:
    struct ParkPosition {
        std::string name;
        KSVec3<double> offset;  // body frame, m
        double headingOffsetDeg = 0;
    };

    AVAICarrier();

    void readFromScenario(const KSPropertyNode* entry) override;
    bool init(SearchOrder order) override;
    void update(double dt) override;
    void bind() override;
    double getDefaultModelRadius() override { return 350; }
    const char* getTypeString() const override { return "carrier"; }

    const std::string& getPennantNumber() const { return _pennant; }
    const std::vector<ParkPosition>& parkPositions() const { return _parkPositions; }
    /// The deck spot `name` (the first spot for an empty name): its place, the heading
    /// there and the deck's velocity in the spot's frame (ft/s). False for no such spot.
    bool getParkPosition(const std::string& name, KSGeod& pos, double& headingDeg, KSVec3<double>& uvwFps) const;
    /// Where the landing aid stands and the approach heading.
    bool getFlolsPositionHeading(KSGeod& pos, double& headingDeg) const;
    double getFlolsGlidepathAngleDeg() const { return _flolsGlidepathDeg; }
    /// Whether the position lies outside the operating box.
    bool outsideBox() const;

    /// Where the eye the landing aid is seen from is (the viewer's, unless a check installs
    /// another), earth-centred metres.
    void setEyeSource(std::function<KSVec3<double>()> eye) { _eye = std::move(eye); }
    const AVFlolsReading& flols() const { return _flols; }
    const AVRelativeWind& relativeWind() const { return _relWind; }
    const AVCarrierLift& elevators() const { return _elevators; }
    const AVCarrierLift& deflectors() const { return _jbd; }
    void setAIControl(bool on) { _aiControl = on; }
    void setTurnToLaunch(bool on) { _turnToLaunch = on; }
    void setTurnToRecovery(bool on) { _turnToRecovery = on; }
    double getBaseCourse() const { return _baseCourse; }

    // Look-ups.
    /// The listed carrier whose pennant number, else whose name, is `text`; null without the
    /// "ai-model" subsystem or such a carrier.
    static KSSharedPtr<AVAICarrier> findCarrierByNameOrPennant(const std::string& text);
    /// Lists the scenario element's carriers in its registration record.
    static void extractCarriersFromScenario(const KSPropertyNode* element, KSPropertyNode* record);
    /// The registered scenario carrier named `text` (name or pennant): its scenario position;
    /// its scenario is put on the start-up list. False when none is registered.
    static bool findScenarioCarrier(const std::string& text, KSGeod& pos);

private:
    void steer();
    void updateFlols();

    std::string _pennant, _tacanChannel = "029Y";
    double _deckAltitudeFt = 65.0065;
    KSVec3<double> _flolsOffset;
    double _flolsHeadingOffset = 0, _flolsGlidepathDeg = 3.0;
    AVFlolsReading _flols;
    std::vector<ParkPosition> _parkPositions;
    double _maxLat = 0, _minLat = 0, _maxLong = 0, _minLong = 0;
    KSGeod _boxCentre;
    double _baseCourse = 0, _baseSpeed = 0;
    double _windFrom = 0, _windSpeed = 0;
    AVRelativeWind _relWind;
    bool _turnToLaunch = false, _turnToRecovery = false, _turnToBase = true, _returning = false;
    bool _mpControl = false, _aiControl = false;
    bool _elevatorsUp = false, _jbdUp = false;
    AVCarrierLift _elevators, _jbd;
    KSPropertyNode_ptr _launchbar, _windFromNode, _windSpeedNode;
    std::function<KSVec3<double>()> _eye;
};
