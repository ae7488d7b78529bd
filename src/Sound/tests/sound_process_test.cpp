// The real program runs its sound subsystem on OpenAL Soft's silent device, started once the
// scenery has loaded.
#include "src/Main/tests/program_environment.hpp"

#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/process.hpp"

#include <string>
#include <vector>

#ifdef VANESIM_EXECUTABLE

namespace {

// Each test runs the simulator itself without a GUI for a limited number of frames, then judges it
// by its exit status and the text it printed. Between them they cover sound on the null driver, a
// machine with no audio device, and an aircraft sound file with a bad number. The process is
// separate, so messages in the captured output are the only view of the sound subsystem, and their
// wording is part of what is tested.
class SoundProcessTest : public avtest::ProgramEnvironmentTest
{
};

TEST_F(SoundProcessTest, TheProgramStartsSoundOnTheNullDevice)
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {"env", "ALSOFT_DRIVERS=null", VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=120", "--log-level=info",
         "--prop:/sim/frame-rate-throttle-hz=0"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Initializing OpenAL sound manager"), std::string::npos) << output;
    EXPECT_NE(output.find("Sound active: OpenAL Soft by OpenAL Community"), std::string::npos) << output;
}

TEST_F(SoundProcessTest, WithoutAnAudioDeviceTheProgramSaysOnceThatSoundIsOff)
{
    std::vector<keelson::platform::DirectoryEntry> cards;
    // ALSA names playback devices like pcmC0D0p and capture devices like pcmC0D0c, so the trailing
    // p skips the test only where something can play.
    if (keelson::platform::listDirectory("/dev/snd", "pcmC*p", cards) == 0 && !cards.empty())
        GTEST_SKIP() << "this machine has a sound card";
    if (keelson::platform::pathExists("/dev/dsp"))
        GTEST_SKIP() << "this machine has a sound device";
    // No sound server either: the runtime folder is an empty one of the test's.
    std::string output;
    // Variables inherited from the caller could select a driver or point at a sound server, so env
    // removes them for the child.
    const int status = keelson::platform::runProgram(
        {"env", "-u", "ALSOFT_DRIVERS", "-u", "ALSOFT_CONF", "-u", "PULSE_SERVER", "-u", "AUDIODEV",
         "XDG_RUNTIME_DIR=" + root.utf8Str(), VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=60",
         "--prop:/sim/frame-rate-throttle-hz=0"},
        &output);
    EXPECT_EQ(status, 0) << output;
    size_t said = 0;
    // The search resumes one character after each hit, so a repeated message is counted, not just
    // found.
    for (size_t at = output.find("Sound is off: no audio device"); at != std::string::npos;
         at = output.find("Sound is off: no audio device", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << output;
    for (const char* chatter : {"ALSA lib", "AL lib:", "[ALSOFT]", "audio device not available"})
        EXPECT_EQ(output.find(chatter), std::string::npos) << chatter << "\n" << output;
}

// An aircraft's sound file with a position that is not a number: the run names the file and
// the element once, drops that sound, and goes on without an alert a frame.
TEST_F(SoundProcessTest, ASoundOfTheAircraftWithANumberThatIsNotFiniteIsRefusedOnce)
{
    const std::string sounds = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Sounds/";
    // Only the engine's x position is bad. The click beside it is valid, so the file as a whole
    // still has something to load.
    avtest::writeFile(root / "craft" / "kite" / "Sounds" / "kite-sound.xml",
                      "<PropertyList><fx>"
                      "<engine><name>engine</name><mode>looped</mode><path>" + sounds + "engine.wav</path>"
                      "<position><x>nan</x></position></engine>"
                      "<click><name>click</name><path>" + sounds + "click.wav</path>"
                      "<property>/controls/gear/gear-down</property></click>"
                      "</fx></PropertyList>");
    std::string output;
    const int status = keelson::platform::runProgram(
        {"env", "ALSOFT_DRIVERS=null", VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=300",
         "--prop:/sim/frame-rate-throttle-hz=0", "--av-aircraft=" + (root / "craft").utf8Str(),
         "--prop:/sim/sound/path=Aircraft/kite/Sounds/kite-sound.xml"},
        &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("kite-sound.xml': sound 'engine': element /fx/engine/position/x is not a finite number"),
              std::string::npos)
        << output;
    // Over 300 frames one alert is expected in total: a second would mean that the bad sound is
    // tried again or that the click is refused too.
    size_t alerts = 0;
    for (size_t at = output.find("[ALRT]:sound"); at != std::string::npos; at = output.find("[ALRT]:sound", at + 1))
        ++alerts;
    EXPECT_EQ(alerts, 1u) << output;
}

} // namespace

#endif
