#pragma once
// The start position's lookup (AVPositionLookup) answered from the navigation cache: airports
// with their runways and helipads, navaids and fixes as the cache holds them. What it hands
// out lives as long as the lookup; answers are kept per row id, and dropped when another
// cache takes the place of the one they came from.
//
// A runway's start is its threshold (behind a displaced threshold the runway is not used for
// a start), its length what lies beyond it.
//
// Threads: main thread only.

#include "src/Main/position_lookup.hpp"
#include "src/Navaids/positioned.hpp"

#include <map>
#include <memory>

class NavDataCache;

namespace aerovane {

class CachePositionLookup : public AVPositionLookup
{
public:
    const AVAirportInfo* findAirportByIdent(const std::string& ident) const override;
    std::vector<const AVNavaidInfo*> findNavaids(const std::string& ident, double frequency,
                                                 int type) const override;
    const AVNavaidInfo* findFirstWithIdent(const std::string& ident, int type) const override;
    const AVNavaidInfo* loadById(int64_t rowId) const override;
    const AVAirportInfo* findClosestAirport(const KSGeod& position, double cutoffNm,
                                            const AVAirportFilter* filter = nullptr) const override;

    /// The airport's answer (kept); null for an object that is no airport.
    const AVAirportInfo* airportInfo(AVPositioned* object) const;

private:
    const AVNavaidInfo* navaidInfo(AVPositioned* object) const;
    /// False without a cache; forgets the answers of a cache that went.
    bool ready() const;

    mutable const NavDataCache* _cache = nullptr;
    mutable std::map<PositionedID, std::unique_ptr<AVAirportInfo>> _airports;
    mutable std::map<PositionedID, std::unique_ptr<AVNavaidInfo>> _navaids;
};

} // namespace aerovane
