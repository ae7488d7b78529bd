// The getting-started hints and the first-run page in the built program, under an X server of
// the test's own: shown in an English interface only, once per release, and a page's hints
// stay closed across launches once the user closed them.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

namespace {

using namespace avtest::launcher_process;

class LauncherTipsProcessTest : public LauncherProcessTest
{
protected:
    /// The colour at a point once the window has drawn it `attempts` times in a row the same.
    std::string settledPixel(const std::string& window, int x, int y, const std::string& wanted, int attempts = 100)
    {
        std::string colour;
        for (int attempt = 0; attempt < attempts && colour != wanted; ++attempt)
            colour = pixel(window, x, y);
        return colour;
    }
    /// The colour at a point once two screenshots in a row agree, and it is not `unwanted`.
    std::string pixelOtherThan(const std::string& window, int x, int y, const std::string& unwanted, int attempts = 100)
    {
        std::string colour, before;
        for (int attempt = 0; attempt < attempts && (colour == unwanted || colour != before || colour.empty()); ++attempt) {
            before = colour;
            colour = pixel(window, x, y);
        }
        return colour;
    }
    static constexpr int kBalloonX = 250; // inside the sidebar hint's balloon, right of the sidebar
    static constexpr int kBalloonY = 100;
    static constexpr int kSettingsPageY = 50 + 75 * 4 + 37;
    // The settings hints' balloons (measured on screenshots): the search field's, right of the
    // page's title, then the first section's "Show more" one, below it.
    static constexpr int kSearchBalloonX = 270, kSearchBalloonY = 70, kNextX = 540, kNextY = 108;
    static constexpr int kSectionBalloonX = 300, kSectionBalloonY = 160, kCloseX = 397, kCloseY = 176;
};

TEST_F(LauncherTipsProcessTest, AFreshUserFolderShowsTheFirstRunPageOnce)
{
    (home / "Aerovane" / "Aerovane.ini").remove();
    ChildProcess* program = start({"--launcher"});
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    // The page covers the window in the theme colour, the pages' white included.
    EXPECT_EQ(settledPixel(window, 400, 600, "#1B7AD3"), "#1B7AD3");
    run({"import", "-window", window, (tmp.path() / "first-run.png").utf8Str()});
    dismissFirstRun(window);
    // The summary page shows again (its picture and panel, whatever their colours).
    EXPECT_NE(pixelOtherThan(window, 400, 600, "#1B7AD3"), "#1B7AD3");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);

    program = start({"--launcher"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    EXPECT_NE(pixelOtherThan(window, 400, 600, "#1B7AD3", 3), "#1B7AD3");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");
}

TEST_F(LauncherTipsProcessTest, InEnglishTheSidebarHintShowsAndOnceClosedStaysClosed)
{
    ChildProcess* program = start({"--launcher", "--language=en"});
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher hint shown: sidebar sidebarMenuTip"));
    EXPECT_EQ(settledPixel(window, kBalloonX, kBalloonY, "#1B7AD3"), "#1B7AD3");
    run({"import", "-window", window, (tmp.path() / "sidebar-hint.png").utf8Str()});
    // "Close", centred under the text.
    click(window, 170, 111);
    std::string after = "#1B7AD3";
    for (int attempt = 0; attempt < 100 && after == "#1B7AD3"; ++attempt)
        after = pixel(window, kBalloonX, kBalloonY);
    EXPECT_NE(after, "#1B7AD3");
    EXPECT_EQ(setting("GettingStarted-DontShow/sidebar"), "true");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");

    // The next launch shows the summary page's hint, not the sidebar's again.
    program = start({"--launcher", "--language=en"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher hint shown: summary "));
    EXPECT_EQ(log().find("launcher hint shown: sidebar"), std::string::npos);
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
}

TEST_F(LauncherTipsProcessTest, TheSettingsHintsStepThroughOnFirstShowAndOnceClosedStayClosed)
{
    // The sidebar's and summary's hints were closed in an earlier run.
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app)
        << "[GettingStarted-DontShow]\nsidebar=true\nsummary=true\n";
    ChildProcess* program = start({"--launcher", "--language=en"});
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kSettingsPageY);
    ASSERT_TRUE(waitForLog("launcher hint shown: settings searchSettingsTip"));
    EXPECT_EQ(settledPixel(window, kSearchBalloonX, kSearchBalloonY, "#1B7AD3"), "#1B7AD3");
    EXPECT_NE(pixel(window, kSectionBalloonX, kSectionBalloonY), "#1B7AD3");
    run({"import", "-window", window, (tmp.path() / "settings-hint.png").utf8Str()});
    click(window, kNextX, kNextY);
    EXPECT_EQ(settledPixel(window, kSectionBalloonX, kSectionBalloonY, "#1B7AD3"), "#1B7AD3");
    click(window, kCloseX, kCloseY);
    std::string after = "#1B7AD3";
    for (int attempt = 0; attempt < 100 && after == "#1B7AD3"; ++attempt)
        after = pixel(window, kSectionBalloonX, kSectionBalloonY);
    EXPECT_NE(after, "#1B7AD3");
    EXPECT_EQ(setting("GettingStarted-DontShow/settings"), "true");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");

    program = start({"--launcher", "--language=en"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kSettingsPageY);
    ASSERT_TRUE(waitForLog("launcher page: Settings"));
    for (int attempt = 0; attempt < 20; ++attempt)
        ASSERT_NE(pixel(window, kSearchBalloonX, kSearchBalloonY), "#1B7AD3");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(log().find("launcher hint shown"), std::string::npos);
}

TEST_F(LauncherTipsProcessTest, InGermanNoHintShows)
{
    ChildProcess* program = start({"--launcher", "--language=de"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    EXPECT_NE(log().find("Getting-started hints off"), std::string::npos);
    // Where the English hint's balloon stands the page keeps its own colours.
    for (int attempt = 0; attempt < 20; ++attempt)
        ASSERT_NE(pixel(window, kBalloonX, kBalloonY), "#1B7AD3");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(log().find("launcher hint shown"), std::string::npos);
}

} // namespace
