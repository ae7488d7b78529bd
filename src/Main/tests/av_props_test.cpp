// The global property helpers: lookups, typed reads and writes, attributes, ties, the log
// settings by name and the aircraft authors.

#include "src/Main/av_props.hpp"

#include "test_support.hpp"

#include "keelson/props/tiedpropertylist.hpp"

namespace {

using avtest::LogCapture;

// The log stream is shared by the whole process and these tests change its classes and priority.
// Both are saved before each test and put back after it, so that no setting leaks into the next.
class AvPropsTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        classes = ksLogStream().getLogClasses();
        priority = ksLogStream().getLogPriority();
    }
    void TearDown() override
    {
        ksLogStream().setLogLevels(classes, priority);
        GlobalsTest::TearDown();
    }
    uint32_t classes = 0;
    int32_t priority = 0;
};

// Asking for "/no" as well shows that not even a parent was made by the reads.
TEST_F(AvPropsTest, ReadsGiveTheDefaultAndCreateNothing)
{
    EXPECT_EQ(avGetInt("/no/such/node", 42), 42);
    EXPECT_EQ(avGetString("/no/such/text", "dflt"), "dflt");
    EXPECT_DOUBLE_EQ(avGetDouble("/no/such/value", 1.5), 1.5);
    EXPECT_FALSE(avHasNode("/no/such/node"));
    EXPECT_FALSE(avHasNode("/no"));
}

TEST_F(AvPropsTest, WritesCreateTheNodeAndItsParents)
{
    EXPECT_TRUE(avSetString("/a/b/c", "text"));
    EXPECT_TRUE(avHasNode("/a/b"));
    EXPECT_EQ(avGetString("/a/b/c"), "text");
    // The first write makes the node an integer, so the later 8.9 is cut to 8 instead of changing
    // the type.
    EXPECT_TRUE(avSetInt("/n", 7));
    EXPECT_TRUE(avSetDouble("/n", 8.9));  // converted to the node's type
    EXPECT_EQ(avGetInt("/n"), 8);
    // 2 to the power of 40 does not fit in 32 bits, so a narrowing anywhere on the way would show.
    EXPECT_TRUE(avSetLong("/big", int64_t(1) << 40));
    EXPECT_EQ(avGetLong("/big"), int64_t(1) << 40);
    EXPECT_EQ(avGetNode("/x", 2, true)->getPath(), "/x[2]");
}

// The last write succeeds once the flag is set again, which shows that the flag alone caused the
// refusal.
TEST_F(AvPropsTest, WriteProtectedNodeRefusesAndKeepsItsValue)
{
    avSetDouble("/p", 1.0);
    avSetWritableFlag("/p", false);
    EXPECT_FALSE(avSetDouble("/p", 2.0));
    EXPECT_DOUBLE_EQ(avGetDouble("/p"), 1.0);
    avSetWritableFlag("/p", true);
    EXPECT_TRUE(avSetDouble("/p", 2.0));
}

TEST_F(AvPropsTest, AttributeHelpersNeverCreateNodes)
{
    LogCapture log(KS_DEBUG);
    avSetArchiveFlag("/missing/node");
    avUntie("/missing/tied");
    EXPECT_FALSE(avHasNode("/missing"));
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Attempt to set archive flag for non-existant property /missing/node"));
    EXPECT_TRUE(LogCapture::contains(messages, "avUntie: unknown property /missing/tied"));

    avSetBool("/flag", true);
    avSetArchiveFlag("/flag");
    EXPECT_TRUE(avGetNode("/flag")->getAttribute(KSPropertyNode::ARCHIVE));
    // Setting the archive flag must add to the attributes and leave the node writable.
    EXPECT_TRUE(avGetNode("/flag")->getAttribute(KSPropertyNode::WRITE));
}

// The tie takes a plain function pointer, which cannot carry state, so the value lives at
// namespace scope.
double tiedValue = 3.5;
double getTied() { return tiedValue; }

TEST_F(AvPropsTest, FunctionTiesAndUntie)
{
    TiedPropertyList list(props());
    list.Tie(props()->getNode("/tied/readonly", true), KSRawValueFunctions<double>(getTied, nullptr));
    list.Tie(props()->getNode("/tied/nogetter", true), KSRawValueFunctions<double>(nullptr, nullptr));
    EXPECT_DOUBLE_EQ(avGetDouble("/tied/readonly"), 3.5);
    // A tie without a setter refuses the write.
    EXPECT_FALSE(avSetDouble("/tied/readonly", 1.0));
    // The node exists, so the default of 9.0 is not used; a tie without a getter reads as 0.
    EXPECT_DOUBLE_EQ(avGetDouble("/tied/nogetter", 9.0), 0.0);

    avUntie("/tied/readonly");
    EXPECT_FALSE(avGetNode("/tied/readonly")->isTied());
    EXPECT_DOUBLE_EQ(avGetDouble("/tied/readonly"), 3.5);  // keeps the last value
    // The list still holds the node that was untied by hand above, and must cope with that.
    list.Untie();

    avSetInt("/plain", 1);
    LogCapture log;
    avUntie("/plain");  // not tied: nothing happens, nothing is said
    EXPECT_TRUE(log.take().empty());
}

// The text replaces the mask rather than adding to it. With "io|gui,ai" the second name is unknown
// and contributes nothing, which leaves 0x1000 for io.
TEST_F(AvPropsTest, LogClassesFromText)
{
    struct {
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"io,gui", 0x1000 | 0x800000},
        {"io|gui,ai", 0x1000},  // "|" wins: the names are io and "gui,ai"
        {"none", 0},
        {"all", KS_ALL},
        {"", KS_ALL},
        {"ember|network|instrumentation", 0x10000 | 0x4000 | 0x20000},
    };
    for (const auto& c : cases) {
        // Each round starts from a bit that none of the named classes uses, so a mask that was
        // merged or left alone would be noticed.
        ksLogStream().setLogClasses(0x80);
        avApplyLogClasses(c.text);
        EXPECT_EQ(ksLogStream().getLogClasses(), c.mask) << c.text;
    }
    avApplyLogClasses("all");
    const std::string all = avLogClassesText();
    EXPECT_EQ(std::count(all.begin(), all.end(), '|'), 24);  // 25 names, "none" never listed
    EXPECT_EQ(all.find("none"), std::string::npos);
    avApplyLogClasses("ai|gui");
    EXPECT_STREQ(avLogClassesText(), "ai|gui");
}

// When no name at all is recognised the old mask stays, unlike the mixed case above, where one
// valid name was enough to replace it.
TEST_F(AvPropsTest, MistypedLogClassKeepsThePreviousMask)
{
    LogCapture log(KS_WARN);
    ksLogStream().setLogClasses(0x80 | 0x1000);
    avApplyLogClasses("foo");
    const auto messages = log.take();
    EXPECT_EQ(ksLogStream().getLogClasses(), 0x80u | 0x1000u);
    EXPECT_TRUE(LogCapture::contains(messages, "Unknown logging class: foo"));

    // Enabling by name adds one bit, 0x200000, and keeps the others.
    avEnableLogClassByName("sound");
    EXPECT_EQ(ksLogStream().getLogClasses(), 0x80u | 0x1000u | 0x200000u);
    avEnableLogClassByName("Sound");  // names are case-sensitive
    EXPECT_EQ(ksLogStream().getLogClasses(), 0x80u | 0x1000u | 0x200000u);
}

TEST_F(AvPropsTest, LogPriorityFromText)
{
    // Warn differs from the results expected below, so a call that did nothing could not pass
    // unnoticed.
    ksLogStream().setLogPriority(KS_WARN);
    avApplyLogPriority("debug");
    EXPECT_EQ(ksLogStream().getLogPriority(), KS_DEBUG);
    EXPECT_STREQ(avLogPriorityName(), "debug");
    // An unknown word keeps the current priority, whereas an empty or null text resets it to info.
    avApplyLogPriority("verbose");
    EXPECT_EQ(ksLogStream().getLogPriority(), KS_DEBUG);
    avApplyLogPriority("");
    EXPECT_EQ(ksLogStream().getLogPriority(), KS_INFO);
    avApplyLogPriority(nullptr);
    EXPECT_EQ(ksLogStream().getLogPriority(), KS_INFO);
    ksLogStream().setLogPriority(KS_POPUP);
    EXPECT_STREQ(avLogPriorityName(), "alert");
}

// The author list takes precedence over the single old property. The entry without a name is
// skipped, giving "A, B" with no gap, and a list node that exists but is empty gives an empty
// text, not the old author.
TEST_F(AvPropsTest, AircraftAuthors)
{
    avSetString("/sim/author", "Old style");
    EXPECT_EQ(avGetAircraftAuthors(), "Old style");
    avSetString("/sim/authors/author[0]/name", "A");
    avGetNode("/sim/authors/author[1]", true);
    avSetString("/sim/authors/author[2]/name", "B");
    EXPECT_EQ(avGetAircraftAuthors(), "A, B");
    props()->getNode("/sim/authors")->removeChildren("author");
    EXPECT_EQ(avGetAircraftAuthors(), "");
}

// The relative name is found under the data root and the full path is used as it stands. A file
// without its closing tag and a missing file must both come back as false, not as an exception.
TEST_F(AvPropsTest, ReadPropertyFileReportsErrors)
{
    globals->setDataRoot(data);
    avtest::writeFile(data / "good.xml", "<PropertyList><a>1</a></PropertyList>");
    avtest::writeFile(data / "bad.xml", "<PropertyList><a>1</a>");
    KSPropertyNode_ptr node = new KSPropertyNode();
    EXPECT_TRUE(avReadPropertyFile("good.xml", node.get(), true));
    EXPECT_EQ(node->getIntValue("a"), 1);
    EXPECT_FALSE(avReadPropertyFile((data / "bad.xml").utf8Str(), node.get(), false));
    EXPECT_FALSE(avReadPropertyFile("missing.xml", node.get(), true));
}

} // namespace
