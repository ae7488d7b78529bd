#pragma once
// A waypoint is one point of a route: a fix, a navaid, a runway threshold, a holding fix, or
// a point that only exists in flight (fly a heading to an altitude, intercept a radial, radar
// vectors). Flight plans hold one per leg, procedures and airways build lists of them, and
// plan files store each as one property node: "type", the common keys written here, then the
// keys of the kind (waypt_kinds.hpp).
//
// A waypoint belongs to at most one route (RouteBase: a flight plan, an airway, a procedure);
// the owner pointer holds no reference, the route outlives its waypoints' use of it.
//
// Threads: the main thread. Errors: an empty flag mask, an unknown type name or an unknown
// restriction text throw (ks_range_exception, ks_exception, ks_io_exception); a node that
// cannot be read gives false or null, with the reason logged.

#include "src/Navaids/positioned.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/threads/referenced.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KSPropertyNode;

namespace aerovane {

/// Altitudes a route may hold, in feet: from below the lowest shore to far above any cruise.
/// A file's value outside them (or no number) is refused, never cut into an integer.
inline constexpr double kLowestRouteAltitudeFt = -2000.0;
inline constexpr double kHighestRouteAltitudeFt = 100000.0;
inline bool isRouteAltitudeFt(double feet)
{
    return feet >= kLowestRouteAltitudeFt && feet <= kHighestRouteAltitudeFt;  // false for NaN
}

/// Where a waypoint's keys go: a property node (saveAsNode), or a plan file written straight
/// from the legs. A key set again keeps its first place and takes the later value, as a child
/// of a node does. Keys are names that outlive the writing (the kinds' literals).
class WayptKeys
{
public:
    virtual void setString(std::string_view key, const std::string& value) = 0;
    virtual void setDouble(std::string_view key, double value) = 0;
    virtual void setInt(std::string_view key, int value) = 0;
    virtual void setBool(std::string_view key, bool value) = 0;

protected:
    ~WayptKeys() = default;
};

/// What a waypoint can belong to: a flight plan, an airway or a procedure.
class RouteBase : public KSReferenced
{
public:
    virtual ~RouteBase() = default;
    virtual std::string ident() const = 0;
};

/// The flag bits of a waypoint (16 bits). Only overflight, miss, generated, departure,
/// arrival, approach and airway are stored in a waypoint's node.
enum class WayptFlag : uint16_t {
    missedStart = 1,
    approachStart = 2,
    approachEnd = 4,
    overflight = 8,
    transitionStart = 16,
    miss = 32,
    dynamic = 64,
    generated = 128,
    departure = 256,
    arrival = 512,
    pseudo = 1024,
    approach = 2048,
    airway = 4096,
    hidden = 8192,
};
constexpr uint16_t operator|(WayptFlag a, WayptFlag b) { return uint16_t(uint16_t(a) | uint16_t(b)); }
constexpr uint16_t operator|(uint16_t a, WayptFlag b) { return uint16_t(a | uint16_t(b)); }

/// The kind of an altitude or speed restriction. `delete_`, `computed` and `computedMach` are
/// used by flight-plan legs and have no text (`delete` is a keyword).
enum class RouteRestriction : int32_t {
    none = 0,
    at = 1,
    above = 2,
    below = 3,
    mach = 4,
    delete_ = 5,
    computed = 6,
    computedMach = 7,
};

/// "at", "above", "below", "none", "mach" in any case; "" is none. Anything else throws
/// ks_io_exception "unknown restriction specification:<text>".
RouteRestriction restrictFromString(const std::string& text);
/// The text of the five kinds that have one; the others throw ks_exception.
std::string restrictToString(RouteRestriction kind);
/// Whether the speed value of the kind is a Mach number.
bool isMachRestrict(RouteRestriction kind);

/// Magnetic variation at the position, degrees east, for the date of the simulation clock
/// (the wall clock's when no simulation runs).
double magvarDegAt(const KSGeod& pos);

class Waypt;
using WayptRef = KSSharedPtr<Waypt>;
using WayptVec = std::vector<WayptRef>;

class Waypt : public KSReferenced
{
public:
    explicit Waypt(RouteBase* owner);
    virtual ~Waypt();

    virtual KSGeod position() const = 0;
    /// The positioned object the waypoint stands on; null for the base.
    virtual AVPositionedRef source() const;
    virtual double altitudeFt() const { return _altitudeFt; }
    virtual double speed() const { return _speed; }
    virtual RouteRestriction altitudeRestriction() const { return _altRestrict; }
    virtual RouteRestriction speedRestriction() const { return _speedRestrict; }
    virtual std::string ident() const;
    /// Whether the ident is this text; a kind that keeps its ident compares it in place.
    virtual bool hasIdent(std::string_view text) const { return ident() == text; }
    /// True when any bit of the mask is set.
    virtual bool flag(uint16_t mask) const { return (_flags & mask) != 0; }
    bool flag(WayptFlag bit) const { return flag(uint16_t(bit)); }
    virtual uint16_t flags() const { return _flags; }
    /// Whether position(), ident() and flags() answer from the waypoint's own members alone,
    /// which change only through its own mutators; false for kinds that read them from a
    /// navaid, runway or other object that can change without the waypoint knowing.
    virtual bool answersFromItself() const { return false; }
    /// Moved by every change of the waypoint's own members (flags, altitude, speed, the
    /// members a node is read into): a holder that noted it knows, while it stays, that a
    /// waypoint which answersFromItself() answers as it did then.
    uint64_t revision() const { return _revision; }
    /// Moved with every waypoint's revision: while it stays, no waypoint anywhere changed.
    static uint64_t changesEverywhere() { return s_changes.load(std::memory_order_relaxed); }
    /// The kind's type name, as the factory knows it ("basic", "navaid", ...).
    virtual std::string type() const = 0;
    /// Magnetic variation at the waypoint, degrees east; computed once at the first call, for
    /// the date of the simulation clock.
    virtual double magvarDeg() const;
    virtual double headingRadialDeg() const { return 0.0; }
    /// The text of the waypoint in an ICAO route description.
    virtual std::string icaoDescription() const { return ident(); }
    /// Reads the waypoint from its node; false, with the reason logged, when it cannot.
    virtual bool initFromProperties(const KSPropertyNode* node);
    /// Writes the common keys; each kind adds its own after them.
    virtual void writeToProperties(WayptKeys& node) const;

    RouteBase* owner() const { return _owner; }
    void setOwner(RouteBase* owner) { _owner = owner; }

    void setAltitude(double feet, RouteRestriction kind);
    void setSpeed(double value, RouteRestriction kind);
    /// Clears the mask's bits, then sets them when `on`; an empty mask throws
    /// ks_range_exception.
    void setFlag(uint16_t mask, bool on = true);
    void setFlag(WayptFlag bit, bool on = true) { setFlag(uint16_t(bit), on); }

    /// Within 100 m of the position.
    bool matches(const KSGeod& pos) const;
    /// The same ident and within 100 m.
    bool matches(const Waypt* other) const;
    bool matches(const WayptRef& other) const { return matches(other.get()); }
    /// Standing on that very object; or, without a source, its ident and within 100 m.
    bool matches(const AVPositioned* pos) const;
    bool matches(const AVPositionedRef& pos) const { return matches(pos.get()); }

    double speedKts() const { return speed(); }
    double speedMach() const { return speed(); }

    /// "type", then the waypoint's keys.
    void saveAsNode(KSPropertyNode* node) const;
    void saveAsKeys(WayptKeys& keys) const;
    /// An empty waypoint of the named kind (exact name); throws ks_exception "broken factory
    /// method for type:<name>" for a name no kind bears.
    static WayptRef createInstance(RouteBase* owner, const std::string& typeName);
    /// A complete waypoint read from its node, or null (reasons logged). A node whose own
    /// kind cannot read it is tried as a basic waypoint.
    static WayptRef createFromProperties(RouteBase* owner, const KSPropertyNode* node);

protected:
    /// For the kinds' own mutators: moves revision().
    void noteChange()
    {
        ++_revision;
        s_changes.fetch_add(1, std::memory_order_relaxed);
    }

private:
    double _altitudeFt = 0.0;
    double _speed = 0.0;
    RouteRestriction _altRestrict = RouteRestriction::none;
    RouteRestriction _speedRestrict = RouteRestriction::none;
    RouteBase* _owner;
    uint16_t _flags = 0;
    uint64_t _revision = 0;
    inline static std::atomic<uint64_t> s_changes{0};
    mutable double _magvarDeg = -1000.0;
};

} // namespace aerovane
