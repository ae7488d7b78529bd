/*
 * Runs the identifier pages: the knob edits ident(), and the next Update sees that it differs from
 * the held result, looks it up and draws either data or placeholders. SetId replaces the
 * identifier from outside and keeps the old one for EntPressed. Derived pages own the identifiers
 * and the result, reached through virtual hooks. Drawing hooks that read the result run only after
 * Update has found one.
 */
#include "src/Instrumentation/KLN89/kln89_page_waypoint.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Navaids/positioned.hpp"

KLN89WaypointPage::KLN89WaypointPage(KLN89* parent, const char* name, int identLength)
    : KLN89Page(parent), _identLength(identLength)
{
    _name = name;
    _nSubPages = 2;
}

KLN89WaypointPage::~KLN89WaypointPage() = default;

bool KLN89WaypointPage::cursorOn() const { return _kln89->_cursorActive == 1; }

bool KLN89WaypointPage::cursorAt(int position) const { return cursorOn() && _uLinePos == position; }

void KLN89WaypointPage::SetId(const std::string& id)
{
    // The old identifier must be saved before it is overwritten, because ENT without a direct-to
    // review puts it back. Dropping the result makes the next Update look up the new one.
    savedIdent() = ident();
    ident() = id;
    dropResult();
}

void KLN89WaypointPage::CrsrPressed()
{
    if (!cursorOn())
        return;
    _uLinePos = _kln89->_obsMode ? 0 : 1;
    _maxULinePos = cursorPositions();
}

void KLN89WaypointPage::ClrPressed()
{
    // The test for above 0 matters because 0 means no toggle, yet it is also the cursor's position
    // in OBS mode.
    if (toFromPosition() > 0 && cursorAt(toFromPosition()))
        _to = !_to;
}

void KLN89WaypointPage::EntPressed()
{
    if (!_entPending)
        return;
    _entPending = false;
    if (_kln89->_dtoReview)
        _kln89->DtoInitiate(ident());
    else
        ident() = savedIdent();
}

void KLN89WaypointPage::Knob2Left1() { knob2(-1); }

void KLN89WaypointPage::Knob2Right1() { knob2(1); }

void KLN89WaypointPage::knob2(int step)
{
    if (!cursorOn() || _uLinePos == 0) {
        step < 0 ? KLN89Page::Knob2Left1() : KLN89Page::Knob2Right1();
        return;
    }
    const int p = _uLinePos;
    // Positions past the identifier, such as the To/From toggle at 4 on a three-letter page, are
    // not typed into.
    if (p > _identLength)
        return;
    std::string& id = ident();
    // Cutting drops what followed the cursor, including letters filled in by a prefix match: with
    // "OSI" and the cursor at 2, the text becomes "OS" and then the S is stepped.
    if (int(id.size()) > p)
        id.resize(std::size_t(p));
    // The cursor is just past the text, so a character is added: "O" at position 2 becomes "OA" or
    // "O9". When the text is shorter still nothing happens, so no gap can form.
    if (int(id.size()) == p - 1) {
        id.push_back(step < 0 ? '9' : 'A');
    } else if (int(id.size()) == p) {
        char& c = id[std::size_t(p - 1)];
        c = step < 0 ? KLN89::DecChar(c, p != 1) : KLN89::IncChar(c, p != 1);
    }
}

void KLN89WaypointPage::drawIdent(bool act)
{
    KLN89& u = *_kln89;
    if (cursorOn())
        return;
    if (_entPending) {
        if (!u._blink) {
            u.DrawText(ident(), 2, 1, 3, false, 99);
            u.DrawEnt();
        }
    } else if (act) {
        u.DrawText(ident(), 2, 4, 3);
        const std::string number = IntToString(u.GetActiveWaypointIndex() + 1);
        // Right-aligned to end at column 2: index 11 is shown as 12, starting at column 1.
        u.DrawText(number, 2, 2 - int(number.size()) + 1, 3);
        drawActMark();
    } else {
        u.DrawText(ident(), 2, 1, 3);
    }
}

void KLN89WaypointPage::drawEntry()
{
    KLN89& u = *_kln89;
    if (_uLinePos >= 1 && _uLinePos <= _identLength)
        u.Underline(2, _uLinePos, 3, 1);
    const std::string& id = ident();
    for (int i = 0; i < int(id.size()); ++i)
        if (!(i + 1 == _uLinePos && u._blink))
            u.DrawChar(id[std::size_t(i)], 2, i + 1, 3);
}

void KLN89WaypointPage::Update(double dt)
{
    KLN89& u = *_kln89;
    const bool act = u._activePage && u._activePage->_name == "ACT";
    // After a prefix match the full identifier is copied back below, so the comparison holds on
    // the next frame and the lookup is not repeated.
    if (!found() || found()->ident() != ident())
        lookUp(int(ident().size()) == _identLength);
    if (found()) {
        ident() = found()->ident();
        // The mark of the active waypoint is steady, and blinks only during a waypoint alert.
        if (ident() == u._activeWaypoint.id && !(u._waypointAlert && u._blink))
            u.DrawSpecialChar(4, 2, 0, 3);
        foundNew();
        drawIdent(act);
        drawData();
    } else {
        if (!cursorOn())
            u.DrawText(ident(), 2, 1, 3);
        if (_subPage == 0)
            drawPlaceholders();
    }
    if (cursorOn())
        drawEntry();
    _id = ident();
    KLN89Page::Update(dt);
}

void KLN89WaypointPage::drawDirDist()
{
    // Needs a result: found() is used without a null check, so call it from drawData only.
    const AVPositioned* p = found();
    const KSGeod pos = p->geod();
    _kln89->DrawDirDistField(pos.getLatitudeDeg() * kGpsDegToRad, pos.getLongitudeDeg() * kGpsDegToRad, 2, 0, 0, _to,
                             cursorAt(toFromPosition()));
}

void KLN89WaypointPage::drawPosition(int latRow, int lonRow)
{
    const KSGeod pos = found()->geod();
    _kln89->DrawLatitude(pos.getLatitudeDeg(), 2, 3, latRow);
    _kln89->DrawLongitude(pos.getLongitudeDeg(), 2, 3, lonRow);
}

void KLN89WaypointPage::drawNoPosition(int latRow, int lonRow)
{
    KLN89& u = *_kln89;
    u.DrawText("- -- --.--'", 2, 3, latRow);
    u.DrawText("---- --.--'", 2, 3, lonRow);
    u.DrawSpecialChar(0, 2, 7, latRow);
    u.DrawSpecialChar(0, 2, 7, lonRow);
}
