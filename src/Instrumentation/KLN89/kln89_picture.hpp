#pragma once
// The KLN89's screen as a picture: the commands queued in its raster area rendered in queue
// order into one byte a logical pixel (1 lit, 0 dark), the way the panel draws them. The
// probe writes it as a PBM or as text, and the checks of what the pages draw read it.
//
// Threads: any; it only reads the list it is given.

#include "src/Cockpit/panel/raster_area.hpp"

#include <cstdint>
#include <string>
#include <vector>

class KLN89Picture
{
public:
    static constexpr int kWidth = 158, kHeight = 40;

    KLN89Picture() : _pixels(std::size_t(kWidth * kHeight), 0) {}
    explicit KLN89Picture(const std::vector<RasterArea2D::DrawCommand>& commands);

    /// Lit or dark; false outside the screen. y grows upward.
    bool at(int x, int y) const;
    /// Lit pixels within an inclusive rectangle.
    int lit(int x1, int y1, int x2, int y2) const;
    /// A plain PBM (P1), top row first.
    std::string pbm() const;
    /// One line a pixel row, top first: '#' lit, '.' dark.
    std::string ascii() const;
    const std::vector<std::uint8_t>& pixels() const { return _pixels; }

private:
    void set(int x, int y, bool lit);
    std::vector<std::uint8_t> _pixels; // row 0 is the bottom row
};
