/*
 * Looks up an intersection by identifier and works out where it lies from the nearest VOR. The
 * lookup fills _fix, foundNew derives the VOR, radial and distance from it, and drawData shows
 * them on the second subpage. Those values are kept until the identifier changes, so drawing never
 * repeats the search.
 */
#include "src/Instrumentation/KLN89/kln89_page_int.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

#include <cstdio>

KLN89IntPage::KLN89IntPage(KLN89* parent) : KLN89WaypointPage(parent, "INT", 5) {}

KLN89IntPage::~KLN89IntPage() = default;

void KLN89IntPage::lookUp(bool exact)
{
    bool multiple = false;
    _fix = _kln89->FindFirstIntById(_intIdent, multiple, exact);
}

void KLN89IntPage::foundNew()
{
    if (_intIdent == _lastIntIdent)
        return;
    // _fix is dereferenced here, so this needs a lookup that has found a fix.
    const KSGeod pos = _fix->geod();
    const double lat = pos.getLatitudeRad(), lon = pos.getLongitudeRad();
    _refVor = _kln89->FindClosestVor(lat, lon);
    // With no VOR the radial and distance keep their earlier values, which is why drawData tests
    // _refVor before using them.
    if (_refVor) {
        const KSGeod vor = _refVor->geod();
        _refVorRadial = _kln89->GetMagHeadingFromTo(vor.getLatitudeRad(), vor.getLongitudeRad(), lat, lon);
        _refVorDist = DCLGPS::GetGreatCircleDistance(vor.getLatitudeRad(), vor.getLongitudeRad(), lat, lon);
    }
    _lastIntIdent = _intIdent;
}

void KLN89IntPage::drawActMark() { _kln89->DrawText("I", 2, 11, 3); }

void KLN89IntPage::drawData()
{
    KLN89& u = *_kln89;
    if (_subPage == 0) {
        drawPosition(2, 1);
        drawDirDist();
        return;
    }
    u.DrawText("Ref:", 2, 1, 2);
    u.DrawText("Rad:", 2, 1, 1);
    u.DrawText("Dis:", 2, 1, 0);
    if (!_refVor)
        return;
    u.DrawText(_refVor->ident(), 2, 9, 2);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", _refVorRadial);
    std::string radial(text);
    if (radial.size() > 5)
        radial.resize(5);
    // Right-aligned to end at column 12: "87.5" starts at column 9, leaving column 13 for the
    // symbol.
    u.DrawText(radial, 2, 12 - int(radial.size()) + 1, 1);
    u.DrawSpecialChar(0, 2, 13, 1);
    const bool km = u._distUnits == 1;
    // 10 nm in kilometres becomes "18.5Km", six characters ending at column 13.
    std::snprintf(text, sizeof text, "%.1f%s", _refVorDist * (km ? 1.852 : 1.0), km ? "Km" : "nm");
    const std::string dist(text);
    u.DrawText(dist, 2, 13 - int(dist.size()) + 1, 0);
}

void KLN89IntPage::drawPlaceholders()
{
    KLN89& u = *_kln89;
    drawNoPosition(2, 1);
    u.DrawText(">---    ----", 2, 0, 0);
    u.DrawSpecialChar(0, 2, 4, 0);
    u.DrawText(_to ? "To" : "Fr", 2, 5, 0);
    u.DrawText(u._distUnits == 1 ? "km" : "nm", 2, 12, 0);
}
