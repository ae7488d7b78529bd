#include "src/Network/http/flight_history_uri_handler.hpp"

#include "src/Aircraft/history/flight_history.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/http/property_uri_handler.hpp"

#include "keelson/debug/logstream.hpp"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <memory>

namespace aerovane::http {

namespace {

constexpr double kRadToDeg = 57.29577951308232;
const char* const kXmlDeclaration = "<?xml version='1.0' encoding='UTF-8'?>";
const char* const kKmlNamespace = "http://www.opengis.net/kml/2.2";
const char* const kIndexPage =
    "<html><head><title>Flight History</title></head><body><h1>Flight History</h1>Supported formats:<ul>"
    "<li><a href='track.json'>JSON</a></li><li><a href='track.kml'>KML</a></li></ul></body></html>";

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

DOMNode* node(const char* name) { return new DOMNode(name); }

DOMNode* textNode(const char* name, const std::string& text)
{
    DOMNode* element = node(name);
    element->appendChild(new DOMTextElement(text));
    return element;
}

// Blanks, an optional sign and the decimal digits up to the first other character; nullopt
// without digits, for a negative value or above `limit`.
std::optional<uint64_t> unsignedParameter(const std::string& text, uint64_t limit)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + at || value > limit)
        return std::nullopt;
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

std::string orDefault(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

// The host and port the client used; without a Host header the address it reached.
std::string requestHost(const HTTPRequest& request)
{
    const std::string host = request.headers.get("Host");
    if (!host.empty())
        return host;
    const bool v6 = request.localAddress.find(':') != std::string::npos;
    const std::string address = request.localAddress.empty() ? "127.0.0.1" : request.localAddress;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(request.localPort);
}

std::string kmlDocument(DOMNode* root)
{
    std::unique_ptr<DOMNode> owned(root);
    return kXmlDeclaration + owned->toHtml();
}

void jsonAnswer(HTTPResponse& response, int status, const std::string& body)
{
    response.statusCode = status;
    response.headers["Content-Type"] = "application/json; charset=UTF-8";
    response.content = body;
}

std::string errorBody(const char* reason)
{
    JsonPtr json(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(json.get(), "error", reason);
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(json.get()), cJSON_free);
    return text ? text.get() : "{}";
}

// A finite JSON number, else nothing.
const cJSON* finiteNumber(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsNumber(item) && std::isfinite(item->valuedouble) ? item : nullptr;
}

const cJSON* boolean(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItem(object, name);
    return cJSON_IsBool(item) ? item : nullptr;
}

void handlePost(const HTTPRequest& request, HTTPResponse& response, AVFlightHistory& history)
{
    const char* end = nullptr;
    JsonPtr json(cJSON_ParseWithOpts(request.content.c_str(), &end, true), cJSON_Delete);
    const char* refused = !json || end != request.content.c_str() + request.content.size() ? "the body is not JSON"
                          : !cJSON_IsObject(json.get())                                        ? "the body is not a JSON object"
                                                                                               : nullptr;
    if (refused) {
        KS_LOG(KS_NETWORK, KS_INFO, "FlightHistoryUriHandler: POST refused: " << refused);
        jsonAnswer(response, 400, errorBody(refused));
        return;
    }
    bool changed = false;
    if (const cJSON* interval = finiteNumber(json.get(), "sampleIntervalSec")) {
        avSetDouble("/sim/history/sample-interval-sec", interval->valuedouble);
        changed = true;
    }
    if (const cJSON* memory = finiteNumber(json.get(), "maxMemoryUseBytes")) {
        const double bounded = std::clamp(memory->valuedouble, double(AVFlightHistory::kBucketBytes), kMaxHistoryMemoryBytes);
        if (bounded != memory->valuedouble)
            KS_LOG(KS_NETWORK, KS_INFO, "FlightHistoryUriHandler: maxMemoryUseBytes " << memory->valuedouble
                   << " kept within bounds: " << bounded);
        avSetDouble("/sim/history/max-memory-use-bytes", bounded);
        changed = true;
    }
    if (const cJSON* clear = boolean(json.get(), "clearOnTakeoff")) {
        avSetBool("/sim/history/clear-on-takeoff", cJSON_IsTrue(clear));
        changed = true;
    }
    if (const cJSON* enabled = boolean(json.get(), "enabled"))
        avSetBool("/sim/history/enabled", cJSON_IsTrue(enabled));
    if (changed)
        history.reinit();
    response.content = "{}";
}

} // namespace

std::string kmlCoordinates(const std::vector<KSGeod>& points)
{
    std::string text;
    text.reserve(points.size() * 36);
    char buffer[32];
    auto put = [&](double value, char after) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
        text.append(buffer, result.ptr);
        text.push_back(after);
    };
    for (const KSGeod& point : points) {
        put(point.getLongitudeRad() * kRadToDeg, ',');
        put(point.getLatitudeRad() * kRadToDeg, ',');
        put(point.getElevationM(), ' ');
    }
    return text;
}

std::string buildKmlNetworkLink(const HTTPRequest& request, const std::string& linkPath, const std::string& interval)
{
    DOMNode* kml = node("kml")->putAttribute("xmlns", kKmlNamespace);
    DOMNode* link = kml->appendChild(node("Document"))->appendChild(node("NetworkLink"))->appendChild(node("Link"));
    link->appendChild(textNode("href", escapeHtml("http://" + requestHost(request) + linkPath)));
    link->appendChild(textNode("refreshMode", "onInterval"));
    link->appendChild(textNode("refreshInterval", escapeHtml(interval)));
    return kmlDocument(kml);
}

std::string buildKmlTrack(const std::vector<KSGeod>& points, const HTTPRequest& request)
{
    if (const std::string interval = request.parameters.get("interval"); !interval.empty())
        return buildKmlNetworkLink(request, "/flighthistory/track.kml", interval);
    const std::string lineColor = escapeHtml(orDefault(request.parameters.get("LineColor"), "427ebfff"));
    const std::string lineWidth = escapeHtml(orDefault(request.parameters.get("LineWidth"), "4"));
    const std::string polyColor = escapeHtml(orDefault(request.parameters.get("PolyColor"), "fbfc4600"));

    DOMNode* kml = node("kml")->putAttribute("xmlns", kKmlNamespace);
    DOMNode* document = kml->appendChild(node("Document"));
    document->appendChild(textNode("name", "Aerovane"));
    document->appendChild(textNode("description", "Aerovane Flight History"));
    DOMNode* style = document->appendChild(node("Style"))->putAttribute("id", "flight-history");
    DOMNode* lineStyle = style->appendChild(node("LineStyle"));
    lineStyle->appendChild(textNode("color", lineColor));
    lineStyle->appendChild(textNode("width", lineWidth));
    style->appendChild(node("PolyStyle"))->appendChild(textNode("color", polyColor));
    DOMNode* placemark = document->appendChild(node("Placemark"));
    placemark->appendChild(textNode("name", "Flight Path"));
    placemark->appendChild(textNode("styleUrl", "#flight-history"));
    DOMNode* line = placemark->appendChild(node("LineString"));
    line->appendChild(textNode("extrude", "1"));
    line->appendChild(textNode("tessellate", "1"));
    line->appendChild(textNode("altitudeMode", "absolute"));
    line->appendChild(textNode("coordinates", kmlCoordinates(points)));
    return kmlDocument(kml);
}

std::string buildGeoJsonTrack(const std::vector<KSGeod>& points, uint64_t lastStamp)
{
    JsonPtr feature(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(feature.get(), "type", "Feature");
    cJSON* geometry = cJSON_AddObjectToObject(feature.get(), "geometry");
    cJSON_AddStringToObject(geometry, "type", "LineString");
    cJSON* coordinates = cJSON_AddArrayToObject(geometry, "coordinates");
    for (const KSGeod& point : points) {
        const double values[] = {point.getLongitudeRad() * kRadToDeg, point.getLatitudeRad() * kRadToDeg,
                                 point.getElevationM()};
        cJSON_AddItemToArray(coordinates, cJSON_CreateDoubleArray(values, 3));
    }
    cJSON* properties = cJSON_AddObjectToObject(feature.get(), "properties");
    cJSON_AddStringToObject(properties, "type", "FlightHistory");
    cJSON_AddNumberToObject(properties, "last", double(lastStamp));
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(feature.get()), cJSON_free);
    return text ? text.get() : "{}";
}

bool FlightHistoryUriHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection&)
{
    allowCrossOrigin(response);
    if (request.method == "OPTIONS")
        return true;

    auto* history = theGlobalState ? dynamic_cast<AVFlightHistory*>(theGlobalState->getSubsystem("history")) : nullptr;
    const std::string subPath = request.uri.substr(std::min(getUri().size(), request.uri.size()));
    const bool wantsTrack = request.method == "POST" || subPath == "track.kml" || subPath == "track.json";
    if (wantsTrack && !history && (request.method == "GET" || request.method == "POST")) {
        KS_LOG(KS_NETWORK, KS_INFO, "FlightHistoryUriHandler: no flight history");
        response.statusCode = 503;
        response.headers["Content-Type"] = "text/plain";
        response.content = "no flight history";
        return true;
    }

    if (request.method == "GET" && subPath == "track.kml") {
        response.headers["Content-Type"] = "application/vnd.google-earth.kml+xml; charset=UTF-8";
        response.content = buildKmlTrack(history->pathForHistory(50.0), request);
    } else if (request.method == "GET" && subPath == "track.json") {
        const uint64_t count = unsignedParameter(request.parameters.get("count"), std::numeric_limits<uint32_t>::max())
                                   .value_or(std::numeric_limits<uint64_t>::max());
        const uint64_t last = unsignedParameter(request.parameters.get("last"), std::numeric_limits<uint64_t>::max())
                                  .value_or(0);
        const KSSharedPtr<PagedPathForHistory> page = history->pathPageSince(count, last);
        response.headers["Content-Type"] = "application/json; charset=UTF-8";
        response.content = buildGeoJsonTrack(page->path, page->lastSeen);
    } else if (request.method == "GET") {
        response.headers["Content-Type"] = "text/html";
        response.content = kIndexPage;
    } else if (request.method == "POST") {
        handlePost(request, response, *history);
    } else {
        KS_LOG(KS_NETWORK, KS_INFO, "FlightHistoryUriHandler: unsupported method " << request.method);
        response.headers["Allow"] = "OPTIONS, GET, POST";
        response.statusCode = 405;
        response.content = "{}";
    }
    return true;
}

} // namespace aerovane::http
