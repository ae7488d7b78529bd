#pragma once
// The text of an airport's ATIS broadcast, for the speech synthesiser: the airport's name, the
// information letter, the time of the observation, the wind, the visibility, the clouds, the
// temperature and dew point and the pressure setting, with numbers spelt out the way
// controllers read them ("two seven zero degrees, one two knots").
//
// The weather comes from an ATISInformationProvider: the simulator's current weather
// (CurrentWeatherATISInformationProvider) or a decoded weather report below a METAR node
// (MetarPropertiesATISInformationProvider, the children the environment's report properties
// publish). Airports whose ident starts with "K", "C" or "P" read the altimeter in inches of
// mercury, all others the QNH in hectopascals.
//
// Errors: an airport missing from the navigation data gives empty text after the message
// "ATISEncoder: unknown airport id " + the id (class instruments, warning).
//
// Threads: main thread only (it reads the property tree and the navigation cache).

#include "keelson/props/props.hpp"

#include <string>
#include <vector>

namespace Instrumentation {

/// One observation as the broadcast reads it.
struct ATISInformation {
    std::string airportId;
    int hour = 0, minute = 0;        // UTC of the observation
    int letter = 0;                  // 0 = Alpha … 25 = Zulu
    double windDirDeg = 0, windSpeedKt = 0, gustKt = 0;
    double visibilityM = 10000;
    bool cavok = false;
    struct Cloud {
        std::string coverage;        // "few", "scattered", "broken", "overcast"
        double baseFt;
    };
    std::vector<Cloud> clouds;
    double temperatureC = 15, dewpointC = 5;
    double qnhInhg = 29.92;
};

class ATISInformationProvider
{
public:
    virtual ~ATISInformationProvider() = default;
    /// False when there is nothing to read (no valid report).
    virtual bool isValid() const = 0;
    virtual ATISInformation information() const = 0;
};

/// The simulator's weather now: the environment's properties at the aircraft and the
/// simulated time of day.
class CurrentWeatherATISInformationProvider : public ATISInformationProvider
{
public:
    explicit CurrentWeatherATISInformationProvider(std::string airportId) : _id(std::move(airportId)) {}
    bool isValid() const override { return true; }
    ATISInformation information() const override;

private:
    std::string _id;
};

/// A decoded report below a METAR node ("station-id", "base-wind-dir-deg", "cavok",
/// "clouds/layer[n]/coverage", "pressure-sea-level-inhg", "valid", ...).
class MetarPropertiesATISInformationProvider : public ATISInformationProvider
{
public:
    explicit MetarPropertiesATISInformationProvider(KSPropertyNode* metar) : _metar(metar) {}
    bool isValid() const override;
    ATISInformation information() const override;

private:
    KSPropertyNode_ptr _metar;
};

class ATISEncoder
{
public:
    /// The broadcast for the provider's airport; empty when the airport is unknown or the
    /// provider has nothing valid.
    std::string encodeATIS(const ATISInformationProvider& provider) const;
    /// The same for an observation and the airport's spoken name.
    static std::string encode(const ATISInformation& info, const std::string& airportName);

    /// "Alpha" … "Zulu" (the index taken modulo 26).
    static const char* phonetic(int letter);
    /// Each digit of a whole number as a word, "minus" first when negative: 270 → "two seven zero".
    static std::string digits(long value, int minDigits = 1);
};

} // namespace Instrumentation
