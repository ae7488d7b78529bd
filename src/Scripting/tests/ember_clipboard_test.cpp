// The clipboard module: the argument rules and both clipboards on the in-memory back end,
// and the X back end under a private Xvfb against xclip, another client of the same server
// (bytes both ways, SELECTION as PRIMARY, an unowned clipboard, a lost server).

#include "ember_test_support.hpp"

#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_clipboard.hpp"

#include "keelson/platform/virtual_display.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

class EmberClipboardTest : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        avEmberBindingHooks().clipboard = [this](AVEmberSys* s) { EmberClipboard::init(s, backEnd); };
    }
    void TearDown() override
    {
        EmberTest::TearDown();
        EmberClipboard::current().reset();
        avEmberBindingHooks().clipboard = [](AVEmberSys* s) { EmberClipboard::init(s); };
    }
    std::shared_ptr<EmberClipboard> backEnd = std::make_shared<ClipboardMemory>();
};

TEST_F(EmberClipboardTest, BothClipboardsKeepTheirBytesApart)
{
    start();
    EXPECT_EQ(eval("clipboard.CLIPBOARD ~ clipboard.SELECTION"), "01");
    EXPECT_EQ(eval("size(clipboard.getText(clipboard.SELECTION))"), "0");
    EXPECT_EQ(eval("clipboard.setText(\"h\\xc3\\xa9llo\")"), "1");
    EXPECT_EQ(eval("clipboard.setText(\"sel\", 1.7)"), "1");
    EXPECT_EQ(eval("clipboard.getText()"), "h\xc3\xa9llo");
    EXPECT_EQ(eval("clipboard.getText(clipboard.SELECTION)"), "sel");
    EXPECT_EQ(*backEnd->getText(EmberClipboard::CLIPBOARD), "h\xc3\xa9llo");
    // A number stores its text form; nil and a vector the empty text; a text longer than a
    // string keeps inline, whole.
    const struct {
        const char* value;
        const char* stored;
    } texts[] = {{"12.5", "12.5"},
                 {"nil", ""},
                 {"[1, 2]", ""},
                 {"\"\"", ""},
                 {"\"a text longer than any string holds in place\"", "a text longer than any string holds in place"}};
    for (const auto& t : texts) {
        EXPECT_EQ(eval(std::string("clipboard.setText(") + t.value + ")"), "1") << t.value;
        EXPECT_EQ(*backEnd->getText(EmberClipboard::CLIPBOARD), t.stored) << t.value;
    }
}

TEST_F(EmberClipboardTest, BadArgumentsRaiseAndChangeNothing)
{
    start();
    eval("clipboard.setText(\"kept\")");
    const std::string type = "clipboard: invalid arg (expected clipboard.CLIPBOARD or clipboard.SELECTION)";
    const std::string getCount = "clipboard.getText() accepts max 1 arg: [type = clipboard.CLIPBOARD]";
    const std::string setCount = "clipboard.setText() expects 1 or 2 arguments: text, [, type = clipboard.CLIPBOARD]";
    const struct {
        const char* call;
        const std::string& error;
    } cases[] = {
        {"clipboard.setText(\"x\", \"1\")", type}, {"clipboard.setText(\"x\", nil)", type},
        {"clipboard.setText(\"x\", 2)", type},     {"clipboard.getText(-1)", type},
        {"clipboard.getText({})", type},           {"clipboard.getText(0, 1)", getCount},
        {"clipboard.setText()", setCount},         {"clipboard.setText(\"x\", 0, 1)", setCount},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.call;
    EXPECT_EQ(eval("clipboard.getText(-0.5)"), "kept");  // truncated toward zero
}

/// The bytes `xclip` prints for a selection, while `serve` answers our side's requests.
std::string xclipOutput(const char* selection, const std::function<void()>& serve)
{
    std::atomic<bool> done{false};
    std::string out;
    std::thread reader([&] {
        const std::string command = std::string("xclip -selection ") + selection + " -o";
        if (FILE* f = popen(command.c_str(), "r")) {
            char buf[256];
            for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
                out.append(buf, n);
            pclose(f);
        }
        done = true;
    });
    while (!done) {
        serve();
        std::this_thread::yield();
    }
    reader.join();
    return out;
}

TEST_F(EmberClipboardTest, XSelectionsReachOtherClients)
{
    auto display = keelson::platform::VirtualDisplay::start();
    ASSERT_TRUE(display);
    std::shared_ptr<ClipboardX11> x11 = ClipboardX11::open();
    ASSERT_TRUE(x11);
    backEnd = x11;
    start();
    const auto frame = [this] { sys->update(0.0); };

    EXPECT_EQ(eval("clipboard.getText() == nil"), "0");  // owned by nobody: ""
    EXPECT_EQ(eval("size(clipboard.getText())"), "0");
    EXPECT_EQ(eval("clipboard.setText(\"h\\xc3\\xa9llo\")"), "1");
    EXPECT_EQ(xclipOutput("clipboard", frame), "h\xc3\xa9llo");
    EXPECT_EQ(eval("clipboard.setText(\"primary\", clipboard.SELECTION)"), "1");
    EXPECT_EQ(xclipOutput("primary", frame), "primary");
    EXPECT_EQ(xclipOutput("clipboard", frame), "h\xc3\xa9llo");

    // xclip takes the clipboard over with a text of its own (and ends after one request).
    const std::string file = (home / "in.txt").utf8Str();
    avtest::writeFile(home / "in.txt", "w\xc3\xb6rld\n\t!");
    auto xclip = keelson::platform::ChildProcess::start({"xclip", "-selection", "clipboard", "-i", "-l", "1", file});
    ASSERT_TRUE(xclip);
    ASSERT_EQ(xclip->wait(), 0);
    // xclip's background half takes the selection after its foreground half ended: the
    // server's notice to us marks the moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (x11->owns(EmberClipboard::CLIPBOARD) && std::chrono::steady_clock::now() < until) {
        frame();
        std::this_thread::yield();
    }
    EXPECT_EQ(eval("clipboard.getText()"), "w\xc3\xb6rld\n\t!");
    EXPECT_EQ(eval("clipboard.getText(clipboard.SELECTION)"), "primary");

    // The server goes away: reads answer nil and writes 0, with the reason logged.
    display.reset();
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(eval("clipboard.getText() == nil"), "1");
    EXPECT_EQ(eval("clipboard.setText(\"x\")"), "0");
    frame();
    bool logged = false;
    for (const auto& m : log.take())
        logged = logged || m.text.find("X connection lost") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
