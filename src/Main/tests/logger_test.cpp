// The logger: rows at the interval of simulation time, read back by Python's csv module;
// fields holding the delimiter, quotes or line breaks survive; refused and unwritable files
// drop only their own log.

#include "test_support.hpp"

#include "src/Main/logger.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/process.hpp"

#include <sstream>

namespace {

using avtest::LogCapture;
using Rows = std::vector<std::vector<std::string>>;

// Python prints each record as its fields in hexadecimal, separated by blanks, so no
// character of a field can confuse the way back.
const char* kReader = "import csv, sys\n"
                      "delimiter = sys.argv[2]\n"
                      "with open(sys.argv[1], newline='') as f:\n"
                      "    for row in csv.reader(f, delimiter=delimiter):\n"
                      "        print(' '.join(field.encode().hex() or '-' for field in row))\n";

std::string unhex(const std::string& hex)
{
    if (hex == "-")
        return {};
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

Rows readCsv(const KSPath& file, char delimiter = ',')
{
    std::string output;
    const int status = keelson::platform::runProgram(
        {"python3", "-c", kReader, file.utf8Str(), std::string(1, delimiter)}, &output);
    EXPECT_EQ(status, 0) << output;
    Rows rows;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        while (fields >> field)
            row.push_back(unhex(field));
        rows.push_back(row);
    }
    return rows;
}

class LoggerTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        keelson::Dir(home / "Export").create(0755);
        logger = new AVLogger();
    }

    KSPropertyNode* configure(int index, const std::string& file, int intervalMs)
    {
        KSPropertyNode* log = props()->getNode("/logging/log", index, true);
        log->setBoolValue("enabled", true);
        log->setStringValue("filename", file);
        log->setIntValue("interval-ms", intervalMs);
        return log;
    }

    void addEntry(KSPropertyNode* log, const char* property, const char* title, bool enabled = true)
    {
        KSPropertyNode* entry = log->addChild("entry");
        if (property)
            entry->setStringValue("property", property);
        if (title)
            entry->setStringValue("title", title);
        entry->setBoolValue("enabled", enabled);
    }

    void advance(double seconds)
    {
        globals->addElapsedSimSeconds(seconds);
        logger->update(0.0);
    }

    KSSharedPtr<AVLogger> logger;
};

TEST_F(LoggerTest, RowsAtTheIntervalReadBackAsCsv)
{
    const KSPath file = home / "Export/flight.csv";
    KSPropertyNode* log = configure(0, file.utf8Str(), 100);
    addEntry(log, "/test/alt", "Altitude");
    addEntry(log, "/test/label", "Label, with comma");
    addEntry(log, "/test/note", nullptr);
    addEntry(log, nullptr, "no property");
    addEntry(log, "/test/ignored", "off", false);
    props()->setDoubleValue("/test/alt", 1500.25);
    props()->setStringValue("/test/label", "a,b");
    props()->setStringValue("/test/note", "say \"hi\"\nnext line");

    logger->init();
    ASSERT_EQ(logger->logCount(), 1u);
    EXPECT_FALSE(props()->getBoolValue("/logging/log/entry[3]/enabled"));
    EXPECT_TRUE(props()->getBoolValue("/logging/log/entry[0]/enabled"));

    advance(0.05);  // not yet an interval
    advance(0.05);
    props()->setDoubleValue("/test/alt", 1600);
    advance(0.35);  // three intervals in one frame, 50 ms carried over
    advance(0.06);

    const Rows rows = readCsv(file);
    const Rows expected = {
        {"Time", "Altitude", "Label, with comma", "/test[0]/note[0]"},
        {"0.1", "1500.25", "a,b", "say \"hi\"\nnext line"},
        {"0.45", "1600", "a,b", "say \"hi\"\nnext line"},
        {"0.45", "1600", "a,b", "say \"hi\"\nnext line"},
        {"0.45", "1600", "a,b", "say \"hi\"\nnext line"},
        {"0.51", "1600", "a,b", "say \"hi\"\nnext line"},
    };
    EXPECT_EQ(rows, expected);
}

TEST_F(LoggerTest, OnlyTheFirstDelimiterCharacterSeparates)
{
    const KSPath file = home / "Export/semi.csv";
    KSPropertyNode* log = configure(0, file.utf8Str(), 10);
    log->setStringValue("delimiter", ";xyz");
    addEntry(log, "/test/a", "A");
    addEntry(log, "/test/b", "B");
    props()->setStringValue("/test/a", "1;2");
    props()->setStringValue("/test/b", "x,y");
    logger->init();
    advance(0.01);
    const Rows rows = readCsv(file, ';');
    const Rows expected = {{"Time", "A", "B"}, {"0.01", "1;2", "x,y"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(LoggerTest, ZeroIntervalWritesOneRowPerFrameAndNoneWhilePaused)
{
    const KSPath file = home / "Export/frames.csv";
    KSPropertyNode* log = configure(0, file.utf8Str(), 0);
    log->removeChild("interval-ms");  // missing counts as 0
    addEntry(log, "/test/v", "V");
    logger->init();
    for (int frame = 0; frame < 3; ++frame)
        advance(0.02);
    advance(0.0);  // paused: time stands still
    logger->update(0.0);
    EXPECT_EQ(readCsv(file).size(), 4u);
}

TEST_F(LoggerTest, RefusedOrUnwritableFilesDropOnlyTheirLog)
{
    const KSPath good = home / "Export/good.csv";
    const KSPath outside = root / "outside.csv";
    configure(0, outside.utf8Str(), 10);
    configure(1, "", 10);
    configure(2, (home / "Export/no-such-folder/x.csv").utf8Str(), 10);
    addEntry(configure(3, good.utf8Str(), 10), "/test/v", "V");
    props()->setBoolValue("/logging/log[4]/enabled", false);
    props()->setStringValue("/logging/log[4]/filename", (home / "Export/disabled.csv").utf8Str());
    // A relative name lies in the export folder, and ".." does not lead out of what the
    // whitelist allows.
    configure(5, "../escaped.csv", 10);
    // The running log and the earlier ones are written only by the simulator.
    avtest::writeFile(home / "vanesim.log", "running\n");
    avtest::writeFile(home / "vanesim_0.log", "earlier\n");
    configure(6, "../vanesim.log", 10);
    configure(7, "../vanesim_0.log", 10);

    LogCapture capture(KS_ALERT);
    logger->init();
    const auto messages = capture.take();
    EXPECT_EQ(logger->logCount(), 2u);  // the default name and good.csv
    EXPECT_TRUE(LogCapture::contains(
        messages, "The AVLogger logging system, via the '/logging/log/filename' property, was asked to write to '"
                      + outside.utf8Str() + "', however this path is not authorized for writing anymore for security "
                      "reasons. Please choose another location, for instance in the $AV_HOME/Export folder ("
                      + (home / "Export").utf8Str() + ")."));
    EXPECT_TRUE(LogCapture::contains(messages, "Cannot write log to " + (home / "Export/no-such-folder/x.csv").utf8Str()));
    EXPECT_STREQ(props()->getStringValue("/logging/log[1]/filename"), "av_log.csv");
    EXPECT_TRUE((home / "Export/av_log.csv").exists());
    EXPECT_TRUE(LogCapture::contains(messages, "was asked to write to '../escaped.csv'"));
    EXPECT_FALSE((home / "escaped.csv").exists());
    EXPECT_TRUE(LogCapture::contains(messages, "was asked to write to '../vanesim.log'"));
    EXPECT_TRUE(LogCapture::contains(messages, "was asked to write to '../vanesim_0.log'"));
    EXPECT_EQ(avtest::readFile(home / "vanesim.log"), "running\n");
    EXPECT_EQ(avtest::readFile(home / "vanesim_0.log"), "earlier\n");
    EXPECT_STREQ(props()->getStringValue("/logging/log[3]/delimiter"), ",");
    EXPECT_FALSE(keelson::platform::pathExists(outside.utf8Str()));
    EXPECT_FALSE((home / "Export/disabled.csv").exists());

    advance(0.01);
    EXPECT_EQ(readCsv(good).size(), 2u);
}

TEST_F(LoggerTest, ReinitTruncatesAndWritesNewHeaders)
{
    const KSPath file = home / "Export/again.csv";
    addEntry(configure(0, file.utf8Str(), 100), "/test/v", "V");
    logger->init();
    advance(0.1);
    advance(0.1);
    ASSERT_EQ(readCsv(file).size(), 3u);
    props()->setStringValue("/logging/log/entry/title", "Renamed");
    logger->reinit();
    advance(0.1);
    const Rows rows = readCsv(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Time", "Renamed"}));
    EXPECT_EQ(rows[1][0], "0.3");
}

TEST(LoggerQuoting, FieldsAreQuotedOnlyWhenNeeded)
{
    struct {
        const char* text;
        char delimiter;
        const char* written;
    } cases[] = {
        {"plain", ',', "plain"},       {"a,b", ',', "\"a,b\""},         {"a;b", ',', "a;b"},
        {"a;b", ';', "\"a;b\""},       {"say \"x\"", ',', "\"say \"\"x\"\"\""},
        {"two\nlines", ',', "\"two\nlines\""}, {"cr\r", ',', "\"cr\r\""}, {"", ',', ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AVLogger::quoteField(c.text, c.delimiter), c.written) << c.text;
}

} // namespace
