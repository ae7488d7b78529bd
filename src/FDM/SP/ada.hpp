#pragma once
// The outside flight-computer link: an outside computer runs the flight dynamics and sends
// the whole flight state as 472-byte UDP datagrams; this model copies each into the flight
// state, the controls and /fdm-ada, and sends the ground elevation below the aircraft back
// after every frame (8 bytes, metres). The peer is /fdm-ada/host (127.0.0.1 unless the user
// names another) on /fdm-ada/port (5001); the link is connected to it, so only its
// datagrams arrive.

#include "src/FDM/flight.hpp"

#include <cstdint>
#include <memory>

class KSSocket;

class AVADA : public AVInterface
{
public:
    static constexpr int kStateSize = 472;

    AVADA();
    ~AVADA() override;
    void init() override;
    void update(double dt) override;

    /// Applies one received state (kStateSize bytes, host order).
    void applyState(const uint8_t* record);
    int getLinkLocalPort() const;

private:
    void sendGroundElevation();

    std::unique_ptr<KSSocket> _link;
    double _groundElevationM = 0;
    double _viewOffset = 0;
};
