// The files an airport may have of its own in the scenery folders (Airports/I/D/E/IDENT.kind.xml):
// corrections of its runway thresholds, of its ILS transmitters and its tower position. Each
// is read at most once per airport object and changes only the objects in memory.
#include "src/Airports/airport.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cctype>

namespace {

constexpr std::size_t kLongestIdent = 16;

// The ident becomes part of a path: only letters and digits, so that no ident can name a
// file outside the scenery folder's Airports tree.
bool identNamesAFile(const std::string& ident)
{
    // findAirportDataFile uses the first three characters as folder levels, so a shorter ident
    // must be refused before it gets there. "KSFO" leads to K/S/F, while a two-letter ident names
    // no file at all.
    if (ident.size() < 3 || ident.size() > kLongestIdent)
        return false;
    // The cast matters because isalnum is undefined for a negative value, and bytes above 127 are
    // negative where char is signed.
    for (char c : ident)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

KSGeod degrees(const KSPropertyNode* node, double elevationM)
{
    return KSGeod::fromDegM(node->getDoubleValue("lon", 0.0), node->getDoubleValue("lat", 0.0), elevationM);
}

} // namespace

// Writes the path only when it returns true; on false the caller's value is as it was. The folders
// are tried in the order of the global list, so a file in an earlier folder hides one of the same
// name in a later folder.
bool AVAirport::findAirportDataFile(const std::string& ident, const std::string& kind, KSPath& path)
{
    if (!identNamesAFile(ident)) {
        KS_LOG(KS_NAVAID, KS_WARN, "airport data file: no file for ident '" << ident << "'");
        return false;
    }
    // A kind may come with or without its suffix: for KSFO both "ils" and "ils.xml" give
    // KSFO.ils.xml.
    const std::string fileName = ident + "." + (keelson::strutils::endsWith(kind, ".xml") ? kind : kind + ".xml");
    if (!theGlobalState)
        return false;
    const PathList folders = theGlobalState->getSceneryPaths();
    for (const KSPath& folder : folders) {
        if (folder.isNull())
            continue;
        KSPath candidate = folder / "Airports" / std::string(1, ident[0]) / std::string(1, ident[1])
                           / std::string(1, ident[2]) / fileName;
        if (candidate.exists()) {
            path = candidate;
            return true;
        }
    }
    return false;
}

void AVAirport::loadThresholds() const
{
    if (_thresholdsLoaded)
        return;
    _thresholdsLoaded = true;
    KSPath file;
    if (!findAirportDataFile(ident(), "threshold", file))
        return;
    try {
        KSPropertyNode_ptr root(new KSPropertyNode);
        // The whole file is parsed before readThresholds sees the first node, so a file with an
        // XML error changes no runway.
        readProperties(file, root.get());
        readThresholds(root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, ident() << "loading threshold XML failed:" << e.getFormattedMessage());
    }
}

void AVAirport::readThresholds(const KSPropertyNode* root) const
{
    // Runway nodes are taken by index from 0 and the first missing index ends the loop.
    for (int i = 0;; ++i) {
        const KSPropertyNode* runway = root->getNode("runway", i);
        if (!runway)
            break;
        // A runway has two ends. A missing threshold node is replaced by an empty one, for which
        // processThreshold reads an empty runway ident and zeros.
        for (int t = 0; t < 2; ++t) {
            const KSPropertyNode* threshold = runway->getNode("threshold", t);
            KSPropertyNode_ptr empty(new KSPropertyNode);
            processThreshold(threshold ? threshold : empty.get());
        }
    }
}

void AVAirport::processThreshold(const KSPropertyNode* threshold) const
{
    const std::string rwy = threshold->getStringValue("rwy", "");
    NavDataCache* cache = NavDataCache::instance();
    const PositionedID id = cache ? cache->airportItemWithIdent(guid(), RUNWAY, rwy) : 0;
    if (id == 0) {
        KS_LOG(KS_GENERAL, KS_DEBUG,
               "AVAirport::processThreshold: found runway not defined in the global data:" << ident() << "/" << rwy);
        return;
    }
    // No elevation is read from the threshold node: the corrected end is placed at the airport's
    // own elevation.
    const KSGeod pos = degrees(threshold, geod().getElevationM());
    if (!pos.isValid()) {
        KS_LOG(KS_NAVAID, KS_WARN, ident() << ": threshold of runway " << rwy << " is no place on the earth, ignored");
        return;
    }
    if (AVRunwayRef runway = loadById<AVRunway>(id))
        runway->updateThreshold(pos, threshold->getDoubleValue("hdg-deg", 0.0),
                                threshold->getDoubleValue("displ-m", 0.0), threshold->getDoubleValue("stopw-m", 0.0));
}

// Works like loadThresholds, with a flag of its own, so either file can be read first. The
// corrections reach the nav records through loadById and change them in memory.
void AVAirport::loadILSData() const
{
    if (_ilsDataLoaded)
        return;
    _ilsDataLoaded = true;
    KSPath file;
    if (!findAirportDataFile(ident(), "ils", file))
        return;
    try {
        KSPropertyNode_ptr root(new KSPropertyNode);
        readProperties(file, root.get());
        readILSData(root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, ident() << "loading ils XML failed:" << e.getFormattedMessage());
    }
}

void AVAirport::readILSData(const KSPropertyNode* root) const
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return;
    for (int i = 0;; ++i) {
        const KSPropertyNode* runway = root->getNode("runway", i);
        if (!runway)
            break;
        for (int j = 0;; ++j) {
            const KSPropertyNode* ils = runway->getNode("ils", j);
            if (!ils)
                break;
            const std::string navId = ils->getStringValue("nav-id", "");
            const std::string rwy = ils->getStringValue("rwy", "");
            // An ILS is found by airport, runway ident and navaid ident together. An entry that
            // matches nothing is skipped and the entries after it are still applied.
            const PositionedID id = cache->findILS(guid(), rwy, navId);
            if (id == 0) {
                KS_LOG(KS_GENERAL, KS_INFO,
                       "reading ILS data for " << ident() << ", couldn't find runway/navaid for:" << rwy << "/" << navId);
                continue;
            }
            // The elevation here is used as the height itself, whereas readTower adds its value to
            // the airport's elevation.
            const KSGeod pos = degrees(ils, ils->getDoubleValue("elev-m", 0.0));
            if (!pos.isValid())
                continue;
            if (KSSharedPtr<AVNavRecord> record = loadById<AVNavRecord>(id))
                record->adjustFromILSData(pos, ils->getDoubleValue("hdg-deg", 0.0));
        }
    }
}

// Sets _towerPosition only when the file gives a valid place, and tells the caller so by its
// result. It leaves _hasTower and _towerDataLoaded alone, so those remain the caller's to keep.
bool AVAirport::readTower(const KSPropertyNode* root) const
{
    const KSPropertyNode* twr = root->getNode("tower/twr");
    if (!twr)
        return false;
    // The tower's elev-m counts from the airport's elevation: a value of 20 at an airport 100 m
    // high puts the tower position at 120 m.
    const KSGeod pos = degrees(twr, twr->getDoubleValue("elev-m", 0.0) + geod().getElevationM());
    if (!pos.isValid())
        return false;
    _towerPosition = pos;
    return true;
}

// The visitor receives the elements while the file is being parsed. After an XML error it may
// therefore hold the part that came before the error, and a caller that gets false should not take
// the visitor to be empty.
bool loadAirportXMLDataIntoVisitor(const std::string& ident, const std::string& kind, XMLVisitor& visitor)
{
    KSPath path;
    if (!AVAirport::findAirportDataFile(ident, kind, path)) {
        KS_LOG(KS_NAVAID, KS_DEBUG, "loadAirportXMLDataIntoVisitor: failed to find data for " << ident << "/" << kind);
        return false;
    }
    // A file the user's scenery brings is no fault of the program's.
    setThreadReportXmlErrors(false);
    bool result = true;
    KS_LOG(KS_NAVAID, KS_DEBUG, "loadAirportXMLDataIntoVisitor: loading from " << path);
    try {
        readXML(path, visitor);
    } catch (const ks_exception&) {
        KS_LOG(KS_NAVAID, KS_WARN, "XML errors trying to read:" << path);
        result = false;
    }
    setThreadReportXmlErrors(true);
    return result;
}

void logAirportXmlWarning(const char* message, int line, int column)
{
    KS_LOG(KS_IO, KS_WARN, "Warning: " << message << " (" << line << "," << column << ")");
}

void logAirportXmlError(const char* message, int line, int column)
{
    KS_LOG(KS_IO, KS_ALERT, "Error: " << message << " (" << line << "," << column << ")");
}
