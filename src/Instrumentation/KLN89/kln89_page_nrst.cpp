/*
 * Draws a fixed menu of eight entries and answers ENT on the last four with a scratchpad message.
 * _uLinePos, kept from 1 to 8, ties the table, the underline and EntPressed together.
 */
#include "src/Instrumentation/KLN89/kln89_page_nrst.hpp"

#include "src/Instrumentation/KLN89/kln89.hpp"

namespace {

// The order is the cursor order: entry i belongs to _uLinePos i + 1, and EntPressed counts on the
// last four being positions 5 to 8.
const struct {
    const char* text;
    int column, row;
} kEntries[] = {
    {"APT?", 0, 2}, {"VOR?", 5, 2}, {"NDB?", 10, 2}, {"INT?", 0, 1},
    {"USR?", 5, 1}, {"SUA?", 10, 1}, {"FSS?", 0, 0}, {"CTR?", 5, 0},
};

} // namespace

KLN89NrstPage::KLN89NrstPage(KLN89* parent) : KLN89Page(parent)
{
    _name = "NRST";
    _nSubPages = 2;
    _uLinePos = 1;
    _maxULinePos = 8;
}

KLN89NrstPage::~KLN89NrstPage() = default;

void KLN89NrstPage::EntPressed()
{
    if (_uLinePos >= 5 && _uLinePos <= 8)
        ShowScratchpadMessage("  No  ", " Nrst ");
}

void KLN89NrstPage::LoseFocus()
{
    _uLinePos = 1;
    _scratchpadMsg = false;
    _scratchpadTimer = 0;
}

void KLN89NrstPage::Update(double dt)
{
    KLN89& u = *_kln89;
    u.DrawText("NEAREST", 2, 3, 3);
    for (int i = 0; i < 8; ++i) {
        const auto& e = kEntries[i];
        if (!(_uLinePos == i + 1 && u._blink))
            u.DrawText(e.text, 2, e.column, e.row);
    }
    if (_uLinePos >= 1 && _uLinePos <= 8) {
        const auto& e = kEntries[_uLinePos - 1];
        u.Underline(2, e.column, e.row, 4);
        // ENT goes blank in the same phase as the entry's text, while the underline stays steady.
        if (!u._blink)
            u.DrawEnt();
    }
    KLN89Page::Update(dt);
}
