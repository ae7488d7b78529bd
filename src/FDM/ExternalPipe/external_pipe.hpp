#pragma once
// The flight model for an external process reached through named pipes. This platform has
// no named-pipe transport: the model prepares its start-up commands ("binary" or "property"
// protocol) but writes and reads nothing, so the aircraft stays where the common start-up
// put it.

#include "src/FDM/flight.hpp"

#include <string>
#include <vector>

class AVExternalPipe : public AVInterface
{
public:
    AVExternalPipe(double dt, const std::string& pipeName, const std::string& protocol);
    ~AVExternalPipe() override;
    void init() override;
    void update(double dt) override;

    const std::string& getProtocol() const { return _protocol; }
    /// The start-up commands prepared by init, in order.
    const std::vector<std::string>& getCommands() const { return _commands; }
    double getLastWeight() const { return _lastWeight; }
    double getLastCgOffset() const { return _lastCgOffset; }

private:
    void initCommands(bool property);

    std::string _protocol;
    std::vector<std::string> _commands;
    double _lastWeight = 0;
    double _lastCgOffset = -9999.9;
};
