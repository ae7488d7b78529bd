// The aircraft model's effects are the sound library's effects group once this library is
// linked: registered with the sound manager, placed by what the model tells them, released
// on unbind.
#include "src/Model/aircraft_fx.hpp"
#include "src/Sound/av_fx.hpp"

#include "src/Sound/tests/sound_fixture.hpp"

#include <gtest/gtest.h>

using avsoundtest::SoundManagerTest;

TEST_F(SoundManagerTest, TheAircraftModelsEffectsAreTheSoundGroup)
{
    start();
    const KSPath folder = data / "Aircraft" / "kite";
    avtest::writeFile(folder / "placeholder", "");
    avsoundtest::makeTone(folder, "engine.wav", 220, "0.5");
    avtest::writeFile(folder / "kite-sound.xml",
                      "<PropertyList><fx><engine><name>engine</name><mode>looped</mode><path>engine.wav</path>"
                      "</engine></fx></PropertyList>");
    props()->setStringValue("/sim/sound/path", "Aircraft/kite/kite-sound.xml");
    props()->setBoolValue("/sim/sound/effects/enabled", true);
    props()->setDoubleValue("/sim/sound/effects/volume", 1.0);

    KSSharedPtr<AVAircraftFX> effects = avMakeAircraftFX("fx");
    effects->init();
    auto* group = dynamic_cast<AVFX*>(mgr->find("fx"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->sounds().size(), 1u);

    effects->setPosition(kAircraft);
    effects->setVelocity(KSVec3<double>(10, 0, 0));
    effects->setAtmosphere(15.0f, 0.4f, 101.0f);
    frames(3);
    EXPECT_TRUE(group->is_playing("engine"));
    EXPECT_EQ(effects->position().getLatitudeDeg(), kAircraft.getLatitudeDeg());

    effects->unbind();
    EXPECT_FALSE(mgr->exists("fx"));
}
