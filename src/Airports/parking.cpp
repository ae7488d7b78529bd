// The airport dynamics' parking positions: the search for a free one that fits, the lists
// offered to callers, and the assignment handles that keep a position occupied.
#include "src/Airports/dynamics.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <atomic>

// ---- Assignment handles ------------------------------------------------------------------------

struct ParkingAssignment::State {
    State(AVParking* p, AVAirportDynamics* d) : parking(p), dynamics(d) {}
    // Starts at 1 for the handle that creates the state. Copies add one each, and a move leaves
    // the count as it is.
    std::atomic<int32_t> count{1};
    AVParkingRef parking;
    // Weak, so a handle may outlive the dynamics; release then finds nothing to free and only
    // deletes the state.
    KSWeakPtr<AVAirportDynamics> dynamics;
};

// The handle takes over a position that is already in the occupied set and does not insert it
// itself. A null parking gives the empty handle, which has no state and frees nothing.
ParkingAssignment::ParkingAssignment(AVParking* parking, AVAirportDynamics* dynamics)
    : _state(parking ? new State(parking, dynamics) : nullptr)
{
}

ParkingAssignment::ParkingAssignment(const ParkingAssignment& other) : _state(other._state)
{
    if (_state)
        _state->count.fetch_add(1);
}

ParkingAssignment::ParkingAssignment(ParkingAssignment&& other) noexcept : _state(std::exchange(other._state, nullptr))
{
}

// Both early steps guard the count: handles that already share a state have nothing to change, and
// the new state is counted before the old one is released, since release empties _state and may
// free a parking.
ParkingAssignment& ParkingAssignment::operator=(const ParkingAssignment& other)
{
    if (_state == other._state)
        return *this;
    if (other._state)
        other._state->count.fetch_add(1);
    release();
    _state = other._state;
    return *this;
}

ParkingAssignment::~ParkingAssignment() { release(); }

AVParking* ParkingAssignment::parking() const { return _state ? _state->parking.get() : nullptr; }

// Gives up this handle's share. Taking the pointer out first makes a second call harmless, and
// fetch_sub returns the count before the subtraction, so only the handle that sees 1 goes on to
// free the position: with three copies the calls see 3, 2 and 1.
void ParkingAssignment::release()
{
    State* state = std::exchange(_state, nullptr);
    if (!state || state->count.fetch_sub(1) != 1)
        return;
    // The state goes last because its reference keeps the parking alive while freeParking looks it
    // up.
    if (KSSharedPtr<AVAirportDynamics> dynamics = state->dynamics.lock())
        dynamics->freeParking(state->parking.get());
    delete state;
}

// ---- AI traffic near the airport ---------------------------------------------------------------

namespace {

// The positions of the AI objects near the airport, gathered once per search.
class NearbyTrafficCache
{
public:
    explicit NearbyTrafficCache(const AVAirport* airport) : _airport(airport) {}

    /// False when no AI manager runs (logged): without it nobody knows where traffic stands.
    bool fill()
    {
        auto* ai = theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr;
        if (!ai) {
            KS_LOG(KS_AI, KS_WARN, "parking search at " << _airport->ident() << ": no AI manager, no parking given");
            return false;
        }
        const KSVec3<double> centre = _airport->cart();
        for (const KSSharedPtr<AVAIBase>& object : ai->get_ai_list()) {
            // Positions are copied as they stand now, so a cache serves one search and is not
            // kept. Objects further from the airport's centre than the limit are dropped here, and
            // anyTrafficWithin knows nothing of them.
            const KSVec3<double> pos = object->getCartesianPos();
            if ((pos - centre).length() <= AVAirportDynamics::kNearbyTrafficM)
                _positions.push_back(pos);
        }
        return true;
    }

    bool anyTrafficWithin(const KSVec3<double>& pos, double radius) const
    {
        // Strictly less: an object exactly `radius` metres away does not count as within.
        return std::any_of(_positions.begin(), _positions.end(),
                           [&](const KSVec3<double>& p) { return (p - pos).length() < radius; });
    }

private:
    const AVAirport* _airport;
    std::vector<KSVec3<double>> _positions;
};

} // namespace

// ---- The occupied set --------------------------------------------------------------------------

AVParking* AVAirportDynamics::findFreeParking(double radius, const std::string& flightType, const std::string& airline,
                                              bool skipEmptyAirlineCode)
{
    // One pass of the search with fixed conditions; getAvailableParking repeats it with looser
    // ones. Success already marks the position occupied, so the caller must free it or wrap it in
    // a handle. Null means nothing fitted, and nothing was changed.
    AVGroundNetwork* network = groundNetwork();
    if (!network || network->allParkings().empty())
        return nullptr;
    NearbyTrafficCache traffic(_airport.get());
    if (!traffic.fill())
        return nullptr;
    std::vector<AVParking*> candidates;
    for (const AVParkingRef& parking : network->allParkings()) {
        if (!isParkingFree(parking.get()) || parking->getRadius() < radius)
            continue;
        if (!flightType.empty() && flightType != parking->getType())
            continue;
        if (skipEmptyAirlineCode && parking->getCodes().empty())
            continue;
        // A position without codes takes any airline, unless skipEmptyAirlineCode has ruled it out
        // above. An empty airline switches this test off.
        if (!airline.empty() && !parking->getCodes().empty() && !parking->servesAirline(airline))
            continue;
        // Catches traffic that stands there without holding an assignment, which the occupied set
        // cannot show. The distance is the stand's own radius, not the one asked for. It comes
        // last, as it walks the whole list of positions.
        if (traffic.anyTrafficWithin(parking->cart(), parking->getRadius()))
            continue;
        candidates.push_back(parking.get());
    }
    if (candidates.empty())
        return nullptr;
    // The tightest fit wins, leaving big stands for big aircraft: for a radius of 20 m, free
    // stands of 40, 22 and 30 m give the 22 m one. Among equal radii the first in the network's
    // order is taken.
    AVParking* best = *std::min_element(candidates.begin(), candidates.end(), [](AVParking* a, AVParking* b) {
        return a->getRadius() < b->getRadius();
    });
    _occupiedParkings.insert(AVParkingRef(best));
    return best;
}

ParkingAssignment AVAirportDynamics::getAvailableParking(double radius, const std::string& flightType,
                                                         const std::string&, const std::string& airline)
{
    // Three passes, each looser about the airline but never about radius or flight type. For
    // airline ABC the first accepts only stands whose codes include ABC, the second also stands
    // without codes, the third stands of any airline. A stand coded XYZ is therefore given to ABC
    // only when no ABC stand and no uncoded one is left.
    AVParking* found = findFreeParking(radius, flightType, airline, true);
    if (!found)
        found = findFreeParking(radius, flightType, airline, false);
    if (!found)
        found = findFreeParking(radius, flightType, "", false);
    return ParkingAssignment(found, this);
}

ParkingAssignment AVAirportDynamics::assignParkingByName(const std::string& name)
{
    AVGroundNetwork* network = groundNetwork();
    if (!network)
        return {};
    // An occupied position does not end the search, so a later free one of the same name can still
    // be given. Neither radius nor nearby traffic is checked here.
    for (const AVParkingRef& parking : network->allParkings()) {
        if (parking->getName() == name && isParkingFree(parking.get())) {
            // The handle frees what it holds, so it holds what it occupied.
            setParkingFree(parking.get(), false);
            return ParkingAssignment(parking.get(), this);
        }
    }
    return {};
}

AVParkingList AVAirportDynamics::getParkings(bool onlyAvailable, const std::string& type) const
{
    AVParkingList result;
    AVGroundNetwork* network = groundNetwork();
    if (!network)
        return result;
    for (const AVParkingRef& parking : network->allParkings()) {
        if (!type.empty() && parking->getType() != type)
            continue;
        // Available means only not in the occupied set; AI traffic standing on the position is not
        // considered, so findFreeParking may still refuse one listed here.
        if (onlyAvailable && !isParkingFree(parking.get()))
            continue;
        result.push_back(parking);
    }
    return result;
}

bool AVAirportDynamics::isParkingFree(const AVParking* parking) const
{
    return _occupiedParkings.find(parking) == _occupiedParkings.end();
}

void AVAirportDynamics::setParkingFree(AVParking* parking, bool free)
{
    // Occupying null is ignored, so the set never gains a null entry from here.
    if (free)
        freeParking(parking);
    else if (parking)
        _occupiedParkings.insert(AVParkingRef(parking));
}

void AVAirportDynamics::freeParking(AVParking* parking)
{
    // Freeing a position that is not occupied, or null, finds no entry and changes nothing.
    const auto found = _occupiedParkings.find(static_cast<const AVParking*>(parking));
    if (found != _occupiedParkings.end())
        _occupiedParkings.erase(found);
}

bool AVAirportDynamics::hasParkingPositions() const
{
    AVGroundNetwork* network = groundNetwork();
    return network && !network->allParkings().empty();
}
