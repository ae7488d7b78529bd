#pragma once
// The moving map's still layer (graticule, airports, runways, navaids, fixes and places) kept
// as an offscreen image. Drawing those thousands of symbols line by line is most of a frame on
// a software rasterizer, while from one frame to the next they rarely move: the layer is drawn
// into the image only when what it shows changes (zoom, up heading, size, the set of items) or
// when the centre has moved too far for a shift of the image to stand for it; every other
// frame copies the image onto the map, shifted by whole pixels.
//
// A shift stands for a new centre when it stays within the image's margin and no point of the
// widget then lies more than kMaxShiftErrorPx from where the projection puts it (the
// projection is not a translation; far from the centre, at small scales, it bends). Pixels the
// layer leaves empty stay transparent, so the dialog shows through as before.
//
// The copy lays only the image's occupied tiles onto the map: once a redraw, the image's
// cover is read back and every row of kTilePx-square tiles becomes runs of tiles that hold
// anything. A map is mostly empty between its symbols (sea, open country, space between
// airports), and on a software rasterizer every pixel copied costs alike, empty or not. When
// nearly every tile holds something, the image is laid whole: many small pieces cost more.
//
// Without offscreen rendering (no framebuffer objects, an incomplete one) the layer is drawn
// straight onto the map every frame. The image lives in the GL context current when it was
// made: the map's, on the main thread.
//
// Threads: main thread only, inside the map's draw with its GL context current.

#include "src/GUI/map/map_projection.hpp"

#include <cstdint>
#include <functional>
#include <vector>

class MapLayerCache
{
public:
    /// Pixels of image around the widget, so that small pans show cached content.
    static constexpr int kMarginPx = 64;
    /// Largest error, in pixels, a shifted image may show anywhere in the widget.
    static constexpr double kMaxShiftErrorPx = 1.0;
    /// Side of the square tiles whose cover decides what the copy lays onto the map.
    static constexpr int kTilePx = 32;
    /// Share of the widget in occupied tiles above which the copy lays the image whole.
    static constexpr double kMaxOccupiedShare = 0.8;

    /// What the layer shows beside the projection: the widget size and a key of its content.
    struct View {
        int width = 0, height = 0;
        uint64_t contentKey = 0;
    };

    MapLayerCache() = default;
    ~MapLayerCache();
    MapLayerCache(const MapLayerCache&) = delete;
    MapLayerCache& operator=(const MapLayerCache&) = delete;

    /// Draws the layer at (0, 0) of the current model-view (the widget centre, y up):
    /// `drawLayer` draws it around that point, and is called only when the image is made
    /// anew (or every time, without an image).
    void draw(const MapProjection& projection, const View& view, const std::function<void()>& drawLayer);

    /// Makes the next draw draw the layer anew.
    void invalidate() { _valid = false; }
    /// Whether to use the image; without it the layer is drawn straight onto the map (for
    /// comparisons). The image is kept, and used again when it still stands for the view.
    void setEnabled(bool enabled);

    /// Times the layer was drawn into the image, and whether the last draw did.
    int rebuilds() const { return _rebuilds; }
    bool rebuiltLastDraw() const { return _rebuiltLast; }
    /// Whether the last draw came from the image (false: drawn straight onto the map).
    bool usedImage() const { return _usedImage; }
    /// Pixels the last copy from the image laid onto the map (its tiles that hold anything).
    long long copiedPixels() const { return _copiedPixels; }

private:
    struct Gl;

    bool reusable(const MapProjection& projection, const View& view, int& shiftX, int& shiftY) const;
    bool makeImage(int width, int height);
    void releaseImage();
    bool render(const View& view, const std::function<void()>& drawLayer);
    void findOccupiedTiles();
    void composite(int shiftX, int shiftY);

    bool _enabled = true;
    bool _failed = false;
    bool _valid = false;
    bool _rebuiltLast = false;
    bool _usedImage = false;
    int _rebuilds = 0;
    long long _copiedPixels = 0;
    // Runs of occupied tiles in the image, in its pixels: [x0, x1) x [y0, y1).
    struct Run {
        int x0, y0, x1, y1;
    };
    std::vector<Run> _runs;
    // The image: its GL names and size, and the view it was drawn for.
    unsigned _framebuffer = 0, _texture = 0;
    int _imageWidth = 0, _imageHeight = 0;
    MapProjection _drawnProjection;
    View _drawnView;
    const Gl* _gl = nullptr;
};
