#pragma once
// The text-sentence protocols of the channel manager by their names: the NMEA receiver
// ("nmea"), its Garmin variant ("garmin") and the IGC flight log ("igc").

#include "src/Network/protocol.hpp"

#include <memory>
#include <string>

/// A new protocol of that name; null for any other name.
std::unique_ptr<AVProtocol> avMakeSentenceProtocol(const std::string& name);
