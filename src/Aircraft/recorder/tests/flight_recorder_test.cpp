// The flight recorder: the record layout a tape stores, what a configuration records, and
// what a restore writes back (blends, integer widths, packets handed on once).

#include "src/Aircraft/recorder/flight_recorder.hpp"

#include "src/Main/globals.hpp"
#include "src/MultiPlayer/multiplaymgr.hpp"

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using keelson::testing::LogCapture;

// Each test gets its own globals and property tree. A recorder made through make() lives in the
// fixture, while frames are locals of the test body and so are gone before TearDown runs.
class FlightRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        // Called on the class rather than on a recorder, so the state it clears outlives any one
        // test's recorder and has to be reset here.
        AVFlightRecorder::forgetLastRestored();
    }
    // The order matters: the recorder's signals hold nodes of the tree, so it goes before the
    // globals that own the tree. The global pointer stays set until the globals have been
    // destroyed.
    void TearDown() override
    {
        recorder.reset();
        AVReplayFrame::releaseStatisticsNodes();
        globals.reset();
        theGlobalState = nullptr;
    }
    KSPropertyNode* root() { return globals->getPropRoot(); }
    // A configuration from XML under /sim/flight-recorder/config.
    KSPropertyNode* config(const std::string& xml)
    {
        // A second call finds the same node and reads into whatever it already holds. Tests that
        // configure repeatedly therefore remove the config child first, so that no earlier signals
        // linger.
        KSPropertyNode* node = root()->getNode("/sim/flight-recorder/config", true);
        const std::string text = "<PropertyList>" + xml + "</PropertyList>";
        readProperties(text.data(), int(text.size()), node);
        return node;
    }
    // Replaces any recorder made before, so the returned reference is good only until the next
    // make() or TearDown.
    AVFlightRecorder& make(const std::string& xml)
    {
        recorder = std::make_unique<AVFlightRecorder>("replay-config");
        recorder->applyConfiguration(config(xml));
        return *recorder;
    }
    // Builds one signal element. Without an interpolation name the element is left out altogether,
    // so the recorder's default applies. The arguments go in unescaped and must already be valid
    // XML text.
    static std::string signal(const std::string& type, const std::string& property,
                              const std::string& interpolation = "")
    {
        std::string s = "<signal><type>" + type + "</type><property>" + property + "</property>";
        if (!interpolation.empty())
            s += "<interpolation>" + interpolation + "</interpolation>";
        return s + "</signal>";
    }

    // Declared before the recorder, so that destruction in reverse order also takes the recorder
    // down first.
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<AVFlightRecorder> recorder;
};

TEST_F(FlightRecorderTest, PathsTheTreeRefusesAndHugeCountsAreLeftOut)
{
    // A tape carries its own configuration: its paths and counts are outside input.
    std::string xml = signal("double", "/d/a[#]") + signal("double", "/d/ok");
    // The whole group is expected to vanish; the count is not cut down to some limit, as even one
    // float would add four bytes to the size checked below.
    xml += "<signals><count>2000000000</count>" + signal("float", "/f/v%i") + "</signals>";
    AVFlightRecorder& r = make(xml);
    // Eight bytes are there without any signal, for the time stamp, and the other eight are the
    // one double.
    EXPECT_EQ(r.recordSize(), 8 + 8) << "only /d/ok is recorded";
}

// The signals fill the record from byte 0: doubles at 0 and 8, floats at 16, 20 and 24, the int at
// 28, the int16 at 32, the int8 at 34 and nine bools as bits in bytes 35 and 36. That makes 37
// bytes, and the 8 of the time stamp bring it to 45.
TEST_F(FlightRecorderTest, RecordLayoutPacksEachTypeInOrderWithTheBoolsLast)
{
    std::string xml = signal("double", "/d/a") + signal("double", "/d/b");
    for (int i = 0; i < 3; ++i)
        xml += signal("float", "/f/v" + std::to_string(i));
    xml += signal("int", "/i/a") + signal("int16", "/i/b") + signal("int8", "/i/c");
    for (int i = 0; i < 9; ++i)
        xml += signal("bool", "/b/v" + std::to_string(i));
    AVFlightRecorder& r = make(xml);
    EXPECT_EQ(r.recordSize(), 45);
    EXPECT_EQ(root()->getIntValue("/sim/flight-recorder/record-size"), 45);

    root()->setDoubleValue("/d/b", 2.5);
    root()->setFloatValue("/f/v0", 1.25f);
    root()->setIntValue("/i/a", -7);
    // Does not fit a signed 16-bit integer, and 200 below does not fit a signed 8-bit one. The
    // record keeps just the low bits, which is what the sign checks after the restore rely on.
    root()->setIntValue("/i/b", 40000);
    root()->setIntValue("/i/c", 200);
    root()->setBoolValue("/b/v0", true);
    // Bool 8 is the first to need a second byte: 8 / 8 gives byte 1 of the bools and 8 % 8 gives
    // bit 0.
    root()->setBoolValue("/b/v8", true);
    auto frame = r.captureFrame(1.0, nullptr);
    ASSERT_TRUE(frame);
    // Fatal on purpose: the reads below use fixed offsets and would run past a shorter record.
    ASSERT_EQ(frame->record.size(), 45u);
    const uint8_t* bytes = frame->record.data();
    double d;
    // Copied out rather than read through a cast pointer, since the record is plain bytes with no
    // promise of alignment for wider types.
    std::memcpy(&d, bytes + 8, 8);
    EXPECT_EQ(d, 2.5);
    float f;
    std::memcpy(&f, bytes + 16, 4);
    EXPECT_EQ(f, 1.25f);
    int32_t i;
    std::memcpy(&i, bytes + 28, 4);
    EXPECT_EQ(i, -7);
    // Puts the low byte first, so this check holds the record to little-endian order.
    EXPECT_EQ(bytes[32] | (bytes[33] << 8), 40000 & 0xffff);
    EXPECT_EQ(bytes[34], 200);
    EXPECT_EQ(bytes[35], 0x01);  // bool 0
    EXPECT_EQ(bytes[36], 0x01);  // bool 8

    // Written back: the narrow integers sign-extend, the bools come back bit by bit.
    root()->setIntValue("/i/b", 0);
    // Cleared so that the true expected below can only have come from the frame.
    root()->setBoolValue("/b/v0", false);
    r.restoreFrame(1.0, frame.get(), nullptr);
    // 40000 is kept as 0x9C40, which read as a signed 16-bit number is 40000 - 65536 = -25536. In
    // the same way the 200 comes back as 200 - 256 = -56.
    EXPECT_EQ(root()->getIntValue("/i/b"), -25536);
    EXPECT_EQ(root()->getIntValue("/i/c"), -56);
    EXPECT_TRUE(root()->getBoolValue("/b/v0"));
    EXPECT_FALSE(root()->getBoolValue("/b/v1"));
}

TEST_F(FlightRecorderTest, GroupsExpandCountsAndInheritPrefixes)
{
    // The spaces around the prefix must be trimmed. The nested group has no count of its own and
    // takes the outer 3, while its prefix replaces the outer one instead of being appended to it.
    // The innermost group has neither and takes both from its parent.
    AVFlightRecorder& r = make("<count>3</count><prefix> /engines </prefix>" + signal("double", "engine[%i]/rpm") +
                               signal("double", "fixed") + "<signals><prefix>/gear/</prefix>" +
                               signal("double", "unit[%i]/pos") + "<signals>" + signal("double", "inner") +
                               "</signals></signals>");
    std::vector<std::string> paths;
    // The simplified form of the path drops an index of 0, hence "/engines/engine/rpm" beside
    // "/engines/engine[1]/rpm".
    for (const auto& s : r.signals(AVFlightRecorder::kDouble))
        paths.push_back(s.node->getPath(true));
    // "fixed" and "inner" stand under a count of 3 but have no %i, so they appear once each. The
    // order is part of the check, as it decides where each value lies in the record.
    const std::vector<std::string> expected = {"/engines/engine/rpm",    "/engines/engine[1]/rpm", "/engines/engine[2]/rpm",
                                               "/engines/fixed",         "/gear/unit/pos",         "/gear/unit[1]/pos",
                                               "/gear/unit[2]/pos",      "/gear/inner"};
    EXPECT_EQ(paths, expected);
}

TEST_F(FlightRecorderTest, InterpolationNamesAreExactAndDuplicatesRecordedOnce)
{
    // Has to exist before make(), because the messages are logged while the configuration is
    // applied.
    LogCapture log;
    // "Linear" with a capital is not a known name: it logs a message and falls back to linear. The
    // last signal names /a again under another type; the first mention wins, so the float list
    // stays empty.
    AVFlightRecorder& r = make(signal("double", "/a", "angular") + signal("double", "/b", "Linear") +
                               signal("double", "/c", "angular-deg") + signal("double", "/d", "discrete") +
                               signal("float", "/a"));
    const auto& doubles = r.signals(AVFlightRecorder::kDouble);
    ASSERT_EQ(doubles.size(), 4u);
    EXPECT_EQ(doubles[0].interpolation, kAngularRad);
    EXPECT_EQ(doubles[1].interpolation, kLinear);
    EXPECT_EQ(doubles[2].interpolation, kAngularDeg);
    EXPECT_EQ(doubles[3].interpolation, kDiscrete);
    EXPECT_TRUE(r.signals(AVFlightRecorder::kFloat).empty());
    std::string text;
    for (const auto& m : log.take())
        text += m.text + "\n";
    EXPECT_NE(text.find("Unsupported interpolation type 'Linear' of signal '/b'"), std::string::npos);
    EXPECT_NE(text.find("Property '/a' specified multiple times"), std::string::npos);
}

TEST_F(FlightRecorderTest, InterpolationBlendsAndTakesTheShortWayRound)
{
    // From 350 to 10 degrees the short way is +20, and half of it gives 360. From 10 to 350 it is
    // -20, which gives 0. In radians, 3 to -3 is a step of 2 pi - 6, about 0.283, rather than -6.
    // Discrete signals and an unknown kind such as 99 take the next value even at a ratio of 0.1.
    struct Case {
        int kind;
        double ratio, last, next, expected;
    } cases[] = {
        {kLinear, 0.5, 10.0, 20.0, 15.0},
        {kAngularDeg, 0.5, 350.0, 10.0, 360.0},  // not normalised
        {kAngularDeg, 0.5, 10.0, 350.0, 0.0},
        {kAngularRad, 0.5, 3.0, -3.0, 3.0 + (6.283185307179586 - 6.0) / 2},
        {kDiscrete, 0.1, 1.0, 2.0, 2.0},
        {99, 0.1, 1.0, 2.0, 2.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(interpolateSignal(c.kind, c.ratio, c.last, c.next), c.expected) << c.kind;
}

TEST_F(FlightRecorderTest, RestoreBlendsBetweenFramesAndUsesTheNextBeforeTheLast)
{
    // One signal of each behaviour: a linear double by default, an angle stored as a float, and an
    // int, which is not blended.
    AVFlightRecorder& r = make(signal("double", "/x") + signal("float", "/h", "angular-deg") + signal("int", "/n"));
    root()->setDoubleValue("/x", 10.0);
    root()->setDoubleValue("/h", 350.0);
    root()->setIntValue("/n", 1);
    auto last = r.captureFrame(1.0, nullptr);
    root()->setDoubleValue("/x", 20.0);
    root()->setDoubleValue("/h", 10.0);
    root()->setIntValue("/n", 2);
    auto next = r.captureFrame(2.0, nullptr);

    // At 1.25 the ratio is (1.25 - 1) / (2 - 1) = 0.25, so x is 10 + 0.25 * 10 = 12.5 and h is 350
    // + 0.25 * 20 = 355. The int is 2 in each row, whatever the ratio.
    struct Case {
        double time, x, h;
        int n;
        } cases[] = {
        {1.5, 15.0, 360.0, 2},
        // Ratio 1 before the last frame and after the next: the angle is blended all the way
        // round, unnormalised.
        {0.5, 20.0, 370.0, 2},
        {3.0, 20.0, 370.0, 2},
        {1.25, 12.5, 355.0, 2},
    };
    for (const Case& c : cases) {
        // The newer frame is the first argument and the older one the second.
        r.restoreFrame(c.time, next.get(), last.get());
        EXPECT_DOUBLE_EQ(root()->getDoubleValue("/x"), c.x) << c.time;
        EXPECT_DOUBLE_EQ(root()->getDoubleValue("/h"), c.h) << c.time;
        EXPECT_EQ(root()->getIntValue("/n"), c.n) << c.time;
    }
    // Two frames of one time: the next frame's values.
    next->time = last->time;
    // With no time between the frames there is no span to divide by. The loop left /x at 12.5, so
    // the 20 shows that a write took place.
    r.restoreFrame(1.0, next.get(), last.get());
    EXPECT_DOUBLE_EQ(root()->getDoubleValue("/x"), 20.0);
}

// Between two frames a recorded node may change its form: take another type, be tied, made
// unreadable or traced, aliased, or dropped from the tree while the recorder still holds it.
// Each case's frame carries, bit for bit, what the node's own getter gives, and a restore
// leaves the node as the setter of that value leaves a twin node put in the same form.
TEST_F(FlightRecorderTest, CaptureAndRestoreFollowEachNodesFormBetweenFrames)
{
    const char* kinds[] = {"double", "float", "int", "bool"};
    std::string xml;
    for (const char* kind : kinds)
        xml += signal(kind, std::string("/r/") + kind);
    AVFlightRecorder& r = make(xml);
    // The time stamp, then one double, one float, one int and a single byte for the one bool.
    ASSERT_EQ(r.recordSize(), 8 + 8 + 4 + 4 + 1);
    // Lies outside /r and /twin, so it survives their removal at the start of each case.
    root()->setDoubleValue("/alias-target", 6.5);

    struct Case {
        const char* name;
        // Applied to a node and to its twin alike, each with a variable of its own. Only the tied
        // case uses the variable; it passes false to tie() so that the 1e39 just stored there is
        // kept.
        void (*change)(KSPropertyNode* node, double* variable);
    } cases[] = {
        {"its own value", [](KSPropertyNode*, double*) {}},
        {"held as float", [](KSPropertyNode* n, double*) { n->clearValue(); n->setFloatValue(1.1f); }},
        {"held as double", [](KSPropertyNode* n, double*) { n->clearValue(); n->setDoubleValue(2.7); }},
        {"held as text", [](KSPropertyNode* n, double*) { n->clearValue(); n->setStringValue("3.75"); }},
        {"held as text that is no number", [](KSPropertyNode* n, double*) { n->clearValue(); n->setStringValue("x"); }},
        {"held as int", [](KSPropertyNode* n, double*) { n->clearValue(); n->setIntValue(-4); }},
        {"beyond a float", [](KSPropertyNode* n, double*) { n->clearValue(); n->setDoubleValue(-1e300); }},
        {"not a number", [](KSPropertyNode* n, double*) { n->clearValue(); n->setDoubleValue(std::nan("")); }},
        {"tied to a double", [](KSPropertyNode* n, double* v) { *v = 1e39; n->tie(KSRawValuePointer<double>(v), false); }},
        {"unreadable", [](KSPropertyNode* n, double*) { n->setAttribute(KSPropertyNode::READ, false); }},
        {"traced", [](KSPropertyNode* n, double*) { n->setAttribute(KSPropertyNode::TRACE_READ, true); }},
        {"aliased", [](KSPropertyNode* n, double*) { n->clearValue(); n->alias("/alias-target"); }},
        {"dropped from the tree", [](KSPropertyNode* n, double*) { n->getParent()->removeChild(n); }},
    };
    // Comparing bits lets a NaN match itself and tells 0.0 from -0.0, neither of which == would
    // do. Values narrower than eight bytes leave the rest of the result zero.
    auto bitsOf = [](auto value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof value);
        return bits;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(KS_ALERT);
        // Fresh nodes of each type, the twins under /twin; one frame of known values first.
        root()->removeChild("r");
        root()->removeChild("twin");
        // Lets the XML be read into an empty node again.
        root()->getNode("/sim/flight-recorder")->removeChild("config");
        // The recorder still holds the nodes just removed from the tree; applying the
        // configuration anew binds it to fresh ones.
        r.applyConfiguration(config(xml));
        root()->setDoubleValue("/r/double", 1.5);
        root()->setFloatValue("/r/float", 2.25f);
        root()->setIntValue("/r/int", 7);
        root()->setBoolValue("/r/bool", true);
        auto known = r.captureFrame(1.0, nullptr);
        // The recorder has now both read and written every node in its first form, so the change
        // below happens to nodes it has already used.
        r.restoreFrame(1.0, known.get(), nullptr);

        // Row 0 belongs to the recorded nodes and row 1 to the twins, so that a write through a
        // tie can be compared between the two.
        double variables[2][4] = {};
        // Counted references keep a node alive in the case that removes it from its parent.
        KSPropertyNode_ptr nodes[4], twins[4];
        for (int k = 0; k < 4; ++k) {
            nodes[k] = root()->getNode(std::string("/r/") + kinds[k]);
            twins[k] = root()->getNode(std::string("/twin/") + kinds[k], true);
            twins[k]->setAttributes(nodes[k]->getAttributes());
            // Starts the twin without a value, so that the setter picked below by the node's own
            // type leaves it with that same type.
            twins[k]->clearValue();
            switch (nodes[k]->getType()) {
            case KSPropertyNode::DOUBLE: twins[k]->setDoubleValue(nodes[k]->getDoubleValue()); break;
            case KSPropertyNode::FLOAT: twins[k]->setFloatValue(nodes[k]->getFloatValue()); break;
            case KSPropertyNode::INT: twins[k]->setIntValue(nodes[k]->getIntValue()); break;
            case KSPropertyNode::BOOL: twins[k]->setBoolValue(nodes[k]->getBoolValue()); break;
            // A twin of unknown type could not be compared, so the test ends here.
            default: FAIL() << "type " << nodes[k]->getType();
            }
            c.change(nodes[k].get(), &variables[0][k]);
            c.change(twins[k].get(), &variables[1][k]);
        }

        auto frame = r.captureFrame(2.0, nullptr);
        ASSERT_TRUE(frame);
        const uint8_t* bytes = frame->record.data();
        // Each read moves the pointer past the value it returns, so these checks must stay in the
        // order of the record: double, float, int, then the byte of the bool.
        EXPECT_EQ(avRecordValue<uint64_t>(bytes), bitsOf(nodes[0]->getDoubleValue()));
        // The four float bytes equal the low half of bitsOf's result on a little-endian machine
        // only.
        EXPECT_EQ(avRecordValue<uint32_t>(bytes), bitsOf(nodes[1]->getFloatValue()));
        EXPECT_EQ(avRecordValue<int32_t>(bytes), nodes[2]->getIntValue());
        EXPECT_EQ(*bytes, nodes[3]->getBoolValue() ? 1u : 0u);

        // The known frame alone, then a quarter of the way from the known frame to the new
        // one (the whole signals take the new frame's values).
        const uint8_t* was = known->record.data();
        const uint8_t* is = frame->record.data();
        // These reads advance through both records as well. Only the newer one is read on to the
        // int and the bool, since whole values are not blended.
        const double wasDouble = avRecordValue<double>(was), isDouble = avRecordValue<double>(is);
        // Widened to double here because the blend is worked out in double and rounded to float
        // once, at the end.
        const double wasFloat = avRecordValue<float>(was), isFloat = avRecordValue<float>(is);
        const int32_t isInt = avRecordValue<int32_t>(is);
        const bool isBool = is[0] & 1u;
        for (const bool blended : {false, true}) {
            SCOPED_TRACE(blended ? "blended" : "one frame");
            if (blended) {
                r.restoreFrame(1.25, frame.get(), known.get());
                // For the case held as int the newer value is -4, so the twin's setter is handed
                // 1.5 + (-4 - 1.5) * 0.25 = 0.125 and converts it as its own type requires.
                twins[0]->setDoubleValue(wasDouble + (isDouble - wasDouble) * 0.25);
                twins[1]->setDoubleValue(double(float(wasFloat + (isFloat - wasFloat) * 0.25)));
                twins[2]->setIntValue(isInt);
                twins[3]->setBoolValue(isBool);
            } else {
                // Brings back the values set before the change of form, now written to a node in
                // its new form.
                r.restoreFrame(1.0, known.get(), nullptr);
                twins[0]->setDoubleValue(1.5);
                twins[1]->setDoubleValue(2.25);
                twins[2]->setIntValue(7);
                twins[3]->setBoolValue(true);
            }
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(kinds[k]);
                // In the unreadable case the getters could not show what was written until reading
                // is allowed again. The capture and the first restore have by then met the node
                // unreadable; the blended pass finds it readable.
                nodes[k]->setAttribute(KSPropertyNode::READ, true);
                twins[k]->setAttribute(KSPropertyNode::READ, true);
                EXPECT_EQ(nodes[k]->getType(), twins[k]->getType());
                EXPECT_EQ(bitsOf(nodes[k]->getDoubleValue()), bitsOf(twins[k]->getDoubleValue()));
                EXPECT_STREQ(nodes[k]->getStringValue(), twins[k]->getStringValue());
                // Shows that a tied node's restore reached the variable behind it; in the other
                // cases both stay 0.
                EXPECT_EQ(variables[0][k], variables[1][k]);
            }
        }
        // The ties point into `variables`, which ends with this pass of the loop, while the nodes
        // live on in the tree and in the recorder until the next pass.
        for (auto& node : nodes)
            node->untie();
        for (auto& twin : twins)
            twin->untie();
    }
}

// A tape's configuration leaves a protected property out of its restores; the next
// configuration, not from a tape, writes it again, and one without signals records only the
// time stamp however many signals the one before held.
TEST_F(FlightRecorderTest, EachConfigurationRestoresWhatItMayWrite)
{
    root()->setDoubleValue("/p/x", 1.0);
    root()->setDoubleValue("/p/y", 2.0);
    // The attribute does not stop the setters used in this test, so it is the recorder's own
    // choice that decides whether /p/y is written.
    root()->getNode("/p/y")->setAttribute(KSPropertyNode::PROTECTED, true);
    const std::string xml = signal("double", "/p/x") + signal("double", "/p/y");
    recorder = std::make_unique<AVFlightRecorder>("replay-config");
    AVFlightRecorder& r = *recorder;
    struct Step {
        bool fromTape;
        // A tape, then not a tape, then a tape again: the restriction must neither stick to the
        // recorder nor be lost for good. Where y is 2.0 the restore left it alone; 20.0 is the
        // captured value.
        double x, y;
    } steps[] = {{true, 10.0, 2.0}, {false, 10.0, 20.0}, {true, 10.0, 2.0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fromTape ? "from a tape" : "the aircraft's");
        LogCapture log;
        // Created on demand, as this test does not go through make() before its first step.
        root()->getNode("/sim/flight-recorder", true)->removeChild("config");
        r.applyConfiguration(config(xml), s.fromTape);
        root()->setDoubleValue("/p/x", 10.0);
        root()->setDoubleValue("/p/y", 20.0);
        auto frame = r.captureFrame(1.0, nullptr);
        // Moved away from the captured values, so that written and skipped properties can be told
        // apart.
        root()->setDoubleValue("/p/x", 1.0);
        root()->setDoubleValue("/p/y", 2.0);
        r.restoreFrame(1.0, frame.get(), nullptr);
        EXPECT_EQ(root()->getDoubleValue("/p/x"), s.x);
        EXPECT_EQ(root()->getDoubleValue("/p/y"), s.y);
    }
    // No configuration at all must also drop the two signals of the last step. The frame is
    // captured while /p/x is 10, so finding 3 after the restore shows that nothing was written.
    r.applyConfiguration(nullptr);
    auto frame = r.captureFrame(1.0, nullptr);
    EXPECT_EQ(frame->record.size(), 8u);
    root()->setDoubleValue("/p/x", 3.0);
    r.restoreFrame(1.0, frame.get(), nullptr);
    EXPECT_EQ(root()->getDoubleValue("/p/x"), 3.0);
}

TEST_F(FlightRecorderTest, AFramesPacketsAreHandedOnOnce)
{
    auto mp = KSSharedPtr<AVMultiplayMgr>(new AVMultiplayMgr(root()));
    // restoreFrame() is given no manager, so this one is registered with the globals before any
    // frame is restored.
    globals->addSubsystem("mp", mp.get(), KSSubsystemMgr::POST_FDM);
    AVFlightRecorder& r = make(signal("double", "/x"));
    auto first = r.captureFrame(1.0, nullptr);
    auto second = r.captureFrame(2.0, nullptr);
    first->multiplayerMessages.push_back(std::make_shared<std::vector<uint8_t>>(40, 1));
    first->multiplayerMessages.push_back(std::make_shared<std::vector<uint8_t>>(40, 2));
    r.restoreFrame(1.0, first.get(), nullptr);
    // Playback stays on one frame for several steps; the same frame again adds nothing to the
    // queue.
    r.restoreFrame(1.1, first.get(), nullptr);
    EXPECT_EQ(mp->replayQueueSize(), 2u);
    r.restoreFrame(2.0, second.get(), first.get());
    // Coming back to a frame after another one counts as reaching it anew, so its two packets are
    // queued again: 2 + 2 = 4.
    r.restoreFrame(1.0, first.get(), nullptr);
    EXPECT_EQ(mp->replayQueueSize(), 4u);
    // A recycled frame captured again is a new frame.
    second = r.captureFrame(3.0, std::move(first));
    second->multiplayerMessages.push_back(std::make_shared<std::vector<uint8_t>>(40, 3));
    // This is the very object restored last, so its address alone cannot tell that it is new. Its
    // two old packets must also be gone: 4 + 1 = 5, not 7.
    r.restoreFrame(3.0, second.get(), nullptr);
    EXPECT_EQ(mp->replayQueueSize(), 5u);
}

TEST_F(FlightRecorderTest, DescribedConfigurationReadsBackToTheSameRecord)
{
    AVFlightRecorder& r = make("<name>test set</name>" + signal("double", "/p/x", "angular-deg") +
                               signal("bool", "/p/on") + signal("int8", "/p/n"));
    // Kept apart from the active configuration, so the description cannot overwrite what it
    // describes.
    KSPropertyNode* target = root()->getNode("/tape/config", true);
    r.describeConfiguration(target);
    EXPECT_STREQ(target->getStringValue("name"), "test set");
    EXPECT_EQ(target->getIntValue("double"), 1);
    EXPECT_EQ(target->getIntValue("recorder/record-size"), r.recordSize());
    EXPECT_EQ(target->getIntValue("recorder/signal-count"), 3);
    // Written with every index spelled out, even 0.
    EXPECT_STREQ(target->getStringValue("signals/signal[0]/property"), "/p[0]/x[0]");
    EXPECT_STREQ(target->getStringValue("signals/signal[0]/interpolation"), "angular-deg");

    AVFlightRecorder again("replay-config");
    // The described signals node serves directly as the root of a configuration.
    again.applyConfiguration(target->getNode("signals"));
    EXPECT_EQ(again.recordSize(), r.recordSize());
    // The same node object, not merely an equal path: both recorders work on one tree.
    EXPECT_EQ(again.signals(AVFlightRecorder::kDouble)[0].node.get(), root()->getNode("/p/x"));
    EXPECT_EQ(again.signals(AVFlightRecorder::kDouble)[0].interpolation, kAngularDeg);
}

TEST_F(FlightRecorderTest, WithoutAConfigurationOnlyTheTimeStampIsRecorded)
{
    LogCapture log;
    AVFlightRecorder r("replay-config");
    r.selectConfiguration();  // no config node and no default file named
    // The failure still leaves a usable recorder whose records hold just the eight bytes of the
    // time stamp.
    EXPECT_EQ(r.recordSize(), 8);
    std::string text;
    for (const auto& m : log.take())
        text += m.text + "\n";
    EXPECT_NE(text.find("No default flight recorder specified!"), std::string::npos);
    EXPECT_NE(text.find("Configuration is invalid. Flight recorder disabled."), std::string::npos);

    root()->setStringValue("/sim/flight-recorder/default-config", "Aircraft/Generic/no-such-recorder.xml");
    LogCapture missing;
    r.selectConfiguration();
    // Emptied so that messages of the first attempt cannot satisfy the check below.
    text.clear();
    for (const auto& m : missing.take())
        text += m.text + "\n";
    EXPECT_NE(text.find("Cannot find file 'Aircraft/Generic/no-such-recorder.xml'."), std::string::npos);
}

TEST_F(FlightRecorderTest, TheGenericDefaultConfigurationLoadsWithoutComplaint)
{
    // Read directly, as the resource lookup would find it below the data folder.
    KSPropertyNode* config = root()->getNode("/sim/flight-recorder/config", true);
    readProperties(KSPath::fromUtf8(std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/Generic/flight-recorder.xml"),
                   config);
    // Begins after the file has been read, so it sees only what the recorder itself has to say.
    LogCapture log;
    AVFlightRecorder r("replay-config");
    r.selectConfiguration();
    EXPECT_TRUE(log.take().empty());
    // These counts mirror the shipped file and must change along with it; the record size has only
    // a lower bound.
    EXPECT_EQ(r.signals(AVFlightRecorder::kDouble).size(), 3u);
    EXPECT_EQ(r.signals(AVFlightRecorder::kBool).size(), 1u + 1u + 1u + 3u + 5u);  // crashed, gear, engine, wow, lights
    EXPECT_GT(r.recordSize(), 100);
    EXPECT_STREQ(root()->getStringValue("/sim/flight-recorder/active-config-name"), "generic default recorder");
}

TEST_F(FlightRecorderTest, StatisticsCountLiveFramesAndTheirBytes)
{
    // The totals cover all live frames of the process, so the test compares against their values
    // at its start.
    const uint64_t before = avReplayDataStats().frames;
    const uint64_t bytesBefore = avReplayDataStats().recordBytes;
    AVFlightRecorder& r = make(signal("double", "/x"));
    {
        auto a = r.captureFrame(1.0, nullptr);
        auto b = r.captureFrame(2.0, nullptr);
        EXPECT_EQ(avReplayDataStats().frames, before + 2);
        // Each record holds the time stamp and one double, 8 + 8 = 16 bytes, and there are two.
        EXPECT_EQ(avReplayDataStats().recordBytes, bytesBefore + 32);
        EXPECT_EQ(root()->getLongValue("/sim/replay/datastats_num"), int64_t(before + 2));
        b = r.captureFrame(3.0, std::move(b));  // recaptured: counted once
        EXPECT_EQ(avReplayDataStats().recordBytes, bytesBefore + 32);
    }
    // Both frames went out of scope with the block above, and each took its share off the totals.
    EXPECT_EQ(avReplayDataStats().frames, before);
    EXPECT_EQ(avReplayDataStats().recordBytes, bytesBefore);
}

// A record lent a piece of a shared block stays in it while it fits, and a record that
// outgrows it moves to bytes of its own with its leading bytes kept and the rest zero,
// leaving the block's neighbouring bytes alone.
TEST(RecordBytes, StayInTheirPieceUntilTheyOutgrowIt)
{
    uint8_t block[12];
    // A filler other than zero makes both missing zeroing and stray writes visible.
    std::memset(block, 0xAA, sizeof block);
    AVRecordBytes record;
    // Lends bytes 4 to 7 and leaves four guard bytes on either side. Lending sets no size, so the
    // record is still empty.
    record.usePiece(block + 4, 4);
    EXPECT_TRUE(record.empty());
    record.resize(4);
    EXPECT_EQ(record.data(), block + 4);
    // The filler has been overwritten with zeros, so resizing clears bytes it takes from a lent
    // piece.
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), std::vector<uint8_t>(4, 0));
    record.data()[0] = 7;
    record.data()[3] = 9;
    // Six bytes exceed the piece of four, so the record has to move and take its values with it.
    record.resize(6);
    EXPECT_NE(record.data(), block + 4);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), (std::vector<uint8_t>{7, 0, 0, 9, 0, 0}));
    // The first byte after the piece and, below, the last one before it: growing must not spill
    // into either.
    EXPECT_EQ(block[8], 0xAA);
    EXPECT_EQ(block[3], 0xAA);
    // Shrinking and growing again keeps the leading 7.
    record.resize(2);
    record.resize(3);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), (std::vector<uint8_t>{7, 0, 0}));
}

} // namespace
