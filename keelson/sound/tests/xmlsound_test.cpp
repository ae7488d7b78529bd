// Sounds of a sound configuration file driven frame by frame: their triggers, timers and the
// volume and pitch their terms give. The group has no manager, so nothing is heard and a
// sample's play flag is exactly what the sound asked for; a once sample's end is what the
// group reports when the source ran out, done here by stopping the sample.
#include "keelson/sound/xmlsound.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_io.hpp"

#include "sound_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Gives each test its own property tree and sample group, so values and sample names do not leak
// between tests. Sounds live in the test bodies and are gone before these members are destroyed.
class XmlSoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A static local, so sox runs once per process and later tests share the file.
        static const KSPath made = soundtest::makeSine("xml-tone.wav", {"-c", "1", "-b", "16"}, "0.2");
        tone = made;
        group = new KSSampleGroup;
    }

    /// A sound made from the body of one sound entry; its file is the test tone unless the
    /// body names one.
    std::unique_ptr<KSXmlSound> load(const std::string& body, bool expectLoaded = true)
    {
        // The fx/sound nesting is what the error tests see in their element paths, such as
        // /fx/sound/position/x.
        std::string text = "<PropertyList><fx><sound>";
        // A plain text search: a body with its own path element gets no second one. The tone is
        // named by file name alone and found through the directory handed to init.
        if (body.find("<path>") == std::string::npos)
            text += "<path>" + tone.file() + "</path>";
        text += body + "</sound></fx></PropertyList>";
        KSPropertyNode_ptr config(new KSPropertyNode);
        readProperties(text.c_str(), int(text.size()), config.get());
        auto sound = std::make_unique<KSXmlSound>();
        const bool ok = sound->init(root.get(), config->getNode("fx/sound"), group.get(), nullptr, tone.dirPath());
        // A mismatch is only recorded and the sound is returned either way, so a test can inspect
        // one that failed to load. An exception from init passes straight through to the caller.
        EXPECT_EQ(ok, expectLoaded) << body;
        return sound;
    }

    // Writes to the tree the sounds were initialised with, so the next update sees the value.
    void set(const char* path, double value) { root->setDoubleValue(path, value); }

    KSPath tone;
    KSPropertyNode_ptr root = new KSPropertyNode;
    KSSampleGroup_ptr group;
};

// Checks the lists twice: through evaluate, which gives the unclamped value, and through update,
// which clamps it on the way to the sample.
TEST_F(XmlSoundTest, TermsGiveTheVolumeAndPitch)
{
    // Each case: one list of terms (wrapped as volume, then as pitch) and the values the
    // list evaluates to, with /in at 0.3.
    struct Case {
        const char* name;
        const char* terms;
        double volume;
        double pitch;
    };
    // The plain cases show the rule: scaled inputs are multiplied, then the offsets added, with a
    // pitch offset of 1 where none is given. For /neg at -16, sqrt gives 4 and abs 16, so the
    // volume is 64 and the pitch 64 + 2 = 66. In offset mode the volume adds 0.3 to the offset of
    // 1, while the pitch subtracts it and gets 0.7.
    const Case cases[] = {
        {"offset mode adds the scaled input to the offset",
         "<T><property>/in</property><factor>-1</factor><offset>1</offset></T>", 1.3, 0.7},
        {"a plain factor scales the input", "<T><property>/in</property><factor>2</factor></T>", 0.6, 1.6},
        {"a factor of -0 is a plain one",
         "<T><property>/in</property><factor>-0</factor><min>0.5</min><offset>0.25</offset></T>", 0.75, 0.75},
        {"inv of zero", "<T><property>/zero</property><type>inv</type><factor>1e-99</factor></T>", 1.0, 2.0},
        {"a negative sum in offset mode is skipped for volume only",
         "<T><property>/in</property><factor>-1</factor><offset>-1</offset></T>", 1.0, -1.3},
        {"sqrt and abs", "<T><property>/neg</property><type>sqrt</type></T>"
                         "<T><property>/neg</property><type>abs</type></T>",
         64.0, 66.0},
        {"min and max clamp", "<T><property>/in</property><min>0.5</min></T>"
                              "<T><property>/neg</property><type>abs</type><max>2</max></T>",
         1.0, 3.0},
        {"a maximum below the minimum is dropped", "<T><property>/in</property><min>0.5</min><max>0.4</max></T>",
         0.5, 1.5},
        {"an unknown function passes the input", "<T><property>/in</property><type>cube</type></T>", 0.3, 1.3},
        {"a property term after an expression is skipped",
         "<T><expression><value>0.5</value></expression></T><T><property>/in</property></T>", 0.5, 0.5},
        {"a property term before an expression counts",
         "<T><property>/in</property></T><T><expression><value>0.5</value></expression></T>", 0.15, 1.15},
        {"a negative expression is skipped for volume only",
         "<T><expression><value>-2</value></expression></T>", 1.0, -2.0},
        {"six terms: only five count",
         "<T><factor>0.5</factor></T><T><factor>0.5</factor></T><T><factor>0.5</factor></T>"
         "<T><factor>0.5</factor></T><T><factor>0.5</factor></T><T><factor>0.5</factor></T>",
         1.0 / 32, 1.0 / 32 + 5},
        {"no terms", "", 1.0, 1.0},
    };
    set("/in", 0.3);
    set("/zero", 0.0);
    set("/neg", -16.0);
    for (const Case& c : cases) {
        std::string volume = c.terms, pitch = c.terms;
        // "T>" ends both the opening and the closing tag, so replacing its T renames both. The
        // loop ends because neither "volume>" nor "pitch>" contains "T>".
        for (std::string* text : {&volume, &pitch})
            for (size_t at; (at = text->find("T>")) != std::string::npos;)
                text->replace(at, 1, text == &volume ? "volume" : "pitch");
        auto sound = load(volume + pitch);
        EXPECT_NEAR(sound->evaluate(sound->volume_terms(), false), c.volume, 1e-9) << c.name;
        EXPECT_NEAR(sound->evaluate(sound->pitch_terms(), true), c.pitch, 1e-9) << c.name;
        // The frame's own walk (a property-only list has a packed copy) reaches the sample
        // with the same values, in the sample's ranges.
        sound->update(0.1);
        // The sample holds a volume from 0 to 1 and a pitch from 0.01 to 2, so 64 arrives as 1, 66
        // as 2 and -1.3 as 0.01.
        EXPECT_FLOAT_EQ(sound->get_sample()->get_volume(), std::clamp(float(c.volume), 0.0f, 1.0f)) << c.name;
        EXPECT_FLOAT_EQ(sound->get_sample()->get_pitch(), std::clamp(float(c.pitch), 0.01f, 2.0f)) << c.name;
        // The next case starts with an empty group, so its sample cannot meet one of the same
        // name, which would be refused.
        group = new KSSampleGroup;
    }
    EXPECT_EQ(KSXmlSound::transfer_function("inv")(0.0), 1e99);
    EXPECT_EQ(KSXmlSound::transfer_function("log")(0.0), -9.0);
    EXPECT_NEAR(KSXmlSound::transfer_function("ln")(0.0), std::log(1e-9), 1e-12);
    // The linear type has no function at all, so a caller must check for null before calling the
    // result.
    EXPECT_EQ(KSXmlSound::transfer_function("lin"), nullptr);
}

TEST_F(XmlSoundTest, UpdateClipsTheVolumeAndClampsThePitch)
{
    set("/engine/rpm", 1.0);
    // With rpm at 1 the volume comes to 1 + 0.4 = 1.4 and the pitch to 1 * 3 + 1 = 4, both past
    // the sample's range.
    auto sound = load("<mode>looped</mode><property>/engine/rpm</property>"
                      "<volume><property>/engine/rpm</property><offset>0.4</offset></volume>"
                      "<pitch><property>/engine/rpm</property><factor>3</factor></pitch>");
    // Created after the load, so it holds only what update logs, down to debug level.
    soundtest::LogCapture log(KS_DEBUG);
    sound->update(0.1);
    const std::vector<soundtest::LoggedMessage> messages = log.take();
    bool clipped = false;
    for (const soundtest::LoggedMessage& m : messages)
        clipped |= m.text.find("1.4  ->  clipping to 1.0") != std::string::npos;
    EXPECT_TRUE(clipped);
    EXPECT_FLOAT_EQ(sound->get_sample()->get_volume(), 1.0f);
    EXPECT_FLOAT_EQ(sound->get_sample()->get_pitch(), 2.0f);  // 4 clamped to the sample's top
    EXPECT_TRUE(sound->get_sample()->is_playing());
    EXPECT_TRUE(sound->get_sample()->is_looping());

    // A term that gives no number is skipped in the volume (as a negative one is) and
    // leaves the pitch at 1, instead of handing OpenAL a value it refuses at every frame.
    set("/engine/rpm", std::nan(""));
    sound->update(0.1);
    EXPECT_EQ(sound->get_sample()->get_volume(), 1.0f);
    EXPECT_EQ(sound->get_sample()->get_pitch(), 1.0f);
}

// The trigger is on for any value other than 0, so negative and tiny ones count as well.
TEST_F(XmlSoundTest, PropertyTriggerStopsOnlyAtExactlyZero)
{
    auto sound = load("<mode>looped</mode><property>/t</property>");
    struct Step {
        double value;
        bool playing;
    };
    // The order matters: each 0 follows a state that must be left or kept silent, and the last
    // step shows that a stopped loop starts again.
    const Step steps[] = {{0, false}, {-0.5, true}, {2, true}, {0, false}, {1e-9, true}};
    for (const Step& s : steps) {
        set("/t", s.value);
        sound->update(0.1);
        EXPECT_EQ(sound->get_sample()->is_playing(), s.playing) << s.value;
        EXPECT_EQ(sound->is_active(), s.playing) << s.value;
    }
}

TEST_F(XmlSoundTest, ConditionTriggerAndNoTrigger)
{
    // The message comes from init, so the capture must exist before the load.
    soundtest::LogCapture log(KS_DEBUG);
    auto always = load("<name>wind</name><mode>looped</mode>");
    EXPECT_EQ(log.count("  Neither a condition nor a property specified in section: wind"), 1u);
    // With neither trigger given, the sound plays from the first frame on.
    for (int i = 0; i < 3; ++i) {
        always->update(1.0);
        EXPECT_TRUE(always->get_sample()->is_playing());
    }

    // A condition decides alone: the property beside it stays 0.
    auto gated = load("<name>gated</name><mode>looped</mode><property>/p</property>"
                      "<condition><greater-than><property>/speed</property><value>10</value></greater-than></condition>");
    set("/speed", 5);
    gated->update(0.1);
    EXPECT_FALSE(gated->get_sample()->is_playing());
    set("/speed", 20);
    gated->update(0.1);
    EXPECT_TRUE(gated->get_sample()->is_playing());
    set("/speed", 5);
    gated->update(0.1);
    EXPECT_FALSE(gated->get_sample()->is_playing());
}

TEST_F(XmlSoundTest, OncePlaysOncePerRisingTrigger)
{
    // No mode is given, so this also shows that a sound plays once by default.
    auto click = load("<name>click</name><property>/gear-down</property>");
    KSSoundSample* sample = click->get_sample();
    set("/gear-down", 1);
    click->update(0.1);
    EXPECT_TRUE(sample->is_playing());
    EXPECT_FALSE(sample->is_looping());
    sample->stop();  // the click ran out
    for (int i = 0; i < 5; ++i) {
        click->update(0.1);
        EXPECT_FALSE(sample->is_playing()) << "restarted while the trigger held";
    }
    // Five held frames of 0.1 s; the frame that started the click is not counted. The steps are
    // not exact in binary, hence the tolerance.
    EXPECT_NEAR(click->get_stop_timer(), 0.5, 1e-9);
    set("/gear-down", 0);
    // The sound has to see the 0 in a frame of its own. Without this update the trigger would look
    // held and the click would stay silent.
    click->update(0.1);
    set("/gear-down", 1);
    click->update(0.1);
    EXPECT_TRUE(sample->is_playing()) << "a new rising edge plays again";
}

TEST_F(XmlSoundTest, InTransitStopsAfterMoreThanATenthOfEqualReadings)
{
    auto motor = load("<name>flaps</name><mode>in-transit</mode><property>/flaps</property>");
    KSSoundSample* sample = motor->get_sample();
    motor->start();
    // A power of two, so the sums are exact: three equal readings make 0.09375, still within 0.1,
    // and the fourth makes 0.125.
    constexpr double dt = 1.0 / 32;
    double flaps = 0.0;
    // Every call writes a new value, so the next update sees a change; an update without a call
    // before it is an equal reading.
    auto move = [&] { set("/flaps", flaps += 0.05); };
    for (int i = 0; i < 5; ++i) {
        move();
        motor->update(dt);
        EXPECT_TRUE(sample->is_playing()) << "moving, frame " << i;
    }
    // Equal readings add their steps to the stopping time while it is at most 0.1 s: four
    // frames of 1/32 s hold the sound (0.125 s), the fifth stops it.
    for (int i = 0; i < 4; ++i) {
        motor->update(dt);
        EXPECT_TRUE(sample->is_playing()) << "equal reading " << i;
    }
    motor->update(dt);
    EXPECT_FALSE(sample->is_playing());
    EXPECT_FALSE(motor->is_active());

    // It starts again with the next change; a change inside the grace time starts the
    // grace over.
    move();
    motor->update(dt);
    EXPECT_TRUE(sample->is_playing());
    for (int i = 0; i < 3; ++i)
        motor->update(dt);
    // The three readings before this left the stopping time at 0.09375. If the change did not
    // clear it, the second of the next four frames would already stop the sound.
    move();
    motor->update(dt);
    for (int i = 0; i < 4; ++i)
        motor->update(dt);
    EXPECT_TRUE(sample->is_playing());
    motor->update(dt);
    EXPECT_FALSE(sample->is_playing());
}

// Delays count in frame time given to update, not in real time. Steps of 0.25 add up exactly, so
// the start falls in the eighth frame and not one later.
TEST_F(XmlSoundTest, DelayStartsInTheFrameThePlayTimerReachesIt)
{
    auto starter = load("<name>starter</name><mode>looped</mode><property>/starter</property><delay-sec>2</delay-sec>"
                        "<volume><internal>dt_play</internal><factor>0.1</factor></volume>");
    set("/starter", 1);
    for (int i = 1; i < 8; ++i) {
        starter->update(0.25);
        EXPECT_FALSE(starter->get_sample()->is_playing()) << "frame " << i;
    }
    starter->update(0.25);  // the play timer is now exactly 2 s
    EXPECT_TRUE(starter->get_sample()->is_playing());
    // The dt_play term reads the timer after this frame's step was added.
    EXPECT_FLOAT_EQ(starter->get_sample()->get_volume(), 0.2f);

    auto dropped = load("<name>early</name><property>/early</property><delay-sec>2</delay-sec>");
    set("/early", 1);
    // Seven frames bring the timer to 1.75 s, just short of the delay.
    for (int i = 0; i < 7; ++i)
        dropped->update(0.25);
    set("/early", 0);
    // Long enough to cross 2 s if the timer ran on after the trigger went off.
    for (int i = 0; i < 8; ++i)
        dropped->update(0.25);
    EXPECT_FALSE(dropped->get_sample()->is_playing());
    // The timer is cleared, not paused, so a later trigger has to wait the full delay again.
    EXPECT_EQ(dropped->get_play_timer(), 0.0);
}

TEST_F(XmlSoundTest, ConfigurationReachesTheSample)
{
    set("/pos/x", 4);
    auto sound = load("<name>placed</name><reference-dist>25</reference-dist><max-dist>900</max-dist>"
                      "<position><x><property>/pos/x</property></x><y>2</y><z>-3</z></position>"
                      "<orientation><x>1</x><inner-angle>30</inner-angle><outer-angle>90</outer-angle>"
                      "<outer-gain>0.2</outer-gain></orientation>"
                      "<volume><offset>0.25</offset></volume><volume><offset>0.25</offset></volume>");
    // No update has run here, so the checks below see what init alone set.
    KSSoundSample* sample = sound->get_sample();
    EXPECT_FLOAT_EQ(sample->get_reference_dist(), 25);
    EXPECT_FLOAT_EQ(sample->get_max_dist(), 900);
    // The x axis follows /pos/x, but its 4 has not reached the sample yet; the fixed y and z are
    // there, with their signs turned.
    EXPECT_EQ(sample->get_relative_position().x(), 0.0);
    EXPECT_EQ(sample->get_relative_position().y(), -2.0);
    EXPECT_EQ(sample->get_relative_position().z(), 3.0);
    EXPECT_FLOAT_EQ(sample->get_innerangle(), 30);
    EXPECT_FLOAT_EQ(sample->get_outerangle(), 90);
    EXPECT_FLOAT_EQ(sample->get_outergain(), 0.2f);
    // Two volume terms of 0.25 each add up to 0.5, without any input counted yet.
    EXPECT_FLOAT_EQ(sample->get_volume(), 0.5f);   // the offsets
    EXPECT_FLOAT_EQ(sample->get_pitch(), 0.01f);   // no pitch term: the empty sum, clamped
    EXPECT_EQ(group->find("placed"), sample);
}

// Builds its own configuration because the fixture's load passes no avionics group. The sound is
// declared last and so destroyed before both groups.
TEST_F(XmlSoundTest, AvionicsSoundsJoinTheAvionicsGroup)
{
    KSSampleGroup_ptr avionics = new KSSampleGroup;
    std::string text = "<PropertyList><radio><name>beep</name><type>avionics</type><path>" + tone.file() +
                       "</path></radio></PropertyList>";
    KSPropertyNode_ptr config(new KSPropertyNode);
    readProperties(text.c_str(), int(text.size()), config.get());
    KSXmlSound sound;
    ASSERT_TRUE(sound.init(root.get(), config->getNode("radio"), group.get(), avionics.get(), tone.dirPath()));
    EXPECT_TRUE(avionics->exists("beep"));
    EXPECT_FALSE(group->exists("beep"));
}

TEST_F(XmlSoundTest, BadEntriesLoadWithTheirMessages)
{
    soundtest::LogCapture log(KS_DEBUG);
    // The body names its own file, so the tone is not put in. A missing file makes init return
    // false and leaves the sound without a sample, but nothing is thrown.
    auto missing = load("<name>gone</name><path>no-such-file.wav</path><property>/x</property>", false);
    EXPECT_EQ(missing->get_sample(), nullptr);
    EXPECT_FALSE(group->exists("gone"));
    // These mistakes only cost a message each: the sound still loads, with the faulty settings
    // replaced or dropped.
    auto odd = load("<name>odd</name><property>/x</property>"
                    "<volume><type>cube</type><min>-1</min><max>0.5</max></volume>"
                    "<volume><min>0.5</min><max>0.25</max></volume>"
                    "<pitch><type>cube</type><min>-2</min></pitch><pitch><min>2</min><max>1</max></pitch>");
    const std::vector<soundtest::LoggedMessage> messages = log.take();
    // Compares whole texts, so the leading spaces some messages have are part of what is checked.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const soundtest::LoggedMessage& m : messages)
            n += m.text == text;
        return n;
    };
    EXPECT_EQ(count("XML sound: couldn't find file: 'no-such-file.wav'"), 1u);
    EXPECT_EQ(count("  Unknown volume type, default to 'lin' in section: odd"), 1u);
    EXPECT_EQ(count("Volume minimum value below 0. Forced to 0 in section: odd"), 1u);
    EXPECT_EQ(count("  Volume maximum below minimum. Neglected."), 1u);
    EXPECT_EQ(count("  Unknown pitch type, default to 'lin' in section: odd"), 1u);
    EXPECT_EQ(count("  Pitch minimum value below 0. Forced to 0 in section: odd"), 1u);
    EXPECT_EQ(count("  Pitch maximum below minimum. Neglected in section: odd"), 1u);
    ASSERT_EQ(odd->volume_terms().size(), 2u);
    // The -1 was raised to 0.
    EXPECT_EQ(odd->volume_terms()[0].min, 0.0);
    // A dropped maximum is stored as 0, which therefore means no upper limit rather than silence.
    EXPECT_EQ(odd->volume_terms()[1].max, 0.0);
}

// Unlike a missing file or a bad range, a number that is not finite makes init throw, and the
// message names the sound and the element.
TEST_F(XmlSoundTest, NumbersThatAreNotFiniteRefuseTheSound)
{
    const struct {
        const char* body;
        const char* element;
    } cases[] = {
        {"<position><x>nan</x></position>", "/fx/sound/position/x"},
        {"<position><z>-inf</z></position>", "/fx/sound/position/z"},
        {"<orientation><y>1e39</y></orientation>", "/fx/sound/orientation/y"},  // past a float
        {"<orientation><outer-gain>nan</outer-gain></orientation>", "/fx/sound/orientation/outer-gain"},
        {"<reference-dist>inf</reference-dist>", "/fx/sound/reference-dist"},
        {"<max-dist>1e999</max-dist>", "/fx/sound/max-dist"},
        {"<delay-sec>nan</delay-sec>", "/fx/sound/delay-sec"},
        {"<volume><factor>nan</factor></volume>", "/fx/sound/volume/factor"},
        {"<volume/><volume><offset>inf</offset></volume>", "/fx/sound/volume[1]/offset"},
        {"<pitch><max>inf</max></pitch>", "/fx/sound/pitch/max"},
        {"<pitch><random>nan</random></pitch>", "/fx/sound/pitch/random"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            load(std::string("<name>bad</name><property>/x</property>") + c.body);
            // Reached only if nothing was thrown.
            ADD_FAILURE() << "taken";
        } catch (const ks_exception& e) {
            EXPECT_NE(e.getFormattedMessage().find(std::string("sound 'bad': element ") + c.element +
                                                   " is not a finite number"),
                      std::string::npos)
                << e.getFormattedMessage();
        }
        // The refused sound must leave nothing behind in the group; the next case uses the same
        // name.
        EXPECT_FALSE(group->exists("bad"));
    }
    // Finite values, and an axis read from a property, load as before.
    auto fine = load("<name>fine</name><property>/x</property><position><x><property>/px</property></x>"
                     "<y>1e30</y></position><volume><factor>-2</factor></volume>");
    EXPECT_TRUE(group->exists("fine"));
}

TEST_F(XmlSoundTest, ASecondSoundOfTheSameNameIsRefused)
{
    // Must outlive the checks on kept, which is a plain pointer to the sample this sound put in
    // the group.
    auto first = load("<name>engine</name><property>/x</property>");
    KSSoundSample* kept = group->find("engine");
    ASSERT_NE(kept, nullptr);
    soundtest::LogCapture log;
    {
        // Has its own scope so that its destructor runs before the checks below.
        auto second = load("<name>engine</name><property>/y</property>", false);
    }  // dropping the refused sound leaves the first one's sample alone
    EXPECT_EQ(log.count("a second sound named 'engine' is refused"), 1u);
    EXPECT_EQ(group->find("engine"), kept);
    // Destroying the sound that owns the name takes its sample out of the group, which frees the
    // name.
    first.reset();
    EXPECT_FALSE(group->exists("engine"));
}

} // namespace
