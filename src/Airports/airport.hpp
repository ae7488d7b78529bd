#pragma once
// An airport, heliport or seaport of the navigation database. It is built from its cache row
// holding little more than its identity; runways, helipads, taxiways, pavements and the tower
// position are fetched from the cache the first time something asks (each kind once, its
// flag set before the work so a failure is not retried) and then kept. Comm stations are
// asked of the cache on every call.
//
// The airport also holds its terminal procedures (SIDs, STARs, approaches), read from its
// "procedures" file by the first operation that asks for them. Those operations are defined
// with the procedure code, in the route library: a program that calls them links it.
//
// Threads: the thread that owns the navigation cache (the main thread).
// Errors: lookups that promise a result throw ks_range_exception; find operations give null.

#include "src/Airports/runways.hpp"

#include "keelson/misc/path.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AVAirportDynamics;
class AVGroundNetwork;
class CommStation;
class KSPropertyNode;

class AVAirport : public AVPositioned
{
public:
    AVAirport(PositionedID guid, const std::string& ident, const KSGeod& location, const std::string& name,
              bool hasMetar, Type type);
    ~AVAirport() override;

    const std::string& name() const override { return _name; }
    bool hasMetar() const { return _hasMetar; }
    bool isClosed() const { return _isClosed; }
    bool isHeliport() const { return type() == HELIPORT; }

    // ---- Runways ---------------------------------------------------------------------------
    unsigned int numRunways() const;
    /// Throws std::out_of_range for an index not below the count.
    AVRunwayRef getRunwayByIndex(unsigned int index) const;
    /// Null for an empty ident; throws ks_range_exception for an unknown one.
    AVRunwayRef getRunwayByIdent(const std::string& ident) const;
    bool hasRunwayWithIdent(const std::string& ident) const;
    /// The runway end of the ident, null when none; for lookups in tight loops (no handle).
    const AVRunway* findRunwayByIdent(const std::string& ident) const;
    AVRunwayList getRunways() const;
    /// Each physical runway once (the first of its two ends).
    AVRunwayList getRunwaysWithoutReciprocals() const;

    struct RunwaySearchWeights {
        double lengthWeight = 0.01;
        double widthWeight = 0.01;
        double surfaceWeight = 10.0;
        double deviationWeight = 1.0;
        double ilsWeight = 0.0;
    };
    /// The runway end that suits the heading best: the closest in heading, then the better
    /// scored (longer, wider, harder). The weights of /sim/airport/runways/search apply.
    AVRunwayRef findBestRunwayForHeading(double headingDeg, const RunwaySearchWeights* weights = nullptr) const;
    /// The runway end an aircraft at the position is most nearly lined up with.
    AVRunwayRef findBestRunwayForPos(const KSGeod& pos) const;
    bool hasHardRunwayOfLengthFt(double lengthFt) const;
    AVRunwayRef longestRunway() const;
    std::map<std::string, AVRunwayRef> runwaysByIdent() const;

    // ---- Helipads, taxiways, pavements ----------------------------------------------------
    unsigned int numHelipads() const;
    KSSharedPtr<AVHelipad> getHelipadByIndex(unsigned int index) const;
    std::map<std::string, KSSharedPtr<AVHelipad>> helipadsByIdent() const;
    /// Throws ks_range_exception for an unknown ident.
    KSSharedPtr<AVHelipad> getHelipadByIdent(const std::string& ident) const;
    bool hasHelipadWithIdent(const std::string& ident) const;

    unsigned int numTaxiways() const;
    KSSharedPtr<AVTaxiway> getTaxiwayByIndex(unsigned int index) const;
    std::vector<KSSharedPtr<AVTaxiway>> getTaxiways() const;
    unsigned int numPavements() const;
    KSSharedPtr<AVPavement> getPavementByIndex(unsigned int index) const;
    std::vector<KSSharedPtr<AVPavement>> getPavements() const;

    // ---- Comm stations and tower ----------------------------------------------------------
    std::vector<KSSharedPtr<CommStation>> commStations() const;
    std::vector<KSSharedPtr<CommStation>> commStationsOfType(Type type) const;
    const KSGeod& getTowerLocation() const;
    bool hasTower() const;

    // ---- Terminal procedures (each first reads the procedures file, once) -------------------
    unsigned int numSIDs() const;
    unsigned int numSTARs() const;
    unsigned int numApproaches() const;
    /// Null for an index not below the count.
    KSSharedPtr<aerovane::SID> getSIDByIndex(unsigned int index) const;
    KSSharedPtr<aerovane::STAR> getSTARByIndex(unsigned int index) const;
    KSSharedPtr<aerovane::Approach> getApproachByIndex(unsigned int index) const;
    std::vector<KSSharedPtr<aerovane::SID>> getSIDs() const;
    std::vector<KSSharedPtr<aerovane::STAR>> getSTARs() const;
    /// The approaches of one procedure type, in file order; type 0 (no type) gives all.
    std::vector<KSSharedPtr<aerovane::Approach>> getApproaches(aerovane::ProcedureType type) const;
    /// The first of the ident (exact match); null when none.
    KSSharedPtr<aerovane::SID> findSIDWithIdent(const std::string& ident) const;
    KSSharedPtr<aerovane::STAR> findSTARWithIdent(const std::string& ident) const;
    KSSharedPtr<aerovane::Approach> findApproachWithIdent(const std::string& ident) const;
    /// The enroute transition, of the first SID (STAR) that has one, whose enroute end stands
    /// on the object; null when none or for a null object.
    KSSharedPtr<aerovane::Transition> selectSIDByEnroutePoint(const AVPositioned* enroute) const;
    KSSharedPtr<aerovane::Transition> selectSTARByEnroutePoint(const AVPositioned* enroute) const;
    /// The transition of the name, of the first SID (STAR) serving the runway that has one;
    /// a null runway lets every procedure answer.
    KSSharedPtr<aerovane::Transition> selectSIDByTransition(const AVRunway* runway, const std::string& name) const;
    KSSharedPtr<aerovane::Transition> selectSTARByTransition(const AVRunway* runway, const std::string& name) const;
    /// Called by the procedure reader for each procedure it completes.
    void addSID(const KSSharedPtr<aerovane::SID>& sid);
    void addSTAR(const KSSharedPtr<aerovane::STAR>& star);
    void addApproach(const KSSharedPtr<aerovane::Approach>& approach);

    /// Row ids of this airport's children of one type (from the cache).
    PositionedIDVec childIdsOfType(Type type) const;

    // ---- Finding airports ------------------------------------------------------------------
    /// Passes airports (type 1) only; the airport kinds below narrow it further.
    class AirportFilter : public AVPositioned::Filter
    {
    public:
        bool pass(AVPositioned* pos) const override { return passAirport(static_cast<AVAirport*>(pos)); }
        Type minType() const override { return AIRPORT; }
        Type maxType() const override { return AIRPORT; }
        virtual bool passAirport(AVAirport*) const { return true; }
    };
    /// Airports, heliports and seaports.
    class PortsFilter : public AirportFilter
    {
    public:
        Type maxType() const override { return SEAPORT; }
    };
    /// Airports with a hard runway of at least the length (a negative length: the value of
    /// /sim/navdb/min-runway-length-ft).
    class HardSurfaceFilter : public AirportFilter
    {
    public:
        explicit HardSurfaceFilter(double minLengthFt = -1);
        bool passAirport(AVAirport* airport) const override;

    private:
        double _minLengthFt;
    };
    /// One port type; airports of type 1 need a hard runway of /sim/navdb/min-runway-length-ft.
    class TypeRunwayFilter : public AirportFilter
    {
    public:
        TypeRunwayFilter();
        bool pass(AVPositioned* pos) const override;
        Type minType() const override { return _type; }
        Type maxType() const override { return _type; }
        /// "airport", "heliport" or "seaport"; false (type unchanged) for any other text.
        bool fromTypeString(const std::string& text);

    private:
        Type _type = AIRPORT;
        double _minLengthFt = 0.0;
    };

    /// The airport, heliport or seaport of the ident (remembered, misses too); null when none.
    static KSSharedPtr<AVAirport> findByIdent(const std::string& ident);
    /// Throws ks_range_exception "No such airport with ident: ..." when there is none.
    static KSSharedPtr<AVAirport> getByIdent(const std::string& ident);
    /// The nearest passing airport within the cutoff; airports of type 1 without a filter.
    static KSSharedPtr<AVAirport> findClosest(const KSGeod& pos, double cutoffNm, Filter* filter = nullptr);
    /// " Name   (IDENT)" lines; "HELIPORT..." searches heliports, the part after ":" is the term.
    static std::vector<std::string> searchNamesAndIdents(const std::string& text);
    /// Forgets the airports found by ident (the navigation cache is going).
    static void clearAirportsCache();

    /// The best runway for the wind at the airport (the environment's; 270 when calm).
    AVRunwayRef findBestRunwayForWind() const;

    // ---- Per-airport files ---------------------------------------------------------------
    /// Scenery/Airports/I/D/E/IDENT.kind.xml in the first scenery folder that has it. Only
    /// idents of letters and digits name a file: any other ident reads none (logged).
    static bool findAirportDataFile(const std::string& ident, const std::string& kind, KSPath& path);
    /// The ILS corrections of the airport's "ils" file, applied once to the loaded records.
    void loadILSData() const;

    // ---- Ground network and runtime state ------------------------------------------------
    /// The airport's taxi graph, read from its "groundnet" file on the first call (an empty
    /// network when it has none); owned by the airport.
    AVGroundNetwork* groundNetwork() const;
    /// The airport's runtime state, made on first request by the "airport-dynamics"
    /// subsystem; null when that subsystem is not running.
    KSSharedPtr<AVAirportDynamics> getDynamics() const;

private:
    void loadThresholds() const;
    void readThresholds(const KSPropertyNode* root) const;
    void processThreshold(const KSPropertyNode* threshold) const;
    void readILSData(const KSPropertyNode* root) const;
    bool readTower(const KSPropertyNode* root) const;
    void loadRunways() const;
    void loadHelipads() const;
    void loadTaxiways() const;
    void loadTower() const;
    void loadProcedures() const;

    std::string _name;
    bool _hasMetar;
    mutable bool _towerDataLoaded = false;
    mutable bool _hasTower = false;
    mutable KSGeod _towerPosition;
    mutable bool _runwaysLoaded = false;
    mutable bool _helipadsLoaded = false;
    mutable bool _taxiwaysLoaded = false;
    mutable bool _proceduresLoaded = false;
    bool _isClosed = false;
    mutable bool _thresholdsLoaded = false;
    mutable bool _ilsDataLoaded = false;
    mutable AVRunwayList _runways;
    mutable PositionedIDVec _helipads;
    mutable PositionedIDVec _taxiways;
    mutable PositionedIDVec _pavements;
    // The procedure lists, made by the procedure code on first use.
    struct ProcedureStore {
        virtual ~ProcedureStore() = default;
    };
    struct Procedures;
    Procedures& procedures() const;
    mutable std::unique_ptr<ProcedureStore> _procedures;
    mutable std::unique_ptr<AVGroundNetwork> _groundNetwork;
};

using AVAirportRef = KSSharedPtr<AVAirport>;

class XMLVisitor;
/// Reads the airport's data file of that kind (found as AVAirport::findAirportDataFile finds
/// it) into the visitor, its XML errors logged and kept from the crash reports; false when
/// there is no such file or it does not parse.
bool loadAirportXMLDataIntoVisitor(const std::string& ident, const std::string& kind, XMLVisitor& visitor);
/// How the per-airport readers report an XML warning or error of their file (class io).
void logAirportXmlWarning(const char* message, int line, int column);
void logAirportXmlError(const char* message, int line, int column);
