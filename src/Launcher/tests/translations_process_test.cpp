// The launcher's languages through the program: --language picks a compiled-in translation
// (a region falls back to its language), the pages then show its texts, and a language without
// one is said so and leaves the English texts.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

namespace {

using namespace avtest::launcher_process;

TEST_F(LauncherProcessTest, TheChosenLanguagesTranslationIsLoadedAndThePagesUseIt)
{
    struct Case {
        const char* language;
        const char* message;
        const char* settingsTitle;
    };
    const Case cases[] = {
        {"de", "Loaded translations based on --language from: \"Aerovane_de\"", "Einstellungen"},
        {"de-AT", "Loaded translations based on --language from: \"Aerovane_de_AT\"", "Einstellungen"},
        {"xx", "--language was set, but no translations found at: \"Aerovane_xx\"", "Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ChildProcess* program = start({"--launcher", std::string("--language=") + c.language});
        const std::string window = waitForWindow(kTitle);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(waitForLog("launcher: window shown"));
        click(window, 50, 50 + 75 * 4 + 37);
        ASSERT_TRUE(waitForLog("launcher page: "));
        openMenuItem(window, kQuitY);
        EXPECT_EQ(program->wait(), 0);
        const std::string text = log();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("launcher page: ") + c.settingsTitle), std::string::npos);
        EXPECT_EQ(text.find("Failed to load default (en) translations"), std::string::npos);
    }
}

} // namespace
