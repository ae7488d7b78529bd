#pragma once
// An airport, heliport or seaport of the navigation database. It is built from its cache row
// holding little more than its identity; runways, helipads, taxiways, pavements and the tower
// position are fetched from the cache the first time something asks (each kind once, its
// flag set before the work so a failure is not retried) and then kept. Comm stations are
// asked of the cache on every call.
//
// Threads: the thread that owns the navigation cache (the main thread).
// Errors: lookups that promise a result throw ks_range_exception; find operations give null.

#include "src/Airports/runways.hpp"

#include <map>
#include <string>
#include <vector>

class CommStation;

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

    /// Row ids of this airport's children of one type (from the cache).
    PositionedIDVec childIdsOfType(Type type) const;

private:
    void loadRunways() const;
    void loadHelipads() const;
    void loadTaxiways() const;
    void loadTower() const;

    std::string _name;
    bool _hasMetar;
    mutable bool _towerDataLoaded = false;
    mutable bool _hasTower = false;
    mutable KSGeod _towerPosition;
    mutable bool _runwaysLoaded = false;
    mutable bool _helipadsLoaded = false;
    mutable bool _taxiwaysLoaded = false;
    bool _isClosed = false;
    mutable AVRunwayList _runways;
    mutable PositionedIDVec _helipads;
    mutable PositionedIDVec _taxiways;
    mutable PositionedIDVec _pavements;
};

using AVAirportRef = KSSharedPtr<AVAirport>;
