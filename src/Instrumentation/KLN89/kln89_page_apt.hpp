#pragma once
// The KLN89's APT page: an airport by identifier (the nearest whose identifier begins with a
// shorter entry) on eight screens: name, elevation and town; position with bearing and
// distance; time zone, fuel and approach availability; runways, longest first, two a screen;
// comm frequencies, three a screen; remarks; departure and arrival procedures (none held); and
// the approaches of the unit's approach table. On APT 8 the pilot picks an approach and its
// initial approach fix, reviews its waypoints and adds them to flight plan 0 ahead of the
// airport, after which the FPL page shows the plan; with an approach already loaded the unit
// asks for approval first and goes no further.
//
// The page copies what it shows: the approach's transitions and waypoints are values the
// page, the core's approach plan and flight plan 0 each own, so emptying one loses nothing
// of the others. The airport's data is read once per change of identifier.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"
#include "src/Instrumentation/dclgps/gps_records.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include <cstdint>
#include <string>
#include <vector>

/// A comm frequency as the page lists it: its label and its frequency in hundredths of a MHz.
struct AptFreqEntry {
    std::string label;
    std::uint16_t freq = 0;
};

class KLN89AptPage : public KLN89Page
{
public:
    explicit KLN89AptPage(KLN89* parent);
    ~KLN89AptPage() override;

    void Update(double dt) override;
    void Knob1Left1() override;
    void Knob1Right1() override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;
    void EntPressed() override;
    void ClrPressed() override;
    void SetId(const std::string& id) override;

    /// Reads the runways, frequencies and approaches of the airport of that identifier;
    /// throws ks_exception when there is none.
    void UpdateAirport(const std::string& id);
    /// A comm station's frequency (kHz) in the entry's unit, hundredths of a MHz.
    static std::uint16_t entryFrequency(int freqKhz);

    std::string _aptIdent = "KHWD";
    std::string _lastAptIdent = "XXXX";
    std::string _savedAptIdent;
    KSSharedPtr<AVAirport> _airport;
    std::vector<AVRunwayRef> _runways;
    std::vector<AptFreqEntry> _freqs;
    std::vector<const AVIAP*> _approaches; // records of the unit's approach table
    int _selApproach = 0;
    std::vector<std::vector<GPSWaypoint>> _transitions;
    std::vector<GPSWaypoint> _approachWaypoints;
    int _selTransition = 0;
    int _rwyScreen = 0, _rwyScreenCount = 1;
    int _freqScreen = 0, _freqScreenCount = 1;
    int _transitionTop = 0;
    int _reviewTop = 0;
    bool _choosingTransition = false;
    bool _reviewingApproach = false;
    bool _confirmingReplace = false;

private:
    bool cursorOn() const;
    bool dialogOpen() const;
    int approachCount() const { return int(_approaches.size()); }
    int transitionCount() const { return int(_transitions.size()); }
    int approachWaypointCount() const;
    void showApproachList();
    void chooseApproach(int index);
    void buildApproach(int transition);
    void openReview();
    void loadApproach();
    void knob2(int step);
    void knob2Subpage(int step);
    void drawIdent();
    void drawEntry();
    void drawSubpage();
    void drawName();
    void drawTimeZone();
    void drawRunways();
    void drawFrequencies();
    void drawApproaches();
    void drawHeader();
    void drawApproachList();
    void drawTransitions();
    void drawReview();
    void drawReplace();
    const AVIAP* selected() const;
};
