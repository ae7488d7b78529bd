// The map drawn with real GL into a pbuffer on the test's own X server: the frames whose
// still layer comes from the offscreen image, redrawn or shifted, show what drawing every
// symbol straight onto the map shows, through pans, zooms, an aircraft that moves and a
// navaid that appears, while the copy lays only the image's tiles that hold symbols.

#include "src/GUI/map/map_widget.hpp"
#include "src/GUI/map/tests/map_gl_fixture.hpp"
#include "src/Navaids/navaid_loader.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 420, kHeight = 320;

using Image = std::vector<std::array<uint8_t, 3>>;

/// Pixels of `a` unlike the background that `b` shows nowhere within `reach` pixels.
int unmatched(const Image& a, const Image& b, int reach)
{
    const std::array<uint8_t, 3> background = a[0];
    int missing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto& colour = a[y * kWidth + x];
            if (colour == background)
                continue;
            bool found = false;
            for (int dy = -reach; dy <= reach && !found; ++dy)
                for (int dx = -reach; dx <= reach && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    found = u >= 0 && v >= 0 && u < kWidth && v < kHeight && b[v * kWidth + u] == colour;
                }
            missing += !found;
        }
    return missing;
}

int countColour(const Image& image, std::array<uint8_t, 3> colour)
{
    int n = 0;
    for (const auto& c : image)
        n += c == colour;
    return n;
}

class MapLayerTest : public maptest::GLTest
{
protected:
    void SetUp() override
    {
        startGL(kWidth, kHeight);
        if (HasFatalFailure())
            return;
        puSetDefaultFonts(*font, *font);
        addNavaid("3 49.19 -123.17 0 11590 130 0.0 YVR VANCOUVER VOR");
        addNavaid("3 49.195 -123.19 0 11300 130 0.0 OTH OTHER VOR");
        addNavaid("2 49.186 -123.186 0 350 25 0.0 VR VANCOUVER NDB");
        props()->setDoubleValue("/position/longitude-deg", -123.18);
        props()->setDoubleValue("/position/latitude-deg", 49.19);
        AVPUIDialog* dialog = open("<name>map-gl</name><x>0</x><y>0</y><width>420</width><height>320</height>"
                                   "<map><name>m</name><x>10</x><y>10</y><width>400</width><height>300</height>"
                                   "<property>/test/map</property></map>");
        map = dialog ? dynamic_cast<MapWidget*>(find(dialog, "m")) : nullptr;
        ASSERT_TRUE(map);
        map->settings()->setIntValue("zoom", 9); // 8 m a pixel
        map->settings()->setBoolValue("draw-navaids", true);
    }
    void TearDown() override
    {
        map = nullptr; // closed with the GUI, the context still current
        GLTest::TearDown();
    }
    void addNavaid(const std::string& line)
    {
        NavaidDatReader reader;
        ASSERT_GT(reader.parseNavaidLine(line, "nav.dat", ++lines, AVPositioned::INVALID, 810), 0) << line;
    }
    /// One drawn frame with or without the image (and with the items' labels of the last
    /// walk, or walked anew); its pixels.
    Image frame(bool image, bool reuseLabels = true)
    {
        map->layerCache().setEnabled(image);
        map->setItemLabelReuse(reuseLabels);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.3f, 0.3f, 0.35f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        map->draw(0, 0);
        glFinish();
        Image pixels(kWidth * kHeight);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    void drag(int dx, int dy)
    {
        const int x = map->getABox()->min[0] + 200, y = map->getABox()->min[1] + 150;
        map->doHit(PU_LEFT_BUTTON, PU_DOWN, x, y);
        map->doHit(PU_LEFT_BUTTON, PU_DRAG, x + dx, y + dy);
        map->doHit(PU_LEFT_BUTTON, PU_UP, x + dx, y + dy);
    }

    MapWidget* map = nullptr;
    uint32_t lines = 0;
};

TEST_F(MapLayerTest, FramesFromTheImageShowWhatDrawingEverySymbolShows)
{
    enum Expect { rebuilt, same, shifted };
    const struct {
        const char* step;
        std::function<void()> change;
        Expect expect;
    } steps[] = {
        {"first frame", [] {}, rebuilt},
        {"nothing changed", [] {}, same},
        {"pan by 3, 2", [this] { drag(3, 2); }, shifted},
        {"pan by 40, -30", [this] { drag(40, -30); }, shifted},
        {"pan beyond the margin", [this] { drag(-150, 0); }, rebuilt},
        {"zoom in", [this] { map->zoomStepIn(); }, rebuilt},
        {"back on the aircraft",
         [this] { map->settings()->setBoolValue("centre-on-aircraft", true); }, rebuilt},
        {"the aircraft moves 20 m",
         [this] { props()->setDoubleValue("/position/latitude-deg", 49.19018); }, shifted},
        {"a navaid appears", [this] { addNavaid("3 49.192 -123.182 0 11700 130 0.0 NEW NEW VOR"); },
         rebuilt},
        {"heading up", [this] { map->settings()->setBoolValue("aircraft-heading-up", true); }, same},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.change();
        map->update();
        const int before = map->layerCache().rebuilds();
        const Image fromImage = frame(true);
        const bool redrawn = map->layerCache().rebuilds() > before;
        // A handful of navaids: the copy lays their tiles, not the whole widget.
        if (map->layerCache().usedImage())
            EXPECT_LT(map->layerCache().copiedPixels(), 400 * 300 / 4);
        const Image direct = frame(false);
        ASSERT_EQ(map->layerCache().rebuilds(), before + (redrawn ? 1 : 0));
        EXPECT_GT(countColour(direct, {0, 0, 255}), 20) << "the VORs are not drawn";
        if (s.expect == rebuilt)
            EXPECT_TRUE(redrawn);
        else
            EXPECT_FALSE(redrawn);
        if (s.expect == shifted) {
            // Whole pixels of shift against the projection's fractions: within a pixel.
            EXPECT_EQ(unmatched(direct, fromImage, 1), 0);
            EXPECT_EQ(unmatched(fromImage, direct, 1), 0);
        } else {
            EXPECT_EQ(unmatched(direct, fromImage, 0), 0);
            EXPECT_EQ(unmatched(fromImage, direct, 0), 0);
        }
    }
    EXPECT_FALSE(map->layerCache().usedImage()); // heading up draws straight onto the map
}

// A frame whose items and view are the last frame's queues the labels the last walk found:
// it must draw what walking every item draws, also after the view, the items or the labels
// themselves (cleared when the headings turn magnetic) changed.
TEST_F(MapLayerTest, LabelsOfAStillFrameAreTheLabelsAWalkFinds)
{
    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"first frame", [] {}},
        {"nothing changed", [] {}},
        {"pan by 3, 2", [this] { drag(3, 2); }},
        {"zoom in", [this] { map->zoomStepIn(); }},
        {"a navaid appears", [this] { addNavaid("3 49.1905 -123.1805 0 11700 130 0.0 NEW NEW VOR"); }},
        {"headings turn magnetic", [this] { map->settings()->setBoolValue("magnetic-headings", false); }},
        {"back on the aircraft", [this] { map->settings()->setBoolValue("centre-on-aircraft", true); }},
        {"the aircraft moves 20 m", [this] { props()->setDoubleValue("/position/latitude-deg", 49.19018); }},
        {"heading up", [this] { map->settings()->setBoolValue("aircraft-heading-up", true); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.change();
        map->update();
        const Image changed = frame(true);
        const Image still = frame(true);
        const Image walked = frame(true, false);
        EXPECT_GT(countColour(walked, {204, 204, 204}), 20) << "no label is drawn";
        EXPECT_TRUE(changed == walked);
        EXPECT_TRUE(still == walked);
    }
}

} // namespace
