/*
 * Draws fixed labels on the first subpage, with the altitude and error text following the unit
 * settings; the other subpages get only what KLN89Page draws.
 */
#include "src/Instrumentation/KLN89/kln89_page_oth.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

#include <cmath>
#include <cstdio>

KLN89OthPage::KLN89OthPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "OTH";
    _nSubPages = 12;
}

KLN89OthPage::~KLN89OthPage() = default;

void KLN89OthPage::Update(double dt)
{
    KLN89& u = *_kln89;
    if (_subPage == 0) {
        u.DrawText("State", 2, 0, 3);
        u.DrawText("NAV D", 2, 9, 3);
        u.DrawText("GPS Alt", 2, 0, 2);
        u.DrawText("Estimated Posn", 2, 0, 1);
        u.DrawText("Error", 2, 1, 0);
        double alt = u._alt * (u._altUnits == 1 ? 0.3048 : 1.0);
        if (!std::isfinite(alt))
            alt = 0.0;
        char text[32];
        // The clamp, after the test for non-finite values, keeps the cast to int defined. The cast
        // drops the fraction: 1000 ft in metres is 304.8 and shows as 304.
        std::snprintf(text, sizeof text, "%i", int(std::fmax(std::fmin(alt, 1e9), -1e9)));
        const std::string shown(text);
        // Right-aligned to end at column 12, just before the unit: "304" starts at column 10.
        u.DrawText(shown, 2, 12 - int(shown.size()) + 1, 2);
        u.DrawText(u._altUnits == 1 ? "m" : "ft", 2, 13, 2);
        u.DrawText(u._distUnits == 1 ? "0.03km" : "0.02nm", 2, 8, 0);
    }
    KLN89Page::Update(dt);
}
