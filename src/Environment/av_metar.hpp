#pragma once
// The simulator's weather report: a parsed report whose gaps are filled right after parsing
// (visibility, wind, temperature, dew point, pressure), so every consumer finds usable
// values, with the observation time, the report's age and whether the ground is snow
// covered. Shared by reference counting.
//
// Threads: main thread (reports are made when a download or a written text arrives).

#include "keelson/threads/referenced.hpp"
#include "keelson/weather/metar.hpp"

#include <ctime>
#include <string>

class AVMetar : public KSMetar, public KSReferenced
{
public:
    /// Parses and completes the report; throws ks_io_exception for a text that is none.
    /// `source` names where the report came from (for the log).
    explicit AVMetar(const std::string& text, const std::string& source = {});

    time_t getTime() const { return _time; }
    /// Minutes since the observation (negative for a report from the future).
    long getAge_min() const;
    bool getSnowCover() const { return _snow_cover; }
    double getRain() const { return KSMetar::getRain() / 3.0; }
    double getHail() const { return KSMetar::getHail() / 3.0; }
    double getSnow() const { return KSMetar::getSnow() / 3.0; }

private:
    void complete();
    time_t _time = 0;
    bool _snow_cover = false;
};

using AVMetar_ptr = KSSharedPtr<AVMetar>;
