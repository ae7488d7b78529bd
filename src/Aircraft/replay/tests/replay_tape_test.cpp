// Replay tapes: the file a save writes (read back byte by byte through zlib), a tape loaded
// and replayed, and tapes that must be refused without touching the current recording.

#include "src/Aircraft/replay/replay.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/MultiPlayer/multiplaymgr.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using keelson::testing::LogCapture;

// A tape's name: its file name without ".avtape".
std::string tapeName(const KSPath& path)
{
    // The 7 is the length of ".avtape", so "petrel-1.avtape" gives "petrel-1", the form that
    // load() hands on as the tape argument.
    const std::string file = path.file();
    return file.substr(0, file.size() - 7);
}

// Returns the whole decompressed content, so the offsets used by the tests count uncompressed
// bytes. A file that cannot be opened gives an empty vector, which is why callers check the size
// before they compare raw memory.
std::vector<uint8_t> gunzip(const KSPath& path)
{
    std::vector<uint8_t> bytes;
    gzFile in = gzopen(path.utf8Str().c_str(), "rb");
    if (!in)
        return bytes;
    uint8_t chunk[4096];
    int n;
    // gzread returns 0 at the end and a negative value on an error. Both end the loop, and
    // whatever was read before is still returned.
    while ((n = gzread(in, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    gzclose(in);
    return bytes;
}

// The counterpart of gunzip(): it packs altered bytes back into a gzip file, so that a refusal
// comes from the changed content and not from a missing compression layer.
void gzipTo(const KSPath& path, const std::vector<uint8_t>& bytes)
{
    gzFile out = gzopen(path.utf8Str().c_str(), "wb");
    gzwrite(out, bytes.data(), unsigned(bytes.size()));
    gzclose(out);
}

// Copies with memcpy because the fields of a tape are not aligned: the first container's size, for
// example, sits at offset 50. A value that would reach past the end reads as zero instead of
// touching memory outside the vector. The bytes are taken in the machine's own order.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Joins the captured messages into one text, so a test can search for a phrase without knowing
// which message carries it or how many others were logged.
std::string logged(LogCapture& log)
{
    std::string text;
    for (const auto& m : log.take())
        text += m.text + "\n";
    return text;
}

// Gives each test its own home folder, globals and replay. Because the folder starts without
// tapes, a test that saves once can take the single file it finds there as its own.
class ReplayTapeTest : public ::testing::Test
{
protected:
    // The order matters: root() goes through globals, the home and data folders are set before
    // avInitAllowedPaths() runs, and the signal list and the fdm-initialized flag are in the
    // property tree before the replay is created and initialised.
    void SetUp() override
    {
        home = keelson::Dir::tempDir("replay-tape");
        home.setRemoveOnDestroy();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(home.path());
        const KSPath data = home.path() / "data";
        keelson::Dir(data).create(0755);
        globals->setDataRoot(data);
        avInitAllowedPaths();
        AVFlightRecorder::forgetLastRestored();
        // 2 doubles, 3 floats, 1 int, 1 int16, 1 int8 and 9 bools: 45 bytes a record.
        std::string xml = "<PropertyList>";
        auto signal = [&](const char* type, const std::string& property) {
            xml += std::string("<signal><type>") + type + "</type><property>" + property + "</property></signal>";
        };
        signal("double", "/t/x");
        signal("double", "/t/y");
        for (int i = 0; i < 3; ++i)
            signal("float", "/t/f" + std::to_string(i));
        signal("int", "/t/i");
        signal("int16", "/t/s");
        signal("int8", "/t/b");
        for (int i = 0; i < 9; ++i)
            signal("bool", "/t/on" + std::to_string(i));
        xml += "</PropertyList>";
        readProperties(xml.data(), int(xml.size()), root()->getNode("/sim/flight-recorder/config", true));
        root()->setBoolValue("/sim/fdm-initialized", true);
        root()->setStringValue("/sim/aircraft", "petrel");
        replay = new AVReplay;
        replay->init();
    }
    // Takes things down in reverse: the replay and the statistics nodes are released while the
    // property tree still exists, then globals goes, and the global pointer is cleared so it does
    // not dangle into the next test.
    void TearDown() override
    {
        replay.reset();
        AVReplayFrame::releaseStatisticsNodes();
        globals.reset();
        theGlobalState = nullptr;
    }
    KSPropertyNode* root() { return globals->getPropRoot(); }
    KSPath tapes() { return home.path() / "Export/Tapes"; }
    // Runs int(seconds * 60) updates of 1/60 s, so fly(1.0) makes 60. The properties are set
    // before each update so that it can record them. /t/x follows the recording clock, which gives
    // frames distinguishable values, while /t/i starts again from 0 on each call.
    void fly(double seconds)
    {
        for (int i = 0; i < int(seconds * 60); ++i) {
            root()->setDoubleValue("/t/x", replay->recordingClock());
            root()->setIntValue("/t/i", i);
            root()->setBoolValue("/t/on8", i % 2 == 0);
            replay->update(1.0 / 60);
        }
    }
    // Uses EXPECT, so a failed save does not stop the caller here; a null path is returned when no
    // tape exists, and callers assert on that. With more than one tape in the folder, the last one
    // listed is returned, so call it before adding others.
    KSPath saveOne()
    {
        EXPECT_TRUE(replay->saveTape(nullptr));
        const auto files = keelson::Dir(tapes()).children(keelson::Dir::FilterFiles, "*.avtape");
        return files.empty() ? KSPath() : files.back();
    }
    bool load(const std::string& tape, bool preview = false)
    {
        KSPropertyNode_ptr arg = new KSPropertyNode;
        arg->setStringValue("tape", tape);
        arg->setBoolValue("preview", preview);
        return replay->loadTape(arg.get());
    }

    // Declared first and therefore destroyed last, so the folder is removed only after the objects
    // that use it.
    keelson::Dir home;
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVReplay> replay;
};

// Walks the uncompressed file container by container. The 16 leading bytes are a four-byte mark, a
// type of 0 and a 64-bit size of 0x1E, which is 30: the 29 characters of the title and its
// terminating zero.
TEST_F(ReplayTapeTest, ASavedTapeHasTheContainerLayout)
{
    fly(100.0);
    const KSPath path = saveOne();
    ASSERT_FALSE(path.isNull());
    EXPECT_EQ(path.file().substr(0, 7), "petrel-");
    EXPECT_EQ(path.file().size(), std::string("petrel-YYYYMMDD-HHMMSS.avtape").size());
    EXPECT_EQ(root()->getStringValue("/sim/messages/copilot"), std::string("Flight recorder tape saved successfully!"));

    const std::vector<uint8_t> bytes = gunzip(path);
    const uint8_t start[16] = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x1E, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_GT(bytes.size(), 16u + 30u);
    EXPECT_EQ(std::memcmp(bytes.data(), start, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 16)), "Aerovane Flight Recorder Tape");

    // The title ends at 46. From there each container opens with 12 bytes, a 32-bit type and a
    // 64-bit size.
    size_t offset = 16 + 30;
    std::vector<int> types;
    std::vector<uint64_t> sizes;
    std::string meta;
    for (int c = 0; c < 5 && offset + 12 <= bytes.size(); ++c) {
        const int type = at<int32_t>(bytes, offset);
        // For type 3 this size counts the records without their time stamps. Ten frames give 450
        // here but fill 450 / 45 * (8 + 45) = 530 bytes in the file, so the walk cannot simply add
        // the size.
        const uint64_t size = at<uint64_t>(bytes, offset + 4);
        types.push_back(type);
        sizes.push_back(size);
        offset += 12;
        // The last byte is left out because the text is stored with its terminating zero.
        if (type == 1)
            meta.assign(reinterpret_cast<const char*>(bytes.data() + offset), size - 1);
        if (type == 2)
            EXPECT_NE(std::string(reinterpret_cast<const char*>(bytes.data() + offset), size).find("45"), std::string::npos);
        // A raw data container holds a time stamp beside each record.
        offset += type == 3 ? size / 45 * (8 + 45) : size;
    }
    // Landing exactly on the end shows that five containers fill the file, with nothing after
    // them.
    EXPECT_EQ(offset, bytes.size());
    EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 3, 3}));
    // The raw data containers follow in the order high, medium, low resolution. Nothing is flown
    // after the save, so the buffers still hold what was written.
    const size_t frames[3] = {replay->highResolution().size(), replay->mediumResolution().size(),
                              replay->lowResolution().size()};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sizes[2 + i], 45u * frames[i]);
    EXPECT_NE(meta.find("tape-duration"), std::string::npos);
}

TEST_F(ReplayTapeTest, ALoadedTapeReplaysTheRecordedValues)
{
    fly(70.0);
    std::vector<std::pair<double, double>> recorded;  // time and /t/x of some frames
    // Every 17th frame is a sample spread over the whole buffer. /t/x is the first signal
    // configured and sits in the first 8 bytes of the record.
    for (size_t i = 0; i < replay->mediumResolution().size(); i += 17) {
        const auto& frame = *replay->mediumResolution()[i];
        double x;
        std::memcpy(&x, frame.record.data(), 8);
        recorded.emplace_back(frame.time, x);
    }
    const KSPath path = saveOne();
    ASSERT_FALSE(path.isNull());
    root()->setStringValue("/sim/replay/messages/msg/text", "from the tape");  // cleared by the load
    // Emptying the buffers between save and load means the values compared below can only come
    // from the file.
    replay->reinit();  // a new flight: nothing recorded
    ASSERT_TRUE(replay->highResolution().empty());

    ASSERT_TRUE(load(tapeName(path)));
    EXPECT_EQ(root()->getStringValue("/sim/messages/copilot"), std::string("Replay active. 'Esc' to stop."));
    EXPECT_EQ(root()->getIntValue("/sim/replay/replay-state"), 1);
    for (const auto& [time, x] : recorded) {
        replay->playAt(time);
        EXPECT_DOUBLE_EQ(root()->getDoubleValue("/t/x"), x) << time;
    }
    EXPECT_EQ(root()->getIntValue("/sim/flight-recorder/record-size"), 45);
}

TEST_F(ReplayTapeTest, ANameTakenInThisSecondIsNeverOverwritten)
{
    fly(1.0);
    // Nothing has been saved yet in this test, so the folder has to be made before files can be
    // put in it.
    keelson::Dir(tapes()).create();
    // Every name the save may pick in the next seconds is taken already.
    const std::time_t now = std::time(nullptr);
    // Covers the current second and the four after it, so the clock may tick over before the save
    // picks its name.
    for (int s = 0; s < 5; ++s) {
        std::time_t t = now + s;
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        std::ofstream(tapes().utf8Str() + "/petrel-" + stamp + ".avtape") << "kept";
    }
    LogCapture log;
    EXPECT_FALSE(replay->saveTape(nullptr));
    EXPECT_NE(logged(log).find("Error, flight recorder tape file with same name already exists."), std::string::npos);
    EXPECT_EQ(root()->getStringValue("/sim/messages/copilot"), std::string("Failed to save tape! See log output."));
    // "kept" is 4 bytes long. Checking the size of each file shows both that none was overwritten
    // and that no tape was added under another name.
    for (const KSPath& file : keelson::Dir(tapes()).children(keelson::Dir::FilterFiles))
        EXPECT_EQ(file.sizeInBytes(), 4) << file;
}

TEST_F(ReplayTapeTest, AnEmptyTapeLoadsAndEndsAtOnceAndAPreviewChangesNothingElse)
{
    // Saved before anything is flown, so the tape has its headers but no frames.
    const KSPath empty = saveOne();
    ASSERT_FALSE(empty.isNull());
    {
        // Three raw data containers of size 0 close the file.
        const std::vector<uint8_t> b = gunzip(empty);
        // 36 is three container headers of 12 bytes. With sizes of 0 no data lies between them, so
        // they can be addressed from the end of the file.
        ASSERT_GE(b.size(), 36u);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(at<int32_t>(b, b.size() - 36 + 12 * c), 3);
            EXPECT_EQ(at<uint64_t>(b, b.size() - 36 + 12 * c + 4), 0u);
        }
    }
    fly(2.0);
    const size_t frames = replay->highResolution().size();
    EXPECT_TRUE(load(tapeName(empty), true));
    EXPECT_EQ(replay->highResolution().size(), frames);
    // The default of -1 tells a duration of 0 that was really written from a property that is
    // absent.
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/sim/gui/dialogs/flightrecorder/preview/tape-duration", -1), 0.0);
    EXPECT_EQ(root()->getIntValue("/sim/replay/replay-state"), 0);

    // The same tape without the preview flag does replace the two seconds just flown, and a single
    // update is then enough to reach its end.
    ASSERT_TRUE(load(tapeName(empty)));
    EXPECT_TRUE(replay->highResolution().empty());
    replay->update(1.0 / 60);
    EXPECT_EQ(root()->getStringValue("/sim/messages/copilot"), std::string("End of tape. 'Esc' to return."));
}

TEST_F(ReplayTapeTest, BadTapesAreRefusedAndTheRecordingKept)
{
    fly(3.0);
    const KSPath good = saveOne();
    ASSERT_FALSE(good.isNull());
    const std::vector<uint8_t> bytes = gunzip(good);
    // Flying on after the save makes the current recording longer than the tape, so a load that
    // wrongly took effect would show in the frame count and the end time.
    fly(1.0);
    const size_t frames = replay->highResolution().size();
    const double end = replay->endTime();

    // Overwrites bytes in a copy of the good tape and leaves its length alone. The patch must fit
    // between the offset and the end.
    auto with = [&](size_t offset, std::vector<uint8_t> patch) {
        std::vector<uint8_t> b = bytes;
        std::copy(patch.begin(), patch.end(), b.begin() + long(offset));
        return b;
    };
    // The first container starts at 46, so its size is at 50 and its content at 58. Adding the
    // sizes leads to the second container's header and then to the type field of the first raw
    // data container.
    const uint64_t metaSize = at<uint64_t>(bytes, 46 + 4);
    const size_t configAt = 46 + 12 + metaSize;
    const size_t rawAt = configAt + 12 + at<uint64_t>(bytes, configAt + 4);
    // One refused tape: its bytes, whether they are gzipped on writing, and a phrase the log must
    // contain. The phrase ties each refusal to its own cause. "recordsize" changes the first raw
    // container's type from 3 to 7, while "shortframes" sets the low two bytes of its size,
    // claiming at least 65535 bytes of records.
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        bool gzip;
        const char* message;
    } cases[] = {
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() - 30)), true,
         "Unexpected end of file."},
        {"byteswapped", with(0, {0x11, 0x22, 0x33, 0x44}), true, "Cannot open file"},
        {"foreign", with(16, {'X'}), true, "Cannot open file"},
        {"notgzip", {'h', 'e', 'l', 'l', 'o'}, false, "Cannot open file"},
        {"empty", {}, false, "Cannot open file"},
        {"hugemeta", with(46 + 4, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), true, "Invalid meta data"},
        {"wrongtype", with(46, {2}), true, "not a valid Aerovane flight recorder tape"},
        {"badxml", with(46 + 12, {'<', '<', '<'}), true, "XML parser message"},
        {"recordsize", with(rawAt, {7}), true, "Expected data container, got 7"},
        {"hugeframes", with(rawAt + 4, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f}), true,
         "Failed to load replay data."},
        {"shortframes", with(rawAt + 4, {0xff, 0xff}), true, "but got"},
    };
    for (const Case& c : cases) {
        const KSPath path = tapes() / (std::string(c.name) + ".avtape");
        if (c.gzip)
            gzipTo(path, c.content);
        else
            std::ofstream(path.utf8Str(), std::ios::binary)
                .write(reinterpret_cast<const char*>(c.content.data()), std::streamsize(c.content.size()));
        LogCapture log;
        EXPECT_FALSE(load(c.name)) << c.name;
        EXPECT_NE(logged(log).find(c.message), std::string::npos) << c.name;
        // Checked after each case, so every later tape again meets the same untouched recording.
        EXPECT_EQ(replay->highResolution().size(), frames) << c.name;
        EXPECT_DOUBLE_EQ(replay->endTime(), end) << c.name;
        EXPECT_EQ(replay->recorder().recordSize(), 45) << c.name;
        EXPECT_EQ(root()->getStringValue("/sim/messages/copilot"), std::string("Failed to load tape. See log output."));
    }
    // Names with a slash, a backslash or a parent folder. The log text is checked because a merely
    // missing file would make the load fail as well.
    for (const char* name : {"../x", "a/b", "a\\b", ".."}) {
        LogCapture log;
        EXPECT_FALSE(load(name)) << name;
        EXPECT_NE(logged(log).find("a tape is named by its file name only"), std::string::npos) << name;
    }
}

TEST_F(ReplayTapeTest, MultiplayerPacketsTravelWithTheirFramesAndHostileLengthsAreRefused)
{
    root()->setBoolValue("/sim/replay/multiplayer", true);
    fly(1.0);
    // Frames 0, 10, 20, 30, 40 and 50 each get one 40-byte packet, six in all for a flight of 60
    // updates. The cast is needed because the buffer hands out its frames as const.
    for (size_t i = 0; i < replay->highResolution().size(); i += 10)
        const_cast<AVReplayFrame&>(*replay->highResolution()[i])
            .multiplayerMessages.push_back(std::make_shared<std::vector<uint8_t>>(40, uint8_t(i)));
    const KSPath path = saveOne();
    ASSERT_FALSE(path.isNull());
    ASSERT_TRUE(load(tapeName(path)));
    size_t packets = 0;
    for (size_t i = 0; i < replay->highResolution().size(); ++i)
        packets += replay->highResolution()[i]->multiplayerMessages.size();
    EXPECT_EQ(packets, 6u);

    // Playback hands a frame's packets on when it comes to the frame, not again while it
    // stays before it, and again once it has been at another frame.
    auto mp = KSSharedPtr<AVMultiplayMgr>(new AVMultiplayMgr(root()));
    globals->addSubsystem("mp", mp.get(), KSSubsystemMgr::POST_FDM);
    const AVReplay::Buffer& high = replay->highResolution();
    ASSERT_GT(high.size(), 12u);
    ASSERT_EQ(high[10]->multiplayerMessages.size(), 1u);
    ASSERT_TRUE(high[11]->multiplayerMessages.empty());
    // A time halfway between frames 9 and 10. Going there, to frame 10 and back must queue that
    // frame's packet just once. Frame 11 has none, so the visit to it adds nothing, and the return
    // to frame 10 brings the count to 2.
    const double between = (high.time(9) + high.time(10)) / 2;
    for (double t : {between, high.time(10), between})
        replay->playAt(t);
    EXPECT_EQ(mp->replayQueueSize(), 1u);
    replay->playAt(high.time(11));
    replay->playAt(high.time(10));
    EXPECT_EQ(mp->replayQueueSize(), 2u);

    // A message length far past anything a packet can be.
    std::vector<uint8_t> bytes = gunzip(path);
    const uint64_t metaSize = at<uint64_t>(bytes, 46 + 4);
    const size_t configAt = 46 + 12 + metaSize;
    const size_t rawAt = configAt + 12 + at<uint64_t>(bytes, configAt + 4);
    // Skips the container header (12), the time stamp (8), the record (45) and 8 more bytes that
    // stand before the first message length. Frame 0 was given a packet above, so a length really
    // is stored here.
    const size_t firstLength = rawAt + 12 + 8 + 45 + 8;  // the first frame's first message
    const uint64_t hostile = uint64_t(1) << 40;
    std::memcpy(bytes.data() + firstLength, &hostile, 8);
    gzipTo(tapes() / "hostile.avtape", bytes);
    LogCapture log;
    EXPECT_FALSE(load("hostile"));
    EXPECT_NE(logged(log).find("Failed to load replay data."), std::string::npos);
}

TEST_F(ReplayTapeTest, ATapeNeverWritesAProtectedProperty)
{
    fly(1.0);
    const KSPath path = saveOne();
    // Set after the save, and fly() never writes /t/y, so 5.0 is not on the tape. If playback
    // wrote the property, the value would change.
    root()->getNode("/t/y", true)->setDoubleValue(5.0);
    root()->getNode("/t/y")->setAttribute(KSPropertyNode::PROTECTED, true);
    LogCapture log;
    ASSERT_TRUE(load(tapeName(path)));
    // Half a second lies inside the one-second tape, so there is a recorded frame to play.
    replay->playAt(0.5);
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/t/y"), 5.0);
    EXPECT_NE(logged(log).find("protected property '/t[0]/y[0]'"), std::string::npos);
}

TEST_F(ReplayTapeTest, TheTapeListHoldsTheTapesOfTheFolder)
{
    keelson::Dir(tapes()).create();
    // The aircraft is "petrel". The upper-case name must be listed too, the wren tape belongs to
    // another aircraft, and the text file lacks the extension. The content is just "x", so listing
    // cannot depend on a readable tape.
    for (const char* name : {"PETREL-1.avtape", "petrel-2.avtape", "wren-1.avtape", "notes.txt"})
        std::ofstream(tapes().utf8Str() + "/" + name) << "x";
    KSPropertyNode_ptr arg = new KSPropertyNode;
    arg->setBoolValue("same-aircraft", true);
    // With no tape named in the argument, the call fills the tape list instead of loading
    // anything.
    EXPECT_TRUE(replay->loadTape(arg.get()));
    KSPropertyNode* list = root()->getNode("/sim/replay/tape-list");
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& tape : list->getChildren("tape"))
        names.push_back(tape->getStringValue());
    EXPECT_EQ(names, (std::vector<std::string>{"PETREL-1", "petrel-2"}));
}

} // namespace
