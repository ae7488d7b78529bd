/*
 * Replays a list of raster draw commands into an array of one byte a pixel and reads it back as
 * single pixels, counts or text. Writes go through set and the reads here through at, which share
 * one bounds check, so a command or a counted rectangle may reach past the screen edge. Rows are
 * stored bottom up, so both text forms walk y downward.
 */
#include "src/Instrumentation/KLN89/kln89_picture.hpp"

#include <algorithm>

KLN89Picture::KLN89Picture(const std::vector<RasterArea2D::DrawCommand>& commands) : KLN89Picture()
{
    for (const auto& c : commands) {
        switch (c.kind) {
        case RasterArea2D::PIXEL:
            set(c.x1, c.y1, !c.invert);
            break;
        case RasterArea2D::QUAD:
            // Corners are inclusive and may come in either order: x1 5 with x2 3 covers columns 3,
            // 4 and 5.
            for (int y = std::min(c.y1, c.y2); y <= std::max(c.y1, c.y2); ++y)
                for (int x = std::min(c.x1, c.x2); x <= std::max(c.x1, c.x2); ++x)
                    set(x, y, !c.invert);
            break;
        case RasterArea2D::LINE:
            // A line lights its pixels whatever its invert flag says; only pixels and quads can
            // darken.
            for (auto [x, y] : RasterArea2D::linePixels(c.x1, c.y1, c.x2, c.y2))
                set(x, y, true);
            break;
        default:
            break;
        }
    }
}

void KLN89Picture::set(int x, int y, bool lit)
{
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
        _pixels[std::size_t(y * kWidth + x)] = lit ? 1 : 0;
}

bool KLN89Picture::at(int x, int y) const
{
    return x >= 0 && x < kWidth && y >= 0 && y < kHeight && _pixels[std::size_t(y * kWidth + x)];
}

int KLN89Picture::lit(int x1, int y1, int x2, int y2) const
{
    int n = 0;
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x)
            n += at(x, y) ? 1 : 0;
    return n;
}

std::string KLN89Picture::pbm() const
{
    std::string out = "P1\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; ++x) {
            out += at(x, y) ? '1' : '0';
            out += x + 1 < kWidth ? ' ' : '\n';
        }
    }
    return out;
}

std::string KLN89Picture::ascii() const
{
    std::string out;
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; ++x)
            out += at(x, y) ? '#' : '.';
        out += '\n';
    }
    return out;
}
