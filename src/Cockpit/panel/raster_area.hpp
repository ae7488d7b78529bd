#pragma once
// A small monochrome pixel display inside a 2-D panel (the screen of a panel GPS unit): its
// user queues pixels, filled rectangles and lines in logical pixels; the panel's draw fills the
// area's rectangle with the background colour and renders the queue as quads.
//
// Threads: the user queues on the main thread between clear() and finish(); finish() hands the
// finished list to the draw under a lock, so a draw on the graphics thread never sees a list
// being rebuilt. draw() renders the last finished list once and empties it.

#include <osg/State>
#include <osg/Vec4f>

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class RasterArea2D
{
public:
    enum Kind { LINE = 0, QUAD = 1, PIXEL = 2 };
    struct DrawCommand {
        int kind = PIXEL;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool invert = false;
        bool operator==(const DrawCommand&) const = default;
    };

    RasterArea2D(int logicalWidth, int logicalHeight, int screenWidth, int screenHeight, int screenX, int screenY);

    /// Ignored outside the clip rectangle. Inline: a screen of text queues thousands.
    void drawPixel(int x, int y, bool invert = false)
    {
        if (x < _clipX1 || x > _clipX2 || y < _clipY1 || y > _clipY2)
            return;
        _queue.push_back({PIXEL, x, y, 0, 0, invert});
    }
    /// Queues the lit pixels of a small bitmap as drawPixel would, row by row and each row
    /// from the left: `count` rows (at most eight) of `width` columns (at most eight), the
    /// leftmost column being bit 1 << (width - 1); row i lies at y - i. A screen of text
    /// queues its glyphs so. A bitmap wholly inside the clip rectangle is tested against it
    /// once, not pixel by pixel, and its lit bits are found by their count of leading zeros.
    void drawBits(const std::uint8_t* rows, int count, int width, int x, int y, bool invert = false)
    {
        count = count < 8 ? count : 8;
        width = width < 8 ? width : 8;
        if (count <= 0 || width <= 0)
            return;
        const unsigned mask = (1u << width) - 1;
        if (x < _clipX1 || x + width - 1 > _clipX2 || y - count + 1 < _clipY1 || y > _clipY2) {
            for (int i = 0; i < count; ++i)
                for (int b = 0; b < width; ++b)
                    if (rows[i] & (1u << (width - 1 - b)))
                        drawPixel(x + b, y - i, invert);
            return;
        }
        for (int i = 0; i < count; ++i)
            for (unsigned bits = rows[i] & mask; bits != 0;) {
                const int high = 31 - __builtin_clz(bits);
                bits &= ~(1u << high);
                _queue.push_back({PIXEL, x + width - 1 - high, y - i, 0, 0, invert});
            }
    }
    /// A filled rectangle between two corners (any order), clipped; dropped when wholly outside.
    void drawQuad(int x1, int y1, int x2, int y2, bool invert = false);
    /// A line in the foreground colour, clipped to the clip rectangle; dropped when outside.
    void drawLine(int x1, int y1, int x2, int y2);
    /// Inclusive corners, taken as given.
    void setClipRect(int x1, int y1, int x2, int y2);
    void resetClipRect();
    void setForegroundColour(float r, float g, float b, float a);
    void setBackgroundColour(float r, float g, float b, float a);
    /// Starts a new list of commands.
    void clear();
    /// Hands the list queued since clear() (with the clip rectangle and colours now in force)
    /// to the next draw.
    void finish();
    /// Renders the background and the last finished list, then empties that list.
    void draw(osg::State& state);

    /// The commands queued since clear().
    const std::vector<DrawCommand>& queued() const { return _queue; }
    int screenX() const { return _screenX; }
    int screenY() const { return _screenY; }
    int screenWidth() const { return _screenW; }
    int screenHeight() const { return _screenH; }

    /// The pixels a line between two clipped endpoints lights, in drawing order.
    static std::vector<std::pair<int, int>> linePixels(int x1, int y1, int x2, int y2);

private:
    struct Frame {
        std::vector<DrawCommand> commands;
        int clipX1 = 0, clipY1 = 0, clipX2 = 0, clipY2 = 0;
        osg::Vec4f foreground{1, 1, 1, 1}, background{0, 0, 0, 1};
    };
    void pixelQuad(const Frame& frame, int x, int y, bool invert, bool clipped) const;

    int _logicalW, _logicalH, _screenW, _screenH, _screenX, _screenY;
    int _clipX1 = 0, _clipY1 = 0, _clipX2 = 0, _clipY2 = 0;
    osg::Vec4f _background{0, 0, 0, 1}, _foreground{1, 1, 1, 1};
    std::vector<DrawCommand> _queue;

    std::mutex _handOver;
    Frame _ready; // guarded by _handOver
    Frame _drawing; // the draw's own copy
};
