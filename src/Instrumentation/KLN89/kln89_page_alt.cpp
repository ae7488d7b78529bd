/*
 * Shows and steps the unit's baro setting, whose unit is told by its size alone: the inch range
 * 2200 to 3299 and the millibar range 745 to 1117 do not overlap. Update converts a setting left
 * in the other range, and the knob methods rely on that, since they wrap by the current unit. The
 * knob 2 overrides do not call the base, so this knob changes neither the subpage nor the OBS
 * course.
 */
#include "src/Instrumentation/KLN89/kln89_page_alt.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

#include <cstdio>

KLN89AltPage::KLN89AltPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "ALT";
    _nSubPages = 2;
    _uLinePos = 1;
    _maxULinePos = 1;
}

KLN89AltPage::~KLN89AltPage() = default;

// In floating point: 29.92 inches is 1013 millibars (whole inches alone would give 982).
int KLN89AltPage::inchesToMillibars(int hundredths) { return int(hundredths / 100.0 * 33.8637526 + 0.5); }

// Adding 0.5 rounds a positive result. The limits map onto each other, 745 to 2200 and 1117 to
// 3299, but a round trip can lose a hundredth: 2992 becomes 1013 and then 2991.
int KLN89AltPage::millibarsToInches(int millibars) { return int(millibars * 0.0295301 * 100 + 0.5); }

void KLN89AltPage::Knob2Left1()
{
    KLN89& u = *_kln89;
    --u._userBaroSetting;
    if (u._baroUnits == 1) {
        if (u._userBaroSetting < 2200)
            u._userBaroSetting = 3299;
    } else if (u._userBaroSetting < 745) {
        u._userBaroSetting = 1117;
    }
}

void KLN89AltPage::Knob2Right1()
{
    KLN89& u = *_kln89;
    ++u._userBaroSetting;
    if (u._baroUnits == 1) {
        if (u._userBaroSetting >= 3300)
            u._userBaroSetting = 2200;
    } else if (u._userBaroSetting > 1117) {
        u._userBaroSetting = 745;
    }
}

// Knob 1 may have moved the line to 0, where the baro field is not marked.
void KLN89AltPage::LoseFocus() { _uLinePos = 1; }

void KLN89AltPage::Update(double dt)
{
    KLN89& u = *_kln89;
    if (_subPage == 0) {
        u.DrawText("BARO:", 2, 2, 3);
        const bool here = u._cursorActive == 1 && _uLinePos == 1;
        char text[32];
        int& setting = u._userBaroSetting;
        if (u._baroUnits == 1) {
            // The reference writes the result back to the unit, and that result lies outside this
            // range, so later updates leave it alone.
            if (setting >= 745 && setting <= 1117)
                setting = millibarsToInches(setting);
            std::snprintf(text, sizeof text, "%2i.%02i", setting / 100, setting % 100);
            if (!(here && u._blink))
                u.DrawText(text, 2, 7, 3);
            if (here)
                u.Underline(2, 7, 3, 5);
            u.DrawChar('"', 2, 12, 3);
        } else {
            if (setting >= 2200 && setting <= 3299)
                setting = inchesToMillibars(setting);
            std::snprintf(text, sizeof text, "%4i", setting);
            if (!(here && u._blink))
                u.DrawText(text, 2, 8, 3);
            if (here)
                u.Underline(2, 8, 3, 4);
            u.DrawText(u._baroUnits == 2 ? "mB" : "hP", 2, 12, 3);
        }
        const char* alt = u._altUnits == 1 ? "m" : "ft";
        u.DrawText("MSA", 2, 2, 1);
        u.DrawText("----", 2, 8, 1);
        u.DrawText(alt, 2, 12, 1);
        u.DrawText("ESA", 2, 2, 0);
        u.DrawText("----", 2, 8, 0);
        u.DrawText(alt, 2, 12, 0);
    } else {
        u.DrawText("Vnv Inactive", 2, 0, 3);
    }
    KLN89Page::Update(dt);
}
