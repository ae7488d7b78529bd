#pragma once
// ACMS: follows attitude, altitude, airspeed, climb rate and accelerations written under
// /fdm/acms (by a script or an I/O channel) and moves the aircraft accordingly.

#include "src/FDM/flight.hpp"

#include "keelson/props/props.hpp"

class AVACMS : public AVInterface
{
public:
    AVACMS();
    ~AVACMS() override;
    void init() override { common_init(); }
    void update(double dt) override;

private:
    KSPropertyNode_ptr _alt, _speed, _climb_rate, _pitch, _roll, _heading, _acc_lat, _acc_lon, _acc_down, _temp, _wow;
};

/// Magic carpet: the throttle sets the speed (2000 m/s at full), the aileron the turn rate,
/// the elevator the climb rate; either brake reverses it.
class AVMagicCarpet : public AVInterface
{
public:
    ~AVMagicCarpet() override;
    void init() override { common_init(); }
    void update(double dt) override;
};
