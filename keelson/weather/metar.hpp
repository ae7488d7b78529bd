#pragma once
// One aviation weather report (METAR or SPECI) parsed into typed values: station, time, wind,
// visibility, runway visual range, present weather, cloud layers, temperature, dew point,
// pressure, runway state and wind shear. All parsing happens in the constructor, which
// throws ks_io_exception ("metar data bogus ", "metar data incomplete ") for a text that is
// not a report; the object is read-only afterwards. Values that are absent hold NaN-free
// sentinels: KSMetarNaN for numbers, -1 for integers.
//
// Threads: a finished report may be read from any thread.

#include <map>
#include <string>
#include <vector>

constexpr double KSMetarNaN = -1e20;

class KSVisibilityGroup
{
public:
    enum Modifier { NOGO = 0, EQUALS = 1, LESS_THAN = 2, GREATER_THAN = 3 };
    enum Tendency { NONE = 0, STABLE = 1, INCREASING = 2, DECREASING = 3 };

    void set(double dist, int dir = -1, int mod = -1, int tend = -1);
    double getVisibility_m() const { return _distance; }
    double getVisibility_ft() const { return _distance == KSMetarNaN ? KSMetarNaN : _distance * 3.2808398950131235; }
    double getVisibility_sm() const { return _distance == KSMetarNaN ? KSMetarNaN : _distance * 0.0006213699494949495; }
    int getDirection() const { return _direction; }
    int getModifier() const { return _modifier; }
    int getTendency() const { return _tendency; }

private:
    friend class KSMetar;
    double _distance = KSMetarNaN;
    int _direction = -1;
    int _modifier = EQUALS;
    int _tendency = NONE;
};

class KSCloudGroup
{
public:
    enum Coverage { COVERAGE_NIL = -1, COVERAGE_CLEAR = 0, COVERAGE_FEW = 1, COVERAGE_SCATTERED = 2,
                    COVERAGE_BROKEN = 3, COVERAGE_OVERCAST = 4 };

    void set(double alt, int cov = -1);
    int getCoverage() const { return _coverage; }
    double getAltitude_m() const { return _altitude; }
    double getAltitude_ft() const { return _altitude == KSMetarNaN ? KSMetarNaN : _altitude * 3.2808398950131235; }
    const char* getTypeString() const { return _type; }
    const char* getTypeLongString() const { return _type_long; }

private:
    friend class KSMetar;
    int _coverage = COVERAGE_NIL;
    double _altitude = KSMetarNaN;
    const char* _type = nullptr;
    const char* _type_long = nullptr;
};

class KSRunwayGroup
{
public:
    const KSVisibilityGroup& getMinVisibility() const { return _min_visibility; }
    const KSVisibilityGroup& getMaxVisibility() const { return _max_visibility; }
    int getDepositCode() const { return _deposit; }
    const char* getDepositString() const { return _deposit_string; }
    int getExtentCode() const { return _extent; }
    const char* getExtentString() const { return _extent_string; }
    double getDepth() const { return _depth; }
    double getFriction() const { return _friction; }
    const char* getFrictionString() const { return _friction_string; }
    const char* getComment() const { return _comment; }
    bool getWindShear() const { return _wind_shear; }

private:
    friend class KSMetar;
    KSVisibilityGroup _min_visibility;
    KSVisibilityGroup _max_visibility;
    int _deposit = -1;
    const char* _deposit_string = nullptr;
    int _extent = -1;
    const char* _extent_string = nullptr;
    double _depth = KSMetarNaN;
    double _friction = KSMetarNaN;
    const char* _friction_string = nullptr;
    const char* _comment = nullptr;
    bool _wind_shear = false;
};

struct KSWeatherGroup {
    int intensity = 0;
    bool vincinity = false;
    std::vector<std::string> descriptions;
    std::vector<std::string> phenomena;
};

class KSMetar
{
public:
    enum ReportType { NONE = -1, AUTO = 1, COR = 2, RTD = 3 };
    enum Intensity { NIL = 0, LIGHT = 1, MODERATE = 2, HEAVY = 3 };

    explicit KSMetar(const std::string& m);
    virtual ~KSMetar() = default;
    KSMetar(const KSMetar&) = default;
    KSMetar& operator=(const KSMetar&) = default;

    const std::string& getData() const { return _data; }
    const char* getId() const { return _icao; }
    int getYear() const { return _year; }
    int getMonth() const { return _month; }
    int getDay() const { return _day; }
    int getHour() const { return _hour; }
    int getMinute() const { return _minute; }
    int getReportType() const { return _report_type; }

    int getWindDir() const { return _wind_dir; }
    double getWindSpeed_mps() const { return _wind_speed; }
    double getWindSpeed_kt() const { return conv(_wind_speed, 1.9438444924406046); }
    double getGustSpeed_mps() const { return _gust_speed; }
    double getGustSpeed_kt() const { return conv(_gust_speed, 1.9438444924406046); }
    int getWindRangeFrom() const { return _wind_range_from; }
    int getWindRangeTo() const { return _wind_range_to; }

    const KSVisibilityGroup& getMinVisibility() const { return _min_visibility; }
    const KSVisibilityGroup& getMaxVisibility() const { return _max_visibility; }
    const KSVisibilityGroup& getVertVisibility() const { return _vert_visibility; }
    const KSVisibilityGroup* getDirVisibility() const { return _dir_visibility; }

    double getTemperature_C() const { return _temp; }
    double getDewpoint_C() const { return _dewp; }
    double getPressure_Pa() const { return _pressure; }
    double getPressure_inHg() const { return conv(_pressure, 0.000295299833010101); }
    double getRelHumidity() const;
    int getRain() const { return _rain; }
    int getHail() const { return _hail; }
    int getSnow() const { return _snow; }
    bool getCAVOK() const { return _cavok; }

    const std::vector<KSCloudGroup>& getClouds() const { return _clouds; }
    const std::map<std::string, KSRunwayGroup>& getRunways() const { return _runways; }
    const std::vector<std::string>& getWeather() const { return _weather; }
    std::vector<KSWeatherGroup> getWeather2() const { return _weather2; }
    int getGroupCount() const { return _grpcount; }
    /// Groups of a known kind whose values cannot be (a wind direction above 360 degrees or
    /// a wind or gust above 300 knots, a temperature or dew point outside -90 to 60 degrees
    /// Celsius, a pressure outside 800 to 1100 hPa), in report order: they were skipped as
    /// unreadable, set nothing and count for nothing, and the report was read on after them.
    const std::vector<std::string>& getDroppedGroups() const { return _dropped; }

    /// The report in words, one value per line; `tabstop` 0 writes tab characters, a
    /// negative one single spaces, a positive one pads to multiples of that many columns.
    std::string getDescription(int tabstop) const;

    static int coverageFromName(const std::string& name);

protected:
    static double conv(double v, double f) { return v == KSMetarNaN ? KSMetarNaN : v * f; }
    KSVisibilityGroup& dirVisibility(int i) { return _dir_visibility[i]; }
    std::vector<KSCloudGroup> _clouds;
    int _wind_dir = -1;
    double _wind_speed = KSMetarNaN;
    double _gust_speed = KSMetarNaN;
    int _wind_range_from = -1;
    int _wind_range_to = -1;
    KSVisibilityGroup _min_visibility;
    KSVisibilityGroup _max_visibility;
    double _temp = KSMetarNaN;
    double _dewp = KSMetarNaN;
    double _pressure = KSMetarNaN;

private:
    bool scanPreambleDate();
    bool scanPreambleTime();
    void useCurrentDate();
    bool scanType();
    bool scanId();
    bool scanDate();
    bool scanModifier();
    bool scanWind();
    bool scanVariability();
    bool scanVisibility();
    bool scanRwyVisRange();
    bool scanWeather();
    bool scanSkyCondition();
    bool scanTemperature();
    bool scanPressure();
    bool scanRunwayReport();
    bool scanWindShear();
    bool scanTrendForecast();
    bool scanColorState();
    bool scanRemark();
    bool scanRemainder();

    int scanNumber(int* num, int min, int max = 0);
    // Records the group from `start` to the scan position (past its boundary) as dropped.
    bool dropGroup(size_t start);
    bool scanBoundary();
    int scanTableIndex(int table);
    const char* at() const { return _data.c_str() + _pos; }
    char ch(size_t off = 0) const { return _pos + off < _data.size() ? _data[_pos + off] : '\0'; }

    std::string _data;
    size_t _pos = 0;
    int _grpcount = 0;
    char _icao[5] = {0, 0, 0, 0, 0};
    int _year = -1, _month = -1, _day = -1, _hour = -1, _minute = -1;
    int _report_type = NONE;
    int _rain = 0, _hail = 0, _snow = 0;
    bool _cavok = false;
    std::vector<KSWeatherGroup> _weather2;
    KSVisibilityGroup _vert_visibility;
    KSVisibilityGroup _dir_visibility[8];
    std::map<std::string, KSRunwayGroup> _runways;
    std::vector<std::string> _weather;
    std::vector<std::string> _dropped;
};
