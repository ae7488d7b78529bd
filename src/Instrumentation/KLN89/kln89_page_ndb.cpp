/*
 * Fills in the beacon-specific hooks of KLN89WaypointPage. The base's Update calls lookUp when the
 * held result no longer matches the identifier, then drawData with a result or drawPlaceholders
 * without one, so drawData can use _ndb unchecked.
 */
#include "src/Instrumentation/KLN89/kln89_page_ndb.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/KLN89/kln89_page_vor.hpp"

#include <cstdio>

KLN89NDBPage::KLN89NDBPage(KLN89* parent) : KLN89WaypointPage(parent, "NDB", 3) {}

KLN89NDBPage::~KLN89NDBPage() = default;

void KLN89NDBPage::lookUp(bool exact)
{
    bool multiple = false;
    _ndb = _kln89->FindFirstNDBById(_ndbIdent, multiple, exact);
}

void KLN89NDBPage::drawData()
{
    KLN89& u = *_kln89;
    if (_subPage == 1) {
        drawDirDist();
        return;
    }
    // The beacon's frequency in kHz where the placeholder "----.-" stands.
    char text[32];
    // The width of six pads on the left: 379.0 becomes " 379.0" and fills the same cells as the
    // dashes.
    std::snprintf(text, sizeof text, "%6.1f", double(_ndb->frequency()));
    u.DrawText(text, 2, 9, 3);
    u.DrawText(kln89FieldName(_ndb->name()), 2, 0, 2);
    drawPosition(1, 0);
}

void KLN89NDBPage::drawPlaceholders()
{
    KLN89& u = *_kln89;
    u.DrawText("----.-", 2, 9, 3);
    u.DrawText("--------------", 2, 0, 2);
    drawNoPosition(1, 0);
}
