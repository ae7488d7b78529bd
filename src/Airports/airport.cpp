/*
 * Answers questions about an airport from the navigation database, fetching each group of data on
 * first use. Runways are kept as loaded objects, while helipads, taxiways and pavements are kept
 * as ids and turned into objects per request. The load functions are const and guarded by a flag,
 * so every accessor that reads such a list calls its loader first. The tower position is put
 * together from the database, an estimate beside the longest runway and an optional XML file.
 */
#include "src/Airports/airport.hpp"

#include "src/Airports/dynamicloader.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/dynamics_manager.hpp"
#include "src/Airports/groundnetwork.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cmath>
#include <stdexcept>

namespace {

// Takes the types from `type` through `last`; one type alone is asked for by passing it twice.
// Without a database the airport simply has no children.
PositionedIDVec childrenOf(PositionedID airport, AVPositioned::Type type, AVPositioned::Type last)
{
    NavDataCache* cache = NavDataCache::instance();
    return cache ? cache->airportItemsOfType(airport, type, last) : PositionedIDVec{};
}

} // namespace

// An airport counts as closed when its name contains "[x]"; there is no separate flag for it.
AVAirport::AVAirport(PositionedID guid, const std::string& ident, const KSGeod& location, const std::string& name,
                     bool hasMetar, Type type)
    : AVPositioned(guid, type, ident, location), _name(name), _hasMetar(hasMetar),
      _isClosed(name.find("[x]") != std::string::npos)
{
}

AVAirport::~AVAirport() = default;

AVGroundNetwork* AVAirport::groundNetwork() const
{
    if (!_groundNetwork) {
        // Stored before it is loaded, so a call that comes back here during loading gets this same
        // network instead of building a second one. The airport keeps ownership of the returned
        // pointer.
        _groundNetwork = std::make_unique<AVGroundNetwork>(this);
        loadGroundNetwork(_groundNetwork.get());
        _groundNetwork->init();
    }
    return _groundNetwork.get();
}

KSSharedPtr<AVAirportDynamics> AVAirport::getDynamics() const { return aerovane::AirportDynamicsManager::find(ident()); }

PositionedIDVec AVAirport::childIdsOfType(Type type) const { return childrenOf(guid(), type, type); }

// ---- Runways ----------------------------------------------------------------------------

void AVAirport::loadRunways() const
{
    if (_runwaysLoaded)
        return;
    // Comes before the flag is set: if it throws, the next call tries again.
    loadThresholds();
    // Set before the loop, so that loading a runway which asks its airport for runways does not
    // start a second load.
    _runwaysLoaded = true;
    for (PositionedID id : childIdsOfType(RUNWAY))
        if (AVRunwayRef runway = loadById<AVRunway>(id))
            _runways.push_back(runway);
}

unsigned int AVAirport::numRunways() const
{
    loadRunways();
    return static_cast<unsigned int>(_runways.size());
}

AVRunwayRef AVAirport::getRunwayByIndex(unsigned int index) const
{
    loadRunways();
    // at() throws std::out_of_range for an index past the end.
    return _runways.at(index);
}

// An empty ident gives a null reference, but an unknown one is logged and throws. To test for a
// runway without the exception, use findRunwayByIdent().
AVRunwayRef AVAirport::getRunwayByIdent(const std::string& ident) const
{
    if (ident.empty())
        return {};
    loadRunways();
    for (const AVRunwayRef& runway : _runways)
        if (runway->ident() == ident)
            return runway;
    KS_LOG(KS_GENERAL, KS_ALERT, "no such runway '" << ident << "' at airport " << this->ident());
    throw ks_range_exception("unknown runway " + ident + " at airport:" + this->ident(), "AVAirport::getRunwayByIdent");
}

bool AVAirport::hasRunwayWithIdent(const std::string& ident) const { return findRunwayByIdent(ident) != nullptr; }

const AVRunway* AVAirport::findRunwayByIdent(const std::string& ident) const
{
    loadRunways();
    for (const AVRunwayRef& runway : _runways)
        if (runway->ident() == ident)
            return runway.get();
    return nullptr;
}

AVRunwayList AVAirport::getRunways() const
{
    loadRunways();
    return _runways;
}

// Keeps the end of each strip that comes first in the list: with 09 already in the result, 27
// finds its reciprocal there and is left out. A runway without a reciprocal always stays.
AVRunwayList AVAirport::getRunwaysWithoutReciprocals() const
{
    loadRunways();
    AVRunwayList result;
    for (const AVRunwayRef& runway : _runways) {
        AVRunwayRef reciprocal = runway->reciprocalRunway();
        bool seen = false;
        if (reciprocal)
            for (const AVRunwayRef& kept : result)
                seen = seen || kept == reciprocal;
        if (!seen)
            result.push_back(runway);
    }
    return result;
}

AVRunwayRef AVAirport::findBestRunwayForHeading(double headingDeg, const RunwaySearchWeights* weights) const
{
    RunwaySearchWeights w = weights ? *weights : RunwaySearchWeights{};
    // The property tree has the last word: a weight set there replaces even the one the caller
    // passed.
    if (const KSPropertyNode* search = avGetNode("/sim/airport/runways/search", false)) {
        w.lengthWeight = search->getDoubleValue("length-weight", w.lengthWeight);
        w.widthWeight = search->getDoubleValue("width-weight", w.widthWeight);
        w.surfaceWeight = search->getDoubleValue("surface-weight", w.surfaceWeight);
        w.deviationWeight = search->getDoubleValue("deviation-weight", w.deviationWeight);
        w.ilsWeight = search->getDoubleValue("ils-weight", w.ilsWeight);
    }
    loadRunways();
    AVRunwayRef best;
    double bestValue = 0.0;
    for (const AVRunwayRef& runway : _runways) {
        const double score = runway->score(w.lengthWeight, w.widthWeight, w.surfaceWeight, w.ilsWeight);
        const double deviation = headingDifferenceDeg(headingDeg, runway->heading());
        // The better aligned runway can beat the better scored one: 100 over a weighted deviation
        // of 10 gives 10, while 60 over 5 gives 12. The tiny addend avoids a division by zero and
        // makes an exactly aligned runway win by a huge margin.
        const double value = score / (std::fabs(deviation * w.deviationWeight) + 1e-20);
        // Strictly greater than a start of zero, so a runway with no positive score is never
        // chosen and the result can be null. On a tie the earlier one stays.
        if (value > bestValue) {
            bestValue = value;
            best = runway;
        }
    }
    return best;
}

AVRunwayRef AVAirport::findBestRunwayForPos(const KSGeod& pos) const
{
    loadRunways();
    AVRunwayRef best;
    double bestDeviation = 180.0;
    for (const AVRunwayRef& runway : _runways) {
        // Measured to the runway's far end, so a position on the extended centre line before the
        // threshold sees a course close to the runway heading and a deviation near zero.
        const double course = KSGeodesy::courseDeg(pos, runway->endPosition());
        const double deviation = std::fabs(headingDifferenceDeg(course, runway->heading()));
        if (deviation < bestDeviation) {
            bestDeviation = deviation;
            best = runway;
        }
    }
    return best;
}

bool AVAirport::hasHardRunwayOfLengthFt(double lengthFt) const
{
    loadRunways();
    for (const AVRunwayRef& runway : _runways)
        if (runway->isHardSurface() && runway->lengthFt() >= lengthFt)
            return true;
    return false;
}

AVRunwayRef AVAirport::longestRunway() const
{
    loadRunways();
    AVRunwayRef longest;
    for (const AVRunwayRef& runway : _runways)
        if (!longest || runway->length() > longest->length())
            longest = runway;
    return longest;
}

std::map<std::string, AVRunwayRef> AVAirport::runwaysByIdent() const
{
    loadRunways();
    // Only this map leaves short runways out; the other lookups still return them. Of two runways
    // with the same ident the later one stays.
    const double minLengthFt = avGetDouble("/sim/navdb/min-runway-length-ft", 0.0);
    std::map<std::string, AVRunwayRef> byIdent;
    for (const AVRunwayRef& runway : _runways)
        if (runway->lengthFt() >= minLengthFt)
            byIdent[runway->ident()] = runway;
    return byIdent;
}

// ---- Helipads, taxiways, pavements ------------------------------------------------------

void AVAirport::loadHelipads() const
{
    if (_helipadsLoaded)
        return;
    _helipadsLoaded = true;
    _helipads = childIdsOfType(HELIPAD);
}

unsigned int AVAirport::numHelipads() const
{
    loadHelipads();
    return static_cast<unsigned int>(_helipads.size());
}

KSSharedPtr<AVHelipad> AVAirport::getHelipadByIndex(unsigned int index) const
{
    loadHelipads();
    return loadById<AVHelipad>(_helipads.at(index));
}

std::map<std::string, KSSharedPtr<AVHelipad>> AVAirport::helipadsByIdent() const
{
    loadHelipads();
    std::map<std::string, KSSharedPtr<AVHelipad>> byIdent;
    for (PositionedID id : _helipads)
        if (KSSharedPtr<AVHelipad> pad = loadById<AVHelipad>(id))
            byIdent[pad->ident()] = pad;
    return byIdent;
}

KSSharedPtr<AVHelipad> AVAirport::getHelipadByIdent(const std::string& ident) const
{
    // Asks the database directly, so the helipad list need not be loaded. An id of 0 means not
    // found, and without a database the call ends in the same exception.
    NavDataCache* cache = NavDataCache::instance();
    const PositionedID id = cache ? cache->airportItemWithIdent(guid(), HELIPAD, ident) : 0;
    if (id == 0) {
        KS_LOG(KS_GENERAL, KS_ALERT, "no such helipad '" << ident << "' at airport " << this->ident());
        throw ks_range_exception("unknown helipad " + ident + " at airport:" + this->ident(),
                                 "AVAirport::getHelipadByIdent");
    }
    return loadById<AVHelipad>(id);
}

bool AVAirport::hasHelipadWithIdent(const std::string& ident) const
{
    NavDataCache* cache = NavDataCache::instance();
    return cache && cache->airportItemWithIdent(guid(), HELIPAD, ident) != 0;
}

void AVAirport::loadTaxiways() const
{
    if (_taxiwaysLoaded)
        return;
    // One flag covers both lists, so taxiways and pavements have to be filled together.
    _taxiwaysLoaded = true;
    _taxiways = childIdsOfType(TAXIWAY);
    _pavements = childIdsOfType(PAVEMENT);
}

unsigned int AVAirport::numTaxiways() const
{
    loadTaxiways();
    return static_cast<unsigned int>(_taxiways.size());
}

KSSharedPtr<AVTaxiway> AVAirport::getTaxiwayByIndex(unsigned int index) const
{
    loadTaxiways();
    return loadById<AVTaxiway>(_taxiways.at(index));
}

std::vector<KSSharedPtr<AVTaxiway>> AVAirport::getTaxiways() const
{
    loadTaxiways();
    return loadAllById<AVTaxiway>(_taxiways);
}

unsigned int AVAirport::numPavements() const
{
    loadTaxiways();
    return static_cast<unsigned int>(_pavements.size());
}

KSSharedPtr<AVPavement> AVAirport::getPavementByIndex(unsigned int index) const
{
    loadTaxiways();
    return loadById<AVPavement>(_pavements.at(index));
}

std::vector<KSSharedPtr<AVPavement>> AVAirport::getPavements() const
{
    loadTaxiways();
    return loadAllById<AVPavement>(_pavements);
}

// ---- Comm stations and tower ------------------------------------------------------------

std::vector<KSSharedPtr<CommStation>> AVAirport::commStations() const
{
    // Fetches a range of types in one query, so it depends on the communication types lying
    // between GROUND and UNICOM in the enumeration.
    return loadAllById<CommStation>(childrenOf(guid(), GROUND, UNICOM));
}

std::vector<KSSharedPtr<CommStation>> AVAirport::commStationsOfType(Type type) const
{
    return loadAllById<CommStation>(childIdsOfType(type));
}

void AVAirport::loadTower() const
{
    if (_towerDataLoaded)
        return;
    _towerDataLoaded = true;
    const PositionedIDVec towers = childIdsOfType(TOWER_LOCATION);
    if (towers.empty()) {
        _hasTower = false;
        _towerPosition = geod();
        // Where the data knows no tower: beside the longest runway (at a field of many runways
        // the field's centre lies on or between them), eight widths off its centre line.
        if (const AVRunwayRef longest = longestRunway())
            _towerPosition = KSGeodesy::direct(geod(), longest->heading() + 90.0, longest->width() * 8.0);
        // Set last, so the tower stands 20 m above the field whichever position was taken.
        _towerPosition.setElevationM(geod().getElevationM() + 20.0);
    } else if (AVPositionedRef tower = loadById<AVPositioned>(towers.front())) {
        _towerPosition = tower->geod();
        _hasTower = true;
    }

    // Read after the database, so a file that supplies a tower makes hasTower() true even where
    // the database knows none. A file without one does not clear the flag.
    KSPath file;
    if (!findAirportDataFile(ident(), "twr", file))
        return;
    try {
        KSPropertyNode_ptr root(new KSPropertyNode);
        readProperties(file, root.get());
        if (readTower(root.get()))
            _hasTower = true;
    } catch (const ks_exception& e) {
        // An unreadable file only costs its own data: the flag found above is kept.
        KS_LOG(KS_NAVAID, KS_WARN, ident() << "loading twr XML failed:" << e.getFormattedMessage());
    }
}

// Also gives a position when hasTower() is false, namely the estimate. The reference points into
// the airport and lives no longer than it.
const KSGeod& AVAirport::getTowerLocation() const
{
    loadTower();
    return _towerPosition;
}

bool AVAirport::hasTower() const
{
    loadTower();
    return _hasTower;
}
