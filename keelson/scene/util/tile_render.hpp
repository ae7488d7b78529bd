#pragma once
// Pictures larger than the window, drawn as a grid of window-sized tiles and put together in
// a buffer of the caller's (the high-resolution screenshot), and the one-call dump of the
// window's pixels to an image file.
//
//   TileRenderContext* tr = tileRenderCreate();
//   tileRenderTileSize(tr, 256, 256, 0);
//   tileRenderImageSize(tr, 1000, 700);
//   tileRenderImageBuffer(tr, GL_RGB, GL_UNSIGNED_BYTE, pixels);   // 1000 x 700 x 3 bytes
//   do {
//       tileRenderBeginTile(tr);
//       ... draw with a projection for the tile at (kTileRenderCurrentColumn, ...Row) ...
//   } while (tileRenderEndTile(tr));
//   tileRenderDelete(tr);
//
// Begin tile sets the viewport to the tile and the projection to the identity; the caller's
// camera set-up draws the tile's part of the picture. End tile reads the tile's inner part
// (without the border) into its place in the image buffer, and into the tile buffer.
//
// Drawers whose cameras keep their own viewport and projection (the scene graph's) place the
// tile with tileRenderPlaceTile instead of begin tile, which touches no OpenGL state, and draw
// with their whole picture's projection followed by tileRenderTileProjection.
//
// Sizes: tiles must be larger than twice their border and images at least 1 x 1; other
// sizes are refused with a message and the old ones kept, and a context without a usable
// image and tile size draws no tiles (end tile answers 0).
//
// Threads: the thread that owns the current OpenGL context; nothing here is shared.

#include <osg/GL>
#include <osg/Matrixd>

#include <cstdint>
#include <string>

enum TileRenderParam : int {
    kTileRenderTileWidth = 100,
    kTileRenderTileHeight = 101,
    kTileRenderTileBorder = 102,
    kTileRenderImageWidth = 103,
    kTileRenderImageHeight = 104,
    kTileRenderRows = 105,
    kTileRenderColumns = 106,
    kTileRenderCurrentRow = 107,
    kTileRenderCurrentColumn = 108,
    kTileRenderCurrentTileWidth = 109,
    kTileRenderCurrentTileHeight = 110,
    kTileRenderRowOrder = 111,
    kTileRenderTopToBottom = 112,
    kTileRenderBottomToTop = 113,
    kTileRenderLeft = 114,
    kTileRenderRight = 115,
    kTileRenderBottom = 116,
    kTileRenderTop = 117,
    kTileRenderNear = 118,
    kTileRenderFar = 119,
};

struct TileRenderContext {
    int imageWidth = 0, imageHeight = 0;
    GLenum imageFormat = 0, imageType = 0;
    void* imageBuffer = nullptr;

    int tileWidth = 256, tileHeight = 256;
    int tileWidthNB = 256, tileHeightNB = 256; // without the border
    int tileBorder = 0;
    GLenum tileFormat = 0, tileType = 0;
    void* tileBuffer = nullptr;

    int perspective = 0;
    double left = 0, right = 0, bottom = 0, top = 0, nearPlane = 0, farPlane = 0;

    int rowOrder = kTileRenderBottomToTop;
    int rows = 0, columns = 0;
    int currentTile = -1;
    int currentTileWidth = 0, currentTileHeight = 0;
    int currentRow = 0, currentColumn = 0;

    int viewportSave[4] = {0, 0, 0, 0};
    bool viewportSaved = false; // by begin tile, for end tile to put back after the last
};

/// A new context (null when memory is exhausted); free it with tileRenderDelete.
TileRenderContext* tileRenderCreate();
void tileRenderDelete(TileRenderContext* tr);

void tileRenderTileSize(TileRenderContext* tr, int width, int height, int border);
void tileRenderImageSize(TileRenderContext* tr, int width, int height);
void tileRenderTileBuffer(TileRenderContext* tr, GLenum format, GLenum type, void* buffer);
void tileRenderImageBuffer(TileRenderContext* tr, GLenum format, GLenum type, void* buffer);
/// kTileRenderTopToBottom or kTileRenderBottomToTop; anything else is ignored.
void tileRenderRowOrder(TileRenderContext* tr, int order);

void tileRenderOrtho(TileRenderContext* tr, double left, double right, double bottom, double top, double zNear,
                     double zFar);
void tileRenderFrustum(TileRenderContext* tr, double left, double right, double bottom, double top, double zNear,
                       double zFar);
void tileRenderPerspective(TileRenderContext* tr, double fovyDeg, double aspect, double zNear, double zFar);

/// One of the kTileRender... values 100 to 111; 0 for any other code.
int tileRenderGet(const TileRenderContext* tr, int param);
/// The stored view volume, codes 114 to 119; 0 for any other code.
double tileRenderGetDouble(const TileRenderContext* tr, int param);

void tileRenderBeginTile(TileRenderContext* tr);
/// Begin tile's bookkeeping alone: moves to the next tile (the first after the last) and
/// works out its row, column and size, without OpenGL.
void tileRenderPlaceTile(TileRenderContext* tr);
/// The matrix that, applied after the projection of the whole picture (row vectors, as the
/// scene graph's: clip = v * P * tile), draws the current tile's part of the picture into a
/// viewport of the full tile size; the identity once the last tile is done or without
/// usable sizes.
osg::Matrixd tileRenderTileProjection(const TileRenderContext* tr);
/// 1 while tiles remain, 0 after the last one (or when no tiles can be drawn).
int tileRenderEndTile(TileRenderContext* tr);

/// A raster position that stays valid inside a tile even where it falls outside it.
void tileRenderRasterPos3f(TileRenderContext* tr, float x, float y, float z);

/// Reads width x height RGB pixels of the current context's framebuffer and writes them to
/// `filename` with the image writer its extension names; false when the writer fails.
bool ksDumpScreen(const std::string& filename, int width, int height);
