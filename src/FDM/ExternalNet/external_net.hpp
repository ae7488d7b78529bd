#pragma once
// A flight model whose equations run in another process: at start-up it tells the remote
// process the start position, ground elevation, speed and heading and whether to start on
// the ground, through one-shot HTTP requests on a command port; on every step it sends the
// controls as one native controls datagram and applies every native flight-dynamics
// datagram that arrived. It computes nothing itself.
//
// The data socket listens on 127.0.0.1 unless /sim/network/external-fdm/bind-address names
// another local address, and takes datagrams only from the configured host; datagrams
// shorter than a flight-dynamics packet are dropped.
//
// Threads: main thread; every socket is non-blocking, and the start-up commands wait at
// most about a second each.

#include "src/FDM/flight.hpp"
#include "src/Network/native_packets.hpp"

#include "keelson/io/socket.hpp"
#include "keelson/platform/socket.hpp"

#include <string>

class AVExternalNet : public AVInterface
{
public:
    AVExternalNet(double dt, const std::string& host, int dop, int dip, int cp);
    ~AVExternalNet() override;
    void init() override;
    void update(double dt) override;

    int getDataInPort() const { return _data_in_port; }
    int getDataOutPort() const { return _data_out_port; }
    int getCommandPort() const { return _cmd_port; }
    const std::string& getHost() const { return _fdm_host; }

private:
    void sendCommand(const char* format, double value);
    void sendPath(const std::string& path);

    int _data_in_port;
    int _data_out_port;
    int _cmd_port;
    std::string _fdm_host;
    keelson::platform::NetAddress _peer;
    keelson::Socket _data_client;
    keelson::Socket _data_server;
    AVNetCtrls _ctrls;
    AVNetFDM _fdm;
};
