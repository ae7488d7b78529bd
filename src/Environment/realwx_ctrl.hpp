#pragma once
// The real-weather controller ("realwx" member of the environment manager): keeps the
// weather reports current. It picks the nearest reporting station every ten seconds, fetches
// its report over HTTP from the URL template of /environment/realwx/metar-url ("[station]"
// replaced, an X-TIME header with the simulated UTC time) and hands it to a live set of METAR
// properties (the main one at /environment/metar). A valid report lives 900 s of update time;
// a set without one asks every 10 s. "request-metar" and "clear-metar" add and remove sets.
//
// Safety: station ids are 3 or 4 letters and digits, property sets live below /environment,
// the URL template is read once, when the controller is made (the built-in service unless the
// user's option files or command line name another), and no query part of it is ever logged.
// Whether anything is fetched at all is /environment/realwx/enabled (off in the data
// folder's defaults: the user turns it on).
//
// Threads: main thread only (update, timer, commands, HTTP hooks from the client's update).

#include "src/Environment/metar_properties.hpp"

#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/structure/subsystem.hpp"

#include <string>
#include <vector>

namespace Environment {

class LiveMetarProperties;

class MetarRequester
{
public:
    virtual ~MetarRequester() = default;
    virtual void fetchReport(const KSSharedPtr<LiveMetarProperties>& set, const std::string& station) = 0;
};

class LiveMetarProperties : public MetarProperties
{
public:
    LiveMetarProperties(KSPropertyNode* rootNode, MetarRequester* requester, int maxAgeMin);
    ~LiveMetarProperties() override;

    virtual void update(double dt);
    virtual double timeToLive() const { return _timeToLive; }
    virtual void restartPolling()
    {
        _timeToLive = 0.0;
        _pollingTimer = 0.0;
    }
    virtual void handleMetarData(const std::string& data);
    virtual void handleFetchFailure() { _failure = true; }
    bool failure() const { return _failure; }

private:
    double _timeToLive = 0.0;
    double _pollingTimer = 0.0;
    MetarRequester* _requester;
    int _maxAge = 0;
    bool _failure = false;
};

class RealWxController : public KSSubsystem, public MetarRequester
{
public:
    static const char* staticSubsystemClassId() { return "realwx"; }
    static RealWxController* create(KSPropertyNode* rootNode);

    explicit RealWxController(KSPropertyNode* rootNode);
    ~RealWxController() override;

    void init() override;
    void reinit() override;
    void shutdown() override;
    void bind() override;
    void unbind() override;
    void update(double dt) override;

    void checkNearbyMetar();
    /// False, with a warning, for a path outside /environment or a station id that is not
    /// 3 or 4 letters and digits.
    bool attachReportAt(const std::string& path, const std::string& station);
    bool detachReportAt(const std::string& path);
    void fetchReport(const KSSharedPtr<LiveMetarProperties>& set, const std::string& station) override;

    const std::vector<KSSharedPtr<LiveMetarProperties>>& reports() const { return _metarProperties; }
    const std::string& urlTemplate() const { return _urlTemplate; }

    /// The report service fetched from unless the user names another: the public service
    /// of routine weather reports, one text file per station.
    static constexpr const char* kBuiltInReportService =
        "https://tgftp.nws.noaa.gov/data/observations/metar/stations/[station].TXT";

    static bool isStationId(const std::string& id);
    /// The report service's URL template the user gave (command line or option files), or "".
    static std::string userReportService();
    /// The node's absolute path when `path` names a node below /environment; empty otherwise.
    static std::string environmentPath(const std::string& path);

private:
    KSSharedPtr<LiveMetarProperties> findReportAt(const std::string& path) const;
    bool getEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

    KSPropertyNode_ptr _rootNode;
    bool _enabled = true;
    bool _wasEnabled = false;
    TiedPropertyList _tiedProperties;
    std::vector<KSSharedPtr<LiveMetarProperties>> _metarProperties;
    std::string _urlTemplate;
    bool _timerScheduled = false;
};

} // namespace Environment
