#pragma once
// nav-probe's commands of the airport ground layer:
//   groundroute FILE FROM TO [--dump]       the taxi route between two node indices of a
//                                           ground-network file, its length and cost; --dump
//                                           first lists the nodes and segments as read
//   airportops IDENT --utc HH:MM --wind DIR@KT
//                                           the runways an airport of the probe's cache uses
//                                           for that time and wind, with their wind components
//   aiflight FROM TO                        an AI aircraft's scheduled flight between two
//                                           airports, leg by leg, over their ground networks
// airportops runs on the probe's cache (rebuilt from the data folder when it needs to be).

#include <string>
#include <vector>

struct GroundProbeOptions {
    bool dump = false;
    std::string utc;
    std::string wind;
};

/// Takes the option at argv[i] (and its value) when it is one of the ground commands'.
bool parseGroundProbeOption(int argc, char** argv, int& i, GroundProbeOptions& options);
bool isGroundProbeCommand(const std::string& command);
/// The data folder a command reads when --root names none: the shipped data for airportops,
/// none (the cache as it is) for the others.
std::string groundProbeDefaultRoot(const std::string& command);
/// The exit code; 2 for wrong arguments (after printing the usage).
int runGroundProbeCommand(const std::string& command, const std::vector<std::string>& words,
                          const GroundProbeOptions& options);
const char* groundProbeUsage();
