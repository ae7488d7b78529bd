#pragma once
// The flown track for map and globe viewers: GET <prefix>track.kml answers the track as a
// KML 2.2 line string (with "interval" a network link that makes the viewer fetch the track
// again that often), GET <prefix>track.json answers it, or the part recorded after the stamp
// "last" (at most "count" points), as a GeoJSON feature, any other GET a small index page, and
// a POST of a JSON object changes how the track is recorded ("sampleIntervalSec",
// "maxMemoryUseBytes", "clearOnTakeoff" restart the recording; "enabled" does not).
//
// Every text from the request (style colours, the interval, the Host header) is escaped in
// the KML; without a Host header the link names the address the request came in on. Without
// a flight history the track requests and POST answer 503; a body that is not a JSON object
// answers 400; the history's memory cap is kept between one bucket and kMaxHistoryMemoryBytes.
//
// Threads: main thread only, inside the server's update; no state between requests.

#include "src/Network/http/uri_handler.hpp"

#include "keelson/math/geod.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace aerovane::http {

/// The largest memory cap a client may set for the flight history.
constexpr double kMaxHistoryMemoryBytes = 64.0 * 1024 * 1024;

class FlightHistoryUriHandler : public URIHandler
{
public:
    explicit FlightHistoryUriHandler(const std::string& uri) : URIHandler(uri) {}

    bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;
};

/// The KML of the track, or of the network link when the request has an "interval".
std::string buildKmlTrack(const std::vector<KSGeod>& points, const HTTPRequest& request);
/// The KML of a link to `linkPath` on the host the request was sent to, fetched every
/// `interval` seconds.
std::string buildKmlNetworkLink(const HTTPRequest& request, const std::string& linkPath, const std::string& interval);
/// The compact GeoJSON feature of the track with the stamp of its last point.
std::string buildGeoJsonTrack(const std::vector<KSGeod>& points, uint64_t lastStamp);
/// "lon,lat,elev " per point, degrees and metres with six significant digits.
std::string kmlCoordinates(const std::vector<KSGeod>& points);

} // namespace aerovane::http
