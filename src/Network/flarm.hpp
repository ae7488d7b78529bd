#pragma once
// AVFlarm: the simulator as a FLARM collision-warning unit. Every update sends the GPS
// sentences of its Garmin parent (RMC and PGRMZ in feet); once per second of updates it
// also sends one PFLAA sentence for each AI aircraft ("/ai/models/aircraft[n]") inside the
// configured range and one PFLAU status sentence for the nearest of them. It answers the
// unit's requests PFLAE, PFLAV, PFLAS and PFLAC from an emulated configuration kept under
// "/sim/flarm/config"; replies go out with the next update's write (direction bi). In
// direction in nothing is ever written, so replies are dropped after each read step.
//
// Threads: the main loop (the channel manager's update); reads the AI nodes unlocked.

#include "src/Network/nmea.hpp"

#include "keelson/props/props.hpp"

#include <cstdint>
#include <string>
#include <vector>

class AVFlarm : public AVGarmin
{
public:
    AVFlarm();
    ~AVFlarm() override;

    bool build_message() override;
    void parse_sentence(const std::vector<std::string>& tokens) override;

    /// Sets a configuration key only when it holds no value yet.
    void setDefault(const char* key, const char* text);
    void setDefault(const char* key, int value);

    /// The flat-earth offsets of the traffic scan, metres north and east of `own`.
    static void relativePosition(double ownLatDeg, double ownLonDeg, double latDeg, double lonDeg, double& north,
                                 double& east);

private:
    void reply(const std::string& text);
    void configRequest(const std::vector<std::string>& tokens);
    // Applies an output mode; false for a mode the unit does not have.
    bool setOutputMode(const std::string& field);

    int32_t traffic_flags = 3;
    KSSharedPtr<KSPropertyNode> config;
    uint32_t last_report_count = 0;
};
