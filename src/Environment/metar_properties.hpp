#pragma once
// One weather report published below a root node (the main one at /environment/metar):
// writing report text to its "data" property parses, completes and applies it; the values
// (station, visibility, wind and its components, gusts, temperature, dew point, humidity,
// pressure and their sea-level equivalents, precipitation, weather groups, up to five cloud
// layers) are tied below the root. MetarAirportFilter picks the airports with reports.
//
// Threads: main thread only.

#include "src/Environment/av_metar.hpp"
#include "src/Main/position_lookup.hpp"

#include "keelson/math/magvar.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>

namespace Environment {

class MetarAirportFilter : public AVAirportFilter
{
public:
    static const MetarAirportFilter* instance();
    int minType() const override { return AVAirportInfo::Airport; }
    int maxType() const override { return AVAirportInfo::Seaport; }
    bool passAirport(const AVAirportInfo& a) const override { return a.hasMetar; }
};

class MetarProperties : public KSReferenced
{
public:
    explicit MetarProperties(KSPropertyNode* rootNode);
    virtual ~MetarProperties();

    virtual bool reportValid() const { return _valid->getBoolValue(); }
    virtual const char* stationId() const { return _station_id.c_str(); }
    virtual void assignStationId(const char* value);
    virtual void applyReport(const AVMetar_ptr& metar);
    virtual void markInvalid();

    const char* getReportText() const;
    void setReportText(const char* text);
    KSPropertyNode* getRootNode() const { return _rootNode.get(); }

protected:
    TiedPropertyList _tiedProperties;

private:
    const char* getDecoded() const { return _decoded.c_str(); }
    const char* getDescription() const { return _description.c_str(); }
    double getMagVar() const;
    double getMagDip() const;
    void setWindDir(double v);
    double getWindDir() const { return _wind_dir; }
    void setWindSpeed(double v);
    double getWindSpeed() const { return _wind_speed; }
    void setWindFromNorth(double v);
    double getWindFromNorth() const { return _wind_from_north_fps; }
    void setWindFromEast(double v);
    double getWindFromEast() const { return _wind_from_east_fps; }
    void recalcComponents();
    void recalcDirectionSpeed();
    void setCloudLayers(bool fog, bool mist, bool haze, bool shallow, bool patches);

    AVMetar_ptr _metar;
    KSPropertyNode_ptr _rootNode;
    KSPropertyNode_ptr _valid;
    std::string _station_id;
    double _station_elevation = 0.0, _station_latitude = 0.0, _station_longitude = 0.0;
    double _min_visibility = 16000.0, _max_visibility = 16000.0;
    int _wind_dir = 0, _wind_range_from = 0, _wind_range_to = 0;
    double _wind_speed = 0.0, _wind_from_north_fps = 0.0, _wind_from_east_fps = 0.0, _gusts = 0.0;
    double _temperature = 0.0, _dewpoint = 0.0, _humidity = 0.0, _pressure = 0.0;
    double _sea_level_temperature = 0.0, _sea_level_dewpoint = 0.0, _sea_level_pressure = 29.92;
    double _rain = 0.0, _hail = 0.0, _snow = 0.0;
    bool _snow_cover = false;
    std::string _decoded;
    int _day = 0, _hour = 0, _minute = 0;
    bool _cavok = false;
    std::string _description;
    mutable KSMagVar _magVar;
    mutable double _magLon = 1, _magLat = 1, _magAlt = 1;
};

} // namespace Environment
