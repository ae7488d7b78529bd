/*
 * Splits an image larger than the drawing surface into a grid of tiles and puts the pieces
 * together again. The caller sets the sizes and buffers, then loops: begin or place a tile, draw,
 * end it, until the end call returns 0. The context's tile number drives everything: row, column
 * and tile size follow from it, and -1 means that no tiling is under way. Beginning a tile sets up
 * the OpenGL viewport, whereas placing one only computes, for callers with their own cameras. A
 * separate function saves the current frame to a file.
 */
#include "keelson/scene/util/tile_render.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/project_to_window.hpp"

#include <osg/Image>
#include <osg/Matrixd>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cmath>
#include <new>

namespace {

// Rounds up so that a partly filled last tile counts: 1000 pixels in steps of 240 give (1000 +
// 239) / 240 = 5 columns. Before a tile size is known the grid is 0.
void recomputeGrid(TileRenderContext* tr)
{
    tr->columns = tr->tileWidthNB > 0 ? (tr->imageWidth + tr->tileWidthNB - 1) / tr->tileWidthNB : 0;
    tr->rows = tr->tileHeightNB > 0 ? (tr->imageHeight + tr->tileHeightNB - 1) / tr->tileHeightNB : 0;
}

/// Whether the sizes give at least one tile.
bool drawable(const TileRenderContext* tr)
{
    // With all four positive the grid has at least one row and column, which keeps the divisions
    // by the column count in tileRenderPlaceTile from meeting zero.
    return tr->imageWidth > 0 && tr->imageHeight > 0 && tr->tileWidthNB > 0 && tr->tileHeightNB > 0;
}

// Keeps the volume for tileRenderGetDouble to read back. The tile functions do not load it into
// OpenGL; the caller sets the projection.
void storeVolume(TileRenderContext* tr, int perspective, double left, double right, double bottom, double top,
                 double zNear, double zFar)
{
    tr->perspective = perspective;
    tr->left = left;
    tr->right = right;
    tr->bottom = bottom;
    tr->top = top;
    tr->nearPlane = zNear;
    tr->farPlane = zFar;
}

} // namespace

TileRenderContext* tileRenderCreate()
{
    // Gives null when memory runs out instead of throwing; the other functions accept a null
    // context.
    return new (std::nothrow) TileRenderContext;
}

void tileRenderDelete(TileRenderContext* tr)
{
    delete tr;
}

void tileRenderTileSize(TileRenderContext* tr, int width, int height, int border)
{
    if (!tr)
        return;
    // Checked before any field changes, so a refused call leaves the previous sizes in force.
    if (border < 0 || width <= 2 * border || height <= 2 * border) {
        KS_LOG(KS_OPENGL, KS_WARN, "tile size " << width << " x " << height << " with border " << border
                                                << " refused: a tile must be larger than twice its border");
        return;
    }
    tr->tileBorder = border;
    tr->tileWidth = width;
    tr->tileHeight = height;
    // Neighbouring tiles advance by this inner size, so their borders overlap.
    tr->tileWidthNB = width - 2 * border;
    tr->tileHeightNB = height - 2 * border;
    // Tile numbers of the old grid mean nothing in the new one, so the tiling starts over.
    tr->currentTile = 0;
    recomputeGrid(tr);
}

void tileRenderImageSize(TileRenderContext* tr, int width, int height)
{
    if (!tr)
        return;
    if (width <= 0 || height <= 0) {
        KS_LOG(KS_OPENGL, KS_WARN, "tiled image size " << width << " x " << height << " refused");
        return;
    }
    tr->imageWidth = width;
    tr->imageHeight = height;
    tr->currentTile = 0;
    recomputeGrid(tr);
}

void tileRenderTileBuffer(TileRenderContext* tr, GLenum format, GLenum type, void* buffer)
{
    if (!tr)
        return;
    tr->tileFormat = format;
    tr->tileType = type;
    // The buffer stays the caller's and needs room for one tile without its border; null switches
    // this read off.
    tr->tileBuffer = buffer;
}

void tileRenderImageBuffer(TileRenderContext* tr, GLenum format, GLenum type, void* buffer)
{
    if (!tr)
        return;
    tr->imageFormat = format;
    tr->imageType = type;
    // Needs room for the whole image, as every tile is written to its place in it; null switches
    // this read off.
    tr->imageBuffer = buffer;
}

void tileRenderRowOrder(TileRenderContext* tr, int order)
{
    if (tr && (order == kTileRenderTopToBottom || order == kTileRenderBottomToTop))
        tr->rowOrder = order;
}

void tileRenderOrtho(TileRenderContext* tr, double left, double right, double bottom, double top, double zNear,
                     double zFar)
{
    if (tr)
        storeVolume(tr, 0, left, right, bottom, top, zNear, zFar);
}

void tileRenderFrustum(TileRenderContext* tr, double left, double right, double bottom, double top, double zNear,
                       double zFar)
{
    if (tr)
        storeVolume(tr, 1, left, right, bottom, top, zNear, zFar);
}

void tileRenderPerspective(TileRenderContext* tr, double fovyDeg, double aspect, double zNear, double zFar)
{
    // Degrees times pi / 360 is half the angle in radians: 60 degrees at near 1 gives tan(0.5236)
    // = 0.57735.
    const double ymax = zNear * std::tan(fovyDeg * 3.14159265 / 360.0);
    tileRenderFrustum(tr, -ymax * aspect, ymax * aspect, -ymax, ymax, zNear, zFar);
}

int tileRenderGet(const TileRenderContext* tr, int param)
{
    if (!tr)
        return 0;
    switch (param) {
    case kTileRenderTileWidth:
        return tr->tileWidth;
    case kTileRenderTileHeight:
        return tr->tileHeight;
    case kTileRenderTileBorder:
        return tr->tileBorder;
    case kTileRenderImageWidth:
        return tr->imageWidth;
    case kTileRenderImageHeight:
        return tr->imageHeight;
    case kTileRenderRows:
        return tr->rows;
    case kTileRenderColumns:
        return tr->columns;
    case kTileRenderCurrentRow:
        // The stored row outlives the tiling, so the tile number decides whether it still means
        // anything.
        return tr->currentTile < 0 ? -1 : tr->currentRow;
    case kTileRenderCurrentColumn:
        return tr->currentTile < 0 ? -1 : tr->currentColumn;
    case kTileRenderCurrentTileWidth:
        return tr->currentTileWidth;
    case kTileRenderCurrentTileHeight:
        return tr->currentTileHeight;
    case kTileRenderRowOrder:
        return tr->rowOrder;
    default:
        return 0;
    }
}

double tileRenderGetDouble(const TileRenderContext* tr, int param)
{
    if (!tr)
        return 0;
    switch (param) {
    case kTileRenderLeft:
        return tr->left;
    case kTileRenderRight:
        return tr->right;
    case kTileRenderBottom:
        return tr->bottom;
    case kTileRenderTop:
        return tr->top;
    case kTileRenderNear:
        return tr->nearPlane;
    case kTileRenderFar:
        return tr->farPlane;
    default:
        return 0;
    }
}

void tileRenderPlaceTile(TileRenderContext* tr)
{
    if (!tr || !drawable(tr))
        return;
    // Covers both a fresh start at 0 and the -1 left by a finished tiling, so calling again after
    // the last tile begins a new round.
    if (tr->currentTile <= 0) {
        tr->currentTile = 0;
        recomputeGrid(tr);
    }
    // Rows count from the bottom whatever the order. In a grid of 4 columns and 3 rows, tile 5 is
    // column 1 of row 1, and tile 0 from top to bottom is in row 2.
    if (tr->rowOrder == kTileRenderBottomToTop)
        tr->currentRow = tr->currentTile / tr->columns;
    else
        tr->currentRow = tr->rows - tr->currentTile / tr->columns - 1;
    tr->currentColumn = tr->currentTile % tr->columns;

    const int border = tr->tileBorder;
    // The last column and row take the remainder plus both borders. With 240 inside and border 8,
    // 1000 x 700 gives 1000 - 960 + 16 = 56 wide and 700 - 480 + 16 = 236 high.
    tr->currentTileWidth = tr->currentColumn == tr->columns - 1
                               ? tr->imageWidth - (tr->columns - 1) * tr->tileWidthNB + 2 * border
                               : tr->tileWidth;
    tr->currentTileHeight = tr->currentRow == tr->rows - 1
                                ? tr->imageHeight - (tr->rows - 1) * tr->tileHeightNB + 2 * border
                                : tr->tileHeight;
}

osg::Matrixd tileRenderTileProjection(const TileRenderContext* tr)
{
    if (!tr || !drawable(tr) || tr->currentTile < 0)
        return osg::Matrixd::identity();
    // Window pixel u of the tile shows picture pixel x0 + u: normalised x of the picture,
    // 2 x / W - 1, becomes 2 (x - x0) / w - 1 in the tile (w the tile's width).
    const double w = tr->tileWidth, h = tr->tileHeight;
    const double x0 = double(tr->currentColumn) * tr->tileWidthNB - tr->tileBorder;
    const double y0 = double(tr->currentRow) * tr->tileHeightNB - tr->tileBorder;
    const double sx = tr->imageWidth / w, sy = tr->imageHeight / h;
    // Scales first, then shifts. For column 3 of 256 pixel tiles without border in a width of
    // 1000, x0 is 768 and lies at 0.536; times 3.90625 is 2.09375, and the shift of -3.09375 puts
    // it at -1, the tile's left edge.
    return osg::Matrixd::scale(sx, sy, 1)
           * osg::Matrixd::translate((tr->imageWidth - 2 * x0 - w) / w, (tr->imageHeight - 2 * y0 - h) / h, 0);
}

void tileRenderBeginTile(TileRenderContext* tr)
{
    if (!tr || !drawable(tr))
        return;
    // Must come before the glViewport call below, and only at the first tile; later on it would
    // save a tile's viewport instead of the caller's.
    if (tr->currentTile <= 0) {
        glGetIntegerv(GL_VIEWPORT, tr->viewportSave);
        tr->viewportSaved = true;
    }
    tileRenderPlaceTile(tr);
    glViewport(0, 0, tr->currentTileWidth, tr->currentTileHeight);

    GLint matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    // Leaves the identity for the caller to multiply a camera onto, then returns to the matrix
    // mode that was set before.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GLenum(matrixMode));
}

int tileRenderEndTile(TileRenderContext* tr)
{
    if (!tr || !drawable(tr) || tr->currentTile < 0)
        return 0;
    glFlush();
    // The pack settings belong to the context and affect every later read, so they are put back at
    // the end.
    GLint rowLength = 0, skipRows = 0, skipPixels = 0;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);

    const int border = tr->tileBorder;
    if (tr->tileBuffer) {
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        // Reads the full inner size for smaller last tiles too, so the buffer has the same layout
        // each time; the border is left out.
        glReadPixels(border, border, tr->tileWidthNB, tr->tileHeightNB, tr->tileFormat, tr->tileType, tr->tileBuffer);
    }
    if (tr->imageBuffer) {
        // The row length and skips make OpenGL write straight into the tile's place in the image:
        // with 240 inside, row 1 of column 2 skips 240 rows and 480 pixels.
        glPixelStorei(GL_PACK_ROW_LENGTH, tr->imageWidth);
        glPixelStorei(GL_PACK_SKIP_ROWS, tr->currentRow * tr->tileHeightNB);
        glPixelStorei(GL_PACK_SKIP_PIXELS, tr->currentColumn * tr->tileWidthNB);
        glReadPixels(border, border, tr->currentTileWidth - 2 * border, tr->currentTileHeight - 2 * border,
                     tr->imageFormat, tr->imageType, tr->imageBuffer);
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);

    ++tr->currentTile;
    if (tr->currentTile < tr->rows * tr->columns)
        return 1;
    // Nothing was saved if the tiles were only placed, and then the caller's viewport is not
    // touched.
    if (tr->viewportSaved)
        glViewport(tr->viewportSave[0], tr->viewportSave[1], tr->viewportSave[2], tr->viewportSave[3]);
    tr->viewportSaved = false;
    // A further end call now returns 0, and the next begin or place starts at tile 0.
    tr->currentTile = -1;
    return 0;
}

// glRasterPos drops a position outside the view volume, and with it a whole label that merely
// starts beyond a tile's edge. Going through window coordinates keeps the position valid, so the
// part inside the tile is drawn.
void tileRenderRasterPos3f(TileRenderContext* tr, float x, float y, float z)
{
    if (!tr)
        return;
    if (tr->currentTile < 0) {
        glRasterPos3f(x, y, z);
        return;
    }
    double modelView[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    const int32_t viewport[4] = {0, 0, tr->currentTileWidth, tr->currentTileHeight};
    double winX = 0, winY = 0, winZ = 0;
    // OpenGL's column-major arrays are the row-vector matrices of the scene graph as they are.
    if (!projectToWindow(x, y, z, osg::Matrixd(modelView), osg::Matrixd(projection), viewport, winX, winY, winZ))
        return;
    // Both matrices are replaced for a moment by a view in which one unit is one pixel of the
    // tile.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, tr->currentTileWidth, 0.0, tr->currentTileHeight, 0.0, 1.0);
    // The corner (0, 0) lies inside this volume and is therefore accepted. The view looks along -z
    // with depth from 0 to 1, so -winZ comes out as depth winZ again.
    glRasterPos3f(0.0f, 0.0f, float(-winZ));
    // A bitmap of no bits moves the raster position without testing it against the viewport.
    glBitmap(0, 0, 0, 0, float(winX), float(winY), nullptr);
    // Undone in reverse order; the matrix mode is GL_MODELVIEW afterwards.
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

bool ksDumpScreen(const std::string& filename, int width, int height)
{
    if (width <= 0 || height <= 0) {
        KS_LOG(KS_OPENGL, KS_WARN, "screen dump of " << width << " x " << height << " pixels refused");
        return false;
    }
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Reads the current context's frame from its lower left corner, so that context must be
    // current; the 1 packs rows without padding.
    image->readPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, 1);
    if (!image->data())
        return false;
    // OSG picks the writer by the file name's extension, and its success is the result.
    return osgDB::writeImageFile(*image, filename, osgDB::Registry::instance()->getOptions());
}
