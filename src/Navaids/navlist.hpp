#pragma once
// What the radios ask of the navigation data: the navaid on a frequency nearest the
// aircraft (AVNavList::findByFreq, which picks the runway end whose approach side the
// aircraft is on when both ends share one ILS frequency), all navaids on a frequency, navaids
// by ident and frequency, and the type filters these queries take; and the TACAN channel
// table, filled once at start from the data folder's "Navaids/TACAN_freq.dat".
//
// Frequencies are given in MHz (kHz for NDBs) and compared in the stored form, hundredths:
// 115.9 is 11590.
//
// Threads: the main thread; the channel table is filled at start and only read afterwards.

#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/positioned.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/threads/referenced.hpp"

#include <limits>
#include <map>
#include <string>
#include <vector>

using AVNavRecordRef = KSSharedPtr<AVNavRecord>;
using AVNavRecordList = std::vector<AVNavRecordRef>;

class AVNavList
{
public:
    /// Navaid types from a minimum to a maximum; the cache applies the range in its queries.
    class TypeFilter : public AVPositioned::Filter
    {
    public:
        /// One type; INVALID gives the range NDB to glideslope.
        explicit TypeFilter(AVPositioned::Type type = AVPositioned::INVALID);
        TypeFilter(AVPositioned::Type minType, AVPositioned::Type maxType);
        AVPositioned::Type minType() const override { return _minType; }
        AVPositioned::Type maxType() const override { return _maxType; }
        /// "any", "fix", "vor", "ndb", "ils", "dme", "tacan": sets both bounds to that type and
        /// answers true; any other text changes nothing and answers false.
        bool fromTypeString(const std::string& text);

    private:
        AVPositioned::Type _minType;
        AVPositioned::Type _maxType;
    };

    /// The navaid on the frequency nearest the position within 300 NM that the filter (may be
    /// null: NDB to glideslope) passes; null when none.
    static AVNavRecordRef findByFreq(double freq, const KSGeod& pos, AVPositioned::Filter* filter = nullptr);
    /// The first navaid on the frequency that the filter passes, in no particular order.
    static AVNavRecordRef findByFreq(double freq, AVPositioned::Filter* filter);
    /// Every navaid on the frequency that the filter passes, nearest first; with `withinM`, only
    /// those that close (straight-line metres), and the rows beyond are never read.
    static AVNavRecordList findAllByFreq(double freq, const KSGeod& pos, AVPositioned::Filter* filter,
                                         double withinM = std::numeric_limits<double>::infinity());
    /// Navaids of the ident (exact, any case) on the frequency (0 or less: any frequency).
    static AVNavRecordList findAllByIdentAndFreq(const std::string& ident, double freq,
                                                 AVPositioned::Filter* filter = nullptr);
    /// The same, nearest the position first.
    static AVNavRecordList findAllByIdentAndFreq(const KSGeod& pos, const std::string& ident, double freq,
                                                 AVPositioned::Filter* filter = nullptr);
    /// False only for an ILS or localizer whose runway's other end has an ILS on the same
    /// frequency while the position lies behind this end's approach.
    static bool facesRunwayEnd(AVNavRecord* navaid, const KSGeod& pos);

    static AVPositioned::Filter* navFilter();
    static AVPositioned::Filter* ilsLocalizerFilter();
    static AVPositioned::Filter* ndbOnlyFilter();
    static AVPositioned::Filter* tacanDmeFilter();
    static AVPositioned::Filter* carrierTacanFilter();
};

/// Passes TACANs and the DMEs of TACAN and VORTAC stations (named so).
class TacanFilter : public AVNavList::TypeFilter
{
public:
    TacanFilter() : AVNavList::TypeFilter(AVPositioned::DME, AVPositioned::TACAN) {}
    bool pass(AVPositioned* pos) const override;
};

/// A TACAN channel and its paired frequency (hundredths of a MHz).
class AVTacanChannel : public KSReferenced
{
public:
    AVTacanChannel(std::string channel, int32_t frequency) : _channel(std::move(channel)), _frequency(frequency) {}
    const std::string& channel() const { return _channel; }
    int32_t frequency() const { return _frequency; }

private:
    std::string _channel;
    int32_t _frequency;
};

class AVTacanChannelTable
{
public:
    bool addChannel(const KSSharedPtr<AVTacanChannel>& channel);
    /// The first record of the channel; null when the table has none.
    KSSharedPtr<AVTacanChannel> findByChannel(const std::string& channel) const;
    /// The first record (channels in byte order) whose frequency is `khz` / 10.
    KSSharedPtr<AVTacanChannel> findByFrequencyKHz(int32_t khz) const;
    std::size_t size() const;

private:
    std::map<std::string, std::vector<KSSharedPtr<AVTacanChannel>>> _channels;
};
