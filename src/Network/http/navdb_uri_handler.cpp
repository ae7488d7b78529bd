#include "src/Network/http/navdb_uri_handler.hpp"

#include "src/Airports/airport.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/positioned.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace aerovane::http {

namespace {

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

JsonPtr owned(cJSON* json) { return JsonPtr(json, cJSON_Delete); }

cJSON* lonLat(const KSGeod& geod)
{
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(geod.getLongitudeDeg()));
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(geod.getLatitudeDeg()));
    return pair;
}

cJSON* geometry(const char* type)
{
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "type", type);
    return json;
}

void addNavaidProperties(cJSON* properties, const AVNavRecord& navaid)
{
    cJSON_AddNumberToObject(properties, "range_nm", navaid.rangeNm());
    cJSON_AddNumberToObject(properties, "frequency", navaid.frequency() / 100.0);
    switch (navaid.type()) {
    case AVPositioned::VOR:
        cJSON_AddNumberToObject(properties, "variation", navaid.multiuse());
        break;
    case AVPositioned::ILS:
    case AVPositioned::LOCALIZER:
        cJSON_AddNumberToObject(properties, "localizer-course", navaid.multiuse());
        break;
    default:
        break;
    }
}

// The airport's name is the object's display name, already written as "name".
void addAirportProperties(cJSON* properties, const AVAirport& airport)
{
    cJSON* runways = cJSON_AddArrayToObject(properties, "runways");
    const AVRunway* longest = nullptr;
    for (const AVRunwayRef& runway : airport.getRunways()) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "id", runway->ident().c_str());
        cJSON_AddNumberToObject(item, "length_m", runway->length());
        cJSON_AddNumberToObject(item, "width_m", runway->width());
        cJSON_AddStringToObject(item, "surface", AVRunwayBase::surfaceName(runway->surfaceCode()));
        cJSON_AddNumberToObject(item, "heading_deg", runway->heading());
        // The member names are those web front ends already read.
        if (runway->displacedThreshold() > 0)
            cJSON_AddNumberToObject(item, "dispacedThreshold_m", runway->displacedThreshold());
        if (runway->stopway() > 0)
            cJSON_AddNumberToObject(item, "stopway_m", runway->stopway());
        cJSON_AddItemToArray(runways, item);
        if (!longest || runway->length() > longest->length())
            longest = runway.get();
    }
    cJSON_AddNumberToObject(properties, "longestRwyLength_m", longest ? longest->length() : 0.0);
    cJSON_AddNumberToObject(properties, "longestRwyHeading_deg", longest ? longest->heading() : 0.0);
    cJSON_AddStringToObject(properties, "longestRwySurface",
                            longest ? AVRunwayBase::surfaceName(longest->surfaceCode()) : "");
    if (airport.hasMetar())
        cJSON_AddTrueToObject(properties, "metar");
    cJSON* comm = cJSON_AddArrayToObject(properties, "comm");
    for (const KSSharedPtr<CommStation>& station : airport.commStations()) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "id", station->ident().c_str());
        cJSON_AddNumberToObject(item, "mhz", station->freqMHz());
        cJSON_AddItemToArray(comm, item);
    }
}

cJSON* positionedProperties(const AVPositioned& positioned)
{
    cJSON* properties = cJSON_CreateObject();
    cJSON_AddStringToObject(properties, "name", positioned.name().c_str());
    cJSON_AddStringToObject(properties, "id", positioned.ident().c_str());
    cJSON_AddStringToObject(properties, "type", AVPositioned::nameForType(positioned.type()));
    cJSON_AddNumberToObject(properties, "elevation-m", positioned.elevationM());
    if (const auto* navaid = dynamic_cast<const AVNavRecord*>(&positioned))
        addNavaidProperties(properties, *navaid);
    else if (const auto* airport = dynamic_cast<const AVAirport*>(&positioned))
        addAirportProperties(properties, *airport);
    return properties;
}

cJSON* featureCollection(const AVPositionedList& objects)
{
    cJSON* collection = cJSON_CreateObject();
    cJSON_AddStringToObject(collection, "type", "FeatureCollection");
    cJSON* features = cJSON_AddArrayToObject(collection, "features");
    for (const AVPositionedRef& object : objects)
        if (object)
            cJSON_AddItemToArray(features, navdb::positionedToFeature(*object));
    return collection;
}

// The leading number of the text, as strtod reads it; false for none, an overflow or a value
// that is not finite.
bool leadingNumber(const std::string& text, double& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(start, &end);
    return end != start && errno != ERANGE && std::isfinite(value);
}

} // namespace

namespace navdb {

cJSON* positionedPoint(const AVPositioned& positioned)
{
    cJSON* point = geometry("Point");
    cJSON* coordinates = lonLat(positioned.geod());
    cJSON_AddItemToArray(coordinates, cJSON_CreateNumber(positioned.elevationM()));
    cJSON_AddItemToObject(point, "coordinates", coordinates);
    return point;
}

cJSON* runwayPolygon(const AVRunwayBase& runway)
{
    const double length = runway.length();
    const double half = runway.width() * 0.5;
    // Right of the start, right of the end, left of the end, left of the start: with the
    // right-hand side first this runs counter-clockwise whatever the heading.
    cJSON* ring = cJSON_CreateArray();
    for (const auto& [along, across] : {std::pair{0.0, half}, {length, half}, {length, -half}, {0.0, -half}, {0.0, half}})
        cJSON_AddItemToArray(ring, lonLat(runway.pointOffCenterline(along, across)));
    cJSON* rings = cJSON_CreateArray();
    cJSON_AddItemToArray(rings, ring);
    cJSON* polygon = geometry("Polygon");
    cJSON_AddItemToObject(polygon, "coordinates", rings);
    return polygon;
}

cJSON* localizerGeometry(const AVNavRecord& localizer)
{
    const KSGeod antenna = localizer.geod();
    const double distanceM = localizer.rangeNm() * 1852.0;
    const double backCourse = localizer.multiuse() + 180.0;
    const double halfWidth = localizer.localizerWidth() * 0.5;
    cJSON* lines = cJSON_CreateArray();
    for (int k = -1; k <= 1; ++k) {
        double course = backCourse + k * halfWidth;
        course -= 360.0 * std::floor(course / 360.0);
        if (!(course >= 0.0 && course < 360.0))
            course = 0.0;
        cJSON* line = cJSON_CreateArray();
        cJSON_AddItemToArray(line, lonLat(antenna));
        cJSON_AddItemToArray(line, lonLat(KSGeodesy::direct(antenna, course, distanceM)));
        cJSON_AddItemToArray(lines, line);
    }
    cJSON* multi = geometry("MultiLineString");
    cJSON_AddItemToObject(multi, "coordinates", lines);
    return multi;
}

cJSON* airportGeometry(const AVAirport& airport)
{
    const AVRunwayList runways = airport.getRunwaysWithoutReciprocals();
    if (runways.empty())
        return positionedPoint(airport);
    cJSON* collection = geometry("GeometryCollection");
    cJSON* geometries = cJSON_AddArrayToObject(collection, "geometries");
    cJSON_AddItemToArray(geometries, positionedPoint(airport));
    for (const AVRunwayRef& runway : runways)
        cJSON_AddItemToArray(geometries, runwayPolygon(*runway));
    for (const KSSharedPtr<AVTaxiway>& taxiway : airport.getTaxiways())
        cJSON_AddItemToArray(geometries, runwayPolygon(*taxiway));
    return collection;
}

cJSON* positionedToFeature(const AVPositioned& positioned)
{
    cJSON* feature = cJSON_CreateObject();
    cJSON_AddStringToObject(feature, "type", "Feature");
    cJSON* shape = nullptr;
    const auto* airport = dynamic_cast<const AVAirport*>(&positioned);
    const auto* navaid = dynamic_cast<const AVNavRecord*>(&positioned);
    if (airport && positioned.type() == AVPositioned::AIRPORT)
        shape = airportGeometry(*airport);
    else if (navaid && (positioned.type() == AVPositioned::ILS || positioned.type() == AVPositioned::LOCALIZER))
        shape = localizerGeometry(*navaid);
    else
        shape = positionedPoint(positioned);
    cJSON_AddItemToObject(feature, "geometry", shape);
    cJSON_AddItemToObject(feature, "properties", positionedProperties(positioned));
    cJSON_AddStringToObject(feature, "id", positioned.ident().c_str());
    return feature;
}

} // namespace navdb

bool NavdbUriHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection&)
{
    response.headers["Content-Type"] = "application/json; charset=UTF-8";
    allowCrossOrigin(response, "OPTIONS, GET");
    if (request.method == "OPTIONS")
        return true;
    if (request.method != "GET") {
        response.headers["Allow"] = "OPTIONS, GET";
        response.statusCode = 405;
        response.content = "{}";
        return true;
    }

    const std::string query = request.parameters.get("q");
    JsonPtr answer = owned(nullptr);
    try {
        if (query == "findWithinRange") {
            double lat = 0.0, lon = 0.0, range = 0.0;
            if (leadingNumber(request.parameters.get("lat"), lat) && leadingNumber(request.parameters.get("lon"), lon)
                && leadingNumber(request.parameters.get("range"), range) && range > 1.0 && std::fabs(lat) <= 90.0
                && std::fabs(lon) <= 180.0) {
                AVPositioned::TypeFilter filter(request.parameters.get("type"));
                answer = owned(featureCollection(
                    AVPositioned::findWithinRange(KSGeod::fromDeg(lon, lat), range, &filter)));
            }
        } else if (query == "airports") {
            answer = owned(cJSON_CreateArray());
            for (const std::string& entry : AVAirport::searchNamesAndIdents(""))
                cJSON_AddItemToArray(answer.get(), cJSON_CreateString(entry.c_str()));
        } else if (query == "airport") {
            AVPositionedList found;
            if (KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(request.parameters.get("id")))
                found.push_back(airport);
            answer = owned(featureCollection(found));
        }
    } catch (const ks_exception&) {
        answer.reset(); // an empty type list, or a position the database refuses
    }

    if (!answer) {
        response.statusCode = 400;
        response.content = "{\"error\":\"bad request\"}";
        return true;
    }
    char* text = request.parameters.get("i") == "y" ? cJSON_Print(answer.get()) : cJSON_PrintUnformatted(answer.get());
    if (!text) {
        response.statusCode = 500;
        response.content = "{}";
        return true;
    }
    response.content = text;
    cJSON_free(text);
    return true;
}

} // namespace aerovane::http
