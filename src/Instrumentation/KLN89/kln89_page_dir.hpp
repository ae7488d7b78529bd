#pragma once
// The KLN89's direct-to page, opened by the D-> button with the identifier the page shown
// before proposes. ENT flies to a proposed identifier, reviews a typed one on its own waypoint
// page first (the USR page when nothing matches), and cancels a running direct-to on a blank
// entry. The inner knob types an identifier, each step completed to the nearest match, or,
// with scan-pull set, steps through the waypoints of flight plan 0. CLR blanks the entry, and
// on a blank entry leaves the page.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

class KLN89DirPage : public KLN89Page
{
public:
    explicit KLN89DirPage(KLN89* parent);
    ~KLN89DirPage() override;

    void Update(double dt) override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override { _entryState = 2; }
    void ClrPressed() override;
    void EntPressed() override;
    void SetId(const std::string& id) override;

    int _entryState = 2; // 0 a whole identifier proposed, 1 being typed, 2 blank
    int _scanIndex = 0;
    int _savedCursorActive = 0;

private:
    void knob2(int step);
    /// `_id` becomes the nearest identifier beginning with its first `length` characters.
    void complete(int length);
};
