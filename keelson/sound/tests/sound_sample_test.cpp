// Sound samples on their own: clamped parameters, sizes of memory samples, generated names,
// offsets read from properties and the play request across leaving and re-entering range.
#include "keelson/sound/sound_sample.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exercises KSSoundSample with no sound manager or device, so the checks read back what the sample
// keeps by itself. heapBytes() supplies zeroed malloc memory wrapped in KSSoundData, and ownership
// moves into the sample built from it. Placement results are read after update_placement(), which
// has to follow the setters.
KSSoundData heapBytes(size_t n)
{
    auto* p = static_cast<unsigned char*>(std::malloc(n));
    std::memset(p, 0, n);
    return KSSoundData(p);
}

} // namespace

TEST(SoundSample, SettersClampTheirValues)
{
    KSSoundSample_ptr s = new KSSoundSample();
    // One input goes to three setters. Pitch stays within 0.01 and 2 and both volumes within 0 and
    // 1, so 5 gives 2, 1 and 1, while 0 gives a pitch of 0.01 and silent volumes.
    const struct { float in; float pitch; float volume; } cases[] = {
        {5.0f, 2.0f, 1.0f}, {0.0f, 0.01f, 0.0f}, {-1.0f, 0.01f, 0.0f}, {0.7f, 0.7f, 0.7f}};
    for (const auto& c : cases) {
        s->set_pitch(c.in);
        s->set_volume(c.in);
        s->set_master_volume(c.in);
        EXPECT_FLOAT_EQ(s->get_pitch(), c.pitch) << c.in;
        EXPECT_FLOAT_EQ(s->get_volume(), c.volume) << c.in;
        EXPECT_FLOAT_EQ(s->get_master_volume(), c.volume) << c.in;
    }
}

TEST(SoundSample, MemorySamplesCountFramesOfTheirFormat)
{
    // Frames are bytes divided by the frame size: 1000 bytes make 1000 frames of one byte (format
    // 9), 500 of two (17 and 10) or 250 of four (18). The byte size itself stays 1000.
    const struct { unsigned format; unsigned frames; size_t bytes; } cases[] = {
        {9, 1000, 1000}, {17, 500, 1000}, {18, 250, 1000}, {10, 500, 1000}};
    for (const auto& c : cases) {
        KSSoundSample_ptr s = new KSSoundSample(heapBytes(1000), 1000, 8000, c.format);
        EXPECT_EQ(s->get_no_samples(), c.frames) << c.format;
        EXPECT_EQ(s->get_size(), c.bytes) << c.format;
        EXPECT_EQ(s->get_format(), c.format);
        EXPECT_EQ(s->get_frequency(), 8000u);
        EXPECT_FALSE(s->is_file());
        EXPECT_TRUE(s->file_path().isNull());
    }
    // Data of another owner is handed back through its own release function.
    static int released = 0;
    // Static memory must never reach free(), so it needs its own release function. Being static
    // also lets the lambda use both variables without a capture.
    static unsigned char foreign[16];
    {
        KSSoundData data(foreign, KSSoundDataRelease{[](void* p) { released += p == foreign; }});
        KSSoundSample_ptr s = new KSSoundSample(std::move(data), 16, 8000, 9);
    }
    // Read after the block has destroyed the sample. Exactly 1 means the moved-from handle did not
    // release the memory a second time.
    EXPECT_EQ(released, 1);
}

TEST(SoundSample, GeneratedNamesAreAutoAndTenLettersOrDigits)
{
    KSSoundSample_ptr a = new KSSoundSample();
    KSSoundSample_ptr b = new KSSoundSample();
    for (const std::string& name : {a->get_name(), b->get_name()}) {
        // Six characters of prefix and ten generated ones make 16. The assertion also keeps the
        // substr() calls below within the string.
        ASSERT_EQ(name.size(), 16u);
        EXPECT_EQ(name.substr(0, 6), "Auto: ");
        // The cast matters because isalnum() is undefined for negative char values.
        for (char c : name.substr(6))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    }
    EXPECT_NE(a->get_name(), b->get_name());
}

TEST(SoundSample, PositionPropertiesGiveTheNegatedOffset)
{
    KSPropertyNode_ptr root = new KSPropertyNode();
    root->setDoubleValue("x", 1);
    root->setDoubleValue("y", 2);
    root->setDoubleValue("z", 3);
    KSSoundSample_ptr s = new KSSoundSample();
    // A starting offset unlike the properties' values shows that they replace it.
    s->set_relative_position(KSVec3<double>(7, 8, 9));
    s->set_position_properties(root->getNode("x"), root->getNode("y"), root->getNode("z"));
    s->update_placement();
    EXPECT_EQ(s->get_relative_position(), KSVec3<double>(-1, -2, -3));

    KSSoundSample_ptr only = new KSSoundSample();
    only->set_relative_position(KSVec3<double>(7, 8, 9));
    // A null node leaves its axis alone: x and z keep 7 and 9, and only y becomes -2.
    only->set_position_properties(nullptr, root->getNode("y"), nullptr);
    only->set_position(KSVec3<double>(100, 0, 0));
    only->update_placement();
    EXPECT_EQ(only->get_relative_position(), KSVec3<double>(7, -2, 9));
    // The identity rotation puts the offset straight onto the base position, and a zero
    // direction stays zero (a source that sounds alike all round).
    EXPECT_EQ(only->get_position(), KSVec3<double>(107, -2, 9));
    EXPECT_EQ(only->get_direction_vector(), KSVec3<float>());
}

TEST(SoundSample, SourcesAndRangeKeepThePlayRequestOfLoopsOnly)
{
    KSSoundSample_ptr s = new KSSoundSample();
    s->set_source(42);
    s->clear_source();
    EXPECT_FALSE(s->has_source());
    // The id remains readable after clear_source(), so has_source() is what tells whether a source
    // is held.
    EXPECT_EQ(s->get_source(), 42u);

    // Leaving range stops both kinds. On return the loop plays again, while the one-shot request
    // is gone.
    const struct { bool loop; bool playingAfterReturn; } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        KSSoundSample_ptr t = new KSSoundSample();
        t->play(c.loop);
        EXPECT_TRUE(t->take_static_changed());
        t->set_out_of_range(true);
        EXPECT_FALSE(t->is_playing());
        t->set_out_of_range(false);
        EXPECT_EQ(t->is_playing(), c.playingAfterReturn) << c.loop;
    }
}
