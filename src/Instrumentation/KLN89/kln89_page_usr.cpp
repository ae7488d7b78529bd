/*
 * Draws fixed prompts on the first subpage and leaves the keys, the knobs and the other subpages
 * to KLN89Page.
 */
#include "src/Instrumentation/KLN89/kln89_page_usr.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

KLN89UsrPage::KLN89UsrPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "USR";
    _nSubPages = 4;
}

KLN89UsrPage::~KLN89UsrPage() = default;

void KLN89UsrPage::Update(double dt)
{
    KLN89& u = *_kln89;
    if (_subPage == 0) {
        u.DrawText("0", 2, 1, 3);
        u.DrawText("USR at:", 2, 7, 3);
        u.DrawText("User Pos L/L?", 2, 1, 2);
        u.DrawText("User Pos R/D?", 2, 1, 1);
        u.DrawText("Present Pos?", 2, 1, 0);
    }
    KLN89Page::Update(dt);
}
