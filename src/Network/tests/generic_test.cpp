// The generic protocol: text and binary records built from properties, records read back
// into them (scaled, bounded, relative), configurations that are refused, and a write
// failure that ends the simulator.

#include "src/Network/generic.hpp"
#include "keelson/io/tests/log_recorder.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/main_loop.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A channel in memory: records what is written, hands out the lines or blocks queued.
class MemoryChannel : public KSIOChannel
{
public:
    explicit MemoryChannel(Type type = ksSocketType) : KSIOChannel(type) {}
    bool open(int d) override
    {
        set_dir(d);
        return true;
    }
    bool close() override { return true; }
    // Successive writes run together in `written`, so a test compares the whole output as one
    // string. A refused write returns 0 and records nothing, which lets a test check both the
    // result and the absence of output.
    int write(const char* b, int n) override
    {
        if (failWrites)
            return 0;
        written.append(b, size_t(n));
        return n;
    }
    // Goes through write(), so failWrites refuses text as well as blocks.
    int writestring(const char* t) override { return write(t, int(std::strlen(t))); }
    // Hands out one queued entry per call and adds no line end: a test that wants a complete line
    // must queue the "\n" itself. An empty queue reads as 0.
    int readline(char* b, int n) override
    {
        if (pending.empty())
            return 0;
        const std::string l = pending.front();
        pending.pop_front();
        // One byte of the caller's buffer is kept for the terminating zero, so n must be at least
        // 1.
        const int copy = std::min(int(l.size()), n - 1);
        std::memcpy(b, l.data(), size_t(copy));
        b[copy] = 0;
        return int(l.size());
    }
    // One queued entry is one read, so two queued records never merge. Unlike readline(), it adds
    // no terminating zero and may fill all n bytes. The entry is popped whole, so whatever exceeds
    // n is dropped.
    int read(char* b, int n) override
    {
        if (pending.empty())
            return 0;
        const std::string l = pending.front();
        pending.pop_front();
        const int copy = std::min(int(l.size()), n);
        std::memcpy(b, l.data(), size_t(copy));
        return copy;
    }
    std::string written;
    std::deque<std::string> pending;
    bool failWrites = false;
};

// Gives each test its own globals, log recorder and temporary data root. A test writes a
// configuration with protocol(), builds an AVGeneric on a MemoryChannel with make(), runs
// process(), then checks the channel's bytes, the property tree or the recorded messages.
class GenericTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders. Within one process the tests run in turn, and TearDown removes the folder after
        // each.
        folder = std::filesystem::temp_directory_path() / ("generic-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "Protocol");
        globals = std::make_unique<AVGlobals>();
        // theGlobalState is a plain pointer to the object `globals` owns, so the two must be set
        // and cleared together.
        theGlobalState = globals.get();
        globals->setDataRoot(KSPath(folder.string()));
        ksShutdownLogging();
        log = new LogRecorder;
        ksLogStream().addCallback(log);
        // The tests look for message texts, so the stream is opened to all classes at the bulk
        // level before a protocol is built.
        ksLogStream().setLogLevels(KS_ALL, KS_BULK);
    }
    // Logging is shut down before the globals go, and theGlobalState is cleared so that it does
    // not keep pointing at a destroyed object.
    void TearDown() override
    {
        ksShutdownLogging();
        globals.reset();
        theGlobalState = nullptr;
        std::filesystem::remove_all(folder);
    }
    // Writes Protocol/<name>.xml with `body` inside the given section, "input" or "output". An
    // existing file of that name is replaced, which the loops over cases rely on. The body goes in
    // unescaped, so it must already be valid XML. The stream is a temporary, so the file is closed
    // before make() reads it.
    void protocol(const std::string& name, const std::string& section, const std::string& body)
    {
        std::ofstream(folder / "Protocol" / (name + ".xml"))
            << "<?xml version=\"1.0\"?>\n<PropertyList><generic><" << section << ">" << body << "</" << section
            << "></generic></PropertyList>\n";
    }
    // A generic protocol over a memory channel, opened; null when not configured.
    std::unique_ptr<AVGeneric> make(const std::string& direction, const std::string& name, MemoryChannel** channel)
    {
        auto g = std::make_unique<AVGeneric>(std::vector<std::string>{"generic", "socket", direction, "10", "127.0.0.1", "1", "udp", name});
        // Returns before `*channel` is assigned, so after a refused configuration the caller's
        // pointer keeps its old value and must not be used as the new channel.
        if (!g->isConfigured())
            return nullptr;
        g->parse_direction(direction);
        auto c = std::make_unique<MemoryChannel>();
        *channel = c.get();
        // The protocol takes over the channel. The caller's raw pointer was fetched before the
        // move and is valid only while the returned protocol keeps that channel.
        g->set_channel(std::move(c));
        EXPECT_TRUE(g->open());
        return g;
    }
    // Counts messages equal to the whole text, trailing spaces included. The recorder collects
    // from SetUp on, so the number covers the whole test so far: compare it with an earlier count
    // when checking a single step.
    int count(const std::string& text)
    {
        logstream& s = ksLogStream();
        // The levels are set to the values they already have, so the filtering stays as SetUp left
        // it.
        s.setLogLevels(s.getLogClasses(), s.getLogPriority());
        const std::vector<std::string> seen = log->messages();
        return int(std::count(seen.begin(), seen.end(), text));
    }
    // Matches a part anywhere in a message, for texts whose other parts vary. It can't tell which
    // step of the test logged it.
    bool logged(const std::string& part)
    {
        logstream& s = ksLogStream();
        s.setLogLevels(s.getLogClasses(), s.getLogPriority());
        const std::vector<std::string> seen = log->messages();
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& m) { return m.find(part) != std::string::npos; });
    }
    static std::string chunk(const std::string& keys) { return "<chunk>" + keys + "</chunk>"; }

    std::filesystem::path folder;
    std::unique_ptr<AVGlobals> globals;
    // A plain pointer to the recorder added to the log stream; the fixture never deletes it
    // itself.
    LogRecorder* log = nullptr;
};

} // namespace

// The words "tab" and "carriagereturn" stand for their control characters, while "," is used as
// written. The separator goes between chunks only: 3 and 1.5 give "3,1.50" and then the line
// separator. The first chunk names no type and is still written as an integer.
TEST_F(GenericTest, TextRecordsJoinTheChunksWithTheSeparators)
{
    avGetNode("/test/i", true)->setIntValue(3);
    avGetNode("/test/d", true)->setDoubleValue(1.5);
    struct Case {
        const char* varSeparator;
        const char* line;
    } cases[] = {{",", "3,1.50\n"}, {"tab", "3\t1.50\n"}, {"carriagereturn", "3\r1.50\n"}};
    // The same file is rewritten for each case, and each protocol has a new channel, so `written`
    // starts empty.
    for (const Case& c : cases) {
        protocol("testproto", "output",
                 std::string("<var_separator>") + c.varSeparator + "</var_separator><line_separator>newline</line_separator>" +
                     chunk("<format>%d</format><node>/test/i</node>") +
                     chunk("<type>double</type><format>%.2f</format><node>/test/d</node>"));
        MemoryChannel* ch = nullptr;
        auto g = make("out", "testproto", &ch);
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->process());
        EXPECT_EQ(ch->written, c.line) << c.varSeparator;
    }
    // Two chunks need a separator; one does not.
    protocol("nosep", "output", chunk("<node>/test/i</node>") + chunk("<node>/test/i</node>"));
    MemoryChannel* ch = nullptr;
    EXPECT_FALSE(make("out", "nosep", &ch));
    EXPECT_TRUE(logged("'var_separator' must not be empty"));
    protocol("one", "output", chunk("<node>/test/i</node>"));
    EXPECT_TRUE(make("out", "one", &ch));
}

// Each chunk's text is what printf makes of its format, whether the protocol writes the
// number itself (a plain "%d" or "%.Nf" between texts) or hands it to printf: rounding
// ties, huge and non-finite values, texts around the number, other formats.
TEST_F(GenericTest, TextChunksReadAsPrintfWritesThem)
{
    struct Case {
        const char* type;
        const char* format;
        double value;
    } cases[] = {
        {"double", "%.2f", 0.125},      {"double", "%.2f", 0.375},         {"double", "%.2f", 2.675},
        {"double", "%.3f", -0.0},       {"double", "%.3f", -0.0004},        {"double", "%.0f", 2.5},
        {"double", "%.0f", 3.5},        {"double", "%.0f", -0.5},           {"double", "%f", 1.0 / 3},
        {"double", "%.2lf", 1.005},     {"double", "lat=%.4f;", 48.1173},   {"double", "%.12f", 0.1},
        {"double", "%.3f", 1e20},       {"double", "%.3f", 1e299},          {"double", "%.3f", 1e300},
        {"double", "%.3f", std::nan("")}, {"double", "%.3f", -HUGE_VAL},    {"double", "%5.2f", 3.14159},
        {"double", "%e", 12345.678},    {"double", "%.f", 7.5},             {"double", "%.999f", 1.5},
        {"float", "%.3f", 0.1},         {"float", "%f", 1e10},              {"int", "%d", 7},
        {"int", "%d", -42},             {"int", "%i", 0},                   {"int", "x%dy", 5},
        {"int", "%5d", 3},              {"int", "%d", -2147483648.0},       {"bool", "%d", 1},
        {"double", "%.3f", 5e-324},
    };
    for (const Case& c : cases) {
        protocol("fmt", "output",
                 std::string("<line_separator>newline</line_separator>") + chunk(std::string("<type>") + c.type +
                                                                                 "</type><format>" + c.format +
                                                                                 "</format><node>/test/v</node>"));
        KSPropertyNode* node = avGetNode("/test/v", true);
        // Holds 254 characters and the zero, while snprintf returns the length the full text would
        // have: 1.5 with "%.999f" gives 1001. The return value is therefore clamped before it is
        // used as a length.
        char want[255];
        int n = 0;
        const std::string type = c.type;
        // Values are scaled on the way out (factor 1, offset 0 here), which makes -0 a 0.
        if (type == "double") {
            node->setDoubleValue(c.value);
            // Only a true -0 loses its sign: -0.0 + 0.0 is 0 and prints "0.000", but -0.0004 stays
            // negative and prints "-0.000". The ties 0.125 and 0.375 are exact in binary and round
            // to even, giving 0.12 and 0.38; 2.675 is stored slightly below the tie and gives
            // 2.67.
            n = std::snprintf(want, sizeof want, c.format, c.value * 1.0 + 0.0);
        } else if (type == "float") {
            node->setFloatValue(float(c.value));
            // The value is rounded to float first and then widened, as printf takes a double; 0.1
            // would otherwise differ from what the node holds.
            n = std::snprintf(want, sizeof want, c.format, double(float(c.value)) * 1.0 + 0.0);
        } else if (type == "int") {
            node->setIntValue(int(c.value));
            n = std::snprintf(want, sizeof want, c.format, int(c.value));
        } else {
            node->setBoolValue(c.value != 0);
            n = std::snprintf(want, sizeof want, c.format, c.value != 0 ? 1 : 0);
        }
        MemoryChannel* ch = nullptr;
        auto g = make("out", "fmt", &ch);
        ASSERT_TRUE(g) << c.format;
        EXPECT_TRUE(g->process());
        // The expected text is cut at 254 characters, with the line separator still following.
        // 1e299 with "%.3f" takes 304 characters, so only its first 254 are expected.
        EXPECT_EQ(ch->written, std::string(want, size_t(std::clamp(n, 0, 254))) + "\n") << c.format << " " << c.value;
        // The next case may store another type under this path, so it must start from a new node
        // and not from one already typed by this case.
        avGetNode("/test")->removeChild("v");
    }
}

// The int takes four bytes and the word two, six in all. The length footer holds that 6 as a
// four-byte number and does not count itself. The cases without a byte order expect the network
// one. The KISS frame puts 0xC0 at both ends and a zero byte before the record.
TEST_F(GenericTest, BinaryRecordsInEitherOrderWithFooterAndFraming)
{
    avGetNode("/test/i", true)->setIntValue(1);
    avGetNode("/test/w", true)->setIntValue(2);
    const std::string chunks = chunk("<type>int</type><node>/test/i</node>") + chunk("<type>word</type><node>/test/w</node>");
    struct Case {
        std::string keys;
        Bytes record;
    } cases[] = {
        {"<byte_order>network</byte_order>", {0, 0, 0, 1, 0, 2}},
        {"<byte_order>host</byte_order>", {1, 0, 0, 0, 2, 0}},
        {"<binary_footer>length</binary_footer>", {0, 0, 0, 1, 0, 2, 0, 0, 0, 6}},
        {"<binary_footer>magic,0x10</binary_footer>", {0, 0, 0, 1, 0, 2, 0, 0, 0, 0x10}},
        {"<wrapper>kiss</wrapper>", {0xC0, 0, 0, 0, 0, 1, 0, 2, 0xC0}},
    };
    for (const Case& c : cases) {
        protocol("bin", "output", "<binary_mode>true</binary_mode>" + c.keys + chunks);
        MemoryChannel* ch = nullptr;
        auto g = make("out", "bin", &ch);
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->process());
        // The written chars are converted to uint8_t, so 0xC0 compares as 192 even where char is
        // signed.
        EXPECT_EQ(Bytes(ch->written.begin(), ch->written.end()), c.record) << c.keys;
    }
}

TEST_F(GenericTest, BinaryInputRecordLength)
{
    // A double takes 8 bytes and a bool 1, so the chunks need 9. A requested length of 4 is raised
    // to 9 with a message; 12 is kept, as a record may be longer than its chunks.
    const std::string chunks = chunk("<type>double</type><node>/in/d</node>") + chunk("<type>bool</type><node>/in/b</node>");
    struct Case {
        std::string keys;
        int length;
        bool message;
    } cases[] = {{"", 9, false}, {"<record_length>4</record_length>", 9, true}, {"<record_length>12</record_length>", 12, false}};
    const std::string shorter = "generic protocol: Requested binary record length shorter than  requested record representation.";
    for (const Case& c : cases) {
        protocol("binin", "input", "<binary_mode>true</binary_mode>" + c.keys + chunks);
        // The message may already have been logged by an earlier case, so only the increase is
        // checked.
        const int before = count(shorter);
        MemoryChannel* ch = nullptr;
        auto g = make("in", "binin", &ch);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->binaryRecordLength(), c.length);
        EXPECT_EQ(count(shorter) - before, c.message ? 1 : 0);
    }
    // A record of the right size is applied; one of another size is dropped with a message.
    protocol("binin", "input", "<binary_mode>true</binary_mode>" + chunks);
    MemoryChannel* ch = nullptr;
    auto g = make("in", "binin", &ch);
    // The first eight bytes are pi as a double, highest byte first, and the ninth sets the bool.
    ch->pending.push_back(std::string("\x40\x09\x21\xfb\x54\x44\x2d\x18\x01", 9));
    ch->pending.push_back("short");
    // One call takes both queued records and still returns true: the 5-byte one is dropped and the
    // values of the first remain.
    EXPECT_TRUE(g->process());
    EXPECT_DOUBLE_EQ(avGetNode("/in/d")->getDoubleValue(), 3.141592653589793);
    EXPECT_TRUE(avGetNode("/in/b")->getBoolValue());
    EXPECT_TRUE(logged("Received binary record of unexpected size, expected: 9 but received: 5"));
}

TEST_F(GenericTest, TextInputScalesBoundsAndToggles)
{
    const std::string separators = "<var_separator>,</var_separator><line_separator>newline</line_separator>";
    protocol("in", "input",
             separators + chunk("<type>float</type><factor>2</factor><node>/in/f</node>") +
                 chunk("<type>bool</type><relative>true</relative><node>/in/b</node>") +
                 chunk("<type>double</type><min>0</min><max>360</max><wrap>true</wrap><node>/in/wrapped</node>") +
                 chunk("<type>double</type><min>0</min><max>360</max><node>/in/clamped</node>") +
                 chunk("<type>int</type><node>/in/untouched</node>"));
    MemoryChannel* ch = nullptr;
    auto g = make("in", "in", &ch);
    ASSERT_TRUE(g);
    avGetNode("/in/untouched", true)->setIntValue(7);
    // Four fields for five chunks: 12.5 times the factor 2 is 25, a 1 toggles the relative bool,
    // and 370 becomes 10 when wrapped into 0 to 360 but 360 when clamped.
    ch->pending.push_back("12.5,1,370,370\n");
    EXPECT_TRUE(g->process());
    EXPECT_FLOAT_EQ(avGetNode("/in/f")->getFloatValue(), 25.0f);
    EXPECT_TRUE(avGetNode("/in/b")->getBoolValue());
    EXPECT_DOUBLE_EQ(avGetNode("/in/wrapped")->getDoubleValue(), 10.0);
    EXPECT_DOUBLE_EQ(avGetNode("/in/clamped")->getDoubleValue(), 360.0);
    EXPECT_EQ(avGetNode("/in/untouched")->getIntValue(), 7); // fewer fields than chunks
    ch->pending.push_back("1,1\n");
    EXPECT_TRUE(g->process());
    EXPECT_FALSE(avGetNode("/in/b")->getBoolValue()); // toggled back
    // A line without its separator is reported but still applied: 2 times 2 gives 4, where the
    // line before had left 2.
    ch->pending.push_back("2,0");
    EXPECT_TRUE(g->process());
    EXPECT_TRUE(logged("Input line does not end with expected line separator."));
    EXPECT_FLOAT_EQ(avGetNode("/in/f")->getFloatValue(), 4.0f);
}

// Received numbers are what the C library's strtod and strtol make of each field, for
// plain decimals and for every other form they take (or stop in).
TEST_F(GenericTest, TextInputNumbersReadAsTheCLibraryReadsThem)
{
    // No entry may contain a comma, since that is the separator and would shift the fields after
    // it.
    const std::vector<std::string> fields = {
        "12.5",   "-0",     ".5",        "5.",       "-.25",      "1e3",       "1e",        "1e+",
        "+7.5",   " 8",     "0x1A",      "-0x10",    "0X1p4",     "inf",       "-Infinity", "nan",
        "1e400",  "-1e400", "1e-400",    "4.9e-324", "0.1e-310",  "123456789012345678901234567890",
        "",       "-",      "abc",       "12abc",    "3.25.5",    "0.30000000000000004441",
        "1;2",    "--1",    "2.2250738585072011e-308"};
    std::string body = "<var_separator>,</var_separator><line_separator>newline</line_separator>";
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        body += chunk("<type>double</type><node>/in/d[" + std::to_string(i) + "]</node>");
        body += chunk("<type>int</type><node>/in/i[" + std::to_string(i) + "]</node>");
        // Each text is sent twice in a row, for the double chunk and then the int chunk, so entry
        // i fills fields 2i and 2i + 1, in the order the chunks were added.
        line += (i ? "," : "") + fields[i] + "," + fields[i];
    }
    protocol("numbers", "input", body);
    MemoryChannel* ch = nullptr;
    auto g = make("in", "numbers", &ch);
    ASSERT_TRUE(g);
    ch->pending.push_back(line + "\n");
    EXPECT_TRUE(g->process());
    for (size_t i = 0; i < fields.size(); ++i) {
        // strtod reads the longest valid start and gives 0 when there is none: "12abc" is 12, "1e"
        // is 1, "abc" and an empty field are 0, and "1e400" is infinity.
        const double d = std::strtod(fields[i].c_str(), nullptr);
        const double got = avGetNode("/in/d[" + std::to_string(i) + "]")->getDoubleValue();
        // NaN is unequal to itself, so it needs its own check.
        if (std::isnan(d))
            EXPECT_TRUE(std::isnan(got)) << fields[i];
        else
            EXPECT_EQ(got, d) << fields[i]; // exactly, to the last bit
        // Base 10 stops at the first character that is not a digit: "12.5" gives 12, "1e3" gives 1
        // and "0x1A" gives 0. The 30-digit number saturates at LONG_MAX, which becomes -1 as an
        // int where long has 64 bits.
        EXPECT_EQ(avGetNode("/in/i[" + std::to_string(i) + "]")->getIntValue(),
                  int(std::strtol(fields[i].c_str(), nullptr, 10)))
            << fields[i];
    }
}

TEST_F(GenericTest, HostileConfigurationsAreRefused)
{
    avGetNode("/test/i", true)->setIntValue(3);
    const std::string seps = "<var_separator>,</var_separator><line_separator>newline</line_separator>";
    struct Case {
        const char* format;
        const char* type;
    } formats[] = {{"%n", "int"}, {"%s", "int"}, {"%*d", "int"}, {"%d%d", "int"}, {"%f", "string"}, {"%d", "double"}};
    // With any of these pairs printf would take an argument of another kind, or more arguments,
    // than the chunk supplies. The format must be refused while loading, before a record is built.
    for (const Case& c : formats) {
        protocol("bad", "output", seps + chunk(std::string("<type>") + c.type + "</type><format>" + c.format + "</format><node>/test/i</node>"));
        MemoryChannel* ch = nullptr;
        EXPECT_FALSE(make("out", "bad", &ch)) << c.format << " " << c.type;
    }
    EXPECT_TRUE(logged("generic protocol: chunk 0 (/test/i) has the format '%n', which does not fit its type"));

    // This file really exists one level above Protocol/, so "../outside" is refused for its form
    // and not because nothing is found there.
    std::ofstream(folder / "outside.xml") << "<PropertyList/>";
    for (const char* name : {"../outside", "/etc/passwd", "Protocol/x", "a\\b"}) {
        AVGeneric g({"generic", "file", "out", "10", "out.txt", name});
        EXPECT_FALSE(g.isConfigured()) << name;
    }
    EXPECT_TRUE(logged("must be a plain file name under Protocol/"));

    // The file form takes six tokens, the last being the protocol's name; here that one is left
    // out.
    AVGeneric missing({"generic", "file", "out", "10", "out.txt"});
    EXPECT_FALSE(missing.isConfigured());
    EXPECT_EQ(count("Not enough tokens passed for generic 'file' protocol. "), 1);
    AVGeneric sideways({"generic", "file", "sideways", "10", "out.txt", "one"});
    EXPECT_FALSE(sideways.isConfigured());
    // Compared as a whole, spelling included, so a change to the message's wording must be made
    // here too.
    EXPECT_EQ(count("Unsuported protocol direction: sideways"), 1);
    AVGeneric absent({"generic", "file", "out", "10", "out.txt", "absent"});
    EXPECT_FALSE(absent.isConfigured());
    EXPECT_EQ(count("Couldn't find protocol file for 'absent.xml'"), 1);

    // A record that would not fit the buffer is refused, not written past it.
    avGetNode("/test/s", true)->setStringValue(std::string(200, 's'));
    std::string many = seps;
    // 100 strings of 200 characters with their separators come to about 20,100 bytes, over the
    // 16,384 allowed. The lengths are known only when the values are read, so loading succeeds and
    // process() fails, with not even a part of the record written.
    for (int i = 0; i < 100; ++i)
        many += chunk("<type>string</type><format>%s</format><node>/test/s</node>");
    protocol("huge", "output", many);
    MemoryChannel* ch = nullptr;
    auto g = make("out", "huge", &ch);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->process());
    EXPECT_EQ(ch->written, "");
    EXPECT_TRUE(logged("does not fit the 16384-byte buffer"));
}

TEST_F(GenericTest, AWriteFailureEndsTheSimulatorWhenAsked)
{
    avGetNode("/test/i", true)->setIntValue(3);
    protocol("one", "output", chunk("<node>/test/i</node>"));
    MemoryChannel* ch = nullptr;
    auto g = make("out", "one", &ch);
    ASSERT_TRUE(g);
    // Set after make(), so opening is not affected and only the writes in process() fail.
    ch->failWrites = true;
    EXPECT_FALSE(g->process());
    // Must be checked before the option is turned on: the same failure requests no exit by
    // default.
    EXPECT_FALSE(avExitRequested());
    g->setExitOnWriteFailure(true);
    EXPECT_FALSE(g->process());
    EXPECT_TRUE(avExitRequested());
    // Both failures are logged, whether or not they request an exit.
    EXPECT_EQ(count("Error writing data."), 2);
}

TEST_F(GenericTest, TheShippedExamplesLoadAndBuild)
{
    // Leaves the temporary root for the shipped data, so make() loads the real files. Don't call
    // protocol() for these: it still writes to `folder`, which is also all that TearDown deletes.
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    avGetNode("/position/latitude-deg", true)->setDoubleValue(47.5);
    avGetNode("/position/longitude-deg", true)->setDoubleValue(-122.25);
    avGetNode("/position/altitude-ft", true)->setDoubleValue(1500);
    avGetNode("/orientation/heading-deg", true)->setDoubleValue(90);
    avGetNode("/velocities/airspeed-kt", true)->setDoubleValue(100);
    avGetNode("/velocities/vertical-speed-fps", true)->setDoubleValue(-5);
    MemoryChannel* ch = nullptr;
    auto csv = make("out", "csv-position", &ch);
    ASSERT_TRUE(csv);
    EXPECT_TRUE(csv->process());
    // The header line and the record are compared together. The vertical speed is scaled on the
    // way out: -5 feet per second times 60 is -300 per minute.
    EXPECT_EQ(ch->written, "latitude-deg,longitude-deg,altitude-ft,heading-deg,airspeed-kt,vertical-speed-fpm\n"
                           "47.500000,-122.250000,1500.0,90.0,100.0,-300\n");

    auto binary = make("out", "binary-attitude", &ch);
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->process());
    AVKissWrapper kiss;
    Bytes record(ch->written.begin(), ch->written.end());
    // Decodes in place: the result replaces the frame at the start of `record`, and only the first
    // n bytes count afterwards.
    const int n = kiss.decode(int(record.size()), record.data());
    ASSERT_EQ(n, 1 + 26); // the frame's zero byte, then the record
    // The footer is the record's last four bytes and counts what precedes it: 26 - 4 = 22.
    EXPECT_EQ(Bytes(record.begin() + n - 4, record.begin() + n), (Bytes{0, 0, 0, 22}));
    auto input = make("in", "binary-attitude", &ch);
    ASSERT_TRUE(input);
    // The input section of the same file describes its own, shorter record.
    EXPECT_EQ(input->binaryRecordLength(), 8);
}
