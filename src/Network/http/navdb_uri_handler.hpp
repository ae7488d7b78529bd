#pragma once
// Read access to the navigation database for browser maps, answered as GeoJSON:
//   GET <prefix>?q=findWithinRange&lat=..&lon=..&range=NM&type=vor,ndb  objects near a point
//   GET <prefix>?q=airport&id=IDENT                                      one airport
//   GET <prefix>?q=airports                                              every airport's name
// The first two answer a FeatureCollection (one Feature per object, in the database's order);
// the last a JSON array of " Name   (IDENT)" texts. "i=y" indents the answer.
//
// An airport's geometry holds its point and one polygon per runway (each pair once) and per
// taxiway; the polygons' outer rings run counter-clockwise, corner to corner on the ellipsoid.
// An ILS or localizer is drawn as its course fan: three lines from the antenna out to its
// range, on the back course and half the course width either side of it.
//
// Every answer, errors included, is JSON: a bad or missing parameter gets 400 with
// {"error":"bad request"}; any method but GET and OPTIONS gets 405 with "Allow".
//
// Threads: main thread only, inside the server's update; the database is read synchronously
// and nothing is kept between requests.

#include "src/Network/http/uri_handler.hpp"

#include <string>

class AVAirport;
class AVNavRecord;
class AVPositioned;
class AVRunwayBase;
struct cJSON;

namespace aerovane::http {

class NavdbUriHandler : public URIHandler
{
public:
    explicit NavdbUriHandler(const std::string& uri) : URIHandler(uri) {}

    bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;
};

// The GeoJSON builders, for the handler and its tests; each returns a new object the caller
// owns (cJSON_Delete).
namespace navdb {
cJSON* positionedToFeature(const AVPositioned& positioned);
cJSON* positionedPoint(const AVPositioned& positioned);
/// The strip's outline: a closed ring of four corners, counter-clockwise.
cJSON* runwayPolygon(const AVRunwayBase& runway);
cJSON* localizerGeometry(const AVNavRecord& localizer);
cJSON* airportGeometry(const AVAirport& airport);
} // namespace navdb

} // namespace aerovane::http
