/*
 * Matches the name exactly, case included, and gives the caller sole ownership of a fresh protocol
 * object, or null otherwise.
 */
#include "src/Network/sentence_protocols.hpp"

#include "src/Network/igc.hpp"
#include "src/Network/nmea.hpp"

std::unique_ptr<AVProtocol> avMakeSentenceProtocol(const std::string& name)
{
    if (name == "nmea")
        return std::make_unique<AVNMEA>();
    if (name == "garmin")
        return std::make_unique<AVGarmin>();
    if (name == "igc")
        return std::make_unique<IGCProtocol>();
    return nullptr;
}
