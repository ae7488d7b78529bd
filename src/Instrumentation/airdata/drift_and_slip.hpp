#pragma once
// Two small instruments that read the flight state directly:
//
//   GSDI          the ground speed and drift angle indicator: the body-axis velocity in
//                 knots, its resultant and the drift angle from the longitudinal axis.
//   SlipSkidBall  the inclinometer ball of a turn coordinator: lateral over vertical
//                 acceleration at the pilot, times 10, lagged with a one-second time
//                 constant; "override" leaves it to another writer.
//
// Both work only while "serviceable" reads true; no power test.
//
// Threads: main thread only, inside the instruments' update in the fdm group.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <optional>
#include <string>

class GSDI : public KSSubsystem
{
public:
    explicit GSDI(const KSPropertyNode* config);
    void init() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    std::optional<bool> _preset;  // the element\'s "serviceable"
    KSPropertyNode_ptr _serviceable, _u, _v, _uKt, _vKt, _speed, _angle;
};

class SlipSkidBall : public KSSubsystem
{
public:
    explicit SlipSkidBall(const KSPropertyNode* config);
    /// Takes the nodes, then reinit.
    void init() override;
    /// "indicated-slip-skid" = 0.
    void reinit() override;
    void update(double dt) override;

private:
    std::string _name;
    int _number;
    std::optional<bool> _preset;  // the element\'s "serviceable"
    KSPropertyNode_ptr _serviceable, _override, _y, _z, _ball;
};
