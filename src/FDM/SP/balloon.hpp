#pragma once
// The balloon: a small point-mass simulator under gravity alone (the burner is stored but
// moves nothing), stepped once per frame; its position is latitude, longitude (radians) and
// altitude (metres), its velocity north, east and down... as the simulator holds them: a
// velocity in m/s whose horizontal part is turned into latitude and longitude.

#include "src/FDM/flight.hpp"

class BalloonPhysics
{
public:
    explicit BalloonPhysics(float step) : _step(step) {}

    void setAttitude(const KSVec3<float>& a) { _attitude = a; }
    const KSVec3<float>& getAttitude() const { return _attitude; }
    void setVelocity(const KSVec3<float>& v) { _velocity = v; }
    const KSVec3<float>& getVelocity() const { return _velocity; }
    /// Latitude, longitude (radians) and altitude (metres).
    void setPosition(const KSVec3<float>& p) { _position = p; }
    const KSVec3<float>& getPosition() const { return _position; }
    void setBurner(float b)
    {
        if (b >= 0 && b <= 1)
            _burner = b;
    }
    float getBurner() const { return _burner; }
    void setGroundLevel(float level) { _groundLevel = level; }

    void step();

private:
    float _step;
    KSVec3<float> _gravity{0, 0, -9.81f};
    KSVec3<float> _attitude;
    KSVec3<float> _velocity; // north, east, up in m/s
    KSVec3<float> _position;
    float _burner = 0;
    float _groundLevel = 3400;
};

class AVBalloonSim : public AVInterface
{
public:
    explicit AVBalloonSim(double dt);
    ~AVBalloonSim() override;
    void init() override;
    void update(double dt) override;

private:
    BalloonPhysics _balloon;
};
