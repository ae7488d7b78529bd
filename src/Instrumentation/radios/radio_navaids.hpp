#pragma once
// How the receivers find their stations: the navaid lists' frequency query (AVNavList), the
// navaid nearest the aircraft on a frequency among the types a filter passes, within the
// 300 nm no receiver reaches beyond, of an ILS pair the end whose approach the aircraft is on.
// Frequencies are MHz (kHz for NDBs); one that is not a positive finite number, or beyond any
// band, and a position that is not valid find nothing. Without a cache nothing is found.
//
// Threads: main thread only (the cache's thread).

#include "src/Navaids/navrecord.hpp"

#include "keelson/math/vec3.hpp"

#include <string>
#include <vector>

namespace avradio {

/// The nearest navaid on the frequency that the filter passes, within 300 nm; null when none.
KSSharedPtr<AVNavRecord> findByFreq(double frequency, const KSGeod& position, AVPositioned::Filter* filter);

/// The nearest navaid on a frequency, as findByFreq finds it, for a receiver that searches
/// again and again on one frequency: the navaids on the frequency are read from the
/// navigation data when the frequency or the filter changes and every `refreshSearches`
/// searches after, and in between the nearest is chosen among those kept. Only the navaids
/// within reach of where the aircraft was at the read are kept, so a search that finds the
/// aircraft far from there (flown or moved) reads the data again. A navaid added to the data
/// meanwhile is found at the next refresh.
class FrequencySearch
{
public:
    explicit FrequencySearch(int refreshSearches = 30) : _refresh(refreshSearches) {}
    /// Null when none lies within 300 nm (or the frequency or position is not usable).
    KSSharedPtr<AVNavRecord> nearest(double frequency, const KSGeod& position, AVPositioned::Filter* filter);
    /// The first navaid on the frequency that the filter passes, wherever it is (a carrier's).
    KSSharedPtr<AVNavRecord> any(double frequency, AVPositioned::Filter* filter);
    /// Reads the navigation data at the next search.
    void reset() { _left = 0; }

private:
    bool fresh(double frequency, AVPositioned::Filter* filter, const KSVec3<double>& here);

    int _refresh;
    int _left = 0;
    double _frequency = -1;
    const AVPositioned::Filter* _filter = nullptr;
    KSVec3<double> _readAt;  // where the aircraft was when the candidates were read
    std::vector<KSSharedPtr<AVNavRecord>> _candidates;
};

/// Passes the listed navaid types (its range spans them).
class NavaidTypes : public AVPositioned::Filter
{
public:
    NavaidTypes(std::initializer_list<AVPositioned::Type> types);
    bool pass(AVPositioned* p) const override;
    AVPositioned::Type minType() const override { return _min; }
    AVPositioned::Type maxType() const override { return _max; }

private:
    std::vector<AVPositioned::Type> _types;
    AVPositioned::Type _min = AVPositioned::TYPE_COUNT, _max = AVPositioned::INVALID;
};

/// The 4-character ident buffer of the radios' "nav-id_asc1" … "nav-id_asc4": the ident
/// padded on the left with blanks (a longer one keeps its first four characters).
std::string identBuffer(const std::string& ident);

/// The horizontal unit direction at a position along a heading (degrees true), earth-centred:
/// the points 100 m ahead and behind on the ellipsoid, at the position's elevation.
KSVec3<double> horizontalDirection(const KSGeod& position, double headingDeg);

/// x − floor(x / 360) × 360, 0 when that is not inside [0, 360).
double norm360(double x);

} // namespace avradio
