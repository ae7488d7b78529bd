#pragma once
// The "ephemeris" subsystem: keeps the sun, the moon, the planets and the stars where they
// stand for the simulated time and the aircraft's latitude. It owns the core calculator
// (over the data folder's "Astro" catalogues), advances it from the time manager's clock once
// per slow-update interval of simulated time and at once on a jump in time or place
// (keelson/timing/slow_update.hpp), publishes the sun's and the moon's positions under /ephemeris and the
// moon's illuminance at /environment/moonlight. The renderer takes the calculator from it.
//
// Threads: main thread only.

#include "keelson/math/ephemeris.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/timing/slow_update.hpp"

#include <memory>

class Ephemeris : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "ephemeris"; }

    Ephemeris();
    ~Ephemeris() override;

    void init() override;
    void shutdown() override;
    void unbind() override;
    void update(double dt) override;

    /// Null before init and after shutdown.
    KSEphemeris* data() const { return _impl.get(); }

private:
    std::unique_ptr<KSEphemeris> _impl;
    keelson::TiedPropertyList _tiedProperties;
    KSPropertyNode_ptr _latitudeDeg;
    KSPropertyNode_ptr _moonlight;
    KSPropertyNode_ptr _interval;
    KSSlowUpdate _schedule;
};
