// The parts of the KLN89's screen the unit itself draws: text by character cell (kept by cell
// for the frame as well), the underline of the cursor, speeds, the page position bar, the
// divider of the two fields and the message annunciator.
#include "src/Instrumentation/KLN89/kln89.hpp"

#include "src/Cockpit/panel/raster_area.hpp"

#include <cmath>
#include <cstdio>

int KLN89::cellX(int field, int column) const
{
    return _xFieldStart[field] + _xFieldBorder[field] + _xBorder + 7 * column;
}

int KLN89::cellY(int field, int row) const { return _yFieldStart[field] + _yFieldBorder[field] + _yBorder + 9 * row; }

void KLN89::DrawChar(char c, int field, int px, int py, bool bold, bool invert)
{
    (void)bold;
    if (field < 0 || field > 2)
        return;
    if (py >= 0 && py < kRows && px >= 0 && px < kColumns)
        _frameText[std::size_t(field)][std::size_t(py)][std::size_t(px)] = c;
    if (invert && _display) {
        const int x = cellX(field, px), y = cellY(field, py);
        for (int j = 0; j < 9; ++j)
            for (int i = 0; i < 7; ++i)
                _display->drawPixel(x + i, y + j);
    }
}

void KLN89::DrawText(const std::string& s, int field, int px, int py, bool bold, int invert)
{
    for (std::size_t i = 0; i < s.size(); ++i)
        DrawChar(s[i], field, px + int(i), py, bold, invert == 99 || invert == int(i));
}

void KLN89::Underline(int field, int px, int py, int len)
{
    if (!_display || len <= 0)
        return;
    const int x = cellX(field, px), y = cellY(field, py);
    _display->drawLine(x, y, x + 7 * len - 1, y);
}

void KLN89::DrawSpeed(double kts, int field, int px, int py, int decimal)
{
    (void)decimal;
    char text[32];
    if (_velUnits == 0) {
        std::snprintf(text, sizeof text, "%ikt", int(kts + 0.5));
        DrawText(text, field, px - int(std::string(text).size()) + 1, py);
    } else {
        std::snprintf(text, sizeof text, "%i", int(kts * 1.8519999999840002 + 0.5));
        DrawText(text, field, px - 2 - int(std::string(text).size()) + 1, py);
    }
}

void KLN89::DrawBar(int page)
{
    if (!_display)
        return;
    for (int y : {1, 2})
        _display->drawQuad(15 * page + 1, y, 15 * page + 7, y);
}

void KLN89::DrawDivider()
{
    if (_display)
        _display->drawLine(_xFieldStart[2] - 1, _yBorder, _xFieldStart[2] - 1, _yBorder + 35);
}

void KLN89::DrawMessageAlert()
{
    if (_blink || !_display)
        return;
    DrawText("  ", 1, 0, 1, false, 99);
    const int x0 = 0, y0 = 4;
    const int cuts[][4] = {{2, 10, 3, 16}, {4, 14, 4, 16}, {5, 13, 5, 15}, {6, 12, 7, 14},
                           {8, 13, 8, 15}, {9, 14, 9, 16}, {10, 10, 11, 16}};
    for (const auto& c : cuts)
        _display->drawQuad(x0 + c[0], y0 + c[1], x0 + c[2], y0 + c[3], true);
}

std::string KLN89::frameText(int field, int row) const
{
    if (field < 0 || field > 2 || row < 0 || row >= kRows)
        return {};
    return _frameText[std::size_t(field)][std::size_t(row)];
}
