// What the simulator's sound tests share: a global state in a folder of its own with the
// sound settings the defaults file gives, the "sound" subsystem on OpenAL Soft's loopback
// device, and frames driven by the test (listener placed, groups updated, the frame's sound
// rendered and kept), so what the listener hears is measured without a sound card or real
// time passing.
#pragma once

#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Sound/soundmanager.hpp"

#include "keelson/sound/tests/sound_test_support.hpp"
#include "keelson/sound/wav_writer.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace avsoundtest {

constexpr unsigned kRate = 44100;
constexpr unsigned kFramesPerUpdate = 735;  // 1/60 s
constexpr double kFrame = 1.0 / 60;

/// A sox-made sine of `hz` for `seconds`, 16-bit mono at 22050 Hz, in `folder`.
inline KSPath makeTone(const KSPath& folder, const std::string& name, int hz, const std::string& seconds)
{
    const KSPath out = folder / name;
    int status = 0;
    soundtest::run({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", out.utf8Str(), "synth", seconds, "sine",
                    std::to_string(hz), "vol", "0.5"},
                   &status);
    EXPECT_EQ(status, 0) << "sox could not make " << name;
    return out;
}

/// RMS of interleaved stereo samples in [from, from + length) seconds, full scale 1.
inline double rms(const std::vector<int16_t>& capture, double from, double length)
{
    const size_t begin = size_t(from * kRate) * 2, end = std::min(capture.size(), size_t((from + length) * kRate) * 2);
    double sum = 0;
    for (size_t i = begin; i < end; ++i)
        sum += double(capture[i]) * capture[i];
    return end > begin ? std::sqrt(sum / double(end - begin)) / 32768.0 : 0.0;
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

class SoundManagerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        soundtest::workDir();
        avtest::GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        KSPropertyNode* p = props();
        p->setBoolValue("/sim/sound/working", true);
        p->setBoolValue("/sim/sound/enabled", true);
        p->setDoubleValue("/sim/sound/volume", 1.0);
        p->setStringValue("/sim/sound/device-name", "");
        p->setBoolValue("/sim/freeze/master", false);
        p->setBoolValue("/sim/sceneryloaded", true);
        mgr = new AVSoundManager;
        mgr->use_loopback(kRate);
        mgr->setEyeSource([this](AVListenerEye& e) {
            e = eye;
            return true;
        });
        eye.geod = kAircraft;
        eye.position = KSVec3<double>::fromGeod(kAircraft);
    }

    void TearDown() override
    {
        if (mgr) {
            mgr->shutdown();
            mgr = nullptr;
        }
        avtest::GlobalsTest::TearDown();
    }

    /// The manager made and initialised, its fade-in run through, as start-up leaves it.
    void start(bool fadeIn = true)
    {
        globals->addSubsystem("sound", mgr.get(), KSSubsystemMgr::SOUND);
        mgr->init();
        ASSERT_TRUE(mgr->has_device());
        if (fadeIn)
            frames(int(5.0 / kFrame) + 1);
    }

    /// One frame of the sound group: the sound manager updated, then its sound rendered.
    void frame(std::vector<int16_t>* capture = nullptr, double dt = kFrame)
    {
        mgr->update(dt);
        std::vector<int16_t> out(2 * size_t(std::lround(dt * kRate)));
        mgr->render(out.data(), unsigned(out.size() / 2));
        if (capture)
            capture->insert(capture->end(), out.begin(), out.end());
    }
    void frames(int n, std::vector<int16_t>* capture = nullptr)
    {
        for (int i = 0; i < n; ++i)
            frame(capture);
    }

    /// Writes a capture for sox.
    KSPath write(const std::string& name, const std::vector<int16_t>& capture)
    {
        const KSPath path = root / name;
        EXPECT_TRUE(ksWriteWav(path, capture, 2, kRate));
        return path;
    }

    const KSGeod kAircraft = KSGeod::fromDegM(-123.18, 49.19, 100.0);
    AVListenerEye eye;
    KSSharedPtr<AVSoundManager> mgr;
};

} // namespace avsoundtest
