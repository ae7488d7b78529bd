// The tiled renderer's grid and view volume, and on a real context (a private Xvfb with
// Mesa): a picture drawn tile by tile equals the same picture drawn whole, and the screen
// dump of a window equals what ImageMagick's import reads from the X server.
#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/misc/tests/scratch_folder.hpp"
#include "keelson/scene/util/project_to_window.hpp"
#include "keelson/scene/util/tile_render.hpp"

#include <osg/GraphicsContext>
#include <osgDB/ReadFile>
#include <osgViewer/Version>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Lets a unique_ptr own a context, so a test that leaves early through a failed ASSERT still frees
// it.
struct TileRenderDeleter {
    void operator()(TileRenderContext* tr) const { tileRenderDelete(tr); }
};
using TileRender = std::unique_ptr<TileRenderContext, TileRenderDeleter>;

// Opens no OpenGL context and needs none: the setters and getters touch only the struct, and the
// begin and end calls further down return before they reach OpenGL.
TEST(TileRender, GridViewVolumeAndRefusedSizes)
{
    TileRender tr(tileRenderCreate());
    ASSERT_TRUE(tr);
    // Row and column read as -1 while no tiling is under way, because 0 would name a real tile.
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderCurrentRow), -1);
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderCurrentColumn), -1);
    tileRenderTileSize(tr.get(), 256, 256, 0);
    tileRenderImageSize(tr.get(), 1000, 700);
    // Partly filled tiles count: 1000 / 256 is about 3.9 and 700 / 256 about 2.7, so the grid
    // rounds up to 4 by 3.
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderColumns), 4);
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderRows), 3);
    tileRenderTileSize(tr.get(), 256, 256, 8); // 240 x 240 inside
    // Four tiles of 240 reach only 960 of the 1000 pixels, hence a fifth column; three rows reach
    // 720, enough for 700.
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderColumns), 5);
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderRows), 3);

    // Sizes that would leave no tile are refused; the old ones stay.
    const int refused[][3] = {{0, 256, 0}, {16, 16, 8}, {256, 256, -1}};
    // The first size has no width, in the second the two borders use up all 16 pixels, and the
    // third has a negative border.
    for (const auto& size : refused)
        tileRenderTileSize(tr.get(), size[0], size[1], size[2]);
    tileRenderImageSize(tr.get(), 0, 700);
    // These are the values of the last accepted calls, so a refusal must happen before the first
    // field is written.
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderTileWidth), 256);
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderTileBorder), 8);
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderImageWidth), 1000);

    tileRenderRowOrder(tr.get(), kTileRenderTopToBottom);
    // 114 is neither of the two row orders, so the order set just before has to survive.
    tileRenderRowOrder(tr.get(), 114);
    EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderRowOrder), kTileRenderTopToBottom);

    tileRenderPerspective(tr.get(), 60, 2, 1, 100);
    // Half the height at the near plane is 1 x tan(60 / 2 degrees) = 0.577350; the aspect of 2
    // doubles it to 1.154701 for the half width.
    EXPECT_NEAR(tileRenderGetDouble(tr.get(), kTileRenderTop), 0.577350, 1e-6);
    EXPECT_NEAR(tileRenderGetDouble(tr.get(), kTileRenderBottom), -0.577350, 1e-6);
    EXPECT_NEAR(tileRenderGetDouble(tr.get(), kTileRenderRight), 1.154701, 1e-6);
    EXPECT_NEAR(tileRenderGetDouble(tr.get(), kTileRenderLeft), -1.154701, 1e-6);
    EXPECT_EQ(tileRenderGetDouble(tr.get(), kTileRenderFar), 100);
    // A parameter the getter does not know reads as 0.
    EXPECT_EQ(tileRenderGetDouble(tr.get(), 120), 0);

    // A context that never got an image size draws no tiles; a null context is ignored.
    TileRender empty(tileRenderCreate());
    tileRenderBeginTile(empty.get());
    EXPECT_EQ(tileRenderEndTile(empty.get()), 0);
    tileRenderTileSize(nullptr, 1, 1, 0);
    EXPECT_EQ(tileRenderGet(nullptr, kTileRenderRows), 0);
    EXPECT_EQ(tileRenderEndTile(nullptr), 0);
}

// Opens the contexts and draws the reference picture for the tests below. The drawing helpers work
// on whichever context is current, so openContext has to succeed first.
class TileRenderDrawing : public keelson::testing::DisplaySuite
{
protected:
    static constexpr int kWidth = 1000, kHeight = 700;

    osg::ref_ptr<osg::GraphicsContext> openContext(bool window)
    {
        // The X11 windowing system is registered by the viewer library; asking for its
        // version keeps the library linked.
        EXPECT_NE(osgViewerGetVersion(), nullptr);
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->width = kWidth;
        traits->height = kHeight;
        // An offscreen buffer serves the pixel comparisons; the screen dump needs a real window
        // that another program can read.
        traits->pbuffer = !window;
        traits->windowDecoration = false;
        // The screen dump test hands this name to import to find the window, so the two must stay
        // the same.
        traits->windowName = "tile-render-test";
        // With a single buffer the drawing goes straight to what is shown and read back, so no
        // test has to swap buffers.
        traits->doubleBuffer = false;
        traits->red = traits->green = traits->blue = 8;
        traits->depth = 24;
        osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!gc || !gc->valid())
            return nullptr;
        // The context has to be realized before it can be made current. Either failure gives null,
        // which the callers turn into a failed ASSERT.
        gc->realize();
        if (!gc->makeCurrent())
            return nullptr;
        return gc;
    }

    // The picture, in pixel coordinates of the whole image: boxes on whole pixels, shaded
    // along one axis each (so neither the split into triangles nor the tile's offset moves a
    // pixel from one primitive to another), crossing the tile seams.
    static void drawPicture()
    {
        // Clearing ignores the viewport and wipes the whole buffer, so nothing of the previous
        // tile is left when the next one is drawn.
        glClearColor(0.1f, 0.2f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The boxes all lie at z = 0, where the default depth test would reject the later ones on
        // overlaps; without it the drawing order decides.
        glDisable(GL_DEPTH_TEST);
        glShadeModel(GL_SMOOTH);
        // Colour runs from c0 to c1 along x or along y: alongX decides which of the two colours
        // the corners (x1, y0) and (x0, y1) get.
        const auto box = [](float x0, float y0, float x1, float y1, osg::Vec3 c0, osg::Vec3 c1, bool alongX) {
            glBegin(GL_QUADS);
            glColor3fv(c0.ptr());
            glVertex2f(x0, y0);
            glColor3fv((alongX ? c1 : c0).ptr());
            glVertex2f(x1, y0);
            glColor3fv(c1.ptr());
            glVertex2f(x1, y1);
            glColor3fv((alongX ? c0 : c1).ptr());
            glVertex2f(x0, y1);
            glEnd();
        };
        box(30, 20, 970, 230, {1, 0, 0}, {0, 1, 0}, true);
        box(100, 200, 700, 690, {0, 0, 1}, {1, 1, 0}, false);
        box(600, 120, 1000, 700, {0, 1, 1}, {1, 0, 1}, true);
        // Twelve pixels wide, this box straddles the seam at x = 256 of the grid without a border.
        box(250, 250, 262, 600, {1, 1, 1}, {1, 1, 1}, true);
        // Three pixels high over the full width, so it crosses the seams between all columns.
        box(0, 690, 1000, 693, {1, 1, 1}, {0, 0, 0}, true);
    }

    // The picture in one frame of the whole window.
    static void drawWholePicture()
    {
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel, the same scale the tiles use, which is what makes the two
        // pictures comparable.
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        drawPicture();
        // Waits until the pixels are really drawn, since the screen dump test has another process
        // read them.
        glFinish();
    }

#if defined(__SANITIZE_ADDRESS__)
    // As a member it stays in force while the fixture lives, and so covers the whole test body.
    __lsan::ScopedDisabler driverAllocations; // the GL driver keeps blocks for the process's life
#endif
};

TEST_F(TileRenderDrawing, TiledPictureEqualsThePictureDrawnWhole)
{
    osg::ref_ptr<osg::GraphicsContext> gc = openContext(false);
    ASSERT_TRUE(gc) << "no offscreen context";

    drawWholePicture();
    std::vector<unsigned char> whole(std::size_t(kWidth) * kHeight * 3);
    // The buffer size assumes rows without padding. tileRenderEndTile changes the row length and
    // the skips but not the alignment, so this setting holds for the tiled reads too.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, whole.data());

    // Border 0 gives 4 x 3 tiles and border 8 gives 5 x 3; both row orders must fill the same
    // image.
    for (const int border : {0, 8}) {
        for (const int order : {kTileRenderBottomToTop, kTileRenderTopToBottom}) {
            // Starts at zero, so a tile that was never written shows up as a difference wherever
            // the background should be.
            std::vector<unsigned char> tiled(whole.size(), 0);
            TileRender tr(tileRenderCreate());
            tileRenderTileSize(tr.get(), 256, 256, border);
            tileRenderImageSize(tr.get(), kWidth, kHeight);
            tileRenderImageBuffer(tr.get(), GL_RGB, GL_UNSIGNED_BYTE, tiled.data());
            tileRenderRowOrder(tr.get(), order);
            int tiles = 0;
            bool first = true;
            // The end call reads the tile back and tells whether another follows, so the first
            // tile is begun before there is an answer to test.
            do {
                tileRenderBeginTile(tr.get());
                const int row = tileRenderGet(tr.get(), kTileRenderCurrentRow);
                const int column = tileRenderGet(tr.get(), kTileRenderCurrentColumn);
                // Rows count from the bottom in both orders: with three rows, going from top to
                // bottom starts at row 2.
                if (first)
                    EXPECT_EQ(row, order == kTileRenderTopToBottom ? 2 : 0);
                first = false;
                const int w = tileRenderGet(tr.get(), kTileRenderCurrentTileWidth);
                const int h = tileRenderGet(tr.get(), kTileRenderCurrentTileHeight);
                // The last column and row hold what is left over: 1000 - 3 x 256 = 232 and 700 - 2
                // x 256 = 188.
                if (column == 3 && border == 0)
                    EXPECT_EQ(w, 232);
                if (row == 2 && border == 0)
                    EXPECT_EQ(h, 188);
                // The caller's camera: the tile's part of the picture, its border around it.
                const double left = column * (256 - 2 * border) - border, bottom = row * (256 - 2 * border) - border;
                glMatrixMode(GL_PROJECTION);
                // glOrtho multiplies onto the identity that tileRenderBeginTile loaded. With
                // border 8, column 1 starts at 240 - 8 = 232 and a full tile spans 232 to 488,
                // still one unit per pixel.
                glOrtho(left, left + w, bottom, bottom + h, -1, 1);
                // The modelview matrix is still the identity from drawWholePicture, as beginning a
                // tile resets the projection alone.
                glMatrixMode(GL_MODELVIEW);
                drawPicture();
                ++tiles;
            } while (tileRenderEndTile(tr.get()));
            EXPECT_EQ(tiles, tileRenderGet(tr.get(), kTileRenderRows) * tileRenderGet(tr.get(), kTileRenderColumns));
            // The end of the last tile also ends the tiling, while the grid size stays readable.
            EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderCurrentRow), -1);
            // Counts colour bytes, not pixels. A difference of 1 is allowed because interpolated
            // shades may round differently in a shifted tile.
            std::size_t off = 0;
            for (std::size_t i = 0; i < whole.size(); ++i)
                off += std::abs(int(whole[i]) - int(tiled[i])) > 1;
            EXPECT_EQ(off, 0u) << "border " << border << " order " << order;
        }
    }
    // The viewport is the one before the tiling.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Every round above saved the viewport at its first tile and put it back after its last.
    EXPECT_EQ(viewport[2], kWidth);
    EXPECT_EQ(viewport[3], kHeight);
}

TEST_F(TileRenderDrawing, PlacedTilesShowTheirPartOfAPerspectivePicture)
{
    osg::ref_ptr<osg::GraphicsContext> gc = openContext(false);
    ASSERT_TRUE(gc) << "no offscreen context";
    // The scene graph's cameras keep their own viewport: placing tiles leaves it alone.
    glViewport(0, 0, 256, 256);
    // The fourth and fifth points lie far from the eye and the others near it, so the perspective
    // division differs between them.
    const osg::Matrixd projection = osg::Matrixd::perspective(50, double(kWidth) / kHeight, 1, 1000);
    const int32_t whole[4] = {0, 0, kWidth, kHeight};
    const osg::Vec3d points[] = {{0, 0, -10}, {3.1, -1.7, -8}, {-4.4, 2.9, -9}, {-40, -20, -70}, {0.5, 60, -200}};
    for (const int border : {0, 8}) {
        TileRender tr(tileRenderCreate());
        tileRenderTileSize(tr.get(), 256, 256, border);
        tileRenderImageSize(tr.get(), kWidth, kHeight);
        tileRenderRowOrder(tr.get(), kTileRenderTopToBottom);
        int tiles = 0;
        do {
            // Works out the tile without calling OpenGL and without saving a viewport, which
            // leaves tileRenderEndTile none to restore. With no buffers set, that call reads no
            // pixels either.
            tileRenderPlaceTile(tr.get());
            const int row = tileRenderGet(tr.get(), kTileRenderCurrentRow);
            const int column = tileRenderGet(tr.get(), kTileRenderCurrentColumn);
            if (tiles == 0) {
                EXPECT_EQ(row, 2);
            }
            if (row == 2 && border == 0) {
                EXPECT_EQ(tileRenderGet(tr.get(), kTileRenderCurrentTileHeight), 188);
            }
            // Each point lands in the tile's viewport where it lies in the whole picture,
            // less the tile's corner.
            const double x0 = column * (256 - 2 * border) - border, y0 = row * (256 - 2 * border) - border;
            // With row vectors the left factor applies first: the whole picture's projection, then
            // the scale and shift that pick out the tile.
            const osg::Matrixd tile = projection * tileRenderTileProjection(tr.get());
            // The viewport keeps the full tile size even for the 188 pixel high top row, because
            // the tile projection is built on the full size.
            const int32_t viewport[4] = {0, 0, 256, 256};
            // A point may fall outside the tile at hand; the offset must hold there as well, since
            // the tile step is just a scale and a shift.
            for (const osg::Vec3d& p : points) {
                double wx, wy, wz, tx, ty, tz;
                ASSERT_TRUE(projectToWindow(p.x(), p.y(), p.z(), osg::Matrixd(), projection, whole, wx, wy, wz));
                ASSERT_TRUE(projectToWindow(p.x(), p.y(), p.z(), osg::Matrixd(), tile, viewport, tx, ty, tz));
                EXPECT_NEAR(tx, wx - x0, 1e-6) << "tile " << row << ", " << column;
                EXPECT_NEAR(ty, wy - y0, 1e-6) << "tile " << row << ", " << column;
                // Depth must not change, or tiles would clip and sort differently from the whole
                // picture.
                EXPECT_NEAR(tz, wz, 1e-9);
            }
            ++tiles;
        } while (tileRenderEndTile(tr.get()));
        EXPECT_EQ(tiles, tileRenderGet(tr.get(), kTileRenderRows) * tileRenderGet(tr.get(), kTileRenderColumns));
        EXPECT_TRUE(tileRenderTileProjection(tr.get()) == osg::Matrixd::identity()) << "after the last tile";
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 256);
    EXPECT_EQ(viewport[3], 256);
}

TEST_F(TileRenderDrawing, ScreenDumpEqualsWhatImportReads)
{
    osg::ref_ptr<osg::GraphicsContext> gc = openContext(true);
    ASSERT_TRUE(gc) << "no window";
    // This window has a single buffer, so the picture is on screen without a swap.
    drawWholePicture();

    keelson::testing::ScratchFolder scratch;
    const std::string dump = scratch / "dump.png", imported = scratch / "import.png";
    ASSERT_TRUE(ksDumpScreen(dump, kWidth, kHeight));
    // import runs as a separate process and reads the window from the X server, independently of
    // OpenGL; 0 is its exit status for success.
    ASSERT_EQ(keelson::testing::runTool("import -window tile-render-test " + keelson::testing::quoted(imported)), 0);
    osg::ref_ptr<osg::Image> a = osgDB::readImageFile(dump), b = osgDB::readImageFile(imported);
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    ASSERT_EQ(a->s(), b->s());
    ASSERT_EQ(a->t(), b->t());
    // The comparison below takes three bytes per pixel, so the imported file must not come back as
    // grey or with alpha.
    ASSERT_EQ(b->getPixelFormat(), GLenum(GL_RGB));
    std::size_t off = 0;
    // Comparing row by row leaves out any padding at the row ends, which the two images may have
    // differently.
    for (int y = 0; y < a->t(); ++y)
        off += std::memcmp(a->data(0, y), b->data(0, y), 3 * std::size_t(a->s())) != 0;
    EXPECT_EQ(off, 0u) << "rows that differ";

    // A width of 0 is refused before any pixel is read.
    EXPECT_FALSE(ksDumpScreen(scratch / "nothing.png", 0, 10));
}

} // namespace
