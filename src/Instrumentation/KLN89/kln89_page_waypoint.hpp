#pragma once
// What the KLN89's INT, VOR and NDB pages share: an identifier typed with the inner knob
// under the cursor (cut at the cursor, a new last character starting at 'A' or '9'), looked up
// nearest the aircraft (exactly at full length, as a prefix while shorter, a prefix showing
// its nearest match's full identifier), a review of a waypoint another page opened, which ENT
// confirms (a direct-to when the direct-to page asked for it), and the page's own number
// inside the ACT page. An identifier without a match keeps the typed text and is looked up
// again every frame.
//
// Threads: main thread only.

#include "src/Instrumentation/KLN89/kln89_page.hpp"

#include <string>

class AVPositioned;

class KLN89WaypointPage : public KLN89Page
{
public:
    ~KLN89WaypointPage() override;

    void Update(double dt) override;
    void Knob2Left1() override;
    void Knob2Right1() override;
    void CrsrPressed() override;
    void EntPressed() override;
    void ClrPressed() override;
    void SetId(const std::string& id) override;

protected:
    KLN89WaypointPage(KLN89* parent, const char* name, int identLength);

    /// The identifier being entered or shown, and the one shown before the last SetId.
    virtual std::string& ident() = 0;
    virtual std::string& savedIdent() = 0;
    /// The last lookup's result, or null.
    virtual AVPositioned* found() const = 0;
    /// Looks the identifier up nearest the aircraft into the result (none when no match).
    virtual void lookUp(bool exact) = 0;
    virtual void dropResult() = 0;
    /// Cursor positions on the shown subpage, and the position of the To/From toggle (0: none).
    virtual int cursorPositions() const = 0;
    virtual int toFromPosition() const = 0;
    /// The subpage's data; without a result only the first subpage's placeholders.
    virtual void drawData() = 0;
    virtual void drawPlaceholders() = 0;
    /// Called once for each new identifier found.
    virtual void foundNew() {}
    /// The mark after the identifier inside ACT (the INT page's "I").
    virtual void drawActMark() {}

    bool cursorOn() const;
    bool cursorAt(int position) const;
    /// The bearing and distance line at the bottom, blinking while its toggle is under the cursor.
    void drawDirDist();
    /// The placeholders of a latitude and a longitude on two rows.
    void drawNoPosition(int latRow, int lonRow);
    void drawPosition(int latRow, int lonRow);

    const int _identLength;

private:
    void knob2(int step);
    void drawIdent(bool act);
    void drawEntry();
};
