/*
 * Fills in the VOR-specific hooks of KLN89WaypointPage, whose Update decides when to look up and
 * calls drawData only with a result in _vor. The name cut defined here also serves the NDB page.
 */
#include "src/Instrumentation/KLN89/kln89_page_vor.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

// Keeps at most 16 characters; a shorter or empty name comes back unchanged, since substr from 0
// is valid for both.
std::string kln89FieldName(const std::string& name) { return name.substr(0, 16); }

KLN89VorPage::KLN89VorPage(KLN89* parent) : KLN89WaypointPage(parent, "VOR", 3) {}

KLN89VorPage::~KLN89VorPage() = default;

void KLN89VorPage::lookUp(bool exact)
{
    bool multiple = false;
    _vor = _kln89->FindFirstVorById(_vorIdent, multiple, exact);
}

void KLN89VorPage::drawData()
{
    KLN89& u = *_kln89;
    if (_subPage == 0) {
        u.DrawFreq(_vor->frequency(), 2, 9, 3);
        u.DrawText(kln89FieldName(_vor->name()), 2, 0, 2);
        drawPosition(1, 0);
        return;
    }
    u.DrawText("Mag Var", 2, 0, 2);
    u.DrawChar('E', 2, 9, 2);
    u.DrawText("0", 2, 12, 2);
    u.DrawSpecialChar(0, 2, 13, 2);
    drawDirDist();
}

void KLN89VorPage::drawPlaceholders()
{
    KLN89& u = *_kln89;
    u.DrawText("---.--", 2, 9, 3);
    u.DrawText("--------------", 2, 0, 2);
    drawNoPosition(1, 0);
}
