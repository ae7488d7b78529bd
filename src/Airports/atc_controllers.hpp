#pragma once
// Stand-ins for the four ATC controllers an airport's dynamics owns (start-up, ground, tower,
// approach). They hold what the dynamics gives them and answer the airport they serve; the
// ATC subsystem replaces them in its own directory when it arrives.
//
// Threads: main thread only.

#include <string>

class AVAirportDynamics;

class AVATCController
{
public:
    virtual ~AVATCController() = default;
    /// The dynamics the controller serves; null until it is bound.
    AVAirportDynamics* dynamics() const { return _dynamics; }
    bool isActive() const { return _active; }

protected:
    AVATCController() = default;
    explicit AVATCController(AVAirportDynamics* dynamics) : _dynamics(dynamics) {}
    AVATCController(const AVATCController&) = delete;
    AVATCController& operator=(const AVATCController&) = delete;

    AVAirportDynamics* _dynamics = nullptr;
    bool _active = false;
};

class AVStartupController : public AVATCController
{
public:
    explicit AVStartupController(AVAirportDynamics* dynamics) : AVATCController(dynamics) {}
};

class AVTowerController : public AVATCController
{
public:
    explicit AVTowerController(AVAirportDynamics* dynamics) : AVATCController(dynamics) {}
};

class AVApproachController : public AVATCController
{
public:
    explicit AVApproachController(AVAirportDynamics* dynamics) : AVATCController(dynamics) {}
};

class AVGroundController : public AVATCController
{
public:
    AVGroundController() = default;
    void setTowerController(AVTowerController* tower) { _tower = tower; }
    AVTowerController* towerController() const { return _tower; }
    /// Binds the controller to the dynamics and switches it on; the ground network is
    /// fetched through the airport when the controller needs it.
    void init(AVAirportDynamics* dynamics)
    {
        _dynamics = dynamics;
        _active = true;
    }

private:
    AVTowerController* _tower = nullptr;
};
