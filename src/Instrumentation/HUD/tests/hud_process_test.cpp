// The full HUD in the running program: lined up on CYVR 08R with the full layout, every item
// kind loads and the program flies its frames and ends cleanly.
#include "src/Main/tests/test_support.hpp"

#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class HudProcessTest : public avtest::GlobalsTest
{
};

TEST_F(HudProcessTest, TheFullLayoutLoadsEveryItemKindInTheProgram)
{
    auto display = keelson::platform::VirtualDisplay::start("1024x768x24");
    ASSERT_TRUE(display) << "Xvfb did not start";
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string output;
    const int status = keelson::platform::runProgram(
        {"env", "HOME=" + root.utf8Str(), "AV_HOME=" + home.utf8Str(), "AV_ROOT=" VANESIM_SOURCE_DATA_DIR,
         std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0", "sh", "-c",
         "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE, "--log-level=info", "--enable-hud", "--airport=CYVR",
         "--runway=08R", "--prop:/sim/hud/path[1]=Huds/full.xml", "--max-frames=120"},
        &output);
    EXPECT_EQ(status, 0) << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
    EXPECT_NE(output.find("will load Hud from Huds/full.xml"), std::string::npos);
    for (const char* kind : {"|__label", "|__tape", "|__ladder", "|__gauge", "|__dial", "|__turn-bank-indicator",
                             "|__runway", "|__aiming-reticle"})
        EXPECT_NE(output.find(kind), std::string::npos) << kind;
    EXPECT_EQ(output.find("unsupported!"), std::string::npos);
}

} // namespace
