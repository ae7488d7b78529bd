// The drawing operations of the KLN89's screen: text by character cell in the three fields
// (kept by cell for the frame as well), the special glyphs, units and values, the map's small
// label font and symbols, the page position bar, the divider, the message annunciator, the
// course deviation indicator and the moving map. Everything is queued into the unit's raster
// area as single pixels, filled rectangles and lines; y grows upward.
#include "src/Instrumentation/KLN89/kln89.hpp"

#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Instrumentation/KLN89/kln89_glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace {

/// A figure as the display's few cells show it: rounded down, held within what fits, and 0
/// for what is no number (a receiver's NaN or a huge value must not overflow the cast).
int displayInt(double v)
{
    // The cast cuts toward zero, so callers that want the nearest whole number add 0.5 first: 12.6
    // becomes 13.1 and shows as 13.
    return std::isfinite(v) ? int(std::clamp(v, -9999999.0, 9999999.0)) : 0;
}

constexpr int kRightFieldX = 47; // column 0 of the right-hand field in pixels

std::string format(const char* fmt, auto... values)
{
    // A longer result is cut at 63 characters and stays terminated, so a wide value cannot run
    // past the buffer.
    char text[64];
    std::snprintf(text, sizeof text, fmt, values...);
    return text;
}

/// Into 0 to 360 in one step, however far off the value (a track the receiver gave wrong).
double normalise360(double deg)
{
    deg = std::fmod(deg, 360.0);
    // fmod keeps the sign of its input, so -30 stays -30 here and becomes 330.
    if (deg < 0.0)
        deg += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360.0, which must fold back to 0 to
    // keep the result below 360.
    return deg >= 360.0 ? 0.0 : deg;
}

} // namespace

// The row is the distance unit and the column the scale index, so one index gives a different
// range in each unit: index 7 is 15 nm or 28 km. DrawMap clamps the index to 0 to 20, a limit that
// has to change with the row length.
const int KLN89::kMapScales[2][21] = {
    {1, 2, 3, 5, 7, 10, 12, 15, 17, 20, 25, 30, 40, 60, 80, 100, 120, 160, 240, 320, 500},
    {2, 4, 6, 9, 13, 18, 22, 28, 32, 37, 46, 55, 75, 110, 150, 185, 220, 300, 440, 600, 925},
};

int KLN89::cellX(int field, int column) const
{
    // A text column is 7 pixels wide and a row 9 high. The field indexes the arrays unchecked, so
    // callers must pass 0 to 2.
    return _xFieldStart[field] + _xFieldBorder[field] + _xBorder + 7 * column;
}

int KLN89::cellY(int field, int row) const { return _yFieldStart[field] + _yFieldBorder[field] + _yBorder + 9 * row; }

// Cells outside the grid are dropped from the record without a report. The write is by index, so
// the row's string must already hold kColumns characters from the start of the frame.
void KLN89::recordCell(char c, int field, int px, int py)
{
    if (field >= 0 && field <= 2 && py >= 0 && py < kRows && px >= 0 && px < kColumns)
        _frameText[std::size_t(field)][std::size_t(py)][std::size_t(px)] = c;
}

void KLN89::drawGlyph(const std::uint8_t* glyph, int x, int y, bool invert)
{
    // Eight rows of six columns, the top row drawn lowest on the screen.
    _display->drawBits(glyph, 8, 6, x, y + 8, invert);
}

// ---- Cell-addressed text ------------------------------------------------------------------------

inline void KLN89::drawCell(char c, int field, int px, int py, int x, int y, bool bold, bool invert)
{
    // Recording comes before the display test, so frameText also works for a unit that has no
    // screen.
    recordCell(c, field, px, py);
    if (!_display)
        return;
    // The inverse block must come before the glyph, which is drawn over it. It covers the cell's
    // full 7 by 9 pixels, so neighbouring inverted cells join without a gap.
    if (invert)
        _display->drawQuad(x, y, x + 6, y + 8);
    const auto code = static_cast<unsigned char>(c);
    // A space ends here, after its block, so an inverted space gives a solid cell;
    // DrawMessageAlert builds on that. The test also keeps the table index below from going
    // negative.
    if (code < '!' || code > 'z')
        return;
    // Bold affects digits alone; other characters use the normal glyph even when bold is asked
    // for.
    const std::uint8_t* glyph = (bold && code >= '0' && code <= '9') ? kln89_glyphs::boldDigits[code - '0']
                                                                     : kln89_glyphs::normal[code - '!'];
    drawGlyph(glyph, x, y, invert);
}

void KLN89::DrawChar(char c, int field, int px, int py, bool bold, bool invert)
{
    if (field < 0 || field > 2)
        return;
    drawCell(c, field, px, py, cellX(field, px), cellY(field, py), bold, invert);
}

void KLN89::DrawText(std::string_view s, int field, int px, int py, bool bold, int invert)
{
    if (field < 0 || field > 2)
        return;
    // The characters of a line, drawn as DrawChar draws each, with the field tested once and
    // the cells stepped along the row.
    const int y = cellY(field, py);
    int x = cellX(field, px);
    // Drawing and recording go cell by cell. With invert 2, "ABCD" shows just the C inverted, and
    // -1 matches no position.
    for (std::size_t i = 0; i < s.size(); ++i, x += 7)
        drawCell(s[i], field, px + int(i), py, x, y, bold, invert == 99 || invert == int(i));
}

void KLN89::drawRight(const std::string& s, int field, int lastColumn, int py, bool bold)
{
    // The last character lands on lastColumn and longer text grows to the left: "118" with
    // lastColumn 11 starts at column 9.
    DrawText(s, field, lastColumn - int(s.size()) + 1, py, bold);
}

void KLN89::DrawSpecialChar(int code, int field, int px, int py)
{
    if (code < 0 || code > 7) {
        std::cout << "ERROR - requested special char outside array bounds!\n";
        return;
    }
    // The record has no special glyphs, so code 0 is kept as an apostrophe and the other codes as
    // a tilde. A heading of 90 therefore reads as 90' in frameText.
    recordCell(code == 0 ? '\'' : '~', field, px, py);
    if (_display && field >= 0 && field <= 2)
        drawGlyph(kln89_glyphs::special[code], cellX(field, px), cellY(field, py), false);
}

void KLN89::Underline(int field, int px, int py, int len)
{
    if (!_display || len <= 0)
        return;
    const int x = cellX(field, px), y = cellY(field, py);
    // The line lies on the lowest pixel row of the cells and ends with the last one: len 3 covers
    // x to x + 20, three cells of 7 pixels.
    _display->drawLine(x, y, x + 7 * len - 1, y);
}

void KLN89::DrawDTO(int field, int px, int py)
{
    DrawSpecialChar(6, field, px, py);
    // The second half disappears during one blink phase while a waypoint alert is on. Its cell is
    // then not recorded either, so frameText changes with the blink.
    if (!(_waypointAlert && _blink))
        DrawSpecialChar(3, field, px + 1, py);
    // A glyph is six pixels wide in a seven pixel cell, so this pixel bridges the bare column
    // between the two halves.
    if (_display)
        _display->drawPixel(cellX(field, px) + 6, cellY(field, py) + 4);
}

void KLN89::DrawEnt(int field, int px, int py)
{
    // The three letters are plain pixels across two cells and bypass recordCell, so frameText does
    // not show them.
    if (!_display)
        return;
    const int x = cellX(field, px) + 1, y = cellY(field, py) + 2;
    // E: five high, three wide.
    _display->drawLine(x, y, x, y + 4);
    _display->drawLine(x + 1, y, x + 2, y);
    _display->drawLine(x + 1, y + 2, x + 2, y + 2);
    _display->drawLine(x + 1, y + 4, x + 2, y + 4);
    // N: four high.
    _display->drawLine(x + 4, y, x + 4, y + 3);
    _display->drawPixel(x + 5, y + 2);
    _display->drawPixel(x + 6, y + 1);
    _display->drawLine(x + 7, y, x + 7, y + 3);
    // T: four high.
    _display->drawLine(x + 9, y + 3, x + 11, y + 3);
    _display->drawLine(x + 10, y, x + 10, y + 2);
}

// Takes two cells, px and px + 1, and like DrawEnt leaves no trace in frameText.
void KLN89::DrawKPH(int field, int px, int py)
{
    if (!_display)
        return;
    const int x = cellX(field, px) + 1, y = cellY(field, py) + 1;
    // k, upper left
    _display->drawLine(x, y + 3, x, y + 6);
    _display->drawPixel(x + 1, y + 4);
    _display->drawPixel(x + 2, y + 5);
    _display->drawPixel(x + 2, y + 3);
    // slash
    _display->drawLine(x + 3, y, x + 8, y + 6);
    // h, lower right
    _display->drawLine(x + 9, y, x + 9, y + 3);
    _display->drawPixel(x + 10, y + 2);
    _display->drawLine(x + 11, y, x + 11, y + 1);
}

void KLN89::DrawHeading(int h, int field, int px, int py)
{
    drawRight(format("%i", h), field, px - 1, py);
    DrawSpecialChar(0, field, px, py);
}

void KLN89::DrawDist(double d, int field, int px, int py)
{
    // The distance arrives in nautical miles and is converted before rounding: 10 nm becomes 18.52
    // and shows as 19Km. The unit belongs to the right-aligned text, so px is the column of its
    // last letter.
    if (_distUnits == 1)
        d *= 1.852;
    const std::string text = format("%i", displayInt(d + 0.5)) + (_distUnits == 1 ? "Km" : "nm");
    drawRight(text, field, px, py);
}

void KLN89::DrawSpeed(double kts, int field, int px, int py, int decimal)
{
    (void)decimal;
    if (_velUnits == 0) {
        drawRight(format("%ikt", displayInt(kts + 0.5)), field, px, py);
    } else {
        // The figure ends two columns before px because DrawKPH fills px - 1 and px. For example,
        // 100 knots gives 185.7 after the added half and shows as 185.
        drawRight(format("%i", displayInt(kts * 1.8519999999840002 + 0.5)), field, px - 2, py);
        DrawKPH(field, px - 1, py);
    }
}

void KLN89::DrawFreq(double f, int field, int px, int py)
{
    // A value of 1000 or more is taken as hundredths, so 11030 is shown as 110.30, the same as an
    // input of 110.3.
    if (f >= 1000.0)
        f /= 100.0;
    DrawText(format("%6.2f", f), field, px, py);
}

void KLN89::DrawTime(double secs, int field, int px, int py)
{
    // Negative, infinite or NaN times, which have no meaningful duration, show as dashes and never
    // reach the casts below.
    if (!std::isfinite(secs) || secs < 0.0) {
        drawRight("--:--", field, px, py);
        return;
    }
    std::string text;
    if (secs < 60.0) {
        text = format(":%02i", int(secs));
    } else {
        const int hours = displayInt(secs / 3600.0);
        // Minutes are rounded up while hours are cut: 3700 seconds is 1 hour and 100 seconds, so
        // 1.67 minutes becomes 2 and the text is 1:02.
        const int minutes = displayInt(std::ceil((secs - hours * 3600.0) / 60.0));
        text = format("%i:%02i", hours, minutes);
    }
    drawRight(text, field, px, py);
}

// Takes degrees, unlike DrawDirDistField. The letter stands at px, the whole degrees end at px +
// 3, the degree sign is at px + 4 and the minutes start at px + 5. With E and W, -122.25 gives W,
// 122 and 15.00'.
void KLN89::drawCoordinate(double deg, char positive, char negative, int field, int px, int py)
{
    // A value that is no usable angle is drawn as zero, which also keeps the cast to whole degrees
    // in range.
    if (!std::isfinite(deg) || std::fabs(deg) > 360.0)
        deg = 0.0;
    DrawChar(deg < 0.0 ? negative : positive, field, px, py);
    const double a = std::fabs(deg);
    const int whole = int(a);
    drawRight(format("%i", whole), field, px + 3, py);
    DrawSpecialChar(0, field, px + 4, py);
    DrawText(format("%05.2f'", (a - whole) * 60.0), field, px + 5, py);
}

void KLN89::DrawLatitude(double d, int field, int px, int py) { drawCoordinate(d, 'N', 'S', field, px, py); }

void KLN89::DrawLongitude(double d, int field, int px, int py) { drawCoordinate(d, 'E', 'W', field, px, py); }

void KLN89::DrawDirDistField(double lat, double lon, int field, int px, int py, bool to, bool editing)
{
    DrawChar('>', field, px, py);
    // Swapping the two ends turns the bearing to the waypoint into the bearing from it.
    double h = to ? GetMagHeadingFromTo(_gpsLat, _gpsLon, lat, lon) : GetMagHeadingFromTo(lat, lon, _gpsLat, _gpsLon);
    if (!std::isfinite(h))
        h = 0.0;
    h = normalise360(h);
    // While editing, one blink phase hides the heading, its degree sign and To or Fr together; the
    // leading mark and the distance stay.
    if (!(editing && _blink)) {
        drawRight(format("%3i", int(h + 0.5)), field, px + 3, py);
        DrawSpecialChar(0, field, px + 4, py);
        DrawText(to ? "To" : "Fr", field, px + 5, py);
        // 42 pixels, the six cells from px + 1 to px + 6 that are being edited.
        if (editing && _display)
            _display->drawLine(cellX(field, px + 1), cellY(field, py), cellX(field, px + 1) + 41, cellY(field, py));
    }
    double d = GetGreatCircleDistance(_gpsLat, _gpsLon, lat, lon);
    if (_distUnits == 1)
        d *= 1.852;
    // The unit conversion comes first, so the switch to whole figures follows the shown unit: 60
    // nm keeps a decimal as 60.0, but as 111.12 km it is shown as 111.
    const std::string text = d >= 100.0 ? format("%5i", displayInt(d + 0.5)) : format("%4.1f", d);
    drawRight(text, field, px + 11, py);
    DrawText(_distUnits == 1 ? "Km" : "nm", field, px + 12, py);
}

// ---- Pixel-addressed drawing in the right field --------------------------------------------------

void KLN89::DrawLine(int x1, int y1, int x2, int y2)
{
    // Only x is shifted into the right field; y stays a screen coordinate.
    if (_display)
        _display->drawLine(x1 + kRightFieldX, y1, x2 + kRightFieldX, y2);
}

void KLN89::DrawQuad(int x1, int y1, int x2, int y2, bool invert)
{
    if (_display)
        _display->drawQuad(x1 + kRightFieldX, y1, x2 + kRightFieldX, y2, invert);
}

void KLN89::DrawMapText(const std::string& s, int x, int y, bool background)
{
    if (!_display)
        return;
    const int n = int(s.size());
    // The cleared box reaches one pixel beyond the characters on the left and right, so lines
    // beneath do not touch the text.
    if (background)
        DrawQuad(x - 1, y, x + 7 * n - 2, y + 8, true);
    for (int i = 0; i < n; ++i) {
        const auto code = static_cast<unsigned char>(s[std::size_t(i)]);
        if (code < '!' || code > 'z')
            continue;
        // Glyph rows at y + 1 to y + 8, its left (blank) column one pixel before the character.
        drawGlyph(kln89_glyphs::normal[code - '!'], kRightFieldX + x + 7 * i - 1, y, false);
    }
}

int KLN89::DrawSmallChar(char c, int x, int y, bool right)
{
    // The small font has digits and capitals. Anything else returns width 0, and DrawLabel then
    // skips it without leaving a gap.
    const std::uint8_t* glyph = nullptr;
    if (c >= '0' && c <= '9')
        glyph = kln89_glyphs::small[c - '0'];
    else if (c >= 'A' && c <= 'Z')
        glyph = kln89_glyphs::small[10 + c - 'A'];
    if (!glyph)
        return 0;
    const int w = glyph[0];
    // For right alignment x is the edge just past the character, which therefore occupies x - w to
    // x - 1.
    if (right)
        x -= w;
    if (_display) {
        // Clears a one pixel border around the character. DrawLabel leaves one blank column
        // between characters, so the border does not eat into the neighbour already drawn.
        _display->drawQuad(x - 1, y - 1, x + w, y + 5, true);
        for (int r = 0; r < 5; ++r)
            for (int b = 0; b < w; ++b)
                if (glyph[3 + r] & (1u << (w - 1 - b)))
                    _display->drawPixel(x + b, y + 4 - r);
    }
    return w;
}

void KLN89::DrawLabel(const std::string& s, int x, int y, bool right)
{
    x += kRightFieldX;
    if (right) {
        // Starts with the last character, because x is the label's right edge and the widths vary.
        for (auto it = s.rbegin(); it != s.rend(); ++it) {
            const int w = DrawSmallChar(*it, x, y, true);
            if (w)
                x -= w + 1;
        }
    } else {
        for (char c : s) {
            const int w = DrawSmallChar(c, x, y, false);
            if (w)
                x += w + 1;
        }
    }
}

void KLN89::DrawMapUpArrow(int x, int y)
{
    DrawLine(x + 2, y, x + 2, y + 6);
    for (auto [dx, dy] : {std::pair{0, 4}, {1, 5}, {3, 5}, {4, 4}})
        DrawQuad(x + dx, y + dy, x + dx, y + dy);
}

void KLN89::DrawMapWaypoint(int x, int y)
{
    // The 5 by 5 cleared square goes first and leaves a one pixel rim around the 3 by 3 marker,
    // which sets it off from leg lines.
    DrawQuad(x - 2, y - 2, x + 2, y + 2, true);
    DrawQuad(x - 1, y - 1, x + 1, y + 1);
}

void KLN89::DrawDiamond(int x, int y)
{
    if (!_display)
        return;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            // Pixels up to two steps from the centre, counted along the axes, are lit; those at
            // three steps form the cleared rim.
            const int r = std::abs(dx) + std::abs(dy);
            if (r <= 3)
                _display->drawPixel(kRightFieldX + x + dx, y + dy, r == 3);
        }
}

void KLN89::DrawAircraft(int x, int y)
{
    // The three cleared blocks come first as a background for the fuselage, tail and wings drawn
    // after them.
    DrawQuad(x - 2, y - 3, x + 2, y - 1, true);
    DrawQuad(x - 3, y, x + 3, y + 2, true);
    DrawQuad(x - 1, y + 3, x + 1, y + 3, true);
    DrawQuad(x, y - 2, x, y + 2);
    DrawQuad(x - 1, y - 2, x + 1, y - 2);
    DrawQuad(x - 2, y + 1, x + 2, y + 1);
}

// ---- Absolute and composite ----------------------------------------------------------------------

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

void KLN89::DrawLegBracket(int py, int height)
{
    if (!_display)
        return;
    // The bracket starts near the top of text row py, rises by height and turns right there.
    // Height 9 reaches the next row and 18 the one after it.
    const int y = 9 * py + 8;
    _display->drawLine(48, y, 48, y + height - 1);
    _display->drawLine(48, y + height, 52, y + height);
}

void KLN89::DrawLegBracket(int py) { DrawLegBracket(py, 9); }

void KLN89::DrawLongLegBracket(int py) { DrawLegBracket(py, 18); }

void KLN89::DrawMessageAlert()
{
    if (_blink || !_display)
        return;
    // Two inverted spaces make the solid block that the quads below cut into. Those use absolute
    // pixels, so block and cuts match only while field 1, row 1 stays where it is.
    DrawText("  ", 1, 0, 1, false, 99);
    const int x0 = 0, y0 = 4;
    const int cuts[][4] = {{2, 10, 3, 16}, {4, 14, 4, 16}, {5, 13, 5, 15}, {6, 12, 7, 14},
                           {8, 13, 8, 15}, {9, 14, 9, 16}, {10, 10, 11, 16}};
    for (const auto& c : cuts)
        _display->drawQuad(x0 + c[0], y0 + c[1], x0 + c[2], y0 + c[3], true);
}

int KLN89::cdiNeedleOffset() const
{
    double d = CalcCrossTrackDeviation();
    if (!std::isfinite(d))
        d = 0.0;
    // Full scale is 35 pixels. The fixed factors give that at deviations of 5, 1 and about 0.3;
    // during a scale change the current scale value is used instead, so the needle glides between
    // them.
    if (_cdiScaleTransition)
        d = d / _currentCdiScale * 5.0 * 7.0;
    else
        d *= _currentCdiScaleIndex == 0 ? 7.0 : _currentCdiScaleIndex == 1 ? 35.0 : 116.6666666667;
    // The needle moves against the sign of the deviation: with scale index 1, a deviation of 0.4
    // gives 14 pixels and an offset of -14.
    d = -d;
    if (d > 38.0)
        return 38;
    if (d < -37.0)
        return -37;
    return int(d);
}

void KLN89::DrawCDI()
{
    // The scale marks leave column 8 free, where the To/From triangle is drawn.
    for (int c = 3; c <= 7; ++c)
        DrawSpecialChar(2, 2, c, 2);
    for (int c = 9; c <= 13; ++c)
        DrawSpecialChar(1, 2, c, 2);
    if (!_display)
        return;
    const int d = cdiNeedleOffset();
    _display->drawQuad(105 + d, 22, 106 + d, 30);
    for (int k = 0; k <= 4; ++k) {
        // With the To flag the tip is at y 28 and the rows widen downward to y 24; otherwise the
        // shape is mirrored and points down. It is drawn after the needle and so covers it.
        const int y = _toFlag ? 28 - k : 24 + k;
        const int edge = _toFlag ? y + 1 : y - 1;
        _display->drawQuad(105 - k, y, 106 + k, y);
        // The cleared pixels lie just outside the previous, narrower row, so they outline the
        // triangle without damaging it.
        _display->drawPixel(105 - k, edge, true);
        _display->drawPixel(106 + k, edge, true);
    }
}

int KLN89::GetLabelQuadrant(double h) const
{
    h = std::isfinite(h) ? normalise360(h) : 0.0;
    if (h < 90.0)
        return 3;
    if (h < 180.0)
        return 4;
    if (h < 270.0)
        return 1;
    return 2;
}

int KLN89::GetLabelQuadrant(double a, double b) const
{
    a = std::isfinite(a) ? normalise360(a) : 0.0;
    b = std::isfinite(b) ? normalise360(b) : 0.0;
    // Turns a difference of angles into the shorter way round: 350 becomes 10.
    auto fold = [](double x) {
        x = std::fmod(std::fabs(x), 360.0);
        return x > 180.0 ? 360.0 - x : x;
    };
    double dist[4];
    const double diagonals[4] = {45.0, 135.0, 225.0, 315.0};
    // Each quadrant's diagonal is scored by its angle to the nearer course, and the highest score
    // wins. Courses 0 and 90 give 45, 45, 135 and 45, so the label goes lower left.
    for (int i = 0; i < 4; ++i)
        dist[i] = std::min(fold(diagonals[i] - a), fold(diagonals[i] - b));
    // The strict comparisons settle ties for the lower quadrant number: courses 0 and 180 score 45
    // everywhere and give quadrant 1.
    if (dist[3] > dist[0] && dist[3] > dist[1] && dist[3] > dist[2])
        return 4;
    if (dist[2] > dist[0] && dist[2] > dist[1])
        return 3;
    if (dist[1] > dist[0])
        return 2;
    return 1;
}

void KLN89::DrawMap()
{
    if (!_display)
        return;
    // Limits drawing to the right field until the reset at the end; a return added in between
    // would leave the clip on for whatever is drawn next.
    _display->setClipRect(47, 0, 157, 39);
    _mapScaleUnits = _distUnits == 1 ? 1 : 0;
    const int scaleIndex = std::clamp(_mapScaleIndex, 0, 20);
    const double range = kMapScales[_mapScaleUnits][scaleIndex] * (_mapScaleUnits == 1 ? 1000.0 : 1852.0);
    FlatEarthProjection projection;
    projection.SetOrigin(KSGeod::fromRadM(_gpsLon, _gpsLat, 0.0), _mapHeading);
    // The range is the distance from the aircraft to the top of the map: 20 pixels when it sits in
    // the middle, 29 when it sits lower at y 10. At 15 nm with orientation 0, 27780 m over 20
    // pixels is 1389 m per pixel.
    const double metresPerPixel = range / (_mapOrientation == 0 ? 20.0 : 29.0);
    const int ox = 56, oy = _mapOrientation == 0 ? 19 : 10;

    struct Shown {
        int x = 0, y = 0, quadrant = 1;
    };
    std::vector<Shown> shown;
    // Without an active plan the list is empty and just the aircraft symbol is drawn.
    const auto& wps = _activeFP ? _activeFP->waypoints : std::vector<GPSWaypoint>{};
    auto pixel = [&](const GPSWaypoint& wp) {
        const KSVec3<double> local = projection.ConvertToLocal(KSGeod::fromRadM(wp.lon, wp.lat, 0.0));
        auto toPixel = [&](double v, int o) {
            const double p = v / metresPerPixel + 0.5;
            // Far off the map: kept well outside the area so that the area clips it.
            return std::isfinite(p) ? int(std::clamp(p, -30000.0, 30000.0)) + o : -30000;
        };
        return Shown{toPixel(local.x(), ox), toPixel(local.y(), oy), 1};
    };
    auto course = [&](const GPSWaypoint& a, const GPSWaypoint& b) {
        // Subtracting the map heading makes the course relative to the turned map, so the label
        // quadrants match what is on the screen.
        return GetGreatCircleCourse(a.lat, a.lon, b.lat, b.lon) * kGpsRadToDegCourse - _mapHeading;
    };
    if (wps.size() >= 2) {
        shown.resize(wps.size());
        bool drawLegs = true;
        double previousReverse = 0.0;
        for (std::size_t k = 1; k < wps.size(); ++k) {
            if (k == 1) {
                shown[0] = pixel(wps[0]);
                shown[0].quadrant = GetLabelQuadrant(course(wps[0], wps[1]));
            }
            shown[k] = pixel(wps[k]);
            if (drawLegs)
                DrawLine(shown[k - 1].x, shown[k - 1].y, shown[k].x, shown[k].y);
            // The label at the previous waypoint has to avoid both of its legs. previousReverse
            // still holds the direction back along the incoming one, so this must run before it is
            // updated below.
            if (k > 1)
                shown[k - 1].quadrant = GetLabelQuadrant(previousReverse, course(wps[k - 1], wps[k]));
            previousReverse = course(wps[k], wps[k - 1]);
            if (k == wps.size() - 1)
                shown[k].quadrant = GetLabelQuadrant(previousReverse);
            // Tested after the leg has been drawn, so the leg into this waypoint shows and later
            // ones do not. Later waypoints still get their marker and label.
            if (_approachLoaded && wps[k].appType == GPS_MAP)
                drawLegs = false;
        }
        // A second pass, so that markers and labels lie over all the legs.
        for (std::size_t i = 0; i < wps.size(); ++i) {
            const Shown& s = shown[i];
            DrawMapWaypoint(s.x, s.y);
            const bool rightSide = s.quadrant == 1 || s.quadrant == 2;
            const bool upper = s.quadrant == 1 || s.quadrant == 4;
            // The offsets keep the label clear of the marker, which reaches two pixels each way: a
            // five pixel high label below it covers y - 7 to y - 3.
            DrawLabel(wps[i].id, rightSide ? s.x + 3 : s.x - 2, upper ? s.y + 3 : s.y - 7,
                      !rightSide);
        }
    }
    if (_mapOrientation == 2)
        DrawAircraft(ox, oy);
    else
        DrawDiamond(ox, oy);
    _display->resetClipRect();
}

std::string KLN89::frameText(int field, int row) const
{
    // An invalid field or row gives an empty string, not a row of blanks.
    if (field < 0 || field > 2 || row < 0 || row >= kRows)
        return {};
    return _frameText[std::size_t(field)][std::size_t(row)];
}
