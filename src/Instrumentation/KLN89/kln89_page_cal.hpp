#pragma once
// The KLN89's CAL page: the calculator screens. CAL 1 gives the length of flight plan 0 and
// its time at a planning speed of 110 kt; CAL 3 shows the clock, sets an alarm by time of day
// or by countdown with the inner knob and shows the elapsed timer, which CLR restarts; the
// other screens show their labels. The alarm reaches the unit core when the page is left.
//
// Times of day are whole minutes; the clock is the clock instrument's indicated hour and
// minute, read afresh at each use. Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"
#include "src/Instrumentation/dclgps/gps_records.hpp"

class KLN89CalPage : public KLN89Page
{
public:
    explicit KLN89CalPage(KLN89* parent);
    ~KLN89CalPage() override;

    void Update(double dt) override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;
    void ClrPressed() override;
    void LoseFocus() override;

    /// a + b and a - b on whole minutes of the day (a negative difference wraps into the day).
    static ClockTime sum(const ClockTime& a, const ClockTime& b);
    static ClockTime difference(const ClockTime& a, const ClockTime& b);
    /// The clock instrument's time of day.
    static ClockTime now();

    int _fplIndex = 0;
    double _planSpeed = 56.588888888839996; // metres per second (110 kt)
    ClockTime _alarmEntry;
    ClockTime _countdown;
    bool _alarmEntrySet = false;
    bool _alarmChanged = false;

private:
    void knob2(int step);
    void drawPlan();
    void drawClock();
    /// Hidden in the blank phase while the cursor is on the position.
    void blinking(const std::string& text, int column, int row, int position);
};
