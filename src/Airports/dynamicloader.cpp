/*
 * Builds an airport's ground network from its XML file by way of parser callbacks.
 * loadGroundNetwork looks up the file, and loadGroundNetworkFile runs the parser over it with a
 * loader that lives only for that parse. Parkings and nodes go into one index map as they are met,
 * and arcs are looked up in it at once, so a file has to define both ends before the arc that
 * joins them. Element text is gathered between tags and becomes a version or a frequency at the
 * closing tag. Push-back targets wait for the end of the document, when the map is complete.
 */
#include "src/Airports/dynamicloader.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/crash_report.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/timing/timestamp.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// The integer at the front of the text (leading blanks skipped); false when there is none or
// it does not fit an int.
bool leadingInt(const char* text, int& value)
{
    // An absent attribute arrives here as null and counts as no number, so callers can pass
    // getValue() straight in and keep their default.
    if (!text)
        return false;
    // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The int limits matter where long is wider: 3000000000 fits a 64-bit long without ERANGE but
    // not an int. Trailing text is accepted, so "12abc" gives 12.
    if (end == text || errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    return true;
}

// The decimal number at the front of the text; false when there is none or it is not finite.
bool leadingDouble(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // strtod also accepts "inf" and "nan", which the finite check turns away. The output is
    // untouched on failure, so a default set by the caller survives.
    if (end == begin || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Turns an absent attribute into an empty string, since a std::string must not be built from a
// null pointer.
std::string attribute(const XMLAttributes& atts, const char* name)
{
    const char* value = atts.getValue(name);
    return value ? value : "";
}

// The match is exact and case-sensitive; an absent or different text gives NONE. A push-back point
// shares the code of a CAT II/III hold.
int holdPointCode(const std::string& text)
{
    if (text == "normal")
        return AVTaxiNode::NORMAL;
    if (text == "CAT II/III" || text == "PushBack")
        return AVTaxiNode::CAT2_3;
    return AVTaxiNode::NONE;
}

} // namespace

// For example "S33 56.500" gives whole 33 and minutes 56.5, so 33.94167, and the letter makes it
// -33.94167. The output is written only on success.
bool parseGroundNetCoordinate(const std::string& text, double& degrees)
{
    if (text.size() < 2)
        return false;
    const char hemisphere = text[0];
    double sign = 1.0;
    double limit = 90.0;
    switch (hemisphere) {
    case 'N': case 'n': break;
    case 'S': case 's': sign = -1.0; break;
    case 'E': case 'e': limit = 180.0; break;
    case 'W': case 'w': sign = -1.0; limit = 180.0; break;
    default: return false;
    }
    const size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return false;
    double whole = 0.0, minutes = 0.0;
    // The degrees are the text between the letter and the first blank. A blank directly after the
    // letter, as in "N 52 18", leaves that part empty and the text is refused.
    if (!leadingDouble(text.substr(1, blank - 1), whole) || !leadingDouble(text.substr(blank + 1), minutes))
        return false;
    const double value = whole + minutes / 60.0;
    // The sign comes from the letter alone, so negative numbers are refused. The limit applies to
    // the sum: "N90 00.000" passes, "N90 00.001" does not.
    if (whole < 0.0 || minutes < 0.0 || minutes >= 60.0 || value > limit)
        return false;
    degrees = sign * value;
    return true;
}

// The network is borrowed, not owned, and must outlive the loader.
AVGroundNetXMLLoader::AVGroundNetXMLLoader(AVGroundNetwork* network, size_t maxNodes)
    : _network(network), _maxNodes(maxNodes)
{
}

AVGroundNetXMLLoader::~AVGroundNetXMLLoader() = default;

std::string AVGroundNetXMLLoader::where() const { return getPath() + ":" + std::to_string(getLine()) + ": "; }

// Parkings and nodes draw on the same allowance. Callers ask only after index and position have
// been read, so a skipped element uses up no room. The flag keeps an oversized file to one log
// line instead of one per element.
bool AVGroundNetXMLLoader::roomForAnother()
{
    if (_nodeCount < _maxNodes) {
        ++_nodeCount;
        return true;
    }
    if (!_overflowReported)
        KS_LOG(KS_NAVAID, KS_DEV_WARN,
               where() << "ground-net: more than " << _maxNodes << " nodes, the rest of the file's nodes skipped");
    _overflowReported = true;
    return false;
}

void AVGroundNetXMLLoader::startElement(const char* name, const XMLAttributes& atts)
{
    // Text seen before a child element is dropped here, so a closing tag gets only what followed
    // the latest tag.
    _value.clear();
    if (std::strcmp(name, "Parking") == 0)
        startParking(atts);
    else if (std::strcmp(name, "node") == 0)
        startNode(atts);
    else if (std::strcmp(name, "arc") == 0)
        startArc(atts);
}

void AVGroundNetXMLLoader::startParking(const XMLAttributes& atts)
{
    int index = 0;
    if (atts.hasAttribute("index") && !leadingInt(atts.getValue("index"), index)) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, where() << "ground-net: bad parking index '" << attribute(atts, "index")
                                               << "', parking skipped");
        return;
    }
    double lat = 0.0, lon = 0.0;
    if (!parseGroundNetCoordinate(attribute(atts, "lat"), lat) || !parseGroundNetCoordinate(attribute(atts, "lon"), lon)) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, where() << "ground-net: unreadable position of parking " << index << " ('"
                                               << attribute(atts, "lat") << "', '" << attribute(atts, "lon")
                                               << "'), parking skipped");
        return;
    }
    if (!roomForAnother())
        return;

    // A missing or unreadable heading leaves 0. The radius has two defaults: 1 when the attribute
    // is absent, 0 when it is there but unreadable. "30M" is cut at the M and gives 30.
    double heading = 0.0;
    leadingDouble(attribute(atts, "heading"), heading);
    double radius = 1.0;
    if (atts.hasAttribute("radius")) {
        std::string text = attribute(atts, "radius");
        text = text.substr(0, text.find('M'));
        radius = 0.0;
        leadingDouble(text, radius);
    }

    bool hasPushBack = false;
    int pushBack = 0;
    const std::string pushBackText = attribute(atts, "pushBackRoute");
    if (!pushBackText.empty() && pushBackText != "None") {
        // A bad push-back value costs the parking only its push-back route; the parking itself is
        // still added.
        try {
            pushBack = keelson::strutils::readNonNegativeInt<int32_t>(pushBackText);
            hasPushBack = true;
        } catch (const ks_exception& e) {
            KS_LOG(KS_NAVAID, KS_DEV_WARN, where() << "invalid value for 'pushBackRoute': " << e.getMessage());
        }
    }

    // The geodetic constructor takes radians, longitude first. The file gives no elevation here,
    // so it is 0.
    const KSGeod pos = KSGeod::fromRadM(lon * kDegToRad, lat * kDegToRad, 0.0);
    AVParkingRef parking(new AVParking(index, pos, heading, radius, attribute(atts, "name") + attribute(atts, "number"),
                                       attribute(atts, "type"), attribute(atts, "airlineCodes")));
    // The target node may stand later in the file, so only its index is kept, with the line for a
    // later log message.
    if (hasPushBack)
        _pushBacks[parking] = {pushBack, getLine()};
    // Parkings share the index space of the nodes, which lets an arc begin or end at a parking.
    _indexMap[index] = parking;
    _network->addParking(parking);
}

void AVGroundNetXMLLoader::startNode(const XMLAttributes& atts)
{
    int index = 0;
    if (atts.hasAttribute("index") && !leadingInt(atts.getValue("index"), index)) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, where() << "ground-net: bad node index '" << attribute(atts, "index")
                                               << "', node skipped");
        return;
    }
    double lat = 0.0, lon = 0.0;
    if (!parseGroundNetCoordinate(attribute(atts, "lat"), lat) || !parseGroundNetCoordinate(attribute(atts, "lon"), lon)) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, where() << "ground-net: unreadable position of node " << index << " ('"
                                               << attribute(atts, "lat") << "', '" << attribute(atts, "lon")
                                               << "'), node skipped");
        return;
    }
    if (!roomForAnother())
        return;
    int onRunway = 0;
    leadingInt(atts.getValue("isOnRunway"), onRunway);
    // A duplicate is reported but still replaces the earlier entry: arcs read from here on join
    // the new node, while arcs already added keep the old one.
    if (_indexMap.count(index))
        KS_LOG(KS_NAVAID, KS_DEV_WARN, where() << "duplicate ground-net index:" << index);

    const KSGeod pos = KSGeod::fromRadM(lon * kDegToRad, lat * kDegToRad, 0.0);
    AVTaxiNodeRef node(new AVTaxiNode(AVPositioned::TAXI_NODE, index, pos, onRunway != 0,
                                      holdPointCode(attribute(atts, "holdPointType"))));
    _indexMap[index] = node;
    // The line is stored because the parser will have moved on by the time endXML reports the
    // node.
    _unreferencedNodes[node] = getLine();
}

void AVGroundNetXMLLoader::startArc(const XMLAttributes& atts)
{
    int begin = 0, end = 0;
    leadingInt(atts.getValue("begin"), begin);
    leadingInt(atts.getValue("end"), end);
    const std::string ident = _network->airport() ? _network->airport()->ident() : std::string();
    // Edges are directed, so 3->4 and 4->3 are two different edges and both are accepted.
    if (_seenEdges.count({begin, end})) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN,
               where() << (ident.empty() ? ident : ident + " ") << "ground-net: skipping duplicate edge:" << begin << "->"
                       << end);
        return;
    }
    const auto from = _indexMap.find(begin);
    if (from == _indexMap.end()) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN,
               where() << "ground-net: bad edge:" << begin << "->" << end << ", begin index unknown");
        return;
    }
    _unreferencedNodes.erase(from->second);
    const auto to = _indexMap.find(end);
    if (to == _indexMap.end()) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN,
               where() << "ground-net: bad edge:" << begin << "->" << end << ", end index unknown");
        return;
    }
    // Parkings are never put in this map, so for them the erase does nothing.
    _unreferencedNodes.erase(to->second);
    // Recorded only once both ends are known, so an arc refused for an unknown index does not make
    // a later one count as a duplicate.
    _seenEdges.insert({begin, end});
    _network->addSegment(from->second, to->second);
}

// Only the names listed here have an effect. The closing tags of parkings, nodes and arcs pass
// through and just clear the text.
void AVGroundNetXMLLoader::endElement(const char* name)
{
    const std::string text = keelson::strutils::strip(_value);
    _value.clear();
    int value = 0;
    leadingInt(text.c_str(), value);
    if (std::strcmp(name, "version") == 0)
        _network->setVersion(value);
    else if (std::strcmp(name, "AWOS") == 0)
        _network->addAwosFreq(value);
    else if (std::strcmp(name, "UNICOM") == 0)
        _network->addUnicomFreq(value);
    else if (std::strcmp(name, "CLEARANCE") == 0)
        _network->addClearanceFreq(value);
    else if (std::strcmp(name, "GROUND") == 0)
        _network->addGroundFreq(value);
    else if (std::strcmp(name, "TOWER") == 0)
        _network->addTowerFreq(value);
    else if (std::strcmp(name, "APPROACH") == 0)
        _network->addApproachFreq(value);
}

// The parser may deliver one text in several pieces, hence the append. With at most 255 characters
// held before a piece of at most 256, the buffer never exceeds 511.
void AVGroundNetXMLLoader::data(const char* s, int length)
{
    // Element texts are short numbers; a run of anything longer is no value of ours.
    if (_value.size() < 256)
        _value.append(s, static_cast<size_t>(std::min(length, 256)));
}

void AVGroundNetXMLLoader::endXML()
{
    // An unknown target is logged with the parking's own line, and the parking keeps no push-back
    // point from this file.
    for (const auto& [parking, target] : _pushBacks) {
        const auto node = _indexMap.find(target.first);
        if (node != _indexMap.end())
            parking->setPushBackPoint(node->second);
        else
            KS_LOG(KS_NAVAID, KS_DEV_WARN,
                   getPath() << ":" << target.second << ": bad groundnet, no node for index:" << target.first);
    }
    for (const auto& [node, line] : _unreferencedNodes)
        KS_LOG(KS_NAVAID, KS_DEV_WARN, getPath() << ":" << line << ": unreferenced groundnet node: " << node->getIndex());
}

void AVGroundNetXMLLoader::warning(const char* message, int line, int column)
{
    logAirportXmlWarning(message, line, column);
}

void AVGroundNetXMLLoader::error(const char* message, int line, int column)
{
    logAirportXmlError(message, line, column);
}

bool loadGroundNetworkFile(AVGroundNetwork* network, const KSPath& path)
{
    KS_LOG(KS_NAVAID, KS_DEBUG, "reading groundnet data from " << path);
    const KSTimeStamp started = KSTimeStamp::now();
    // A file the user's scenery brings is no fault of the program's.
    setThreadReportXmlErrors(false);
    bool ok = true;
    try {
        // The loader's maps hold references to the nodes. They go when this block ends, and nodes
        // that reached the network remain through the network's own references.
        AVGroundNetXMLLoader loader(network);
        readXML(path, loader);
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, "parsing groundnet XML failed:" << e.getFormattedMessage());
        ok = false;
    }
    // Stands after the catch so that a failed parse, too, switches reporting back on for this
    // thread.
    setThreadReportXmlErrors(true);
    KS_LOG(KS_NAVAID, KS_DEBUG, "parsing groundnet XML took " << started.elapsedMSec());
    return ok;
}

// Returns quietly without a network, an airport or a file; a parse failure is logged further down
// and not passed on to the caller.
void loadGroundNetwork(AVGroundNetwork* network)
{
    if (!network || !network->airport())
        return;
    KSPath path;
    if (!AVAirport::findAirportDataFile(network->airport()->ident(), "groundnet", path))
        return;
    loadGroundNetworkFile(network, path);
}
