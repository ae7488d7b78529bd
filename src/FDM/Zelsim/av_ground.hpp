#pragma once
// The ground of a model flown inside the simulator: every question goes to the ground cache of
// the flight-model interface that owns the model, in metres, at the model's simulation time
// (the time offset, set by the adapter before each step), moving ground such as carrier decks
// included. Main thread only; the interface outlives the model that owns this object.

#include "src/FDM/Zelsim/ground.hpp"

class AVInterface;

namespace zelsim {

class AVGround : public Ground
{
public:
    explicit AVGround(AVInterface* iface) : _iface(iface) {}

    void setTimeOffset(double t) { _toff = t; }
    double getTimeOffset() const { return _toff; }

    /// The material handed out stays valid until the next query.
    bool getGroundPlane(const double pos[3], double plane[4], float vel[3], const GroundMaterial** material,
                        unsigned int& body) override;
    bool getGroundPlane(const double pos[3], double plane[4], float vel[3], unsigned int& body) override;
    bool getBody(double t, double bodyToWorld[16], double linearVel[3], double angularVel[3],
                 unsigned int id) override;
    bool caughtWire(const double pos[4][3]) override;
    bool getWire(double end[2][3], float vel[2][3]) override;
    void releaseWire() override;
    float getCatapult(const double pos[3], double end[2][3], float vel[2][3]) override;

private:
    AVInterface* _iface;
    double _toff = 0;
    GroundMaterial _material;
};

} // namespace zelsim
