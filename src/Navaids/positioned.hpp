#pragma once
// Every object of the navigation database that has a place on the earth and an identifier
// (airports, runways, navaids, fixes, comm stations, waypoints, ...) is an AVPositioned: a
// cache row id, a type code, an ident and a geodetic position with its earth-centred
// cartesian form, which every distance computation reads. The type codes are stored in the
// cache and compared as numbers, so their values and order are fixed.
//
// Filters select objects for searches: a type range (searches only look inside it) and a
// pass test. A filter whose maximum type lies below its minimum matches nothing.
//
// Threads: objects are shared through KSSharedPtr handles (atomic counts); an object's
// position changes only on the main thread.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

/// Row id of a positioned object in the navigation cache; 0 means none.
using PositionedID = int64_t;
using PositionedIDVec = std::vector<PositionedID>;

class AVPositioned : public KSReferenced
{
public:
    enum Type : int32_t {
        INVALID = 0,
        AIRPORT = 1,
        HELIPORT = 2,
        SEAPORT = 3,
        RUNWAY = 4,
        HELIPAD = 5,
        TAXIWAY = 6,
        PAVEMENT = 7,
        WAYPOINT = 8,
        FIX = 9,
        NDB = 10,
        VOR = 11,
        ILS = 12,
        LOCALIZER = 13,
        GLIDESLOPE = 14,
        OUTER_MARKER = 15,
        MIDDLE_MARKER = 16,
        INNER_MARKER = 17,
        DME = 18,
        TACAN = 19,
        MOBILE_TACAN = 20,
        OBSTACLE = 21,
        TOWER_LOCATION = 22,
        GROUND = 23,
        TOWER = 24,
        ATIS = 25,
        AWOS = 26,
        APPROACH_DEPARTURE = 27,
        CLEARANCE = 29,
        UNICOM = 30,
        PARKING_STAND = 31,
        TAXI_NODE = 32,
        COUNTRY = 33,
        CITY = 34,
        TOWN = 35,
        VILLAGE = 36,
        TYPE_COUNT = 37
    };

    class Filter
    {
    public:
        virtual ~Filter() = default;
        /// Whether the object (never null) is wanted.
        virtual bool pass(AVPositioned*) const { return true; }
        virtual Type minType() const { return INVALID; }
        virtual Type maxType() const { return INVALID; }
    };

    /// Passes the listed types (every object when the list is empty); its range spans them.
    class TypeFilter : public Filter
    {
    public:
        explicit TypeFilter(Type type = INVALID);
        explicit TypeFilter(const std::vector<Type>& types);
        /// A comma-separated list of type names ("vor,ndb"); throws ks_format_exception
        /// "empty filter spec:" for an empty text. Names that match nothing are ignored.
        explicit TypeFilter(const std::string& spec);
        ~TypeFilter() override = default;

        void addType(Type type);
        bool pass(AVPositioned* pos) const override;
        Type minType() const override { return _minType; }
        Type maxType() const override { return _maxType; }
        const std::vector<Type>& types() const { return _types; }
        /// Bit t set for each listed type t (every bit when the list is empty), kept as types
        /// are added so that a search reads it in one go; maskHoldsEveryType() is false when a
        /// listed type lies outside the 64 bits, and the mask then tells nothing.
        uint64_t typeMask() const { return _types.empty() ? ~uint64_t(0) : _typeMask; }
        bool maskHoldsEveryType() const { return _maskHoldsAll; }

    private:
        std::vector<Type> _types;
        Type _minType = TYPE_COUNT;
        Type _maxType = INVALID;
        uint64_t _typeMask = 0;
        bool _maskHoldsAll = true;
    };

    AVPositioned(PositionedID guid, Type type, const std::string& ident, const KSGeod& pos);
    virtual ~AVPositioned();

    virtual const std::string& name() const { return _ident; }
    virtual const KSGeod& geod() const { return _position; }
    virtual const KSVec3<double>& cart() const { return _cart; }

    const std::string& ident() const { return _ident; }
    Type type() const { return _type; }
    PositionedID guid() const { return _guid; }

    double latitude() const { return geod().getLatitudeDeg(); }
    double longitude() const { return geod().getLongitudeDeg(); }
    double elevationM() const { return geod().getElevationM(); }

    /// Replaces the position and recomputes the cartesian position.
    void setPosition(const KSGeod& pos);
    void modifyPosition(const KSGeod& pos) { setPosition(pos); }
    /// Marks the position unknown (999 degrees each way, cartesian zero).
    void clearPosition();

    static const char* nameForType(Type type);
    /// The type of a name (lower-cased first); 0 for "", "any", "all" and unknown names
    /// (the last logged).
    static Type typeFromName(const std::string& name);

    static bool isAirportType(const AVPositioned* pos);
    static bool isNavaidType(const AVPositioned* pos);
    static bool isRunwayType(const AVPositioned* pos);

    /// The cache's object of a row id, null for an id below 1 or when no cache exists. The
    /// caller names the kind the row is known to be.
    template <typename T>
    static KSSharedPtr<T> loadById(PositionedID id)
    {
        return KSSharedPtr<T>(static_cast<T*>(loadByIdImpl(id).get()));
    }
    template <typename T>
    static std::vector<KSSharedPtr<T>> loadAllById(const PositionedIDVec& ids)
    {
        std::vector<KSSharedPtr<T>> out;
        out.reserve(ids.size());
        for (PositionedID id : ids)
            out.push_back(loadById<T>(id));
        return out;
    }

    // ---- Searches of the navigation database (distances in nautical miles) --------------
    // A position that is NaN, infinite or off the earth throws ks_range_exception; an
    // invalid filter is logged and finds nothing.
    static void checkPosition(const KSGeod& pos);
    static KSSharedPtr<AVPositioned> findClosest(const KSGeod& pos, double cutoffNm, Filter* filter);
    static std::vector<KSSharedPtr<AVPositioned>> findClosestN(const KSGeod& pos, unsigned int count, double cutoffNm,
                                                               Filter* filter);
    static std::vector<KSSharedPtr<AVPositioned>> findClosestNPartial(const KSGeod& pos, unsigned int count,
                                                                      double cutoffNm, Filter* filter, bool& partial);
    static std::vector<KSSharedPtr<AVPositioned>> findWithinRange(const KSGeod& pos, double rangeNm, Filter* filter);
    /// The same two searches into the caller's list, emptied first: a caller that searches
    /// again and again keeps one list and its room, and no search allocates a list of its own.
    static void findClosestN(const KSGeod& pos, unsigned int count, double cutoffNm, Filter* filter,
                             std::vector<KSSharedPtr<AVPositioned>>& out);
    static void findWithinRange(const KSGeod& pos, double rangeNm, Filter* filter,
                                std::vector<KSSharedPtr<AVPositioned>>& out);
    static std::vector<KSSharedPtr<AVPositioned>> findWithinRangePartial(const KSGeod& pos, double rangeNm,
                                                                         Filter* filter, bool& partial);
    static std::vector<KSSharedPtr<AVPositioned>> findAllWithIdent(const std::string& ident, Filter* filter,
                                                                   bool exact = true);
    static std::vector<KSSharedPtr<AVPositioned>> findAllWithName(const std::string& name, Filter* filter,
                                                                  bool exact = true);
    static KSSharedPtr<AVPositioned> findFirstWithIdent(const std::string& ident, Filter* filter);
    static KSSharedPtr<AVPositioned> findClosestWithIdent(const std::string& ident, const KSGeod& pos,
                                                          Filter* filter = nullptr);
    /// Reorders the list nearest the position first.
    static void sortByRange(std::vector<KSSharedPtr<AVPositioned>>& list, const KSGeod& pos);
    /// A new user waypoint, or the existing one of that ident (logged as a duplicate).
    static KSSharedPtr<AVPositioned> createUserWaypoint(const std::string& ident, const KSGeod& pos);
    /// False when there was no such waypoint.
    static bool deleteUserWaypoint(const std::string& ident);

private:
    static KSSharedPtr<AVPositioned> loadByIdImpl(PositionedID id);

    PositionedID _guid;
    Type _type;
    std::string _ident;
    KSGeod _position;
    KSVec3<double> _cart;
};

using AVPositionedRef = KSSharedPtr<AVPositioned>;
using AVPositionedList = std::vector<AVPositionedRef>;

/// The filter when it is a plain type filter (of that class itself, not one derived from it),
/// whose type range is then read from it without the calls through its table; null otherwise.
inline const AVPositioned::TypeFilter* plainTypeFilter(const AVPositioned::Filter* filter)
{
    return filter && typeid(*filter) == typeid(AVPositioned::TypeFilter)
               ? static_cast<const AVPositioned::TypeFilter*>(filter)
               : nullptr;
}

/// Logs the warning for a filter whose maximum type lies below its minimum; false.
bool rejectInvalidFilter();

/// The validity test of searches: false, with a warning logged, when the filter's maximum
/// type lies below its minimum. It stands before every search a caller makes, so it is
/// inline: the call and the two calls through a plain type filter's table were a good part
/// of a small search.
inline bool checkFilter(const AVPositioned::Filter* filter)
{
    const AVPositioned::TypeFilter* types = plainTypeFilter(filter);
    const bool valid = types ? !(types->AVPositioned::TypeFilter::maxType() < types->AVPositioned::TypeFilter::minType())
                             : !(filter->maxType() < filter->minType());
    return valid || rejectInvalidFilter();
}
