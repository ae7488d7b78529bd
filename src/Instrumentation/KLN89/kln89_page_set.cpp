/*
 * Shows and edits settings that live in the shared KLN89 object, so a change takes effect there at
 * once with no confirming step. CrsrPressed sets the cursor range for the subpage, knob2 changes
 * the setting at _uLinePos, and Update draws it at that same position. The three switches must
 * therefore agree on subpage and position numbers; _subPage counts from 0, so case 3 is SET 4.
 */
#include "src/Instrumentation/KLN89/kln89_page_set.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

KLN89SetPage::KLN89SetPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "SET";
    _nSubPages = 11;
}

KLN89SetPage::~KLN89SetPage() = default;

void KLN89SetPage::CrsrPressed()
{
    KLN89& u = *_kln89;
    if (u._cursorActive != 1)
        return;
    // Position 0 lies outside the page's own fields; the cursor starts there in OBS mode and on
    // the first field otherwise.
    _uLinePos = u._obsMode ? 0 : 1;
    switch (_subPage) {
    case 3:
    case 4:
    case 10: _maxULinePos = 1; break;
    case 5: _maxULinePos = 2; break;
    // The buffer field at position 2 is drawn only while the alert is enabled, so the cursor can
    // reach it only then.
    case 6: _maxULinePos = u._suaAlertEnabled ? 2 : 1; break;
    case 7: _maxULinePos = 3; break;
    default: break; // the title screens keep the range they had
    }
}

void KLN89SetPage::Knob2Left1() { knob2(-1); }

void KLN89SetPage::Knob2Right1() { knob2(1); }

void KLN89SetPage::knob2(int step)
{
    KLN89& u = *_kln89;
    // With the cursor off or at position 0 there is no field to change, and the knob keeps its
    // ordinary meaning from KLN89Page.
    if (u._cursorActive != 1 || _uLinePos == 0) {
        step < 0 ? KLN89Page::Knob2Left1() : KLN89Page::Knob2Right1();
        return;
    }
    switch (_subPage) {
    case 3:
        if (_uLinePos == 1)
            u._turnAnticipationEnabled = !u._turnAnticipationEnabled;
        break;
    case 4:
        if (_uLinePos == 1)
            u._defaultFirstChar = step < 0 ? KLN89::DecChar(u._defaultFirstChar, false, true)
                                           : KLN89::IncChar(u._defaultFirstChar, false, true);
        break;
    case 6:
        if (_uLinePos == 1) {
            u._suaAlertEnabled = !u._suaAlertEnabled;
            // The range follows the toggle at once, since the buffer field appears or vanishes
            // with it. The cursor is at 1 here, so it stays inside either range.
            _maxULinePos = u._suaAlertEnabled ? 2 : 1;
        }
        break;
    case 7:
        if (_uLinePos == 1) {
            // The step is added without a bound here, so 1 turned left asks for 0; the limits are
            // left to SetBaroUnits.
            u.SetBaroUnits(u._baroUnits + step, true);
        } else if (_uLinePos == 2) {
            // With two choices, either direction of the knob toggles.
            u._altUnits = u._altUnits == 1 ? 0 : 1;
        } else if (_uLinePos == 3) {
            // Distance and speed change as a pair. Only when both are 1 does the knob set 0; a
            // mixed pair, such as 1 and 0, first becomes 1 and 1, so one turn brings them into
            // step.
            const int units = u._distUnits == 1 && u._velUnits == 1 ? 0 : 1;
            u._distUnits = u._velUnits = units;
        }
        break;
    case 10:
        if (_uLinePos == 1)
            step < 0 ? u.DecrementMinDisplayBrightness() : u.IncrementMinDisplayBrightness();
        break;
    default: break;
    }
}

// The underline width is passed separately from the text so that it can stay the same when the
// value changes: ENABLED has seven letters but gets the eight cells DISABLED needs.
void KLN89SetPage::item(const std::string& text, int column, int row, int position, int cells)
{
    KLN89& u = *_kln89;
    const bool here = u._cursorActive == 1 && _uLinePos == position;
    if (!(here && u._blink))
        u.DrawText(text, 2, column, row);
    if (here)
        u.Underline(2, column, row, cells);
}

void KLN89SetPage::Update(double dt)
{
    KLN89& u = *_kln89;
    auto text = [&u](const char* s, int column, int row) { u.DrawText(s, 2, column, row); };
    switch (_subPage) {
    case 0: text("INIT POS:", 0, 3); break;
    case 1:
        text("DATE", 0, 3);
        text("TIME", 0, 2);
        text("Cord", 0, 1);
        text("Mag Var:", 0, 0);
        break;
    case 2:
        text("Update DB on", 1, 3);
        text("ground only", 1, 2);
        text("Key", 0, 1);
        text("Update pub DB?", 0, 0);
        break;
    case 3:
        text("TURN", 5, 3);
        text("ANTICIPATION", 1, 2);
        item(u._turnAnticipationEnabled ? "ENABLED" : "DISABLED", 3, 1, 1, 8);
        break;
    case 4:
        text("Default First", 0, 3);
        text("Character of", 1, 2);
        text("Wpt identifier", 0, 1);
        text("Entry:", 3, 0);
        item(std::string(1, u._defaultFirstChar), 10, 0, 1, 1);
        break;
    case 5:
        text("NEAREST APT", 1, 3);
        text("CRITERIA", 3, 2);
        text("Length:", 0, 1);
        text("Surface:", 0, 0);
        break;
    case 6:
        text("SUA ALERT", 3, 3);
        item(u._suaAlertEnabled ? "ENABLED" : "DISABLED", 4, 2, 1, 8);
        if (u._suaAlertEnabled) {
            text("Buffer:", 0, 1);
            u.DrawSpecialChar(5, 2, 7, 1);
            item("00300", 8, 1, 2, 5);
            text("ft", 13, 1);
        }
        break;
    case 7: {
        text("SET UNITS:", 3, 3);
        text("Baro    :", 0, 2);
        text("Alt-APT :", 0, 1);
        text("Dist-Vel:", 0, 0);
        item(u._baroUnits == 1 ? "\"" : u._baroUnits == 2 ? "mB" : "hP", 10, 2, 1, 2);
        item(u._altUnits == 1 ? "m" : "ft", 10, 1, 2, 2);
        // Drawn by hand instead of through item() because the metric form is text followed by
        // DrawKPH. The blink and underline rules are the same, and five cells are underlined for
        // both forms.
        const bool here = u._cursorActive == 1 && _uLinePos == 3;
        if (!(here && u._blink)) {
            if (u._distUnits == 0) {
                text("nm-kt", 10, 0);
            } else {
                text("km-", 10, 0);
                u.DrawKPH(2, 13, 0);
            }
        }
        if (here)
            u.Underline(2, 10, 0, 5);
        break;
    }
    case 8:
        text("Altitude", 3, 3);
        text("Alert:", 1, 2);
        break;
    case 9:
        text("BUS MONITOR", 2, 3);
        text("Bus Volt", 0, 2);
        text("Alert Volt", 0, 1);
        text("Alert Delay", 0, 0);
        break;
    default:
        text("MIN DISPLAY", 2, 3);
        text("BRIGHTNESS ADJ", 1, 2);
        // Adding to '0' gives a single character, so this holds for levels 0 to 9 only.
        item(std::string(1, char('0' + u._minDisplayBrightness)), 6, 0, 1, 1);
        if (u._minDisplayBrightness == 4)
            text("Default", 8, 0);
        break;
    }
    KLN89Page::Update(dt);
}
